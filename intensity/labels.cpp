// Label list for plotting from a table of reported intensities: one record
// per entry, entries 1-37 in the first column, the rest in the second.
//
// Built twice; the parameter set comes from the build: LABEL_TABLE (input),
// LABEL_LIST (output), LABEL_X1 and LABEL_X2 (column x), LABEL_STEP (y per
// row) and LABEL_SIZE.
//
// In:  LABEL_TABLE, (I3,1X,F8.3,1X,F8.3,1X,I4,1X,A40): code, lon, lat,
//      count, text; only code and text are used.
// Out: LABEL_LIST, (F6.1,1X,F6.1,1X,I2,1X,I2,1X,I2,1X,I2,1X,A8,1X,A40).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio.h"

#if !defined(LABEL_TABLE) || !defined(LABEL_LIST) || !defined(LABEL_X1) || !defined(LABEL_X2) || \
    !defined(LABEL_STEP) || !defined(LABEL_SIZE)
#error "the label program needs its parameter set (LABEL_TABLE ... LABEL_SIZE)"
#endif

namespace {

constexpr int kMax = 1000;
constexpr int kColumnRows = 37;

constexpr std::array<std::string_view, 9> kLabels{"[  I   ]", "[II-III]", "[  IV  ]", "[  V   ]", "[  VI  ]",
                                                  "[  VII ]", "[ VIII ]", "[  IX  ]", "[  X+  ]"};

// Codes of 0 or less keep the previous entry's label.
void set_label(std::int32_t code, std::string& simb) {
    if (code < 1) return;
    const std::string_view label = kLabels[code >= 9 ? 8 : code - 1];
    simb.assign(80, ' ');
    simb.replace(0, label.size(), label);
}

std::array<std::int32_t, kMax> XINT{}, XCANT{};
std::array<float, kMax> XLONG{}, XLAT{};
std::array<std::string, kMax> LINEA;

}  // namespace

int main() {
    textio::start_run();
    static const textio::Layout entry_rec("(I3,1X,F8.3,1X,F8.3,1X,I4,1X,A40)");
    static const textio::Layout label_rec("(F6.1,1X,F6.1,1X,I2,1X,I2,1X,I2,1X,I2,1X,A8,1X,A40)");

    textio::open(10, LABEL_TABLE, textio::Mode::Old);
    int n = 0;
    while (n < kMax) {
        LINEA[n].assign(80, ' ');
        if (!textio::read(10, entry_rec, {XINT[n], XLONG[n], XLAT[n], XCANT[n], LINEA[n]}, true)) break;
        ++n;
    }
    textio::close(10);

    textio::open(20, LABEL_LIST, textio::Mode::Unknown);
    // Until a first real code is seen the label is all NUL, as it always was.
    std::string SIMB(80, '\0');
    int row = 0;
    for (int j = 1; j <= n; ++j) {
        set_label(XINT[j - 1], SIMB);
        ++row;
        const float x = j <= kColumnRows ? LABEL_X1 : LABEL_X2;
        const float y = static_cast<float>(row) * LABEL_STEP;
        const std::int32_t size = LABEL_SIZE;
        textio::write(20, label_rec,
                      {x, y, size, std::int32_t{0}, std::int32_t{0}, std::int32_t{1},
                       std::string_view(SIMB).substr(0, 8), std::string_view(LINEA[j - 1]).substr(0, 40)});
        if (j == kColumnRows) row = 0;
    }
    textio::close(20);
    textio::end_run();
}
