/*
 * Turns the payload of one data packet into 32-bit samples in a DATA_BUF_T. Buf_decode picks the
 * path by format byte: plain 16- or 32-bit words are copied, while Steim level 1 and 2 packets are
 * rebuilt by summing differences. Steim_decode works from the packet and the previous sample
 * passed to it, and reports its checks in a STEIM_CHECK_T; steim wraps it, logs a failed check and
 * carries last_sample in the channel record to the next packet. Packets of a channel must
 * therefore be decoded in order for the continuity check to mean anything.
 */
#include "decoders.h"

#include <cstdio>
#include <cstring>

#include "logs.h"
#include "packet.h"
#include "records.h"
#include "services.h"
#include "state.h"

namespace {

constexpr unsigned FRAMES_AT = 64;
constexpr unsigned FRAMES = 15;
constexpr unsigned FRAME_BYTES = 64;

// Copied with memcpy since p need not be aligned for a 32-bit load.
inline uint32_t word_at(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return swap32(w);
}

inline int32_t as_signed(uint32_t w) { return static_cast<int32_t>(w); }

// Appends one decoded value. The frames hold at most 1561 differences, so
// the guard only matters if that reasoning is ever broken.
inline void put(DATA_BUF_T* buf, uint32_t r) {
    if (buf->count < DATA_BUF_MAX) buf->samples[buf->count++] = as_signed(r);
}

// The signed 8-bit field of byte `i` (0 = the highest) of a word.
inline int32_t byte_of(uint32_t w, unsigned i) {
    return static_cast<int8_t>(static_cast<uint8_t>(w >> (24 - 8 * i)));
}

// First difference a Steim-2 word holds, as its code and dnib lay it out;
// the whole word when the dnib is invalid for the code.
int32_t steim2_first(uint32_t w, unsigned code) {
    // The dnib is the top two bits of the word and tells how the other 30 are divided. The shifts
    // here must match the first field that add_fields reads: seven fields of 4 bits start at shift
    // 6 * 4 = 24.
    unsigned dnib = w >> 30;
    if (code == 1) return byte_of(w, 0);
    if (code == 2) {
        switch (dnib) {
        case 1: return Steim2_get_bits(w, 0, 30);
        case 2: return Steim2_get_bits(w, 15, 15);
        case 3: return Steim2_get_bits(w, 20, 10);
        default: return as_signed(w);
        }
    }
    switch (dnib) {
    case 0: return Steim2_get_bits(w, 24, 6);
    case 1: return Steim2_get_bits(w, 25, 5);
    case 2: return Steim2_get_bits(w, 24, 4);
    default: return as_signed(w);
    }
}

int32_t steim1_first(uint32_t w, unsigned code) {
    switch (code) {
    case 1: return byte_of(w, 0);
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(w >> 16));
    case 3: return as_signed(w);
    default: return 0;
    }
}

// Adds `count` fields of `width` bits, the first in the highest position.
inline void add_fields(DATA_BUF_T* buf, uint32_t& r, uint32_t w, unsigned count, unsigned width) {
    for (unsigned i = count; i-- > 0;) {
        r += static_cast<uint32_t>(Steim2_get_bits(w, i * width, width));
        put(buf, r);
    }
}

void steim1_word(DATA_BUF_T* buf, uint32_t& r, uint32_t w, unsigned code) {
    switch (code) {
    case 1: add_fields(buf, r, w, 4, 8); break;
    case 2: add_fields(buf, r, w, 2, 16); break;
    case 3:
        r += w;
        put(buf, r);
        break;
    // Code 0 marks a word without differences: nothing is put and r stays as it is.
    default: break;
    }
}

