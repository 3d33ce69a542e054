// QC statistics of an event's channels into the unit's and the global QC
// file, with records built by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channels.h"
#include "kv_test.h"
#include "kvgen.h"
#include "qcc.h"
#include "records.h"
#include "state.h"
#include "tool_run.h"

namespace {

struct Memfile {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ~Memfile() {
        if (f) std::fclose(f);
        std::free(buf);
    }
    std::string text() {
        std::fflush(f);
        return std::string(buf, len);
    }
};

class Qcc : public ::testing::Test {
protected:
    void SetUp() override {
        state_reset();
        unit_.unit_id = 0x9C2A;
        unit_.qcc_file = ufile_.f;
        Cvt.FdQcc = gfile_.f;
        event_.unit = &unit_;
        event_.unit_id = 0x9C2A;
        event_.event_no = 12;
        et_.bytes(17, {0x12});  // event 12
        Cvt.Blk_cnt = 41;
    }

    // Channels linked in the order given, each after the previous one, as
    // the channel lookup links new channels; the samples go through the
    // sums as the trace writer keeps them.
    void channels(const std::vector<std::pair<uint16_t, std::vector<int>>>& list) {
        for (const auto& [number, samples] : list) {
            CHNLST_T c{};
            c.channel = number;
            Qcc_init(&c);
            for (int s : samples) {
                ++c.sample_count;
                c.qcc_sum += s;
                c.qcc_sum_sq += double(s) * s;
                if (s < c.qcc_min) c.qcc_min = s;
                if (s > c.qcc_max) c.qcc_max = s;
            }
            chn_.push_back(c);
        }
        size_t n = chn_.size();
        for (size_t i = 0; i < n; ++i) {
            chn_[i].next = &chn_[(i + 1) % n];
            chn_[i].prev = &chn_[(i + n - 1) % n];
        }
    }

