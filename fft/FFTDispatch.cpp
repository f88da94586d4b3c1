/*
 * Routes the engine's public calls to one of the build tables. The stored level picks a build, and
 * the transform order may then redirect the call to the baseline. Until fftInit stores a level,
 * the baseline serves all calls. A context records its order but not its build, so the level must
 * not change between its set-up and its last transform.
 */
#include <atomic>
#include <cstdlib>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"
#include "fft/FFTCpu.h"

namespace qel {
namespace fft {

namespace {

// Written once by fftInit, before other threads use the engine; atomics keep a late reader safe.
std::atomic<int32_t> gLevel{0};
// Held for callers to read and replace; the choice of build depends on gLevel alone.
std::atomic<uint64_t> gEnabledFeatures{kFFTBaseFeatures};

CFFTAllocatorTable gAllocator = {std::malloc, std::calloc, std::realloc, std::free};

// One build per level: the baseline (0, 1), SSSE3 (2), SSE4.1 (3) and AVX (4).
const CFFTBuildEntries* const kBuilds[kFFTLevelCount] = {&sse3::kEntries, &sse3::kEntries, &ssse3::kEntries,
                                                         &sse41::kEntries, &avx::kEntries};

// Relaxed order is enough, since the level is just an index and no other published data is read
// with it.
const CFFTBuildEntries& currentBuild() { return fftBuildForLevel(gLevel.load(std::memory_order_relaxed)); }

// The entries for a context; a null one goes to the current build, which rejects it (as every
// build rejects a context that is not set up).
const CFFTBuildEntries& buildFor(const FFTRealContext* context) {
    const CFFTBuildEntries& build = currentBuild();
    // The order is read before a build can check the id, so a non-null context must point to a
    // readable header.
    return context ? fftBuildForOrder(build, context->order) : build;
}

}  // namespace

const CFFTBuildEntries& fftBuildForLevel(int32_t level) {
    if (level < 0 || level >= kFFTLevelCount) return sse3::kEntries;
    return *kBuilds[level];
}

const CFFTBuildEntries& fftBuildForOrder(const CFFTBuildEntries& build, int32_t order) {
    // With last below first no order can meet both conditions, so the build serves everything
    // itself.
    if (order >= build.baselineFirstOrder && order <= build.baselineLastOrder) return sse3::kEntries;
    return build;
}

int32_t fftInit() {
    CFFTCpuState& state = fftCpuState();
    int32_t level = 0;
    uint64_t enabled = kFFTBaseFeatures;
    const int32_t status = state.selectLevelAuto(&level, &enabled);
    // Everything the engine asks the processor later is answered now, off the audio thread.
    int32_t cacheSize = 0;
    // The status is dropped on purpose: an unknown cache size does not stop the engine.
    state.getMaxCacheSize(&cacheSize);
    state.zeroCacheBytes();
    gEnabledFeatures.store(enabled, std::memory_order_relaxed);
    // Stored after the feature mask with release order, so a thread that sees this level through
    // fftGetLevel also sees that mask.
    gLevel.store(level, std::memory_order_release);
    return status;
}

int32_t fftGetLevel() { return gLevel.load(std::memory_order_acquire); }

int32_t fftGetCpuFeatures(uint64_t* mask, CCpuidRegs* regs) { return fftCpuState().getCpuFeatures(mask, regs); }

int32_t fftDetectCpuFeatures(uint64_t* mask) { return fftCpuState().detectFeatures(mask); }

void fftSetEnabledFeatures(uint64_t mask) { gEnabledFeatures.store(mask, std::memory_order_relaxed); }

uint64_t fftGetEnabledFeatures() { return gEnabledFeatures.load(std::memory_order_relaxed); }

int32_t fftGetMaxCacheSize(int32_t* size) { return fftCpuState().getMaxCacheSize(size); }

int32_t fftGetSizeReal(int32_t order, int32_t flag, int32_t hint, int32_t* contextSize, int32_t* setupSize,
                       int32_t* workSize) {
    // Size query, set-up and transforms choose by the same level and order, so the sizes belong to
    // the build that fills the context.
    return fftBuildForOrder(currentBuild(), order).getSizeReal(order, flag, hint, contextSize, setupSize, workSize);
}

int32_t fftInitReal(FFTRealContext** context, int32_t order, int32_t flag, int32_t hint, void* contextMemory,
                    void* setupBuffer) {
    return fftBuildForOrder(currentBuild(), order).initReal(context, order, flag, hint, contextMemory, setupBuffer);
}

int32_t fftForwardReal(const double* source, double* destination, const FFTRealContext* context, void* work) {
    return buildFor(context).forwardReal(source, destination, context, work);
}

int32_t fftInverseReal(const double* source, double* destination, const FFTRealContext* context, void* work) {
    return buildFor(context).inverseReal(source, destination, context, work);
}

void* fftMalloc(int64_t length) {
    // The upper limit keeps the addition of 72 from overflowing.
    if (length <= 0 || length > INT64_MAX - 72) return nullptr;
    const uint64_t total = static_cast<uint64_t>(length) + 72;
    if (total > SIZE_MAX) return nullptr;
    void* block = gAllocator.allocate(static_cast<size_t>(total));
    if (block == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    // Rounds start + 8 up to 64, which leaves room for the original pointer just below the result.
    // From 4096 the result is 4160, with the pointer at 4152. The shift is 8 to 71 bytes, within
    // the 72 added.
    const uintptr_t aligned = (start + 71) & ~static_cast<uintptr_t>(63);
    reinterpret_cast<void**>(aligned)[-1] = block;
    return reinterpret_cast<void*>(aligned);
}

// Takes only pointers from fftMalloc, because it reads the original block address stored just
// below them.
void fftFree(void* block) {
    if (block == nullptr) return;
    gAllocator.release(static_cast<void**>(block)[-1]);
}

// Blocks are released through the table in force at that time, so swap it only while no block is
// outstanding, or with a matching release function.
void fftSetAllocatorTable(const CFFTAllocatorTable& table) { gAllocator = table; }

CFFTAllocatorTable fftGetAllocatorTable() { return gAllocator; }

}  // namespace fft
}  // namespace qel
