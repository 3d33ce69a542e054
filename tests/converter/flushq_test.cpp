// The flushes of the units left, and the output behind them, done by the
// writer thread: files, console and status are those of everything done at
// once, a failed write included; the thread runs only for a run whose units
// change, and never outlives it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kv_test.h"
#include "kvgen.h"
#include "scenario.h"
#include "state.h"
#include "tool_run.h"

namespace {

// Two units of two channels each, merged by time: the unit changes every
// second packet. Without interleave, one unit after the other. The second
// channel's file is the larger, and is flushed first at a switch: one that
// fails is followed by one with lines to hand over.
std::string two_units(bool interleave) {
    std::string scn = interleave ? "seed 5\ninterleave on\n" : "seed 5\n";
    for (const char* u : {"1A2B", "1B00"})
        scn += std::string("unit ") + u + " station S" + u + "\nevent 4 unit " + u +
               " start 2008123140509250 rate 100\n"
               "channel 0 samples 20000 encoding 32 wave ramp 5 3\n"
               "channel 1 samples 20000 encoding 32 wave random 3000\nend\n";
    return scn;
}

struct Outcome {
    int status;
    std::string console;
    std::vector<std::string> files;  // name, then the content, masked
};

// A writer slower than the decoding: the jobs of many packets wait, and
// their bytes go round the queue's ring.
void slow_job() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

class FlushWriter : public kvtest::OutputTest {
protected:
    void input(bool interleave) { save(kvgen::generate_scenario(two_units(interleave))); }

    // A run in process into a fresh directory, under a file size limit
    // when one is given.
    Outcome convert(const std::string& name, std::vector<std::string> sw, bool writer, rlim_t limit = 0) {
        const std::string out = fresh(name);
        sw.insert(sw.end(), {dir.file("in.kvp"), out});
        Kv_options.Flush_writer = writer;
        Kv_options.Writer_job = slow ? slow_job : nullptr;
        const kvtest::Result r = [&] {
            const kvtest::FileSizeLimit in_force(limit);
            return kvtest::kv(sw);
        }();
        Kv_options.Writer_job = nullptr;
        // The output path, the one difference of two runs, is masked.
        auto masked = [&out](std::string text) {
            for (size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "OUT");
            return kvtest::masked(text);
        };
        Outcome o{r.status, masked(r.out), {}};
        const std::string prefix = name + "/";
        for (const std::string& f : dir.list()) {
            struct stat st;
            if (f.rfind(prefix, 0) == 0 && stat(dir.file(f).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                o.files.push_back(f.substr(prefix.size()) + "\n" + masked(dir.read(f)));
        }
        return o;
    }

    bool slow = false;
};

void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.console, b.console);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i)
        EXPECT_EQ(a.files[i], b.files[i]) << a.files[i].substr(0, a.files[i].find('\n'));
}

// The size of the largest file whose name ends (or, with ends false, does
// not end) in ext.
long long largest(const Outcome& o, const std::string& ext, bool ends = true) {
    long long n = 0;
    for (const std::string& f : o.files) {
        const size_t cut = f.find('\n');
        if (f.substr(0, cut).ends_with(ext) == ends) n = std::max(n, (long long)(f.size() - cut - 1));
    }
    return n;
}

// The trace file of a unit left fails at a flush on the writer (a size
// limit stands in for a full disk): status 22 naming it, the console and
// every file as when the flushes are done at once, the console lines of
// the packets after it (-V) not written.
TEST_F(FlushWriter, FailedFlushEndsTheRunAsAFlushDoneAtOnce) {
    input(true);
    const Outcome whole = convert("whole", {}, true);
    ASSERT_EQ(whole.status, 0) << whole.console;
    const long long trace = largest(whole, ".atr"), others = largest(whole, ".atr", false);
    ASSERT_LT(others, trace / 2);
    const std::vector<std::string> switch_sets[] = {{}, {"-VN", "-GY", "-QY"}};
    int n = 0;
    for (const auto& sw : switch_sets) {
        SCOPED_TRACE(sw.empty() ? "default switches" : sw[1]);
        const std::string k = std::to_string(n++);
        const Outcome at_once = convert("at-once" + k, sw, false, rlim_t(trace / 2));
        // The jobs of a slow writer wait, the failing one behind many.
        for (const bool slow_writer : {false, true}) {
            SCOPED_TRACE(slow_writer ? "slow writer" : "writer");
            slow = slow_writer;
            const Outcome later =
                convert((slow_writer ? "slowed" : "prompt") + k, sw, true, rlim_t(trace / 2));
            EXPECT_EQ(later.status, 22);
            EXPECT_NE(later.console.find("\nFile write error for 'OUT/2008123140509250_S1"),
                      std::string::npos)
                << later.console;
            EXPECT_TRUE(later.console.ends_with(".atr'")) << later.console;
            expect_same(later, at_once);
        }
    }
}

// The run's log fails while the data packets' output waits behind the
// writer's jobs (-S keeps the trace files small, so the log reaches the
// size limit first): the run ends as when everything is done at once,
// status 22 naming the log, whatever the writer's pace.
TEST_F(FlushWriter, FailedLogWriteBehindTheJobsEndsTheRunAsOneDoneAtOnce) {
    input(true);
    const std::vector<std::string> sw{"-S300", "-VN"};
    const Outcome whole = convert("whole", sw, true);
    ASSERT_EQ(whole.status, 0) << whole.console;
    const long long log = largest(whole, "in.kvl"), trace = largest(whole, ".atr");
    ASSERT_LT(trace, log / 2);
    // Names of one length: the log holds the output path and is cut at a size.
    const Outcome at_once = convert("once", sw, false, rlim_t(log / 2));
    EXPECT_EQ(at_once.status, 22);
    EXPECT_TRUE(at_once.console.ends_with("in.kvl'")) << at_once.console;
    for (const bool slow_writer : {false, true}) {
        SCOPED_TRACE(slow_writer ? "slow writer" : "writer");
        slow = slow_writer;
        expect_same(convert(slow_writer ? "slow" : "fast", sw, true, rlim_t(log / 2)), at_once);
    }
}

// Byte for byte the same files whether the units change at nearly every
// packet or come one after the other; the same as flushes done at once.
TEST_F(FlushWriter, ManySwitchesGiveTheFilesOfUnitOrder) {
    for (const std::vector<std::string>& sw : {std::vector<std::string>{}, {"-GY", "-P2"}}) {
        SCOPED_TRACE(sw.empty() ? "default switches" : "-GY -P2");
        const std::string k = sw.empty() ? "" : "-g";
        input(false);
        const Outcome in_order = convert("in-order" + k, sw, true);
        input(true);
        const Outcome merged = convert("merged" + k, sw, true);
        expect_same(merged, convert("merged-at-once" + k, sw, false));
        slow = true;
        expect_same(merged, convert("merged-slow" + k, sw, true));
        slow = false;
        ASSERT_EQ(merged.status, 0);
        ASSERT_EQ(merged.files.size(), in_order.files.size());
        for (size_t i = 0; i < merged.files.size(); ++i) {
            const std::string name = merged.files[i].substr(0, merged.files[i].find('\n'));
            // The logs list the packets in the order read.
            if (name.ends_with(".kvl")) continue;
            EXPECT_EQ(merged.files[i], in_order.files[i]) << name;
        }
    }
}

// The most threads seen when a stream is opened: the writer runs once the
// units change, never for one unit alone, and the gathers' own threads are
// joined before the next open. After a run, a fatal one too, none is left.
unsigned Threads_in_run = 0;
FILE* counting_open(int fd, const char* mode) {
    Threads_in_run = std::max(Threads_in_run, kvtest::threads_now());
    return ::fdopen(fd, mode);
}

TEST_F(FlushWriter, TheThreadRunsOnlyWhileUnitsChangeAndNeverOutlivesTheRun) {
    Kv_options.Stream_open = counting_open;
    const unsigned before = kvtest::threads_now();
    save(kvgen::generate_scenario(kvtest::two_channel_event(3000)));
    Threads_in_run = 0;
    EXPECT_EQ(convert("one", {"-GY"}, true).status, 0);
    EXPECT_EQ(Threads_in_run, before);
    EXPECT_EQ(kvtest::threads_now(), before);

    input(true);
    Threads_in_run = 0;
    const Outcome merged = convert("merged", {"-GY"}, true);
    EXPECT_EQ(merged.status, 0);
    // A thread sanitizer keeps one of its own once a thread was made.
    const unsigned after = kvtest::threads_now();
    EXPECT_EQ(Threads_in_run, after + 1);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(convert("cut" + std::to_string(run), {}, true, rlim_t(largest(merged, ".adt") / 4)).status,
                  22);
        EXPECT_EQ(kvtest::threads_now(), after);
    }
}

}  // namespace
