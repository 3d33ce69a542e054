// exceed_time: time above a threshold, printed and written to "oufile".
#include <string>
#include <vector>

#include "tool_test.h"

using testsupport::free_record;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

// `below` samples of -3.0, then `above` samples of 2.0; threshold 1.0.
std::string record(float dt, int above, int below) {
    // The -3.0 samples exceed the threshold 1.0 in size but not in value, so a tool that compared
    // magnitudes would count them and fail.
    std::vector<float> v(below, -3.0f);
    v.insert(v.end(), above, 2.0f);
    return testsupport::sample_file(testsupport::num(dt) + " " + std::to_string(v.size()), v);
}

}  // namespace

TEST(ExceedTime, PrintsAndWritesTimeAboveThreshold) {
    // The printed and the written value can differ. 50 samples at 0.01 print 0.5 but write 0.0,
    // while 150 samples give 1.5 in both places. A negative interval prints its negative product,
    // 4 * -0.5 = -2.0, and writes 0.0. With no sample above the threshold the tool prints a text
    // instead of a number.
    struct Case {
        float dt;
        int above, below;
        std::string out, oufile;
    } cases[] = {
        {0.01f, 0, 0, " No tomado\n", "  0.0000000E+00\n"},
        {0.01f, 0, 7, " No tomado\n", "  0.0000000E+00\n"},
        {0.01f, 50, 30, "  0.5000000    \n", "  0.0000000E+00\n"},
        {0.01f, 150, 30, "   1.500000    \n", "   1.500000    \n"},
        {0.01f, 100, 0, free_record({100.0f * 0.01f}), free_record({100.0f * 0.01f})},
        {-0.5f, 4, 1, "  -2.000000    \n", "  0.0000000E+00\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("th.dat", "1.0\n");
        dir.write("infile", record(c.dt, c.above, c.below));
        // Three old lines are longer than the one new record, so the exact comparison below also
        // shows that nothing of them is left behind.
        dir.write("oufile", "a\nb\nc\n");
        auto r = run_tool("exceed_time", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.above;
        EXPECT_EQ(dir.read("oufile"), c.oufile) << c.above;
    }
}

// Two samples qualify at an interval of 2.0, which gives 4.0. Counting the equal sample too would
// give 6.0, and comparing magnitudes would leave only -7.0 and give 2.0.
TEST(ExceedTime, CountsOnlyValuesStrictlyAboveSignedThreshold) {
    ScratchDir dir;
    dir.write("th.dat", "-2.5\n");
    // -2.5 equals the threshold, -2.4 and 0 are above, -7 below.
    dir.write("infile", "2.0 4\n-2.5\n-2.4\n-7.0\n0.0\n");
    auto r = run_tool("exceed_time", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   4.000000    \n");
    EXPECT_EQ(dir.read("oufile"), "   4.000000    \n");
}

TEST(ExceedTime, FaultsComeBeforeOutputIsTouched) {
    // Both files are valid, so each row below spoils or omits just one input. In the last row the
    // second sample is 1.O, written with a letter O.
    const std::pair<std::string, std::string> th{"th.dat", "1.0\n"}, samples{"infile", "0.01 1\n1.0\n"};
    testsupport::expect_faults("exceed_time",
                               {
                                   {{samples}, 29, 12, "th.dat"},
                                   {{{"th.dat", ""}, samples}, 24, 12, "th.dat"},
                                   {{{"th.dat", "x\n"}, samples}, 59, 12, "th.dat"},
                                   {{th}, 29, 10, "infile"},
                                   {{th, {"infile", "0.01\n"}}, 24, 10, "infile"},
                                   {{th, {"infile", "0.01 3\n1.0\n2.0\n"}}, 24, 10, "infile"},
                                   {{th, {"infile", "0.01 2\n1.0\n1.O\n"}}, 59, 10, "infile"},
                               },
                               {"oufile"});
}
