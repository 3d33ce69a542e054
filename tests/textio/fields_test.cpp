// Written fields and records, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "textio.h"
#include "tool_run.h"

namespace {

using textio::Layout;
using textio::Out;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FreeReal, Table) {
    // Puts the process in the floating-point mode of a tool's run, under which the smallest
    // denormal must still print as 1.4012985E-45 and not as zero.
    textio::start_run();
    struct Case {
        float v;
        const char* field;
    } cases[] = {
        {0.0f, "  0.0000000E+00"},
        {-0.0f, "  0.0000000E+00"},
        {1.0f, "   1.000000    "},
        {0.1f, "  0.1000000    "},
        {-0.5f, " -0.5000000    "},
        {-2.5f, "  -2.500000    "},
        {1.59f, "   1.590000    "},
        {123.456f, "   123.4560    "},
        {980.0f, "   980.0000    "},
        {12345.678f, "   12345.68    "},
        {9999999.0f, "   9999999.    "},
        {-9999999.0f, "  -9999999.    "},
        {1.0E+7f, "  1.0000000E+07"},
        {0.05f, "  5.0000001E-02"},
        {1.0E-5f, "  9.9999997E-06"},
        {1.0078125f, "   1.007812    "},
        {0.0126953125f, "  1.2695312E-02"},
        {kNaN, " NaN           "},
        {-kInf, " -Infinity     "},
        {kInf, " Infinity      "},
        {1.0E+12f, "  1.0000000E+12"},  // 999 999 995 904 rounds up a decade
        {std::nextafter(0.1f, 0.0f), "  9.9999994E-02"},
        {-1.0E+20f, " -1.0000000E+20"},
        {std::numeric_limits<float>::max(), "  3.4028235E+38"},
        {std::numeric_limits<float>::denorm_min(), "  1.4012985E-45"},  // not flushed by the run's mode
        {0.99999994f, "  0.9999999    "},
        {0.099999994f, "  9.9999994E-02"},
    };
    // A field is 15 columns. From 0.1 up to but not including 1E+7 it shows seven significant
    // digits and leaves the four exponent columns blank; other finite values, zero included, take
    // the exponent form with eight. Exact ties go to the even digit: 1.0078125 gives 1.007812.
    // Negative zero has no sign.
    for (const Case& c : cases) EXPECT_EQ(textio::free_real(c.v), c.field) << c.v;
}

// A field is 12 columns, right-justified. INT32_MIN takes 11 of them, so even the longest integer
// keeps a blank in front and two neighbours cannot run together.
TEST(FreeInt, Table) {
    EXPECT_EQ(textio::free_int(12), "          12");
    EXPECT_EQ(textio::free_int(-5), "          -5");
    EXPECT_EQ(textio::free_int(0), "           0");
    EXPECT_EQ(textio::free_int(INT32_MIN), " -2147483648");
    EXPECT_EQ(textio::free_int(INT32_MAX), "  2147483647");
}

