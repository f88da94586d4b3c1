/*
 * Collects the ssse3 and sse41 builds of the engine into one table of records, so that code
 * holding a record can reach either build's functions and tables through the same members. A
 * separate check compares a record's feature bit with what the CPU reports.
 */
#include "fft/FFTSseBuilds.h"

#include "fft/FFT.h"
#include "fft/FFTCpu.h"

namespace qel {
namespace fft {
namespace test {

// Initialisation is by position, so this order must match the members of CSseBuild; two swapped
// entries of the same type would still compile. #ns turns the namespace into the name string:
// ssse3 gives "ssse3" and &ssse3::kEntries.
#define QEL_TEST_SSE_BUILD(ns, feature)                                                        \
  {                                                                                            \
    #ns, feature, &ns::kEntries, ns::kFFTSplitLargeOrder, ns::fftRecursiveSplitBits,           \
        ns::fftRecursiveBlockBits, ns::fftRealForwardKernels, ns::fftRealForwardScaledKernels, \
        ns::fftRealInverseKernels, ns::fftRealInverseScaledKernels,                            \
        ns::fftComplexForwardKernels, ns::fftComplexForwardScaledKernels,                      \
        ns::fftComplexInverseKernels, ns::fftComplexInverseScaledKernels,                      \
        ns::fftRecursiveSizes, ns::fftInitBitReverseTable, ns::fftInitComplexTwiddles,         \
        ns::fftComplexForwardCore, ns::fftComplexInverseCore, ns::fftLeafForward,              \
        ns::fftScaleDoubles, ns::fftMulConst, ns::fftZeroBytes, ns::fftCopyBytes,              \
        ns::fftMemZero, ns::fftMemZeroWithCache, ns::fftMemCopy, ns::fftMemCopyWithCache,      \
        ns::fftAllocWork, ns::fftFreeWork                                                      \
  }

const CSseBuild kSseBuilds[2] = {QEL_TEST_SSE_BUILD(ssse3, kFFTFeatureSSSE3),
                                 QEL_TEST_SSE_BUILD(sse41, kFFTFeatureSSE41)};

bool sseBuildRunnable(const CSseBuild& build) {
  // Starting from 0 makes the answer false if detection sets no bits.
  uint64_t mask = 0;
  fftDetectCpuFeatures(&mask);
  // One shared bit is enough, so a feature value with several bits would pass on any of them.
  return (mask & build.feature) != 0;
}

}  // namespace test
}  // namespace fft
}  // namespace qel
