// Forward and inverse entries of the baseline build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

// No order fuses the real split into the complex core.
bool forwardFused(const double*, double*, const FFTRealContext*, double*) { return false; }

}  // namespace

#include "fft/FFTEntries.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel
