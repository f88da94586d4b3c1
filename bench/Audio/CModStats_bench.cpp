// Cost of 512-sample blocks at 48 kHz through the true-peak statistics and
// the K-weighted loudness statistics, one worker per channel, with 2 and 16
// channels. Each round runs kRoundBlocks blocks of every channel through the
// workers, then through the peer, on the same samples. The peer is a plain
// loop doing the same sums: for the true-peak worker the fourfold
// oversampling (overlap-save frames of 172 samples through FFTW's 256-point
// forward and 512-point inverse transforms with the worker's interpolation
// kernel, then the half-band stage) with the peak and the clip count; for the
// loudness worker the K-weighting, the overall, window and 400 ms block sums,
// the crest ratio of every sample and the gated loudness of every hop. Its
// results are checked against the workers'. Counters: "us_per_block" (the
// workers), "peer_us" and "ratio" (workers / peer), medians over the rounds;
// "plain_us": a plain sample-peak or mean-square loop over the same samples,
// for scale.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModStatsPeak.h"
#include "Audio/Processes/CModStatsRMS.h"
#include "BenchUtil.h"
#include "Core/CMemPool.h"
#include "fft/FFT.h"

using namespace qel;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int32_t kRoundBlocks = 8;
constexpr int32_t kRounds = 200;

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

// Fourfold oversampling by overlap-save with FFTW, the half-band stage, the
// peak and the clip count.
class CTruePeakPeer {
public:
    static constexpr int32_t kNew = 172, kOld = 84, kSmall = 256, kLarge = 512, kValid = 2 * kNew;

    // `kernel`: the worker's kernel spectrum (packed, kLarge doubles).
    explicit CTruePeakPeer(const double* kernel)
        : m_frame(kSmall, 0.0), m_response(kLarge / 2 + 1), m_stream(kValid + 7, 0.0) {
        m_in = fftw_alloc_real(kSmall);
        m_spectrum = fftw_alloc_complex(kSmall / 2 + 1);
        m_up = fftw_alloc_complex(kLarge / 2 + 1);
        m_out = fftw_alloc_real(kLarge);
        m_forward = fftw_plan_dft_r2c_1d(kSmall, m_in, m_spectrum, FFTW_MEASURE);
        m_inverse = fftw_plan_dft_c2r_1d(kLarge, m_up, m_out, FFTW_MEASURE);
        m_response[0] = kernel[0];
        m_response[kLarge / 2] = kernel[1];
        for (int32_t k = 1; k < kLarge / 2; ++k) m_response[size_t(k)] = kernel[2 * k];
    }
    ~CTruePeakPeer() {
        fftw_destroy_plan(m_forward);
        fftw_destroy_plan(m_inverse);
        fftw_free(m_in);
        fftw_free(m_spectrum);
        fftw_free(m_up);
        fftw_free(m_out);
    }
    CTruePeakPeer(const CTruePeakPeer&) = delete;
    CTruePeakPeer& operator=(const CTruePeakPeer&) = delete;

    void run(const double* x, int32_t n) {
        while (n > 0) {
            const int32_t take = std::min(n, kNew - m_filled);
            std::memcpy(m_frame.data() + kOld + m_filled, x, sizeof(double) * size_t(take));
            m_filled += take;
            x += take;
            n -= take;
            if (m_filled == kNew) frame();
        }
    }
    double peak = 0.0;
    int32_t clips = 0;

private:
    void frame() {
        std::memcpy(m_in, m_frame.data(), sizeof(double) * kSmall);
        fftw_execute(m_forward);
        // The zero-stuffed frame's spectrum times the kernel's (real) one.
        for (int32_t k = 0; k <= kLarge / 2; ++k) {
            const int32_t j = k <= kSmall / 2 ? k : kSmall - k;
            const double sign = k <= kSmall / 2 ? 1.0 : -1.0;
            const double h = m_response[size_t(k)];
            m_up[k][0] = m_spectrum[j][0] * h;
            m_up[k][1] = k == kSmall / 2 || k == kLarge / 2 ? 0.0 : sign * m_spectrum[j][1] * h;
        }
        fftw_execute(m_inverse);
        // The doubled-rate samples that the circular convolution leaves whole,
        // after the last 7 of the frame before: midpoints between y[3] and y[4].
        double* y = m_stream.data();
        std::memcpy(y + 7, m_out + kOld, sizeof(double) * kValid);
        for (int32_t j = 0; j < kValid; ++j, ++y) {
            const double mid = CTruePeakOversampler::kC1 * (y[3] + y[4]) + CTruePeakOversampler::kC2 * (y[2] + y[5]) +
                               CTruePeakOversampler::kC3 * (y[1] + y[6]) + CTruePeakOversampler::kC4 * (y[0] + y[7]);
            for (const double v : {std::fabs(y[3]), std::fabs(mid)}) {
                clips += v > 1.0;
                peak = std::max(peak, v);
            }
        }
        std::memmove(m_stream.data(), m_stream.data() + kValid, sizeof(double) * 7);
        std::memmove(m_frame.data(), m_frame.data() + kNew, sizeof(double) * kOld);
        m_filled = 0;
    }

