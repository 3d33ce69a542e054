// Spectral-magnitude tools on cut input files.
#include <string>
#include <vector>

#include "truncate.h"

namespace {

using trunc_test::Tool;

// The text mixes blank, comma and tab separators, lone values, one CR LF ending and E and D
// exponents, so a cut can land inside many kinds of token.
const std::string kSpectrum =
    "0.05 3.0\n0.5, 2.5\n1.2\t2.0\n2.0 1.5e0\n4.0\n1.25\n8.0 1.0\r\n12.0 0.5\n16.0 2.5E-1\n"
    "20.0 0.2\n25.0 1.0D-1\n";

// kSpectrum must stay defined above this table, which copies it: namespace-scope objects of one
// file are initialized in order of definition.
const std::vector<Tool> kTools = {
    {"comparar",
     {{"infile.r", "0.05 1.0\n0.5 10.0\n1.2 6.0e1\n2.0\n30.0\n25.0 5.0\n"},
      {"infile.v", "0.05 1.0\n0.5 10.0\n1.2 10.0\n2.0 10.0\n25.0 1.0\n"}}},
    {"suavizar", {{"infile", "1.0, 10\n5\n4\n3.5\n3e0\n2.5\n2\n1.5\n1\n0.5\n2.5E-1\n"}}},
    {"path_adjust", {{"infile", kSpectrum}, {"t1", "3.0\n4.0\n"}}},
    {"plateau_level", {{"infile", kSpectrum}}},
    {"moment_magnitude", {{"epi.dat", "-84.1 9.9 15.0\n"}, {"t1", "45.0 'AB CD' 1.5\n"}}},
    {"list_mean", {{"t2", "ABCD 5.0\nEFGH, 5.5\n'I J' 6.0\n\"K,L\" 7.25E0\nMNOP\n8\n"}}},
};

}  // namespace

namespace trunc_test {
INSTANTIATE_TEST_SUITE_P(Magnitude, Truncation, testing::ValuesIn(kTools), tool_name);
}
