// The editor's idle cost and how soon a host resize reaches its window, with
// the bundle loaded as a Linux host loads it (tools/vst3host) and the editor
// embedded in a window of the host's on the X display that DISPLAY names
// (`xvfb-run -a` gives a virtual one). The host's loop turns every 10 ms, as
// a Linux host's UI loop does, and drives the plug-in's timers.
//
// BM_IdleEditor: five rounds, each the host's loop alone (no bundle loaded)
// for kIdleSeconds, then the same loop with the bundle loaded and an instance
// with its editor open and idle (measured after kSettleSeconds) for
// kIdleSeconds. The CPU time of the whole process (every thread) as a
// percentage of one core; counters, medians of the rounds: "editor_pct",
// "loop_pct" (the reference) and "plugin_pct" (their difference, what the
// plug-in adds), with "plugin_pct_min" and "plugin_pct_max" over the rounds.
// Goals: editor_pct at most 1.5, plugin_pct at most 0.5; the least, median
// and greatest round of both are printed beside their goals at the end.
//
// BM_HostResize: with the editor open and idle, the host resizes its window
// and the view (onSize) kResizes times, back and forth between the default
// size and one larger by a sixth, at varying points of its loop's period;
// the milliseconds from onSize until the editor's window has the size, read
// every millisecond ("median_ms", "max_ms"). Goal: within 33 ms.
//
// With --reference=BUNDLE another build of the bundle (an earlier commit's,
// say) is measured in the same rounds, each of its runs right after ours:
// "ref_editor_pct", "ref_plugin_pct", "ref_median_ms", "ref_max_ms".
//
// A missed goal is reported, not failed.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "HostLoader.h"
#include "HostObjects.h"
#include "HostPlugin.h"
#include "HostWindow.h"

using namespace qel;
using namespace qel::host;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr double kIdleSeconds = 5.0;
constexpr double kSettleSeconds = 0.5;
constexpr int kResizes = 12;
constexpr auto kPumpPeriod = std::chrono::milliseconds(10);
constexpr double kResizeWaitSeconds = 5.0;

// The bundle of --reference; empty without one.
std::string gReference;

// The idle rounds of our bundle, printed after the benchmarks.
std::vector<double> gEditorPct, gPluginPct;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Turns the host's loop every pump period for `s` seconds.
void pumpFor(CHostRunLoop* loop, double s) {
    const Clock::time_point start = Clock::now();
    while (seconds(start) < s) {
        loop->pump();
        std::this_thread::sleep_for(kPumpPeriod);
    }
}

// The CPU share of one core over `s` seconds of the host's loop.
double idlePercent(CHostRunLoop* loop, double s) {
    const double cpu = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    pumpFor(loop, s);
    return 100.0 * (processCpuSeconds() - cpu) / seconds(start);
}

// The host's window and its run loop, made once.
struct CHostRig {
    CHostRig() {
        if (!window.isOpen()) error = "cannot open the X display (run under xvfb-run -a)";
        window.show();
        frame = new CHostPlugFrame(loop);
    }
    ~CHostRig() {
        frame->release();
        loop->release();
    }
    // Keeps the first error's message; frees the trace.
    void fail(CErrorTrace* e) {
        CString text;
        errorTraceTake(e, text, false);
        if (error.empty()) error = text.toUtf8().c8();
    }

    CHostWindow window;
    CHostRunLoop* loop = new CHostRunLoop();
    CHostPlugFrame* frame = nullptr;
    std::string error;
};

CHostRig& rig() {
    static CHostRig r;
    return r;
}

// The bundle loaded and an instance with its editor open in the host's
// window, the window fitted to the view as hosts do; all gone afterwards.
struct COpenEditor {
    COpenEditor(CHostRig& r, const std::string& bundle) : m_rig(r) {
        CErrorTrace* e = loader.load(bundle);
        vst::PClassInfo info{};
        if (!e && !findEffectClass(loader.factory(), info)) e = QEL_ERROR("the factory offers no audio effect class");
        double ms = 0.0;
        if (!e) e = plugin.open(loader.factory(), info.cid);
        if (!e) e = editor.open(plugin.controller, r.frame, r.window.id(), ms);
        if (e) {
            r.fail(e);
            return;
        }
        vst::ViewRect rect{};
        editor.view->getSize(&rect);
        width = int(rect.right - rect.left);
        height = int(rect.bottom - rect.top);
        r.window.resize(width, height);
        ok = true;
    }
    ~COpenEditor() {
        editor.close();
        plugin.close();
        if (loader.isLoaded())
            if (CErrorTrace* e = loader.unload()) m_rig.fail(e);
    }

    CHostLoader loader;
    CPluginInstance plugin;
    CEditorView editor;
    int width = 0, height = 0;
    bool ok = false;

private:
    CHostRig& m_rig;
};

// The bundles measured: ours, then the reference when there is one.
std::vector<std::string> bundles() {
    std::vector<std::string> b{TESK_VST3_BUNDLE_DIR};
    if (!gReference.empty()) b.push_back(gReference);
    return b;
}

