// Trace and gathered files of whole conversions: the bytes written, the
// header rewritten at the event's close, -T, -S, -H, -G, names and paths.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channels.h"
#include "chnlookup.h"
#include "kv_test.h"
#include "kvgen.h"
#include "qcc.h"
#include "records.h"
#include "scenario.h"
#include "startup.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"
#include "tracefiles.h"

namespace {

using testsupport::ScratchDir;

const kvgen::Time T0 = kvtest::kT0;
// Year 2003, day 123, 10:15:30.250, then station, stream and channel. Stream and channel are
// counted from 1 in names, so packets of stream 0 and channel 2 end in _1_3. The channel is
// written in hexadecimal.
const char* const MAIN_NAME = "2003123101530250_STA01_1_3.atr";

// Packets of unit 1A2B, event 12, stream 0, built in order with rising
// sequence numbers unless told otherwise.
class Events {
public:
    // Public so that a test can change it between `eh` and `et`: the closing packet then carries
    // other values than the opening one, and the trace header must follow.
    kvgen::EventBody body;

    Events() {
        body.station = "STA01";
        body.clock_quality = '7';
        body.rate = "100";
        body.first_time = T0.text();
        body.last_time = T0.plus_ms(60).text();
        body.position = kvgen::position_text('N', 19, 15.0, 'W', 99, 30.0, 2240);
        // The table is indexed from 0, like the channel numbers in the packets, so this entry
        // describes the channel shown as 3.
        body.chn[2].true_weight = "1.589 uV";
        body.chn[2].gain = 'C';
    }
    // EH and ET packets share one body layout and differ in the type alone, which is why `et`
    // calls this too.
    void eh(const char* type = "EH") {
        kvgen::Packet p(header(type, 0, 0));
        kvgen::set_event_body(p, body);
        file.add(p);
    }
    void et() { eh("ET"); }
    // `at_ms` is the time of the first sample, counted from T0. Nothing ties it to the rate in
    // `body`, so a test has to choose times that suit its samples.
    void dt(unsigned channel, long long at_ms, const std::vector<int32_t>& x) {
        kvgen::Packet p(header("DT", channel, at_ms));
        kvgen::encode_plain(p, kvgen::Encoding::Int32, x.data(), x.size());
        file.add(p);
    }
    // Leaves a gap in the sequence numbers, as if n packets had been lost; the converter then
    // treats the event as out of sequence.
    void skip_seq(unsigned n) { seq += n; }

    kvgen::PacketFile file;

private:
    unsigned seq = 1;
    kvgen::Header header(const char* type, unsigned channel, long long at_ms) {
        // Takes the next sequence number with each packet built, so the order of the calls is the
        // order in the file.
        kvgen::Header h = kvtest::header(type, 12, seq++, channel);
        h.time = T0.plus_ms(at_ms);
        return h;
    }
};

class TraceFiles : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string console;

    // The converter refuses an output path that does not exist, so the fixture has to make it.
    void SetUp() override { ::mkdir(dir.file("out").c_str(), 0777); }
    std::string out(const std::string& name) const { return dir.read("out/" + name); }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // Names come relative to the scratch directory. The four characters of "out/" are cut off,
        // and the length check drops the entry for the directory itself.
        for (const std::string& n : dir.list())
            if (n.rfind("out/", 0) == 0 && n.size() > 4) names.push_back(n.substr(4));
        return names;
    }
    // Trace and gathered files under the output path, without directories.
    std::vector<std::string> data_files() const {
        std::vector<std::string> files;
        for (const std::string& n : listing())
            if (n.size() > 4 && (n.substr(n.size() - 4) == ".atr" || n.substr(n.size() - 4) == ".adt"))
                files.push_back(n);
        return files;
    }
    // Runs the whole converter in this process and keeps its output in `console`. -LN keeps log
    // files out of the listings. The caller's switches come after it, so -LY can turn the log on
    // again.
    int convert(const kvgen::PacketFile& f, std::vector<std::string> switches = {}) {
        f.save(dir.file("in.kvp"));
        std::vector<std::string> args{"kvtext", "-LN", "-VN"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(dir.file("in.kvp"));
        args.push_back(dir.file("out"));
        // The pointers lead into the strings of `args`, so `args` must not change from here until
        // the run has ended.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStdout();
        int status = kvtext_run(int(argv.size()), argv.data());
        std::fflush(stdout);
        console = ::testing::internal::GetCapturedStdout();
        return status;
    }
    static std::string lines(const std::vector<int32_t>& x) {
        std::string s;
        for (int32_t v : x) s += std::to_string(v) + "\r\n";
        return s;
    }
};

