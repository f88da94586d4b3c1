// The AVX build of the FFT engine (processor level 4), compiled with -mavx and without
// floating-point contraction: 256-bit vectors, no fused multiply-add, no AVX2. Declarations only;
// the dispatch reaches the build through kEntries (fft/FFTBuild.h), tests and benchmarks may call
// these routines directly, and only on a processor whose operating system saves the AVX state.
//
// Every routine that uses 256-bit registers clears their upper halves before it returns.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {
namespace fft {
namespace avx {

// ---- Entries (same arguments and statuses as the dispatch operations in fft/FFT.h).
int32_t fftGetSizeReal(int32_t order, int32_t flag, int32_t hint, int32_t* contextSize, int32_t* setupSize,
                       int32_t* workSize);
int32_t fftInitReal(FFTRealContext** context, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                    void* setupMemory);
int32_t fftForwardReal(const double* source, double* destination, const FFTRealContext* context, void* work);
int32_t fftInverseReal(const double* source, double* destination, const FFTRealContext* context, void* work);

// ---- Constants of the build.
// The build's name in its entry table.
constexpr char kFFTBuildName[] = "avx";
// Orders served by the real kernels, by a complex kernel of order - 1 and by the complex core;
// deeper orders take the recursive transform.
constexpr int32_t kFFTMaxRealKernelOrder = 4;
constexpr int32_t kFFTMaxKernelOrder = 7;
constexpr int32_t kFFTMaxCoreOrder = 18;
// No order runs the baseline's code: none handed to its entries.
constexpr int32_t kFFTBaselineFirstOrder = 0;
constexpr int32_t kFFTBaselineLastOrder = -1;
// Largest leaf (log2 of its values); larger sub-arrays form a recursion level of their own.
constexpr int32_t kFFTMaxLeafOrder = 17;
// First order whose split tables are two-level (512 fine and N/2048 coarse entries).
constexpr int32_t kFFTLargeSplitOrder = 17;
// First order whose forward transform fuses the real split into the complex core's final pass
// (fftRealForwardCore), up to the last order of small split tables; below it the split runs
// apart, which measured as fast.
constexpr int32_t kFFTFusedSplitOrder = 10;
// Orders whose inverse transform fuses the pre-split into the complex core's first pass
// (fftRealInverseCore); orders 8 and 9 measured slower fused.
constexpr int32_t kFFTFusedPreSplitOrder = 10;
constexpr int32_t kFFTFusedPreSplitLastOrder = 13;
// The recursive transform reverses its bits in tiles of 2^kFFTTileBits x 2^kFFTTileBits values,
// two at a time through kFFTTileWorkBytes of the work buffer.
constexpr int32_t kFFTTileBits = 5;
constexpr int64_t kFFTTileWorkBytes = 32768;
// Lowest complex order at which an out-of-place recursive transform copies before permuting, and
// the bytes of one copied chunk.
constexpr int32_t kFFTCopyFirstOrder = 23;
constexpr int64_t kFFTCopyChunkBytes = int64_t{1} << 27;

// ---- Set-up table builders. Each returns the position after what it wrote, rounded up to a
// multiple of 64 bytes. Every twiddle value is read from a quarter-wave sine table of order t.
// Sine table of order 11 to 28 (N/4 + 1 doubles); out 8-byte aligned.
double* fftInitSineTable(int32_t order, double* out);
// Row table of the complex core of 2^m points: M/4 + 1 int32, entry i = 2 rev_(m-2)(i), last 0.
// Writes nothing for m < 2.
double* fftInitBitReverseTable(int32_t m, int32_t* out);
// Twiddles of the complex core (or leaf) of 2^m points, one section per pass after the first;
// out 64-byte aligned; returns out + 16 * 2^m (out itself for 2^m <= 8).
double* fftInitComplexTwiddles(int32_t m, const double* sine, int32_t t, double* out);
// Split tables of orders 5 to 28. Below kFFTLargeSplitOrder the tables apart hold per two
// positions k, k+1 the complex factors (F_k, G_k, F_k+1, G_k+1) that the split apart multiplies
// by (forward: B, -A; inverse: S, C); the forward table of orders kFFTFusedSplitOrder and
// above holds them in the order of fftRealForwardCore's steps, and the table apart is the one that
// fftRealSplitForward reads at every order. The inverse table of orders kFFTFusedPreSplitOrder to
// kFFTFusedPreSplitLastOrder holds the factors in the order of fftRealInverseCore's first pass (512
// bytes more); the table apart is the one of fftRealSplitInverse.
double* fftInitSplitForwardTable(int32_t order, const double* sine, int32_t t, double* out);
double* fftInitSplitForwardTableApart(int32_t order, const double* sine, int32_t t, double* out);
double* fftInitSplitInverseTable(int32_t order, const double* sine, int32_t t, double* out);
double* fftInitSplitInverseTableApart(int32_t order, const double* sine, int32_t t, double* out);

// ---- Recursion plan (orders 19 to 28, n = order - 1 = 18 to 27).
// Level tables indexed by n (used from 9 to 32): split bits s and column block bits b; 0 where
// unused.
extern const int32_t fftRecursiveSplitBits[33];
extern const int32_t fftRecursiveBlockBits[33];
// Writes the plan from destination on (tile tables, leaf twiddles, level twiddles) and sets
// twiddleTable, joinTables[0..1] and workSize. Returns where the split tables start.
void* fftBuildRecursivePlan(FFTRealContext* context, int32_t n, const double* sine, int32_t tableOrder,
                            void* destination);
void* fftBuildRecursiveLevel(FFTRealContext* context, int32_t n, const double* sine, int32_t tableOrder, int32_t level,
                             void* destination);
// Tile start table of 2^(n - 2 tileBits) entries and the tile swap table after it.
void* fftBuildTileBitReverseTables(int32_t n, int32_t tileBits, int32_t* destination);
void* fftBuildTileSwapTable(int32_t bits, int32_t* destination);
// The plan's share of the three sizes of the size query.
void fftRecursiveSizes(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes);
void fftRecursiveLevelSizes(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes);

// ---- Fixed kernels. Real kernels by order (N = 2^slot real points, slots 0 to 4 filled),
// complex kernels by log2 of the complex point count (slots 4 to 6 filled: 16, 32, 64 points).
// Source and destination are the same or disjoint; 8-byte alignment suffices (both 32-byte
// aligned selects whole-vector moves with bit-identical results).
using FFTKernel = void (*)(const double* source, double* destination);
using FFTKernelScaled = void (*)(const double* source, double* destination, double factor);
extern const FFTKernel fftRealForwardKernels[6];
extern const FFTKernelScaled fftRealForwardScaledKernels[6];
extern const FFTKernel fftRealInverseKernels[6];
extern const FFTKernelScaled fftRealInverseScaledKernels[6];
extern const FFTKernel fftComplexForwardKernels[7];
extern const FFTKernelScaled fftComplexForwardScaledKernels[7];
extern const FFTKernel fftComplexInverseKernels[7];
extern const FFTKernelScaled fftComplexInverseScaledKernels[7];

// ---- Complex core of M = 2^7 to 2^17 points, interleaved and natural order in and out; source
// may equal destination; work 64-byte aligned, 16 M bytes (untouched when destination is 32-byte
// aligned and differs from source).
void fftComplexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, void* work);
void fftComplexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* bitReverse, void* work);
// Forward real transform of 2M values, orders kFFTFusedSplitOrder to kFFTLargeSplitOrder - 1: the
// complex core with the real split fused into its final pass, into the packed spectrum (unscaled);
// the split table is the forward one of fftInitSplitForwardTable. Same source, destination and
// work rules as the complex core.
void fftRealForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, const double* splitTable, void* work);
// Inverse real transform of 2M values, orders kFFTFusedPreSplitOrder to kFFTFusedPreSplitLastOrder:
// the pre-split fused into the complex core's first pass, from the packed spectrum (unscaled); the
// split table is the inverse one of fftInitSplitInverseTable. Same source, destination and work
// rules as the complex core.
void fftRealInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, const double* splitTable, void* work);
// Leaf of 2^14 to 2^17 values in bit-reversed order, in place; result in natural order in the
// split-quad layout (four real parts, then four imaginary parts, per 64 bytes). work 64-byte
// aligned, 16 count bytes, used only when data is not 32-byte aligned.
void fftLeafForward(double* data, int64_t count, const double* twiddles, void* work);
void fftLeafInverse(double* data, int64_t count, const double* twiddles, void* work);

// ---- Recursive driver of M = 2^n values, n = 18 to 27; scales by the context's flag.
void fftRecursiveForward(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         void* work);
void fftRecursiveInverse(const FFTRealContext* context, const double* source, double* destination, int32_t n,
                         void* work);
// One deeper level on a bit-reversed sub-array; leaves the split-quad layout.
void fftRecursiveForwardLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, void* work);
void fftRecursiveInverseLevel(const FFTRealContext* context, double* data, int32_t n, int32_t level, void* work);
// One join stage in place on a gathered block (split-quad units): groups of radix x distance
// values; only the first block pointer is used. Radix 4 with one group reads the half table.
void fftJoinRadix4Forward(double* block, double* same, int32_t distance, int32_t groups, const double* twiddles);
void fftJoinRadix4Inverse(double* block, double* same, int32_t distance, int32_t groups, const double* twiddles);
void fftJoinRadix8Forward(double* block, double* same, int32_t distance, int32_t groups, const double* twiddles);
void fftJoinRadix8Inverse(double* block, double* same, int32_t distance, int32_t groups, const double* twiddles);
// In-tile bit reversal of 1024 interleaved values (count is 1024) with the tile swap table.
void fftBitReverseTile(double* tile, int64_t count, const int32_t* swapTable);

// ---- Real split (M = N/2 >= 16 complex values).
// In place: Z (with X0, X(N/2) in words 0, 1) to the packed spectrum.
void fftRealSplitForward(double* data, int64_t m, const double* table);
// Packed spectrum to 2 Z in words 2 to N-1 of destination; source may equal destination.
void fftRealSplitInverse(const double* source, double* destination, int64_t m, const double* table);

