// What kvtext writes is never lost silently nor put outside the output path:
// failed writes end the run with status 22 (a file size limit stands in for
// a full disk), links planted below the output
// path are never followed, a name taken by another writer is never shared,
// and input through a pipe is read to its end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "channels.h"
#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "scenario.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"

namespace {

using kvtest::kv;
using kvtest::Result;

// Three channels of one event, large enough that each trace file is far
// larger than the logs.
const char* const Big = R"(
unit 1A2B station STA01
event 12 unit 1A2B start 2008123140509250 rate 100
channel 0 samples 20000 encoding steim2 wave random 3000
channel 1 samples 20000 encoding steim2 wave sine 2000 1.5
channel 2 samples 20000 encoding steim2 wave random 100
end
)";

const std::string Small = kvtest::two_channel_event(300);
using kvtest::Gathered;
using kvtest::Trace0;
using kvtest::Trace1;

class OutputFiles : public kvtest::OutputTest {
protected:
    void input(std::string_view scenario) { save(kvgen::generate_scenario(scenario)); }
    // Files directly in an output directory, by name, with their sizes.
    std::map<std::string, long long> sizes(const std::string& out) const {
        std::map<std::string, long long> m;
        for (const std::string& n : dir.list()) {
            const std::string prefix = out.substr(dir.path().size() + 1) + "/";
            struct stat st;
            if (n.rfind(prefix, 0) == 0 && ::lstat(dir.file(n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                m[n.substr(prefix.size())] = st.st_size;
        }
        return m;
    }
    // Sizes of what a run with the switches writes.
    std::map<std::string, long long> sizes_of(const std::vector<std::string>& sw, const std::string& name) {
        const std::string out = fresh(name);
        std::vector<std::string> args = sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        EXPECT_EQ(kv(args).status, 0);
        return sizes(out);
    }
};

long long largest(const std::map<std::string, long long>& m, const std::string& ext) {
    long long n = 0;
    for (const auto& [name, size] : m)
        if (name.ends_with(ext)) n = std::max(n, size);
    return n;
}

// The name in "File write error for '<name>'", or "" without one.
std::string write_error_name(const std::string& console) {
    const std::string key = "\nFile write error for '";
    const size_t at = console.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return console.substr(from, console.find('\'', from) - from);
}

TEST_F(OutputFiles, FailedWriteEndsTheRunWithStatus22) {
    input(Big);
    const auto plain = sizes_of({}, "ref");
    const auto gathered = sizes_of({"-GY"}, "ref-g");
    const auto no_traces = sizes_of({"-S0"}, "ref-s0");
    const auto dt_logged = sizes_of({"-S0", "-DY"}, "ref-dt");
    const auto qc = sizes_of({"-S0", "-LN", "-QY"}, "ref-qc");
    // The limit lies between the file that must fail and every other file.
    ASSERT_LT(plain.at("in.kvl"), largest(plain, ".atr") / 2);
    ASSERT_LT(largest(plain, ".atr"), gathered.at(Gathered));
    ASSERT_LT(no_traces.at("ID1A2B.kvl"), no_traces.at("in.kvl"));
    ASSERT_LT(dt_logged.at("in.kvl"), dt_logged.at("ID1A2B.kvl"));
    ASSERT_LT(qc.at("in.qcc"), qc.at("ID1A2B.qcc"));

    const struct {
        const char* why;
        std::vector<std::string> sw;
        long long limit;
        std::string fails;  // name (or extension) of the file named in the message
    } cases[] = {
        {"trace file", {}, largest(plain, ".atr") / 2, ".atr"},
        {"gathered file", {"-GY"}, (largest(plain, ".atr") + gathered.at(Gathered)) / 2, Gathered},
        {"global log", {"-S0"}, (no_traces.at("ID1A2B.kvl") + no_traces.at("in.kvl")) / 2, "in.kvl"},
        {"unit log", {"-S0", "-DY"}, (dt_logged.at("in.kvl") + dt_logged.at("ID1A2B.kvl")) / 2, "ID1A2B.kvl"},
        {"unit QC file", {"-S0", "-LN", "-QY"}, (qc.at("in.qcc") + qc.at("ID1A2B.qcc")) / 2, "ID1A2B.qcc"},
    };
    int n = 0;
    for (const auto& k : cases) {
        const std::string out = fresh("full" + std::to_string(n++));
        std::vector<std::string> args = k.sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        testsupport::RunSetup setup;
        setup.file_size = k.limit;
        const testsupport::RunResult r =
            testsupport::run_with(testsupport::bin("kvtext"), args, dir.path(), setup);
        EXPECT_EQ(r.status, 22) << k.why;
        const std::string named = write_error_name(r.out);
        EXPECT_TRUE(named.rfind(out + "/", 0) == 0 && named.ends_with(k.fails)) << k.why << ": " << named;
    }
    // The gathered file that could not be made whole is gone, and every
    // trace file stays as a run without -G leaves it.
    const auto left = sizes(dir.file("full1"));
    EXPECT_EQ(left.count(Gathered), 0u);
    for (const auto& [name, size] : plain) {
        if (name.ends_with(".atr")) {
            EXPECT_EQ(dir.read("full1/" + name), dir.read("ref/" + name)) << name;
        }
    }
}

// The header's $Samples against the whole sample lines after it.
bool claims_no_more_than_it_holds(const std::string& trace) {
    const size_t at = trace.find("$Samples="), lla = trace.find("$LLA=");
    if (at == std::string::npos || lla == std::string::npos) return false;
    const unsigned long claimed = std::stoul(trace.substr(at + 9));
    unsigned long lines = 0;
    for (size_t pos = trace.find("\r\n", lla) + 2; (pos = trace.find("\r\n", pos)) != std::string::npos;
         pos += 2)
        ++lines;
    return claimed <= lines;
}

// A failure that comes only with the last flush or close of a file (a size
// limit one byte short of it, every other file below the limit): status 22
// naming it, never a gathered file under its name, never a trace file whose
// header counts lines it lacks.
TEST_F(OutputFiles, FailureAtTheLastFlushOrCloseEndsTheRunWithStatus22) {
    const std::string One = R"(
unit 1A2B station STA01
event 12 unit 1A2B start 2008123140509250 rate 100
channel 0 samples 300 encoding steim2 wave sine 2000 1.5
end
)";
    // Unit 1A2B's trace file stays open (no trailer) while unit 1B00 comes.
    const std::string Left_open = R"(
unit 1A2B station STA01
unit 1B00 station STB01
event 12 unit 1A2B start 2008123140509250 rate 100 et no
channel 0 samples 300 encoding steim2 wave sine 2000 1.5
end
event 3 unit 1B00 start 2008123140519250 rate 100
channel 0 samples 10 encoding 32 wave ramp 5 3
end
)";
    // Unit 1A2B's log gets its last lines before unit 1B00 comes, none after.
    const std::string Logged = R"(
unit 1A2B station STA01
unit 1B00 station STB01
event 12 unit 1A2B start 2008123140509250 rate 100
channel 0 samples 20000 encoding steim2 wave random 3000
end
event 3 unit 1B00 start 2008123140519250 rate 100
channel 0 samples 10 encoding 32 wave ramp 5 3
end
)";
    const std::string One_logged = R"(
unit 1A2B station STA01
event 12 unit 1A2B start 2008123140509250 rate 100
channel 0 samples 20000 encoding steim2 wave random 3000
end
)";
    // Enough units that the global QC file, holding the lines of each, is the
    // largest file.
    std::string Four_units;
    for (const char* u : {"1A2B", "1B00", "1C00", "1D00"})
        Four_units +=
            std::string("unit ") + u + " station ST" + (u + 2) + "\nevent 3 unit " + u +
            " start 2008123140519250 rate 100\nchannel 0 samples 10 encoding 32 wave ramp 5 3\nend\n";
    const struct {
        const char* why;
        std::string scenario;
        std::vector<std::string> sw;
        std::string fails;
    } cases[] = {
        {"gathered file at its close", Small, {"-LN", "-GY"}, Gathered},
        {"trace file at its event's close", One, {"-LN"}, Trace0},
        {"trace file when the run leaves its unit", Left_open, {"-LN"}, Trace0},
        {"unit log when the run leaves its unit", Logged, {"-S0", "-DY"}, "ID1A2B.kvl"},
        {"unit log at the end of the run", One_logged, {"-S0", "-DY"}, "ID1A2B.kvl"},
        {"global log at the end of the run", One_logged, {"-S0"}, "in.kvl"},
        {"unit QC file at the end of the run", One_logged, {"-S0", "-LN", "-QY"}, "ID1A2B.qcc"},
        {"global QC file at the end of the run", Four_units, {"-S0", "-LN", "-QY"}, "in.qcc"},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        input(k.scenario.c_str());
        const std::string ref = "ref" + std::to_string(n);
        const auto whole = sizes_of(k.sw, ref);
        const long long limit = whole.at(k.fails) - 1;
        for (const auto& [name, size] : whole) ASSERT_TRUE(name == k.fails || size < limit) << name;
        const std::string cut = "cut" + std::to_string(n++), out = fresh(cut);
        std::vector<std::string> args = k.sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        testsupport::RunSetup setup;
        setup.file_size = limit;
        const testsupport::RunResult r =
            testsupport::run_with(testsupport::bin("kvtext"), args, dir.path(), setup);
        EXPECT_EQ(r.status, 22);
        EXPECT_TRUE(r.out.ends_with("\nFile write error for '" + out + "/" + k.fails + "'")) << r.out;
        for (const auto& [name, size] : sizes(out)) {
            EXPECT_FALSE(name.ends_with(".adt") || name.ends_with(".tmp")) << name;
            if (name.ends_with(".atr")) {
                EXPECT_TRUE(claims_no_more_than_it_holds(dir.read(cut + "/" + name))) << name;
            }
        }
    }
    // The trace files stay, as a run without -G leaves them.
    input(Small);
    const auto traces = sizes_of({"-LN"}, "ref-traces");
    for (const auto& [name, size] : traces) {
        ASSERT_TRUE(dir.exists("cut0/" + name)) << name;
        EXPECT_EQ(dir.read("cut0/" + name), dir.read("ref-traces/" + name));
    }
}

