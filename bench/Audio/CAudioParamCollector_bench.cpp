// Cost of the start of a sub-block on the audio thread: taking the pending
// change list, applying it to the audio copies, raising the listeners and
// freeing the list, with 0, 1 and 100 pending records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"

using namespace qel;

namespace {

constexpr int kParams = 100;

struct Setup {
    Setup() {
        collector = new CAudioParamCollector();
        collector->initRoot(nullptr);
        info.name = "bench.p";
        info.elementSize = 1;
        info.dataType = CAudioParamStorage::kNumber;
        info.defaultValues.reset(1, CAudioParamStorage::kNumber, false, false);
        for (int32_t e = 0; e < 4; ++e) info.defaultValues.storeValue(0, e, 0, 0.5);
        info.defaultValues.captureDefaults();
        for (int i = 0; i < kParams; ++i) {
            CAudioParam* p = collector->findParam(CString(("bench.p" + std::to_string(i)).c_str()));
            p->setInfo(&info, nullptr, CAudioParamChangeContext());
            params.push_back(p);
            p->addListener(nullptr, &changed[i], &masks[i], -1, -1);
        }
        collector->beginSubBlock();
    }
    ~Setup() { collector->destroy(); }

    CAudioParamCollector* collector;
    CAudioParamInfo info;
    std::vector<CAudioParam*> params;
    uint8_t changed[kParams] = {};
    uint32_t masks[kParams] = {};
};

void BM_ApplyPendingChanges(benchmark::State& state) {
    static Setup setup;
    const int records = static_cast<int>(state.range(0));
    double value = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < records; ++i) {
            CAudioParamUpdate u;
            u.group = 0;
            u.first = i % 4;
            u.count = 1;
            u.elementSize = 1;
            value += 1.0;
            u.values = &value;
            setup.params[static_cast<size_t>(i % kParams)]->setValues(u, nullptr, CAudioParamChangeContext());
        }
        // Timed by hand: pausing the benchmark's clock costs more than the
        // work measured.
        const auto start = std::chrono::steady_clock::now();
        setup.collector->beginSubBlock();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    benchmark::DoNotOptimize(setup.masks[0]);
    state.SetItemsProcessed(state.iterations() * records);
}

BENCHMARK(BM_ApplyPendingChanges)->Arg(0)->Arg(1)->Arg(100)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
