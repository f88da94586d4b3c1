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

// Pi in long double, for the reference transforms' angles.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Context memory, set-up buffer and work buffer of one order and flag, each starting `offset`
// bytes past a 64-byte boundary, set up through the given build.
class CTestContext {
public:
    CTestContext(const CFFTBuildEntries& build, int32_t order, int32_t flag, int32_t offset = 0);

    int32_t status() const { return m_status; }
    const FFTRealContext* context() const { return m_context; }
    void* work() { return m_work.data() + m_workOffset; }
    int32_t contextSize() const { return m_contextSize; }
    int32_t workSize() const { return m_workSize; }
    // Bytes past the reported context size (a canary area) that set-up left untouched.
    bool canaryIntact() const;

private:
    std::vector<uint8_t> m_memory;
    std::vector<uint8_t> m_setup;
    std::vector<uint8_t> m_work;
    int64_t m_memoryOffset = 0;
    int64_t m_workOffset = 0;
    int32_t m_contextSize = 0;
    int32_t m_workSize = 0;
    int32_t m_status = 0;
    FFTRealContext* m_context = nullptr;
};

// N doubles starting `offset` bytes past a 64-byte boundary (offset a multiple of 8).
class CTestBuffer {
public:
    CTestBuffer(int64_t n, int32_t offset);
    double* data() { return m_data; }
    const double* data() const { return m_data; }

private:
    std::vector<double> m_storage;
    double* m_data;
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

// Runs a kernel out of place aligned (the result), then with source and destination 8 and 16
// bytes off a 32-byte boundary, with only one of them aligned, and in place aligned and 8 bytes
// off; all must give the same bits, and an out-of-place call must leave its source alone.
template <typename Run>
std::vector<double> runInEveryPlacement(const std::vector<double>& input, Run run) {
    const size_t n = input.size();
    std::vector<double> storage(4 * n + 64);
    double* base = static_cast<double*>(fftAlign64(storage.data()));
    struct CPlace {
        int64_t src;
        int64_t dst;  // doubles from base; -1: in place
    };
    const int64_t a = 0, b = static_cast<int64_t>(n) + 8, c = 2 * static_cast<int64_t>(n) + 16;
    const CPlace places[] = {{a, b}, {a + 1, b + 1}, {a + 2, b + 2}, {a, b + 1}, {a + 2, b}, {c + 1, -1}, {c, -1}};
    std::vector<double> result;
    for (const CPlace& p : places) {
        double* src = base + p.src;
        double* dst = p.dst < 0 ? src : base + p.dst;
        std::memcpy(src, input.data(), 8 * n);
        run(src, dst);
        if (result.empty()) {
            result.assign(dst, dst + n);
        } else {
            EXPECT_EQ(std::memcmp(dst, result.data(), 8 * n), 0)
                << "source at " << p.src << ", destination at " << p.dst;
        }
        if (p.dst >= 0) {
            EXPECT_EQ(std::memcmp(src, input.data(), 8 * n), 0) << "source modified";
        }
    }
    return result;
}

// Null pointers and a context with a wrong id are refused by both directions of the build before
// anything is written.
void expectInvalidCallsRejected(const CFFTBuildEntries& build, int32_t order);

}  // namespace test
}  // namespace fft
}  // namespace qel
