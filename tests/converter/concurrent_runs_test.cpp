// Runs at once into one output directory leave exactly the files, and give
// exactly the statuses, of the same runs one after another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kv_test.h"
#include "kvgen.h"
#include "scenario.h"
#include "startup.h"
#include "state.h"
#include "tool_run.h"

namespace {

using testsupport::ScratchDir;

// Every run converts the same packets: the names of its files are taken
// again and again, until all 25 candidates of a name are used up.
const std::string Scenario = kvtest::two_channel_event(900);

constexpr int Runs = 50;
constexpr int At_once = 8;

// A working directory with the packets in it and an empty output directory.
void prepare(const ScratchDir& dir) {
    kvgen::generate_scenario(Scenario).save(dir.file("in.kvp"));
    ::mkdir(dir.file("out").c_str(), 0777);
}

std::vector<std::string> args(const std::vector<std::string>& sw) {
    std::vector<std::string> a = sw;
    a.insert(a.end(), {"-VN", "in.kvp", "out"});
    return a;
}

// Runs one after another, or at most `at_once` at a time as xargs -P does;
// returns how many ended with each status.
std::map<int, int> convert(const ScratchDir& dir, const std::vector<std::string>& sw, int at_once) {
    std::map<int, int> statuses;
    std::vector<pid_t> running;
    kvtest::ProcessOptions opt;
    opt.console = dir.file("console");
    for (int started = 0; started < Runs || !running.empty();) {
        while (started < Runs && int(running.size()) < at_once) {
            running.push_back(kvtest::start_kvtext(args(sw), dir.path(), opt));
            ++started;
        }
        ++statuses[kvtest::finish(running.front())];
        running.erase(running.begin());
    }
    return statuses;
}

// A log's text without the lines that differ from run to run: the start
// time and the working directory.
std::string steady(const std::string& log) {
    std::string kept;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        if (line.rfind("System time: ", 0) != 0 && line.rfind("  Original Path : ", 0) != 0) kept += line;
        at = end;
    }
    return kept;
}

// Everything under out/: each file by name with its steady content.
std::map<std::string, std::string> tree(const ScratchDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& n : dir.list()) {
        struct stat st;
        if (n.rfind("out/", 0) != 0 || ::stat(dir.file(n).c_str(), &st) != 0) continue;
        files[n] = S_ISDIR(st.st_mode) ? "<dir>" : steady(dir.read(n));
    }
    return files;
}

// Every file of the runs at once as the runs one after another left it.
void expect_same_tree(const ScratchDir& serial, const ScratchDir& parallel) {
    const auto expected = tree(serial);
    const auto got = tree(parallel);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, text] : expected) {
        auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs";
    }
}

class ConcurrentRuns : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ConcurrentRuns, LeaveWhatRunsOneAfterAnotherLeave) {
    ScratchDir serial, parallel;
    prepare(serial);
    prepare(parallel);
    const std::map<int, int> one_by_one = convert(serial, GetParam(), 1);
    const std::map<int, int> at_once = convert(parallel, GetParam(), At_once);
    // 25 candidates for every name: 25 runs find one, 25 find none.
    EXPECT_EQ(one_by_one, (std::map<int, int>{{0, 25}, {23, 25}}));
    EXPECT_EQ(at_once, one_by_one);
    expect_same_tree(serial, parallel);
}

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentRuns,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-GY", "-QY"}),
                         [](const auto& info) { return info.param.empty() ? "TraceFiles" : "Gathered"; });

// A run that finds the output directory in use says so once and waits; it
// writes nothing until the other run is done.
TEST(DirectoryLock, ARunWaitsForTheOneBeforeIt) {
    ScratchDir dir;
    prepare(dir);
    const int held = ::open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    kvtest::ProcessOptions opt;
    opt.console = dir.file("console");
    const pid_t pid = kvtest::start_kvtext(args({}), dir.path(), opt);
    // Bounded only so that a fault cannot hang the suite.
    std::string console;
    for (int i = 0; i < 3000 && console.find("Waiting") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        console = dir.read("console");
    }
    EXPECT_NE(console.find("\nWaiting for another run to finish in 'out/'"), std::string::npos) << console;
    EXPECT_FALSE(dir.exists("out/in.kvl"));
    ::close(held);
    EXPECT_EQ(kvtest::finish(pid), 0);
    EXPECT_TRUE(dir.exists("out/in.kvl"));
    EXPECT_EQ(kvtest::count(dir.read("console"), "Waiting"), 1u);
}

int refused(int, int) {
    errno = ENOLCK;
    return -1;
}

// Where flock is refused, the lock file stands in, also when runs start at
// the same moment and all find the same stale lock file: they leave what
// runs one after another leave. (The runs are forks of this process, so
// that the refusal reaches them; they start together once the pipe closes.)
TEST(DirectoryLock, RunsAtOnceWithTheLockFileLeaveWhatRunsOneAfterAnotherLeave) {
    constexpr int Forks = 12;
    ScratchDir serial, parallel;
    prepare(serial);
    prepare(parallel);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(kvtest::finish(gone), 0);
    auto run_in = [](const ScratchDir& dir) {
        std::vector<std::string> a = {"kvtext", "-VN", "in.kvp", "out"};
        std::vector<char*> argv;
        for (auto& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(dir.path().c_str()) != 0) _exit(126);
        ::alarm(60);  // a fault cannot hang the suite
        _exit(kvtext_run(int(a.size()), argv.data()));
    };
    Kv_options.Dir_flock = refused;
    for (const ScratchDir* d : {&serial, &parallel})
        d->write("out/.kvtext.lock", std::to_string(gone) + "\n");
    for (int i = 0; i < Forks; ++i) {
        const pid_t pid = fork();
        if (pid == 0) run_in(serial);
        EXPECT_EQ(kvtest::finish(pid), 0);
    }
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> running;
    for (int i = 0; i < Forks; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(start[1]);
            char c;
            if (::read(start[0], &c, 1) != 0) _exit(126);
            run_in(parallel);
        }
        running.push_back(pid);
    }
    Kv_options.Dir_flock = ::flock;
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : running) EXPECT_EQ(kvtest::finish(pid), 0);
    expect_same_tree(serial, parallel);
    EXPECT_FALSE(parallel.exists("out/.kvtext.lock"));
}

}  // namespace
