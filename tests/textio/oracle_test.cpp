// The written fields against exact decimal rounding computed another way:
// the float's exact decimal expansion in big-integer arithmetic, rounded by
// hand with ties to even.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "textio.h"

namespace {

// |v| = digits × 10^pow10 (digits without leading zeros).
struct Exact {
    // Trailing zeros may stay. For 0.5 this is a 5 with 23 zeros behind it, and pow10 is -24.
    std::string digits;
    int pow10 = 0;
};

// Needs a finite value other than zero: zero has no digit to start from, so callers ask is_zero
// first. The float is taken apart into an integer m and a power of two q with |v| = m × 2^q, and m
// is then multiplied out in decimal.
Exact exact(float v) {
    std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    std::uint32_t e = (b >> 23) & 0xff;
    std::uint64_t m = b & 0x7fffff;
    int q;
    if (e == 0) {
        // Subnormals have no hidden bit and share one exponent.
        q = -149;
    } else {
        // Normal values get their hidden bit back. For 1.0 the field e is 127, so q is -23 and m
        // is 2^23.
        m |= 0x800000;
        q = static_cast<int>(e) - 150;
    }
    // Little-endian limbs of base 10^9.
    std::vector<std::uint64_t> limbs = {m % 1000000000u, m / 1000000000u};
    // Multiplies the whole number in place. Limbs stay below 10^9 and f is 2 or 5, so the products
    // fit 64 bits with much room to spare.
    auto times = [&](std::uint64_t f) {
        std::uint64_t carry = 0;
        for (auto& l : limbs) {
            std::uint64_t x = l * f + carry;
            l = x % 1000000000u;
            carry = x / 1000000000u;
        }
        // What is carried out of the top limb becomes a new limb; without it the leading digits
        // would be lost.
        while (carry) {
            limbs.push_back(carry % 1000000000u);
            carry /= 1000000000u;
        }
    };
    Exact x;
    if (q >= 0) {
        for (int i = 0; i < q; ++i) times(2);
    } else {
        for (int i = 0; i < -q; ++i) times(5);  // m / 2^k = m * 5^k / 10^k
        x.pow10 = q;
    }
    std::string s;
    // Goes from the highest limb down. Each is filled up to nine digits, because zeros at the
    // front of a lower limb are digits of the number.
    for (std::size_t i = limbs.size(); i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        s += std::string(9 - part.size(), '0') + part;
    }
    std::size_t nz = s.find_first_not_of('0');
    x.digits = s.substr(nz);
    return x;
}

// round(|v| / 10^k) to an integer, ties to even, as decimal digits.
std::string round_at(const Exact& x, int k) {
    // The number of leading digits that stay. For 1.5, held as "15" with pow10 -1, and k = 0 it is
    // 1.
    long keep = static_cast<long>(x.digits.size()) + x.pow10 - k;
    // The value is below a tenth of the unit, so it cannot round up.
    if (keep < 0) return "0";
    const std::string& d = x.digits;
    // The expansion ends at or before the rounding place: nothing is rounded, only zeros are
    // added.
    if (keep >= static_cast<long>(d.size())) return d + std::string(keep - d.size(), '0');
    std::string r = d.substr(0, keep);
    char first = d[keep];
    bool rest = d.find_first_not_of('0', keep + 1) != std::string::npos;
    // With nothing kept, the result so far is 0, which is even: exactly half a unit gives 0, and a
    // little more gives 1.
    bool last_odd = keep > 0 && (r.back() - '0') % 2 == 1;
    bool up = first > '5' || (first == '5' && (rest || last_odd));
    if (r.empty()) r = "0";
    if (up) {
        // The carry runs through trailing nines: 999 becomes 000 and then gets a 1 in front.
        int i = static_cast<int>(r.size()) - 1;
        while (i >= 0 && r[i] == '9') r[i--] = '0';
        if (i < 0)
            r.insert(r.begin(), '1');
        else
            ++r[i];
    }
    std::size_t nz = r.find_first_not_of('0');
    return nz == std::string::npos ? "0" : r.substr(nz);
}

// n significant digits and the decimal exponent of the first one.
std::pair<std::string, int> round_sig(const Exact& x, int n) {
    int e = static_cast<int>(x.digits.size()) - 1 + x.pow10;
    std::string r = round_at(x, e - n + 1);
    // One digit too many means that the carry ran through all nines. With n = 3, 9996 rounds to
    // "1000", which becomes "100" with the exponent raised from 3 to 4.
    if (static_cast<int>(r.size()) > n) {
        ++e;
        r.resize(n);
    }
    return {r, e};
}

// By the bits: under the run's denormal mode a subnormal compares equal to zero.
bool is_zero(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7fffffffu) == 0; }
// Reads the sign bit, so it also holds for -0, which a comparison with zero would miss.
bool negative(float v) { return std::signbit(v); }

