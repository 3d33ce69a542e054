// Files of the record tools' tests: a channel trace file as the converter
// writes it, and the effective peak of a response spectrum file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_test.h"

namespace records_test {

// The effective peak of a response spectrum file, computed plainly from the
// values as they are written: damped column over the periods 0.1 to 0.5.
inline float effective_peak_of(const std::string& spectrum) {
    const auto x = testsupport::read_column(spectrum, 1, 0), z = testsupport::read_column(spectrum, 1, 2);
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
