/*
 * Builds fixed-size recorder packets byte by byte and collects them into an output file. A packet
 * gets its 24-byte header first; an event body or encoded samples then fill the bytes behind it,
 * and the encoders go back into the header for the sample count and format byte. Sample encoding
 * is resumable: each call fills one packet and returns how many samples it took, so the caller
 * moves on by that number and hands in the last sample taken as the next predecessor. Times become
 * plain millisecond counts for arithmetic and turn back into calendar fields afterwards. Bad input
 * is reported by exceptions.
 */
#include "kvgen.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace kvgen {

// Only the lowest `digits` digits are kept: 12345 in four digits is stored as 23 45, and 7 as 00
// 07. With an odd count the last digit lands in a high nibble and the low nibble beside it keeps
// its old value.
void put_bcd(uint8_t* p, unsigned value, unsigned digits) {
    // Written from the last digit backwards, two digits per byte.
    for (unsigned i = 0; i < digits; ++i) {
        unsigned pos = digits - 1 - i;
        uint8_t digit = value % 10;
        value /= 10;
        uint8_t& b = p[pos / 2];
        if (pos % 2)
            b = static_cast<uint8_t>((b & 0xF0) | digit);
        else
            b = static_cast<uint8_t>((b & 0x0F) | (digit << 4));
    }
}

void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t get_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Always writes exactly `width` bytes: longer text is cut, shorter text is padded, and no
// terminator is added.
void put_text(uint8_t* p, size_t width, std::string_view s, char pad) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(i < s.size() ? s[i] : pad);
}

// ---------------------------------------------------------------- time

namespace {

// Must use the same leap rule as days_before, or parse would accept a day that from_ms cannot give
// back.
int year_days(int year) { return year % 4 == 0 ? 366 : 365; }

// Days from the start of year 0 to the start of `year`. Year 0 is itself a leap year, hence the
// rounding up: year 1 gives 365 + 1 = 366, year 4 gives 1460 + 1, year 5 gives 1825 + 2.
long long days_before(int year) {
    // Every fourth year a leap year, counted from year 0.
    return 365LL * year + (year + 3) / 4;
}

// Does no bounds check of its own; parse makes sure of the 16 characters before the first call.
int digits_of(std::string_view t, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') throw std::invalid_argument("time text: " + std::string(t));
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

}  // namespace

Time Time::parse(std::string_view t) {
    if (t.size() != 16) throw std::invalid_argument("time text needs 16 digits: " + std::string(t));
    Time r;
    r.year = digits_of(t, 0, 4);
    r.doy = digits_of(t, 4, 3);
    r.hour = digits_of(t, 7, 2);
    r.min = digits_of(t, 9, 2);
    r.sec = digits_of(t, 11, 2);
    r.msec = digits_of(t, 13, 3);
    // Day 366 passes only in a leap year, and second 60 is refused. Milliseconds need no test,
    // since three digits cannot exceed 999.
    if (r.doy < 1 || r.doy > year_days(r.year) || r.hour > 23 || r.min > 59 || r.sec > 59)
        throw std::invalid_argument("time text out of range: " + std::string(t));
    return r;
}

std::string Time::text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%03d%02d%02d%02d%03d", year, doy, hour, min, sec, msec);
    return buf;
}

// Milliseconds since day 1 of year 0, so differences and sums work across day and year ends.
long long Time::ms() const {
    long long days = days_before(year) + (doy - 1);
    return (((days * 24 + hour) * 60 + min) * 60 + sec) * 1000LL + msec;
}

// Inverse of ms() for counts of zero or more.
Time Time::from_ms(long long ms) {
    Time t;
    long long days = ms / 86400000LL;
    long long rest = ms % 86400000LL;
    // No year is longer than 366 days, so this guess is never too late and the loop only has to
    // step forward. For day 731 the guess is year 1; days_before(2) is 731, so the loop moves to
    // year 2, day of year 1.
    int year = static_cast<int>(days / 366);
    while (days_before(year + 1) <= days) ++year;
    t.year = year;
    t.doy = static_cast<int>(days - days_before(year)) + 1;
    t.hour = static_cast<int>(rest / 3600000);
    t.min = static_cast<int>(rest / 60000 % 60);
    t.sec = static_cast<int>(rest / 1000 % 60);
    t.msec = static_cast<int>(rest % 1000);
    return t;
}

