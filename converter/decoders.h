// Sample decoders of DT packets: plain 16-bit and 32-bit samples and the
// Steim-1 and Steim-2 difference compressions.
#pragma once

#include <cstdint>

#include "records.h"

// Each decoder sets buf->count to 0 and appends the packet's samples.
// The plain decoders do not touch the channel; the Steim decoders check the
// packet's integration constants and continuity with the channel's previous
// packet, keep chn->last_sample and report a failed check in the unit's log.

// Big-endian 16-bit samples from byte 24, at most 500.
void Buf_16(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf);
// Big-endian 32-bit samples from byte 24, at most 250.
void Buf_32(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf);
// Steim-1 frames from byte 64.
void Buf_c0(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf);
// Steim-2 frames from byte 64.
void Buf_c2(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf);

// Runs the decoder that byte 23 of the packet selects; false (and no samples)
// when the format is none of the four.
bool Buf_decode(CHNLST_T* chn, const uint8_t* packet, DATA_BUF_T* buf);

// Sets the sixteen codes to 0.
void C0_flag_clr(uint8_t codes[16]);
// Splits one big-endian control word into its sixteen 2-bit codes, code k
// from bits 31-2k and 30-2k.
void C0_flag_cvt(const uint8_t* word, uint8_t codes[16]);

// Signed value of the `width`-bit field whose lowest bit is bit `shift`.
// Width 0 or above 32, or shift above 32, gives 0.
int32_t Steim2_get_bits(uint32_t word, unsigned shift, unsigned width);

// The outcome of one Steim packet, independent of any channel record: what
// the frames say and what decoding them gave.
struct STEIM_CHECK_T {
    int32_t x0;        // first sample as the packet states it
    int32_t xn;        // last sample as the packet states it
    uint16_t h;        // header sample count
    int32_t d0;        // first difference
    int32_t r;         // running value after the last frame
    uint32_t decoded;  // samples appended to the buffer
    bool mismatch;     // start does not continue `last`
    bool passed;
};

// Decodes the frames of a Steim packet (level 1 or 2) starting from the
// running value `last` (0: no previous packet). Writes at most 1561 samples.
STEIM_CHECK_T Steim_decode(const uint8_t* packet, int level, int32_t last, DATA_BUF_T* buf);
