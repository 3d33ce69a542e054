// The packet generator: header bytes, EH/ET bodies, Steim frames that decode
// back to the samples, and scenarios.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoders.h"
#include "kvgen.h"
#include "scenario.h"
#include "tool_run.h"

using namespace kvgen;

namespace {

// Checks generated packets byte by byte and by decoding them again. The first tests build single
// packets through Header, the body setters and the encoders; the scenario tests feed a text script
// to generate_scenario and inspect the resulting PacketFile; one test runs the kvgen program
// itself. Expected values are written out as hex, text or decimal, read at fixed offsets through
// the small helpers here, while Steim frames go through Steim_decode, which needs the sample
// before the packet as its starting value.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The index is not checked against the file's size; callers stay below the packet count.
const uint8_t* packet_at(const PacketFile& f, size_t i) {
    return reinterpret_cast<const uint8_t*>(f.bytes().data()) + i * kvgen::PACKET_SIZE;
}

std::string type_of(const PacketFile& f, size_t i) {
    return std::string(reinterpret_cast<const char*>(packet_at(f, i)), 2);
}

// Reads two bytes as four decimal digits, high nibble first: 0x10 0x24 gives 1024. Nibbles above 9
// are not rejected.
unsigned bcd4(const uint8_t* p) {
    return (p[0] >> 4) * 1000 + (p[0] & 15) * 100 + (p[1] >> 4) * 10 + (p[1] & 15);
}

}  // namespace

TEST(KvgenHeader, EveryFieldAtItsPlace) {
    Header h;
    h.type = "DT";
    h.byte2 = 0x42;
    h.unit = 0x9C2A;
    // The text is year, day of year, hour, minute, second and milliseconds: day 123 of 2008,
    // 14:05:09.250.
    h.time = Time::parse("2008123140509250");
    h.byte_count = 1024;
    h.seq = 37;
    h.event = 12;
    h.stream = 9;
    h.channel = 15;
    h.samples = 500;
    h.flags = 0x04;
    h.format = 0x16;
    Packet p(h);
    // The time is split in the header: the two-digit year 08 sits at byte 3, before the unit, and
    // the rest from the day on at bytes 6 to 11. Counts and numbers are packed decimal, so 1024
    // appears as 1024 in hex, while the unit is plain binary.
    EXPECT_EQ(hex(p.data(), 24),
              "445442089C2A1231405092501024003700120915050004"
              "16");
    EXPECT_EQ(hex(p.data() + 24, 8), "0000000000000000");
}

TEST(KvgenTime, CarriesAcrossDaysAndLeapYears) {
    // 2000 is a leap year, so day 366 exists and 23:59:59.900 plus 200 ms lands at 0.100 s of day
    // 1 of 2001.
    EXPECT_EQ(Time::parse("2000366235959900").plus_ms(200).text(), "2001001000000100");
    EXPECT_EQ(Time::parse("2001365235959999").plus_ms(1).text(), "2002001000000000");
    EXPECT_EQ(Time::parse("2001123235959950").plus_ms(-51).text(), "2001123235959899");
    // 2001 has no day 366, and the next text has 14 digits where 16 are needed.
    EXPECT_THROW(Time::parse("2001366000000000"), std::invalid_argument);
    EXPECT_THROW(Time::parse("20011230000000"), std::invalid_argument);
}

TEST(KvgenEventBody, FieldsAtTheirOffsets) {
    Header h;
    h.type = "EH";
    h.unit = 0x1A2B;
    Packet p(h);
    EventBody b;
    b.station = "AB CD";
    b.clock_quality = '?';
    b.rate = "200";
    b.trigger = "STA";
    b.first_time = "2008123140509250";
    b.last_time = "2008123140519250";
    b.chn[1].gain = 'C';
    b.chn[15].svpu = "2.500 ";
    // Degrees and minutes run together: 19 degrees 25.5 minutes becomes "S 1925.500", 99 degrees
    // 7.8 minutes "W09907.800", and the elevation is right-aligned in six columns.
    b.position = position_text('S', 19, 25.5, 'W', 99, 7.8, 2240);
    set_event_body(p, b);
    const char* c = reinterpret_cast<const char*>(p.data());
    EXPECT_EQ(std::string(c + 57, 7), "2?DAB C");  // time source, clock, 5th char, first four
    EXPECT_EQ(std::string(c + 88, 8), "200 STA ");
    EXPECT_EQ(std::string(c + 112, 16), "2008123140509250");
    EXPECT_EQ(std::string(c + 144, 16), "2008123140519250");
    EXPECT_EQ(c[417], 'C');
    EXPECT_EQ(std::string(c + 544 + 6 * 15, 6), "2.500 ");
    EXPECT_EQ(std::string(c + 918, 26), "S 1925.500W09907.800  2240");
    EXPECT_EQ(std::string(c + 1016, 6), "      ");  // standard form

    // With qxr the rate may fill all eight bytes at 88, which in the standard form hold a
    // four-byte rate and the trigger. The same packet is filled again, so the old "STA" must be
    // overwritten.
    b.qxr = true;
    b.rate = "100.0000";
    set_event_body(p, b);
    EXPECT_EQ(std::string(c + 88, 8), "100.0000");
    EXPECT_NE(std::string(c + 1016, 6), "      ");
}

