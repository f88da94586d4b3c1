// A long double evaluation of the six matched second-order designs of the
// Orlim generator, transcribed from the design formulas independently of the
// code under test, and the response of a section at one frequency.
#pragma once

#include <cmath>

namespace orlimref {

using LD = long double;

// Computes the coefficients of a second-order section from a design type, a rate, a frequency, a
// linear gain and a width in octaves, and measures its response. refDesign turns the request into
// normalised frequencies and gains and calls one of six design functions, three peaks and three
// bands; refGainDb evaluates what comes back. The designs work on squared gains: a peak has 1 at
// zero frequency, GB squared at the edge and G squared at the centre, a band 0, 1/2 and 1. a0 is
// not scaled to 1, so divide by it before comparing single coefficients.
struct RefCoeffs {
    LD b0, b1, b2, a0, a1, a2;
};

// Only the upper end is limited; a smaller value comes back unchanged, and so does a NaN, since
// its comparison is false.
inline LD clampTo(LD x, LD c) { return x >= c ? c : x; }
inline LD sq(LD x) { return x * x; }

constexpr LD kPi = 3.141592653589793238462643383279502884L;

// R is the squared gain at half the sample rate, and m its root. The b and the a coefficients both
// sum to 4 * o, which gives gain 1 at zero frequency; their alternating sums are 4 * m and 4,
// which gives m at the top. G must not be 1, because V divides by E.
inline RefCoeffs refPeakLowerEdge(LD wl, LD GB, LD w0, LD G) {
    w0 = clampTo(w0, 0.49000000953674316L);
    wl = clampTo(wl, 0.47999998927116394L);
    const LD A = 1, B = GB * GB, C = G * G, L = sq(2 * kPi * wl), W = sq(2 * kPi * w0), E = C - A;
    const LD X = (B - C) * L * (W * W + sq(sq(kPi)));
    const LD Y = E * W * L * 2 * sq(kPi);
    const LD Z = (A - B) * sq(kPi) * (L * L + W * W);
    const LD R = (Z * C + B * Y + X * A) / (Y + Z + X), m = std::sqrt(R);
    const LD t = std::tan(kPi * w0), u = std::tan(W / (2 * kPi)), T = t * t, V = 1 / (u * u * E);
    const LD U = std::fabs(u * u * V) * std::sqrt((C - R) * E), o = U * T, V2 = V * (A - R);
    const LD D = (-2 - V2 * T) + 2 * U, s = std::sqrt(D) * std::fabs(t);
    const LD k = std::sqrt(T * R * D + (2 * (1 - m) * m - V2 * E * o) * o);
    const LD p = o + m, q = o - m;
    return {p + k, 2 * q, p - k, o + 1 + s, 2 * o - 2, (o + 1) - s};
}

inline RefCoeffs refPeakPrewarped(LD wl, LD GB, LD w0, LD G) {
    LD x = clampTo(2 * w0, 0.99L), y = clampTo(2 * wl, 0.98L);
    if (std::fabs(x - 0.5L) < 0.01L) {
        x *= 0.99L;
        y *= 0.99L;
    }
    const LD A = 1, C = G * G, B = GB * GB, X2 = x * x, Y2 = y * y, X4 = X2 * X2;
    const LD S8 = (C - B) * Y2, S9 = S8 * (X4 + 1), S15 = (B - A) * (Y2 * Y2 + X4), E = A - C;
    const LD S17 = Y2 * E * (2 * X2), S8p = S8 * (4 * X4 + 0.25L), S5 = S15 + S17, S14 = B * S17 + C * S15;
    const LD R0 = (S14 + S8p * A) / (S5 + S8p), R1 = (S9 * A + S14) / (S5 + S9);
    const LD Z = R1 - C, I = 1 / ((R0 - C) * Z), T = sq(std::tan(kPi / 2 * x));
    const LD gq = std::sqrt(E / Z), h = std::sqrt(R1) * gq, Zp = Z * T;
    const LD P = (A - R0) * T * Zp + (R1 - R0) * E, Q = -E * (2 * Zp), K = (R0 - C) * gq * (2 * Zp);
    const LD r0 = std::sqrt(I * (std::sqrt(R1) * K + C * P + R0 * Q)), r1 = std::sqrt(I * (K + P + Q));
    const LD p = T + h;
    return {p + r0, 2 * (T - h), p - r0, gq + T + r1, 2 * (T - gq), (gq + T) - r1};
}

// Takes the width dw in place of an edge frequency. Absolute differences let the same formulas
// serve boosts and cuts. G must not be 1 here either, as C - A and C - B are divisors.
inline RefCoeffs refPeakBandwidth(LD G, LD GB, LD w0, LD dw) {
    const LD A = 1, C = G * G, B = GB * GB, F = std::fabs(B - A);
    const LD H = sq(2 * kPi * w0) - sq(kPi), M = std::fabs(C - B) * H * H, N = F * sq(kPi) * sq(2 * kPi * dw);
    const LD R = (M * A + N * C) / (M + N), m = std::sqrt(R), J = std::fabs(B - R);
    const LD t = std::tan(kPi * w0), v = std::tan(kPi * dw);
    const LD K = t * t * std::sqrt(std::fabs(C - R) / std::fabs(C - A));
    const LD vb = (std::sqrt(F / J) * K + 1) * v, S = 2 * K;
    const LD P = (std::sqrt(F * J) - std::fabs(B - m)) * S + vb * vb * J;
    const LD Q = (std::fabs(C - m) - std::sqrt(std::fabs(C - R) * std::fabs(C - A))) * S;
    const LD Vi = 1 / std::fabs(C - B), r0 = std::sqrt(Vi * (Q * B + C * P)), r1 = std::sqrt(Vi * (P + Q));
    const LD p = m + K;
    return {r0 + p, -2 * (m - K), p - r0, r1 + K + 1, S - 2, (K + 1) - r1};
}

// This is refPeakLowerEdge with the squared gains 0, 1/2 and 1 put in. The b coefficients sum to
// 0, so zero frequency is blocked, and the centre gain stays 1 until refDesign scales it.
inline RefCoeffs refBandLowerEdge(LD w, LD wl) {
    w = clampTo(w, 0.49000000953674316L);
    wl = clampTo(wl, 0.47999998927116394L);
    const LD L = sq(2 * kPi * wl), W = sq(2 * kPi * w), P = W * 2 * sq(kPi) * L;
    const LD Q = (L * L + W * W) * (-sq(kPi) / 2);
    const LD R = (P / 2 + Q) / ((-W * W / 2 - sq(sq(kPi)) / 2) * L + P + Q), m = std::sqrt(R);
    const LD t = std::tan(kPi * w), u = std::tan(W / (2 * kPi)), T = t * t, V = 1 / (u * u);
    const LD U = u * u * V * std::sqrt(1 - R), o = U * T, V2 = -R * V;
    const LD D = (-2 - V2 * T) + 2 * U, s = std::sqrt(D) * std::fabs(t);
    const LD k = std::sqrt(T * R * D + (-2 * R - o * V2) * o);
    return {k + m, -2 * m, m - k, o + 1 + s, 2 * o - 2, (o + 1) - s};
}

inline RefCoeffs refBandPrewarped(LD rate, LD f, LD bw) {
    const LD x = 2 * f / rate;
    LD p = clampTo(std::exp2(-bw / 2) * x, 0.98L), q = clampTo(x, 0.99L);
    if (std::fabs(q - 0.5L) < 0.01L) {
        p *= 0.99L;
        q *= 0.99L;
    }
    const LD P2q = p * p, Q2 = q * q, Q4 = Q2 * Q2, S11 = -2 * P2q * Q2, S9 = (Q4 + P2q * P2q) / 2;
    const LD S10 = S11 + S9, S9p = S9 + S11 / 2, T = sq(std::tan(kPi / 2 * q));
    const LD R0 = S9p / (S10 + P2q * (4 * Q4 + 0.25L) / 2), R1 = S9p / (S10 + P2q * (Q4 + 1) / 2);
    const LD Z = R1 - 1, gq = std::sqrt(-1 / Z), h = T * Z, I = 1 / (Z * (R0 - 1)), h2 = 2 * h;
    const LD P = (R0 - R1) - R0 * T * h;
    const LD r0 = std::sqrt(I * (P + h2 * R0)), r1 = std::sqrt(I * (P + (R0 - 1) * h2 * gq + h2));
    const LD n = std::sqrt(R1) * gq;
    return {r0 + n, -2 * n, n - r0, T + gq + r1, 2 * (T - gq), (T + gq) - r1};
}

inline RefCoeffs refBandBandwidth(LD rate, LD f, LD bw) {
    const LD w = clampTo(f / rate, 0.5L), wh = clampTo(std::exp2(bw / 2) * w, 0.5L);
    // An upper edge cut at half the sample rate narrows dw: f / rate = 0.4 with bw = 1 gives
    // 0.566, cut to 0.5, less the lower edge 0.283, so dw is 0.217.
    const LD dw = wh - std::exp2(-bw / 2) * w;
    const LD H = sq(2 * kPi * w) - sq(kPi), X = 2 * sq(sq(kPi)) * dw * dw;
    const LD t = std::tan(kPi * w), v = std::tan(kPi * dw);
    const LD R = X / (H * H / 2 + X), D8 = std::fabs(0.5L - R), K = t * t * std::sqrt(std::fabs(1 - R));
    const LD vb = (std::sqrt(0.5L / D8) * K + 1) * v, S = 2 * K;
    const LD P = (std::sqrt(D8 / 2) - 0.5L) * S + vb * vb * D8, Q = (1 - std::sqrt(std::fabs(1 - R))) * S;
    const LD m = std::sqrt(R), r1 = std::sqrt(2 * (P + Q)), r0 = std::sqrt(2 * (Q / 2 + P));
    return {r0 + m, -2 * m, m - r0, K + 1 + r1, S - 2, (K + 1) - r1};
}

inline RefCoeffs refDesign(int type, LD rate, LD f, LD g, LD bw) {
    const LD w = f / rate, lower = std::exp2(-bw / 2);
    // A gain within 0.001 of 1 becomes 0.999, since the peak formulas divide by G * G - 1. GB is
    // half of G in decibels: g = 4 gives GB = 2.
    const LD G = std::fabs(g - 1) < 0.001L ? 0.999L : g, GB = std::sqrt(G);
    RefCoeffs c{};
    switch (type) {
        case 0:
            return refPeakLowerEdge(lower * w, GB, w, G);
        case 1:
            return refPeakPrewarped(lower * w, GB, w, G);
        case 2:
            return refPeakBandwidth(G, GB, w, w * (std::exp2(bw / 2) - lower));
        case 3:
            c = refBandLowerEdge(w, lower * w);
            c.b0 *= g;
            c.b1 *= g;
            c.b2 *= g;
            return c;
        case 4:
            return refBandPrewarped(rate, f, bw);
        default:
            return refBandBandwidth(rate, f, bw);
    }
}

// |H| in dB at `freq`.
inline LD refGainDb(const RefCoeffs& c, LD rate, LD freq) {
    const LD wn = 2 * kPi * freq / rate;
    const LD nr = c.b0 + c.b1 * std::cos(wn) + c.b2 * std::cos(2 * wn),
             ni = -c.b1 * std::sin(wn) - c.b2 * std::sin(2 * wn);
    const LD dr = c.a0 + c.a1 * std::cos(wn) + c.a2 * std::cos(2 * wn),
             di = -c.a1 * std::sin(wn) - c.a2 * std::sin(2 * wn);
    // A common factor in all six coefficients cancels in this ratio, so a0 needs no scaling first.
    return 10 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

}  // namespace orlimref
