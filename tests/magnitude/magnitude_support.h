// Shared pieces of the magnitude tool tests: running a tool in a scratch
// directory, expected free-format records and fault lines.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "textio.h"
#include "tool_run.h"

namespace magtest {

using testsupport::RunResult;
using testsupport::ScratchDir;

inline RunResult run_tool(const std::string& tool, const ScratchDir& dir) {
    return testsupport::run(testsupport::bin(tool), {}, dir.path());
}

// One free-format record of reals, as a write of those reals gives it.
inline std::string record(std::initializer_list<float> values) {
    std::string line;
    for (float v : values) line += textio::free_real(v);
    return line + "\n";
}

// One real a record.
inline std::string column(const std::vector<float>& values) {
    std::string text;
    for (float v : values) text += record({v});
    return text;
}

// The tools report files by the working directory's real path.
inline std::string real_path(const ScratchDir& dir, const std::string& name) {
    char buf[PATH_MAX];
    const char* p = realpath(dir.path().c_str(), buf);
    return std::string(p ? p : dir.path().c_str()) + "/" + name;
}

inline std::string fault_text(int number) {
    switch (number) {
        case 24: return "end-of-file during read";
        case 29: return "file not found";
        case 59: return "list-directed I/O syntax error";
        case 64: return "input conversion error";
        default: return "?";
    }
}

// A fault stop: its status, the first line on standard error and what came
// on standard output before it.
inline void expect_fault(const RunResult& r, int number, int unit, const ScratchDir& dir,
                         const std::string& name, const std::string& out = "") {
    EXPECT_EQ(r.status, number);
    const std::string line = "zarvek: severe (" + std::to_string(number) + "): " +
                             fault_text(number) + ", unit " + std::to_string(unit) +
                             ", file " + real_path(dir, name) + "\n";
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(r.out, out);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// One stop of a tool: the files it finds, the fault it stops on, what it
// printed before, and the files afterwards (nullopt: does not exist).
struct FaultCase {
    Files files;
    int number;
    int unit;
    std::string name;
    std::string out = "";
    std::vector<std::pair<std::string, std::optional<std::string>>> after = {};
};

inline void expect_faults(const std::string& tool, std::initializer_list<FaultCase> cases) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.number));
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        expect_fault(run_tool(tool, dir), c.number, c.unit, dir, c.name, c.out);
        for (const auto& [name, bytes] : c.after) {
            ASSERT_EQ(dir.exists(name), bytes.has_value()) << name;
            if (bytes) {
                EXPECT_EQ(dir.read(name), *bytes) << name;
            }
        }
    }
}

inline void expect_ok(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Standard output of a normal run of `tool` on the given input files in a
// fresh directory.
inline std::string output_of(const std::string& tool,
                             std::initializer_list<std::pair<std::string, std::string>> files) {
    ScratchDir dir;
    for (const auto& [name, bytes] : files) dir.write(name, bytes);
    const RunResult r = run_tool(tool, dir);
    expect_ok(r);
    return r.out;
}

// Text of many records, built from a function of the record number.
template <class F>
std::string records(int count, F line) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += line(i) + "\n";
    return text;
}

}  // namespace magtest
