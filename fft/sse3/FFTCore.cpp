// Complex core (radix-8/radix-4 decimation in time), leaf transforms, join passes of the
// recursive transform, and the real split of the baseline build.
//
// Between stages data is kept in pair-split form, (re_j, re_j+1, im_j, im_j+1) per 32 bytes, so
// that each vector holds two real or two imaginary parts and a factor multiplication costs four
// multiplications and two additions for two values.
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

constexpr int kRev4[4] = {0, 2, 1, 3};
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Complex points from which the first stage reads its source a cache line at a time (64 KiB).
constexpr int64_t kFirstStageBlockedValues = 4096;

// log2 of a power of two.
int32_t log2Of(int64_t v) { return __builtin_ctzll(static_cast<unsigned long long>(v)); }

template <int R>
QEL_FFT_INLINE int revRadix(int q) {
    return R == 4 ? kRev4[q] : kRev8[q];
}

template <bool Inv, int R>
QEL_FFT_INLINE void dft(CPair* y) {
    if (R == 4) {
        dft4<Inv>(y);
    } else {
        dft8<Inv>(y);
    }
}
template <bool Inv, int R>
QEL_FFT_INLINE void dft(COne* y) {
    if (R == 4) {
        dft4<Inv>(y);
    } else {
        dft8<Inv>(y);
    }
}

// Stores R outputs of a first-stage group (interleaved registers) as R/2 pair-split values.
template <int R>
QEL_FFT_INLINE void storeGroupPairSplit(double* out, const COne* y) {
    for (int p = 0; p < R; p += 2) {
        _mm_storeu_pd(out + 2 * p, _mm_unpacklo_pd(y[p].v, y[p + 1].v));
        _mm_storeu_pd(out + 2 * p + 2, _mm_unpackhi_pd(y[p].v, y[p + 1].v));
    }
}

// First stage reading the natural-order source through the row table: group k takes the R
// inputs base + m M/R.
template <bool Inv, int R>
QEL_FFT_INLINE void firstGroupRows(const double* src, double* buf, int64_t m, const int32_t* row, int64_t k) {
    const int64_t step = m / R;
    const int64_t base = (R == 8 ? row[2 * k] : row[k]) / 2;
    COne y[R];
    for (int q = 0; q < R; ++q) y[q] = {_mm_loadu_pd(src + 2 * (base + q * step))};
    dft<Inv, R>(y);
    storeGroupPairSplit<R>(buf + 2 * R * k, y);
}

// Above the first-level cache the groups are taken four at a time, those of the neighbouring
// bases b, b+1, b+2, b+3 (b a multiple of 4: groups k, k + M/2R, k + M/4R, k + 3M/4R), so that
// each 64-byte line of the source is used whole while it is in the cache.
template <bool Inv, int R>
void firstStageRows(const double* src, double* buf, int64_t m, const int32_t* row) {
    const int64_t groups = m / R;
    if (m < kFirstStageBlockedValues) {
        for (int64_t k = 0; k < groups; ++k) firstGroupRows<Inv, R>(src, buf, m, row, k);
        return;
    }
    const int64_t quarter = groups / 4;
    for (int64_t k = 0; k < quarter; ++k) {
        firstGroupRows<Inv, R>(src, buf, m, row, k);
        firstGroupRows<Inv, R>(src, buf, m, row, k + 2 * quarter);
        firstGroupRows<Inv, R>(src, buf, m, row, k + quarter);
        firstGroupRows<Inv, R>(src, buf, m, row, k + 3 * quarter);
    }
}

// First stage on bit-reversed input: group k takes its R consecutive values.
template <bool Inv, int R>
void firstStageSequential(const double* src, double* buf, int64_t m) {
    for (int64_t k = 0; k < m / R; ++k) {
        const double* in = src + 2 * R * k;
        COne y[R];
        for (int q = 0; q < R; ++q) y[q] = {_mm_loadu_pd(in + 2 * revRadix<R>(q))};
        dft<Inv, R>(y);
        storeGroupPairSplit<R>(buf + 2 * R * k, y);
    }
}

// One butterfly of a later stage: positions j, j+1 of the group at g.
template <bool Inv, int R, bool Interleaved>
QEL_FFT_INLINE void laterButterfly(const double* in, double* out, int64_t g, int64_t j, int64_t quarter,
                                   const double* tw) {
    CPair y[R];
    y[0] = loadPair(in + 2 * (g + j));
    for (int q = 1; q < R; ++q) {
        const CPair v = loadPair(in + 2 * (g + revRadix<R>(q) * quarter + j));
        y[q] = cmul<Inv>(v, _mm_load_pd(tw + 4 * (q - 1)), _mm_load_pd(tw + 4 * (q - 1) + 2));
    }
    dft<Inv, R>(y);
    for (int p = 0; p < R; ++p) {
        double* o = out + 2 * (g + j + p * quarter);
        if (Interleaved) {
            storePairInterleaved(o, y[p]);
        } else {
            storePair(o, y[p]);
        }
    }
}