TEST(TraceWriter, SamplesCountersAndQcSums) {
    state_reset();
    ::Run.Smp_skip = 0;
    ::Run.Smp_limit = 6;
    CHNLST_T ch{};
    Qcc_init(&ch);
    // Two samples are to be skipped: the first call uses up one and the second call the other,
    // which shows that the count lives on between calls. Written are -5, 0, 7 from `a`, then -5,
    // 7, 9 from `b`, which reaches the limit of 6.
    ch.skip_left = 2;
    ch.file = std::tmpfile();
    ASSERT_NE(ch.file, nullptr);
    const int32_t a[] = {100, 100, -5, 0, 7};
    const int32_t b[] = {-5, 7, 9, 1, -9};
    Asc_data_out(&ch, a, 1);  // skipped
    Asc_data_out(&ch, a + 1, 4);
    Asc_data_out(&ch, b, 5);  // 9 is the last below the limit
    EXPECT_EQ(ch.skip_left, 0u);
    EXPECT_EQ(ch.sample_count, 6u);
    EXPECT_EQ(ch.lines_written, 6u);
    // The sums cover the six written samples alone: 13 here and 229 for the squares. The -9 beyond
    // the limit must not become the minimum below.
    EXPECT_DOUBLE_EQ(ch.qcc_sum, -5 + 0 + 7 - 5 + 7 + 9);
    EXPECT_DOUBLE_EQ(ch.qcc_sum_sq, 25 + 0 + 49 + 25 + 49 + 81);
    EXPECT_EQ(ch.qcc_min, -5);
    EXPECT_EQ(ch.qcc_min_at, 1u);  // ties keep the earlier place
    EXPECT_EQ(ch.qcc_max, 9);
    EXPECT_EQ(ch.qcc_max_at, 6u);
    std::fflush(ch.file);
    std::rewind(ch.file);
    char text[64] = {};
    // Four bytes for each "-5" line and three for each of the other four lines, so 2 * 4 + 4 * 3 =
    // 20.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, ch.file), 20u);
    EXPECT_STREQ(text, "-5\r\n0\r\n7\r\n-5\r\n7\r\n9\r\n");
    std::fclose(ch.file);
}

// What a channel's file holds after the samples went through Asc_data_out.
std::string written_lines(const std::vector<int32_t>& x) {
    state_reset();
    ::Run.Smp_skip = 0;
    CHNLST_T ch{};
    Qcc_init(&ch);
    ch.file = std::tmpfile();
    if (!ch.file) return "no file";
    // The count is 16 bits wide, so one call can take at most 65535 samples.
    Asc_data_out(&ch, x.data(), uint16_t(x.size()));
    std::fflush(ch.file);
    std::rewind(ch.file);
    std::string text;
    char chunk[4096];
    // The text may be longer than one chunk, so reading goes on until nothing comes back.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, ch.file)) > 0;) text.append(chunk, n);
    std::fclose(ch.file);
    return text;
}

TEST(TraceWriter, CountsOfEveryLengthAndSign) {
    // Values on both sides of many changes in digit count, with either sign. The smallest 32-bit
    // number is written as -2147483647 - 1, since 2147483648 does not fit an int; its negation
    // does not fit either, so a writer that simply flips the sign fails on it.
    const std::vector<int32_t> x = {
        0,           1,         -1,         9,          -9,          10,         -10,
        99,          -99,       100,        -100,       999,         1000,       -1000,
        9999,        -9999,     10000,      -10000,     99999,       100000,     999999,
        1000000,     9999999,   10000000,   -10000000,  99999999,    -99999999,  100000000,
        -100000000,  999999999, 1000000000, 1234567890, -1234567890, 2147483647, -2147483647 - 1,
        -2147483647, 40302,     -7060504};
    EXPECT_EQ(written_lines(x),
              "0\r\n1\r\n-1\r\n9\r\n-9\r\n10\r\n-10\r\n99\r\n-99\r\n100\r\n-100\r\n999\r\n"
              "1000\r\n-1000\r\n9999\r\n-9999\r\n10000\r\n-10000\r\n99999\r\n100000\r\n999999\r\n"
              "1000000\r\n9999999\r\n10000000\r\n-10000000\r\n99999999\r\n-99999999\r\n100000000\r\n"
              "-100000000\r\n999999999\r\n1000000000\r\n1234567890\r\n-1234567890\r\n2147483647\r\n"
              "-2147483648\r\n-2147483647\r\n40302\r\n-7060504\r\n");
}

TEST(TraceWriter, LongestLinesAcrossTheWriteBuffer) {
    // More lines than one write takes, of every width, the widest most.
    std::vector<int32_t> x;
    std::string want;
    for (int i = 0; i < 2600; ++i) {
        // Two of three values lie just above the 32-bit minimum and give the longest lines: 11
        // characters plus CR and LF. The rest vary in width and sign, so line ends fall at
        // changing places in the buffer.
        int32_t v = i % 3 ? -2147483647 - 1 + i : int32_t(i * 7919) * (i % 2 ? 1 : -1);
        x.push_back(v);
        want += std::to_string(v) + "\r\n";
    }
    EXPECT_EQ(written_lines(x), want);
}

TEST_F(TraceFiles, MainPathWholeFile) {
    Events e;
    e.eh();
    e.dt(2, 0, {-5, 0, 7});
    e.dt(2, 30, {123456, -2147483647 - 1, 2147483647});
    e.et();
    ASSERT_EQ(convert(e.file), 0) << console;
    // The trace file must be the sole entry: no log, no temporary and no second name.
    EXPECT_EQ(listing(), std::vector<std::string>{MAIN_NAME});
    kvtest::expect_fixture("tracefiles/main.atr", out(MAIN_NAME));
}

TEST_F(TraceFiles, HeaderGrowsWhenTheRateArrivesAfterCreation) {
    // No event header: 0.0000 at creation, the estimate at the end.
    Events e;
    e.dt(0, 0, {1, 2, 3});
    // Three samples in 30 ms are the pace of 100 a second. The rate line written at creation is
    // too short for the estimate, so the sample lines have to move back to make room.
    e.dt(0, 30, {-1, -2, -3});
    ASSERT_EQ(convert(e.file), 0) << console;
    kvtest::expect_fixture("tracefiles/grow.atr", out("2003123101530250_01A2B_1_1.atr"));
}

