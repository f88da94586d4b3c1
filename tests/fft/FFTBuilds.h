// The four builds of the FFT engine as one table, so that the tests of each concern run the same
// cases through every build's routines, and skip the builds this processor cannot run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fft/FFTBuild.h"

namespace qel {
namespace fft {
namespace test {

using CKernel = void (*)(const double* source, double* destination);
using CKernelScaled = void (*)(const double* source, double* destination, double factor);

// One build: its entry table, the constants of its header and its routines, taken with the
// arguments every build has (a few build-specific argument types are adapted), then what sets it
// apart: its level, what it needs of the processor and its layouts. A null routine is one the
// build does not have.
struct CBuild {
    const char* name;
    const CFFTBuildEntries* entries;

    // Paths by order, split tables, recursion plan.
    int32_t maxRealKernelOrder;
    int32_t maxKernelOrder;
    int32_t maxCoreOrder;
    int32_t maxLeafOrder;
    int32_t largeSplitOrder;
    int32_t tileBits;
    int32_t copyFirstOrder;
    const int32_t* splitBits;  // by complex order
    const int32_t* blockBits;

    // Fixed kernels: real tables by order (0 to maxRealKernelOrder), complex tables by complex order
    // (firstComplexKernel to maxKernelOrder - 1).
    const CKernel* realForward;
    const CKernelScaled* realForwardScaled;
    const CKernel* realInverse;
    const CKernelScaled* realInverseScaled;
    const CKernel* complexForward;
    const CKernelScaled* complexForwardScaled;
    const CKernel* complexInverse;
    const CKernelScaled* complexInverseScaled;

    // Routines every build has with the same arguments.
    double* (*initComplexTwiddles)(int32_t m, const double* sine, int32_t sineOrder, double* out);
    int32_t (*scaleDoubles)(double* vector, int32_t count, double factor);
    int32_t (*zeroDoubles)(double* vector, int32_t count);
    void* (*memZero)(void* pointer, int64_t bytes);
    void* (*memCopy)(const void* source, void* destination, int64_t bytes);
    void* (*allocWork)(int64_t bytes);
    void (*freeWork)(void* block);
    void (*bitReverseTile)(double* tile, int64_t n, const int32_t* pairList);
    void (*gatherRows)(const double* matrix, double* buffer, int64_t stride, int32_t rows, int32_t cols);
    void (*scatterRows)(double* matrix, const double* buffer, int64_t stride, int32_t rows, int32_t cols,
                        int32_t interleave);

    int32_t level;      // the lowest processor level that runs it
    uint64_t features;  // feature bits (fft/FFTCpu.h) the processor must report
    // Complex values per unit of the split layouts: pair-split (2) or split-quad (4).
    int32_t unitValues;
    int32_t firstComplexKernel;
    // The scaled complex kernels multiply each output just before its store (exactly the factor
    // times the unscaled output), not the inputs.
    bool complexScaledAtStore;
    int32_t tiledBitReverseOrder;  // first complex order of the tiled bit reversal
    void (*complexForwardCore)(const double* source, double* destination, int64_t m, const double* twiddles,
                               const int32_t* bitReverse, double* work);
    void (*complexInverseCore)(const double* source, double* destination, int64_t m, const double* twiddles,
                               const int32_t* bitReverse, double* work);
    // Leaf of 2^minLeafOrder to 2^maxLeafOrder bit-reversed values, output in the split layout
    // (interleave 0) or, where interleavedLeaf says so, interleaved (interleave 1).
    int32_t minLeafOrder;
    bool interleavedLeaf;
    void (*leafForward)(double* data, int64_t count, const double* twiddles, double* work, int32_t interleave);
    void (*recursiveSizes)(int32_t n, int32_t* contextBytes, int32_t* setupBytes, int32_t* workBytes);
    void (*multiplyDoubles)(double* vector, int64_t count, double factor);
    int32_t (*zeroBytes)(void* pointer, int64_t bytes);
    int32_t (*copyBytes)(const void* source, void* destination, int64_t bytes);
    void (*bitReverseInPlace)(double* data, int64_t n, const int32_t* rowTable);
    void (*bitReverseCopy)(const double* source, double* destination, int64_t n, const int32_t* rowTable);
    bool tileTakesCount;  // the tile permutation reads its count (below 4: nothing to do)

    // True when this processor runs the build.
    bool runnable() const;
};

// The baseline, SSSE3, SSE4.1 and AVX builds, in level order.
extern const CBuild kBuilds[4];
const CBuild& buildNamed(const std::string& name);
// Every build, or those that have a routine, for the parameterised tests.
std::vector<const CBuild*> allBuilds();
template <typename Routine>
std::vector<const CBuild*> buildsWith(Routine CBuild::*routine) {
    std::vector<const CBuild*> builds;
    for (const CBuild* build : allBuilds()) {
        if (build->*routine != nullptr) builds.push_back(build);
    }
    return builds;
}
std::string buildTestName(const testing::TestParamInfo<const CBuild*>& info);

// A test run once per build; skipped for a build this processor cannot run.
class CBuildTest : public testing::TestWithParam<const CBuild*> {
protected:
    void SetUp() override;
    const CBuild& build() const { return *GetParam(); }
};

// A test of the AVX build's own routines; skipped where the processor or the operating system
// lacks AVX.
class CAvxTest : public testing::Test {
protected:
    void SetUp() override;
};

}  // namespace test
}  // namespace fft
}  // namespace qel
