// The editor's cost on the headless window service, the plug-in run
// in-process as the snapshot mode runs it (tools/vst3host), the interface's
// loop turning every 10 ms on the real clock as a host's loop does.
//
// For pixel scales 1 and 2 (850 x 620 and 1700 x 1240 device pixels): the
// default signal (stereo, 48 kHz) fed through the instance in 512-frame
// blocks at the real-time pace on an audio thread of its own, the editor
// drawing the moving spectrum at its frame rate; then, after the audio stops
// and the fades end, the same editor idle. The CPU time of the whole process
// per wall second, as a share of one core, less the audio thread's own
// (measured on that thread): "editor" is the loop thread and the other
// threads, the pooled paint workers. The figures judged take away the host's
// loop turning alone with no instance, measured first, which every host pays
// with or without the editor. Then the editor's open time (createView,
// attach and the first paint): the median of several opens after one
// warm-up open.
//
// Prints each figure beside its budget and whether it is within; a figure
// over budget is reported, not failed.
//
// bench_editor_load [--seconds S] [--opens N]: S seconds per measurement
// (default 8), N opens (default 9).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "HostAnalyse.h"
#include "HostEditorRig.h"
#include "Signal.h"
#include "UI/CWindowRenderer.h"

using namespace qel;
using namespace qel::host;

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlock = 512;
// Audio before the measurement, so that the spectrum moves from its start.
constexpr double kWarmSeconds = 1.0;
// Interface time after the audio, for the fades to end before idling.
constexpr double kSettleSeconds = 2.0;

// The budgets: the editor's CPU share of one core with audio and idle (per
// cent), the open time (ms).
struct CBudgets {
    double loadPct, idlePct, openMs;
};
constexpr CBudgets kBudget{10.0, 2.0, 200.0};
// The frame rate the budget with audio holds for: the editor's default.
constexpr double kFrameRate = 40.0;

struct CFigure {
    std::string name;
    double value;
    double budget;
    const char* unit;
};

