// Complex core (orders 8 to 18), leaf transform and join stages of the recursive driver, and the
// real split of the AVX build; each matches its namesake in the baseline build (fft/sse3) to
// rounding.
//
// Between passes the data is in the split-quad layout: each 64 bytes hold four consecutive
// complex values as their four real parts, then their four imaginary parts, so that every vector
// operation serves four butterflies at neighbouring positions and no pass shuffles lanes.
#include "fft/avx/FFTAvx.h"
#include "fft/avx/FFTVector.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

constexpr int64_t kBlockValues = 1024;

// One radix-R butterfly on four positions k..k+3 of a block of R sub-transforms of length len
// (sub-transform p holding class rev_R(p)), in from `in` and out to `out` (split quads, or
// interleaved values when Interleave), with the R - 1 twiddle vectors at tw (class c at vector
// c - 1).
template <bool Inv, int R>
QEL_FFT_INLINE void butterflyValues(const double* in, int64_t len, int64_t k, const double* tw, __m256d c8, CQuad* y) {
    y[0] = loadQuad(in + 2 * k);
#pragma GCC unroll 8
    for (int c = 1; c < R; ++c) {
        const CQuad a = loadQuad(in + 2 * (legOfClass<R>(c) * len + k));
        y[c] = cmul<Inv>(a, _mm256_load_pd(tw + 8 * (c - 1)), _mm256_load_pd(tw + 8 * (c - 1) + 4));
    }
    dft<Inv, R>(y, c8);
}

template <bool Inv, int R, bool Interleave>
QEL_FFT_INLINE void radixButterfly(const double* in, double* out, int64_t len, int64_t k, const double* tw,
                                   __m256d c8) {
    CQuad y[R];
    butterflyValues<Inv, R>(in, len, k, tw, c8, y);
#pragma GCC unroll 8
    for (int q = 0; q < R; ++q) {
        if (Interleave) {
            storeInterleaved(out + 2 * (q * len + k), y[q]);
        } else {
            storeQuadU(out + 2 * (q * len + k), y[q]);
        }
    }
}

// One radix-R pass in place on split-quad data: `blocks` blocks of R sub-transforms of length
// len merged into one of length R len; position k of every block takes the twiddle vectors of
// unit k/4. The radix-4 loops are unrolled twice (over the blocks when len is 4): a single
// radix-4 butterfly is too short for the processor to overlap with the next.
template <bool Inv, int R>
void radixPass(double* data, int64_t blocks, int64_t len, const double* twiddles, __m256d c8) {
    if (R == 8) {
        for (int64_t b = 0; b < blocks; ++b) {
            double* base = data + 16 * b * len;
            const double* tw = twiddles;
            for (int64_t k = 0; k < len; k += 4, tw += 56) {
                radixButterfly<Inv, 8, false>(base, base, len, k, tw, c8);
            }
        }
    } else if (len == 4) {
#pragma GCC unroll 2
        for (int64_t b = 0; b < blocks; ++b) {
            radixButterfly<Inv, 4, false>(data + 32 * b, data + 32 * b, 4, 0, twiddles, c8);
        }
    } else {
        for (int64_t b = 0; b < blocks; ++b) {
            double* base = data + 8 * b * len;
            const double* tw = twiddles;
#pragma GCC unroll 2
            for (int64_t k = 0; k < len; k += 4, tw += 24) {
                radixButterfly<Inv, 4, false>(base, base, len, k, tw, c8);
            }
        }
    }
}

// The last pass: one block, from the split-quad buffer into out, interleaved or split-quad (out
// may be the buffer or any 8-byte-aligned array).
template <bool Inv, int R, bool Interleave>
void finalPass(const double* buffer, double* out, int64_t len, const double* tw, __m256d c8) {
    if (R == 8) {
        for (int64_t k = 0; k < len; k += 4, tw += 56) {
            radixButterfly<Inv, 8, Interleave>(buffer, out, len, k, tw, c8);
        }
    } else {
#pragma GCC unroll 2
        for (int64_t k = 0; k < len; k += 4, tw += 24) {
            radixButterfly<Inv, 4, Interleave>(buffer, out, len, k, tw, c8);
        }
    }
}

// Outputs q0..q0+3 of two groups held as duos (group A low, group B high) stored as one
// split-quad unit per group.
QEL_FFT_INLINE void storeTransposed(double* unitA, double* unitB, const CDuo* x) {
    const __m256d re01 = _mm256_unpacklo_pd(x[0].v, x[1].v);
    const __m256d im01 = _mm256_unpackhi_pd(x[0].v, x[1].v);
    const __m256d re23 = _mm256_unpacklo_pd(x[2].v, x[3].v);
    const __m256d im23 = _mm256_unpackhi_pd(x[2].v, x[3].v);
    _mm256_store_pd(unitA, _mm256_permute2f128_pd(re01, re23, 0x20));
    _mm256_store_pd(unitA + 4, _mm256_permute2f128_pd(im01, im23, 0x20));
    _mm256_store_pd(unitB, _mm256_permute2f128_pd(re01, re23, 0x31));
    _mm256_store_pd(unitB + 4, _mm256_permute2f128_pd(im01, im23, 0x31));
}

