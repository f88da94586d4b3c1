// Helpers of the FFT engine tests: a context with its memory, and buffers at chosen offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"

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

}  // namespace test
}  // namespace fft
}  // namespace qel
