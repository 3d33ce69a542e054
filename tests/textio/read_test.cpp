// Reading: record texts and the values they give, free-format and by layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "textio.h"
#include "tool_run.h"

namespace {

using textio::Layout;

// Runs the reading calls inside the test process, so the library's units outlive a single read and
// must be cleared by hand. A test calls given() for each new input, then reads unit 10 record by
// record; reads that follow one given() go on from where the last one stopped.
class Reading : public ::testing::Test {
protected:
    // Clears the units before the next test, and before the member dir is destroyed.
    void TearDown() override { textio::reset(); }
    // Opens a file holding `bytes` as unit 10.
    void given(const std::string& bytes) {
        // Needed before the file is written anew: opening a unit again on the file it holds leaves
        // its position as it was, so the new bytes would not be read from their start.
        textio::reset();
        dir.write("in", bytes);
        textio::open(10, dir.file("in"), textio::Mode::Old);
    }
    testsupport::ScratchDir dir;
};

TEST_F(Reading, RecordsAndSeparators) {
    std::int32_t i = 0;
    given("12 34\n56\n");
    ASSERT_TRUE(textio::read(10, {i}));
    EXPECT_EQ(i, 12);  // the rest of the record is skipped
    ASSERT_TRUE(textio::read(10, {i}));
    EXPECT_EQ(i, 56);

    float a = -1, b = -1, c = -1;
    // Records that are empty or blank give no null values. The read passes over them while items
    // are left, so b comes from the fourth record.
    given("1.5\n\n   \n2.5\n");
    ASSERT_TRUE(textio::read(10, {a, b}));
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 2.5f);

    // A comma, a comma with blanks around it and a tab each count as one separator, so "1 , 2\t3"
    // holds three values and no null.
    given("1,5\n1 , 2\t3\n7\n8");  // last record without line feed
    ASSERT_TRUE(textio::read(10, {a, b}));
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 5.0f);
    ASSERT_TRUE(textio::read(10, {a, b, c}));
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
    EXPECT_EQ(c, 3.0f);
    ASSERT_TRUE(textio::read(10, {}));  // skips "7"
    ASSERT_TRUE(textio::read(10, {i}));
    EXPECT_EQ(i, 8);
    // The last argument says that the end is expected, so the read returns false instead of
    // faulting. A read without items needs a record too, and so reports the end as well.
    EXPECT_FALSE(textio::read(10, {i}, true));
    EXPECT_FALSE(textio::read(10, {}, true));

    given("1.5\r\n2.5\r\nabc\r\n");
    ASSERT_TRUE(textio::read(10, {a}));
    ASSERT_TRUE(textio::read(10, {b}));
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 2.5f);
    // The record has three letters and the item four places. A carriage return taken as data would
    // stand in the fourth, where a blank must be.
    std::string t(4, '?');
    ASSERT_TRUE(textio::read(10, {t}));
    EXPECT_EQ(t, "abc ");

    // A value separated by line end then a comma: one separator, no null value.
    given("1\n,2\n");
    ASSERT_TRUE(textio::read(10, {a, b}));
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
}

TEST_F(Reading, NullsSlashAndRepeats) {
    float v[4];
    // No record below holds -1, so a -1 in the expected values marks an item that the read left
    // alone.
    auto reset = [&] { std::fill(std::begin(v), std::end(v), -1.0f); };
    // A count with a star repeats its value, and with nothing behind the star it gives nulls:
    // "2*,5 6" skips two items and puts 5 in the third. A slash leaves the remaining items as they
    // are. A comma and the line end after it are one separator, so "1,,\n3 4" has one null, not
    // two.
    struct Case {
        const char* record;
        float want[4];
    } cases[] = {
        {"3*0.5 /", {0.5f, 0.5f, 0.5f, -1}}, {",2.0 /", {-1, 2.0f, -1, -1}},
        {"1.0 /", {1.0f, -1, -1, -1}},       {"1,,3,4", {1.0f, -1, 3.0f, 4.0f}},
        {",,,4", {-1, -1, -1, 4.0f}},        {"2*,5 6", {-1, -1, 5.0f, 6.0f}},
        {"2* 5 6", {-1, -1, 5.0f, 6.0f}},    {"1 2*7 /", {1.0f, 7.0f, 7.0f, -1}},
        {"1 2 3 4 5 6", {1, 2, 3, 4}},       {"1,\n2,\n\n3,4", {1, 2, 3, 4}},
        {"1,,\n3 4", {1, -1, 3, 4}},         {"4*", {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        given(std::string(c.record) + "\n9\n");
        reset();
        ASSERT_TRUE(textio::read(10, {std::span<float>(v)}));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k], c.want[k]) << c.record << " item " << k;
        // The 9 follows as a record of its own. Reading it next shows that the read before dropped
        // the rest of its last record, as with the 5 and 6 of "1 2 3 4 5 6", and took nothing
        // beyond it.
        std::int32_t next = 0;
        ASSERT_TRUE(textio::read(10, {next}));
        EXPECT_EQ(next, 9) << c.record;
    }
    // The read after a slash starts at the next record.
    given("1 / 2\n3\n");
    reset();
    ASSERT_TRUE(textio::read(10, {v[0], v[1]}));
    ASSERT_TRUE(textio::read(10, {v[2]}));
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(v[2], 3.0f);
}

