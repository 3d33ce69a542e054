// decay_tables: median peak acceleration, with its one-sigma band, against
// distance 1..1000 km for crustal and subduction sources.
//
// In:  "mw.dat" (magnitude), "epi.dat" (three reals, read and not used).
// Out: "curvas_suelo_firme_cortical.dat", "curvas_suelo_firme_subduccion.dat":
//      1000 free-format records each of r, median, median+sigma, median-sigma.
#include <cmath>
#include <string_view>

#include "textio.h"

namespace {

// The crustal constant is one float step below the nearest float to 0.2657,
// as the tables were always computed.
constexpr float kCrustalConst = 0x1.1013a8p-2f;  // 0.265699983

struct Relation {
    std::string_view file;
    float slope, constant, spread, spread_slope, sigma;
};

constexpr Relation kCrustal{
    "curvas_suelo_firme_cortical.dat", 0.4874f, kCrustalConst, 14.737154f, 1.0327f, 0.4093f};
constexpr Relation kSubduction{"curvas_suelo_firme_subduccion.dat", 0.536f, 0.2715f, 25.0f, 1.308f, 0.353f};

void write_table(const Relation& rel, float m) {
    textio::open(10, rel.file, textio::Mode::Unknown);
    const float a = m * rel.slope + rel.constant;
    for (int i = 1; i <= 1000; ++i) {
        const float r = static_cast<float>(i);
        const float q = sqrtf(r * r + rel.spread);
        const float l = a - log10f(q) * rel.spread_slope;
        const float up = l + rel.sigma;
        const float down = l - rel.sigma;
        textio::write(10, {r, powf(10.0f, l), powf(10.0f, up), powf(10.0f, down)});
    }
    textio::close(10);
}

}  // namespace

int main() {
    textio::start_run();
    float m = 0.0f;
    textio::open(33, "mw.dat", textio::Mode::Old);
    textio::read(33, {m});
    textio::close(33);

    // Must hold three numbers even though the tables do not use them.
    float lon = 0.0f, lat = 0.0f, depth = 0.0f;
    textio::open(32, "epi.dat", textio::Mode::Old);
    textio::read(32, {lon, lat, depth});
    textio::close(32);

    write_table(kCrustal, m);
    write_table(kSubduction, m);
    textio::end_run();
}
