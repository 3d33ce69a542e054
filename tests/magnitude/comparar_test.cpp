/*
 * Runs the comparar tool on small pairs of spectra and checks its exit status, its printed line
 * and "frec.dat". A test writes "infile.r" and "infile.v" into a fresh scratch directory, runs the
 * tool there and compares what it left. The cases pin down one rule: output starts at the first
 * pair inside the open band from 0.1 to 20 whose amplitude ratio is above 5, and later pairs in
 * the band are written whatever their ratio. The remaining cases cover limits, short input and
 * fault stops.
 */
#include <string>

#include "tool_test.h"

using namespace testsupport;

namespace {

// Record pairs of "infile.r" and "infile.v" as frequency and amplitudes.
struct Pair {
    float f;
    float a;
    float b;
};

// Both files get the same frequency for a pair; tests that need the two to differ write their
// files directly.
void write_spectra(const ScratchDir& dir, const std::vector<Pair>& pairs) {
    std::string r, v;
    for (const Pair& p : pairs) {
        r += textio::free_real(p.f) + textio::free_real(p.a) + "\n";
        v += textio::free_real(p.f) + textio::free_real(p.b) + "\n";
    }
    dir.write("infile.r", r);
    dir.write("infile.v", v);
}

TEST(Comparar, BandFromFirstExceedanceInsideOpenBounds) {
    ScratchDir dir;
    dir.write("infile.r",
              "0.1 100.0\n"   // on the lower bound: outside
              "0.5 4.0\n"     // in band, ratio 4
              "1.2 60.0\n"    // first exceedance
              "2.0 1.0\n"     // below the ratio, still written
              "20.0 100.0\n"  // on the upper bound: outside
              "25.0 100.0\n"
              "3.5 2.0\n");
    dir.write("infile.v",
              "0.1 1.0\n"
              "0.5 1.0\n"
              "1.2 2.0\n"
              "2.0 1.0\n"
              "20.0 1.0\n"
              "25.0 1.0\n"
              "3.5 1.0\n");
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " Frec =    1.200000    \n");
    // The start is 1.2, where 60 / 2 = 30 is above 5; 0.5 with ratio 4 is dropped because it comes
    // before the start. 3.5 follows two pairs outside the band and is still written, so leaving
    // the band does not end the scan. The amplitude written is the one from "infile.r".
    EXPECT_EQ(dir.read("frec.dat"),
              "   1.200000       60.00000    \n"
              "   2.000000       1.000000    \n"
              "   3.500000       2.000000    \n");
}

TEST(Comparar, FirstFloatAboveTenthIsInBand) {
    ScratchDir dir;
    dir.write("infile.r", "0.1 10.0\n0.10000001 10.0\n");
    dir.write("infile.v", "0.1 1.0\n0.10000001 1.0\n");
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    const float just_above = 0.10000001f;
    // Guards the test data: if both literals gave the same float, the two pairs could not tell an
    // open bound from a closed one.
    ASSERT_GT(just_above, 0.1f);
    EXPECT_EQ(r.out, " Frec = " + textio::free_real(just_above) + "\n");
    // Both frequencies look alike at the printed precision, so the evidence is the number of
    // records: a closed lower bound would give two.
    EXPECT_EQ(dir.read("frec.dat"), free_record({just_above, 10.0f}));
}

TEST(Comparar, FrequencyOfSecondSpectrumCounts) {
    ScratchDir dir;
    // The first spectrum's frequencies lie outside the band; the second's
    // decide, and are the ones written.
    dir.write("infile.r", "30.0 9.0\n40.0 3.0\n0.05 8.0\n");
    // Ratios are 9, 3 and 8. The first starts the output at 1.5, and the pair at 2.5 is written
    // although 3 is below the limit.
    dir.write("infile.v", "1.5 1.0\n2.5 1.0\n3.5 1.0\n");
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " Frec =    1.500000    \n");
    EXPECT_EQ(dir.read("frec.dat"),
              free_record({1.5f, 9.0f}) + free_record({2.5f, 3.0f}) + free_record({3.5f, 8.0f}));
}

TEST(Comparar, EmptyFrequencyOfSecondSpectrumKeepsTheFirst) {
    ScratchDir dir;
    // A null frequency in "infile.v" leaves the one just read from
    // "infile.r": one variable serves both reads.
    dir.write("infile.r", "1.0 6.0\n30.0 6.0\n2.0 7.0\n");
    // Pair 1 keeps 1.0 and is in the band, pair 2 keeps 30.0 and is outside, and pair 3 has its
    // 2.0 replaced by 3.0.
    dir.write("infile.v", ",1.0\n,1.0\n3.0,1.0\n");
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " Frec =    1.000000    \n");
    EXPECT_EQ(dir.read("frec.dat"), free_record({1.0f, 6.0f}) + free_record({3.0f, 7.0f}));
}

