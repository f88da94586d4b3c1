// Forward and inverse entries of the AVX build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"

namespace qel {
namespace fft {
namespace avx {

#include "fft/FFTEntries.inc"

}  // namespace avx
}  // namespace fft
}  // namespace qel
