/*
 * Keeps one record per event number in a ring that hangs from its unit, with unit->event at the
 * current one. Evt_find looks up or creates the record for a packet, passes EH and ET bodies to
 * Evt_info and checks the block sequence. Evt_remove finishes an event: it rewrites the channel
 * headers, then frees the record or queues it for gathering. A queued event has left the ring and
 * belongs to Cvt.Gathers, so only Evt_gather_queued or Evt_free_queued releases it.
 */
#include "events.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channels.h"
#include "openfiles.h"
#include "packet.h"
#include "services.h"
#include "state.h"
#include "timetext.h"
#include "tracefiles.h"

namespace {

// Up to width characters or to a zero byte, whichever comes first.
void copy_text(char* dst, const uint8_t* src, unsigned width) {
    unsigned n = 0;
    while (n < width && src[n]) {
        dst[n] = char(src[n]);
        ++n;
    }
    // Written even after width full characters, so dst needs width + 1 bytes.
    dst[n] = '\0';
}

// The record must start zeroed: Evt_find reads seq 0 as no packet yet, and free_channels relies on
// a null channel pointer.
EVTLST_T* new_event(UNITLST_T* unit, uint16_t event_no, uint16_t stream) {
    auto* ev = static_cast<EVTLST_T*>(Kv_options.Record_calloc(1, sizeof(EVTLST_T)));
    if (!ev) kv_exit(255, "\n\nOut of Heap allocating Event pointer");
    ev->unit = unit;
    ev->unit_id = unit->unit_id;
    ev->event_no = event_no;
    ev->stream = stream;
    ev->time_quality = -1;
    ev->lo_channel = 99;
    std::memcpy(ev->trigger_type, "    ", 5);
    std::memcpy(ev->station, "     ", 6);
    // A half of the channel table that no packet brings reads as blanks.
    std::memset(ev->chn_info, ' ', sizeof ev->chn_info);
    return ev;
}

// With whole set the fraction is cut towards zero: 12.7 gives 12 and -12.7 gives -12.
double position_part(const uint8_t* p, unsigned offset, unsigned width, bool whole) {
    double v = field_number(reinterpret_cast<const char*>(p + offset), width);
    // An integer field has no negative zero: "-0" or "-0.5" is 0, not the
    // "-0.0" a header would show.
    return whole ? std::trunc(v) + 0.0 : v;
}

}  // namespace

EVTLST_T* Evt_find(UNITLST_T* unit, const uint8_t* packet) {
    const uint16_t event_no = pkt_event(packet);
    const uint16_t seq = pkt_seq(packet);
    const uint16_t stream = pkt_stream(packet);

    EVTLST_T* const cur = unit->event;
    // Only a change of event flushes; a run of packets for the current event skips this.
    if (cur && cur->event_no != event_no) Evt_flush_files(cur);

    EVTLST_T* ev = ring_find(cur, [event_no](const EVTLST_T* e) { return e->event_no == event_no; });
    if (!ev) {
        // new_event can end the run with a message, so the writer's pending jobs are finished
        // first.
        settle_flushes();
        ev = new_event(unit, event_no, stream);
        ring_link_after(ev, cur);
    }

    const int type = code_set(packet);
    // An event first seen through a DT packet keeps the defaults of new_event until its EH or ET
    // comes.
    if (type == PKT_EH || type == PKT_ET) Evt_info(ev, packet);

    // A stored 0 means no packet yet; the numbers wrap after 9999.
    if (ev->seq != 0 && ev->seq != 9999 && seq != ev->seq + 1) {
        // With 41 stored, 42 passes and 43 marks the event; after a stored 0 or 9999 any number is
        // accepted.
        ev->bad = 1;
        // The line below goes straight to the log, which must not be touched while writer jobs are
        // pending.
        settle_flushes();
        if (Run.Log_on && unit->log_file)
            std::fprintf(unit->log_file, "\nBlock sequence # %d is out of sequence in Event #%d\n\n", seq,
                         ev->event_no);
    }
    unit->event = ev;
    // Stored even when out of sequence, so one gap is reported once: after 41, packet 45 is logged
    // and 46 passes.
    ev->seq = seq;
    return ev;
}

