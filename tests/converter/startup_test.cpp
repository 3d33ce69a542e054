// Start-up: switch grammar, usage text, settings echo, base names, output
// path, fatal errors and the exit status of each.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"

namespace {

using kvtest::count;
using kvtest::kv;
using kvtest::Result;
using testsupport::ScratchDir;

// The value shown on one line of the settings echo, e.g. "Gather".
std::string echo(const std::string& out, const std::string& label) {
    // The leading blank and trailing " : " pin the label to the end of the right-aligned name
    // column. For "Gather", the line "         Gather : NO" gives "NO". Where a label matches more
    // than once, the first place in the output wins.
    std::string key = " " + label + " : ";
    size_t at = out.find(key);
    // Returning a marker keeps `at` from wrapping round below. It equals none of the expected
    // values, so a lost echo line shows up as a readable mismatch.
    if (at == std::string::npos) return "<missing>";
    at += key.size();
    return out.substr(at, out.find('\n', at) - at);
}

// Gives the tests a scratch directory, an empty input and a `KVU` that names a missing file. The
// runs then work from built-in defaults, whatever settings file the machine may hold.
class Startup : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string empty;  // an empty input: the run ends after the echo with status 1

    void SetUp() override {
        // none.ini is deliberately not created: the echo reports it as not found and the defaults
        // apply. A test that needs another settings file sets `KVU` again itself.
        setenv("KVU", dir.file("none.ini").c_str(), 1);
        dir.write("empty.kvp", "");
        empty = dir.file("empty.kvp");
    }
    // The environment belongs to the whole test process, so a value left here would reach the
    // tests that run afterwards.
    void TearDown() override { unsetenv("KVU"); }
};

TEST_F(Startup, UsageTextByteForByte) {
    // Runs the built program as a child process with no arguments at all, which yields the usage
    // text and status 2.
    testsupport::RunResult r = testsupport::run(testsupport::bin("kvtext"), {}, dir.path());
    EXPECT_EQ(r.status, 2);
    kvtest::expect_fixture("startup/usage.txt", r.out);
}

TEST_F(Startup, UsageShowsEarlierSkipValue) {
    // The switch stands before the "?", so its value has been stored by the time the usage text is
    // printed, and the text shows 7 as the current skip count.
    Result r = kv({"-T7", "?"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("(7)\r\n   -Vc"), std::string::npos);
}

TEST_F(Startup, BadArgumentsGiveUsage) {
    // The cases cover no arguments, too many positionals, an unknown letter, a bare "-", and
    // values out of range. -P takes 0 to 4, so 5 and -1 fail. -D and -G need a value, whereas
    // SwitchGrammar shows that a bare -P, -S or -R counts as 0.
    const std::vector<std::vector<std::string>> cases = {
        {},     {"a", "b", "c"}, {"-X1", "in"}, {"-Dq", "in"},  {"-D", "in"},  {"-", "in"},
        {"-?"}, {"?file"},       {"-P5", "in"}, {"-P-1", "in"}, {"-N7", "in"}, {"-G", "in"},
    };
    for (const auto& args : cases) {
        Result r = kv(args);
        // The arguments are joined into one text so that a failing check names its case.
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.out.find("\r\n\nUsage:"), std::string::npos) << shown;
    }
}