Time Time::plus_ms(long long ms_) const { return from_ms(ms() + ms_); }

// ---------------------------------------------------------------- packets

Packet::Packet() = default;

Packet::Packet(const Header& h) { set_header(h); }

// Writes bytes 0 to 23 and leaves the body alone. The century is dropped, as only two digits of
// the year are stored.
void Packet::set_header(const Header& h) {
    uint8_t* p = bytes_.data();
    for (size_t i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(i < h.type.size() ? h.type[i] : ' ');
    p[2] = h.byte2;
    put_bcd(p + 3, static_cast<unsigned>(h.time.year % 100), 2);
    put_be16(p + 4, h.unit);
    // Twelve digits: day of year (3), hour, minute, second (2 each), millisecond (3).
    unsigned long long t = static_cast<unsigned long long>(h.time.doy) * 1000000000ULL +
                           static_cast<unsigned long long>(h.time.hour) * 10000000ULL +
                           static_cast<unsigned long long>(h.time.min) * 100000ULL +
                           static_cast<unsigned long long>(h.time.sec) * 1000ULL +
                           static_cast<unsigned long long>(h.time.msec);
    // Same nibble order as put_bcd, but on a 64-bit value, because twelve digits do not fit in 32
    // bits. Day 12, 03:04:05.678 becomes 012030405678, stored as 01 20 30 40 56 78.
    for (int i = 11; i >= 0; --i) {
        uint8_t& b = p[6 + i / 2];
        uint8_t digit = static_cast<uint8_t>(t % 10);
        t /= 10;
        b = (i % 2) ? static_cast<uint8_t>((b & 0xF0) | digit)
                    : static_cast<uint8_t>((b & 0x0F) | digit << 4);
    }
    put_bcd(p + 12, h.byte_count, 4);
    put_bcd(p + 14, h.seq, 4);
    put_bcd(p + 16, h.event, 4);
    put_bcd(p + 18, h.stream, 2);
    put_bcd(p + 19, h.channel, 2);
    put_bcd(p + 20, h.samples, 4);
    p[22] = h.flags;
    p[23] = h.format;
}

void Packet::set_bytes(size_t offset, std::string_view b) {
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (offset > PACKET_SIZE || b.size() > PACKET_SIZE - offset)
        throw std::out_of_range("bytes past the end of the packet");
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<long>(offset));
}

void Packet::fill(size_t from, size_t to, uint8_t value) {
    if (from > to || to > PACKET_SIZE) throw std::out_of_range("fill past the end of the packet");
    std::fill(bytes_.begin() + static_cast<long>(from), bytes_.begin() + static_cast<long>(to), value);
}

void Packet::set_bcd(size_t offset, unsigned value, unsigned digits) {
    // An odd digit count still touches a whole last byte, hence the rounding up.
    if (offset + (digits + 1) / 2 > PACKET_SIZE) throw std::out_of_range("BCD past the end");
    put_bcd(bytes_.data() + offset, value, digits);
}

void Packet::set_be32(size_t offset, uint32_t v) {
    if (offset + 4 > PACKET_SIZE) throw std::out_of_range("word past the end");
    put_be32(bytes_.data() + offset, v);
}

uint32_t Packet::be32(size_t offset) const {
    if (offset + 4 > PACKET_SIZE) throw std::out_of_range("word past the end");
    return get_be32(bytes_.data() + offset);
}

// A negative `byte_count` asks for the real length, 24 plus the body; any other value is stored as
// given, even if it disagrees with the body. The header is taken by value so the caller's copy
// keeps its own count.
Packet raw_packet(Header h, std::string_view body, int byte_count) {
    if (body.size() > PACKET_SIZE - 24) throw std::invalid_argument("body longer than 1000 bytes");
    h.byte_count =
        byte_count >= 0 ? static_cast<unsigned>(byte_count) : static_cast<unsigned>(24 + body.size());
    Packet p(h);
    p.set_bytes(24, body);
    return p;
}

// ---------------------------------------------------------------- EH / ET