void Evt_info(EVTLST_T* ev, const uint8_t* p) {
    const bool qxr = pkt_qxr(p);
    const char* text = reinterpret_cast<const char*>(p);
    // A QXR packet has a rate field of eight characters instead of four and gets a fixed trigger
    // type.
    if (qxr) {
        ev->sample_rate = stof(text + EH_RATE, 8);
        std::memcpy(ev->trigger_type, "MIM ", 5);
    } else {
        ev->sample_rate = stof(text + EH_RATE, 4);
        copy_text(ev->trigger_type, p + EH_TRIGGER, 4);
    }
    copy_text(ev->first_time, p + EH_FIRST_TIME, 16);
    copy_text(ev->last_time, p + EH_LAST_TIME, 16);

    // The table arrives in two halves; each packet replaces its own half and leaves the other as
    // it was.
    std::memcpy(&ev->chn_info[pkt_block2(p) ? 1 : 0], p + EH_CHN_INFO, sizeof(CHN_INFO_T));

    // The fifth character lies apart from the first four, so the name is assembled before copying.
    // A blank first character keeps the station already known.
    if (p[EH_STATION] != ' ') {
        const uint8_t name[5] = {p[EH_STATION], p[EH_STATION + 1], p[EH_STATION + 2], p[EH_STATION + 3],
                                 p[EH_STATION5]};
        copy_text(ev->station, name, 5);
    }

    // A digit gives 0 to 9, a question mark 10, and anything else -1, the same as no packet seen.
    const uint8_t q = p[EH_CLOCK_DAYS];
    ev->time_quality = q == '?' ? 10 : (q >= '0' && q <= '9') ? int16_t(q - '0') : -1;

    // The position belongs to the unit, so the latest packet of whichever event wins; a blank or
    // zero hemisphere leaves the earlier position alone.
    const uint8_t hemi = p[EH_POSITION];
    if (hemi != ' ' && hemi != 0) {
        UNITLST_T* unit = ev->unit;
        // Degrees plus minutes over 60: 34 and 30.000 give 34.5, or -34.5 for S. Longitude has
        // three degree digits and turns negative for W.
        double lat = position_part(p, 920, 2, true) + position_part(p, 922, 6, false) / 60;
        double lon = position_part(p, 929, 3, true) + position_part(p, 932, 6, false) / 60;
        unit->latitude = hemi == 'S' ? -lat : lat;
        unit->longitude = p[928] == 'W' ? -lon : lon;
        unit->altitude = position_part(p, 938, 6, true);
    }
}

void Evt_flush_files(EVTLST_T* ev) { ring_each(ev->channels, Chn_file_flush); }

namespace {

void free_channels(EVTLST_T* ev) {
    ring_each(ev->channels, Chn_free);
    // free_event calls this again after Evt_remove or Evt_free_all has done so; a stale pointer
    // would free the channels twice.
    ev->channels = nullptr;
}

// Out of its unit's ring.
void take_out(EVTLST_T* ev) {
    UNITLST_T* unit = ev->unit;
    if (ev->next == ev) {
        unit->event = nullptr;
    } else {
        ev->prev->next = ev->next;
        ev->next->prev = ev->prev;
        // The previous event becomes current even when the one taken out was not.
        unit->event = ev->prev;
    }
    ev->prev = ev->next = ev;
}

// The event must already be out of its ring, or its neighbours and unit would point at freed
// memory.
void free_event(EVTLST_T* ev) {
    free_channels(ev);
    Asc_evt_drop(ev);
    std::free(ev);
}

void unlink_event(EVTLST_T* ev) {
    take_out(ev);
    free_event(ev);
}

// Descriptors the queued gathers may hold at once: the kept ones less the
// current unit's log and QC file, which are never shut for room.
unsigned gather_room() { return Kept_max() > 2 ? Kept_max() - 2 : 0; }

// The event goes on the queue of gathers, which runs first when the event
// would take it past its room, and at once when full. Until then the event
// stays in its unit's ring, so that a fatal error frees it from there.
void queue_gather(EVTLST_T* ev) {
    // Three channels with files and one without need 1 + 3 = 4 descriptors.
    unsigned need = 1;  // its temporary
    ring_each(ev->channels, [&need](const CHNLST_T* c) { need += c->file_made; });
    // With room for 10, 8 already held and 4 needed, the 12 would not fit, so the earlier events
    // are gathered first.
    if (Cvt.N_gathers > 0 && Cvt.Gather_fds + need > gather_room()) Evt_gather_queued();
    take_out(ev);
    Cvt.Gathers[Cvt.N_gathers++] = ev;
    Cvt.Gather_fds += need;
    // Also runs an event that exceeds the room alone, and keeps the count below GATHER_MAX for the
    // next call.
    if (Cvt.N_gathers == GATHER_MAX || Cvt.Gather_fds > gather_room()) Evt_gather_queued();
}

}  // namespace

