#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../intensity/marcas.h"
#include "tool_test.h"

using testsupport::expect_fault;
using testsupport::free_record;
using testsupport::lines_of;
using testsupport::run_tool;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Plain float reference of the epicentre estimate.
float ref_estimate(float m, float h, float a, float b) {
    // add goes under the root with the squared depth; ca, cb and cg weigh the two class flags and
    // the logarithm of the distance.
    struct Relation {
        float add, slope, constant, ca, cb, cg;
    };
    const Relation deep{25.0f, 0.536f, 0.525f, 0.358f, 0.119f, -1.308f};
    const Relation shallow{14.73723f, 0.48743f, 0.15454f, 0.21489f, 0.11115f, -1.03269f};
    // Strictly deeper than 40: a depth of exactly 40.0 still takes the shallow relation.
    const Relation& rel = h > 40.0f ? deep : shallow;
    float g = log10f(sqrtf(h * h + rel.add));
    // The terms are added one by one in float because the result is compared as printed text,
    // where another order of rounding could change the last digit.
    float l = m * rel.slope;
    l = l + rel.constant;
    l = l + a * rel.ca;
    l = l + b * rel.cb;
    l = l + g * rel.cg;
    return powf(10.0f, l);
}

float ref_intensity(float p) {
    // Each bound belongs to the class below it: 14.0 gives 2.5 and anything just above gives 4.0.
    // A NaN would fall through to 10.0 here, so the NaN test writes its expected text by hand
    // instead.
    const float bounds[] = {1.7f, 14.0f, 39.0f, 92.0f, 180.0f, 340.0f, 650.0f, 1240.0f};
    const float values[] = {1.0f, 2.5f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
    for (int i = 0; i < 8; ++i)
        if (p <= bounds[i]) return values[i];
    return 10.0f;
}

// The line expected on standard output: the estimate, then its intensity.
std::string estimate_line(float m, float h, float a, float b) {
    const float y = ref_estimate(m, h, a, b);
    return free_record({y, ref_intensity(y)});
}

void write_inputs(const ScratchDir& dir, const std::string& epi, const std::string& mw,
                  const std::string& tipos, const std::string& locace) {
    // Epicentre longitude, latitude and depth; magnitude; station codes with site classes; and
    // peaks as longitude, latitude, value and code. Tests that need a missing or older file change
    // the directory after or besides this call.
    dir.write("epi.dat", epi);
    dir.write("mw.dat", mw);
    dir.write("tipos.dat", tipos);
    dir.write("locace.dat", locace);
}

}  // namespace

// The peaks mix commas, blanks and a tab as separators. MEXI has no peak and NONE no site record,
// so neither leaves a line in the matched table.
TEST(PeakMap, MatchesStationsAndWritesEveryFile) {
    ScratchDir dir;
    write_inputs(dir, "-99.50 17.25 35.0\n", "6.2\n",
                 "ACAP   s1xx\n"
                 "AB     s3\n"
                 " AB    s2\n"  // " AB " is not "AB  "
                 "TEAC   S1\n"  // upper case: no class
                 "MEXI   s2\n"  // no peak record
                 "ZIHU\n",      // short: blank site field
                 "-99.8765, 16.8642, 1.70004, ACAP\n"
                 "-99.1234 19.4321 14.0 AB\n"
                 "-98.5 18.0 250.5 TEAC\n"
                 "-99.9\t17.6 2000.0 ZIHU\n"
                 "-100.0 20.0 5.0 NONE\n");
    auto r = run_tool("peak_map", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("todos.dat"),
              "-99.8765  16.8642    1.7000 s1\n"
              "-99.1234  19.4321   14.0000 s3\n"
              "-98.5000  18.0000  250.5000 S1\n"
              "-99.9000  17.6000 2000.0000   \n");
    // Flags of the last recognised class (s3), second relation (35 km).
    const float y = ref_estimate(6.2f, 35.0f, 1.0f, 0.0f);
    // Guards the literals below: only an estimate in this range has the intensity 5.000000 that
    // they spell out.
    ASSERT_TRUE(y > 39.0f && y <= 92.0f) << y;
    EXPECT_EQ(r.out, textio::free_real(y) + "   5.000000    \n");
    // ACAP shows that intensities come from the table read back, not from the input: 1.70004 is
    // above the bound 1.7, but it is written as 1.7000 and so gives 1.0. The last line is the
    // epicentre.
    EXPECT_EQ(dir.read("imm.dat"),
              "  -99.87650       16.86420       1.000000    \n"
              "  -99.12340       19.43210       2.500000    \n"
              "  -98.50000       18.00000       7.000000    \n"
              "  -99.90000       17.60000       10.00000    \n"
              "  -99.50000       17.25000       5.000000    \n");
    EXPECT_TRUE(dir.exists("valores.dat"));
    EXPECT_EQ(dir.read("valores.dat"), "");
}

