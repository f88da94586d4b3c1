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

QEL_FFT_INLINE CPair loadPair(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
QEL_FFT_INLINE void storePair(double* p, CPair a) {
  _mm_storeu_pd(p, a.re);
  _mm_storeu_pd(p + 2, a.im);
}

}  // namespace
}  // namespace sse3
}  // namespace fft
}  // namespace qel
