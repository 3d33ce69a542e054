// What a run meets from outside: closed standard streams, named pipes as
// input and output, an endless record, a file-size limit, a full device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "std_streams.h"
#include "tool_run.h"

namespace {

using testsupport::RunResult;
using testsupport::RunSetup;
using testsupport::ScratchDir;

using testsupport::kShadowSanitizer;

constexpr unsigned kAlarm = 60;  // far beyond any of these runs; a hang dies by SIGALRM

// ---- the guard itself, in a child so that the test's own streams stay ----

// Child's exit code: 0 when the descriptors are as the guard promises.
int guard_in_child(const std::vector<int>& closed) {
    struct stat before[3], null_dev;
    for (int fd = 0; fd <= 2; ++fd)
        if (::fstat(fd, &before[fd]) != 0) return 10 + fd;
    if (::stat("/dev/null", &null_dev) != 0) return 13;
    for (int fd : closed) ::close(fd);
    if (textio::ensure_std_streams() != -1) return 14;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return 20 + fd;
        bool was_closed = false;
        for (int c : closed) was_closed |= c == fd;
        if (!was_closed) {
            if (st.st_dev != before[fd].st_dev || st.st_ino != before[fd].st_ino) return 30 + fd;
            continue;
        }
        if (!S_ISCHR(st.st_mode) || st.st_rdev != null_dev.st_rdev) return 40 + fd;
        int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        if (access != (fd == 0 ? O_RDONLY : O_WRONLY)) return 50 + fd;
    }
    return 0;
}

int exit_code_of(int (*child)(const std::vector<int>&), const std::vector<int>& closed) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(child(closed));
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(StdStreams, ClosedOnesGetDevNullOpenOnesStay) {
    std::vector<std::vector<int>> sets = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const auto& closed : sets)
        EXPECT_EQ(exit_code_of(guard_in_child, closed), 0) << "closed: " << testing::PrintToString(closed);
}

TEST(StdStreams, NoDescriptorLeftIsReported) {
    auto child = [](const std::vector<int>&) -> int {
        ::close(1);
        rlimit one{1, 1};  // descriptor 0 only: /dev/null cannot become 1
        if (::setrlimit(RLIMIT_NOFILE, &one) != 0) return 10;
        if (textio::ensure_std_streams() != 1) return 11;
        return ::fcntl(1, F_GETFD) == -1 ? 0 : 12;
    };
    EXPECT_EQ(exit_code_of(child, {}), 0);
}

// ---- tools run with streams closed ----

struct File {
    std::string name, bytes;
};

struct ToolCase {
    std::string what, program;
    std::vector<File> inputs;
};

// A converter trace file whose sensitivity is 0.000, so that leer echoes
// its whole calibration table (more than one output block) on standard output.
ToolCase leer_echoing_table() {
    std::string trace =
        "$ChnID=1A2B:0012:01:03\r\n$Station=STA01\r\n$Samples=4         \r\n$Rate=100.0000\r\n"
        "$Time=2003:123:10:15:30.250\r\n$TimeQual=7 \r\n$BitWeight=1.589 uV\r\n$Gain=63.100\r\n"
        "$SensorVPU= 0.000 ???             \r\n$LLA=19.250 -99.500 2240.0\r\n"
        "-5\r\n0\r\n7\r\n1200\r\n";
    std::string table = "3000\n";
    for (int i = 0; i < 3000; ++i) {
        char rec[40];
        std::snprintf(rec, sizeof rec, "%04X 1.250 1.300 1.350 1.589\n", i == 1234 ? 0x1A2B : 0xB000 + i);
        table += rec;
    }
    return {"leer, table echoed", "leer", {{"infile", trace}, {"vpu.dat", table}}};
}

// A fault with every stream closed: a bad value in the second spectrum, a fault line on
// standard error.
ToolCase comparar_fault() {
    return {"comparar, fault 59", "comparar", {{"infile.r", "0.5 4.0\n"}, {"infile.v", "0.5 x\n"}}};
}

RunResult run_in(const ToolCase& c, const ScratchDir& dir, const RunSetup& setup) {
    for (const File& f : c.inputs) dir.write(f.name, f.bytes);
    return testsupport::run_with(testsupport::bin(c.program), {}, dir.path(), setup);
}