// Rounding works on the exact binary value. 5.25 is a true tie and goes to the even 5.2, while
// 5.35f lies just below 5.35 and gives 5.3. The zero before the point is dropped when the width
// has no room for it, as in "-.5", and a value that rounds to zero loses its sign. A number that
// still does not fit fills its field with asterisks.
TEST(FixedField, Table) {
    struct Case {
        float v;
        const char* layout;
        const char* field;
    } cases[] = {
        {5.25f, "(F4.1)", " 5.2"},
        {5.35f, "(F4.1)", " 5.3"},
        {-0.5f, "(F4.1)", "-0.5"},
        {-0.5f, "(F3.1)", "-.5"},
        {-0.04f, "(F4.1)", " 0.0"},
        {-84.123f, "(F8.4)", "-84.1230"},
        {-100.1234f, "(F8.4)", "********"},
        {10.0f, "(F5.3)", "*****"},
        {1.59f, "(F5.3)", "1.590"},
        {1.0f, "(E15.8)", " 0.10000000E+01"},
        {-1.0f, "(E15.8)", "-0.10000000E+01"},
        {0.0f, "(E15.8)", " 0.00000000E+00"},
        {1234.5678f, "(E15.8)", " 0.12345677E+04"},
        {12.5f, "(E10.3)", " 0.125E+02"},
        {-kInf, "(F6.1)", "  -Inf"},
        {kNaN, "(F5.3)", "  NaN"},
        // further cases
        {9.9996f, "(F5.3)", "*****"},  // the carry makes it too wide
        {0.5f, "(F3.1)", "0.5"},
        {0.5f, "(F2.1)", ".5"},
        {2.5f, "(F5.0)", "   2."},  // ties to even
        {3.5f, "(F5.0)", "   4."},
        {-0.0f, "(F5.2)", " 0.00"},
        {-0.0f, "(E10.3)", " 0.000E+00"},
        {9.9996f, "(E10.3)", " 0.100E+02"},  // carry to the next exponent
        {-9.9996e-5f, "(E10.3)", "-0.100E-03"},
        {1.0e-40f, "(E15.8)", " 0.99999461E-40"},
        {kInf, "(F10.1)", "  Infinity"},
        {kInf, "(F5.1)", "  Inf"},
        {-kInf, "(F9.2)", "-Infinity"},
        {-kInf, "(F3.1)", "***"},
        {kNaN, "(E10.3)", "       NaN"},
        {kNaN, "(F2.1)", "**"},
        {1.0078125f, "(F8.6)", "1.007812"},
        {1.0234375f, "(F8.6)", "1.023438"},
        {12.0f, "(F8.4,1X)", " 12.0000"},
        // The words fill their field exactly, or give way to the short ones.
        {kInf, "(F8.2)", "Infinity"},
        {kInf, "(F7.2)", "    Inf"},
        {-kInf, "(F8.2)", "    -Inf"},
        {kInf, "(E8.1)", "Infinity"},
    };
    for (const Case& c : cases) {
        Layout L(c.layout);
        // format_record returns the text without a final line feed, so the fields can be compared
        // as they stand.
        EXPECT_EQ(textio::format_record(L, {c.v}), c.field) << c.v << " " << c.layout;
    }
}

// Too long a value is treated by type: an integer becomes asterisks, a text keeps its leftmost
// characters. A short text is right-justified, so "AB" in A4 has its blanks in front.
TEST(FixedField, IntegersAndTexts) {
    Layout i4("(I4)"), a4("(A4)"), a1("(A1)");
    EXPECT_EQ(textio::format_record(i4, {std::int32_t{7}}), "   7");
    EXPECT_EQ(textio::format_record(i4, {std::int32_t{-123}}), "-123");
    EXPECT_EQ(textio::format_record(i4, {std::int32_t{12345}}), "****");
    EXPECT_EQ(textio::format_record(i4, {std::int32_t{0}}), "   0");
    EXPECT_EQ(textio::format_record(a4, {"ABCDEFG"}), "ABCD");
    EXPECT_EQ(textio::format_record(a4, {"AB"}), "  AB");
    EXPECT_EQ(textio::format_record(a1, {""}), " ");
}

