// Recursive cache-blocked driver of the AVX build for complex orders 18 to 27 (real orders 19 to
// 28), matching sse3::fftRecursiveForward and sse3::fftRecursiveInverse to rounding. Three steps:
// a tiled bit reversal (32 x 32 tiles through the work buffer), leaf transforms of the 2^s
// sub-arrays, and join passes over blocks of 32 columns that combine the sub-arrays.
#include "fft/avx/FFTAvx.h"
#include "fft/avx/FFTVector.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

// Transforms a large complex array in destination: the two entry points reorder it with
// bitReverse, then hand it to runLevel. runLevel transforms each sub-array with a leaf, or calls
// itself through the Level functions when the sub-array is too large, and then joins the results
// column block by column block. One work buffer serves as tile storage, leaf scratch and column
// block in turn, so nothing in it may be expected to survive a call. The context supplies the
// tables and the scale factor and is only read.
constexpr int32_t kTileSide = 1 << kFFTTileBits;
constexpr int64_t kTileDoubles = 2 * kTileSide * kTileSide;  // 1024 values, 16384 bytes

// Brings source into bit-reversed order in destination.
void bitReverse(const FFTRealContext* ctx, const double* src, double* dst, int32_t n, double* work) {
    const int64_t m = int64_t{1} << n;
    const int64_t tiles = m >> 10;
    // An index splits into 5 row bits, n - 10 middle bits and 5 column bits. The table start
    // reverses the middle bits, and fftBitReverseTile reverses the outer ten within a tile. For n
    // = 18 there are 256 tiles and rows lie 8192 values apart; tile 1, at column 32, pairs with
    // column 4096.
    const int64_t stride = m / kTileSide;
    const int32_t* start = ctx->bitReverseTable;
    const int32_t* swap = start + tiles;
    double* tileA = work;
    double* tileB = work + kTileDoubles;
    if (src != dst && n < kFFTCopyFirstOrder) {
        for (int64_t i = 0; i < tiles; ++i) {
            fftGatherRows(src + 2 * static_cast<int64_t>(start[i]), tileA, stride, kTileSide, kTileSide);
            fftBitReverseTile(tileA, 1024, swap);
            fftScatterRows(dst + 2 * kTileSide * i, tileA, stride, kTileSide, kTileSide, 0);
        }
        return;
    }
    if (src != dst) {
        // Needs 64 bits: at order 27 this is 2147483648, one more than int32_t holds. Each chunk
        // is clamped before the narrowing cast.
        const int64_t bytes = 16 * m;
        for (int64_t off = 0; off < bytes; off += kFFTCopyChunkBytes) {
            const int64_t left = bytes - off;
            fftCopyBytes(reinterpret_cast<const uint8_t*>(src) + off, reinterpret_cast<uint8_t*>(dst) + off,
                         static_cast<int32_t>(left < kFFTCopyChunkBytes ? left : kFFTCopyChunkBytes));
        }
    }
    for (int64_t i = 0; i < tiles; ++i) {
        const int64_t d = kTileSide * i;
        const int64_t partner = start[i];
        // Tile pairs are exchanged once, from the lower column; without this test the second visit
        // would swap them back.
        if (d > partner) continue;
        double* tile = dst + 2 * d;
        fftGatherRows(tile, tileA, stride, kTileSide, kTileSide);
        fftBitReverseTile(tileA, 1024, swap);
        if (d == partner) {
            fftScatterRows(tile, tileA, stride, kTileSide, kTileSide, 0);
        } else {
            double* other = dst + 2 * partner;
            // Both tiles must be in work before either is scattered, since each scatter overwrites
            // the other's source.
            fftGatherRows(other, tileB, stride, kTileSide, kTileSide);
            fftBitReverseTile(tileB, 1024, swap);
            fftScatterRows(other, tileA, stride, kTileSide, kTileSide, 0);
            fftScatterRows(tile, tileB, stride, kTileSide, kTileSide, 0);
        }
    }
}

