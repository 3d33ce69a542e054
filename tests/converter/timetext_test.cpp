// Time texts: advancing by a packet's samples with carries across day and
// year, seconds between two texts, numbers from text fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "timetext.h"

namespace {

// Runs add_str_tim on a copy of start and returns the advanced text. At most 16 characters are
// copied into the zeroed 17-byte buffer, so a terminator remains after them.
std::string advanced(const char* start, float rate, unsigned samples) {
    char text[17] = {};
    std::memcpy(text, start, std::strlen(start) < 16 ? std::strlen(start) : 16);
    // The count travels as four decimal digits, one per half byte: 250 samples become 0x02, 0x50.
    // Above 9999 the thousands digit would wrap.
    const uint8_t count[2] = {uint8_t((samples / 1000 % 10) << 4 | samples / 100 % 10),
                              uint8_t((samples / 10 % 10) << 4 | samples % 10)};
    add_str_tim(text, rate, count);
    return text;
}

TEST(AddStrTim, CarriesAcrossDayAndYear) {
    struct Case {
        const char* start;
        float rate;
        unsigned samples;
        const char* expected;
    };
    const Case cases[] = {
        {"2001123235959950", 100, 10, "2001124000000050"},
        {"2001365235959999", 1000, 1, "2002001000000000"},
        {"2000366235959900", 100, 20, "2001001000000100"},
        {"2000365235959900", 100, 20, "2000366000000100"},
        {"2001123120000000", 0, 500, "2001123120000000"},
        {"2001123120000000", 40, 25, "2001123120000625"},
        {"2001123120000000", 3, 1, "2001123120000333"},
        {"2001123120000000", 3, 3, "2001123120001000"},
        // A fraction of a millisecond is cut, however near the next one.
        {"2001123120000000", 3, 2, "2001123120000666"},
        {"2001123120000000", 6, 1000, "2001123120246666"},
        {"2001123120000000", 100, 250, "2001123120002500"},
        // Field values beyond their range carry as well.
        {"2001123120099000", 100, 1, "2001123120139010"},
        // Also when the rate adds nothing.
        {"2001123235975000", 0, 10, "2001124000015000"},
        {"2001366120000000", 0, 10, "2002001120000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(advanced(c.start, c.rate, c.samples), c.expected) << c.start << " " << c.rate;
}

// Rates from damaged packets: the text stays sixteen digits and no loop runs on.
TEST(AddStrTim, DamagedRatesKeepSixteenDigits) {
    // 9999 samples at 1e-30 a second come to about 1e34 seconds, too many to carry day by day or
    // to hold in an integer. With NAN every ordered comparison is false, so a simple range test
    // can let it through.
    const float rates[] = {-100.0f, 1e-30f, NAN, INFINITY, -INFINITY};
    for (float rate : rates) {
        std::string t = advanced("2001123120000000", rate, 9999);
        EXPECT_EQ(t.size(), 16u) << rate;
        EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << rate << " " << t;
    }
    EXPECT_EQ(advanced("2001123120000000", -100.0f, 10), "2001123120000000");
}

TEST(AddStrTim, BcdHalvesAboveNineStopTheCount) {
    char text[17] = "2001123120000000";
    // As a character the half byte A is ':', the one after '9'. One sample at rate 1 then adds one
    // second.
    const uint8_t count[2] = {0x1A, 0x00};  // "1:00": only the 1 is a number
    add_str_tim(text, 1, count);
    EXPECT_STREQ(text, "2001123120001000");
}

TEST(TimeUpdate, SecondsBetweenTexts) {
    EXPECT_FLOAT_EQ(Time_update("2001123120000000", "2001123120001500"), 1.5f);
    EXPECT_FLOAT_EQ(Time_update("2001123120001500", "2001123120000000"), -1.5f);
    EXPECT_FLOAT_EQ(Time_update("2000366235959000", "2001001000001000"), 2.0f);
    // The day count has to come from the year being left: 2003 has 365 days, and using the 366 of
    // 2004 would be a day out.
    EXPECT_FLOAT_EQ(Time_update("2003365235959000", "2004001000001000"), 2.0f);
}

TEST(Stof, FieldForms) {
    // The second argument is the field's length, and 0 means up to the terminator.
    EXPECT_EQ(stof("100     ", 8), 100.0f);
    EXPECT_EQ(stof("1/4", 0), 0.25f);
    // A zero divisor is ignored and the number before the slash stands.
    EXPECT_EQ(stof("2/0", 0), 2.0f);
    EXPECT_EQ(stof("abc", 0), 0.0f);
    EXPECT_EQ(stof("12.5", 2), 12.0f);
    EXPECT_EQ(stof("", 0), 0.0f);
    EXPECT_EQ(stof("  -2.5e1x", 0), -25.0f);
    // Only the first 19 characters count.
    EXPECT_EQ(stof("0000000000000000001234", 0), 1.0f);
    // No word forms: a rate text "nan" or "inf" gives 0.
    EXPECT_EQ(stof("nan ", 4), 0.0f);
    EXPECT_EQ(stof("inf ", 4), 0.0f);
    // A zero byte ends the field.
    const char field[8] = {'5', '0', '\0', '9', '9', '9', '9', '9'};
    EXPECT_EQ(stof(field, 8), 50.0f);
}

TEST(FieldNumber, FiniteOrZero) {
    EXPECT_DOUBLE_EQ(field_number("25.500", 6), 25.5);
    EXPECT_DOUBLE_EQ(field_number("      ", 6), 0.0);
    // The value is too large for a double, and the overflow comes back as 0 instead of infinity.
    EXPECT_DOUBLE_EQ(field_number("9e9999", 6), 0.0);
}

TEST(UnusedTimeRoutines, OneCaseEach) {
    // 12345678 is 0xBC614E, and its low half 0x614E is 24910.
    EXPECT_EQ(stoi("123456789", 0), 24910);  // 8 characters: 12345678, low 16 bits
    EXPECT_EQ(stoi("-42", 0), -42);
    EXPECT_EQ(stoi("", 0), 0);

    // With 0 as second argument every fourth year is a leap year; with 1 the century rule applies
    // too, so 1900 is not one but 2000 is.
    EXPECT_EQ(isleap(1900, 0), 1);
    EXPECT_EQ(isleap(1900, 1), 0);
    EXPECT_EQ(isleap(2000, 1), 1);
    EXPECT_EQ(isleap(2001, 0), 0);

    int month = 0, mday = 0;
    // The second argument tells whether the year is a leap year: day 60 is then 29 February,
    // otherwise 1 March.
    Doy2MD(60, 1, &month, &mday);
    EXPECT_EQ(month, 2);
    EXPECT_EQ(mday, 29);
    Doy2MD(60, 0, &month, &mday);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(mday, 1);

    EXPECT_EQ(Time_compr("2001123120000001", "2001123120000000"), 1);
    EXPECT_EQ(Time_compr("2001123120000000", "2001123120000000"), 0);

    // This is the first text minus the second, the reverse of Time_update, and a negative
    // difference gives 0.
    EXPECT_DOUBLE_EQ(Time_dif("2001123120001500", "2001123120000000"), 1.5);
    EXPECT_DOUBLE_EQ(Time_dif("2001123120000000", "2001123120001500"), 0.0);

    // The first day of 1985 lies 366 days after the start of 1984; a date in 1983 gives 0 rather
    // than a negative number.
    EXPECT_DOUBLE_EQ(Time_cvt({1985, 1, 0, 0, 1, 500}), 365 * 86400.0 + 86400 + 1.5);
    EXPECT_DOUBLE_EQ(Time_cvt({1983, 1, 0, 0, 0, 0}), 0.0);
}

}  // namespace
