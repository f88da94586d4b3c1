/*
 * Turns a centre frequency, a gain and a bandwidth into one second-order section, using one of six
 * designs picked by the type read at init. calcCoeffs looks up the three named points, gets raw
 * coefficients from orlimDesign and hands them to appendSection, which divides by a0. The designs
 * share one idea: work out the squared gain the analog resonance has at half the sample rate, then
 * solve for a digital section with that same gain there. Types 0 to 2 are peaking filters with
 * gain 1 at 0 Hz, types 3 to 5 band passes with gain 0 there.
 */
#include "Audio/Filters/CAudioFilterOrlimGen.h"

#include <cmath>

#include "Audio/Filters/CFilterKernels.h"

namespace qel {

namespace {

// The designs' own doubles; several differ from the exact values in the last digit.
constexpr double c1 = 0.49000000953674316;
constexpr double c2 = 0.47999998927116394;
constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
constexpr double HALF_PI = 1.5707963267948966;
constexpr double INV_TWO_PI = 0.15915494309189535;
// P2 is pi squared and P4 is pi to the fourth; x2 marks the double and h the half.
constexpr double P2 = 9.869604401089358;
constexpr double P2x2 = 19.739208802178716;
constexpr double P2h = 4.93480220054468;
constexpr double P4 = 97.40909103400243;
constexpr double P4h = 48.7045455170012;
constexpr double P4x2 = 194.8181820680049;
constexpr double H_UP = 0.5000000000000001;
constexpr double H_DN = 0.4999999999999999;
constexpr double TWO_UP = 2.0000000000000004;

// Unnormalised coefficients of one design.
struct COrlimCoeffs {
    // The designs return these by position, so the field order must match their return lists.
    double b0, b1, b2, a0, a1, a2;
};

inline double clampTo(double x, double c) { return x >= c ? c : x; }
inline double sq(double x) { return x * x; }

// Peaking, matched at the lower band edge.
COrlimCoeffs peakLowerEdge(double G0, double wl, double GB, double w0, double G) {
    // The tangent of pi * w0 has its pole at w0 = 0.5, so the centre stops near 0.49; the edge
    // stops lower, near 0.48, to stay under a clamped centre.
    w0 = clampTo(w0, c1);
    wl = clampTo(wl, c2);
    const double A = G0 * G0, B = GB * GB, C = G * G;
    const double L = sq(TWO_PI * wl), W = sq(TWO_PI * w0), E = C - A;
    const double X = (B - C) * L * (W * W + P4);
    const double Y = E * W * L * P2x2;
    const double Z = (A - B) * P2 * (L * L + W * W);
    // R is the squared gain of the analog peak at half the sample rate, with the bandwidth fixed
    // by the gain GB at wl. X, Y and Z are the expanded terms of that fraction.
    const double R = (Z * C + B * Y + X * A) / (Y + Z + X);
    const double m = std::sqrt(R);
    const double t = std::tan(PI * w0), u = std::tan(INV_TWO_PI * W);
    const double T = t * t, V = 1.0 / (u * u * E);
    const double U = std::fabs(u * u * V) * std::sqrt((C - R) * E);
    const double o = U * T, V2 = V * (A - R);
    const double D = (-2.0 - V2 * T) + 2.0 * U;
    const double s = std::sqrt(D) * std::fabs(t);
    const double k = std::sqrt(T * R * D + (2.0 * (G0 - m) * m - V2 * E * o) * o);
    const double p = o * G0 + m, q = o * G0 - m;
    // At 0 Hz the coefficient sums are 4 * o * G0 over 4 * o, so the gain is G0; at half the
    // sample rate the alternating sums are 4 * m over 4, so it is m.
    return {p + k, 2.0 * q, p - k, o + 1.0 + s, 2.0 * o - 2.0, (o + 1.0) - s};
}

// Peaking, prewarped on twice the normalised frequency.
COrlimCoeffs peakPrewarped(double G0, double wl, double GB, double w0, double G) {
    double x = clampTo(2.0 * w0, 0.99), y = clampTo(2.0 * wl, 0.98);
    if (std::fabs(x - 0.5) < 0.01) {
        x = 0.99 * x;
        y = 0.99 * y;
    }
    const double A = G0 * G0, C = G * G, B = GB * GB;
    const double X2 = x * x, Y2 = y * y, X4 = X2 * X2;
    const double S8 = (C - B) * Y2;
    const double S9 = S8 * (X4 + 1.0);
    const double S15 = (B - A) * (Y2 * Y2 + X4);
    const double E = A - C;
    const double S17 = Y2 * E * (2.0 * X2);
    const double S8p = S8 * (4.0 * X4 + 0.25);
    const double S5 = S15 + S17, S14 = B * S17 + C * S15;
    // Squared analog gains at a quarter (R0) and at half (R1) of the sample rate.
    const double R0 = (S14 + S8p * A) / (S5 + S8p);
    const double R1 = (S9 * A + S14) / (S5 + S9);
    const double Z = R1 - C;
    const double I = 1.0 / ((R0 - C) * Z);
    const double T = sq(std::tan(HALF_PI * x));
    const double gq = std::sqrt(E / Z);
    const double h = std::sqrt(R1) * gq;
    const double Zp = Z * T;
    const double P = (A - R0) * T * Zp + (R1 - R0) * E;
    const double Q = -E * (2.0 * Zp);
    const double K = (R0 - C) * gq * (2.0 * Zp);
    // r0 and r1 are solved so that the squared gain at a quarter of the sample rate comes out as
    // R0.
    const double r0 = std::sqrt(I * (std::sqrt(R1) * G0 * K + C * P + R0 * Q));
    const double r1 = std::sqrt(I * (K + P + Q));
    const double p = T * G0 + h;
    return {p + r0, 2.0 * (T * G0 - h), p - r0, gq + T + r1, 2.0 * (T - gq), (gq + T) - r1};
}

// Peaking, parametrised by the bandwidth.
COrlimCoeffs peakBandwidth(double G0, double G, double GB, double w0, double dw) {
    // The fabs calls let boosts and cuts share the formulas, since the differences between A, B
    // and C change sign when G drops below 1.
    const double A = G0 * G0, C = G * G, B = GB * GB, F = std::fabs(B - A);
    const double H = sq(TWO_PI * w0) - P2;
    const double M = std::fabs(C - B) * H * H;
    const double N = F * P2 * sq(TWO_PI * dw);
    const double R = (M * A + N * C) / (M + N);
    const double m = std::sqrt(R), J = std::fabs(B - R);
    const double t = std::tan(PI * w0), v = std::tan(PI * dw);
    const double K = t * t * std::sqrt(std::fabs(C - R) / std::fabs(C - A));
    const double vb = (std::sqrt(F / J) * K + 1.0) * v;
    const double S = 2.0 * K;
    const double P = (std::sqrt(F * J) - std::fabs(B - m * G0)) * S + vb * vb * J;
    const double Q = (std::fabs(C - m * G0) - std::sqrt(std::fabs(C - R) * std::fabs(C - A))) * S;
    const double Vi = 1.0 / std::fabs(C - B);
    const double r0 = std::sqrt(Vi * (Q * B + C * P)), r1 = std::sqrt(Vi * (P + Q));
    const double p = m + G0 * K;
    return {r0 + p, -2.0 * (m - G0 * K), p - r0, r1 + K + 1.0, S - 2.0, (K + 1.0) - r1};
}

// Band pass, matched at the lower band edge.
COrlimCoeffs bandLowerEdge(double w, double wl) {
    w = clampTo(w, c1);
    wl = clampTo(wl, c2);
    const double L = sq(TWO_PI * wl), W = sq(TWO_PI * w);
    const double P = W * P2x2 * L;
    const double Q = (L * L + W * W) * (-P2h);
    // This is the fraction from peakLowerEdge with G0 = 0, G = 1 and GB squared = 0.5 put in, so
    // the band edge lies at half power.
    const double R = (H_UP * P + Q) / ((-H_DN * W * W - P4h) * L + P + Q);
    const double m = std::sqrt(R);
    const double t = std::tan(PI * w), u = std::tan(INV_TWO_PI * W);
    const double T = t * t, V = 1.0 / (u * u);
    const double U = u * u * V * std::sqrt(1.0 - R);
    const double o = U * T, V2 = -R * V;
    const double D = (-2.0 - V2 * T) + 2.0 * U;
    const double s = std::sqrt(D) * std::fabs(t);
    const double k = std::sqrt(T * R * D + (-2.0 * R - o * V2) * o);
    return {k + m, -2.0 * m, m - k, o + 1.0 + s, 2.0 * o - 2.0, (o + 1.0) - s};
}

// Band pass, prewarped on twice the normalised frequency.
COrlimCoeffs bandPrewarped(double rate, double f, double bw) {
    const double x = 2.0 * f / rate;
    double p = clampTo(std::exp2(-bw / 2.0) * x, 0.98), q = clampTo(x, 0.99);
    if (std::fabs(q - 0.5) < 0.01) {
        p = 0.99 * p;
        q = 0.99 * q;
    }
    const double P2q = p * p, Q2 = q * q, Q4 = Q2 * Q2;
    const double S11 = -2.0 * P2q * Q2;
    const double S9 = H_UP * (Q4 + P2q * P2q);
    const double S10 = S11 + S9, S9p = S9 + H_UP * S11;
    const double T = sq(std::tan(HALF_PI * q));
    const double R0 = S9p / (S10 + H_DN * P2q * (4.0 * Q4 + 0.25));
    const double R1 = S9p / (S10 + H_DN * P2q * (Q4 + 1.0));
    const double Z = R1 - 1.0;
    const double gq = std::sqrt(-1.0 / Z);
    const double h = T * Z;
    const double I = 1.0 / (Z * (R0 - 1.0));
    const double h2 = 2.0 * h;
    const double P = (R0 - R1) - R0 * T * h;
    const double r0 = std::sqrt(I * (P + h2 * R0));
    const double r1 = std::sqrt(I * (P + (R0 - 1.0) * h2 * gq + h2));
    const double n = std::sqrt(R1) * gq;
    // The numerator sums to 0, which blocks 0 Hz.
    return {r0 + n, -2.0 * n, n - r0, T + gq + r1, 2.0 * (T - gq), (T + gq) - r1};
}

// Band pass, parametrised by the bandwidth.
COrlimCoeffs bandBandwidth(double rate, double f, double bw) {
    const double w = clampTo(f / rate, 0.5);
    // The upper edge is capped at half the sample rate before the width is taken: w = 0.4 and bw =
    // 2 give 0.5 - 0.2 = 0.3, not 0.6.
    const double wh = clampTo(std::exp2(bw / 2.0) * w, 0.5);
    const double dw = wh - std::exp2(-bw / 2.0) * w;
    const double H = sq(TWO_PI * w) - P2;
    const double X = P4x2 * dw * dw;
    const double t = std::tan(PI * w), v = std::tan(PI * dw);
    const double R = X / (H_DN * H * H + X);
    const double D8 = std::fabs(H_UP - R);
    const double K = t * t * std::sqrt(std::fabs(1.0 - R));
    const double vb = (std::sqrt(H_UP / D8) * K + 1.0) * v;
    const double S = 2.0 * K;
    const double P = (std::sqrt(H_UP * D8) - H_UP) * S + vb * vb * D8;
    const double Q = (1.0 - std::sqrt(std::fabs(1.0 - R))) * S;
    const double m = std::sqrt(R);
    const double r1 = std::sqrt(TWO_UP * (P + Q)), r0 = std::sqrt(TWO_UP * (H_UP * Q + P));
    return {r0 + m, -2.0 * m, m - r0, K + 1.0 + r1, S - 2.0, (K + 1.0) - r1};
}

// The six designs (type 0..5); `gain` is an amplitude ratio, `bw` octaves.
COrlimCoeffs orlimDesign(int32_t type, double rate, double freq, double gain, double bw) {
    const double w = freq / rate;
    // Half the octaves lie on either side of the centre: bw = 2 gives 0.5 here and a factor of 2
    // for the upper edge.
    const double lower = std::exp2(-bw / 2.0);
    // The peaking designs take a gain of 1 as 0.999 (no division by zero).
    const double G = std::fabs(gain - 1.0) < 0.001 ? 0.999 : gain;
    // The band edges of the peaking designs sit at half the peak's decibels, so a gain of 4 gives
    // 2.
    const double GB = std::sqrt(G);
    switch (type) {
        case 0:
            return peakLowerEdge(1.0, lower * w, GB, w, G);
        case 1:
            return peakPrewarped(1.0, lower * w, GB, w, G);
        case 2:
            return peakBandwidth(1.0, G, GB, w, w * (std::exp2(bw / 2.0) - lower));
        case 3:
            return bandLowerEdge(w, lower * w);
        case 4:
            return bandPrewarped(rate, freq, bw);
        // init admits 0 to 5, so this is type 5.
        default:
            return bandBandwidth(rate, freq, bw);
    }
}

}  // namespace

CErrorTrace* CAudioFilterOrlimGen::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_type = getAttrInt("type");
    if (m_type < 0 || m_type > 5)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioFilterOrlimGen_init_InvalidType Invalid filter type '%1' specified.",
                             getAttrString("type"));
    return nullptr;
}

void CAudioFilterOrlimGen::calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points,
                                      CDCDAWContext* context, double sampleRate) {
    static const CString kFreq("freq"), kGain("gain"), kBw("bw");
    double f = 0.0, g = 0.0, bw = 0.0;
    // A missing point leaves the list as it was, so the filter gains no section.
    if (!points.find(kFreq, f) || !points.find(kGain, g) || !points.find(kBw, bw)) return;
    // A centre above half the sample rate adds nothing: at a rate of 48000, 30000 is dropped and
    // 24000 is kept.
    if (sampleRate < 2.0 * f) return;
    COrlimCoeffs c = orlimDesign(m_type, sampleRate, f, g, bw);
    // Type 3 is designed for a peak of 1; scaling the numerator alone multiplies the whole
    // response by the gain.
    if (m_type == 3) {
        c.b0 *= g;
        c.b1 *= g;
        c.b2 *= g;
    }
    CAudioFilterSection* s = appendSection(list, c.b0, c.b1, c.b2, c.a0, c.a1, c.a2);
    s->kernels = context ? context->getFilterWorkspace()->getBiquadKernels() : nullptr;
}

}  // namespace qel
