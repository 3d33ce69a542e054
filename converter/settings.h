// Settings file (kvu.ini): per-unit station position and per-channel
// recording and sensor parameters.
#pragma once

struct UNITLST_T;
struct CHNLST_T;

// Unit pass, once per new unit record: the position from the unit's
// section, whose offset it keeps in ini_pos. No file or section: no change.
void Unit_ini(UNITLST_T* unit);

// Channel pass, once per new channel record and before the event header's
// per-channel values: the keys of the channel in its unit's section, and
// the sensor row of the model named there.
void Chn_ini(CHNLST_T* channel);
