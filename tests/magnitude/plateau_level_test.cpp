#include <cmath>
#include <string>
#include <vector>

#include "magnitude_support.h"

using namespace magtest;

namespace {

float level_of(const std::vector<float>& amps) {
    std::vector<float> logs;
    float sum = 0.0f;
    for (float a : amps) {
        logs.push_back(log10f(a));
        sum = sum + logs.back();
    }
    const float mean = sum / static_cast<float>(logs.size());
    float s = 0.0f;
    for (float x : logs) s = s + (mean - x) * (mean - x);
    return mean + sqrtf(s / static_cast<float>(logs.size()));
}

std::string spectrum(const std::vector<float>& amps) {
    std::string text;
    float f = 0.1f;
    for (float a : amps) {
        text += record({f, a});
        f = f + 0.1f;
    }
    return text;
}

TEST(PlateauLevel, NineEqualAmplitudesGiveTheirLog) {
    ScratchDir dir;
    dir.write("infile", spectrum(std::vector<float>(9, 10.0f)));
    const RunResult r = run_tool("plateau_level", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, "   1.000000    \n");
}

TEST(PlateauLevel, MeanPlusPopulationDeviation) {
    ScratchDir dir;
    // log10 of 1, 10, 100: mean 1, deviation sqrt(2/3).
    dir.write("infile", "0.1 1.0\n0.2 10.0\n0.3 100.0\n");
    const RunResult r = run_tool("plateau_level", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, "   1.816497    \n");

    const std::vector<float> five{3.2e-3f, 4.1e-3f, 2.7e-3f, 5.5e-3f, 3.9e-3f};
    dir.write("infile", spectrum(five));
    const RunResult r5 = run_tool("plateau_level", dir);
    expect_ok(r5);
    EXPECT_EQ(r5.out, record({level_of(five)}));
}

TEST(PlateauLevel, FirstNineOfUpToAThousandRecords) {
    std::vector<float> amps;
    for (int i = 1; i <= 1000; ++i) amps.push_back(static_cast<float>(i) * 0.37f + 1.0f);
    const std::vector<float> nine(amps.begin(), amps.begin() + 9);
    {
        ScratchDir dir;
        // A bad record past the thousandth is never read.
        dir.write("infile", spectrum(amps) + "x y\n");
        const RunResult r = run_tool("plateau_level", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, record({level_of(nine)}));
    }
    {
        ScratchDir dir;
        std::vector<float> head(amps.begin(), amps.begin() + 499);
        dir.write("infile", spectrum(head) + "50.0 fifty\n");
        expect_fault(run_tool("plateau_level", dir), 59, 10, dir, "infile");
    }
    {
        // The thousandth record is still read.
        ScratchDir dir;
        std::vector<float> head(amps.begin(), amps.begin() + 999);
        dir.write("infile", spectrum(head) + "100.0 x\n");
        expect_fault(run_tool("plateau_level", dir), 59, 10, dir, "infile");
    }
}

TEST(PlateauLevel, NotANumberCases) {
    // Empty (0/0), a zero amplitude (minus infinity), a negative one.
    for (const std::string input : {"", "0.1 1.0\n0.2 0.0\n", "0.1 -2.0\n"}) {
        SCOPED_TRACE(input);
        ScratchDir dir;
        dir.write("infile", input);
        const RunResult r = run_tool("plateau_level", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, " NaN           \n");
    }
}

TEST(PlateauLevel, HalfLastRecordIsNotUsed) {
    ScratchDir dir;
    dir.write("infile", "0.1 1.0\n0.2 100.0\n0.3\n");
    const RunResult r = run_tool("plateau_level", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, "   2.000000    \n");
}

TEST(PlateauLevel, MissingSpectrum) {
    ScratchDir dir;
    expect_fault(run_tool("plateau_level", dir), 29, 10, dir, "infile");
}

}  // namespace
