// Vector helpers of the SSE builds: complex values in two forms and the radix-4 and radix-8
// butterflies on them. Private to the files of this folder, internal linkage only, so no copy of
// these functions can be shared with an object built with other flags.
#pragma once

#include "fft/sse/FFTSseBuild.h"

#include <pmmintrin.h>

#include <cstdint>

#define QEL_FFT_INLINE static inline __attribute__((always_inline))

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {
namespace {

// sqrt(1/2) rounded to nearest (fixed kernels, column passes).
constexpr double kSqrtHalf = 0.7071067811865476;

#include "fft/FFTVector128.inc"

QEL_FFT_INLINE CPair operator*(CPair a, __m128d f) { return {_mm_mul_pd(a.re, f), _mm_mul_pd(a.im, f)}; }
QEL_FFT_INLINE COne operator*(COne a, __m128d f) { return {_mm_mul_pd(a.v, f)}; }

// Multiplication by -i (forward) or +i (inverse).
template <bool Inv>
QEL_FFT_INLINE CPair rotate(CPair a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    if (Inv) return {_mm_xor_pd(a.im, sign), a.re};
    return {a.im, _mm_xor_pd(a.re, sign)};
}

// Multiplication by e^(-i pi/4) (forward) or e^(+i pi/4) (inverse), c = (sqrt 1/2, sqrt 1/2).
template <bool Inv>
QEL_FFT_INLINE CPair rotate8(CPair a, __m128d c) {
    if (Inv) return {_mm_mul_pd(_mm_sub_pd(a.re, a.im), c), _mm_mul_pd(_mm_add_pd(a.im, a.re), c)};
    return {_mm_mul_pd(_mm_add_pd(a.re, a.im), c), _mm_mul_pd(_mm_sub_pd(a.im, a.re), c)};
}
template <bool Inv>
QEL_FFT_INLINE COne rotate8(COne a, __m128d c) {
    return {_mm_mul_pd(_mm_add_pd(a.v, rotate<Inv>(a).v), c)};
}

// 8-point DFT in place on values in class order: the even outputs are the 4-point DFT of the
// sums; the odd ones combine e = d0 -+ i d2, f = d0 +- i d2, g = d1 -+ i d3, h = d1 +- i d3 with
// the rotations by W8 and W8^3. c = (sqrt 1/2, sqrt 1/2).
template <bool Inv, typename T>
QEL_FFT_INLINE void dft8(T* y, __m128d c) {
    T s[4];
    T d[4];
    for (int n = 0; n < 4; ++n) {
        s[n] = y[n] + y[n + 4];
        d[n] = y[n] - y[n + 4];
    }
    dft4<Inv>(s);
    const T r2 = rotate<Inv>(d[2]);
    const T r3 = rotate<Inv>(d[3]);
    const T e = d[0] + r2;
    const T f = d[0] - r2;
    const T g = d[1] + r3;
    const T h = d[1] - r3;
    const T w1g = (g + rotate<Inv>(g)) * c;
    const T w3h = (h - rotate<Inv>(h)) * _mm_xor_pd(c, _mm_set1_pd(-0.0));
    y[0] = s[0];
    y[2] = s[1];
    y[4] = s[2];
    y[6] = s[3];
    y[1] = e + w1g;
    y[5] = e - w1g;
    y[3] = f + w3h;
    y[7] = f - w3h;
}

// The same with c = sqrt(1/2) rounded to nearest.
template <bool Inv, typename T>
QEL_FFT_INLINE void dft8(T* y) {
    dft8<Inv>(y, _mm_set1_pd(kSqrtHalf));
}

template <bool Inv, int R, typename T>
QEL_FFT_INLINE void dft(T* y, __m128d c) {
    if constexpr (R == 4) {
        (void)c;
        dft4<Inv>(y);
    } else {
        dft8<Inv>(y, c);
    }
}

// Position of class q within a group of R values (bit reversal of log2 R bits).
template <int R>
QEL_FFT_INLINE int classPosition(int q) {
    constexpr int kRev4[4] = {0, 2, 1, 3};
    constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return R == 4 ? kRev4[q] : kRev8[q];
}

QEL_FFT_INLINE CPair loadPair(const double* p) { return {_mm_load_pd(p), _mm_load_pd(p + 2)}; }
QEL_FFT_INLINE void storePair(double* p, CPair a) {
    _mm_store_pd(p, a.re);
    _mm_store_pd(p + 2, a.im);
}
}  // namespace
}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
