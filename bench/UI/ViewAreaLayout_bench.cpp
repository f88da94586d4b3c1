// The layout of a 1,000-view tree (50 containers stacked at the top of the
// window, each with 20 children docked left): the run after one child's width
// changes against a full relayout of the same tree (every container queued
// for a rebuild), timed alternately in the same run. Counters: "update_us"
// and "relayout_us" per run, their "ratio" (update / relayout; below 1 is
// faster) and the engine evaluations of each ("update_evals",
// "relayout_evals").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "Core/CErrorTrace.h"
#include "UI/CViewArea.h"

using namespace qel;

namespace {

constexpr int32_t kContainers = 50;
constexpr int32_t kChildren = 20;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void destroyTree(CViewArea* area) {
    while (area->childCount() > 0) destroyTree(area->child(area->childCount() - 1));
    delete area;
}

CViewArea* buildTree() {
    CViewArea* root = new CViewArea(nullptr, nullptr, false);
    root->setWidthPixels(2000);
    root->setHeightPixels(2000);
    for (int32_t i = 0; i < kContainers; ++i) {
        CViewArea* container = new CViewArea(nullptr, root, false);
        container->setPlacement(kPlaceTop);
        container->setHeightPixels(30);
        container->setWidthFullSimple();
        for (int32_t j = 0; j < kChildren; ++j) {
            CViewArea* child = new CViewArea(nullptr, container, false);
            child->setPlacement(kPlaceLeft);
            child->setWidthPixels(40);
            child->setHeightFullSimple();
        }
    }
    return root;
}

bool runPending(benchmark::State& state, CViewArea* root) {
    CErrorTrace* e = root->processPending();
    if (!e) return true;
    errorTracePrintFree(e);
    state.SkipWithError("layout run failed");
    return false;
}

void BM_OneWidthChange(benchmark::State& state) {
    CViewArea* root = buildTree();
    CViewAreaEngine* engine = root->engine;
    if (!runPending(state, root)) {
        destroyTree(root);
        return;
    }
    CViewArea* child = root->child(kContainers / 2)->child(kChildren / 2);
    double update = 0, relayout = 0;
    uint64_t updateEvals = 0, relayoutEvals = 0;
    int64_t calls = 0;
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        const uint64_t e0 = engine->evaluationCount();
        const auto t0 = std::chrono::steady_clock::now();
        child->setWidthPixels(wide ? 55 : 40);
        if (!runPending(state, root)) break;
        const auto t1 = std::chrono::steady_clock::now();
        const uint64_t e1 = engine->evaluationCount();
        for (int32_t i = 0; i < root->childCount(); ++i) CViewArea::queueRebuild(engine, root->child(i));
        CViewArea::queueRebuild(engine, root);
        if (!runPending(state, root)) break;
        const auto t2 = std::chrono::steady_clock::now();
        update += seconds(t0, t1);
        relayout += seconds(t1, t2);
        updateEvals += e1 - e0;
        relayoutEvals += engine->evaluationCount() - e1;
        ++calls;
        state.SetIterationTime(seconds(t0, t1));
    }
    if (calls > 0) {
        state.counters["update_us"] = update / double(calls) * 1e6;
        state.counters["relayout_us"] = relayout / double(calls) * 1e6;
        state.counters["ratio"] = relayout > 0 ? update / relayout : 0.0;
        state.counters["update_evals"] = double(updateEvals) / double(calls);
        state.counters["relayout_evals"] = double(relayoutEvals) / double(calls);
    }
    destroyTree(root);
}

}  // namespace

BENCHMARK(BM_OneWidthChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
