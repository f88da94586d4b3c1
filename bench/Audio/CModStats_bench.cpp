// Cost of one 512-sample block at 48 kHz through the true-peak statistics and
// the K-weighted loudness statistics, one worker per channel, with 2 and 16
// channels. The peer, timed alternately on the same data in the same run, is
// a plain loop over the same samples: the sample peak for the true-peak
// worker, the mean square for the loudness worker. Counters: "us_per_block"
// (the workers), "peer_us" and "ratio" (workers / peer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModStatsPeak.h"
#include "Audio/Processes/CModStatsRMS.h"
#include "Core/CMemPool.h"
#include "fft/FFT.h"

using namespace qel;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int32_t kBlocks = 400;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One channel's input and its worker, prepared as the terminal does it.
template <class Module>
struct Channel {
    std::vector<double> samples;
    CAudioChannelDesc desc{};
    std::unique_ptr<Module> worker;

    Channel(int32_t index, CSampleBufferPool* pool, const CAudioParamStorage* ebu) : samples(kBlock) {
        for (int32_t i = 0; i < kBlock; ++i)
            samples[size_t(i)] = 0.8 * std::sin(0.031 * (i + 1) * (index + 1)) + 0.1 * std::sin(0.71 * i);
        desc.buffer = samples.data();
        worker.reset(new Module());
        Module& m = *worker;
        m.bufferPool = pool;
        m.sampleRate = kRate;
        m.blockLength = kBlock;
        m.inputs[0] = &desc;
        m.inputCount = 1;
        m.init();
        if (ebu) m.params[3].storage = ebu;
        m.prepareNeeded = true;
        for (CModParam& p : m.params) p.changed = true;
        m.prepare();
        m.prepareNeeded = false;
        for (CModParam& p : m.params) p.changed = false;
    }
};

double peerPeak(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    return peak;
}

double peerMeanSquare(const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return sum / double(x.size());
}

template <class Module>
void runBench(benchmark::State& state, bool loudness, double (*peer)(const std::vector<double>&)) {
    fft::fftInit();
    const int32_t channels = static_cast<int32_t>(state.range(0));
    CSampleBufferPool pool;
    CAudioParamStorage ebu;
    ebu.reset(1, CAudioParamStorage::kNumber, false, false);
    ebu.storeValue(0, 0, 0, 1.0);
    std::vector<std::unique_ptr<Channel<Module>>> chans;
    for (int32_t c = 0; c < channels; ++c) chans.emplace_back(new Channel<Module>(c, &pool, loudness ? &ebu : nullptr));
    double total = 0.0, peerTotal = 0.0, sink = 0.0;
    int64_t blocks = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t b = 0; b < kBlocks; ++b)
            for (auto& c : chans) c->worker->process();
        const auto t1 = std::chrono::steady_clock::now();
        for (int32_t b = 0; b < kBlocks; ++b)
            for (auto& c : chans) sink += peer(c->samples);
        const auto t2 = std::chrono::steady_clock::now();
        total += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        blocks += kBlocks;
        state.SetIterationTime(seconds(t0, t1));
    }
    benchmark::DoNotOptimize(sink);
    state.counters["us_per_block"] = total * 1e6 / double(blocks);
    state.counters["peer_us"] = peerTotal * 1e6 / double(blocks);
    state.counters["ratio"] = peerTotal > 0.0 ? total / peerTotal : 0.0;
}

void BM_TruePeakStats(benchmark::State& state) { runBench<CModStatsPeakModule>(state, false, peerPeak); }
void BM_LoudnessStats(benchmark::State& state) { runBench<CModStatsRMSModule>(state, true, peerMeanSquare); }

}  // namespace

BENCHMARK(BM_TruePeakStats)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LoudnessStats)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
