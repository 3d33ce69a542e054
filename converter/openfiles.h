// Files and directories kept open between their uses: one list for the
// whole run, least recently used first, bounded within the process's
// open-file limit.
#pragma once

#include <cstddef>

#include "records.h"

// Descriptors a run holds beside the kept ones: standard streams, output
// directory, input, global log and QC file, the gathered file, a walk below
// the output path, the settings file and a log opened for one line.
constexpr unsigned KEPT_RESERVE = 16;
// Kept descriptors at most, whatever the open-file limit: each trace file
// holds a stream buffer.
constexpr unsigned KEPT_CAP = 256;

// Kept descriptors at most in this run: the open-file limit less the
// reserve, within KEPT_CAP, at least one.
unsigned Kept_max();

// Before one more kept descriptor is opened: the least recently used ones
// in the list are shut until there is room.
void Kept_room();

// A kept descriptor has been opened; with in_use it stays out of the list
// (nothing may shut it) until Kept_park.
void Kept_opened(KEPT_T* kept, bool in_use);

// Out of the list while in use / back in it as the most recently used.
void Kept_use(KEPT_T* kept);
void Kept_park(KEPT_T* kept);

// Used again: the most recently used.
void Kept_touch(KEPT_T* kept);

// Its descriptor has been closed: out of the list and the count.
void Kept_closed(KEPT_T* kept);