void Evt_remove(EVTLST_T* ev) {
    if (ev->channels) {
        ring_each(ev->channels, [](CHNLST_T* ch) {
            Chn_file_close(ch);
            // With -S0 a channel never got a file: nothing to rewrite.
            if (!ch->file_made) return;
            // This mode updates the existing file; a mode that truncates would lose the samples
            // already written.
            if (Chn_file_open(ch, "r+b")) {
                Asc_data_close(ch);
                Chn_file_close(ch);
            } else {
                // Its header cannot be told the count: the run has lost it.
                const int e = errno;
                // errno was saved before this, as printing may change it.
                std::printf("\n!!!Could not re-open '%s'!!!", ch->file_name);
                Chn_show(ch);
                Chn_file_lost(ch, e);
            }
        });
        // The queued event keeps its channels, which the gather still needs.
        if (Run.Flag_info.gather && Asc_mergeable(ev)) return queue_gather(ev);
        free_channels(ev);
    }
    unlink_event(ev);
}

void Evt_gather_queued() {
    // An empty queue returns without waiting for the writer.
    if (Cvt.N_gathers == 0) return;
    settle_flushes();  // the data packets' output comes before the directories made
    Asc_merge_all(Cvt.Gathers, Cvt.N_gathers);
    Evt_free_queued();
}

void Evt_free_queued() {
    for (unsigned i = 0; i < Cvt.N_gathers; ++i) free_event(Cvt.Gathers[i]);
    Cvt.N_gathers = 0;
    Cvt.Gather_fds = 0;
}

void Evt_free_all(UNITLST_T* unit) {
    // Ends because take_out moves unit->event to another event each time, or to null after the
    // last.
    while (EVTLST_T* ev = unit->event) {
        free_channels(ev);
        unlink_event(ev);
    }
}

void Evt_show(EVTLST_T* ev) {
    std::printf("\nEvent structure (%04hX):", ev->unit_id);
    std::printf("\n   Ptrs evnt prv =  %p", static_cast<void*>(ev->prev));
    std::printf("\n             nxt =  %p", static_cast<void*>(ev->next));
    std::printf("\n        channels =  %p", static_cast<void*>(ev->channels));
    std::printf("\n            unit =  %p", static_cast<void*>(ev->unit));
    std::printf("\n   event     num =  %u", unsigned(ev->event_no));
    std::printf("\n             seq =  %u", unsigned(ev->seq));
    std::printf("\n          stream =  %u", unsigned(ev->stream));
    std::printf("\n        time qlt =  %d", int(ev->time_quality));
    std::printf("\n      lo channel =  %u", unsigned(ev->lo_channel));
    std::printf("\n             bad =  %u", unsigned(ev->bad));
    std::printf("\n         eh seen =  %u", unsigned(ev->eh_seen));
    std::printf("\n            rate =  %.4f", double(ev->sample_rate));
    std::printf("\n      first time = '%s'", ev->first_time);
    std::printf("\n       last time = '%s'", ev->last_time);
    std::printf("\n         trigger = '%s'", ev->trigger_type);
    std::printf("\n         station = '%s'", ev->station);
    std::printf("\n       evt file  = '%s'", ev->evt_file_name);
    std::printf("\n");
    any_key();
}

void Evt_chn_sort(EVTLST_T* ev) {
    if (!ev->channels) return;
    std::vector<CHNLST_T*> ring;
    ring_each(ev->channels, [&ring](CHNLST_T* ch) { ring.push_back(ch); });
    // Stable, so channels with equal numbers keep their ring order.
    std::stable_sort(ring.begin(), ring.end(),
                     [](const CHNLST_T* a, const CHNLST_T* b) { return a->channel < b->channel; });
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        // The remainders close the ring: with three channels, index 2 links on to 0 and index 0
        // back to 2. A single channel links to itself.
        ring[i]->next = ring[(i + 1) % n];
        ring[i]->prev = ring[(i + n - 1) % n];
    }
    ev->channels = ring[0];
}
