// Cost of one 512-sample block at 48 kHz through the level meter and the
// level-difference meter (per-channel workers, 30 postings a second, no
// listener, the default times), with 2 and 16 channels; the difference meter
// reads its reference from port 1. The peer, timed alternately on the same
// data in the same run, is a plain loop doing the meter's per-sample
// arithmetic: for the level meter the smoothed mean square, the display with
// release and the peak; for the difference meter the smoothed mean squares of
// both inputs. Counters: "us_per_block" (the meter), "peer_us" and "ratio"
// (meter / peer), medians over the blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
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
    CMeterRun(int32_t channels, bool difference) : m_channels(channels), m_difference(difference) {
        const char* name = difference ? "shared::bench.diff" : "shared::bench.meter";
        auto* d = dynamic_cast<CAudioProcessDefBase*>(sharedRoot()->findObject(name));
        if (!d ||
            !check(d->createProcess(&m_meter, "plugin.modMeterOut", nullptr, nullptr, 0, 0, &m_pool, false, false),
                   "meter"))
            return;
        std::vector<CAudioChannelDesc> format;
        for (int32_t c = 0; c < channels; ++c) format.push_back(CAudioChannelDesc{c, 0, 0, 0, nullptr, nullptr});
        for (int32_t port = 0; port < (difference ? 2 : 1); ++port) {
            m_inputs.push_back(m_meter->addOutputLink(port, 0));
            m_inputs.back()->setFormat(format.data(), channels, kRate);
        }
        // Port 1 (the reference) reads the signal at two thirds of its level.
        for (int32_t port = 0; port < int32_t(m_inputs.size()); ++port) {
            m_in.emplace_back(channels, std::vector<double>(kBlock));
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t i = 0; i < kBlock; ++i)
                    m_in[port][c][i] = (port ? 2.0 / 3.0 : 1.0) * std::sin(0.001 * (i + 1) * (c + 1));
        }
        m_state.assign(channels, {0.0, 0.0, 0.0});
        const double c = std::cos(2 * 3.14159265358979323846 / kRate / (0.15 * 1.362));
        m_k = c - 1 + std::sqrt((2 - c) * (2 - c) - 1);
    }
    ~CMeterRun() { delete m_meter; }
    CMeterRun(const CMeterRun&) = delete;
    CMeterRun& operator=(const CMeterRun&) = delete;

    bool valid() const { return m_meter && !m_inputs.empty() && m_inputs.back(); }

    void runMeter() {
        for (size_t port = 0; port < m_inputs.size(); ++port) {
            for (int32_t c = 0; c < m_channels; ++c) {
                auto* block = static_cast<double*>(sampleBufferAcquire(&m_pool, kBlock * sizeof(double)));
                std::memcpy(block, m_in[port][c].data(), kBlock * sizeof(double));
                m_inputs[port]->findEntry(c)->buffer = block;
            }
            m_inputs[port]->blockLength = kBlock;
        }
        m_meter->process();
    }

    void runPeer() {
        for (int32_t c = 0; c < m_channels; ++c) {
            const double* x = m_in[0][c].data();
            if (m_difference) {
                const double* y = m_in[1][c].data();
                double power = m_state[c][0], reference = m_state[c][1];
                for (int32_t i = 0; i < kBlock; ++i) {
                    power += (x[i] * x[i] - power) * m_k;
                    reference += (y[i] * y[i] - reference) * m_k;
                }
                m_state[c] = {power, reference, 0.0};
                continue;
            }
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
    bool m_difference;
    double m_k = 1.0;
    CSampleBufferPool m_pool;
    CAudioProcessBase* m_meter = nullptr;
    std::vector<CAudioProcessLink*> m_inputs;
    // Per port, per channel.
    std::vector<std::vector<std::vector<double>>> m_in;
    std::vector<std::vector<double>> m_state;
};

void runMeterBench(benchmark::State& state, bool difference) {
    CMeterRun run(static_cast<int32_t>(state.range(0)), difference);
    if (!run.valid()) {
        state.SkipWithError("the meter could not be built");
        return;
    }
    for (int32_t i = 0; i < 8; ++i) {
        run.runMeter();
        run.runPeer();
    }
    benchutil::CPairedTimes times;
    for (auto _ : state) {
        const double meter = benchutil::timed([&] { run.runMeter(); });
        times.add(meter, benchutil::timed([&] { run.runPeer(); }));
        benchmark::DoNotOptimize(run.peerState());
        state.SetIterationTime(meter);
    }
    times.report(state, 1);
}

void BM_LevelMeter(benchmark::State& state) { runMeterBench(state, false); }
void BM_DifferenceMeter(benchmark::State& state) { runMeterBench(state, true); }

BENCHMARK(BM_LevelMeter)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->MinTime(0.2);
BENCHMARK(BM_DifferenceMeter)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
