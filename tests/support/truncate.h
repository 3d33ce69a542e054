// Damaged inputs: a tool is run on every cut of each of its input files in
// turn (the other inputs whole) and must end through its fault path or its
// normal end, never by a signal, a sanitizer stop or a hang.
//
// An area's test program lists its tools and instantiates the test:
//
//   const std::vector<trunc_test::Tool> kTools = {{"evaluar", {{"maxpic.dat", "..."}}}};
//   INSTANTIATE_TEST_SUITE_P(Records, Truncation, testing::ValuesIn(kTools),
//                            trunc_test::tool_name);
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tool_run.h"

namespace trunc_test {

struct File {
    std::string name, bytes;
};

struct Tool {
    std::string program;
    std::vector<File> inputs;      // a whole set on which the tool ends normally
    std::string variant = "";      // told apart in the test name when a tool has several sets
    std::vector<File> whole = {};  // present but never cut
};

inline std::string tool_name(const testing::TestParamInfo<Tool>& info) {
    std::string name = info.param.program + info.param.variant;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

struct Cut {
    std::size_t at;
    bool boundary;  // at a record's end: only whole records are left
};

// Set ZARVEK_TRUNC_EVERY_BYTE=1 to cut inside records at every offset
// instead (minutes under the sanitizers).
inline std::size_t inner_cuts() {
    const char* every = std::getenv("ZARVEK_TRUNC_EVERY_BYTE");
    return every && *every == '1' ? SIZE_MAX : 3;
}

// Every record boundary short of the whole file (the empty file included),
// then a few offsets inside records, the same ones on every run.
inline std::vector<Cut> cuts_of(const std::string& bytes, std::uint32_t seed) {
    std::vector<Cut> cuts{{0, true}};
    std::vector<std::size_t> inner;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i - 1] == '\n')
            cuts.push_back({i, true});
        else
            inner.push_back(i);
    }
    std::mt19937 rng(seed);
    for (std::size_t k = inner_cuts(); k > 0 && !inner.empty(); --k) {
        std::size_t pick = rng() % inner.size();
        cuts.push_back({inner[pick], false});
        inner.erase(inner.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return cuts;
}

// A cut leaves at most the records of the whole set, and the files are all
// there: neither "file not found" nor "too many records" can come of it.
// Whole records can end a read early but not spoil a value, so syntax and
// conversion faults need a cut inside a record.
inline bool allowed(int status, bool boundary) {
    if (status == 0 || status == 24) return true;
    return !boundary && (status == 59 || status == 64);
}

inline constexpr const char* kTimeout = "/usr/bin/timeout";
inline constexpr int kTimedOut = 124;

inline constexpr unsigned kHangSeconds = 60;

// With the timeout program in between, a hang shows as its status 124; it
// dies by the tool's own signal, so a crash still shows as one. Without
// it, an alarm in the tool's process ends a hang (SIGALRM).
inline testsupport::RunResult run_tool(const std::string& program, const std::string& cwd) {
    if (access(kTimeout, X_OK) != 0) {
        testsupport::RunSetup setup;
        setup.alarm_seconds = kHangSeconds;
        return testsupport::run_with(testsupport::bin(program), {}, cwd, setup);
    }
    return testsupport::run(kTimeout, {"-k", "5", std::to_string(kHangSeconds), testsupport::bin(program)},
                            cwd);
}

inline std::string describe(const testsupport::RunResult& r) {
    if ((r.signaled && r.status - 128 == SIGALRM) || r.status == kTimedOut)
        return "no end within " + std::to_string(kHangSeconds) + " s";
    if (r.signaled) return "killed by signal " + std::to_string(r.status - 128);
    std::string err = r.err.substr(0, r.err.find('\n'));
    return "status " + std::to_string(r.status) + (err.empty() ? "" : ", \"" + err + "\"");
}

// `tool` run on its set with `cut_file` (when given) cut after `at` bytes.
inline testsupport::RunResult run_cut(const Tool& tool, const File* cut_file, std::size_t at) {
    testsupport::ScratchDir dir;
    for (const auto& f : tool.inputs) dir.write(f.name, &f == cut_file ? f.bytes.substr(0, at) : f.bytes);
    for (const auto& f : tool.whole) dir.write(f.name, f.bytes);
    return run_tool(tool.program, dir.path());
}

inline void check_cut(const Tool& tool, const File& file, const Cut& cut) {
    auto r = run_cut(tool, &file, cut.at);
    std::string where =
        tool.program + " " + file.name + " truncated at " + std::to_string(cut.at) + " bytes: ";
    if (r.signaled || !allowed(r.status, cut.boundary)) {
        ADD_FAILURE() << where << describe(r);
    } else if (r.status == 0) {
        EXPECT_EQ(r.err, "") << where << "normal end with a message";
    } else {
        std::string head = "zarvek: severe (" + std::to_string(r.status) + "): ";
        EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << where << describe(r);
    }
}

inline void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.program << tool.variant; }

class Truncation : public testing::TestWithParam<Tool> {};

TEST_P(Truncation, EndsByFaultOrNormally) {
    const Tool& tool = GetParam();
    auto whole = run_cut(tool, nullptr, 0);
    ASSERT_EQ(whole.status, 0) << tool.program << " on the whole set: " << describe(whole);
    std::uint32_t seed = 20261221;
    for (const auto& file : tool.inputs)
        for (const Cut& cut : cuts_of(file.bytes, seed++)) check_cut(tool, file, cut);
}

}  // namespace trunc_test
