// A whole conversion of an arbitrary packet file: packet loop, decoders,
// events, channels, trace and gathered files, logs and QC statistics, every
// output confined to a scratch directory.
//
// The input is the packet file. When its length is not a whole number of
// packets, its last byte (and the one before it, when the tail holds two)
// picks the switches; a whole number of packets runs with default-like ones.
//
// The mutator works packet by packet: most mutations change one packet's
// header or body, set a header field to a valid value, re-encode a data
// packet's samples, or add, drop, copy and swap whole packets, so that the
// 1024-byte framing survives and decoders and events are reached often.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "kvgen.h"
#include "state.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr size_t PKT = 1024;
constexpr size_t HDR = 24;

std::vector<std::string> switches(const uint8_t* data, size_t size) {
    const size_t tail = size % PKT;
    const uint8_t pick = tail ? data[size - 1] : 0x35;
    const uint8_t more = tail >= 2 ? data[size - 2] : 0;
    std::vector<std::string> a;
    a.push_back(more & 0x01 ? "-V+" : "-V-");
    static const char* const path_opts[] = {"-P0", "-P1", "-P2", "-P3", "-P4"};
    a.push_back(path_opts[pick % 5]);
    static const char* const name_opts[] = {"-N0", "-N1", "-N2"};
    a.push_back(name_opts[(pick / 5) % 3]);
    if (pick & 0x10) a.push_back("-G+");
    if (pick & 0x20) a.push_back("-Q+");
    if (pick & 0x40) a.push_back("-D+");
    if (pick & 0x80) a.push_back("-S0x20");
    if ((pick & 0x0c) == 0x0c) a.push_back("-T3");
    if ((pick & 0x03) == 0x03) a.push_back("-HN");
    if (more & 0x02) a.push_back("-L-");
    if (more & 0x04) a.push_back("-S0");
    if (more & 0x08) a.push_back("-T1000");
    if (more & 0x10) a.push_back("-R0");
    if (more & 0x20) a.push_back("-S1");
    if (more & 0x40) a.push_back("-GN");
    return a;
}

// ---------------------------------------------------------------- mutator

using Rng = std::minstd_rand;

unsigned below(Rng& r, unsigned n) { return n ? unsigned(r() % n) : 0; }

const char* const kTypes[] = {"EH", "ET", "DT", "SH", "SC", "DS", "CD", "OM", "AD", "DR", "NH", "NT", "FD"};
const uint8_t kFormats[] = {0x16, 0x17, 0x01, 0x32, 0x33, 0x00, 0xC0, 0xC1, 0x02, 0x03, 0xC2, 0xC3, 0x05};
const uint16_t kUnits[] = {0x1A2B, 0x0C3D, 0x0000, 0xFFFF};

// One header field of packet p set to a value of its kind, mostly valid.
void set_field(Rng& r, uint8_t* p) {
    switch (below(r, 11)) {
    case 0: std::memcpy(p, kTypes[below(r, 13)], 2); break;
    case 1: kvgen::put_be16(p + 4, kUnits[below(r, 4)]); break;
    case 2: kvgen::put_bcd(p + 3, below(r, 100), 2); break;
    case 3: {  // day of year, hour, minute, second, millisecond
        char d[13];
        const unsigned day = below(r, 8) ? 1 + below(r, 366) : below(r, 1000);
        std::snprintf(d, sizeof d, "%03u%02u%02u%02u%03u", day, below(r, 24), below(r, 60), below(r, 60),
                      below(r, 1000));
        for (int i = 0; i < 6; ++i) p[6 + i] = uint8_t((d[2 * i] - '0') << 4 | (d[2 * i + 1] - '0'));
        break;
    }
    case 4: kvgen::put_bcd(p + 12, below(r, 1025), 4); break;
    case 5: kvgen::put_bcd(p + 14, below(r, 10000), 4); break;
    case 6: kvgen::put_bcd(p + 16, below(r, 4) ? below(r, 8) : below(r, 10000), 4); break;
    case 7: kvgen::put_bcd(p + 18, below(r, 4), 2); break;
    case 8:  // mostly the first channels, now and then past the header's 32
        kvgen::put_bcd(p + 19, below(r, 2) ? below(r, 4) : below(r, below(r, 2) ? 40 : 100), 2);
        break;
    case 9: kvgen::put_bcd(p + 20, below(r, 4) ? below(r, 1600) : below(r, 10000), 4); break;
    default:
        if (below(r, 2))
            p[22] = below(r, 2) ? 0x04 : 0x00;
        else
            p[23] = kFormats[below(r, sizeof kFormats)];
        break;
    }
}

