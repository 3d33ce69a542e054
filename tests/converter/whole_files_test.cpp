// Whatever happens around a run (a signal, a full disk, a file size or
// memory limit, its output directory changed under it, no lock to be had),
// every file it leaves is whole, or cut and saying so, and a status of 0
// means the whole run is there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "channels.h"
#include "chnlookup.h"
#include "kv_test.h"
#include "kvgen.h"
#include "scenario.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"
#include "tracefiles.h"

namespace {

using kvtest::kv;
using kvtest::Result;

using testsupport::kShadowSanitizer;

const std::string Small = kvtest::two_channel_event(900);
using kvtest::Gathered;
using kvtest::Trace0;
using kvtest::Trace1;

class WholeFiles : public kvtest::OutputTest {
protected:
    // Names directly in a directory below the scratch directory, dot names too.
    // (Links as they are: ScratchDir::list resolves them.)
    std::vector<std::string> names(const std::string& sub) const {
        std::vector<std::string> n;
        DIR* d = ::opendir(dir.file(sub).c_str());
        if (!d) return n;
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n.push_back(e->d_name);
        ::closedir(d);
        std::sort(n.begin(), n.end());
        return n;
    }
    kvtest::ProcessOptions process() const {
        kvtest::ProcessOptions opt;
        opt.console = dir.file("console");
        opt.env = {"KVU=none.ini"};
        ::unlink(opt.console.c_str());
        return opt;
    }
    // The reference: the same packets converted undisturbed.
    std::string reference(const std::vector<std::string>& sw, const std::string& name) {
        const std::string out = fresh("ref");
        std::vector<std::string> args = sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        EXPECT_EQ(kv(args).status, 0);
        return dir.read("ref/" + name);
    }
};

bool ends_with_crlf_lines(const std::string& trace, size_t* lines) {
    const size_t at = trace.find("$Samples=");
    if (at == std::string::npos) return false;
    *lines = 0;
    size_t pos = trace.find("$LLA=");
    pos = trace.find("\r\n", pos) + 2;
    for (size_t next; pos < trace.size(); pos = next + 2, ++*lines)
        if ((next = trace.find("\r\n", pos)) == std::string::npos) return false;
    return true;
}

// A trace file left by a run that failed: cut at a line end, its header
// counting 0 or the lines it holds.
void expect_honest_trace(const std::string& trace, const std::string& name) {
    size_t lines = 0;
    ASSERT_TRUE(ends_with_crlf_lines(trace, &lines)) << name;
    const unsigned long claimed = std::stoul(trace.substr(trace.find("$Samples=") + 9));
    EXPECT_TRUE(claimed == 0 || claimed == lines) << name << ": " << claimed << " of " << lines;
}

// SIGINT, SIGTERM or SIGHUP while the gathered file is copied: the part
// copied never stands under a gathered file's name, every trace file stays,
// and the next run takes the first name as if nothing had happened.
TEST_F(WholeFiles, SignalWhileGatheringLeavesNoCutGatheredFile) {
    save(kvgen::generate_scenario(R"(
unit 1A2B station STA01
event 12 unit 1A2B start 2008123140509250 rate 100
channel 0 samples 150000 encoding steim2 wave random 3000
channel 1 samples 150000 encoding steim2 wave random 2000
channel 2 samples 150000 encoding steim2 wave random 100
end
)"));
    const std::string whole = reference({"-GY"}, Gathered);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string sub = "out" + std::to_string(sig);
        fresh(sub);
        const pid_t pid = kvtest::start_kvtext({"-GY", "-VN", "in.kvp", sub}, dir.path(), process());
        const std::string temp = dir.file(sub + "/.kvtext-" + std::to_string(pid) + ".tmp");
        // Sent once the copy is under way, or at once when the run is done:
        // either way what is left must hold.
        struct stat st;
        for (long i = 0; i < 20000000; ++i) {
            if (::stat(temp.c_str(), &st) == 0 && st.st_size >= 65536) break;
            if (::stat(dir.file(sub + "/" + Gathered).c_str(), &st) == 0) break;
        }
        ::kill(pid, sig);
        const int status = kvtest::finish(pid);
        const std::vector<std::string> left = names(sub);
        for (const std::string& n : left)
            if (n.ends_with(".adt")) {
                EXPECT_EQ(dir.read(sub + "/" + n), whole) << n;
            }
        if (status != 0) {
            EXPECT_EQ(status, 128 + sig);
            for (const char* t : {"_1_1.atr", "_1_2.atr", "_1_3.atr"})
                EXPECT_TRUE(dir.exists(sub + "/2008123140509250_STA01" + std::string(t))) << t;
            // The rerun takes the first name: the leftover is no gathered file.
            const pid_t again = kvtest::start_kvtext({"-GY", "-VN", "in.kvp", sub}, dir.path(), process());
            EXPECT_EQ(kvtest::finish(again), 0);
            EXPECT_EQ(dir.read(sub + "/" + Gathered), whole);
        }
    }
}

// An event without a header: its rate line grows at the close, and the
// sample lines move. With no room for the growth (a file size limit just
// above the file as it is, SIGXFSZ at its default as a shell leaves it) the
// run ends with status 22 and the file is as it was before the close.
TEST_F(WholeFiles, HeaderThatCannotGrowLeavesTheFileAsItWas) {
    save(kvgen::generate_scenario(R"(
unit 1A2B station STA01
event 12 unit 1A2B start 2008123140509250 rate 100 eh no
channel 0 samples 3000 encoding steim2 wave sine 2000 1.5
end
)"));
    const std::string Bare = "2008123140509250_01A2B_1_1.atr";  // no station without a header
    const std::string done = reference({"-LN"}, Bare);
    ASSERT_NE(done.find("\r\n$Rate=100.0000\r\n"), std::string::npos);
    // As it was: the header of its creation, every sample line in place.
    const std::string lines = done.substr(done.find("\r\n", done.find("$LLA=")) + 2);
    const size_t before_size = done.size() - 2;
    fresh("out");
    kvtest::ProcessOptions opt = process();
    opt.file_size = (long long)(before_size) + 1;
    const pid_t pid = kvtest::start_kvtext({"-LN", "-VN", "in.kvp", "out"}, dir.path(), opt);
    EXPECT_EQ(kvtest::finish(pid), 22);
    EXPECT_NE(dir.read("console").find("\nFile write error for 'out/" + Bare + "'"), std::string::npos)
        << dir.read("console");
    const std::string left = dir.read("out/" + Bare);
    EXPECT_EQ(left.size(), before_size);
    EXPECT_NE(left.find("\r\n$Samples=0         \r\n$Rate=0.0000\r\n"), std::string::npos);
    EXPECT_TRUE(left.ends_with(lines));
}

// The header rewrite of an event without a header, as the routines do it at
// the event's close: one channel of many sample lines, its file made with
// the rate line "0.0000" and reopened for update with the rate known.
class HeaderRewrite : public WholeFiles {
protected:
    UNITLST_T unit{};
    EVTLST_T ev{};
    CHNLST_T* ch = nullptr;
    std::string before;

    void SetUp() override {
        WholeFiles::SetUp();
        kvtest::fresh_state(fresh("out"));
        unit.unit_id = 0x1A2B;
        ev.unit = &unit;
        ev.unit_id = 0x1A2B;
        ev.event_no = 12;
        ev.time_quality = -1;
        std::memcpy(ev.station, "STA01", 6);
        std::memset(ev.chn_info, ' ', sizeof ev.chn_info);
        kvgen::Header h;
        h.unit = 0x1A2B;
        h.time = kvtest::kT0;
        h.event = 12;
        h.samples = 1;
        kvgen::Packet p(h);
        ch = Chn_find(&ev, p.data());
        std::vector<int32_t> x(1000);
        for (int n = 0; n < 60; ++n) {
            for (int i = 0; i < 1000; ++i) x[i] = (n * 1000 + i) * 7919 - 1000000;
            Asc_data_out(ch, x.data(), uint16_t(x.size()));
        }
        Chn_file_close(ch);
        before = testsupport::read_file(ch->file_name);
        ASSERT_GT(before.size(), 400000u);
        ev.sample_rate = 100.0f;
        ASSERT_TRUE(Chn_file_open(ch, "r+b"));
    }
    void TearDown() override {
        Chn_free(ch);
        WholeFiles::TearDown();
    }
    // Asc_data_close with a file size limit in force (0: none); its status.
    int close_header(rlim_t limit) {
        int status = 0;
        testing::internal::CaptureStdout();
        {
            const kvtest::FileSizeLimit in_force(limit);
            try {
                Asc_data_close(ch);
            } catch (const KvExit& e) {
                status = e.status;
            }
        }
        said = testing::internal::GetCapturedStdout();
        return status;
    }
    std::string said;
};

// The new header, two bytes longer, and every sample line go into a new
// file that takes the name once whole; the record then holds the new file,
// so that gathering finds it the file the run made.
TEST_F(HeaderRewrite, LongerHeaderMakesTheFileAnew) {
    EXPECT_EQ(close_header(0), 0) << said;
    Chn_file_close(ch);
    const std::string after = testsupport::read_file(ch->file_name);
    const size_t at = before.find("$Rate=0.0000\r\n");
    ASSERT_NE(at, std::string::npos);
    std::string expected = before;
    expected.replace(at, 14, "$Rate=100.0000\r\n");
    expected.replace(expected.find("$Samples=0         "), 19, "$Samples=60000     ");
    EXPECT_TRUE(after == expected);
    EXPECT_TRUE(is_made_file(ch->file_name, ch->file_id));
    EXPECT_EQ(names("out"), std::vector<std::string>{"2003123101530250_STA01_1_1.atr"});
}

// A write of the new file failing half way (a file size limit that the old
// file, already larger, does not meet while it is only read), or the name
// no longer holding the run's file: the file at the name stays byte for
// byte as it was, and no temporary is left.
TEST_F(HeaderRewrite, FailureAtAnyStepLeavesTheOldFile) {
    const std::string name = ch->file_name;
    EXPECT_EQ(close_header(200000), 22);
    EXPECT_TRUE(said.ends_with("\nFile write error for '" + name + "'")) << said;
    EXPECT_TRUE(testsupport::read_file(name) == before);
    EXPECT_EQ(names("out"), std::vector<std::string>{"2003123101530250_STA01_1_1.atr"});

    // Moved away by an archiver and another file put at the name.
    ASSERT_EQ(::rename(name.c_str(), dir.file("moved").c_str()), 0);
    testsupport::write_file(name, "someone else's\r\n");
    EXPECT_EQ(close_header(0), 21);
    EXPECT_TRUE(
        said.ends_with("\nFile read error for '" + name + "': gone, or no longer the file this run made"))
        << said;
    EXPECT_EQ(testsupport::read_file(name), "someone else's\r\n");
    EXPECT_TRUE(dir.read("moved") == before);
    EXPECT_EQ(names("out"), std::vector<std::string>{"2003123101530250_STA01_1_1.atr"});
}

// A file size limit set by the shell (ulimit -f), SIGXFSZ not ignored by
// whoever started kvtext: the write fails, status 22 with its message, and
// no gathered file is left cut. A trace file that the limit cuts ends at
// its last whole line: a part of a line would read as another count.
TEST_F(WholeFiles, FileSizeLimitIsAWriteError) {
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({"-GY", "-QY"}, Gathered);
    for (const auto& [limit, failed] : std::vector<std::pair<long long, std::string>>{
             {(long long)(whole.size()) - 100, Gathered}, {4096, Trace0}, {1000, Trace0}}) {
        ::system(("rm -rf '" + dir.file("out") + "'").c_str());
        fresh("out");
        kvtest::ProcessOptions opt = process();
        opt.file_size = limit;
        const pid_t pid = kvtest::start_kvtext({"-GY", "-QY", "-VN", "in.kvp", "out"}, dir.path(), opt);
        EXPECT_EQ(kvtest::finish(pid), 22) << limit;
        EXPECT_NE(dir.read("console").find("\nFile write error for 'out/" + failed + "'"), std::string::npos)
            << dir.read("console");
        EXPECT_EQ(names("out"),
                  (std::vector<std::string>{Trace0, Trace1, "ID1A2B.kvl", "ID1A2B.qcc", "in.kvl", "in.qcc"}));
        for (const std::string& t : {Trace0, Trace1}) expect_honest_trace(dir.read("out/" + t), t);
    }
}

// Memory limits a little above what kvtext needs, in steps of 4 KB: each
// run converts (0) or stops with status 40 and its message, never aborts,
// and leaves no file that looks whole.
TEST_F(WholeFiles, MemoryLimitEndsWithStatus40) {
    if (kShadowSanitizer) GTEST_SKIP() << "The sanitizer needs far more address space than any limit";
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({"-GY"}, Gathered);
    auto run = [&](unsigned long long limit) {
        ::system(("rm -rf '" + dir.file("out") + "'").c_str());
        fresh("out");
        kvtest::ProcessOptions opt = process();
        opt.address_space = limit;
        return kvtest::finish(kvtest::start_kvtext({"-GY", "-VN", "in.kvp", "out"}, dir.path(), opt));
    };
    // The lowest limit at which kvtext starts at all (below it the loader
    // fails), found by halving.
    unsigned long long lo = 1 << 20, hi = 1ull << 30;
    ASSERT_EQ(run(hi), 0);
    while (hi - lo > 4096) {
        const unsigned long long mid = (lo + hi) / 2 / 4096 * 4096;
        const bool started =
            run(mid) != 127 && dir.read("console").find("KVTEXT - Version") != std::string::npos;
        (started ? hi : lo) = mid;
    }
    int fails = 0;
    for (unsigned long long limit = hi; limit < hi + 400 * 4096; limit += 4096) {
        const int status = run(limit);
        const std::string console = dir.read("console");
        if (status == 0) break;
        ++fails;
        ASSERT_EQ(status, 40) << limit << console;
        EXPECT_NE(console.find("Memory allocation error for '"), std::string::npos) << limit << console;
        for (const std::string& n : names("out")) {
            EXPECT_FALSE(n.ends_with(".adt") || n.ends_with(".tmp")) << limit << " " << n;
            if (n.ends_with(".atr")) expect_honest_trace(dir.read("out/" + n), n);
        }
    }
    EXPECT_GT(fails, 0);
}

// The packets come through a pipe, so that the test can change the output
// directory at a known point: after the trace files exist, before the
// event closes.
class ChangedUnderARun : public WholeFiles {
protected:
    // Runs kvtext on /dev/stdin into out, writing the packets up to the
    // last one, calling change() once the first trace file exists in
    // watched, then the last packet. Returns the status.
    template <class Change>
    int run_changed(const std::string& out, const std::string& watched, Change change) {
        const std::string packets = dir.read("in.kvp");
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);  // kvtext must not hold the write end
        kvtest::ProcessOptions opt = process();
        opt.input_fd = p[0];
        const pid_t pid = kvtest::start_kvtext({"-GY", "-VN", "/dev/stdin", out}, dir.path(), opt);
        ::close(p[0]);
        const size_t last = packets.size() - 1024;
        EXPECT_EQ(::write(p[1], packets.data(), last), ssize_t(last));
        struct stat st;
        for (int i = 0; i < 100000 && ::stat(dir.file(watched + "/" + Trace0).c_str(), &st) != 0; ++i)
            ::usleep(100);
        change();
        EXPECT_EQ(::write(p[1], packets.data() + last, 1024), 1024);
        ::close(p[1]);
        return kvtest::finish(pid);
    }
};

// The output path is a link, re-pointed half way: the run goes on in the
// directory it locked, and the other one is never touched.
TEST_F(ChangedUnderARun, OutputPathRepointed) {
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({"-GY"}, Gathered);
    fresh("disk1");
    fresh("disk2");
    dir.write("disk2/" + Trace0, "another run's\r\n");
    dir.write("disk2/" + Trace1, "another run's\r\n");
    ASSERT_EQ(::symlink("disk1", dir.file("current").c_str()), 0);
    const int status = run_changed("current", "disk1", [&] {
        ASSERT_EQ(::symlink("disk2", dir.file("next").c_str()), 0);
        ASSERT_EQ(::rename(dir.file("next").c_str(), dir.file("current").c_str()), 0);
    });
    EXPECT_EQ(status, 0) << dir.read("console");
    EXPECT_EQ(dir.read("disk1/" + Gathered), whole);
    EXPECT_EQ(names("disk1"), (std::vector<std::string>{Gathered, "ID1A2B.kvl", "stdin.kvl"}));
    EXPECT_EQ(names("disk2"), (std::vector<std::string>{Trace0, Trace1}));
    EXPECT_EQ(dir.read("disk2/" + Trace0), "another run's\r\n");
}

// A trace file removed, or replaced by a link to a file outside, before its
// event closes: never made again, never read through the link; the run
// ends with status 21 naming it, no gathered file, the other trace file
// stays. The packets come on standard input: no pause reads from them.
TEST_F(ChangedUnderARun, TraceFileGoneOrReplaced) {
    save(kvgen::generate_scenario(Small));
    dir.write("outside", "outside text\r\n");
    for (bool link : {false, true}) {
        const std::string out = link ? "linked" : "removed";
        fresh(out);
        const int status = run_changed(out, out, [&] {
            ASSERT_EQ(::unlink(dir.file(out + "/" + Trace0).c_str()), 0);
            if (link) {
                ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file(out + "/" + Trace0).c_str()), 0);
                ASSERT_TRUE(dir.exists(out + "/" + Trace0));
            }
        });
        const std::string console = dir.read("console");
        EXPECT_EQ(status, 21) << console;
        EXPECT_NE(console.find("\nFile read error for '" + out + "/" + Trace0 +
                               "': gone, or no longer the file this run made"),
                  std::string::npos)
            << console;
        std::vector<std::string> expected{Trace1, "ID1A2B.kvl", "stdin.kvl"};
        if (link) expected.insert(expected.begin(), Trace0);
        EXPECT_EQ(names(out), expected) << out;
        EXPECT_EQ(dir.read("outside"), "outside text\r\n");
        expect_honest_trace(dir.read(out + "/" + Trace1), Trace1);
    }
}

