// Bit-reversal permutations and row-block transfers of the baseline build.
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

#include "fft/FFTPermute.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel
