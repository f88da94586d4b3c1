// The largest blocks of the plug-in with its editor open while the user or
// the host changes programs and metering types: the plug-in run in-process
// on the headless window service as the command-line host's input mode runs
// it, the interface's loop turning every 10 ms on the real clock, the default
// signal fed through the VST3 processor in 256-frame blocks at 48 kHz at the
// real-time pace on an audio thread of its own. Each block is timed on that
// thread's CPU clock and on the wall clock.
//
// Cases, each run on a fresh instance:
// - "steady": no change (for scale);
// - "editor menu": every program of the editor's Presets menu, session and
//   factory, one every 120 ms, the editor's edits handed back in the next
//   block as hosts do;
// - "host program": every program through the host's program-change
//   parameter in the block's queue, one every 120 ms;
// - "meter type held": a "Meterin" point of the same value in every block;
// - "meter type moving": a "Meterin" point in every block, the value moving
//   to another of four metering types every 100 ms;
// in both, the host converts its plain value on the audio thread
// (plainParamToNormalized), timed with the block.
//
// Prints, as percentages of the block's real-time budget, each case's least,
// median and most of the runs' largest block on CPU time and on wall time,
// and the median run's median block, then each case's median run's largest
// block on CPU time beside the goal (at most 25 %); a figure over its goal is
// reported, not failed. On a busy machine the largest blocks come out higher.
//
// bench_editor_blocks [--runs N]: N runs per case (default 5, at least 3).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../Audio/BenchUtil.h"
#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "HostAnalyse.h"
#include "HostInput.h"
#include "HostObjects.h"
#include "HostRig.h"
#include "Signal.h"
#include "UI/CWindowRenderer.h"

using namespace qel;
using namespace qel::host;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 256;
constexpr double kBudget = kFrames / kRate;
constexpr double kGoalPct = 25.0;
constexpr int kMinRuns = 3;
// Interface time before the changes, and between two programs.
constexpr double kWarmSeconds = 0.3;
constexpr double kProgramSeconds = 0.12;
constexpr double kSteadySeconds = 2.0;
constexpr double kMeterSeconds = 2.0;
constexpr int64_t kBlocksPerMeterType = int64_t(0.1 * kRate / kFrames);

// True when `e` holds an error, which is printed with `what`.
bool failed(CErrorTrace* e, const char* what) { return !benchutil::check(e, what); }

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The host's changes of one block (the queues, before the block).
using Automation = std::function<void(CHostParamChanges&, int64_t block)>;

// A host's audio thread: blocks at the real-time pace until stopped, each
// timed; the editor's edits handed back in the next block, kept as plain
// values and converted on this thread (timed with the block) as hosts that
// keep plain values do.
class CTimedAudio {
public:
    CTimedAudio(CProcessRig& process, vst::IEditController* controller, vst::IAudioProcessor* processor,
                Automation automate)
        : m_process(process), m_controller(controller), m_processor(processor), m_automate(std::move(automate)) {
        m_thread = std::thread([this] { run(); });
    }
    ~CTimedAudio() { stop(); }
    CTimedAudio(const CTimedAudio&) = delete;
    CTimedAudio& operator=(const CTimedAudio&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void echo(const std::vector<CHostCall>& calls) {
        std::vector<CHostCall> plain = calls;
        for (CHostCall& c : plain) c.value = m_controller->normalizedParamToPlain(vst::ParamID(c.id), c.value);
        m_echoes.take(plain);
    }

    std::vector<double> cpu, wall;
    // Blocks timed so far.
    std::atomic<size_t> done{0};
    bool failed = false;

private:
    void run() {
        cpu.reserve(1 << 16);
        wall.reserve(1 << 16);
        const Clock::time_point start = Clock::now();
        for (int64_t block = 0; !m_stop; ++block) {
            m_echoes.queueInto(*m_process.changes);
            const vst::int32 echoed = m_process.changes->getParameterCount();
            // The host's automation (its conversions on this thread) is timed
            // with the block.
            const double c0 = threadSeconds();
            const Clock::time_point t0 = Clock::now();
            convertEchoes(echoed);
            if (m_automate) m_automate(*m_process.changes, block);
            if (m_process.process(m_processor, kFrames) != vst::kResultOk) {
                failed = true;
                return;
            }
            const Clock::time_point t1 = Clock::now();
            cpu.push_back(threadSeconds() - c0);
            wall.push_back(std::chrono::duration<double>(t1 - t0).count());
            done.store(cpu.size());
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>((block + 1) * kBudget)));
        }
    }

    // The first `count` queues hold the echoes.
    void convertEchoes(vst::int32 count) {
        for (vst::int32 q = 0; q < count; ++q) {
            auto* queue = static_cast<CHostParamQueue*>(m_process.changes->getParameterData(q));
            for (CHostParamQueue::Point& point : queue->points)
                point.value = m_controller->plainParamToNormalized(queue->getParameterId(), point.value);
        }
    }

    CProcessRig& m_process;
    vst::IEditController* m_controller;
    vst::IAudioProcessor* m_processor;
    Automation m_automate;
    std::atomic<bool> m_stop{false};
    CHostEchoes m_echoes;
    std::thread m_thread;
};

