// Vector helpers of the AVX build: complex values as split quads (four real parts, four
// imaginary parts) and as interleaved duos (two complex values per vector), the 4- and 8-point
// DFTs on both, and the pass schedule of the complex core. Private to the files of this folder
// (internal linkage only, so no copy of these functions can be shared with an object built with
// other flags).
#pragma once

#ifndef QEL_FFT_BUILD_AVX
#error "fft/avx/FFTVector.h belongs to the AVX build only"
#endif

#include <immintrin.h>

#include <cstdint>

#define QEL_FFT_INLINE static inline __attribute__((always_inline))

namespace qel {
namespace fft {
namespace avx {
namespace {

// sqrt(1/2): the nearest double (column stages, fixed kernels) and the one below it (the complex
// core and the leaf, whose +-45 degree rotations use it).
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrtHalfLow = 0.7071067811865475;

QEL_FFT_INLINE __m256d negate(__m256d v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }

// ---- Four complex values in split form.
struct CQuad {
    __m256d re;
    __m256d im;
};

QEL_FFT_INLINE CQuad operator+(CQuad a, CQuad b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
QEL_FFT_INLINE CQuad operator-(CQuad a, CQuad b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }

// Times -i (forward) or +i (inverse).
template <bool Inv>
QEL_FFT_INLINE CQuad rotate(CQuad a) {
    if (Inv) return {negate(a.im), a.re};
    return {a.im, negate(a.re)};
}

// Times (1 - i) c (forward) or (1 + i) c (inverse), c about sqrt(1/2).
template <bool Inv>
QEL_FFT_INLINE CQuad rotate8(CQuad a, __m256d c) {
    if (Inv) return {_mm256_mul_pd(_mm256_sub_pd(a.re, a.im), c), _mm256_mul_pd(_mm256_add_pd(a.im, a.re), c)};
    return {_mm256_mul_pd(_mm256_add_pd(a.re, a.im), c), _mm256_mul_pd(_mm256_sub_pd(a.im, a.re), c)};
}

// a times the stored forward factor w = (wr, wi) = (cos, -sin), or times its conjugate.
template <bool Inv>
QEL_FFT_INLINE CQuad cmul(CQuad a, __m256d wr, __m256d wi) {
    if (Inv) {
        return {_mm256_add_pd(_mm256_mul_pd(a.re, wr), _mm256_mul_pd(a.im, wi)),
                _mm256_sub_pd(_mm256_mul_pd(a.im, wr), _mm256_mul_pd(a.re, wi))};
    }
    return {_mm256_sub_pd(_mm256_mul_pd(a.re, wr), _mm256_mul_pd(a.im, wi)),
            _mm256_add_pd(_mm256_mul_pd(a.re, wi), _mm256_mul_pd(a.im, wr))};
}

QEL_FFT_INLINE CQuad loadQuad(const double* p) { return {_mm256_load_pd(p), _mm256_load_pd(p + 4)}; }
QEL_FFT_INLINE CQuad loadQuadU(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
QEL_FFT_INLINE void storeQuad(double* p, CQuad a) {
    _mm256_store_pd(p, a.re);
    _mm256_store_pd(p + 4, a.im);
}
QEL_FFT_INLINE void storeQuadU(double* p, CQuad a) {
    _mm256_storeu_pd(p, a.re);
    _mm256_storeu_pd(p + 4, a.im);
}

// A split quad stored as four interleaved complex values (any 8-byte alignment).
QEL_FFT_INLINE void storeInterleaved(double* p, CQuad a) {
    const __m256d lo = _mm256_unpacklo_pd(a.re, a.im);
    const __m256d hi = _mm256_unpackhi_pd(a.re, a.im);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
}

// ---- Two complex values interleaved in one vector: (re0, im0, re1, im1).
struct CDuo {
    __m256d v;
};

QEL_FFT_INLINE CDuo operator+(CDuo a, CDuo b) { return {_mm256_add_pd(a.v, b.v)}; }
QEL_FFT_INLINE CDuo operator-(CDuo a, CDuo b) { return {_mm256_sub_pd(a.v, b.v)}; }

QEL_FFT_INLINE __m256d swapParts(__m256d v) { return _mm256_permute_pd(v, 0x5); }

// Times -i (forward): sign mask (-0, +0, -0, +0) on the real parts, then the parts exchanged;
// times +i (inverse): the mask on the imaginary parts.
template <bool Inv>
QEL_FFT_INLINE CDuo rotate(CDuo a) {
    const __m256d mask = Inv ? _mm256_setr_pd(0.0, -0.0, 0.0, -0.0) : _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
    return {swapParts(_mm256_xor_pd(a.v, mask))};
}

template <bool Inv>
QEL_FFT_INLINE CDuo rotate8(CDuo a, __m256d c) {
    return {_mm256_mul_pd(_mm256_add_pd(a.v, rotate<Inv>(a).v), c)};
}

// ---- DFTs in place, natural order in and out: y[q] <- sum_p y[p] W^(+-pq).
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

template <bool Inv, typename T>
QEL_FFT_INLINE void dft8(T* y, __m256d c) {
    T u[4];
    T d[4];
    for (int j = 0; j < 4; ++j) {
        u[j] = y[j] + y[j + 4];
        d[j] = y[j] - y[j + 4];
    }
    d[1] = rotate8<Inv>(d[1], c);
    d[2] = rotate<Inv>(d[2]);
    d[3] = rotate<Inv>(rotate8<Inv>(d[3], c));
    dft4<Inv>(u);
    dft4<Inv>(d);
    for (int k = 0; k < 4; ++k) {
        y[2 * k] = u[k];
        y[2 * k + 1] = d[k];
    }
}

// The same on split quads, with every rotation by -i or +i (and the sign of the 135 degree one)
// taken into the additions that follow, so that no negation is computed.
template <bool Inv>
QEL_FFT_INLINE void dft4(CQuad* y) {
    const CQuad t0 = y[0] + y[2];
    const CQuad t1 = y[0] - y[2];
    const CQuad t2 = y[1] + y[3];
    const CQuad t3 = y[1] - y[3];
    y[0] = t0 + t2;
    y[2] = t0 - t2;
    // y1 = t1 -+ i t3, y3 = t1 +- i t3.
    const __m256d pr = _mm256_add_pd(t1.re, t3.im), mr = _mm256_sub_pd(t1.re, t3.im);
    const __m256d pi = _mm256_add_pd(t1.im, t3.re), mi = _mm256_sub_pd(t1.im, t3.re);
    y[1] = Inv ? CQuad{mr, pi} : CQuad{pr, mi};
    y[3] = Inv ? CQuad{pr, mi} : CQuad{mr, pi};
}

template <bool Inv>
QEL_FFT_INLINE void dft8(CQuad* y, __m256d c) {
    CQuad u[4];
    CQuad d[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        u[j] = y[j] + y[j + 4];
        d[j] = y[j] - y[j + 4];
    }
    dft4<Inv>(u);
    // d1 w, d2 w^2 = d2 (-+i) and -(d3 w^3) = d3 (1 +- i) c for w = (1 -+ i) c.
    const CQuad e1 = rotate8<Inv>(d[1], c);
    const CQuad e3 = Inv ? CQuad{_mm256_mul_pd(_mm256_add_pd(d[3].re, d[3].im), c),
                                 _mm256_mul_pd(_mm256_sub_pd(d[3].im, d[3].re), c)}
                         : CQuad{_mm256_mul_pd(_mm256_sub_pd(d[3].re, d[3].im), c),
                                 _mm256_mul_pd(_mm256_add_pd(d[3].re, d[3].im), c)};
    // dft4 of (d0, d1 w, d2 w^2, d3 w^3).
    const __m256d t0r = Inv ? _mm256_sub_pd(d[0].re, d[2].im) : _mm256_add_pd(d[0].re, d[2].im);
    const __m256d t0i = Inv ? _mm256_add_pd(d[0].im, d[2].re) : _mm256_sub_pd(d[0].im, d[2].re);
    const __m256d t1r = Inv ? _mm256_add_pd(d[0].re, d[2].im) : _mm256_sub_pd(d[0].re, d[2].im);
    const __m256d t1i = Inv ? _mm256_sub_pd(d[0].im, d[2].re) : _mm256_add_pd(d[0].im, d[2].re);
    const CQuad t0 = {t0r, t0i};
    const CQuad t1 = {t1r, t1i};
    const CQuad t2 = e1 - e3;
    const CQuad t3 = e1 + e3;
    y[1] = t0 + t2;
    y[5] = t0 - t2;
    const __m256d pr = _mm256_add_pd(t1.re, t3.im), mr = _mm256_sub_pd(t1.re, t3.im);
    const __m256d pi = _mm256_add_pd(t1.im, t3.re), mi = _mm256_sub_pd(t1.im, t3.re);
    y[3] = Inv ? CQuad{mr, pi} : CQuad{pr, mi};
    y[7] = Inv ? CQuad{pr, mi} : CQuad{mr, pi};
    y[0] = u[0];
    y[2] = u[1];
    y[4] = u[2];
    y[6] = u[3];
}

template <bool Inv, int R, typename T>
QEL_FFT_INLINE void dft(T* y, __m256d c) {
    if constexpr (R == 4) {
        (void)c;
        dft4<Inv>(y);
    } else {
        dft8<Inv>(y, c);
    }
}

// Leg of the sub-transform that holds class c of a radix-R merge (bit-reversed order).
template <int R>
constexpr int legOfClass(int c) {
    return R == 4 ? (c == 1 ? 2 : c == 2 ? 1 : c) : ((c & 1) << 2) | (c & 2) | ((c >> 2) & 1);
}

// a / b for powers of two a >= b >= 1, as a shift: the pass loops run it per call, where a 64-bit
// division costs tens of cycles.
QEL_FFT_INLINE int64_t quotientOf(int64_t a, int64_t b) { return a >> __builtin_ctzll(static_cast<uint64_t>(b)); }

// ---- Pass schedule of the complex core (and of the leaf) of M = 2^m points, m >= 7: the first
// pass, the passes inside each 1024-point block (all passes but the last when M <= 1024), the
// passes over the whole array, and the final pass. len is the sub-transform length before a pass.
struct CCoreSchedule {
    int32_t first;
    int32_t blockCount;
    int32_t blockRadix[8];
    int64_t blockLen[8];
    int32_t wholeCount;
    int32_t wholeRadix[8];
    int64_t wholeLen[8];
    int32_t finalRadix;
    int64_t finalLen;
};

QEL_FFT_INLINE void coreSchedule(int32_t m, CCoreSchedule* s) {
    const int64_t size = int64_t{1} << m;
    s->blockCount = 0;
    s->wholeCount = 0;
    int64_t len;
    if (size <= 1024) {
        s->first = 8;
        len = 8;
        for (;;) {
            const int64_t q = quotientOf(size, len);
            if (q == 4 || q == 8) {
                s->finalRadix = static_cast<int32_t>(q);
                break;
            }
            // Radix 4 before a quotient of 4, so that no size ends with a radix-8 final pass (its
            // interleaving stores spill registers).
            const int32_t r = q == 16 || q == 64 ? 4 : 8;
            s->blockRadix[s->blockCount] = r;
            s->blockLen[s->blockCount++] = len;
            len *= r;
        }
    } else {
        s->first = 4;
        len = 4;
        while (quotientOf(1024, len) >= 4) {
            int32_t r;
            if (m % 2 == 0) {
                r = 4;
            } else if (len == 4) {
                r = 8;
            } else if (size == 2048) {
                r = 4;
            } else if (quotientOf(1024, len) >= 8) {
                r = 8;
            } else if (size == 8192) {
                break;
            } else {
                r = 4;
            }
            s->blockRadix[s->blockCount] = r;
            s->blockLen[s->blockCount++] = len;
            len *= r;
        }
        while (quotientOf(size, len) != 4) {
            const int32_t r = (m % 2 == 0 || quotientOf(size, len) == 16) ? 4 : 8;
            s->wholeRadix[s->wholeCount] = r;
            s->wholeLen[s->wholeCount++] = len;
            len *= r;
        }
        s->finalRadix = 4;
    }
    s->finalLen = len;
}

}  // namespace
}  // namespace avx
}  // namespace fft
}  // namespace qel