// A link planted where kvtext writes a log or QC file, or in place of a -P
// directory, stops the run; the link's target is never touched.
TEST_F(OutputFiles, LinkAtALogQcOrDirectoryNameEndsWithStatus20) {
    input(Small);
    const struct {
        const char* link;  // below the output path
        std::vector<std::string> sw;
    } cases[] = {
        {"in.kvl", {}},          {"in.qcc", {"-QY"}},   {"ID1A2B.kvl", {}},
        {"ID1A2B.qcc", {"-QY"}}, {"2008_123", {"-P1"}},
    };
    int n = 0;
    for (const auto& k : cases) {
        const std::string out = fresh("out" + std::to_string(n++));
        const std::string victim = dir.file("victim" + std::to_string(n));
        testsupport::write_file(victim, "keep me\n");
        ::mkdir((victim + "-dir").c_str(), 0777);
        const std::string target =
            std::string(k.link).find('.') == std::string::npos ? victim + "-dir" : victim;
        ASSERT_EQ(::symlink(target.c_str(), (out + "/" + k.link).c_str()), 0);
        std::vector<std::string> args = k.sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        const Result r = kv(args);
        EXPECT_EQ(r.status, 20) << k.link;
        EXPECT_NE(r.out.find("\nFile open error for '" + out + "/" + k.link + "'"), std::string::npos)
            << k.link << r.out;
        EXPECT_EQ(testsupport::read_file(victim), "keep me\n") << k.link;
        EXPECT_TRUE(sizes(victim + "-dir").empty()) << k.link;
    }
}

