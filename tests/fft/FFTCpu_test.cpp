// Processor level selection and cache queries, fed with register values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"
#include "fft/FFTCpu.h"

namespace qel {
namespace fft {
namespace test {
namespace {

// A processor described by its CPUID leaves and XCR0; counts the instructions it answers.
class CFakeCpu final : public CCpuIdSource {
public:
    // Leaf 0 returns the highest leaf in EAX and the vendor string in the order EBX, EDX, ECX, so
    // "GenuineIntel" is split into "Genu", "ineI" and "ntel". The vendor must have at least 12
    // characters.
    CFakeCpu(const char* vendor, uint32_t maxLeaf) {
        CCpuidRegs r{maxLeaf, 0, 0, 0};
        std::memcpy(&r.ebx, vendor, 4);
        std::memcpy(&r.edx, vendor + 4, 4);
        std::memcpy(&r.ecx, vendor + 8, 4);
        m_leaves[{0, 0}] = r;
    }
    // Describe the processor completely before threads query it: cpuid reads the map without a
    // lock.
    void set(uint32_t leaf, uint32_t sub, CCpuidRegs r) { m_leaves[{leaf, sub}] = r; }
    void setXcr0(uint64_t v) { m_xcr0 = v; }
    int calls() const { return m_calls.load(); }