// Set by the test below: the directory put at a trace file's name when
// the next record (channel 1's) is made, channel 0's file being written.
std::string Swapped_for_a_directory;

void* calloc_swapping(size_t count, size_t size) {
    if (!Swapped_for_a_directory.empty() && ::unlink(Swapped_for_a_directory.c_str()) == 0) {
        ::mkdir(Swapped_for_a_directory.c_str(), 0777);
        Swapped_for_a_directory.clear();
    }
    return std::calloc(count, size);
}

// A directory put at a trace file's name before its event closes: nothing
// goes into it; the run ends with status 21 naming it, no gathered file is
// left, the other trace file stays.
TEST_F(WholeFiles, DirectoryAtATraceFileNameEndsWithStatus21) {
    save(kvgen::generate_scenario(Small));
    const std::string out = fresh("out");
    Swapped_for_a_directory = out + "/" + Trace0;
    Kv_options.Record_calloc = calloc_swapping;
    // No wait brings the file back: a retry would run into the alarm.
    Kv_options.Retry_seconds = 3600;
    alarm(60);
    const Result r = kv({"-GY", "-VN", dir.file("in.kvp"), out});
    alarm(0);
    Kv_options.Record_calloc = std::calloc;
    ASSERT_TRUE(Swapped_for_a_directory.empty());
    EXPECT_EQ(r.status, 21);
    EXPECT_TRUE(r.out.ends_with("\nFile read error for '" + out + "/" + Trace0 +
                                "': gone, or no longer the file this run made"))
        << r.out;
    EXPECT_EQ(names("out"), (std::vector<std::string>{Trace0, Trace1, "ID1A2B.kvl", "in.kvl"}));
    EXPECT_TRUE(names("out/" + Trace0).empty());
    expect_honest_trace(dir.read("out/" + Trace1), Trace1);
}

