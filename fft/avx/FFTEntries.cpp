// Forward and inverse entries of the AVX build and its entry table; the counterparts of
// fftForwardReal_sse3 and fftInverseReal_sse3.
#include "fft/FFTSetup.h"
#include "fft/avx/FFTAvx.h"

#define QEL_FFT_ENTRY(name) name##_avx
#define QEL_FFT_ENTRY_NAME "avx"
#define QEL_FFT_ROUTINE(name) name##_avx
#define QEL_FFT_REAL_KERNELS(kind) fftReal##kind##Kernels_avx
#define QEL_FFT_COMPLEX_KERNELS(kind) fftComplex##kind##Kernels_avx
#define QEL_FFT_COMPLEX_CORE(dir) fftComplex##dir##Core_avx
#define QEL_FFT_CORE_SIZE(c, m) (m)

namespace qel {
namespace fft {
namespace avx {

#include "fft/FFTEntries.inc"

}  // namespace avx
}  // namespace fft
}  // namespace qel
