// moment_magnitude: moment magnitude from a spectral level (log10), an
// epicentral distance and the depth.
#include <cmath>
#include <string>

#include "textio.h"

int main() {
    textio::start_run();

    float lon = 0.0f;
    float lat = 0.0f;
    float h = 0.0f;
    textio::open(12, "epi.dat", textio::Mode::Old);
    textio::read(12, {lon, lat, h});
    textio::close(12);

    float d = 0.0f;
    std::string N1(80, ' ');
    float level = 0.0f;
    textio::open(16, "t1", textio::Mode::Old);
    textio::read(16, {d, N1, level});
    textio::close(16);

    // 1.1117911e18 = 4 pi rho beta^3 (rho 2.7, beta 3.2e5 cm/s);
    // 1.2649111 = 2 sqrt(0.4); 1000 * 100 takes km to cm.
    const float p = powf(10.0f, level);
    float m = p * 1.1117911e18f;
    const float dd = d * d;
    const float hh = h * h;
    const float r = sqrtf(dd + hh);
    m = m * r;
    m = m * 1000.0f;
    m = m * 100.0f;
    const float m0 = m / 1.2649111f;
    const float mw = log10f(m0) / 1.5f - 10.73f;

    textio::write(textio::kDefault, {mw});
    textio::end_run();
}
