// Fixed-column reading of an arbitrary file by the layouts the tools use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "textio.h"
#include "textio_stop.h"

using fuzzsupport::Stopped;

// With this hook a fault inside textio throws Stopped, which the handler below catches, so that
// malformed input ends one round of fuzzing and not the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzsupport::textio_faults_throw(); }

// Stores the input as a file, opens it as unit 10 and runs through sixteen kinds of read in turn,
// until the file ends, a fault throws or the round count reaches 1000.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The layouts are static, so they are parsed once and not for every input. This one spans 30
    // columns: 8+1+8+1+9+1+2.
    static const textio::Layout station("(F8.4,1X,F8.4,1X,F9.4,1X,A2)");
    static const textio::Layout entry("(I3,1X,F8.3,1X,F8.3,1X,I4,1X,A40)");
    static const textio::Layout label("(F6.1,1X,F6.1,1X,I2,1X,I2,1X,I2,1X,I2,1X,A8,1X,A40)");
    static const textio::Layout vpu("(A4,4(1X,F5.3))");
    static const textio::Layout spectra("(3(E15.8,1X))");
    // The repeated group takes two integers, which case 5 supplies as the span over pair.
    static const textio::Layout counts("(2(I5,1X),F10.0)");
    // A converter trace file's header as leer reads it.
    static const textio::Layout chnid("(7X,A4,9X,A2)");
    static const textio::Layout code("(9X,A4)");
    static const textio::Layout samples("(9X,I6)");
    static const textio::Layout rate("(6X,F8.4)");
    static const textio::Layout time("(6X,A4)");
    static const textio::Layout weight("(11X,F5.3)");
    static const textio::Layout sensor("(12X,F6.3)");
    // The three fields touch: columns 6 to 11, 12 to 19 and 20 to 26.
    static const textio::Layout lla("(5X,F6.3,F8.4,F7.1)");
    static const textio::Layout out("(F8.4,1X,E15.8,1X,I6,1X,A4)");
    std::string path = fuzzsupport::put("infile", data, size);
    try {
        textio::open(10, path, textio::Mode::Old);
        float a = 0, b = 0, c = 0, d = 0;
        int32_t i = 0, j = 0, k = 0, l = 0;
        int32_t pair[2] = {};
        // Each string is as long as the A field it is read with.
        std::string t2(2, ' '), t4(4, ' '), t8(8, ' '), t40(40, ' ');
        // The length picks where the sequence of reads begins (a trace file
        // is read as leer does from 6 on).
        constexpr size_t kinds = 16;
        // An input of 22 bytes starts at 22 % 16 = 6, the chnid read, and goes on from there
        // through 15 and back to 0.
        for (size_t round = size % kinds; round < 1000; ++round) {
            bool got = true;
            switch (round % kinds) {
            case 0: got = textio::read(10, station, {a, b, c, t2}, true); break;
            case 1: got = textio::read(10, entry, {i, a, b, j, t40}, true); break;
            case 2: got = textio::read(10, label, {a, b, i, j, k, l, t8, t40}, true); break;
            case 3: got = textio::read(10, vpu, {t4, a, b, c, d}, true); break;
            case 4: got = textio::read(10, spectra, {a, b, c}, true); break;
            case 5: got = textio::read(10, counts, {std::span<int32_t>(pair), d}, true); break;
            case 6: got = textio::read(10, chnid, {t4, t2}, true); break;
            case 7: got = textio::read(10, code, {t4}, true); break;
            case 8: got = textio::read(10, samples, {i}, true); break;
            case 9: got = textio::read(10, rate, {a}, true); break;
            case 10: got = textio::read(10, time, {t4}, true); break;
            case 11:
            case 13: got = textio::read(10, {}, true); break;
            case 12: got = textio::read(10, weight, {b}, true); break;
            case 14: got = textio::read(10, sensor, {c}, true); break;
            default: got = textio::read(10, lla, {a, b, d}, true); break;
            }
            if (!got) break;
            // Whatever was read must also write back, in fixed columns too.
            textio::format_record(out, {a, b, i, t4});
            // The variables outlive the rounds, so a record may mix values from several reads, or
            // the initial zeros. Here t2 has two characters for a field of four.
            textio::format_record(out, {d, c, j, t2});
        }
    } catch (const Stopped&) {}
    // Outside the try, so it runs after a fault too, before the next input opens unit 10 again.
    textio::reset();
    return 0;
}
