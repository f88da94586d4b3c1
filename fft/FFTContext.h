// Context header, status codes and scaling flags of the real FFT engine.
// Shared by the dispatch, the scalar set-up and every build; holds declarations only.
#pragma once

#include <cstdint>

namespace qel {
namespace fft {

// Statuses of the engine's operations.
enum : int32_t {
    kFFTOk = 0,
    kFFTBadLength = -6,    // a length or count is zero or negative (or too large)
    kFFTNullPointer = -8,  // a required pointer is null
    kFFTNoMemory = -9,     // a work buffer could not be allocated
    kFFTBadOrder = -15,    // the order is outside 0 to 28
    kFFTBadFlag = -16,     // the scaling flag is not 1, 2, 4 or 8
    kFFTBadContext = -17   // the context identifier is not kFFTRealContextId
};

// Statuses of level selection and cache queries (fft/FFTCpu.h), besides kFFTOk and
// kFFTNullPointer.
enum : int32_t {
    kFFTCpuNotIntel = 20,     // level chosen, but the vendor is not "GenuineIntel"
    kFFTCpuUnsupported = 36,  // no level above 0, or vendor/leaves unsuitable for a cache query
    kFFTCpuNoCacheSize = 37   // no cache size could be found
};

// Scaling flags, fixed when a context is built.
enum : int32_t {
    kFFTScaleForward = 1,   // forward result times 1/N
    kFFTScaleInverse = 2,   // inverse result times 1/N
    kFFTScaleBothSqrt = 4,  // both results times 1/sqrt(N)
    kFFTNoScale = 8
};

constexpr int32_t kFFTRealContextId = 9;
constexpr int32_t kFFTMinOrder = 0;
constexpr int32_t kFFTMaxOrder = 28;
constexpr int32_t kFFTHeaderBytes = 136;
constexpr int32_t kFFTAlign = 64;

// The context of one real transform (one order, one scaling mode). Built by a build's set-up in
// caller memory from its first 64-byte boundary, then only read. Every build writes this header;
// the tables behind it are the build's own.
struct FFTRealContext {
    int32_t id;                // kFFTRealContextId once set-up completed, else 0
    int32_t order;             // 0 to 28
    int32_t scaleForward;      // nonzero: the forward transform multiplies by scaleFactor
    int32_t scaleInverse;      // nonzero: the inverse transform multiplies by scaleFactor
    double scaleFactor;        // 1/N (flags 1, 2), 1/sqrt(N) (flag 4), 0 (flag 8)
    int32_t hint;              // the caller's hint, unused
    int32_t workSize;          // bytes of work memory a transform needs (0: none)
    int32_t reserved;          // 0
    int32_t* bitReverseTable;  // index tables (orders 7 and above)
    double* twiddleTable;      // complex core twiddles (7 to 15) or leaf twiddles (16 to 28)
    void* reservedPointers[2];
    double* splitForwardTable;  // orders 6 and above
    double* splitInverseTable;
    void* reservedPointers2[3];
    double* joinTables[3];  // join (level twiddle) tables of recursion levels 0 and 1; 2 unused
};

static_assert(sizeof(FFTRealContext) == kFFTHeaderBytes, "the header is common to every build");

}  // namespace fft
}  // namespace qel
