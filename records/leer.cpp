// leer: a converter channel trace file ("infile") to acceleration in cm/s2,
// one value a record in "ofile". Bit weight and sensitivity come from the
// header; a bit weight below 0.5 or a zero sensitivity is looked up in the
// unit calibration table "vpu.dat".
#include <cstdint>
#include <string>

#include "textio.h"

namespace {

constexpr std::int32_t kMaxCounts = 100000;

// Only the first row is used; the table keeps the shape the tool always had.
float DATA[5][200000];

std::string text80() { return std::string(80, ' '); }

bool same_unit(const std::string& a, const std::string& b) { return a.compare(0, 4, b, 0, 4) == 0; }

}  // namespace

int main() {
    textio::start_run();
    textio::open(10, "infile", textio::Mode::Old);
    textio::open(20, "ofile", textio::Mode::Unknown);

    static const textio::Layout chnid("(7X,A4,9X,A2)");
    static const textio::Layout station("(9X,A4)");
    static const textio::Layout samples("(9X,I6)");
    static const textio::Layout rate("(6X,F8.4)");
    static const textio::Layout time("(6X,A4)");
    static const textio::Layout bitweight("(11X,F5.3)");
    static const textio::Layout sensor("(12X,F6.3)");
    static const textio::Layout lla("(5X,F6.3,F8.4,F7.1)");
    static const textio::Layout unit_rec("(A4,4(1X,F5.3))");
    static const textio::Layout value("(3(E15.8,1X))");

    std::string SER_NUM = text80(), CHID = text80(), ST_NAME = text80();
    std::string YR = text80(), APARATO = text80();
    float BW = 0.0f, VPU = 0.0f, V1 = 0.0f, V2 = 0.0f, V3 = 0.0f, V4 = 0.0f;
    float rate_value = 0.0f, lat = 0.0f, lon = 0.0f, alt = 0.0f;
    std::int32_t NT = 0, count = 0, nsamples = 0;

    textio::read(10, chnid, {SER_NUM, CHID});
    textio::read(10, station, {ST_NAME});
    std::string BORRAR = "borrar." + ST_NAME.substr(0, 4);
    BORRAR.resize(80, ' ');
    textio::read(10, samples, {nsamples});
    nsamples = kMaxCounts;  // the header count is not trusted; the loop limit is
    textio::read(10, rate, {rate_value});
    textio::read(10, time, {YR});
    textio::read(10, {});
    textio::read(10, bitweight, {BW});

    if (BW < 0.5f) {
        BW = 1.59f;
        textio::write(textio::kDefault, {"Corrigiendo bitweight..."});
        textio::open(23, "vpu.dat", textio::Mode::Old);
        textio::read(23, {NT});
        for (std::int32_t i = 1; i <= NT; ++i) {
            textio::read(23, unit_rec, {APARATO, V1, V2, V3, V4});
            if (same_unit(APARATO, SER_NUM)) {
                BW = V4;
                textio::write(textio::kDefault, {"Corrigiendo bitweight en ", ST_NAME, " con valor ", V4});
            }
        }
        textio::close(23);
    }

    textio::read(10, {});
    textio::read(10, sensor, {VPU});
    textio::write(textio::kDefault, {"Volts = ", VPU});

    const bool from_table = VPU == 0.0f;
    if (from_table) {
        textio::open(15, "vpu.dat", textio::Mode::Old);
        textio::read(15, {NT});
        for (std::int32_t i = 1; i <= NT; ++i) {
            textio::read(15, unit_rec, {APARATO, V1, V2, V3, V4});
            textio::write(textio::kStdout, unit_rec, {APARATO, V1, V2, V3, V4});
            if (same_unit(APARATO, SER_NUM)) {
                textio::write(textio::kDefault, {"Corrigiendo----------", ST_NAME});
                const float* taken = nullptr;
                if (CHID.compare(0, 2, "01") == 0)
                    taken = &V1;
                else if (CHID.compare(0, 2, "02") == 0)
                    taken = &V2;
                else if (CHID.compare(0, 2, "03") == 0)
                    taken = &V3;
                if (taken) {
                    VPU = *taken;
                    textio::write(textio::kDefault, {"Corrigiendo-", ST_NAME, CHID, VPU});
                }
            }
        }
        textio::close(15);
    }
    textio::read(10, lla, {lat, lon, alt});

    std::int32_t N = 0;
    bool ended_by_limit = true;
    for (std::int32_t n = 1; n <= nsamples; ++n) {
        if (!textio::read(10, {count}, true)) {
            ended_by_limit = false;
            break;
        }
        const float c = static_cast<float>(count);
        DATA[0][n - 1] = ((c * (BW * 1.0e-6f)) / VPU) * 980.0f;
        N = n;
    }

    // A long trace calibrated from the table goes to a station file of its
    // own, so that "ofile" keeps what an earlier run left there.
    if (from_table && ended_by_limit) textio::open(20, BORRAR, textio::Mode::Unknown);

    for (std::int32_t n = 1; n <= N; ++n) textio::write(20, value, {DATA[0][n - 1]});
    textio::close(20);
    textio::close(10);
    textio::end_run();
}
