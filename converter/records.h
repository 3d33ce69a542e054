// Records of recorder units and their events. Channel records (CHNLST_T)
// are in channels.h.
#pragma once

#include <cstdint>
#include <cstdio>

struct CHNLST_T;
struct EVTLST_T;

struct UNITLST_T {
    UNITLST_T* prev;
    UNITLST_T* next;
    EVTLST_T* event;        // the unit's current event, none at first
    FILE* log_file;
    FILE* qcc_file;
    uint32_t ini_pos;       // offset of the unit's section in the settings file
    uint16_t unit_id;
    double latitude;
    double longitude;
    double altitude;
    uint8_t log_open;
    uint8_t qcc_open;
    char log_name[133];
    char qcc_name[133];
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
    CHNLST_T* channels;     // the event's current channel
    UNITLST_T* unit;
    uint16_t unit_id;
    uint16_t event_no;
    uint16_t seq;           // sequence number of the latest packet, 0: none yet
    uint16_t stream;        // 0-based
    int16_t time_quality;   // 0-9, 10 for "?", -1 none
    uint16_t lo_channel;    // lowest channel number seen, 99 at first
    uint8_t bad;            // a packet came out of sequence
    uint8_t eh_seen;        // rate known: EH of the first block, or estimated
    FILE* evt_file;         // gathered file while it is written
    float sample_rate;
    char first_time[17];
    char last_time[17];
    char trigger_type[5];
    char station[6];        // five blanks: no station
    CHN_INFO_T chn_info[2]; // channels 1-16 and 17-32
    char evt_file_name[135];
};