TEST_F(TraceFiles, HeaderShrinksWhenTheRateLineGetsShorter) {
    Events e;
    e.body.rate = "1000";
    e.eh();
    e.dt(0, 0, {1, 2, 3});
    e.dt(0, 3, {-1, -2, -3});
    // Changed after the file was created: "1000.0000" becomes "50.0000", two characters less. The
    // samples must move forward and the file must lose its old tail.
    e.body.rate = "50";
    e.et();
    ASSERT_EQ(convert(e.file), 0) << console;
    kvtest::expect_fixture("tracefiles/shrink.atr", out("2003123101530250_STA01_1_1.atr"));
}

TEST_F(TraceFiles, LongFileKeepsEverySampleLineWhenTheHeaderChangesLength) {
    // Files far larger than one block of the move, both ways.
    struct Case {
        const char* first;
        const char* last;
        const char* line;
    } cases[] = {
        {"50", "1000", "$Rate=1000.0000\r\n"},
        {"1000", "50", "$Rate=50.0000\r\n"},
    };
    for (const Case& k : cases) {
        Events e;
        e.body.rate = k.first;
        e.eh();
        std::vector<int32_t> all;
        for (int n = 0; n < 400; ++n) {
            std::vector<int32_t> x(250);
            // Follows one running index through all 400 packets, so a block that is lost, doubled
            // or moved to the wrong place changes the text. The largest value, 99999 * 7919 -
            // 1000000, is about 791 million and fits 32 bits.
            for (int i = 0; i < 250; ++i) x[i] = (n * 250 + i) * 7919 - 1000000;
            e.dt(0, n * 250, x);
            all.insert(all.end(), x.begin(), x.end());
        }
        e.body.rate = k.last;
        e.et();
        ASSERT_EQ(convert(e.file), 0) << console;
        std::string text = out("2003123101530250_STA01_1_1.atr");
        // The count is padded to ten characters, so rewriting it does not change the header's
        // length; the rate line does that.
        EXPECT_EQ(text.find("$Samples=100000    \r\n"), 40u) << k.last;
        EXPECT_NE(text.find(k.line), std::string::npos);
        size_t first_sample = text.find("$LLA=");
        // $LLA is the last header line, so the samples start right after its line end.
        first_sample = text.find("\r\n", first_sample) + 2;
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of 100000 lines.
        EXPECT_TRUE(text.substr(first_sample) == lines(all)) << k.last;
        // With the file still there, the next case would get a name with a letter instead of the
        // one it reads.
        std::remove(dir.file("out/2003123101530250_STA01_1_1.atr").c_str());
    }
}

TEST_F(TraceFiles, SkipAndLimitCountTheLinesWritten) {
    std::vector<int32_t> p1(100), p2(100), p3(100);
    for (int i = 0; i < 100; ++i) {
        p1[i] = i + 1;
        p2[i] = i + 101;
        p3[i] = i + 201;
    }
    auto cut = [](const std::vector<int32_t>& x, int from, int to) {
        return std::vector<int32_t>(x.begin() + from, x.begin() + to);
    };
    auto join = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        // -T150 drops all of p1 and 50 of p2, leaving 50 + 100 lines. -S120 keeps p1 and 20 of p2.
        // -T0x32 with -S020 skips 50 and then keeps 16, since 020 is octal: the limit counts
        // written lines, not those skipped.
        std::vector<std::string> sw;
        std::vector<int32_t> kept;
        const char* count;
    } cases[] = {
        {{"-T150"}, join(cut(p2, 50, 100), p3), "$Samples=150       \r\n"},
        {{"-S120"}, join(p1, cut(p2, 0, 20)), "$Samples=120       \r\n"},
        {{"-T0x32", "-S020"}, cut(p1, 50, 66), "$Samples=16        \r\n"},
    };
    // The header of a channel-0 file of this event, less its count line.
    std::string header = testsupport::read_fixture("tracefiles/badseq.atr");
    // The fixture holds the same header followed by the samples 1 to 6. Cutting off the length of
    // those lines leaves the header alone.
    header.resize(header.size() - lines({1, 2, 3, 4, 5, 6}).size());
    const std::string count6 = "$Samples=6         \r\n";
    for (const Case& k : cases) {
        Events e;
        e.eh();
        e.dt(0, 0, p1);
        e.dt(0, 1000, p2);
        e.dt(0, 2000, p3);
        e.et();
        ASSERT_EQ(convert(e.file, k.sw), 0) << console;
        std::string expected = header;
        // The old and new count lines are equally long thanks to the padding, so the rest of the
        // header stays where it is.
        expected.replace(expected.find(count6), count6.size(), k.count);
        EXPECT_EQ(out("2003123101530250_STA01_1_1.atr"), expected + lines(k.kept)) << k.sw[0];
        std::remove(dir.file("out/2003123101530250_STA01_1_1.atr").c_str());
    }
}

TEST_F(TraceFiles, ChannelAboveTheEventHeaderTable) {
    // The event header describes channels 1 to 32: channel 41 keeps its
    // defaults and shows a blank bit weight.
    Events e;
    e.eh();
    // Packet channel 40 is shown as 41: in decimal in $ChnID, and as hexadecimal 29 in the file
    // name.
    e.dt(40, 0, {9});
    e.et();
    ASSERT_EQ(convert(e.file), 0) << console;
    std::string text = out("2003123101530250_STA01_1_29.atr");
    EXPECT_NE(text.find("$ChnID=1A2B:0012:01:41\r\n"), std::string::npos);
    EXPECT_NE(text.find("$BitWeight=        \r\n$Gain= 1.000\r\n$SensorVPU= 0.000 "), std::string::npos);
}

