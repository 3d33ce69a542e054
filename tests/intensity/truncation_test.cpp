// Intensity tools on cut input files.
#include <cstdio>
#include <string>
#include <vector>

#include "truncate.h"

namespace {

using trunc_test::Tool;

// Three values spread over two records, so a read of this file has to continue on the second line.
const std::string kEpicentre = "-84.1 9.9\n15.0\n";
const std::string kMagnitude = "6.5\n";

// Intensity entry table records: a code, an unused position and count, a text.
std::string entries() {
    struct Entry {
        int code;
        float lon, lat;
        int count;
        const char* text;
    };
    const Entry list[] = {{5, -84.1f, 9.9f, 12, "San Jose"},
                          {0, -83.75f, 10.0f, 3, "Cartago, code left blank"},
                          {9, -85.5f, 10.25f, 120, "Liberia"},
                          {-1, -84.0f, 9.5f, 0, ""}};
    std::string table;
    char rec[128];
    for (const auto& e : list) {
        // The fixed widths place the text after 27 characters: fields of 3, 8, 8 and 4 plus four
        // blanks. The longest text here has 24 characters, so rec is far from full.
        std::snprintf(rec, sizeof rec, "%3d %8.3f %8.3f %4d %s\n", e.code, e.lon, e.lat, e.count, e.text);
        table += rec;
    }
    return table;
}

// The initialiser copies kEpicentre and kMagnitude and calls entries(). The two strings have to
// stay defined above it, since static initialisation within one source file follows the order of
// definition.
const std::vector<Tool> kTools = {
    {"peak_map",
     {{"epi.dat", kEpicentre},
      {"mw.dat", kMagnitude},
      {"tipos.dat", "ABCD   s1\nEFGH   s3  rock\nIJKL   s2\nQRST\n"},
      {"locace.dat",
       "-84.0 9.8 1.205E2 ABCD\n-83.9, 10.1, 15.0, 'EFGH'\n-84.2 9.7\n700.0 IJKL\n-84.3 9.6 1.5 "
       "\"ABCD\"\n"}}},
    {"decay_tables", {{"mw.dat", kMagnitude}, {"epi.dat", kEpicentre}}},
    {"quintara_labels", {{"datos_tabla_quintara.dat", entries()}}},
    {"torvel_labels", {{"datos_tabla_torvel.dat", entries()}}},
};

}  // namespace

namespace trunc_test {
// GoogleTest wants the instantiation in the same namespace as the suite, so trunc_test is reopened
// here.
INSTANTIATE_TEST_SUITE_P(Intensity, Truncation, testing::ValuesIn(kTools), tool_name);
}
