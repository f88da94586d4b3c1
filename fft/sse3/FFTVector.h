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

// Two complex values j, j+1 in pair-split form: (re_j, re_j+1), (im_j, im_j+1).
struct CPair {
  __m128d re;
  __m128d im;
};

// One complex value in interleaved form: (re, im).
struct COne {
  __m128d v;
};

QEL_FFT_INLINE CPair operator+(CPair a, CPair b) {
  return {_mm_add_pd(a.re, b.re), _mm_add_pd(a.im, b.im)};
}
QEL_FFT_INLINE CPair operator-(CPair a, CPair b) {
  return {_mm_sub_pd(a.re, b.re), _mm_sub_pd(a.im, b.im)};
}
QEL_FFT_INLINE COne operator+(COne a, COne b) { return {_mm_add_pd(a.v, b.v)}; }
QEL_FFT_INLINE COne operator-(COne a, COne b) { return {_mm_sub_pd(a.v, b.v)}; }

QEL_FFT_INLINE __m128d negLane1() { return _mm_set_pd(-0.0, 0.0); }
QEL_FFT_INLINE __m128d negLane0() { return _mm_set_pd(0.0, -0.0); }
QEL_FFT_INLINE __m128d swapLanes(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

// Multiplication by -i (forward) or +i (inverse).
template <bool Inv>
QEL_FFT_INLINE CPair rotate(CPair a) {
  const __m128d zero = _mm_setzero_pd();
  if (Inv) return {_mm_sub_pd(zero, a.im), a.re};
  return {a.im, _mm_sub_pd(zero, a.re)};
}
template <bool Inv>
QEL_FFT_INLINE COne rotate(COne a) {
  return {_mm_xor_pd(swapLanes(a.v), Inv ? negLane0() : negLane1())};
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

// a times w (forward) or times conj(w) (inverse); w = (cos, -sin) pairs as stored in the tables.
template <bool Inv>
QEL_FFT_INLINE CPair cmul(CPair a, __m128d wr, __m128d wi) {
  if (Inv) {
    return {_mm_add_pd(_mm_mul_pd(a.re, wr), _mm_mul_pd(a.im, wi)),
            _mm_sub_pd(_mm_mul_pd(a.im, wr), _mm_mul_pd(a.re, wi))};
  }
  return {_mm_sub_pd(_mm_mul_pd(a.re, wr), _mm_mul_pd(a.im, wi)),
          _mm_add_pd(_mm_mul_pd(a.re, wi), _mm_mul_pd(a.im, wr))};
}

// a times the interleaved factor w = (c, d) = c + i d (forward) or its conjugate (inverse).
template <bool Inv>
QEL_FFT_INLINE COne cmul(COne a, __m128d w) {
  const __m128d re = _mm_unpacklo_pd(w, w);
  __m128d im = _mm_unpackhi_pd(w, w);
  if (Inv) im = _mm_xor_pd(im, _mm_set1_pd(-0.0));
  return {_mm_addsub_pd(_mm_mul_pd(a.v, re), _mm_mul_pd(swapLanes(a.v), im))};
}

// 4-point DFT in place: y[p] <- sum_q y[q] W4^(+-pq).
template <bool Inv, typename T>
QEL_FFT_INLINE void dft4(T* y) {
  const T t0 = y[0] + y[2];
  const T t1 = y[0] - y[2];
  const T t2 = y[1] + y[3];
  const T t3 = rotate<Inv>(y[1] - y[3]);
  y[0] = t0 + t2;
  y[1] = t1 + t3;
  y[2] = t0 - t2;
  y[3] = t1 - t3;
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
// Stores a pair-split value as two interleaved complex values.
QEL_FFT_INLINE void storePairInterleaved(double* p, CPair a) {
  _mm_storeu_pd(p, _mm_unpacklo_pd(a.re, a.im));
  _mm_storeu_pd(p + 2, _mm_unpackhi_pd(a.re, a.im));
}
// Loads two interleaved complex values as one pair-split value.
QEL_FFT_INLINE CPair loadInterleavedPair(const double* p) {
  const __m128d a = _mm_loadu_pd(p);
  const __m128d b = _mm_loadu_pd(p + 2);
  return {_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)};
}

}  // namespace
}  // namespace sse3
}  // namespace fft
}  // namespace qel
