// Identity and constants of the SSE build being compiled: the SSSE3 build (QEL_FFT_BUILD_SSSE3)
// or the SSE4.1 build (QEL_FFT_BUILD_SSE41). Private to the sources of this folder; every other
// file reaches a build through fft/sse/FFTSse.h.
#pragma once

#include <cstdint>

#include "fft/sse/FFTSse.h"

#if defined(QEL_FFT_BUILD_SSSE3)
#define QEL_FFT_SSE_BUILD_NS ssse3
#define QEL_FFT_SSE_BUILD_ENTRY(name) name##_ssse3
#define QEL_FFT_SSE_BUILD_NAME "ssse3"
#elif defined(QEL_FFT_BUILD_SSE41)
#define QEL_FFT_SSE_BUILD_NS sse41
#define QEL_FFT_SSE_BUILD_ENTRY(name) name##_sse41
#define QEL_FFT_SSE_BUILD_NAME "sse41"
#else
#error "fft/sse sources are compiled only as the SSSE3 or the SSE4.1 build"
#endif

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

#if defined(QEL_FFT_BUILD_SSSE3)
constexpr int32_t kSplitLargeOrder = 17;
constexpr int32_t kCopyFirstOrder = 22;
constexpr int64_t kCopyChunkBytes = int64_t{1} << 26;
// Split bits k and block bits t of complex orders 19 and 20; 17, 18 and 21 up are common.
constexpr int32_t kSplit19 = 6, kBlock19 = 10, kSplit20 = 7, kBlock20 = 11;
#else
constexpr int32_t kSplitLargeOrder = 19;
constexpr int32_t kCopyFirstOrder = 23;
constexpr int64_t kCopyChunkBytes = int64_t{1} << 27;
constexpr int32_t kSplit19 = 8, kBlock19 = 13, kSplit20 = 8, kBlock20 = 13;
#endif

// Orders served by the real kernels, by a complex kernel of order - 1 and by the complex core;
// deeper orders take the recursive transform.
constexpr int32_t kFFTMaxRealKernelOrder = 5;
constexpr int32_t kFFTMaxKernelOrder = 6;
constexpr int32_t kFFTMaxCoreOrder = 17;

// Longest leaf row (log2); longer rows form a recursion level of their own.
constexpr int32_t kLeafMaxOrder = 16;
// First complex order of the tiled bit reversal (32 x 32 tiles) and its work bytes.
constexpr int32_t kTileFirstOrder = 18;
constexpr int32_t kTileBits = 5;
constexpr int64_t kTileWorkBytes = 32768;

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