// A link at a trace or gathered file's name is a taken name: the next
// candidate is used, and nothing appears where the link points.
TEST_F(OutputFiles, LinkAtATraceOrGatheredNameIsATakenName) {
    input(Small);
    const std::string out = fresh("out");
    const std::string outside = fresh("outside");
    ASSERT_EQ(::symlink((outside + "/new.atr").c_str(), (out + "/" + Trace0).c_str()), 0);
    ASSERT_EQ(kv({"-VN", dir.file("in.kvp"), out}).status, 0);
    EXPECT_TRUE(dir.exists("out/2008123140509250_STA01_1A1.atr"));
    EXPECT_TRUE(dir.exists("out/" + Trace1));
    EXPECT_TRUE(sizes(outside).empty());

    const std::string out_g = fresh("out-g");
    testsupport::write_file(dir.file("victim"), "keep me\n");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), (out_g + "/" + Gathered).c_str()), 0);
    ASSERT_EQ(kv({"-VN", "-GY", dir.file("in.kvp"), out_g}).status, 0);
    EXPECT_EQ(testsupport::read_file(dir.file("victim")), "keep me\n");
    EXPECT_EQ(dir.read("out-g/2008123140509250_STA01_1A.adt"),
              dir.read("out/2008123140509250_STA01_1A1.atr") + dir.read("out/" + Trace1));
}

