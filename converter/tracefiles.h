// Trace files (.atr): ten header lines and one count per line; and the
// gathered file (.adt) that joins the trace files of one event.
#pragma once

#include <cstdint>

struct EVTLST_T;
struct CHNLST_T;

// Appends up to count samples: skips while skip_left, writes while
// sample_count is below Smp_limit, keeps the QC sums.
void Asc_data_out(CHNLST_T* channel, const int32_t* samples, uint16_t count);

// Writes the ten header lines at the file's current position (when trace
// headers are on) and remembers their length in hdr_len.
void Asc_dhdr_out(CHNLST_T* channel);

// Replaces the header of the channel's file, open for update ("r+b"), with
// the final values; the sample lines stay as they are. When the new header
// is longer or shorter than the first, the file is made anew beside the old
// one and takes its name once whole (the channel's file and its identity
// are then the new one's); any failure leaves the old file as it was.
void Asc_data_close(CHNLST_T* channel);

// Path of the event's gathered file into evt_file_name: the first name of
// the candidate rule that no file has yet; status 23 when all are taken.
const char* Asc_evt_name(EVTLST_T* event);

// Asc_evt_name, then creates the gathered file into evt_file, under a
// temporary name (evt_temp_name) in the same directory, numbered temp_no
// when several are made at once (fopen_temp). The file counts among the
// run's open files and is never shut for room.
void Asc_fhdr_out(EVTLST_T* event, unsigned temp_no = 0);

// Joins the event's trace files into its gathered file, in ring order from
// lo_channel; once it is whole and closed, gives it the first free name and
// removes the trace files. A trace file that cannot be read again ends the
// run with status 21; no gathered file is left then, and every trace file
// stays.
void Asc_merge(EVTLST_T* event);

// True when Asc_merge has anything to gather: samples in made trace files.
bool Asc_mergeable(EVTLST_T* event);

// Asc_merge of each event: the names are those of the events gathered one
// after another, and a gather that fails ends the run with the message and
// status it has alone; when its copy or its name fails, every event before
// it is gathered, and when its temporary or a trace file cannot be opened,
// none is. The copies run at once, on threads of their own, every trace
// file of every event open at the same time: the caller keeps their number
// within the run's open files.
void Asc_merge_all(EVTLST_T* const* events, unsigned count);

// Closes and removes a gathered file not yet named (none: nothing).
void Asc_evt_drop(EVTLST_T* event);
