// Complex machinery of the SSE builds: the radix-4/radix-8 decimation-in-time passes, the
// medium-order core, the leaf transforms and the column passes of the recursive driver.
//
// Between passes data is kept split-pair, (re_j, re_j+1, im_j, im_j+1) per 32 bytes, so that a
// twiddle product costs four multiplications and two additions for two values and needs no
// shuffle; only the first pass (reads) and the last pass (writes) see interleaved values.
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

// Output forms of a pass: split-pair aligned, interleaved (any alignment), split-pair unaligned.
enum { kOutPair = 0, kOutInterleaved = 1, kOutPairUnaligned = 2 };

int32_t log2Of(int64_t v) { return 63 - __builtin_clzll(static_cast<unsigned long long>(v)); }

// Stores the R outputs of a first-pass group (interleaved registers) as R/2 split-pair units.
template <int R>
QEL_FFT_INLINE void storeGroupPairs(double* out, const COne* y) {
    for (int q = 0; q < R; q += 2) {
        _mm_store_pd(out + 2 * q, _mm_unpacklo_pd(y[q].v, y[q + 1].v));
        _mm_store_pd(out + 2 * q + 2, _mm_unpackhi_pd(y[q].v, y[q + 1].v));
    }
}

// First pass of the core: group i takes the R inputs j + r M/R in natural r order, j being half
// of the bit-reversal entry of the group (entry i for radix 4, entry 2i for radix 8).
template <bool Inv, int R>
void firstPassTable(const double* src, double* buf, int64_t m, const int32_t* table, __m128d c) {
    const int64_t step = m / R;
    for (int64_t i = 0; i < m / R; ++i) {
        const int64_t j = (R == 4 ? table[i] : table[2 * i]) / 2;
        COne y[R];
        for (int r = 0; r < R; ++r) y[r] = {_mm_loadu_pd(src + 2 * (j + r * step))};
        dft<Inv, R>(y, c);
        storeGroupPairs<R>(buf + 2 * R * i, y);
    }
}

// First pass of a leaf on bit-reversed input: group i is R consecutive values, position u holding
// the sub-transform rev(u). Prefetches its input 512 (and 576) bytes ahead.
template <bool Inv, int R>
void firstPassSequential(const double* data, double* buf, int64_t count, __m128d c) {
    for (int64_t i = 0; i < count / R; ++i) {
        const double* in = data + 2 * R * i;
        _mm_prefetch(reinterpret_cast<const char*>(in) + 512, _MM_HINT_NTA);
        if (R == 8) _mm_prefetch(reinterpret_cast<const char*>(in) + 576, _MM_HINT_NTA);
        COne y[R];
        for (int q = 0; q < R; ++q) y[q] = {_mm_loadu_pd(in + 2 * classPosition<R>(q))};
        dft<Inv, R>(y, c);
        storeGroupPairs<R>(buf + 2 * R * i, y);
    }
}

// One pass of radix R over `total` split-pair values of `in` (16-byte aligned), blocks of b
// values merged R at a time: position u of a group holds the sub-transform rev(u), multiplied by
// its twiddle of the pair's record; output q goes to position q. The records (R - 1 units per
// pair of butterflies) are read from the start of tw for every group. out may equal in.
template <bool Inv, int R, int Out>
void radixPass(const double* in, double* out, int64_t total, int64_t b, const double* tw, __m128d c) {
    for (int64_t base = 0; base < total; base += R * b) {
        const double* t = tw;
        for (int64_t j = 0; j < b; j += 2, t += 4 * (R - 1)) {
            CPair y[R];
            y[0] = loadPair(in + 2 * (base + j));
            for (int q = 1; q < R; ++q) {
                const CPair v = loadPair(in + 2 * (base + classPosition<R>(q) * b + j));
                y[q] = cmul<Inv>(v, _mm_load_pd(t + 4 * (q - 1)), _mm_load_pd(t + 4 * (q - 1) + 2));
            }
            dft<Inv, R>(y, c);
            for (int q = 0; q < R; ++q) {
                double* o = out + 2 * (base + q * b + j);
                if (Out == kOutInterleaved) {
                    storePairInterleaved(o, y[q]);
                } else if (Out == kOutPairUnaligned) {
                    storePairU(o, y[q]);
                } else {
                    storePair(o, y[q]);
                }
            }
        }
    }
}

template <bool Inv, int Out>
void passOfRadix(int32_t r, const double* in, double* out, int64_t total, int64_t b, const double* tw, __m128d c) {
    if (r == 8) {
        radixPass<Inv, 8, Out>(in, out, total, b, tw, c);
    } else {
        radixPass<Inv, 4, Out>(in, out, total, b, tw, c);
    }
}

// The passes after the first, from buf (where the first pass left its output) to out.
template <bool Inv>
void laterPasses(double* buf, double* out, int64_t m, const int32_t* radices, int32_t passes, const double* tw,
                 int outForm, __m128d c) {
    int64_t b = radices[0];
    for (int32_t s = 1; s < passes; ++s) {
        const int32_t r = radices[s];
        if (s < passes - 1) {
            passOfRadix<Inv, kOutPair>(r, buf, buf, m, b, tw, c);
        } else if (outForm == kOutInterleaved) {
            passOfRadix<Inv, kOutInterleaved>(r, buf, out, m, b, tw, c);
        } else if (outForm == kOutPairUnaligned) {
            passOfRadix<Inv, kOutPairUnaligned>(r, buf, out, m, b, tw, c);
        } else {
            passOfRadix<Inv, kOutPair>(r, buf, out, m, b, tw, c);
        }
        tw += 2 * b * (r - 1);
        b *= r;
    }
}

