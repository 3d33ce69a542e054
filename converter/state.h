// Process-wide state of the converter: the run settings fixed at start-up
// and the state of the conversion beside the unit, event and channel rings.
// kvtext_run() resets both before every run.
//
// Leaving by exception: a fatal error anywhere throws KvExit (shut_down and
// kv_exit, services.h) out of whatever the conversion was doing; kvtext_run
// then frees the ring of units from Cvt.start, with every event and channel
// hanging off it, and closes every file. That is safe because every record
// is linked into its ring before anything can fail (until then its maker
// holds it), and every open file hangs off a record or off Cvt.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

#include "packet.h"
#include "records.h"

// Text globals are fixed buffers of 132 characters, 131 usable.
constexpr unsigned TEXT_LEN = 132;
constexpr unsigned TEXT_MAX = TEXT_LEN - 1;

inline constexpr const char Program[] = "KVTEXT";
inline constexpr const char Version[] = "2.01.000";  // eight characters
inline constexpr const char Fname_ini[] = "kvu.ini";
// The extensions of the files written: trace, gathered, log and QC files.
inline constexpr const char Fn_ext_chn[] = ".atr";
inline constexpr const char Fn_ext_evt[] = ".adt";
inline constexpr const char Fn_ext_log[] = ".kvl";
inline constexpr const char Fn_ext_qcc[] = ".qcc";
inline constexpr const char Dir_sep[] = "/";

struct FLAG_INFO_T {
    uint8_t trace_hdr;  // -H: write the ten trace header lines
    uint16_t gather;    // -G: gather each event's channel files
};

struct RUN_SETTINGS_T {
    uint8_t Verbose;
    uint32_t Smp_limit;
    float Smp_rate_cmd;
    uint32_t Smp_skip;
    uint16_t Qcc_on;
    uint16_t Log_on;
    uint8_t Log_dt;
    uint16_t Path_option;
    uint16_t Name_option;
    FLAG_INFO_T Flag_info;
    char Cmd_line[TEXT_LEN];  // cut at 131 characters when longer
    char FileIn[TEXT_LEN];
    char DirOut[TEXT_LEN];  // always ends in "/"
    char DirOrg[TEXT_LEN];
    char FileIni[TEXT_LEN];    // with " - not found; using defaults" when missing
    char File_temp[TEXT_LEN];  // base name of the input file
    char FileLog[TEXT_LEN];
    char FileQcc[TEXT_LEN];
    time_t Sys_time;
};

// Gathers queued at most: events ended by ET packets one after another are
// gathered together (events.h).
constexpr unsigned GATHER_MAX = 16;

struct CONV_STATE_T {
    FILE* FdIn;
    FILE* FdLog;
    FILE* FdQcc;
    // The output directory, held open and locked (flock) for the whole run;
    // files below the output path are opened relative to it. -1: none.
    int FdDir;
    uint8_t Lock_file;   // the lock is a lock file in it (flock refused there)
    uint8_t Unlocked;    // no lock could be had at all
    uint32_t Blk_cnt;    // blocks read so far, recognised or not
    uint16_t N_opn_fls;  // channel trace files open at the moment
    // Files and directories kept open, least recently used first
    // (openfiles.h); Kept_open counts those out of the list too.
    KEPT_T* Kept_first;
    KEPT_T* Kept_last;
    uint32_t Kept_open;
    uint32_t Kept_max;  // 0: not yet taken from the open-file limit
    // The run is over and its files are being let go: nothing may be shut
    // for room then, as a failing close would end a run that has ended.
    uint8_t Ending;
    char* Io_bufs;            // spare stream buffers of trace files
    struct KEPT_DIR_T* Dirs;  // directories below the output path kept open
    FileId In_id;             // of the input, once In_known is 1 (2: no such file)
    uint8_t In_known;
    int32_t sign;         // pending time-discontinuity mark of the next log line:
                          // set by Chn_find (chnlookup), read and cleared by log_head (logs)
    UNITLST_T* start;     // current unit, none before the first packet
    DATA_BUF_T Data_buf;  // samples of the DT packet being handled
    uint8_t Packet[PACKET_SIZE];
    // Events ended with their headers rewritten, waiting to be gathered, in
    // the order of their ET packets; owned here until freed.
    EVTLST_T* Gathers[GATHER_MAX];
    uint32_t N_gathers;
    uint32_t Gather_fds;  // trace files and temporaries the queued gathers will hold
    // The directory last rid of leftover temporaries.
    char Swept_dir[2 * TEXT_LEN];
};

// Not touched by the reset of kvtext_run: tests and fuzz targets set them
// once to run without waiting.
struct KV_OPTIONS_T {
    int Retry_seconds = 5;  // fopen_kv keeps retrying a failed open this long
    bool Key_wait = true;   // any_key reads a character; false: returns at once
    // Allocator of unit, event and channel records, so that tests can make
    // an allocation fail.
    void* (*Record_calloc)(size_t count, size_t size) = std::calloc;
    // flock of the output directory, so that tests can have it refused.
    int (*Dir_flock)(int fd, int operation) = ::flock;
    // Copy of a trace file into the gathered file inside the system, so that
    // tests can have it refused (the copy then goes through a buffer).
    ssize_t (*Copy_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                          unsigned flags) = ::copy_file_range;
    // The stream of a descriptor opened below the output path, so that tests
    // can have it fail as it does out of memory.
    FILE* (*Stream_open)(int fd, const char* mode) = ::fdopen;
    // The flushes of a unit left go to the writer thread (flushq.h); false:
    // done at once, as where no thread can be started, so that tests can
    // compare the two.
    bool Flush_writer = true;
    // Run by the writer thread before each job, so that tests can slow it
    // and have many jobs wait.
    void (*Writer_job)() = nullptr;
};

extern RUN_SETTINGS_T Run;
extern CONV_STATE_T Cvt;
extern KV_OPTIONS_T Kv_options;

// Defaults of every run setting; empty conversion state (the spare stream
// buffers freed).
void state_reset();

// Stream buffers of IO_BUF_SIZE bytes for trace files, reused; nullptr when
// memory is short (the stream keeps its own then).
constexpr size_t IO_BUF_SIZE = 1 << 16;
char* Io_buf_take();
void Io_buf_give(char* buf);
