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

}  // namespace sse3
}  // namespace fft
}  // namespace qel
