// Real split after the forward complex transform, pre-split before the inverse one, and scaling.
#include <cstring>

#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

constexpr int64_t kPrefetchValues = 131072;

// One value, read and written as 8 bytes: the pointer may not be 8-byte aligned.
QEL_FFT_INLINE void mulOne(double* p, double factor) {
    double v;
    std::memcpy(&v, p, 8);
    v *= factor;
    std::memcpy(p, &v, 8);
}

// Z[k], Z[k+1] and their mirrors Z[M-k], Z[M-k-1] (lane 0 the mirror of k).
struct CMirror {
    CPair a;
    CPair b;
};

QEL_FFT_INLINE CMirror loadMirror(const double* data, int64_t m, int64_t k) {
    const double* pb = data + 2 * (m - k - 1);
    const __m128d b0 = _mm_loadu_pd(pb);      // Z[M-k-1]
    const __m128d b1 = _mm_loadu_pd(pb + 2);  // Z[M-k]
    return {loadInterleavedPair(data + 2 * k), {_mm_unpacklo_pd(b1, b0), _mm_unpackhi_pd(b1, b0)}};
}

// Stores bins k, k+1 and then their mirrors; at k + 1 = M/2 the mirror store comes last.
QEL_FFT_INLINE void storeMirror(double* data, int64_t m, int64_t k, CPair xk, CPair xj) {
    double* pb = data + 2 * (m - k - 1);
    storePairInterleaved(data + 2 * k, xk);
    _mm_storeu_pd(pb + 2, _mm_unpacklo_pd(xj.re, xj.im));
    _mm_storeu_pd(pb, _mm_unpackhi_pd(xj.re, xj.im));
}

// e^(-2 pi i k / N) for k, k+1 from the two-level table: coarse (cr, ci) times the fine pair.
QEL_FFT_INLINE void largeTwiddle(const double* fine, __m128d cr, __m128d ci, __m128d* u, __m128d* v) {
    const __m128d fr = _mm_load_pd(fine);
    const __m128d fi = _mm_load_pd(fine + 2);
    *u = _mm_sub_pd(_mm_mul_pd(cr, fr), _mm_mul_pd(ci, fi));
    *v = _mm_add_pd(_mm_mul_pd(cr, fi), _mm_mul_pd(ci, fr));
}

// a + ib = Z[k], c + id = Z[M-k], both read before either bin is written.
QEL_FFT_INLINE void splitSmall(double* data, int64_t m, int64_t k, __m128d alpha, __m128d beta) {
    const CMirror z = loadMirror(data, m, k);
    const __m128d bd = _mm_add_pd(z.a.im, z.b.im);
    const __m128d ac = _mm_sub_pd(z.a.re, z.b.re);
    const __m128d t1 = _mm_add_pd(_mm_mul_pd(alpha, bd), _mm_mul_pd(beta, ac));
    const __m128d t2 = _mm_sub_pd(_mm_mul_pd(beta, bd), _mm_mul_pd(alpha, ac));
    storeMirror(data, m, k, {_mm_add_pd(z.b.re, t1), _mm_sub_pd(t2, z.b.im)},
                {_mm_sub_pd(z.a.re, t1), _mm_sub_pd(t2, z.a.im)});
}

QEL_FFT_INLINE void splitLarge(double* data, int64_t m, int64_t k, __m128d u, __m128d v) {
    const __m128d half = _mm_set1_pd(0.5);
    const CMirror z = loadMirror(data, m, k);
    const __m128d a = _mm_mul_pd(z.a.re, half);
    const __m128d b = _mm_mul_pd(z.a.im, half);
    const __m128d c = _mm_mul_pd(z.b.re, half);
    const __m128d d = _mm_mul_pd(z.b.im, half);
    const __m128d s = _mm_add_pd(b, d);
    const __m128d diff = _mm_sub_pd(a, c);
    const __m128d p = _mm_add_pd(_mm_mul_pd(s, u), _mm_mul_pd(diff, v));
    const __m128d q = _mm_sub_pd(_mm_mul_pd(s, v), _mm_mul_pd(diff, u));
    const __m128d ac = _mm_add_pd(a, c);
    const __m128d bmd = _mm_sub_pd(b, d);
    storeMirror(data, m, k, {_mm_add_pd(ac, p), _mm_add_pd(q, bmd)}, {_mm_sub_pd(ac, p), _mm_sub_pd(q, bmd)});
}

