// The editor's cost on the headless window service, the plug-in run
// in-process as the snapshot mode runs it (tools/vst3host), the interface's
// loop turning every 10 ms on the real clock as a host's loop does.
//
// For pixel scales 1 and 2 (850 x 620 and 1700 x 1240 device pixels): the
// default signal (stereo, 48 kHz) fed through the instance in 512-frame
// blocks at the real-time pace on an audio thread of its own, the editor
// drawing the moving spectrum at its frame rate, in several rounds; then,
// after the audio stops and the fades end, the same editor idle in as many
// rounds. The CPU time of the whole process per wall second, as a share of
// one core, less the audio thread's own (measured on that thread): "editor"
// is the loop thread and the other threads, the pooled paint workers. The
// figures judged take away the host's loop turning alone with no instance
// (the median of as many rounds, measured first), which every host pays with
// or without the editor. Then the editor's open time (createView, attach and
// the first paint): the first open of the process, in a fresh process each
// (fonts and image sets are inflated on first use), and the later opens of
// one process after one warm-up open.
//
// Prints each figure's least, median and greatest round or open beside its
// goal and whether the median is within; a figure over its goal is reported,
// not failed.
//
// bench_editor_load [--seconds S] [--rounds R] [--opens N]: S seconds per
// round (default 3), R rounds per measurement (default 5, at least 5), N
// fresh processes and N later opens (default 9, at least 5).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

using namespace qel;
using namespace qel::host;

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlock = 512;
// Audio before the measurement, so that the spectrum moves from its start.
constexpr double kWarmSeconds = 1.0;
// Interface time after the audio, for the fades to end before idling.
constexpr double kSettleSeconds = 2.0;

// The goals: the editor's CPU share of one core with audio at scales 1 and 2
// and idle (per cent), the first open of a process and the later opens (ms).
struct CGoals {
    double loadPct1, loadPct2, idlePct, firstOpenMs, openMs;
};
constexpr CGoals kGoal{4.0, 8.0, 2.0, 200.0, 50.0};
constexpr int kMinRounds = 5;
// Fewest fresh processes and later opens measured.
constexpr int kMinOpens = 5;
// The frame rate the goals with audio hold for: the editor's default.
constexpr double kFrameRate = 40.0;

