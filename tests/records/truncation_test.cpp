// Record tools on cut input files.
#include <string>
#include <vector>

#include "tool_test.h"
#include "truncate.h"

namespace {

using trunc_test::Tool;

using testsupport::read_fixture;

std::string periods() {
    std::string list;
    for (int i = 1; i <= 91; ++i) list += std::to_string(0.02 * i) + "\n";
    return list;
}

// Number forms of every kind, so that a cut can leave half of one.
const std::string kSamples = "1.0E-2, 6\r\n0.1\n\n7e-1 ignored\n-.9\n\t+1.2\n2*0.3\n-5.0D-2\n";
const std::string kThreshold = "5.0e-1\n";

const std::vector<Tool> kTools = {
    // A cut header can send it to the table, which must then be there.
    {"leer", {{"infile", read_fixture("trace_abcd.atr")}}, "_header", {{"vpu.dat", read_fixture("vpu.dat")}}},
    // Bit weight and sensitivity both from the table: both passes read it.
    {"leer",
     {{"infile", read_fixture("truncation/trace_table.atr")}, {"vpu.dat", read_fixture("vpu.dat")}},
     "_table"},
    {"sdof_spectra", {{"periodos.txt", periods()}, {"infile", kSamples}}},
    {"effective_peak",
     {{"infile", " 0.000E+00  0.770E+01\n0.1 0.0 5.0\n0.2, 1.0, 6.0\n0.3 1\n7\n0.4,,8 /\n0.6 1 1.5E+1\n"}}},
    {"exceed_time", {{"th.dat", kThreshold}, {"infile", kSamples}}},
    {"intervalos", {{"th.dat", kThreshold}, {"infile", kSamples}}},
    {"probar", {{"infile", "ABCD station\n0.25 9\n1\n-2\n3.5e0\n-4\n5\n6\n-7\n8\n9\n"}}},
    {"evaluar", {{"maxpic.dat", "10.0 8.0\n14.0,\n4.0E0\n2*20.0\n"}}},
};

}  // namespace

namespace trunc_test {
INSTANTIATE_TEST_SUITE_P(Records, Truncation, testing::ValuesIn(kTools), tool_name);
}