std::string position_text(char ns, int lat_deg, double lat_min, char ew, int lon_deg, double lon_min,
                          int alt_m) {
    char buf[64];
    // In-range values fill exactly 26 characters: N 5 7.5, E 10 2.25, altitude 120 gives "N
    // 0507.500E01002.250   120". The resize below holds that width for other values too.
    std::snprintf(buf, sizeof buf, "%c %02d%06.3f%c%03d%06.3f%6d", ns, lat_deg, lat_min, ew, lon_deg, lon_min,
                  alt_m);
    std::string s(buf);
    s.resize(26, ' ');
    return s;
}

void set_event_body(Packet& p, const EventBody& b) {
    uint8_t* d = p.data();
    // Blanks the whole body first, so gaps and fields that are not written below read as spaces.
    // The header is not touched and has to be set separately.
    std::fill(d + 24, d + PACKET_SIZE, uint8_t(' '));
    put_text(d + 24, 33, b.head);
    d[57] = static_cast<uint8_t>(b.time_source);
    d[58] = static_cast<uint8_t>(b.clock_quality);
    // The fifth character of the station is stored in front of the other four: "ST00A" puts A in
    // byte 59 and ST00 in bytes 60 to 63. Padding to five makes st[4] valid for short names.
    std::string st = b.station;
    st.resize(5, ' ');
    put_text(d + 60, 4, st.substr(0, 4));
    d[59] = static_cast<uint8_t>(st[4]);
    put_text(d + 64, 24, b.stream_name);
    // The QXR rate takes all eight bytes; otherwise the rate gets four and the trigger the other
    // four.
    if (b.qxr) {
        put_text(d + 88, 8, b.rate);
    } else {
        put_text(d + 88, 4, b.rate);
        put_text(d + 92, 4, b.trigger);
    }
    put_text(d + 96, 16, b.trigger_time);
    put_text(d + 112, 16, b.first_time);
    put_text(d + 128, 16, b.detrigger_time);
    put_text(d + 144, 16, b.last_time);
    // The channel table is stored by field, not by channel: all 16 bit weights come first, then
    // all true weights, and so on. Each field's stride must equal its width, as with 160 + 16 * 8
    // = 288, where the next field starts.
    for (size_t c = 0; c < 16; ++c) {
        const ChannelEntry& e = b.chn[c];
        put_text(d + 160 + 8 * c, 8, e.bit_weight);
        put_text(d + 288 + 8 * c, 8, e.true_weight);
        d[416 + c] = static_cast<uint8_t>(e.gain);
        d[432 + c] = static_cast<uint8_t>(e.res);
        d[448 + c] = static_cast<uint8_t>(e.fsv);
        put_text(d + 464 + 4 * c, 4, e.seed);
        d[528 + c] = static_cast<uint8_t>(e.sfsv);
        put_text(d + 544 + 6 * c, 6, e.svpu);
        d[640 + c] = static_cast<uint8_t>(e.measure);
        put_text(d + 656 + 3 * c, 3, e.text3);
    }
    put_text(d + 860, 2, b.installed);
    put_text(d + 862, 40, b.comment);
    put_text(d + 902, 16, b.filters);
    put_text(d + 918, 26, b.position);
    if (b.qxr) {
        put_text(d + 954, 6, b.overscale);
        for (size_t i = 0; i < 6; ++i) put_text(d + 960 + 8 * i, 8, b.qxr_info[i]);
        put_text(d + 1012, 4, b.prop_delay);
        put_text(d + 1016, 2, b.qxr_channel);
        put_text(d + 1018, 4, b.qxr_channel_pos);
    }
}

// ---------------------------------------------------------------- DT

uint8_t format_code(Encoding e) {
    switch (e) {
    case Encoding::Int16: return 0x16;
    case Encoding::Int32: return 0x32;
    case Encoding::Steim1: return 0xC0;
    case Encoding::Steim2: return 0xC2;
    }
    return 0;
}

// Both limits fill the 1000 body bytes: 500 samples of two bytes or 250 of four.
unsigned plain_max(Encoding e) { return e == Encoding::Int16 ? 500 : 250; }

