#include "tracefiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "channels.h"
#include "flushq.h"
#include "logs.h"
#include "openfiles.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tables.h"

namespace {

// Room for the ten header lines whatever the values: a double in "%f"
// takes at most 317 characters, and the settings file can make the volts
// per unit and the three position values as large as it likes.
constexpr unsigned HDR_ROOM = 2048;

// Bytes copied at a time when the header changes length and when gathering; the buffer is never allocated, so
// that running out of memory cannot stop either half way. Gathers on threads of their own each copy through
// one on their stack.
constexpr size_t COPY_CHUNK = 1 << 16;
char Copy_buf[COPY_CHUNK];

// Per-channel texts of the event header for the channel; none above 31.
const CHN_INFO_T* chn_texts(const CHNLST_T* ch, unsigned* row) {
    if (ch->channel >= 32 || !ch->event) return nullptr;
    *row = ch->channel % 16;
    return &ch->event->chn_info[ch->channel / 16];
}

unsigned format_header(char* out, const CHNLST_T* ch) {
    const EVTLST_T* ev = ch->event;
    unsigned row = 0;
    const CHN_INFO_T* info = chn_texts(ch, &row);
    const char* weight = "        ";
    if (info) weight = info->true_weight[row][0] == ' ' ? info->bit_weight[row] : info->true_weight[row];
    const char* t = ch->first_time;
    int n = std::snprintf(out, HDR_ROOM,
                          "$ChnID=%04X:%04u:%02u:%02u\r\n"
                          "$Station=%-5.5s\r\n"
                          "$Samples=%-10lu\r\n"
                          "$Rate=%4.4f\r\n"
                          "$Time=%4.4s:%3.3s:%2.2s:%2.2s:%2.2s.%3.3s\r\n"
                          "$TimeQual=%-2d\r\n"
                          "$BitWeight=%8.8s\r\n"
                          "$Gain=%6.3f\r\n"
                          "$SensorVPU=%6.3f %-16.16s\r\n"
                          "$LLA=%6.3f %6.3f %6.1f\r\n",
                          unsigned(ch->unit_id), unsigned(ch->event_no), unsigned(ch->stream) + 1,
                          unsigned(ch->channel) + 1, ev->station,
                          static_cast<unsigned long>(ch->lines_written), static_cast<double>(ev->sample_rate),
                          t, t + 4, t + 7, t + 9, t + 11, t + 13, int(ev->time_quality), weight,
                          static_cast<double>(Gain_factor(ch->gain_index)), ch->sensor_vpu,
                          Measure_name(ch->measure_index), ch->latitude, ch->longitude, ch->altitude);
    return n < 0 ? 0 : unsigned(n) < HDR_ROOM ? unsigned(n) : HDR_ROOM - 1;
}

// Every step of writing a trace file is checked: a failure ends the run
// (status 22) rather than leave a header that claims lines the file lacks.
void put(FILE* f, const void* bytes, size_t n, const char* name) {
    if (!Flushq_write(f, bytes, n, name)) shut_down(22, name);
}

void seek(FILE* f, off_t pos, int whence, const char* name) {
    settle_flushes();
    if (fseeko(f, pos, whence) != 0) shut_down(22, name);
}

// "00" to "99", two digits a step.
constexpr std::array<char, 200> Digit_pairs = [] {
    std::array<char, 200> t{};
    for (unsigned i = 0; i < 100; ++i) {
        t[2 * i] = char('0' + i / 10);
        t[2 * i + 1] = char('0' + i % 10);
    }
    return t;
}();

// Room a sample line may take at the write position, stores past its end
// included: "-2147483648\r\n".
constexpr unsigned LINE_ROOM = 13;

// The four digits of u < 10000, leading zeros included, as a word that holds
// them in memory order on a little-endian machine.
inline uint32_t four_digits(uint32_t u) {
    char d[4];
    std::memcpy(d, &Digit_pairs[2 * (u / 100)], 2);
    std::memcpy(d + 2, &Digit_pairs[2 * (u % 100)], 2);
    uint32_t w;
    std::memcpy(&w, d, 4);
    return w;
}

// Writes the count in decimal and "\r\n" at p, as to_chars would, and returns
// the end of the line. The digits are built in one word whose leading zeros
// are shifted out, so that no branch depends on the sign or the exact length
// (mispredicted, they cost more than the digits); counts of 10^8 and more
// are rare enough for to_chars. Stores up to LINE_ROOM bytes at p.
inline char* put_line(char* p, int32_t s) {
    const bool neg = s < 0;
    const uint32_t u = neg ? 0u - uint32_t(s) : uint32_t(s);
    *p = '-';
    p += neg;
    unsigned n;
    if constexpr (std::endian::native == std::endian::little) {
        if (u < 10000) {
            n = 1 + (u >= 10) + (u >= 100) + (u >= 1000);
            const uint32_t w = four_digits(u) >> (8 * (4 - n));
            std::memcpy(p, &w, 4);
        } else if (u < 100000000) {
            n = 5 + (u >= 100000) + (u >= 1000000) + (u >= 10000000);
            const uint64_t w =
                (uint64_t(four_digits(u % 10000)) << 32 | four_digits(u / 10000)) >> (8 * (8 - n));
            std::memcpy(p, &w, 8);
        } else {
            n = unsigned(std::to_chars(p, p + 10, u).ptr - p);
        }
    } else {
        n = unsigned(std::to_chars(p, p + 10, u).ptr - p);
    }
    std::memcpy(p + n, "\r\n", 2);
    return p + n + 2;
}

// Copies from where in stands to its end onto out through buf (COPY_CHUNK
// bytes); false when a write fails (a failed read shows in ferror(in)).
bool copy_rest(FILE* in, FILE* out, char* buf) {
    size_t got;
    while ((got = std::fread(buf, 1, COPY_CHUNK, in)) > 0)
        if (std::fwrite(buf, 1, got, out) != got) return false;
    return true;
}

// The header changes length: a new file beside the old one gets the new
// header and the sample lines, and takes the old one's name only once whole
// and closed, so that a failure at any step leaves the old file as it was.
// The channel's file is then the new one, open for update.
void rewrite_beside(CHNLST_T* ch, const char* hdr, unsigned n) {
    const char* name = ch->file_name;
    char temp[sizeof ch->file_name];
    FILE* out = fopen_temp(name, temp, sizeof temp);
    if (!out) shut_down(22, name);
    auto fail = [&](int code) {
        fclose_ok(out);
        remove_kv(temp);
        shut_down(code, name);
    };
    FILE* old = ch->file;
    if (std::fwrite(hdr, 1, n, out) != n) fail(22);
    if (fseeko(old, off_t(ch->hdr_len), SEEK_SET) != 0) fail(21);
    if (!copy_rest(old, out, Copy_buf)) fail(22);
    if (std::ferror(old)) fail(21);
    FileId id{};
    if (!file_id(out, &id) || !fclose_ok(out)) fail(22);
    // Another file given the name meanwhile is never replaced.
    if (replace_made(temp, name, ch->file_id) != 0) {
        if (errno != ESTALE) fail(22);
        remove_kv(temp);
        Chn_file_lost(ch, ESTALE);
    }
    ch->file_id = id;
    Chn_file_shut(ch);  // only read: nothing of it can be lost
    if (!Chn_file_open(ch, "r+b")) Chn_file_lost(ch, errno);
}

}  // namespace

