// intervalos: 201-sample windows, starting every 200 samples, that hold a
// sample above the threshold.
#include <string>
#include <vector>

#include "tool_test.h"

using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

// Returns what the tool left in oufile. The checks are EXPECT because gtest's ASSERT macros return
// without a value and so cannot be used in a function that returns a string.
std::string run_count(float th, const std::vector<float>& samples) {
    ScratchDir dir;
    dir.write("th.dat", testsupport::num(th) + "\n");
    dir.write("infile", testsupport::sample_file("0.01 " + std::to_string(samples.size()), samples));
    dir.write("oufile", "x\ny\n");
    auto r = run_tool("intervalos", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    return dir.read("oufile");
}

// Positions count from 1, hence p - 1, and must lie in 1 to n. The background of 0.5 stays below
// the thresholds 1.0 and 5.0 used with it.
std::vector<float> with_peaks(int n, std::vector<int> positions) {
    std::vector<float> s(n, 0.5f);
    for (int p : positions) s[p - 1] = 5.0f;
    return s;
}

}  // namespace

// Windows start at 1, 201, 401 and so on while the start is not past N, and neighbours share one
// position: 1 to 201, then 201 to 401. A peak at 201 therefore counts twice. With 250 samples of
// -3.0 and threshold -1.0, only the second window counts, because its positions from 251 on read
// 0.0.
TEST(Intervalos, CountsWindowsHoldingAValueAbove) {
    struct Case {
        const char* what;
        float th;
        std::vector<float> samples;
        const char* oufile;
    } cases[] = {
        {"no samples", 1.0f, {}, "  0.0000000E+00\n"},
        {"shared position counts in both windows", 1.0f, with_peaks(201, {201}), "   2.000000    \n"},
        {"threshold 0.0, sample at 201", 0.0f,
         [] {
             // The background is -1.0 here because the 0.5 of with_peaks would lie above the
             // threshold 0.0 everywhere. Positions after 201 read 0.0, which is not above 0.0, so
             // the shared sample alone makes both windows count.
             auto s = std::vector<float>(201, -1.0f);
             s[200] = 0.5f;
             return s;
         }(),
         "   2.000000    \n"},
        {"position 200 is in the first window only", 1.0f, with_peaks(201, {200}), "   1.000000    \n"},
        {"many values above count once", 1.0f, with_peaks(201, {1, 2, 3, 150}), "   1.000000    \n"},
        {"equal to threshold does not count", 5.0f, with_peaks(300, {10, 250}), "  0.0000000E+00\n"},
        {"positions after N read 0.0", -1.0f, std::vector<float>(250, -3.0f), "   1.000000    \n"},
        {"N = 400: position 401 after N reads 0.0", -1.0f, std::vector<float>(400, -3.0f),
         "   1.000000    \n"},
        {"N = 400 has no window at 401", 1.0f, with_peaks(400, {400}), "   1.000000    \n"},
        {"N = 401 has a window at 401", 1.0f, with_peaks(401, {401}), "   2.000000    \n"},
        {"every window", 1.0f, with_peaks(1001, {1, 201, 401, 601, 801, 1001}), "   6.000000    \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_count(c.th, c.samples), c.oufile) << c.what;
}

TEST(Intervalos, RefusesMoreSamplesThanItHolds) {
    ScratchDir dir;
    dir.write("th.dat", "1.0\n");
    // The header announces 2000001 samples but one follows, so the refusal has to come from the
    // announced count and not from reaching the end of the file.
    dir.write("infile", "0.01 2000001\n1.0\n");
    dir.write("oufile", "kept\n");
    testsupport::expect_too_many(run_tool("intervalos", dir));
    EXPECT_EQ(dir.read("oufile"), "kept\n");
}

TEST(Intervalos, FaultsComeBeforeOutputIsTouched) {
    const std::pair<std::string, std::string> th{"th.dat", "1.0\n"};
    testsupport::expect_faults("intervalos",
                               {
                                   {{{"infile", "0.01 1\n1.0\n"}}, 29, 12, "th.dat"},
                                   {{th}, 29, 10, "infile"},
                                   {{th, {"infile", "0.01 3\n1.0\n"}}, 24, 10, "infile"},
                                   {{th, {"infile", "0.01 two\n"}}, 59, 10, "infile"},
                               },
                               {"oufile"});
}
