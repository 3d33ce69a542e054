// leer: converter trace file to acceleration values.
#include <cstdio>
#include <string>
#include <vector>

#include "record_files.h"

using records_test::Trace;
using testsupport::lines;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

// Counts times bit weight in millionths, divided by the sensitivity, times 980. For 1000 counts,
// 1.589 and 2.5 this is 0.001589 / 2.5 * 980, about 0.62289. Keep the grouping and the float type:
// the result is compared to eight digits, and another order could round differently.
float accel(long count, float bw, float vpu) {
    return ((static_cast<float>(count) * (bw * 1.0e-6f)) / vpu) * 980.0f;
}

std::string values(const std::vector<long>& counts, float bw, float vpu) {
    // The layout has room for three values, but each call below passes one, so each count gets a
    // line of its own.
    static const textio::Layout value("(3(E15.8,1X))");
    std::string all;
    for (long c : counts) all += textio::format_record(value, {accel(c, bw, vpu)}) + "\n";
    return all;
}

// Values climb from -1000 to 1000 and start again after 2001 samples, so both signs and zero occur
// and a lost or shifted sample changes the expected text.
std::vector<long> ramp(long n) {
    std::vector<long> counts(n);
    for (long i = 0; i < n; ++i) counts[i] = i % 2001 - 1000;
    return counts;
}

const std::string kName = " ABCD" + std::string(75, ' ');  // the 80-column station text
// Read once, before the tests run. As the echo expected in
// SensitivityPassEchoesTableAndTakesChannelColumn shows, it holds two records for 1A2B, ending in
// 1.601 and 1.589, with a lower-case 1a2b record between them that must not match.
const std::string kTable3 = testsupport::read_fixture("vpu.dat");

// `trace` with the header line that starts with `label` replaced by `line`.
std::string with_line(std::string trace, const std::string& label, const std::string& line) {
    // The label is searched together with the line end before it, so it must begin a line other
    // than the first; adding 2 steps over that CR LF. The old line's own CR LF stays, so `line`
    // must be given without one.
    const std::size_t at = trace.find("\r\n" + label) + 2;
    return trace.replace(at, trace.find("\r\n", at) - at, line);
}

}  // namespace

TEST(Leer, FixtureMatchesConverterLayout) {
    // The other tests build their input with Trace, so this comparison with a stored file ties
    // them to the converter's real layout.
    EXPECT_EQ(Trace{}.text({1000, -12345, 0}), testsupport::read_fixture("trace_abcd.atr"));
}

TEST(Leer, HeaderPathConvertsCountsAndCutsOldOutput) {
    ScratchDir dir;
    dir.write("infile", testsupport::read_fixture("trace_abcd.atr"));
    // Ten old lines against three new values: leftovers would break the exact comparisons below.
    dir.write("ofile", std::string(10, '\n'));
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, " Volts =    2.500000    \n");
    EXPECT_EQ(dir.read("ofile"), " 0.62288803E+00\n-0.76895523E+01\n 0.00000000E+00\n");
    // The same output is checked against literal digits and then against values(), which anchors
    // the helper that the later tests rely on.
    EXPECT_EQ(dir.read("ofile"), values({1000, -12345, 0}, 1.589f, 2.5f));
    // The table was not supplied, so the run managed without it and must not have created it
    // either.
    EXPECT_FALSE(dir.exists("vpu.dat"));
}

// With no counts an existing ofile keeps its text, while a missing one is created empty, as the
// second half shows.
TEST(Leer, NoCountsLeavesOldOutputAlone) {
    ScratchDir dir;
    dir.write("infile", Trace{}.text({}));
    dir.write("ofile", "kept\n");
    ASSERT_EQ(run_tool("leer", dir).status, 0);
    EXPECT_EQ(dir.read("ofile"), "kept\n");

    ScratchDir fresh;
    fresh.write("infile", Trace{}.text({}));
    ASSERT_EQ(run_tool("leer", fresh).status, 0);
    EXPECT_TRUE(fresh.exists("ofile"));
    EXPECT_EQ(fresh.read("ofile"), "");
}