namespace {

// One way to split a data word: `count` differences of `width` bits. `code` goes into the frame's
// control word, and `dnib` into the top two bits of the data word where the code alone does not
// settle the split.
struct Form {
    unsigned width, count, code, dnib;
};

// Widest count first, so the greedy encoder packs as tightly as it can.
constexpr Form steim1_forms[] = {{8, 4, 1, 0}, {16, 2, 2, 0}, {32, 1, 3, 0}};
constexpr Form steim2_forms[] = {{4, 7, 3, 2},  {5, 6, 3, 1},  {6, 5, 3, 0}, {8, 4, 1, 0},
                                 {10, 3, 2, 3}, {15, 2, 2, 2}, {30, 1, 2, 1}};

const Form* find_form(int level, unsigned width) {
    if (level == 1) {
        for (const Form& f : steim1_forms)
            if (f.width == width) return &f;
    } else if (level == 2) {
        for (const Form& f : steim2_forms)
            if (f.width == width) return &f;
    }
    return nullptr;
}

}  // namespace

unsigned steim_per_word(int level, unsigned width) {
    const Form* f = find_form(level, width);
    return f ? f->count : 0;
}

// Signed range of the width: 4 bits hold -8 to 7. Width 32 returns early because an int32_t always
// fits it.
bool fits(int32_t d, unsigned width) {
    if (width >= 32) return true;
    int64_t lim = int64_t(1) << (width - 1);
    return d >= -lim && d < lim;
}

// Packs f->count differences, so `d` must hold at least that many. The first one takes the highest
// position: level 2, width 10 with 1, 2, 3 gives 0x00100803, and dnib 3 makes it 0xC0100803.
SteimWord steim_word(int level, unsigned width, const int32_t* d) {
    const Form* f = find_form(level, width);
    if (!f) throw std::invalid_argument("no Steim form of that width");
    uint32_t w = 0;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is spelled out.
    uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << width) - 1;
    for (unsigned i = 0; i < f->count; ++i) {
        if (!fits(d[i], width)) throw std::invalid_argument("difference does not fit its width");
        w |= (static_cast<uint32_t>(d[i]) & mask) << ((f->count - 1 - i) * width);
    }
    // Code 1 holds four 8-bit differences that use all 32 bits, which leaves no room for a dnib.
    if (level == 2 && f->code != 1) w |= f->dnib << 30;
    return {f->code, w};
}

// The slot skips the words that hold no data: word 0 goes to slot 3, word 12 to 15, word 13 to 17
// (16 is the control word of frame 1) and word 28 to 33. Returns false once full, leaving the
// frames unchanged.
bool SteimFrames::add(unsigned code, uint32_t word) {
    if (used_ >= DATA_WORDS) return false;
    // Data words: 3-15 of frame 0, then 1-15 of each further frame.
    unsigned slot = used_ < 13 ? 3 + used_ : 16 * ((used_ - 13) / 15 + 1) + 1 + (used_ - 13) % 15;
    words_[slot] = word;
    codes_[slot] = static_cast<uint8_t>(code & 3);
    ++used_;
    return true;
}

// Writes all 15 frames, used or not, from byte 64 to the packet's end. Word k's code sits at bit
// 30 - 2k of its frame's control word. The first and last sample replace words 1 and 2 of frame 0,
// at bytes 68 and 72.
void SteimFrames::write(Packet& p) const {
    for (unsigned f = 0; f < 15; ++f) {
        uint32_t control = 0;
        for (unsigned k = 0; k < 16; ++k) control |= uint32_t(codes_[16 * f + k]) << (30 - 2 * k);
        p.set_be32(64 + 64 * f, control);
        for (unsigned k = 1; k < 16; ++k) {
            uint32_t w = words_[16 * f + k];
            if (f == 0 && k == 1) w = static_cast<uint32_t>(x0_);
            if (f == 0 && k == 2) w = static_cast<uint32_t>(xn_);
            p.set_be32(64 + 64 * f + 4 * k, w);
        }
    }
}

