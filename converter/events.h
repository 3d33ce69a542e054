// Events of a recorder unit: one record per event number in a ring per unit.
#pragma once

#include <cstdint>

#include "records.h"

// The event of an EH, ET or DT packet, created when new; checks sequence.
EVTLST_T* Evt_find(UNITLST_T* unit, const uint8_t* packet);
// Copies the fields of an EH or ET packet into the event and its unit.
void Evt_info(EVTLST_T* event, const uint8_t* packet);
void Evt_close_files(EVTLST_T* event);
// Rewrites every channel header, gathers when asked, frees the event.
void Evt_remove(EVTLST_T* event);
void Evt_show(EVTLST_T* event);
void Evt_chn_sort(EVTLST_T* event);
// Closes and frees every event of the unit with its channels, writing
// nothing (end of a run that stopped early).
void Evt_free_all(UNITLST_T* unit);
