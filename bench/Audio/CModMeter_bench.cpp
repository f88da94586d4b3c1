// Cost of one 512-sample block at 48 kHz through the level meter (per-channel
// workers, 30 postings a second, no listener), with 2 and 16 channels. The
// peer, timed alternately on the same data in the same run, is a plain loop
// doing the meter's per-sample arithmetic: the smoothed mean square, the
// display with release and the peak. Counters: "us_per_block" (the meter),
// "peer_us" and "ratio" (meter / peer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "BenchUtil.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"

extern const unsigned char tesk_desc_meter_bench[];

using namespace qel;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

using benchutil::check;

CObject* sharedRoot() { return benchutil::sharedRoot(tesk_desc_meter_bench); }

class CMeterRun {
public:
    explicit CMeterRun(int32_t channels) : m_channels(channels) {
        auto* d = dynamic_cast<CAudioProcessDefBase*>(sharedRoot()->findObject("shared::bench.meter"));
        if (!d ||
            !check(d->createProcess(&m_meter, "plugin.modMeterOut", nullptr, nullptr, 0, 0, &m_pool, false, false),
                   "meter"))
            return;
        m_input = m_meter->addOutputLink(0, 0);
        std::vector<CAudioChannelDesc> format;
        for (int32_t c = 0; c < channels; ++c) format.push_back(CAudioChannelDesc{c, 0, 0, 0, nullptr, nullptr});
        m_input->setFormat(format.data(), channels, kRate);
        m_in.assign(channels, std::vector<double>(kBlock));
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < kBlock; ++i) m_in[c][i] = std::sin(0.001 * (i + 1) * (c + 1));
        m_state.assign(channels, {0.0, 0.0, 0.0});
        const double c = std::cos(2 * 3.14159265358979323846 / kRate / (0.15 * 1.362));
        m_k = c - 1 + std::sqrt((2 - c) * (2 - c) - 1);
    }
    ~CMeterRun() { delete m_meter; }
    CMeterRun(const CMeterRun&) = delete;
    CMeterRun& operator=(const CMeterRun&) = delete;

    bool valid() const { return m_meter && m_input; }

    void runMeter() {
        for (int32_t c = 0; c < m_channels; ++c) {
            auto* block = static_cast<double*>(sampleBufferAcquire(&m_pool, kBlock * sizeof(double)));
            std::memcpy(block, m_in[c].data(), kBlock * sizeof(double));
            m_input->findEntry(c)->buffer = block;
        }
        m_input->blockLength = kBlock;
        m_meter->process();
    }

    void runPeer() {
        for (int32_t c = 0; c < m_channels; ++c) {
            const double* x = m_in[c].data();
            double power = m_state[c][0], display = m_state[c][1], peak = m_state[c][2];
            for (int32_t i = 0; i < kBlock; ++i) {
                const double s = x[i] * x[i];
                peak = std::max(peak, s);
                power += (s - power) * m_k;
                display = power > display ? power : display + (power - display) * m_k;
                peak = std::max(peak, display);
            }
            m_state[c] = {power, display, peak};
        }
    }

    double peerState() const { return m_state[m_channels - 1][1]; }

private:
    int32_t m_channels;
    double m_k = 1.0;
    CSampleBufferPool m_pool;
    CAudioProcessBase* m_meter = nullptr;
    CAudioProcessLink* m_input = nullptr;
    std::vector<std::vector<double>> m_in;
    std::vector<std::vector<double>> m_state;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_LevelMeter(benchmark::State& state) {
    CMeterRun run(static_cast<int32_t>(state.range(0)));
    if (!run.valid()) {
        state.SkipWithError("the meter could not be built");
        return;
    }
    for (int32_t i = 0; i < 8; ++i) {
        run.runMeter();
        run.runPeer();
    }
    double meterTotal = 0.0;
    double peerTotal = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run.runMeter();
        const auto t1 = std::chrono::steady_clock::now();
        run.runPeer();
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run.peerState());
        meterTotal += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["us_per_block"] = meterTotal * 1e6 / blocks;
    state.counters["peer_us"] = peerTotal * 1e6 / blocks;
    state.counters["ratio"] = peerTotal > 0.0 ? meterTotal / peerTotal : 0.0;
}

BENCHMARK(BM_LevelMeter)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