// Transposes four split quads whose lanes are four groups (in the order g0, g1, g2, g3) into
// one split-quad unit per group, holding the groups' values q0 .. q0+3.
QEL_FFT_INLINE void storeGroupUnits(double* g0, double* g1, double* g2, double* g3, const CQuad* y) {
    const __m256d re01lo = _mm256_unpacklo_pd(y[0].re, y[1].re);
    const __m256d re01hi = _mm256_unpackhi_pd(y[0].re, y[1].re);
    const __m256d re23lo = _mm256_unpacklo_pd(y[2].re, y[3].re);
    const __m256d re23hi = _mm256_unpackhi_pd(y[2].re, y[3].re);
    const __m256d im01lo = _mm256_unpacklo_pd(y[0].im, y[1].im);
    const __m256d im01hi = _mm256_unpackhi_pd(y[0].im, y[1].im);
    const __m256d im23lo = _mm256_unpacklo_pd(y[2].im, y[3].im);
    const __m256d im23hi = _mm256_unpackhi_pd(y[2].im, y[3].im);
    storeQuad(g0, {_mm256_permute2f128_pd(re01lo, re23lo, 0x20), _mm256_permute2f128_pd(im01lo, im23lo, 0x20)});
    storeQuad(g1, {_mm256_permute2f128_pd(re01hi, re23hi, 0x20), _mm256_permute2f128_pd(im01hi, im23hi, 0x20)});
    storeQuad(g2, {_mm256_permute2f128_pd(re01lo, re23lo, 0x31), _mm256_permute2f128_pd(im01lo, im23lo, 0x31)});
    storeQuad(g3, {_mm256_permute2f128_pd(re01hi, re23hi, 0x31), _mm256_permute2f128_pd(im01hi, im23hi, 0x31)});
}

// ---- Loads of the real split. Four front positions k..k+3 and their mirrors M-k..M-k-3 per
// step, held in the lane order k, k+2, k+1, k+3 (and M-k, M-k-2, M-k-1, M-k-3), which in-lane
// unpacks give from and return to interleaved values.

QEL_FFT_INLINE __m256d broadcastPair(const double* p) {
    return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p));
}

QEL_FFT_INLINE CQuad loadFront(const double* p) {
    const __m256d v0 = _mm256_loadu_pd(p);
    const __m256d v1 = _mm256_loadu_pd(p + 4);
    return {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
}
QEL_FFT_INLINE void storeFront(double* p, CQuad a) {
    _mm256_storeu_pd(p, _mm256_unpacklo_pd(a.re, a.im));
    _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(a.re, a.im));
}
// The four values from p on, the last first: each half of w0 and w1 is one value, the pairs
// loaded with their halves exchanged.
QEL_FFT_INLINE CQuad loadMirror(const double* p) {
    const __m256d w0 = _mm256_blend_pd(broadcastPair(p + 2), broadcastPair(p), 0xC);
    const __m256d w1 = _mm256_blend_pd(broadcastPair(p + 6), broadcastPair(p + 4), 0xC);
    return {_mm256_unpacklo_pd(w1, w0), _mm256_unpackhi_pd(w1, w0)};
}
QEL_FFT_INLINE void storeMirror(double* p, CQuad a) {
    const __m256d last = _mm256_unpacklo_pd(a.re, a.im);
    const __m256d first = _mm256_unpackhi_pd(a.re, a.im);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(first, first, 1));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(last, last, 1));
}

// The inverse's pre-split of the pairs f (positions k) and g (M - k) with the factors C, S of k:
// xk for position k, xm for M - k.
QEL_FFT_INLINE void preSplitPair(CQuad f, CQuad g, __m256d C, __m256d S, CQuad* xk, CQuad* xm) {
    const __m256d p = _mm256_add_pd(f.re, g.re);
    const __m256d q = _mm256_sub_pd(f.im, g.im);
    const __m256d d = _mm256_sub_pd(f.re, g.re);
    const __m256d s = _mm256_add_pd(f.im, g.im);
    const __m256d a = _mm256_sub_pd(_mm256_mul_pd(d, S), _mm256_mul_pd(s, C));
    const __m256d b = _mm256_add_pd(_mm256_mul_pd(d, C), _mm256_mul_pd(s, S));
    *xk = {_mm256_add_pd(p, a), _mm256_add_pd(b, q)};
    *xm = {_mm256_sub_pd(p, a), _mm256_sub_pd(b, q)};
}

// The DFTs of first-pass group t from its R rows (split quads in the lanes c, c+2, c+1, c+3),
// stored as the units of the groups t, t + M/(2R), t + M/(4R) and t + 3M/(4R) (next apart).
template <bool Inv, int R>
QEL_FFT_INLINE void firstPassGroups(CQuad* y, double* buffer, int64_t t, int64_t next, __m256d c8) {
    double* unit = buffer + 2 * R * t;
    if (R == 4) {
        CDuo a[4];
        CDuo b[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            a[j] = {_mm256_unpacklo_pd(y[j].re, y[j].im)};
            b[j] = {_mm256_unpackhi_pd(y[j].re, y[j].im)};
        }
        dft4<Inv>(a);
        dft4<Inv>(b);
        storeTransposed(unit, unit + 2 * next, a);
        storeTransposed(unit + next, unit + 3 * next, b);
    } else {
        dft8<Inv>(y, c8);
        storeGroupUnits(unit, unit + next, unit + 2 * next, unit + 3 * next, y);
        storeGroupUnits(unit + 8, unit + next + 8, unit + 2 * next + 8, unit + 3 * next + 8, y + 4);
    }
}

