// exceed_time: time a record ("infile") spends above the threshold of
// "th.dat": samples above it times the sampling interval. Printed, and
// written to "oufile" (as 0.0 when below one second).
#include <cstdint>

#include "textio.h"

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
    std::int32_t above = 0;
    float v = 0.0f;
    for (std::int32_t k = 1; k <= N; ++k) {
        textio::read(10, {v});
        if (v > TH) above = above + 1;
    }

    float X = 0.0f;
    if (above == 0) {
        textio::write(textio::kDefault, {"No tomado"});
    } else {
        X = static_cast<float>(above) * DT;
        textio::write(textio::kDefault, {X});
    }

    textio::open(20, "oufile", textio::Mode::Replace);
    if (X < 1.0f)
        textio::write(20, {0.0f});
    else
        textio::write(20, {X});
    textio::close(20);
    textio::end_run();
}