TEST(PeakMap, IntensityTableHasInclusiveUpperBounds) {
    const std::vector<std::pair<std::string, float>> cases = {
        {"-3.5", 1.0f},    {"0.0", 1.0f},      {"1.7", 1.0f},      {"1.70004", 1.0f},    {"1.7001", 2.5f},
        {"14.0", 2.5f},    {"14.0001", 4.0f},  {"39.0", 4.0f},     {"39.0001", 5.0f},    {"92.0", 5.0f},
        {"92.0001", 6.0f}, {"180.0", 6.0f},    {"180.0001", 7.0f}, {"340.0", 7.0f},      {"340.0001", 8.0f},
        {"650.0", 8.0f},   {"650.0001", 9.0f}, {"1240.0", 9.0f},   {"1240.0001", 10.0f}, {"9999.0", 10.0f},
    };
    // Each case follows a station of another class, so that a peak passing
    // no test cannot hide behind the value carried from the one before.
    ScratchDir dir;
    std::string tipos, locace;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string code = std::string("P").append(std::to_string(100 + i));
        // Cases that expect 1.0 come after a peak of intensity 10.0, all others after one of 1.0,
        // so a carried value always differs from the expected one.
        const std::string other = cases[i].second == 1.0f ? "5000.0" : "-1.0";
        tipos += code + "   s1\n";
        locace += "-99.0 19.0 " + other + " " + code + "\n";
        locace += "-99.0 19.0 " + cases[i].first + " " + code + "\n";
    }
    write_inputs(dir, "-99.0 19.0 10.0\n", "5.0\n", tipos, locace);
    auto r = run_tool("peak_map", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(dir.read("imm.dat"));
    ASSERT_EQ(lines.size(), 2 * cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[2 * i + 1] + "\n", free_record({-99.0f, 19.0f, cases[i].second}))
            << "peak " << cases[i].first;
}

TEST(PeakMap, IntensityTableCarriesValueForNaN) {
    // marcas changes its second argument in place. A NaN fails every comparison and leaves the 7.0
    // as it was; the infinities fall in the lowest and the highest class.
    float v = 7.0f;
    marcas(std::numeric_limits<float>::quiet_NaN(), v);
    EXPECT_EQ(v, 7.0f);
    marcas(1240.0f, v);
    EXPECT_EQ(v, 9.0f);
    marcas(-std::numeric_limits<float>::infinity(), v);
    EXPECT_EQ(v, 1.0f);
    marcas(std::numeric_limits<float>::infinity(), v);
    EXPECT_EQ(v, 10.0f);
}

TEST(PeakMap, EveryPairOfDuplicatedCodesIsMatched) {
    ScratchDir dir;
    // Two site records and three peaks share DUPL, which makes 2 * 3 = 6 pairs. The expected table
    // shows their order: all peaks of the first site record, then all of the second.
    write_inputs(dir, "-99.0 19.0 10.0\n", "5.0\n", "DUPL   s2\nDUPL   s4\n",
                 "1.0 2.0 3.0 DUPL\n4.0 5.0 6.0 OTHR\n7.0 8.0 9.0 DUPL\n10.0 11.0 12.0 DUPL\n");
    // 340 bytes against 6 * 31 = 186 of the new table, so leftovers of the old one would show.
    std::string old;
    for (int i = 0; i < 10; ++i) old += "an older and longer matched table\n";
    dir.write("todos.dat", old);
    auto r = run_tool("peak_map", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("todos.dat"),
              "  1.0000   2.0000    3.0000 s2\n"
              "  7.0000   8.0000    9.0000 s2\n"
              " 10.0000  11.0000   12.0000 s2\n"
              "  1.0000   2.0000    3.0000 s4\n"
              "  7.0000   8.0000    9.0000 s4\n"
              " 10.0000  11.0000   12.0000 s4\n");
    // Six pairs and the epicentre. The flags below are those of s4, the class of the last pair.
    EXPECT_EQ(lines_of(dir.read("imm.dat")).size(), 7u);
    EXPECT_EQ(r.out, estimate_line(5.0f, 10.0f, 1.0f, 0.0f));
}