// First pass from natural-order input through the row table. Group t takes the R inputs
// z[rev(t) + j M/R]; each step reads four neighbouring columns c .. c+3 (c = rev(t), a multiple
// of 4), i.e. one 64-byte line of every row, which serve the groups t, t + M/(2R), t + M/(4R)
// and t + 3M/(4R).
//  - Radix 4: as duos of the columns c, c+1 and c+2, c+3, whose DFTs are transposed into
//    split-quad units.
//  - Radix 8: as split quads whose lanes are the columns c, c+2, c+1, c+3; the rotations of the
//    8-point DFT then cost no shuffles.
template <bool Inv, int R>
void firstPassRows(const double* src, double* buffer, int64_t m, const int32_t* rowTable, __m256d c8) {
    const int64_t groups = m / R;
    const int64_t steps = groups / 4;
    const int64_t next = 2 * R * steps;  // from one group's units to those of the group steps on
    for (int64_t t = 0; t < steps; ++t) {
        double* unit = buffer + 2 * R * t;
        if (R == 4) {
            const int64_t column = rowTable[t] / 2;
            CDuo a[4];
            CDuo b[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const double* row = src + 2 * (column + j * groups);
                a[j] = {_mm256_loadu_pd(row)};
                b[j] = {_mm256_loadu_pd(row + 4)};
            }
            dft4<Inv>(a);
            dft4<Inv>(b);
            storeTransposed(unit, unit + 2 * next, a);
            storeTransposed(unit + next, unit + 3 * next, b);
        } else {
            const int64_t column = rowTable[2 * t] / 2;
            CQuad y[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const double* row = src + 2 * (column + j * groups);
                const __m256d v0 = _mm256_loadu_pd(row);
                const __m256d v1 = _mm256_loadu_pd(row + 4);
                y[j] = {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
            }
            firstPassGroups<Inv, 8>(y, buffer, t, next, c8);
        }
    }
}

// Rows of column c (c .. c+3 of each row j, G = M/R values apart) after the pre-split, and those
// of their mirrors: row j of c pairs with positions G-c .. G-c-3 of row R-1-j, held in `mirror`
// at row R-1-j in the lanes G-c, G-c-2, G-c-1, G-c-3. Column 0 of row 0 holds X0 and X(N/2).
template <int R, bool First>
QEL_FFT_INLINE void preSplitColumn(const double* src, int64_t m, int64_t c, const double* factors, CQuad* front,
                                   double* mirror) {
    const int64_t groups = m / R;
#pragma GCC unroll 8
    for (int j = 0; j < R; ++j) {
        const int64_t k = j * groups + c;
        CQuad g;
        if (First && j == 0) {
            // Positions M - 3 .. M - 1, then position 0 in place of M (its lane is replaced).
            alignas(32) const double tail[8] = {src[2 * m - 6], src[2 * m - 5], src[2 * m - 4], src[2 * m - 3],
                                                src[2 * m - 2], src[2 * m - 1], src[0],         src[1]};
            g = loadMirror(tail);
        } else {
            g = loadMirror(src + 2 * (m - k - 3));
        }
        CQuad xm;
        preSplitPair(loadFront(src + 2 * k), g, _mm256_load_pd(factors + 8 * j), _mm256_load_pd(factors + 8 * j + 4),
                     &front[j], &xm);
        storeQuad(mirror + 8 * (R - 1 - j), xm);
    }
    if (First) {
        front[0].re = _mm256_blend_pd(front[0].re, _mm256_set1_pd(src[0] + src[1]), 0x1);
        front[0].im = _mm256_blend_pd(front[0].im, _mm256_set1_pd(src[0] - src[1]), 0x1);
    }
}

// Lanes s, s+2, s+1, s+3 of a mirror column s from the mirror quads of columns c (lanes s, s-2,
// s-1, s-3) and c - 4 (s+4, s+2, s+3, s+1).
QEL_FFT_INLINE __m256d mirrorColumn(__m256d current, __m256d previous) {
    return _mm256_permute_pd(_mm256_blend_pd(previous, current, 0x1), 0x6);
}

// The inverse's first pass with the pre-split fused, from the packed spectrum src: the columns c
// = 0, 4, .. G/2 - 4 in order, each with the mirror column G - c + 4 whose values it completes
// (the pre-split of a pair gives both), then the middle column G/2, whose rows pair among
// themselves. Factors: 8 doubles per row of each column in that order (C, then S, of its front
// positions k: those of fftBuildSplitTableInverse below M/2, -C and S of M - k from M/2 on).
template <int R>
void firstPassPreSplit(const double* src, double* buffer, int64_t m, const int32_t* rowTable, const double* factors,
                       __m256d c8) {
    const int64_t groups = m / R;
    const int64_t next = 2 * R * (groups / 4);
    // The group whose first-pass column is c: rev(c) from the row table.
    auto groupOf = [rowTable](int64_t c) -> int64_t { return rowTable[c] / (R == 4 ? 2 : 4); };
    CQuad front[R], mirror[R];
    // The mirror quads of the current and the previous column, in memory while the front's DFT
    // runs (both sets do not fit in the registers).
    alignas(32) double columns[2][8 * R];
    double* previous = columns[0];
    double* current = columns[1];
    preSplitColumn<R, true>(src, m, 0, factors, front, previous);
    firstPassGroups<true, R>(front, buffer, groupOf(0), next, c8);
    for (int64_t c = 4; c < groups / 2; c += 4) {
        factors += 8 * R;
        preSplitColumn<R, false>(src, m, c, factors, front, current);
        firstPassGroups<true, R>(front, buffer, groupOf(c), next, c8);
#pragma GCC unroll 8
        for (int j = 0; j < R; ++j) {
            const CQuad prev = loadQuad(previous + 8 * j);
            const CQuad cur = loadQuad(current + 8 * j);
            mirror[j] = {mirrorColumn(cur.re, prev.re), mirrorColumn(cur.im, prev.im)};
        }
        firstPassGroups<true, R>(mirror, buffer, groupOf(groups - c), next, c8);
        double* const done = previous;
        previous = current;
        current = done;
    }
    factors += 8 * R;
    const int64_t c = groups / 2;
    CQuad unused;
#pragma GCC unroll 8
    for (int j = 0; j < R; ++j) {
        const int64_t k = j * groups + c;
        preSplitPair(loadFront(src + 2 * k), loadMirror(src + 2 * (m - k - 3)), _mm256_load_pd(factors + 8 * j),
                     _mm256_load_pd(factors + 8 * j + 4), &front[j], &unused);
    }
    firstPassGroups<true, R>(front, buffer, groupOf(c), next, c8);
}

// Radix-4 first pass of a chunk of bit-reversed input: group t takes values 4t .. 4t+3, which
// hold classes 0, 2, 1, 3; two groups per step.
template <bool Inv>
void firstPassSequential(const double* data, double* buffer, int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; t += 2) {
        const double* in = data + 8 * t;
        _mm_prefetch(reinterpret_cast<const char*>(in) + 512, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(in) + 576, _MM_HINT_T0);
        const __m256d p0 = _mm256_loadu_pd(in), p1 = _mm256_loadu_pd(in + 4);
        const __m256d p2 = _mm256_loadu_pd(in + 8), p3 = _mm256_loadu_pd(in + 12);
        CDuo a[4] = {{_mm256_permute2f128_pd(p0, p2, 0x20)},
                     {_mm256_permute2f128_pd(p1, p3, 0x20)},
                     {_mm256_permute2f128_pd(p0, p2, 0x31)},
                     {_mm256_permute2f128_pd(p1, p3, 0x31)}};
        dft4<Inv>(a);
        storeTransposed(buffer + 8 * t, buffer + 8 * (t + 1), a);
    }
}