// ---- Scaling, fills, copies, row transfers, work buffers. Statuses: kFFTOk, kFFTNullPointer,
// kFFTBadLength (a count below 1).
int32_t fftScaleDoubles(double* data, int32_t count, double factor);
int32_t fftZeroDoubles(double* data, int32_t count);
int32_t fftZeroBytes(void* data, int32_t bytes);
// Plain fills of bytes >= 1; return data. The streaming fill writes around the cache when the
// block is above 2 MiB and larger than the largest cache.
void* fftMemZero(void* data, int64_t bytes);
void* fftMemZeroStreaming(void* data, int64_t bytes);
// Copies between non-overlapping ranges; below 32 KiB by vectors, from 32 KiB by string moves.
int32_t fftCopyBytes(const void* source, void* destination, int32_t bytes);
void* fftMemCopy(const void* source, void* destination, int64_t bytes);
void* fftMemCopyStrings(const void* source, void* destination, int64_t bytes);
// rows x width complex values from rows stride values apart into a packed block (width a
// multiple of 8), and back (width a multiple of 4; interleave turns split-quad units into
// interleaved values). Source and destination must not overlap.
void fftGatherRows(const double* source, double* destination, int64_t stride, int32_t rows, int32_t width);
void fftScatterRows(double* destination, const double* source, int64_t stride, int32_t rows, int32_t width,
                    int32_t interleave);
// fftMalloc for bytes > 0, else null without allocating; and its release.
void* fftAllocWork(int64_t bytes);
void fftFreeWork(void* block);

}  // namespace avx
}  // namespace fft
}  // namespace qel
