// sdof_spectra: response spectra for damping 0.0 and 0.05 at 91 periods;
// and effective_peak on the file it writes.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "record_files.h"

using testsupport::free_record;
using testsupport::num;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

// The spectra computed plainly, one oscillator and one step at a time.
struct Spectra {
    std::vector<float> period, s0, s5;
    // Start values that a first ordinary spectral value replaces. If every value is NaN both stay,
    // and limits() then prints them widened.
    float ymin = 1.0e8f, ymax = -1.0f;
};

// Largest absolute displacement of one oscillator, starting at rest, with the record taken as a
// straight line between samples. Each step uses the closed solution of the motion, so its end
// values u and v are the next step's start. With fewer than two samples there is no step and the
// result is 0.
float peak_of(float zeta, float w, float wd, float dt_record, const std::vector<float>& a) {
    const std::size_t n = a.size();
    std::vector<float> t(n), u(n, 0.0f), v(n, 0.0f);
    // Times are products in single precision and dt is their difference, so dt can differ from
    // dt_record in the last bits. Using dt_record directly could change digits of the expected
    // text.
    for (std::size_t k = 1; k < n; ++k) t[k] = static_cast<float>(k) * dt_record;
    const float w2 = w * w, zw = w * zeta, w3 = w * w2, z2 = zeta + zeta;
    for (std::size_t m = 1; m < n; ++m) {
        const float dt = t[m] - t[m - 1];
        const float s = (a[m] - a[m - 1]) / dt;
        // b0 + b1 * time is the part of the motion that follows the straight-line load; z2 * s /
        // w3 is the lag that damping adds.
        const float b0 = a[m - 1] / w2 - (z2 * s) / w3;
        const float b1 = s / w2;
        // c1 and c2 size the free vibration so that displacement and velocity at the step's start
        // equal those the last step left.
        const float c1 = u[m - 1] - b0;
        const float c2 = ((v[m - 1] - b1) + zw * c1) / wd;
        const float sn = sinf(wd * dt), cs = cosf(wd * dt);
        const float e = expf(0.0f - (zw * dt));
        u[m] = (c1 * cs + c2 * sn) * e + (b0 + dt * b1);
        // The time derivative of the expression for u[m]; a change to one needs the matching
        // change to the other.
        v[m] = b1 + ((wd * c2 - zw * c1) * cs - (c1 * wd + c2 * zw) * sn) * e;
    }
    // A NaN displacement fails the comparison and is passed over, so a record with no usable step
    // gives 0.
    float p = 0.0f;
    for (float x : u)
        if (std::fabs(x) > p) p = std::fabs(x);
    return p;
}

// Expected values for both dampings, undamped first. ymin and ymax run on across the two passes,
// so the limits cover both columns.
Spectra reference(const std::vector<float>& periods, float dt, const std::vector<float>& a) {
    Spectra r;
    for (int d = 0; d < 2; ++d) {
        const float zeta = d == 0 ? 0.0f : 0.05f;
        const float q = sqrtf(1.0f - zeta * zeta);
        for (int k = 0; k < 91; ++k) {
            const float f = 1.0f / periods[k];
            const float w = f * 6.283185f;
            // Squared frequency times peak displacement. For period 0.0, w is infinite and the
            // peak is 0, and infinity times 0 gives NaN.
            const float s = (w * w) * peak_of(zeta, w, q * w, dt, a);
            (d == 0 ? r.s0 : r.s5).push_back(s);
            // The period is stored as the reciprocal of the frequency, not as read, because the
            // round trip may change its last bit. One pass stores it, as both share the periods.
            if (d == 0) r.period.push_back(1.0f / f);
            // Two separate tests, since the first value has to set both limits. NaN fails both and
            // leaves them alone.
            if (s > r.ymax) r.ymax = s;
            if (s < r.ymin) r.ymin = s;
        }
    }
    return r;
}

