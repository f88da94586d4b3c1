// Scaling, fills, copies, row transfers and work buffers of the AVX build; each gives the results
// of its namesake in the baseline build (fft/sse3).
#include <cstring>

#include "fft/FFT.h"
#include "fft/avx/FFTAvx.h"
#include "fft/avx/FFTVector.h"

namespace qel {
namespace fft {
namespace avx {

namespace {

constexpr int64_t kStreamingBytes = 2097152;  // fills above this may write around the cache
constexpr int64_t kVectorCopyBytes = 32768;   // copies from this size use string moves
// fftMemCopy compares this with the bytes left after its aligning head, not with the length passed
// in. A copy of 16384 bytes to a destination off a 32-byte boundary therefore still takes the
// forward path.
constexpr int64_t kBackwardCopyBytes = 16384;
constexpr int64_t kBackwardZeroBytes = 32768;

QEL_FFT_INLINE uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// memcpy of a fixed size stands for one plain store and puts no alignment or aliasing demand on p,
// which may be any byte address here.
QEL_FFT_INLINE void zero8(uint8_t* p) {
    const uint64_t z = 0;
    std::memcpy(p, &z, 8);
}
QEL_FFT_INLINE void zero4(uint8_t* p) {
    const uint32_t z = 0;
    std::memcpy(p, &z, 4);
}
QEL_FFT_INLINE void zero2(uint8_t* p) {
    const uint16_t z = 0;
    std::memcpy(p, &z, 2);
}

// The last n & 15 bytes, by the bits of n, largest first.
QEL_FFT_INLINE void zeroBelow16(uint8_t* p, int64_t n) {
    // Only the low four bits of n are read and n is never reduced, so callers can pass a length
    // whose higher bits they have already dealt with. For n = 13 the stores are 8, 4 and 1 bytes;
    // for n = 0 there are none.
    if (n & 8) {
        zero8(p);
        p += 8;
    }
    if (n & 4) {
        zero4(p);
        p += 4;
    }
    if (n & 2) {
        zero2(p);
        p += 2;
    }
    if (n & 1) *p = 0;
}

// Fewer than 256 bytes, by the bits of n, largest first.
QEL_FFT_INLINE void zeroByBits(uint8_t* p, int64_t n) {
    const __m256d z = _mm256_setzero_pd();
    // Each set bit of n is one chunk, so the pieces add up to n without overlap. For n = 200 = 128
    // + 64 + 8, chunk 128 takes four vector stores, chunk 64 takes two, 32 and 16 are skipped and
    // zeroBelow16 writes the last 8 bytes. Bits from 256 up are ignored, so larger lengths must be
    // reduced first.
    for (int64_t chunk = 128; chunk >= 32; chunk /= 2) {
        if (n & chunk) {
            for (int64_t i = 0; i < chunk; i += 32) _mm256_storeu_pd(reinterpret_cast<double*>(p + i), z);
            p += chunk;
        }
    }
    if (n & 16) {
        _mm_storeu_pd(reinterpret_cast<double*>(p), _mm_setzero_pd());
        p += 16;
    }
    zeroBelow16(p, n);
}

template <typename T>
QEL_FFT_INLINE void copyScalar(uint8_t* d, const uint8_t* s) {
    T v;
    std::memcpy(&v, s, sizeof(T));
    std::memcpy(d, &v, sizeof(T));
}

QEL_FFT_INLINE void copy32(uint8_t* d, const uint8_t* s) {
    _mm256_storeu_pd(reinterpret_cast<double*>(d), _mm256_loadu_pd(reinterpret_cast<const double*>(s)));
}

// Fewer than 256 bytes, by the bits of n.
QEL_FFT_INLINE void copyByBits(uint8_t* d, const uint8_t* s, int64_t n) {
    // Same scheme as zeroByBits, with both pointers moved by the same chunk; vector loads and
    // stores are unaligned because either address may be arbitrary.
    for (int64_t chunk = 128; chunk >= 32; chunk /= 2) {
        if (n & chunk) {
            for (int64_t i = 0; i < chunk; i += 32) copy32(d + i, s + i);
            d += chunk;
            s += chunk;
        }
    }
    if (n & 16) {
        _mm_storeu_pd(reinterpret_cast<double*>(d), _mm_loadu_pd(reinterpret_cast<const double*>(s)));
        d += 16;
        s += 16;
    }
    if (n & 8) {
        copyScalar<uint64_t>(d, s);
        d += 8;
        s += 8;
    }
    if (n & 4) {
        copyScalar<uint32_t>(d, s);
        d += 4;
        s += 4;
    }
    if (n & 2) {
        copyScalar<uint16_t>(d, s);
        d += 2;
        s += 2;
    }
    if (n & 1) *d = *s;
}

// One repeated string move of count units of the given size; the direction flag is clear at
// every call boundary (the platform's calling convention), and cld states it for the move.
QEL_FFT_INLINE void stringMove(uint8_t*& d, const uint8_t*& s, uint64_t count, int unit) {
    // count is in units, not bytes. The instruction advances both registers by count * unit, and
    // since d and s are references the caller finds them at the first byte not yet moved. The
    // memory clobber tells the compiler that the bytes behind the pointers change.
    switch (unit) {
        case 8:
            asm volatile("cld\n\trep movsq" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
            break;
        case 4:
            asm volatile("cld\n\trep movsl" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
            break;
        case 2:
            asm volatile("cld\n\trep movsw" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
            break;
        default:
            asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
            break;
    }
}

}  // namespace

int32_t fftScaleDoubles(double* x, int32_t n, double factor) {
    if (x == nullptr) return kFFTNullPointer;
    if (n <= 0) return kFFTBadLength;
    if (factor == 1.0) return kFFTOk;
    // This stores +0.0 everywhere, whereas multiplying would turn infinities and NaNs into NaN and
    // negative values into -0.0. A factor of -0.0 compares equal and comes here too; a NaN factor
    // fails both tests and is multiplied in.
    if (factor == 0.0) return fftZeroDoubles(x, n);
    int64_t i = 0;
    // The start must be a multiple of 8, or steps of whole doubles would never reach a 32-byte
    // boundary. With address mod 32 = 8, lead is 24 / 8 = 3 doubles; lead is at most 3, so n >= 16
    // keeps it inside the array.
    if (n >= 16 && (address(x) & 7) == 0) {
        const int64_t lead = static_cast<int64_t>(((32 - (address(x) & 31)) & 31) / 8);
        for (; i < lead; ++i) x[i] *= factor;
        const __m256d f = _mm256_set1_pd(factor);
        for (; i + 16 <= n; i += 16) {
            _mm256_store_pd(x + i, _mm256_mul_pd(_mm256_load_pd(x + i), f));
            _mm256_store_pd(x + i + 4, _mm256_mul_pd(_mm256_load_pd(x + i + 4), f));
            _mm256_store_pd(x + i + 8, _mm256_mul_pd(_mm256_load_pd(x + i + 8), f));
            _mm256_store_pd(x + i + 12, _mm256_mul_pd(_mm256_load_pd(x + i + 12), f));
        }
    }
    // Takes up to 15 leftover values after the vector loop, or the entire array when it is short
    // or not aligned to 8 bytes.
    for (; i < n; ++i) x[i] *= factor;
    return kFFTOk;
}

int32_t fftZeroDoubles(double* x, int32_t n) {
    if (x == nullptr) return kFFTNullPointer;
    if (n <= 0) return kFFTBadLength;
    const int64_t bytes = int64_t{8} * n;  // in 64 bits: n may exceed 2^28
    // The streaming routine applies a further test against the cache size and may hand the fill
    // back to fftMemZero.
    if (bytes > kStreamingBytes) {
        fftMemZeroStreaming(x, bytes);
    } else {
        fftMemZero(x, bytes);
    }
    return kFFTOk;
}

int32_t fftZeroBytes(void* p, int32_t n) {
    if (p == nullptr) return kFFTNullPointer;
    if (n <= 0) return kFFTBadLength;
    if (n > kStreamingBytes) {
        fftMemZeroStreaming(p, n);
    } else {
        fftMemZero(p, n);
    }
    return kFFTOk;
}

void* fftMemZero(void* data, int64_t n) {
    uint8_t* p = static_cast<uint8_t*>(data);
    if (n < 256) {
        zeroByBits(p, n);
        return data;
    }
    const __m256d z = _mm256_setzero_pd();
    // One unaligned store covers the 1 to 31 bytes before the next boundary. With address mod 32 =
    // 20, p moves on by 12 and the other 20 bytes just cleared are cleared again later. n >= 256
    // here, so the store stays in the buffer.
    if ((address(p) & 31) != 0) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        const int64_t skip = 32 - static_cast<int64_t>(address(p) & 31);
        p += skip;
        n -= skip;
    }
    if (n < kBackwardZeroBytes) {
        // After the head n may be below 256; the loop then does nothing and zeroByBits clears the
        // remainder.
        for (; n >= 256; n -= 256, p += 256) {
            for (int i = 0; i < 256; i += 32) _mm256_store_pd(reinterpret_cast<double*>(p + i), z);
        }
        zeroByBits(p, n);
        return data;
    }
    // The last 64 bytes are cleared unaligned so that the loop below sees whole blocks only. For n
    // = 32800 the stores cover offsets 32736 to 32799 and n drops to 32768; the overlap is
    // harmless for a fill.
    if ((n & 63) != 0) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p + n - 64), z);
        _mm256_storeu_pd(reinterpret_cast<double*>(p + n - 32), z);
        n &= ~int64_t{63};
    }
    const __m128d z16 = _mm_setzero_pd();
    // Runs from the top block down to offset 0. off must be signed, as it ends at -64. The aligned
    // stores hold because p is on a 32-byte boundary and off is a multiple of 64.
    for (int64_t off = n - 64; off >= 0; off -= 64) {
        double* q = reinterpret_cast<double*>(p + off);
        _mm_store_pd(q, z16);
        _mm_store_pd(q + 2, z16);
        _mm_store_pd(q + 4, z16);
        _mm_store_pd(q + 6, z16);
    }
    return data;
}

void* fftMemZeroStreaming(void* data, int64_t n) {
    if (n <= kStreamingBytes) return fftMemZero(data, n);
    int32_t cache = 0;
    // Streaming is used only for a fill larger than the reported cache; a failed query or a size
    // that is not positive falls back to ordinary stores.
    if (fftGetMaxCacheSize(&cache) != kFFTOk || cache <= 0 || n <= cache) {
        return fftMemZero(data, n);
    }
    uint8_t* p = static_cast<uint8_t*>(data);
    const __m256d z = _mm256_setzero_pd();
    // Streaming stores fault on unaligned addresses, so the head goes through ordinary ones.
    // Aligning to 64 rather than 32 lets each pair of stores below fill one whole cache line.
    if ((address(p) & 63) != 0) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), z);
        _mm256_storeu_pd(reinterpret_cast<double*>(p + 32), z);
        const int64_t skip = 64 - static_cast<int64_t>(address(p) & 63);
        p += skip;
        n -= skip;
    }
    for (; n >= 64; n -= 64, p += 64) {
        _mm256_stream_pd(reinterpret_cast<double*>(p), z);
        _mm256_stream_pd(reinterpret_cast<double*>(p + 32), z);
    }
    // n is below 64 now and p is still 64-byte aligned, so taking 32 and then 16 bytes keeps both
    // streaming stores aligned.
    if (n & 32) {
        _mm256_stream_pd(reinterpret_cast<double*>(p), z);
        p += 32;
    }
    if (n & 16) {
        _mm_stream_pd(reinterpret_cast<double*>(p), _mm_setzero_pd());
        p += 16;
    }
    zeroBelow16(p, n);
    // Streaming stores are weakly ordered. Without the fence, another thread could see a later
    // flag or pointer from this thread before it sees the zeros.
    _mm_sfence();
    return data;
}

