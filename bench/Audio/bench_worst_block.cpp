// Worst blocks of a whole default instance while the main side works: the
// application start-up and the wrapper build the instance as bench_instance
// does, every analysis slot is listened, and 10 s of deterministic pink noise
// run through processBlock in 512-sample blocks at 48 kHz, one block every
// 512/48000 s of wall time on an audio thread of our own. A second thread
// plays the main side on a manual main loop that it advances to the audio
// time (so the collector's drains run on it): it pulls the records about 30
// times a second and, every 100 ms of audio time, applies in rotation the
// spectrum block size (every index in turn), a host program change, a preset
// rename, a listener detach (attached again 50 ms later) and a stop/start of
// processing; the switching case adds a host channel-count change 2 <-> 16.
// The wrapper's default routing of a layout covers the internal channel
// count (8), so every program is given at set-up a routing of the 16 host
// channels to channels 1..16 of group 0, whose first eight elements the
// default routing rewrites: with 16 host channels all 16 are analysed.
// Each case runs kRuns times on a fresh instance. Each block is timed on the
// audio thread's CPU clock and on the wall clock; counters, as percentages of
// the block's real-time budget: "cpu_max_min", "cpu_max_med", "cpu_max_max"
// (the least, median and most of the runs' largest block on CPU time), the
// same of wall time ("wall_max_*"), "cpu_median" and "wall_median" (median
// block, median of the runs) and, per change kind, "after_<kind>" (the
// largest block on CPU time from that change to the next one, median of the
// runs); "analysed" (the most channels the input router fed, read at the
// pulls), "records" (analysis records pulled, last run).
// Goals: the median run's largest block on CPU time under 10 % of the budget
// with 2 channels, under 25 % with 16 channels (switching included). A missed
// goal is reported, not failed.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CErrorTrace.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "InstanceBench.h"
#include "Other/CParamMessage.h"
#include "Startup/AppLayers.h"
#include "platform/MainLoop.h"

using namespace qel;
using benchutil::check;
using instancebench::CBenchWrapper;
using instancebench::countRecords;
using instancebench::kSlots;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr double kBudget = kBlock / kRate;
constexpr int32_t kBlocks = 480000 / kBlock;
constexpr int32_t kFrames = kBlocks * kBlock;
// Untimed blocks before the run, the main loop advanced between them.
constexpr int32_t kWarmBlocks = 100;
constexpr int32_t kMaxChannels = CAudioWrapper::kMaxHostChannels;
constexpr double kChangePeriod = 0.1;
constexpr double kPullPeriod = 1.0 / 30.0;
constexpr double kAttachDelay = 0.05;
constexpr int32_t kRuns = 5;

const char* const kBlockSizeParam = "plugin.modMain.modTESK.spectrum-params.block-size";
const char* const kChannelCountsParam = "plugin.modMain.channel-counts";

enum Change : int32_t { kNoChange, kBlockSize, kChannels, kProgram, kRename, kDetach, kAttach, kStopStart, kKinds };
const char* const kChangeNames[kKinds] = {"none",   "block_size", "channels", "program",
                                          "rename", "detach",     "attach",   "stop_start"};

// The process's main loop: a manual one, advanced by whichever thread plays
// the main side.
platform::CMainLoop& manualLoop() {
    static platform::CMainLoop* const loop = new platform::CMainLoop(platform::CMainLoop::Clock::manual);
    return *loop;
}

// The plug-in module's start-up, once, on the manual main loop.
bool startApplication() {
    return instancebench::startApplication([] {
        platform::setMainLoop(&manualLoop());
        return std::make_unique<platform::CMainThreadGuard>();
    });
}

const std::vector<std::vector<float>>& noise() {
    static const std::vector<std::vector<float>> channels = [] {
        std::vector<std::vector<float>> v;
        for (int32_t c = 0; c < kMaxChannels; ++c)
            v.push_back(instancebench::pinkNoise(kFrames, 0x9e3779b97f4a7c15ull + uint64_t(c)));
        return v;
    }();
    return channels;
}

CStringArray hostLabels(int32_t channels) {
    CStringArray labels;
    if (channels == 2) {
        labels.addC("L");
        labels.addC("R");
        return labels;
    }
    for (int32_t c = 1; c <= channels; ++c) labels.add(CString("CH").concat(CString::fromInt(c)));
    return labels;
}

// Elements first .. first + count - 1 of group 0 of a routing parameter.
void setElements(CAudioWrapper& w, const char* name, int32_t first, const double* values, int32_t count) {
    CAudioParam* p = w.getParamCollector()->findParam(CString("plugin.modMain.io-params.").concat(name));
    CAudioParamLock lock(p, nullptr);
    const CAudioParamUpdate u = CAudioParamUpdate::elementsOf(p->getStorage(), 0, first, values, count, nullptr);
    p->setValues(u, &lock, CAudioParamChangeContext());
}

