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
    std::string path = fuzzsupport::put("infile", data, size);
    try {
        textio::open(10, path, textio::Mode::Old);
        float a = 0, b = 0, c = 0, d = 0;
        int32_t i = 0, j = 0;
        std::string t2(2, ' '), t4(4, ' '), t40(40, ' '), t80(80, ' ');
        for (int round = 0; round < 1000; ++round) {
            bool got = true;
            switch (round % 6) {
            case 0: got = textio::read(10, station, {a, b, c, t2}, true); break;
            case 1: got = textio::read(10, entry, {i, a, b, j, t40}, true); break;
            case 2: got = textio::read(10, vpu, {t80, a, b, c, d}, true); break;
            case 3: got = textio::read(10, weight, {a}, true); break;
            case 4: got = textio::read(10, samples, {i}, true); break;
            default: got = textio::read(10, spectra, {a, b, c}, true); break;
            }
            if (!got) break;
        }
    } catch (const Stopped&) {
    }
    textio::reset();
    return 0;
}
