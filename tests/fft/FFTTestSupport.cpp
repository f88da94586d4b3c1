#include "fft/FFTTestSupport.h"

namespace qel {
namespace fft {
namespace test {

namespace {

constexpr int64_t kCanaryBytes = 256;
constexpr uint8_t kCanary = 0xA5;

int64_t offsetFor(const uint8_t* base, int32_t offset) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(base);
  return static_cast<int64_t>(((p + 63) & ~uintptr_t{63}) - p) + offset;
}

}  // namespace

CTestContext::CTestContext(const FFTBuildEntries& build, int32_t order, int32_t flag, int32_t offset) {
  int32_t setupSize = 0;
  fStatus = build.getSizeReal(order, flag, 1, &fContextSize, &setupSize, &fWorkSize);
  if (fStatus != kFFTOk) return;
  fMemory.assign(static_cast<size_t>(fContextSize + 128 + kCanaryBytes), kCanary);
  fMemoryOffset = offsetFor(fMemory.data(), offset);
  fSetup.assign(static_cast<size_t>(setupSize + 128), 0);
  fWork.assign(static_cast<size_t>(fWorkSize + 128), 0);
  fWorkOffset = offsetFor(fWork.data(), offset);
  void* setup = setupSize > 0 ? fSetup.data() + offsetFor(fSetup.data(), offset) : nullptr;
  fStatus = build.initReal(&fContext, order, flag, 1, fMemory.data() + fMemoryOffset, setup);
}

bool CTestContext::canaryIntact() const {
  const int64_t end = fMemoryOffset + fContextSize;
  for (int64_t i = end; i < static_cast<int64_t>(fMemory.size()); ++i) {
    if (fMemory[static_cast<size_t>(i)] != kCanary) return false;
  }
  for (int64_t i = 0; i < fMemoryOffset; ++i) {
    if (fMemory[static_cast<size_t>(i)] != kCanary) return false;
  }
  return true;
}

CTestBuffer::CTestBuffer(int64_t n, int32_t offset) : fStorage(static_cast<size_t>(n + 24), 0.0) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(fStorage.data());
  fData = fStorage.data() + offsetFor(base, offset) / 8;
}

void expectInvalidCallsRejected(const FFTBuildEntries& build, int32_t order) {
  const size_t n = size_t{1} << order;
  CTestContext ctx(build, order, kFFTNoScale);
  ASSERT_EQ(ctx.status(), kFFTOk);
  std::vector<double> x(n, 1.0), out(n, 42.0);
  for (auto op : {build.forwardReal, build.inverseReal}) {
    EXPECT_EQ(op(x.data(), out.data(), nullptr, nullptr), kFFTNullPointer);
    EXPECT_EQ(op(nullptr, out.data(), ctx.context(), nullptr), kFFTNullPointer);
    EXPECT_EQ(op(x.data(), nullptr, ctx.context(), nullptr), kFFTNullPointer);
    FFTRealContext copy = *ctx.context();
    copy.id = 8;
    EXPECT_EQ(op(x.data(), out.data(), &copy, nullptr), kFFTBadContext);
    EXPECT_EQ(op(nullptr, nullptr, &copy, nullptr), kFFTBadContext);
    for (double v : out) ASSERT_EQ(v, 42.0);
  }
}

}  // namespace test
}  // namespace fft
}  // namespace qel
