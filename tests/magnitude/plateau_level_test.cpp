/*
 * Checks the plateau_level tool, which prints the mean plus one standard deviation of the decimal
 * logarithms of the first nine amplitudes in "infile". Expected values come from level_of or are
 * worked by hand and compared as printed text. The tests also separate how many records are used
 * from how many are read, since a bad record far behind the ninth still stops the tool.
 */
#include <cmath>
#include <string>
#include <vector>

#include "tool_test.h"

using namespace testsupport;

namespace {

// The deviation divides by the number of values, not by one less. Sums run in float and in record
// order to match the printed digits.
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

// The frequencies only fill the first column; level_of does not use them.
std::string spectrum(const std::vector<float>& amps) {
    std::string text;
    float f = 0.1f;
    for (float a : amps) {
        text += free_record({f, a});
        f = f + 0.1f;
    }
    return text;
}

TEST(PlateauLevel, HandCheckedLevels) {
    struct Case {
        std::string spectrum;
        const char* out;
    };
    for (const Case& c : {
             // Nine equal amplitudes have no deviation, so the result is log10(10) = 1.
             Case{spectrum(std::vector<float>(9, 10.0f)), "   1.000000    \n"},
             // log10 of 1, 10, 100: mean 1, deviation sqrt(2/3).
             Case{"0.1 1.0\n0.2 10.0\n0.3 100.0\n", "   1.816497    \n"},
             // A last record with only a frequency is not used.
             Case{"0.1 1.0\n0.2 100.0\n0.3\n", "   2.000000    \n"},
             // Empty (0/0), a zero amplitude (minus infinity), a negative one.
             Case{"", " NaN           \n"},
             Case{"0.1 1.0\n0.2 0.0\n", " NaN           \n"},
             Case{"0.1 -2.0\n", " NaN           \n"},
         }) {
        SCOPED_TRACE(c.spectrum);
        EXPECT_EQ(output_of("plateau_level", {{"infile", c.spectrum}}), c.out);
    }
}

TEST(PlateauLevel, FiveRecords) {
    const std::vector<float> five{3.2e-3f, 4.1e-3f, 2.7e-3f, 5.5e-3f, 3.9e-3f};
    EXPECT_EQ(output_of("plateau_level", {{"infile", spectrum(five)}}), free_record({level_of(five)}));
}

TEST(PlateauLevel, FirstNineOfUpToAThousandRecords) {
    std::vector<float> amps;
    for (int i = 1; i <= 1000; ++i) amps.push_back(static_cast<float>(i) * 0.37f + 1.0f);
    // Only these nine enter the expected level, although a thousand good records are supplied.
    const std::vector<float> nine(amps.begin(), amps.begin() + 9);
    // A bad record past the thousandth is never read.
    EXPECT_EQ(output_of("plateau_level", {{"infile", spectrum(amps) + "x y\n"}}),
              free_record({level_of(nine)}));
    // One up to the thousandth still is.
    for (int bad : {500, 1000}) {
        // Both positions lie behind the nine records used but within the thousand that are read,
        // the second exactly on the limit.
        SCOPED_TRACE(bad);
        ScratchDir dir;
        // One record fewer than bad, so that the faulty line appended next becomes record number
        // bad.
        const std::vector<float> head(amps.begin(), amps.begin() + (bad - 1));
        dir.write("infile", spectrum(head) + "50.0 fifty\n");
        expect_fault(run_tool("plateau_level", dir), 59, 10, dir, "infile");
    }
}

TEST(PlateauLevel, MissingSpectrum) {
    ScratchDir dir;
    expect_fault(run_tool("plateau_level", dir), 29, 10, dir, "infile");
}

}  // namespace