void Asc_data_out(CHNLST_T* ch, const int32_t* samples, uint16_t count) {
    if (!ch->file) return;
    ch->samples_seen += count;
    // The first skip_left samples are dropped, then at most as many written
    // as the limit leaves.
    unsigned i = ch->skip_left < count ? unsigned(ch->skip_left) : count;
    ch->skip_left -= i;
    uint32_t written = ch->sample_count;
    if (written >= Run.Smp_limit) return;
    uint32_t room = Run.Smp_limit - written;
    unsigned end = count - i <= room ? count : i + unsigned(room);

    // The record's counters are kept in locals: the stores into the line
    // buffer could otherwise alias them and force a reload per sample.
    double sum = ch->qcc_sum, sum_sq = ch->qcc_sum_sq;
    double lo = ch->qcc_min, hi = ch->qcc_max;
    uint32_t lo_at = ch->qcc_min_at, hi_at = ch->qcc_max_at;

    // Lines go out in one write per packet (or per LINES lines).
    constexpr unsigned LINES = 1000;
    char buf[LINES * LINE_ROOM];
    char* p = buf;
    char* const flush_at = buf + (LINES - 1) * LINE_ROOM;
    for (; i < end; ++i) {
        int32_t s = samples[i];
        p = put_line(p, s);
        ++written;
        double d = s;
        sum += d;
        sum_sq += d * d;
        if (d < lo) {
            lo = d;
            lo_at = written;
        }
        if (d > hi) {
            hi = d;
            hi_at = written;
        }
        if (p >= flush_at) {
            put(ch->file, buf, size_t(p - buf), ch->file_name);
            p = buf;
        }
    }
    if (p != buf) put(ch->file, buf, size_t(p - buf), ch->file_name);
    ch->lines_written += written - ch->sample_count;
    ch->sample_count = written;
    ch->qcc_sum = sum;
    ch->qcc_sum_sq = sum_sq;
    ch->qcc_min = lo;
    ch->qcc_max = hi;
    ch->qcc_min_at = lo_at;
    ch->qcc_max_at = hi_at;
}

