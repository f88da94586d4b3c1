// Column passes of the SSE builds' recursive driver (radix 4 and radix 8, decimation in time);
// the complex core and the leaf transforms are in FFTComplexCore.cpp.
//
// The blocks are split-pair, (re_j, re_j+1, im_j, im_j+1) per 32 bytes, so that a twiddle product
// costs four multiplications and two additions for two values and needs no shuffle.
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

// One pass of radix R in place over `total` split-pair values (16-byte aligned), blocks of b
// values merged R at a time: position u of a group holds the sub-transform rev(u), multiplied by
// its twiddle of the pair's record; output q goes to position q. The records (R - 1 units per
// pair of butterflies) are read from the start of tw for every group.
template <bool Inv, int R>
void radixPass(double* x, int64_t total, int64_t b, const double* tw) {
    const __m128d c = _mm_set1_pd(kSqrtHalf);
    for (int64_t base = 0; base < total; base += R * b) {
        const double* t = tw;
        for (int64_t j = 0; j < b; j += 2, t += 4 * (R - 1)) {
            CPair y[R];
            y[0] = loadPair(x + 2 * (base + j));
            for (int q = 1; q < R; ++q) {
                const CPair v = loadPair(x + 2 * (base + classPosition<R>(q) * b + j));
                y[q] = cmul<Inv>(v, _mm_load_pd(t + 4 * (q - 1)), _mm_load_pd(t + 4 * (q - 1) + 2));
            }
            dft<Inv, R>(y, c);
            for (int q = 0; q < R; ++q) storePair(x + 2 * (base + q * b + j), y[q]);
        }
    }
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
        radixPass<Inv, 4>(block, groups * 4 * w, w, tw);
    }
}

}  // namespace

void fftJoinRadix4Forward(double* block, int64_t w, int64_t groups, const double* twiddles) {
    columnRadix4<false>(block, w, groups, twiddles);
}

void fftJoinRadix4Inverse(double* block, int64_t w, int64_t groups, const double* twiddles) {
    columnRadix4<true>(block, w, groups, twiddles);
}

void fftJoinRadix8Forward(double* block, int64_t w, int64_t groups, const double* twiddles) {
    radixPass<false, 8>(block, groups * 8 * w, w, twiddles);
}

void fftJoinRadix8Inverse(double* block, int64_t w, int64_t groups, const double* twiddles) {
    radixPass<true, 8>(block, groups * 8 * w, w, twiddles);
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