TEST(KvgenRaw, BodyAndByteCount) {
    Header h;
    h.type = "SH";
    Packet p = raw_packet(h, "hello\r\n");
    // The byte count includes the header: 24 + 7 = 31.
    EXPECT_EQ(bcd4(p.data() + 12), 31u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()) + 24, 7), "hello\r\n");
    // An explicit count is stored as given, even though the body has a single character.
    EXPECT_EQ(bcd4(raw_packet(h, "x", 2000).data() + 12), 2000u);
    // The header leaves 1000 bytes for the body, so 1001 is the first length refused.
    EXPECT_THROW(raw_packet(h, std::string(1001, 'x')), std::invalid_argument);
}

// Every form of both compressions, alone: the frames decode back to the
// samples and pass the packet's own checks.
TEST(KvgenSteim, EveryWidthDecodesBack) {
    // One packing form: code is the two-bit entry in the frame's control word, and dnib the top
    // two bits of the data word itself, compared only for level 2 with a code other than 1.
    struct Case {
        int level;
        unsigned width, code, dnib;
    };
    // In level 2 several widths share a code and only dnib tells them apart: code 3 covers 4, 5
    // and 6 bits, code 2 covers 10, 15 and 30.
    const Case cases[] = {{1, 8, 1, 0}, {1, 16, 2, 0}, {1, 32, 3, 0}, {2, 4, 3, 2},  {2, 5, 3, 1},
                          {2, 6, 3, 0}, {2, 8, 1, 0},  {2, 10, 2, 3}, {2, 15, 2, 2}, {2, 30, 2, 1}};
    std::mt19937 rng(5);
    for (const Case& k : cases) {
        SCOPED_TRACE("level " + std::to_string(k.level) + " width " + std::to_string(k.width));
        // Half the range of a signed difference: width 4 gives 8, so d runs from -8 to 7, both
        // ends included.
        int64_t lim = k.width >= 32 ? (int64_t(1) << 31) : (int64_t(1) << (k.width - 1));
        std::vector<int32_t> x(2000);
        int32_t prev = 1234, v = prev;
        for (size_t i = 0; i < x.size(); ++i) {
            int64_t d = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * lim)) - lim;
            // Added as unsigned because wide differences push the running value past 32 bits; the
            // wrap is then defined, and decoding has to wrap the same way.
            v = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
            x[i] = v;
        }
        Packet p(Header{});
        // The width list allows just this one form, so a full packet holds exactly the data words
        // times the samples per word. n is how many samples were taken, not how many were offered.
        size_t n = encode_steim(p, k.level, x.data(), x.size(), prev, {k.width});
        EXPECT_EQ(n, SteimFrames::DATA_WORDS * steim_per_word(k.level, k.width));
        // Byte 64 starts the first frame with its control word, two bits per word from the top,
        // which puts word 3 at bits 25 and 24. Word 3 itself is at 64 + 3 * 4 = 76.
        uint32_t control = p.be32(64);
        EXPECT_EQ(control >> 24 & 3, k.code) << "word 3's code";
        if (k.level == 2 && k.code != 1) {
            EXPECT_EQ(p.be32(76) >> 30, k.dnib);
        }

        DATA_BUF_T buf;
        STEIM_CHECK_T c = Steim_decode(p.data(), k.level, prev, &buf);
        EXPECT_TRUE(c.passed);
        ASSERT_EQ(buf.count, n);
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + static_cast<long>(n), buf.samples));
    }
}

