// The SSSE3 and SSE4.1 builds of the FFT engine as one table, so that every test runs the same
// cases through both builds' routines.
#pragma once

#include <cstdint>

#include "fft/sse/FFTSse.h"

namespace qel {
namespace fft {
namespace test {

struct CSseBuild {
  const char* name;
  uint64_t feature;  // processor feature the build needs
  const FFTBuildEntries* entries;
  int32_t splitLargeOrder;
  const int32_t* splitBits;
  const int32_t* blockBits;
  const ssse3::FFTKernel* realForward;
  const ssse3::FFTKernelScaled* realForwardScaled;
  const ssse3::FFTKernel* realInverse;
  const ssse3::FFTKernelScaled* realInverseScaled;
  const ssse3::FFTKernel* complexForward;
  const ssse3::FFTKernelScaled* complexForwardScaled;
  const ssse3::FFTKernel* complexInverse;
  const ssse3::FFTKernelScaled* complexInverseScaled;
  void (*recursiveSizes)(int32_t, int32_t*, int32_t*, int32_t*);
  void* (*initBitReverseTable)(int32_t, int32_t*);
  double* (*initComplexTwiddles)(int32_t, const double*, int32_t, double*);
  void (*complexForwardCore)(const double*, double*, int64_t, const double*, const int32_t*,
                             double*);
  void (*complexInverseCore)(const double*, double*, int64_t, const double*, const int32_t*,
                             double*);
  void (*leafForward)(double*, int64_t, const double*, double*, int32_t);
  int32_t (*scaleDoubles)(double*, int32_t, double);
  void (*mulConst)(double*, int64_t, double);
  int32_t (*zeroBytes)(void*, int64_t);
  int32_t (*copyBytes)(const void*, void*, int64_t);
  void* (*memZero)(void*, int64_t);
  void* (*memZeroWithCache)(void*, int64_t, int64_t);
  void* (*memCopy)(const void*, void*, int64_t);
  void* (*memCopyWithCache)(const void*, void*, int64_t, int64_t);
  void* (*allocWork)(int64_t);
  void (*freeWork)(void*);
};

// Both builds, SSSE3 first.
extern const CSseBuild kSseBuilds[2];

// True when this processor runs the build; a test skips the build otherwise.
bool sseBuildRunnable(const CSseBuild& build);

}  // namespace test
}  // namespace fft
}  // namespace qel