int32_t fftCopyBytes(const void* src, void* dst, int32_t n) {
    if (src == nullptr || dst == nullptr) return kFFTNullPointer;
    if (n <= 0) return kFFTBadLength;
    if (n < kVectorCopyBytes) {
        fftMemCopy(src, dst, n);
    } else {
        fftMemCopyStrings(src, dst, n);
    }
    return kFFTOk;
}

void* fftMemCopy(const void* source, void* destination, int64_t n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (n < 256) {
        copyByBits(d, s, n);
        return destination;
    }
    // Source and destination must not partly overlap: head, tail and middle are copied out of
    // address order, and bytes under the head are read again afterwards. Both pointers move by the
    // same skip, so only the destination is sure to be aligned from here on.
    if ((address(d) & 31) != 0) {
        copy32(d, s);
        const int64_t skip = 32 - static_cast<int64_t>(address(d) & 31);
        d += skip;
        s += skip;
        n -= skip;
    }
    if (n < kBackwardCopyBytes) {
        // The destination is aligned to 32 bytes; the source decides the load. Off 16 bytes it
        // takes 16-byte unaligned loads, on 16 but off 32 it takes 32-byte unaligned loads, and
        // otherwise aligned ones. The loops leave fewer than 64 or 256 bytes, both within the
        // range of copyByBits.
        if ((address(s) & 15) != 0) {
            for (; n >= 64; n -= 64, d += 64, s += 64) {
                for (int i = 0; i < 64; i += 16) {
                    _mm_store_pd(reinterpret_cast<double*>(d + i),
                                 _mm_loadu_pd(reinterpret_cast<const double*>(s + i)));
                }
            }
        } else if ((address(s) & 31) != 0) {
            for (; n >= 256; n -= 256, d += 256, s += 256) {
                for (int i = 0; i < 256; i += 32) {
                    _mm256_store_pd(reinterpret_cast<double*>(d + i),
                                    _mm256_loadu_pd(reinterpret_cast<const double*>(s + i)));
                }
            }
        } else {
            for (; n >= 256; n -= 256, d += 256, s += 256) {
                for (int i = 0; i < 256; i += 32) {
                    _mm256_store_pd(reinterpret_cast<double*>(d + i),
                                    _mm256_load_pd(reinterpret_cast<const double*>(s + i)));
                }
            }
        }
        copyByBits(d, s, n);
        return destination;
    }
    // Copies the last 64 bytes before n is rounded down, since the block loop would otherwise miss
    // up to 63 of them.
    if ((n & 63) != 0) {
        copy32(d + n - 64, s + n - 64);
        copy32(d + n - 32, s + n - 32);
        n &= ~int64_t{63};
    }
    // Tested after the head has moved s. Offsets are multiples of 64, so one test holds for each
    // block.
    const bool sourceAligned = (address(s) & 15) == 0;
    for (int64_t off = n - 64; off >= 0; off -= 64) {
        double* q = reinterpret_cast<double*>(d + off);
        const double* r = reinterpret_cast<const double*>(s + off);
        if (sourceAligned) {
            const __m128d a = _mm_load_pd(r), b = _mm_load_pd(r + 2), c = _mm_load_pd(r + 4), e = _mm_load_pd(r + 6);
            _mm_store_pd(q, a);
            _mm_store_pd(q + 2, b);
            _mm_store_pd(q + 4, c);
            _mm_store_pd(q + 6, e);
        } else {
            const __m128d a = _mm_loadu_pd(r), b = _mm_loadu_pd(r + 2), c = _mm_loadu_pd(r + 4),
                          e = _mm_loadu_pd(r + 6);
            _mm_store_pd(q, a);
            _mm_store_pd(q + 2, b);
            _mm_store_pd(q + 4, c);
            _mm_store_pd(q + 6, e);
        }
    }
    return destination;
}

