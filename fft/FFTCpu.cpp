/*
 * Turns raw CPUID and XGETBV answers into a feature mask, a processor level from 0 to 4, the
 * largest cache size and two byte limits for memory routines. Feature detection, cache size and
 * memory limits are separate groups: each is computed on its first query under its own once flag
 * and afterwards read from members. Level selection builds on the cached mask and applies the
 * vendor test last. The free functions at the end reach the same machinery through one
 * process-wide object.
 */
#include "fft/FFTCpu.h"

#include "fft/FFTCacheInfo.h"
#include "fft/FFTContext.h"

namespace qel {
namespace fft {

namespace {

inline bool bit(uint32_t value, int index) { return ((value >> index) & 1u) != 0; }

// Leaf-2 descriptors of the largest cache query, largest cache first, ended by a zero descriptor.
const int32_t kMaxCacheDescriptors[][2] = {{0xEC, 24 << 20},  {0xEB, 18 << 20},  {0x4D, 16 << 20},  {0xEA, 12 << 20},
                                           {0x4C, 12 << 20},  {0xE4, 8 << 20},   {0xDE, 8 << 20},   {0x4B, 8 << 20},
                                           {0x47, 8 << 20},   {0x4E, 6 << 20},   {0x4A, 6 << 20},   {0xE3, 4 << 20},
                                           {0xDD, 4 << 20},   {0xD8, 4 << 20},   {0x49, 4 << 20},   {0x29, 4 << 20},
                                           {0x46, 4 << 20},   {0x48, 3 << 20},   {0xE2, 2 << 20},   {0xDC, 2 << 20},
                                           {0xD7, 2 << 20},   {0xD2, 2 << 20},   {0x25, 2 << 20},   {0x7D, 2 << 20},
                                           {0x85, 2 << 20},   {0x45, 2 << 20},   {0xD6, 1 << 20},   {0xD1, 1 << 20},
                                           {0x23, 1 << 20},   {0x87, 1 << 20},   {0x7C, 1 << 20},   {0x78, 1 << 20},
                                           {0x84, 1 << 20},   {0x44, 1 << 20},   {0xD0, 512 << 10}, {0x22, 512 << 10},
                                           {0x7B, 512 << 10}, {0x80, 512 << 10}, {0x86, 512 << 10}, {0x3E, 512 << 10},
                                           {0x7F, 512 << 10}, {0x83, 512 << 10}, {0x43, 512 << 10}, {0x3D, 384 << 10},
                                           {0x21, 256 << 10}, {0x7A, 256 << 10}, {0x82, 256 << 10}, {0x3C, 256 << 10},
                                           {0x3F, 256 << 10}, {0x42, 256 << 10}, {0x3A, 192 << 10}, {0x79, 128 << 10},
                                           {0x39, 128 << 10}, {0x3B, 128 << 10}, {0x41, 128 << 10}, {0, 0}};

// Leaf-2 descriptors of the memory routines as (descriptor, size code) bytes, ended by zero.
// Size in bytes: (code >> 4) << ((code & 15) + 18).
const uint8_t kMemoryCacheDescriptors[] = {
    0xEC, 0xC3, 0xEB, 0x93, 0x4D, 0x16, 0xEA, 0x34, 0x4C, 0x34, 0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,
    0x4E, 0x33, 0x4A, 0x33, 0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14, 0x48, 0x32,
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13, 0xD6, 0x12,
    0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0xD0, 0x11, 0x22, 0x11,
    0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11, 0};

// The descriptor bytes of CPUID leaf 2: every byte of the registers without bit 31, except the
// repeat count in the lowest byte of EAX. Returns the number of bytes written (at most 15).
int leaf2Descriptors(const CCpuidRegs& r, uint8_t* out) {
    int n = 0;
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 4; ++i) {
        // Bit 31 set marks a register without valid descriptors, so its bytes are dropped. Zero
        // bytes can still enter the output, but they match nothing because both descriptor tables
        // stop at zero.
        if (bit(regs[i], 31)) continue;
        for (int b = (i == 0 ? 1 : 0); b < 4; ++b) out[n++] = static_cast<uint8_t>(regs[i] >> (8 * b));
    }
    return n;
}

bool hasDescriptor(const uint8_t* bytes, int count, uint32_t descriptor) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == descriptor) return true;
    }
    return false;
}

}  // namespace

