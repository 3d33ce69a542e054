// Shared helpers of the record-tool tests: run a tool in a scratch
// directory, build expected free-format records, check fault stops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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

// One fault stop: the input files (name, content; a file not listed is
// absent) and the fault the tool must stop on.
struct FaultCase {
    std::vector<std::pair<std::string, std::string>> files;
    int number, unit;
    std::string file;
    std::string message;
};

// Runs `tool` on each case, with each of `kept` present as an old output;
// the tool must stop on the case's fault and leave those outputs alone.
// `quiet`: nothing on standard output either (a tool that reports as it
// goes may have printed before the fault).
inline void expect_faults(const std::string& tool, const std::vector<FaultCase>& cases,
                          const std::vector<std::string>& kept = {}, bool quiet = true) {
    for (const auto& c : cases) {
        WorkDir dir;
        for (const auto& [name, text] : c.files) dir.put(name, text);
        for (const auto& name : kept) dir.put(name, "old " + name + "\n");
        SCOPED_TRACE(c.files.empty() ? std::string("no files") : c.files.back().second.substr(0, 60));
        auto r = dir.run(tool);
        if (quiet) {
            expect_fault(r, dir, c.number, c.unit, c.file, c.message);
        } else {
            EXPECT_EQ(r.status, c.number);
            EXPECT_EQ(first_line(r.err), "zarvek: severe (" + std::to_string(c.number) + "): " +
                                             c.message + ", unit " + std::to_string(c.unit) +
                                             ", file " + dir.path(c.file));
        }
        for (const auto& name : kept) EXPECT_EQ(dir.get(name), "old " + name + "\n");
    }
}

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

// The effective peak of a response spectrum file, computed plainly from the
// values as they are written: damped column over the periods 0.1 to 0.5.
inline float effective_peak_of(const std::string& spectrum) {
    const auto x = read_column(spectrum, 1, 0), z = read_column(spectrum, 1, 2);
    float sum = 0.0f;
    int count = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] >= 0.1f && x[i] <= 0.5f) {
            sum = sum + z[i];
            ++count;
        }
    EXPECT_GT(count, 0);
    return (sum / static_cast<float>(count)) / 2.5f;
}

// A channel trace file as the converter writes it: ten header lines, then a
// count a line, CR LF line ends.
struct Trace {
    std::string unit = "1A2B";
    unsigned channel = 1;
    std::string station = "ABCD";
    std::string bitweight = "1.589uV ";
    float vpu = 2.5f;
    std::string lla = " 9.935 -84.083 1150.0";

    std::string text(const std::vector<long>& counts) const {
        char buf[128];
        std::string t;
        std::snprintf(buf, sizeof buf, "$ChnID=%s:%04u:%02u:%02u\r\n", unit.c_str(), 7u, 1u, channel);
        t += buf;
        std::snprintf(buf, sizeof buf, "$Station=%-5.5s\r\n", station.c_str());
        t += buf;
        std::snprintf(buf, sizeof buf, "$Samples=%-10lu\r\n", static_cast<unsigned long>(counts.size()));
        t += buf;
        t += "$Rate=100.0000\r\n$Time=2001:123:12:34:56.789\r\n$TimeQual=5 \r\n";
        std::snprintf(buf, sizeof buf, "$BitWeight=%8.8s\r\n", bitweight.c_str());
        t += buf;
        t += "$Gain= 1.000\r\n";
        std::snprintf(buf, sizeof buf, "$SensorVPU=%6.3f %-16.16s\r\n", static_cast<double>(vpu), "???");
        t += buf;
        t += "$LLA=" + lla + "\r\n";
        for (long c : counts) t += std::to_string(c) + "\r\n";
        return t;
    }
};

}  // namespace records_test