template <bool Inv>
void runBlockPasses(double* buffer, int64_t values, const CCoreSchedule& s, const double* tw, __m256d c8) {
    for (int32_t i = 0; i < s.blockCount; ++i) {
        const int32_t r = s.blockRadix[i];
        const int64_t len = s.blockLen[i];
        if (r == 4) {
            radixPass<Inv, 4>(buffer, quotientOf(values, 4 * len), len, tw, c8);
        } else {
            radixPass<Inv, 8>(buffer, quotientOf(values, 8 * len), len, tw, c8);
        }
        tw += 2 * (r - 1) * len;
    }
}

// The whole-array passes; tw points past the block passes' sections. Returns the final pass's
// twiddles.
template <bool Inv>
const double* runWholePasses(double* buffer, int64_t m, const CCoreSchedule& s, const double* tw, __m256d c8) {
    for (int32_t i = 0; i < s.wholeCount; ++i) {
        const int32_t r = s.wholeRadix[i];
        const int64_t len = s.wholeLen[i];
        if (r == 4) {
            radixPass<Inv, 4>(buffer, quotientOf(m, 4 * len), len, tw, c8);
        } else {
            radixPass<Inv, 8>(buffer, quotientOf(m, 8 * len), len, tw, c8);
        }
        tw += 2 * (r - 1) * len;
    }
    return tw;
}

// The whole-array passes and the final pass; tw points past the block passes' sections.
template <bool Inv, bool Interleave>
void runLastPasses(double* buffer, double* out, int64_t m, const CCoreSchedule& s, const double* tw, __m256d c8) {
    tw = runWholePasses<Inv>(buffer, m, s, tw, c8);
    if (s.finalRadix == 4) {
        finalPass<Inv, 4, Interleave>(buffer, out, s.finalLen, tw, c8);
    } else {
        finalPass<Inv, 8, Interleave>(buffer, out, s.finalLen, tw, c8);
    }
}

const double* pastBlockSections(const double* tw, const CCoreSchedule& s) {
    for (int32_t i = 0; i < s.blockCount; ++i) tw += 2 * (s.blockRadix[i] - 1) * s.blockLen[i];
    return tw;
}

int32_t log2Of(int64_t v) { return __builtin_ctzll(static_cast<uint64_t>(v)); }

// The core's split-quad buffer: the destination when it is 32-byte aligned and differs from the
// source, else the work buffer.
double* coreBuffer(const double* src, double* dst, void* work) {
    return (src != dst && (reinterpret_cast<uintptr_t>(dst) & 31) == 0) ? dst : static_cast<double*>(work);
}

template <bool Inv>
void runAllBlockPasses(double* buffer, int64_t m, const CCoreSchedule& s, const double* tw, __m256d c8) {
    const int64_t block = m < kBlockValues ? m : kBlockValues;
    for (int64_t b = 0; b < m; b += block) runBlockPasses<Inv>(buffer + 2 * b, block, s, tw, c8);
}

