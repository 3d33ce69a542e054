// Number texts: the free-format fields, the fixed-column fields and decimal
// input. Every rounding is exact on the binary value with ties to even:
// glibc's printf rounds the exact value of a double in the current rounding
// mode, and a float converted bit for bit is exactly that double.
#include "textio_impl.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace textio::detail {
namespace {

void pad_left(std::string& out, std::string_view t, int w) {
    if (static_cast<int>(t.size()) > w) {
        out.append(static_cast<std::size_t>(w), '*');
        return;
    }
    out.append(static_cast<std::size_t>(w) - t.size(), ' ');
    out.append(t);
}

// NaN and the infinities in an F or E field.
void put_ieee(std::string& out, double x, int w) {
    if (std::isnan(x)) {
        pad_left(out, "NaN", w);
    } else if (x > 0) {
        pad_left(out, w >= 8 ? "Infinity" : "Inf", w);
    } else {
        pad_left(out, w >= 9 ? "-Infinity" : "-Inf", w);
    }
}

void append_padded_right(std::string& out, std::string_view t, std::size_t w) {
    out.append(t);
    if (t.size() < w) out.append(w - t.size(), ' ');
}

// Where the magnitude rounded to 7 digits reaches the next power of ten:
// 9999999.5e-7 ... 9999999.5. No float lies on any of them.
constexpr double kSevenDigitSteps[] = {0.99999995, 9.9999995, 99.999995, 999.99995,
                                       9999.9995,  99999.995, 999999.95};
constexpr double kFixedLow = 0.099999995;
constexpr double kFixedHigh = 9999999.5;

// The seven significant digits of a normal float whose 7-digit rounding has
// the decimal exponent `whole_exp` (-1 to 6), with its point and sign:
// round(|v| * 10^(6 - whole_exp)) in integers, ties to even.
std::size_t fixed_seven(char* buf, float v, int whole_exp) {
    static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    std::uint64_t m = (b & 0x7fffffu) | 0x800000u;
    int q = static_cast<int>((b >> 23) & 0xffu) - 150;  // |v| = m * 2^q
    std::uint64_t n = m * kPow10[6 - whole_exp];
    if (q >= 0) {
        n <<= q;
    } else {
        int s = -q;
        std::uint64_t rest = n & ((std::uint64_t{1} << s) - 1), half = std::uint64_t{1} << (s - 1);
        n >>= s;
        if (rest > half || (rest == half && (n & 1))) ++n;
    }
    char digits[7];
    for (int i = 6; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    std::size_t k = 0;
    if (b >> 31) buf[k++] = '-';
    if (whole_exp < 0) buf[k++] = '0';
    for (int i = 0; i < 7; ++i) {
        if (i == whole_exp + 1 || (whole_exp < 0 && i == 0)) buf[k++] = '.';
        buf[k++] = digits[i];
    }
    if (whole_exp == 6) buf[k++] = '.';
    return k;
}

}  // namespace

double exact_double(float v) {
    std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    std::uint64_t sign = static_cast<std::uint64_t>(b >> 31) << 63;
    std::uint32_t e = (b >> 23) & 0xffu;
    std::uint64_t m = b & 0x7fffffu;
    if (e == 0xff) return static_cast<double>(v);  // NaN and infinities: no denormal involved
    if (e == 0) {
        if (m == 0) return std::bit_cast<double>(sign);
        // Subnormal float: normalize; as a double it is normal.
        int shift = 0;
        while (!(m & 0x800000u)) {
            m <<= 1;
            ++shift;
        }
        m &= 0x7fffffu;
        std::uint64_t de = static_cast<std::uint64_t>(1 - 127 - shift + 1023);
        return std::bit_cast<double>(sign | (de << 52) | (m << 29));
    }
    std::uint64_t de = static_cast<std::uint64_t>(static_cast<int>(e) - 127 + 1023);
    return std::bit_cast<double>(sign | (de << 52) | (m << 29));
}

void put_free_real(std::string& out, float v) {
    double x = exact_double(v);
    char buf[48];
    if (std::isnan(x)) {
        append_padded_right(out, " NaN", 15);
        return;
    }
    if (std::isinf(x)) {
        append_padded_right(out, x > 0 ? " Infinity" : " -Infinity", 15);
        return;
    }
    if (x == 0) {
        out.append("  0.0000000E+00");
        return;
    }
    double a = std::fabs(x);
    if (a >= kFixedLow && a < kFixedHigh) {
        int whole_exp = -1;  // exponent of the value rounded to 7 digits
        for (double step : kSevenDigitSteps)
            if (a >= step) ++whole_exp;
        std::size_t n = fixed_seven(buf, v, whole_exp);
        pad_left(out, std::string_view(buf, n), 11);
        out.append(4, ' ');
    } else {
        int n = std::snprintf(buf, sizeof buf, "%.7E", x);
        pad_left(out, std::string_view(buf, static_cast<std::size_t>(n)), 15);
    }
}

void put_free_int(std::string& out, std::int32_t v) { put_int(out, v, 12); }

void put_int(std::string& out, std::int32_t v, int w) {
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;
    std::uint32_t m = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    do {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) *--p = '-';
    pad_left(out, std::string_view(p, static_cast<std::size_t>(end - p)), w);
}

void put_fixed(std::string& out, float v, int w, int d) {
    double x = exact_double(v);
    if (!std::isfinite(x)) {
        put_ieee(out, x, w);
        return;
    }
    char buf[400];  // 39 whole digits, the point and at most 255 decimals
    int n = std::snprintf(buf, sizeof buf, "%#.*f", d, x);
    std::string_view t(buf, static_cast<std::size_t>(n));
    if (t[0] == '-' && t.find_first_of("123456789") == std::string_view::npos) t.remove_prefix(1);
    std::string shortened;
    if (static_cast<int>(t.size()) > w) {
        // The zero before the point gives way first.
        std::size_t z = t[0] == '-' ? 1 : 0;
        if (t.size() > z + 1 && t[z] == '0' && t[z + 1] == '.') {
            shortened = std::string(t.substr(0, z)) + std::string(t.substr(z + 1));
            t = shortened;
        }
    }
    pad_left(out, t, w);
}

void put_exponent(std::string& out, float v, int w, int d) {
    double x = exact_double(v);
    if (!std::isfinite(x)) {
        put_ieee(out, x, w);
        return;
    }
    if (d <= 0) {
        out.append(static_cast<std::size_t>(w), '*');
        return;
    }
    // printf gives d.ddd...E+XX; the field wants 0.dddd...E+(XX+1).
    char sci[320], t[320];
    int e = 0;
    std::size_t n = 0;
    if (x < 0) t[n++] = '-';
    t[n++] = '0';
    t[n++] = '.';
    if (x == 0) {
        n = 0;
        t[n++] = '0';
        t[n++] = '.';
        std::memset(t + n, '0', static_cast<std::size_t>(d));
        n += static_cast<std::size_t>(d);
    } else {
        std::snprintf(sci, sizeof sci, "%.*E", d - 1, std::fabs(x));
        const char* ep = std::strchr(sci, 'E');
        t[n++] = sci[0];
        if (d > 1) {
            std::memcpy(t + n, sci + 2, static_cast<std::size_t>(d - 1));
            n += static_cast<std::size_t>(d - 1);
        }
        e = std::atoi(ep + 1) + 1;
    }
    int ae = std::abs(e);
    t[n++] = 'E';
    t[n++] = e < 0 ? '-' : '+';
    t[n++] = static_cast<char>('0' + ae / 10);
    t[n++] = static_cast<char>('0' + ae % 10);
    std::string_view text(t, n);
    std::string shortened;
    if (static_cast<int>(n) > w) {
        // The zero before the point gives way first.
        std::size_t z = t[0] == '-' ? 1 : 0;
        shortened = std::string(text.substr(0, z)) + std::string(text.substr(z + 1));
        text = shortened;
    }
    pad_left(out, text, w);
}

void put_text(std::string& out, std::string_view t, int w) {
    if (static_cast<int>(t.size()) >= w)
        out.append(t.substr(0, static_cast<std::size_t>(w)));
    else
        pad_left(out, t, w);
}

float decimal_to_float(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    float v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    // Beyond the range (an infinity or a subnormal/zero) or anything unusual:
    // strtof rounds exactly too and saturates to an infinity.
    std::string copy(s);
    return std::strtof(copy.c_str(), nullptr);
}

}  // namespace textio::detail