// Widens the range by a tenth of each value: 10 and 50 become 9 and 55. A negative ymax moves down
// instead, as -1 becomes -1.1.
std::string limits(float ymin, float ymax) {
    static const textio::Layout layout("(2(E10.3,1X))");
    return textio::format_record(layout, {ymin - ymin * 0.1f, ymax + 0.1f * ymax}) + "\n";
}

// The limits record comes first, then period, undamped and damped value for each period.
std::string ofile_of(const Spectra& s) {
    std::string text = limits(s.ymin, s.ymax);
    for (int k = 0; k < 91; ++k) text += free_record({s.period[k], s.s0[k], s.s5[k]});
    return text;
}

// Period and damped value only, with no limits record, so line k + 1 belongs to period k.
std::string fed_of(const Spectra& s) {
    std::string text;
    for (int k = 0; k < 91; ++k) text += free_record({s.period[k], s.s5[k]});
    return text;
}

// 91 periods from 0.02 to 3.62 in steps of 0.04.
std::vector<float> standard_periods() {
    std::vector<float> p;
    for (int k = 0; k < 91; ++k) p.push_back(0.02f + 0.04f * static_cast<float>(k));
    return p;
}

std::string period_file(const std::vector<float>& p) {
    std::string text;
    for (float t : p) text += num(t) + "\n";
    return text;
}

// A decaying sine plus a sawtooth from -2 to 2, the same on every call. A shorter record is the
// beginning of a longer one, and sample 0 is -2.
std::vector<float> record(int n) {
    std::vector<float> a(n);
    for (int k = 0; k < n; ++k)
        a[k] = 120.0f * sinf(0.37f * static_cast<float>(k)) * expf(-0.002f * static_cast<float>(k)) +
               static_cast<float>(k % 5) - 2.0f;
    return a;
}

std::string head(float dt, int n) { return num(dt) + " " + std::to_string(n); }

// Every spectral value 0.0 at the given periods.
Spectra zero_spectra(const std::vector<float>& periods) {
    Spectra zero;
    // Zero values would have replaced the start limits, so both are set by hand here.
    zero.ymin = zero.ymax = 0.0f;
    for (float t : periods) {
        zero.period.push_back(1.0f / (1.0f / t));
        zero.s0.push_back(0.0f);
        zero.s5.push_back(0.0f);
    }
    return zero;
}

}  // namespace

