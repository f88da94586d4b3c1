// Cost of one 512-sample block at 48 kHz through an input router, a mid/side
// encoder and the output sink, run as the wrapper runs them (host blocks
// written into the input link, outputs copied out of the sink), with 2 and 16
// channels. The peer, timed alternately on the same data in the same run, is
// a hand-written loop doing the same arithmetic: the routing copy and the
// mid/side coding. Counters: "us_per_block" (the graph), "peer_us" and
// "ratio" (graph / peer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "BenchUtil.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"

// Times a three-stage audio graph against a hand-written loop over the same sine input. CGraph
// builds the router, encoder and sink from the embedded description, links them in that order and
// owns them together with their buffer pool. Each graph pass fills the input link, runs the stages
// from upstream to downstream, copies the sink's channels out and then releases the block's
// buffers. The benchmark function alternates graph and peer passes and turns the summed times into
// counters. Both passes write the same output arrays, so the later one overwrites the earlier.
extern const unsigned char tesk_desc_plain_graph_bench[];

using namespace qel;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

using benchutil::check;

CObject* sharedRoot() { return benchutil::sharedRoot(tesk_desc_plain_graph_bench); }

class CGraph {
public:
    // The channel count is part of the definition names: 2 selects "shared::audio.router2" and
    // "shared::audio.encoder2". A new count therefore needs matching definitions in the
    // description.
    explicit CGraph(int32_t channels) : m_channels(channels) {
        const std::string n = std::to_string(channels);
        m_router = make(("shared::audio.router" + n).c_str(), "plugin.modInRouter");
        m_encoder = make(("shared::audio.encoder" + n).c_str(), "plugin.modMSEncoder");
        m_sink = make("shared::audio.output", "plugin.modOutput");
        m_input = m_router->addOutputLink(0, 0);
        std::vector<CAudioChannelDesc> format;
        for (int32_t c = 0; c < channels; ++c) format.push_back(CAudioChannelDesc{c, 0, 0, 0, nullptr, nullptr});
        // The format has to be set before the first pass, because runGraph looks up an entry for
        // each channel and writes through it unchecked.
        m_input->setFormat(format.data(), channels, kRate);
        m_router->addInput(m_encoder, 0, 0);
        m_encoder->addInput(m_sink, 0, 0);

        m_in.assign(channels, std::vector<double>(kBlock));
        m_out.assign(channels, std::vector<double>(kBlock));
        m_routed.assign(channels, std::vector<double>(kBlock));
        // The factor c + 1 gives each channel its own frequency, so the two channels of a pair
        // differ and the side signal is not zero.
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < kBlock; ++i) m_in[c][i] = std::sin(0.001 * (i + 1) * (c + 1));
    }
    // The pool is a member, so it is destroyed only after this body has deleted the processes that
    // were given its address.
    ~CGraph() {
        delete m_sink;
        delete m_encoder;
        delete m_router;
    }
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    bool valid() const { return m_router && m_encoder && m_sink; }

    void runGraph() {
        for (int32_t c = 0; c < m_channels; ++c) {
            // Each pass acquires a new block per channel, 512 * 8 = 4096 bytes, and overwrites the
            // entry's previous pointer.
            auto* block = static_cast<double*>(sampleBufferAcquire(&m_pool, kBlock * sizeof(double)));
            std::memcpy(block, m_in[c].data(), kBlock * sizeof(double));
            m_input->findEntry(c)->buffer = block;
        }
        m_input->blockLength = kBlock;
        m_router->process();
        m_encoder->process();
        m_sink->gatherInputs();
        const CAudioProcessPort* port = m_sink->findPort(0);
        // Slots without a source or buffer are skipped, which leaves that channel's earlier output
        // in place.
        for (int32_t s = 0; s < port->slotCount; ++s) {
            const CAudioChannelDesc* src = port->slotSource[s];
            if (src && src->buffer)
                std::memcpy(m_out[port->slots[s].channel].data(), src->buffer, kBlock * sizeof(double));
        }
        // Must follow the copies above, which still read the sources' buffers.
        m_sink->releaseBlockBuffers();
    }

    void runPeer() {
        for (int32_t c = 0; c < m_channels; ++c)
            std::memcpy(m_routed[c].data(), m_in[c].data(), kBlock * sizeof(double));
        // Codes channels in pairs; an odd last channel would be left out. With l = 1 and r = 0.5,
        // d is 0.25, so mid is 0.75, the average, and side is 0.25, half the difference.
        for (int32_t c = 0; c + 1 < m_channels; c += 2) {
            const double* l = m_routed[c].data();
            const double* r = m_routed[c + 1].data();
            double* mid = m_out[c].data();
            double* side = m_out[c + 1].data();
            for (int32_t i = 0; i < kBlock; ++i) {
                const double d = (r[i] - l[i]) * -0.5;
                mid[i] = r[i] + d;
                side[i] = d;
            }
        }
    }

    double outputSample() const { return m_out[m_channels - 1][kBlock / 2]; }

private:
    // Returns null when the name is not found or is not a process definition; a failed creation is
    // reported through check.
    CAudioProcessBase* make(const char* def, const char* name) {
        auto* d = dynamic_cast<CAudioProcessDefBase*>(sharedRoot()->findObject(def));
        CAudioProcessBase* p = nullptr;
        if (!d || !check(d->createProcess(&p, name, nullptr, nullptr, 0, 0, &m_pool, false, false), name)) return p;
        return p;
    }

    int32_t m_channels;
    CSampleBufferPool m_pool;
    CAudioProcessBase* m_router = nullptr;
    CAudioProcessBase* m_encoder = nullptr;
    CAudioProcessBase* m_sink = nullptr;
    CAudioProcessLink* m_input = nullptr;
    std::vector<std::vector<double>> m_in, m_out, m_routed;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_RouterMSEncoderSink(benchmark::State& state) {
    CGraph graph(static_cast<int32_t>(state.range(0)));
    if (!graph.valid()) {
        state.SkipWithError("the graph could not be built");
        return;
    }
    // Untimed passes, so that first-use costs stay out of the totals.
    for (int32_t i = 0; i < 8; ++i) {
        graph.runGraph();
        graph.runPeer();
    }
    double graphTotal = 0.0;
    double peerTotal = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        graph.runGraph();
        const auto t1 = std::chrono::steady_clock::now();
        graph.runPeer();
        const auto t2 = std::chrono::steady_clock::now();
        // Reading a result after both passes keeps the compiler from discarding the peer's work.
        benchmark::DoNotOptimize(graph.outputSample());
        graphTotal += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        // Only the graph's share counts as iteration time, which is why the registration asks for
        // manual time.
        state.SetIterationTime(seconds(t0, t1));
    }
    const double blocks = static_cast<double>(state.iterations());
    // Seconds to microseconds per block: 0.002 s over 1000 blocks gives 2.
    state.counters["us_per_block"] = graphTotal * 1e6 / blocks;
    state.counters["peer_us"] = peerTotal * 1e6 / blocks;
    state.counters["ratio"] = peerTotal > 0.0 ? graphTotal / peerTotal : 0.0;
}

BENCHMARK(BM_RouterMSEncoderSink)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
