// comparar: the part of the 0.1-20 band of "infile.r" from the first
// frequency at which it exceeds "infile.v" fivefold, written to "frec.dat".
#include "textio.h"

int main() {
    textio::start_run();
    textio::open(10, "infile.r", textio::Mode::Old);
    textio::open(11, "infile.v", textio::Mode::Old);
    textio::open(12, "frec.dat", textio::Mode::Unknown);

    // One frequency for both reads: the second spectrum's is the one tested
    // and written.
    float f = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
    bool in_band = false;
    for (int i = 1; i <= 10000; ++i) {
        if (!textio::read(10, {f, a}, true)) break;
        if (!textio::read(11, {f, b}, true)) break;
        if (!(f > 0.1f && f < 20.0f)) continue;
        if (a / b > 5.0f) {
            if (!in_band) {
                in_band = true;
                textio::write(textio::kDefault, {"Frec = ", f});
            }
            textio::write(12, {f, a});
        } else if (in_band) {
            textio::write(12, {f, a});
        }
    }

    textio::close(10);
    textio::close(11);
    textio::close(12);
    textio::end_run();
}