TEST_F(Startup, SwitchGrammar) {
    struct Case {
        std::vector<std::string> switches;
        const char* label;
        const char* shown;
    };
    // Letters count in either case, and the start of a yes/no value decides, so -DYES equals -dy.
    // A later switch overrides an earlier one of its kind. Gathering needs trace headers: -G+
    // turns them on whether -HN comes before or after it, but -GN lifts that hold. Sample counts
    // follow C number prefixes, so 0x10 is 16 and 010 is 8, and a count beyond 32 bits is held at
    // 4294967295. -F is accepted and changes nothing shown here.
    const std::vector<Case> cases = {
        {{"-dy"}, "Log DT Blks", "YES"},
        {{"-DYES"}, "Log DT Blks", "YES"},
        {{"-DY", "-DNO"}, "Log DT Blks", "NO"},
        {{"-L-"}, "Log enable", "NO"},
        {{"-q+"}, "QCC enable", "YES"},
        {{"-Nn"}, "Name Option", "Auto"},
        {{"-N1"}, "Name Option", "Unit ID"},
        {{"-ni"}, "Name Option", "Unit ID"},
        {{"-NS"}, "Name Option", "Station"},
        {{"-N2", "-N-"}, "Name Option", "Auto"},
        {{"-GS"}, "Gather", "YES"},
        {{"-GE"}, "Gather", "YES"},
        {{"-gr"}, "trace Hdr", "YES"},
        {{"-G+", "-HN"}, "trace Hdr", "YES"},
        {{"-HN", "-G+"}, "trace Hdr", "YES"},
        {{"-HN"}, "trace Hdr", "NO"},
        {{"-HN", "-GN"}, "Gather", "NO"},
        {{"-HN", "-GN"}, "trace Hdr", "NO"},
        {{"-G+", "-GN"}, "trace Hdr", "YES"},
        {{"-G+", "-GN", "-HN"}, "trace Hdr", "NO"},
        {{"-P"}, "Path Option", "0"},
        {{"-Pabc"}, "Path Option", "0"},
        {{"-p4"}, "Path Option", "4"},
        {{"-S0x10"}, "Max Samples", "16"},
        {{"-S010"}, "Max Samples", "8"},
        {{"-S"}, "Max Samples", "0"},
        {{"-S99999999999"}, "Max Samples", "4294967295"},
        {{"-t150"}, "Skip Samples", "150"},
        {{"-R50"}, "Sample Rate", "50.0000"},
        {{"-R1/4"}, "Sample Rate", "0.2500"},
        {{"-R"}, "Sample Rate", "0.0000"},
        {{"-Fanything"}, "Max Samples", "4294967295"},
    };
    for (const Case& c : cases) {
        // The insertion before the last element needs at least one switch in the case. {"-DY",
        // "-DNO"} becomes -DY, input, output path, -DNO.
        std::vector<std::string> args = c.switches;
        // Switches stand anywhere: put the last one after the positionals.
        args.insert(args.end() - 1, {empty, dir.path()});
        Result r = kv(args);
        std::string shown;
        for (const auto& a : c.switches) shown += a + " ";
        // Status 1 comes from the empty input and shows that the switches were accepted; a
        // rejected switch would have given 2.
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(echo(r.out, c.label), c.shown) << shown;
    }
}

TEST_F(Startup, SettingsEcho) {
    Result r = kv({empty, dir.path()});
    const std::string d = dir.path() + "/";
    // The run takes place in this process, so the original path it echoes is the working directory
    // of the test itself.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The whole echo is compared as one text, so a line added, dropped, reordered or realigned in
    // the program fails here.
    const std::string expected =
        "\n\n     Input File : " + empty + "\n       INI File : " + dir.file("none.ini") +
        " - not found; using defaults" + "\n  Original Path : " + cwd + "\n    Output Path : " + d +
        "\n    Path Option : 0"
        "\n    Name Option : Auto"
        "\n         Gather : NO"
        "\n      trace Hdr : YES"
        "\n     Log enable : YES"
        "\n    Log DT Blks : NO"
        "\n       Log File : " +
        d + "empty.kvl" +
        "\n     QCC enable : NO"
        "\n       QCC File : " +
        d + "empty.qcc" +
        "\n    Sample Rate : 100.0000"
        "\n    Max Samples : 4294967295"
        "\n   Skip Samples : 0"
        "\n      TEMP File : empty"
        "\n\nPress CTRL-BRK or CTRL-C to abort.\n";
    EXPECT_EQ(r.status, 1);
    // Nothing may follow the abort hint: an empty input ends the run with its status alone and no
    // error text.
    EXPECT_EQ(r.out, "\nKVTEXT - Version 2.01.000" + expected);
}

TEST_F(Startup, SettingsFileFoundThroughKvu) {
    dir.write("my.ini", "[Unit]\n");
    setenv("KVU", dir.file("my.ini").c_str(), 1);
    Result r = kv({empty, dir.path()});
    // The match is exact, so it also proves that the " - not found; using defaults" ending is
    // absent once the file exists.
    EXPECT_EQ(echo(r.out, "INI File"), dir.file("my.ini"));
}

// Without KVU: kvu.ini of the working directory, else the one beside the
// program.
TEST_F(Startup, SettingsFileSearchWithoutKvu) {
    // The child processes inherit this environment, and with `KVU` set by SetUp they would not
    // search at all. Child processes are used because the search depends on the working directory
    // and on where the program lies.
    unsetenv("KVU");
    ScratchDir here, elsewhere;
    here.write("kvu.ini", "");
    const std::string program = testsupport::bin("kvtext");
    testsupport::RunResult found = testsupport::run(program, {empty, here.path()}, here.path());
    EXPECT_EQ(found.status, 1);
    // Compared with the echoed original path rather than `here.path()`, since the two can be
    // spelled differently when the scratch path runs through a symbolic link.
    EXPECT_EQ(echo(found.out, "INI File"), echo(found.out, "Original Path") + "/kvu.ini");

    testsupport::RunResult beside = testsupport::run(program, {empty, elsewhere.path()}, elsewhere.path());
    EXPECT_EQ(beside.status, 1);
    const std::string expected = program.substr(0, program.rfind('/') + 1) + "kvu.ini";
    // Tests for a prefix only. The test does not control whether a kvu.ini lies beside the
    // program, so the not-found ending may or may not follow the path.
    EXPECT_EQ(echo(beside.out, "INI File").rfind(expected, 0), 0u) << beside.out;
}