// A figure over rounds or opens, judged by its median.
struct CFigure {
    std::string name;
    std::vector<double> values;
    double goal;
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

// The host's loop alone, no instance, over `rounds` rounds: the median share
// every figure below includes; -1 on an error.
double measureLoopAlone(double seconds, int rounds) {
    CEditorRig rig;
    std::vector<double> pct;
    for (int i = 0; i < rounds; ++i) {
        CEditorLoad alone;
        if (failed(runEditorLoad(rig, seconds, nullptr, kBlock, alone), "the loop alone")) return -1.0;
        printLoad("host loop alone", alone);
        pct.push_back(editorPercent(alone));
    }
    return median(pct);
}

// The editor at `scale`, `rounds` rounds with the signal and then as many
// idle, less `loopPct`, the host's loop alone; false on an error.
bool measureScale(double scale, const CHostAudio& audio, double seconds, int rounds, double loopPct,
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

    char label[64];
    std::snprintf(label, sizeof label, "%dx%d scale %g, audio", width, height, scale);
    CFigure load{label, {}, scale > 1.0 ? kGoal.loadPct2 : kGoal.loadPct1, "%"};
    std::snprintf(label, sizeof label, "%dx%d scale %g, idle", width, height, scale);
    CFigure idle{label, {}, kGoal.idlePct, "%"};
    bool slow = false;
    CEditorLoad warm, settle;
    if (failed(runEditorLoad(rig, kWarmSeconds, &audio, kBlock, warm), "warm-up")) return false;
    for (int i = 0; i < rounds; ++i) {
        CEditorLoad round;
        if (failed(runEditorLoad(rig, seconds, &audio, kBlock, round), "with audio")) return false;
        printLoad(load.name.c_str(), round);
        // Fewer frames than the rate asks: the share at the full rate,
        // supposing each paint costs the same.
        double pct = editorPercent(round) - loopPct;
        const double paintsPerSecond = double(round.paints) / round.seconds;
        if (round.paints > 0 && paintsPerSecond < 0.9 * kFrameRate) {
            pct *= kFrameRate / paintsPerSecond;
            std::printf("  %-30s drew %.1f of %g frames a second: judged at the full rate, %.2f %%\n", "",
                        paintsPerSecond, kFrameRate, pct);
            slow = true;
        }
        load.values.push_back(pct);
    }
    if (slow) load.name += " *";
    if (failed(runEditorLoad(rig, kSettleSeconds, nullptr, kBlock, settle), "settle")) return false;
    for (int i = 0; i < rounds; ++i) {
        CEditorLoad round;
        if (failed(runEditorLoad(rig, seconds, nullptr, kBlock, round), "idle")) return false;
        printLoad(idle.name.c_str(), round);
        idle.values.push_back(editorPercent(round) - loopPct);
    }
    figures.push_back(load);
    figures.push_back(idle);
    return true;
}

// In a child process: the plug-in opened and its editor opened once; prints
// the open time in ms. Exit status 1 on an error.
int firstOpenChild() {
    if (failed(startHostApplication(), "start")) return 1;
    CEditorRig rig;
    double ms = 0.0;
    if (failed(rig.openPlugin(), "open the plug-in") || failed(rig.openView(&ms), "open the editor")) return 1;
    std::printf("%.3f\n", ms);
    return 0;
}

// The editor's first open in a fresh process of this program (ms); negative
// when the run failed.
double runFirstOpenChild() {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe", mode[] = "--first-open-child";
    char* argv[] = {self, mode, nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[64];
    for (ssize_t n; started == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

// The first open in `opens` fresh processes, then `opens` later opens of one
// process after a warm-up open; false on an error.
bool measureOpens(int opens, std::vector<CFigure>& figures) {
    std::vector<double> firsts;
    for (int i = 0; i < opens; ++i) {
        const double ms = runFirstOpenChild();
        if (ms < 0.0) {
            std::fprintf(stderr, "the first open in a fresh process failed\n");
            return false;
        }
        firsts.push_back(ms);
    }
    CEditorRig rig;
    if (failed(rig.openPlugin(), "open the plug-in")) return false;
    std::vector<double> ms;
    for (int i = -1; i < opens; ++i) {
        double t = 0.0;
        if (failed(rig.openView(&t), "open the editor")) return false;
        rig.editor.close();
        rig.turn(0.0);
        if (i >= 0) ms.push_back(t);
    }
    std::printf("  %-30s %zu fresh processes, %zu later opens after a warm-up open\n", "open", firsts.size(),
                ms.size());
    figures.push_back({"first open, fresh process", firsts, kGoal.firstOpenMs, "ms"});
    figures.push_back({"later opens", ms, kGoal.openMs, "ms"});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--first-open-child")) return firstOpenChild();
    double seconds = 3.0;
    int rounds = kMinRounds;
    int opens = 9;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(kMinRounds, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--opens") && i + 1 < argc)
            opens = std::max(kMinOpens, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_editor_load [--seconds S] [--rounds R] [--opens N]\n");
            return 2;
        }
    }
    if (failed(startHostApplication(), "start")) return 1;

    // Two seconds of the default signal, repeated.
    const CHostAudio audio = makeDefaultSignal(kSampleRate, int64_t(2 * kSampleRate));
    std::printf("build type %s; the default signal at %g Hz in %d-frame blocks; %d rounds of %g s per measurement\n",
                QEL_BENCH_BUILD_TYPE, kSampleRate, kBlock, rounds, seconds);
    const double loopPct = measureLoopAlone(seconds, rounds);
    if (loopPct < 0.0) return 1;
    std::vector<CFigure> figures;
    for (double scale : {1.0, 2.0})
        if (!measureScale(scale, audio, seconds, rounds, loopPct, figures)) return 1;
    if (!measureOpens(opens, figures)) return 1;

    std::printf(
        "\nthe editor's share less the host's loop alone (median %.2f %%; * at %g frames a second, from the "
        "frames drawn), over the rounds and the opens:\n%-32s %9s %9s %9s %9s\n",
        loopPct, kFrameRate, "figure", "min", "median", "max", "goal");
    for (const CFigure& f : figures) {
        const double m = median(f.values);
        const auto [least, most] = std::minmax_element(f.values.begin(), f.values.end());
        std::printf("%-32s %6.2f %-2s %6.2f %-2s %6.2f %-2s %6.1f %-2s %s\n", f.name.c_str(), *least, f.unit, m, f.unit,
                    *most, f.unit, f.goal, f.unit, m <= f.goal ? "within" : "OVER");
    }
    return 0;
}
