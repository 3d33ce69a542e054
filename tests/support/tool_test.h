// Helpers of the numerical tools' tests: a tool run in a scratch directory,
// the records it reads and writes, and the fault stops it must make.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "textio.h"
#include "tool_run.h"

namespace testsupport {

// A built tool run without arguments in `dir`, nothing on standard input.
inline RunResult run_tool(const std::string& tool, const ScratchDir& dir) {
    return run(bin(tool), {}, dir.path());
}

// ---------------------------------------------------------------- records

// One free-format record of reals, as the tools write it (at most five).
inline std::string free_record(std::initializer_list<float> values) {
    std::string line;
    for (float v : values) line += textio::free_real(v);
    return line + "\n";
}

// One real a record.
inline std::string column(const std::vector<float>& values) {
    std::string text;
    for (float v : values) text += free_record({v});
    return text;
}

// The records, each ended by a line feed.
inline std::string lines(std::initializer_list<std::string> records) {
    std::string all;
    for (const auto& r : records) all += r + "\n";
    return all;
}

// `count` records made by line(i), i from 1.
template <class F>
std::string records(int count, F line) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += line(i) + "\n";
    return text;
}

// The lines of `text` without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Decimal text that reads back as exactly `v`.
inline std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// A sample file: first record `head` (interval and count), then one value
// a record.
template <typename Values>
std::string sample_file(const std::string& head, const Values& values) {
    std::string text = head + "\n";
    for (float v : values) text += num(v) + "\n";
    return text;
}

// Column `column` (from 0) of the free-format records of `text`, after
// `skip` records, as a reader of the file gets them.
inline std::vector<float> read_column(const std::string& text, int skip, int column) {
    std::vector<float> values;
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < skip; ++i) std::getline(in, line);
    while (std::getline(in, line)) {
        const char* p = line.c_str();
        char* end = nullptr;
        float v = 0.0f;
        for (int c = 0; c <= column; ++c, p = end) v = std::strtof(p, &end);
        values.push_back(v);
    }
    return values;
}

// ------------------------------------------------------------------ ends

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

// The first line of a diagnostic with its line feed; call-stack lines may
// follow it.
inline std::string first_line(const std::string& text) {
    const std::size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl + 1);
}

inline std::string fault_message(int number) {
    switch (number) {
    case 24: return "end-of-file during read";
    case 29: return "file not found";
    case 59: return "list-directed I/O syntax error";
    case 64: return "input conversion error";
    default: return "?";
    }
}

// The line of fault `number` on `unit`, file `path`.
inline std::string fault_line(int number, int unit, const std::string& path) {
    return "zarvek: severe (" + std::to_string(number) + "): " + fault_message(number) + ", unit " +
           std::to_string(unit) + ", file " + path + "\n";
}

// A fault stop on file `name` of `dir`: its status, its line on standard
// error, and what came on standard output before it (nullopt: not looked
// at, for a tool that reports as it goes).
inline void expect_fault(const RunResult& r, int number, int unit, const ScratchDir& dir,
                         const std::string& name, const std::optional<std::string>& out = "") {
    EXPECT_EQ(r.status, number);
    EXPECT_EQ(first_line(r.err), fault_line(number, unit, dir.file(name))) << r.err;
    if (out) {
        EXPECT_EQ(r.out, *out);
    }
}

// The tool refused a record count above its capacity.
inline void expect_too_many(const RunResult& r) {
    EXPECT_EQ(r.status, textio::kTooManyStatus);
    EXPECT_NE(r.err.find("too many records"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

using Files = std::vector<std::pair<std::string, std::string>>;

// One stop of a tool: the files it finds (a file not listed is absent), the
// fault it stops on, what it printed before, and the files afterwards
// (nullopt: does not exist).
struct FaultCase {
    Files files;
    int number;
    int unit;
    std::string name;
    std::string out = "";
    std::vector<std::pair<std::string, std::optional<std::string>>> after = {};
};

// Runs `tool` on each case, with each of `kept` present as an old output
// that it must leave alone. `check_out` false: standard output is not
// looked at (a tool that reports as it goes may have printed before the
// fault).
inline void expect_faults(const std::string& tool, const std::vector<FaultCase>& cases,
                          const std::vector<std::string>& kept = {}, bool check_out = true) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(
            c.name + " " + std::to_string(c.number) +
            (c.files.empty() ? std::string(", no files") : ": " + c.files.back().second.substr(0, 60)));
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        for (const auto& name : kept) dir.write(name, "old " + name + "\n");
        expect_fault(run_tool(tool, dir), c.number, c.unit, dir, c.name,
                     check_out ? std::optional<std::string>(c.out) : std::nullopt);
        for (const auto& name : kept) EXPECT_EQ(dir.read(name), "old " + name + "\n");
        for (const auto& [name, bytes] : c.after) {
            ASSERT_EQ(dir.exists(name), bytes.has_value()) << name;
            if (bytes) {
                EXPECT_EQ(dir.read(name), *bytes) << name;
            }
        }
    }
}

}  // namespace testsupport