void steim2_word(DATA_BUF_T* buf, uint32_t& r, uint32_t w, unsigned code) {
    unsigned dnib = w >> 30;
    // Four 8-bit differences fill the whole word, so under code 1 the top two bits are data and
    // dnib must not be looked at.
    if (code == 1) {
        add_fields(buf, r, w, 4, 8);
        return;
    }
    if (code == 2) {
        switch (dnib) {
        case 1: add_fields(buf, r, w, 1, 30); return;
        case 2: add_fields(buf, r, w, 2, 15); return;
        case 3: add_fields(buf, r, w, 3, 10); return;
        default: break;
        }
    } else if (code == 3) {
        switch (dnib) {
        case 0: add_fields(buf, r, w, 5, 6); return;
        case 1: add_fields(buf, r, w, 6, 5); return;
        case 2: add_fields(buf, r, w, 7, 4); return;
        default: break;
        }
    } else {
        return;
    }
    // Reached for a dnib with no layout under its code. The word adds no sample and leaves r
    // alone, and decoding goes on with the next word.
    settle_flushes();
    std::printf("Error in Steim2 W-type (%d) for C=2\n", static_cast<int>(dnib));
}

void plain(const uint8_t* packet, DATA_BUF_T* buf, unsigned width, unsigned most) {
    buf->count = 0;
    unsigned n = pkt_samples(packet);
    // The header's count is capped so that a corrupt one cannot carry the reads beyond 1000 bytes
    // of payload (500 * 2 or 250 * 4).
    if (n > most) n = most;
    const uint8_t* p = packet + HDR_SIZE;
    for (unsigned i = 0; i < n; ++i, p += width) {
        if (width == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            buf->samples[i] = swap16(v);
        } else {
            buf->samples[i] = as_signed(word_at(p));
        }
    }
    buf->count = n;
}

// A failed check does not discard the samples: buf keeps what was decoded, and the difference
// shows in the log and in the last_sample carried on.
void steim(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf, int level) {
    const int32_t before = chn->last_sample;
    STEIM_CHECK_T c = Steim_decode(packet, level, before, buf);
    if (c.passed) {
        chn->last_sample = c.r;
        return;
    }
    settle_flushes();
    FILE* log = chn->unit ? chn->unit->log_file : nullptr;
    if (Run.Log_on && log) {
        auto hex = [](int32_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); };
        // The start value that the previous packet leads to, to be set against the x0 read from
        // this one.
        uint32_t calc_start = static_cast<uint32_t>(before) + static_cast<uint32_t>(c.d0);
        std::fprintf(log, "     Read start 0x%08lX  stop 0x%08lX  samples %d\r\n", hex(c.x0), hex(c.xn),
                     static_cast<int>(c.h));
        std::fprintf(log, "     Calc start 0x%08lX  stop 0x%08lX  samples %d\r\n",
                     static_cast<unsigned long>(calc_start), hex(c.r), static_cast<int>(c.decoded));
        log_block(log, packet, 0);
    }
    // The next packet is compared with the stop value read, not the one computed.
    chn->last_sample = c.xn;
}

}  // namespace

void C0_flag_clr(uint8_t codes[16]) { std::memset(codes, 0, 16); }

void C0_flag_cvt(const uint8_t* word, uint8_t codes[16]) {
    C0_flag_clr(codes);
    uint32_t w = word_at(word);
    // Word 0 of a frame holds sixteen 2-bit codes, the highest pair for word 0 itself. For
    // 0x01000000 the shift for k = 3 is 24, giving codes[3] = 1.
    for (unsigned k = 0; k < 16; ++k) codes[k] = static_cast<uint8_t>(w >> (30 - 2 * k) & 3);
}

int32_t Steim2_get_bits(uint32_t word, unsigned shift, unsigned width) {
    if (width == 0 || width > 32 || shift > 32) return 0;
    uint32_t v = shift >= 32 ? 0 : word >> shift;
    // Width 32 skips the mask, as shifting a 32-bit one by 32 is undefined. Narrower fields are
    // sign-extended: six bits 111111 give v = 63, the top bit is set, and filling the upper bits
    // makes it -1.
    if (width < 32) {
        uint32_t mask = (uint32_t(1) << width) - 1;
        v &= mask;
        if (v >> (width - 1)) v |= ~mask;
    }
    return as_signed(v);
}

