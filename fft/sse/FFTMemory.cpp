// Zero fill, byte copy and work buffers of the SSE builds. The copy joins misaligned source words
// with the SSSE3 byte-align operation.
#include <tmmintrin.h>

#include <cstring>

#include "fft/FFT.h"
#include "fft/FFTCacheInfo.h"
#include "fft/sse/FFTVector.h"

namespace qel {
namespace fft {
namespace QEL_FFT_SSE_BUILD_NS {

namespace {

constexpr int64_t kZeroStreamAbove = 524288;
constexpr int64_t kCopyStreamFrom = 1048576;
constexpr int64_t kCopyChunk = 262144;

#include "fft/FFTMemoryWords.inc"

// Fewer than 64 bytes left at a 16-byte-aligned p.
QEL_FFT_INLINE void zeroTail(uint8_t* p, int64_t n) {
    const __m128d zero = _mm_setzero_pd();
    for (; n >= 16; n -= 16, p += 16) _mm_store_pd(reinterpret_cast<double*>(p), zero);
    zeroSmall(p, n);
}

// Fewer than 64 bytes: 32, 16, 8 and 4 bytes forward as the bits of n say, then the last bytes
// one by one from the end.
QEL_FFT_INLINE void copySmall(uint8_t* d, const uint8_t* s, int64_t n) {
    int64_t at = 0;
    if (n & 32) {
        copyWord<__m128d>(d, s);
        copyWord<__m128d>(d + 16, s + 16);
        at = 32;
    }
    if (n & 16) {
        copyWord<__m128d>(d + at, s + at);
        at += 16;
    }
    if (n & 8) {
        copyWord<uint64_t>(d + at, s + at);
        at += 8;
    }
    if (n & 4) {
        copyWord<uint32_t>(d + at, s + at);
        at += 4;
    }
    for (int64_t i = n - 1; i >= at; --i) d[i] = s[i];
}

QEL_FFT_INLINE __m128d ld(const uint8_t* p) { return _mm_load_pd(reinterpret_cast<const double*>(p)); }
QEL_FFT_INLINE __m128d ldu(const uint8_t* p) { return _mm_loadu_pd(reinterpret_cast<const double*>(p)); }
QEL_FFT_INLINE void st(uint8_t* p, __m128d v) { _mm_store_pd(reinterpret_cast<double*>(p), v); }

// Reads one byte of every 64-byte line of n source bytes, so that the copy's loads hit the cache.
QEL_FFT_INLINE void touchLines(const uint8_t* s, int64_t n) {
    volatile uint8_t sink = 0;
    for (int64_t i = 0; i < n; i += 64) sink = s[i];
    (void)sink;
}

// Streaming copy of n >= 1 bytes to a 16-byte-aligned destination.
void streamCopy(uint8_t* d, const uint8_t* s, int64_t n) {
    while (n >= kCopyChunk) {
        touchLines(s, kCopyChunk);
        for (int64_t i = 0; i < kCopyChunk; i += 16) {
            _mm_stream_pd(reinterpret_cast<double*>(d + i), ldu(s + i));
        }
        d += kCopyChunk;
        s += kCopyChunk;
        n -= kCopyChunk;
    }
    touchLines(s, n);
    for (; n >= 16; n -= 16, d += 16, s += 16) _mm_stream_pd(reinterpret_cast<double*>(d), ldu(s));
    _mm_sfence();
    copySmall(d, s, n);
}

// Aligned source and destination: forward, or backward from the end when the 4 KiB aliasing of
// the two addresses would make the forward loads wait on earlier stores.
void copyAligned(uint8_t* d, const uint8_t* s, int64_t n) {
    const int64_t gap = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) & 4095) -
                        static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 4095);
    if ((gap > 0 && gap <= 160) || gap < -3936) {
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            const __m128d a = ld(s), b = ld(s + 16), c = ld(s + 32), e = ld(s + 48);
            st(d, a);
            st(d + 16, b);
            st(d + 32, c);
            st(d + 48, e);
        }
        copySmall(d, s, n);
        return;
    }
    int64_t end = n;
    if (n & 1) {
        d[end - 1] = s[end - 1];
        end -= 1;
    }
    if (n & 2) {
        copyWord<uint16_t>(d + end - 2, s + end - 2);
        end -= 2;
    }
    if (n & 4) {
        copyWord<uint32_t>(d + end - 4, s + end - 4);
        end -= 4;
    }
    if (n & 8) {
        copyWord<uint64_t>(d + end - 8, s + end - 8);
        end -= 8;
    }
    if (n & 16) {
        st(d + end - 16, ld(s + end - 16));
        end -= 16;
    }
    if (n & 32) {
        st(d + end - 32, ld(s + end - 32));
        st(d + end - 16, ld(s + end - 16));
        end -= 32;
    }
    for (; end >= 64; end -= 64) {
        const __m128d a = ld(s + end - 16), b = ld(s + end - 32), c = ld(s + end - 48), e = ld(s + end - 64);
        st(d + end - 16, a);
        st(d + end - 32, b);
        st(d + end - 48, c);
        st(d + end - 64, e);
    }
}