TEST_F(TraceFiles, WithoutHeaderOnlySampleLines) {
    Events e;
    e.dt(0, 0, {-5, 0, 7});
    e.dt(0, 30, {8});
    // Without a header there is nothing to rewrite at the close, so the second packet's line
    // simply follows the first three. With no event header the station is unknown and the unit
    // number, padded to five digits, takes its place in the name.
    ASSERT_EQ(convert(e.file, {"-HN"}), 0) << console;
    EXPECT_EQ(out("2003123101530250_01A2B_1_1.atr"), "-5\r\n0\r\n7\r\n8\r\n");
}

TEST_F(TraceFiles, OutOfSequenceEventCountsTheLinesItHolds) {
    Events e;
    e.eh();
    e.dt(0, 0, {1, 2, 3});
    e.dt(0, 30, {4, 5, 6});
    // The packets after the gap are not written: the file keeps samples 1 to 6, and the header
    // must count those and not the ten received.
    e.skip_seq(1);
    e.dt(0, 60, {7, 8, 9});
    e.dt(0, 90, {10});
    e.et();
    ASSERT_EQ(convert(e.file), 0) << console;
    kvtest::expect_fixture("tracefiles/badseq.atr", out("2003123101530250_STA01_1_1.atr"));
}

TEST_F(TraceFiles, NoSamplesNoFilesAndNoReopenAtTheClose) {
    // Also for an out-of-sequence event, whose channels count as full:
    // with no trace file there is nothing to gather, so no gathered file.
    for (bool bad : {false, true}) {
        Events e;
        e.eh();
        e.dt(0, 0, {1, 2, 3});
        if (bad) e.skip_seq(1);
        e.dt(1, 0, {1, 2, 3});
        e.et();
        // A limit of 0 means that no sample line is written, and so no trace file is created, not
        // even one with a header.
        ASSERT_EQ(convert(e.file, {"-S0", "-GY"}), 0) << console;
        EXPECT_EQ(listing(), std::vector<std::string>{}) << bad;
        // The close must not try to open files that were not made, nor complain about them.
        EXPECT_EQ(console.find("Could not re-open"), std::string::npos) << console;
        EXPECT_EQ(console.find("Chan structure"), std::string::npos);
    }
}

// Channels 2, 0 and 1 of one event, in that order, with one sample each.
Events out_of_ring_order() {
    Events e;
    e.eh();
    e.dt(2, 0, {20});
    e.dt(0, 0, {0});
    e.dt(1, 0, {10});
    e.et();
    return e;
}

TEST_F(TraceFiles, GatheredInRingOrderFromTheLowestChannel) {
    Events e = out_of_ring_order();
    ASSERT_EQ(convert(e.file, {"-GY"}), 0) << console;
    // Gathering removes the trace files it has joined, so a single file is left.
    EXPECT_EQ(listing(), std::vector<std::string>{"2003123101530250_STA01_1.adt"});
    kvtest::expect_fixture("tracefiles/gathered.adt", out("2003123101530250_STA01_1.adt"));

    // Created 0, 2, 1: gathered 0, 2, 1.
    Events f;
    f.eh();
    f.dt(0, 0, {0});
    f.dt(2, 0, {20});
    f.dt(1, 0, {10});
    f.et();
    // Frees the name for the second run, which would otherwise write to a name with a letter.
    std::remove(dir.file("out/2003123101530250_STA01_1.adt").c_str());
    ASSERT_EQ(convert(f.file, {"-GY"}), 0) << console;
    std::string text = out("2003123101530250_STA01_1.adt");
    size_t c0 = text.find(":01:01\r\n"), c1 = text.find(":01:02\r\n"), c2 = text.find(":01:03\r\n");
    EXPECT_LT(c0, c2);
    EXPECT_LT(c2, c1);
    // `npos` is the largest value, so this check together with the two before it proves that all
    // three channels were found.
    EXPECT_NE(c1, std::string::npos);
}

// The copy inside the system refused at once or after part of a file: the
// rest goes through the buffer and the gathered file is the same.
int Copy_calls = 0;
// Refuses at once with EXDEV, the error for files on different file systems, so everything must go
// through the buffer.
ssize_t refused(int, off_t*, int, off_t*, size_t, unsigned) {
    ++Copy_calls;
    errno = EXDEV;
    return -1;
}
// Odd calls copy up to 100 bytes and even calls fail. The buffer copy therefore has to take over
// in the middle of a file, at the offsets the first call has moved on.
ssize_t part_then_refused(int in, off_t* off_in, int out, off_t* off_out, size_t, unsigned flags) {
    if (++Copy_calls % 2 == 0) {
        errno = ENOSYS;
        return -1;
    }
    return ::copy_file_range(in, off_in, out, off_out, 100, flags);
}
// Does the real copy and counts the calls, to show that the system's copy is used at all.
ssize_t counted(int in, off_t* off_in, int out, off_t* off_out, size_t len, unsigned flags) {
    ++Copy_calls;
    return ::copy_file_range(in, off_in, out, off_out, len, flags);
}

TEST_F(TraceFiles, GatheredTheSameWhetherCopiedInsideTheSystemOrNot) {
    Events e = out_of_ring_order();
    for (auto copy : {counted, refused, part_then_refused}) {
        Copy_calls = 0;
        Kv_options.Copy_range = copy;
        std::remove(dir.file("out/2003123101530250_STA01_1.adt").c_str());
        ASSERT_EQ(convert(e.file, {"-GY"}), 0) << console;
        // At least one attempt for each of the three trace files; one refusal does not stop the
        // next file from trying.
        EXPECT_GE(Copy_calls, 3);
        EXPECT_EQ(listing(), std::vector<std::string>{"2003123101530250_STA01_1.adt"});
        kvtest::expect_fixture("tracefiles/gathered.adt", out("2003123101530250_STA01_1.adt"));
    }
}

