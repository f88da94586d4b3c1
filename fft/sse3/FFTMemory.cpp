// Vector and memory routines of the baseline build.
#include <cstring>

#include "fft/FFT.h"
#include "fft/FFTCacheInfo.h"
#include "fft/sse3/FFTSse3.h"
#include "fft/sse3/FFTVector.h"

namespace qel {
namespace fft {
namespace sse3 {

namespace {

// Fills stream only above this many bytes, while copies stream from exactly this many. Both test
// the bytes left after the destination has been aligned, and the cache figure from FFTCacheInfo
// must agree as well.
constexpr int64_t kStreamThreshold = 524288;
// A multiple of 16, so a full chunk leaves the destination aligned for the next streaming stores.
constexpr int64_t kCopyChunk = 262144;
// Compared with count / 4, so it counts groups of four doubles: prefetching starts at 524292
// doubles, a little over 4 MiB.
constexpr int64_t kPrefetchThreshold = 131072;

#include "fft/FFTMemoryWords.inc"

// Fewer than 64 bytes: byte by byte below 8, else the last word, the destination-aligned words
// from the end downwards, and the first word.
QEL_FFT_INLINE void copySmall(uint8_t* d, const uint8_t* s, int64_t n) {
    if (n < 8) {
        for (int64_t i = n - 1; i >= 0; --i) d[i] = s[i];
        return;
    }
    // The words written here may overlap one another. That is harmless because overlapping bytes
    // receive the same source bytes, provided source and destination are disjoint.
    copyWord<uint64_t>(d + n - 8, s + n - 8);
    const int64_t misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 7);
    // Largest offset up to n - 8 at which d + off is a multiple of 8. With d & 7 = 3 and n = 20:
    // (12 + 3) & ~7 = 8, less 3 gives 5. The words then cover bytes 12 to 19, 5 to 12 and finally
    // 0 to 7.
    int64_t off = ((n - 8 + misalign) & ~int64_t{7}) - misalign;
    while (off >= 0) {
        if (off + 8 <= n) copyWord<uint64_t>(d + off, s + off);
        off -= 8;
    }
    copyWord<uint64_t>(d, s);
}

// 64-byte blocks of aligned stores while at least 64 bytes remain; returns the bytes left.
QEL_FFT_INLINE int64_t copyBlocks(uint8_t*& d, const uint8_t*& s, int64_t n) {
    // The destination must already be 16-byte aligned, as both branches use aligned stores; only
    // the loads depend on the source. The 16-byte loops leave at most 15 bytes, and the pointers
    // advance by reference so the caller can finish the tail.
    if (aligned16(s)) {
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            const __m128d a = _mm_load_pd(reinterpret_cast<const double*>(s));
            const __m128d b = _mm_load_pd(reinterpret_cast<const double*>(s + 16));
            const __m128d c = _mm_load_pd(reinterpret_cast<const double*>(s + 32));
            const __m128d e = _mm_load_pd(reinterpret_cast<const double*>(s + 48));
            _mm_store_pd(reinterpret_cast<double*>(d), a);
            _mm_store_pd(reinterpret_cast<double*>(d + 16), b);
            _mm_store_pd(reinterpret_cast<double*>(d + 32), c);
            _mm_store_pd(reinterpret_cast<double*>(d + 48), e);
        }
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            _mm_store_pd(reinterpret_cast<double*>(d), _mm_load_pd(reinterpret_cast<const double*>(s)));
        }
    } else {
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            const __m128d a = _mm_loadu_pd(reinterpret_cast<const double*>(s));
            const __m128d b = _mm_loadu_pd(reinterpret_cast<const double*>(s + 16));
            const __m128d c = _mm_loadu_pd(reinterpret_cast<const double*>(s + 32));
            const __m128d e = _mm_loadu_pd(reinterpret_cast<const double*>(s + 48));
            _mm_store_pd(reinterpret_cast<double*>(d), a);
            _mm_store_pd(reinterpret_cast<double*>(d + 16), b);
            _mm_store_pd(reinterpret_cast<double*>(d + 32), c);
            _mm_store_pd(reinterpret_cast<double*>(d + 48), e);
        }
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            _mm_store_pd(reinterpret_cast<double*>(d), _mm_loadu_pd(reinterpret_cast<const double*>(s)));
        }
    }
    return n;
}

