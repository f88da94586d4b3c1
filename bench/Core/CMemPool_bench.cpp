// Pool allocation against the system allocator, single thread and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Core/CMemPool.h"

using namespace qel;

namespace {

// Every block of a batch is live before the first is freed, so no allocation can reuse a block
// from its own batch.
constexpr int kBatch = 64;

void BM_PoolAllocFree(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) b = memAlloc(n);
        benchmark::ClobberMemory();
        for (void* b : blocks) memFree(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFree(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& b : blocks) b = std::malloc(n);
        benchmark::ClobberMemory();
        for (void* b : blocks) std::free(b);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Each size runs on 1 and on 8 threads, each thread with its own block array; real time makes the
// rates count wall time, so contention between threads shows in them.
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(256)->Arg(4000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4000)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
