// suavizar: smooths an evenly spaced amplitude list with a window from 0.9 f
// to 1.1 f around each frequency and writes the smoothed values to "oufile".
#include <cstdint>

#include "four1.h"  // included, never called
#include "textio.h"

namespace {

constexpr std::int32_t kCapacity = 200000;

// Indexed from 1 like the lists they hold; element 0 is unused.
float FI[kCapacity + 1];
float AMP[kCapacity + 1];
float OUT[kCapacity + 1];

// Mean of amp over the frequencies that are not below lo, up to the first
// one above hi, in order.
float window_mean(const float* amp, const float* fi, std::int32_t n, float lo, float hi) {
    float sum = 0.0f;
    float count = 0.0f;
    for (std::int32_t j = 1; j <= n; ++j) {
        if (fi[j] < lo) continue;
        if (fi[j] > hi) break;
        sum = sum + amp[j];
        count = count + 1.0f;
    }
    return sum / count;
}

// Mean of amp(first) ... amp(end - 1), added in order.
float range_mean(const float* amp, std::int32_t first, std::int32_t end) {
    float sum = 0.0f;
    float count = 0.0f;
    for (std::int32_t j = first; j < end; ++j) {
        sum = sum + amp[j];
        count = count + 1.0f;
    }
    return sum / count;
}

// Fills out(1..nout) and hands nout back in n. The first value is copied;
// smoothing stops before the window's upper edge passes the last frequency.
void esmthf(const float* amp, float* out, const float* fi, std::int32_t& n) {
    out[1] = amp[1];
    if (n < 2) {
        n = 0;
        return;
    }
    const std::int32_t last = n;

    // With frequencies that never decrease, the window is a run first ..
    // end - 1 whose two ends only move forward, and a window equal to the
    // previous one has the previous mean: the same additions in the same
    // order as a scan from the start, without rescanning for every k.
    bool rising = true;
    for (std::int32_t j = 2; j <= last && rising; ++j) rising = fi[j] >= fi[j - 1];
    std::int32_t first = 1;
    std::int32_t end = 1;
    std::int32_t prev_first = 0;
    std::int32_t prev_end = 0;

    for (std::int32_t k = 2;; ++k) {
        const float lo = 0.9f * fi[k];
        const float hi = fi[k] * 1.1f;
        if (!(fi[last] >= hi)) {  // below, or not comparable
            n = k - 1;
            return;
        }
        if (!rising) {
            // Frequencies fall only with a negative step; once the stop rule
            // has let such a k through it lets every later one through, and
            // the routine ends at k = N with nothing to write. These means are
            // never written, but they are formed as for any step, before the
            // end test.
            out[k] = window_mean(amp, fi, last, lo, hi);
        } else {
            while (first <= last && fi[first] < lo) ++first;
            if (end < first) end = first;
            while (end <= last && !(fi[end] > hi)) ++end;
            out[k] = (first == prev_first && end == prev_end) ? out[k - 1] : range_mean(amp, first, end);
            prev_first = first;
            prev_end = end;
        }
        if (k == last) {
            n = 0;
            return;
        }
    }
}

}  // namespace

int main() {
    textio::start_run();
    textio::open(10, "infile", textio::Mode::Old);
    float df = 0.0f;
    std::int32_t n = 0;
    textio::read(10, {df, n});
    if (n > kCapacity) textio::too_many(10, kCapacity);
    textio::write(textio::kDefault, {df});

    // By repeated addition, as the list was built: fi(i) = fi(i-1) + df.
    float f = df;
    for (std::int32_t i = 1; i <= n; ++i) {
        FI[i] = f;
        textio::read(10, {AMP[i]});
        f = f + df;
    }
    textio::close(10);

    esmthf(AMP, OUT, FI, n);

    textio::open(12, "oufile", textio::Mode::Unknown);
    for (std::int32_t k = 1; k <= n; ++k) textio::write(12, {OUT[k]});
    textio::close(12);
    textio::end_run();
}
