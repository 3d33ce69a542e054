// The 1024-byte packet, its 24-byte header and the small BCD and byte-order
// routines used to read packets.
#pragma once

#include <cstdint>
#include <cstring>

constexpr unsigned PACKET_SIZE = 1024;

// Packet type numbers that code_set gives, in the order of Pkt_codes.
enum : int {
    PKT_NONE = 0,
    PKT_EH = 1,
    PKT_ET,
    PKT_DT,
    PKT_SH,
    PKT_SC,
    PKT_DS,
    PKT_CD,
    PKT_OM,
    PKT_AD,
    PKT_DR,
    PKT_NH,
    PKT_NT,
    PKT_FD
};

inline constexpr const char Pkt_codes[] = "EHETDTSHSCDSCDOMADDRNHNTFD";

// Byte offsets of the header fields.
enum : unsigned {
    HDR_CODE = 0,         // 2 ASCII
    HDR_YEAR = 3,         // BCD, 2 digits
    HDR_UNIT = 4,         // u16 big-endian
    HDR_TIME = 6,         // BCD, 12 digits: DDDHHMMSSmmm
    HDR_BYTE_COUNT = 12,  // BCD, 4 digits
    HDR_SEQ = 14,         // BCD, 4 digits
    HDR_EVENT = 16,       // BCD, 4 digits
    HDR_STREAM = 18,      // BCD, 2 digits
    HDR_CHANNEL = 19,     // BCD, 2 digits
    HDR_SAMPLES = 20,     // BCD, 4 digits
    HDR_FLAGS = 22,
    HDR_FORMAT = 23,
    HDR_SIZE = 24
};

// The EH/ET flag of the second block of 16 channels.
constexpr uint8_t FLAG_BLOCK2 = 0x04;

// Byte offsets of the EH/ET body fields that the conversion reads.
enum : unsigned {
    EH_CLOCK_DAYS = 58,    // days since the clock's last lock: digit, "?" or blank
    EH_STATION5 = 59,      // fifth character of the station name
    EH_STATION = 60,       // its first four; a blank: no station
    EH_RATE = 88,          // sample rate text: 4 characters, 8 in the QXR form
    EH_TRIGGER = 92,       // trigger type, 4 characters (standard form)
    EH_FIRST_TIME = 112,   // time text, 16 characters
    EH_LAST_TIME = 144,    // time text, 16 characters
    EH_CHN_INFO = 160,     // per-channel texts of one block (CHN_INFO_T)
    EH_POSITION = 918,     // position text, 26 characters
    EH_QXR_CHANNEL = 1016  // QXR form: data channel and its position, 6 characters
};

// 1-13 by the first two bytes, 0 for none.
int code_set(const uint8_t* packet);

// 2n digit characters of n BCD bytes, high half first; no terminator.
void unbcd(char* text, const uint8_t* bytes, int n);

// Decimal value of n BCD bytes, halves above 9 counted with their value,
// modulo 65536.
uint16_t bcd2i(const uint8_t* bytes, int n);

// Year (top 7 bits + 1984) and seconds of the year (low 25 bits) of a
// big-endian 32-bit field as "%04lu%03lu%02lu%02lu%02lu"; text holds 14.
void secs_split(const uint8_t* four, char* text);

// The 16-bit value with its two bytes exchanged, as a signed number.
int16_t swap16(uint16_t value);
// The 32-bit value with its four bytes in reverse order.
uint32_t swap32(uint32_t value);

// Unsigned big-endian value of 2 or 4 bytes; other n: message and 0.
uint32_t reverse(const uint8_t* bytes, int n);

// One 16-byte dump line: 68 characters and a terminator (text holds 69).
void hex_str(char* text, const uint8_t* bytes);

// Header fields, read as the conversion reads them.
inline uint16_t pkt_unit_raw(const uint8_t* p) { return uint16_t(p[HDR_UNIT] << 8 | p[HDR_UNIT + 1]); }
// The unit ID the records use: 0 is taken as 0xFFFF.
inline uint16_t pkt_unit_id(const uint8_t* p) {
    uint16_t u = pkt_unit_raw(p);
    return u ? u : 0xFFFF;
}
inline uint16_t pkt_seq(const uint8_t* p) { return bcd2i(p + HDR_SEQ, 2); }
inline uint16_t pkt_event(const uint8_t* p) { return bcd2i(p + HDR_EVENT, 2); }
inline uint16_t pkt_stream(const uint8_t* p) { return bcd2i(p + HDR_STREAM, 1); }
inline uint16_t pkt_channel(const uint8_t* p) { return bcd2i(p + HDR_CHANNEL, 1); }
inline uint16_t pkt_samples(const uint8_t* p) { return bcd2i(p + HDR_SAMPLES, 2); }
inline bool pkt_block2(const uint8_t* p) { return (p[HDR_FLAGS] & FLAG_BLOCK2) != 0; }
inline uint8_t pkt_format(const uint8_t* p) { return p[HDR_FORMAT]; }
// An EH/ET/NH/NT body in the QXR form: its data channel fields are not blank.
inline bool pkt_qxr(const uint8_t* p) { return std::memcmp(p + EH_QXR_CHANNEL, "      ", 6) != 0; }

// Never called by the conversion.

// The same as bcd2i.
uint16_t bcdtoi(const uint8_t* bytes, int n);
// Signed value of 1 to 4 bytes, most significant first; another n: message and 0.
int32_t big_endian_in(const uint8_t* bytes, int n);
// The same, read from byte 3 downward.
int32_t little_endian_in(const uint8_t* bytes, int n);
// The low n bytes (at most 4) of the value, least significant first.
void little_endian_out(uint8_t* bytes, uint32_t value, int n);
// The same, written from byte 3 downward.
void big_endian_out(uint8_t* bytes, uint32_t value, int n);