// Every host channel to the internal channel of its number in group 0, and
// back out; no mid/side pair, the group names of a default routing. The
// wrapper's default routing of a layout rewrites the first eight elements of
// such a routing (its internal channel count) and keeps the others.
void routeAllChannels(CAudioWrapper& w) {
    double channels[kMaxChannels], zeros[kMaxChannels] = {};
    for (int32_t j = 0; j < kMaxChannels; ++j) channels[j] = j + 1;
    setElements(w, "in-routing", 0, channels, kMaxChannels);
    setElements(w, "out-routing", 0, channels, kMaxChannels);
    setElements(w, "grouping", 0, zeros, kMaxChannels);
    setElements(w, "ms-pairs", 0, zeros, w.getInternalChannelCount());
    CAudioParam* names = w.getParamCollector()->findParam(CString("plugin.modMain.io-params.group-names"));
    CAudioParamLock lock(names, nullptr);
    names->setString(0, 0, CString("MULTI"), nullptr, &lock, CAudioParamChangeContext());
    for (int32_t g = 1; g < w.getGroupCount(); ++g)
        names->setString(0, g, CString("G-").concat(CString::fromInt(g + 1)), nullptr, &lock,
                         CAudioParamChangeContext());
}

// The channels the input router feeds, from its published counts.
int32_t analysedChannels(CAudioWrapper& w) {
    CAudioParam* p = w.getParamCollector()->findParam(CString(kChannelCountsParam));
    if (!p) return -1;
    CAudioParamLock lock(p, nullptr);
    const CAudioParamStorage& s = p->getStorage();
    if (!s.isValid()) return -1;
    int32_t total = 0;
    for (int32_t g = 0; g < s.getElementCount(0); ++g) total += int32_t(s.getValue(0, g, 0));
    return total;
}

// What the two threads share.
struct CRun {
    std::atomic<int32_t> blocksDone{0};
    std::atomic<int32_t> lastChange{kNoChange};
    std::atomic<int32_t> hostChannels{2};
    std::atomic<bool> audioDone{false};
    // Stop/start: the main side asks, the audio thread holds its blocks.
    std::atomic<bool> holdAsked{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;

    std::vector<double> cpu;
    std::vector<double> wall;
    double afterChange[kKinds] = {};
    bool seen[kKinds] = {};
    int64_t records = 0;
    int32_t analysed = 0;
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct CBlockTime {
    double cpu;
    double wall;
};

// One block at the host's channel count.
CBlockTime timedBlock(CAudioWrapper& w, int32_t channels, int32_t block) {
    const void* inputs[kMaxChannels];
    static thread_local std::vector<float> out(size_t(kMaxChannels) * kBlock);
    void* outputs[kMaxChannels];
    for (int32_t c = 0; c < kMaxChannels; ++c) {
        inputs[c] = noise()[size_t(c)].data() + size_t(block) * kBlock;
        outputs[c] = out.data() + size_t(c) * kBlock;
    }
    w.setChannelCounts(channels, channels, 0);
    const double c0 = threadSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    w.processBlock(inputs, outputs, kBlock);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = threadSeconds();
    benchmark::DoNotOptimize(out[0]);
    return {c1 - c0, std::chrono::duration<double>(t1 - t0).count()};
}

// The audio thread: one block per budget of wall time; held while the main
// side stops and starts processing.
void audioThread(CAudioWrapper& w, CRun& run) {
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kBudget));
    auto next = std::chrono::steady_clock::now();
    for (int32_t b = 0; b < kBlocks; ++b) {
        if (run.holdAsked.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(run.mutex);
            run.holding = true;
            run.cv.notify_all();
            run.cv.wait(lock, [&] { return !run.holdAsked.load(std::memory_order_acquire); });
            run.holding = false;
            next = std::chrono::steady_clock::now();
        }
        const CBlockTime t = timedBlock(w, run.hostChannels.load(std::memory_order_acquire), b);
        const int32_t kind = run.lastChange.load(std::memory_order_acquire);
        run.cpu.push_back(t.cpu);
        run.wall.push_back(t.wall);
        run.afterChange[kind] = std::max(run.afterChange[kind], t.cpu);
        run.seen[kind] = true;
        run.blocksDone.store(b + 1, std::memory_order_release);
        next += period;
        std::this_thread::sleep_until(next);
    }
    std::lock_guard<std::mutex> lock(run.mutex);
    run.audioDone.store(true, std::memory_order_release);
    run.cv.notify_all();
}