TEST(PeakMap, NoCodeInCommonKeepsOldMatchedTable) {
    ScratchDir dir;
    write_inputs(dir, "-98.0 18.5 20.0\n", "7.1\n", "AAAA   s3\n", "1.0 2.0 300.0 BBBB\n");
    dir.write("todos.dat", "old content\n");
    dir.write("valores.dat", "kept\n");
    auto r = run_tool("peak_map", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("todos.dat"), "old content\n");
    EXPECT_EQ(dir.read("valores.dat"), "kept\n");
    // Both flags are zero although the site table holds an s3, so classes count only through
    // matched pairs.
    const float y = ref_estimate(7.1f, 20.0f, 0.0f, 0.0f);
    EXPECT_EQ(r.out, free_record({y, ref_intensity(y)}));
    EXPECT_EQ(dir.read("imm.dat"), free_record({-98.0f, 18.5f, ref_intensity(y)}));
}

// A two-character code is padded with blanks and matches only "XY  ".
TEST(PeakMap, ShortCodeMatchesBlankPaddedSiteCode) {
    ScratchDir dir;
    write_inputs(dir, "0.0 0.0 5.0\n", "5.0\n", " XY    s1\nXY     s2\n", "1.0 1.0 1.0 XY\n");
    auto r = run_tool("peak_map", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("todos.dat"), "  1.0000   1.0000    1.0000 s2\n");
}

// Depth picks the relation; the flags are those of the last recognised class.
TEST(PeakMap, EstimateByDepthAndLastRecognisedClass) {
    struct Case {
        std::string depth;
        float h;
        // One station is made per class, and each gets a peak, so the pairs come out in this
        // order.
        std::vector<std::string> classes;
        float a, b;
    };
    // s1 clears both flags, s2 sets the second alone, s3 and s4 the first alone. Other texts, such
    // as S1, x9 or blanks, leave the flags as the pair before set them: s4, x9, s2 ends as s2, and
    // s3 followed by blanks stays s3.
    const std::vector<Case> cases = {
        {"40.0", 40.0f, {"s1"}, 0.0f, 0.0f},
        {"40.01", 40.01f, {"s1"}, 0.0f, 0.0f},
        {"80.0", 80.0f, {"s2", "S1"}, 0.0f, 1.0f},
        {"80.0", 80.0f, {"s3", "  "}, 1.0f, 0.0f},
        {"15.0", 15.0f, {"s4", "x9", "s2"}, 0.0f, 1.0f},
        {"15.0", 15.0f, {"s2", "s4"}, 1.0f, 0.0f},
        {"15.0", 15.0f, {"s2", "s1"}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string tipos, locace;
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            const std::string code = "C00" + std::to_string(i);
            tipos += code + "   " + c.classes[i] + "\n";
            locace += "1.0 2.0 3.0 " + code + "\n";
        }
        write_inputs(dir, "-99.0 19.0 " + c.depth + "\n", "7.4\n", tipos, locace);
        auto r = run_tool("peak_map", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, estimate_line(7.4f, c.h, c.a, c.b)) << "depth " << c.depth;
    }
    // 40.0 is only told apart if the two relations differ there.
    EXPECT_NE(ref_estimate(7.4f, 40.0f, 0.0f, 0.0f), ref_estimate(7.4f, 40.0001f, 0.0f, 0.0f));
}