TEST(FixedRecord, Layouts) {
    // An 80-character text as a blank-padded buffer holds it; A4 must take its first four
    // characters and not the trailing blanks.
    std::string t80 = "STA1" + std::string(76, ' ');
    Layout spectrum("(A4,4(1X,F5.3))");
    EXPECT_EQ(textio::format_record(spectrum, {t80, 1.0f, 0.25f, 0.125f, 2.0f}),
              "STA1 1.000 0.250 0.125 2.000");

    // Output stops at the first field that has no item left, and columns skipped after the last
    // item are not written. One value therefore gives 15 characters, without the blank of 1X.
    Layout three("(3(E15.8,1X))");
    EXPECT_EQ(textio::format_record(three, {1.0f}), " 0.10000000E+01");
    EXPECT_EQ(textio::format_record(three, {1.0f, 2.0f, 3.0f}),
              " 0.10000000E+01  0.20000000E+01  0.30000000E+01");
    // More items than fields: a new record from the last group.
    EXPECT_EQ(textio::format_record(three, {1.0f, 2.0f, 3.0f, 4.0f}),
              " 0.10000000E+01  0.20000000E+01  0.30000000E+01\n 0.40000000E+01");

    Layout pga("(F8.4,1X,F8.4,1X,F9.4,1X,A2)");
    EXPECT_EQ(textio::format_record(pga, {-84.123f, 10.5f, 123.25f, "BC"}), "-84.1230  10.5000  123.2500 BC");

    // A40 right-justifies "Place" behind 35 blanks; a reader of this layout finds the name at the
    // end of the field.
    Layout rec("(I3,1X,F8.3,1X,F8.3,1X,I4,1X,A40)");
    EXPECT_EQ(textio::format_record(rec, {std::int32_t{1}, -99.5f, 19.25f, std::int32_t{1985}, "Place"}),
              "  1  -99.500   19.250 1985 " + std::string(35, ' ') + "Place");

    // A bare X skips one column.
    Layout bare("(F4.1,X,F4.1,X,A2)");
    EXPECT_EQ(textio::format_record(bare, {1.0f, 2.0f, "ab"}), " 1.0  2.0 ab");
    // More items than fields: the new record starts again at the last group,
    // not at the first field.
    Layout later("(I2,2(F4.1))");
    // The first record takes 7, 1.5 and 2.5. The group 2(F4.1) then serves two values a record, so
    // 3.5 and 4.5 share one and 5.5 stands alone.
    EXPECT_EQ(textio::format_record(later, {std::int32_t{7}, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}),
              " 7 1.5 2.5\n 3.5 4.5\n 5.5");

    Layout skip("(9X,I6)");
    // Nine skipped columns and the four blanks that I6 puts before 42 make 13. With no item at
    // all, below, not even the skipped columns appear.
    EXPECT_EQ(textio::format_record(skip, {std::int32_t{42}}), "             42");
    EXPECT_EQ(textio::format_record(skip, {}), "");

    // Arrays go element by element.
    float v[] = {1.5f, 2.5f};
    Layout two("(2(E10.3,1X))");
    EXPECT_EQ(textio::format_record(two, {std::span<const float>(v)}), " 0.150E+01  0.250E+01");
}

TEST(FixedRecord, BadLayoutsThrow) {
    // Each string breaks one rule: no opening parenthesis, no decimals, an unknown letter, no
    // closing parenthesis, zero width, a comma with nothing after it, a parenthesis too many. The
    // braces in Layout{bad} matter: with parentheses the statement would declare a variable named
    // bad.
    for (const char* bad : {"F8.4", "(F8)", "(Z5)", "(F8.4", "(F0.1)", "(I3,)", "(F8.4))"})
        EXPECT_THROW(Layout{bad}, std::invalid_argument) << bad;
    // Case and blanks in a layout do not count.
    EXPECT_NO_THROW(Layout{"( f8.4 , 1x , a2 )"});
}

// Free-format records, written through a file.
class FreeRecords : public ::testing::Test {
protected:
    void TearDown() override { textio::reset(); }
    // Runs `statements` with unit 20 on a new "out" and returns its bytes. The unit is closed
    // before the file is read back, so that the last record is complete in it. Tests call this
    // many times in one directory and rely on Mode::Replace to drop the earlier contents.
    template <class F>
    std::string written(F statements) {
        textio::open(20, dir.file("out"), textio::Mode::Replace);
        statements();
        textio::close(20);
        return dir.read("out");
    }
    testsupport::ScratchDir dir;
};

TEST_F(FreeRecords, Examples) {
    EXPECT_EQ(written([] { textio::write(20, {"Frec = ", 1.2f}); }), " Frec =    1.200000    \n");
    EXPECT_EQ(written([] { textio::write(20, {"No tomado"}); }), " No tomado\n");
    // A text after a number gets one separating blank: four blanks end the number's field and the
    // fifth is the separator. A number after a text gets none, as its field brings its own.
    EXPECT_EQ(written([] { textio::write(20, {1.0f, "abc"}); }), "   1.000000     abc\n");
    EXPECT_EQ(written([] {
                  textio::write(20, {0.5f, 10.0f, 0.0f});
              }),
              "  0.5000000       10.00000      0.0000000E+00\n");
    std::string t80 = "ABCD" + std::string(76, ' ');
    // The first text ends at column 26, so the 80 characters of t80 do not fit behind it and start
    // a new record. That holds a blank and 79 of them; the 80th, a blank, goes to the third
    // record, which therefore begins with three blanks: the record's own, the leftover and the one
    // in " con valor ".
    EXPECT_EQ(
        written([&] {
            textio::write(20, {"Corrigiendo bitweight en ", t80, " con valor ", 1.59f});
        }),
        " Corrigiendo bitweight en \n ABCD" + std::string(75, ' ') + "\n   con valor    1.590000    \n");
}

