/*
 * Does arithmetic on sixteen-digit time texts and reads numbers from bounded text fields. For
 * times, split cuts the text into numeric fields, and the callers either turn them into one count
 * to compare or subtract, or, in add_str_tim, carry them and print the text anew. For numbers,
 * take copies a limited piece into a local buffer, which decimal_number or strtol then reads. No
 * state is kept between calls.
 */
#include "timetext.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packet.h"
#include "tables.h"

namespace {

// The number in a fixed-width field: digits up to the first other
// character. Packet time texts may hold BCD halves above 9 (":" to "?").
long field(const char* text, unsigned& pos, unsigned width) {
    long v = 0;
    unsigned end = pos + width;
    bool stop = false;
    // The position moves over the full width even after a bad character, so the next field starts
    // in its own column: "1:3" gives 1 and still uses three places. Once stopped, no further
    // character is read.
    for (; pos < end; ++pos) {
        if (stop || !text[pos]) {
            stop = true;
            continue;
        }
        if (text[pos] < '0' || text[pos] > '9') {
            stop = true;
            continue;
        }
        v = v * 10 + (text[pos] - '0');
    }
    return v;
}

struct Split {
    long year, day, hour, minute, second, ms;
};

Split split(const char* text) {
    Split t;
    unsigned pos = 0;
    // The widths add up to 16. The buffer starts as zeros, so fields missing from a short text
    // read as 0.
    size_t len = strnlen(text, 16);
    char buf[17] = {};
    std::memcpy(buf, text, len);
    t.year = field(buf, pos, 4);
    t.day = field(buf, pos, 3);
    t.hour = field(buf, pos, 2);
    t.minute = field(buf, pos, 2);
    t.second = field(buf, pos, 2);
    t.ms = field(buf, pos, 3);
    return t;
}

// Century years count as leap years here, 2100 included.
bool leap4(long year) { return year % 4 == 0; }

// Days before the year from year 0, every fourth year of 366 days.
double days_before(long year) { return double(year) * 365 + double((year + 3) / 4); }

// The day number is added without taking off 1; that offset cancels when two results are
// subtracted. From 2000 day 366 to 2001 day 1 the day count goes from 730866 to 730867.
double millis(const Split& t) {
    double days = days_before(t.year) + double(t.day);
    return (((days * 24 + double(t.hour)) * 60 + double(t.minute)) * 60 + double(t.second)) * 1000 +
           double(t.ms);
}

// A text field of at most max characters taken from the first length ones.
void take(char* out, const char* text, unsigned length, unsigned max) {
    // The output needs room for max + 1 bytes. Length 0 requires a zero-terminated text.
    size_t n = length ? strnlen(text, length) : std::strlen(text);
    if (n > max) n = max;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

double decimal_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    // A sign or a point without digits is no number.
    if (p == digits || (p == digits + 1 && *digits == '.')) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
            // The exponent counts only if it has a digit, so "1.5e+" is read as 1.5.
            p = e;
        }
    }
    char buf[128];
    size_t n = size_t(p - start) < sizeof buf - 1 ? size_t(p - start) : sizeof buf - 1;
    std::memcpy(buf, start, n);
    buf[n] = '\0';
    return std::strtod(buf, nullptr);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// At most 23 characters count. A number too large for a double, such as "1e999", becomes 0.
double field_number(const char* text, unsigned width) {
    char buf[24];
    take(buf, text, width, 23);
    double v = decimal_number(buf);
    return std::isfinite(v) ? v : 0;
}

