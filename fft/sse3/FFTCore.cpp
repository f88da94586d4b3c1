// Join passes of the recursive transform and the real split of the baseline build, after the
// complex core and leaf transforms that it shares with the SSE builds (fft/FFTCore.inc).
//
// Between stages data is kept in pair-split form, (re_j, re_j+1, im_j, im_j+1) per 32 bytes, so
// that each vector holds two real or two imaginary parts and a factor multiplication costs four
// multiplications and two additions for two values.
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

#include "fft/FFTCore.inc"

namespace {

// ---- Join passes. The work area holds `rows` rows of `width` values (pair-split, 2 width
// doubles per row). After passes whose radices multiply to `merged`, merged row G consists of the
// rows G merged + s, s = 0 to merged - 1.

template <bool Inv, int R>
const double* joinPass(double* work, int32_t width, int32_t rows, int32_t merged, const double* f) {
    const int64_t rowDoubles = 2 * static_cast<int64_t>(width);
    const int32_t span = R * merged;
    for (int32_t s = 0; s < merged; ++s) {
        for (int32_t x = 0; x < width; x += 2) {
            __m128d wr[R - 1];
            __m128d wi[R - 1];
            for (int q = 1; q < R; ++q) {
                wr[q - 1] = _mm_load_pd(f + 4 * (q - 1));
                wi[q - 1] = _mm_load_pd(f + 4 * (q - 1) + 2);
            }
            f += 4 * (R - 1);
            for (int32_t g = 0; g < rows; g += span) {
                double* base = work + (g + s) * rowDoubles + 2 * x;
                CPair y[R];
                y[0] = loadPair(base);
                for (int q = 1; q < R; ++q) {
                    y[q] = cmul<Inv>(loadPair(base + revRadix<R>(q) * merged * rowDoubles), wr[q - 1], wi[q - 1]);
                }
                dft<Inv, R>(y);
                for (int p = 0; p < R; ++p) storePair(base + p * merged * rowDoubles, y[p]);
            }
        }
    }
    return f;
}

// The level's last pass (radix 4, one row group): two radix-2 layers with W^2j, then W^j and
// -i W^j; factors of the second half of the positions come from the first half's.
template <bool Inv>
const double* joinLastPass(double* work, int32_t width, int32_t merged, const double* f) {
    const int64_t rowDoubles = 2 * static_cast<int64_t>(width);
    const int32_t half = merged / 2;
    const int64_t perRow = static_cast<int64_t>(width / 2) * 8;
    for (int32_t s = 0; s < merged; ++s) {
        const bool second = s >= half;
        const double* fs = f + (second ? s - half : s) * perRow;
        for (int32_t x = 0; x < width; x += 2) {
            CPair w1 = {_mm_load_pd(fs), _mm_load_pd(fs + 2)};
            CPair w2 = {_mm_load_pd(fs + 4), _mm_load_pd(fs + 6)};
            fs += 8;
            if (second) {
                w1 = rotate8<false>(w1);
                w2 = rotate<false>(w2);
            }
            double* b0 = work + s * rowDoubles + 2 * x;
            const CPair y0 = loadPair(b0);
            const CPair y2 = cmul<Inv>(loadPair(b0 + merged * rowDoubles), w2.re, w2.im);
            const CPair y1 = loadPair(b0 + 2 * merged * rowDoubles);
            const CPair y3 = cmul<Inv>(loadPair(b0 + 3 * merged * rowDoubles), w2.re, w2.im);
            const CPair u0 = y0 + y2;
            const CPair u1 = y0 - y2;
            const CPair v0 = cmul<Inv>(y1 + y3, w1.re, w1.im);
            const CPair v1 = rotate<Inv>(cmul<Inv>(y1 - y3, w1.re, w1.im));
            storePair(b0, u0 + v0);
            storePair(b0 + merged * rowDoubles, u1 + v1);
            storePair(b0 + 2 * merged * rowDoubles, u0 - v0);
            storePair(b0 + 3 * merged * rowDoubles, u1 - v1);
        }
    }
    return f + half * perRow;
}

// Real split after the forward complex transform (pairs of bins k, k+1 with k odd).
void realSplitForward(double* d, int64_t m, const double* table) {
    const bool large = m >= (int64_t{1} << (kFFTLargeSplitOrder - 1));
    const __m128d half = _mm_set1_pd(0.5);
    for (int64_t k = 1; k < m / 2; k += 2) {
        __m128d alpha;
        __m128d beta;
        if (!large) {
            const double* t = table + 2 * (k - 1);
            alpha = _mm_load_pd(t);
            beta = _mm_load_pd(t + 2);
        } else {
            const int64_t coarse = (k - 1) >> 9;
            const double* fine = table + 2 * ((k - 1) & 511);
            const __m128d fc = _mm_load_pd(fine);
            const __m128d fs = _mm_load_pd(fine + 2);
            const __m128d cc = _mm_set1_pd(table[1024 + 2 * coarse]);
            const __m128d cs = _mm_set1_pd(table[1024 + 2 * coarse + 1]);
            const __m128d cosk = _mm_sub_pd(_mm_mul_pd(cc, fc), _mm_mul_pd(cs, fs));
            const __m128d nsink = _mm_add_pd(_mm_mul_pd(cc, fs), _mm_mul_pd(cs, fc));
            alpha = _mm_mul_pd(cosk, half);
            beta = _mm_add_pd(half, _mm_mul_pd(nsink, half));
        }
        double* pa = d + 2 * k;
        double* pb = d + 2 * (m - k - 1);
        const CPair A = loadInterleavedPair(pa);
        const __m128d b0 = _mm_loadu_pd(pb);      // Z_(M-k-1)
        const __m128d b1 = _mm_loadu_pd(pb + 2);  // Z_(M-k)
        const CPair B = {_mm_unpacklo_pd(b1, b0), _mm_unpackhi_pd(b1, b0)};
        const __m128d bd = _mm_add_pd(A.im, B.im);
        const __m128d ac = _mm_sub_pd(A.re, B.re);
        const __m128d w = _mm_add_pd(_mm_mul_pd(alpha, bd), _mm_mul_pd(beta, ac));
        const __m128d v = _mm_sub_pd(_mm_mul_pd(beta, bd), _mm_mul_pd(alpha, ac));
        const CPair xk = {_mm_add_pd(B.re, w), _mm_sub_pd(v, B.im)};
        const CPair xm = {_mm_sub_pd(A.re, w), _mm_sub_pd(v, A.im)};
        storePairInterleaved(pa, xk);
        _mm_storeu_pd(pb + 2, _mm_unpacklo_pd(xm.re, xm.im));
        _mm_storeu_pd(pb, _mm_unpackhi_pd(xm.re, xm.im));
    }
}

void realSplitInverse(const double* s, double* d, int64_t m, const double* table) {
    const bool large = m >= (int64_t{1} << (kFFTLargeSplitOrder - 1));
    for (int64_t k = 1; k < m / 2; k += 2) {
        __m128d cs;
        __m128d nsn;
        if (!large) {
            const double* t = table + 2 * (k - 1);
            cs = _mm_load_pd(t);
            nsn = _mm_load_pd(t + 2);
        } else {
            const int64_t coarse = (k - 1) >> 9;
            const double* fine = table + 2 * ((k - 1) & 511);
            const __m128d fc = _mm_load_pd(fine);
            const __m128d fs = _mm_load_pd(fine + 2);
            const __m128d cc = _mm_set1_pd(table[1024 + 2 * coarse]);
            const __m128d cn = _mm_set1_pd(table[1024 + 2 * coarse + 1]);
            cs = _mm_sub_pd(_mm_mul_pd(cc, fc), _mm_mul_pd(cn, fs));
            nsn = _mm_add_pd(_mm_mul_pd(cc, fs), _mm_mul_pd(cn, fc));
        }
        const CPair A = loadInterleavedPair(s + 2 * k);
        const __m128d b0 = _mm_loadu_pd(s + 2 * (m - k - 1));
        const __m128d b1 = _mm_loadu_pd(s + 2 * (m - k));
        const CPair B = {_mm_unpacklo_pd(b1, b0), _mm_unpackhi_pd(b1, b0)};
        const __m128d u = _mm_add_pd(A.re, B.re);
        const __m128d ac = _mm_sub_pd(A.re, B.re);
        const __m128d bd = _mm_add_pd(A.im, B.im);
        const __m128d bmd = _mm_sub_pd(A.im, B.im);
        const __m128d sv = _mm_sub_pd(_mm_mul_pd(nsn, ac), _mm_mul_pd(cs, bd));
        const __m128d tv = _mm_add_pd(_mm_mul_pd(cs, ac), _mm_mul_pd(nsn, bd));
        const CPair zk = {_mm_add_pd(u, sv), _mm_add_pd(tv, bmd)};
        const CPair zm = {_mm_sub_pd(u, sv), _mm_sub_pd(tv, bmd)};
        double* pa = d + 2 * k;
        double* pb = d + 2 * (m - k - 1);
        storePairInterleaved(pa, zk);
        _mm_storeu_pd(pb + 2, _mm_unpacklo_pd(zm.re, zm.im));
        _mm_storeu_pd(pb, _mm_unpackhi_pd(zm.re, zm.im));
    }
}

}  // namespace