FILE* no_stream(int, const char*) {
    errno = ENOMEM;
    return nullptr;
}

// A trace file made but given no stream (out of memory) is not left empty
// under its name: it would read as a whole file.
TEST_F(WholeFiles, TraceFileWithoutAStreamIsNotLeft) {
    save(kvgen::generate_scenario(Small));
    const std::string out = fresh("out");
    Kv_options.Stream_open = no_stream;
    const Result r = kv({"-GY", "-VN", "-LN", dir.file("in.kvp"), out});
    Kv_options.Stream_open = ::fdopen;
    EXPECT_EQ(r.status, 40) << r.out;
    EXPECT_TRUE(r.out.ends_with("Memory allocation error for '" + out + "/" + Trace0 + "'")) << r.out;
    EXPECT_TRUE(names("out").empty()) << names("out").size();
}

int refused(int, int) {
    errno = ENOLCK;
    return -1;
}

// Where flock is refused (NFS without a lock manager), a lock file in the
// output directory stands in: a stale one (its run is gone) is taken over,
// and it goes at the end. Where no lock file can be made either, the
// console and the global log say so.
TEST_F(WholeFiles, LockRefused) {
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({"-GY"}, Gathered);
    Kv_options.Dir_flock = refused;
    const std::string out = fresh("out");
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(kvtest::finish(gone), 0);
    dir.write("out/.kvtext.lock", std::to_string(gone) + "\n");
    Result r = kv({"-GY", "-VN", dir.file("in.kvp"), out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos);
    EXPECT_EQ(dir.read("out/" + Gathered), whole);
    EXPECT_FALSE(dir.exists("out/.kvtext.lock"));

    const std::string none = fresh("none");
    ::mkdir(dir.file("none/.kvtext.lock").c_str(), 0777);
    r = kv({"-GY", "-VN", dir.file("in.kvp"), none});
    Kv_options.Dir_flock = ::flock;
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string note =
        "WARNING: no lock can be held; runs at once may mix their files in '" + none + "/'";
    EXPECT_NE(r.out.find("\n" + note), std::string::npos) << r.out;
    EXPECT_NE(dir.read("none/in.kvl").find(note + "\r\n"), std::string::npos);
    EXPECT_EQ(dir.read("none/" + Gathered), whole);
}

// A lock file holding the process id of a live run (here the test's
// parent): the run says it waits, once, and goes on when that lock goes.
// A lock file with the run's own process id was left by an earlier run of
// this process: it is taken over at once.
TEST_F(WholeFiles, LockFileOfALiveRunIsWaitedFor) {
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({"-GY"}, Gathered);
    const std::string out = fresh("out");
    const std::string lock = dir.file("out/.kvtext.lock");
    dir.write("out/.kvtext.lock", std::to_string(::getppid()) + "\n");
    // Removes the lock once the run has said it waits (bounded only so that
    // a fault cannot hang the suite); the console is the captured stdout.
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i) {
            struct stat st;
            if (::stat("/proc/self/fd/1", &st) == 0 && S_ISREG(st.st_mode) &&
                testsupport::read_file("/proc/self/fd/1").find("Waiting for another run") !=
                    std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::unlink(lock.c_str());
    });
    Kv_options.Dir_flock = refused;
    Result r = kv({"-GY", "-VN", dir.file("in.kvp"), out});
    other.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(kvtest::count(r.out, "\nWaiting for another run to finish in '" + out + "/'"), 1u) << r.out;
    EXPECT_EQ(dir.read("out/" + Gathered), whole);

    dir.write("out/.kvtext.lock", std::to_string(::getpid()) + "\n");
    r = kv({"-VN", dir.file("in.kvp"), out});
    Kv_options.Dir_flock = ::flock;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("out/.kvtext.lock"));
    EXPECT_TRUE(dir.exists("out/" + Trace0));
}

