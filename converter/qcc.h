// QC statistics (.qcc): per-channel minimum, maximum, range, mean and
// standard deviation of the samples written in an event.
#pragma once

#include <cstdint>
#include <cstdio>

struct UNITLST_T;
struct EVTLST_T;
struct CHNLST_T;

// Resets a channel's sums.
void Qcc_init(CHNLST_T* channel);

// The log header followed by two empty lines.
void Qcc_fhdr(FILE* file);

// Statistics of one event into the unit's and the global QC file. packet is
// the ET that closes the event, or the end-of-input marker (type "XX").
void Qcc_store(UNITLST_T* unit, EVTLST_T* event, const uint8_t* packet);

// What the global QC file receives at each NH packet: an empty line, the
// NH summary line and the column heading.
void Qcc_nh(FILE* file, const uint8_t* packet);