    std::vector<double> m_frame, m_response, m_stream;
    int32_t m_filled = 0;
    double* m_in = nullptr;
    double* m_out = nullptr;
    fftw_complex* m_spectrum = nullptr;
    fftw_complex* m_up = nullptr;
    fftw_plan m_forward = nullptr;
    fftw_plan m_inverse = nullptr;
};

// K-weighting, overall, 50 ms window and 400 ms block sums of squares, the
// crest ratio of every sample, and every 100 ms the gated loudness.
class CLoudnessPeer {
public:
    CLoudnessPeer()
        : m_window(size_t(std::lround(0.05 * kRate)), 0.0),
          m_block(size_t(std::lround(0.4 * kRate)), 0.0),
          m_hop(int32_t(m_block.size() / 4)),
          m_warmup(int32_t(std::lround(0.125 * kRate))) {
        CModStatsRMSModule::kWeighting(kRate, m_highPass, m_shelf);
        m_blocks.reserve(size_t(CModStatsRMSModule::kMaxBlocks));
    }

    void run(const double* in, int32_t n) {
        const double windowLength = double(m_window.size()), blockLength = double(m_block.size());
        for (int32_t i = 0; i < n; ++i) {
            const double x = m_shelf.run(m_highPass.run(in[i]));
            const double s = x * x;
            m_sum += s;
            m_count += 1.0;
            m_windowSum += s - m_window[m_windowPos];
            m_window[m_windowPos] = s;
            if (++m_windowPos == m_window.size()) m_windowPos = 0;
            if (m_count > m_warmup) {
                const double r =
                    (std::sqrt(std::fabs(m_windowSum / windowLength)) + 1e-15) / (std::sqrt(m_sum / m_count) + 1e-15);
                crest = std::max(crest, r);
            }
            m_blockSum += s - m_block[m_blockPos];
            m_block[m_blockPos] = s;
            if (++m_blockPos == m_block.size()) m_blockPos = 0;
            // The sliding sum is made exact again once per block length.
            m_exactSum += s;
            if (m_blockPos == 0) {
                m_blockSum = m_exactSum;
                m_exactSum = 0.0;
            }
            if (++m_sinceHop < m_hop) continue;
            m_sinceHop = 0;
            const double e = std::fabs(m_blockSum);
            const double l = std::sqrt(e / blockLength) * CModStatsRMSModule::kLoudnessScale;
            if (l > CModStatsRMSModule::kAbsoluteGate) {
                m_gatedSum += e;
                if (m_blocks.size() < m_blocks.capacity()) m_blocks.push_back({l, e});
            }
            if (++m_hops % 5 != 0 || m_blocks.size() < 2) continue;
            const double gate =
                std::sqrt(m_gatedSum / (double(m_blocks.size()) * blockLength)) * CModStatsRMSModule::kRelativeGate;
            double gated = 0.0;
            int32_t k = 0;
            for (const auto& b : m_blocks)
                if (b.loudness > gate) {
                    gated += b.energy;
                    ++k;
                }
            if (k > 0) level = std::sqrt(gated / (k * blockLength)) * CModStatsRMSModule::kLoudnessScale;
        }
    }
    double crest = 1.0;
    double level = 0.0;

private:
    struct Block {
        double loudness, energy;
    };
    CModBiquadDF2 m_highPass, m_shelf;
    std::vector<double> m_window, m_block;
    std::vector<Block> m_blocks;
    int32_t m_hop, m_warmup;
    size_t m_windowPos = 0, m_blockPos = 0;
    int32_t m_sinceHop = 0, m_hops = 0;
    double m_sum = 0.0, m_count = 0.0, m_windowSum = 0.0, m_blockSum = 0.0, m_exactSum = 0.0, m_gatedSum = 0.0;
};