// The core's first and block passes into its split-quad buffer, which it returns.
template <bool Inv>
double* runFirstPasses(const double* src, double* dst, int64_t m, const CCoreSchedule& s, const double* tw,
                       const int32_t* rowTable, void* work, __m256d c8) {
    double* buffer = coreBuffer(src, dst, work);
    if (s.first == 8) {
        firstPassRows<Inv, 8>(src, buffer, m, rowTable, c8);
    } else {
        firstPassRows<Inv, 4>(src, buffer, m, rowTable, c8);
    }
    runAllBlockPasses<Inv>(buffer, m, s, tw, c8);
    return buffer;
}

template <bool Inv>
void complexCore(const double* src, double* dst, int64_t m, const double* tw, const int32_t* rowTable, void* work) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalfLow);
    CCoreSchedule s;
    coreSchedule(log2Of(m), &s);
    double* buffer = runFirstPasses<Inv>(src, dst, m, s, tw, rowTable, work, c8);
    runLastPasses<Inv, true>(buffer, dst, m, s, pastBlockSections(tw, s), c8);
}

template <bool Inv>
void leaf(double* data, int64_t count, const double* tw, void* work) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalfLow);
    CCoreSchedule s;
    coreSchedule(log2Of(count), &s);
    double* buffer = (reinterpret_cast<uintptr_t>(data) & 31) == 0 ? data : static_cast<double*>(work);
    for (int64_t b = 0; b < count; b += kBlockValues) {
        firstPassSequential<Inv>(data, buffer, b / 4, (b + kBlockValues) / 4);
        runBlockPasses<Inv>(buffer + 2 * b, kBlockValues, s, tw, c8);
    }
    runLastPasses<Inv, false>(buffer, data, count, s, pastBlockSections(tw, s), c8);
}

// ---- Column stages of the recursive driver (twiddle vectors of unit k/4 for butterfly k).

// Last radix-4 stage (one group): units only for k < distance/2; the second half derives its
// factors: w2' = -i w2, w1' = w1 (1 - i) sqrt(1/2).
template <bool Inv>
void columnRadix4Half(double* block, int64_t distance, const double* tw) {
    const __m256d c = _mm256_set1_pd(kSqrtHalf);
    const int64_t half = distance / 2;
    for (int64_t k = 0; k < half; k += 4, tw += 16) {
        const __m256d w1r = _mm256_load_pd(tw), w1i = _mm256_load_pd(tw + 4);
        const __m256d w2r = _mm256_load_pd(tw + 8), w2i = _mm256_load_pd(tw + 12);
        for (int second = 0; second < 2; ++second) {
            __m256d ar = w1r, ai = w1i, br = w2r, bi = w2i;
            if (second) {
                ar = _mm256_mul_pd(_mm256_add_pd(w1r, w1i), c);
                ai = _mm256_mul_pd(_mm256_sub_pd(w1i, w1r), c);
                br = w2i;
                bi = negate(w2r);
            }
            double* p = block + 2 * (k + second * half);
            const CQuad x0 = loadQuadU(p);
            const CQuad x1 = loadQuadU(p + 2 * distance);
            const CQuad x2 = loadQuadU(p + 4 * distance);
            const CQuad x3 = loadQuadU(p + 6 * distance);
            const CQuad y1 = cmul<Inv>(x1, br, bi);
            const CQuad z = cmul<Inv>(x3, br, bi);
            const CQuad a = cmul<Inv>(x2 + z, ar, ai);
            const CQuad cc = rotate<Inv>(cmul<Inv>(x2 - z, ar, ai));
            const CQuad s = x0 + y1;
            const CQuad d = x0 - y1;
            storeQuadU(p, s + a);
            storeQuadU(p + 2 * distance, d + cc);
            storeQuadU(p + 4 * distance, s - a);
            storeQuadU(p + 6 * distance, d - cc);
        }
    }
}

template <bool Inv, int R>
void columnStage(double* block, int64_t distance, int64_t groups, const double* tw) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalf);
    for (int64_t g = 0; g < groups; ++g) {
        double* base = block + 2 * g * R * distance;
        const double* t = tw;
        for (int64_t k = 0; k < distance; k += 4, t += 8 * (R - 1)) {
            CQuad y[R];
            y[0] = loadQuadU(base + 2 * k);
#pragma GCC unroll 8
            for (int c = 1; c < R; ++c) {
                const CQuad a = loadQuadU(base + 2 * (legOfClass<R>(c) * distance + k));
                y[c] = cmul<Inv>(a, _mm256_load_pd(t + 8 * (c - 1)), _mm256_load_pd(t + 8 * (c - 1) + 4));
            }
            dft<Inv, R>(y, c8);
#pragma GCC unroll 8
            for (int q = 0; q < R; ++q) storeQuadU(base + 2 * (q * distance + k), y[q]);
        }
    }
}

// ---- Real split.

// Split factors of four positions from a table of pair blocks (first values of k, k+1, then
// second values), 64 bytes per step.
QEL_FFT_INLINE void loadPairBlocks(const double* t, __m256d* first, __m256d* second) {
    *first = _mm256_shuffle_pd(broadcastPair(t), broadcastPair(t + 4), 0xC);
    *second = _mm256_shuffle_pd(broadcastPair(t + 2), broadcastPair(t + 6), 0xC);
}