// One value, read and written as 8 bytes: the vector may not be 8-byte aligned.
QEL_FFT_INLINE void multiplyOne(double* p, double factor) {
    double v;
    std::memcpy(&v, p, 8);
    v *= factor;
    std::memcpy(p, &v, 8);
}

// Reads one byte of every 128, upwards or downwards, so that the copy's loads hit the cache.
QEL_FFT_INLINE void touch(const uint8_t* s, int64_t n, bool downwards) {
    // Volatile keeps the compiler from dropping reads whose values are not used.
    volatile uint8_t sink = 0;
    if (downwards) {
        // Starts at the last multiple of 128 below n: for n = 300 it reads offsets 256, 128 and 0.
        for (int64_t i = ((n - 1) & ~int64_t{127}); i >= 0; i -= 128) sink = s[i];
    } else {
        for (int64_t i = 0; i < n; i += 128) sink = s[i];
    }
    (void)sink;
}

// The destination must be 16-byte aligned, and a remainder below 16 bytes is not copied. There is
// no fence here; the caller issues one after its last chunk.
QEL_FFT_INLINE void streamCopy(uint8_t* d, const uint8_t* s, int64_t n) {
    for (int64_t i = 0; i + 16 <= n; i += 16) {
        _mm_stream_pd(reinterpret_cast<double*>(d + i), _mm_loadu_pd(reinterpret_cast<const double*>(s + i)));
    }
}

}  // namespace

void fftMultiplyDoubles(double* v, int64_t count, double factor) {
    const __m128d f = _mm_set1_pd(factor);
    int64_t i = 0;
    if (count > 4) {
        const bool prefetch = (count / 4) > kPrefetchThreshold;
        // An address that is not a multiple of 8 can never reach a 16-byte boundary in steps of
        // whole doubles, so this branch stays with unaligned access throughout.
        if ((reinterpret_cast<uintptr_t>(v) & 7) != 0) {
            for (; i + 4 <= count; i += 4) {
                if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(v + i + 4), _MM_HINT_NTA);
                _mm_storeu_pd(v + i, _mm_mul_pd(_mm_loadu_pd(v + i), f));
                _mm_storeu_pd(v + i + 2, _mm_mul_pd(_mm_loadu_pd(v + i + 2), f));
            }
        } else {
            // The address is 8 past a 16-byte boundary, so scaling one value alone aligns the
            // rest. count > 4 guarantees that this value exists.
            if (!aligned16(v)) {
                v[0] *= factor;
                i = 1;
            }
            for (; i + 4 <= count; i += 4) {
                if (prefetch) _mm_prefetch(reinterpret_cast<const char*>(v + i + 4), _MM_HINT_NTA);
                _mm_store_pd(v + i, _mm_mul_pd(_mm_load_pd(v + i), f));
                _mm_store_pd(v + i + 2, _mm_mul_pd(_mm_load_pd(v + i + 2), f));
            }
        }
    }
    // Handles up to three values after the vector loops, or the whole vector when count is 4 or
    // less.
    for (; i < count; ++i) multiplyOne(v + i, factor);
}

