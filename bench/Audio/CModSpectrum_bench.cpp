// Cost of one 512-sample block at 48 kHz through the spectrum module (real-time
// average, no listener), with 2 and 16 channels, for N = 64 at 95 % overlap
// (hop 3, the worst case) and N = 256 to 65,536 at 50 %. The peer, timed
// alternately on the same data in the same run, keeps the same ring and hop
// schedule and runs the windowing loop and FFTW's r2c transform of the same
// size (FFTW_MEASURE plans). The FFT build is the one the plug-in's start-up
// chooses. Counters: "us_per_block" (the module), "peer_us" and "ratio"
// (module / peer), medians over rounds of the blocks of at least one hop,
// timed once every channel's worker holds its set-up and buffers.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CModSpectrum.h"
#include "BenchUtil.h"
#include "Core/CAttrMap.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "fft/FFT.h"
#include "fft/FFTBuild.h"

extern const unsigned char tesk_desc_spectrum_bench[];

using namespace qel;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

using benchutil::check;

CObject* sharedRoot() { return benchutil::sharedRoot(tesk_desc_spectrum_bench); }

// The windowing loop and FFTW's transform on the module's hop schedule.
class CPeer {
public:
    CPeer(int32_t order, int32_t hop) : m_n(1 << order), m_hop(hop), m_toNext(hop) {
        m_ring.assign(static_cast<size_t>(m_n), 0.0);
        m_window.resize(static_cast<size_t>(m_n));
        CModSpectrumModule::fillSpectrumWindow(0, m_window.data(), m_n);
        m_in = fftw_alloc_real(static_cast<size_t>(m_n));
        m_out = fftw_alloc_complex(static_cast<size_t>(m_n / 2 + 1));
        m_plan = fftw_plan_dft_r2c_1d(m_n, m_in, m_out, FFTW_MEASURE);
    }
    ~CPeer() {
        fftw_destroy_plan(m_plan);
        fftw_free(m_in);
        fftw_free(m_out);
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    void run(const double* in) {
        for (int32_t done = 0; done < kBlock;) {
            const int32_t take = std::min(kBlock - done, m_toNext);
            for (int32_t i = 0; i < take; ++i) {
                m_ring[static_cast<size_t>(m_pos)] = in[done + i];
                if (++m_pos == m_n) m_pos = 0;
            }
            done += take;
            if (take < m_toNext) {
                m_toNext -= take;
                continue;
            }
            for (int32_t m = 0; m < m_n; ++m)
                m_in[m] = m_window[static_cast<size_t>(m)] * m_ring[static_cast<size_t>((m_pos + m) & (m_n - 1))];
            fftw_execute(m_plan);
            m_toNext = m_hop;
        }
    }
    double result() const { return m_out[1][0]; }

private:
    int32_t m_n, m_hop, m_toNext, m_pos = 0;
    std::vector<double> m_ring, m_window;
    double* m_in = nullptr;
    fftw_complex* m_out = nullptr;
    fftw_plan m_plan = nullptr;
};

class CGraph {
public:
    CGraph(int32_t channels, int32_t blockIndex, double overlap) : m_channels(channels) {
        sharedRoot();
        m_instance = new CObject();
        m_instance->initRoot(new CNotifyServer());
        check(m_instance->createChild(&m_env, "audio:audio-env", "env", false), "env");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        check(m_instance->createChild(&m_params, "audio:param-collector", "param-collector", false, &attrs), "params");
        auto* d = dynamic_cast<CAudioProcessDefBase*>(sharedRoot()->findObject("shared::audio.spectrum"));
        if (!d || !m_params ||
            !check(d->createProcess(&m_process, "plugin.spectrum", m_env, m_params, 0, 0, &m_pool, false, false),
                   "spectrum"))
            return;
        m_params->beginSubBlock();
        set("block-size", blockIndex);
        set("overlap", overlap);
        m_input = m_process->addOutputLink(0, 0);
        std::vector<CAudioChannelDesc> format;
        for (int32_t c = 0; c < channels; ++c) format.push_back(CAudioChannelDesc{c, 0, 0, 0, nullptr, nullptr});
        m_input->setFormat(format.data(), channels, kRate);
        m_in.assign(channels, std::vector<double>(kBlock));
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < kBlock; ++i) m_in[c][i] = std::sin(0.01 * (i + 1) * (c + 1));
        runModule();  // creates the workers
        // Workers beyond the reserved ones wait for the builder thread's set-ups and buffers and
        // skip their frames meanwhile: time only once every channel transforms, as the peer does.
        const auto start = std::chrono::steady_clock::now();
        while (!allWorkersReady()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                m_input = nullptr;  // not valid: the workers never got their set-ups
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            runModule();
        }
        auto* terminal = static_cast<CModSpectrum*>(m_process);
        const auto* w = static_cast<const CModSpectrumModule*>(terminal->getHolder(0)->current);
        for (int32_t c = 0; c < channels; ++c) m_peers.emplace_back(new CPeer(w->blockOrder, w->hop));
        hop = w->hop;
    }
    ~CGraph() {
        for (CPeer* p : m_peers) delete p;
        delete m_process;
        m_instance->destroy();
    }
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    bool valid() const { return m_process && m_input; }

