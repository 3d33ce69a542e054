// effective_peak: mean of the third column over the periods 0.1 to 0.5,
// divided by 2.5.
#include <string>

#include "tool_test.h"

using testsupport::free_record;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

testsupport::RunResult run_on(ScratchDir& dir, const std::string& table) {
    dir.write("infile", table);
    return run_tool("effective_peak", dir);
}

}  // namespace

TEST(EffectivePeak, AveragesThirdColumnInsideBandBoundsIncluded) {
    struct Case {
        const char* table;
        std::string out;
    } cases[] = {
        {"limits\n0.1, 0.0, 5.0\n", "   2.000000    \n"},
        // 0.09999999 and 0.5000001 lie outside; a row may span two lines.
        {"x y\n0.09999999 1 100\n0.1 9 1.0\n0.3 9\n 2.0\n0.5 9 3.0\n0.5000001 1 100\n",
         free_record({((1.0f + 2.0f + 3.0f) / 3.0f) / 2.5f})},
        // A row cut short by the end of the file is not used.
        {"\n0.2 0 4.0\n0.3 0", free_record({(4.0f / 1.0f) / 2.5f})},
        {"only the limits\n", " NaN           \n"},
        {"h\n1.0 2.0 3.0\n", " NaN           \n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = run_on(dir, c.table);
        ASSERT_EQ(r.status, 0) << c.table << r.err;
        EXPECT_EQ(r.out, c.out) << c.table;
    }
}

TEST(EffectivePeak, ReadsAtMost100000Rows) {
    std::string table = "limits\n";
    for (int i = 0; i < 100000; ++i) table += "0.2 0 1.5\n";
    table += "0.2 0 1000000.0\nnot read\n";
    ScratchDir dir;
    auto r = run_on(dir, table);
    ASSERT_EQ(r.status, 0) << r.err;
    float sum = 0.0f;
    for (int i = 0; i < 100000; ++i) sum = sum + 1.5f;
    EXPECT_EQ(r.out, free_record({(sum / 100000.0f) / 2.5f}));
}

TEST(EffectivePeak, Faults) {
    testsupport::expect_faults(
        "effective_peak", {
                              {{}, 29, 10, "infile"},
                              {{{"infile", ""}}, 24, 10, "infile"},
                              {{{"infile", "h\n0.2 abc 1.0\n"}}, 59, 10, "infile"},
                              // as sdof_spectra writes the values of a period 0.0
                              {{{"infile", "h\n  0.0000000E+00 NaN            NaN\n"}}, 59, 10, "infile"},
                          });
}