void* fftMemCopyStrings(const void* source, void* destination, int64_t n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    // Finds the largest unit at which both addresses have the same remainder, so that aligning one
    // aligns the other. Addresses ending in hex 6 and 2 differ by XOR in bit 4: unit 8 fails, unit
    // 4 passes, and one 2-byte piece then brings both to a multiple of 4.
    int unit = 8;
    while (unit > 1 && ((address(d) ^ address(s)) & static_cast<uintptr_t>(unit - 1)) != 0) unit /= 2;
    // Leading pieces until the destination is a multiple of the unit.
    for (int piece = 1; piece < unit && n > 0; piece *= 2) {
        // The address is read anew on each pass, because a piece can carry into the next bit. With
        // unit 8 and d mod 8 = 3, piece 1 gives 4, piece 2 is skipped and piece 4 reaches 8. The
        // test on n keeps short copies in bounds, even if d then stays unaligned.
        if ((address(d) & static_cast<uintptr_t>(piece)) != 0 && n >= piece) {
            if (piece == 1) {
                *d = *s;
            } else if (piece == 2) {
                copyScalar<uint16_t>(d, s);
            } else {
                copyScalar<uint32_t>(d, s);
            }
            d += piece;
            s += piece;
            n -= piece;
        }
    }
    const uint64_t count = static_cast<uint64_t>(n) / static_cast<uint64_t>(unit);
    if (count > 0) stringMove(d, s, count, unit);
    n -= static_cast<int64_t>(count) * unit;
    // Fewer than unit bytes remain, so this case arises only with unit 8, and a byte-wise move
    // leaves no tail at all.
    if (n & 4) {
        copyScalar<uint32_t>(d, s);
        d += 4;
        s += 4;
    }
    if (n & 2) {
        copyScalar<uint16_t>(d, s);
        d += 2;
        s += 2;
    }
    if (n & 1) *d = *s;
    return destination;
}