TEST(KvgenSteim, MixedWidthsAndShortRuns) {
    // Greedy packing over a trace whose differences need every width, with
    // a sample count that ends in the middle of a word's worth.
    std::vector<int32_t> x;
    // Each magnitude needs the next wider level 2 form: 3 fits 4 bits, 12 needs 5, 25 needs 6, 100
    // needs 8, 400 needs 10, 9000 needs 15 and 300000000 needs 30.
    const int32_t mags[] = {3, 12, 25, 100, 400, 9000, 300000000};
    int32_t v = 0;
    for (int rep = 0; rep < 5; ++rep)
        for (int32_t m : mags)
            for (int j = 0; j < 3; ++j) x.push_back(v += (j % 2 ? -m : m));
    for (int level : {1, 2}) {
        Packet p(Header{});
        // 5 * 7 * 3 = 105 samples less one leaves 104, and all of them must fit in one packet.
        size_t n = encode_steim(p, level, x.data(), x.size() - 1, 0);
        ASSERT_EQ(n, x.size() - 1);
        DATA_BUF_T buf;
        STEIM_CHECK_T c = Steim_decode(p.data(), level, 0, &buf);
        EXPECT_TRUE(c.passed) << level;
        ASSERT_EQ(buf.count, n);
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + static_cast<long>(n), buf.samples));
    }
    Packet p(Header{});
    // x[20] is 300009540; its difference from 0 cannot fit the only width allowed, so the encoder
    // throws.
    EXPECT_THROW(encode_steim(p, 2, x.data() + 20, 1, 0, {4}), std::invalid_argument);
}

TEST(KvgenPlain, LimitsAndRange) {
    std::vector<int32_t> x(600, -2);
    Packet p(Header{});
    // 1000 data bytes hold 500 two-byte samples; the other 100 offered are left for the caller.
    // The last sample then ends exactly at byte 1023.
    EXPECT_EQ(encode_plain(p, Encoding::Int16, x.data(), x.size()), 500u);
    EXPECT_EQ(hex(p.data() + 20, 4),
              "050000"
              "16");
    EXPECT_EQ(hex(p.data() + 1022, 2), "FFFE");
    EXPECT_EQ(encode_plain(p, Encoding::Int32, x.data(), x.size()), 250u);
    EXPECT_EQ(hex(p.data() + 1020, 4), "FFFFFFFE");
    // Above the 16-bit maximum of 32767, and within the five samples passed below.
    x[3] = 40000;
    EXPECT_THROW(encode_plain(p, Encoding::Int16, x.data(), 5), std::invalid_argument);
}

TEST(KvgenScenario, EventPacketOrderSequenceAndTimes) {
    PacketFile f = generate_scenario(R"(
unit 1A2B station KOL01
event 7 unit 1A2B start 2000366235959000 rate 100 seq 9998
channel 0 samples 600 encoding 16 wave ramp 0 1
channel 17 samples 250 encoding 32 wave const 5 gap 0 40
end
packet ZZ unit 1A2B
junk 1
partial 100
)");
    // Seven event packets, the ZZ packet and one junk packet make nine; the partial one adds its
    // 100 bytes.
    ASSERT_EQ(f.bytes().size(), 9 * kvgen::PACKET_SIZE + 100);
    std::vector<std::string> types;
    for (size_t i = 0; i < 7; ++i) types.push_back(type_of(f, i));
    // Channels 0 and 17 fall in different blocks of 16, so there are two EH and two ET. Channel 0
    // needs two DT, as 600 samples exceed the 500 that fit, and channel 17 needs one.
    EXPECT_EQ(types, (std::vector<std::string>{"EH", "EH", "DT", "DT", "DT", "ET", "ET"}));
    // Sequence 9998, 9999, then wrap to 0.
    const unsigned seqs[] = {9998, 9999, 0, 1, 2, 3, 4};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(bcd4(packet_at(f, i) + 14), seqs[i]) << i;
    EXPECT_EQ(packet_at(f, 0)[22], 0);
    EXPECT_EQ(packet_at(f, 1)[22], 4);  // second block of channels
    EXPECT_EQ(packet_at(f, 5)[22], 4);  // its ET comes before the closing one
    EXPECT_EQ(packet_at(f, 6)[22], 0);
    // DT of channel 0 (500 samples), channel 17 40 ms late, then channel 0's rest
    // 5 s later, across the year end.
    EXPECT_EQ(hex(packet_at(f, 2) + 3, 1) + hex(packet_at(f, 2) + 6, 6), "00366235959000");
    // The packed time is followed by byte 19, the channel number, here 17.
    EXPECT_EQ(hex(packet_at(f, 3) + 6, 6) + hex(packet_at(f, 3) + 19, 1), "36623595904017");
    EXPECT_EQ(hex(packet_at(f, 4) + 3, 1) + hex(packet_at(f, 4) + 6, 6), "01001000004000");
    EXPECT_EQ(bcd4(packet_at(f, 4) + 20), 100u);
    EXPECT_EQ(type_of(f, 7), "ZZ");
    EXPECT_EQ(packet_at(f, 8)[0], 0);  // junk carries no type
}

