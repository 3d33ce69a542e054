// Records of recorder units, their events and their channels, and the sample
// buffer of one data packet.
#pragma once

#include <cstdint>
#include <cstdio>

struct CHNLST_T;
struct EVTLST_T;

// Identity of a file the run made: the entry at its name may be another
// file later (removed, replaced, a link put there).
struct FileId {
    uint64_t dev;
    uint64_t ino;
    bool operator==(const FileId&) const = default;
};

// A file or directory kept open between its uses, in the run's list of
// open files (openfiles.h).
struct KEPT_T {
    KEPT_T* prev;  // none, and not the first: not in the list
    KEPT_T* next;
    void (*shut)(KEPT_T* kept);  // closes it when its descriptor is needed
    void* owner;
};

struct UNITLST_T {
    UNITLST_T* prev;
    UNITLST_T* next;
    EVTLST_T* event;  // the unit's current event, none at first
    FILE* log_file;
    FILE* qcc_file;
    uint32_t ini_pos;  // offset of the unit's section in the settings file
    uint16_t unit_id;
    double latitude;
    double longitude;
    double altitude;
    uint8_t log_open;
    uint8_t qcc_open;
    char log_name[133];
    char qcc_name[133];
    // Kept open when the unit stops being current, flushed.
    KEPT_T log_kept;
    KEPT_T qcc_kept;
};

// Per-channel texts of one EH/ET block of 16 channels, copied unchanged from
// bytes 160-639 of the packet; a row is the channel number modulo 16.
struct CHN_INFO_T {
    char bit_weight[16][8];
    char true_weight[16][8];
    char gain[16];
    char res[16];
    char fsv[16];
    char seed[16][4];
    char sfsv[16];
    char svpu[16][6];
};
static_assert(sizeof(CHN_INFO_T) == 480, "chn_info block mirrors packet bytes 160-639");

struct EVTLST_T {
    EVTLST_T* prev;
    EVTLST_T* next;
    CHNLST_T* channels;  // the event's current channel
    UNITLST_T* unit;
    uint16_t unit_id;
    uint16_t event_no;
    uint16_t seq;          // sequence number of the latest packet, 0: none yet
    uint16_t stream;       // 0-based
    int16_t time_quality;  // 0-9, 10 for "?", -1 none
    uint16_t lo_channel;   // lowest channel number seen, 99 at first
    uint8_t bad;           // a packet came out of sequence
    uint8_t eh_seen;       // rate known: EH of the first block, or estimated
    FILE* evt_file;        // gathered file while it is written
    float sample_rate;
    char first_time[17];
    char last_time[17];
    char trigger_type[5];
    char station[6];         // five blanks: no station
    CHN_INFO_T chn_info[2];  // channels 1-16 and 17-32
    char evt_file_name[135];
    // The gathered file while it is written, under a name no reader takes
    // for a gathered file; "" when none.
    char evt_temp_name[135];
    KEPT_T evt_kept;  // evt_file, counted among the open files, never shut for room
};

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
    uint32_t sample_count;  // samples taken in this event; the -S limit is tested on it
    uint32_t skip_left;     // samples still to be discarded (-T)
    int32_t last_sample;    // running value of the difference decoders
    int32_t file_pos;
    uint16_t unit_id;
    uint16_t event_no;
    uint16_t sequence;
    uint16_t stream;   // 0-based
    uint16_t channel;  // 0-based; the key of the ring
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
    FileId file_id;  // of the trace file, once made
    // Stream buffer of the trace file while it is open; given back at its
    // close, so that channels of events left open hold none.
    char* io_buf;
    KEPT_T kept;  // the trace file while open
};

// Most samples one packet can yield is 1561 (Steim-2); the spare room means a
// decoder never has to test for a full buffer.
constexpr unsigned DATA_BUF_MAX = 1581;

struct DATA_BUF_T {
    uint32_t count;
    int32_t samples[DATA_BUF_MAX];
};

// The unit, event and channel rings: circular, doubly linked through prev
// and next, a single record linked to itself.

// Links x into the ring right after current; with no current, x forms a
// ring of its own.
template <class T>
void ring_link_after(T* x, T* current) {
    if (!current) {
        x->prev = x->next = x;
        return;
    }
    x->prev = current;
    x->next = current->next;
    current->next->prev = x;
    current->next = x;
}

// Calls f with every record once, from first along next (none: no call).
// Each successor is taken before f runs, so f may free the record it gets.
template <class T, class F>
void ring_each(T* first, F f) {
    if (!first) return;
    T* x = first;
    do {
        T* const next = x->next;
        f(x);
        x = next;
    } while (x != first);
}

// The first record from first along link (next, or prev to walk back) for
// which found is true; none when the walk comes round to first again.
template <class T, class F>
T* ring_find(T* first, F found, T* T::*link = &T::next) {
    if (!first) return nullptr;
    T* x = first;
    do {
        if (found(x)) return x;
        x = x->*link;
    } while (x != first);
    return nullptr;
}
