// Join passes of the recursive transform of the baseline build, with the complex core, the leaf
// transforms and the real split that it shares with the SSE builds (fft/FFTCore.inc and
// fft/FFTSplit.inc).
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

#include "fft/FFTSplit.inc"

namespace {

QEL_FFT_INLINE CPair swapPair(CPair a) { return {swapLanes(a.re), swapLanes(a.im)}; }

// Stores a split pair whose lanes hold positions p+1 and p as interleaved values from p on.
QEL_FFT_INLINE void storePairReversed(double* p, CPair a) {
    _mm_storeu_pd(p, _mm_unpackhi_pd(a.re, a.im));
    _mm_storeu_pd(p + 2, _mm_unpacklo_pd(a.re, a.im));
}

// The forward core's last stage (radix R, one group of Q = M/R positions per output) fused with
// the real split, from buf into out (which may be buf). Step j (j = 0, 2, .. Q/2 - 2) computes
// the butterflies of j + 2 (with those of j, the front: positions j+1, j+2 of every quarter) and
// of v = Q-j-2 (the mirror: positions v, v+1). Each front value of quarter p pairs with a mirror
// value of quarter R-1-p; per step, 4R factors (fftInitSplitForwardTable): A then B of the front
// pairs of quarters 0 to R/2-1, then of the mirror pairs of quarters 0 to R/2-1. In the last step
// the mirror lane 0 repeats a front value, which the front splits store over; its factors are
// those of positions Q, 2Q, .., M/2, finished after the loop with position 0.
template <int R>
void lastStageSplitForward(const double* buf, double* out, int64_t m, const double* tw, const double* split) {
    constexpr int64_t twPerPosition = 2 * (R - 1);
    const int64_t quarter = m / R;
    CPair first[R];
    CPair prev[R];
    laterButterflyValues<false, R>(buf, 0, 0, quarter, tw, first);
    for (int p = 0; p < R; ++p) prev[p] = first[p];
    for (int64_t j = 0; j < quarter / 2; j += 2, split += 4 * R) {
        const int64_t v = quarter - j - 2;
        CPair next[R];
        CPair front[R];
        CPair mirror[R];
        laterButterflyValues<false, R>(buf, 0, j + 2, quarter, tw + twPerPosition * (j + 2), next);
        for (int p = 0; p < R; ++p) {
            front[p] = {_mm_shuffle_pd(prev[p].re, next[p].re, 1), _mm_shuffle_pd(prev[p].im, next[p].im, 1)};
            prev[p] = next[p];
        }
        if (v == j + 2) {
            for (int p = 0; p < R; ++p) mirror[p] = next[p];
        } else {
            laterButterflyValues<false, R>(buf, 0, v, quarter, tw + twPerPosition * v, mirror);
        }
        for (int p = 0; p < R / 2; ++p) {
            const double* f = split + 2 * R + 4 * p;
            CPair xk;
            CPair xm;
            splitForwardValues(mirror[p], swapPair(front[R - 1 - p]), _mm_load_pd(f), _mm_load_pd(f + 2), &xk, &xm);
            storePairInterleaved(out + 2 * (v + p * quarter), xk);
            storePairReversed(out + 2 * (j + 1 + (R - 1 - p) * quarter), xm);
        }
        for (int p = 0; p < R / 2; ++p) {
            const double* f = split + 4 * p;
            CPair xk;
            CPair xm;
            splitForwardValues(front[p], swapPair(mirror[R - 1 - p]), _mm_load_pd(f), _mm_load_pd(f + 2), &xk, &xm);
            storePairInterleaved(out + 2 * (j + 1 + p * quarter), xk);
            storePairReversed(out + 2 * (v + (R - 1 - p) * quarter), xm);
        }
    }
    split -= 4 * R;
    // Position t Q pairs with (R-t) Q; M/2 is its own mirror (the mirror value is kept, as by
    // the split on its own). Position 0 holds X0 and X(N/2).
    for (int t = 1; t <= R / 2; ++t) {
        const double* f = split + 2 * R + 4 * (t - 1);
        CPair xk;
        CPair xm;
        splitForwardValues(first[t], first[R - t], _mm_load_pd(f), _mm_load_pd(f + 2), &xk, &xm);
        _mm_storeu_pd(out + 2 * t * quarter, _mm_unpacklo_pd(xk.re, xk.im));
        _mm_storeu_pd(out + 2 * (R - t) * quarter, _mm_unpacklo_pd(xm.re, xm.im));
    }
    const double a = _mm_cvtsd_f64(first[0].re);
    const double b = _mm_cvtsd_f64(first[0].im);
    out[0] = a + b;
    out[1] = a - b;
}

// Two interleaved complex values p, p+1 as a split pair in the lanes p+1, p.
QEL_FFT_INLINE CPair loadReversedPair(const double* p) {
    const __m128d a = _mm_loadu_pd(p);
    const __m128d b = _mm_loadu_pd(p + 2);
    return {_mm_unpacklo_pd(b, a), _mm_unpackhi_pd(b, a)};
}

// The inverse core's first stage (radix R: the group at base b takes the inputs b + q Q, Q =
// M/R) with the pre-split fused in, from the natural-order source into buf (16-byte aligned).
// The mirrors of the group at b are the inputs of the group at Q - b. Step b (b = 1, 3, ..,
// Q/2 - 1) takes the groups b, b+1 (front) and Q-b-1, Q-b (mirror) as the lanes of their
// values; per step 4R factors (fftInitSplitInverseTable): cs then nsn of the front pairs of
// q = 0 to R/2 - 1, then of the mirror pairs. In the last step the mirror's lane 0 repeats the
// group at Q/2, which the front (lane 1) stores over; its factors there are those of the group at
// 0 (positions Q, 2Q, .., M/2), done after the loop.
template <int R>
void firstStagePreSplit(const double* src, double* buf, int64_t m, const int32_t* row, const double* split) {
    const int64_t step = m / R;
    for (int64_t b = 1; b < step / 2; b += 2, split += 4 * R) {
        const int64_t v = step - b - 1;
        CPair fx[R];
        CPair fy[R];
        for (int q = 0; q < R / 2; ++q) {
            const int r = R - 1 - q;
            const double* f = split + 4 * q;
            const double* g = split + 2 * R + 4 * q;
            const CPair xq = loadInterleavedPair(src + 2 * (b + q * step));
            const CPair yr = loadReversedPair(src + 2 * (v + r * step));
            CPair zm;
            preSplitValues(xq, yr, _mm_load_pd(f), _mm_load_pd(f + 2), &fx[q], &zm);
            fy[r] = swapPair(zm);
            const CPair yq = loadInterleavedPair(src + 2 * (v + q * step));
            const CPair xr = loadReversedPair(src + 2 * (b + r * step));
            preSplitValues(yq, xr, _mm_load_pd(g), _mm_load_pd(g + 2), &fy[q], &zm);
            fx[r] = swapPair(zm);
        }
        if (v == b + 1) {
            // The group at Q/2: its values from q = R/2 on came right to the mirror's lane 0.
            for (int r = R / 2; r < R; ++r) {
                fx[r] = {_mm_unpacklo_pd(fx[r].re, fy[r].re), _mm_unpacklo_pd(fx[r].im, fy[r].im)};
            }
        }
        dft<true, R>(fy);
        storeGroupPair<R>(buf, row, v, fy);
        dft<true, R>(fx);
        storeGroupPair<R>(buf, row, b, fx);
    }
    split -= 4 * R;
    // The group at 0: position q Q pairs with (R-q) Q; M/2 is its own mirror (the mirror value is
    // kept, as by the pre-split on its own).
    auto at = [src](int64_t i) { return CPair{_mm_set1_pd(src[2 * i]), _mm_set1_pd(src[2 * i + 1])}; };
    COne z[R];
    z[0] = {_mm_set_pd(src[0] - src[1], src[0] + src[1])};
    for (int q = 1; q <= R / 2; ++q) {
        const double* g = split + 2 * R + 4 * (q - 1);
        CPair zk;
        CPair zm;
        preSplitValues(at(q * step), at((R - q) * step), _mm_load_pd(g), _mm_load_pd(g + 2), &zk, &zm);
        z[q] = {_mm_unpacklo_pd(zk.re, zk.im)};
        z[R - q] = {_mm_unpacklo_pd(zm.re, zm.im)};
    }
    dft<true, R>(z);
    storeGroupPairSplit<R>(buf, z);
}

}  // namespace