TEST_F(Startup, BaseNamesAndGlobalFiles) {
    // The base name drops the directories and the last extension: x.tar.gz keeps "x.tar", and the
    // dot in the directory a.b does not count as the start of one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data/ev01.pkt", "ev01"}, {"a.b/file", "file"}, {"x.tar.gz", "x.tar"}, {"file", "file"}};
    for (const auto& [input, base] : cases) {
        // Two cases share the base name "file", so each gets its own output directory; otherwise
        // files left by the first would satisfy the checks of the second.
        ScratchDir out;
        dir.write(input, "");
        // -Q+ is needed for the .qcc file, because QC output is off by default.
        Result r = kv({"-Q+", dir.file(input), out.path()});
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(echo(r.out, "TEMP File"), base) << input;
        // Created with their headers before the input is read.
        EXPECT_TRUE(out.exists(base + ".kvl")) << input;
        EXPECT_TRUE(out.exists(base + ".qcc")) << input;
        EXPECT_EQ(out.read(base + ".kvl").rfind("KVTEXT - Version", 0), 0u) << input;
    }
}

TEST_F(Startup, OutputPathGetsSlashAndMustExist) {
    ScratchDir cwd;
    std::string sub = cwd.file("out");
    // A slash already given is kept as it is and not doubled.
    Result ok = kv({empty, dir.path() + "/"});
    EXPECT_EQ(echo(ok.out, "Output Path"), dir.path() + "/");

    // `sub` is a name only, no directory: the output path itself must exist beforehand, unlike the
    // subdirectories that -P asks for.
    Result r = kv({empty, sub});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.out.find("\nUnable to change to directory '" + sub + "'"), std::string::npos);
}

TEST_F(Startup, MissingInputIsStatus20AfterEcho) {
    std::string missing = dir.file("missing.kvp");
    Result r = kv({missing, dir.path()});
    EXPECT_EQ(r.status, 20);
    EXPECT_NE(r.out.find("Press CTRL-BRK"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + missing + "'"));
    // The log is opened before the input, so it is left behind even though the input could not be
    // opened.
    EXPECT_TRUE(dir.exists("missing.kvl"));
}

TEST_F(Startup, UnwritableLogIsStatus20) {
    ScratchDir out;
    // Writing a file below empty.kvl makes that name a directory, and a directory cannot be opened
    // for writing.
    out.write("empty.kvl/x", "");  // a directory where the log file should go
    Result r = kv({empty, out.path()});
    EXPECT_EQ(r.status, 20);
    EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + out.file("empty.kvl") + "'"));
}

TEST_F(Startup, LogThatWouldBeTheInputIsRefused) {
    // An input whose name is one of the run's log or QC files: opening that
    // file for writing would destroy the packets before they are read.
    kvgen::Header h;
    h.type = "SC";
    h.unit = 1;
    kvgen::PacketFile packets;
    packets.add(kvgen::raw_packet(h, "packets"));
    // "ev" collides through the base name of the input, while ID0001 is also the name stem of unit
    // 1's own files. The .qcc cases need -Q+, since without QC output nothing would open that
    // name.
    const struct {
        const char* input;
        const char* qcc;
    } cases[] = {{"ev.kvl", "-Q-"}, {"ev.qcc", "-Q+"}, {"ID0001.kvl", "-Q-"}, {"ID0001.qcc", "-Q+"}};
    for (const auto& c : cases) {
        ScratchDir out;
        packets.save(out.file(c.input));
        const std::string before = out.read(c.input);
        Result r = kv({out.file(c.input), out.path(), c.qcc});
        EXPECT_EQ(r.status, 20) << c.input;
        EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + out.file(c.input) + "'")) << c.input;
        // The status alone would not show a file truncated before the refusal, so the bytes are
        // compared as well.
        EXPECT_EQ(out.read(c.input), before) << c.input;
    }

    // A unit log that is a link to the input is not appended to.
    ScratchDir out;
    packets.save(dir.file("pk.kvp"));
    const std::string before = dir.read("pk.kvp");
    // The input's base name is pk, so the global log opens normally and just the unit's log meets
    // the link. The two names differ, so comparing names would miss that both lead to the same
    // file.
    ASSERT_EQ(symlink(dir.file("pk.kvp").c_str(), out.file("ID0001.kvl").c_str()), 0);
    Result r = kv({dir.file("pk.kvp"), out.path()});
    EXPECT_EQ(r.status, 20);
    EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + out.file("ID0001.kvl") + "'"));
    EXPECT_EQ(dir.read("pk.kvp"), before);
}

