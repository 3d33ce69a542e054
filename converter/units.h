// Recorder units: one record per unit ID in a ring; the current unit keeps
// its per-unit log and QC files open.
#pragma once

#include <cstdio>

#include "records.h"

enum : int { UNIT_LOG = 0, UNIT_QCC = 1 };

// The packet's unit, made current; created on first sight.
UNITLST_T* Unit_find(const uint8_t* packet);
void Unit_file_create(UNITLST_T* unit, int kind);
void Unit_file_close(UNITLST_T* unit, int kind);
void Unit_show(UNITLST_T* unit);
// Frees the whole ring (end of a run); closes what is still open.
void Unit_free_all();