uint32_t fftCpuidLeaf0(const CCpuIdSource& source) { return source.cpuid(0, 0).eax; }

bool fftIsIntelVendor(const CCpuIdSource& source) {
    const CCpuidRegs r = source.cpuid(0, 0);
    // "Genu" "ineI" "ntel" in EBX, EDX, ECX, little-endian.
    return r.ebx == 0x756E6547u && r.edx == 0x49656E69u && r.ecx == 0x6C65746Eu;
}

bool fftIsAvxUsable(const CCpuIdSource& source) {
    const CCpuidRegs r = source.cpuid(1, 0);
    // Bit 27 must be tested before XGETBV runs, because that instruction faults where the system
    // has not enabled XSAVE.
    if (!bit(r.ecx, 27) || !bit(r.ecx, 28)) return false;
    // Bits 1 and 2 of XCR0 tell that the system preserves the XMM and YMM registers; both are
    // needed. A value of 7 passes, 3 fails.
    return (source.xgetbv(0) & 6u) == 6u;
}

int32_t fftLevelForFeatures(uint64_t m, int32_t* level, uint64_t* enabled) {
    // The tests run from the highest level down, and a level does not check the feature bits of
    // those below it. AVX without the usable bit falls through to the SSE4.1 test, whose mask
    // 0xCDF then clears both AVX bits.
    if ((m & kFFTFeatureAVX) && (m & kFFTFeatureAVXUsable)) {
        *level = 4;
        *enabled = m & 0x6FDF;
    } else if (m & kFFTFeatureSSE41) {
        *level = 3;
        *enabled = m & 0xCDF;
    } else if (m & kFFTFeatureSSSE3) {
        *level = 2;
        *enabled = m & 0x1F;
    } else if (m & kFFTFeatureSSE3) {
        *level = 1;
        *enabled = m & 0xF;
    } else {
        *level = 0;
        *enabled = m & kFFTBaseFeatures;
        // Level and mask are already written here, so a caller can go on with level 0 despite this
        // status.
        return kFFTCpuUnsupported;
    }
    return kFFTOk;
}

// Only the reference is kept, so the source must outlive this object. No CPUID runs until the
// first query.
CFFTCpuState::CFFTCpuState(const CCpuIdSource& source) : m_source(source) {}

void CFFTCpuState::detectOnce() {
    const CCpuidRegs r = m_source.cpuid(1, 0);
    uint64_t m = 0;
    if (bit(r.edx, 23)) m |= kFFTFeatureMMX;
    if (bit(r.edx, 25)) m |= kFFTFeatureSSE;
    if (bit(r.edx, 26)) m |= kFFTFeatureSSE2;
    if (bit(r.ecx, 0)) m |= kFFTFeatureSSE3;
    if (bit(r.ecx, 9)) m |= kFFTFeatureSSSE3;
    if (bit(r.ecx, 22)) m |= kFFTFeatureMOVBE;
    if (bit(r.ecx, 19)) m |= kFFTFeatureSSE41;
    if (bit(r.ecx, 20)) m |= kFFTFeatureSSE42;
    if (bit(r.ecx, 28)) m |= kFFTFeatureAVX;
    // Same test as fftIsAvxUsable, made on the leaf 1 registers already at hand; the order again
    // keeps XGETBV behind bit 27.
    if (bit(r.ecx, 27) && bit(r.ecx, 28) && (m_source.xgetbv(0) & 6u) == 6u) m |= kFFTFeatureAVXUsable;
    if (bit(r.ecx, 25)) m |= kFFTFeatureAES;
    if (bit(r.ecx, 1)) m |= kFFTFeaturePCLMULQDQ;
    // Leaf 0x20000001 is queried only when the family field, bits 8 to 11 of EAX, is 11.
    if (((r.eax >> 8) & 15u) == 11u && bit(m_source.cpuid(0x20000001u, 0).edx, 1)) {
        m |= kFFTFeatureFamily11;
    }
    if (bit(r.ecx, 30)) m |= kFFTFeatureRDRAND;
    if (bit(r.ecx, 29)) m |= kFFTFeatureF16C;
    const CCpuidRegs l7 = m_source.cpuid(7, 0);
    if (bit(r.ecx, 12) && bit(l7.ebx, 5) && bit(l7.ebx, 3) && bit(l7.ebx, 8)) m |= kFFTFeatureAVX2Set;
    m_detected = m;
    m_leaf1 = r;
}