TEST_F(TraceFiles, GatheredFileNeverReplacesAnEarlierOne) {
    Events e;
    e.eh();
    e.dt(0, 0, {0});
    e.dt(2, 0, {20});
    e.dt(1, 0, {10});
    e.et();
    dir.write("out/2003123101530250_STA01_1.adt", "earlier event\r\n");
    ASSERT_EQ(convert(e.file, {"-GY"}), 0) << console;
    // The plain name was taken beforehand, so the first run writes the name with A and the second
    // the one with B.
    ASSERT_EQ(convert(e.file, {"-GY"}), 0) << console;
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"2003123101530250_STA01_1.adt", "2003123101530250_STA01_1A.adt",
                                        "2003123101530250_STA01_1B.adt"}));
    EXPECT_EQ(out("2003123101530250_STA01_1.adt"), "earlier event\r\n");
    // The two runs read the same packets, so their files match, and neither was appended to the
    // other.
    EXPECT_EQ(out("2003123101530250_STA01_1A.adt"), out("2003123101530250_STA01_1B.adt"));

    // All 25 names taken: status 23, and the trace files stay.
    for (char c = 'C'; c <= 'X'; ++c)
        dir.write(std::string("out/2003123101530250_STA01_1") + c + ".adt", "x");
    EXPECT_EQ(convert(e.file, {"-GY"}), 23);
    EXPECT_NE(console.find("Unable to create an unique filename."), std::string::npos);
    EXPECT_TRUE(dir.exists("out/2003123101530250_STA01_1_1.atr"));
    EXPECT_TRUE(dir.exists("out/2003123101530250_STA01_1_2.atr"));
    EXPECT_TRUE(dir.exists("out/2003123101530250_STA01_1_3.atr"));
}

TEST_F(TraceFiles, NothingGatheredAndTraceFilesKept) {
    struct Case {
        const char* why;
        std::vector<std::string> sw;
        long long eh_first_ms;  // event header's first-sample time against T0
        std::vector<std::string> kept;
    } cases[] = {
        // The event's latest packet wrote nothing (all skipped).
        {"current channel empty",
         {"-T2", "-GY"},
         0,
         {"2003123101530250_STA01_1_1.atr", "2003123101530250_STA01_1_2.atr"}},
    };
    for (const Case& k : cases) {
        Events e;
        e.body.first_time = T0.plus_ms(k.eh_first_ms).text();
        e.eh();
        // The skip of two applies to each channel by itself. Channel 0 keeps its third sample,
        // while the one sample of channel 1 is dropped and its file holds a header alone. That
        // channel is the event's current one, so nothing is gathered.
        e.dt(0, 0, {1, 2, 3});
        e.dt(1, 0, {4});
        e.et();
        ASSERT_EQ(convert(e.file, k.sw), 0) << console;
        std::vector<std::string> files = data_files();
        EXPECT_EQ(files, k.kept) << k.why;
        // The headers were still rewritten, and nothing was said about it.
        EXPECT_NE(out(k.kept[0]).find("$Rate=100.0000\r\n"), std::string::npos) << k.why;
        EXPECT_EQ(console.find("!!!"), std::string::npos) << console;
        // Clears the kept files so that a further case in the table would start with the same
        // names free.
        for (const std::string& n : k.kept) std::remove(dir.file("out/" + n).c_str());
        ::rmdir(dir.file("out/2003_123/10").c_str());
        ::rmdir(dir.file("out/2003_123").c_str());
    }
}

// The event header's time is a second before the first packet's: the
// gathered file's directory is one that no trace file made.
TEST_F(TraceFiles, GatheredFileGetsTheDirectoryOfTheEventTime) {
    Events e;
    // The event starts at 10:15:29.250 and the first packet at 10:15:30.250. With -P4 the trace
    // files go to 10_15_30, so the gather has to make 10_15_29 itself.
    e.body.first_time = T0.plus_ms(-1000).text();
    e.eh();
    e.dt(0, 0, {1, 2, 3});
    e.dt(1, 0, {4});
    e.et();
    ASSERT_EQ(convert(e.file, {"-P4", "-GY"}), 0) << console;
    EXPECT_EQ(data_files(), std::vector<std::string>{"2003_123/10_15_29/2003123101529250_STA01_1.adt"});
    EXPECT_EQ(console.find("!!!"), std::string::npos) << console;
}

// No name left for the gathered file: the console and the unit log say so,
// every trace file stays, and the run ends with status 23.
TEST_F(TraceFiles, NoGatheredNameLeftKeepsTheTraceFiles) {
    Events e;
    e.eh();
    e.dt(0, 0, {1, 2, 3});
    e.dt(1, 0, {4});
    e.et();
    dir.write("out/2003123101530250_STA01_1.adt", "x");
    // Together with the plain name these 24 letters use up all 25 names the gathered file could
    // take.
    for (char c = 'A'; c <= 'X'; ++c)
        dir.write(std::string("out/2003123101530250_STA01_1") + c + ".adt", "x");
    ASSERT_EQ(convert(e.file, {"-LY", "-GY"}), 23) << console;
    const std::string why = "Every name for '" + dir.file("out/2003123101530250_STA01_1.adt") +
                            "' is taken; the trace files stay.";
    EXPECT_TRUE(console.ends_with("\n\nERROR!!!!!\n   Unable to create an unique filename.\n   " + why))
        << console;
    // The reason must be the last line of the unit log, so it is written out before the run ends.
    // -LY is given above because `convert` turns logs off.
    EXPECT_TRUE(out("ID1A2B.kvl").ends_with(why + "\r\n"));
    EXPECT_TRUE(dir.exists("out/2003123101530250_STA01_1_1.atr"));
    EXPECT_TRUE(dir.exists("out/2003123101530250_STA01_1_2.atr"));
}