// Users point the output path at other disks: it may itself be a link.
TEST_F(OutputFiles, OutputPathMayBeALink) {
    input(Small);
    const std::string real = fresh("real");
    ASSERT_EQ(::symlink(real.c_str(), dir.file("linked").c_str()), 0);
    ASSERT_EQ(kv({"-VN", "-P2", "-GY", dir.file("in.kvp"), dir.file("linked")}).status, 0);
    EXPECT_TRUE(dir.exists("real/in.kvl"));
    EXPECT_TRUE(dir.exists("real/2008_123/14/" + Gathered));
}

// A name chosen as free but created by another writer before kvtext could:
// it is taken, and the other writer's file is left alone.
TEST_F(OutputFiles, NameTakenMeanwhileMovesToTheNextCandidate) {
    kvtest::fresh_state(dir.path());
    UNITLST_T unit{};
    EVTLST_T ev{};
    ev.unit = &unit;
    ev.unit_id = 0x1A2B;
    std::memcpy(ev.station, "STA01", 6);
    std::memset(ev.chn_info, ' ', sizeof ev.chn_info);
    CHNLST_T* ch = Chn_create(&ev, 0, 12, 0, "2008123140509250");
    std::memcpy(ch->first_time, "2008123140509250", 17);
    ASSERT_EQ(std::string(ch->file_name), dir.file(Trace0));
    dir.write(Trace0, "another writer\n");
    ASSERT_EQ(Chn_file_create(ch), 1);
    EXPECT_EQ(std::string(ch->file_name), dir.file("2008123140509250_STA01_1A1.atr"));
    EXPECT_EQ(ch->file_made, 1);
    EXPECT_EQ(dir.read(Trace0), "another writer\n");
    Chn_free(ch);
    EXPECT_EQ(Cvt.N_opn_fls, 0);
}

// The gathered file gets its name only if no other writer has taken it
// since the name was chosen: that file is never replaced.
TEST_F(OutputFiles, GatheredNameTakenMeanwhileIsNeverReplaced) {
    kvtest::fresh_state(dir.path());
    dir.write(".kvtext-1.tmp", "gathered\r\n");
    dir.write(Gathered, "another writer\r\n");
    errno = 0;
    EXPECT_EQ(rename_new(dir.file(".kvtext-1.tmp").c_str(), dir.file(Gathered).c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(dir.read(Gathered), "another writer\r\n");
    EXPECT_EQ(dir.read(".kvtext-1.tmp"), "gathered\r\n");
}

// The input hard-linked at the name of a log or QC file: the run stops
// before writing a byte into it.
TEST_F(OutputFiles, InputLinkedAtALogOrQcNameIsRefusedWithStatus20) {
    input(Small);
    const std::string packets = dir.read("in.kvp");
    const struct {
        const char* name;
        std::vector<std::string> sw;
    } cases[] = {{"in.kvl", {}}, {"in.qcc", {"-QY"}}, {"ID1A2B.kvl", {}}, {"ID1A2B.qcc", {"-QY"}}};
    int n = 0;
    for (const auto& k : cases) {
        const std::string out = fresh("linked" + std::to_string(n++));
        ASSERT_EQ(::link(dir.file("in.kvp").c_str(), (out + "/" + k.name).c_str()), 0);
        std::vector<std::string> args = k.sw;
        args.insert(args.end(), {"-VN", dir.file("in.kvp"), out});
        const Result r = kv(args);
        EXPECT_EQ(r.status, 20) << k.name;
        EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + out + "/" + k.name + "'")) << k.name << r.out;
        EXPECT_TRUE(dir.read("in.kvp") == packets) << k.name << ": the input changed";
        ::unlink((out + "/" + k.name).c_str());
    }
}

// Set by the test below: a -P directory, swapped for a link to another
// directory when the next record is made (channel 1's, once channel 0's
// file is being written in it).
std::string Swapped_for_a_link, Link_target;

