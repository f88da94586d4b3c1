// Vector helpers of the baseline build: complex values in two forms and the radix-4 and radix-8
// butterflies on them. Private to the files of this folder (internal linkage only, so no copy of
// these functions can be shared with an object built with other flags).
#pragma once

#ifndef QEL_FFT_BUILD_SSE3
#error "fft/sse3/FFTVector.h belongs to the baseline build only"
#endif

#include <pmmintrin.h>

#include <cstdint>

#define QEL_FFT_INLINE static inline __attribute__((always_inline))

namespace qel {
namespace fft {
namespace sse3 {
namespace {

constexpr double kSqrtHalf = 0.7071067811865476;

#include "fft/FFTVector128.inc"

// Multiplication by -i (forward) or +i (inverse).
template <bool Inv>
QEL_FFT_INLINE CPair rotate(CPair a) {
    const __m128d zero = _mm_setzero_pd();
    if (Inv) return {_mm_sub_pd(zero, a.im), a.re};
    return {a.im, _mm_sub_pd(zero, a.re)};
}

// Multiplication by e^(-i pi/4) (forward) or e^(+i pi/4) (inverse).
template <bool Inv>
QEL_FFT_INLINE CPair rotate8(CPair a) {
    const __m128d c = _mm_set1_pd(kSqrtHalf);
    if (Inv) return {_mm_mul_pd(_mm_sub_pd(a.re, a.im), c), _mm_mul_pd(_mm_add_pd(a.im, a.re), c)};
    return {_mm_mul_pd(_mm_add_pd(a.re, a.im), c), _mm_mul_pd(_mm_sub_pd(a.im, a.re), c)};
}
template <bool Inv>
QEL_FFT_INLINE COne rotate8(COne a) {
    const __m128d c = _mm_set1_pd(kSqrtHalf);
    const __m128d t = _mm_add_pd(a.v, _mm_xor_pd(swapLanes(a.v), Inv ? negLane0() : negLane1()));
    return {_mm_mul_pd(t, c)};
}

// 8-point DFT in place.
template <bool Inv, typename T>
QEL_FFT_INLINE void dft8(T* y) {
    T s[4];
    T d[4];
    for (int n = 0; n < 4; ++n) {
        s[n] = y[n] + y[n + 4];
        d[n] = y[n] - y[n + 4];
    }
    d[1] = rotate8<Inv>(d[1]);
    d[2] = rotate<Inv>(d[2]);
    d[3] = rotate<Inv>(rotate8<Inv>(d[3]));
    dft4<Inv>(s);
    dft4<Inv>(d);
    for (int k = 0; k < 4; ++k) {
        y[2 * k] = s[k];
        y[2 * k + 1] = d[k];
    }
}

// The 4- and 8-point DFTs on split pairs, with every rotation by -i or +i (and the sign of the
// 135 degree one) taken into the additions that follow, so that no negation is computed.
template <bool Inv>
QEL_FFT_INLINE void dft4(CPair* y) {
    const CPair t0 = y[0] + y[2];
    const CPair t1 = y[0] - y[2];
    const CPair t2 = y[1] + y[3];
    const CPair t3 = y[1] - y[3];
    y[0] = t0 + t2;
    y[2] = t0 - t2;
    // y1 = t1 -+ i t3, y3 = t1 +- i t3.
    const CPair plus = {_mm_add_pd(t1.re, t3.im), _mm_add_pd(t1.im, t3.re)};
    const CPair minus = {_mm_sub_pd(t1.re, t3.im), _mm_sub_pd(t1.im, t3.re)};
    y[1] = Inv ? CPair{minus.re, plus.im} : CPair{plus.re, minus.im};
    y[3] = Inv ? CPair{plus.re, minus.im} : CPair{minus.re, plus.im};
}

// The odd outputs of an 8-point DFT from the differences d_n = y_n - y_(n+4) of its first radix-2
// layer, in place: d[k] becomes output 2k + 1.
template <bool Inv>
QEL_FFT_INLINE void dft8Odd(CPair* d) {
    const __m128d c = _mm_set1_pd(kSqrtHalf);
    // d1 w, d2 w^2 = d2 (-+i) and -(d3 w^3) = d3 (1 +- i) c for w = (1 -+ i) c.
    const CPair e1 = rotate8<Inv>(d[1]);
    const CPair e3 =
        Inv ? CPair{_mm_mul_pd(_mm_add_pd(d[3].re, d[3].im), c), _mm_mul_pd(_mm_sub_pd(d[3].im, d[3].re), c)}
            : CPair{_mm_mul_pd(_mm_sub_pd(d[3].re, d[3].im), c), _mm_mul_pd(_mm_add_pd(d[3].re, d[3].im), c)};
    const CPair plus2 = {_mm_add_pd(d[0].re, d[2].im), _mm_add_pd(d[0].im, d[2].re)};
    const CPair minus2 = {_mm_sub_pd(d[0].re, d[2].im), _mm_sub_pd(d[0].im, d[2].re)};
    const CPair t0 = Inv ? CPair{minus2.re, plus2.im} : CPair{plus2.re, minus2.im};
    const CPair t1 = Inv ? CPair{plus2.re, minus2.im} : CPair{minus2.re, plus2.im};
    const CPair t2 = e1 - e3;
    const CPair t3 = e1 + e3;
    const CPair plus = {_mm_add_pd(t1.re, t3.im), _mm_add_pd(t1.im, t3.re)};
    const CPair minus = {_mm_sub_pd(t1.re, t3.im), _mm_sub_pd(t1.im, t3.re)};
    d[0] = t0 + t2;
    d[2] = t0 - t2;
    d[1] = Inv ? CPair{minus.re, plus.im} : CPair{plus.re, minus.im};
    d[3] = Inv ? CPair{plus.re, minus.im} : CPair{minus.re, plus.im};
}

template <bool Inv>
QEL_FFT_INLINE void dft8(CPair* y) {
    CPair s[4];
    CPair d[4];
    for (int n = 0; n < 4; ++n) {
        s[n] = y[n] + y[n + 4];
        d[n] = y[n] - y[n + 4];
    }
    dft4<Inv>(s);
    dft8Odd<Inv>(d);
    for (int k = 0; k < 4; ++k) {
        y[2 * k] = s[k];
        y[2 * k + 1] = d[k];
    }
}

QEL_FFT_INLINE CPair loadPair(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
QEL_FFT_INLINE void storePair(double* p, CPair a) {
    _mm_storeu_pd(p, a.re);
    _mm_storeu_pd(p + 2, a.im);
}

}  // namespace
}  // namespace sse3
}  // namespace fft
}  // namespace qel