void Asc_dhdr_out(CHNLST_T* ch) {
    if (!Run.Flag_info.trace_hdr || !ch->file) {
        ch->hdr_len = 0;
        return;
    }
    char hdr[HDR_ROOM];
    unsigned n = format_header(hdr, ch);
    put(ch->file, hdr, n, ch->file_name);
    ch->hdr_len = n;
}

void Asc_data_close(CHNLST_T* ch) {
    FILE* f = ch->file;
    if (!Run.Flag_info.trace_hdr || !f) return;
    char hdr[HDR_ROOM];
    unsigned n = format_header(hdr, ch);
    if (n != ch->hdr_len) {
        // The rate line has changed length: the sample lines cannot stay
        // where they are.
        rewrite_beside(ch, hdr, n);
    } else {
        const char* name = ch->file_name;
        seek(f, 0, SEEK_SET, name);
        put(f, hdr, n, name);
        fflush_written(f, name);
    }
    ch->hdr_len = n;
}

namespace {

const char* evt_name(EVTLST_T* ev, char* dir) {
    char base[CHN_BASE_ROOM];
    Chn_file_base(dir, base, ev->first_time, ev, ev->stream);
    if (!Chn_unique_name(ev->evt_file_name, sizeof ev->evt_file_name - 1, dir, base, Fn_ext_evt)) {
        // Said on the console and in the unit's log: the trace files stay.
        char why[CHN_DIR_ROOM + CHN_BASE_ROOM + 64];
        std::snprintf(why, sizeof why, "Every name for '%s%s%s' is taken; the trace files stay.", dir, base,
                      Fn_ext_evt);
        Log_note(ev->unit, why);
        Chn_no_unique_name(why);
    }
    return ev->evt_file_name;
}

// Closes the gathered file (none: nothing); false when a write, flush or
// close of it failed.
bool evt_close(EVTLST_T* ev) {
    if (ev->evt_file) Kept_closed(&ev->evt_kept);
    return fclose_ok(ev->evt_file);
}

}  // namespace

void Asc_evt_drop(EVTLST_T* ev) {
    evt_close(ev);
    if (ev->evt_temp_name[0]) remove_kv(ev->evt_temp_name);
    ev->evt_temp_name[0] = '\0';
}