// The text needs 17 bytes, as the closing zero is written too. Adding 250 samples at rate 200 to
// 2001365235959500 adds 1250 ms; the carry runs through every field and gives 2002001000000750.
void add_str_tim(char* text, float rate, const uint8_t* count) {
    Split t = split(text);
    long long ms = t.ms;
    if (rate != 0) {
        char digits[5];
        unbcd(digits, count, 2);
        digits[4] = '\0';
        unsigned pos = 0;
        long n = field(digits, pos, 4);
        double adv = std::trunc(1000.0 * double(n) / double(rate));
        // A rate from a damaged packet may be negative, tiny or not a number;
        // the text must stay sixteen digits.
        if (!(adv >= 0)) adv = 0;
        // The cap keeps the conversion to an integer within range when a tiny rate makes the
        // quotient huge.
        if (adv > 1e13) adv = 1e13;
        ms += static_cast<long long>(adv);
    }
    // Field values beyond their range carry also when nothing was added.
    long long sec = t.second + ms / 1000;
    long long min = t.minute + sec / 60;
    long long hour = t.hour + min / 60;
    long long day = t.day + hour / 24;
    t.ms = long(ms % 1000);
    t.second = long(sec % 60);
    t.minute = long(min % 60);
    t.hour = long(hour % 24);
    const long long length = leap4(t.year) ? 366 : 365;
    long long year = t.year;
    if (day > length) {
        // Subtracting 1 first keeps a year's last day in that year: day 730 with a length of 365
        // becomes day 365 of the next year.
        long long k = (day - 1) / length;
        day -= k * length;
        year += k;
    }
    if (year > 9999) year = 9999;
    t.year = long(year);
    t.day = long(day);
    std::snprintf(text, 17, "%04u%03d%02u%02u%02u%03lu", unsigned(t.year), int(t.day), unsigned(t.hour),
                  unsigned(t.minute), unsigned(t.second), static_cast<unsigned long>(t.ms));
}

// The subtraction is done in double, so only the difference is rounded to float, not the large
// counts.
float Time_update(const char* first, const char* second) {
    return float((millis(split(second)) - millis(split(first))) * 0.001);
}

float stof(const char* text, unsigned length) {
    char buf[20];
    take(buf, text, length, 19);
    if (!buf[0]) return 0;
    float value = float(decimal_number(buf));
    // The first number stopped at the slash, so "1/400" gives 1, then 400, and the result 0.0025.
    if (const char* slash = std::strchr(buf, '/')) {
        float div = float(decimal_number(slash + 1));
        if (div != 0) value = value / div;
    }
    return value;
}

int16_t stoi(const char* text, unsigned length) {
    char buf[9];
    take(buf, text, length, 8);
    // "70000" gives 4464, the remainder after 65536.
    return int16_t(uint16_t(std::strtol(buf, nullptr, 10)));
}

int isleap(int year, int rule) {
    if (rule == 1) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return year % 4 == 0;
}

// The month is the first whose end is not before the day. Outside leap years day 32 gives month 2,
// day 1, and day 400 gives month 14, day 4.
void Doy2MD(int day, int leap, int* month, int* mday) {
    const int16_t* row = Months_doy[leap ? 1 : 0];
    int m = 1;
    while (m < 14 && row[m] < day) ++m;
    *month = m;
    *mday = day - row[m - 1];
}

int Time_compr(const char* first, const char* second) {
    auto count = [](const char* text) {
        Split t = split(text);
        uint32_t v = uint32_t(t.year) * 365u + uint32_t(t.day);
        v = v * 24u + uint32_t(t.hour);
        v = v * 60u + uint32_t(t.minute);
        v = v * 60u + uint32_t(t.second);
        return v * 1000u + uint32_t(t.ms);
    };
    return count(first) > count(second) ? 1 : 0;
}

double Time_cvt(const SPLIT_TIME_T& t) {
    if (t.year < 1984) return 0;
    double days = double(t.year - 1984) * 365 + double((t.year - 1984) / 4) + t.day;
    return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second + t.millisecond / 1000.0;
}

// The sign runs opposite to Time_update: here the first text must be the later one. If its year is
// before 1984 it counts as 0, and so the result is 0.
double Time_dif(const char* first, const char* second) {
    auto cvt = [](const char* text) {
        Split s = split(text);
        return Time_cvt(
            SPLIT_TIME_T{int(s.year), int(s.day), int(s.hour), int(s.minute), int(s.second), int(s.ms)});
    };
    double d = cvt(first) - cvt(second);
    return d > 0 ? d : 0;
}
