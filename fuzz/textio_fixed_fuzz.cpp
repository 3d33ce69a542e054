// Fixed-column reading of an arbitrary file by the layouts the tools use.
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
    static const textio::Layout station("(F8.4,1X,F8.4,1X,F9.4,1X,A2)");
    static const textio::Layout entry("(I3,1X,F8.3,1X,F8.3,1X,I4,1X,A40)");
    static const textio::Layout vpu("(A4,4(1X,F5.3))");
    static const textio::Layout weight("(11X,F5.3)");
    static const textio::Layout samples("(9X,I6)");
    static const textio::Layout spectra("(3(E15.8,1X))");
    static const textio::Layout counts("(2(I5,1X),F10.0)");
    static const textio::Layout out("(F8.4,1X,E15.8,1X,I6,1X,A4)");
    std::string path = fuzzsupport::put("infile", data, size);
    try {
        textio::open(10, path, textio::Mode::Old);
        float a = 0, b = 0, c = 0, d = 0;
        int32_t i = 0, j = 0;
        int32_t pair[2] = {};
        std::string t2(2, ' '), t4(4, ' '), t40(40, ' ');
        // The length picks where the sequence of reads begins.
        for (size_t round = size % 7; round < 1000; ++round) {
            bool got = true;
            switch (round % 7) {
            case 0: got = textio::read(10, station, {a, b, c, t2}, true); break;
            case 1: got = textio::read(10, entry, {i, a, b, j, t40}, true); break;
            case 2: got = textio::read(10, vpu, {t4, a, b, c, d}, true); break;
            case 3: got = textio::read(10, weight, {a}, true); break;
            case 4: got = textio::read(10, samples, {i}, true); break;
            case 5: got = textio::read(10, spectra, {a, b, c}, true); break;
            default: got = textio::read(10, counts, {std::span<int32_t>(pair), d}, true); break;
            }
            if (!got) break;
            // Whatever was read must also write back, in fixed columns too.
            textio::format_record(out, {a, b, i, t4});
            textio::format_record(out, {d, c, j, t2});
        }
    } catch (const Stopped&) {
    }
    textio::reset();
    return 0;
}
