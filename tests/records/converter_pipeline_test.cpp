// From recorder packets to accelerations: kvgen writes a packet file,
// kvtext converts it, and leer reads the trace file exactly as kvtext
// wrote it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "textio.h"
#include "tool_run.h"

namespace {

using testsupport::bin;
using testsupport::run;
using testsupport::ScratchDir;

// A terminator at the very end adds no empty last line, and text after the last terminator still
// counts as a line: "a\r\nb" gives "a" and "b". `end` must not be empty, or `at` would never move
// on.
std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find(end, at);
        if (next == std::string::npos) next = text.size();
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

TEST(ConverterPipeline, LeerTurnsAConvertedTraceIntoAccelerations) {
    ScratchDir dir;
    // The ramp starts at -300 and rises by 1, so its 600 samples run from -300 to 299.
    dir.write("ramp.scn",
              "unit 1A2B station KOL01\n"
              "event 7 unit 1A2B start 2008123140509250 rate 100\n"
              "channel 0 samples 600 encoding steim2 wave ramp -300 1\n"
              "end\n");
    auto gen = run(bin("kvgen"), {"ramp.scn", "ramp.kvp"}, dir.path());
    ASSERT_EQ(gen.status, 0) << gen.err;
    std::filesystem::create_directory(dir.file("out"));
    // KVU names a file that this test does not create.
    auto cvt = run(bin("kvtext"), {"ramp.kvp", "out"}, dir.path(), "", {"KVU=" + dir.file("none.ini")});
    ASSERT_EQ(cvt.status, 0) << cvt.out;

    std::string trace_name;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
        if (e.path().extension() == ".atr") trace_name = e.path().filename().string();
    // The start time and station come from the scenario above. If no .atr file was written, the
    // name is still empty and the test stops here.
    ASSERT_EQ(trace_name, "2008123140509250_KOL01_1_1.atr");
    std::string trace = dir.read("out/" + trace_name);

    // Ten header lines, then the ramp, every line ended by CR LF.
    std::vector<std::string> lines = split_lines(trace, "\r\n");
    // 10 header lines and 600 samples make 610. This has to stop the test on a mismatch, because
    // the checks below index lines up to 609.
    ASSERT_EQ(lines.size(), 610u);
    EXPECT_EQ(lines[0], "$ChnID=1A2B:0007:01:01");
    EXPECT_EQ(lines[2], "$Samples=600       ");
    EXPECT_EQ(lines[6], "$BitWeight=2.384 uV");
    EXPECT_EQ(lines[8], "$SensorVPU= 1.250 ???             ");
    for (int i = 0; i < 600; ++i) ASSERT_EQ(lines[10 + i], std::to_string(i - 300)) << i;

    // leer's own arithmetic, one value a record in (3(E15.8,1X)).
    dir.write("infile", trace);
    auto leer = run(bin("leer"), {}, dir.path());
    ASSERT_EQ(leer.status, 0) << leer.err;
    EXPECT_EQ(leer.out, " Volts =    1.250000    \n");
    static const textio::Layout one("(3(E15.8,1X))");
    // These repeat the 2.384 and 1.250 of the header lines checked above. The arithmetic stays in
    // float and in this order, since another grouping could round differently and change the last
    // printed digit. A count of -300 gives about -0.5607.
    const float bw = 2.384f, vpu = 1.25f;
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        const float c = static_cast<float>(i - 300);
        const float g = ((c * (bw * 1.0E-6f)) / vpu) * 980.0f;
        expected += textio::format_record(one, {g}) + "\n";
    }
    EXPECT_EQ(dir.read("ofile"), expected);
}

}  // namespace