// The samples of packet p made anew in one of the four encodings, as a
// recorder writes them (Steim frames with matching first and last values).
void reencode(Rng& r, uint8_t* p) {
    kvgen::Packet k;
    std::memcpy(k.data(), p, PKT);
    const auto enc = static_cast<kvgen::Encoding>(below(r, 4));
    std::vector<int32_t> x(below(r, 1600) + 1);
    // Values within 29 bits keep every difference within 32 bits.
    const unsigned bits = 1 + below(r, enc == kvgen::Encoding::Int16 ? 15 : 28);
    int32_t v = 0;
    for (auto& s : x) {
        const int32_t step = int32_t(r() & ((1u << bits) - 1)) - int32_t((1u << bits) >> 1);
        v = below(r, 2) ? step : step + v / 2;  // a walk that stays within the bits
        s = enc == kvgen::Encoding::Int16 ? int16_t(v) : v;
    }
    try {
        const int32_t prev = below(r, 2) ? 0 : x[0];
        if (enc == kvgen::Encoding::Steim1 || enc == kvgen::Encoding::Steim2)
            kvgen::encode_steim(k, enc == kvgen::Encoding::Steim1 ? 1 : 2, x.data(), x.size(), prev);
        else
            kvgen::encode_plain(k, enc, x.data(), x.size());
    } catch (const std::invalid_argument&) {
        return;
    }
    std::memcpy(p, k.data(), PKT);
}

// libFuzzer's own mutation of `len` bytes at p, in place.
void mutate_bytes(uint8_t* p, size_t len) {
    std::vector<uint8_t> tmp(p, p + len);
    tmp.resize(len * 2);
    size_t n = LLVMFuzzerMutate(tmp.data(), len, len);
    std::memcpy(p, tmp.data(), n < len ? n : len);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    Rng r(seed);
    const size_t n = size / PKT, tail = size % PKT;
    if (n == 0 || below(r, 16) == 0) return LLVMFuzzerMutate(data, size, max_size);
    uint8_t* p = data + below(r, unsigned(n)) * PKT;
    uint8_t* q = data + below(r, unsigned(n)) * PKT;
    switch (below(r, 10)) {
    case 0: mutate_bytes(p, HDR); break;
    case 1: mutate_bytes(p + HDR, PKT - HDR); break;
    case 2:
    case 3: set_field(r, p); break;
    case 4:
        if (p[0] == 'D' && p[1] == 'T')
            reencode(r, p);
        else
            set_field(r, p);
        break;
    case 5:  // a copy of a packet, inserted before another
        if (size + PKT > max_size) break;
        std::memmove(p + PKT, p, size - size_t(p - data));
        std::memcpy(p, q >= p ? q + PKT : q, PKT);
        set_field(r, p);
        return size + PKT;
    case 6:  // a packet dropped
        if (n < 2) break;
        std::memmove(p, p + PKT, size - size_t(p - data) - PKT);
        return size - PKT;
    case 7:  // two packets exchanged
        for (size_t i = 0; i < PKT; ++i) std::swap(p[i], q[i]);
        break;
    case 8:  // one packet's header on another, then one field changed
        std::memcpy(p, q, HDR);
        set_field(r, p);
        break;
    default:  // the switch bytes: added, changed or dropped
        if (tail == 0 && size + 2 <= max_size) {
            data[size] = uint8_t(r());
            data[size + 1] = uint8_t(r());
            return size + 1 + below(r, 2);
        }
        if (tail && below(r, 4) == 0) return size - tail;
        if (tail) data[size - 1 - below(r, tail >= 2 ? 2 : 1)] = uint8_t(r());
        break;
    }
    return size;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Kv_options.Retry_seconds = 0;
    Kv_options.Key_wait = false;
    if (!freopen("/dev/null", "w", stdout)) std::abort();
    // No settings file from the machine running the fuzzer.
    setenv("KVU", (fuzzsupport::scratch() + "/no-kvu.ini").c_str(), 1);
    fuzzsupport::enter_scratch(argc, argv);
    return 0;
}

// Bytes of all the files below dir.
static uintmax_t bytes_below(const std::string& dir) {
    std::error_code ec;
    uintmax_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = fuzzsupport::scratch() + "/out";
    std::vector<std::string> args = {fuzzsupport::put("in.kvp", data, size), out};
    for (auto& s : switches(data, size)) args.push_back(s);
    fuzzsupport::run_kvtext(args, out);
    // A packet yields at most some 20 KB of sample lines, as much again when
    // gathered, and a few KB of log, but a DR packet lists its count of
    // directory entries (under 1 KB each) even when they overlap: far more
    // than that means output out of control.
    uintmax_t limit = 1u << 20;
    for (size_t at = 0; at + PKT <= size; at += PKT) {
        limit += 64u << 10;
        if (data[at] == 'D' && data[at + 1] == 'R') limit += (data[at + 26] << 8 | data[at + 27]) * 1024u;
    }
    const uintmax_t written = bytes_below(out);
    if (written > limit) {
        std::fprintf(stderr, "\nfuzz: %ju bytes written for %zu input bytes\n", written, size);
        std::abort();
    }
    fuzzsupport::empty_scratch();
    return 0;
}
