// Settings file (kvu.ini): per-unit station position and per-channel
// recording and sensor parameters.
#pragma once

struct UNITLST_T;
struct CHNLST_T;

// Unit pass: run once when a unit record is created.
void Unit_ini(UNITLST_T* unit);

// Channel pass: run for each new channel record, before the event header's
// per-channel values are applied.
void Chn_ini(CHNLST_T* channel);
