// probar: one-second mean-amplitude ratio series.
#include <cmath>
#include <string>
#include <vector>

#include "tool_test.h"

using testsupport::free_record;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

// The station record comes first, then interval and count, then the samples. The count is taken
// from x, so the file is consistent.
std::string station_file(const std::string& station, float dt, const std::vector<float>& x) {
    return station + "\n" +
           testsupport::sample_file(testsupport::num(dt) + " " + std::to_string(x.size()), x);
}

// The series computed plainly.
std::string series(float dt, const std::vector<float>& x) {
    // The conversion cuts the fraction off: 0.5 gives 2 and 0.35 would give 2, not 3. This helper
    // needs an interval above 0.0 and not above 1.0, or there would be no usable window length;
    // the odd intervals are tested on the tool alone.
    const int m = static_cast<int>(1.0f / dt);
    // Only whole windows count: 250 samples in windows of 100 make 2, and the last 50 are left
    // out.
    const int nseg = static_cast<int>(static_cast<float>(x.size()) / static_cast<float>(m));
    std::string out;
    // Starting from 1.0 makes the first ratio equal to the first mean.
    float previous = 1.0f;
    for (int w = 0; w < nseg; ++w) {
        float sum = 0.0f;
        for (int i = w * m; i < (w + 1) * m; ++i) sum = sum + std::fabs(x[i]);
        const float mean = sum / static_cast<float>(m);
        // The time written is the end of the window, so the first one at 0.01 gets 1.0 and not
        // 0.0.
        out += free_record({static_cast<float>((w + 1) * m) * dt, mean / previous});
        previous = mean;
    }
    return out;
}

// The wave takes both signs and is shifted off zero, so leaving out the absolute value would
// change the means.
std::vector<float> wave(int n) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = 3.0f * sinf(0.1f * static_cast<float>(i)) - 0.25f;
    return x;
}

}  // namespace

TEST(Probar, WritesTimeAndRatioPerWholeSecond) {
    ScratchDir dir;
    const auto x = wave(250);
    dir.write("infile", station_file("AB", 0.01f, x));  // a short station record is fine
    // Five old lines against two new ones, to show that the old text is cut off.
    dir.write("ofile", "1\n2\n3\n4\n5\n");
    auto r = run_tool("probar", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string out = dir.read("ofile");
    EXPECT_EQ(out, series(0.01f, x));
    // A line is 31 characters: two values of 15 columns and the newline.
    ASSERT_EQ(out.size(), 2u * 31u);  // two windows; samples 201 to 250 unused
    EXPECT_EQ(out.substr(0, 15), "   1.000000    ");
    EXPECT_EQ(out.substr(31, 15), "   2.000000    ");
}

TEST(Probar, HandCheckedRatios) {
    // Windows of 2 samples (DT 0.5): means 2, 4, 1.
    ScratchDir dir;
    // The ratios are 2/1, 4/2 and 1/4. The seventh sample, 9.0, fills no window and is ignored.
    dir.write("infile", station_file("ABCD", 0.5f, {1.0f, -3.0f, 4.0f, -4.0f, 0.5f, 1.5f, 9.0f}));
    ASSERT_EQ(run_tool("probar", dir).status, 0);
    EXPECT_EQ(dir.read("ofile"),
              "   1.000000       2.000000    \n"
              "   2.000000       2.000000    \n"
              "   3.000000      0.2500000    \n");
}

TEST(Probar, WindowLengthIsTruncatedNotRounded) {
    // 1 / 0.35 = 2.857...: windows of 2 samples, ending at 0.7 s and 1.4 s.
    ScratchDir dir;
    // The means are 2 and 6, so the ratios are 2 and 3. Rounding to windows of 3 would leave a
    // single window with mean 3.
    dir.write("infile", station_file("ABCD", 0.35f, {1.0f, -3.0f, 5.0f, 7.0f, 9.0f}));
    ASSERT_EQ(run_tool("probar", dir).status, 0);
    EXPECT_EQ(dir.read("ofile"), free_record({2.0f * 0.35f, 2.0f}) + free_record({4.0f * 0.35f, 3.0f}));
}

TEST(Probar, ZeroMeanGivesInfinityThenNaN) {
    ScratchDir dir;
    // Each window is one sample, so the ratios are 0/1, 0/0 and 2/0.
    dir.write("infile", station_file("ABCD", 1.0f, {0.0f, 0.0f, 2.0f}));
    ASSERT_EQ(run_tool("probar", dir).status, 0);
    EXPECT_EQ(dir.read("ofile"),
              "   1.000000      0.0000000E+00\n"
              "   2.000000     NaN           \n"
              "   3.000000     Infinity      \n");
}

// 99 samples are one short of a window of 100, and an interval of 1.5 gives a window length of 0.
// For 0.0, -0.01 and 1.0e-10 the quotient 1 / DT is infinite, negative or too large for an int.
// None of these is an error: the status is 0 and the old ofile stays.
TEST(Probar, NoWindowLeavesOldOutput) {
    struct Case {
        float dt;
        int n;
    } cases[] = {{0.01f, 99}, {0.01f, 0}, {1.5f, 10}, {0.0f, 10}, {-0.01f, 300}, {1.0e-10f, 10}};
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("infile", station_file("ABCD", c.dt, wave(c.n)));
        dir.write("ofile", "old\n");
        ASSERT_EQ(run_tool("probar", dir).status, 0) << c.dt;
        EXPECT_EQ(dir.read("ofile"), "old\n") << c.dt << " " << c.n;
    }
    // Without an old ofile, a run that finds no window creates an empty one.
    ScratchDir fresh;
    fresh.write("infile", station_file("ABCD", 0.01f, wave(50)));
    ASSERT_EQ(run_tool("probar", fresh).status, 0);
    EXPECT_TRUE(fresh.exists("ofile"));
    EXPECT_EQ(fresh.read("ofile"), "");
}

TEST(Probar, RefusesMoreSamplesThanItHolds) {
    ScratchDir dir;
    // One sample follows a count of 200001, so the refusal comes from the count, before the
    // samples could run out.
    dir.write("infile", "ABCD\n0.01 200001\n1.0\n");
    dir.write("ofile", "kept\n");
    testsupport::expect_too_many(run_tool("probar", dir));
    EXPECT_EQ(dir.read("ofile"), "kept\n");

    // A full array is still taken whole.
    ScratchDir full;
    // 200000 is the largest count accepted; at 0.5 it makes 100000 windows of 2.
    const auto x = wave(200000);
    full.write("infile", station_file("ABCD", 0.5f, x));
    auto r = run_tool("probar", full);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(full.read("ofile"), series(0.5f, x));
}

TEST(Probar, FaultsComeBeforeOutputIsTouched) {
    // The rows fail step by step further into the file: no file, no station record, no header, too
    // few samples and a sample that is not a number.
    testsupport::expect_faults("probar",
                               {
                                   {{}, 29, 10, "infile"},
                                   {{{"infile", ""}}, 24, 10, "infile"},
                                   {{{"infile", "ABCD\n"}}, 24, 10, "infile"},
                                   {{{"infile", "ABCD\n0.01 3\n1.0\n2.0\n"}}, 24, 10, "infile"},
                                   {{{"infile", "ABCD\n0.01 2\n1.0\n-\n"}}, 59, 10, "infile"},
                               },
                               {"ofile"});
}