// A line has 80 columns. A record that begins with text has a blank in column 1, which leaves 79
// for the text.
TEST_F(FreeRecords, Wrapping) {
    std::string t79(79, 'x'), t80(80, 'y'), t200(200, 'z');
    EXPECT_EQ(written([&] { textio::write(20, {t79}); }), " " + t79 + "\n");
    EXPECT_EQ(written([&] { textio::write(20, {t80}); }), " " + t80.substr(0, 79) + "\n y\n");
    // 200 characters split as 79 + 79 + 42, and the integer's 12 columns still fit on the third
    // line, which ends at column 55.
    EXPECT_EQ(written([&] {
                  textio::write(20, {t200, std::int32_t{3}});
              }),
              " " + t200.substr(0, 79) + "\n " + t200.substr(0, 79) + "\n " + t200.substr(0, 42) +
                  "           3\n");
    // Five reals fill 75 columns. With the separating blank, four characters of text remain.
    std::string five = "   1.000000       2.000000       3.000000       4.000000       5.000000    ";
    // A text that ends exactly at column 80 stays on its line, after a
    // number and after a text.
    EXPECT_EQ(written([] { textio::write(20, {1.f, 2.f, 3.f, 4.f, 5.f, "abcd"}); }), five + " abcd\n");
    std::string t77(77, 'w'), t78(78, 'v');
    // 1 + 2 + 77 is exactly 80. With 78 characters the line would need 81, and the text moves to a
    // new record whole, since it fits there.
    EXPECT_EQ(written([&] { textio::write(20, {"ab", t77}); }), " ab" + t77 + "\n");
    EXPECT_EQ(written([&] { textio::write(20, {"ab", t78}); }), " ab\n " + t78 + "\n");
    // 15 + 1 + 64 is again 80, this time behind a number.
    EXPECT_EQ(written([&] {
                  textio::write(20, {1.f, std::string(64, 'u')});
              }),
              "   1.000000     " + std::string(64, 'u') + "\n");
    // After a number, a text one character too long is split and its last character goes to the
    // next record.
    EXPECT_EQ(written([] { textio::write(20, {1.f, 2.f, 3.f, 4.f, 5.f, "abcde"}); }), five + " abcd\n e\n");
    // Two characters too long, and the text moves as a whole; the separating blank is already out
    // and stays at the end of the first record.
    EXPECT_EQ(written([] { textio::write(20, {1.f, 2.f, 3.f, 4.f, 5.f, "abcdef"}); }), five + " \n abcdef\n");
    // A text after a number that filled all 80 columns: no separating blank
    // past the line width, the text starts the next record.
    EXPECT_EQ(written([] {
                  textio::write(20, {"abcd", 1.f, 2.f, 3.f, 4.f, 5.f, "x"});
              }),
              " abcd" + five + "\n x\n");
    // A sixth real does not fit behind five: new record; ints are 12 wide.
    EXPECT_EQ(written([] {
                  // Numbers are not split: six reals would need 90 columns, so the sixth opens a
                  // new record, without the blank that a text would get.
                  textio::write(20, {1.f, 2.f, 3.f, 4.f, 5.f, 6.f});
              }),
              five + "\n   6.000000    \n");
    std::int32_t ints[] = {1, 2, 3, 4, 5, 6, 7};
    // Six integers take 72 columns and a seventh would end at 84. The elements of a span wrap like
    // separate items.
    EXPECT_EQ(written([&] { textio::write(20, {std::span<const std::int32_t>(ints)}); }),
              "           1           2           3           4           5           6\n"
              "           7\n");
    // Text after text follows directly; a text that does not fit behind a
    // text starts a new record.
    EXPECT_EQ(written([&] { textio::write(20, {"ab", "cd", t79}); }), " abcd\n " + t79 + "\n");
    // An empty list still writes a record, and it has no leading blank.
    EXPECT_EQ(written([] { textio::write(20, {}); }), "\n");
}

}  // namespace