// Channel 1's file out of reach under the name its record holds: gone, or
// a directory that the record takes for its own (it opens, and every read
// of it fails).
TEST_F(TraceFiles, ATraceFileThatCannotBeReadAgainLeavesNoGatheredFile) {
    for (bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "gone" : "read error");
        // This test calls the trace routines directly instead of running a conversion, so it has
        // to set up the global state and the unit and event records by hand.
        kvtest::fresh_state(dir.file("out"));
        ::Run.Flag_info.gather = 1;
        UNITLST_T unit{};
        unit.unit_id = 0x1A2B;
        EVTLST_T ev{};
        ev.unit = &unit;
        ev.unit_id = 0x1A2B;
        ev.event_no = 12;
        ev.lo_channel = 99;
        ev.time_quality = -1;
        ev.sample_rate = 100.0f;
        ev.eh_seen = 1;
        std::memcpy(ev.station, "STA01", 6);
        std::memset(ev.chn_info, ' ', sizeof ev.chn_info);
        std::vector<CHNLST_T*> made;
        for (unsigned n = 0; n < 3; ++n) {
            kvgen::Header h;
            h.unit = 0x1A2B;
            h.time = T0;
            h.event = 12;
            h.channel = n;
            h.samples = 1;
            kvgen::Packet p(h);
            CHNLST_T* c = Chn_find(&ev, p.data());
            int32_t x = int32_t(10 * n);
            Asc_data_out(c, &x, 1);
            // Closed so that `Asc_merge` has to open the file again by its name, which is where
            // both failures arise.
            Chn_file_close(c);
            made.push_back(c);
        }
        // Kept before the record's name is overwritten: the content check and the clean-up at the
        // end need the real file.
        std::string real1 = made[1]->file_name;
        const std::string lost = dir.file(gone ? "out/gone.atr" : "out/a-directory");
        std::snprintf(made[1]->file_name, sizeof made[1]->file_name, "%s", lost.c_str());
        if (!gone) {
            ASSERT_EQ(::mkdir(lost.c_str(), 0777), 0);
            dir.write("out/a-directory/x", "");
            struct stat st;
            ASSERT_EQ(::stat(lost.c_str(), &st), 0);
            // The record recognises its file by device and inode. Giving it those of the directory
            // gets past that check, so that the failure comes from the read and not from the
            // comparison.
            made[1]->file_id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
        }
        // Taken after the lost name is in place, so that equality below means the merge neither
        // added nor removed anything.
        const auto before = listing();
        int status = 0;
        testing::internal::CaptureStdout();
        try {
            Asc_merge(&ev);
        } catch (const KvExit& e) {
            status = e.status;
        }
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 21);
        EXPECT_TRUE(said.ends_with("\nFile read error for '" + lost +
                                   (gone ? "': gone, or no longer the file this run made" : "'")))
            << said;
        // The merge must have closed and forgotten its own output file before the error left it.
        EXPECT_EQ(ev.evt_file, nullptr);
        if (gone) {
            EXPECT_EQ(Cvt.N_opn_fls, 0);
        }
        // No gathered file, not even a part of one, and every trace file stays.
        EXPECT_EQ(listing(), before);
        // Three trace files, and in the second pass the directory and the file inside it as well.
        EXPECT_EQ(before.size(), gone ? 3u : 5u);
        EXPECT_TRUE(testsupport::read_file(real1).ends_with("10\r\n"));
        // Each file is removed before its record is freed, because the name is stored in the
        // record. Record 1 holds the false name, so its real file is left out here and removed
        // through `real1`. The second pass then finds the same names free.
        for (CHNLST_T* c : made) {
            if (c != made[1]) remove_kv(c->file_name);
            Chn_free(c);
        }
        EXPECT_EQ(Cvt.N_opn_fls, 0);
        ::unlink(real1.c_str());
    }
}

