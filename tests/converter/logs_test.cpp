// Packet logs: the file header, the summary line of each packet type with
// the pending mark, SH text blocks and hex dumps; then whole runs of the
// converter and what each log file receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "kv_test.h"
#include "kvgen.h"
#include "logs.h"
#include "state.h"
#include "tool_run.h"

namespace {

using kvtest::capture;
using kvtest::Conversion;
using kvtest::expect_fixture;

// Event 12, channel 2 (stream 0), 500 samples of format 16.
struct Header : kvtest::RawPacket {
    explicit Header(const char* type) : RawPacket(type) {
        bytes(16, {0x00, 0x12, 0x00, 0x02, 0x05, 0x00, 0x00, 0x16});
    }
};

class Logs : public ::testing::Test {
protected:
    void SetUp() override { state_reset(); }
};

TEST_F(Logs, SummaryLines) {
    const std::string time = "08:123:14:05:09.250 U:9C2A";
    struct Case {
        const char* type;
        int code;
        std::function<void(Header&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"DT", 3, [](Header&) { Cvt.Blk_cnt = 41; },
         "DT " + time + " E:0012 D:1 C:3 S:0500 F:16 N:0037 B:0000000041\r\n"},
        {"DT", 3,
         [](Header& h) {
             h.b[18] = 0x09;
             h.b[19] = 0x15;
             Cvt.sign = 5;
         },
         "DT+" + time + " E:0012 D:10 C:G S:0500 F:16 N:0037 B:0000000000\r\n"},
        {"DT", 3,
         [](Header& h) {
             h.b[19] = 0x09;
             h.b[20] = 0;
             h.b[21] = 0x07;
             Cvt.sign = -1;
         },
         "DT-" + time + " E:0012 D:1 C:A S:0007 F:16 N:0037 B:0000000000\r\n"},
        // Channel 9 is the last shown as a digit; 10, above, is the first letter.
        {"DT", 3, [](Header& h) { h.b[19] = 0x08; },
         "DT " + time + " E:0012 D:1 C:9 S:0500 F:16 N:0037 B:0000000000\r\n"},
        {"EH", 1, [](Header& h) { h.b[23] = 0xC2; },
         "EH " + time + " E:0012 D:1" + std::string(11, ' ') + " F:C2 N:0037 B:0000000000\r\n"},
        {"NT", 12, [](Header&) {},
         "NT " + time + " E:0012 D:1" + std::string(11, ' ') + " F:16 N:0037 B:0000000000\r\n"},
        {"SC", 5,
         [](Header& h) {
             h.b[14] = 0x0A;
             Cvt.Blk_cnt = 4294967295u;
         },
         "SC " + time + std::string(27, ' ') + " N:0:37 B:4294967295\r\n"},
        {"FD", 13,
         [](Header& h) {
             h.b[4] = 0;
             h.b[5] = 0;
         },
         "FD 08:123:14:05:09.250 U:0000" + std::string(27, ' ') + " N:0037 B:0000000000\r\n"},
    };
    for (const Case& k : cases) {
        state_reset();
        Header h(k.type);
        k.change(h);
        EXPECT_EQ(capture([&](FILE* f) { log_head(f, h.b, k.code); }), k.line);
        EXPECT_EQ(Cvt.sign, 0);
    }
}

TEST_F(Logs, MarkShowsOnceOnTheNextLine) {
    Header h("DT");
    Cvt.sign = 1;
    std::string two = capture([&](FILE* f) {
        log_head(f, h.b, 3);
        log_head(f, h.b, 3);
    });
    EXPECT_EQ(two[2], '+');
    EXPECT_EQ(two[two.find('\n') + 3], ' ');
}

std::string sh_block(const std::string& body, const uint8_t count[2]) {
    Header h("SH");
    std::memcpy(h.b + 24, body.data(), body.size());
    h.b[12] = count[0];
    h.b[13] = count[1];
    return capture([&](FILE* f) { log_block(f, h.b, 4); });
}

// BCD byte count of a text body.
std::string sh_text(const std::string& body) {
    unsigned n = unsigned(24 + body.size());
    uint8_t c[2] = {uint8_t((n / 1000) << 4 | (n / 100 % 10)), uint8_t((n / 10 % 10) << 4 | (n % 10))};
    return sh_block(body, c);
}

TEST_F(Logs, TextBlocks) {
    EXPECT_EQ(sh_text("Line one\r\nLine two\n"), "     Line one\r\n     Line two\n     \r\n");
    EXPECT_EQ(sh_text("abc"), "     abc\r\n\r\n");
    EXPECT_EQ(sh_text("ab\rc"), "     ab\rc\n\r\n");
    EXPECT_EQ(sh_text("a\nb\n\nc"), "     a\n     b\n     \n     c\r\n\r\n");
    // 24 bytes: nothing of the body; the header bytes 22-23 decide the end.
    const uint8_t c24[2] = {0x00, 0x24};
    EXPECT_EQ(sh_block("ignored", c24), "     \r\n\r\n");
    // Counts outside 24..1024 are taken as 24 or 1024; a half above 9 ends
    // the number.
    const uint8_t c0[2] = {0x00, 0x00}, c9999[2] = {0x99, 0x99}, c1A[2] = {0x1A, 0x24};
    EXPECT_EQ(sh_block("ignored", c0), "     \r\n\r\n");
    EXPECT_EQ(sh_block("ignored", c1A), "     \r\n\r\n");
    std::string all = sh_block("x", c9999);
    EXPECT_EQ(all.size(), 5u + 1000u + 4u);  // body to byte 1023, CR LF, empty line
}

TEST_F(Logs, HexDump) {
    Header h("DT");
    for (int i = 24; i < 1024; ++i) h.b[i] = uint8_t(i * 7);
    expect_fixture("logs/hexdump.txt", capture([&](FILE* f) { log_block(f, h.b, 0); }));
}

TEST_F(Logs, FileHeader) {
    setenv("TZ", "UTC", 1);
    tzset();
    ::Run.Sys_time = 1230000000;  // Tue Dec 23 02:40:00 2008
    std::strcpy(::Run.FileIn, "data/ev01.pkt");
    std::strcpy(::Run.FileIni, "kvu.ini - not found; using defaults");
    std::strcpy(::Run.DirOrg, "/home/obs");
    std::strcpy(::Run.DirOut, "out/");
    std::strcpy(::Run.FileLog, "out/ev01.kvl");
    std::strcpy(::Run.FileQcc, "out/ev01.qcc");
    std::strcpy(::Run.Cmd_line, "kvtext data/ev01.pkt out -p2 -ns -q+");
    ::Run.Path_option = 2;
    ::Run.Name_option = 2;
    ::Run.Qcc_on = 1;
    ::Run.Smp_limit = 120;
    ::Run.Smp_skip = 7;
    ::Run.Smp_rate_cmd = 0.25f;
    expect_fixture("logs/header.txt", capture(Log_fhdr));
}

TEST_F(Logs, FileHeaderDateAndEachSetting) {
    // A one-digit day of the month takes two columns; every flag line
    // follows its own setting.
    setenv("TZ", "UTC", 1);
    tzset();
    ::Run.Sys_time = 1228269600;  // Wed Dec  3 02:00:00 2008
    ::Run.Log_on = 0;
    ::Run.Log_dt = 1;
    ::Run.Qcc_on = 0;
    ::Run.Flag_info.gather = 1;
    ::Run.Flag_info.trace_hdr = 0;
    std::string text = capture(Log_fhdr);
    for (const char* line : {"\r\nSystem time: Wed Dec  3 02:00:00 2008\r\n", "\r\n         Gather : YES\r\n",
                             "\r\n      trace Hdr : NO\r\n", "\r\n     Log enable : NO\r\n",
                             "\r\n    Log DT Blks : YES\r\n", "\r\n     QCC enable : NO\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    const struct {
        uint16_t option;
        const char* shown;
    } names[] = {{0, "Auto"}, {1, "Unit ID"}, {2, "Station"}, {7, "Station"}};
    for (const auto& n : names) {
        ::Run.Name_option = n.option;
        EXPECT_NE(capture(Log_fhdr).find(std::string("\r\n    Name Option : ") + n.shown + "\r\n"),
                  std::string::npos)
            << n.option;
    }
}

// ---------------------------------------------------------------- whole runs

using kvgen::Encoding;
using kvgen::Packet;

kvgen::Time at(int sec, int msec = 0) { return kvgen::Time{2008, 123, 14, 5, sec, msec}; }

kvgen::Header header(const char* type, uint16_t unit, kvgen::Time t, unsigned seq) {
    kvgen::Header h;
    h.type = type;
    h.unit = unit;
    h.time = t;
    h.seq = seq;
    h.event = 1;
    return h;
}

Packet event_packet(const char* type, uint16_t unit, unsigned seq) {
    kvgen::Header h = header(type, unit, at(0), seq);
    h.format = 0x16;
    Packet p(h);
    kvgen::EventBody b;
    b.first_time = "2008123140500000";
    b.last_time = "2008123140600000";
    for (size_t c = 2; c < 16; ++c) b.chn[c].bit_weight = "        ";
    kvgen::set_event_body(p, b);
    return p;
}

Packet dt(uint16_t unit, unsigned seq, kvgen::Time t, unsigned channel, Encoding e, size_t n = 100) {
    kvgen::Header h = header("DT", unit, t, seq);
    h.channel = channel;
    Packet p(h);
    std::vector<int32_t> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = int32_t(i % 7) - 3;
    kvgen::encode_dt(p, e, x.data(), n, 0);
    return p;
}

// A packet of a type without event fields: body text from byte 16 on,
// blank to the end (zero bytes when fill is 0).
Packet raw(const char* type, uint16_t unit, unsigned seq, const std::string& body, uint8_t fill = ' ') {
    Packet p = kvgen::raw_packet(header(type, unit, at(30), seq), "", 1024);
    p.fill(16, 1024, fill);
    p.set_bytes(16, body);
    return p;
}

std::string padded(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

// SH text from byte 24 with its own byte count.
Packet sh(uint16_t unit, unsigned seq, const std::string& text) {
    return kvgen::raw_packet(header("SH", unit, at(30), seq), text);
}

// One event of unit 0A01 with a packet of every type between its header
// and its trailer: a late DT (its mark on the next line), a Steim packet
// that fails its check, an unknown block and an out-of-sequence DT.
kvgen::PacketFile every_type() {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 0x0A01, 1));
    f.add(dt(0x0A01, 2, at(0), 0, Encoding::Int16));
    f.add(dt(0x0A01, 3, at(1, 500), 0, Encoding::Int16));  // expected at 1.000
    f.add(sh(0x0A01, 4, "Station note\r\nsecond line\n"));
    f.add(raw("SC", 0x0A01, 5, "01Experiment one"));
    std::string ds = "01" + padded("Main stream", 24) + padded("YYY", 16) + "100 C2";
    ds.resize(64, ' ');
    f.add(raw("DS", 0x0A01, 6, ds + "CON 00001000"));
    f.add(raw("CD", 0x0A01, 7, "2008123140500000010000000300000060OFF "));
    f.add(raw("OM", 0x0A01, 8, "ONCT12TDYN500030NYOT"));
    f.add(raw("AD", 0x0A01, 9, "  " + padded("YYY", 16) + "0.01000016" + "00001000"));
    std::string dr(40, '\0');
    dr[11] = 1;       // one entry
    dr[16 + 7] = 72;  // of 72 bytes
    dr[16 + 3] = 9;   // number 9
    Packet drp = raw("DR", 0x0A01, 10, dr, 0);
    f.add(drp);
    f.add(kvgen::raw_packet(header("NH", 0x0A01, at(30), 11), std::string(1000, ' ')));
    f.add(kvgen::raw_packet(header("NT", 0x0A01, at(30), 12), std::string(1000, ' ')));
    f.add(raw("FD", 0x0A01, 13, ""));
    f.add(raw("xx", 0x0A01, 14, "not a packet type"));
    Packet bad = dt(0x0A01, 4, at(2, 500), 1, Encoding::Steim1);
    bad.set_be32(72, 12345);  // wrong last sample
    f.add(bad);
    f.add(dt(0x0A01, 9, at(3, 500), 1, Encoding::Int16));  // out of sequence
    f.add(event_packet("ET", 0x0A01, 10));
    return f;
}

TEST(LogFiles, EveryPacketType) {
    Conversion r;
    r.convert(every_type(), {});
    expect_fixture("logs/every_type_global.kvl", r.file("ev.kvl"));
    expect_fixture("logs/every_type_unit.kvl", r.file("ID0A01.kvl"));
}

TEST(LogFiles, DtLinesInTheUnitLogOnlyWithD) {
    Conversion r;
    r.convert(every_type(), {"-DY"});
    std::string unit = r.file("ID0A01.kvl");
    size_t n = 0;
    for (size_t at = unit.find("\nDT"); at != std::string::npos; at = unit.find("\nDT", at + 1)) ++n;
    EXPECT_EQ(n, 4u);
    EXPECT_NE(unit.find("    Log DT Blks : YES\r\n"), std::string::npos);

    Conversion off;
    off.convert(every_type(), {"-LN"});
    for (const std::string& name : off.dir.list()) EXPECT_EQ(name.find(".kvl"), std::string::npos) << name;
}

TEST(LogFiles, UnitLogsReopenedAndAppended) {
    // Units 0001, 0002, 0001: the first unit's log is reopened without a
    // second header; a second run appends a new header to each unit log.
    kvgen::PacketFile f;
    f.add(sh(1, 1, "one\n"));
    f.add(sh(2, 2, "two\n"));
    f.add(sh(1, 3, "three\n"));
    Conversion r;
    r.convert(f, {});
    std::string first = r.file("ID0001.kvl");
    r.convert(f, {});
    std::string second = r.file("ID0001.kvl");
    expect_fixture("logs/reopened_unit.kvl", first);
    EXPECT_EQ(second, first + first);
    EXPECT_EQ(r.file("ev.kvl").find("KVTEXT", 1), std::string::npos);  // global log made anew
}

TEST(LogFiles, MarksOfConsecutiveLateDts) {
    // A late and an early DT: each mark shows on the next packet's
    // global-log line, whatever its type.
    kvgen::PacketFile f;
    f.add(event_packet("EH", 1, 1));  // 100 samples a second
    f.add(dt(1, 2, at(0), 0, Encoding::Int16));
    f.add(dt(1, 3, at(0), 1, Encoding::Int16));
    f.add(dt(1, 4, at(2), 0, Encoding::Int16));       // channel 0: expected at 1.000
    f.add(dt(1, 5, at(0, 500), 1, Encoding::Int16));  // channel 1: earlier than 1.000
    f.add(raw("FD", 1, 6, ""));
    f.add(raw("FD", 1, 7, ""));
    Conversion r;
    r.convert(f, {});
    std::string log = r.file("ev.kvl");
    std::string marks;
    for (size_t at = log.find("\nDT"); at != std::string::npos; at = log.find("\n", at + 1))
        if (at + 3 < log.size()) marks += log[at + 3];
    EXPECT_EQ(marks, "   +- ");
}

}  // namespace