// An output directory that cannot be opened for its lock (gone since it
// was looked at, or not a directory): status 20 naming it, not a run
// without a lock.
TEST_F(WholeFiles, OutputDirectoryThatCannotBeOpenedForTheLock) {
    dir.write("plain", "");
    for (const std::string& name : {std::string("gone"), std::string("plain")}) {
        kvtest::fresh_state(dir.file(name));
        int status = 0;
        testing::internal::CaptureStdout();
        try {
            Dir_out_lock();
        } catch (const KvExit& e) {
            status = e.status;
        }
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 20) << name;
        EXPECT_EQ(said, "\nFile open error for '" + dir.file(name) + "/'");
        EXPECT_EQ(Cvt.FdDir, -1);
    }
}

// Temporaries left by runs that were killed go when a later run gathers
// into their directory; one of a live process, and any other dot name,
// stay.
TEST_F(WholeFiles, LeftoversOfRunsThatAreGoneAreRemoved) {
    save(kvgen::generate_scenario(Small));
    const std::string out = fresh("out");
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(kvtest::finish(gone), 0);
    const std::string dead = ".kvtext-" + std::to_string(gone);
    const std::string live = ".kvtext-" + std::to_string(::getppid());
    // Of the numbered form too; names this program never writes stay.
    const std::vector<std::string> kept{live + ".tmp",      live + "-2.tmp",      ".kvtext-x.tmp",
                                        dead + ".tmp.keep", dead + "-0.tmp",      dead + "-02.tmp",
                                        dead + "-2",        dead + "-2.tmp.keep", dead + "-x.tmp"};
    for (const std::string& n : kept) dir.write("out/" + n, "cut\r\n");
    for (const std::string& n : {dead + ".tmp", dead + "-2.tmp", dead + "-15.tmp"})
        dir.write("out/" + n, "cut\r\n");
    Result r = kv({"-GY", "-VN", dir.file("in.kvp"), out});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {Gathered, "ID1A2B.kvl", "in.kvl"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names("out"), expected);
}

