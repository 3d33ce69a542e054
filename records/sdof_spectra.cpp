// sdof_spectra: pseudo-acceleration response spectra of a ground-acceleration
// record ("infile") for damping 0.0 and 0.05 at the 91 periods of
// "periodos.txt". Writes "ofile" (plot limits, then period and both values)
// and "fed_file" (period and the damped value).
//
// The oscillator is stepped exactly for excitation linear between samples
// (Nigam-Jennings). The step's sine, cosine and exponential depend only on
// the oscillator and the step length, and the step lengths of a record take
// few distinct values, so they are computed once per distinct step length;
// and the oscillators of one damping are stepped in groups, so that their
// chains of dependent operations overlap. Every oscillator still sees the
// same operations in the same order, so the results do not change.
// Build with SDOF_PER_STEP_TRIG defined for the plain form, one oscillator at
// a time with the three functions evaluated at every step (for timing).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "textio.h"

namespace {

constexpr std::int32_t kMaxSamples = 100000;
constexpr int kPeriods = 91;

float F[100];
float A[kMaxSamples];
float TMP[kMaxSamples];
float F_OUT[10][kMaxSamples];
float VAL[10];

// 1-based views, so the steps read as the formulas do.
inline float& at(float* a, std::int32_t i) { return a[i - 1]; }

#ifdef SDOF_PER_STEP_TRIG
constexpr int kLanes = 1;
constexpr bool kFactorsOnce = false;
#else
constexpr int kLanes = 16;
constexpr bool kFactorsOnce = true;
#endif

// Distinct step lengths TMP(m) - TMP(m - 1) of the record, by their bits (so
// -0.0 and each NaN are values of their own); STEP(m) is the index of the
// length of step m, or -1 when the factors of that step are evaluated in
// place (the table is full, or the plain form).
constexpr int kStepKinds = 64;
float STEP_LEN[kStepKinds];
int STEP_KINDS = 0;
std::int16_t STEP[kMaxSamples];

void classify_steps(std::int32_t n) {
    STEP_KINDS = 0;
    for (std::int32_t m = 2; m <= n; ++m) {
        const float dt = at(TMP, m) - at(TMP, m - 1);
        int kind = -1;
        for (int i = 0; i < STEP_KINDS; ++i)
            if (std::memcmp(&STEP_LEN[i], &dt, sizeof dt) == 0) kind = i;
        if (kind < 0 && kFactorsOnce && STEP_KINDS < kStepKinds) {
            kind = STEP_KINDS++;
            STEP_LEN[kind] = dt;
        }
        STEP[m - 1] = static_cast<std::int16_t>(kind);
    }
}

// Oscillators u'' + 2 zeta w u' + w^2 u = a(t), all of damping zeta and
// starting from rest, driven by the record a(1..n) at the times tmp(1..n);
// peak[j] gets the largest of 0.0 and the displacements |u(1..n)| of
// oscillator j (a displacement that is not a number is passed over).
void movmnt(float zeta, const float* w, const float* wd, std::int32_t n, float* a, float* tmp, float* peak) {
    float w2[kLanes], zw[kLanes], w3[kLanes], u[kLanes], v[kLanes], p[kLanes];
    const float z2 = zeta + zeta;
    for (int j = 0; j < kLanes; ++j) {
        w2[j] = w[j] * w[j];
        zw[j] = w[j] * zeta;
        w3[j] = w[j] * w2[j];
        u[j] = 0.0f;
        v[j] = 0.0f;
        p[j] = 0.0f;
    }
    static float SN[kStepKinds][kLanes], CS[kStepKinds][kLanes], EX[kStepKinds][kLanes];
    for (int i = 0; i < STEP_KINDS; ++i)
        for (int j = 0; j < kLanes; ++j) {
            SN[i][j] = sinf(wd[j] * STEP_LEN[i]);
            CS[i][j] = cosf(wd[j] * STEP_LEN[i]);
            EX[i][j] = expf(0.0f - (zw[j] * STEP_LEN[i]));
        }

    float tp = at(tmp, 1);
    float ap = at(a, 1);
    float sn_here[kLanes], cs_here[kLanes], ex_here[kLanes];
    for (std::int32_t m = 2; m <= n; ++m) {
        const float dt = at(tmp, m) - tp;
        const float s = (at(a, m) - ap) / dt;
        const float* sn = sn_here;
        const float* cs = cs_here;
        const float* ex = ex_here;
        const int kind = STEP[m - 1];
        if (kind >= 0) {
            sn = SN[kind];
            cs = CS[kind];
            ex = EX[kind];
        } else {
            for (int j = 0; j < kLanes; ++j) {
                sn_here[j] = sinf(wd[j] * dt);
                cs_here[j] = cosf(wd[j] * dt);
                ex_here[j] = expf(0.0f - (zw[j] * dt));
            }
        }
        for (int j = 0; j < kLanes; ++j) {
            const float b0 = ap / w2[j] - (z2 * s) / w3[j];
            const float b1 = s / w2[j];
            const float c1 = u[j] - b0;
            const float c2 = ((v[j] - b1) + zw[j] * c1) / wd[j];
            const float un = (c1 * cs[j] + c2 * sn[j]) * ex[j] + (b0 + dt * b1);
            const float vn =
                b1 + ((wd[j] * c2 - zw[j] * c1) * cs[j] - (c1 * wd[j] + c2 * zw[j]) * sn[j]) * ex[j];
            const float mag = std::fabs(un);
            p[j] = mag > p[j] ? mag : p[j];
            u[j] = un;
            v[j] = vn;
        }
        tp = at(tmp, m);
        ap = at(a, m);
    }
    for (int j = 0; j < kLanes; ++j) peak[j] = p[j];
}

}  // namespace