TEST(ClosedStreams, InputsUntouchedOutputsAsWithOpenStreams) {
    const std::vector<std::vector<int>> sets = {{0}, {1}, {2}, {0, 1, 2}};
    for (const ToolCase& c : {leer_echoing_table(), comparar_fault()}) {
        ScratchDir ref;
        RunResult want = run_in(c, ref, {});
        ASSERT_FALSE(want.signaled) << c.what;
        for (const auto& closed : sets) {
            std::string where = c.what + ", closed " + testing::PrintToString(closed);
            ScratchDir dir;
            RunSetup setup;
            setup.closed = closed;
            RunResult got = run_in(c, dir, setup);
            EXPECT_EQ(got.status, want.status) << where << ": " << got.err;
            for (const File& f : c.inputs)
                EXPECT_TRUE(dir.read(f.name) == f.bytes) << where << ": " << f.name;
            ASSERT_EQ(dir.list(), ref.list()) << where;
            for (const std::string& name : ref.list())
                EXPECT_TRUE(dir.read(name) == ref.read(name)) << where << ": " << name;
            auto is_closed = [&](int fd) {
                for (int x : closed)
                    if (x == fd) return true;
                return false;
            };
            if (!is_closed(1)) {
                EXPECT_EQ(got.out, want.out) << where;
            }
            if (!is_closed(2)) {
                std::string err = want.err;  // the fault line names the reference's directory
                if (std::size_t at = err.find(ref.path()); at != std::string::npos)
                    err.replace(at, ref.path().size(), dir.path());
                EXPECT_EQ(got.err, err) << where;
            }
        }
    }
}

// ---- inputs that are not regular files ----

TEST(PipeInput, FifoThatEndsIsReadToItsEnd) {
    const std::string spectrum = "0.1 1.0\n0.2 10.0\n0.3 100.0\n";
    ScratchDir ref;
    ref.write("infile", spectrum);
    RunResult want = testsupport::run(testsupport::bin("plateau_level"), {}, ref.path());
    ASSERT_EQ(want.status, 0) << want.err;

    ScratchDir dir;
    const std::string fifo = dir.file("infile");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::fflush(nullptr);
    pid_t writer = ::fork();
    if (writer == 0) {
        ::alarm(kAlarm);
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) ::_exit(1);
        bool ok = ::write(fd, spectrum.data(), spectrum.size()) == static_cast<ssize_t>(spectrum.size());
        ::_exit(::close(fd) == 0 && ok ? 0 : 2);
    }
    RunSetup setup;
    setup.alarm_seconds = kAlarm;
    RunResult got = testsupport::run_with(testsupport::bin("plateau_level"), {}, dir.path(), setup);
    int st = 0;
    ::waitpid(writer, &st, 0);
    EXPECT_FALSE(got.signaled) << "plateau_level did not see the end of the FIFO";
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer status " << st;
}

// ---- outputs that are not regular files ----

// A converter trace file of `counts` counts at sensitivity 2.5: leer writes
// one 16-byte record a count to ofile, with no table.
std::string trace_of(int counts) {
    std::string t =
        "$ChnID=1A2B:0012:01:03\r\n$Station=STA01\r\n$Samples=4         \r\n$Rate=100.0000\r\n"
        "$Time=2003:123:10:15:30.250\r\n$TimeQual=7 \r\n$BitWeight=1.589 uV\r\n$Gain=63.100\r\n"
        "$SensorVPU= 2.500 ???             \r\n$LLA=19.250 -99.500 2240.0\r\n";
    for (int i = 0; i < counts; ++i) t += std::to_string(i % 4000 - 2000) + "\r\n";
    return t;
}