template <bool Inv>
void complexCore(const double* src, double* dst, int64_t m, const double* tw, const int32_t* br, double* work) {
    double* buf = (src != dst && aligned16(dst)) ? dst : work;
    int32_t radices[8];
    const int32_t passes = fftCorePlan(log2Of(m), radices);
    const __m128d c = _mm_set1_pd(kSqrtHalfLow);
    if (radices[0] == 8) {
        firstPassTable<Inv, 8>(src, buf, m, br, c);
    } else {
        firstPassTable<Inv, 4>(src, buf, m, br, c);
    }
    laterPasses<Inv>(buf, dst, m, radices, passes, tw, kOutInterleaved, c);
}

template <bool Inv>
void leaf(double* data, int64_t count, const double* tw, double* work, int32_t interleave) {
    const bool inPlace = aligned16(data);
    double* buf = inPlace ? data : work;
    int32_t radices[8];
    const int32_t passes = fftCorePlan(log2Of(count), radices);
    const __m128d c = _mm_set1_pd(kSqrtHalfLow);
    if (radices[0] == 8) {
        firstPassSequential<Inv, 8>(data, buf, count, c);
    } else {
        firstPassSequential<Inv, 4>(data, buf, count, c);
    }
    const int outForm = interleave != 0 ? kOutInterleaved : inPlace ? kOutPair : kOutPairUnaligned;
    laterPasses<Inv>(buf, data, count, radices, passes, tw, outForm, c);
}

// One radix-4 butterfly of the half-table pass at position q: B on the odd sub-transforms first,
// then A between the two halves.
template <bool Inv>
QEL_FFT_INLINE void halfTableButterfly(double* x, int64_t q, int64_t w, CPair a, CPair b) {
    double* p0 = x + 2 * q;
    double* p1 = x + 2 * (q + w);
    double* p2 = x + 2 * (q + 2 * w);
    double* p3 = x + 2 * (q + 3 * w);
    const CPair bx1 = cmul<Inv>(loadPair(p1), b.re, b.im);
    const CPair bx3 = cmul<Inv>(loadPair(p3), b.re, b.im);
    const CPair x0 = loadPair(p0);
    const CPair x2 = loadPair(p2);
    const CPair s0 = x0 + bx1;
    const CPair d0 = x0 - bx1;
    const CPair s1 = x2 + bx3;
    const CPair d1 = x2 - bx3;
    const CPair as1 = cmul<Inv>(s1, a.re, a.im);
    const CPair ad1 = rotate<Inv>(cmul<Inv>(d1, a.re, a.im));
    storePair(p0, s0 + as1);
    storePair(p2, s0 - as1);
    storePair(p1, d0 + ad1);
    storePair(p3, d0 - ad1);
}

// Last radix-4 pass of a column block (one group): the table holds A and B of the first half of
// the butterflies only; the second half uses A (1 - i) sqrt(1/2) and -i B of the first half's
// entries, which are exactly its own factors.
template <bool Inv>
void halfTablePass(double* x, int64_t w, const double* tw) {
    const __m128d c = _mm_set1_pd(kSqrtHalf);
    const int64_t half = w / 2;
    for (int64_t q = 0; q < half; q += 2, tw += 8) {
        const CPair a = {_mm_load_pd(tw), _mm_load_pd(tw + 2)};
        const CPair b = {_mm_load_pd(tw + 4), _mm_load_pd(tw + 6)};
        halfTableButterfly<Inv>(x, q, w, a, b);
        halfTableButterfly<Inv>(x, q + half, w, rotate8<false>(a, c), rotate<false>(b));
    }
}

template <bool Inv>
void columnRadix4(double* block, int64_t w, int64_t groups, const double* tw) {
    if (groups == 1) {
        halfTablePass<Inv>(block, w, tw);
    } else {
        radixPass<Inv, 4, kOutPair>(block, block, groups * 4 * w, w, tw, _mm_set1_pd(kSqrtHalf));
    }
}

}  // namespace

int32_t fftCorePlan(int32_t m, int32_t* radices) {
    int32_t count = 0;
    const bool firstFour = m == 4 || m == 5 || m == 7 || m == 8 || m == 10;
    radices[count++] = firstFour ? 4 : 8;
    int32_t left = m - (firstFour ? 2 : 3);
    while (left > 0) {
        const bool four = left == 2 || left == 4 || left == 5 || left == 7;
        radices[count++] = four ? 4 : 8;
        left -= four ? 2 : 3;
    }
    return count;
}

void fftComplexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, double* work) {
    complexCore<false>(source, destination, m, twiddles, bitReverse, work);
}

void fftComplexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, double* work) {
    complexCore<true>(source, destination, m, twiddles, bitReverse, work);
}

void fftLeafForward(double* data, int64_t count, const double* twiddles, double* work, int32_t interleave) {
    leaf<false>(data, count, twiddles, work, interleave);
}

void fftLeafInverse(double* data, int64_t count, const double* twiddles, double* work, int32_t interleave) {
    leaf<true>(data, count, twiddles, work, interleave);
}

void fftJoinRadix4Forward(double* block, int64_t w, int64_t groups, const double* twiddles) {
    columnRadix4<false>(block, w, groups, twiddles);
}

void fftJoinRadix4Inverse(double* block, int64_t w, int64_t groups, const double* twiddles) {
    columnRadix4<true>(block, w, groups, twiddles);
}

void fftJoinRadix8Forward(double* block, int64_t w, int64_t groups, const double* twiddles) {
    radixPass<false, 8, kOutPair>(block, block, groups * 8 * w, w, twiddles, _mm_set1_pd(kSqrtHalf));
}

void fftJoinRadix8Inverse(double* block, int64_t w, int64_t groups, const double* twiddles) {
    radixPass<true, 8, kOutPair>(block, block, groups * 8 * w, w, twiddles, _mm_set1_pd(kSqrtHalf));
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
