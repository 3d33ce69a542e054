/*
 * Decodes packet bytes into type numbers, digit text and integers, and formats dump lines. The
 * functions keep no state and work on memory the caller provides, so the caller must supply
 * buffers of the full size. code_set picks the type that steers the packet loop, while the BCD
 * routines serve the header fields. Digits are not validated: a half-byte above 9 passes through
 * as its value.
 */
#include "packet.h"

#include <cstdio>

int code_set(const uint8_t* packet) {
    // The index plus one must match the PKT_ numbers, so the order of Pkt_codes, the enum and this
    // count of 13 have to change together.
    for (int i = 0; i < 13; ++i)
        if (packet[0] == uint8_t(Pkt_codes[2 * i]) && packet[1] == uint8_t(Pkt_codes[2 * i + 1]))
            return i + 1;
    return PKT_NONE;
}

// A half-byte above 9 gives the character that follows '9' by that much, such as ':' for 10.
void unbcd(char* text, const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        text[2 * i] = char('0' + (bytes[i] >> 4));
        text[2 * i + 1] = char('0' + (bytes[i] & 0x0F));
    }
}

// Bytes 12 3A (hex) give 123 * 10 + 10 = 1240.
uint16_t bcd2i(const uint8_t* bytes, int n) {
    uint16_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = uint16_t(v * 10 + (bytes[i] >> 4));
        v = uint16_t(v * 10 + (bytes[i] & 0x0F));
    }
    return v;
}

uint16_t bcdtoi(const uint8_t* bytes, int n) { return bcd2i(bytes, n); }

void secs_split(const uint8_t* four, char* text) {
    uint32_t v = reverse(four, 4);
    unsigned long year = (v >> 25) + 1984;
    // Days count from 1: 90061 seconds is day 002, 01:01:01. The text is 13 characters plus the
    // terminator.
    unsigned long secs = v & 0x1FFFFFF;
    std::snprintf(text, 14, "%04lu%03lu%02lu%02lu%02lu", year, secs / 86400 + 1, secs % 86400 / 3600,
                  secs % 3600 / 60, secs % 60);
}

int16_t swap16(uint16_t value) { return int16_t(uint16_t(value >> 8 | value << 8)); }

uint32_t swap32(uint32_t value) {
    return value >> 24 | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | value << 24;
}

uint32_t reverse(const uint8_t* bytes, int n) {
    if (n == 2) return uint32_t(bytes[0]) << 8 | bytes[1];
    if (n == 4)
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    std::printf("reverse: Incorrect no of bytes passed\n");
    return 0;
}

void hex_str(char* text, const uint8_t* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    char* t = text;
    for (int i = 0; i < 16; ++i) {
        // A dash after the eighth byte splits the row into halves.
        if (i == 8) {
            *t++ = '-';
            *t++ = ' ';
        }
        *t++ = digits[bytes[i] >> 4];
        *t++ = digits[bytes[i] & 0x0F];
        *t++ = ' ';
    }
    *t++ = ' ';
    *t++ = ' ';
    for (int i = 0; i < 16; ++i) *t++ = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? char(bytes[i]) : '.';
    *t = '\0';
}

namespace {
// Copies the top bit of an n-byte value upward: FF80 (hex) with n = 2 becomes -128. Four bytes
// need nothing, and the shift by 32 would be undefined.
int32_t sign_extend(uint32_t v, int n) {
    if (n < 4 && (v >> (8 * n - 1) & 1)) v |= ~0u << (8 * n);
    return int32_t(v);
}
bool bad_count(int n) {
    if (n >= 1 && n <= 4) return false;
    std::printf("\n ERROR: Incorrect no of bytes passed");
    return true;
}
}  // namespace

int32_t big_endian_in(const uint8_t* bytes, int n) {
    if (bad_count(n)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | bytes[i];
    return sign_extend(v, n);
}

// Counts down from byte 3 whatever n is, so the caller must pass a four-byte field: n = 2 reads
// bytes 3 and 2.
int32_t little_endian_in(const uint8_t* bytes, int n) {
    if (bad_count(n)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | bytes[3 - i];
    return sign_extend(v, n);
}

// An n above 4 is cut to 4 without a message.
void little_endian_out(uint8_t* bytes, uint32_t value, int n) {
    for (int i = 0; i < n && i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

void big_endian_out(uint8_t* bytes, uint32_t value, int n) {
    for (int i = 0; i < n && i < 4; ++i) bytes[3 - i] = uint8_t(value >> (8 * i));
}
