// The FFT engine: double-precision real FFT of N = 2^order points, order 0 to 28.
//
// A caller asks fftGetSizeReal for three byte counts, provides that memory (any alignment), builds
// a context once with fftInitReal and runs any number of transforms with it. Contexts are
// read-only after set-up: one context serves several threads at once when each call has its own
// destination and work buffer (or none). Nothing here throws, logs or takes a lock.
//
// Spectrum layout (N doubles): [X0, X(N/2), Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)] with
// X_k = sum x_n e^(-2 pi i n k / N); the inverse reads the same layout and does not divide by N
// unless the scaling flag says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/FFTContext.h"

namespace qel {

namespace platform {
struct CCpuidRegs;
}

namespace fft {

// Chooses the processor level once, at start-up, before any transform; also caches the processor
// answers that the engine reads later. Returns kFFTOk, kFFTCpuNotIntel (vendor not the tested
// one) or kFFTCpuUnsupported (no level above 0); a usable level is chosen in every case.
int32_t fftInit();

// The level chosen by fftInit (0 until it runs): 0 and 1 baseline, 2 SSSE3, 3 SSE4.1, 4 AVX.
int32_t fftGetLevel();

// Detected features (mask must not be null) and, when regs is not null, the CPUID leaf-1
// registers (EAX, EBX, ECX, EDX).
int32_t fftGetCpuFeatures(uint64_t* mask, platform::CCpuidRegs* regs);
// Writes the detected mask; returns 1.
int32_t fftDetectCpuFeatures(uint64_t* mask);
// Features the chosen level may use (set by fftInit; initially MMX, SSE, SSE2).
void fftSetEnabledFeatures(uint64_t mask);
uint64_t fftGetEnabledFeatures();
// Largest data cache in bytes, determined once per process: kFFTOk, kFFTCpuUnsupported or
// kFFTCpuNoCacheSize; kFFTNullPointer for null.
int32_t fftGetMaxCacheSize(int32_t* size);

// Byte counts of the context memory, the set-up buffer and the work buffer of one order. Each
// includes the slack for aligning the area to 64 bytes. Statuses: kFFTOk, kFFTNullPointer,
// kFFTBadOrder, kFFTBadFlag.
int32_t fftGetSizeReal(int32_t order, int32_t flag, int32_t hint, int32_t* contextSize, int32_t* setupSize,
                       int32_t* workSize);

// Builds a context for one order and scaling flag inside contextMemory (at least the reported
// size); the set-up buffer may be null when its reported size is 0 and may be released after the
// call. On success *context receives the 64-byte-aligned context; on failure it is not written and
// the memory does not hold a usable context. Statuses: kFFTOk, kFFTNullPointer, kFFTBadOrder,
// kFFTBadFlag.
int32_t fftInitReal(FFTRealContext** context, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                    void* setupBuffer);

// Forward transform of N doubles into the packed spectrum; source and destination are the same
// array or do not overlap. The work buffer (reported size, any alignment) may be null, in which
// case one is allocated and freed for the call. Statuses: kFFTOk, kFFTNullPointer, kFFTNoMemory,
// kFFTBadContext.
int32_t fftForwardReal(const double* source, double* destination, const FFTRealContext* context, void* work);
// Inverse transform of a packed spectrum into N doubles; same rules as fftForwardReal.
int32_t fftInverseReal(const double* source, double* destination, const FFTRealContext* context, void* work);

// 64-byte-aligned block of length bytes, or null (length <= 0 or allocation failure).
void* fftMalloc(int64_t length);
// Releases a block of fftMalloc; null is ignored.
void fftFree(void* block);

// The engine's allocation entry points. Replace only at start-up, before any block is allocated.
struct CFFTAllocatorTable {
    void* (*allocate)(size_t bytes);
    void* (*allocateZeroed)(size_t count, size_t bytes);
    void* (*reallocate)(void* block, size_t bytes);
    void (*release)(void* block);
};
void fftSetAllocatorTable(const CFFTAllocatorTable& table);
CFFTAllocatorTable fftGetAllocatorTable();

}  // namespace fft
}  // namespace qel