bool failed(CErrorTrace* e, const char* what) {
    if (!e) return false;
    CString text;
    errorTraceTake(e, text, false);
    std::fprintf(stderr, "%s: %s\n", what, text.toUtf8().c8());
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percent(double cpu, const CEditorLoad& load) { return 100.0 * cpu / load.seconds; }

// The CPU share of the editor's threads: every thread but the audio thread.
double editorPercent(const CEditorLoad& load) { return percent(load.processCpu - load.audioCpu, load); }

void printLoad(const char* label, const CEditorLoad& load) {
    const double others = load.processCpu - load.loopCpu - load.audioCpu;
    const double paintsPerSecond = double(load.paints) / load.seconds;
    std::printf(
        "  %-30s editor %5.2f %% (loop thread %5.2f %%, other threads %5.2f %%)  audio thread %5.2f %%  "
        "%4.1f paints/s",
        label, editorPercent(load), percent(load.loopCpu, load), percent(others, load), percent(load.audioCpu, load),
        paintsPerSecond);
    if (load.paints > 0) std::printf(" (%.2f ms CPU each)", 10.0 * editorPercent(load) / paintsPerSecond);
    if (load.frames > 0)
        std::printf("  %.2f s of audio, %lld blocks late", double(load.frames) / kSampleRate,
                    static_cast<long long>(load.lateBlocks));
    std::printf("\n");
}

// The host's loop alone, no instance: the share every figure below includes;
// -1 on an error.
double measureLoopAlone(double seconds) {
    CEditorRig rig;
    CEditorLoad alone;
    if (failed(runEditorLoad(rig, seconds, nullptr, kBlock, alone), "the loop alone")) return -1.0;
    printLoad("host loop alone", alone);
    return editorPercent(alone);
}

// The editor at `scale` with the signal and then idle, less `loopPct`, the
// host's loop alone; false on an error.
bool measureScale(double scale, const CHostAudio& audio, double seconds, double loopPct,
                  std::vector<CFigure>& figures) {
    CEditorRig rig;
    double ms = 0.0;
    if (failed(rig.openPlugin(), "open the plug-in") || failed(rig.openView(&ms), "open the editor") ||
        failed(rig.setScale(scale), "set the scale"))
        return false;
    int32_t width = 0, height = 0;
    CWindowRenderer* renderer = rig.renderer();
    if (!renderer || !renderer->getNativeWindow() ||
        !rig.windows.frameSize(renderer->getNativeWindow()->id(), &width, &height)) {
        std::fprintf(stderr, "the editor has no window\n");
        return false;
    }

    CEditorLoad warm, load, settle, idle;
    if (failed(runEditorLoad(rig, kWarmSeconds, &audio, kBlock, warm), "warm-up") ||
        failed(runEditorLoad(rig, seconds, &audio, kBlock, load), "with audio") ||
        failed(runEditorLoad(rig, kSettleSeconds, nullptr, kBlock, settle), "settle") ||
        failed(runEditorLoad(rig, seconds, nullptr, kBlock, idle), "idle"))
        return false;

    char label[64];
    std::snprintf(label, sizeof label, "%dx%d scale %g, audio", width, height, scale);
    printLoad(label, load);
    // Fewer frames than the rate asks: the share at the full rate, supposing
    // each paint costs the same.
    double pct = editorPercent(load) - loopPct;
    const double paintsPerSecond = double(load.paints) / load.seconds;
    if (load.paints > 0 && paintsPerSecond < 0.9 * kFrameRate) {
        pct *= kFrameRate / paintsPerSecond;
        std::printf("  %-30s drew %.1f of %g frames a second: judged at the full rate, %.2f %%\n", "", paintsPerSecond,
                    kFrameRate, pct);
        std::strcat(label, " *");
    }
    figures.push_back({label, pct, kBudget.loadPct, "%"});
    std::snprintf(label, sizeof label, "%dx%d scale %g, idle", width, height, scale);
    printLoad(label, idle);
    figures.push_back({label, editorPercent(idle) - loopPct, kBudget.idlePct, "%"});
    return true;
}

// Opens the editor `opens` times after a warm-up open; false on an error.
bool measureOpens(int opens, std::vector<CFigure>& figures) {
    CEditorRig rig;
    if (failed(rig.openPlugin(), "open the plug-in")) return false;
    double first = 0.0;
    std::vector<double> ms;
    for (int i = -1; i < opens; ++i) {
        double t = 0.0;
        if (failed(rig.openView(&t), "open the editor")) return false;
        rig.editor.close();
        rig.turn(0.0);
        if (i < 0)
            first = t;
        else
            ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-30s median %.1f ms, fastest %.1f ms, slowest %.1f ms over %d opens (first %.1f ms)\n", "open",
                median(ms), ms.front(), ms.back(), opens, first);
    figures.push_back({"open (median)", median(ms), kBudget.openMs, "ms"});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8.0;
    int opens = 9;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--opens") && i + 1 < argc)
            opens = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_editor_load [--seconds S] [--opens N]\n");
            return 2;
        }
    }
    if (failed(startHostApplication(), "start")) return 1;

    // Two seconds of the default signal, repeated.
    const CHostAudio audio = makeDefaultSignal(kSampleRate, int64_t(2 * kSampleRate));
    std::printf("build type %s; the default signal at %g Hz in %d-frame blocks; %g s per measurement\n",
                QEL_BENCH_BUILD_TYPE, kSampleRate, kBlock, seconds);
    const double loopPct = measureLoopAlone(seconds);
    if (loopPct < 0.0) return 1;
    std::vector<CFigure> figures;
    for (double scale : {1.0, 2.0})
        if (!measureScale(scale, audio, seconds, loopPct, figures)) return 1;
    if (!measureOpens(opens, figures)) return 1;

    std::printf(
        "\nthe editor's share less the host's loop alone (%.2f %%; * at %g frames a second, from the "
        "frames drawn):\n%-32s %10s %10s\n",
        loopPct, kFrameRate, "figure", "measured", "budget");
    for (const CFigure& f : figures)
        std::printf("%-32s %7.2f %-2s %7.1f %-2s %s\n", f.name.c_str(), f.value, f.unit, f.budget, f.unit,
                    f.value < f.budget ? "within" : "OVER");
    return 0;
}
