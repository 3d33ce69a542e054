// peak_map: station peak accelerations matched with their site classes,
// turned into instrumental intensities, with an estimate at the epicentre.
//
// In:  "epi.dat" (lon, lat, depth), "mw.dat" (magnitude),
//      "tipos.dat" (A4,3X,A4: code, site field),
//      "locace.dat" (free format: lon, lat, peak, code).
// Out: "todos.dat" (matched stations, read back), "imm.dat" (lon, lat,
//      intensity per station, then the epicentre), the estimate on standard
//      output; "valores.dat" is created and left unwritten.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "marcas.h"
#include "textio.h"

namespace {

constexpr int kMax = 1000;

// Site indicators of a class; anything unrecognised keeps the previous ones.
void site_flags(const std::string& cls, float& site_flag_a, float& site_flag_b) {
    if (cls == "s1") {
        site_flag_a = 0.0f;
        site_flag_b = 0.0f;
    } else if (cls == "s2") {
        site_flag_a = 0.0f;
        site_flag_b = 1.0f;
    } else if (cls == "s3" || cls == "s4") {
        site_flag_a = 1.0f;
        site_flag_b = 0.0f;
    }
}

// Peak acceleration at the epicentre; deep sources take the first relation.
float epicentre_peak(float mag, float h, float site_flag_a, float site_flag_b) {
    float l;
    if (h > 40.0f) {
        const float g = log10f(sqrtf(h * h + 25.0f));
        l = (((mag * 0.536f + 0.525f) + site_flag_a * 0.358f) + site_flag_b * 0.119f) + g * (-1.308f);
    } else {
        const float g = log10f(sqrtf(h * h + 14.73723f));
        l = (((mag * 0.48743f + 0.15454f) + site_flag_a * 0.21489f) + site_flag_b * 0.11115f) +
            g * (-1.03269f);
    }
    return powf(10.0f, l);
}

// Station tables; static storage keeps them off the stack.
std::array<std::string, kMax> COD, SUEL, XCOD;
std::array<std::string, kMax> PTS;
std::array<float, kMax> XLON{}, XLAT{}, XPGA{}, PLON{}, PLAT{};
std::array<std::array<float, 10>, kMax> K{};  // row 0 of station k: its intensity

}  // namespace

int main() {
    textio::start_run();
    static const textio::Layout site_rec("(A4,3X,A4)");
    static const textio::Layout matched_rec("(F8.4,1X,F8.4,1X,F9.4,1X,A2)");

    float elon = 0.0f, elat = 0.0f, h = 0.0f, mag = 0.0f;
    textio::open(20, "epi.dat", textio::Mode::Old);
    textio::read(20, {elon, elat, h});
    textio::close(20);

    textio::open(22, "mw.dat", textio::Mode::Old);
    textio::read(22, {mag});
    textio::close(22);

    textio::open(10, "tipos.dat", textio::Mode::Old);
    int nt = 0;
    while (nt < kMax) {
        COD[nt].assign(4, ' ');
        SUEL[nt].assign(4, ' ');
        if (!textio::read(10, site_rec, {COD[nt], SUEL[nt]}, true)) break;
        ++nt;
    }
    textio::close(10);

    textio::open(14, "locace.dat", textio::Mode::Old);
    int nl = 0;
    while (nl < kMax) {
        XCOD[nl].assign(4, ' ');
        if (!textio::read(14, {XLON[nl], XLAT[nl], XPGA[nl], XCOD[nl]}, true)) break;
        ++nl;
    }
    textio::close(14);

    // Every pair counts: a code repeated in either table matches each time.
    textio::open(15, "todos.dat", textio::Mode::Unknown);
    long j = 0;
    for (int k = 0; k < nt; ++k) {
        for (int l = 0; l < nl; ++l) {
            if (COD[k] != XCOD[l]) continue;
            textio::write(15, matched_rec, {XLON[l], XLAT[l], XPGA[l], SUEL[k].substr(0, 2)});
            ++j;
        }
    }
    textio::close(15);

    textio::open(24, "valores.dat", textio::Mode::Unknown);
    textio::open(26, "todos.dat", textio::Mode::Old);
    // The station arrays hold kMax; refuse rather than drop stations.
    if (j > kMax) textio::too_many(26, kMax);

    // Intensities are taken from the peaks as written (four decimals).
    float site_flag_a = 0.0f, site_flag_b = 0.0f, value = 0.0f;
    for (int k = 0; k < j; ++k) {
        PTS[k].assign(2, ' ');
        textio::read(26, matched_rec, {PLON[k], PLAT[k], XPGA[k], PTS[k]});
        marcas(XPGA[k], value);
        site_flags(PTS[k], site_flag_a, site_flag_b);
        K[k][0] = value;
    }
    textio::close(24);
    textio::close(26);

    const float y = epicentre_peak(mag, h, site_flag_a, site_flag_b);
    float y_value = 0.0f;
    marcas(y, y_value);
    textio::write(textio::kStdout, {y, y_value});

    textio::open(18, "imm.dat", textio::Mode::Unknown);
    for (int k = 0; k < j; ++k) textio::write(18, {PLON[k], PLAT[k], K[k][0]});
    textio::write(18, {elon, elat, y_value});
    textio::close(18);
    textio::end_run();
}
