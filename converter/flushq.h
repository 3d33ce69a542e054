// The output of a run whose units change, handed to one writer thread so
// that its writes overlap the decoding of the next packets: the flushes of
// the files a unit left keeps open, and every write and look at a stream's
// error indicator made while any job is pending. The writer runs them in
// the order handed, so the files and the console pass through the states
// they would without it; until every job handed is done (Flushq_settle),
// nothing else may touch a file, the console or the run's other files.
#pragma once

#include <cstddef>
#include <cstdio>

// At most this many jobs, and this many bytes of their writes, wait at
// once; a hand-off waits while there is no room.
constexpr unsigned FLUSHQ_JOBS = 1024;
constexpr size_t FLUSHQ_BYTES = size_t(1) << 18;

// Hands the flush of the file (the name for a failure) to the writer,
// started at the first hand-off of a run; nothing is handed after a job
// that failed. False when no writer can be started: the caller flushes.
bool Flushq_hand(FILE* file, const char* name);

// Writes the bytes to the stream: behind the jobs pending, else at once.
// With a name, a short write is a failure: false when made at once, given
// at the next settle when made by the writer. Without one, its error
// indicator tells. After a failure on the writer nothing is written: the
// run ends at the next settle.
bool Flushq_write(FILE* file, const void* bytes, size_t n, const char* name);

// Looks at the stream's error indicator: behind the jobs pending, where a
// set one is a failure given at the next settle; else at once, false when
// it is set.
bool Flushq_check(FILE* file, const char* name);

// A job has failed: the next settle ends the run. No wait.
bool Flushq_failed();

// Jobs are handed to the writer a few at a time: this hands the ones made
// since (the end of a packet). Every wait hands them first.
void Flushq_hand_all();

// Hands the jobs made and waits until every one is done; false when the
// writer has stopped at one that failed.
bool Flushq_wait();

// Flushq_wait, then the name of the file whose job failed, given once;
// else nullptr.
const char* Flushq_settle();

// Stops and joins the writer, dropping any job it did not run and any
// failure not yet given (end of every run): the next run starts clean.
void Flushq_stop();

// Hands what was written to the file to the system (none: nothing); false
// when that or an earlier write failed. No wait: the writer's own flush.
bool flush_file(FILE* file);
