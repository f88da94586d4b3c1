// Recursive cache-blocked transform of complex orders 17 to 27 (real orders 18 to 28): bit
// reversal, rows by leaf transforms (or one deeper level), then the column passes block by block
// in the work buffer. Also the recursion plan and its sizes.
#include "fft/FFTSetup.h"
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

const int32_t fftRecursiveSplitBits[33] = {0, 0, 0,        0,        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           6, 6, kSplit19, kSplit20, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
const int32_t fftRecursiveBlockBits[33] = {0,  0,  0,        0,        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0,
                                           10, 10, kBlock19, kBlock20, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0, 0};

namespace {

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Shape of one level of 2^n values: 2^k rows of 2^d values, column blocks of b columns.
struct CLevel {
    int32_t k;
    int32_t d;
    int32_t t;
    int64_t b;
};

CLevel levelOf(int32_t n) {
    CLevel l;
    l.k = fftRecursiveSplitBits[n];
    l.d = n - l.k;
    l.t = fftRecursiveBlockBits[n];
    l.b = int64_t{1} << (l.t - l.k);
    return l;
}

// Radix of the next column pass when j of the level's k stages are done.
int32_t columnRadix(int32_t k, int32_t j) {
    const int32_t left = k - j;
    return (left == 2 || left == 4 || left == 6) ? 4 : 8;
}

// Permutation by 32 x 32 tiles (n >= 18): tile i holds the values whose index has the middle
// n - 10 bits i; its rows (top 5 bits) lie 2^(n-5) values apart, its columns are the low 5 bits.
void tilesOutOfPlace(const double* src, double* dst, int32_t n, const int32_t* table, double* work) {
    const int64_t tiles = int64_t{1} << (n - 2 * kFFTTileBits);
    const int32_t* swap = table + tiles;
    const int64_t stride = int64_t{1} << (n - kFFTTileBits);
    const int32_t side = 1 << kFFTTileBits;
    for (int64_t i = 0; i < tiles; ++i) {
        fftGatherRows(src + 2 * int64_t{table[i]}, work, stride, side, side);
        fftBitReverseTile(work, int64_t{side} * side, swap);
        fftScatterRows(dst + 2 * side * i, work, stride, side, side, 0);
    }
}

void tilesInPlace(double* data, int32_t n, const int32_t* table, double* work) {
    const int64_t tiles = int64_t{1} << (n - 2 * kFFTTileBits);
    const int32_t* swap = table + tiles;
    const int64_t stride = int64_t{1} << (n - kFFTTileBits);
    const int32_t side = 1 << kFFTTileBits;
    const int64_t tileValues = int64_t{side} * side;
    double* first = work;
    double* second = work + 2 * tileValues;
    for (int64_t i = 0; i < tiles; ++i) {
        const int64_t j = table[i] / side;
        if (j < i) continue;
        double* tileI = data + 2 * side * i;
        fftGatherRows(tileI, first, stride, side, side);
        fftBitReverseTile(first, tileValues, swap);
        if (j == i) {
            fftScatterRows(tileI, first, stride, side, side, 0);
            continue;
        }
        double* tileJ = data + 2 * side * j;
        fftGatherRows(tileJ, second, stride, side, side);
        fftBitReverseTile(second, tileValues, swap);
        fftScatterRows(tileJ, first, stride, side, side, 0);
        fftScatterRows(tileI, second, stride, side, side, 0);
    }
}

// Brings src into bit-reversed order in dst.
void bitReverseInto(const FFTRealContext* ctx, const double* src, double* dst, int32_t n, double* work) {
    const int64_t count = int64_t{1} << n;
    const int32_t* table = ctx->bitReverseTable;
    if (n < kFFTTiledBitReverseOrder) {
        if (src == dst) {
            fftBitReverseInPlace(dst, count, table);
        } else {
            fftBitReverseCopy(src, dst, count, table);
        }
    } else if (src == dst) {
        tilesInPlace(dst, n, table, work);
    } else if (n < kFFTCopyFirstOrder) {
        tilesOutOfPlace(src, dst, n, table, work);
    } else {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(src);
        uint8_t* to = reinterpret_cast<uint8_t*>(dst);
        for (int64_t offset = 0; offset < 16 * count; offset += kFFTCopyChunkBytes) {
            fftCopyBytes(from + offset, to + offset, kFFTCopyChunkBytes);
        }
        tilesInPlace(dst, n, table, work);
    }
}

// Column passes of a level on its 2^k rows, block by block in the work buffer. The level
// twiddles of successive blocks follow one another in the table.
template <bool Inv>
void columnPasses(double* data, const CLevel& l, const double* tw, int32_t interleave, double* work) {
    const int64_t rowLength = int64_t{1} << l.d;
    const int32_t rows = 1 << l.k;
    for (int64_t c0 = 0; c0 < rowLength; c0 += l.b) {
        fftGatherRows(data + 2 * c0, work, rowLength, rows, static_cast<int32_t>(l.b));
        int64_t groups = rows;
        int64_t w = l.b;
        for (int32_t j = 0; j < l.k;) {
            if (columnRadix(l.k, j) == 4) {
                groups /= 4;
                if (Inv) {
                    fftJoinRadix4Inverse(work, w, groups, tw);
                } else {
                    fftJoinRadix4Forward(work, w, groups, tw);
                }
                tw += 2 * (groups == 1 ? w : 3 * w);
                w *= 4;
                j += 2;
            } else {
                groups /= 8;
                if (Inv) {
                    fftJoinRadix8Inverse(work, w, groups, tw);
                } else {
                    fftJoinRadix8Forward(work, w, groups, tw);
                }
                tw += 2 * 7 * w;
                w *= 8;
                j += 3;
            }
        }
        fftScatterRows(data + 2 * c0, work, rowLength, rows, static_cast<int32_t>(l.b), interleave);
    }
}

// One level on 2^n bit-reversed values: rows, then columns. Only level 0 interleaves its output.
// Kept out of interprocedural optimization: the compiler would unroll or clone the recursion past
// the two levels there are, and warn about the level tables of levels that never exist.
template <bool Inv>
__attribute__((noipa)) void runLevel(const FFTRealContext* ctx, double* data, int32_t n, int32_t level, double* work) {
    const CLevel l = levelOf(n);
    const int64_t rowLength = int64_t{1} << l.d;
    const bool scaled = (Inv ? ctx->scaleInverse : ctx->scaleForward) != 0;
    for (int64_t r = 0; r < (int64_t{1} << l.k); ++r) {
        double* row = data + 2 * r * rowLength;
        if (l.d <= kFFTMaxLeafOrder) {
            if (Inv) {
                fftLeafInverse(row, rowLength, ctx->twiddleTable, work, 0);
            } else {
                fftLeafForward(row, rowLength, ctx->twiddleTable, work, 0);
            }
            if (scaled) fftScaleDoubles(row, static_cast<int32_t>(2 * rowLength), ctx->scaleFactor);
        } else {
            runLevel<Inv>(ctx, row, l.d, level + 1, work);
        }
    }
    columnPasses<Inv>(data, l, ctx->joinTables[level], level == 0 ? 1 : 0, work);
}

// (cos, -sin) of 2 pi u / 2^lengthLog2 from the quarter-wave table.
void twiddleAt(const double* sine, int32_t sineOrder, int32_t lengthLog2, int64_t u, double* re, double* im) {
    double c;
    double s;
    fftTwiddle(sine, sineOrder, lengthLog2, u, &c, &s);
    *re = c;
    *im = 0.0 - s;
}

// Level twiddle table of a level of 2^n values: per column block, per pass, the units of the
// butterfly pairs; the last radix-4 pass keeps A and B of its first half only.
double* buildLevelTwiddles(int32_t n, const double* sine, int32_t sineOrder, double* out) {
    const CLevel l = levelOf(n);
    const int64_t rowLength = int64_t{1} << l.d;
    double* p = out;
    for (int64_t c0 = 0; c0 < rowLength; c0 += l.b) {
        for (int32_t j = 0; j < l.k;) {
            const int32_t r = columnRadix(l.k, j);
            const int32_t bits = r == 4 ? 2 : 3;
            const int64_t w = l.b << j;
            const int32_t lengthLog2 = l.d + j;  // log2 L of the merged sub-transforms
            auto kk = [&](int64_t q) { return ((q / l.b) << l.d) + c0 + q % l.b; };
            if (j + bits == l.k) {
                for (int64_t q = 0; q < w / 2; q += 2) {
                    twiddleAt(sine, sineOrder, lengthLog2 + 2, kk(q), &p[0], &p[2]);
                    twiddleAt(sine, sineOrder, lengthLog2 + 2, kk(q + 1), &p[1], &p[3]);
                    twiddleAt(sine, sineOrder, lengthLog2 + 1, kk(q), &p[4], &p[6]);
                    twiddleAt(sine, sineOrder, lengthLog2 + 1, kk(q + 1), &p[5], &p[7]);
                    p += 8;
                }
            } else {
                for (int64_t q = 0; q < w; q += 2) {
                    for (int32_t m = 1; m < r; ++m) {
                        twiddleAt(sine, sineOrder, lengthLog2 + bits, m * kk(q), &p[0], &p[2]);
                        twiddleAt(sine, sineOrder, lengthLog2 + bits, m * kk(q + 1), &p[1], &p[3]);
                        p += 4;
                    }
                }
            }
            j += bits;
        }
    }
    return p;
}

// Context and work bytes of a level and the levels below it.
void levelSizes(int32_t n, int64_t* contextBytes, int64_t* workBytes) {
    const CLevel l = levelOf(n);
    if (l.d <= kFFTMaxLeafOrder) {
        *contextBytes = 16 * (int64_t{1} << l.d) + 64;
        *workBytes = 16 * (int64_t{1} << l.d);
    } else {
        levelSizes(l.d, contextBytes, workBytes);
    }
    *contextBytes += 16 * (int64_t{1} << (n - 1));
    *workBytes = max64(*workBytes, 16 * (int64_t{1} << l.t));
}

}  // namespace

void fftRecursiveForward(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         double* work) {
    bitReverseInto(context, source, destination, n, work);
    runLevel<false>(context, destination, n, 0, work);
}

void fftRecursiveInverse(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         double* work) {
    bitReverseInto(context, source, destination, n, work);
    runLevel<true>(context, destination, n, 0, work);
}

void fftRecursiveForwardLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, double* work) {
    runLevel<false>(context, data, n, level, work);
}

void fftRecursiveInverseLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, double* work) {
    runLevel<true>(context, data, n, level, work);
}

void* fftBuildRecursiveLevel(FFTRealContext* ctx, int32_t n, const double* sine, int32_t sineOrder, int32_t level,
                             void* area) {
    const CLevel l = levelOf(n);
    uint8_t* q = static_cast<uint8_t*>(area);
    if (l.d <= kFFTMaxLeafOrder) {
        ctx->twiddleTable = reinterpret_cast<double*>(q);
        q = reinterpret_cast<uint8_t*>(fftInitComplexTwiddles(l.d, sine, sineOrder, reinterpret_cast<double*>(q)));
        ctx->workSize = static_cast<int32_t>(16 * (int64_t{1} << l.d));
    } else {
        q = static_cast<uint8_t*>(fftBuildRecursiveLevel(ctx, l.d, sine, sineOrder, level + 1, q));
    }
    double* table = reinterpret_cast<double*>(q);
    ctx->joinTables[level] = table;
    buildLevelTwiddles(n, sine, sineOrder, table);
    ctx->workSize = static_cast<int32_t>(max64(ctx->workSize, 16 * (int64_t{1} << l.t)));
    return q + 16 * (int64_t{1} << (n - 1));
}

void* fftBuildRecursivePlan(FFTRealContext* ctx, int32_t n, const double* sine, int32_t sineOrder, void* area) {
    int32_t* index = static_cast<int32_t*>(area);
    void* end = nullptr;
    if (n >= kFFTTiledBitReverseOrder) {
        end = fftAlign64(fftBuildBitRevTileTables(n, kFFTTileBits, index));
    } else {
        end = fftInitBitReverseTable(n, index);
    }
    end = fftBuildRecursiveLevel(ctx, n, sine, sineOrder, 0, end);
    if (n >= kFFTTiledBitReverseOrder) {
        ctx->workSize = static_cast<int32_t>(max64(ctx->workSize, kFFTTileWorkBytes));
    }
    return end;
}

void fftRecursiveLevelSizes(int32_t n, int32_t /*level*/, int32_t* contextBytes, int32_t* setupBytes,
                            int32_t* workBytes) {
    int64_t context = 0;
    int64_t work = 0;
    levelSizes(n, &context, &work);
    *contextBytes = static_cast<int32_t>(context);
    *setupBytes = 0;
    *workBytes = static_cast<int32_t>(work);
}

void fftRecursiveSizes(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes) {
    int64_t context = 0;
    int64_t work = 0;
    levelSizes(n, &context, &work);
    if (n >= kFFTTiledBitReverseOrder) {
        context += 4 * (int64_t{1} << (n - 2 * kFFTTileBits)) + 1088;
        work = max64(work, kFFTTileWorkBytes);
    } else {
        context += (int64_t{1} << n) + 64;
    }
    *contextBytes = static_cast<int32_t>(context);
    *setupBytes = 0;
    *workBytes = static_cast<int32_t>(work);
}

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
