// Helpers of the converter's tests: kvtext run in the test's own process or
// as a process of its own, fresh conversion state for one module, text
// written to a FILE, hand-built packets, and the comparison with expected
// files.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "flushq.h"
#include "kvgen.h"
#include "startup.h"
#include "state.h"
#include "tool_run.h"

namespace kvtest {

// ------------------------------------------------------------ in process

struct Result {
    int status;
    std::string out;
};

inline Result kv(std::vector<std::string> args) {
    args.insert(args.begin(), "kvtext");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = kvtext_run(int(args.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout()};
}

// Fresh conversion state writing under `dir`, for tests of one module.
inline void fresh_state(const std::string& dir) {
    state_reset();
    std::snprintf(::Run.DirOut, sizeof ::Run.DirOut, "%s/", dir.c_str());
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The threads of the test's process now.
inline unsigned threads_now() {
    unsigned n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// A file size limit (RLIMIT_FSIZE in bytes; 0: none) for an in-process run
// while it stands, SIGXFSZ ignored so that a write past it fails; both put
// back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) : sig_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &was_);
        const rlimit lim{limit ? limit : was_.rlim_cur, was_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &was_);
        std::signal(SIGXFSZ, sig_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*sig_)(int);
    rlimit was_{};
};

// Whole runs in a scratch directory.
class RunTest : public ::testing::Test {
protected:
    testsupport::ScratchDir dir;
    // Saves the packets as in.kvp and returns its path.
    std::string save(const kvgen::PacketFile& f) {
        f.save(dir.file("in.kvp"));
        return dir.file("in.kvp");
    }
};

// One event of unit 1A2B at station STA01 with two channels of `samples`
// samples each (a Steim-2 sine and a 32-bit ramp), and the names of its
// trace and gathered files.
inline std::string two_channel_event(unsigned samples) {
    const std::string n = std::to_string(samples);
    return "\nunit 1A2B station STA01\nevent 12 unit 1A2B start 2008123140509250 rate 100\nchannel 0 "
           "samples " +
           n + " encoding steim2 wave sine 2000 1.5\nchannel 1 samples " + n +
           " encoding 32 wave ramp 5 3\nend\n";
}
inline const std::string Trace0 = "2008123140509250_STA01_1_1.atr";
inline const std::string Trace1 = "2008123140509250_STA01_1_2.atr";
inline const std::string Gathered = "2008123140509250_STA01_1.adt";

// Whole runs into output directories of their own, with no settings file.
class OutputTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        setenv("KVU", dir.file("none.ini").c_str(), 1);
    }
    void TearDown() override { unsetenv("KVU"); }

    // A fresh output directory below the scratch directory.
    std::string fresh(const std::string& name) {
        ::mkdir(dir.file(name).c_str(), 0777);
        return dir.file(name);
    }
};

inline std::string capture(const std::function<void(FILE*)>& write) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    write(m);
    std::fclose(m);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// True when every byte written to the open file is in the file itself, as
// its close would leave it: nothing waits in the stream's buffer. A flush
// handed to the writer thread is waited for, as the run's next step would.
inline bool flushed(FILE* f) {
    Flushq_wait();
    struct stat st;
    return f && fstat(fileno(f), &st) == 0 && ftello(f) == st.st_size;
}

// --------------------------------------------------------------- packets

// The unit of the hand-built packets of whole runs, and their first time.
inline constexpr uint16_t kUnit = 0x1A2B;
inline const kvgen::Time kT0 = kvgen::Time::parse("2003123101530250");

// A packet header of unit 1A2B at kT0.
inline kvgen::Header header(const char* type, unsigned event, unsigned seq, unsigned channel = 0) {
    kvgen::Header h;
    h.type = type;
    h.unit = kUnit;
    h.event = event;
    h.seq = seq;
    h.channel = channel;
    h.time = kT0;
    return h;
}

// An EH or ET packet of that header.
inline kvgen::Packet event_packet(const char* type, unsigned event, unsigned seq,
                                  const kvgen::EventBody& body = {}, uint8_t flags = 0) {
    kvgen::Header h = header(type, event, seq);
    h.flags = flags;
    kvgen::Packet p(h);
    kvgen::set_event_body(p, body);
    return p;
}

// A DT packet of 16-bit samples.
inline kvgen::Packet dt16(unsigned event, unsigned seq, unsigned channel, std::vector<int32_t> samples,
                          kvgen::Time time = kT0) {
    kvgen::Header h = header("DT", event, seq, channel);
    h.time = time;
    kvgen::Packet p(h);
    kvgen::encode_plain(p, kvgen::Encoding::Int16, samples.data(), samples.size());
    return p;
}

// A packet laid down byte by byte for the routines that read one: type,
// year 08, unit 9C2A, day 123 14:05:09.250, 1024 bytes, sequence 37, and
// `fill` from byte 16 on.
struct RawPacket {
    uint8_t b[1024];
    explicit RawPacket(const char* type, uint8_t fill = 0) {
        std::memset(b, fill, sizeof b);
        std::memcpy(b, type, 2);
        b[2] = 0;
        b[3] = 0x08;
        b[4] = 0x9C;
        b[5] = 0x2A;
        const uint8_t t[6] = {0x12, 0x31, 0x40, 0x50, 0x92, 0x50};
        std::memcpy(b + 6, t, 6);
        b[12] = 0x10;
        b[13] = 0x24;
        b[14] = 0x00;
        b[15] = 0x37;
    }
    RawPacket& text(size_t at, const char* s) {
        std::memcpy(b + at, s, std::strlen(s));
        return *this;
    }
    RawPacket& bytes(size_t at, std::initializer_list<uint8_t> v) {
        for (uint8_t x : v) b[at++] = x;
        return *this;
    }
    RawPacket& zero(size_t at, size_t n) {
        std::memset(b + at, 0, n);
        return *this;
    }
};

// -------------------------------------------------------------- fixtures

// Compares `got` with the fixture `name` (area/file, under the test
// folder's fixtures); with KV_UPDATE_FIXTURES=1 in the environment the
// fixture is first rewritten with `got`.
inline void expect_fixture(const std::string& name, const std::string& got) {
    if (std::getenv("KV_UPDATE_FIXTURES"))
        testsupport::write_file(std::string(ZARVEK_FIXTURES) + "/" + name, got);
    EXPECT_EQ(testsupport::read_fixture(name), got) << name;
}

// -------------------------------------------------------- as a process

// Lines whose text depends on the run: start time, working directory and
// the invocation path.
inline std::string masked(std::string text) {
    for (const char* key : {"System time: ", "  Original Path : ", "   Command Line : "}) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t from = at + std::strlen(key), end = text.find('\r', from);
            if (end == std::string::npos) end = text.size();
            // Rebuilt rather than replace()d: GCC 12 warns falsely on that.
            text = text.substr(0, from) + "*" + text.substr(end);
        }
    }
    return text;
}

