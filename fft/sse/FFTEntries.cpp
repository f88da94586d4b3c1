// Forward and inverse entries of the SSE builds and their entry tables.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

// No order fuses the real split or the pre-split into the complex core.
bool forwardFused(const double*, double*, const FFTRealContext*, double*) { return false; }
bool inverseFused(const double*, double*, const FFTRealContext*, double*) { return false; }

}  // namespace

#include "fft/FFTEntries.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
