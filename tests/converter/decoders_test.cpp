// Sample decoders: plain forms, every Steim word form, the continuity checks
// and their report, and packets of any content.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "channels.h"
#include "decoders.h"
#include "kvgen.h"
#include "logs.h"
#include "records.h"
#include "scenario.h"
#include "state.h"
#include "tool_run.h"

namespace {

std::string contents(FILE* f) {
    std::fflush(f);
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

std::vector<int32_t> samples(const DATA_BUF_T& b) { return {b.samples, b.samples + b.count}; }

// A channel of a unit whose log is a temporary file.
struct Decoding : testing::Test {
    UNITLST_T unit{};
    CHNLST_T chn{};
    DATA_BUF_T buf{};

    void SetUp() override {
        state_reset();
        ::Run.Log_on = 1;
        unit.log_file = std::tmpfile();
        chn.unit = &unit;
    }
    void TearDown() override { std::fclose(unit.log_file); }
    std::string log() { return contents(unit.log_file); }

    // Frames with the given data words from word 3 of frame 1 on.
    static kvgen::Packet steim(uint8_t format, int32_t x0, int32_t xn, unsigned count,
                               const std::vector<kvgen::SteimWord>& words) {
        kvgen::Header h;
        h.format = format;
        h.samples = count;
        kvgen::Packet p(h);
        kvgen::SteimFrames f;
        for (const auto& w : words) f.add(w);
        f.set_x0(x0);
        f.set_xn(xn);
        f.write(p);
        return p;
    }
};

}  // namespace

TEST_F(Decoding, PlainFormsCutTheCountAndSignExtend) {
    struct Case {
        uint8_t format;
        unsigned count, expected;
        uint8_t b0, b1, b2, b3;
        int32_t first, last;
    };
    // The packet's last four bytes are FF: the last sample of a full packet is -1.
    const Case cases[] = {
        {0x16, 600, 500, 0xFF, 0xFE, 0x00, 0x07, -2, -1},
        {0x17, 3, 3, 0x80, 0x00, 0x00, 0x00, -32768, 0},
        {0x01, 0, 0, 0xFF, 0xFE, 0x00, 0x00, 0, 0},
        {0x32, 300, 250, 0xFF, 0xFF, 0xFF, 0xFF, -1, -1},
        {0x33, 2, 2, 0x00, 0x01, 0x00, 0x00, 65536, 0},
        {0x00, 1, 1, 0x80, 0x00, 0x00, 0x00, INT32_MIN, INT32_MIN},
    };
    chn.last_sample = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        kvgen::Header h;
        h.format = c.format;
        h.samples = c.count;
        kvgen::Packet p(h);
        p.set_bytes(24, std::string{char(c.b0), char(c.b1), char(c.b2), char(c.b3)});
        p.fill(1020, 1024, 0xFF);
        ASSERT_TRUE(Buf_decode(&chn, p.data(), &buf));
        ASSERT_EQ(buf.count, c.expected);
        if (c.expected) {
            EXPECT_EQ(buf.samples[0], c.first);
            EXPECT_EQ(buf.samples[c.expected - 1], c.last);
        }
    }
    EXPECT_EQ(chn.last_sample, 77);
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, UnknownFormatGivesNoSamples) {
    kvgen::Header h;
    h.format = 0x05;
    h.samples = 10;
    kvgen::Packet p(h);
    buf.count = 99;
    EXPECT_FALSE(Buf_decode(&chn, p.data(), &buf));
    EXPECT_EQ(buf.count, 0u);
}

// Each word form alone as the first data word; the packet's X0 is 1000.
TEST_F(Decoding, EverySteimWordForm) {
    struct Case {
        int level;
        unsigned code;
        uint32_t word;
        std::vector<int32_t> diffs;
    };
    const Case cases[] = {
        {1, 1, 0x05FF0002, {5, -1, 0, 2}},
        {1, 2, 0x7FFF8000, {32767, -32768}},
        {1, 3, 0xFFFFFFFE, {-2}},
        {2, 1, 0x05FF0002, {5, -1, 0, 2}},
        {2, 2, 0x7FFFFFFB, {-5}},                     // dnib 1: 30 bits
        {2, 2, 0x9FFFC000, {16383, -16384}},          // dnib 2: 15 bits
        {2, 2, 0xDFF80001, {511, -512, 1}},           // dnib 3: 10 bits
        {2, 3, 0x1F80007F, {31, -32, 0, 1, -1}},      // dnib 0: 6 bits
        {2, 3, 0x5F008BE0, {15, -16, 1, 2, -1, 0}},   // dnib 1: 5 bits
        {2, 3, 0x81F78001, {1, -1, 7, -8, 0, 0, 1}},  // dnib 2: 4 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " word " << std::hex << c.word);
        std::vector<int32_t> want;
        int32_t r = 1000 - c.diffs[0];
        for (int32_t d : c.diffs) want.push_back(r += d);
        kvgen::Packet p = steim(c.level == 1 ? 0xC0 : 0xC2, 1000, want.back(),
                                static_cast<unsigned>(want.size()), {{c.code, c.word}});
        chn.last_sample = 1000 - c.diffs[0];
        Buf_decode(&chn, p.data(), &buf);
        EXPECT_EQ(samples(buf), want);
        EXPECT_EQ(chn.last_sample, want.back());
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, Steim1FirstDifferenceIsWordThreeWhateverItsCode) {
    // X0 100 and 05 FF 00 02: 100, 99, 99, 101.
    kvgen::Packet p = steim(0xC1, 100, 101, 4, {{1, 0x05FF0002}});
    Buf_c0(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{100, 99, 99, 101}));
    EXPECT_EQ(log(), "");

    // Word 3 of code 0: the first difference is 0, so X0 is not a sample.
    p = steim(0x02, 100, 103, 2, {{0, 0}, {2, 0x00010002}});
    chn.last_sample = 0;
    Buf_c0(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{101, 103}));
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, Steim2FirstDifferenceSkipsEmptyWords) {
    kvgen::Packet p = steim(0xC3, 50, 52, 4, {{0, 0}, {0, 0}, {1, 0x02FF0002}});
    chn.last_sample = 48;
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{50, 49, 49, 51}));
    // Stop 52 was stated, 51 computed: reported.
    EXPECT_NE(log().find("Calc start 0x00000032  stop 0x00000033  samples 4\r\n"), std::string::npos);

    // Nothing in the first frame: d0 is 0 and decoding starts in frame 2.
    std::vector<kvgen::SteimWord> words(13, {0, 0});
    words.push_back({1, 0x01010101});
    p = steim(0xC2, 7, 11, 4, words);
    chn.last_sample = 0;
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{8, 9, 10, 11}));
    EXPECT_EQ(chn.last_sample, 11);
}

TEST_F(Decoding, ContinuityFailureIsReportedWithTheWholePacket) {
    // Previous packet ended at 500; this one starts at 510 with difference 5.
    kvgen::Packet p = steim(0xC2, 510, 512, 4, {{1, 0x05000101}});
    chn.last_sample = 500;
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{510, 510, 511, 512}));
    EXPECT_EQ(chn.last_sample, 512);

    FILE* dump = std::tmpfile();
    log_block(dump, p.data(), 0);
    EXPECT_EQ(log(),
              "     Read start 0x000001FE  stop 0x00000200  samples 4\r\n"
              "     Calc start 0x000001F9  stop 0x00000200  samples 4\r\n" +
                  contents(dump));
    std::fclose(dump);
}

TEST_F(Decoding, StopAndCountChecks) {
    struct Case {
        int32_t last, xn;
        unsigned count;
        bool reported;
    };
    // Frames give 2, 3, 4, 5 from X0 2; last 0 means no previous packet.
    const Case cases[] = {
        {0, 5, 4, false},  // a jump from 0 is never looked for
        {1, 5, 4, false},  // continues exactly
        {0, 6, 4, true},   // wrong stop value
        {0, 5, 6, true},   // count short of the header's, stop right
        {-7, 5, 4, true},  // jump
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " " << c.xn << " " << c.count);
        std::fclose(unit.log_file);
        unit.log_file = std::tmpfile();
        kvgen::Packet p = steim(0xC0, 2, c.xn, c.count, {{1, 0x01010101}});
        chn.last_sample = c.last;
        Buf_c0(&chn, p.data(), &buf);
        EXPECT_EQ(samples(buf), (std::vector<int32_t>{2, 3, 4, 5}));
        EXPECT_EQ(!log().empty(), c.reported);
        EXPECT_EQ(chn.last_sample, c.reported ? c.xn : 5);
    }
    // Negative values show as their 32-bit patterns.
    std::fclose(unit.log_file);
    unit.log_file = std::tmpfile();
    kvgen::Packet p = steim(0xC0, -1, -3, 2, {{2, 0x0000FFFF}});
    chn.last_sample = -2;
    Buf_c0(&chn, p.data(), &buf);
    EXPECT_TRUE(
        log().starts_with("     Read start 0xFFFFFFFF  stop 0xFFFFFFFD  samples 2\r\n"
                          "     Calc start 0xFFFFFFFE  stop 0xFFFFFFFE  samples 2\r\n"));
}