// The main side, holding the main-thread role.
class CMainSide {
public:
    CMainSide(CBenchWrapper& w, CRun& run, bool switching) : m_w(w), m_run(run), m_channels(run.hostChannels.load()) {
        m_kinds.push_back(kBlockSize);
        if (switching) m_kinds.push_back(kChannels);
        for (Change k : {kProgram, kRename, kDetach, kStopStart}) m_kinds.push_back(k);
        for (const char* name : kSlots) m_slots.push_back(w.getVizCollector()->acquireSlot(CString(name)));
    }

    void operator()() {
        platform::CMainThreadGuard role;
        platform::CMainLoop& loop = manualLoop();
        const double start = loop.now();
        double nextPull = kPullPeriod, nextChange = kChangePeriod, attachAt = -1.0;
        while (!m_run.audioDone.load(std::memory_order_acquire)) {
            const double t = m_run.blocksDone.load(std::memory_order_acquire) * kBudget;
            if (start + t > loop.now()) loop.advance(start + t - loop.now());
            bool acted = true;
            if (t >= nextPull) {
                const int32_t n = countRecords(m_w.getVizCollector());
                m_run.records += n > 0 ? n : 0;
                m_run.analysed = std::max(m_run.analysed, analysedChannels(m_w));
                nextPull = std::max(nextPull, t) + kPullPeriod;
            } else if (attachAt >= 0.0 && t >= attachAt) {
                apply(kAttach);
                attachAt = -1.0;
            } else if (t >= nextChange) {
                const Change kind = m_kinds[m_step++ % m_kinds.size()];
                apply(kind);
                if (kind == kDetach) attachAt = t + kAttachDelay;
                nextChange = std::max(nextChange, t) + kChangePeriod;
            } else {
                acted = false;
            }
            if (!acted) std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }

private:
    void apply(Change kind) {
        m_run.lastChange.store(kind, std::memory_order_release);
        CAudioParamRegistry* registry = m_w.getParamRegistry();
        switch (kind) {
            case kBlockSize: {
                // Group 0, where the routing puts every channel.
                CAudioParam* p = m_w.getParamCollector()->findParam(CString(kBlockSizeParam));
                const int32_t largest = p->getInfo() ? int32_t(p->getInfo()->getMax(0)) : 0;
                p->setValue(0, nullptr, nullptr, m_blockSizeIndex);
                m_blockSizeIndex = m_blockSizeIndex >= largest ? 0 : m_blockSizeIndex + 1;
                break;
            }
            case kChannels:
                // The labels reach the main side; the count comes with the
                // blocks, and the drain after them rewrites the routing.
                m_channels = m_channels == 2 ? kMaxChannels : 2;
                m_w.setHostChannelNames(hostLabels(m_channels), CStringArray());
                m_run.hostChannels.store(m_channels, std::memory_order_release);
                break;
            case kProgram: {
                const int32_t count = registry->getProgramCount();
                // As the host binding does: the registry only compares the
                // source's address with the wrapper's.
                if (count > 1)
                    registry->setCurrentProgram((registry->getCurrentProgram() + 1) % count,
                                                reinterpret_cast<CObject*>(&m_w));
                break;
            }
            case kRename:
                ++m_renames;
                registry->renameProgram(registry->getCurrentProgram(),
                                        CString("Bench ").concat(CString::fromInt(m_renames)), nullptr);
                break;
            case kDetach:
                for (CAudioVizSlot* slot : m_slots) m_w.getVizCollector()->unlistenSlot(slot);
                break;
            case kAttach:
                for (CAudioVizSlot* slot : m_slots) m_w.getVizCollector()->listenSlot(slot);
                break;
            case kStopStart: {
                m_run.holdAsked.store(true, std::memory_order_release);
                {
                    std::unique_lock<std::mutex> lock(m_run.mutex);
                    m_run.cv.wait(lock, [&] { return m_run.holding || m_run.audioDone.load(); });
                }
                m_w.stopProcessing();
                m_w.startProcessing();
                std::lock_guard<std::mutex> lock(m_run.mutex);
                m_run.holdAsked.store(false, std::memory_order_release);
                m_run.cv.notify_all();
                break;
            }
            default:
                break;
        }
    }

    CBenchWrapper& m_w;
    CRun& m_run;
    int32_t m_channels;
    std::vector<Change> m_kinds;
    std::vector<CAudioVizSlot*> m_slots;
    size_t m_step = 0;
    int32_t m_blockSizeIndex = 0;
    int32_t m_renames = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One run on a fresh instance; false when the instance could not be built.
bool runOnce(CRun& run, int32_t channels, bool switching) {
    platform::CMainLoop& loop = manualLoop();
    run.cpu.reserve(kBlocks);
    run.wall.reserve(kBlocks);
    run.hostChannels.store(channels);
    CBenchWrapper* w = nullptr;
    {
        platform::CMainThreadGuard role;
        w = new CBenchWrapper();
        if (!check(w->init(), "instance")) {
            delete w;
            return false;
        }
        w->setSampleRate(kRate);
        w->setChannelCounts(channels, channels, 0);
        w->finishInit();
        // The host layout, as a binding's bus arrangement gives it.
        w->setHostChannelNames(hostLabels(channels), CStringArray());
        w->updateRouting(true, CAudioParamChangeContext());
        if (channels > 2 || switching) {
            CAudioParamRegistry* registry = w->getParamRegistry();
            for (int32_t p = registry->getProgramCount() - 1; p >= 0; --p) {
                registry->setCurrentProgram(p, nullptr);
                routeAllChannels(*w);
                w->updateRouting(true, CAudioParamChangeContext());
            }
        }
        w->startProcessing();
        CAudioVizCollector* viz = w->getVizCollector();
        for (const char* slot : kSlots) viz->listenSlot(viz->acquireSlot(CString(slot)));
        for (int32_t b = 0; b < kWarmBlocks; ++b) {
            timedBlock(*w, channels, b);
            loop.advance(kBudget);
            if (b % 3 == 2) countRecords(viz);
        }
    }

    CMainSide mainSide(*w, run, switching);
    std::thread audio(audioThread, std::ref(*w), std::ref(run));
    std::thread mainThread(std::ref(mainSide));
    audio.join();
    mainThread.join();

    platform::CMainThreadGuard role;
    w->stopProcessing();
    delete w;
    return true;
}

double largest(const std::vector<double>& v) { return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end()); }

void BM_WorstBlock(benchmark::State& state) {
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const bool switching = state.range(1) != 0;
    if (!startApplication()) {
        state.SkipWithError("the application did not start");
        return;
    }
    noise();
    const double pct = 100.0 / kBudget;
    for (auto _ : state) {
        std::vector<double> cpuMax, wallMax, cpuMedian, wallMedian, after[kKinds];
        double total = 0.0;
        int32_t analysed = 0;
        int64_t records = 0;
        for (int32_t r = 0; r < kRuns; ++r) {
            CRun run;
            if (!runOnce(run, channels, switching)) {
                state.SkipWithError("the instance could not be built");
                return;
            }
            for (double s : run.wall) total += s;
            cpuMax.push_back(pct * largest(run.cpu));
            wallMax.push_back(pct * largest(run.wall));
            cpuMedian.push_back(pct * median(run.cpu));
            wallMedian.push_back(pct * median(run.wall));
            for (int32_t k = 0; k < kKinds; ++k)
                if (run.seen[k]) after[k].push_back(pct * run.afterChange[k]);
            analysed = std::max(analysed, run.analysed);
            records = run.records;
        }
        state.SetIterationTime(total / kRuns);
        state.counters["cpu_max_min"] = *std::min_element(cpuMax.begin(), cpuMax.end());
        state.counters["cpu_max_med"] = median(cpuMax);
        state.counters["cpu_max_max"] = largest(cpuMax);
        state.counters["wall_max_min"] = *std::min_element(wallMax.begin(), wallMax.end());
        state.counters["wall_max_med"] = median(wallMax);
        state.counters["wall_max_max"] = largest(wallMax);
        state.counters["cpu_median"] = median(cpuMedian);
        state.counters["wall_median"] = median(wallMedian);
        for (int32_t k = 0; k < kKinds; ++k)
            if (!after[k].empty()) state.counters[std::string("after_") + kChangeNames[k]] = median(after[k]);
        state.counters["analysed"] = analysed;
        state.counters["records"] = static_cast<double>(records);
        const double goal = channels == 2 && !switching ? 10.0 : 25.0;
        std::printf(
            "%d channels%s: largest block on CPU time %.1f / %.1f / %.1f %% (min / median / max of %d runs), "
            "wall %.1f / %.1f / %.1f %%; goal %.0f %%: %s\n",
            channels, switching ? " (switching)" : "", state.counters["cpu_max_min"].value,
            state.counters["cpu_max_med"].value, state.counters["cpu_max_max"].value, kRuns,
            state.counters["wall_max_min"].value, state.counters["wall_max_med"].value,
            state.counters["wall_max_max"].value, goal, state.counters["cpu_max_med"].value <= goal ? "met" : "missed");
    }
}

BENCHMARK(BM_WorstBlock)
    ->ArgNames({"channels", "switching"})
    ->Args({2, 0})
    ->Args({16, 0})
    ->Args({16, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("build type: %s\n", QEL_BENCH_BUILD_TYPE);
    std::printf("%d blocks of %d frames at %.0f Hz, budget %.1f us per block\n", kBlocks, kBlock, kRate, kBudget * 1e6);
    std::printf(
        "goals: the median run's largest block on CPU time at most 10 %% of the budget with 2 channels, 25 %%"
        " with 16\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
