// Packet header routines and the packet loop: types, BCD, byte order, the
// console table, the quiet counter, partial blocks, damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kv_test.h"
#include "kvgen.h"
#include "packet.h"
#include "state.h"
#include "tool_run.h"

namespace {

using kvtest::count;
using kvtest::kv;
using kvtest::Result;
using testsupport::ScratchDir;

// The console from the packet table on.
std::string table(const std::string& out) {
    // A normal run starts its table with "Block" and a quiet run with "Meg:", so the second search
    // is tried when the first finds nothing.
    size_t at = out.find("\r\n\nBlock");
    if (at == std::string::npos) at = out.find("\r\n\nMeg:");
    // Without a heading, substr(npos) would throw; the marker text makes the comparison fail with
    // a readable value instead.
    return at == std::string::npos ? "<no table>" : out.substr(at);
}

// Every packet of these runs is of event 12.
constexpr unsigned kEvent = 12;

// The three helpers below bind the event number, so a test names just the type or channel and the
// sequence number. A test that needs another event changes the header afterwards, as
// ConsoleTableLines does with event 7.
kvgen::Header header(const char* type, unsigned seq) { return kvtest::header(type, kEvent, seq); }
kvgen::Packet event_packet(const char* type, unsigned seq) { return kvtest::event_packet(type, kEvent, seq); }
kvgen::Packet dt16(unsigned seq, unsigned channel, std::vector<int32_t> samples) {
    return kvtest::dt16(kEvent, seq, channel, std::move(samples));
}

class Loop : public kvtest::RunTest {};

// The order of the list matters: code_set returns the one-based position of the type, so "EH" is 1
// and "FD" is 13. Anything else gives 0, including lower or mixed case and the two letters
// swapped.
TEST(PacketHeader, CodeSet) {
    const char* codes[] = {"EH", "ET", "DT", "SH", "SC", "DS", "CD", "OM", "AD", "DR", "NH", "NT", "FD"};
    uint8_t p[2];
    for (int i = 0; i < 13; ++i) {
        std::memcpy(p, codes[i], 2);
        EXPECT_EQ(code_set(p), i + 1) << codes[i];
    }
    for (const char* other : {"dt", "Eh", "XX", "HE", "\0\0"}) {
        std::memcpy(p, other, 2);
        EXPECT_EQ(code_set(p), 0) << other;
    }
}

// A half above nine is not rejected but counted at its full value: 0x1F is 1 * 10 + 15 = 25. Each
// 0xFF byte is 165, so two of them give 165 * 100 + 165 = 16665, and a third gives 1666665, which
// bcd2i returns reduced to 16 bits.
TEST(PacketHeader, BcdWithHalvesAboveNine) {
    const uint8_t b1234[] = {0x12, 0x34};
    EXPECT_EQ(bcd2i(b1234, 2), 1234);
    const uint8_t b1f[] = {0x1F};
    EXPECT_EQ(bcd2i(b1f, 1), 25);
    EXPECT_EQ(bcdtoi(b1f, 1), 25);
    const uint8_t ff[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bcd2i(ff, 2), 16665);
    EXPECT_EQ(bcd2i(ff, 3), 1666665 % 65536);

    // unbcd adds each half to '0', so 0xF becomes '?' and 0xA becomes ':'. The buffer is zeroed
    // with one byte to spare, which ends the string after the four characters.
    char text[5] = {};
    const uint8_t odd[] = {0x1F, 0xA9};
    unbcd(text, odd, 2);
    EXPECT_STREQ(text, "1?:9");
}

TEST(PacketHeader, ByteOrder) {
    // The swapped value 0xFFFE comes back as a signed 16-bit number, hence -2.
    EXPECT_EQ(swap16(0xFEFF), -2);
    EXPECT_EQ(swap16(0x3412), 0x1234);
    EXPECT_EQ(swap32(0x78563412u), 0x12345678u);
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(reverse(b, 2), 0x1234u);
    EXPECT_EQ(reverse(b, 4), 0x12345678u);
    // A width that is not supported prints a message on stdout and yields 0, so the output is
    // captured to check the text as well as the result.
    testing::internal::CaptureStdout();
    EXPECT_EQ(reverse(b, 3), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reverse: Incorrect no of bytes passed\n");

    // The bytes differ so that the result shows which were read: -2 is 0xFFFE from the first two,
    // while -128 is 0x80, the last of the four. Reading the first byte would have given -1.
    const uint8_t neg[] = {0xFF, 0xFE, 0x00, 0x80};
    EXPECT_EQ(big_endian_in(neg, 2), -2);
    EXPECT_EQ(little_endian_in(neg, 1), -128);
    uint8_t out[4] = {};
    little_endian_out(out, 0x1234, 2);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    // Two bytes written big-endian land at the end of the four-byte field, in out[2] and out[3],
    // whereas little_endian_out filled out[0] and out[1].
    big_endian_out(out, 0x1234, 2);
    EXPECT_EQ(out[3], 0x34);
    EXPECT_EQ(out[2], 0x12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(big_endian_in(neg, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n ERROR: Incorrect no of bytes passed");
}

TEST(PacketHeader, SecsSplitAndHexLine) {
    // 2001 is 17 years after 1984; day 123 at 12:34:56.
    const uint32_t v = 17u << 25 | (122u * 86400 + 12 * 3600 + 34 * 60 + 56);
    // The top 7 bits hold the years since 1984 and the low 25 bits the seconds into that year,
    // most significant byte first. Day 123 is stored as 122 whole days because day 1 begins at
    // second 0.
    const uint8_t b[] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    char text[16];
    secs_split(b, text);
    EXPECT_STREQ(text, "2001123123456");

    const uint8_t bytes[16] = {'A', 'B', 0x00, 0x7F, 0x20, 0x7E, 0xFF, 0x10,
                               '0', '1', '2',  '3',  '4',  '5',  '6',  '7'};
    // The line takes 68 characters and a terminator: two groups of 23 with " - " between them,
    // three spaces, then 16 characters of text. Space and '~' are shown as they are, while 0x00,
    // 0x7F, 0xFF and 0x10 become dots.
    char line[69];
    hex_str(line, bytes);
    EXPECT_STREQ(line, "41 42 00 7F 20 7E FF 10 - 30 31 32 33 34 35 36 37   AB.. ~..01234567");
}

TEST_F(Loop, ConsoleTableLines) {
    kvgen::PacketFile f;
    kvgen::Header sh = header("SH", 0);
    f.add(kvgen::raw_packet(sh, "hello\r\n"));
    f.add(event_packet("EH", 1));
    f.add(dt16(2, 0, {5, -7, 9}));
    // The lower-case type is not recognised: the packet uses up block number 4 but gets no table
    // line, so the expected table goes from 00003 to 00005. The next packet repeats sequence
    // number 3.
    kvgen::Packet lower = dt16(3, 0, {1});
    lower[0] = 'd';
    lower[1] = 't';
    f.add(lower);
    kvgen::Packet unknown = dt16(3, 1, {1, 2});
    unknown.set_format(0x05);
    f.add(unknown);
    kvgen::Header nh = header("NH", 0);
    nh.event = 7;
    f.add(kvgen::raw_packet(nh, ""));
    nh.type = "NT";
    f.add(kvgen::raw_packet(nh, ""));
    f.add(kvgen::raw_packet(header("SC", 0), ""));
    f.add(kvgen::raw_packet(header("FD", 0), ""));
    f.add(event_packet("ET", 4));
    f.add_bytes(std::string(100, 'E'));  // a partial block is ignored

    // With -L- no log files are written, which the count of three files below depends on.
    Result r = kv({save(f), dir.path(), "-L-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(table(r.out),
              "\r\n\nBlock     Type      Unit      Event     Stream    Channel   Trg   Rate"
              "\r\n\n    0       -          -          -          -          -     -      -"
              "\r00001       SH      1A2B          -          -          -   "
              "\r00002       EH      1A2B       0012          01         -    STA  100.0000"
              "\r00003       DT      1A2B       0012         01         01   "
              "\r00005       DT      1A2B       0012         01         02   "
              "\r00006       NH      1A2B       0007          -          -    "
              "\r00007       NT      1A2B       0007          -          -    "
              "\r00008       SC         -          -          -          -   "
              "\r00009       FD         -          -          -          -   "
              "\r00010       ET      1A2B       0012          01         -    STA  100.0000"
              "\r\n");

    // The format 0x05 packet made its channel's file but wrote no sample.
    std::vector<std::string> names = dir.list();
    ASSERT_EQ(names.size(), 3u);  // in.kvp and two trace files
    // The indexes rely on list() giving the trace files in channel order, ahead of in.kvp.
    std::string ch1 = dir.read(names[0]);
    std::string ch2 = dir.read(names[1]);
    // Had the lower-case packet been decoded, its sample 1 would follow the 9.
    EXPECT_TRUE(ch1.ends_with("\r\n5\r\n-7\r\n9\r\n")) << names[0];
    EXPECT_NE(ch2.find("$Samples=0         \r\n"), std::string::npos);
    EXPECT_EQ(count(ch2, "\r\n"), 10u);
}

// The quiet counter is refreshed only while bit 10 of the block count is
// clear: blocks 1024-2047 leave it alone, 2048 on show 2.
TEST_F(Loop, QuietMegabyteCounter) {
    // 2100 blocks reach past 2048, so the run covers a refreshed stretch, a silent one and another
    // refreshed one.
    kvgen::PacketFile f;
    const kvgen::Packet fd = kvgen::raw_packet(header("FD", 0), "");
    for (int i = 0; i < 2100; ++i) f.add(fd);
    Result r = kv({save(f), dir.path(), "-VN", "-L-"});
    EXPECT_EQ(r.status, 0);
    std::string expected = "\r\n\nMeg:     0";
    // The first 1024 blocks each repeat 0 and the last 52 each show 2; a 1 is never printed.
    for (int i = 0; i < 1024; ++i) expected += "\rMeg:    0";
    for (int i = 2048; i < 2100; ++i) expected += "\rMeg:    2";
    EXPECT_EQ(table(r.out), expected + "\r\n");
}

TEST_F(Loop, DtLinesInUnitLogOnlyWithD) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 1));
    f.add(dt16(2, 0, {1, 2}));
    f.add(dt16(3, 0, {3, 4}));
    f.add(event_packet("ET", 4));
    std::string in = save(f);

    // Separate output directories keep the two runs from sharing log files.
    ScratchDir plain, with_d;
    ASSERT_EQ(kv({in, plain.path()}).status, 0);
    ASSERT_EQ(kv({in, with_d.path(), "-DY"}).status, 0);
    EXPECT_EQ(count(plain.read("in.kvl"), "\r\nDT "), 2u);
    EXPECT_EQ(count(plain.read("ID1A2B.kvl"), "\r\nDT "), 0u);
    EXPECT_EQ(count(with_d.read("in.kvl"), "\r\nDT "), 2u);
    EXPECT_EQ(count(with_d.read("ID1A2B.kvl"), "\r\nDT "), 2u);
}

// Only an EH of the first channel block stops the rate estimate: after a
// second-block EH alone the rate comes from the data, not from that header.
TEST_F(Loop, OnlyFirstBlockHeaderKeepsItsRate) {
    // The header claims 200 while the data runs at 100 samples a second, so the rate in the trace
    // file tells which source was used.
    const std::pair<uint8_t, const char*> cases[] = {{0, "$Rate=200.0000\r\n"},
                                                     {FLAG_BLOCK2, "$Rate=100.0000\r\n"}};
    for (const auto& [flags, rate_line] : cases) {
        ScratchDir out;
        kvgen::PacketFile f;
        kvgen::Header h = header("EH", 1);
        h.flags = flags;
        kvgen::Packet eh(h);
        kvgen::EventBody body;
        body.rate = "200 ";
        kvgen::set_event_body(eh, body);
        f.add(eh);
        const std::vector<int32_t> samples(100, 3);
        for (unsigned i = 0; i < 3; ++i) {  // 100 samples a second
            kvgen::Header d = header("DT", 2 + i);
            d.time = d.time.plus_ms(1000 * i);
            kvgen::Packet dt(d);
            kvgen::encode_plain(dt, kvgen::Encoding::Int16, samples.data(), samples.size());
            f.add(dt);
        }
        f.save(out.file("in.kvp"));
        ASSERT_EQ(kv({out.file("in.kvp"), out.path(), "-L-"}).status, 0);
        std::vector<std::string> names = out.list();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(out.read(names[0]).find(rate_line), std::string::npos) << int(flags);
    }
}

TEST_F(Loop, InputOfWholeBlocksOnly) {
    kvgen::PacketFile f;
    f.add_bytes(std::string(1000, 'D'));
    Result r = kv({save(f), dir.path()});
    EXPECT_EQ(r.status, 0);
    // Nothing recognised: no unit, no unit file.
    EXPECT_FALSE(dir.exists("ID1A2B.kvl"));
    // The table stops at its placeholder row, so no packet line was printed.
    EXPECT_TRUE(table(r.out).ends_with("-      -\r\n"));
}

// Packets of random bytes behind valid type codes: the run ends, files stay
// under the output path. Sanitizer builds check the bounds.
TEST_F(Loop, DamagedPacketsNeverCrash) {
    // The fixed seed repeats the same packets on each run. The generator is shared by all
    // switches, so the input for a later switch depends on those before it.
    std::mt19937 rng(20240517);
    const char* codes[] = {"EH", "ET", "DT", "SH", "SC", "DS", "CD", "OM", "AD", "DR", "NH", "NT", "FD"};
    for (const char* switches : {"-Q+", "-G+", "-P4", "-N2", "-S3", "-T5"}) {
        ScratchDir out;
        kvgen::PacketFile f;
        for (int i = 0; i < 150; ++i) {
            kvgen::Packet p;
            for (size_t b = 0; b < kvgen::PACKET_SIZE; ++b) p[b] = uint8_t(rng());
            const char* code = codes[rng() % 13];
            p[0] = uint8_t(code[0]);
            p[1] = uint8_t(code[1]);
            // Few units and events, so that rings and files get reused.
            p[4] = 0;
            // Three unit values and four event values give at most 12 pairs for 150 packets.
            p[5] = uint8_t(rng() % 3);
            p[16] = 0;
            p[17] = uint8_t(rng() % 4);
            f.add(p);
        }
        f.add_bytes("DT partial");
        f.save(out.file("random.kvp"));
        Result r = kv({out.file("random.kvp"), out.path(), switches});
        // Status 23 is accepted beside 0 because random content may end a run early; any other
        // status fails the test.
        EXPECT_TRUE(r.status == 0 || r.status == 23) << switches << " " << r.status;
        for (const std::string& name : out.list()) EXPECT_EQ(name.find(".."), std::string::npos) << name;
    }
}

}  // namespace