TEST(PeakMap, MissingInputStopsBeforeAnythingIsCreated) {
    // Each file with the unit number that the fault message must name.
    const std::vector<std::pair<std::string, int>> inputs = {
        {"epi.dat", 20}, {"mw.dat", 22}, {"tipos.dat", 10}, {"locace.dat", 14}};
    for (const auto& [missing, unit] : inputs) {
        ScratchDir dir;
        write_inputs(dir, "0 0 10\n", "5\n", "AAAA   s1\n", "1 2 3 AAAA\n");
        // All four files are written first and one is removed, so the missing file is the only
        // thing that can stop the tool.
        std::remove(dir.file(missing).c_str());
        SCOPED_TRACE(missing);
        expect_fault(run_tool("peak_map", dir), 29, unit, dir, missing);
        EXPECT_FALSE(dir.exists("todos.dat"));
        EXPECT_FALSE(dir.exists("valores.dat"));
        EXPECT_FALSE(dir.exists("imm.dat"));
    }
}

TEST(PeakMap, BadInputValuesStopTheTool) {
    struct Case {
        std::string epi, mw, locace;
        int status, unit;
        std::string file;
    };
    // Status 24 is for input that ends before all values are read, 59 for text that is no number.
    // A peak table that ends early is no fault, as TablesAreReadUpToTheirCapacity shows.
    const std::vector<Case> cases = {
        {"-99.0 19.0\n", "5.0\n", "1 2 3 AAAA\n", 24, 20, "epi.dat"},
        {"-99.0 19.0 10.0\n", "", "1 2 3 AAAA\n", 24, 22, "mw.dat"},
        {"-99.0 19.0 abc\n", "5.0\n", "1 2 3 AAAA\n", 59, 20, "epi.dat"},
        {"-99.0 19.0 10.0\n", "M5\n", "1 2 3 AAAA\n", 59, 22, "mw.dat"},
        {"-99.0 19.0 10.0\n", "5.0\n", "1 2 x3 AAAA\n", 59, 14, "locace.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        write_inputs(dir, c.epi, c.mw, "AAAA   s1\n", c.locace);
        expect_fault(run_tool("peak_map", dir), c.status, c.unit, dir, c.file);
        EXPECT_FALSE(dir.exists("imm.dat"));
    }
}

// A value too wide for the matched table is written as asterisks and stops
// the reading back, after todos.dat and valores.dat and before imm.dat.
TEST(PeakMap, ValueTooWideForMatchedTableStopsOnReadBack) {
    // One value too wide per record: longitude and latitude have 8 characters, so -100.0000 and
    // 1000.0000 need one too many, and the peak has 9, one short of 10000.0000.
    const std::vector<std::string> records = {"-100.0 19.0 3.0 AAAA\n", "-99.0 1000.0 3.0 AAAA\n",
                                              "-99.0 19.0 10000.0 AAAA\n"};
    for (const auto& rec : records) {
        ScratchDir dir;
        write_inputs(dir, "0 0 10\n", "5\n", "AAAA   s1\n", "1 2 3 AAAA\n" + rec);
        SCOPED_TRACE(rec);
        expect_fault(run_tool("peak_map", dir), 64, 26, dir, "todos.dat");
        auto todos = lines_of(dir.read("todos.dat"));
        ASSERT_EQ(todos.size(), 2u);
        // Eight asterisks are found in the fields of 8 as well as in the one of 9. The first line
        // stays good, so the fault comes from the second.
        EXPECT_NE(todos[1].find("********"), std::string::npos) << todos[1];
        EXPECT_TRUE(dir.exists("valores.dat"));
        EXPECT_FALSE(dir.exists("imm.dat"));
    }
}

// Two site records with one code: every peak record of it gives two pairs.
testsupport::RunResult run_pairs(const ScratchDir& dir, int peaks) {
    std::string locace;
    for (int i = 0; i < peaks; ++i) locace += "1.0 2.0 3.0 MANY\n";
    // With two site records the number of pairs is twice peaks: 500 gives the 1000 that still fit,
    // 501 gives 1002.
    write_inputs(dir, "0 0 10\n", "5\n", "MANY   s1\nMANY   s2\n", locace);
    return run_tool("peak_map", dir);
}

// Stopped by fault 65 at todos.dat, which holds the lines written before.
void expect_too_many_pairs(const RunResult& r, const ScratchDir& dir, size_t lines) {
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.err,
              "zarvek: too many records (more than 1000), unit 26, file " + dir.file("todos.dat") + "\n");
    EXPECT_EQ(r.out, "");
    // All pairs are in the file, even those past 1000: the limit acts when the table is read back,
    // not while it is written.
    EXPECT_EQ(lines_of(dir.read("todos.dat")).size(), lines);
}

