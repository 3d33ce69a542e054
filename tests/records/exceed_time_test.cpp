// exceed_time: time above a threshold, printed and written to "oufile".
#include <string>
#include <vector>

#include "records_test_util.h"

using records_test::reals;
using records_test::WorkDir;

namespace {

// `below` samples of -3.0, then `above` samples of 2.0; threshold 1.0.
std::string record(float dt, int above, int below) {
    std::vector<float> v(below, -3.0f);
    v.insert(v.end(), above, 2.0f);
    return records_test::sample_file(records_test::num(dt) + " " + std::to_string(v.size()), v);
}

}  // namespace

TEST(ExceedTime, PrintsAndWritesTimeAboveThreshold) {
    struct Case {
        float dt;
        int above, below;
        std::string out, oufile;
    } cases[] = {
        {0.01f, 0, 0, " No tomado\n", "  0.0000000E+00\n"},
        {0.01f, 0, 7, " No tomado\n", "  0.0000000E+00\n"},
        {0.01f, 50, 30, "  0.5000000    \n", "  0.0000000E+00\n"},
        {0.01f, 150, 30, "   1.500000    \n", "   1.500000    \n"},
        {0.01f, 100, 0, reals({100.0f * 0.01f}), reals({100.0f * 0.01f})},
        {-0.5f, 4, 1, "  -2.000000    \n", "  0.0000000E+00\n"},
    };
    for (const auto& c : cases) {
        WorkDir dir;
        dir.put("th.dat", "1.0\n");
        dir.put("infile", record(c.dt, c.above, c.below));
        dir.put("oufile", "a\nb\nc\n");
        auto r = dir.run("exceed_time");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.above;
        EXPECT_EQ(dir.get("oufile"), c.oufile) << c.above;
    }
}

TEST(ExceedTime, CountsOnlyValuesStrictlyAboveSignedThreshold) {
    WorkDir dir;
    dir.put("th.dat", "-2.5\n");
    // -2.5 equals the threshold, -2.4 and 0 are above, -7 below.
    dir.put("infile", "2.0 4\n-2.5\n-2.4\n-7.0\n0.0\n");
    auto r = dir.run("exceed_time");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   4.000000    \n");
    EXPECT_EQ(dir.get("oufile"), "   4.000000    \n");
}

TEST(ExceedTime, FaultsComeBeforeOutputIsTouched) {
    using records_test::kEndOfFile;
    using records_test::kNotFound;
    using records_test::kSyntax;
    const std::pair<std::string, std::string> th{"th.dat", "1.0\n"}, samples{"infile", "0.01 1\n1.0\n"};
    records_test::expect_faults(
        "exceed_time",
        {
            {{samples}, 29, 12, "th.dat", kNotFound},
            {{{"th.dat", ""}, samples}, 24, 12, "th.dat", kEndOfFile},
            {{{"th.dat", "x\n"}, samples}, 59, 12, "th.dat", kSyntax},
            {{th}, 29, 10, "infile", kNotFound},
            {{th, {"infile", "0.01\n"}}, 24, 10, "infile", kEndOfFile},
            {{th, {"infile", "0.01 3\n1.0\n2.0\n"}}, 24, 10, "infile", kEndOfFile},
            {{th, {"infile", "0.01 2\n1.0\n1.O\n"}}, 59, 10, "infile", kSyntax},
        },
        {"oufile"});
}