    void runModule() {
        for (int32_t c = 0; c < m_channels; ++c) {
            auto* block = static_cast<double*>(sampleBufferAcquire(&m_pool, kBlock * sizeof(double)));
            std::memcpy(block, m_in[c].data(), kBlock * sizeof(double));
            m_input->findEntry(c)->buffer = block;
        }
        m_input->blockLength = kBlock;
        m_process->process();
        m_env->advanceClock(kBlock);
    }
    void runPeer() {
        for (int32_t c = 0; c < m_channels; ++c) m_peers[static_cast<size_t>(c)]->run(m_in[c].data());
    }
    double peerResult() const { return m_peers.back()->result(); }

    int32_t hop = 0;

private:
    bool allWorkersReady() const {
        auto* terminal = static_cast<CModSpectrum*>(m_process);
        if (terminal->getHolderCount() != m_channels) return false;
        for (int32_t c = 0; c < m_channels; ++c) {
            const auto* w = static_cast<const CModSpectrumModule*>(terminal->getHolder(c)->current);
            if (!w || !w->fftSetup || !w->fftBuffer || !w->window || !w->ring || !w->accum || !w->mean ||
                !w->magnitudes || w->restartPending)
                return false;
        }
        return true;
    }

    void set(const char* name, double value) {
        CAudioParam* p = m_params->findParam((std::string("plugin.spectrum.") + name).c_str());
        if (!p) return;
        CAudioParamUpdate u;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.singleGroup = true;
        u.values = &value;
        p->setValues(u, nullptr, CAudioParamChangeContext());
        m_params->beginSubBlock();
    }

    int32_t m_channels;
    CSampleBufferPool m_pool;
    CObject* m_instance = nullptr;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_params = nullptr;
    CAudioProcessBase* m_process = nullptr;
    CAudioProcessLink* m_input = nullptr;
    std::vector<std::vector<double>> m_in;
    std::vector<CPeer*> m_peers;
};

void BM_Spectrum(benchmark::State& state) {
    const int32_t index = static_cast<int32_t>(state.range(1));
    CGraph graph(static_cast<int32_t>(state.range(0)), index, index == 0 ? 0.95 : 0.5);
    if (!graph.valid()) {
        state.SkipWithError("the module could not be built, or its workers got no set-up");
        return;
    }
    for (int32_t i = 0; i < 4; ++i) {
        graph.runModule();
        graph.runPeer();
    }
    // A round spans at least one hop, so that each has its transforms.
    const int32_t blocks = std::max(1, (graph.hop + kBlock - 1) / kBlock);
    benchutil::CPairedTimes times;
    for (auto _ : state) {
        double module = 0.0, peer = 0.0;
        for (int32_t b = 0; b < blocks; ++b) {
            module += benchutil::timed([&] { graph.runModule(); });
            peer += benchutil::timed([&] { graph.runPeer(); });
            benchmark::DoNotOptimize(graph.peerResult());
        }
        times.add(module, peer);
        state.SetIterationTime(module);
    }
    state.counters["N"] = 64 << index;
    state.counters["hop"] = graph.hop;
    times.report(state, blocks);
}

BENCHMARK(BM_Spectrum)
    ->ArgNames({"channels", "index"})
    ->ArgsProduct({{2, 16}, {0, 2, 5, 8, 10}})
    ->UseManualTime()
    ->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) {
    std::printf("build type: %s\n", QEL_BENCH_BUILD_TYPE);
    // The FFT build the plug-in's start-up chooses for this processor.
    fft::fftInit();
    std::printf("FFT build: %s\n", fft::fftBuildForLevel(fft::fftGetLevel()).name);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
