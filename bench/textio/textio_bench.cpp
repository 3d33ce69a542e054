// Free-format reading of N one-number records against a plain strtof loop
// over the same file, and free-format writing of N reals against snprintf of
// the same fields. Run in a scratch directory; prints times and ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "textio.h"

namespace {

// Returns the shortest of five runs, since other load on the machine can only lengthen a run. The
// start value 1e30 is above any real time, so the first run replaces it.
double seconds_of(void (*f)(std::size_t), std::size_t n) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f(n);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

std::vector<float> values;
// Each read loop stores its sum here; the volatile store keeps the compiler from dropping the loop
// as unused.
volatile float sink;

void textio_read(std::size_t n) {
    textio::open(10, "sample.txt", textio::Mode::Old);
    float sum = 0, x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        textio::read(10, {x});
        sum += x;
    }
    textio::close(10);
    sink = sum;
}

// Ignores the count and reads to the end of the text; the work matches textio_read because main
// writes exactly n records.
void strtof_read(std::size_t) {
    int fd = ::open("sample.txt", O_RDONLY);
    std::string all;
    char buf[1 << 16];
    ssize_t k;
    while ((k = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(k));
    ::close(fd);
    float sum = 0;
    const char* p = all.c_str();
    char* end;
    for (;;) {
        float x = std::strtof(p, &end);
        // strtof skips the line ends before a number itself, so an unmoved end pointer means that
        // no number is left.
        if (end == p) break;
        sum += x;
        p = end;
    }
    sink = sum;
}

void textio_write(std::size_t n) {
    textio::open(11, "written.txt", textio::Mode::Replace);
    for (std::size_t i = 0; i < n; ++i) textio::write(11, {values[i]});
    textio::close(11);
}

// The same 15-column fields, one snprintf each.
void snprintf_write(std::size_t n) {
    // Each step is the value that would round up to one more integer digit, so the field keeps
    // seven significant digits. For 12.5 two steps are passed, e becomes 1 and five decimals are
    // printed. At e = 6 no decimals remain, and the '#' flag keeps the point.
    static const double steps[] = {0.99999995, 9.9999995, 99.999995, 999.99995,
                                   9999.9995,  99999.995, 999999.95};
    std::string out;
    // 15 columns and the newline, so the timed loop does not reallocate.
    out.reserve(n * 16);
    char buf[40];
    for (std::size_t i = 0; i < n; ++i) {
        double v = values[i], a = std::fabs(v);
        int len;
        if (a >= 0.099999995 && a < 9999999.5) {
            int e = -1;
            for (double s : steps) e += a >= s;
            len = std::snprintf(buf, sizeof buf, "%#11.*f    \n", 6 - e, v);
        } else {
            // Taken by values outside the fixed range, zero included.
            len = std::snprintf(buf, sizeof buf, "%15.7E\n", v);
        }
        out.append(buf, static_cast<std::size_t>(len));
    }
    int fd = ::open("snprintf.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
    ::close(fd);
}

std::string slurp(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    std::string s;
    char buf[1 << 16];
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, k);
    std::fclose(f);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    textio::start_run();
    // Acceleration-like samples over several decades, a few in exponent form.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    values.resize(n);
    // The scale runs through 0.01 to 10000 in steps of ten; i = 8 gives 0.1. The seed is fixed, so
    // runs with the same n get the same values.
    for (std::size_t i = 0; i < n; ++i)
        values[i] = u(rng) * std::pow(10.0f, static_cast<float>(i % 7) - 2.0f);

    // The sample file: one number a record, as the tools write them.
    textio::open(12, "sample.txt", textio::Mode::Replace);
    for (std::size_t i = 0; i < n; ++i) textio::write(12, {values[i]});
    // Closed before the timing because strtof_read opens the file through its own descriptor and
    // needs it complete.
    textio::close(12);

    double tr = seconds_of(textio_read, n), sr = seconds_of(strtof_read, n);
    double tw = seconds_of(textio_write, n), sw = seconds_of(snprintf_write, n);
    // Compares what the last timed run of each writer left on disk, so it has to follow both
    // timings.
    bool same = slurp("written.txt") == slurp("snprintf.txt");

    std::printf("read  %zu records: textio %.3f s, strtof loop %.3f s, ratio %.2f (limit 2)\n", n, tr, sr,
                tr / sr);
    std::printf("write %zu reals:   textio %.3f s, snprintf    %.3f s, ratio %.2f (limit 2)%s\n", n, tw, sw,
                tw / sw, same ? "" : "  OUTPUTS DIFFER");
    std::fflush(stdout);
    textio::end_run();
}
