// Shared pieces of the magnitude tool tests: running a tool in a scratch
// directory, expected free-format records and fault lines.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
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

inline void expect_ok(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Text of many records, built from a function of the record number.
template <class F>
std::string records(int count, F line) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += line(i) + "\n";
    return text;
}

}  // namespace magtest
