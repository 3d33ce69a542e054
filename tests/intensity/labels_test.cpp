/*
 * Runs the two label tools on entry tables built in scratch directories and compares the label
 * lists they leave with expected text. The TEST_P cases run once per parameter set, which carries
 * the file names, the two x positions, the size field and the first entry whose y overflows. entry
 * builds one input line and ref_record the output line expected for it, with the y text taken from
 * a fixture through rows_of, so most tests grow table and expected list in step and compare whole
 * files. The hand-checked test spells out its expected lines and needs neither ref_record nor the
 * fixtures.
 */
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tool_test.h"

using testsupport::lines_of;
using testsupport::run_tool;
using testsupport::ScratchDir;

namespace {

struct ParamSet {
    std::string program, table, list;
    // Pasted unchanged into the expected record, so the leading blanks count: x takes six
    // characters and size two.
    std::string x1, x2, size;  // as written
    // Counted from 1 over both columns. For 564 the row is 564 - 37 = 527, where steps of -1.9
    // reach -1001.3, seven characters for a field of six; row 526 still fits as -999.4.
    int first_wide;            // first entry whose y is asterisks
};

// The order matters: rows_of gives the first set slot 0 and any other set slot 1, so a third set
// would share the rows of the second.
const std::vector<ParamSet> kSets = {
    {"quintara_labels", "datos_tabla_quintara.dat", "quintara_intensidad_letter.txt", "   0.2", "   5.2",
     "12", 564},
    {"torvel_labels", "datos_tabla_torvel.dat", "quintara_intensidad.txt", "   0.1", "   5.1", "14", 871},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParamSet; failure messages then show the program name instead of raw bytes.
void PrintTo(const ParamSet& p, std::ostream* os) { *os << p.program; }

// The y field of each row (from 1) of a set, as written by hand-checked runs.
const std::vector<std::string>& rows_of(const ParamSet& p) {
    // One slot per set, filled from the fixture at first use and kept for the rest of the test
    // process.
    static std::vector<std::string> rows[2];
    std::vector<std::string>& r = rows[p.program == kSets[0].program ? 0 : 1];
    if (r.empty()) r = lines_of(testsupport::read_fixture(p.program + "_rows.txt"));
    return r;
}

class Labels : public ::testing::TestWithParam<ParamSet> {};

std::string entry(const std::string& code, const std::string& text) {
    char buf[64];
    // The code is right-aligned in three columns, and an empty code leaves them blank. Only this
    // fixed part goes through the buffer, so the length of the text is not bound by it.
    std::snprintf(buf, sizeof buf, "%3s  -99.123   19.456    7 ", code.c_str());
    return buf + text + "\n";
}

// Reference label record of entry j (from 1) with the label given.
std::string ref_record(const ParamSet& p, int j, const std::string& label, const std::string& text) {
    // The rows start again in the second column: entry 37 is row 37 at x1, entry 38 is row 1 at
    // x2, entry 1000 is row 963.
    const int row = j <= 37 ? j : j - 37;
    std::string t = text.substr(0, 40);
    t.resize(40, ' ');
    // The widths add up to 6 + 1 + 6 + 1 + 2 + 10 + 8 + 1 + 40 = 75. A fixture with too few rows
    // makes at() throw rather than give a wrong y.
    return (j <= 37 ? p.x1 : p.x2) + " " + rows_of(p).at(static_cast<std::size_t>(row - 1)) + " " + p.size +
           "  0  0  1 " + label + " " + t + "\n";
}

// The label expected before any code has set one. The count is needed because a string built from
// a literal would end at its first NUL.
const std::string kNul(8, '\0');

}  // namespace

// The program name becomes part of each test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothSets, Labels, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return info.param.program; });

TEST_P(Labels, LabelsByCodeWithCarriedAndNulLabel) {
    const ParamSet& p = GetParam();
    struct Case {
        std::string code, text, label;
    };
    // The order is part of the test: zero, negative and blank codes keep the label of the entry
    // before, so the first two, with nothing before them, get NULs. Codes from 9 up share one
    // label, and the last case shows that a lower code can follow them.
    const std::vector<Case> cases = {
        {"", "blank code first", kNul},
        {"-2", "negative first", kNul},
        {"1", "Plaza central", "[  I   ]"},
        {"0", "zero keeps", "[  I   ]"},
        {"2", "b", "[II-III]"},
        {"3", "c", "[  IV  ]"},
        {"4", "d", "[  V   ]"},
        {"5", "e", "[  VI  ]"},
        {"6", "f", "[  VII ]"},
        {"7", "g", "[ VIII ]"},
        {"8", "h", "[  IX  ]"},
        {"9", "i", "[  X+  ]"},
        {"10", "j", "[  X+  ]"},
        {"12", "k", "[  X+  ]"},
        {"-1", "negative keeps", "[  X+  ]"},
        {"3", "a text of more than forty characters, cut at forty", "[  IV  ]"},
    };
    ScratchDir dir;
    std::string table, expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        table += entry(cases[i].code, cases[i].text);
        expected += ref_record(p, static_cast<int>(i) + 1, cases[i].label, cases[i].text);
    }
    dir.write(p.table, table);
    // 1550 bytes against the 16 * 76 = 1216 of the new list, so a list written over without being
    // cut would show a leftover tail.
    std::string older;
    for (int i = 0; i < 50; ++i) older += "an older and longer label list\n";
    dir.write(p.list, older);
    auto r = run_tool(p.program, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string got = dir.read(p.list);
    EXPECT_EQ(got, expected);
    auto lines = lines_of(got);
    ASSERT_EQ(lines.size(), cases.size());
    for (const auto& l : lines) EXPECT_EQ(l.size(), 75u);
    // The label starts after 6 + 1 + 6 + 1 + 2 + 10 = 26 characters.
    EXPECT_EQ(lines[0].substr(26, 8), kNul);
}

// Checked by hand: the first records and the column change after 37.
TEST(LabelsByHand, ColumnsOfThirtySevenAndThirtyEight) {
    // Both tools can share one directory because their table and list names differ.
    ScratchDir dir;
    std::string table;
    for (int i = 0; i < 38; ++i) table += entry("1", "Sitio");
    dir.write("datos_tabla_quintara.dat", table);
    dir.write("datos_tabla_torvel.dat", table);
    ASSERT_EQ(run_tool("quintara_labels", dir).status, 0);
    ASSERT_EQ(run_tool("torvel_labels", dir).status, 0);
    // "Sitio" has 5 characters, and 35 blanks fill the text field of 40.
    const std::string pad(35, ' ');
    auto q = lines_of(dir.read("quintara_intensidad_letter.txt"));
    auto t = lines_of(dir.read("quintara_intensidad.txt"));
    ASSERT_EQ(q.size(), 38u);
    ASSERT_EQ(t.size(), 38u);
    EXPECT_EQ(q[0], "   0.2   -1.9 12  0  0  1 [  I   ] Sitio" + pad);
    EXPECT_EQ(q[36], "   0.2  -70.3 12  0  0  1 [  I   ] Sitio" + pad);
    EXPECT_EQ(q[37], "   5.2   -1.9 12  0  0  1 [  I   ] Sitio" + pad);
    EXPECT_EQ(t[0], "   0.1   -1.2 14  0  0  1 [  I   ] Sitio" + pad);
    EXPECT_EQ(t[36], "   0.1  -44.4 14  0  0  1 [  I   ] Sitio" + pad);
    EXPECT_EQ(t[37], "   5.1   -1.2 14  0  0  1 [  I   ] Sitio" + pad);
}

TEST_P(Labels, ThirtySevenEntriesFillTheFirstColumn) {
    const ParamSet& p = GetParam();
    ScratchDir dir;
    std::string table, expected;
    for (int j = 1; j <= 37; ++j) {
        const std::string text = std::string("e").append(std::to_string(j));
        table += entry("5", text);
        expected += ref_record(p, j, "[  VI  ]", text);
    }
    dir.write(p.table, table);
    ASSERT_EQ(run_tool(p.program, dir).status, 0);
    EXPECT_EQ(dir.read(p.list), expected);
}

// 1200 entries: 1000 records, the second column without limit, y in
// asterisks from the first row that no longer fits F6.1.
TEST_P(Labels, ThousandEntriesAndAsterisks) {
    const ParamSet& p = GetParam();
    ScratchDir dir;
    std::string table, expected;
    for (int j = 1; j <= 1200; ++j) {
        const std::string text = "entry " + std::to_string(j);
        // Codes run 1 to 10 and then 0. Entry 1 has code 1, so a label is set before the first
        // code 0 comes at entry 11.
        table += entry(std::to_string(j % 11), text);
        if (j <= 1000) {
            static const char* labels[] = {"[  I   ]", "[II-III]", "[  IV  ]", "[  V   ]", "[  VI  ]",
                                           "[  VII ]", "[ VIII ]", "[  IX  ]", "[  X+  ]", "[  X+  ]"};
            // Code 0 (every 11th) keeps the label of code 10 before it.
            const int code = j % 11 == 0 ? 10 : j % 11;
            expected += ref_record(p, j, labels[code - 1], text);
        }
    }
    dir.write(p.table, table);
    ASSERT_EQ(run_tool(p.program, dir).status, 0);
    const std::string got = dir.read(p.list);
    EXPECT_EQ(got, expected);
    auto lines = lines_of(got);
    ASSERT_EQ(lines.size(), 1000u);
    // Lines count from 0, so these two are the entries just before and at first_wide. The y field
    // starts at 7, after six characters of x and a blank.
    EXPECT_NE(lines[p.first_wide - 2].substr(7, 6), "******");
    EXPECT_EQ(lines[p.first_wide - 1].substr(7, 6), "******");
}

// Entry 1001 is never read, so not even a bad one there stops the program.
TEST_P(Labels, EntriesAfterTheThousandthAreNeverRead) {
    const ParamSet& p = GetParam();
    ScratchDir dir;
    std::string table;
    for (int j = 1; j <= 1000; ++j) table += entry("2", "s");
    // Every field before the text is malformed here; FaultsStopBeforeTheListIsOpened shows that
    // one such field within reach is enough to stop the program.
    dir.write(p.table, table + " x1  -99.1a3   19.4.6   7* text\n");
    auto r = run_tool(p.program, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(dir.read(p.list)).size(), 1000u);
}

TEST_P(Labels, EmptyTableLeavesExistingList) {
    const ParamSet& p = GetParam();
    ScratchDir dir;
    dir.write(p.table, "");
    dir.write(p.list, "previous list\n");
    ASSERT_EQ(run_tool(p.program, dir).status, 0);
    EXPECT_EQ(dir.read(p.list), "previous list\n");
}

TEST_P(Labels, FaultsStopBeforeTheListIsOpened) {
    const ParamSet& p = GetParam();
    // The list has to be absent after the stop. As the bad record follows a good one, this also
    // shows that nothing is written until the whole table has been read.
    const std::vector<std::pair<std::string, std::optional<std::string>>> no_list = {{p.list, std::nullopt}};
    std::vector<testsupport::FaultCase> cases = {{{}, 29, 10, p.table, "", no_list}};
    // Fields whose values are not used must still be numbers.
    for (const std::string rec : {
             " x1  -99.123   19.456    7 text\n",
             "  1  -99.1a3   19.456    7 text\n",
             "  1  -99.123   19.4.6    7 text\n",
             "  1  -99.123   19.456   7* text\n",
         })
        cases.push_back({{{p.table, entry("1", "fine") + rec}}, 64, 10, p.table, "", no_list});
    testsupport::expect_faults(p.program, cases);
}
