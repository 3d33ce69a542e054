/*
 * Runs the path_adjust program on small spectra and compares its "oufile" byte for byte with text
 * computed or spelled out here. The two numbers in "t1" become a distance through distance_cm(),
 * and adjusted() applies it to a frequency and amplitude pair of "infile" to give the expected
 * record. Printed digits are compared, so the helpers must round as the program does, step by step
 * in single precision.
 */
#include <cmath>
#include <string>
#include <vector>

#include "tool_test.h"

using namespace testsupport;

namespace {

float distance_cm(float x, float y) { return sqrtf(x * x + y * y) * 100000.0f; }

// For f = 1, a = 0.002 and r = 500000 the product a * r is 1000, the exponent 1570795 / 7.36e7 =
// 0.021342 and the result 1021.572, the value OneRecord expects. The f suffixes and float
// functions matter: a double in between would round differently and could change the last digit.
float adjusted(float f, float a, float r) {
    const float pr = 3.14159f * r;
    const float d = powf(f, 1.01f) * 7.36e7f;
    const float e = expf((f * pr) / d);
    return (a * r) * e;
}

std::string spectrum(const std::vector<std::pair<float, float>>& recs) {
    std::string text;
    // Expected output is computed from the floats, not from this text, so each value must read
    // back as the float it was printed from.
    for (auto [f, a] : recs) text += free_record({f, a});
    return text;
}

TEST(PathAdjust, AdjustsEveryRecordInOrder) {
    ScratchDir dir;
    dir.write("t1", "3.0 4.0\n");
    const std::vector<std::pair<float, float>> input{
        {0.25f, 3.5e-4f}, {1.0f, 2.0e-3f}, {4.75f, 1.25e-2f}, {12.0f, 8.0e-5f}, {30.0f, 1.0f}};
    dir.write("infile", spectrum(input));
    const RunResult r = run_tool("path_adjust", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, "");
    const float rr = distance_cm(3.0f, 4.0f);
    // 9 + 16 = 25, its root 5 and 5 * 100000 are all exact in a float, so no tolerance is needed.
    ASSERT_EQ(rr, 500000.0f);
    std::string expected;
    for (auto [f, a] : input) expected += free_record({f, adjusted(f, a, rr)});
    EXPECT_EQ(dir.read("oufile"), expected);
}

TEST(PathAdjust, OrderOfOperations) {
    // Amplitude times distance, then the exponential: the other grouping
    // changes the written digits of some of these records.
    ScratchDir dir;
    dir.write("t1", "3.0 4.0\n");
    const float rr = distance_cm(3.0f, 4.0f);
    std::string input, expected;
    int regrouped_differs = 0;
    for (int i = 1; i <= 100; ++i) {
        const float f = 0.05f * static_cast<float>(i) + 0.013f * static_cast<float>(i % 7);
        // 37 and 101 share no factor, so the remainders for i = 1 to 100 all differ and the
        // amplitudes run, shuffled, from about 0.002 to 0.101.
        const float a = 1e-3f * static_cast<float>((i * 37) % 101 + 1);
        input += free_record({f, a});
        const float out = adjusted(f, a, rr);
        expected += free_record({f, out});
        const float e = out / (a * rr);
        if (free_record({out}) != free_record({a * (rr * e)})) ++regrouped_differs;
    }
    // With a count of zero, no record would change its digits under the regrouping, and the file
    // comparison would say nothing about the order.
    ASSERT_GT(regrouped_differs, 0);
    dir.write("infile", input);
    expect_ok(run_tool("path_adjust", dir));
    EXPECT_EQ(dir.read("oufile"), expected);
}

TEST(PathAdjust, HandCheckedRecords) {
    ScratchDir dir;
    // No distance: exp(0) = 1 and every amplitude becomes 0; a zero
    // frequency gives 0/0 in the exponent.
    dir.write("t1", "0.0\n0.0\n");
    dir.write("infile", "1.0 5.0\n0.0 5.0\n");
    const RunResult r = run_tool("path_adjust", dir);
    expect_ok(r);
    // The NaN of the second record survives the product, as 0 * NaN is NaN and not 0.
    EXPECT_EQ(dir.read("oufile"),
              "   1.000000      0.0000000E+00\n"
              "  0.0000000E+00 NaN           \n");
}

// A spectrum of one record is adjusted like any other; the old content of
// the output goes.
TEST(PathAdjust, OneRecord) {
    ScratchDir dir;
    dir.write("t1", "3.0 4.0\n");
    dir.write("infile", "1.0 2.0e-3\n");
    dir.write("oufile", "old 1\nold 2\n");
    expect_ok(run_tool("path_adjust", dir));
    EXPECT_EQ(dir.read("oufile"), "   1.000000       1021.572    \n");
}

TEST(PathAdjust, DistanceOverTwoLinesAndHalfLastRecord) {
    ScratchDir dir;
    dir.write("t1", "6.0\n\n8.0\nignored\n");
    // The last record has a frequency but no amplitude before the file ends: it is dropped without
    // a fault, and only two records come out.
    dir.write("infile", "2.0 1.0\n3.0 1.0\n4.0\n");
    const RunResult r = run_tool("path_adjust", dir);
    expect_ok(r);
    const float rr = distance_cm(6.0f, 8.0f);
    EXPECT_EQ(dir.read("oufile"),
              free_record({2.0f, adjusted(2.0f, 1.0f, rr)}) + free_record({3.0f, adjusted(3.0f, 1.0f, rr)}));
}

TEST(PathAdjust, EmptySpectrumLeavesOutputAsItWas) {
    ScratchDir dir;
    dir.write("t1", "1.0 1.0\n");
    dir.write("infile", "");
    dir.write("oufile", "kept 1\nkept 2\n");
    expect_ok(run_tool("path_adjust", dir));
    EXPECT_EQ(dir.read("oufile"), "kept 1\nkept 2\n");
}

TEST(PathAdjust, FirstTenThousandRecordsOnly) {
    ScratchDir dir;
    dir.write("t1", "1.0 0.0\n");
    // Record 10001 is not a number and is never read.
    dir.write("infile", records(10001, [](int i) {
                  return i == 10001 ? std::string("bad bad") : std::to_string(i) + " 2.0";
              }));
    const RunResult r = run_tool("path_adjust", dir);
    expect_ok(r);
    const float rr = distance_cm(1.0f, 0.0f);
    std::string expected;
    for (int i = 1; i <= 10000; ++i) {
        // Whole numbers up to 10000 are exact in a float, so f equals what is read from the
        // integer text.
        const float f = static_cast<float>(i);
        expected += free_record({f, adjusted(f, 2.0f, rr)});
    }
    EXPECT_EQ(dir.read("oufile"), expected);
}

TEST(PathAdjust, Faults) {
    const std::string one = "1.0 1.0\n";
    // Status 29 goes with a missing file, 24 with a "t1" that ends before its second number, 59
    // with text that is not a number.
    expect_faults("path_adjust",
                  {{{{"t1", one}}, 29, 10, "infile", "", {{"oufile", std::nullopt}}},
                   // "oufile" is opened before "t1".
                   {{{"infile", one}}, 29, 12, "t1", "", {{"oufile", ""}}},
                   {{{"infile", one}, {"t1", "3.0\n"}}, 24, 12, "t1"},
                   {{{"infile", one}, {"t1", "3.0 four\n"}}, 59, 12, "t1"},
                   // Nothing is written before the whole spectrum is read.
                   {{{"infile", "1.0 1.0\n2.0 1.0\nthree 1.0\n"}, {"t1", "3.0 4.0\n"}, {"oufile", "kept\n"}},
                    59,
                    10,
                    "infile",
                    "",
                    {{"oufile", "kept\n"}}}});
}

}  // namespace