enum class Case { steady, editorMenu, hostProgram, meterHeld, meterMoving };

struct CCase {
    Case kind;
    const char* name;
    bool judged;
};

const CCase kCases[] = {
    {Case::steady, "steady", false},
    {Case::editorMenu, "editor menu", true},
    {Case::hostProgram, "host program", true},
    {Case::meterHeld, "meter type held", true},
    {Case::meterMoving, "meter type moving", true},
};

// One run's figures, as percentages of the budget.
struct CRun {
    double cpuMax = 0.0, wallMax = 0.0, cpuMedian = 0.0;
    size_t blocks = 0;
};

void turnFor(CEditorRig& rig, double seconds) {
    for (double t = 0.0; t < seconds; t += 0.01) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rig.turn(0.01);
    }
}

// The first parameter whose flags hold `flag` or whose title is `title`.
bool findParameter(vst::IEditController* controller, vst::int32 flag, const char* title, vst::ParameterInfo& out) {
    for (vst::int32 i = 0; i < controller->getParameterCount(); ++i) {
        vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != vst::kResultOk) continue;
        if ((flag && (info.flags & flag)) || (title && narrow(info.title, 128) == title)) {
            out = info;
            return true;
        }
    }
    return false;
}

// Four values of the parameter from across its range, each naming another
// metering type.
std::vector<double> meterTypes(vst::IEditController* controller, vst::ParamID id) {
    std::vector<double> every;
    std::string last;
    for (int i = 0; i <= 1000; ++i) {
        vst::String128 name{};
        if (controller->getParamStringByValue(id, i / 1000.0, name) != vst::kResultOk) continue;
        if (narrow(name, 128) != last) every.push_back(i / 1000.0);
        last = narrow(name, 128);
    }
    std::vector<double> types;
    if (every.size() < 4) return types;
    for (size_t k = 0; k < 4; ++k) types.push_back(every[k * (every.size() - 1) / 3]);
    return types;
}