TEST(Comparar, NoExceedanceLeavesOutputAsItWas) {
    const std::string spectra_r = "1.0 4.0\n2.0 5.0\n";
    const std::string spectra_v = "1.0 1.0\n2.0 1.0\n";  // ratio 5 is not above 5
    {
        // With no exceedance nothing is written, so an output file that already exists keeps its
        // old records.
        ScratchDir dir;
        dir.write("infile.r", spectra_r);
        dir.write("infile.v", spectra_v);
        dir.write("frec.dat", "old 1\nold 2\n");
        const RunResult r = run_tool("comparar", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("frec.dat"), "old 1\nold 2\n");
    }
    {
        // Without an earlier file the tool still creates "frec.dat", and it stays empty.
        ScratchDir dir;
        dir.write("infile.r", spectra_r);
        dir.write("infile.v", spectra_v);
        const RunResult r = run_tool("comparar", dir);
        expect_ok(r);
        EXPECT_TRUE(dir.exists("frec.dat"));
        EXPECT_EQ(dir.read("frec.dat"), "");
    }
}

TEST(Comparar, ExistingOutputIsCutBehindWhatIsWritten) {
    ScratchDir dir;
    write_spectra(dir, {{1.0f, 6.0f, 1.0f}});
    // Ten old records against one new one: leftovers behind the first record would show up in the
    // comparison.
    dir.write("frec.dat", records(10, [](int i) { return "old record " + std::to_string(i); }));
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(dir.read("frec.dat"), free_record({1.0f, 6.0f}));
}

TEST(Comparar, ZeroSecondAmplitude) {
    ScratchDir dir;
    // 0/0 is no exceedance; 3/0 is infinite, an exceedance.
    write_spectra(dir, {{1.0f, 0.0f, 0.0f}, {2.0f, 3.0f, 0.0f}, {3.0f, 0.0f, 0.0f}});
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " Frec =    2.000000    \n");
    // The third pair is 0/0 like the first, but it comes after the start at 2.0 and is therefore
    // written.
    EXPECT_EQ(dir.read("frec.dat"), free_record({2.0f, 3.0f}) + free_record({3.0f, 0.0f}));
}

// A record that lacks its amplitude at the end of the file ends the pairing quietly: the run
// succeeds, and the third pair is dropped although "infile.r" has it complete.
TEST(Comparar, PairingEndsWithShorterSpectrumOrHalfRecord) {
    ScratchDir dir;
    dir.write("infile.r", "1.0 6.0\n2.0 7.0\n3.0 8.0\n4.0 9.0\n");
    dir.write("infile.v", "1.0 1.0\n2.0 1.0\n3.0\n");  // ends inside its third record
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(dir.read("frec.dat"), free_record({1.0f, 6.0f}) + free_record({2.0f, 7.0f}));
}

TEST(Comparar, AtMostTenThousandPairs) {
    ScratchDir dir;
    // Only pair 10000 exceeds within the limit; pair 10001 would be written
    // and pair 10002 is not even a number.
    auto line = [](int i, bool first) -> std::string {
        // Reading this record as numbers would stop the tool with fault 59, so a clean exit shows
        // that it was not reached.
        if (i == 10002) return "x y";
        const std::string f = "5.0 ";
        if (!first) return f + "1.0";
        // Pairs 10000 and 10001 both have ratio 9, so a limit one too high would write two records
        // and a limit one too low none.
        return f + (i >= 10000 ? "9.0" : "1.0");
    };
    dir.write("infile.r", records(10002, [&](int i) { return line(i, true); }));
    dir.write("infile.v", records(10002, [&](int i) { return line(i, false); }));
    const RunResult r = run_tool("comparar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, " Frec =    5.000000    \n");
    EXPECT_EQ(dir.read("frec.dat"), free_record({5.0f, 9.0f}));
}

TEST(Comparar, Faults) {
    const std::nullopt_t none = std::nullopt;
    // Unit 10 is "infile.r" and unit 11 "infile.v". When either is missing, "frec.dat" must not
    // exist afterwards, so the output may be opened only once both inputs are open.
    expect_faults("comparar", {{{{"infile.v", "1.0 1.0\n"}}, 29, 10, "infile.r", "", {{"frec.dat", none}}},
                               {{{"infile.r", "1.0 1.0\n"}}, 29, 11, "infile.v", "", {{"frec.dat", none}}},
                               {{{"infile.r", "1.0 abc\n"}, {"infile.v", "1.0 1.0\n"}}, 59, 10, "infile.r"},
                               // The first pair's band record is out when the second stops it.
                               {{{"infile.r", "1.0 6.0\n2.0 6.0\n"}, {"infile.v", "1.0 1.0\n2.0 one\n"}},
                                59,
                                11,
                                "infile.v",
                                " Frec =    1.000000    \n",
                                {{"frec.dat", free_record({1.0f, 6.0f})}}}});
}

}  // namespace
