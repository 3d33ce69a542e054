// Channel records: one per channel number of an event, in a ring hanging off
// the event; the name of each channel's trace file and the opening and closing
// of that file.
#pragma once

#include <cstdint>
#include <cstdio>

struct UNITLST_T;
struct EVTLST_T;

// Room of the name buffers: a trace file's full name has at most
// CHN_NAME_MAX characters; a longer one is refused.
constexpr unsigned CHN_NAME_MAX = 131;

struct CHNLST_T {
    CHNLST_T* prev;
    CHNLST_T* next;
    EVTLST_T* event;
    UNITLST_T* unit;
    double qcc_sum;
    double qcc_sum_sq;
    double qcc_min;
    double qcc_max;
    uint32_t qcc_min_at;
    uint32_t qcc_max_at;
    uint32_t sample_count;     // samples taken in this event; the -S limit is tested on it
    uint32_t skip_left;        // samples still to be discarded (-T)
    int32_t last_sample;       // running value of the difference decoders
    int32_t file_pos;
    uint16_t unit_id;
    uint16_t event_no;
    uint16_t sequence;
    uint16_t stream;           // 0-based
    uint16_t channel;          // 0-based; the key of the ring
    uint8_t bits;
    uint8_t gain_index;
    uint8_t file_open;
    FILE* file;
    char file_name[CHN_NAME_MAX + 2];
    char next_time[17];
    char first_time[17];
    char packet_time[17];
    char seiscomp[5];
    char sensor_make[31];
    char sensor_model[15];
    uint32_t sensor_sn;
    char band;
    char inst_type;
    char axis;
    uint16_t sensor_index;
    uint16_t measure_index;
    double sensor_freq;
    double sensor_damp;
    double sensor_fsa;
    double sensor_vpu;
    double true_bit_weight;
    double fsa;
    double latitude;
    double longitude;
    double altitude;
    double depth;
    uint16_t azimuth;
    int16_t dip;

    // Sample lines actually in the trace file: the header's count. Differs
    // from sample_count once an out-of-sequence event has stopped the channel.
    uint32_t lines_written;
    // Samples the channel's packets delivered in this event, skipped and
    // dropped ones included: the rate estimate must not depend on -T or -S.
    uint32_t samples_seen;
    // Length of the header lines at the start of the trace file, so that the
    // header can be replaced whatever the length of the new one.
    uint32_t hdr_len;
    // 1 once the trace file has been created; with -S0 it never is, and the
    // event's close has nothing to rewrite or gather for the channel.
    uint8_t file_made;
    // Stream buffer of the trace file, made at its first open and kept for
    // every reopen; freed with the record.
    char* io_buf;
};

// Count of trace files open at the moment, over all events and units, lives
// in the conversion state (N_opn_fls).

// A filled record with its unique trace-file name, not yet in the ring and
// with no file yet. Ends the program (status 23) when no unique name can be
// made or the name is too long, and (status 40) when out of memory.
CHNLST_T* Chn_create(EVTLST_T* event, unsigned channel, unsigned event_no, unsigned stream,
                     const char* time);

// Applies the event header's entry for the channel (two blocks of 16 rows).
void Chn_ehet(CHNLST_T* channel);

// The first free trace-file name of the channel for the time, into
// file_name, and its directory made. Ends the program (status 23) when all
// candidates are taken or the name is too long.
void Chn_name(CHNLST_T* channel, const char* time);

// Opens file_name with the mode unless a file is already open; 1 when open,
// else 0 with errno telling why.
int Chn_file_open(CHNLST_T* channel, const char* mode);

// Creates the trace file exclusively and sets file_made; a name taken
// meanwhile moves the channel to its next free name (status 23 when none is
// left). 1 when created, 0 with errno when the open failed otherwise.
int Chn_file_create(CHNLST_T* channel);

// Closes the channel's trace file when it is open; a failed write, flush or
// close ends the program (status 22).
void Chn_file_close(CHNLST_T* channel);

// Console dump of the record, then a wait for Enter.
void Chn_show(CHNLST_T* channel);

// Closes the record's file when open, without looking at errors (the record
// is given up), and frees the record.
void Chn_free(CHNLST_T* channel);

// Building blocks of the trace and gathered file names.
// Each writes a NUL-terminated text into out and returns its length.
//  - the subdirectory that Path_option chooses, from a time text ("" for 0);
//  - the name part that Name_option chooses: the station (5 characters) or
//    the unit ID in five hexadecimal digits.
// Characters that could leave the directory ('/', NUL, control characters,
// and in the time fields anything BCD digits cannot give) become '_'.
unsigned Chn_path_part(char* out, const char* time, unsigned path_option);
unsigned Chn_name_part(char* out, const char* station, uint16_t unit_id, unsigned name_option);

// Directory (output path and Path_option subdirectory) and base name
// "<time>_<name part>_<stream + 1>" of an event's files; returns the length
// of the base name.
constexpr unsigned CHN_DIR_ROOM = 132 + 32;
constexpr unsigned CHN_BASE_ROOM = 64;
unsigned Chn_file_base(char* dir, char* base, const char* time, const EVTLST_T* event,
                       unsigned stream);

// First free name among: dir + base + ext, then with 'A' to 'X' at index 24
// of base (a base shorter than 25 characters is extended by the letter). Any
// entry, a dangling link too, makes a name taken.
// Writes it into out, which holds max_len characters and the NUL, and
// returns true; false when all 25 exist. Ends the program (status 23) when
// the name is longer than max_len.
constexpr unsigned CHN_NAME_TRIES = 25;
bool Chn_unique_name(char* out, unsigned max_len, const char* dir, const char* base,
                     const char* ext);

// All candidates taken: message (with the reason when given) and status 23.
[[noreturn]] void Chn_no_unique_name(const char* why = nullptr);