// The number begins in column 12, right after the label, so its first character is not read:
// 12.500 becomes 2.500, -1.500 loses its sign and 123.456 becomes 23.456. 9.999 has a blank there
// and survives whole.
TEST(Leer, SensitivityIsReadFromColumns13To18) {
    struct Case {
        float written;
        float read;
    } cases[] = {{9.999f, 9.999f}, {12.5f, 2.5f}, {-1.5f, 1.5f}, {123.456f, 23.456f}};
    for (const auto& c : cases) {
        ScratchDir dir;
        Trace t;
        t.vpu = c.written;
        dir.write("infile", t.text({1000, -3}));
        auto r = run_tool("leer", dir);
        ASSERT_EQ(r.status, 0) << c.written << r.err;
        EXPECT_EQ(r.out, lines({" Volts = " + textio::free_real(c.read)})) << c.written;
        EXPECT_EQ(dir.read("ofile"), values({1000, -3}, 1.589f, c.read)) << c.written;
    }
}

TEST(Leer, BitWeightPassTakesLastMatchingTableRecord) {
    // A blank field, 0.100 and 0.3 all send the tool to the table, wherever the number stands in
    // its eight columns.
    for (std::string bw : {"        ", "   0.100", "0.3     "}) {
        ScratchDir dir;
        Trace t;
        t.bitweight = bw;
        dir.write("infile", t.text({1000, -12345}));
        dir.write("vpu.dat", kTable3);
        auto r = run_tool("leer", dir);
        ASSERT_EQ(r.status, 0) << bw << r.err;
        // This report appears once for each matching record, first with 1.601 and then with 1.589.
        // The accelerations below use the last one.
        const std::string report = " Corrigiendo bitweight en \n" + kName + "\n   con valor ";
        EXPECT_EQ(r.out, lines({" Corrigiendo bitweight..."}) + report + textio::free_real(1.601f) + "\n" +
                             report + "   1.589000    \n Volts =    2.500000    \n")
            << bw;
        EXPECT_EQ(dir.read("ofile"), values({1000, -12345}, 1.589f, 2.5f)) << bw;
    }
}

TEST(Leer, BitWeightPassWithoutMatchUses159) {
    ScratchDir dir;
    Trace t;
    // No table record has this unit, so the report of a match is missing from the output and 1.59
    // is used. For 1000 counts that gives about 0.62328 against 0.62289 with 1.589, enough to tell
    // the two apart.
    t.unit = "FFFF";
    t.bitweight = "        ";
    dir.write("infile", t.text({1000}));
    dir.write("vpu.dat", kTable3);
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " Corrigiendo bitweight...\n Volts =    2.500000    \n");
    EXPECT_EQ(dir.read("ofile"), values({1000}, 1.59f, 2.5f));
}

TEST(Leer, HeaderBitWeightOfHalfOrMoreIsUsed) {
    ScratchDir dir;
    Trace t;
    // 0.500 is the limit itself and is taken from the header, whereas the 0.3 tried above went to
    // the table.
    t.bitweight = "0.500   ";
    dir.write("infile", t.text({1000}));
    ASSERT_EQ(run_tool("leer", dir).status, 0);  // no vpu.dat needed
    EXPECT_EQ(dir.read("ofile"), values({1000}, 0.5f, 2.5f));
}