TEST_F(Startup, ReadErrorIsStatus21) {
    // Opening a directory for reading succeeds on Linux and the first read fails, which separates
    // status 21 from the open error 20.
    dir.write("input.kvp/x", "");  // a directory cannot be read as a file
    Result r = kv({dir.file("input.kvp"), dir.path()});
    EXPECT_EQ(r.status, 21);
    EXPECT_TRUE(r.out.ends_with("\nFile read error for '" + dir.file("input.kvp") + "'"));
}

TEST_F(Startup, EmptyInputIsStatus1) {
    // With one positional there is no output path argument, and the relative input name is looked
    // up in the child's working directory.
    testsupport::RunResult r = testsupport::run(testsupport::bin("kvtext"), {"empty.kvp", "-L-"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Press CTRL-BRK or CTRL-C to abort.\n"));
}

// Paths that do not fit the 131-character buffers are refused, never cut.
TEST_F(Startup, OverlongPathsAreRefused) {
    // 125 characters, 126 with "/", whatever the length of the scratch path.
    if (dir.path().size() > 110) GTEST_SKIP() << "scratch path too long: " << dir.path();
    // Two directory names fill the remaining length. With a scratch path of 25 characters, `rest`
    // is 99: 49 letters d, a slash and 49 letters e, so 25 + 1 + 99 = 125.
    const size_t rest = 125 - dir.path().size() - 1;
    std::string deep =
        dir.path() + "/" + std::string(rest / 2, 'd') + "/" + std::string(rest - rest / 2 - 1, 'e');
    // Creates both directories, so that length is the sole reason for the refusal. The scratch
    // prefix is cut off because `write` takes names relative to it.
    dir.write(deep.substr(dir.path().size() + 1) + "/.keep", "");
    Result out = kv({empty, deep});
    EXPECT_EQ(out.status, 10) << out.out;
    EXPECT_NE(out.out.find("\nOutput path too long (more than 122 characters): '" + deep + "/'"),
              std::string::npos)
        << out.out;

    // Comes to 141 characters. No such file exists, yet the message is about length, so the length
    // is checked before the file is opened.
    std::string name = dir.path() + "/" + std::string(140 - dir.path().size(), 'n');
    Result in = kv({name, dir.path()});
    EXPECT_EQ(in.status, 20);
    EXPECT_NE(in.out.find("\nInput file name too long (more than 131 characters): '" + name + "'"),
              std::string::npos);

    // The global log name: output path + base name + ".kvl".
    std::string base = std::string(130 - dir.path().size(), 'b');
    dir.write(base, "");
    Result log = kv({dir.file(base), dir.path()});
    EXPECT_EQ(log.status, 20);
    EXPECT_NE(log.out.find("\nLog file name too long"), std::string::npos);
}

// A record allocation that fails: 40 for a unit, 255 for an event.
int alloc_calls = 0;
// The number of the call that shall fail, counted from 1. Calls before and after it succeed.
// `alloc_calls` must go back to 0 before each run or the count carries on from the last one.
int fail_at = 0;
void* failing_calloc(size_t n, size_t size) {
    return ++alloc_calls == fail_at ? nullptr : std::calloc(n, size);
}

TEST_F(Startup, AllocationFailures) {
    kvgen::Header h;
    h.type = "EH";
    h.unit = 0x1A2B;
    h.event = 4;
    kvgen::Packet eh(h);
    kvgen::set_event_body(eh, kvgen::EventBody{});
    kvgen::PacketFile f;
    f.add(eh);
    f.save(dir.file("eh.kvp"));

    // The hook works because `kv` runs the converter in this process. The first record allocated
    // is the unit and the second the event, so `fail_at` 1 and 2 select the two failures.
    Kv_options.Record_calloc = failing_calloc;
    alloc_calls = 0;
    fail_at = 1;
    Result unit = kv({"-L-", dir.file("eh.kvp"), dir.path()});
    alloc_calls = 0;
    fail_at = 2;
    Result event = kv({"-L-", dir.file("eh.kvp"), dir.path()});
    // Put back before the first check, so that later tests allocate normally whatever the checks
    // find.
    Kv_options.Record_calloc = std::calloc;

    EXPECT_EQ(unit.status, 40);
    EXPECT_TRUE(unit.out.ends_with("\nMemory allocation error for 'UNITLST_T'"));
    EXPECT_EQ(event.status, 255);
    EXPECT_TRUE(event.out.ends_with("\n\nOut of Heap allocating Event pointer"));
}

TEST_F(Startup, NoUniqueNameIsStatus23) {
    kvgen::Header h;
    h.type = "EH";
    h.unit = 0x1A2B;
    h.event = 4;
    h.time = kvgen::Time::parse("2003123101530250");
    kvgen::Packet eh(h);
    kvgen::set_event_body(eh, kvgen::EventBody{});
    h.type = "DT";
    h.seq = 1;
    kvgen::Packet dt(h);
    const int32_t samples[] = {1, 2};
    // The data packet matters: a trace file name is sought when there are samples to write, not
    // for the event header alone.
    kvgen::encode_plain(dt, kvgen::Encoding::Int16, samples, 2);
    kvgen::PacketFile f;
    f.add(eh);
    f.add(dt);
    f.save(dir.file("in.kvp"));
    dir.write("2003123101530250_KOL01_1_1.atr", "");
    // A taken name is retried with a letter in place of the underscore between stream and channel:
    // _1_1, then _1A1 to _1X1. That makes 25 names, and all of them exist here.
    for (char c = 'A'; c <= 'X'; ++c) dir.write(std::string("2003123101530250_KOL01_1") + c + "1.atr", "");

    Result r = kv({"-L-", dir.file("in.kvp"), dir.path()});
    EXPECT_EQ(r.status, 23);
    EXPECT_TRUE(r.out.ends_with("\n\nERROR!!!!!\n   Unable to create an unique filename.")) << r.out;
}

TEST_F(Startup, ShutDownMessages) {
    // Code 77 stands for codes without a text of their own. The second argument "x" appears in
    // some messages and is ignored by others, such as 1, 29 and 41.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "\nProgram aborted by user"},
        {22, "\nFile write error for 'x'"},
        {23, "\nERROR: unable to generate a unique filename 'x'"},
        {29, "\nUnexpected end of file error on input"},
        {41, "\nMemory linkage error"},
        {136, "\nSCSI WRITE error"},
        {77, "\nUnknown error: processing terminated. (x)"},
    };
    for (const auto& [code, message] : cases) {
        testing::internal::CaptureStdout();
        // Stays -1 if `shut_down` returns instead of throwing, which the status check then
        // reports.
        int status = -1;
        try {
            shut_down(code, "x");
        } catch (const KvExit& e) {
            status = e.status;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
        EXPECT_EQ(status, code);
    }
}

TEST(Services, MakeDirCreatesEveryLevelBeforeLastSlash) {
    ScratchDir dir;
    // The part after the last slash is taken as a file name, so a, b and c are made but "name" is
    // not.
    Make_dir((dir.path() + "/a/b/c/name").c_str());
    EXPECT_TRUE(fexist((dir.path() + "/a/b/c").c_str()));
    EXPECT_FALSE(fexist((dir.path() + "/a/b/c/name").c_str()));
}

TEST(Services, CBreakAndGenError) {
    testing::internal::CaptureStdout();
    int status = -1;
    try {
        c_break();
    } catch (const KvExit& e) {
        status = e.status;
    }
    // `c_break` leaves by an exception, while `gen_error` prints and returns. Both texts land in
    // the one capture, in this order.
    gen_error();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nProgram aborted by user\r\n\n!!!ERROR!!! Processing halted.\n");
    EXPECT_EQ(status, 1);
}

// A file that appears while the opener is still retrying is opened.
TEST(Services, FopenKvRetriesUntilTheFileAppears) {
    ScratchDir dir;
    const std::string late = dir.file("late");
    std::thread maker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        testsupport::write_file(late, "x");
    });
    // Leaves the opener far more time than the 200 ms after which the other thread writes the
    // file.
    Kv_options.Retry_seconds = 5;
    FILE* f = fopen_kv(late.c_str(), "rb");
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    maker.join();
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(Services, FopenKvGivesUpAfterItsRetries) {
    ScratchDir dir;
    // The directory "no" does not exist, so no retry can succeed and the result is null rather
    // than an exception.
    EXPECT_EQ(fopen_kv(dir.file("no/such").c_str(), "rb"), nullptr);
    FILE* f = fopen_kv(dir.file("made").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

}  // namespace
