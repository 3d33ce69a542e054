// intervalos: number of 201-sample windows of a record ("infile"), starting
// every 200 samples, that hold a sample above the threshold of "th.dat";
// written to "oufile".
#include <cstdint>

#include "textio.h"

namespace {

constexpr std::int32_t kMaxSamples = 2000000;
constexpr std::int32_t kWindow = 201;
constexpr std::int32_t kStep = 200;

float A[kMaxSamples];

}  // namespace

int main() {
    textio::start_run();

    float TH = 0.0f;
    textio::open(12, "th.dat", textio::Mode::Old);
    textio::read(12, {TH});
    textio::close(12);

    float DT = 0.0f;
    std::int32_t N = 0;
    textio::open(10, "infile", textio::Mode::Old);
    textio::read(10, {DT, N});
    if (N > kMaxSamples) textio::too_many(10, kMaxSamples);
    for (std::int32_t k = 1; k <= N; ++k) textio::read(10, {A[k - 1]});

    std::int32_t windows = 0;
    for (std::int32_t start = 1; start <= N; start += kStep) {
        for (std::int32_t pos = start; pos < start + kWindow; ++pos) {
            // Positions past the record read as 0.0.
            const float value = pos <= N ? A[pos - 1] : 0.0f;
            if (value > TH) {
                windows = windows + 1;
                break;
            }
        }
    }

    textio::open(20, "oufile", textio::Mode::Replace);
    textio::write(20, {static_cast<float>(windows)});
    textio::close(20);
    textio::end_run();
}