// kvtext ev.pkt out <args>, in a scratch directory, without settings file.
struct Conversion {
    testsupport::ScratchDir dir;
    testsupport::RunResult result;

    void convert(const kvgen::PacketFile& file, std::vector<std::string> args) {
        file.save(dir.file("ev.pkt"));
        if (!dir.exists("out")) dir.write("out/.keep", "");
        args.insert(args.begin(), {"ev.pkt", "out"});
        result = testsupport::run(testsupport::bin("kvtext"), args, dir.path(), "", {"KVU=none.ini"});
        ASSERT_EQ(result.status, 0) << result.out;
    }
    std::string file(const std::string& name) { return masked(dir.read("out/" + name)); }
};

struct ProcessOptions {
    std::string console;              // file that receives stdout and stderr
    std::string input = "/dev/null";  // standard input
    int input_fd = -1;                // standard input from this descriptor (a pipe) instead
    std::vector<std::string> env;     // "NAME=value" entries added to the environment
    // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default (kill) as a shell
    // leaves it; -1: no limit.
    long long file_size = -1;
    unsigned long long address_space = 0;  // RLIMIT_AS in bytes; 0: no limit
    unsigned open_files = 0;               // RLIMIT_NOFILE; 0: as it is
    unsigned alarm_seconds = 60;           // killed by SIGALRM after this long: a fault cannot hang the suite
};

// Starts kvtext with args in cwd and returns at once with its process id.
inline pid_t start_kvtext(const std::vector<std::string>& args, const std::string& cwd,
                          const ProcessOptions& opt) {
    const std::string program = testsupport::bin("kvtext");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : opt.env)
            replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), opt.env.begin(), opt.env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    const int in = opt.input_fd >= 0 ? opt.input_fd : open(opt.input.c_str(), O_RDONLY);
    const int out = open(opt.console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (chdir(cwd.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
        _exit(126);
    if (opt.file_size >= 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit lim{rlim_t(opt.file_size), rlim_t(opt.file_size)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (opt.address_space) {
        const rlimit lim{rlim_t(opt.address_space), rlim_t(opt.address_space)};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    if (opt.open_files) {
        const rlimit lim{rlim_t(opt.open_files), rlim_t(opt.open_files)};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
    }
    if (opt.alarm_seconds) alarm(opt.alarm_seconds);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Waits for the process: its exit status, or 128 + signal.
inline int finish(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace kvtest
