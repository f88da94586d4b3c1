// Which SSE build is being compiled: the SSSE3 build (QEL_FFT_BUILD_SSSE3) or the SSE4.1 build
// (QEL_FFT_BUILD_SSE41). QEL_FFT_SSE_BUILD_NS names its namespace for the sources of this folder,
// which are compiled once per build; this is the only place that chooses it. Private to the
// sources of this folder; every other file reaches a build through fft/sse/FFTSse.h.
#pragma once

#include <cstdint>

#include "fft/sse/FFTSse.h"

#if defined(QEL_FFT_BUILD_SSSE3)
#define QEL_FFT_SSE_BUILD_NS ssse3
#elif defined(QEL_FFT_BUILD_SSE41)
#define QEL_FFT_SSE_BUILD_NS sse41
#else
#error "fft/sse sources are compiled only as the SSSE3 or the SSE4.1 build"
#endif

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

// Split bits k and block bits t of complex orders 19 and 20 (rows of fftRecursiveSplitBits and
// fftRecursiveBlockBits); 17, 18 and 21 up are common.
#if defined(QEL_FFT_BUILD_SSSE3)
constexpr int32_t kSplit19 = 6, kBlock19 = 10, kSplit20 = 7, kBlock20 = 11;
#else
constexpr int32_t kSplit19 = 8, kBlock19 = 13, kSplit20 = 8, kBlock20 = 13;
#endif

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
