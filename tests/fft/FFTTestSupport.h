// Helpers of the FFT engine tests: a context with its memory, buffers at chosen offsets, layouts
// and the checks every build shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"
#include "fft/FFTSetup.h"

namespace qel {
namespace fft {
namespace test {

// Context memory, set-up buffer and work buffer of one order and flag, each starting `offset`
// bytes past a 64-byte boundary, set up through the given build.
class CTestContext {
 public:
  CTestContext(const FFTBuildEntries& build, int32_t order, int32_t flag, int32_t offset = 0);

  int32_t status() const { return fStatus; }
  const FFTRealContext* context() const { return fContext; }
  void* work() { return fWork.data() + fWorkOffset; }
  int32_t contextSize() const { return fContextSize; }
  int32_t workSize() const { return fWorkSize; }
  // Bytes past the reported context size (a canary area) that set-up left untouched.
  bool canaryIntact() const;

 private:
  std::vector<uint8_t> fMemory;
  std::vector<uint8_t> fSetup;
  std::vector<uint8_t> fWork;
  int64_t fMemoryOffset = 0;
  int64_t fWorkOffset = 0;
  int32_t fContextSize = 0;
  int32_t fWorkSize = 0;
  int32_t fStatus = 0;
  FFTRealContext* fContext = nullptr;
};

// N doubles starting `offset` bytes past a 64-byte boundary (offset a multiple of 8).
class CTestBuffer {
 public:
  CTestBuffer(int64_t n, int32_t offset);
  double* data() { return fData; }
  const double* data() const { return fData; }

 private:
  std::vector<double> fStorage;
  double* fData;
};

// Raw context memory for checks on the header (no set-up buffer unless asked), from a 64-byte
// boundary, filled with 0xEE.
struct CRawMemory {
  explicit CRawMemory(int64_t bytes) : bytes(static_cast<size_t>(bytes) + 128, 0xEE) {}
  void* at(int32_t offset) {
    uint8_t* p = bytes.data();
    p += (64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63;
    return p + offset;
  }
  std::vector<uint8_t> bytes;
};

// Relative RMS error bound of a transform of order `order` against the reference.
inline double tolerance(int32_t order) { return 4e-16 * (order + 2); }

// Where a transform test puts its data.
struct CLayout {
  bool inPlace;
  int32_t offset;  // bytes past a 64-byte boundary of the buffers, the context and the work
  const char* name;
};

// Runs a kernel out of place aligned, with both blocks 8 past a 16-byte boundary, and in place
// there; all three must agree to the bit and the out-of-place source must stay as it was.
// Returns the aligned result.
template <typename Run>
std::vector<double> runAlignedOffsetAndInPlace(const std::vector<double>& input, Run run) {
  const size_t n = input.size();
  std::vector<double> storage(4 * n + 32);
  double* base = static_cast<double*>(fftAlign64(storage.data()));
  double* src = base;
  double* dst = base + n + 8;
  std::memcpy(src, input.data(), 8 * n);
  run(src, dst);
  std::vector<double> result(dst, dst + n);
  EXPECT_EQ(std::memcmp(src, input.data(), 8 * n), 0) << "source modified";
  double* srcOdd = base + 2 * n + 17;
  double* dstOdd = base + 3 * n + 25;
  std::memcpy(srcOdd, input.data(), 8 * n);
  run(srcOdd, dstOdd);
  EXPECT_EQ(std::memcmp(dstOdd, result.data(), 8 * n), 0) << "8 mod 16 differs";
  run(srcOdd, srcOdd);
  EXPECT_EQ(std::memcmp(srcOdd, result.data(), 8 * n), 0) << "in place differs";
  return result;
}

// Null pointers and a context with a wrong id are refused by both directions of the build before
// anything is written.
void expectInvalidCallsRejected(const FFTBuildEntries& build, int32_t order);

}  // namespace test
}  // namespace fft
}  // namespace qel
