// Cost of one 512-sample stereo block of a whole default instance at 48 kHz,
// as a fraction of real time: the application start-up loads the embedded
// description, a wrapper builds the instance (first program, default
// settings from an empty settings folder) and 10 s of 32-bit planar audio
// run through processBlock. The analysis taps are suspended while no one
// listens, so the instance runs without a listener and with one that listens
// to every analysis slot and pulls the records between blocks (the pulling is
// not timed). Each round runs one pass of an instance fed silence, one of an
// instance fed deterministic pink noise, then the peers.
// The peers, measured in the same run, are the x42 true-peak + RMS stereo
// meter, the x42 EBU R128 meter and the LSP two-channel spectrum analyser
// under `lv2bench -b 512 -n 480000`, which feeds them silence; without
// lv2bench or a plug-in that peer is skipped.
// Counters: "us_per_block" and "rt" (our cost on silence, per block and as a
// fraction of real time), "rt_pink" (on pink noise), "records" (analysis
// records pulled per pass), per peer its fraction ("x42_tp_rms",
// "x42_ebur128", "lsp_analyzer_x2"), the headline "ratio_*" (ours on silence
// / theirs: the same input) and beside it "ratio_pink_*" (ours on pink noise
// / theirs on silence). Medians over the rounds. With all three peers
// present, "ratio_sum" and "ratio_pink_sum" compare ours with the three
// summed: least, median and greatest of the rounds' ratios (each round's pass
// over the sum of that round's peer runs).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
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

using namespace qel;
using benchutil::check;
using instancebench::CBenchWrapper;
using instancebench::countRecords;
using instancebench::kSlots;

namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr int32_t kFrames = 480000;
// As lv2bench runs them: whole blocks only.
constexpr int32_t kBlocks = kFrames / kBlock;
constexpr double kSeconds = kBlocks * kBlock / kRate;
constexpr int32_t kPasses = 5;
// Records are pulled about 30 times a second.
constexpr int32_t kPullEvery = 3;
// A listened instance: at most this share of the three peers' time summed
// (the median round, on silence as the peers get).
constexpr double kGoalSum = 0.25;

const char* const kTpRmsUri = "http://gareus.org/oss/lv2/meters#TPnRMSstereo";
const char* const kEbuUri = "http://gareus.org/oss/lv2/meters#EBUr128";
const char* const kLspUri = "http://lsp-plug.in/plugins/lv2/spectrum_analyzer_x2";

// The plug-in module's start-up, once.
bool startApplication() {
    return instancebench::startApplication([] { return 0; });
}

// One lv2bench run of `uri` as a fraction of real time; negative when
// lv2bench or the plug-in is missing.
double peerFraction(const char* uri) {
    static const bool present = std::system("command -v lv2bench >/dev/null 2>&1") == 0;
    if (!present) return -1.0;
    char command[256];
    std::snprintf(command, sizeof command, "lv2bench -b %d -n %d '%s' 2>/dev/null", kBlock, kFrames, uri);
    FILE* pipe = popen(command, "r");
    if (!pipe) return -1.0;
    // Each line: the seconds the plug-in's blocks took, then its URI.
    double result = -1.0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        double seconds = 0.0;
        char name[400] = {};
        if (std::sscanf(line, "%lf %399s", &seconds, name) == 2 && std::strcmp(name, uri) == 0 && seconds > 0.0)
            result = seconds / kSeconds;
    }
    pclose(pipe);
    return result;
}

using benchutil::median;

// One instance fed one input: built by a wrapper, processing started, every
// analysis slot listened when asked.
class CInstanceRun {
public:
    CInstanceRun(bool listener, bool silence) : m_listener(listener) {
        if (!check(m_wrapper.init(), "instance")) return;
        m_wrapper.setSampleRate(kRate);
        m_wrapper.setChannelCounts(2, 2, 0);
        m_wrapper.finishInit();
        m_wrapper.startProcessing();
        m_viz = m_wrapper.getVizCollector();
        if (listener)
            for (const char* slot : kSlots) m_viz->listenSlot(m_viz->acquireSlot(CString(slot)));
        for (int ch = 0; ch < 2; ++ch)
            m_in[ch] = silence ? std::vector<float>(kFrames, 0.0f)
                               : instancebench::pinkNoise(kFrames, 0x9e3779b97f4a7c15ull + ch);
        m_ready = true;
    }
    ~CInstanceRun() {
        if (m_ready) m_wrapper.stopProcessing();
    }
    CInstanceRun(const CInstanceRun&) = delete;
    CInstanceRun& operator=(const CInstanceRun&) = delete;

    bool ready() const { return m_ready; }

