// evaluar: window of 5 s around the first of three listed peaks, or none.
#include <string>

#include "tool_test.h"

using testsupport::run_tool;
using testsupport::ScratchDir;

TEST(Evaluar, WindowOrNone) {
    struct Case {
        const char* peaks;
        const char* out;
    } cases[] = {
        {"10.0 1.0\n12.0 100.0\n0 0\n", "   5.000000       15.00000    \n"},
        {"10.0 8.0\n14.0 4.0\n0 0\n", "  0.0000000E+00  0.0000000E+00\n"},    // exactly twice: none
        {"10.0 9.0\n14.0 4.0\n0 0\n", "   5.000000       15.00000    \n"},    // more than twice
        {"10.0 1.0\n13.0 100.0\n0 0\n", "   5.000000       15.00000    \n"},  // D = 3.0
        {"10.0 1.0\n6.5 100.0\n0 0\n", "  0.0000000E+00  0.0000000E+00\n"},   // D = 3.5 before
        {"2.0, 3.0\n\n9.0, 1.0\n7 7\n", "  -3.000000       7.000000    \n"},
        // Beyond single precision reads as infinity: D = inf - inf is not a
        // number and gives the window; inf > inf + inf is false.
        {"1e39 1.0\n1e39 1.0\n0 0\n", " Infinity       Infinity      \n"},
        {"1.0 1e39\n5.0 1e39\n0 0\n", "  0.0000000E+00  0.0000000E+00\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("maxpic.dat", c.peaks);
        auto r = run_tool("evaluar", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.peaks;
    }
}

TEST(Evaluar, Faults) {
    testsupport::expect_faults("evaluar", {
                                              {{}, 29, 10, "maxpic.dat"},
                                              {{{"maxpic.dat", "10 1\n12 1\n"}}, 24, 10, "maxpic.dat"},
                                              {{{"maxpic.dat", "10 1\nt 1\n1 1\n"}}, 59, 10, "maxpic.dat"},
                                          });
}