// Packs rows that lie stride complex values apart into one dense block. width must be a multiple
// of 8, as each step moves 8 complex values (16 doubles) whole and would otherwise run past the
// row. With stride 100 and width 16, row 3 is read from double 600 and written at double 96.
void fftGatherRows(const double* src, double* dst, int64_t stride, int32_t rows, int32_t width) {
    for (int32_t r = 0; r < rows; ++r) {
        const double* in = src + 2 * stride * r;
        double* out = dst + 2 * static_cast<int64_t>(width) * r;
        for (int32_t c = 0; c < width; c += 8) {
            const double* a = in + 2 * c;
            const __m256d v0 = _mm256_loadu_pd(a), v1 = _mm256_loadu_pd(a + 4);
            const __m256d v2 = _mm256_loadu_pd(a + 8), v3 = _mm256_loadu_pd(a + 12);
            double* b = out + 2 * c;
            _mm256_storeu_pd(b, v0);
            _mm256_storeu_pd(b + 4, v1);
            _mm256_storeu_pd(b + 8, v2);
            _mm256_storeu_pd(b + 12, v3);
        }
    }
}

// Counterpart of fftGatherRows, with the destination as first argument. Steps are 4 complex
// values, so width must be a multiple of 4. With interleave zero the doubles keep their order;
// otherwise each group passes through storeInterleaved.
void fftScatterRows(double* dst, const double* src, int64_t stride, int32_t rows, int32_t width, int32_t interleave) {
    for (int32_t r = 0; r < rows; ++r) {
        const double* in = src + 2 * static_cast<int64_t>(width) * r;
        double* out = dst + 2 * stride * r;
        if (interleave != 0) {
            for (int32_t c = 0; c < width; c += 4) storeInterleaved(out + 2 * c, loadQuadU(in + 2 * c));
        } else {
            for (int32_t c = 0; c < width; c += 4) {
                const __m256d v0 = _mm256_loadu_pd(in + 2 * c), v1 = _mm256_loadu_pd(in + 2 * c + 4);
                _mm256_storeu_pd(out + 2 * c, v0);
                _mm256_storeu_pd(out + 2 * c + 4, v1);
            }
        }
    }
}

void* fftAllocWork(int64_t bytes) {
    // A length of zero or less gives null without reaching the allocator, so a null result does
    // not always mean that memory ran out.
    if (bytes <= 0) return nullptr;
    return fftMalloc(bytes);
}

// Releases blocks from fftAllocWork, pairing fftFree with the fftMalloc used there.
void fftFreeWork(void* block) { fftFree(block); }

}  // namespace avx
}  // namespace fft
}  // namespace qel
