// plateau_level: low-frequency level of a spectrum, the mean plus one
// standard deviation of log10 of the first nine amplitudes.
#include <cmath>
#include <cstdint>

#include "textio.h"

namespace {

float A[10000 + 1];

}  // namespace

int main() {
    textio::start_run();
    textio::open(10, "infile", textio::Mode::Old);

    float sum = 0.0f;
    std::int32_t count = 0;
    float freq = 0.0f;
    float y = 0.0f;
    // Every record up to the thousandth is still read, so a bad one there
    // stops the tool even though only nine are used.
    for (std::int32_t j = 1; j <= 1000; ++j) {
        if (!textio::read(10, {freq, y}, true)) break;
        if (j <= 9) {
            const float l = log10f(y);
            sum = sum + l;
            count = count + 1;
            A[count] = l;
        }
    }
    textio::close(10);

    const float mean = sum / static_cast<float>(count);
    float s = 0.0f;
    for (std::int32_t i = 1; i <= count; ++i) {
        const float dev = mean - A[i];
        s = s + dev * dev;
    }
    const float level = mean + sqrtf(s / static_cast<float>(count));
    textio::write(textio::kDefault, {level});
    textio::end_run();
}