// A text already as wide as w comes back uncut; the callers decide what happens to one that is too
// wide.
std::string right(const std::string& s, std::size_t w) {
    return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

std::string exp_text(int e) {
    std::string t = e < 0 ? "-" : "+";
    // Two digits are enough, since decimal exponents of floats lie between -45 and 38, and
    // oracle_e adds just 1.
    int a = std::abs(e);
    return t + char('0' + a / 10) + char('0' + a % 10);
}

std::string oracle_free(float v) {
    if (is_zero(v)) return "  0.0000000E+00";
    Exact x = exact(v);
    std::string sign = negative(v) ? "-" : "";
    auto [r7, e7] = round_sig(x, 7);
    // The form is chosen by the exponent after rounding to seven digits, so a value that rounds up
    // across a boundary takes the form of the rounded number.
    if (e7 >= -1 && e7 <= 6) {
        // For 12.5, r7 is "1250000" and e7 is 1, which gives "12.50000".
        std::string t = e7 == -1 ? "0." + r7 : r7.substr(0, e7 + 1) + "." + r7.substr(e7 + 1);
        return right(sign + t, 11) + "    ";
    }
    // Rounded again from the exact digits, as rounding the seven-digit result would count an error
    // twice.
    auto [r8, e8] = round_sig(x, 8);
    return right(sign + r8.substr(0, 1) + "." + r8.substr(1) + "E" + exp_text(e8), 15);
}

std::string oracle_f(float v, const Exact& x, int w, int d) {
    std::string r = is_zero(v) ? "0" : round_at(x, -d);
    // Makes sure that a digit stands before the point: with d = 1, "0" becomes "00" and then
    // "0.0".
    if (r.size() < static_cast<std::size_t>(d) + 1) r = std::string(d + 1 - r.size(), '0') + r;
    std::string t = r.substr(0, r.size() - d) + "." + r.substr(r.size() - d);
    // The minus is dropped when only zeros are left after rounding.
    if (negative(v) && r.find_first_not_of('0') != std::string::npos) t = "-" + t;
    if (static_cast<int>(t.size()) > w) {
        // The zero before the point gives way only when the field is too narrow: -0.25 with w = 4
        // and d = 2 becomes "-.25".
        std::size_t z = t[0] == '-';
        if (t.compare(z, 2, "0.") == 0) t.erase(z, 1);
    }
    if (static_cast<int>(t.size()) > w) return std::string(w, '*');
    return right(t, w);
}

std::string oracle_e(float v, const Exact& x, int w, int d) {
    std::string t;
    if (is_zero(v)) {
        t = "0." + std::string(d, '0') + "E+00";
    } else {
        auto [r, e] = round_sig(x, d);
        // All digits stand behind "0.", so the exponent is one higher than that of the first
        // digit.
        t = std::string(negative(v) ? "-" : "") + "0." + r + "E" + exp_text(e + 1);
    }
    if (static_cast<int>(t.size()) > w) t.erase(t[0] == '-', 1);
    if (static_cast<int>(t.size()) > w) return std::string(w, '*');
    return right(t, w);
}

// Random finite floats over every binade, ties, subnormals and the
// neighbours of the form boundaries.
std::vector<float> samples() {
    // A fixed seed gives the same values in each test and each run, so a failure can be repeated.
    std::mt19937 rng(20261221);
    std::vector<float> v;
    for (int i = 0; i < 60000; ++i) {
        std::uint32_t b = static_cast<std::uint32_t>(rng());
        // An exponent field of all ones is an infinity or a NaN, which exact cannot take.
        if (((b >> 23) & 0xff) == 0xff) continue;
        v.push_back(std::bit_cast<float>(b));
    }
    // Few binary digits after the point: exact decimal ties are common.
    for (int i = 0; i < 40000; ++i) {
        int bits = 1 + static_cast<int>(rng() % 24);
        float m = static_cast<float>(rng() & ((1u << bits) - 1));
        int shift = static_cast<int>(rng() % 44) - 10;
        v.push_back(std::ldexp(m, -shift) * ((rng() & 1) ? 1.0f : -1.0f));
    }
    for (int i = 0; i < 5000; ++i)
        v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng() & 0x807fffffu)));  // subnormals
    // The free format changes its form at 0.1 and 1.0e7, so 200 neighbours on either side of each
    // are taken.
    for (float c : {0.1f, 1.0e7f, 1.0f, 9999999.0f}) {
        float up = c, down = c;
        for (int i = 0; i < 200; ++i) {
            v.push_back(up = std::nextafter(up, 1e30f));
            v.push_back(down = std::nextafter(down, 0.0f));
        }
    }
    for (int k = -45; k <= 38; ++k) {
        float p = std::pow(10.0f, static_cast<float>(k));
        v.push_back(p);
        v.push_back(std::nextafter(p, 0.0f));
        v.push_back(std::nextafter(p, 1e38f));
    }
    // This value and the next are exact ties at the last written digit, seven and eight digits in,
    // and must go to the even one.
    v.push_back(1.0078125f);
    v.push_back(0.0126953125f);
    v.push_back(12345675.0f);
    return v;
}