double plainPeak(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    return peak;
}

double plainMeanSquare(const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return sum / double(x.size());
}

// The worker's and the peer's results agree (relative 1e-6), else a warning.
void compare(const char* what, double worker, double peer) {
    if (std::fabs(worker - peer) > 1e-6 * std::max(std::fabs(worker), 1e-12))
        std::fprintf(stderr, "warning: %s: worker %.12g, peer %.12g\n", what, worker, peer);
}

// False when the workers did not measure what the peers did.
bool comparePeers(const std::vector<std::unique_ptr<Channel<CModStatsPeakModule>>>& chans,
                  const std::vector<std::unique_ptr<CTruePeakPeer>>& peers) {
    for (size_t c = 0; c < chans.size(); ++c) compare("true peak", chans[c]->worker->peak, peers[c]->peak);
    return true;
}

bool comparePeers(const std::vector<std::unique_ptr<Channel<CModStatsRMSModule>>>& chans,
                  const std::vector<std::unique_ptr<CLoudnessPeer>>& peers) {
    for (size_t c = 0; c < chans.size(); ++c) {
        if (!chans[c]->worker->useEbu) return false;
        compare("crest", chans[c]->worker->maxCrest, peers[c]->crest);
        compare("loudness", chans[c]->worker->level, peers[c]->level);
    }
    return true;
}

std::unique_ptr<CTruePeakPeer> makePeer(const CModStatsPeakModule& worker) {
    return std::make_unique<CTruePeakPeer>(worker.oversampler.interpolator.kernelResponse);
}

std::unique_ptr<CLoudnessPeer> makePeer(const CModStatsRMSModule&) { return std::make_unique<CLoudnessPeer>(); }

template <class Module>
void runBench(benchmark::State& state, bool loudness, double (*plain)(const std::vector<double>&)) {
    fft::fftInit();
    const int32_t channels = static_cast<int32_t>(state.range(0));
    CSampleBufferPool pool;
    CAudioParamStorage ebu;
    ebu.reset(1, CAudioParamStorage::kNumber, false, false);
    ebu.storeValue(0, 0, 0, 1.0);
    if (loudness) {
        // The cached buffers of the loudness workers, as their terminal
        // reserves them: window, 400 ms block and gated list.
        for (const double n : {0.05 * kRate, 0.4 * kRate, 2.0 * CModStatsRMSModule::kMaxBlocks})
            memCacheReserve(sizeof(double) * size_t(n), channels);
    }
    std::vector<std::unique_ptr<Channel<Module>>> chans;
    std::vector<decltype(makePeer(std::declval<const Module&>()))> peers;
    for (int32_t c = 0; c < channels; ++c) {
        chans.emplace_back(new Channel<Module>(c, &pool, loudness ? &ebu : nullptr));
        peers.push_back(makePeer(*chans.back()->worker));
    }
    benchutil::CPairedTimes times;
    std::vector<double> plainTimes;
    double sink = 0.0;
    for (auto _ : state) {
        const double workers = benchutil::timed([&] {
            for (int32_t b = 0; b < kRoundBlocks; ++b)
                for (auto& c : chans) c->worker->process();
        });
        times.add(workers, benchutil::timed([&] {
                      for (int32_t b = 0; b < kRoundBlocks; ++b)
                          for (int32_t c = 0; c < channels; ++c)
                              peers[size_t(c)]->run(chans[size_t(c)]->samples.data(), kBlock);
                  }));
        plainTimes.push_back(benchutil::timed([&] {
            for (int32_t b = 0; b < kRoundBlocks; ++b)
                for (auto& c : chans) sink += plain(c->samples);
        }));
        state.SetIterationTime(workers);
    }
    benchmark::DoNotOptimize(sink);
    if (!comparePeers(chans, peers)) state.SkipWithError("the loudness workers lacked their buffers");
    times.report(state, kRoundBlocks);
    state.counters["plain_us"] = benchutil::median(plainTimes) * 1e6 / kRoundBlocks;
}

void BM_TruePeakStats(benchmark::State& state) { runBench<CModStatsPeakModule>(state, false, plainPeak); }
void BM_LoudnessStats(benchmark::State& state) { runBench<CModStatsRMSModule>(state, true, plainMeanSquare); }

}  // namespace

BENCHMARK(BM_TruePeakStats)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_LoudnessStats)->ArgName("channels")->Arg(2)->Arg(16)->UseManualTime()->Iterations(kRounds);

BENCHMARK_MAIN();
