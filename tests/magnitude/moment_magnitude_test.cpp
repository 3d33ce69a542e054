/*
 * Checks the moment_magnitude tool, which turns a level and a distance from "t1" and a depth from
 * "epi.dat" into one printed magnitude. The tests recompute the value with magnitude_of, in the
 * same single-precision steps, and compare the printed text. Other cases fix a hand-computed
 * value, the zero-distance result, and the order in which the two files are opened and read.
 */
#include <cmath>
#include <string>

#include "tool_test.h"

using namespace testsupport;

namespace {

// Distance and depth combine as the legs of a right triangle, so d = 4 and h = 3 give 5. Each
// product is rounded to float before the next one; merging or reordering the factors can change
// the last printed digits.
float magnitude_of(float level, float d, float h) {
    float m = powf(10.0f, level) * 1.1117911e18f;
    m = m * sqrtf(d * d + h * h);
    m = m * 1000.0f;
    m = m * 100.0f;
    return log10f(m / 1.2649111f) / 1.5f - 10.73f;
}

TEST(MomentMagnitude, FromLevelDistanceAndDepth) {
    struct Case {
        const char* epi;
        const char* t1;
        float level, d, h;
    };
    // The third number of "epi.dat" is the depth, and the first two do not enter the result. A
    // quoted name with a blank inside counts as one value.
    for (const Case c : {Case{"-99.13 19.43 15.0\n", "120.5 ACAP -2.75\n", -2.75f, 120.5f, 15.0f},
                         // Values continuing on the next lines; a number as the name.
                         Case{"-99.13\n19.43\n60.0\n", "30.0 12345\n-1.5\n", -1.5f, 30.0f, 60.0f},
                         Case{"0 0 3.0\n", "4.0 'two words' 0.0\n", 0.0f, 4.0f, 3.0f}}) {
        SCOPED_TRACE(c.t1);
        ScratchDir dir;
        dir.write("epi.dat", c.epi);
        dir.write("t1", c.t1);
        const RunResult r = run_tool("moment_magnitude", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, free_record({magnitude_of(c.level, c.d, c.h)}));
    }
}

TEST(MomentMagnitude, KilometresToCentimetresInTwoSteps) {
    // Times 1000 then times 100: a single factor 1e5 rounds differently here.
    const float level = -3.99842811f;
    const float expected = magnitude_of(level, 70.0f, 10.0f);
    float m = powf(10.0f, level) * 1.1117911e18f * sqrtf(70.0f * 70.0f + 10.0f * 10.0f);
    // Makes sure this input really separates the two ways of scaling; otherwise the comparison at
    // the end would prove nothing.
    ASSERT_NE(free_record({expected}), free_record({log10f(m * 100000.0f / 1.2649111f) / 1.5f - 10.73f}));
    ScratchDir dir;
    dir.write("epi.dat", "-99.0 17.0 10.0\n");
    dir.write("t1", "70.0 STA -3.99842811\n");
    const RunResult r = run_tool("moment_magnitude", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, free_record({expected}));
}

TEST(MomentMagnitude, HandCheckedLine) {
    ScratchDir dir;
    // log10(1.1117911e18 * 5 * 1e5 / 1.2649111) / 1.5 - 10.73 = 5.03196...
    dir.write("epi.dat", "0.0 0.0 3.0\n");
    dir.write("t1", "4.0 X 0.0\n");
    const RunResult r = run_tool("moment_magnitude", dir);
    expect_ok(r);
    // Only the leading digits are compared, which leaves room for float rounding in the last ones.
    EXPECT_EQ(r.out.substr(0, 9), "   5.0319");
    // Fifteen characters for the real plus the newline.
    EXPECT_EQ(r.out.size(), 16u);
}

TEST(MomentMagnitude, OnlyFirstRecordOfEachFile) {
    ScratchDir dir;
    dir.write("epi.dat", "1 2 10.0\nnot numbers here\n");
    dir.write("t1", "50.0 STA -2.0\nnot numbers here\n");
    const RunResult r = run_tool("moment_magnitude", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, free_record({magnitude_of(-2.0f, 50.0f, 10.0f)}));
}

TEST(MomentMagnitude, ZeroDistanceAndDepth) {
    ScratchDir dir;
    dir.write("epi.dat", "1 2 0.0\n");
    dir.write("t1", "0.0 STA -2.0\n");
    const RunResult r = run_tool("moment_magnitude", dir);
    expect_ok(r);
    // The product is 0, its logarithm is minus infinity, and the division and subtraction leave
    // that unchanged. The run still counts as normal.
    EXPECT_EQ(r.out, " -Infinity     \n");
}

TEST(MomentMagnitude, FaultsInFileOrder) {
    // "epi.dat" is read completely before "t1" is opened.
    const std::string epi = "1 2 3\n";
    // Unit 12 is "epi.dat" and unit 16 is "t1". A value missing at the end of a file gives 24,
    // while text in place of a number gives 59.
    expect_faults("moment_magnitude", {{{}, 29, 12, "epi.dat"},
                                       {{{"epi.dat", "1 2 abc\n"}}, 59, 12, "epi.dat"},
                                       {{{"epi.dat", "1 2\n"}, {"t1", "10.0 STA -2.0\n"}}, 24, 12, "epi.dat"},
                                       {{{"epi.dat", epi}}, 29, 16, "t1"},
                                       {{{"epi.dat", epi}, {"t1", "10.0 STA\n"}}, 24, 16, "t1"},
                                       {{{"epi.dat", epi}, {"t1", "10.0 STA low\n"}}, 59, 16, "t1"},
                                       {{{"epi.dat", epi}, {"t1", "ten STA -2.0\n"}}, 59, 16, "t1"}});
}

}  // namespace