// A later stage of radix R and length L on pair-split data: blocks of L/R values joined R at a
// time; out may equal in. Output pair-split or interleaved. The radix-4 loop is unrolled twice:
// a single radix-4 butterfly is too short for the processor to overlap with the next.
template <bool Inv, int R, bool Interleaved>
void laterStage(const double* in, double* out, int64_t m, int64_t len, const double* twiddles) {
    const int64_t quarter = len / R;
    for (int64_t g = 0; g < m; g += len) {
        const double* tw = twiddles;
        if (R == 4) {
#pragma GCC unroll 2
            for (int64_t j = 0; j < quarter; j += 2, tw += 12) {
                laterButterfly<Inv, 4, Interleaved>(in, out, g, j, quarter, tw);
            }
        } else {
            for (int64_t j = 0; j < quarter; j += 2, tw += 28) {
                laterButterfly<Inv, 8, Interleaved>(in, out, g, j, quarter, tw);
            }
        }
    }
}

template <bool Inv>
void runLaterStages(double* buf, double* out, int32_t c, const double* twiddles, bool interleaved) {
    int32_t radices[8];
    const int32_t stages = fftCorePlan(c, radices);
    const int64_t m = int64_t{1} << c;
    int64_t len = radices[0];
    const double* tw = twiddles;
    for (int32_t s = 1; s < stages; ++s) {
        const int32_t r = radices[s];
        len *= r;
        const bool last = s == stages - 1;
        double* dst = last ? out : buf;
        if (r == 8) {
            if (last && interleaved) {
                laterStage<Inv, 8, true>(buf, dst, m, len, tw);
            } else {
                laterStage<Inv, 8, false>(buf, dst, m, len, tw);
            }
        } else {
            if (last && interleaved) {
                laterStage<Inv, 4, true>(buf, dst, m, len, tw);
            } else {
                laterStage<Inv, 4, false>(buf, dst, m, len, tw);
            }
        }
        tw += 2 * (len / r) * (r - 1);
    }
}

template <bool Inv>
void complexCore(const double* src, double* dst, int32_t c, const double* twiddles, const int32_t* row, double* work) {
    const int64_t m = int64_t{1} << c;
    double* buf = (src != dst && aligned16(dst)) ? dst : work;
    int32_t radices[8];
    fftCorePlan(c, radices);
    if (radices[0] == 8) {
        firstStageRows<Inv, 8>(src, buf, m, row);
    } else {
        firstStageRows<Inv, 4>(src, buf, m, row);
    }
    runLaterStages<Inv>(buf, dst, c, twiddles, true);
}

template <bool Inv>
void complexLeaf(double* block, int32_t c, const double* twiddles, double* work, bool interleaved) {
    const int64_t m = int64_t{1} << c;
    double* buf = aligned16(block) ? block : work;
    int32_t radices[8];
    fftCorePlan(c, radices);
    if (radices[0] == 8) {
        firstStageSequential<Inv, 8>(block, buf, m);
    } else {
        firstStageSequential<Inv, 4>(block, buf, m);
    }
    runLaterStages<Inv>(buf, block, c, twiddles, interleaved);
}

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

int32_t fftCorePlan(int32_t c, int32_t* radices) {
    int32_t count = 0;
    int32_t left = c;
    const int32_t first = c == 6 ? 4 : 8;
    radices[count++] = first;
    left -= first == 4 ? 2 : 3;
    while (left > 0) {
        const int32_t r = (left == 2 || left == 4) ? 4 : 8;
        radices[count++] = r;
        left -= r == 4 ? 2 : 3;
    }
    return count;
}

void fftComplexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* rowTable, double* work) {
    complexCore<false>(source, destination, log2Of(m), twiddles, rowTable, work);
}

void fftComplexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* rowTable, double* work) {
    complexCore<true>(source, destination, log2Of(m), twiddles, rowTable, work);
}

void fftLeafForward(double* block, int64_t count, const double* twiddles, double* work, int32_t interleaved) {
    complexLeaf<false>(block, log2Of(count), twiddles, work, interleaved != 0);
}

void fftLeafInverse(double* block, int64_t count, const double* twiddles, double* work, int32_t interleaved) {
    complexLeaf<true>(block, log2Of(count), twiddles, work, interleaved != 0);
}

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
