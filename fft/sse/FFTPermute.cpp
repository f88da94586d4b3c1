// Bit-reversal permutations and row-block transfers of the SSE builds.
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

#include "fft/FFTPermute.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
