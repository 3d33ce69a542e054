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

// Rewrites every channel header with the final values, gathers when asked,
// then takes the event out of its unit's ring and frees it with its channels.
void Evt_remove(EVTLST_T* event);

// Closes and frees every event of the unit with its channels, writing
// nothing (end of a run that stopped early).
void Evt_free_all(UNITLST_T* unit);

// Never called by the conversion.

// Console dump of the record, then a wait for Enter.
void Evt_show(EVTLST_T* event);
// Links the event's channels in ascending channel order.
void Evt_chn_sort(EVTLST_T* event);