// Source Shift bytes past a 16-byte boundary (4, 8 or 12), destination aligned, n >= 64: the
// first 16 bytes unaligned, then aligned loads from the boundary below the source, neighbours
// joined by the byte-align operation. No load reaches outside the source: the blocks start after
// the first 16 bytes and stop while 80 bytes remain.
template <int Shift>
int64_t copyJoined(uint8_t*& d, const uint8_t*& s, int64_t n) {
    st(d, ldu(s));
    d += 16;
    s += 16;
    n -= 16;
    const uint8_t* base = s - Shift;
    __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
    for (; n >= 80; n -= 64, d += 64, s += 64, base += 64) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 32));
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 48));
        const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 64));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_alignr_epi8(a, prev, Shift));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), _mm_alignr_epi8(b, a, Shift));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), _mm_alignr_epi8(c, b, Shift));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), _mm_alignr_epi8(e, c, Shift));
        prev = e;
    }
    return n;
}

// Any source, aligned destination: unaligned loads in 64-byte blocks, then the rest.
void copyUnaligned(uint8_t* d, const uint8_t* s, int64_t n) {
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        const __m128d a = ldu(s), b = ldu(s + 16), c = ldu(s + 32), e = ldu(s + 48);
        st(d, a);
        st(d + 16, b);
        st(d + 32, c);
        st(d + 48, e);
    }
    copySmall(d, s, n);
}

}  // namespace

void* fftMemZeroWithCache(void* pointer, int64_t bytes, int64_t cacheBytes) {
    uint8_t* p = static_cast<uint8_t*>(pointer);
    int64_t n = bytes;
    if (n < 16) {
        zeroSmall(p, n);
        return pointer;
    }
    const int64_t lead = (16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    p = zeroLead(p, lead);
    n -= lead;
    const __m128d zero = _mm_setzero_pd();
    if (n > kZeroStreamAbove && cacheBytes > 0 && n >= cacheBytes) {
        for (; n >= 16; n -= 16, p += 16) _mm_stream_pd(reinterpret_cast<double*>(p), zero);
        _mm_sfence();
        zeroSmall(p, n);
        return pointer;
    }
    for (; n >= 64; n -= 64, p += 64) {
        st(p, zero);
        st(p + 16, zero);
        st(p + 32, zero);
        st(p + 48, zero);
    }
    zeroTail(p, n);
    return pointer;
}

void* fftMemZero(void* pointer, int64_t bytes) { return fftMemZeroWithCache(pointer, bytes, fftCachedZeroBytes()); }

void* fftMemCopyWithCache(const void* source, void* destination, int64_t bytes, int64_t cacheBytes) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    int64_t n = bytes;
    if (n <= 0) return destination;
    if (n < 64) {
        copySmall(d, s, n);
        return destination;
    }
    const bool dstAligned = aligned16(d);
    if (!dstAligned) {
        _mm_storeu_pd(reinterpret_cast<double*>(d), ldu(s));
        const int64_t step = 16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 15);
        d += step;
        s += step;
        n -= step;
        if (n < 64) {
            copySmall(d, s, n);
            return destination;
        }
    }
    if (n >= kCopyStreamFrom && (dstAligned || !aligned16(s)) && cacheBytes > 0 && n >= cacheBytes / 2) {
        streamCopy(d, s, n);
        return destination;
    }
    const int64_t shift = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) & 15);
    if (shift == 0) {
        copyAligned(d, s, n);
    } else if ((shift & 3) == 0) {
        if (shift == 4) {
            n = copyJoined<4>(d, s, n);
        } else if (shift == 8) {
            n = copyJoined<8>(d, s, n);
        } else {
            n = copyJoined<12>(d, s, n);
        }
        copyUnaligned(d, s, n);
    } else {
        copyUnaligned(d, s, n);
    }
    return destination;
}

void* fftMemCopy(const void* source, void* destination, int64_t bytes) {
    // The copy streams on the size of the whole cache, like the zero fill.
    return fftMemCopyWithCache(source, destination, bytes, fftCachedZeroBytes());
}

int32_t fftZeroDoubles(double* vector, int32_t count) {
    if (vector == nullptr) return kFFTNullPointer;
    if (count <= 0) return kFFTBadLength;
    fftMemZero(vector, static_cast<int64_t>(count) * 8);
    return kFFTOk;
}

#include "fft/FFTMemoryChecked.inc"

}  // namespace QEL_FFT_SSE_BUILD_NS
}  // namespace fft
}  // namespace qel