// W(k) = coarse * fine for the two-level tables: (cos, -sin) of the four positions.
QEL_FFT_INLINE void twoLevelFactor(const double* fine, const double* coarse, __m256d* c, __m256d* e) {
    __m256d fc, fs;
    loadPairBlocks(fine, &fc, &fs);
    const __m256d cc = _mm256_broadcast_sd(coarse);
    const __m256d cs = _mm256_broadcast_sd(coarse + 1);
    *c = _mm256_sub_pd(_mm256_mul_pd(cc, fc), _mm256_mul_pd(cs, fs));
    *e = _mm256_add_pd(_mm256_mul_pd(cc, fs), _mm256_mul_pd(cs, fc));
}

// Split of four pairs, lane by lane: f at positions k, g at M - k, factors A and B of k; xk
// for position k, xm for M - k.
QEL_FFT_INLINE void splitPair(CQuad f, CQuad g, __m256d A, __m256d B, CQuad* xk, CQuad* xm) {
    const __m256d s = _mm256_add_pd(f.im, g.im);
    const __m256d d = _mm256_sub_pd(f.re, g.re);
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(s, A), _mm256_mul_pd(d, B));
    const __m256d u = _mm256_sub_pd(_mm256_mul_pd(s, B), _mm256_mul_pd(d, A));
    *xk = {_mm256_add_pd(g.re, t), _mm256_sub_pd(u, g.im)};
    *xm = {_mm256_sub_pd(f.re, t), _mm256_sub_pd(u, f.im)};
}

// The same for one pair (lane 0 of each argument): xk to x[0..1], xm to y[0..1]; x may be y.
QEL_FFT_INLINE void splitPairScalar(CQuad f, CQuad g, const double* A, const double* B, double* x, double* y) {
    const double fr = _mm256_cvtsd_f64(f.re), fi = _mm256_cvtsd_f64(f.im);
    const double gr = _mm256_cvtsd_f64(g.re), gi = _mm256_cvtsd_f64(g.im);
    const double s = fi + gi;
    const double d = fr - gr;
    const double t = s * *A + d * *B;
    const double u = s * *B - d * *A;
    x[0] = gr + t;
    x[1] = u - gi;
    y[0] = fr - t;
    y[1] = u - fi;
}

// ---- The split apart on interleaved values, two pairs per vector: positions k, k+1 in the
// front vector and their mirrors M-k, M-k-1 in the mirror vector, read and written by halves (so
// no lane crosses and no access spans two cache lines). The small tables hold per two positions
// the factors (F_k, G_k, F_k+1, G_k+1) of a complex product, each duplicated into both parts of
// its value by the loads: the split on the shuffle port costs one exchange per vector.

QEL_FFT_INLINE __m256d loadMirrorPair(const double* p) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p - 2), 1);
}
QEL_FFT_INLINE void storeMirrorPair(double* p, __m256d v) {
    _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(p - 2, _mm256_extractf128_pd(v, 1));
}

// (re, im) of each value times (F, G) of its position: (re F - im G, im F + re G).
QEL_FFT_INLINE __m256d productWithFactors(__m256d v, const double* factors) {
    const __m256d f = _mm256_movedup_pd(_mm256_loadu_pd(factors));
    const __m256d g = _mm256_movedup_pd(_mm256_loadu_pd(factors + 1));
    return _mm256_addsub_pd(_mm256_mul_pd(v, f), _mm256_mul_pd(_mm256_permute_pd(v, 0x5), g));
}

// Forward split of the pairs k, M-k and k+1, M-k-1 (factors B, -A): with d = fr - gr and s = fi +
// gi, (t, u) = (d B + s A, s B - d A); position k takes (gr + t, u - gi), M-k (fr - t, u - fi).
// As splitPair, bit for bit.
QEL_FFT_INLINE void splitForwardPairs(double* x, int64_t m, int64_t k, const double* factors) {
    const __m256d f = _mm256_loadu_pd(x + 2 * k);
    const __m256d g = loadMirrorPair(x + 2 * (m - k));
    const __m256d tu = productWithFactors(_mm256_addsub_pd(f, g), factors);
    const __m256d negative = _mm256_set1_pd(-0.0);
    const __m256d conjugate = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
    _mm256_storeu_pd(x + 2 * k, _mm256_addsub_pd(tu, _mm256_xor_pd(g, negative)));
    storeMirrorPair(x + 2 * (m - k), _mm256_xor_pd(_mm256_sub_pd(f, tu), conjugate));
}

// Inverse pre-split of the same pairs (factors S, C): (a, b) = (d S - s C, s S + d C) and (p, q)
// = (fr + gr, fi - gi); position k takes (p + a, q + b), M-k (p - a, b - q). As preSplitPair,
// bit for bit; source may equal destination.
QEL_FFT_INLINE void splitInversePairs(const double* src, double* dst, int64_t m, int64_t k, const double* factors) {
    const __m256d f = _mm256_loadu_pd(src + 2 * k);
    const __m256d g = loadMirrorPair(src + 2 * (m - k));
    const __m256d ab = productWithFactors(_mm256_addsub_pd(f, g), factors);
    const __m256d pq = _mm256_addsub_pd(f, _mm256_xor_pd(g, _mm256_set1_pd(-0.0)));
    const __m256d conjugate = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
    _mm256_storeu_pd(dst + 2 * k, _mm256_add_pd(pq, ab));
    storeMirrorPair(dst + 2 * (m - k), _mm256_xor_pd(_mm256_sub_pd(pq, ab), conjugate));
}

