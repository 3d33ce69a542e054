#include "chnlookup.h"

#include <cstdio>
#include <cerrno>
#include <cstring>

#include "channels.h"
#include "openfiles.h"
#include "packet.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "timetext.h"
#include "tracefiles.h"

void Chn_packet_time(char out[17], const uint8_t* packet) {
    bool nineteen = bcd2i(packet + HDR_YEAR, 1) > 84;
    out[0] = nineteen ? '1' : '2';
    out[1] = nineteen ? '9' : '0';
    unbcd(out + 2, packet + HDR_YEAR, 1);
    unbcd(out + 4, packet + HDR_TIME, 6);
    out[16] = '\0';
}

namespace {

// Before one more file is opened while more than CHN_OPEN_MAX - 1 are open,
// one file of the same event is closed: the first open one met walking back
// from the channel that was current towards the channel itself.
void open_file_limit(CHNLST_T* ch, CHNLST_T* start) {
    if (Cvt.N_opn_fls < CHN_OPEN_MAX) return;
    CHNLST_T* from = start == ch ? ch->prev : start;
    CHNLST_T* c = ring_find(
        from, [ch](const CHNLST_T* c) { return c == ch || c->file_open; }, &CHNLST_T::prev);
    if (c && c != ch) Chn_file_close(c);
}

// Reopens the channel's trace file for appending, or creates it with its
// header when it is new. One that has gone, or is another file now, is
// never made again: its header would claim lines that it does not hold.
void open_trace_file(CHNLST_T* ch, CHNLST_T* start, bool reopen) {
    settle_flushes();
    open_file_limit(ch, start);
    if (reopen ? !Chn_file_open(ch, "a+b") : !Chn_file_create(ch)) {
        if (reopen && made_file_lost(errno)) Chn_file_lost(ch, errno);
        Chn_open_failed(ch);
    }
    if (!reopen) Asc_dhdr_out(ch);
}

}  // namespace

CHNLST_T* Chn_find(EVTLST_T* event, const uint8_t* packet) {
    uint16_t event_no = pkt_event(packet);
    uint16_t sequence = pkt_seq(packet);
    uint16_t stream = pkt_stream(packet);
    uint16_t number = pkt_channel(packet);

    if (event->lo_channel == 99 || event->lo_channel > number) event->lo_channel = number;

    char time[17];
    Chn_packet_time(time, packet);

    CHNLST_T* current = event->channels;
    CHNLST_T* ch = ring_find(current, [number](const CHNLST_T* c) { return c->channel == number; });
    if (!ch) {
        settle_flushes();
        ch = Chn_create(event, number, event_no, stream, time);
        // Linked before anything can fail (state.h).
        ring_link_after(ch, current);
        if (!current) event->channels = ch;
        std::memcpy(ch->first_time, time, 17);
        std::memcpy(ch->next_time, time, 17);
        if (std::strlen(event->first_time) != 16 || std::memcmp(time, event->first_time, 16) <= 0)
            std::memcpy(event->first_time, time, 17);
    }

    int order = std::memcmp(time, ch->next_time, 16);
    Cvt.sign = order > 0 ? 1 : order < 0 ? -1 : 0;

    std::memcpy(event->last_time, time, 17);
    std::memcpy(ch->packet_time, time, 17);
    std::memcpy(ch->next_time, time, 17);
    add_str_tim(ch->next_time, event->sample_rate, packet + HDR_SAMPLES);
    ch->sequence = sequence;

    // An open file is written on through its descriptor: it is the file
    // this run made. Only a file opened again is looked for at its name.
    if (ch->file) {
        Kept_touch(&ch->kept);
    } else if (ch->file_made) {
        // Only the file this run made is appended to: a name that another
        // writer has taken meanwhile is never shared.
        open_trace_file(ch, current ? current : ch, true);
    } else if (Run.Smp_limit != 0) {
        open_trace_file(ch, current ? current : ch, false);
    }

    if (event->bad) ch->sample_count = Run.Smp_limit == 0xFFFFFFFFu ? 0xFFFFFFFFu : Run.Smp_limit + 1;

    event->channels = ch;

    if (!event->eh_seen) {
        // Counted by the samples the earlier packets delivered, not by those
        // written: skipped (-T) or dropped (-S) samples took their time too,
        // and an out-of-sequence event has raised sample_count. A second
        // packet with no time elapsed gives no estimate rather than an
        // infinite rate.
        float elapsed = Time_update(ch->first_time, ch->packet_time) * 1000.0f;
        float rate = 0.0f;
        if (ch->samples_seen != 0 && elapsed > 0.0f)
            rate = 1000.0f / (elapsed / static_cast<float>(ch->samples_seen));
        event->sample_rate = rate;
        if (rate != 0.0f) event->eh_seen = 1;
    }
    return ch;
}
