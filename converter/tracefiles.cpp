#include "tracefiles.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "channels.h"
#include "records.h"
#include "startup.h"
#include "state.h"
#include "tables.h"

namespace {

constexpr char Fn_ext_evt[] = ".adt";

// Room for the ten header lines whatever the values: a double in "%f"
// takes at most 317 characters, and the settings file can make the volts
// per unit and the three position values as large as it likes.
constexpr unsigned HDR_ROOM = 2048;

// Bytes moved at a time when the header changes length, and copied at a time
// when gathering.
constexpr size_t COPY_CHUNK = 1 << 16;

// Per-channel texts of the event header for the channel; none above 31.
const CHN_INFO_T* chn_texts(const CHNLST_T* ch, unsigned* row)
{
    if (ch->channel >= 32 || !ch->event)
        return nullptr;
    *row = ch->channel % 16;
    return &ch->event->chn_info[ch->channel / 16];
}

unsigned format_header(char* out, const CHNLST_T* ch)
{
    const EVTLST_T* ev = ch->event;
    unsigned row = 0;
    const CHN_INFO_T* info = chn_texts(ch, &row);
    const char* weight = "        ";
    if (info)
        weight = info->true_weight[row][0] == ' ' ? info->bit_weight[row] : info->true_weight[row];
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
        unsigned(ch->unit_id), unsigned(ch->event_no), unsigned(ch->stream) + 1, unsigned(ch->channel) + 1,
        ev->station,
        static_cast<unsigned long>(ch->lines_written),
        static_cast<double>(ev->sample_rate),
        t, t + 4, t + 7, t + 9, t + 11, t + 13,
        int(ev->time_quality),
        weight,
        static_cast<double>(Gain_factor(ch->gain_index)),
        ch->sensor_vpu, Measure_name(ch->measure_index),
        ch->latitude, ch->longitude, ch->altitude);
    return n < 0 ? 0 : unsigned(n) < HDR_ROOM ? unsigned(n) : HDR_ROOM - 1;
}

// Moves the bytes from `from` to the end of the file to `to`, which may lie
// before or after `from`; returns the new end of the file.
off_t move_tail(FILE* f, off_t from, off_t to, off_t end, char* buf)
{
    if (to > from) {
        off_t pos = end;
        while (pos > from) {
            size_t len = size_t(pos - from < off_t(COPY_CHUNK) ? pos - from : off_t(COPY_CHUNK));
            pos -= off_t(len);
            fseeko(f, pos, SEEK_SET);
            len = std::fread(buf, 1, len, f);
            fseeko(f, pos + (to - from), SEEK_SET);
            std::fwrite(buf, 1, len, f);
        }
    } else {
        off_t pos = from;
        while (pos < end) {
            size_t len = size_t(end - pos < off_t(COPY_CHUNK) ? end - pos : off_t(COPY_CHUNK));
            fseeko(f, pos, SEEK_SET);
            len = std::fread(buf, 1, len, f);
            if (len == 0)
                break;
            fseeko(f, pos - (from - to), SEEK_SET);
            std::fwrite(buf, 1, len, f);
            pos += off_t(len);
        }
    }
    return end + (to - from);
}

}  // namespace

void Asc_data_out(CHNLST_T* ch, const int32_t* samples, uint16_t count)
{
    if (!ch->file)
        return;
    // The first skip_left samples are dropped, then at most as many written
    // as the limit leaves.
    unsigned i = ch->skip_left < count ? unsigned(ch->skip_left) : count;
    ch->skip_left -= i;
    uint32_t written = ch->sample_count;
    if (written >= Run.Smp_limit)
        return;
    uint32_t room = Run.Smp_limit - written;
    unsigned end = count - i <= room ? count : i + unsigned(room);

    // The record's counters are kept in locals: the stores into the line
    // buffer could otherwise alias them and force a reload per sample.
    double sum = ch->qcc_sum, sum_sq = ch->qcc_sum_sq;
    double lo = ch->qcc_min, hi = ch->qcc_max;
    uint32_t lo_at = ch->qcc_min_at, hi_at = ch->qcc_max_at;

    // Lines go out in one write per packet (or per LINES lines).
    constexpr unsigned LINES = 1000;
    constexpr unsigned LINE_ROOM = 13;   // "-2147483648\r\n"
    char buf[LINES * LINE_ROOM];
    char* p = buf;
    char* const flush_at = buf + (LINES - 1) * LINE_ROOM;
    for (; i < end; ++i) {
        int32_t s = samples[i];
        p = std::to_chars(p, p + 11, s).ptr;
        *p++ = '\r';
        *p++ = '\n';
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
            std::fwrite(buf, 1, size_t(p - buf), ch->file);
            p = buf;
        }
    }
    if (p != buf)
        std::fwrite(buf, 1, size_t(p - buf), ch->file);
    ch->lines_written += written - ch->sample_count;
    ch->sample_count = written;
    ch->qcc_sum = sum;
    ch->qcc_sum_sq = sum_sq;
    ch->qcc_min = lo;
    ch->qcc_max = hi;
    ch->qcc_min_at = lo_at;
    ch->qcc_max_at = hi_at;
}