QEL_FFT_INLINE void splitForwardStepLarge(double* x, int64_t m, int64_t k, __m256d c, __m256d e) {
    const __m256d half = _mm256_set1_pd(0.5);
    double* front = x + 2 * k;
    double* mirror = x + 2 * (m - k - 3);
    const CQuad f = loadFront(front);
    const CQuad g = loadMirror(mirror);
    const __m256d s = _mm256_mul_pd(half, _mm256_add_pd(f.im, g.im));
    const __m256d d = _mm256_mul_pd(half, _mm256_sub_pd(f.re, g.re));
    const __m256d sum = _mm256_mul_pd(half, _mm256_add_pd(f.re, g.re));
    const __m256d dif = _mm256_mul_pd(half, _mm256_sub_pd(f.im, g.im));
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(s, c), _mm256_mul_pd(d, e));
    const __m256d u = _mm256_sub_pd(_mm256_mul_pd(s, e), _mm256_mul_pd(d, c));
    const CQuad xk = {_mm256_add_pd(sum, t), _mm256_add_pd(u, dif)};
    const CQuad xm = {_mm256_sub_pd(sum, t), _mm256_sub_pd(u, dif)};
    storeFront(front, xk);
    storeMirror(mirror, xm);
}

QEL_FFT_INLINE void splitInverseStep(const double* src, double* dst, int64_t m, int64_t k, __m256d C, __m256d S) {
    const CQuad f = loadFront(src + 2 * k);
    const CQuad g = loadMirror(src + 2 * (m - k - 3));
    CQuad xk, xm;
    preSplitPair(f, g, C, S, &xk, &xm);
    storeFront(dst + 2 * k, xk);
    storeMirror(dst + 2 * (m - k - 3), xm);
}

// Lanes b0, a3, a2, a1: positions 4u+4 down to 4u+1 from the lanes of units u (a) and u + 1 (b).
QEL_FFT_INLINE __m256d shiftReversed(__m256d a, __m256d b) {
    const __m256d low = _mm256_blend_pd(a, b, 0x3);
    const __m256d swapped = _mm256_permute2f128_pd(a, a, 0x01);
    return _mm256_shuffle_pd(low, swapped, 0xA);
}
QEL_FFT_INLINE CQuad shiftReversed(CQuad a, CQuad b) { return {shiftReversed(a.re, b.re), shiftReversed(a.im, b.im)}; }

// A quad in the lane order p+3, p+2, p+1, p stored as interleaved values from p on.
QEL_FFT_INLINE void storeReversed(double* p, CQuad a) {
    const __m256d lo = _mm256_unpacklo_pd(a.re, a.im);
    const __m256d hi = _mm256_unpackhi_pd(a.re, a.im);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(hi, lo, 0x31));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(hi, lo, 0x20));
}

// The forward core's final radix-4 pass (sub-transforms of len = M/4 values) fused with the
// real split. The butterfly of unit u gives positions 4u..4u+3 of the four quarters of the
// result. Step u pairs positions 4u+1..4u+4 of each quarter (lanes of units u and u + 1, last
// first) with their mirrors in unit len/4-1-u of the mirrored quarter, and reads 32 factors
// (fftInitSplitForwardTable): A, then B, of quarters 0 and 1 (k = 4u+4-l, len+4u+4-l for lane
// l), then of the mirror units of quarters 1 and 0 (k = 2len-4u-4+l, len-4u-4+l). In the last
// step those mirror units repeat in lane 0 a pair of quarters 0 and 1, which is stored over them;
// their lane-0 factors are those of positions 2len and len, finished after the loop with 0.
void finalPassSplitForward(const double* buffer, double* out, int64_t len, const double* tw, const double* split) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalfLow);
    const int64_t units = len / 4;
    // The butterfly of the unit before the current step's front, kept in memory between steps:
    // registers are short.
    CQuad first[4];
    alignas(32) double prev[32];
    butterflyValues<false, 4>(buffer, len, 0, tw, c8, first);
    for (int j = 0; j < 4; ++j) storeQuad(prev + 8 * j, first[j]);
    for (int64_t u = 0; u < units / 2; ++u, split += 32) {
        const int64_t v = units - 1 - u;
        CQuad next[4], mirror[4], f[4];
        butterflyValues<false, 4>(buffer, len, 4 * (u + 1), tw + 24 * (u + 1), c8, next);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            f[j] = shiftReversed(loadQuad(prev + 8 * j), next[j]);
            storeQuad(prev + 8 * j, next[j]);
        }
        if (v == u + 1) {  // the last step: its mirror unit is the front's next one
            for (int j = 0; j < 4; ++j) mirror[j] = next[j];
        } else {
            butterflyValues<false, 4>(buffer, len, 4 * v, tw + 24 * v, c8, mirror);
        }
        const int64_t front = 4 * u + 1;
        const int64_t back = 4 * v;
        CQuad xk, xm;
        splitPair(mirror[1], f[2], _mm256_load_pd(split + 16), _mm256_load_pd(split + 20), &xk, &xm);
        storeInterleaved(out + 2 * (len + back), xk);
        storeReversed(out + 2 * (2 * len + front), xm);
        splitPair(mirror[0], f[3], _mm256_load_pd(split + 24), _mm256_load_pd(split + 28), &xk, &xm);
        storeInterleaved(out + 2 * back, xk);
        storeReversed(out + 2 * (3 * len + front), xm);
        splitPair(f[0], mirror[3], _mm256_load_pd(split), _mm256_load_pd(split + 4), &xk, &xm);
        storeReversed(out + 2 * front, xk);
        storeInterleaved(out + 2 * (3 * len + back), xm);
        splitPair(f[1], mirror[2], _mm256_load_pd(split + 8), _mm256_load_pd(split + 12), &xk, &xm);
        storeReversed(out + 2 * (len + front), xk);
        storeInterleaved(out + 2 * (2 * len + back), xm);
    }
    split -= 32;
    // Positions len and 3 len pair up, 2 len is its own mirror (its mirror value is kept, as by
    // the split on its own); position 0 holds X0 and X(N/2).
    splitPairScalar(first[1], first[3], split + 24, split + 28, out + 2 * len, out + 6 * len);
    splitPairScalar(first[2], first[2], split + 16, split + 20, out + 4 * len, out + 4 * len);
    const double a = _mm256_cvtsd_f64(first[0].re);
    const double b = _mm256_cvtsd_f64(first[0].im);
    out[0] = a + b;
    out[1] = a - b;
}

