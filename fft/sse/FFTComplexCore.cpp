// Complex core, leaf transforms and real split of the SSE builds: the baseline's (fft/FFTCore.inc,
// with its butterflies from fft/FFTCoreVector.inc, and fft/FFTSplit.inc), compiled with this
// build's flags. This file includes neither fft/sse/FFTVector.h nor its helpers, whose
// butterflies have the same names.
#include <pmmintrin.h>

#include <cstdint>

#include "fft/sse/FFTSseBuild.h"

#define QEL_FFT_INLINE static inline __attribute__((always_inline))

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

#include "fft/FFTVector128.inc"
// After the forms and sums above.
#include "fft/FFTCoreVector.inc"

}  // namespace

#include "fft/FFTCore.inc"
#include "fft/FFTSplit.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