    UNITLST_T unit_{};
    EVTLST_T event_{};
    std::vector<CHNLST_T> chn_;
    kvtest::RawPacket et_{"ET"};
    Memfile ufile_, gfile_;
};

// The ET line of the test packet: block 41, no mark.
const std::string kEtLine =
    "ET 08:123:14:05:09.250 U:9C2A E:0012 D:1" + std::string(11, ' ') + " F:00 N:0037 B:0000000041\r\n";

const char kHeading[] = "\r\n                        Min          Max        Range         Mean       St Dev";

TEST_F(Qcc, StatisticsLines) {
    chn_.reserve(3);
    channels({{0, {1, 2, 3}}, {1, {5, 5, 5, 5}}, {2, {-7}}});
    event_.channels = &chn_[2];  // latest DT was channel 2
    Qcc_store(&unit_, &event_, et_.b);
    EXPECT_EQ(ufile_.text(),
              kEtLine + kHeading +
                  "\r\n   Channel  0:       1.0000       3.0000       2.0000       2.0000       1.0000"
                  "\r\n   Channel  1:       5.0000       5.0000       0.0000       5.0000       0.0000"
                  "\r\n   Channel  2: 00000000.0000 00000000.0000 00000000.0000 00000000.0000 00000000.0000"
                  "\r\n\r\n");
    EXPECT_EQ(gfile_.text(),
              "\r\n   9C2A     0:       1.0000       3.0000       2.0000       2.0000       1.0000"
              "\r\n   9C2A     1:       5.0000       5.0000       0.0000       5.0000       0.0000"
              "\r\n   9C2A     2: 00000000.0000 00000000.0000 00000000.0000 00000000.0000 00000000.0000");
    // Written channels start again; the one-sample channel keeps its sums.
    EXPECT_EQ(chn_[0].qcc_sum, 0.0);
    EXPECT_EQ(chn_[0].qcc_min, 1.797693e308);
    EXPECT_EQ(chn_[2].qcc_sum, -7.0);
}

TEST_F(Qcc, FirstChannelRule) {
    // Ring in creation order 0, 1, 2: listed from 0 when entered at 2 or
    // at 0, from 1 when entered at 1.
    chn_.reserve(3);
    channels({{0, {1, 1}}, {1, {2, 2}}, {2, {3, 3}}});
    struct Case {
        int entry;
        const char* order;
    } cases[] = {{2, "012"}, {0, "012"}, {1, "120"}};
    for (const Case& k : cases) {
        event_.channels = &chn_[k.entry];
        Memfile u, g;
        unit_.qcc_file = u.f;
        Cvt.FdQcc = g.f;
        Qcc_store(&unit_, &event_, et_.b);
        std::string text = u.text(), order;
        for (size_t at = 0; (at = text.find("Channel ", at)) != std::string::npos; ++at)
            order += text[at + 9];
        EXPECT_EQ(order, k.order) << "entered at " << k.entry;
    }
}

TEST_F(Qcc, BadOrEmptyEventGetsZeroLines) {
    const std::string ulines = std::string(kHeading) +
                               "\r\n   Channel --- 0000000.0000 0000000.0000 0000000.0000"
                               " 0000000.0000 0000000.0000\r\n\r\n";
    const std::string glines =
        "\r\n   9C2A    --- 0000000.0000 0000000.0000 0000000.0000 0000000.0000 0000000.0000";
    Qcc_store(&unit_, &event_, et_.b);  // no channel at all
    chn_.reserve(1);
    channels({{0, {1, 2, 3, 4}}});
    event_.channels = &chn_[0];
    event_.bad = 1;
    Qcc_store(&unit_, &event_, et_.b);
    EXPECT_EQ(ufile_.text(), kEtLine + ulines + kEtLine + ulines);
    EXPECT_EQ(gfile_.text(), glines + glines);
}

TEST_F(Qcc, EndOfInputSaysNoEt) {
    chn_.reserve(1);
    channels({{3, {10, 20}}});
    event_.channels = &chn_[0];
    event_.event_no = 7;
    std::memcpy(et_.b, "XX", 2);
    testing::internal::CaptureStdout();
    Qcc_store(&unit_, &event_, et_.b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nNo ET block for U:9C2A E:0007");
    EXPECT_EQ(ufile_.text(),
              std::string("No ET block for U:9C2A E:0007\r\n") + kHeading +
                  "\r\n   Channel  3:      10.0000      20.0000      10.0000      15.0000       7.0711"
                  "\r\n\r\n");
}

TEST_F(Qcc, PendingMarkShowsOnTheEtLine) {
    Cvt.sign = -3;
    Qcc_store(&unit_, &event_, et_.b);
    EXPECT_EQ(ufile_.text().substr(0, 3), "ET-");
    EXPECT_EQ(Cvt.sign, 0);
}

TEST_F(Qcc, NegativeVarianceFromRoundingIsZero) {
    chn_.reserve(1);
    channels({{0, {}}});
    chn_[0].sample_count = 3;
    chn_[0].qcc_sum = 3e8;
    chn_[0].qcc_sum_sq = 3e16 - 8;  // just below sum*sum/n
    chn_[0].qcc_min = chn_[0].qcc_max = 1e8;
    event_.channels = &chn_[0];
    Qcc_store(&unit_, &event_, et_.b);
    EXPECT_NE(ufile_.text().find(" 100000000.0000       0.0000\r\n\r\n"), std::string::npos) << ufile_.text();
}

TEST_F(Qcc, HeaderAndNhHeading) {
    Memfile f;
    Qcc_fhdr(f.f);
    std::string text = f.text();
    EXPECT_EQ(text.substr(0, 25), std::string(Program) + " - Version " + Version);
    EXPECT_EQ(text.substr(text.size() - 8), "\r\n\r\n\r\n\r\n");
    Memfile g;
    std::memcpy(et_.b, "NH", 2);
    Qcc_nh(g.f, et_.b);
    EXPECT_EQ(g.text(), "\r\n\r\nNH" + kEtLine.substr(2) + kHeading);
}

// ---------------------------------------------------------------- whole runs

using kvgen::Encoding;
using kvgen::Packet;
using kvtest::Conversion;
using kvtest::expect_fixture;

kvgen::Header header(const char* type, uint16_t unit, unsigned event, unsigned seq, int sec) {
    kvgen::Header h;
    h.type = type;
    h.unit = unit;
    h.time = kvgen::Time{2008, 123, 14, 5, sec, 0};
    h.seq = seq;
    h.event = event;
    return h;
}

Packet event_packet(const char* type, uint16_t unit, unsigned event, unsigned seq, uint8_t flags = 0) {
    kvgen::Header h = header(type, unit, event, seq, 0);
    h.flags = flags;
    Packet p(h);
    kvgen::EventBody b;
    b.first_time = "2008123140500000";
    kvgen::set_event_body(p, b);
    return p;
}

Packet dt(uint16_t unit, unsigned event, unsigned seq, int sec, unsigned channel, int scale) {
    kvgen::Header h = header("DT", unit, event, seq, sec);
    h.channel = channel;
    Packet p(h);
    int32_t x[100];
    for (int i = 0; i < 100; ++i) x[i] = scale * (i % 10);
    kvgen::encode_dt(p, Encoding::Int32, x, 100, 0);
    return p;
}

TEST(QccFiles, TwoUnitsWithAnEventLeftOpen) {
    // Unit 0A01's event closes at its ET; unit 0B02's event is still open
    // at the end, when 0A01 is current: its file is reopened for the lines.
    kvgen::PacketFile f;
    f.add(event_packet("EH", 0x0A01, 1, 1));
    f.add(dt(0x0A01, 1, 2, 0, 0, 1));
    f.add(dt(0x0A01, 1, 3, 0, 1, -3));
    f.add(dt(0x0B02, 2, 1, 0, 4, 2));
    f.add(kvgen::raw_packet(header("NH", 0x0A01, 1, 9, 0), std::string(1000, ' ')));
    f.add(dt(0x0A01, 1, 4, 1, 0, 1));
    f.add(event_packet("ET", 0x0A01, 1, 5));
    f.add(event_packet("ET", 0x0A01, 1, 6, 0x04));  // second block: no statistics
    Conversion r;
    r.convert(f, {"-Q+"});
    expect_fixture("qcc/global.qcc", r.file("ev.qcc"));
    expect_fixture("qcc/ID0A01.qcc", r.file("ID0A01.qcc"));
    expect_fixture("qcc/ID0B02.qcc", r.file("ID0B02.qcc"));
    EXPECT_NE(r.result.out.find("\nNo ET block for U:0B02 E:0002"), std::string::npos);
    EXPECT_EQ(r.result.out.find("No ET block for U:0A01"), std::string::npos);

    // A second run appends to the unit files, header and all.
    std::string first = r.file("ID0B02.qcc");
    r.convert(f, {"-Q+"});
    EXPECT_EQ(r.file("ID0B02.qcc"), first + first);
}

TEST(QccFiles, WhatTheTraceWriterCountsDecidesTheLine) {
    // Only samples written to the trace file count: one written sample
    // (-S1) or none (-T past them all) give the wide zero fields, and an
    // out-of-sequence event gets the "---" lines whatever it holds.
    const std::string wide = " 00000000.0000 00000000.0000 00000000.0000 00000000.0000 00000000.0000";
    const std::string narrow = " 0000000.0000 0000000.0000 0000000.0000 0000000.0000 0000000.0000";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        unsigned late_seq;  // sequence number of the second DT
        std::string unit_line, global_line;
    } cases[] = {
        {"all written",
         {"-Q+"},
         3,
         "   Channel  0:       0.0000       9.0000       9.0000       4.5000       2.8795",
         "   0001     0:       0.0000       9.0000       9.0000       4.5000       2.8795"},
        {"one written", {"-Q+", "-S1"}, 3, "   Channel  0:" + wide, "   0001     0:" + wide},
        {"all skipped", {"-Q+", "-T1000"}, 3, "   Channel  0:" + wide, "   0001     0:" + wide},
        {"out of sequence", {"-Q+"}, 7, "   Channel ---" + narrow, "   0001    ---" + narrow},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        kvgen::PacketFile f;
        f.add(event_packet("EH", 1, 1, 1));
        f.add(dt(1, 1, 2, 0, 0, 1));
        f.add(dt(1, 1, k.late_seq, 1, 0, 1));
        f.add(event_packet("ET", 1, 1, k.late_seq + 1));
        Conversion r;
        r.convert(f, k.args);
        std::string unit = r.file("ID0001.qcc"), global = r.file("ev.qcc");
        EXPECT_EQ(unit.substr(unit.find(kHeading) + sizeof kHeading - 1), "\r\n" + k.unit_line + "\r\n\r\n");
        EXPECT_EQ(global.substr(global.rfind("\r\n")), "\r\n" + k.global_line);
    }
}

TEST(QccFiles, MarkOnTheEtLineWithLogsOff) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 1, 1, 1));
    f.add(dt(1, 1, 2, 0, 0, 1));
    f.add(dt(1, 1, 3, 5, 0, 1));  // expected at 1 s
    f.add(event_packet("ET", 1, 1, 4));
    Conversion r;
    r.convert(f, {"-LN", "-QY"});
    std::string unit = r.file("ID0001.qcc");
    EXPECT_NE(unit.find("\r\n\r\n\r\n\r\nET+08:123:14:05:00.000 U:0001"), std::string::npos) << unit;
    // No NH packet: the global file has no heading.
    EXPECT_EQ(r.file("ev.qcc").find("Min"), std::string::npos);

    // With logs on the global log's ET line shows the mark first.
    Conversion on;
    on.convert(f, {"-QY"});
    EXPECT_NE(on.file("ev.kvl").find("\r\nET+08:123:14:05:00.000 U:0001"), std::string::npos);
    EXPECT_NE(on.file("ID0001.qcc").find("\r\n\r\n\r\n\r\nET 08:123:14:05:00.000 U:0001"), std::string::npos);
}

}  // namespace

