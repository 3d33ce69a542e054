// effective_peak: effective peak acceleration of a response spectrum table
// ("infile", as sdof_spectra writes "ofile"): the mean of the third column
// over the periods 0.1 to 0.5 s, divided by 2.5.
#include <cstdint>

#include "textio.h"

int main() {
    textio::start_run();
    textio::open(10, "infile", textio::Mode::Old);
    textio::read(10, {});  // plot limits record

    float x = 0.0f, y = 0.0f, z = 0.0f;
    float sum = 0.0f;
    std::int32_t count = 0;
    for (std::int32_t row = 1; row <= 100000; ++row) {
        if (!textio::read(10, {x, y, z}, true)) break;
        if (x >= 0.1f && x <= 0.5f) {
            sum = sum + z;
            count = count + 1;
        }
    }
    textio::close(10);

    const float result = (sum / static_cast<float>(count)) / 2.5f;
    textio::write(textio::kStdout, {result});
    textio::end_run();
}