void* fftMemZero(void* pointer, int64_t bytes) {
    uint8_t* p = static_cast<uint8_t*>(pointer);
    int64_t n = bytes;
    if (n < 16) {
        zeroSmall(p, n);
        return pointer;
    }
    // Bytes up to the next 16-byte boundary: an address ending in 5 gives 11, and the outer mask
    // turns 16 into 0 for an aligned one.
    const int64_t lead = (16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    if (lead != 0) {
        p = zeroLead(p, lead);
        n -= lead;
    }
    const __m128d zero = _mm_setzero_pd();
    double* d = reinterpret_cast<double*>(p);
    if (n > kStreamThreshold) {
        const int64_t cache = fftCachedZeroBytes();
        if (cache > 0 && n >= cache) {
            for (; n >= 16; n -= 16, d += 2) _mm_stream_pd(d, zero);
            // Streaming stores are weakly ordered; the fence makes them visible before any store
            // that follows.
            _mm_sfence();
            zeroSmall(reinterpret_cast<uint8_t*>(d), n);
            return pointer;
        }
    }
    for (; n >= 64; n -= 64, d += 8) {
        _mm_store_pd(d, zero);
        _mm_store_pd(d + 2, zero);
        _mm_store_pd(d + 4, zero);
        _mm_store_pd(d + 6, zero);
    }
    for (; n >= 16; n -= 16, d += 2) _mm_store_pd(d, zero);
    zeroSmall(reinterpret_cast<uint8_t*>(d), n);
    return pointer;
}

void* fftMemCopy(const void* source, void* destination, int64_t bytes) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    int64_t n = bytes;
    if (n <= 0) return destination;
    if (n < 64) {
        copySmall(d, s, n);
        return destination;
    }
    // Copies 16 bytes unaligned, then advances only to the boundary. With d & 15 = 10 the step is
    // 6, so bytes 6 to 15 are written again later with the same values.
    if (!aligned16(d)) {
        _mm_storeu_pd(reinterpret_cast<double*>(d), _mm_loadu_pd(reinterpret_cast<const double*>(s)));
        const int64_t step = 16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 15);
        d += step;
        s += step;
        n -= step;
        // The step can take up to 15 bytes, so a copy of 64 to 78 bytes may now fall within the
        // range of copySmall.
        if (n < 64) {
            copySmall(d, s, n);
            return destination;
        }
    }
    if (n >= kStreamThreshold) {
        const int64_t share = fftCachedCopyBytes();
        if (share > 0 && n >= share / 2) {
            while (n >= 16) {
                // The last chunk is rounded down to a multiple of 16: 262244 bytes go as 262144,
                // then 96, leaving 4 for copySmall after the fence.
                const int64_t chunk = n < kCopyChunk ? (n & ~int64_t{15}) : kCopyChunk;
                touch(s, chunk, chunk < kCopyChunk);
                streamCopy(d, s, chunk);
                d += chunk;
                s += chunk;
                n -= chunk;
            }
            _mm_sfence();
            if (n > 0) copySmall(d, s, n);
            return destination;
        }
    }
    n = copyBlocks(d, s, n);
    if (n > 0) copySmall(d, s, n);
    return destination;
}

int32_t fftZeroDoubles(double* vector, int32_t count) {
    if (vector == nullptr) return kFFTNullPointer;
    if (count <= 0 || count > INT32_MAX / 8) return kFFTBadLength;
    fftMemZero(vector, static_cast<int64_t>(count) * 8);
    return kFFTOk;
}

int32_t fftScaleDoubles(double* vector, int32_t count, double factor) {
    if (vector == nullptr) return kFFTNullPointer;
    if (count < 1) return kFFTBadLength;
    // A NaN factor fails both this test and the next, and is multiplied in like other values.
    if (factor == 1.0) return kFFTOk;
    // Also taken for -0.0. Every value becomes +0.0, even an infinity or NaN whose product would
    // be NaN, and the stricter length limit of fftZeroDoubles applies.
    if (factor == 0.0) return fftZeroDoubles(vector, count);
    fftMultiplyDoubles(vector, count, factor);
    return kFFTOk;
}

#include "fft/FFTMemoryChecked.inc"

}  // namespace sse3
}  // namespace fft
}  // namespace qel