// Returns the number of samples stored, which may be less than `n`. `prev` is the sample before
// x[0] and yields the first difference; an empty `widths` allows every form of the level.
size_t encode_steim(Packet& p, int level, const int32_t* x, size_t n, int32_t prev,
                    const std::vector<unsigned>& widths) {
    if (level != 1 && level != 2) throw std::invalid_argument("Steim level is 1 or 2");
    const Form* forms = level == 1 ? steim1_forms : steim2_forms;
    size_t nforms = level == 1 ? std::size(steim1_forms) : std::size(steim2_forms);
    auto allowed = [&](unsigned w) {
        return widths.empty() || std::find(widths.begin(), widths.end(), w) != widths.end();
    };
    // Subtracts as unsigned so that a jump across the whole range wraps instead of overflowing:
    // -2147483648 after 2147483647 gives 1.
    auto diff = [&](size_t i) {
        uint32_t a = static_cast<uint32_t>(x[i]);
        uint32_t b = static_cast<uint32_t>(i == 0 ? prev : x[i - 1]);
        return static_cast<int32_t>(a - b);
    };

    SteimFrames frames;
    size_t taken = 0;
    int32_t d[8];
    while (taken < n && frames.words_used() < SteimFrames::DATA_WORDS) {
        const Form* chosen = nullptr;
        for (size_t k = 0; k < nforms && !chosen; ++k) {
            const Form& f = forms[k];
            // A form is used only when it can be filled completely, so no word carries padding.
            // With level 2 and differences 1, 1, 1, 1, 1, 1, 100, width 4 fails on the 100, width
            // 5 takes the six ones, and the last sample goes alone into a 30-bit word.
            if (!allowed(f.width) || f.count > n - taken) continue;
            bool ok = true;
            for (unsigned i = 0; i < f.count && ok; ++i) {
                d[i] = diff(taken + i);
                ok = fits(d[i], f.width);
            }
            if (ok) chosen = &f;
        }
        // Ends the packet early but keeps what was packed; a sample that still fits nothing makes
        // the next call throw.
        if (!chosen) break;
        frames.add(steim_word(level, chosen->width, d));
        taken += chosen->count;
    }
    // Also reached with `n` zero, and guards the reads of x[0] and x[taken - 1] below.
    if (taken == 0) throw std::invalid_argument("no sample fits the allowed Steim widths");
    frames.set_x0(x[0]);
    frames.set_xn(x[taken - 1]);
    p.fill(24, 64, 0);
    frames.write(p);
    p.set_samples(static_cast<unsigned>(taken));
    p.set_format(level == 1 ? 0xC0 : 0xC2);
    return taken;
}

// Stores the samples themselves, not differences. Zero samples give an empty packet here, where
// encode_steim throws.
size_t encode_plain(Packet& p, Encoding e, const int32_t* x, size_t n) {
    size_t take = std::min<size_t>(n, plain_max(e));
    p.fill(24, PACKET_SIZE, 0);
    for (size_t i = 0; i < take; ++i) {
        if (e == Encoding::Int16) {
            if (x[i] < -32768 || x[i] > 32767) throw std::invalid_argument("sample does not fit 16 bits");
            put_be16(p.data() + 24 + 2 * i, static_cast<uint16_t>(x[i]));
        } else {
            put_be32(p.data() + 24 + 4 * i, static_cast<uint32_t>(x[i]));
        }
    }
    p.set_samples(static_cast<unsigned>(take));
    p.set_format(format_code(e));
    return take;
}

// `prev` and `widths` matter only to the Steim encodings.
size_t encode_dt(Packet& p, Encoding e, const int32_t* x, size_t n, int32_t prev,
                 const std::vector<unsigned>& widths) {
    switch (e) {
    case Encoding::Steim1: return encode_steim(p, 1, x, n, prev, widths);
    case Encoding::Steim2: return encode_steim(p, 2, x, n, prev, widths);
    default: return encode_plain(p, e, x, n);
    }
}

// ---------------------------------------------------------------- files

void PacketFile::add(const Packet& p) { bytes_.append(reinterpret_cast<const char*>(p.data()), PACKET_SIZE); }

// Takes any length, so the file need not stay a multiple of the packet size.
void PacketFile::add_bytes(std::string_view b) { bytes_.append(b); }

void PacketFile::save(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    // Closing before the test brings out errors of the final flush; the one check also covers a
    // failed open or write.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace kvgen