TEST(KvgenScenario, BrokenPacketsFailTheirChecks) {
    PacketFile f = generate_scenario(R"(
unit 1 station AB
event 1 unit 1 start 2008001000000000 eh no et no
channel 0 samples 3000 encoding steim2 wave random 100 per 400 break 1 start break 2 x0 break 3 xn break 4 count break 5 dnib
end
)");
    // 3000 samples at 400 per packet make seven full packets and one of 200.
    ASSERT_EQ(f.packets(), 8u);
    int32_t last = 0;
    for (size_t i = 0; i < f.packets(); ++i) {
        DATA_BUF_T buf;
        testing::internal::CaptureStdout();
        // Each decode starts from the end value of the packet before, so packets must be decoded
        // in file order.
        STEIM_CHECK_T c = Steim_decode(packet_at(f, i), 2, last, &buf);
        std::string out = testing::internal::GetCapturedStdout();
        // The break numbers match packet indexes from 0: 1 to 5 fail, and 6 and 7 pass again, so
        // the damage does not spread. Only the broken dnib also makes the decoder print something,
        // hence the captured output.
        EXPECT_EQ(c.passed, i == 0 || i > 5) << i;
        EXPECT_EQ(!out.empty(), i == 5) << i;
        last = c.xn;
    }
}

TEST(KvgenScenario, ErrorsNameTheLine) {
    const char* bad[] = {
        "unit 1\nevent 1 unit 2 start 2008001000000000\n",
        "channel 0 samples 10\n",
        "unit 1\nevent 1 unit 1 start 2008001000000000\nchannel 0 samples 10 encoding 24\n",
        "unit 1\nevent 1 unit 1 start 2008001000000000\nchannel 0 samples 10 wave random 5 widths 4 encoding "
        "steim1\n",
        "packet SH text \"open\n",
        "bogus\n",
        "unit 1\nevent 1 unit 1 start 2008001000000000\nchannel 0 samples 10 wave ramp 2147483000 "
        "1000\nend\n",
    };
    const int lines[] = {2, 1, 3, 4, 1, 1, 4};
    for (size_t i = 0; i < std::size(bad); ++i) {
        try {
            generate_scenario(bad[i]);
            // Does not stop the test, so the remaining cases still run.
            ADD_FAILURE() << "no error for case " << i;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.line, lines[i]) << e.what();
        }
    }
}

TEST(KvgenProgram, WritesTheBundledExample) {
    testsupport::ScratchDir dir;
    auto r =
        testsupport::run(testsupport::bin("kvgen"),
                         {ZARVEK_SOURCE_DIR "/tools/scenarios/example.scn", dir.file("ex.kvp")}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes = dir.read("ex.kvp");
    EXPECT_GT(bytes.size(), 20 * kvgen::PACKET_SIZE);
    EXPECT_EQ(bytes.size() % kvgen::PACKET_SIZE, 0u);
    // Status 2 stands for missing arguments and 1 for an input file that does not exist.
    EXPECT_EQ(testsupport::run(testsupport::bin("kvgen"), {}, dir.path()).status, 2);
    EXPECT_EQ(
        testsupport::run(testsupport::bin("kvgen"), {dir.file("none.scn"), dir.file("x")}, dir.path()).status,
        1);
}

TEST(KvgenScenario, InterleavedUnitsSequenceJumpsAndFormats) {
    PacketFile f = generate_scenario(R"(
unit 1
unit 2
interleave on
event 1 unit 1 start 2008001000000000 rate 100 seqjump 2 qxr yes
channel 0 samples 1000 encoding 32 wave const 1
end
event 9 unit 2 start 2008001000001000 rate 100 et no
channel 3 samples 500 encoding 16 wave const 2 format 0x05
end
interleave off
)");
    // Unit 1: EH 0.000, DT 0.000 (250 samples each, 2.5 s apart), ET at 10.000;
    // unit 2: EH and its one DT at 1.000.
    std::vector<std::string> order;
    for (size_t i = 0; i < f.packets(); ++i) {
        const uint8_t* p = packet_at(f, i);
        // Byte 5 is the low byte of the unit number, so an entry reads as type, unit and sequence
        // number.
        order.push_back(type_of(f, i) + std::to_string(p[5]) + ":" + std::to_string(bcd4(p + 14)));
    }
    // Packets are merged by time, so unit 2's pair at 1.000 falls between unit 1's DT at 0.000 and
    // 2.500. Each unit counts its own sequence from 1, and the seqjump makes unit 1 go from 2 to
    // 4.
    EXPECT_EQ(order, (std::vector<std::string>{"EH1:1", "DT1:2", "EH2:1", "DT2:2", "DT1:4", "DT1:5", "DT1:6",
                                               "ET1:7"}));
    // The explicit format replaces the 0x16 that 16-bit samples otherwise carry; index 3 is unit
    // 2's DT.
    EXPECT_EQ(packet_at(f, 3)[23], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet_at(f, 0)) + 88, 8), "100.000 ");
}