// Steps 2 and 3 on data of 2^n values in bit-reversed order: sub-transforms, then the column
// pass of this level (interleaved output at the top, split-quad below).
template <bool Inv>
__attribute__((noinline)) void runLevel(const FFTRealContext* ctx, double* data, int32_t n, int32_t level, double* work,
                                        int32_t interleave) {
    const int32_t s = fftRecursiveSplitBits[n];
    const int64_t rows = int64_t{1} << s;
    const int64_t e = int64_t{1} << (n - s);
    const bool scaled = (Inv ? ctx->scaleInverse : ctx->scaleForward) != 0;
    for (int64_t r = 0; r < rows; ++r) {
        double* sub = data + 2 * r * e;
        if (n - s <= kFFTMaxLeafOrder) {
            if (Inv) {
                fftLeafInverse(sub, e, ctx->twiddleTable, work);
            } else {
                fftLeafForward(sub, e, ctx->twiddleTable, work);
            }
            // Scaling happens only beside a leaf, so each value is scaled once however deep the
            // recursion goes. The transform is linear, so the joins carry the factor through.
            if (scaled) fftScaleDoubles(sub, static_cast<int32_t>(2 * e), ctx->scaleFactor);
        } else if (Inv) {
            fftRecursiveInverseLevel(ctx, sub, n - s, level + 1, work);
        } else {
            fftRecursiveForwardLevel(ctx, sub, n - s, level + 1, work);
        }
    }
    const int32_t width = 1 << (fftRecursiveBlockBits[n] - s);
    // The pointer is never rewound between column blocks: the table holds the factors of all
    // passes of one block, then those of the next. Sub-arrays of the same level share one table.
    const double* tw = ctx->joinTables[level];
    for (int64_t c0 = 0; c0 < e; c0 += width) {
        fftGatherRows(data + 2 * c0, work, e, static_cast<int32_t>(rows), width);
        int32_t done = 0;
        int32_t groups = static_cast<int32_t>(rows);
        int32_t distance = width;
        while (done < s) {
            const int32_t left = s - done;
            // Works for s of at least 2, where left never becomes 1. With s = 5 and width 32, a
            // radix-8 pass runs on 4 groups at distance 32, then a radix-4 pass on 1 group at
            // distance 256.
            if (left == 2 || left == 4 || left == 6) {
                groups /= 4;
                if (Inv) {
                    fftJoinRadix4Inverse(work, work, distance, groups, tw);
                } else {
                    fftJoinRadix4Forward(work, work, distance, groups, tw);
                }
                // Groups share their factors, so the advance depends on distance alone: three
                // complex factors per butterfly, or 6 doubles. The last pass, with one group,
                // stores two factors for half the butterflies, hence 2.
                tw += (groups == 1 ? 2 : 6) * static_cast<int64_t>(distance);
                distance *= 4;
                done += 2;
            } else {
                groups /= 8;
                if (Inv) {
                    fftJoinRadix8Inverse(work, work, distance, groups, tw);
                } else {
                    fftJoinRadix8Forward(work, work, distance, groups, tw);
                }
                tw += 14 * static_cast<int64_t>(distance);
                distance *= 8;
                done += 3;
            }
        }
        fftScatterRows(data + 2 * c0, work, e, static_cast<int32_t>(rows), width, interleave);
    }
}

}  // namespace

// Entries of swap are offsets in doubles, each naming two adjacent values; the vector 1024 doubles
// further on holds the values whose top index bit is set. Exchanging 128-bit lanes swaps the top
// and bottom index bits, while the offset pair reverses the eight between. For example, value 2 at
// offset 4 trades with value 256 at offset 512.
void fftBitReverseTile(double* tile, int64_t, const int32_t* swap) {
    const int32_t* p = swap;
    for (; *p != 0; p += 2) {
        double* a = tile + p[0];
        double* b = tile + p[1];
        const __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + 1024);
        const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 1024);
        _mm256_storeu_pd(a, _mm256_permute2f128_pd(b0, b1, 0x20));
        _mm256_storeu_pd(a + 1024, _mm256_permute2f128_pd(b0, b1, 0x31));
        _mm256_storeu_pd(b, _mm256_permute2f128_pd(a0, a1, 0x20));
        _mm256_storeu_pd(b + 1024, _mm256_permute2f128_pd(a0, a1, 0x31));
    }
    // Value 0 (at the first 0 entry), then the self-reversed values up to the final 0: only the
    // (0, i, 1) and (1, i, 0) values trade places.
    do {
        double* a = tile + *p;
        const __m256d a0 = _mm256_loadu_pd(a), a1 = _mm256_loadu_pd(a + 1024);
        _mm256_storeu_pd(a, _mm256_permute2f128_pd(a0, a1, 0x20));
        _mm256_storeu_pd(a + 1024, _mm256_permute2f128_pd(a0, a1, 0x31));
        ++p;
    } while (*p != 0);
}

// Source may equal destination; otherwise source is only read. Work must hold at least two tiles,
// 32768 bytes, for the in-place exchange.
void fftRecursiveForward(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         void* work) {
    bitReverse(context, source, destination, n, static_cast<double*>(work));
    runLevel<false>(context, destination, n, 0, static_cast<double*>(work), 1);
}

void fftRecursiveInverse(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         void* work) {
    bitReverse(context, source, destination, n, static_cast<double*>(work));
    runLevel<true>(context, destination, n, 0, static_cast<double*>(work), 1);
}

// Expects data already in bit-reversed order, because the top level has reordered the whole array
// once.
void fftRecursiveForwardLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, void* work) {
    runLevel<false>(context, data, n, level, static_cast<double*>(work), 0);
}

void fftRecursiveInverseLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, void* work) {
    runLevel<true>(context, data, n, level, static_cast<double*>(work), 0);
}

}  // namespace avx
}  // namespace fft
}  // namespace qel
