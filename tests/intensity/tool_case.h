// Shared helpers for the intensity tool tests: running a tool in a scratch
// directory and the texts it is expected to leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "textio.h"
#include "tool_run.h"

namespace intensity_test {

inline testsupport::RunResult run_tool(const std::string& name,
                                       const testsupport::ScratchDir& dir) {
    return testsupport::run(testsupport::bin(name), {}, dir.path());
}

// The first line of a fault diagnostic; call-stack lines may follow it.
inline std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n') + 1);
}

inline std::string fault_line(int number, const std::string& message, int unit,
                              const std::string& path) {
    return "zarvek: severe (" + std::to_string(number) + "): " + message + ", unit " +
           std::to_string(unit) + ", file " + path + "\n";
}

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

// One free-format record of reals, as the tools write them.
inline std::string free_record(std::initializer_list<float> values) {
    std::string line;
    for (float v : values) line += textio::free_real(v);
    return line + "\n";
}

// Fw.d of a value, through the C library's own rounding (exact value, ties
// to even); asterisks when it does not fit. Only for values that do not
// round to zero.
inline std::string fixed(float v, int w, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", w, d, static_cast<double>(v));
    std::string s = buf;
    return static_cast<int>(s.size()) > w ? std::string(w, '*') : s;
}

}  // namespace intensity_test