// Z'[k] = (a + c + U) + i (V + (b - d)), Z'[M-k] = (a + c - U) + i (V - (b - d)).
QEL_FFT_INLINE void preSplit(const double* src, double* dst, int64_t m, int64_t k, __m128d alpha, __m128d beta) {
    const CMirror x = loadMirror(src, m, k);
    const __m128d ac = _mm_sub_pd(x.a.re, x.b.re);
    const __m128d bd = _mm_add_pd(x.a.im, x.b.im);
    const __m128d u = _mm_sub_pd(_mm_mul_pd(beta, ac), _mm_mul_pd(alpha, bd));
    const __m128d v = _mm_add_pd(_mm_mul_pd(alpha, ac), _mm_mul_pd(beta, bd));
    const __m128d sum = _mm_add_pd(x.a.re, x.b.re);
    const __m128d bmd = _mm_sub_pd(x.a.im, x.b.im);
    storeMirror(dst, m, k, {_mm_add_pd(sum, u), _mm_add_pd(v, bmd)}, {_mm_sub_pd(sum, u), _mm_sub_pd(v, bmd)});
}

}  // namespace

void fftRealSplitForward(double* data, int64_t m, const double* table) {
    if (m < (int64_t{1} << (kFFTLargeSplitOrder - 1))) {
        for (int64_t k = 1; k < m / 2; k += 4) {
            splitSmall(data, m, k, _mm_load_pd(table), _mm_load_pd(table + 2));
            splitSmall(data, m, k + 2, _mm_load_pd(table + 4), _mm_load_pd(table + 6));
            table += 8;
        }
        return;
    }
    const double* coarse = table + 1024;
    for (int64_t base = 0; base < m / 2; base += 512) {
        const __m128d cr = _mm_set1_pd(coarse[0]);
        const __m128d ci = _mm_set1_pd(coarse[1]);
        coarse += 2;
        for (int64_t f = 0; f < 512; f += 2) {
            __m128d u;
            __m128d v;
            largeTwiddle(table + 2 * f, cr, ci, &u, &v);
            splitLarge(data, m, base + f + 1, u, v);
        }
    }
}

void fftRealSplitInverse(const double* source, double* destination, int64_t m, const double* table) {
    if (m < (int64_t{1} << (kFFTLargeSplitOrder - 1))) {
        for (int64_t k = 1; k < m / 2; k += 2) {
            preSplit(source, destination, m, k, _mm_load_pd(table), _mm_load_pd(table + 2));
            table += 4;
        }
        return;
    }
    const double* coarse = table + 1024;
    for (int64_t base = 0; base < m / 2; base += 512) {
        const __m128d cr = _mm_set1_pd(coarse[0]);
        const __m128d ci = _mm_set1_pd(coarse[1]);
        coarse += 2;
        for (int64_t f = 0; f < 512; f += 2) {
            __m128d u;
            __m128d v;
            largeTwiddle(table + 2 * f, cr, ci, &u, &v);
            preSplit(source, destination, m, base + f + 1, u, v);
        }
    }
}

void fftMultiplyDoubles(double* v, int64_t count, double factor) {
    int64_t i = 0;
    if (count >= 5) {
        const __m128d f = _mm_set1_pd(factor);
        if ((reinterpret_cast<uintptr_t>(v) & 7) != 0) {
            for (; i + 4 <= count; i += 4) {
                _mm_storeu_pd(v + i, _mm_mul_pd(_mm_loadu_pd(v + i), f));
                _mm_storeu_pd(v + i + 2, _mm_mul_pd(_mm_loadu_pd(v + i + 2), f));
            }
        } else {
            if (!aligned16(v)) {
                v[0] *= factor;
                i = 1;
            }
            const bool prefetch = ((count - i) & ~int64_t{3}) > kPrefetchValues;
            for (; i + 4 <= count; i += 4) {
                if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(v + i + 4), _MM_HINT_NTA);
                _mm_store_pd(v + i, _mm_mul_pd(_mm_load_pd(v + i), f));
                _mm_store_pd(v + i + 2, _mm_mul_pd(_mm_load_pd(v + i + 2), f));
            }
        }
    }
    for (; i < count; ++i) mulOne(v + i, factor);
}

int32_t fftScaleDoubles(double* vector, int32_t count, double factor) {
    if (vector == nullptr) return kFFTNullPointer;
    if (count <= 0) return kFFTBadLength;
    if (factor == 1.0) return kFFTOk;
    if (factor == 0.0) return fftZeroDoubles(vector, count);
    fftMultiplyDoubles(vector, count, factor);
    return kFFTOk;
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
