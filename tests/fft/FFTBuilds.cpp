#include "fft/FFTBuilds.h"

#include "fft/FFT.h"
#include "fft/FFTCpu.h"
#include "fft/avx/FFTAvx.h"
#include "fft/sse/FFTSse.h"
#include "fft/sse3/FFTSse3.h"

namespace qel {
namespace fft {
namespace test {

namespace {

// The builds' own routines with the arguments every build has.
namespace avxAdapted {
void complexForwardCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, double* work) {
    avx::fftComplexForwardCore(source, destination, m, twiddles, bitReverse, work);
}
void complexInverseCore(const double* source, double* destination, int64_t m, const double* twiddles,
                        const int32_t* bitReverse, double* work) {
    avx::fftComplexInverseCore(source, destination, m, twiddles, bitReverse, work);
}
// The AVX leaf writes split quads only.
void leafForward(double* data, int64_t count, const double* twiddles, double* work, int32_t interleave) {
    if (interleave != 0) {
        ADD_FAILURE() << "the AVX leaf has no interleaved output";
        return;
    }
    avx::fftLeafForward(data, count, twiddles, work);
}
int32_t zeroBytes(void* pointer, int64_t bytes) { return avx::fftZeroBytes(pointer, static_cast<int32_t>(bytes)); }
int32_t copyBytes(const void* source, void* destination, int64_t bytes) {
    return avx::fftCopyBytes(source, destination, static_cast<int32_t>(bytes));
}
}  // namespace avxAdapted

}  // namespace

// The fields of a build's row that every build fills from its own namespace alike.
#define QEL_TEST_BUILD_COMMON(ns)                                                                                    \
    ns::kFFTBuildName, &ns::kEntries, ns::kFFTMaxRealKernelOrder, ns::kFFTMaxKernelOrder, ns::kFFTMaxCoreOrder,      \
        ns::kFFTMaxLeafOrder, ns::kFFTLargeSplitOrder, ns::kFFTTileBits, ns::kFFTCopyFirstOrder,                     \
        ns::fftRecursiveSplitBits, ns::fftRecursiveBlockBits, ns::fftRealForwardKernels,                             \
        ns::fftRealForwardScaledKernels, ns::fftRealInverseKernels, ns::fftRealInverseScaledKernels,                 \
        ns::fftComplexForwardKernels, ns::fftComplexForwardScaledKernels, ns::fftComplexInverseKernels,              \
        ns::fftComplexInverseScaledKernels, ns::fftInitComplexTwiddles, ns::fftScaleDoubles, ns::fftZeroDoubles,     \
        ns::fftMemZero, ns::fftMemCopy, ns::fftAllocWork, ns::fftFreeWork, ns::fftBitReverseTile, ns::fftGatherRows, \
        ns::fftScatterRows

// After the common fields: level, features, unitValues, firstComplexKernel, complexScaledAtStore,
// tiledBitReverseOrder, the cores, minLeafOrder, interleavedLeaf, the leaf, then the routines
// only some builds have, and tileTakesCount.
const CBuild kBuilds[4] = {
    {QEL_TEST_BUILD_COMMON(sse3), 0, 0, 2, 0, true, sse3::kFFTTiledBitReverseOrder, sse3::fftComplexForwardCore,
     sse3::fftComplexInverseCore, 6, true, sse3::fftLeafForward, nullptr, sse3::fftMultiplyDoubles, sse3::fftZeroBytes,
     sse3::fftCopyBytes, sse3::fftBitReverseInPlace, sse3::fftBitReverseCopy, true},
    {QEL_TEST_BUILD_COMMON(ssse3), 2, kFFTFeatureSSSE3, 2, 0, true, ssse3::kFFTTiledBitReverseOrder,
     ssse3::fftComplexForwardCore, ssse3::fftComplexInverseCore, 6, true, ssse3::fftLeafForward,
     ssse3::fftRecursiveSizes, ssse3::fftMultiplyDoubles, ssse3::fftZeroBytes, ssse3::fftCopyBytes,
     ssse3::fftBitReverseInPlace, ssse3::fftBitReverseCopy, true},
    {QEL_TEST_BUILD_COMMON(sse41), 3, kFFTFeatureSSE41, 2, 0, true, sse41::kFFTTiledBitReverseOrder,
     sse41::fftComplexForwardCore, sse41::fftComplexInverseCore, 6, true, sse41::fftLeafForward,
     sse41::fftRecursiveSizes, sse41::fftMultiplyDoubles, sse41::fftZeroBytes, sse41::fftCopyBytes,
     sse41::fftBitReverseInPlace, sse41::fftBitReverseCopy, true},
    // Split quads, complex kernels from 16 points scaling their inputs, tiles from the first
    // recursive order, leaves from 2^14; no separate multiplication, no whole-vector permutations,
    // and a tile permutation of one fixed size.
    {QEL_TEST_BUILD_COMMON(avx), 4, kFFTFeatureAVX | kFFTFeatureAVXUsable, 4, 4, false, avx::kFFTMaxCoreOrder,
     avxAdapted::complexForwardCore, avxAdapted::complexInverseCore, 14, false, avxAdapted::leafForward,
     avx::fftRecursiveSizes, nullptr, avxAdapted::zeroBytes, avxAdapted::copyBytes, nullptr, nullptr, false},
};

bool CBuild::runnable() const {
    uint64_t mask = 0;
    fftDetectCpuFeatures(&mask);
    return (mask & features) == features;
}

const CBuild& buildNamed(const std::string& name) {
    for (const CBuild& build : kBuilds) {
        if (name == build.name) return build;
    }
    ADD_FAILURE() << "no build " << name;
    return kBuilds[0];
}

std::vector<const CBuild*> allBuilds() {
    std::vector<const CBuild*> builds;
    for (const CBuild& build : kBuilds) builds.push_back(&build);
    return builds;
}

std::string buildTestName(const testing::TestParamInfo<const CBuild*>& info) { return info.param->name; }

void CBuildTest::SetUp() {
    if (!build().runnable()) GTEST_SKIP() << "the processor cannot run the " << build().name << " build";
}

void CAvxTest::SetUp() {
    if (!buildNamed("avx").runnable()) GTEST_SKIP() << "the processor or the operating system lacks AVX";
}

}  // namespace test
}  // namespace fft
}  // namespace qel