TEST_F(Decoding, LoggingOffLeavesNoTextAndContinuesFromStatedStop) {
    ::Run.Log_on = 0;
    kvgen::Packet p = steim(0xC2, 2, 99, 4, {{1, 0x01010101}});
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(buf.count, 4u);
    EXPECT_EQ(chn.last_sample, 99);
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, InvalidDnibSkipsTheWordWithAMessage) {
    // Code 2 with dnib 0, code 3 with dnib 3, then a good word.
    kvgen::Packet p =
        steim(0xC2, 10, 12, 2, {{1, 0x00000001}, {2, 0x00000005}, {3, 0xC0000001}, {2, 0x40000002}});
    testing::internal::CaptureStdout();
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error in Steim2 W-type (0) for C=2\nError in Steim2 W-type (3) for C=2\n");
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{10, 10, 10, 11, 13}));
    EXPECT_NE(log().find("samples 5\r\n"), std::string::npos);  // header said 2

    // An invalid first word gives the whole word as the first difference.
    p = steim(0xC2, 10, 10, 0, {{3, 0xC0000001}});
    chn.last_sample = 0;
    testing::internal::CaptureStdout();
    Buf_c2(&chn, p.data(), &buf);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf.count, 0u);
    EXPECT_EQ(chn.last_sample, 10);  // fails: stop 10, computed 10 - first word
}

TEST_F(Decoding, FramesThatEndEarlyAreReported) {
    // The header promises 100 samples, the frames hold 8.
    kvgen::Packet p = steim(0xC2, 1, 8, 100, {{1, 0x01010101}, {1, 0x01010101}});
    Buf_c2(&chn, p.data(), &buf);
    EXPECT_EQ(buf.count, 8u);
    EXPECT_TRUE(
        log().starts_with("     Read start 0x00000001  stop 0x00000008  samples 100\r\n"
                          "     Calc start 0x00000001  stop 0x00000008  samples 8\r\n"));
}

// Every data word of all 15 frames in use: the most samples each form can
// give, the last from word 15 of frame 15.
TEST_F(Decoding, FullPacketsUseEveryWordOfEveryFrame) {
    struct Case {
        uint8_t format;
        kvgen::SteimWord word;
        unsigned most;
    };
    const Case cases[] = {
        {0xC0, {1, 0x01010101}, 892},   // four +1 a word
        {0xC2, {3, 0x81111111}, 1561},  // dnib 2: seven +1 a word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.most);
        std::vector<kvgen::SteimWord> words(kvgen::SteimFrames::DATA_WORDS, c.word);
        kvgen::Packet p = steim(c.format, 1, static_cast<int32_t>(c.most), c.most, words);
        chn.last_sample = 0;
        Buf_decode(&chn, p.data(), &buf);
        ASSERT_EQ(buf.count, c.most);
        for (unsigned i = 0; i < c.most; ++i) ASSERT_EQ(buf.samples[i], static_cast<int32_t>(i + 1)) << i;
        EXPECT_EQ(chn.last_sample, static_cast<int32_t>(c.most));
    }
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, RunningValueWrapsAroundIn32Bits) {
    // Steim-1 whole-word differences: INT32_MAX + 1 wraps to INT32_MIN, and
    // the check passes on the wrapped value.
    kvgen::Packet p = steim(0xC0, INT32_MAX, INT32_MIN + 1, 3, {{3, 0}, {3, 1}, {3, 1}});
    chn.last_sample = INT32_MAX;
    Buf_c0(&chn, p.data(), &buf);
    EXPECT_EQ(samples(buf), (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MIN + 1}));
    EXPECT_EQ(chn.last_sample, INT32_MIN + 1);
    EXPECT_EQ(log(), "");
}

