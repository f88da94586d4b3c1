// Entry table through which each build of the FFT engine plugs into the dispatch. Only the
// dispatch, the tests and the benchmarks name a build.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {
namespace fft {

struct CFFTBuildEntries {
    const char* name;
    int32_t (*getSizeReal)(int32_t order, int32_t flag, int32_t hint, int32_t* contextSize, int32_t* setupSize,
                           int32_t* workSize);
    int32_t (*initReal)(FFTRealContext** context, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                        void* setupBuffer);
    int32_t (*forwardReal)(const double* source, double* destination, const FFTRealContext* context, void* work);
    int32_t (*inverseReal)(const double* source, double* destination, const FFTRealContext* context, void* work);
    // Orders at which the build's code is the baseline's own or buys nothing over it: the dispatch
    // serves them with the baseline's entries (sse3::kEntries), so that the baseline's machine code
    // runs. None when last < first.
    int32_t baselineFirstOrder;
    int32_t baselineLastOrder;
};

constexpr int32_t kFFTLevelCount = 5;

// The build that serves a level (0 to 4); levels outside that range get the baseline.
const CFFTBuildEntries& fftBuildForLevel(int32_t level);
// The entries that serve an order for a build: the baseline's at the build's baseline orders,
// else the build's own.
const CFFTBuildEntries& fftBuildForOrder(const CFFTBuildEntries& build, int32_t order);

// Each build's entry table, in its own namespace (fft/sse3, fft/sse and fft/avx).
namespace sse3 {
// The baseline build (levels 0 and 1).
extern const CFFTBuildEntries kEntries;
}  // namespace sse3

namespace ssse3 {
// The SSSE3 build (level 2).
extern const CFFTBuildEntries kEntries;
}  // namespace ssse3

namespace sse41 {
// The SSE4.1 build (level 3).
extern const CFFTBuildEntries kEntries;
}  // namespace sse41

namespace avx {
// The AVX build (level 4).
extern const CFFTBuildEntries kEntries;
}  // namespace avx

}  // namespace fft
}  // namespace qel
