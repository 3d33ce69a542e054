// Recorder units: one record per unit ID in a ring. The current unit has its
// per-unit log and QC files open; a unit left keeps them open, flushed, in
// the run's list of open files (closed when it needs their room).
#pragma once

#include <cstdint>

#include "records.h"

// Which of a unit's two files.
enum : int { UNIT_LOG = 0, UNIT_QCC = 1 };

// The packet's unit, made current (the files of the unit left, its trace
// files too, are flushed; those of the unit met are open); created on first
// sight.
UNITLST_T* Unit_find(const uint8_t* packet);

// Names the unit's log or QC file, opens it for appending and writes its
// header; fatal error 20 when it cannot be opened.
void Unit_file_create(UNITLST_T* unit, int kind);

// Opens the unit's log or QC file for appending unless it is open; fatal
// error 20 when it cannot be opened.
void Unit_file_open(UNITLST_T* unit, int kind);

// Closes the unit's log or QC file when open (a failed write ends the run
// with status 22).
void Unit_file_close(UNITLST_T* unit, int kind);

// Frees the whole ring (end of a run); closes what is still open.
void Unit_free_all();

// Never called by the conversion.

// Console dump of the record, then a wait for Enter.
void Unit_show(UNITLST_T* unit);
