// The road of a recording through the record tools: a converter trace file
// through leer to acceleration, a sample file made from it, its response
// spectrum and the effective peak of that spectrum.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "records_test_util.h"

using records_test::WorkDir;

namespace {

std::vector<float> read_column(const std::string& text, int skip, int column) {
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

}  // namespace

TEST(Pipeline, TraceToSpectrumToEffectivePeak) {
    std::vector<long> counts;
    for (int k = 0; k < 1000; ++k)
        counts.push_back(std::lround(20000.0 * std::sin(0.9 * k) * std::exp(-0.004 * k)));

    WorkDir trace;
    trace.put("infile", records_test::Trace{}.text(counts));
    ASSERT_EQ(trace.run("leer").status, 0);
    const std::string accel = trace.get("ofile");

    // The sample file is made outside the tools: interval (1 / rate) and
    // count, then leer's values as they stand.
    WorkDir spectra;
    spectra.put("infile", "0.01 1000\n" + accel);
    std::string periods;
    for (int k = 0; k < 91; ++k) periods += std::to_string(0.05 + 0.05 * k) + "\n";
    spectra.put("periodos.txt", periods);
    auto r = spectra.run("sdof_spectra");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string spectrum = spectra.get("ofile");

    // The samples sdof_spectra took are leer's values read back.
    const auto a = read_column(accel, 0, 0);
    ASSERT_EQ(a.size(), 1000u);
    EXPECT_EQ(a[1], ((static_cast<float>(counts[1]) * (1.589f * 1.0e-6f)) / 2.5f) * 980.0f);
    EXPECT_EQ(read_column(spectrum, 1, 0).size(), 91u);

    const auto x = read_column(spectrum, 1, 0), z = read_column(spectrum, 1, 2);
    float sum = 0.0f;
    int count = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] >= 0.1f && x[i] <= 0.5f) {
            sum = sum + z[i];
            ++count;
        }
    EXPECT_EQ(count, 9);  // 0.10 ... 0.50

    WorkDir peak;
    peak.put("infile", spectrum);
    auto p = peak.run("effective_peak");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, records_test::reals({(sum / static_cast<float>(count)) / 2.5f}));
    EXPECT_GT(sum, 0.0f);
}
