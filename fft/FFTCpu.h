// Processor level selection of the FFT engine: feature mask, level, largest cache size, and the
// cache limits of the memory routines. All answers come from a CCpuIdSource, so tests can feed
// register values; the process-wide state reads the real processor once.
#pragma once

#include <cstdint>
#include <mutex>

#include "fft/FFTContext.h"

#include "platform/CpuInfo.h"

namespace qel {
namespace fft {

using platform::CCpuidRegs;
using platform::CCpuIdSource;
using platform::cpuIdProcessor;

// Feature mask bits.
enum : uint64_t {
    kFFTFeatureMMX = 1u << 0,
    kFFTFeatureSSE = 1u << 1,
    kFFTFeatureSSE2 = 1u << 2,
    kFFTFeatureSSE3 = 1u << 3,
    kFFTFeatureSSSE3 = 1u << 4,
    kFFTFeatureMOVBE = 1u << 5,
    kFFTFeatureSSE41 = 1u << 6,
    kFFTFeatureSSE42 = 1u << 7,
    kFFTFeatureAVX = 1u << 8,
    kFFTFeatureAVXUsable = 1u << 9,
    kFFTFeatureAES = 1u << 10,
    kFFTFeaturePCLMULQDQ = 1u << 11,
    kFFTFeatureFamily11 = 1u << 12,
    kFFTFeatureRDRAND = 1u << 13,
    kFFTFeatureF16C = 1u << 14,
    kFFTFeatureAVX2Set = 1u << 15  // AVX2 with FMA, BMI1 and BMI2
};

constexpr uint64_t kFFTBaseFeatures = 7;  // MMX, SSE, SSE2

// CPUID helpers on a source.
uint32_t fftCpuidLeaf0(const CCpuIdSource& source);  // highest basic leaf
bool fftIsIntelVendor(const CCpuIdSource& source);
bool fftIsAvxUsable(const CCpuIdSource& source);  // feature bit 9

// Level chosen for a detected mask: writes level and enabled mask, returns the status before the
// vendor test (kFFTOk or kFFTCpuUnsupported).
int32_t fftLevelForFeatures(uint64_t detected, int32_t* level, uint64_t* enabled);

// Cached processor answers. Every query runs CPUID at most once per object; safe to call from
// several threads at once.
class CFFTCpuState {
public:
    explicit CFFTCpuState(const CCpuIdSource& source);

    // The detected feature mask (fftDetectCpuFeatures); always 1 on x86-64.
    int32_t detectFeatures(uint64_t* mask);
    // Detected mask and the registers of CPUID leaf 1 (regs may be null); kFFTNullPointer for a
    // null mask.
    int32_t getCpuFeatures(uint64_t* mask, CCpuidRegs* regs);
    // Automatic selection (fftSelectLevelAuto): level, enabled mask, status kFFTOk, kFFTCpuNotIntel
    // or kFFTCpuUnsupported.
    int32_t selectLevelAuto(int32_t* level, uint64_t* enabled);
    // Largest data cache in bytes (fftGetMaxCacheSize): status kFFTOk, kFFTCpuUnsupported or
    // kFFTCpuNoCacheSize; kFFTNullPointer for null.
    int32_t getMaxCacheSize(int32_t* size);
    // Thresholds of the memory routines' non-temporal paths, in bytes; 0 when no size is known.
    // Zero fill: the cache size; copy: the per-processor share of it.
    int64_t zeroCacheBytes();
    int64_t copyCacheBytes();

private:
    void detectOnce();
    void cacheSizeOnce();
    void memoryLimitsOnce();

    const CCpuIdSource& m_source;
    std::once_flag m_detectOnce;
    std::once_flag m_cacheOnce;
    std::once_flag m_memoryOnce;
    uint64_t m_detected = 0;
    CCpuidRegs m_leaf1{0, 0, 0, 0};
    int32_t m_cacheStatus = 1;
    int32_t m_cacheSize = 0;
    int64_t m_zeroBytes = 0;
    int64_t m_copyBytes = 0;
};

// The process-wide state on the real processor.
CFFTCpuState& fftCpuState();

}  // namespace fft
}  // namespace qel
