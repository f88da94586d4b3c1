// Forward and inverse entries of the SSE builds and their entry tables.
#include "fft/FFTSetup.h"
#include "fft/sse/FFTSseVector.h"

#define QEL_FFT_ENTRY(name) QEL_FFT_SSE_BUILD_ENTRY(name)
#define QEL_FFT_ENTRY_NAME QEL_FFT_SSE_BUILD_NAME
#define QEL_FFT_ROUTINE(name) name
#define QEL_FFT_REAL_KERNELS(kind) fftReal##kind##Kernels
#define QEL_FFT_COMPLEX_KERNELS(kind) fftComplex##kind##Kernels
#define QEL_FFT_COMPLEX_CORE(dir) fftComplex##dir##Core
#define QEL_FFT_CORE_SIZE(c, m) (m)

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

#include "fft/FFTEntries.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