int32_t CFFTCpuState::detectFeatures(uint64_t* mask) {
    std::call_once(m_detectOnce, [this] { detectOnce(); });
    if (mask != nullptr) *mask = m_detected;
    return 1;
}

int32_t CFFTCpuState::getCpuFeatures(uint64_t* mask, CCpuidRegs* regs) {
    uint64_t detected = 0;
    if (detectFeatures(&detected) != 1) return kFFTCpuUnsupported;
    // Detection has already run by now, so a null mask still fills the cache, but regs is left
    // untouched.
    if (mask == nullptr) return kFFTNullPointer;
    *mask = detected;
    if (regs != nullptr) *regs = m_leaf1;
    return kFFTOk;
}

int32_t CFFTCpuState::selectLevelAuto(int32_t* level, uint64_t* enabled) {
    uint64_t detected = 0;
    const int32_t status = getCpuFeatures(&detected, nullptr);
    if (status != kFFTOk) return status;
    int32_t result = fftLevelForFeatures(detected, level, enabled);
    // The vendor status replaces whatever the level choice returned, while level and mask stay as
    // chosen: another vendor's processor with usable AVX gets level 4 with kFFTCpuNotIntel.
    if (!fftIsIntelVendor(m_source)) result = kFFTCpuNotIntel;
    return result;
}

void CFFTCpuState::cacheSizeOnce() {
    const uint32_t maxLeaf = fftCpuidLeaf0(m_source);
    if (maxLeaf < 2 || !fftIsIntelVendor(m_source)) {
        m_cacheStatus = kFFTCpuUnsupported;
        return;
    }
    // Leaf 4 is final where it exists: if it yields no size, the leaf 2 table is not tried.
    if (maxLeaf >= 4) {
        int64_t largest = 0;
        // Type 0 ends the list; the bound of 32 ends the loop even if a source never reports it.
        // Type 2, the instruction cache, is skipped.
        for (uint32_t sub = 0; sub < 32; ++sub) {
            const CCpuidRegs r = m_source.cpuid(4, sub);
            const uint32_t type = r.eax & 31u;
            if (type == 0) break;
            if (type == 2) continue;
            // The four fields are stored minus one. Stored values 7, 0, 63 and 63 mean 8 ways, 1
            // partition, 64-byte lines and 64 sets, giving 32768 bytes.
            const int64_t ways = ((r.ebx >> 22) & 0x3FFu) + 1;
            const int64_t partitions = ((r.ebx >> 12) & 0x3FFu) + 1;
            const int64_t line = (r.ebx & 0xFFFu) + 1;
            const int64_t sets = static_cast<int64_t>(r.ecx) + 1;
            const int64_t size = ways * partitions * line * sets;
            if (size > largest) largest = size;
        }
        // A size beyond the int32 result cannot be reported; treat it as not found.
        if (largest <= 0 || largest > INT32_MAX) {
            m_cacheStatus = kFFTCpuNoCacheSize;
            m_cacheSize = 0;
        } else {
            m_cacheStatus = kFFTOk;
            m_cacheSize = static_cast<int32_t>(largest);
        }
        return;
    }
    const CCpuidRegs r = m_source.cpuid(2, 0);
    // The failure answer is set first, so both the early return below and a search without a match
    // report it.
    m_cacheStatus = kFFTCpuNoCacheSize;
    m_cacheSize = 0;
    // The low byte of EAX is the number of times leaf 2 has to be run; only a single pass is
    // decoded.
    if ((r.eax & 0xFFu) != 1u) return;
    uint8_t bytes[16];
    const int count = leaf2Descriptors(r, bytes);
    // The first match is the largest because of the table's order: with descriptors 0x43 and 0x7D
    // present, 0x7D wins and gives 2 MB.
    for (int i = 0; kMaxCacheDescriptors[i][0] != 0; ++i) {
        if (hasDescriptor(bytes, count, static_cast<uint32_t>(kMaxCacheDescriptors[i][0]))) {
            m_cacheStatus = kFFTOk;
            m_cacheSize = kMaxCacheDescriptors[i][1];
            return;
        }
    }
}

