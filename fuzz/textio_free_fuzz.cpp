// Free-format reading of an arbitrary file: items of every kind, with and
// without an expected end, until the file ends or a fault stops the read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "textio.h"

namespace {
struct Stopped {};
void on_fault(int) { throw Stopped{}; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    textio::set_fault_hook(on_fault);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzzsupport::put("infile", data, size);
    try {
        textio::open(10, path, textio::Mode::Old);
        int32_t n = 0;
        float x = 0.0f, y = 0.0f;
        float arr[7] = {};
        std::string code(4, ' '), label(40, ' ');
        for (int round = 0; round < 1000; ++round) {
            switch (round % 4) {
            case 0:
                if (!textio::read(10, {x, n}, true)) throw Stopped{};
                break;
            case 1:
                if (!textio::read(10, {code, x, label}, true)) throw Stopped{};
                break;
            case 2:
                if (!textio::read(10, {std::span<float>(arr), y}, true)) throw Stopped{};
                break;
            default:
                if (!textio::read(10, {}, true)) throw Stopped{};
                break;
            }
        }
    } catch (const Stopped&) {
    }
    textio::reset();
    return 0;
}