const double* fftJoinRadix8Forward(double* work, int32_t width, int32_t rows, int32_t merged, const double* factors) {
    return joinPass<false, 8>(work, width, rows, merged, factors);
}

const double* fftJoinRadix8Inverse(double* work, int32_t width, int32_t rows, int32_t merged, const double* factors) {
    return joinPass<true, 8>(work, width, rows, merged, factors);
}

const double* fftJoinRadix4Forward(double* work, int32_t width, int32_t rows, int32_t merged, int32_t last,
                                   const double* factors) {
    if (last) return joinLastPass<false>(work, width, merged, factors);
    return joinPass<false, 4>(work, width, rows, merged, factors);
}

const double* fftJoinRadix4Inverse(double* work, int32_t width, int32_t rows, int32_t merged, int32_t last,
                                   const double* factors) {
    if (last) return joinLastPass<true>(work, width, merged, factors);
    return joinPass<true, 4>(work, width, rows, merged, factors);
}

void fftRealSplitForward(double* destination, int64_t m, const double* table) {
    realSplitForward(destination, m, table);
}

void fftRealSplitInverse(const double* source, double* destination, int64_t m, const double* table) {
    realSplitInverse(source, destination, m, table);
}

}  // namespace sse3
}  // namespace fft
}  // namespace qel