namespace {

TEST(QccFiles, EventsLeftOpenGoUnitByUnitFromTheCurrentOne) {
    // Units ring 0A01 -> 0B02 -> 0C03 and 0B02 is current at the end; in
    // 0A01 event 4 was linked after event 1 and is its current event.
    kvgen::PacketFile f;
    f.add(dt(0x0A01, 1, 1, 0, 0, 1));
    f.add(dt(0x0B02, 2, 1, 0, 0, 2));
    f.add(dt(0x0C03, 3, 1, 0, 0, 3));
    f.add(dt(0x0A01, 4, 1, 0, 1, 4));
    f.add(dt(0x0A01, 1, 2, 1, 0, 1));
    f.add(dt(0x0A01, 4, 2, 1, 1, 4));
    f.add(dt(0x0B02, 2, 2, 1, 0, 2));
    Conversion r;
    r.convert(f, {"-Q+"});
    const std::string out = r.result.out;
    const char* order[] = {"U:0B02 E:0002", "U:0C03 E:0003", "U:0A01 E:0004", "U:0A01 E:0001"};
    size_t at = 0;
    for (const char* o : order) {
        SCOPED_TRACE(o);
        size_t next = out.find(std::string("\nNo ET block for ") + o, at);
        ASSERT_NE(next, std::string::npos);
        at = next + 1;
    }
    std::string global = r.file("ev.qcc");
    EXPECT_EQ(global.substr(global.find("\r\n   0B02")),
              "\r\n   0B02     0:       0.0000      18.0000      18.0000       9.0000       5.7590"
              "\r\n   0C03     0:       0.0000      27.0000      27.0000      13.5000       8.6603"
              "\r\n   0A01     1:       0.0000      36.0000      36.0000      18.0000      11.5180"
              "\r\n   0A01     0:       0.0000       9.0000       9.0000       4.5000       2.8795");
    std::string a = r.file("ID0A01.qcc");
    EXPECT_LT(a.find("No ET block for U:0A01 E:0004\r\n"), a.find("No ET block for U:0A01 E:0001\r\n"));
    EXPECT_EQ(a.find("No ET block for U:0B02"), std::string::npos);
}

}  // namespace