TEST(PeakMap, MoreThanThousandPairsStopBeforeIntensityFile) {
    ScratchDir dir;
    auto r = run_pairs(dir, 501);
    expect_too_many_pairs(r, dir, 1002);
    EXPECT_TRUE(dir.exists("valores.dat"));
    EXPECT_FALSE(dir.exists("imm.dat"));
}

// One pair more than the station arrays hold is refused too.
TEST(PeakMap, ThousandAndOnePairsStop) {
    ScratchDir dir;
    std::string locace;
    for (int i = 0; i < 500; ++i) locace += "1.0 2.0 3.0 MANY\n";
    // Doubled codes give only even counts, so ONCE adds the single pair that makes 2 * 500 + 1 =
    // 1001.
    write_inputs(dir, "0 0 10\n", "5\n", "MANY   s1\nMANY   s2\nONCE   s3\n", locace + "1.0 2.0 3.0 ONCE\n");
    auto r = run_tool("peak_map", dir);
    expect_too_many_pairs(r, dir, 1001);
    EXPECT_FALSE(dir.exists("imm.dat"));
}

TEST(PeakMap, ThousandPairsFit) {
    ScratchDir dir;
    auto r = run_pairs(dir, 500);
    ASSERT_EQ(r.status, 0) << r.err;
    auto imm = lines_of(dir.read("imm.dat"));
    ASSERT_EQ(imm.size(), 1001u);
    EXPECT_EQ(imm[999] + "\n", free_record({1.0f, 2.0f, 2.5f}));
}

// Records past the 1000th of either table are never read, and a record cut
// short by the end of the peak table is not counted.
TEST(PeakMap, TablesAreReadUpToTheirCapacity) {
    std::string many_sites, many_peaks;
    for (int i = 0; i < 1000; ++i) {
        many_sites += "FILL   s1\n";
        many_peaks += "1.0 2.0 3.0 FILL\n";
    }
    struct Case {
        std::string tipos, locace;
    };
    // In the first two cases LAST is record 1001 of one table, so reading one record too many
    // would produce a pair. In the third, the final peak takes its values 5.0, 6.0 and 7.0 from
    // two lines and then finds no code; the blank site code is there to match it if it were kept
    // with a blank one.
    const std::vector<Case> cases = {
        {many_sites + "LAST   s1\n", "1.0 2.0 3.0 LAST\n"},
        {"LAST   s1\n", many_peaks + "1.0 2.0 3.0 LAST\n"},
        {"       s1\n", "1.0 2.0 3.0 AAAA\n5.0 6.0\n7.0\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_inputs(dir, "0 0 10\n", "5\n", c.tipos, c.locace);
        auto r = run_tool("peak_map", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("todos.dat"), "");
        // Only the epicentre line remains, so no pair was formed.
        EXPECT_EQ(lines_of(dir.read("imm.dat")).size(), 1u);
    }
}

// A NaN estimate passes no test of the table: its intensity is 0.0, not the
// value of the last station.
TEST(PeakMap, NaNEstimateGetsIntensityZero) {
    ScratchDir dir;
    // 1e39 is beyond the float range, so magnitude and depth both become infinite. The magnitude
    // term is then plus infinity and the distance term minus infinity, and their sum is NaN. The
    // station peak of 5000.0 has intensity 10.0, which would show up in the last line if it were
    // carried over.
    write_inputs(dir, "-99.0 19.0 1e39\n", "1e39\n", "AAAA   s1\n", "1.0 2.0 5000.0 AAAA\n");
    auto r = run_tool("peak_map", dir);
    // Reals beyond the float range read as infinities, never as a fault.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " NaN             0.0000000E+00\n");
    EXPECT_EQ(dir.read("imm.dat"), free_record({1.0f, 2.0f, 10.0f}) + free_record({-99.0f, 19.0f, 0.0f}));
}
