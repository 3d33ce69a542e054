// probar: one-second windows of a station record ("infile"); per window the
// time of its end and the ratio of its mean absolute amplitude to the
// previous window's, written to "ofile".
#include <cmath>
#include <cstdint>
#include <string>

#include "textio.h"

namespace {

constexpr std::int32_t kMaxSamples = 200000;

float X[kMaxSamples];

}  // namespace

int main() {
    textio::start_run();

    textio::open(10, "infile", textio::Mode::Old);
    static const textio::Layout station("(A4)");
    std::string ESTACION(4, ' ');
    textio::read(10, station, {ESTACION});

    float DT = 0.0f;
    std::int32_t N = 0;
    textio::read(10, {DT, N});
    if (N > kMaxSamples) textio::too_many(10, kMaxSamples);
    for (std::int32_t i = 1; i <= N; ++i) textio::read(10, {X[i - 1]});
    textio::close(10);

    // Samples per second; no window when one second holds none, or more
    // than an integer can count (DT not a number, zero, negative, above 1).
    std::int32_t M = 0;
    std::int32_t NSEG = 0;
    const float per_second = 1.0f / DT;
    if (std::isfinite(per_second) && std::fabs(per_second) < 2147483648.0f) {
        M = static_cast<std::int32_t>(per_second);
        // N / M rounds at most to a whole number of windows that fits in N.
        if (M > 0 && N > 0) NSEG = static_cast<std::int32_t>(static_cast<float>(N) / static_cast<float>(M));
    }

    textio::open(12, "ofile", textio::Mode::Unknown);
    float previous = 1.0f;
    std::int32_t p = 0;
    for (std::int32_t w = 1; w <= NSEG; ++w) {
        float sum = 0.0f;
        for (std::int32_t i = p + 1; i <= p + M; ++i) sum = sum + std::fabs(X[i - 1]);
        const float mean = sum / static_cast<float>(M);
        const float ratio = mean / previous;
        p = p + M;
        const float time = static_cast<float>(p) * DT;
        textio::write(12, {time, ratio});
        previous = mean;
    }
    textio::close(12);
    textio::end_run();
}