STEIM_CHECK_T Steim_decode(const uint8_t* packet, int level, int32_t last, DATA_BUF_T* buf) {
    STEIM_CHECK_T c{};
    buf->count = 0;
    c.h = pkt_samples(packet);
    const uint8_t* f0 = packet + FRAMES_AT;
    uint8_t codes[16];
    C0_flag_cvt(f0, codes);
    c.x0 = as_signed(word_at(f0 + 4));
    c.xn = as_signed(word_at(f0 + 8));

    if (level == 1) {
        c.d0 = steim1_first(word_at(f0 + 12), codes[3]);
    } else {
        c.d0 = 0;
        // Level 2 takes the first difference from the first word with a nonzero code, since
        // leading words may be empty; level 1 looks at word 3 alone.
        for (unsigned k = 3; k < 16; ++k)
            if (codes[k]) {
                c.d0 = steim2_first(word_at(f0 + 4 * k), codes[k]);
                break;
            }
    }

    uint32_t r = static_cast<uint32_t>(last);
    // A last of 0 counts as no previous sample and skips the comparison. Otherwise last = 100 and
    // d0 = 5 require x0 = 105.
    c.mismatch = last != 0 && r + static_cast<uint32_t>(c.d0) != static_cast<uint32_t>(c.x0);
    // Starting at x0 - d0 makes the first sum land on x0: for x0 = 1000 and d0 = 5, r starts at
    // 995. The samples thus depend on the packet alone, and last affects just the mismatch flag.
    r = static_cast<uint32_t>(c.x0) - static_cast<uint32_t>(c.d0);

    for (unsigned f = 0; f < FRAMES; ++f) {
        const uint8_t* frame = f0 + f * FRAME_BYTES;
        if (f) C0_flag_cvt(frame, codes);
        // Frame 0 starts at word 3 because words 1 and 2 hold x0 and xn; later frames have
        // differences from word 1 on.
        for (unsigned k = f ? 1 : 3; k < 16; ++k) {
            uint32_t w = word_at(frame + 4 * k);
            if (level == 1)
                steim1_word(buf, r, w, codes[k]);
            else
                steim2_word(buf, r, w, codes[k]);
        }
    }

    c.r = as_signed(r);
    c.decoded = buf->count;
    // Three checks must agree: the final sum equals xn, the number of samples equals the header's
    // count, and the start continues the previous packet.
    c.passed = c.r == c.xn && static_cast<uint16_t>(c.decoded) == c.h && !c.mismatch;
    return c;
}

void Buf_16(CHNLST_T*, const uint8_t* packet, DATA_BUF_T* buf) { plain(packet, buf, 2, 500); }

void Buf_32(CHNLST_T*, const uint8_t* packet, DATA_BUF_T* buf) { plain(packet, buf, 4, 250); }

void Buf_c0(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf) { steim(chn, packet, buf, 1); }

void Buf_c2(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf) { steim(chn, packet, buf, 2); }

// True means that the format is known, not that the data passed its checks: a Steim packet with a
// mismatch returns true as well. An unknown format leaves buf empty.
bool Buf_decode(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf) {
    switch (pkt_format(packet)) {
    case 0x16:
    case 0x17:
    case 0x01: Buf_16(chn, packet, buf); return true;
    case 0x32:
    case 0x33:
    case 0x00: Buf_32(chn, packet, buf); return true;
    case 0xC0:
    case 0xC1:
    case 0x02:
    case 0x03: Buf_c0(chn, packet, buf); return true;
    case 0xC2:
    case 0xC3: Buf_c2(chn, packet, buf); return true;
    default: buf->count = 0; return false;
    }
}