TEST(SdofSpectra, NoStepWithZeroOrOneSample) {
    auto periods = standard_periods();
    // A single sample of 50 is a load, but without a second one there is no step and the
    // oscillator stays at rest.
    for (int n : {0, 1}) {
        ScratchDir dir;
        auto listed = periods;
        listed.insert(listed.end(), {7.0f, 8.0f, 9.0f});  // past the 91st: not read
        dir.write("periodos.txt", period_file(listed));
        dir.write("infile", testsupport::sample_file(head(0.01f, n), std::vector<float>(n, 50.0f)));
        dir.write("ofile", std::string(200, '\n'));
        auto r = run_tool("sdof_spectra", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const Spectra zero = zero_spectra(periods);
        const std::string ofile = dir.read("ofile");
        // A literal check beside the built one, so that an error in limits() cannot hide in both
        // the expected and the actual text.
        EXPECT_EQ(ofile.substr(0, ofile.find('\n')), " 0.000E+00  0.000E+00");
        EXPECT_EQ(ofile, ofile_of(zero)) << n;
        EXPECT_EQ(dir.read("fed_file"), fed_of(zero)) << n;
    }
}

// In the arithmetic of peak_of, a zero step makes the slope infinite and the displacements NaN.
// These never count as a peak, so the spectra are 0.0 and not NaN.
TEST(SdofSpectra, ZeroIntervalGivesZeroSpectra) {
    ScratchDir dir;
    dir.write("periodos.txt", period_file(standard_periods()));
    dir.write("infile", testsupport::sample_file(head(0.0f, 6), record(6)));
    ASSERT_EQ(run_tool("sdof_spectra", dir).status, 0);
    const std::string ofile = dir.read("ofile");
    EXPECT_EQ(ofile.substr(0, ofile.find('\n')), " 0.000E+00  0.000E+00");
    // Three values 15 characters wide and a newline make the 46 characters.
    EXPECT_EQ(ofile.substr(ofile.find('\n') + 1, 46), "  2.0000000E-02  0.0000000E+00  0.0000000E+00\n");
    EXPECT_EQ(ofile, ofile_of(zero_spectra(standard_periods())));
    EXPECT_EQ(dir.read("fed_file"), fed_of(zero_spectra(standard_periods())));
}

TEST(SdofSpectra, MatchesPlainStepByStepComputation) {
    // Two samples are the smallest record with a step; the longer ones let rounding build up over
    // many steps.
    struct Case {
        float dt;
        int n;
    } cases[] = {{0.01f, 2}, {0.01f, 400}, {0.005f, 3000}, {0.02f, 1500}};
    for (const auto& c : cases) {
        ScratchDir dir;
        auto periods = standard_periods();
        dir.write("periodos.txt", period_file(periods));
        auto a = record(c.n);
        // The first newline ends the head and the second ends sample 0, so the extra value lands
        // on that sample. The expected spectra come from the list without it.
        std::string infile = testsupport::sample_file(head(c.dt, c.n), a);
        // A second value on a sample record is not taken.
        infile.insert(infile.find('\n', infile.find('\n') + 1), " 99999.0");
        dir.write("infile", infile);
        auto r = run_tool("sdof_spectra", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Spectra expected = reference(periods, c.dt, a);
        EXPECT_EQ(dir.read("ofile"), ofile_of(expected)) << c.n;
        EXPECT_EQ(dir.read("fed_file"), fed_of(expected)) << c.n;
    }
}

// A null value or a slash leaves the period as the record before gave it.
TEST(SdofSpectra, EmptyPeriodRecordKeepsPreviousPeriod) {
    auto periods = standard_periods();
    std::string list = period_file(periods);
    // Records differ in length and the list shrinks with each replacement, so the offset is found
    // anew by counting newlines.
    auto record_start = [&](int k) {  // offset of record k, from 0
        std::size_t at = 0;
        for (int i = 0; i < k; ++i) at = list.find('\n', at) + 1;
        return at;
    };
    for (auto [k, text] : {std::pair{4, ","}, std::pair{60, "/"}}) {
        const std::size_t at = record_start(k);
        // Only the text before the newline is replaced, which keeps 91 records. Record 4 then
        // repeats the 0.14 of record 3.
        list.replace(at, list.find('\n', at) - at, text);
        periods[k] = periods[k - 1];
    }
    ScratchDir dir;
    dir.write("periodos.txt", list);
    auto a = record(300);
    dir.write("infile", testsupport::sample_file(head(0.01f, 300), a));
    ASSERT_EQ(run_tool("sdof_spectra", dir).status, 0);
    const Spectra expected = reference(periods, 0.01f, a);
    EXPECT_EQ(dir.read("ofile"), ofile_of(expected));
    EXPECT_EQ(dir.read("fed_file"), fed_of(expected));
}

TEST(SdofSpectra, ZeroPeriodGivesNaNThatLimitsIgnore) {
    ScratchDir dir;
    auto periods = standard_periods();
    periods[3] = 0.0f;
    dir.write("periodos.txt", period_file(periods));
    auto a = record(300);
    dir.write("infile", testsupport::sample_file(head(0.01f, 300), a));
    ASSERT_EQ(run_tool("sdof_spectra", dir).status, 0);
    const Spectra expected = reference(periods, 0.01f, a);
    const std::string fed = dir.read("fed_file");
    EXPECT_EQ(fed, fed_of(expected));
    std::istringstream lines(fed);
    std::string line;
    // Four reads end on the line of period 3, the one set to zero.
    for (int i = 0; i < 4; ++i) std::getline(lines, line);
    EXPECT_EQ(line, "  0.0000000E+00 NaN           ");
    EXPECT_EQ(dir.read("ofile"), ofile_of(expected));
}

TEST(SdofSpectra, AllNaNKeepsStartLimits) {
    ScratchDir dir;
    dir.write("periodos.txt", period_file(std::vector<float>(91, 0.0f)));
    dir.write("infile", testsupport::sample_file(head(0.01f, 20), record(20)));
    ASSERT_EQ(run_tool("sdof_spectra", dir).status, 0);
    const std::string ofile = dir.read("ofile");
    // The start limits widened: 1.0e8 less a tenth is 0.9e8, and -1 becomes -1.1.
    EXPECT_EQ(ofile.substr(0, ofile.find('\n')), " 0.900E+08 -0.110E+01");
}

TEST(SdofSpectra, FaultsLeaveOutputsUntouched) {
    std::string list = period_file(standard_periods());
    const std::pair<std::string, std::string> periods{"periodos.txt", list};
    const std::pair<std::string, std::string> samples{"infile",
                                                      testsupport::sample_file(head(0.01f, 5), record(5))};
    list.erase(list.rfind('\n', list.size() - 2) + 1);  // 90 periods
    // Each row gives the input files, fault number, unit and file: 29 where the file is absent, 24
    // where it ends too soon, 59 where a sample is not a number.
    testsupport::expect_faults("sdof_spectra",
                               {
                                   {{samples}, 29, 11, "periodos.txt"},
                                   {{{"periodos.txt", list}, samples}, 24, 11, "periodos.txt"},
                                   {{periods}, 29, 10, "infile"},
                                   {{periods, {"infile", "0.01\n"}}, 24, 10, "infile"},
                                   {{periods, {"infile", "0.01 5\n1.0\n2.0\n"}}, 24, 10, "infile"},
                                   {{periods, {"infile", "0.01 3\n1.0\nabc\n2.0\n"}}, 59, 10, "infile"},
                               },
                               {"ofile", "fed_file"});
}

TEST(SdofSpectra, RefusesMoreSamplesThanItHolds) {
    ScratchDir dir;
    dir.write("periodos.txt", period_file(standard_periods()));
    // The count alone has to bring the refusal, since reading on past the single sample would meet
    // the end of the file.
    dir.write("infile", "0.01 100001\n1.0\n");
    dir.write("ofile", "old ofile\n");
    auto r = run_tool("sdof_spectra", dir);
    testsupport::expect_too_many(r);
    EXPECT_EQ(dir.read("ofile"), "old ofile\n");
    EXPECT_FALSE(dir.exists("fed_file"));
}

// The spectrum file feeds effective_peak: limits record skipped, damped
// column averaged over the periods 0.1 to 0.5.
TEST(SdofSpectra, EffectivePeakOfItsSpectrum) {
    ScratchDir dir;
    dir.write("periodos.txt", period_file(standard_periods()));
    dir.write("infile", testsupport::sample_file(head(0.01f, 800), record(800)));
    ASSERT_EQ(run_tool("sdof_spectra", dir).status, 0);
    // Periods 2 to 12 lie nominally at 0.10 to 0.50, right on both ends of the range. The expected
    // peak is therefore worked out from the written digits, which decide what is counted.
    const std::string spectrum = dir.read("ofile");

    ASSERT_GE(testsupport::read_column(spectrum, 1, 0).size(), 91u);

    // Both tools read a file named infile, so the second runs in its own directory.
    ScratchDir peak;
    peak.write("infile", spectrum);
    auto r = run_tool("effective_peak", peak);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, free_record({records_test::effective_peak_of(spectrum)}));
}