// Channels 1, 2 and 3 select the first, second and third number after the unit. The first 1A2B
// record gives 1.25, 1.3 or 1.35, and the last gives 1.25 for all three, which is the value the
// accelerations use.
TEST(Leer, SensitivityPassEchoesTableAndTakesChannelColumn) {
    const std::string corr = " Corrigiendo----------\n" + kName + "\n  \n";
    struct Case {
        unsigned channel;
        float first, last;  // the value each matching record gives
    } cases[] = {{1, 1.25f, 1.25f}, {2, 1.3f, 1.25f}, {3, 1.35f, 1.25f}};
    for (const auto& c : cases) {
        ScratchDir dir;
        Trace t;
        t.channel = c.channel;
        // A sensitivity of 0.0 is what starts this pass.
        t.vpu = 0.0f;
        dir.write("infile", t.text({1000, -12345, 0}));
        dir.write("vpu.dat", kTable3);
        auto r = run_tool("leer", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string chid = " 0" + std::to_string(c.channel) + std::string(77, ' ') + "\n";
        // Builds the report that follows the echo of a matching record. The 1a2b record is echoed
        // too but has no report after it.
        auto taken = [&](float v) {
            return corr + " Corrigiendo-\n" + kName + "\n  \n" + chid + "  " + textio::free_real(v) + "\n";
        };
        EXPECT_EQ(r.out, " Volts =   0.0000000E+00\n1A2B 1.250 1.300 1.350 1.601\n" + taken(c.first) +
                             "1a2b 2.000 2.000 2.000 2.000\n1A2B 1.250 1.250 1.250 1.589\n" + taken(c.last))
            << c.channel;
        EXPECT_EQ(dir.read("ofile"), values({1000, -12345, 0}, 1.589f, c.last)) << c.channel;
    }
}

TEST(Leer, SensitivityPassExampleValues) {
    // The worked values: BW 1.589 and table VPU 1.25 for channel 01.
    ScratchDir dir;
    Trace t;
    t.vpu = 100.0f;  // written "100.000", read as 0.0
    dir.write("infile", t.text({-12345}));
    dir.write("vpu.dat", "1\n1A2B 1.250 1.250 1.250 1.589\n");
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // -12345 * 1.589e-6 / 1.25 * 980 is about -15.379.
    EXPECT_EQ(dir.read("ofile"), "-0.15379105E+02\n");
    // The last 18 characters are the final report line: two blanks, a value 15 columns wide and
    // the newline.
    EXPECT_EQ(r.out.substr(r.out.size() - 18), "     1.250000    \n");
}

TEST(Leer, SensitivityStillZeroGivesInfinitiesAndNaN) {
    ScratchDir dir;
    Trace t;
    // The table has sensitivities for channels 1 to 3, so channel 4 matches the unit but takes no
    // value and the divisor stays 0.0. Floating-point division then turns 5, -5 and 0 into
    // Infinity, -Infinity and NaN, and the run still ends with status 0.
    t.channel = 4;
    t.vpu = 0.0f;
    dir.write("infile", t.text({5, -5, 0}));
    dir.write("vpu.dat", "1\n1A2B 1.250 1.250 1.250 1.589\n");
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " Volts =   0.0000000E+00\n1A2B 1.250 1.250 1.250 1.589\n Corrigiendo----------\n" +
                         kName + "\n  \n");
    EXPECT_EQ(dir.read("ofile"), "       Infinity\n      -Infinity\n            NaN\n");
}

TEST(Leer, HeaderPathStopsAt100000Counts) {
    ScratchDir dir;
    auto counts = ramp(100005);
    // The Faults test shows that 99999999999 as a count ends the run with an error, so status 0
    // here proves that reading stopped before this even larger one.
    counts.back() = 999999999999L;  // never read
    dir.write("infile", Trace{}.text(counts));
    ASSERT_EQ(run_tool("leer", dir).status, 0);
    counts.resize(100000);
    EXPECT_EQ(dir.read("ofile"), values(counts, 1.589f, 2.5f));
    EXPECT_FALSE(dir.exists("borrar.ABCD"));
}

