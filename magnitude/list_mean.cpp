// list_mean: mean of the values of the name-value list "t2", one decimal.
#include <cstdint>
#include <string>

#include "textio.h"

namespace {

constexpr std::int32_t kCapacity = 100;

// Filled from index 1, so element 0 stays unused.
float V[kCapacity + 1];

}  // namespace

int main() {
    textio::start_run();
    textio::open(10, "t2", textio::Mode::Old);

    // Names are read only to reach the value behind them; each record reuses this buffer.
    std::string NM(20, ' ');
    std::int32_t n = 0;
    for (std::int32_t j = 1; j <= kCapacity; ++j) {
        if (!textio::read(10, {NM, V[j]}, true)) break;
        // Set only after a successful read: three records and then end of file leave n = 3.
        n = j;
    }
    textio::close(10);

    float sum = 0.0f;
    for (std::int32_t j = 1; j <= n; ++j) sum = sum + V[j];
    const float mean = sum / static_cast<float>(n);

    static const textio::Layout kMean("(F4.1)");
    textio::write(textio::kStdout, kMean, {mean});
    textio::end_run();
}
