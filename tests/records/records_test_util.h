// Shared helpers of the record-tool tests: run a tool in a scratch
// directory, build expected free-format records, check fault stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "textio.h"
#include "tool_run.h"

namespace records_test {

// One free-format record of reals, as the tools write it (at most five).
inline std::string reals(std::initializer_list<float> values) {
    std::string line;
    for (float v : values) line += textio::free_real(v);
    return line + "\n";
}

inline std::string lines(std::initializer_list<std::string> records) {
    std::string all;
    for (const auto& r : records) all += r + "\n";
    return all;
}

inline std::string read_fixture(const std::string& name) {
    return testsupport::read_file(std::string(ZARVEK_FIXTURES) + "/" + name);
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A scratch working directory with the tool's input files in it.
class WorkDir {
public:
    void put(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
    std::string get(const std::string& name) const { return dir_.read(name); }
    bool has(const std::string& name) const { return dir_.exists(name); }
    std::string path(const std::string& name) const { return dir_.file(name); }

    testsupport::RunResult run(const std::string& tool) const {
        return testsupport::run(testsupport::bin(tool), {}, dir_.path());
    }

private:
    testsupport::ScratchDir dir_;
};

// The tool stopped on fault `number` for `unit` on file `name`, writing
// nothing on standard output.
inline void expect_fault(const testsupport::RunResult& r, const WorkDir& dir, int number, int unit,
                         const std::string& name, const std::string& message) {
    EXPECT_EQ(r.status, number);
    EXPECT_EQ(first_line(r.err), "zarvek: severe (" + std::to_string(number) + "): " + message +
                                     ", unit " + std::to_string(unit) + ", file " + dir.path(name));
    EXPECT_EQ(r.out, "");
}

inline const char* kNotFound = "file not found";
inline const char* kEndOfFile = "end-of-file during read";
inline const char* kSyntax = "list-directed I/O syntax error";
inline const char* kConversion = "input conversion error";

// The tool refused a record count above its capacity.
inline void expect_too_many(const testsupport::RunResult& r) {
    EXPECT_EQ(r.status, textio::kTooManyStatus);
    EXPECT_NE(r.err.find("too many records"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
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

}  // namespace records_test
