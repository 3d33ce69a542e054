// The road of a recording through the record tools: a converter trace file
// through leer to acceleration, a sample file made from it, its response
// spectrum and the effective peak of that spectrum.
#include <cmath>
#include <string>
#include <vector>

#include "record_files.h"

using testsupport::run_tool;
using testsupport::ScratchDir;

TEST(Pipeline, TraceToSpectrumToEffectivePeak) {
    std::vector<long> counts;
    for (int k = 0; k < 1000; ++k)
        counts.push_back(std::lround(20000.0 * std::sin(0.9 * k) * std::exp(-0.004 * k)));

    ScratchDir trace;
    trace.write("infile", records_test::Trace{}.text(counts));
    ASSERT_EQ(run_tool("leer", trace).status, 0);
    const std::string accel = trace.read("ofile");

    // The sample file is made outside the tools: interval (1 / rate) and
    // count, then leer's values as they stand.
    ScratchDir spectra;
    spectra.write("infile", "0.01 1000\n" + accel);
    std::string periods;
    for (int k = 0; k < 91; ++k) periods += std::to_string(0.05 + 0.05 * k) + "\n";
    spectra.write("periodos.txt", periods);
    auto r = run_tool("sdof_spectra", spectra);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string spectrum = spectra.read("ofile");

    // leer's 8 significant digits, read back as the samples.
    const auto a = testsupport::read_column(accel, 0, 0);
    ASSERT_EQ(a.size(), 1000u);
    const float a1 = ((static_cast<float>(counts[1]) * (1.589f * 1.0e-6f)) / 2.5f) * 980.0f;
    EXPECT_NEAR(a[1], a1, std::fabs(a1) * 1.0e-7f);
    EXPECT_EQ(testsupport::read_column(spectrum, 1, 0).size(), 91u);
    EXPECT_GT(records_test::effective_peak_of(spectrum), 1.0f);

    ScratchDir peak;
    peak.write("infile", spectrum);
    auto p = run_tool("effective_peak", peak);
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, testsupport::free_record({records_test::effective_peak_of(spectrum)}));
}
