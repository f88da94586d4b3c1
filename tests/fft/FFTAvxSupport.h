// Helpers of the AVX build's tests: a fixture that skips on processors without usable AVX.
#pragma once

#include <gtest/gtest.h>

#include "fft/FFT.h"
#include "fft/FFTCpu.h"

namespace qel {
namespace fft {
namespace test {

inline bool avxUsable() {
  uint64_t mask = 0;
  fftGetCpuFeatures(&mask, nullptr);
  const uint64_t need = kFFTFeatureAVX | kFFTFeatureAVXUsable;
  return (mask & need) == need;
}

class CAvxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!avxUsable()) GTEST_SKIP() << "the processor or the operating system lacks AVX";
  }
};

}  // namespace test
}  // namespace fft
}  // namespace qel