// With the sensitivity taken from the table, 100000 counts or more go to a file named after the
// station and ofile keeps its old text; 99999 still go to ofile. The station AB checks that a
// short name gets no padding in the file name.
TEST(Leer, TablePathSwitchesToBorrarFileAt100000Counts) {
    struct Case {
        long n;
        std::string station, borrar;
        bool to_borrar;
    } cases[] = {{100000, "ABCD", "borrar.ABCD", true},
                 {100001, "AB", "borrar.AB", true},
                 {99999, "ABCD", "borrar.ABCD", false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        Trace t;
        t.vpu = 0.0f;
        t.station = c.station;
        auto counts = ramp(c.n);
        dir.write("infile", t.text(counts));
        dir.write("vpu.dat", "1\n1A2B 1.250 1.250 1.250 1.589\n");
        dir.write("ofile", "before\n");
        auto r = run_tool("leer", dir);
        ASSERT_EQ(r.status, 0) << c.n << r.err;
        // Of 100001 counts the last is dropped, so at most 100000 values are expected.
        counts.resize(std::min<long>(c.n, 100000));
        const std::string expected = values(counts, 1.589f, 1.25f);
        if (c.to_borrar) {
            EXPECT_EQ(dir.read("ofile"), "before\n") << c.n;
            EXPECT_EQ(dir.read(c.borrar), expected) << c.n;
        } else {
            EXPECT_EQ(dir.read("ofile"), expected) << c.n;
            EXPECT_FALSE(dir.exists(c.borrar));
        }
    }
}

// A word in place of a count or of the table's record number gives 59, while a stray character
// inside a fixed field or an oversized count gives 64. The same vpu.dat fault carries 23 when the
// blank bit weight led to the table and 15 when the zero sensitivity did, so the rows tell the two
// passes apart.
TEST(Leer, Faults) {
    Trace bad_bw;
    bad_bw.bitweight = "1.5uV   ";
    Trace bad_lla;
    bad_lla.lla = "-10.500 -75.250 2500.0";
    Trace table_bw;
    table_bw.bitweight = "        ";
    Trace table_vpu;
    table_vpu.vpu = 0.0f;
    // The first use below cuts this text just before the $BitWeight line, so the file ends inside
    // the header.
    const std::string header = Trace{}.text({});
    auto in = [](const std::string& text) { return std::pair<std::string, std::string>{"infile", text}; };
    auto vpu = [](const std::string& text) { return std::pair<std::string, std::string>{"vpu.dat", text}; };
    testsupport::expect_faults(
        "leer",
        {
            {{}, 29, 10, "infile"},
            {{in(header.substr(0, header.find("$BitWeight")))}, 24, 10, "infile"},
            {{in(Trace{}.text({1, 2}) + "abc\r\n")}, 59, 10, "infile"},
            {{in(Trace{}.text({1}) + "99999999999\r\n")}, 64, 10, "infile"},
            {{in(bad_bw.text({1}))}, 64, 10, "infile"},
            {{in(bad_lla.text({1}))}, 64, 10, "infile"},
            {{in(with_line(Trace{}.text({1}), "$Samples=", "$Samples=1x"))}, 64, 10, "infile"},
            {{in(with_line(Trace{}.text({1}), "$Rate=", "$Rate=100.0x00"))}, 64, 10, "infile"},
            {{in(with_line(Trace{}.text({1}), "$SensorVPU=", "$SensorVPU= 2.5x0"))}, 64, 10, "infile"},
            {{in(table_bw.text({1}))}, 29, 23, "vpu.dat"},
            {{in(table_vpu.text({1}))}, 29, 15, "vpu.dat"},
            {{in(table_bw.text({1})), vpu("2\n1A2B 1.250 1.250 1.250 1.589\n")}, 24, 23, "vpu.dat"},
            {{in(table_vpu.text({1})), vpu("x\n")}, 59, 15, "vpu.dat"},
            {{in(table_vpu.text({1})), vpu("1\n1A2B 1.2x0 1.250 1.250 1.589\n")}, 64, 15, "vpu.dat"},
        },
        {"ofile"}, false);
}

// Columns outside the fields are never looked at.
TEST(Leer, HeaderColumnsOutsideFieldsAreNotRead) {
    // The stray letters sit just past the fields: $Samples=123456x passes here although
    // $Samples=1x is a fault above. In the $SensorVPU line the letters fall in columns 12 and 19,
    // on either side of the columns read. The 123456 also disagrees with the single count that
    // follows, without effect on the output.
    std::string trace = Trace{}.text({1000});
    trace = with_line(trace, "$Samples=", "$Samples=123456x");
    trace = with_line(trace, "$Rate=", "$Rate=100.0000x");
    trace = with_line(trace, "$Time=", "$Time=20x1:1");
    trace = with_line(trace, "$TimeQual=", "$TimeQual=abc");
    trace = with_line(trace, "$Gain=", "$Gain=abc");
    trace = with_line(trace, "$SensorVPU=", "$SensorVPU=x 2.500x");
    ScratchDir dir;
    dir.write("infile", trace);
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, " Volts =    2.500000    \n");
    EXPECT_EQ(dir.read("ofile"), values({1000}, 1.589f, 2.5f));
}

// Both passes in one run: "vpu.dat" is read afresh each time, and only its
// first NT records after the count.
TEST(Leer, BothTablePassesReadOnlyTheCountedRecords) {
    ScratchDir dir;
    Trace t;
    t.bitweight = "        ";
    t.vpu = 0.0f;
    dir.write("infile", t.text({1000, -12345}));
    // The count is 1, so the malformed second record must stay unread in both passes. The first
    // record serves twice, giving the bit weight 1.601 and then the sensitivity 1.25.
    dir.write("vpu.dat", "1\n1A2B 1.250 1.300 1.350 1.601\nbad! 1.2x0 ** not a record\n");
    auto r = run_tool("leer", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The order of the text shows the order of the passes: the bit weight is settled before the
    // Volts line, the sensitivity after it.
    EXPECT_EQ(r.out, " Corrigiendo bitweight...\n Corrigiendo bitweight en \n" + kName + "\n   con valor " +
                         textio::free_real(1.601f) + "\n Volts =   0.0000000E+00\n" +
                         "1A2B 1.250 1.300 1.350 1.601\n Corrigiendo----------\n" + kName +
                         "\n  \n Corrigiendo-\n" + kName + "\n  \n 01" + std::string(77, ' ') + "\n  " +
                         textio::free_real(1.25f) + "\n");
    EXPECT_EQ(dir.read("ofile"), values({1000, -12345}, 1.601f, 1.25f));
}
