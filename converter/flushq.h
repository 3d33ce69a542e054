// Flushes of the files a unit left keeps open, handed to one writer thread
// so that their writes overlap the decoding of the next packets. The jobs
// run in the order handed; until every job handed is done (Flushq_settle),
// the files, the console and the run's other files must not be touched.
#pragma once

#include <cstdio>

// At most this many jobs wait at once: a unit left has its QC file, its log
// and its event's trace files; a hand-off waits while the ring is full.
constexpr unsigned FLUSHQ_JOBS = 64;

// Hands the flush of the file (the name for a failure) to the writer,
// started at the first hand-off of a run; nothing is handed after a flush
// that failed. False when no writer can be started: the caller flushes.
bool Flushq_hand(FILE* file, const char* name);

// Waits until every job handed is done, then writes what Flushq_later
// kept; false, and nothing written, when the writer has stopped at a flush
// that failed.
bool Flushq_wait();

// Keeps bytes to be written to the file by the next Flushq_wait, once the
// flushes handed are done; false (nothing kept) when none is pending or no
// room is left: the caller waits and writes them itself.
bool Flushq_later(FILE* file, const void* bytes, size_t n);

// Flushq_wait, then the name of the file whose flush failed, given once;
// else nullptr.
const char* Flushq_settle();

// Stops and joins the writer, dropping any job it did not run and any
// failure not yet given (end of every run): the next run starts clean.
void Flushq_stop();

// Hands what was written to the file to the system (none: nothing); false
// when that or an earlier write failed. No wait: the writer's own flush.
bool flush_file(FILE* file);