void* calloc_swapping(size_t count, size_t size) {
    struct stat st;
    if (!Swapped_for_a_link.empty() && ::lstat(Swapped_for_a_link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::rename(Swapped_for_a_link.c_str(), (Swapped_for_a_link + "-moved").c_str());
        ::symlink(Link_target.c_str(), Swapped_for_a_link.c_str());
        Swapped_for_a_link.clear();
    }
    return std::calloc(count, size);
}

// A directory below the output path, swapped for a link after kvtext made
// it: the link is never followed, and the run ends with status 20 naming it.
TEST_F(OutputFiles, PathDirectorySwappedForALinkIsNotFollowed) {
    input(Small);
    const std::string out = fresh("out");
    Link_target = fresh("elsewhere");
    Swapped_for_a_link = out + "/2008_123";
    Kv_options.Record_calloc = calloc_swapping;
    const Result r = kv({"-VN", "-P1", "-GY", dir.file("in.kvp"), out});
    Kv_options.Record_calloc = std::calloc;
    ASSERT_TRUE(Swapped_for_a_link.empty());
    EXPECT_EQ(r.status, 20);
    EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + out + "/2008_123'")) << r.out;
    EXPECT_TRUE(sizes(Link_target).empty());
    EXPECT_TRUE(dir.exists("out/2008_123-moved/" + Trace0));
}

// A pipe or a device has no size to go by: it is read to its end.
TEST_F(OutputFiles, InputThroughAPipeIsConverted) {
    input(Small);
    const std::string from_file = fresh("from-file");
    ASSERT_EQ(kv({"-VN", dir.file("in.kvp"), from_file}).status, 0);
    fresh("from-pipe");
    const testsupport::RunResult r =
        testsupport::run(testsupport::bin("kvtext"), {"-VN", "/dev/stdin", "from-pipe"}, dir.path(),
                         dir.read("in.kvp"), {"KVU=none.ini"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& name : {Trace0, Trace1})
        EXPECT_EQ(dir.read("from-pipe/" + name), dir.read("from-file/" + name));
    EXPECT_TRUE(dir.exists("from-pipe/stdin.kvl"));

    // An empty pipe is an input that holds nothing, not an error.
    const testsupport::RunResult empty = testsupport::run(
        testsupport::bin("kvtext"), {"-VN", "/dev/stdin", "from-pipe"}, dir.path(), "", {"KVU=none.ini"});
    EXPECT_EQ(empty.status, 0) << empty.out;
}

// kvtext started with a standard stream closed (under cron, by a script):
// no file it opens takes the stream's number, so no console text lands in
// a file and the input is left as it was.
TEST_F(OutputFiles, ClosedStandardStreamsLeaveTheFilesAlone) {
    input(Small);
    const std::string packets = dir.read("in.kvp");
    // Each run in a working directory of its own, so that the logs' texts
    // can be compared whole but for the start time and working directory.
    auto convert = [&](const std::string& name, std::vector<int> closed) {
        const std::string work = fresh(name);
        testsupport::write_file(work + "/in.kvp", packets);
        ::mkdir((work + "/out").c_str(), 0777);
        testsupport::RunSetup setup;
        setup.closed = std::move(closed);
        const testsupport::RunResult r =
            testsupport::run_with(testsupport::bin("kvtext"), {"in.kvp", "out", "-QY"}, work, setup);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(testsupport::read_file(work + "/in.kvp"), packets) << name;
        std::map<std::string, std::string> files;
        for (const auto& [file, size] : sizes(work + "/out")) {
            std::string text = testsupport::read_file(work + "/out/" + file);
            for (const char* line : {"System time: ", "  Original Path : "}) {
                const size_t at = text.find(line);
                if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
            }
            files[file] = text;
        }
        return files;
    };
    const auto expected = convert("open", {});
    ASSERT_EQ(expected.count("in.kvl"), 1u);
    const struct {
        const char* name;
        std::vector<int> closed;
    } cases[] = {{"no-stdin", {0}}, {"no-stdout", {1}}, {"no-stderr", {2}}, {"none", {0, 1, 2}}};
    for (const auto& k : cases) EXPECT_EQ(convert(k.name, k.closed), expected) << k.name;
}

}  // namespace
