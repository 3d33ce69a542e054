// Channels of an event: the making of a channel record (CHNLST_T, one per
// channel number, in a ring hanging off the event), the name of each
// channel's trace file and the opening and closing of that file.
#pragma once

#include <cstdint>

#include "records.h"

// A filled record with its unique trace-file name, not yet in the ring and
// with no file yet. Ends the program (status 23) when no unique name can be
// made or the name is too long, and (status 40) when out of memory.
CHNLST_T* Chn_create(EVTLST_T* event, unsigned channel, unsigned event_no, unsigned stream, const char* time);

// Applies the event header's entry for the channel (two blocks of 16 rows).
void Chn_ehet(CHNLST_T* channel);

// The first free trace-file name of the channel for the time, into
// file_name, and its directory made. Ends the program (status 23) when all
// candidates are taken or the name is too long.
void Chn_name(CHNLST_T* channel, const char* time);

// Opens file_name with the mode unless a file is already open; 1 when open,
// else 0 with errno telling why. A file the run made is opened only while
// it is still that file (made_file_lost tells when it is not). The open
// file is kept in the run's list of open files: when the list needs room,
// it is closed like by Chn_file_close.
int Chn_file_open(CHNLST_T* channel, const char* mode);

// Creates the trace file exclusively and sets file_made; a name taken
// meanwhile moves the channel to its next free name (status 23 when none is
// left). 1 when created, 0 with errno when the open failed otherwise.
int Chn_file_create(CHNLST_T* channel);

// The made trace file cannot be opened again (the errno of the open tells
// why): status 21 naming it.
[[noreturn]] void Chn_file_lost(CHNLST_T* channel, int error);

// The trace file cannot be opened for output: status 20 naming it.
[[noreturn]] void Chn_open_failed(CHNLST_T* channel);

// Closes the channel's trace file when it is open; a failed write, flush or
// close ends the program (status 22).
void Chn_file_close(CHNLST_T* channel);

// The same, false in place of the end of the program.
bool Chn_file_shut(CHNLST_T* channel);

// What Chn_file_shut does once the stream is closed, for a stream the caller
// has closed itself (file then still holds the stale pointer, or nullptr):
// out of the list of open files, its buffer given back.
void Chn_file_gone(CHNLST_T* channel);

// Hands what was written to the open trace file to the system, leaving the
// file as its close would; a failure ends the program (status 22).
void Chn_file_flush(CHNLST_T* channel);

// Console dump of the record, then a wait for Enter.
void Chn_show(CHNLST_T* channel);

// Closes the record's file when open, without looking at errors (the record
// is given up), and frees the record.
void Chn_free(CHNLST_T* channel);

// Building blocks of the trace and gathered file names. Each writes a
// NUL-terminated text into out and returns its length. Characters that could
// leave the directory ('/', NUL, control characters, and in the time fields
// anything BCD digits cannot give) become '_'.

// The subdirectory that Path_option chooses, from a time text ("" for 0).
unsigned Chn_path_part(char* out, const char* time, unsigned path_option);
// The name part that Name_option chooses: the station (5 characters) or the
// unit ID in five hexadecimal digits.
unsigned Chn_name_part(char* out, const char* station, uint16_t unit_id, unsigned name_option);

// Room of the directory and base-name buffers of Chn_file_base.
constexpr unsigned CHN_DIR_ROOM = 132 + 32;
constexpr unsigned CHN_BASE_ROOM = 64;

// Directory (output path and Path_option subdirectory) and base name
// "<time>_<name part>_<stream + 1>" of an event's files; returns the length
// of the base name.
unsigned Chn_file_base(char* dir, char* base, const char* time, const EVTLST_T* event, unsigned stream);

// Candidates of a unique name: the name as built, then with 'A' to 'X'.
constexpr unsigned CHN_NAME_TRIES = 25;

// First free name among: dir + base + ext, then with 'A' to 'X' at index 24
// of base (a base shorter than 25 characters is extended by the letter). Any
// entry, a dangling link too, makes a name taken.
// Writes it into out, which holds max_len characters and the NUL, and
// returns true; false when all 25 exist. Ends the program (status 23) when
// the name is longer than max_len.
bool Chn_unique_name(char* out, unsigned max_len, const char* dir, const char* base, const char* ext);

// All candidates taken: message (with the reason when given) and status 23.
[[noreturn]] void Chn_no_unique_name(const char* why = nullptr);