TEST_F(Reading, Numbers) {
    // The letters d and q mark an exponent as e does, and an integer item cuts towards zero, so
    // -7.9 gives -7. The text 16777217 is 2^24 + 1, which a float cannot hold: the real becomes
    // 16777216 while the integer must stay exact, so integers cannot be read by way of a float.
    struct Case {
        const char* text;
        float real;
        std::int32_t integer;
    } cases[] = {
        {"1.5e3", 1500.0f, 1500},
        {"-.25", -0.25f, 0},
        {"125", 125.0f, 125},
        {"-7.9", -7.9f, -7},
        {"1e3", 1000.0f, 1000},
        {"1.0d2", 100.0f, 100},
        {"1.5Q-3", 0.0015f, 0},
        {"2E+1", 20.0f, 20},
        {"+3.", 3.0f, 3},
        {"0.1", 0.1f, 0},
        {"-0", -0.0f, 0},
        {"2147483647", 2147483648.0f, 2147483647},
        {"-2147483648", -2147483648.0f, INT32_MIN},
        {"16777217", 16777216.0f, 16777217},
        {"99.99", 99.99f, 99},
        {"-1e9", -1e9f, -1000000000},
    };
    for (const Case& c : cases) {
        // The text stands in two records because it is read twice, first into a real and then into
        // an integer.
        given(std::string(c.text) + "\n" + c.text + "\n");
        float r = 0;
        std::int32_t i = 0;
        ASSERT_TRUE(textio::read(10, {r}));
        ASSERT_TRUE(textio::read(10, {i}));
        EXPECT_EQ(r, c.real) << c.text;
        // The comparison above holds -0.0 and 0.0 to be equal, so the sign of "-0" needs its own
        // check.
        EXPECT_EQ(std::signbit(r), std::signbit(c.real)) << c.text;
        EXPECT_EQ(i, c.integer) << c.text;
    }
}