int main() {
    textio::start_run();

    textio::open(11, "periodos.txt", textio::Mode::Old);
    // One period variable for the whole list: a record that gives no value
    // leaves the previous period in it.
    float t = 0.0f;
    for (int i = 1; i <= kPeriods; ++i) {
        textio::read(11, {t});
        at(F, i) = 1.0f / t;
    }
    textio::close(11);

    float DT = 0.0f;
    std::int32_t N = 0;
    textio::open(10, "infile", textio::Mode::Old);
    textio::read(10, {DT, N});
    if (N > kMaxSamples) textio::too_many(10, kMaxSamples);
    for (std::int32_t k = 1; k <= N; ++k) textio::read(10, {at(A, k)});
    textio::close(10);

    at(VAL, 1) = 0.0f;
    at(VAL, 2) = 0.05f;
    at(TMP, 1) = 0.0f;
    for (std::int32_t k = 2; k <= N; ++k) at(TMP, k) = static_cast<float>(k - 1) * DT;

    float YMAX = -1.0f;
    float YMIN = 1.0e8f;

    classify_steps(N);
    for (int d = 1; d <= 2; ++d) {
        const float zeta = at(VAL, d);
        const float q = sqrtf(1.0f - zeta * zeta);
        for (int k0 = 1; k0 <= kPeriods; k0 += kLanes) {
            // A short last group repeats its last period in the spare lanes.
            float w[kLanes], wd[kLanes], peak[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                const int k = k0 + j <= kPeriods ? k0 + j : kPeriods;
                w[j] = at(F, k) * 6.283185f;
                wd[j] = q * w[j];
                peak[j] = 0.0f;
            }
            if (N >= 2) movmnt(zeta, w, wd, N, A, TMP, peak);
            for (int j = 0; j < kLanes && k0 + j <= kPeriods; ++j) {
                const float s = (w[j] * w[j]) * peak[j];
                F_OUT[d - 1][k0 + j - 1] = s;
                if (s > YMAX) YMAX = s;
                if (s < YMIN) YMIN = s;
            }
        }
    }

    textio::open(22, "fed_file", textio::Mode::Unknown);
    textio::open(15, "ofile", textio::Mode::Unknown);
    static const textio::Layout limits("(2(E10.3,1X))");
    textio::write(15, limits, {YMIN - YMIN * 0.1f, YMAX + 0.1f * YMAX});
    for (int k = 1; k <= kPeriods; ++k) {
        const float t = 1.0f / at(F, k);
        textio::write(15, {t, F_OUT[0][k - 1], F_OUT[1][k - 1]});
        textio::write(22, {t, F_OUT[1][k - 1]});
    }
    textio::close(15);
    textio::close(22);
    textio::end_run();
}