bool fftFusesPreSplit(int32_t order) { return order >= kFFTFusedPreSplitOrder && order <= kFFTFusedPreSplitLastOrder; }

void fftRealInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* rowTable, const double* splitTable, double* work) {
    const int32_t c = log2Of(m);
    double* buf = (source != destination && aligned16(destination)) ? destination : work;
    int32_t radices[8];
    fftCorePlan(c, radices);
    if (radices[0] == 8) {
        firstStagePreSplit<8>(source, buf, m, rowTable, splitTable);
    } else {
        firstStagePreSplit<4>(source, buf, m, rowTable, splitTable);
    }
    runLaterStages<true>(buf, destination, c, twiddles, true);
}

bool fftFusesSplit(int32_t order) {
    if (order < kFFTFusedSplitOrder || order > kFFTFusedSplitLastOrder) return false;
    int32_t radices[8];
    return radices[fftCorePlan(order - 1, radices) - 1] == 4;
}

void fftRealForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* rowTable, const double* splitTable, double* work) {
    const int32_t c = log2Of(m);
    double* buf = runFirstStage<false>(source, destination, c, rowTable, work);
    int32_t r = 0;
    const double* tw = runMiddleStages<false>(buf, c, twiddles, &r);
    lastStageSplitForward<4>(buf, destination, m, tw, splitTable);
}

}  // namespace sse3
}  // namespace fft
}  // namespace qel