bool runCase(const CCase& c, const CHostAudio& signal, CRun& out) {
    CEditorRig rig;
    double ms = 0.0;
    if (failed(rig.openPlugin(), "open the plug-in") || failed(rig.openView(&ms), "open the editor")) return false;
    vst::IEditController* controller = rig.plugin.controller;
    vst::ParameterInfo program{}, meter{};
    if (!findParameter(controller, vst::ParameterInfo::kIsProgramChange, nullptr, program) ||
        !findParameter(controller, 0, "Meterin", meter)) {
        std::fprintf(stderr, "the program or the metering-type parameter is missing\n");
        return false;
    }
    const std::vector<double> types = meterTypes(controller, meter.id);
    if (types.empty()) {
        std::fprintf(stderr, "fewer than four metering types\n");
        return false;
    }
    CObject* list = findInputObject(rig.renderer(), "ui.main-window.c.title-bar.button-presets.dynlist-presets");
    vst::ProgramListInfo info{};
    if (!list || rig.plugin.units->getProgramListInfo(0, info) != vst::kResultOk) {
        std::fprintf(stderr, "the editor's Presets menu or the program list is missing\n");
        return false;
    }

    // Host program changes are asked for by the main side, queued by the
    // audio thread at its next block.
    std::atomic<int32_t> askedProgram{-1};
    Automation automate;
    const vst::ParamID meterId = meter.id, programId = program.id;
    const int32_t steps = program.stepCount;
    if (c.kind == Case::hostProgram)
        automate = [&askedProgram, programId, steps](CHostParamChanges& changes, int64_t) {
            const int32_t p = askedProgram.exchange(-1);
            vst::int32 index = 0;
            if (p >= 0 && steps > 0) changes.queue(programId).addPoint(0, double(p) / steps, index);
        };
    // Hosts that keep plain values convert each point on the audio thread.
    std::vector<double> plains;
    for (double t : types) plains.push_back(controller->normalizedParamToPlain(meter.id, t));
    if (c.kind == Case::meterHeld)
        automate = [controller, meterId, &plains](CHostParamChanges& changes, int64_t) {
            vst::int32 index = 0;
            changes.queue(meterId).addPoint(0, controller->plainParamToNormalized(meterId, plains[1]), index);
        };
    if (c.kind == Case::meterMoving)
        automate = [controller, meterId, &plains](CHostParamChanges& changes, int64_t block) {
            vst::int32 index = 0;
            const double plain = plains[size_t(block / kBlocksPerMeterType) % plains.size()];
            changes.queue(meterId).addPoint(0, controller->plainParamToNormalized(meterId, plain), index);
        };

    CProcessRig process(signal, kFrames, false);
    if (failed(process.start(rig.plugin.processor, rig.plugin.component), "start processing")) return false;
    size_t first = 0;
    {
        CTimedAudio audio(process, controller, rig.plugin.processor, automate);
        turnFor(rig, kWarmSeconds);
        first = audio.done.load();
        switch (c.kind) {
            case Case::steady:
                turnFor(rig, kSteadySeconds);
                break;
            case Case::editorMenu:
                for (int32_t listId : {1, 2})
                    for (int32_t index = 0; index < info.programCount; ++index) {
                        CAttrMap attrs;
                        attrs.setInt("list-id", listId);
                        attrs.setInt("index", index);
                        if (failed(list->runEvent(CString("activate-preset"), &attrs), "choose a program"))
                            return false;
                        turnFor(rig, 0.02);
                        audio.echo(rig.plugin.handler->takeCalls());
                        turnFor(rig, kProgramSeconds - 0.02);
                    }
                break;
            case Case::hostProgram:
                for (int32_t round = 0; round < 2; ++round)
                    for (int32_t p = 0; p <= steps; ++p) {
                        askedProgram = (p + 1) % (steps + 1);
                        turnFor(rig, kProgramSeconds);
                    }
                break;
            case Case::meterHeld:
            case Case::meterMoving:
                turnFor(rig, kMeterSeconds);
                break;
        }
        audio.stop();
        if (audio.failed || audio.cpu.size() <= first) {
            std::fprintf(stderr, "the blocks failed\n");
            return false;
        }
        const std::vector<double> cpu(audio.cpu.begin() + long(first), audio.cpu.end());
        const std::vector<double> wall(audio.wall.begin() + long(first), audio.wall.end());
        const double pct = 100.0 / kBudget;
        out.cpuMax = pct * *std::max_element(cpu.begin(), cpu.end());
        out.wallMax = pct * *std::max_element(wall.begin(), wall.end());
        out.cpuMedian = pct * median(cpu);
        out.blocks = cpu.size();
    }
    process.stop(rig.plugin.processor, rig.plugin.component);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(kMinRuns, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_editor_blocks [--runs N]\n");
            return 2;
        }
    }
    if (failed(startHostApplication(), "start")) return 1;
    const CHostAudio signal = makeDefaultSignal(kRate, int64_t(kRate));
    std::printf(
        "build type %s; the default signal at %g Hz in %d-frame blocks (budget %.0f us), editor open; %d runs "
        "per case\n",
        QEL_BENCH_BUILD_TYPE, kRate, kFrames, 1e6 * kBudget, runs);
    std::printf("%-18s %6s  %-26s  %-26s  %8s\n", "case", "blocks", "largest block, CPU (%)", "largest block, wall (%)",
                "median");
    std::printf("%-18s %6s  %8s %8s %8s  %8s %8s %8s  %8s\n", "", "", "min", "median", "max", "min", "median", "max",
                "CPU (%)");
    std::vector<std::pair<const CCase*, double>> judged;
    for (const CCase& c : kCases) {
        std::vector<double> cpuMax, wallMax, cpuMedian;
        size_t blocks = 0;
        for (int r = 0; r < runs; ++r) {
            CRun run;
            if (!runCase(c, signal, run)) return 1;
            cpuMax.push_back(run.cpuMax);
            wallMax.push_back(run.wallMax);
            cpuMedian.push_back(run.cpuMedian);
            blocks = run.blocks;
        }
        const auto [cpuLeast, cpuMost] = std::minmax_element(cpuMax.begin(), cpuMax.end());
        const auto [wallLeast, wallMost] = std::minmax_element(wallMax.begin(), wallMax.end());
        std::printf("%-18s %6zu  %8.1f %8.1f %8.1f  %8.1f %8.1f %8.1f  %8.2f\n", c.name, blocks, *cpuLeast,
                    median(cpuMax), *cpuMost, *wallLeast, median(wallMax), *wallMost, median(cpuMedian));
        if (c.judged) judged.emplace_back(&c, median(cpuMax));
    }
    std::printf("\nthe median run's largest block on CPU time, in %% of the budget, beside the goal:\n");
    for (const auto& [c, figure] : judged)
        std::printf("%-18s %6.1f %%   goal %4.0f %%   %s\n", c->name, figure, kGoalPct,
                    figure <= kGoalPct ? "within" : "OVER");
    return 0;
}
