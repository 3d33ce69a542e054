/*
 * Writes the statistics of an event's channels to the unit's QC file and, in shorter form, to the
 * global one. Qcc_init puts a channel's sums in their starting state, and Qcc_store turns the
 * gathered sums into figures when the event closes. It then resets the channels it computed
 * figures for. Either file may be null, in which case kvlog::Text discards its lines.
 */
#include "qcc.h"

#include <cmath>
#include <cstdio>

#include "logs.h"
#include "packet.h"
#include "records.h"
#include "state.h"

using kvlog::Text;

namespace {

// Starting minimum, and negated the starting maximum: so far out that any 32-bit sample lies
// between them.
constexpr double kMin0 = 1.797693e308;

void heading(Text& t) {
    t.s("\r\n                        Min          Max        Range");
    t.s("         Mean       St Dev");
}

}  // namespace

void Qcc_init(CHNLST_T* c) {
    c->qcc_sum = 0.0;
    c->qcc_sum_sq = 0.0;
    c->qcc_min = kMin0;
    c->qcc_max = -kMin0;
    c->qcc_min_at = 0;
    c->qcc_max_at = 0;
}

void Qcc_fhdr(FILE* file) {
    Log_fhdr(file);
    Text(file).s("\r\n\r\n");
}

void Qcc_nh(FILE* file, const uint8_t* packet) {
    // This temporary is flushed before log_head writes, and t is created after it, which keeps the
    // three parts in order.
    Text(file).s("\r\n\r\n");
    log_head(file, packet, PKT_NH);
    Text t(file);
    heading(t);
}

void Qcc_store(UNITLST_T* unit, EVTLST_T* event, const uint8_t* packet) {
    FILE* uf = unit->qcc_file;
    FILE* gf = Cvt.FdQcc;
    if (code_set(packet) == PKT_ET) {
        if (uf) log_head(uf, packet, PKT_ET);
    } else {
        // Reached for the end-of-input marker, whose XX code is no packet type; the event's own
        // numbers are shown, as no trailer supplies them.
        std::printf("\nNo ET block for U:%04hX E:%04u", event->unit_id, unsigned(event->event_no));
        if (uf) {
            Text(uf).s("No ET block for U:").hex(event->unit_id, 4).s(" E:").dec(event->event_no, 4).crlf();
        }
    }
    Text u(uf);
    Text g(gf);
    heading(u);

    // An event without channels or with a sequence break gets a single row of zeros, and its
    // channels' sums are left untouched.
    if (event->channels == nullptr || event->bad) {
        u.s("\r\n   Channel ---").s(" 0000000.0000 0000000.0000 0000000.0000");
        u.s(" 0000000.0000 0000000.0000").s("\r\n\r\n");
        g.s("\r\n   ").hex(unit->unit_id, 4).s("    ---").s(" 0000000.0000 0000000.0000 0000000.0000");
        g.s(" 0000000.0000 0000000.0000");
        return;
    }

    // The ring is entered at the latest channel; start at its successor
    // when that one has the lower number, so a ring in creation order is
    // listed from its first channel.
    CHNLST_T* first = event->channels;
    // Equality covers a ring of one, whose next is itself. With channels 0, 1, 2 entered at 2, the
    // listing starts at 0.
    if (first->channel >= first->next->channel) {
        first = first->next;
        event->channels = first;
    }
    ring_each(first, [&u, &g, unit](CHNLST_T* c) {
        u.s("\r\n   Channel ").dec(c->channel, 2, ' ').s(":");
        g.s("\r\n   ").hex(unit->unit_id, 4).s("    ").dec(c->channel, 2, ' ').s(":");
        // The deviation divides by n - 1, so at least two samples are needed.
        if (c->sample_count > 1) {
            double n = c->sample_count;
            double range = c->qcc_max - c->qcc_min;
            double mean = c->qcc_sum / n;
            // Sum of squared deviations without a second pass: samples 1, 2, 3 give 14 - 36 / 3 =
            // 2, and a deviation of sqrt(2 / 2) = 1.
            double v = c->qcc_sum_sq - c->qcc_sum * c->qcc_sum / n;
            // Rounding can leave nearly equal samples slightly below zero, and sqrt would then
            // give NaN.
            if (v < 0) v = 0;
            double sd = std::sqrt(v / (n - 1));
            char vals[160];
            std::snprintf(vals, sizeof vals, " %12.4lf %12.4lf %12.4lf %12.4lf %12.4lf", c->qcc_min,
                          c->qcc_max, range, mean, sd);
            u.s(vals);
            g.s(vals);
            Qcc_init(c);
        } else {
            const char* zero = " 00000000.0000 00000000.0000 00000000.0000 00000000.0000 00000000.0000";
            u.s(zero);
            g.s(zero);
        }
    });
    u.s("\r\n\r\n");
}
