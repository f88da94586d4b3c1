// Forward and inverse entries of the baseline build and its entry table.
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"
#include "fft/sse3/FFTSse3.h"

#define QEL_FFT_ENTRY(name) name##_sse3
#define QEL_FFT_ENTRY_NAME "sse3"
#define QEL_FFT_ROUTINE(name) name
#define QEL_FFT_REAL_KERNELS(kind) fftFixedReal##kind
#define QEL_FFT_COMPLEX_KERNELS(kind) fftFixedComplex##kind
#define QEL_FFT_COMPLEX_CORE(dir) fftComplex##dir
#define QEL_FFT_CORE_SIZE(c, m) (c)

namespace qel {
namespace fft {
namespace sse3 {

#include "fft/FFTEntries.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel
