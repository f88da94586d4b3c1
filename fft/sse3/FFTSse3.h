// The baseline build of the FFT engine (processor levels 0 and 1), compiled with -msse3 and
// without floating-point contraction. Declarations only; the dispatch reaches the build through
// kEntries (fft/FFTBuild.h), tests and benchmarks may call these routines directly.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {
namespace fft {
namespace sse3 {

// ---- Entries (same arguments and statuses as the dispatch operations in fft/FFT.h).
int32_t fftGetSizeReal(int32_t order, int32_t flag, int32_t hint, int32_t* contextSize, int32_t* setupSize,
                       int32_t* workSize);
int32_t fftInitReal(FFTRealContext** context, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                    void* setupBuffer);
int32_t fftForwardReal(const double* source, double* destination, const FFTRealContext* context, void* work);
int32_t fftInverseReal(const double* source, double* destination, const FFTRealContext* context, void* work);

// ---- Constants of the build.
// The build's name in its entry table.
constexpr char kFFTBuildName[] = "sse3";
// Orders served by the real kernels, by a complex kernel of order - 1 and by the complex core;
// deeper orders take the recursive transform.
constexpr int32_t kFFTMaxRealKernelOrder = 5;
constexpr int32_t kFFTMaxKernelOrder = 6;
constexpr int32_t kFFTMaxCoreOrder = 15;
// The baseline serves every order with its own entries: none handed over.
constexpr int32_t kFFTBaselineFirstOrder = 0;
constexpr int32_t kFFTBaselineLastOrder = -1;
// Orders among which the forward transform fuses the real split into the complex core's last
// stage where that is radix 4 (fftFusesSplit); fused radix-8 last stages and order 7 measured
// slower than the core then the split.
constexpr int32_t kFFTFusedSplitOrder = 8;
constexpr int32_t kFFTFusedSplitLastOrder = 15;
// Orders whose inverse transform fuses the pre-split into the complex core's first stage (order
// 8 measured no faster fused).
constexpr int32_t kFFTFusedPreSplitOrder = 9;
constexpr int32_t kFFTFusedPreSplitLastOrder = 15;
// Largest complex order of a leaf; deeper orders form a level of their own.
constexpr int32_t kFFTMaxLeafOrder = 14;
// First order whose split tables are two-level.
constexpr int32_t kFFTLargeSplitOrder = 18;
// First complex order whose bit reversal works in tiles of 2^kFFTTileBits x 2^kFFTTileBits
// values, through kFFTTileWorkBytes of the work buffer.
constexpr int32_t kFFTTiledBitReverseOrder = 19;
constexpr int32_t kFFTTileBits = 6;
constexpr int64_t kFFTTileWorkBytes = 131072;
// Lowest complex order at which an out-of-place recursive transform copies before permuting, and
// the bytes of one copied chunk (from kFFTTiledBitReverseOrder on; below it the copy is whole).
constexpr int32_t kFFTCopyFirstOrder = 17;
constexpr int64_t kFFTCopyChunkBytes = 8388608;

// ---- Recursion plan (complex orders c = 15 to 27; a deeper level from c = 23).
// Split exponent (log2 of the rows) and block exponent (log2 of the values of one column group)
// of a level of complex order c, indexed by c; 0 where unused.
extern const int32_t fftRecursiveSplitBits[33];
extern const int32_t fftRecursiveBlockBits[33];
// Index tables, leaf twiddles and join tables of orders 16 to 28 from tableArea; writes the
// table pointers and the work size into the context. Returns the end of the tables.
uint8_t* fftBuildRecursivePlan(FFTRealContext* context, int32_t c, const double* sine, int32_t tableOrder,
                               uint8_t* tableArea);
// Join table of one recursion level of complex order c. Returns the end of what was written (at
// most 8 * 2^c bytes from out).
double* fftBuildJoinTable(int32_t c, const double* sine, int32_t tableOrder, double* out);

// ---- Set-up tables (all values from a quarter-wave sine table of order tableOrder).
// Complex core of 2^c points (c = 6 to 14): radices of its stages in order; returns the stage
// count (at most 5).
int32_t fftCorePlan(int32_t c, int32_t* radices);
// Twiddles of the complex core of 2^c points for every stage after the first: per position pair
// (j, j+1) and multiple m = 1 to r-1, the doubles cos, cos, -sin, -sin of 2 pi j m / L.
// Returns out + 2 * 2^c (16 * 2^c bytes are reserved).
double* fftInitComplexTwiddles(int32_t c, const double* sine, int32_t tableOrder, double* out);
// Split tables of a real order (6 and above), small or two-level as kFFTLargeSplitOrder says;
// the forward one in the order of fftRealForwardCore's steps at the orders it serves.
double* fftInitSplitForwardTable(int32_t order, const double* sine, int32_t tableOrder, double* out);
double* fftInitSplitInverseTable(int32_t order, const double* sine, int32_t tableOrder, double* out);

// ---- Vector and memory routines. Statuses: kFFTOk, kFFTNullPointer, kFFTBadLength.
// Multiplies count doubles by factor; 1.0 leaves them untouched, +-0.0 zeroes them.
int32_t fftScaleDoubles(double* vector, int32_t count, double factor);
// One multiplication per value, count >= 0.
void fftMultiplyDoubles(double* vector, int64_t count, double factor);
// Zeroes count doubles; count above INT32_MAX / 8 gives kFFTBadLength.
int32_t fftZeroDoubles(double* vector, int32_t count);
int32_t fftZeroBytes(void* pointer, int64_t bytes);
// Zeroes bytes >= 1 bytes; returns pointer.
void* fftMemZero(void* pointer, int64_t bytes);
int32_t fftCopyBytes(const void* source, void* destination, int64_t bytes);
// Copies bytes >= 0 bytes between non-overlapping ranges; returns destination.
void* fftMemCopy(const void* source, void* destination, int64_t bytes);
// Work buffer of bytes (null for bytes <= 0, without allocating) and its release.
void* fftAllocWork(int64_t bytes);
void fftFreeWork(void* block);

// ---- Fixed kernels of 1 to 32 points (orders 0 to 5); index by order or complex order.
using FFTKernel = void (*)(const double* source, double* destination);
using FFTKernelScaled = void (*)(const double* source, double* destination, double scale);
extern const FFTKernel fftRealForwardKernels[6];
extern const FFTKernelScaled fftRealForwardScaledKernels[6];
extern const FFTKernel fftRealInverseKernels[6];
extern const FFTKernelScaled fftRealInverseScaledKernels[6];
extern const FFTKernel fftComplexForwardKernels[6];
extern const FFTKernelScaled fftComplexForwardScaledKernels[6];
extern const FFTKernel fftComplexInverseKernels[6];
extern const FFTKernelScaled fftComplexInverseScaledKernels[6];

// ---- Complex machinery (m = 2^c complex values, interleaved unless said otherwise).
// Complex FFT of m = 64 to 16384 points, natural order in and out; source may equal destination.
// work: 64-byte aligned, 16 m bytes.
void fftComplexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* rowTable, double* work);
void fftComplexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                           const int32_t* rowTable, double* work);
// Whether the forward transform of this order fuses the real split into the core.
bool fftFusesSplit(int32_t order);
// Forward complex core of m points (N = 2m, fftFusesSplit(N)) followed by the real split, bins 0
// to N/2, with the forward split table of those orders; source may equal destination. Bit for
// bit the core, then bins 0 and N/2, then the split.
void fftRealForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* rowTable, const double* splitTable, double* work);
// Whether the inverse transform of this order fuses the pre-split into the core.
bool fftFusesPreSplit(int32_t order);
// The pre-split, bins 0 to N/2, followed by the inverse complex core of m points (N = 2m,
// fftFusesPreSplit(N)), with the inverse split table; source may equal destination. Bit for bit
// bins 0 and N/2, then the pre-split, then the core.
void fftRealInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* rowTable, const double* splitTable, double* work);
// In-place complex FFT of a bit-reversed block of count = 2^c points (c = 6 to 14); output
// pair-split (interleaved = 0) or interleaved (1). work: 64-byte aligned, 16 count bytes (used
// only when the block is not 16-byte aligned).
void fftLeafForward(double* block, int64_t count, const double* twiddles, double* work, int32_t interleaved);
void fftLeafInverse(double* block, int64_t count, const double* twiddles, double* work, int32_t interleaved);
// Recursive transforms of complex order c = 15 to 27, source to destination (may be equal);
// scaling at the leaves by the context's flags.
void fftRecursiveForward(const FFTRealContext* context, const double* source, double* destination, int32_t c,
                         double* work);
