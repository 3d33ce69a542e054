// Time texts: sixteen digits YYYYDDDHHMMSSmmm, whose fixed widths make text
// order time order; and numbers read from fixed-length text fields.
#pragma once

#include <cstdint>

// Advances the time text in place by the duration of the packet's samples
// (count: the two BCD bytes of the header's sample count). Rate 0 adds
// nothing, but fields beyond their range still carry.
void add_str_tim(char* text, float rate, const uint8_t* count);

// Seconds from the first time text to the second (negative when earlier).
float Time_update(const char* first, const char* second);

// Value of the first length characters (0: the whole text); a quotient a/b
// is divided out unless b is 0.
float stof(const char* text, unsigned length);

// Decimal number at the start of a fixed-width field (blanks, sign, digits,
// point, exponent; a zero byte ends the field); 0 when it holds none or the
// number is not finite.
double field_number(const char* text, unsigned width);

// Decimal number at the start of a text: blanks and tabs, sign, digits,
// point, digits, exponent, and nothing else (no "inf", "nan" or hexadecimal
// forms; at most 127 characters of it count); 0 when there is none.
double decimal_number(const char* text);

// Value 0-15 of a hexadecimal digit in either case; -1 for any other
// character.
int hex_digit(char c);

// Never called by the conversion.

// Decimal integer of at most 8 of the first length characters (0: the whole
// text), kept to its low 16 bits.
int16_t stoi(const char* text, unsigned length);
// 1 for a leap year: divisible by 4, or by the full calendar rule (rule 1).
int isleap(int year, int rule);
// Month and day of the month of a day of the year (Months_doy).
void Doy2MD(int day, int leap, int* month, int* mday);
// 1 when the first time text counts more milliseconds (32-bit, wrapping).
int Time_compr(const char* first, const char* second);
// Seconds by which the first time text is later than the second; 0 if not.
double Time_dif(const char* first, const char* second);
struct SPLIT_TIME_T {
    int year, day, hour, minute, second, millisecond;
};
// Seconds since the start of 1984; 0 for an earlier year.
double Time_cvt(const SPLIT_TIME_T& t);