// Without a reader the open of an output FIFO stops the tool; it neither
// waits for a reader nor reads its own records back.
TEST(FifoOutput, NoReaderIsAnOpenFault) {
    struct Case {
        std::string program, output;
        int unit;
        std::vector<File> inputs;
    };
    const std::vector<Case> cases = {
        {"path_adjust",
         "oufile",
         11,
         {{"infile", "1.0 2.0e-3\n"}, {"t1", "3.0 4.0\n"}}},  // created or reused
        {"exceed_time", "oufile", 20, {{"th.dat", "0.5\n"}, {"infile", "0.01 2\n0.9\n0.7\n"}}},  // replaced
        {"leer", "ofile", 20, {{"infile", trace_of(3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ScratchDir dir;
        for (const File& f : c.inputs) dir.write(f.name, f.bytes);
        ASSERT_EQ(::mkfifo(dir.file(c.output).c_str(), 0600), 0);
        RunSetup setup;
        setup.alarm_seconds = kAlarm;
        RunResult r = testsupport::run_with(testsupport::bin(c.program), {}, dir.path(), setup);
        EXPECT_FALSE(r.signaled) << "no end: the open waited for a reader";
        EXPECT_EQ(r.status, 30);
        EXPECT_EQ(r.err, "zarvek: severe (30): open failure, unit " + std::to_string(c.unit) + ", file " +
                             dir.file(c.output) + "\n");
    }
}

// With a reader, the records go to it, far more than the pipe holds at once.
TEST(FifoOutput, ReaderGetsEveryRecord) {
    const std::string trace = trace_of(20000);  // 320 000 bytes of ofile
    ScratchDir ref;
    ref.write("infile", trace);
    RunResult want = testsupport::run(testsupport::bin("leer"), {}, ref.path());
    ASSERT_EQ(want.status, 0) << want.err;
    const std::string records = ref.read("ofile");
    ASSERT_GT(records.size(), 300000u);

    ScratchDir dir;
    dir.write("infile", trace);
    const std::string fifo = dir.file("ofile");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read end is open before the tool starts. The reader first lets the
    // pipe fill up, so that the tool must wait in a write (a write that does
    // not wait fails), then reads until the tool has ended and the pipe is empty.
    int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    const int capacity = ::fcntl(rd, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(static_cast<std::size_t>(capacity), records.size());
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reader([&] {
        // A writer that waits holds at least half of it (whole pages but a few).
        for (int held = 0; !ended.load() && held < capacity / 2; ::usleep(1000))
            if (::ioctl(rd, FIONREAD, &held) != 0) break;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(rd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno == EAGAIN) {
                if (ended.load() && n == 0) return;
                ::usleep(1000);
            } else if (errno != EINTR) {
                return;
            }
        }
    });
    RunSetup setup;
    setup.alarm_seconds = kAlarm;
    RunResult r = testsupport::run_with(testsupport::bin("leer"), {}, dir.path(), setup);
    ended = true;
    reader.join();
    ::close(rd);
    EXPECT_FALSE(r.signaled) << r.status;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_TRUE(got == records) << got.size() << " of " << records.size() << " bytes";
}

// ---- limits of the machine ----

// Under a file-size limit with SIGXFSZ at its default (a kill), a write past
// the limit is the write fault of the file, as on a full disk.
TEST(FileSizeLimit, WritePastItIsFault38) {
    std::string amplitudes = "0.5 3000\n";
    for (int i = 1; i <= 3000; ++i) amplitudes += std::to_string(i % 7) + ".5\n";
    struct Case {
        std::string program, output;
        int unit;
        std::vector<File> inputs;
    };
    const std::vector<Case> cases = {
        {"leer", "ofile", 20, {{"infile", trace_of(2000)}}},
        {"suavizar", "oufile", 12, {{"infile", amplitudes}}},
        {"decay_tables",
         "curvas_suelo_firme_cortical.dat",
         10,
         {{"mw.dat", "6.5\n"}, {"epi.dat", "0 0 10\n"}}},
    };
    constexpr long long kLimit = 20 * 1024;  // ulimit -f 20
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ScratchDir dir;
        for (const File& f : c.inputs) dir.write(f.name, f.bytes);
        RunSetup setup;
        setup.alarm_seconds = kAlarm;
        setup.file_size = kLimit;
        setup.default_sigxfsz = true;
        RunResult r = testsupport::run_with(testsupport::bin(c.program), {}, dir.path(), setup);
        EXPECT_FALSE(r.signaled) << "killed by signal " << r.status - 128;
        EXPECT_EQ(r.status, 38);
        EXPECT_EQ(r.err, "zarvek: severe (38): error during write, unit " + std::to_string(c.unit) +
                             ", file " + dir.file(c.output) + "\n");
        EXPECT_EQ(dir.read(c.output).size(), static_cast<std::size_t>(kLimit));
    }
}

// Standard output on a full device: the last flush at the normal end fails,
// and the tool says so instead of ending 0 with nothing written.
TEST(FullDevice, StandardOutputFlushFailureIsFault38) {
    std::vector<ToolCase> cases = {
        {"plateau_level, one line at the end", "plateau_level", {{"infile", "0.1 1.0\n0.2 10.0\n"}}},
        {"evaluar, one line at the end", "evaluar", {{"maxpic.dat", "10.0 8.0\n12.5 4.0\n20.0 1.0\n"}}},
        leer_echoing_table(),  // more than one block: fails at a flush in the run
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        RunSetup setup;
        setup.stdout_path = "/dev/full";
        RunResult r = run_in(c, dir, setup);
        EXPECT_EQ(r.status, 38);
        EXPECT_EQ(r.err, "zarvek: severe (38): error during write, unit 6, file /dev/stdout\n");
    }
}

TEST(EndlessRecord, StopsOnFault22WithinAMemoryLimit) {
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/zero", dir.file("infile").c_str()), 0);
    RunSetup setup;
    setup.alarm_seconds = kAlarm;
    // Far above what the tool and one record of the bound take, far below
    // what an unbounded record reaches before it ends.
    if (!kShadowSanitizer) setup.address_space = 256ull << 20;
    RunResult r = testsupport::run_with(testsupport::bin("plateau_level"), {}, dir.path(), setup);
    EXPECT_FALSE(r.signaled) << r.status;
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err,
              "zarvek: severe (22): input record too long, unit 10, file " + dir.file("infile") + "\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
