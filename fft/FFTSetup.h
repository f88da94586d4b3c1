// Scalar set-up shared by every build of the FFT engine: argument checks of the size query and
// the set-up, the context header, the sine table, bit-reversal and tile tables, split tables and
// the twiddle writer. Compiled once with plain flags; builds call these functions and never
// inline them. Declarations only.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {
namespace fft {

// 257 doubles, entry k = sin(2 pi k / 1024): the quarter-wave table of orders up to 10.
extern const double fftStaticSineTable[257];
constexpr int32_t kFFTStaticSineOrder = 10;

// p rounded up to a multiple of 64 bytes.
void* fftAlign64(void* p);
// v rounded up to a multiple of 64.
int64_t fftCeil64(int64_t v);
// v with its lowest `bits` bits in reverse order.
uint32_t fftReverseBits(uint32_t v, int32_t bits);

// Argument checks of every size query, in their order: order outside 0..30 -> kFFTBadOrder, a
// null output -> kFFTNullPointer, flag not 1, 2, 4, 8 -> kFFTBadFlag, order 29 or 30 ->
// kFFTBadOrder. Returns kFFTOk when the sizes may be computed.
int32_t fftCheckSizeArguments(int32_t order, int32_t flag, const int32_t* contextSize, const int32_t* setupSize,
                              const int32_t* workSize);

// First steps of every set-up: checks (null output kFFTNullPointer, order kFFTBadOrder, null
// memory kFFTNullPointer), aligns the memory to 64 bytes, clears the header and writes order,
// hint, the reserved word and the scale fields. The identifier stays 0: fftFinishContext writes it
// once the tables are built, so a set-up that fails leaves no context that a transform accepts. A
// bad flag gives kFFTBadFlag. On kFFTOk, *context receives the aligned header.
int32_t fftBeginContext(FFTRealContext** contextOut, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                        FFTRealContext** context);
// Marks the context usable and hands it to the caller.
void fftFinishContext(FFTRealContext* context, FFTRealContext** contextOut);

// Quarter-wave sine table of order q = order (N = 2^order, order 2 to 28): N/4 + 1 doubles,
// s[k] = sin(2 pi k / N); the last entry is exactly 1. out must be 8-byte aligned. Returns the
// 64-byte boundary after the table.
double* fftBuildSineTable(int32_t order, double* out);
// Bytes of fftBuildSineTable, before rounding.
int64_t fftSineTableBytes(int32_t order);

// cos and sin of 2 pi u / 2^lengthLog2 for 0 <= u < 2^lengthLog2, read from a quarter-wave table
// of order tableOrder >= lengthLog2 by quadrant symmetry; negative values are formed as 0 - s.
void fftTwiddle(const double* sine, int32_t tableOrder, int32_t lengthLog2, int64_t u, double* cosOut, double* sinOut);

// Row table of complex order m (m >= 2): 2^(m-2) + 1 int32, entry i = 2 rev_(m-2)(i), last 0.
// Returns the position after the last entry.
int32_t* fftBuildBitRevRowTable(int32_t m, int32_t* out);

// Tiled bit reversal of complex order m with tiles of 2^tileBits x 2^tileBits values: a coarse
// table of 2^(m - 2 tileBits) int32, entry t = rev(t) << tileBits, then the pair list of
// fftBuildBitRevPairList for 2 tileBits bits. Returns the position after the pair list.
int32_t* fftBuildBitRevTileTables(int32_t m, int32_t tileBits, int32_t* out);
// In-tile pair list for `bits`-bit reversals (V = 2^(bits-2) + 1 entries): pairs (4i, 4j) with
// j = rev_(bits-2)(i) > i at the front, then 0; the self-reversed 4i from entry V-2 downwards;
// the last entry 0. Returns the position after the last entry.
int32_t* fftBuildBitRevPairList(int32_t bits, int32_t* out);

// Split tables of the real split, for bins k = 1 to N/4 (orders 6 and above), each built from a
// quarter-wave sine table. Below largeFromOrder, pairs of bins (k, k+1), k odd, four doubles each:
// forward 0.5 cos, 0.5 cos, 0.5 - 0.5 sin, 0.5 - 0.5 sin; inverse cos, cos, -sin, -sin. From
// largeFromOrder both are two-level: 512 fine bins in the inverse pair layout, then N/2048 coarse
// (cos, -sin) values of bin 512 m. Return the 64-byte boundary after the table.
double* fftBuildSplitTableForward(int32_t order, const double* sine, int32_t tableOrder, int32_t largeFromOrder,
                                  double* out);
double* fftBuildSplitTableInverse(int32_t order, const double* sine, int32_t tableOrder, int32_t largeFromOrder,
                                  double* out);
// Bytes of one split table.
int64_t fftSplitTableBytes(int32_t order, int32_t largeFromOrder);

}  // namespace fft
}  // namespace qel
