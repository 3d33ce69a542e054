// path_adjust: removes geometric spreading and anelastic attenuation from a
// spectrum: out = A * R * exp(3.14159 f R / (7.36e7 f^1.01)).
#include <cmath>
#include <cstdint>

#include "textio.h"

namespace {

constexpr std::int32_t kCapacity = 10000;

float F[kCapacity + 1];
float A[kCapacity + 1];

}  // namespace

int main() {
    textio::start_run();
    textio::open(10, "infile", textio::Mode::Old);
    textio::open(11, "oufile", textio::Mode::Unknown);
    textio::open(12, "t1", textio::Mode::Old);

    float x = 0.0f;
    float y = 0.0f;
    textio::read(12, {x, y});
    textio::close(12);
    // Components in km, distance in cm.
    const float xx = x * x;
    const float yy = y * y;
    const float r = sqrtf(xx + yy) * 100000.0f;

    std::int32_t n = 0;
    for (std::int32_t i = 1; i <= kCapacity; ++i) {
        if (!textio::read(10, {F[i], A[i]}, true)) break;
        n = i;
    }
    textio::close(10);

    if (n >= 1) {
        const float pr = 3.14159f * r;
        for (std::int32_t j = 1; j <= n; ++j) {
            const float p = powf(F[j], 1.01f);
            const float d = p * 7.36e7f;
            const float q = (F[j] * pr) / d;
            const float e = expf(q);
            const float out = (A[j] * r) * e;
            textio::write(11, {F[j], out});
        }
    }
    textio::close(11);
    textio::end_run();
}
