// In-place radix-2 complex FFT of interleaved double-precision data.
// suavizar includes it and never calls it; only its tests do.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

namespace magnitude {

// data holds nn complex values as (re, im) pairs; nn must be a power of two.
// isign = 1 computes sum_k x_k exp(+2 pi i j k / nn), isign = -1 the same with
// exp(-...); neither is normalised, so a round trip multiplies by nn.
// Any other nn leaves data as it is: the butterflies would reach past it.
inline void four1(std::span<double> data, std::size_t nn, int isign) {
    const std::size_t n = 2 * nn;
    if (nn < 2 || (nn & (nn - 1)) != 0 || data.size() < n) return;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        if (j > i) {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        std::size_t m = nn;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    for (std::size_t mmax = 2; mmax < n; mmax <<= 1) {
        const std::size_t step = mmax << 1;
        const double theta = isign * (2.0 * M_PI / static_cast<double>(mmax));
        const double s = std::sin(0.5 * theta);
        const double wpr = -2.0 * s * s;
        const double wpi = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (std::size_t m = 0; m < mmax; m += 2) {
            for (std::size_t i = m; i < n; i += step) {
                const std::size_t k = i + mmax;
                const double tr = wr * data[k] - wi * data[k + 1];
                const double ti = wr * data[k + 1] + wi * data[k];
                data[k] = data[i] - tr;
                data[k + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            const double t = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi * wpr + t * wpi + wi;
        }
    }
}

}  // namespace magnitude