// A settings file that is a FIFO (written once) or a device is not used,
// as a missing one: the run ends, with the built-in defaults.
TEST_F(WholeFiles, SettingsFileNotARegularFile) {
    save(kvgen::generate_scenario(Small));
    const std::string whole = reference({}, Trace0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
    for (const std::string& ini : {std::string("fifo.ini"), std::string("/dev/zero")}) {
        ::system(("rm -rf '" + dir.file("out") + "'").c_str());
        fresh("out");
        kvtest::ProcessOptions opt = process();
        opt.env = {"KVU=" + ini};
        opt.alarm_seconds = 20;
        const pid_t pid = kvtest::start_kvtext({"-VN", "in.kvp", "out"}, dir.path(), opt);
        // Written once, by a writer that does not wait for a reader.
        const int w = ::open(dir.file("fifo.ini").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(w, 0);
        EXPECT_EQ(::write(w, "[1A2B]\nLatitude=5\n", 18), 18);
        EXPECT_EQ(kvtest::finish(pid), 0) << ini;
        ::close(w);
        EXPECT_NE(dir.read("console").find(ini + " - not a regular file; using defaults"), std::string::npos)
            << dir.read("console");
        EXPECT_EQ(dir.read("out/" + Trace0), whole) << ini;
    }
}

}  // namespace