TEST_F(TraceFiles, PathAndNameOptions) {
    struct Case {
        // By default a station that is not blank names the file, otherwise the unit number does;
        // -N2 uses even a blank station, as five underscores. -P1 to -P4 add a year and day
        // directory, then one for the hour, hour and minute, or hour, minute and second. Blanks,
        // slashes and control bytes become underscores; dots stay, since without a slash they
        // cannot lead out of the directory.
        std::vector<std::string> sw;
        const char* station;
        std::vector<std::string> names;
    } cases[] = {
        {{}, "AB CD", {"2003123101530250_AB_CD_1_1.atr"}},
        {{"-N0"}, "     ", {"2003123101530250_01A2B_1_1.atr"}},
        {{"-NI"}, "AB CD", {"2003123101530250_01A2B_1_1.atr"}},
        {{"-N2"}, "     ", {"2003123101530250_______1_1.atr"}},
        {{"-P1"}, "AB CD", {"2003_123/2003123101530250_AB_CD_1_1.atr"}},
        {{"-P2", "-GY"}, "AB CD", {"2003_123/10/2003123101530250_AB_CD_1.adt"}},
        {{"-P3"}, "AB CD", {"2003_123/10_15/2003123101530250_AB_CD_1_1.atr"}},
        {{"-P4", "-NS"}, "AB CD", {"2003_123/10_15_30/2003123101530250_AB_CD_1_1.atr"}},
        // Station bytes that would leave the directory.
        {{}, "../..", {"2003123101530250_.._.._1_1.atr"}},
        {{"-P1"}, "x/y\x01z", {"2003_123/2003123101530250_x_y_z_1_1.atr"}},
    };
    for (const Case& k : cases) {
        Events e;
        e.body.station = k.station;
        e.eh();
        e.dt(0, 0, {5});
        e.et();
        ASSERT_EQ(convert(e.file, k.sw), 0) << console;
        std::vector<std::string> files = data_files();
        EXPECT_EQ(files, k.names) << (k.sw.empty() ? "" : k.sw[0]) << " '" << k.station << "'";
        for (const std::string& n : listing()) std::remove(dir.file("out/" + n).c_str());
        // `rmdir` removes empty directories alone and the parent comes last, so a missing level
        // does no harm.
        for (const char* d :
             {"out/2003_123/10_15_30", "out/2003_123/10_15", "out/2003_123/10", "out/2003_123"})
            ::rmdir(dir.file(d).c_str());
    }
}

TEST_F(TraceFiles, HostileEventTimeKeepsTheGatheredFileInThePath) {
    // The event header's first-sample time comes before every packet time
    // and names the gathered file; its dots and slashes must not count.
    Events e;
    // Sixteen characters, as long as a real time. Dots and slashes sort before digits, so this
    // text wins as the earliest time. Each character becomes an underscore, and with the separator
    // before the station that makes 17.
    e.body.first_time = "../../../../etc/";
    e.eh();
    e.dt(0, 0, {5});
    e.et();
    ASSERT_EQ(convert(e.file, {"-GY"}), 0) << console;
    EXPECT_EQ(listing(), std::vector<std::string>{std::string(17, '_') + "STA01_1.adt"});
    std::vector<std::string> all = dir.list();
    // Looks at the whole scratch directory, so a file written outside the output path would be
    // seen as well.
    for (const std::string& n : all) EXPECT_TRUE(n == "in.kvp" || n.rfind("out", 0) == 0) << n;
}

// Units whose events end together: their ET packets come one after another
// and their gathers run at once. Two units share a station and a start, so
// that their gathered files want the same name.
const char* const Ending_together = R"(
seed 5
interleave on
unit 0A01 station STA01
unit 0A02 station STA01
unit 0A03 station STA03
unit 0A04 station STA04
event 1 unit 0A01 start 2008123140509250 rate 100
channel 0 samples 3000 encoding steim2 wave random 3000
channel 1 samples 3000 encoding 32 wave ramp 5 3
end
event 1 unit 0A02 start 2008123140509250 rate 100
channel 0 samples 3000 encoding steim1 wave random 300
channel 1 samples 3000 encoding 16 wave random 100
channel 2 samples 3000 encoding steim2 wave sine 2000 1.5
end
event 2 unit 0A03 start 2008123140509250 rate 100
channel 0 samples 3000 encoding steim2 wave random 70
end
event 3 unit 0A04 start 2008123140509250 rate 100
channel 1 samples 3000 encoding 32 wave random 5000
channel 0 samples 3000 encoding steim2 wave random 10
end
)";

std::string without_interleave(std::string scn) {
    // 14 is the length of the line with its newline. Without it the events come one after another
    // in the file, so their gathers cannot overlap.
    for (size_t at; (at = scn.find("interleave on\n")) != std::string::npos;) scn.erase(at, 14);
    return scn;
}

// The gathered files of the scenario's four events, in the order of their ET
// packets, and the trace files each joins, named as the interleaved packets
// name them.
const std::vector<std::pair<std::string, std::vector<std::string>>> Gathers_together = {
    {"2008123140509250_STA01_1.adt", {"2008123140509250_STA01_1_1.atr", "2008123140509250_STA01_1_2.atr"}},
    {"2008123140509250_STA01_1A.adt",
     {"2008123140509250_STA01_1A1.atr", "2008123140509250_STA01_1A2.atr", "2008123140509250_STA01_1_3.atr"}},
    {"2008123140509250_STA03_1.adt", {"2008123140509250_STA03_1_1.atr"}},
    {"2008123140509250_STA04_1.adt", {"2008123140509250_STA04_1_1.atr", "2008123140509250_STA04_1_2.atr"}},
};

