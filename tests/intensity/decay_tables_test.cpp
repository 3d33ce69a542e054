/*
 * Runs the decay_tables tool in a scratch directory and compares the two tables it writes,
 * character by character, with tables computed here in plain float arithmetic. The tests with good
 * input write mw.dat and epi.dat, run the tool, require status 0 and only then read the tables
 * back. The expected tables depend on the magnitude alone, so the values in epi.dat only have to
 * be readable. Further tests cover the width of the band, old tables in the way, overflow and
 * faulty input.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test.h"

using testsupport::free_record;
using testsupport::lines_of;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

const std::string kCrustal = "curvas_suelo_firme_cortical.dat";
const std::string kSubduction = "curvas_suelo_firme_subduccion.dat";

// Plain float reference of one table.
std::string ref_table(float m, float slope, float constant, float add, float dslope, float sigma) {
    std::string text;
    // One operation per statement, with its result held in a float, fixes where rounding happens.
    // The tables are compared as text, so a change in the last printed digit would already fail.
    // For M 4.5 in the subduction table a becomes 2.412 + 0.2715 = 2.6835.
    float a = m * slope;
    a = a + constant;
    for (int i = 1; i <= 1000; ++i) {
        float r = static_cast<float>(i);
        // The squares are exact, because the largest, 1000000, is below 2^24; rounding can begin
        // only with the addend.
        float q = r * r;
        q = q + add;
        q = sqrtf(q);
        float l = log10f(q);
        l = l * dslope;
        l = a - l;
        float hi = l + sigma, lo = l - sigma;
        text += free_record({r, powf(10.0f, l), powf(10.0f, hi), powf(10.0f, lo)});
    }
    return text;
}

// Floats between 0.25 and 0.5 lie 2^-25, about 3e-8, apart, so this differs from 0.2657f only in
// the eighth decimal.
const float kCrustalConst = std::nextafter(0.2657f, 0.0f);

std::string ref_crustal(float m) {
    return ref_table(m, 0.4874f, kCrustalConst, 14.737154f, 1.0327f, 0.4093f);
}
std::string ref_subduction(float m) { return ref_table(m, 0.536f, 0.2715f, 25.0f, 1.308f, 0.353f); }

}  // namespace

TEST(DecayTables, WritesBothTablesOfThousandRecords) {
    for (float m : {0.0f, 4.5f, 6.5f, 8.1f}) {
        ScratchDir dir;
        dir.write("mw.dat", textio::free_real(m) + "\n");
        // The three values are spread over two lines and parted by a newline and by a comma, a
        // layout the tool has to accept.
        dir.write("epi.dat", "-99.0\n19.0, 15.0\n");
        auto r = run_tool("decay_tables", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string crustal = dir.read(kCrustal), subduction = dir.read(kSubduction);
        EXPECT_EQ(crustal, ref_crustal(m)) << "M " << m;
        EXPECT_EQ(subduction, ref_subduction(m)) << "M " << m;
        for (const auto* text : {&crustal, &subduction}) {
            auto lines = lines_of(*text);
            // This has to be an ASSERT: front() and back() on an empty vector are undefined.
            ASSERT_EQ(lines.size(), 1000u);
            EXPECT_EQ(lines.front().substr(0, 15), "   1.000000    ");
            EXPECT_EQ(lines.back().substr(0, 15), "   1000.000    ");
        }
    }
}

// The crustal constant is one float step below 0.2657f; with M = 0 it is
// the whole constant term, so the tables tell the two apart.
TEST(DecayTables, CrustalConstantIsHeldOneStepBelow) {
    EXPECT_EQ(kCrustalConst, 0.265699983f);
    EXPECT_LT(kCrustalConst, 0.2657f);
    ScratchDir dir;
    dir.write("mw.dat", "0.0\n");
    dir.write("epi.dat", "0 0 0\n");
    ASSERT_EQ(run_tool("decay_tables", dir).status, 0);
    EXPECT_NE(dir.read(kCrustal), ref_table(0.0f, 0.4874f, 0.2657f, 14.737154f, 1.0327f, 0.4093f));
}

TEST(DecayTables, BandIsOneSigmaAroundTheMedian) {
    ScratchDir dir;
    dir.write("mw.dat", "6.5\n");
    dir.write("epi.dat", "0 0 0\n");
    ASSERT_EQ(run_tool("decay_tables", dir).status, 0);
    for (const auto& [file, sigma] : {std::pair{kCrustal, 0.4093f}, {kSubduction, 0.353f}}) {
        for (const auto& line : lines_of(dir.read(file))) {
            // A record is four fields of 15 characters: distance, median, upper and lower value.
            // That gives the offsets 15, 30 and 45 and the length of 60.
            ASSERT_EQ(line.size(), 60u);
            const double med = std::strtod(line.substr(15, 15).c_str(), nullptr);
            const double hi = std::strtod(line.substr(30, 15).c_str(), nullptr);
            const double lo = std::strtod(line.substr(45, 15).c_str(), nullptr);
            // The upper value is 10^(l + sigma) and the median 10^l, so the distance cancels out
            // of the ratio: about 2.57 for sigma 0.4093 and 2.25 for 0.353. The tolerance leaves
            // room for the limited digits printed.
            EXPECT_NEAR(hi / med, std::pow(10.0, sigma), 1e-5) << line;
            EXPECT_NEAR(med / lo, std::pow(10.0, sigma), 1e-5) << line;
        }
    }
    // By hand, M 6.5 at 100 km, subduction: log10 median = 6.5*0.536 + 0.2715 - 1.308*log10(sqrt(10025)) =
    // 0.8383...
    const double med = std::strtod(lines_of(dir.read(kSubduction))[99].substr(15, 15).c_str(), nullptr);
    EXPECT_NEAR(med, std::pow(10.0, 6.5 * 0.536 + 0.2715 - 1.308 * std::log10(std::sqrt(10025.0))), 1e-4);
}

TEST(DecayTables, ExistingTableIsReplacedFromItsStart) {
    ScratchDir dir;
    dir.write("mw.dat", "6.0\n");
    dir.write("epi.dat", "0 0 0\n");
    std::string old;
    // With 1200 old records in place, a tool that appended its table would fail the exact
    // comparison below.
    for (int i = 0; i < 1200; ++i) old += "old record\n";
    dir.write(kCrustal, old);
    dir.write(kSubduction, old);
    ASSERT_EQ(run_tool("decay_tables", dir).status, 0);
    EXPECT_EQ(dir.read(kCrustal), ref_crustal(6.0f));
    EXPECT_EQ(dir.read(kSubduction), ref_subduction(6.0f));
}

TEST(DecayTables, OverflowIsWrittenAsInfinity) {
    ScratchDir dir;
    // The logarithm itself stays finite, about 4.9e29 for the crustal slope, and the distance term
    // and sigma are lost in it. Only the power of ten overflows, so median, upper and lower value
    // are infinite while the distance still prints as 1.000000.
    dir.write("mw.dat", "1.0e30\n");
    dir.write("epi.dat", "0 0 0\n");
    ASSERT_EQ(run_tool("decay_tables", dir).status, 0);
    const std::string inf(" Infinity      ");
    EXPECT_EQ(lines_of(dir.read(kCrustal))[0], "   1.000000    " + inf + inf + inf);
}

TEST(DecayTables, InputFaultsStopBeforeAnyTable) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> none = {
        {kCrustal, std::nullopt}, {kSubduction, std::nullopt}};
    // Status 29 goes with a missing file, 24 with too few values and 59 with text where a number
    // belongs. With both files missing the fault names mw.dat, which shows that it is looked for
    // first.
    testsupport::expect_faults(
        "decay_tables", {
                            {{}, 29, 33, "mw.dat", "", none},
                            {{{"mw.dat", "6.0\n"}}, 29, 32, "epi.dat", "", none},
                            {{{"mw.dat", ""}, {"epi.dat", "0 0 0\n"}}, 24, 33, "mw.dat", "", none},
                            {{{"mw.dat", "6.0\n"}, {"epi.dat", "0 0\n"}}, 24, 32, "epi.dat", "", none},
                            {{{"mw.dat", "six\n"}, {"epi.dat", "0 0 0\n"}}, 59, 33, "mw.dat", "", none},
                            {{{"mw.dat", "6.0\n"}, {"epi.dat", "0 0 deep\n"}}, 59, 32, "epi.dat", "", none},
                        });
}
