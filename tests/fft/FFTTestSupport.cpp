/*
 * Prepares aligned memory and contexts for the transform tests and checks that bad arguments are
 * refused. Construction asks the build for its sizes, pads the byte vectors, picks starts a chosen
 * distance past a 64-byte boundary and initialises the context there. Check the status before
 * using the context, which stays null when the size query fails.
 */
#include "fft/FFTTestSupport.h"

namespace qel {
namespace fft {
namespace test {

namespace {

constexpr int64_t kCanaryBytes = 256;
constexpr uint8_t kCanary = 0xA5;

// Distance from base to the next 64-byte boundary, plus offset: a base 16 bytes past one, with
// offset 8, gives 48 + 8 = 56.
int64_t offsetFor(const uint8_t* base, int32_t offset) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(base);
    return static_cast<int64_t>(((p + 63) & ~uintptr_t{63}) - p) + offset;
}

}  // namespace

CTestContext::CTestContext(const CFFTBuildEntries& build, int32_t order, int32_t flag, int32_t offset) {
    int32_t setupSize = 0;
    m_status = build.getSizeReal(order, flag, 1, &m_contextSize, &setupSize, &m_workSize);
    if (m_status != kFFTOk) return;
    // The 128 spare bytes absorb up to 63 bytes of alignment plus the offset, leaving the canary
    // tail whole.
    m_memory.assign(static_cast<size_t>(m_contextSize + 128 + kCanaryBytes), kCanary);
    m_memoryOffset = offsetFor(m_memory.data(), offset);
    m_setup.assign(static_cast<size_t>(setupSize + 128), 0);
    m_work.assign(static_cast<size_t>(m_workSize + 128), 0);
    m_workOffset = offsetFor(m_work.data(), offset);
    void* setup = setupSize > 0 ? m_setup.data() + offsetFor(m_setup.data(), offset) : nullptr;
    m_status = build.initReal(&m_context, order, flag, 1, m_memory.data() + m_memoryOffset, setup);
}

bool CTestContext::canaryIntact() const {
    const int64_t end = m_memoryOffset + m_contextSize;
    for (int64_t i = end; i < static_cast<int64_t>(m_memory.size()); ++i) {
        if (m_memory[static_cast<size_t>(i)] != kCanary) return false;
    }
    // Writes below the context's start count as damage too.
    for (int64_t i = 0; i < m_memoryOffset; ++i) {
        if (m_memory[static_cast<size_t>(i)] != kCanary) return false;
    }
    return true;
}

CTestBuffer::CTestBuffer(int64_t n, int32_t offset) : m_storage(static_cast<size_t>(n + 24), 0.0) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m_storage.data());
    m_data = m_storage.data() + offsetFor(base, offset) / 8;
}

void expectInvalidCallsRejected(const CFFTBuildEntries& build, int32_t order) {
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
        // A wrong id is reported ahead of null data pointers.
        EXPECT_EQ(op(nullptr, nullptr, &copy, nullptr), kFFTBadContext);
        for (double v : out) ASSERT_EQ(v, 42.0);
    }
}

}  // namespace test
}  // namespace fft
}  // namespace qel