class Oracle : public ::testing::Test {
protected:
    void SetUp() override { textio::start_run(); }  // denormal mode on: output must not change
};

TEST_F(Oracle, SelfCheck) {
    // The oracle is first held against literal texts, so that an error shared by both sides of the
    // later comparisons can show.
    EXPECT_EQ(oracle_free(1.0078125f), "   1.007812    ");
    EXPECT_EQ(oracle_free(0.0126953125f), "  1.2695312E-02");
    EXPECT_EQ(oracle_f(-0.04f, exact(-0.04f), 4, 1), " 0.0");
    EXPECT_EQ(oracle_e(1234.5678f, exact(1234.5678f), 15, 8), " 0.12345677E+04");
}

TEST_F(Oracle, FreeFormatReal) {
    int bad = 0;
    for (float v : samples()) {
        // The count goes up only on a mismatch, and only the first ten are printed.
        if (textio::free_real(v) != oracle_free(v) && ++bad <= 10)
            ADD_FAILURE() << std::hexfloat << v << ": " << textio::free_real(v) << " vs " << oracle_free(v);
    }
    EXPECT_EQ(bad, 0);
}

TEST_F(Oracle, FixedAndExponentFields) {
    struct Form {
        char kind;
        int w, d;
    } forms[] = {{'F', 8, 4},   {'F', 9, 4},  {'F', 15, 6}, {'F', 6, 1},  {'F', 5, 3},   {'F', 12, 0},
                 {'F', 45, 30}, {'E', 15, 8}, {'E', 10, 3}, {'E', 12, 5}, {'E', 20, 13}, {'E', 9, 3}};
    std::vector<float> vs = samples();
    std::vector<Exact> xs;
    // The costly expansions are made once for all forms. Zeros get an empty entry, which the
    // oracles leave unused because they ask is_zero first.
    for (float v : vs) xs.push_back(is_zero(v) ? Exact{} : exact(v));
    int bad = 0;
    for (const Form& f : forms) {
        std::string text(1, '(');
        text.append(1, f.kind)
            .append(std::to_string(f.w))
            .append(1, '.')
            .append(std::to_string(f.d))
            .append(1, ')');
        textio::Layout L(text);
        for (std::size_t i = 0; i < vs.size(); ++i) {
            float v = vs[i];
            std::string got = textio::format_record(L, {v});
            std::string want = f.kind == 'F' ? oracle_f(v, xs[i], f.w, f.d) : oracle_e(v, xs[i], f.w, f.d);
            if (got != want && ++bad <= 10)
                ADD_FAILURE() << text << " " << std::hexfloat << v << ": " << got << " vs " << want;
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