void fftRecursiveInverse(const FFTRealContext* context, const double* source, double* destination, int32_t c,
                         double* work);
// One deeper level on a bit-reversed block of 2^c values; leaves pair-split output.
void fftRecursiveForwardLevel(const FFTRealContext* context, double* block, int32_t c, int32_t depth, double* work);
void fftRecursiveInverseLevel(const FFTRealContext* context, double* block, int32_t c, int32_t depth, double* work);
// Join passes over one column group in the work area: rows of width values in pair-split form,
// merged = product of the radices of the earlier passes; last marks the level's final radix-4
// pass. Return the factors after the ones consumed.
const double* fftJoinRadix8Forward(double* work, int32_t width, int32_t rows, int32_t merged, const double* factors);
const double* fftJoinRadix8Inverse(double* work, int32_t width, int32_t rows, int32_t merged, const double* factors);
const double* fftJoinRadix4Forward(double* work, int32_t width, int32_t rows, int32_t merged, int32_t last,
                                   const double* factors);
const double* fftJoinRadix4Inverse(double* work, int32_t width, int32_t rows, int32_t merged, int32_t last,
                                   const double* factors);
// Real split after the forward complex transform, bins 1 to N/4, in place (M = N/2).
void fftRealSplitForward(double* destination, int64_t m, const double* table);
// Pre-split before the inverse complex transform, bins 1 to N/4 (source may equal destination).
void fftRealSplitInverse(const double* source, double* destination, int64_t m, const double* table);

// ---- Bit-reversal permutations and block transfers (n complex values, n = 2^m).
// In-place bit reversal, n >= 16, with the row table of complex order m.
void fftBitReverseInPlace(double* data, int64_t n, const int32_t* rowTable);
// Bit-reversed copy, 16 <= n <= 65536; source and destination disjoint.
void fftBitReverseCopy(const double* source, double* destination, int64_t n, const int32_t* rowTable);
// In-place bit reversal with a pair list; n below 4 leaves the data unchanged.
void fftBitReverseTile(double* data, int64_t n, const int32_t* pairList);
// Copies a block of rows x cols complex values, rows stride values apart, into buffer (16-byte
// aligned), row after row; cols is a multiple of 4.
void fftGatherRows(const double* matrix, double* buffer, int64_t stride, int32_t rows, int32_t cols);
// Copies buffer back into the block; mode 1 turns pair-split groups into interleaved values.
void fftScatterRows(double* matrix, const double* buffer, int64_t stride, int32_t rows, int32_t cols, int32_t mode);

}  // namespace sse3
}  // namespace fft
}  // namespace qel