constexpr int64_t kLargeSplitValues = int64_t{1} << (kFFTLargeSplitOrder - 1);
constexpr int64_t kCoarseOffset = 1024;  // doubles: the coarse part starts 8192 bytes in

}  // namespace

void fftComplexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, void* work) {
    complexCore<false>(source, destination, m, twiddles, bitReverse, work);
}

void fftComplexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, void* work) {
    complexCore<true>(source, destination, m, twiddles, bitReverse, work);
}

void fftRealForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, const double* splitTable, void* work) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalfLow);
    CCoreSchedule s;
    coreSchedule(log2Of(m), &s);
    double* buffer = runFirstPasses<false>(source, destination, m, s, twiddles, bitReverse, work, c8);
    const double* tw = runWholePasses<false>(buffer, m, s, pastBlockSections(twiddles, s), c8);
    finalPassSplitForward(buffer, destination, s.finalLen, tw, splitTable);
}

void fftRealInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, const double* splitTable, void* work) {
    const __m256d c8 = _mm256_set1_pd(kSqrtHalfLow);
    CCoreSchedule s;
    coreSchedule(log2Of(m), &s);
    double* buffer = coreBuffer(source, destination, work);
    if (s.first == 8) {
        firstPassPreSplit<8>(source, buffer, m, bitReverse, splitTable, c8);
    } else {
        firstPassPreSplit<4>(source, buffer, m, bitReverse, splitTable, c8);
    }
    runAllBlockPasses<true>(buffer, m, s, twiddles, c8);
    runLastPasses<true, true>(buffer, destination, m, s, pastBlockSections(twiddles, s), c8);
}

void fftLeafForward(double* data, int64_t count, const double* twiddles, void* work) {
    leaf<false>(data, count, twiddles, work);
}

void fftLeafInverse(double* data, int64_t count, const double* twiddles, void* work) {
    leaf<true>(data, count, twiddles, work);
}

void fftJoinRadix4Forward(double* block, double*, int32_t distance, int32_t groups, const double* twiddles) {
    if (groups == 1) {
        columnRadix4Half<false>(block, distance, twiddles);
    } else {
        columnStage<false, 4>(block, distance, groups, twiddles);
    }
}

void fftJoinRadix4Inverse(double* block, double*, int32_t distance, int32_t groups, const double* twiddles) {
    if (groups == 1) {
        columnRadix4Half<true>(block, distance, twiddles);
    } else {
        columnStage<true, 4>(block, distance, groups, twiddles);
    }
}

void fftJoinRadix8Forward(double* block, double*, int32_t distance, int32_t groups, const double* twiddles) {
    columnStage<false, 8>(block, distance, groups, twiddles);
}

void fftJoinRadix8Inverse(double* block, double*, int32_t distance, int32_t groups, const double* twiddles) {
    columnStage<true, 8>(block, distance, groups, twiddles);
}

void fftRealSplitForward(double* x, int64_t m, const double* table) {
    if (m < kLargeSplitValues) {
        for (int64_t k = 1; k <= m / 2; k += 4, table += 8) {
            splitForwardPairs(x, m, k, table);
            splitForwardPairs(x, m, k + 2, table + 4);
        }
        return;
    }
    const double* coarse = table + kCoarseOffset;
    for (int64_t base = 1; base <= m / 2; base += 512, coarse += 2) {
        for (int64_t j = 0; j < 512; j += 4) {
            __m256d c, e;
            twoLevelFactor(table + 2 * j, coarse, &c, &e);
            splitForwardStepLarge(x, m, base + j, c, e);
        }
    }
}

void fftRealSplitInverse(const double* source, double* destination, int64_t m, const double* table) {
    if (m < kLargeSplitValues) {
        for (int64_t k = 1; k <= m / 2; k += 4, table += 8) {
            splitInversePairs(source, destination, m, k, table);
            splitInversePairs(source, destination, m, k + 2, table + 4);
        }
        return;
    }
    const double* coarse = table + kCoarseOffset;
    for (int64_t base = 1; base <= m / 2; base += 512, coarse += 2) {
        for (int64_t j = 0; j < 512; j += 4) {
            __m256d c, s;
            twoLevelFactor(table + 2 * j, coarse, &c, &s);
            splitInverseStep(source, destination, m, base + j, c, s);
        }
    }
}

}  // namespace avx
}  // namespace fft
}  // namespace qel
