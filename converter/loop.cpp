#include "loop.h"

#include <cstdio>

#include "chnlookup.h"
#include "decoders.h"
#include "events.h"
#include "flushq.h"
#include "logdetail.h"
#include "logs.h"
#include "packet.h"
#include "qcc.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tracefiles.h"
#include "units.h"

int Blk_read(uint8_t* buffer) {
    size_t n = std::fread(buffer, 1, PACKET_SIZE, Cvt.FdIn);
    if (n == PACKET_SIZE) return 0;
    if (std::ferror(Cvt.FdIn)) shut_down(21, Run.FileIn);
    return 29;
}

namespace {

// The console lines that come once per packet (data and other packets, the
// megabyte counter) go through the log writer rather than printf; only the
// event lines and the table's headings use printf.
using Line = kvlog::Text;

unsigned long block_no() { return static_cast<unsigned long>(Cvt.Blk_cnt) + 1; }

// The quiet counter is refreshed only while bit 10 of the block count is clear.
void meg_line() {
    if (Cvt.Blk_cnt & 1024) return;
    Line(stdout).s("\rMeg: ").dec(uint16_t(Cvt.Blk_cnt / 1024), 4, ' ');
}

void event_line(const char* code, const EVTLST_T* ev) {
    if (!Run.Verbose) return meg_line();
    std::printf("\r%05lu       %s      %04hX       %04u          %02u         -    %3.3s  %.4f", block_no(),
                code, ev->unit_id, unsigned(ev->event_no), unsigned(ev->stream + 1), ev->trigger_type,
                double(ev->sample_rate));
}

// The start of a console line: block number and type code, then, for a
// packet of a unit, the unit ID.
Line& line_start(Line& line, const uint8_t* pkt) {
    return line.s("\r").dec(block_no(), 5).s("       ").padded(pkt + HDR_CODE, 2);
}

Line& unit_line_start(Line& line, const uint8_t* pkt, const UNITLST_T* unit) {
    return line_start(line, pkt).s("      ").hex(unit->unit_id, 4);
}

void dt_line(const uint8_t* pkt, const UNITLST_T* unit, const CHNLST_T* ch) {
    if (!Run.Verbose) return meg_line();
    Line line(stdout);
    unit_line_start(line, pkt, unit)
        .s("       ")
        .dec(ch->event_no, 4)
        .s("         ")
        .dec(ch->stream + 1u, 2)
        .s("         ")
        .dec(ch->channel + 1u, 2)
        .s("   ");
}

void sh_line(const UNITLST_T* unit, const uint8_t* pkt) {
    if (!Run.Verbose) return meg_line();
    Line line(stdout);
    unit_line_start(line, pkt, unit).s("          -          -          -   ");
}

void other_line(const uint8_t* pkt) {
    if (!Run.Verbose) return meg_line();
    Line line(stdout);
    line_start(line, pkt).s("         -          -          -          -   ");
}

void nh_nt_line(const UNITLST_T* unit, const uint8_t* pkt) {
    if (!Run.Verbose) return meg_line();
    Line line(stdout);
    unit_line_start(line, pkt, unit).s("       ").dec(pkt_event(pkt), 4).s("          -          -    ");
}

// What a packet's type adds to the unit log after its summary line: the
// detail text and, for some types, an empty line. DT packets add none.
struct DETAIL_T {
    void (*write)(FILE* file, const uint8_t* packet);
    bool blank_line;
};

DETAIL_T detail_of(int type) {
    switch (type) {
    case PKT_EH:
    case PKT_ET: return {log_eh_et, true};
    case PKT_SH: return {[](FILE* f, const uint8_t* p) { log_block(f, p, PKT_SH); }, false};
    case PKT_SC: return {log_sc, false};
    case PKT_DS: return {log_ds, false};
    case PKT_CD: return {log_cd, false};
    case PKT_OM: return {log_om, false};
    case PKT_AD: return {log_ad, false};
    case PKT_DR: return {log_dr, true};
    case PKT_NH:
    case PKT_NT: return {log_nh_nt, true};
    case PKT_FD: return {log_fd, false};
    default: return {nullptr, false};
    }
}

void handle(int type, const uint8_t* pkt) {
    if (Run.Log_on) log_head(Cvt.FdLog, pkt, type);
    UNITLST_T* unit = Unit_find(pkt);
    const bool log = Run.Log_on && unit->log_file;
    // Only a data packet's output may stay behind the writer's jobs: the
    // other packets write their logs at once.
    if (type != PKT_DT) settle_flushes();
    if (log && type != PKT_DT) log_head(unit->log_file, pkt, type);

    switch (type) {
    case PKT_EH: {
        EVTLST_T* ev = Evt_find(unit, pkt);
        if (!pkt_block2(pkt)) ev->eh_seen = 1;
        event_line("EH", ev);
        break;
    }
    case PKT_ET: {
        EVTLST_T* ev = Evt_find(unit, pkt);
        event_line("ET", ev);
        if (!pkt_block2(pkt)) {
            if (Run.Qcc_on) Qcc_store(unit, ev, pkt);
            Evt_remove(ev);
        }
        break;
    }
    case PKT_DT: {
        EVTLST_T* ev = Evt_find(unit, pkt);
        if (log && Run.Log_dt) log_head(unit->log_file, pkt, type);
        CHNLST_T* ch = Chn_find(ev, pkt);
        dt_line(pkt, unit, ch);
        if (Buf_decode(ch, pkt, &Cvt.Data_buf))
            Asc_data_out(ch, Cvt.Data_buf.samples, uint16_t(Cvt.Data_buf.count));
        break;
    }
    case PKT_SH: sh_line(unit, pkt); break;
    case PKT_NH:
    case PKT_NT: nh_nt_line(unit, pkt); break;
    default: other_line(pkt); break;
    }
    const DETAIL_T detail = detail_of(type);
    if (log && detail.write) {
        detail.write(unit->log_file, pkt);
        if (detail.blank_line) std::fputs("\r\n", unit->log_file);
    }
    if (type == PKT_NH && Run.Qcc_on && Cvt.FdQcc) Qcc_nh(Cvt.FdQcc, pkt);
    // A job that failed ends the run here, as the write done at once would have.
    if (Flushq_failed()) settle_flushes();
    // The logs are written in pieces of every size: a write that failed
    // shows in the stream's error indicator, looked at once a packet.
    check_written(Cvt.FdLog, Run.FileLog);
    check_written(Cvt.FdQcc, Run.FileQcc);
    check_written(unit->log_file, unit->log_name);
    check_written(unit->qcc_file, unit->qcc_name);
    Flushq_hand_all();  // the packet's jobs, these checks the last
}

// Events that never got their trailer: QC lines saying so, then each is
// closed like at an ET.
void end_of_input(uint8_t* pkt) {
    UNITLST_T* const first = Cvt.start;
    if (!first) return;
    pkt[HDR_CODE] = 'X';
    pkt[HDR_CODE + 1] = 'X';
    if (Run.Qcc_on) {
        ring_each(first, [pkt](UNITLST_T* u) {
            ring_each(u->event, [u, pkt](EVTLST_T* ev) {
                if (!ev->channels) return;
                Unit_file_open(u, UNIT_QCC);
                Qcc_store(u, ev, pkt);
            });
            // Closed once its lines are in: with many units, files kept
            // open would run out of descriptors and end the run at status 20.
            Unit_file_close(u, UNIT_QCC);
        });
    }
    ring_each(first, [](UNITLST_T* u) {
        while (u->event) Evt_remove(u->event);
        if (Run.Log_on) Unit_file_close(u, UNIT_LOG);
    });
}

}  // namespace

unsigned kv_cvt() {
    uint8_t* pkt = Cvt.Packet;
    if (Run.Verbose) {
        std::printf("\r\n\nBlock     Type      Unit      Event     Stream    Channel   Trg   Rate");
        std::printf("\r\n\n    0       -          -          -          -          -     -      -");
    } else {
        std::printf("\r\n\nMeg:     0");
    }
    Cvt.N_opn_fls = 0;
    Cvt.Blk_cnt = 0;
    Cvt.start = nullptr;
    while (Blk_read(pkt) == 0) {
        if (int type = code_set(pkt)) {
            if (type != PKT_ET) Evt_gather_queued();
            handle(type, pkt);
        }
        ++Cvt.Blk_cnt;
    }
    end_of_input(pkt);
    Evt_gather_queued();
    return 0;
}