    // One pass over the 10 s; returns its seconds, the pulled records added
    // to `records`.
    double pass(int64_t& records) {
        double total = 0.0;
        void* outputs[2] = {m_out[0].data(), m_out[1].data()};
        for (int32_t b = 0; b < kBlocks; ++b) {
            const void* inputs[2] = {m_in[0].data() + size_t(b) * kBlock, m_in[1].data() + size_t(b) * kBlock};
            const auto t0 = std::chrono::steady_clock::now();
            m_wrapper.processBlock(inputs, outputs, kBlock);
            const auto t1 = std::chrono::steady_clock::now();
            total += std::chrono::duration<double>(t1 - t0).count();
            if (m_listener && b % kPullEvery == kPullEvery - 1) {
                const int32_t n = countRecords(m_viz);
                records += n > 0 ? n : 0;
            }
        }
        benchmark::DoNotOptimize(m_out[0][0]);
        return total;
    }

private:
    bool m_listener;
    bool m_ready = false;
    CBenchWrapper m_wrapper;
    CAudioVizCollector* m_viz = nullptr;
    std::vector<float> m_in[2];
    std::vector<float> m_out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
};

void BM_DefaultInstance(benchmark::State& state) {
    const bool listener = state.range(0) != 0;
    if (!startApplication()) {
        state.SkipWithError("the application did not start");
        return;
    }
    // The peers get silence from lv2bench: the headline feeds ours silence
    // too; pink noise runs beside it.
    CInstanceRun quiet(listener, true);
    CInstanceRun pink(listener, false);
    if (!quiet.ready() || !pink.ready()) {
        state.SkipWithError("the instance could not be built");
        return;
    }
    int64_t warmRecords = 0;
    quiet.pass(warmRecords);
    pink.pass(warmRecords);
    if (listener && warmRecords == 0) {
        state.SkipWithError("the listener received no analysis records");
        return;
    }

    std::vector<double> ours, oursPink, tpRms, ebu, lsp, sumRatio, sumRatioPink;
    int64_t records = 0;
    for (auto _ : state) {
        const double seconds = quiet.pass(records);
        state.SetIterationTime(seconds);
        ours.push_back(seconds / kSeconds);
        oursPink.push_back(pink.pass(records) / kSeconds);
        const double a = peerFraction(kTpRmsUri);
        const double b = peerFraction(kEbuUri);
        const double c = peerFraction(kLspUri);
        if (a > 0.0) tpRms.push_back(a);
        if (b > 0.0) ebu.push_back(b);
        if (c > 0.0) lsp.push_back(c);
        if (a > 0.0 && b > 0.0 && c > 0.0) {
            sumRatio.push_back(ours.back() / (a + b + c));
            sumRatioPink.push_back(oursPink.back() / (a + b + c));
        }
    }

    const double rt = median(ours);
    const double rtPink = median(oursPink);
    state.counters["us_per_block"] = rt * kBlock / kRate * 1e6;
    state.counters["rt"] = rt;
    state.counters["rt_pink"] = rtPink;
    state.counters["records"] = static_cast<double>(records) / static_cast<double>(2 * state.iterations());
    const struct {
        const char* name;
        const char* ratio;
        const char* ratioPink;
        const std::vector<double>& runs;
    } peers[] = {{"x42_tp_rms", "ratio_tp_rms", "ratio_pink_tp_rms", tpRms},
                 {"x42_ebur128", "ratio_ebur128", "ratio_pink_ebur128", ebu},
                 {"lsp_analyzer_x2", "ratio_lsp", "ratio_pink_lsp", lsp}};
    for (const auto& p : peers) {
        if (p.runs.size() != ours.size()) continue;
        const double theirs = median(p.runs);
        state.counters[p.name] = theirs;
        state.counters[p.ratio] = rt / theirs;
        state.counters[p.ratioPink] = rtPink / theirs;
    }
    if (sumRatio.size() != ours.size()) return;
    const struct {
        const char* name;
        const std::vector<double>& runs;
    } sums[] = {{"ratio_sum", sumRatio}, {"ratio_pink_sum", sumRatioPink}};
    for (const auto& r : sums) {
        const std::string name = r.name;
        state.counters[name + "_min"] = *std::min_element(r.runs.begin(), r.runs.end());
        state.counters[name] = median(r.runs);
        state.counters[name + "_max"] = *std::max_element(r.runs.begin(), r.runs.end());
    }
    if (!listener) return;
    const auto& c = state.counters;
    std::printf(
        "listened, ours / the three peers summed: %.3f / %.3f / %.3f on silence, %.3f / %.3f / %.3f on pink noise "
        "(min / median / max of %zu rounds); goal %.2f: %s\n",
        c.at("ratio_sum_min").value, c.at("ratio_sum").value, c.at("ratio_sum_max").value,
        c.at("ratio_pink_sum_min").value, c.at("ratio_pink_sum").value, c.at("ratio_pink_sum_max").value,
        sumRatio.size(), kGoalSum, c.at("ratio_sum").value <= kGoalSum ? "met" : "missed");
}

BENCHMARK(BM_DefaultInstance)
    ->ArgName("listener")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(kPasses)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("build type: %s\n", QEL_BENCH_BUILD_TYPE);
    std::printf("%d blocks of %d frames at %.0f Hz (%.3f s) per pass\n", kBlocks, kBlock, kRate, kSeconds);
    std::printf("goal: a listened instance at most %.2f of the three peers summed (the median round on silence)\n",
                kGoalSum);
    for (const char* uri : {kTpRmsUri, kEbuUri, kLspUri})
        if (peerFraction(uri) < 0.0) std::printf("peer skipped (no lv2bench or no plug-in): %s\n", uri);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
