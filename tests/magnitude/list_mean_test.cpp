/*
 * Tests list_mean, which reads names and values from the file t2 and prints the mean of the values
 * with one decimal in four characters. Each test writes t2 into a fresh scratch directory, runs
 * the tool and compares its standard output or its fault.
 */
#include <string>
#include <vector>

#include "tool_test.h"

using namespace testsupport;

namespace {

TEST(ListMean, OneDecimalTiesToEven) {
    struct Case {
        const char* t2;
        const char* out;
    };
    // Four characters hold at most 99.9, so a mean that rounds to 100.0 turns into asterisks. A
    // result that rounds to zero loses its minus sign, and a name may be long or look like a
    // number, as 12.5 does.
    for (const Case c : {
             Case{"ACAP 5.0\nCUER 5.5\n", " 5.2\n"},  // 5.25: tie, to even
             Case{"A 5.0\nB 5.7\n", " 5.3\n"},        // 5.35 held below
             Case{"A -0.5\n", "-0.5\n"},
             Case{"A -0.04\n", " 0.0\n"},
             Case{"A 99.9\nB 100.0\n", "99.9\n"},  // 99.95 held below
             Case{"A 99.96\n", "****\n"},          // rounds to 100.0
             Case{"A 100.0\n", "****\n"},
             Case{"A 7.0\nB\n", " 7.0\n"},  // a name alone is not counted
             Case{"", " NaN\n"},            // 0/0
             Case{"NAME_LONGER_THAN_TWENTY_CHARS 4.0\n12.5 6.0\n", " 5.0\n"},
         }) {
        SCOPED_TRACE(c.t2);
        ScratchDir dir;
        dir.write("t2", c.t2);
        const RunResult r = run_tool("list_mean", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ListMean, FirstHundredRecordsOnly) {
    // The hundredth value counts (199 / 100; without it 1.0); records past
    // it would raise the mean, and one is no number.
    const std::string t2 = records(150, [](int i) {
        // Reading this record would stop the tool with the syntax fault that the Faults test
        // expects for a word in place of a value.
        if (i == 150) return std::string("X none");
        return std::string("S").append(std::to_string(i)) + (i < 100    ? " 1.0"
                                                             : i == 100 ? " 100.0"
                                                                        : " 90.0");
    });
    ScratchDir dir;
    dir.write("t2", t2);
    const RunResult r = run_tool("list_mean", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " 2.0\n");
}

TEST(ListMean, MeanInSinglePrecision) {
    std::vector<float> values{5.1f, 4.9f, 6.3f, 5.05f, 4.75f, 5.85f, 6.15f};
    std::string t2;
    float sum = 0.0f;
    for (float v : values) {
        t2 += "STA " + textio::free_real(v) + "\n";
        // Summed in float and in file order, so that the reference rounds at the same steps as a
        // single-precision sum in the tool. Here the sum is about 38.1, and 38.1 / 7 = 5.44 prints
        // as 5.4.
        sum = sum + v;
    }
    const float mean = sum / static_cast<float>(values.size());
    static const textio::Layout f41("(F4.1)");
    ScratchDir dir;
    dir.write("t2", t2);
    const RunResult r = run_tool("list_mean", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, textio::format_record(f41, {mean}) + "\n");
}

TEST(ListMean, Faults) {
    // A missing t2 gives 29 on unit 10, a value that is no number gives 59 on the same unit, even
    // after a good record.
    expect_faults("list_mean", {{{}, 29, 10, "t2"},
                                // A blank inside a name makes its second word the value.
                                {{{"t2", "A 5.0\nSan Juan 6.0\n"}}, 59, 10, "t2"}});
}

}  // namespace
