// Free-format reading of an arbitrary file: items of every kind, with and
// without an expected end, until the file ends or a fault stops the read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "textio.h"
#include "textio_stop.h"

using fuzzsupport::Stopped;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzsupport::textio_faults_throw(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzzsupport::put("infile", data, size);
    try {
        textio::open(10, path, textio::Mode::Old);
        textio::open(11, fuzzsupport::scratch() + "/oufile", textio::Mode::Replace);
        int32_t n = 0;
        float x = 0.0f, y = 0.0f;
        float arr[7] = {};
        int32_t counts[3] = {};
        std::string code(4, ' '), label(40, ' ');
        // The length picks where the sequence of reads begins.
        for (size_t round = size % 5; round < 1000; ++round) {
            bool got = true;
            switch (round % 5) {
            case 0: got = textio::read(10, {x, n}, true); break;
            case 1: got = textio::read(10, {code, x, label}, true); break;
            case 2: got = textio::read(10, {std::span<float>(arr), y}, true); break;
            case 3: got = textio::read(10, {std::span<int32_t>(counts), code}, true); break;
            default: got = textio::read(10, {}, true); break;
            }
            if (!got) break;
            // Whatever was read must also write back.
            textio::write(11, {x, n, code, label, y});
            textio::write(11, {std::span<const float>(arr), label, std::span<const int32_t>(counts)});
        }
    } catch (const Stopped&) {}
    textio::reset();
    return 0;
}
