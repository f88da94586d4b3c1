// The SSSE3 build (level 2, namespace ssse3) and the SSE4.1 build (level 3, namespace sse41) of the
// FFT engine: one set of sources compiled twice, each with only its own flags. The builds differ
// only in the constants below and in the rows of their recursion tables. Declarations only; the
// dispatch reaches a build through its kEntries (fft/FFTBuild.h), tests and benchmarks may call
// the routines directly.
#pragma once

#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {
namespace fft {

namespace ssse3 {

constexpr char kFFTBuildName[] = "ssse3";
// First order whose split tables are two-level (fine and coarse part).
constexpr int32_t kFFTLargeSplitOrder = 17;
// Lowest complex order at which an out-of-place recursive transform copies before permuting, and
// the bytes of one copied chunk.
constexpr int32_t kFFTCopyFirstOrder = 22;
constexpr int64_t kFFTCopyChunkBytes = int64_t{1} << 26;

#include "fft/sse/FFTSseApi.inc"

}  // namespace ssse3

namespace sse41 {

constexpr char kFFTBuildName[] = "sse41";
constexpr int32_t kFFTLargeSplitOrder = 19;
constexpr int32_t kFFTCopyFirstOrder = 23;
constexpr int64_t kFFTCopyChunkBytes = int64_t{1} << 27;

#include "fft/sse/FFTSseApi.inc"

}  // namespace sse41

}  // namespace fft
}  // namespace qel