TEST_F(Reading, CorrectlyRoundedAndBeyondRange) {
    const float up = std::nextafter(1.0f, 2.0f);
    // Floats just above 1 are 2^-23 apart, so this is 1 + 2^-24. A tie goes to the neighbour whose
    // last bit is even, here 1.0, and one more nonzero digit, however far behind, must tip the
    // result to up.
    std::string tie = "1.000000059604644775390625";  // halfway between 1 and the next float
    // Reals out of range are no fault: they become infinity with their sign, or zero. In the
    // fourth case the digit 1 stands for 10^-1001, and the exponent 1002 brings it to 10, so the
    // zeros and the exponent must be weighed together. The last exponent does not fit in 64 bits
    // and must not wrap round.
    struct Case {
        std::string text;
        float want;
    } cases[] = {
        {tie, 1.0f},
        {tie + "1", up},
        {tie + std::string(1000, '0') + "1", up},  // a thousand digits: none may be dropped
        {"0." + std::string(1000, '0') + "1e1002", 10.0f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"1e39", std::numeric_limits<float>::infinity()},
        {"-1D400", -std::numeric_limits<float>::infinity()},
        {"1e-50", 0.0f},
        {"1.4e-45", std::numeric_limits<float>::denorm_min()},
        {"1e99999999999999999999", std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        given(c.text + "\n");
        float r = 0;
        ASSERT_TRUE(textio::read(10, {r}));
        EXPECT_EQ(r, c.want) << c.text.substr(0, 40);
    }
}

TEST_F(Reading, Texts) {
    std::string a(10, '?'), b(3, '?'), c(4, '?');
    float x = 0;
    // Inside quotes, blanks, commas and slashes are data. A text shorter than its item is filled
    // up with blanks, and a longer one keeps its first characters, so abcdef becomes abc.
    given("'a b, c/d' abcdef ab\n");
    ASSERT_TRUE(textio::read(10, {a, b, c}));
    EXPECT_EQ(a, "a b, c/d  ");
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(c, "ab  ");

    // A doubled quote inside a quoted text stands for one quote, so the second value is don't, cut
    // to the four places of c. Text without quotes ends at the slash, and x keeps its 0.
    given("\"it\"\"s\" 'don''t' ab/cd\n");
    ASSERT_TRUE(textio::read(10, {a, c, b, x}));
    EXPECT_EQ(a, "it\"s      ");
    EXPECT_EQ(c, "don'");
    EXPECT_EQ(b, "ab ");  // the slash ends the read
    EXPECT_EQ(x, 0.0f);

    std::int32_t n = 0;
    // The repeated text goes to two items of different length and is fitted to each by itself,
    // with ten places in a and four in c.
    given("STA1 1.5 7\n\n  def 2*'x y'\n");
    ASSERT_TRUE(textio::read(10, {c, x, n}));
    EXPECT_EQ(c, "STA1");
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(n, 7);
    ASSERT_TRUE(textio::read(10, {b, a, c}));
    EXPECT_EQ(b, "def");
    EXPECT_EQ(a, "x y       ");
    EXPECT_EQ(c, "x y ");

    // A quoted text that is not closed ends with its record.
    given("'open text\n2\n");
    ASSERT_TRUE(textio::read(10, {a}));
    EXPECT_EQ(a, "open text ");
    ASSERT_TRUE(textio::read(10, {n}));
    EXPECT_EQ(n, 2);
}

TEST_F(Reading, EndOfFileExpected) {
    float a = -1, b = -1;
    given("1.0\n");
    EXPECT_FALSE(textio::read(10, {a, b}, true));
    EXPECT_EQ(a, 1.0f);  // filled before the end: kept
    EXPECT_EQ(b, -1.0f);
    given("");
    EXPECT_FALSE(textio::read(10, {a}, true));
    // Empty records hold no value for the item, so the search runs through them to the end, with
    // the same result as an empty file.
    given("\n\n\n");
    EXPECT_FALSE(textio::read(10, {a}, true));
}

TEST_F(Reading, FixedColumns) {
    // Without a point in the field, the last digits are decimals as the layout says: "1590 " under
    // F5.3 is 1.590. A written point overrides this. Blanks are dropped, so "1 5 9 0" is also 1590
    // before scaling. An exponent works on the scaled value: "15D1" under F5.1 is 1.5 times 10. A
    // field past the end of the record is blank and gives 0.
    struct Case {
        const char* layout;
        const char* record;
        float want;
    } cases[] = {
        {"(11X,F5.3)", "$BitWeight=", 0.0f},
        {"(11X,F5.3)", "$BitWeight=1.5", 1.5f},
        {"(F5.3)", "1590 ", 1.59f},
        {"(F6.3)", "2.500 ", 2.5f},
        {"(F6.3)", "   -84", -0.084f},
        {"(F7.3)", "1 5 9 0", 1.59f},
        {"(F5.3)", "     ", 0.0f},
        {"(F8.3)", "1.5E2", 150.0f},
        {"(F8.3)", "1.5+2", 150.0f},
        {"(F8.3)", "-1.5d-1", -0.15f},
        {"(F5.1)", "15D1", 15.0f},
        {"(E15.8)", " 0.12345677E+04", 1234.5677f},
        {"(6X,F8.4)", "$Rate=100.0000", 100.0f},
        {"(12X,F6.3)", "$SensorVPU= 2.500", 2.5f},
        {"(F4.1)", "5.2", 5.2f},  // short record: padded with blanks
        {"(I4)", " 4 2", 42.0f},  // an integer field into a real item
    };
    for (const Case& c : cases) {
        given(std::string(c.record) + "\n");
        Layout L(c.layout);
        float v = -99;
        ASSERT_TRUE(textio::read(10, L, {v}));
        EXPECT_EQ(v, c.want) << c.layout << " " << c.record;
    }

    std::string x(4, '?'), y(2, '?');
    given("$ChnID=1A2B:0001:01:03\n");
    ASSERT_TRUE(textio::read(10, Layout("(7X,A4,9X,A2)"), {x, y}));
    EXPECT_EQ(x, "1A2B");
    EXPECT_EQ(y, "03");

    std::string long_item(80, '?'), two(2, '?');
    std::int32_t n = 0, m = 0;
    given("STA1 -1 2\n$Samples=  1200\nABCDEF\n");
    // The I5 field covers columns 5 to 9, " -1 2", and its blanks drop out to give -12.
    // Free-format reading would stop at -1.
    ASSERT_TRUE(textio::read(10, Layout("(A4,I5)"), {long_item, n}));
    EXPECT_EQ(long_item, "STA1" + std::string(76, ' '));
    EXPECT_EQ(n, -12);
    ASSERT_TRUE(textio::read(10, Layout("(9X,I6)"), {m}));
    EXPECT_EQ(m, 1200);
    // The opposite of free-format reading, which keeps the first characters of a text that is too
    // long.
    ASSERT_TRUE(textio::read(10, Layout("(A6)"), {two}));
    EXPECT_EQ(two, "EF");  // the rightmost characters of a wider field
    EXPECT_FALSE(textio::read(10, Layout("(A6)"), {two}, true));

    // Spectrum record, then more items than fields: the group goes on on
    // the next record. Free-format and fixed reads mix, each at its record.
    float s[4], e[3], f = 0;
    given("STA2 1.000 0.250\n 0.1E+01  0.2E+01\n 0.3E+01\n7.5 extra\n");
    // The record ends after two of the four groups. The missing fields count as blank, so s[3] is
    // 0 and the next record is not touched.
    ASSERT_TRUE(textio::read(10, Layout("(A4,4(1X,F5.3))"), {x, std::span<float>(s)}));
    EXPECT_EQ(x, "STA2");
    EXPECT_EQ(s[1], 0.25f);
    EXPECT_EQ(s[3], 0.0f);
    // One pass of the layout takes two values, so the third item comes from the next record. What
    // is left of that record is dropped, and the free-format read below starts at 7.5.
    ASSERT_TRUE(textio::read(10, Layout("(2(E9.2,1X))"), {std::span<float>(e)}));
    EXPECT_EQ(e[0], 1.0f);
    EXPECT_EQ(e[2], 3.0f);
    ASSERT_TRUE(textio::read(10, {f}));
    EXPECT_EQ(f, 7.5f);

    // A bare X skips one column; more items than fields read on from the
    // last group on the next record, not from the first field.
    std::string p(2, '?'), q(2, '?');
    given("ab|cd\n");
    ASSERT_TRUE(textio::read(10, Layout("(A2,X,A2)"), {p, q}));
    EXPECT_EQ(p, "ab");
    EXPECT_EQ(q, "cd");
    std::int32_t code = 0;
    float g[5] = {};
    given(" 7 1.5 2.5\n 3.5 4.5\n 5.5\n 9.9\n");
    // The first record gives the code and two reals. After that only the group 2(F4.1) is used
    // again, from column 1, so the five reals take three records: two, two and one.
    ASSERT_TRUE(textio::read(10, Layout("(I2,2(F4.1))"), {code, std::span<float>(g)}));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(g[0], 1.5f);
    EXPECT_EQ(g[1], 2.5f);
    EXPECT_EQ(g[2], 3.5f);
    EXPECT_EQ(g[3], 4.5f);
    EXPECT_EQ(g[4], 5.5f);
    ASSERT_TRUE(textio::read(10, {f}));
    EXPECT_EQ(f, 9.9f);  // the read ended with its last record

    // A real field into an integer item is truncated.
    given("  -7.9\n");
    ASSERT_TRUE(textio::read(10, Layout("(F6.1)"), {n}));
    // Cut towards zero, which for a negative value gives -7 and not -8.
    EXPECT_EQ(n, -7);
}

}  // namespace