    // A leaf or sub-leaf that was not set answers with zeros. The highest leaf is not enforced
    // here, so respecting it is left to the code under test.
    CCpuidRegs cpuid(uint32_t leaf, uint32_t subLeaf) const override {
        ++m_calls;
        const auto it = m_leaves.find({leaf, subLeaf});
        return it == m_leaves.end() ? CCpuidRegs{0, 0, 0, 0} : it->second;
    }
    uint64_t xgetbv(uint32_t) const override {
        ++m_calls;
        return m_xcr0;
    }

private:
    std::map<std::pair<uint32_t, uint32_t>, CCpuidRegs> m_leaves;
    uint64_t m_xcr0 = 0;
    // Mutable because the const queries count themselves, and atomic because the threaded test may
    // call them concurrently.
    mutable std::atomic<int> m_calls{0};
};

constexpr uint32_t kEdxBase = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
// Bit positions in ECX of leaf 1; the tests combine them to build a processor.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kMovbe = 1u << 22, kSse41 = 1u << 19;
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kFma = 1u << 12;

// One processor and the selection it must lead to. Level and status are separate results: a
// processor of another vendor can reach level 4 and still return kFFTCpuNotIntel.
struct CCpuLevelCase {
    const char* name;
    const char* vendor;
    uint32_t ecx;
    uint64_t xcr0;
    int32_t level;
    uint64_t enabledMask;  // applied to the detected mask
    int32_t status;
};

TEST(FFTCpu, LevelSelectionTable) {
    // AVX needs three things at once: its own bit, OSXSAVE, and XCR0 with both the SSE and AVX
    // state bits. 0x3 lacks bit 2, so that case stays at level 3, while 0x7 reaches level 4. For
    // the SSE2-only processors the vendor decides which error is returned.
    const CCpuLevelCase cases[] = {
        {"SSE2 only", "GenuineIntel", 0, 0, 0, 0x7, kFFTCpuUnsupported},
        {"SSE2 only, other vendor", "AuthenticAMD", 0, 0, 0, 0x7, kFFTCpuNotIntel},
        {"SSE3", "GenuineIntel", kSse3, 0, 1, 0xF, kFFTOk},
        {"MOVBE without SSSE3 falls to SSE3", "GenuineIntel", kSse3 | kMovbe, 0, 1, 0xF, kFFTOk},
        {"SSSE3 and MOVBE without SSE4.1", "GenuineIntel", kSse3 | kSsse3 | kMovbe, 0, 2, 0x1F, kFFTOk},
        {"SSE4.1", "GenuineIntel", kSse3 | kSsse3 | kSse41, 0, 3, 0xCDF, kFFTOk},
        {"AVX disabled by the system", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x3, 3, 0xCDF,
         kFFTOk},
        {"AVX without OSXSAVE", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kAvx, 0x7, 3, 0xCDF, kFFTOk},
        {"AVX usable", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x7, 4, 0x6FDF, kFFTOk},
        {"AVX usable, other vendor", "AuthenticAMD", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x7, 4, 0x6FDF,
         kFFTCpuNotIntel},
    };
    for (const CCpuLevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeCpu cpu(c.vendor, 7);
        cpu.set(1, 0, {0x000306C3, 0, c.ecx, kEdxBase});
        cpu.setXcr0(c.xcr0);
        CFFTCpuState state(cpu);
        // Starts at a value no case expects, so a level left unwritten fails even where 0 is
        // right.
        int32_t level = -1;
        uint64_t enabled = 0;
        EXPECT_EQ(state.selectLevelAuto(&level, &enabled), c.status);
        uint64_t detected = 0;
        // Taking the detected mask from the same state limits the comparison below to which bits
        // the level keeps; FeatureMaskBits checks the detection itself against fixed values.
        state.detectFeatures(&detected);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(enabled, detected & c.enabledMask);
    }
}

TEST(FFTCpu, FeatureMaskBits) {
    CFakeCpu cpu("GenuineIntel", 7);
    // Family 11 (EAX bits 8-11), every leaf-1 feature of the table, and AVX2 with FMA, BMI1, BMI2.
    const uint32_t ecx = kSse3 | kSsse3 | kMovbe | kSse41 | (1u << 20) | kAvx | kOsxsave | (1u << 25) | (1u << 1) |
                         (1u << 30) | (1u << 29) | kFma;
    cpu.set(1, 0, {0x00000B00, 0, ecx, kEdxBase});
    cpu.set(7, 0, {0, (1u << 3) | (1u << 5) | (1u << 8), 0, 0});
    cpu.set(0x20000001u, 0, {0, 0, 0, 1u << 1});
    // Bits 1 and 2, the SSE and AVX state, are enough; bit 0 is left clear here.
    cpu.setXcr0(0x6);
    CFFTCpuState state(cpu);
    uint64_t mask = 0;
    EXPECT_EQ(state.detectFeatures(&mask), 1);
    EXPECT_EQ(mask, 0xFFFFu);

    // Without FMA the AVX2 bit stays clear; without the family the leaf-0x20000001 bit too.
    CFakeCpu partial("GenuineIntel", 7);
    // EAX now holds 6 in bits 8-11 instead of 11, and FMA is removed from ECX. Leaves 7 and
    // 0x20000001 below stay as before, so the two missing mask bits can only come from these
    // changes.
    partial.set(1, 0, {0x00000600, 0, ecx & ~kFma, kEdxBase});
    partial.set(7, 0, {0, (1u << 3) | (1u << 5) | (1u << 8), 0, 0});
    partial.set(0x20000001u, 0, {0, 0, 0, 1u << 1});
    partial.setXcr0(0x6);
    CFFTCpuState partialState(partial);
    // mask still holds 0xFFFF from the first processor, so the call has to overwrite it rather
    // than add bits to it.
    partialState.detectFeatures(&mask);
    EXPECT_EQ(mask, 0xFFFFu & ~kFFTFeatureAVX2Set & ~kFFTFeatureFamily11);
}

TEST(FFTCpu, GetCpuFeaturesReportsLeaf1AndRejectsNull) {
    CFakeCpu cpu("GenuineIntel", 7);
    // The four registers get different values, so a swap between them would show in the checks
    // below.
    cpu.set(1, 0, {0x11, 0x22, kSse3, kEdxBase});
    CFFTCpuState state(cpu);
    EXPECT_EQ(state.getCpuFeatures(nullptr, nullptr), kFFTNullPointer);
    uint64_t mask = 0;
    CCpuidRegs regs{0, 0, 0, 0};
    EXPECT_EQ(state.getCpuFeatures(&mask, &regs), kFFTOk);
    EXPECT_EQ(mask, 0xFu);
    EXPECT_EQ(regs.eax, 0x11u);
    EXPECT_EQ(regs.ebx, 0x22u);
    EXPECT_EQ(regs.ecx, kSse3);
    EXPECT_EQ(regs.edx, kEdxBase);
}

// A leaf-4 entry: ways, partitions, line size, sets and type.
CCpuidRegs cacheLeaf(uint32_t type, uint32_t ways, uint32_t partitions, uint32_t line, uint32_t sets) {
    // CPUID stores these counts minus one, hence the subtractions; each argument must be at least
    // 1 or it wraps around. The size is the product of the four: 8 ways, 1 partition, 64-byte
    // lines and 64 sets make 32768 bytes.
    return {type, ((ways - 1) << 22) | ((partitions - 1) << 12) | (line - 1), sets - 1, 0};
}

TEST(FFTCpu, MaxCacheSizeFromLeaf4SkipsInstructionCaches) {
    CFakeCpu cpu("GenuineIntel", 0xB);
    cpu.set(4, 0, cacheLeaf(1, 8, 1, 64, 64));      // 32 KiB data
    cpu.set(4, 1, cacheLeaf(2, 16, 1, 64, 65536));  // 64 MiB instruction: skipped
    cpu.set(4, 2, cacheLeaf(3, 16, 1, 64, 1024));   // 1 MiB unified
    cpu.set(4, 3, cacheLeaf(3, 12, 1, 64, 12288));  // 9 MiB unified
    // Sub-leaf 4 is not set and answers type 0, which ends the enumeration. This entry would be 64
    // MiB and would win if the search went on past the gap.
    cpu.set(4, 5, cacheLeaf(3, 16, 1, 64, 65536));  // after the end marker: never read
    CFFTCpuState state(cpu);
    int32_t size = -1;
    EXPECT_EQ(state.getMaxCacheSize(&size), kFFTOk);
    // 9437184 bytes, the 9 MiB entry: the result is the largest accepted cache, not the first one
    // found.
    EXPECT_EQ(size, 12 * 64 * 12288);
    EXPECT_EQ(state.getMaxCacheSize(nullptr), kFFTNullPointer);
}

TEST(FFTCpu, MaxCacheSizeFromLeaf2Descriptors) {
    struct CCase {
        const char* name;
        CCpuidRegs leaf2;
        int32_t status;
        int32_t size;
    };
    // The low byte of EAX is the repeat count, not a descriptor. With a count of 2 the registers
    // are ignored, even though 0x49 is present in the last case.
    const CCase cases[] = {
        // 0x49 (4 MiB) wins over 0x2C (not a data-cache size) and 0x43 (512 KiB); 0xEC sits in a
        // register with bit 31 set and does not count.
        {"descriptors", {0x00430001, 0x0000492C, 0x800000EC, 0}, kFFTOk, 4 << 20},
        {"largest in table order", {0x7A420001, 0x0000003D, 0, 0x00000029}, kFFTOk, 4 << 20},
        {"smallest descriptor", {0x00000001, 0x00000041, 0, 0}, kFFTOk, 128 << 10},
        {"nothing known", {0x00000001, 0x0000002C, 0, 0}, kFFTCpuNoCacheSize, 0},
        {"repeat count not 1", {0x00490002, 0, 0, 0}, kFFTCpuNoCacheSize, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A highest leaf of 3 rules out leaf 4, so the size has to come from the leaf 2
        // descriptors.
        CFakeCpu cpu("GenuineIntel", 3);
        cpu.set(2, 0, c.leaf2);
        CFFTCpuState state(cpu);
        // The failing cases expect 0, so the function must write the size even when it returns an
        // error.
        int32_t size = -1;
        EXPECT_EQ(state.getMaxCacheSize(&size), c.status);
        EXPECT_EQ(size, c.size);
    }
}

TEST(FFTCpu, MaxCacheSizeNeedsIntelAndLeaf2) {
    CFakeCpu amd("AuthenticAMD", 0xD);
    // A complete 1 MiB entry is present, so the refusal below comes from the vendor and not from
    // lacking data.
    amd.set(4, 0, cacheLeaf(3, 16, 1, 64, 1024));
    CFFTCpuState amdState(amd);
    int32_t size = -1;
    EXPECT_EQ(amdState.getMaxCacheSize(&size), kFFTCpuUnsupported);
    EXPECT_EQ(size, 0);
    // The vendor is accepted here, but the highest leaf is 1, so neither leaf 2 nor leaf 4 can be
    // asked.
    CFakeCpu old("GenuineIntel", 1);
    CFFTCpuState oldState(old);
    EXPECT_EQ(oldState.getMaxCacheSize(&size), kFFTCpuUnsupported);
}

// The answer is determined once: later calls, from any thread, read the kept value.
TEST(FFTCpu, MaxCacheSizeIsDeterminedOnceAcrossThreads) {
    CFakeCpu cpu("GenuineIntel", 4);
    cpu.set(4, 0, cacheLeaf(3, 16, 1, 64, 2048));
    CFFTCpuState state(cpu);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes to its own element and the vectors do
    // not reallocate meanwhile.
    std::vector<int32_t> sizes(8, -1);
    std::vector<int32_t> statuses(8, -1);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; a reference
        // could select the wrong element.
        threads.emplace_back([&, t] { statuses[t] = state.getMaxCacheSize(&sizes[t]); });
    }
    for (auto& t : threads) t.join();
    // Taken after the joins, when no query can still be under way. The later call must leave this
    // count unchanged, which shows that it used the kept value.
    const int callsAfterFirst = cpu.calls();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(statuses[t], kFFTOk);
        EXPECT_EQ(sizes[t], 2 << 20);
    }
    int32_t size = 0;
    EXPECT_EQ(state.getMaxCacheSize(&size), kFFTOk);
    EXPECT_EQ(cpu.calls(), callsAfterFirst);
}

TEST(FFTCpu, MemoryRoutineCacheLimits) {
    CFakeCpu cpu("GenuineIntel", 4);
    cpu.set(2, 0, {0x00000001, 0x00DC4D00, 0, 0});  // 0x4D: 16 MiB comes first in table order
    // The field from bit 26 also stores its count minus one, so 7 means 8. The copy limit is the
    // cache divided by that count, 16 MiB / 8 = 2 MiB, while the zeroing limit is the whole cache.
    cpu.set(4, 0, {7u << 26, 0, 0, 0});             // 8 logical processors share it
    CFFTCpuState state(cpu);
    EXPECT_EQ(state.zeroCacheBytes(), int64_t{16} << 20);
    EXPECT_EQ(state.copyCacheBytes(), int64_t{2} << 20);

    CFakeCpu dc("GenuineIntel", 3);
    dc.set(2, 0, {0x000000001, 0x000000DC, 0, 0});  // 0xDC counts as 2 MiB; no leaf 4: no sharing
    CFFTCpuState dcState(dc);
    EXPECT_EQ(dcState.zeroCacheBytes(), int64_t{2} << 20);
    EXPECT_EQ(dcState.copyCacheBytes(), int64_t{2} << 20);

    CFakeCpu amd("AuthenticAMD", 4);
    // The descriptor that gave 16 MiB above yields 0 for both limits under another vendor.
    amd.set(2, 0, {0x00000001, 0x0000004D, 0, 0});
    CFFTCpuState amdState(amd);
    EXPECT_EQ(amdState.zeroCacheBytes(), 0);
    EXPECT_EQ(amdState.copyCacheBytes(), 0);
}

// The process-wide selection agrees with the processor's answers, and every level reaches its
// build (levels out of range the baseline).
TEST(FFTCpu, InitSelectsTheProcessorLevel) {
    // The status depends on the machine running the test, so it is compared with that of a fresh
    // state on the same processor rather than with kFFTOk.
    const int32_t status = fftInit();
    int32_t level = -1;
    uint64_t enabled = 0;
    CFFTCpuState fresh(cpuIdProcessor());
    EXPECT_EQ(fresh.selectLevelAuto(&level, &enabled), status);
    EXPECT_EQ(fftGetLevel(), level);
    EXPECT_EQ(fftGetEnabledFeatures(), enabled);
    uint64_t mask = 0;
    EXPECT_EQ(fftDetectCpuFeatures(&mask), 1);
    EXPECT_NE(mask & kFFTFeatureSSE2, 0u);
    EXPECT_EQ(&fftBuildForLevel(0), &sse3::kEntries);
    EXPECT_EQ(&fftBuildForLevel(1), &sse3::kEntries);
    EXPECT_EQ(&fftBuildForLevel(2), &ssse3::kEntries);
    EXPECT_EQ(&fftBuildForLevel(3), &sse41::kEntries);
    EXPECT_EQ(&fftBuildForLevel(kFFTLevelCount), &sse3::kEntries);
    int32_t size = 0;
    // This query may fail on some processors. The test only requires that a second call repeats
    // the same status and size.
    const int32_t first = fftGetMaxCacheSize(&size);
    int32_t again = 0;
    EXPECT_EQ(fftGetMaxCacheSize(&again), first);
    EXPECT_EQ(again, size);
}

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