void BM_IdleEditor(benchmark::State& state) {
    CHostRig& r = rig();
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    const std::vector<std::string> measured = bundles();
    for (auto _ : state) {
        std::vector<double> loopPct;
        std::vector<std::vector<double>> editorPct(measured.size()), pluginPct(measured.size());
        for (int round = 0; round < kRounds; ++round) {
            loopPct.push_back(idlePercent(r.loop, kIdleSeconds));
            for (size_t b = 0; b < measured.size(); ++b) {
                COpenEditor open(r, measured[b]);
                if (!open.ok) return state.SkipWithError(r.error.c_str());
                pumpFor(r.loop, kSettleSeconds);
                editorPct[b].push_back(idlePercent(r.loop, kIdleSeconds));
                pluginPct[b].push_back(editorPct[b].back() - loopPct.back());
            }
        }
        state.SetIterationTime(double(1 + measured.size()) * kRounds * kIdleSeconds);
        state.counters["editor_pct"] = median(editorPct[0]);
        state.counters["loop_pct"] = median(loopPct);
        state.counters["plugin_pct"] = median(pluginPct[0]);
        state.counters["plugin_pct_min"] = *std::min_element(pluginPct[0].begin(), pluginPct[0].end());
        state.counters["plugin_pct_max"] = *std::max_element(pluginPct[0].begin(), pluginPct[0].end());
        gEditorPct = editorPct[0];
        gPluginPct = pluginPct[0];
        if (measured.size() > 1) {
            state.counters["ref_editor_pct"] = median(editorPct[1]);
            state.counters["ref_plugin_pct"] = median(pluginPct[1]);
        }
    }
}

// Milliseconds from onSize until the host's window holds the editor's window
// at the new size; negative when it never did.
double resizeMs(CHostRig& r, COpenEditor& open, int width, int height) {
    vst::ViewRect rect{0, 0, width, height};
    r.window.resize(width, height);
    const Clock::time_point start = Clock::now();
    if (open.editor.view->onSize(&rect) != vst::kResultTrue) return -1.0;
    Clock::time_point nextPump = start + kPumpPeriod;
    int w = 0, h = 0;
    while (!(r.window.onlyChild(w, h) && w == width && h == height)) {
        if (seconds(start) > kResizeWaitSeconds) return -1.0;
        if (Clock::now() >= nextPump) {
            r.loop->pump();
            nextPump += kPumpPeriod;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1000.0 * seconds(start);
}

void BM_HostResize(benchmark::State& state) {
    CHostRig& r = rig();
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    const std::vector<std::string> measured = bundles();
    for (auto _ : state) {
        std::vector<std::vector<double>> ms(measured.size());
        for (size_t b = 0; b < measured.size(); ++b) {
            COpenEditor open(r, measured[b]);
            if (!open.ok) return state.SkipWithError(r.error.c_str());
            pumpFor(r.loop, kSettleSeconds);
            for (int i = 0; i < kResizes; ++i) {
                // A resize comes at any point of the host loop's period.
                pumpFor(r.loop, 0.1 + 0.0037 * i);
                const int width = i % 2 ? open.width : open.width * 7 / 6;
                const int height = i % 2 ? open.height : open.height * 7 / 6;
                ms[b].push_back(resizeMs(r, open, width, height));
                if (ms[b].back() < 0.0) return state.SkipWithError("the editor's window kept its size");
            }
        }
        state.SetIterationTime(1e-3 * median(ms[0]));
        state.counters["median_ms"] = median(ms[0]);
        state.counters["max_ms"] = *std::max_element(ms[0].begin(), ms[0].end());
        if (measured.size() > 1) {
            state.counters["ref_median_ms"] = median(ms[1]);
            state.counters["ref_max_ms"] = *std::max_element(ms[1].begin(), ms[1].end());
        }
    }
}

// The least, median and greatest of `rounds` beside `goal`, judged by the median.
void printGoal(const char* name, const std::vector<double>& rounds, double goal) {
    if (rounds.empty()) return;
    const auto [least, most] = std::minmax_element(rounds.begin(), rounds.end());
    const double m = median(rounds);
    std::printf("%-10s min %5.2f median %5.2f max %5.2f over %zu rounds; goal %.1f: %s\n", name, *least, m, *most,
                rounds.size(), goal, m <= goal ? "within" : "OVER");
}

BENCHMARK(BM_IdleEditor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostResize)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Our own option first; Google Benchmark takes the rest.
    const char* const kReference = "--reference=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kReference, std::strlen(kReference)) == 0)
            gReference = argv[i] + std::strlen(kReference);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    std::printf("build type: %s\n", QEL_BENCH_BUILD_TYPE);
    std::printf("idle: %d rounds of %.0f s of the host loop alone, then %.0f s with the editor open\n", kRounds,
                kIdleSeconds, kIdleSeconds);
    if (!gReference.empty()) std::printf("reference: %s\n", gReference.c_str());
    std::printf("goals: editor_pct at most 1.5, plugin_pct at most 0.5; resize max_ms within 33\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoal("editor_pct", gEditorPct, 1.5);
    printGoal("plugin_pct", gPluginPct, 0.5);
    return 0;
}