// Runs the same four events interleaved and in sequence, and compares both with the trace files of
// a run that does not gather.
class GatheredAtOnce : public kvtest::OutputTest {
protected:
    void SetUp() override {
        kvtest::OutputTest::SetUp();
        kvgen::generate_scenario(Ending_together).save(dir.file("il.kvp"));
        kvgen::generate_scenario(without_interleave(Ending_together)).save(dir.file("seq.kvp"));
        // The threads of the process itself (a sanitizer's start with the
        // first one made) against which a run must leave none of its own.
        EXPECT_EQ(kvtest::kv({dir.file("il.kvp"), fresh("warm"), "-GY", "-VN"}).status, 0);
        // Counted after the warm-up run, so that threads which the process keeps for itself are
        // part of the figure.
        threads = kvtest::threads_now();
    }
    void TearDown() override {
        // The hook is shared by the whole process, so a failing copy left in place would break the
        // gathers of later tests.
        Kv_options.Copy_range = ::copy_file_range;
        kvtest::OutputTest::TearDown();
    }
    // Names in the output directory, dot names too.
    std::vector<std::string> names(const std::string& out) const {
        std::vector<std::string> n;
        DIR* d = ::opendir(out.c_str());
        while (const dirent* e = d ? ::readdir(d) : nullptr)
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) n.push_back(e->d_name);
        if (d) ::closedir(d);
        // The order in which `readdir` returns names is not defined, while the expected lists are
        // sorted.
        std::sort(n.begin(), n.end());
        return n;
    }
    // The trace files of the run without -GY: what each gathered file joins.
    std::string traces(const std::string& file) {
        // The run without -GY is made on first use and then kept. It reads the interleaved input,
        // because the letters in the names of the two STA01 units depend on the packet order.
        if (plain.empty()) {
            plain = fresh("plain");
            EXPECT_EQ(kvtest::kv({dir.file("il.kvp"), plain, "-VN"}).status, 0);
        }
        return dir.read("plain/" + file);
    }
    std::string plain;
    unsigned threads = 0;
};

TEST_F(GatheredAtOnce, SameFilesAsOneEventAtATime) {
    for (const char* in : {"il.kvp", "seq.kvp"}) {
        SCOPED_TRACE(in);
        const std::string out = fresh(std::string("out_") + in);
        const kvtest::Result r = kvtest::kv({dir.file(in), out, "-GY", "-VN"});
        ASSERT_EQ(r.status, 0) << r.out;
        // The gather threads must have ended by the time the run returns, not just have finished
        // their files.
        EXPECT_EQ(kvtest::threads_now(), threads);
        std::vector<std::string> expected{"ID0A01.kvl", "ID0A02.kvl", "ID0A03.kvl", "ID0A04.kvl",
                                          in == std::string("il.kvp") ? "il.kvl" : "seq.kvl"};
        for (const auto& [gathered, parts] : Gathers_together) {
            expected.push_back(gathered);
            std::string joined;
            // A gathered file is its trace files, headers included, joined in the listed order
            // with nothing between them.
            for (const std::string& t : parts) joined += traces(t);
            EXPECT_EQ(dir.read(std::string("out_") + in + "/" + gathered), joined) << gathered;
        }
        std::sort(expected.begin(), expected.end());
        // An exact list: the trace files must be gone and no temporary may be left, while the unit
        // logs and the global log, named after the input, remain.
        EXPECT_EQ(names(out), expected);
    }
}

// The copy of one trace file fails while the four gathers run at once: the
// run ends as the same failure does one event at a time, with no gathered
// file of that event nor any temporary left, and its trace files whole.
ssize_t fails_for_one(int in, off_t* off_in, int out, off_t* off_out, size_t len, unsigned flags) {
    char link[64], path[PATH_MAX + 1];
    // The hook receives a descriptor and no name, so it asks the system which file the descriptor
    // stands for.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", in);
    const ssize_t n = ::readlink(link, path, PATH_MAX);
    // `readlink` adds no terminator; the array has one byte to spare for it. A failed call gives
    // an empty path, which does not match the name below.
    path[n < 0 ? 0 : n] = '\0';
    if (std::string(path).ends_with("/2008123140509250_STA03_1_1.atr")) {
        *off_in = -1;  // where the copy through the buffer cannot go on from
        errno = EIO;
        return -1;
    }
    return ::copy_file_range(in, off_in, out, off_out, len, flags);
}

TEST_F(GatheredAtOnce, CopyFailingInOneGatherEndsAsOneEventAtATime) {
    Kv_options.Copy_range = fails_for_one;
    for (const char* in : {"il.kvp", "seq.kvp"}) {
        SCOPED_TRACE(in);
        const std::string out = fresh(std::string("out_") + in);
        const kvtest::Result r = kvtest::kv({dir.file(in), out, "-GY", "-VN"});
        // Whether the failure happens in a thread beside others or in a lone gather, status and
        // last message must be the same.
        EXPECT_EQ(r.status, 21);
        EXPECT_TRUE(r.out.ends_with("\nFile read error for '" + out + "/2008123140509250_STA03_1_1.atr'"))
            << r.out;
        EXPECT_EQ(kvtest::threads_now(), threads);
        const std::vector<std::string> left = names(out);
        // Temporaries have names that start with a dot, so one left by the failed or a dropped
        // gather is counted here.
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }),
                  0);
        // The events before it are gathered, the one that failed is not.
        for (unsigned i = 0; i < 2; ++i) {
            std::string joined;
            for (const std::string& t : Gathers_together[i].second) joined += traces(t);
            EXPECT_EQ(dir.read(std::string("out_") + in + "/" + Gathers_together[i].first), joined);
        }
        EXPECT_FALSE(dir.exists(std::string("out_") + in + "/2008123140509250_STA03_1.adt"));
        // The event after the failing one must not be gathered in either run. In sequence the run
        // has stopped before reaching it.
        EXPECT_FALSE(dir.exists(std::string("out_") + in + "/2008123140509250_STA04_1.adt"));
        // The failed gather must leave its source whole, since that file is then the sole copy of
        // the samples.
        EXPECT_EQ(dir.read(std::string("out_") + in + "/2008123140509250_STA03_1_1.atr"),
                  traces("2008123140509250_STA03_1_1.atr"));
    }
    // Interleaved, the event queued after it is dropped: its trace files stay.
    for (const std::string& t : Gathers_together[3].second)
        EXPECT_EQ(dir.read("out_il.kvp/" + t), traces(t)) << t;
}

}  // namespace
