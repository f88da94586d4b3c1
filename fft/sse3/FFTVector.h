// Vector helpers of the baseline build: complex values in two forms and the radix-4 and radix-8
// butterflies on them (shared as source with the SSE builds' complex core). Private to the
// files of this folder (internal linkage only, so no copy of these functions can be shared with
// an object built with other flags).
#pragma once

#ifndef QEL_FFT_BUILD_SSE3
#error "fft/sse3/FFTVector.h belongs to the baseline build only"
#endif

#include <pmmintrin.h>

#include <cstdint>

#define QEL_FFT_INLINE static inline __attribute__((always_inline))

namespace qel {
namespace fft {
namespace sse3 {
namespace {

#include "fft/FFTVector128.inc"
// After the forms and sums above.
#include "fft/FFTCoreVector.inc"

}  // namespace
}  // namespace sse3
}  // namespace fft
}  // namespace qel
