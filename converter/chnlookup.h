// Channel lookup of each DT packet: finds or creates the channel record,
// checks the packet's time against the time the channel expected, keeps the
// trace file open (in the run's list of open files) and estimates the sample
// rate of an event without an event header.
#pragma once

#include <cstdint>

struct EVTLST_T;
struct CHNLST_T;

// Trace files open at once at most within one event; before one more is
// opened, a file of the same event is closed. (The bound over every unit's
// kept files is openfiles.h's.)
constexpr unsigned CHN_OPEN_MAX = 33;

// The packet's channel, now the event's current channel, its trace file open
// (unless -S0). Never returns none: failures end the program.
CHNLST_T* Chn_find(EVTLST_T* event, const uint8_t* packet);

// Time text of a packet header: century, then year, day, hour, minute,
// second and millisecond digits; 16 characters and a NUL.
void Chn_packet_time(char out[17], const uint8_t* packet);
