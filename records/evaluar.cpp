// evaluar: window of 5 s on either side of the first of three listed peaks
// ("maxpic.dat"), or 0.0 0.0 when the second peak lies more than 3 s away
// and the first is not more than twice as large.
#include <cmath>

#include "textio.h"

int main() {
    textio::start_run();

    float T1 = 0.0f, A1 = 0.0f, T2 = 0.0f, A2 = 0.0f, T3 = 0.0f, A3 = 0.0f;
    textio::open(10, "maxpic.dat", textio::Mode::Old);
    textio::read(10, {T1, A1});
    textio::read(10, {T2, A2});
    textio::read(10, {T3, A3});
    textio::close(10);

    const float D = std::fabs(T2 - T1);
    float start = T1 - 5.0f;
    float end = T1 + 5.0f;
    if (D > 3.0f && !(A1 > A2 + A2)) {
        start = 0.0f;
        end = 0.0f;
    }
    textio::write(textio::kDefault, {start, end});
    textio::end_run();
}