int32_t CFFTCpuState::getMaxCacheSize(int32_t* size) {
    // A null pointer returns before the once flag is touched. Otherwise the size is written even
    // when the status is a failure, and is then 0.
    if (size == nullptr) return kFFTNullPointer;
    std::call_once(m_cacheOnce, [this] { cacheSizeOnce(); });
    *size = m_cacheSize;
    return m_cacheStatus;
}

// Both limits start at 0 and every early return leaves them so, which callers read as unknown.
void CFFTCpuState::memoryLimitsOnce() {
    if (!fftIsIntelVendor(m_source)) return;
    const uint32_t maxLeaf = fftCpuidLeaf0(m_source);
    if (maxLeaf < 2) return;
    const CCpuidRegs r = m_source.cpuid(2, 0);
    if ((r.eax & 0xFFu) != 1u) return;
    uint8_t bytes[16];
    const int count = leaf2Descriptors(r, bytes);
    int64_t size = 0;
    for (int i = 0; kMemoryCacheDescriptors[i] != 0; i += 2) {
        if (hasDescriptor(bytes, count, kMemoryCacheDescriptors[i])) {
            const uint32_t code = kMemoryCacheDescriptors[i + 1];
            // Code 0x34 gives 3 << (4 + 18), or 12 MB.
            size = static_cast<int64_t>(code >> 4) << ((code & 15u) + 18u);
            break;
        }
    }
    if (size == 0) return;
    m_zeroBytes = size;
    int64_t sharing = 1;
    // Bits 26 to 31 of EAX are also stored minus one: a field of 7 divides an 8 MB cache into
    // shares of 1 MB. Without leaf 4 the share is the whole size.
    if (maxLeaf >= 4) sharing = ((m_source.cpuid(4, 0).eax >> 26) & 63u) + 1;
    m_copyBytes = size / sharing;
}

// Shares its once flag with copyCacheBytes, so a call to either one computes both limits.
int64_t CFFTCpuState::zeroCacheBytes() {
    std::call_once(m_memoryOnce, [this] { memoryLimitsOnce(); });
    return m_zeroBytes;
}

int64_t CFFTCpuState::copyCacheBytes() {
    std::call_once(m_memoryOnce, [this] { memoryLimitsOnce(); });
    return m_copyBytes;
}

// The local static is built once, on the first call, even if several threads arrive together.
CFFTCpuState& fftCpuState() {
    static CFFTCpuState state(cpuIdProcessor());
    return state;
}

int64_t fftCachedZeroBytes() { return fftCpuState().zeroCacheBytes(); }

int64_t fftCachedCopyBytes() { return fftCpuState().copyCacheBytes(); }

}  // namespace fft
}  // namespace qel