void Asc_dhdr_out(CHNLST_T* ch)
{
    if (!Run.Flag_info.trace_hdr || !ch->file) {
        ch->hdr_len = 0;
        return;
    }
    char hdr[HDR_ROOM];
    unsigned n = format_header(hdr, ch);
    std::fwrite(hdr, 1, n, ch->file);
    ch->hdr_len = n;
}

void Asc_data_close(CHNLST_T* ch)
{
    FILE* f = ch->file;
    if (!Run.Flag_info.trace_hdr || !f)
        return;
    char hdr[HDR_ROOM];
    unsigned n = format_header(hdr, ch);
    if (n != ch->hdr_len) {
        // The rate line has changed length: the sample lines move so that
        // the new header fits exactly in front of them.
        fseeko(f, 0, SEEK_END);
        off_t end = ftello(f);
        off_t old_len = ch->hdr_len;
        if (old_len > end)
            old_len = end;
        std::unique_ptr<char[]> buf(new char[COPY_CHUNK]);
        off_t new_end = move_tail(f, old_len, off_t(n), end, buf.get());
        std::fflush(f);
        if (new_end < end && ftruncate(fileno(f), new_end) != 0)
            std::printf("\n!!!Could not shorten '%s'!!!", ch->file_name);
    }
    fseeko(f, 0, SEEK_SET);
    std::fwrite(hdr, 1, n, f);
    std::fflush(f);
    ch->hdr_len = n;
}

const char* Asc_evt_name(EVTLST_T* ev)
{
    char dir[CHN_DIR_ROOM];
    char base[CHN_BASE_ROOM];
    Chn_file_base(dir, base, ev->first_time, ev, ev->stream);
    if (!Chn_unique_name(ev->evt_file_name, sizeof ev->evt_file_name - 1, dir, base, Fn_ext_evt))
        Chn_no_unique_name();
    return ev->evt_file_name;
}

void Asc_fhdr_out(EVTLST_T* ev)
{
    Asc_evt_name(ev);
    // Exclusive create: an earlier gathered file is never replaced.
    ev->evt_file = fopen_kv(ev->evt_file_name, "w+bx");
}

void Asc_merge(EVTLST_T* ev)
{
    CHNLST_T* first = ev->channels;
    if (!first || first->sample_count == 0)
        return;
    // With -S0 no trace file was made: nothing to gather, so no empty
    // gathered file.
    bool any_file = false;
    CHNLST_T* ch = first;
    do {
        any_file = any_file || ch->file_made;
        ch = ch->next;
    } while (ch != first);
    if (!any_file)
        return;
    Asc_fhdr_out(ev);
    FILE* out = ev->evt_file;
    if (!out)
        return;
    ch = first;
    do {
        if (ch->channel == ev->lo_channel)
            break;
        ch = ch->next;
    } while (ch != first);
    if (ch->channel != ev->lo_channel)
        ch = first;

    std::unique_ptr<char[]> buf(new char[COPY_CHUNK]);
    CHNLST_T* start = ch;
    do {
        Chn_file_close(ch);
        if (ch->file_made && Chn_file_open(ch, "rb")) {
            // A trace file is removed only once all of it is in the gathered
            // file; a short copy leaves it in place.
            bool whole = true;
            size_t n;
            while ((n = std::fread(buf.get(), 1, COPY_CHUNK, ch->file)) > 0)
                if (std::fwrite(buf.get(), 1, n, out) != n) {
                    whole = false;
                    break;
                }
            if (std::ferror(ch->file) || std::fflush(out) != 0)
                whole = false;
            Chn_file_close(ch);
            if (whole)
                std::remove(ch->file_name);
        }
        ch = ch->next;
    } while (ch != start);
    std::fclose(out);
    ev->evt_file = nullptr;
}