namespace {

size_t crlf_lines(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
}

TEST(QccFiles, ManyUnitsWithEventsLeftOpenFitTheDescriptorLimit) {
    // More units with an open event than the process may open files, each
    // met twice: a unit's trace files close when it stops being current
    // (logs off too), and its QC file once its lines are in at the end. The
    // run ends normally with every trace header rewritten.
    constexpr unsigned kUnits = 80;
    kvgen::PacketFile f;
    for (int sec : {0, 1})
        for (unsigned u = 1; u <= kUnits; ++u) f.add(dt(uint16_t(u), 1, 1 + sec, sec, 0, 1));
    for (const char* logs : {"-L+", "-L-"}) {
        SCOPED_TRACE(logs);
        testsupport::ScratchDir dir;
        f.save(dir.file("ev.pkt"));
        dir.write("out/.keep", "");
        testsupport::RunResult r = testsupport::run(
            "/bin/sh",
            {"-c", "ulimit -n 40 && exec \"$0\" ev.pkt out -Q+ -V- $1", testsupport::bin("kvtext"), logs},
            dir.path(), "", {"KVU=none.ini"});
        ASSERT_EQ(r.status, 0) << r.out;
        for (unsigned u = 1; u <= kUnits; u += 39) {
            char id[8];
            std::snprintf(id, sizeof id, "%04X", u);
            SCOPED_TRACE(id);
            std::string qcc = dir.read(std::string("out/ID") + id + ".qcc");
            EXPECT_NE(qcc.find(std::string("No ET block for U:") + id + " E:0001\r\n"), std::string::npos);
            std::string trace = dir.read(std::string("out/2008123140500000_0") + id + "_1_1.atr");
            EXPECT_NE(trace.find("$Samples=200       \r\n"), std::string::npos);
            EXPECT_EQ(crlf_lines(trace), 210u);  // the header and both packets
        }
    }
}

}  // namespace