TEST_F(Decoding, AnyBytesStayWithinThePacketAndTheBuffer) {
    // Random packets under every format code: the sanitizers watch the
    // reads, the counts stay within what each form can hold.
    std::mt19937 rng(11);
    const uint8_t formats[] = {0x16, 0x17, 0x01, 0x32, 0x33, 0x00, 0xC0, 0xC1, 0x02, 0x03, 0xC2, 0xC3};
    const unsigned most[] = {500, 500, 500, 250, 250, 250, 892, 892, 892, 892, 1561, 1561};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3000; ++i) {
        kvgen::Packet p;
        for (size_t b = 0; b < kvgen::PACKET_SIZE; ++b) p[b] = static_cast<uint8_t>(rng());
        size_t k = static_cast<size_t>(i) % std::size(formats);
        p[23] = formats[k];
        if (i % 3 == 0) p.fill(64, 1024, 0xFF);  // every word of code 3
        chn.last_sample = static_cast<int32_t>(rng());
        ASSERT_TRUE(Buf_decode(&chn, p.data(), &buf));
        ASSERT_LE(buf.count, most[k]);
    }
    testing::internal::GetCapturedStdout();
}

TEST(DecoderBits, GetBitsAndControlCodes) {
    EXPECT_EQ(Steim2_get_bits(0x0000000Fu, 0, 4), -1);
    EXPECT_EQ(Steim2_get_bits(0x00000007u, 0, 4), 7);
    EXPECT_EQ(Steim2_get_bits(0x80000000u, 30, 2), -2);
    EXPECT_EQ(Steim2_get_bits(0x20000000u, 0, 30), -536870912);
    EXPECT_EQ(Steim2_get_bits(0xFFFFFFFFu, 0, 32), -1);
    EXPECT_EQ(Steim2_get_bits(0xFFFFFFFFu, 0, 0), 0);
    EXPECT_EQ(Steim2_get_bits(0xFFFFFFFFu, 0, 33), 0);
    EXPECT_EQ(Steim2_get_bits(0xFFFFFFFFu, 33, 4), 0);
    EXPECT_EQ(Steim2_get_bits(0xFFFFFFFFu, 32, 4), 0);

    const uint8_t word[4] = {0x1B, 0x00, 0x00, 0xE4};  // 00 01 10 11 ... 11 10 01 00
    uint8_t codes[16];
    std::memset(codes, 9, sizeof codes);
    C0_flag_cvt(word, codes);
    const uint8_t want[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(codes, codes + 16), std::vector<uint8_t>(want, want + 16));
    C0_flag_clr(codes);
    EXPECT_EQ(std::vector<uint8_t>(codes, codes + 16), std::vector<uint8_t>(16, 0));
}

// Through the whole converter: ramps in every encoding over several packets
// come out as the sample lines, and no packet fails its checks.
TEST(DecodersInKvtext, RampsInEveryEncoding) {
    testsupport::ScratchDir dir;
    kvgen::PacketFile f = kvgen::generate_scenario(R"(
unit 2A station RAMPS
event 5 unit 2A start 2008200101010000 rate 50
channel 0 samples 1200 encoding 16 wave ramp -600 1
channel 1 samples 1200 encoding 32 wave ramp 100000 -3
channel 2 samples 3000 encoding steim1 wave ramp 0 7
channel 3 samples 5000 encoding steim2 wave ramp -2500 1
end
)");
    f.save(dir.file("ramps.kvp"));
    dir.write("out/.keep", "");
    auto r = testsupport::run(testsupport::bin("kvtext"), {"-HN", "ramps.kvp", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    struct Want {
        const char* file;
        long start, step, count;
    };
    const Want want[] = {{"2008200101010000_RAMPS_1_1.atr", -600, 1, 1200},
                         {"2008200101010000_RAMPS_1_2.atr", 100000, -3, 1200},
                         {"2008200101010000_RAMPS_1_3.atr", 0, 7, 3000},
                         {"2008200101010000_RAMPS_1_4.atr", -2500, 1, 5000}};
    for (const Want& w : want) {
        std::string expect;
        for (long i = 0; i < w.count; ++i) expect += std::to_string(w.start + w.step * i) + "\r\n";
        EXPECT_EQ(dir.read(std::string("out/") + w.file), expect) << w.file;
    }
    EXPECT_EQ(dir.read("out/ID002A.kvl").find("Read start"), std::string::npos);
}