namespace {

// The gathered file was not made whole: it goes, and every trace file stays.
[[noreturn]] void merge_failed(EVTLST_T* ev, int code, const char* name) {
    Asc_evt_drop(ev);
    shut_down(code, name);
}

// What failed in a copy: the status and the file to name; code 0 when
// nothing did.
struct COPY_FAULT_T {
    int code;
    const char* name;
};

// Appends the whole trace file to the gathered file: inside the system
// where it can (copy_file_range), else, and from wherever that stopped,
// through buf (COPY_CHUNK bytes). Touches nothing but the two streams, so
// that gathers run on threads of their own.
COPY_FAULT_T copy_trace(EVTLST_T* ev, CHNLST_T* ch, char* buf) {
    FILE* in = ch->file;
    FILE* out = ev->evt_file;
    if (std::fflush(out) != 0) return {22, ev->evt_file_name};
    off_t done = 0;
    ssize_t n;
    while ((n = Kv_options.Copy_range(fileno(in), &done, fileno(out), nullptr, size_t(1) << 30, 0)) > 0) {}
    if (n != 0) {
        if (fseeko(in, done, SEEK_SET) != 0) return {21, ch->file_name};
        if (fseeko(out, 0, SEEK_END) != 0) return {22, ev->evt_file_name};
        if (!copy_rest(in, out, buf)) return {22, ev->evt_file_name};
    }
    if (std::ferror(in)) return {21, ch->file_name};
    return {0, nullptr};
}

// The channel the gathered file starts with; none when there is nothing to
// gather: no samples, or with -S0 no trace file made.
CHNLST_T* gather_start(EVTLST_T* ev) {
    CHNLST_T* first = ev->channels;
    if (!first || first->sample_count == 0) return nullptr;
    if (!ring_find(first, [](const CHNLST_T* c) { return c->file_made != 0; })) return nullptr;
    const uint16_t lo = ev->lo_channel;
    CHNLST_T* start = ring_find(first, [lo](const CHNLST_T* c) { return c->channel == lo; });
    return start ? start : first;
}

// Opens the made trace file for reading; one that cannot be read whole
// leaves no gathered file.
void open_trace(EVTLST_T* ev, CHNLST_T* ch) {
    Chn_file_close(ch);
    if (!ch->file_made || Chn_file_open(ch, "rb")) return;
    const int e = errno;
    Asc_evt_drop(ev);
    Chn_file_lost(ch, e);
}

// The gathered file is whole: closed, then given its name, never one taken
// meanwhile, and only then are the trace files' names removed (their
// descriptors may still be open).
void name_gathered(EVTLST_T* ev, CHNLST_T* start) {
    if (!evt_close(ev)) merge_failed(ev, 22, ev->evt_file_name);
    for (unsigned tries = 1; rename_new(ev->evt_temp_name, ev->evt_file_name) != 0; ++tries) {
        if (errno != EEXIST) merge_failed(ev, 22, ev->evt_file_name);
        if (tries == CHN_NAME_TRIES) {
            Asc_evt_drop(ev);
            Chn_no_unique_name();
        }
        Asc_evt_name(ev);
    }
    ev->evt_temp_name[0] = '\0';
    ring_each(start, [](CHNLST_T* c) {
        if (c->file_made) remove_kv(c->file_name);
    });
}

// Threads started for a stretch of work, every one joined when it ends,
// whatever ends it.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        for (unsigned i = 0; i < n_; ++i) threads_[i].join();
    }
    // Runs job on up to count threads beside the caller's; where a thread
    // cannot be had, the caller's does the rest.
    template <class F>
    void run(unsigned count, F& job) {
        for (; n_ < count && n_ < GATHER_MAX; ++n_) {
            try {
                threads_[n_] = std::thread([&job] { job(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        job();
    }

private:
    std::thread threads_[GATHER_MAX];
    unsigned n_ = 0;
};

// Calls f(i) for every i below n, on as many threads as the machine runs at
// once, the caller's included; returns once every call has.
template <class F>
void each_at_once(unsigned n, F f) {
    const unsigned hw = std::thread::hardware_concurrency();
    const unsigned lanes = std::min(n, std::max(1u, hw));
    std::atomic<unsigned> next{0};
    auto job = [&] {
        for (unsigned i; (i = next.fetch_add(1)) < n;) f(i);
    };
    Workers w;
    w.run(lanes - 1, job);
}

}  // namespace

const char* Asc_evt_name(EVTLST_T* ev) {
    char dir[CHN_DIR_ROOM];
    return evt_name(ev, dir);
}

void Asc_fhdr_out(EVTLST_T* ev, unsigned temp_no) {
    char dir[CHN_DIR_ROOM];
    evt_name(ev, dir);
    // The event's time may be earlier than any of its channels', and so
    // name a directory that no trace file made.
    Make_dir(dir);
    Kept_room();
    ev->evt_file = fopen_temp(ev->evt_file_name, ev->evt_temp_name, sizeof ev->evt_temp_name, temp_no);
    if (ev->evt_file) {
        Kept_opened(&ev->evt_kept, true);
        return;
    }
    ev->evt_temp_name[0] = '\0';
    shut_down(20, ev->evt_file_name);
}

void Asc_merge(EVTLST_T* ev) {
    CHNLST_T* const start = gather_start(ev);
    if (!start) return;
    Asc_fhdr_out(ev);
    // One trace file open at a time: an event may have more of them than
    // descriptors.
    ring_each(start, [ev](CHNLST_T* ch) {
        open_trace(ev, ch);
        if (!ch->file) return;
        const COPY_FAULT_T f = copy_trace(ev, ch, Copy_buf);
        if (f.code != 0) merge_failed(ev, f.code, f.name);
        if (!Chn_file_shut(ch)) merge_failed(ev, 21, ch->file_name);
    });
    name_gathered(ev, start);
}

bool Asc_mergeable(EVTLST_T* ev) { return gather_start(ev) != nullptr; }

namespace {

// Asc_merge_all for at most GATHER_MAX events.
void merge_at_once(EVTLST_T* const* evs, unsigned n) {
    if (n < 2 || std::thread::hardware_concurrency() == 1) {
        for (unsigned i = 0; i < n; ++i) Asc_merge(evs[i]);
        return;
    }
    // In queue order, what touches the run's state: names, directories,
    // temporaries, the opens of the trace files, which then stay out of the
    // list of open files so that none is shut for room.
    CHNLST_T* starts[GATHER_MAX];
    for (unsigned i = 0; i < n; ++i) {
        EVTLST_T* ev = evs[i];
        starts[i] = gather_start(ev);
        if (!starts[i]) continue;
        Asc_fhdr_out(ev, i);
        ring_each(starts[i], [ev](CHNLST_T* ch) {
            open_trace(ev, ch);
            if (ch->file) Kept_use(&ch->kept);
        });
    }
    // The copies, each into its own gathered file at once.
    COPY_FAULT_T faults[GATHER_MAX] = {};
    each_at_once(n, [&](unsigned i) {
        if (!starts[i]) return;
        char buf[COPY_CHUNK];
        COPY_FAULT_T& f = faults[i];
        ring_each(starts[i], [&](CHNLST_T* ch) {
            if (f.code == 0 && ch->file) f = copy_trace(evs[i], ch, buf);
        });
    });
    // In queue order again: each event's outcome, as if gathered alone. A
    // name is taken again once earlier gathered files may have taken it.
    for (unsigned i = 0; i < n; ++i) {
        EVTLST_T* ev = evs[i];
        if (!starts[i]) continue;
        if (i > 0) Asc_evt_name(ev);
        if (faults[i].code != 0) merge_failed(ev, faults[i].code, faults[i].name);
        name_gathered(ev, starts[i]);
    }
    // Their names gone, the last closes free the trace files' pages: at
    // once too. Only read, they have nothing to check.
    each_at_once(n, [&](unsigned i) {
        ring_each(starts[i], [](CHNLST_T* ch) {
            if (ch->file) std::fclose(ch->file);
        });
    });
    for (unsigned i = 0; i < n; ++i)
        ring_each(starts[i], [](CHNLST_T* ch) {
            if (ch->file) Chn_file_gone(ch);
        });
}

}  // namespace

void Asc_merge_all(EVTLST_T* const* evs, unsigned n) {
    for (unsigned at = 0; at < n; at += GATHER_MAX) merge_at_once(evs + at, std::min(n - at, GATHER_MAX));
}
