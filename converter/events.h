// Events of a recorder unit: one record per event number in a ring per unit.
#pragma once

#include <cstdint>

#include "records.h"

// The event of an EH, ET or DT packet, made the unit's current event and
// created when new; a packet out of sequence marks it bad (and is logged).
EVTLST_T* Evt_find(UNITLST_T* unit, const uint8_t* packet);

// Copies the fields of an EH or ET packet into the event and the position
// into its unit.
void Evt_info(EVTLST_T* event, const uint8_t* packet);

// Flushes every open trace file of the event (checked), leaving the files as
// their close would; they stay open in the run's list of open files.
void Evt_flush_files(EVTLST_T* event);

// Rewrites every channel header with the final values, then takes the
// event out of its unit's ring and frees it with its channels; with -GY an
// event with anything to gather goes on the run's queue of gathers instead
// (Cvt.Gathers), which is run when full or when its trace files and
// temporaries would hold too many descriptors.
void Evt_remove(EVTLST_T* event);

// Gathers every queued event at once (Asc_merge_all), then frees them. The
// loop runs it before any packet other than an ET and at the end of the
// input: nothing else looks at the names or files the gathers make.
void Evt_gather_queued();

// Frees every queued event with its channels, gathering nothing: their
// temporaries go, their trace files stay (end of a run that stopped early).
void Evt_free_queued();

// Closes and frees every event of the unit with its channels, writing
// nothing (end of a run that stopped early).
void Evt_free_all(UNITLST_T* unit);

// Never called by the conversion.

// Console dump of the record, then a wait for Enter.
void Evt_show(EVTLST_T* event);
// Links the event's channels in ascending channel order.
void Evt_chn_sort(EVTLST_T* event);
