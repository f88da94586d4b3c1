// Reading a 10-minute 24-bit stereo 48 kHz WAVE file (written once by
// libsndfile into a temporary folder) to its end, in blocks of 16384 frames:
// CWaveFile::readSamples against libsndfile's sf_readf_double, timed
// alternately in the same run, both opening the file anew each time. The file
// stays in the page cache, so this measures parsing and conversion. Counters:
// "MB_per_s" (ours, sample data bytes), "peer_MB_per_s" and "ratio" (our
// time / peer time; below 1 is faster).
//
// The same signal as a FLAC file (written by libsndfile) decoded by
// CFLACReader against libsndfile; and the spectrum analysis of the WAVE file
// (block 4096, overlap 0.5) against libsndfile reads plus FFTW transforms of
// the same hops.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Audio/Processes/CModSpectrum.h"
#include "Core/CErrorTrace.h"
#include "Other/CFLACReader.h"
#include "Other/CWaveFile.h"
#include "UI/Controls/CSpectrum.h"

using namespace qel;

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int64_t kFrames = int64_t(kRate) * 600;
constexpr int32_t kBlock = 16384;
constexpr double kDataBytes = double(kFrames) * kChannels * 3;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The test file in its own temporary folder, removed at exit.
class CBenchFile {
public:
    explicit CBenchFile(bool flac = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-wave-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        const std::string path = m_folder + (flac ? "/long.flac" : "/long.wav");
        SF_INFO info = {};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) return;
        std::vector<int32_t> block(size_t(kBlock) * kChannels);
        uint32_t seed = 1;
        bool ok = true;
        for (int64_t done = 0; done < kFrames && ok;) {
            const int64_t n = std::min<int64_t>(kBlock, kFrames - done);
            for (int64_t i = 0; i < n; ++i) {
                const double tone = 0.5 * std::sin(2 * M_PI * 997.0 * double(done + i) / kRate);
                for (int32_t c = 0; c < kChannels; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = (int32_t(seed) >> 8) * 0x1p-24;
                    block[size_t(i * kChannels + c)] = int32_t(std::lround((tone + noise) * 0x1p30));
                }
            }
            ok = sf_writef_int(f, block.data(), n) == n;
            done += n;
        }
        if (sf_close(f) == 0 && ok) m_path = path;
    }
    ~CBenchFile() {
        std::error_code ec;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
    }
    // Empty when the file could not be written.
    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

CErrorTrace* openReader(CWaveFile& reader, const std::string& path) { return reader.open(CString(path.c_str())); }
CErrorTrace* openReader(CFLACReader& reader, const std::string& path) { return reader.openFLAC(CString(path.c_str())); }

// The sum of a block's frames, both channels in frame order: one loop, not
// inlined, for both readers, so that neither side's checksum is compiled
// better than the other's (a sum kept in memory would be timed as reading).
[[gnu::noinline]] double sumFrames(const double* left, const double* right, int64_t n, int64_t step) {
    double sum = 0;
    for (int64_t k = 0; k < n; ++k) sum += left[k * step] + right[k * step];
    return sum;
}

// Frame-order sum of every sample, -1e300 on failure.
template <class Reader>
double readOurs(const std::string& path, std::vector<std::vector<double>>& planes) {
    Reader wf;
    if (CErrorTrace* e = openReader(wf, path)) {
        errorTraceFree(e);
        return -1e300;
    }
    double* channels[kChannels] = {planes[0].data(), planes[1].data()};
    double sum = 0;
    for (;;) {
        int32_t n = 0;
        if (CErrorTrace* e = wf.readSamples(channels, kBlock, n)) {
            errorTraceFree(e);
            return -1e300;
        }
        if (n < 0) break;
        sum += sumFrames(channels[0], channels[1], n, 1);
    }
    return sum;
}

double readPeer(const std::string& path, std::vector<double>& interleaved) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1e300;
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    double sum = 0;
    for (;;) {
        const sf_count_t n = sf_readf_double(f, interleaved.data(), kBlock);
        if (n <= 0) break;
        sum += sumFrames(interleaved.data(), interleaved.data() + 1, n, kChannels);
    }
    sf_close(f);
    return sum;
}

template <class Reader>
void timeReads(benchmark::State& state, const CBenchFile& file, double tolerance) {
    if (file.path().empty()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    std::vector<std::vector<double>> planes(kChannels, std::vector<double>(kBlock));
    std::vector<double> interleaved(size_t(kBlock) * kChannels);
    double total = 0, peerTotal = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double ours = readOurs<Reader>(file.path(), planes);
        const auto t1 = std::chrono::steady_clock::now();
        const double peer = readPeer(file.path(), interleaved);
        const auto t2 = std::chrono::steady_clock::now();
        // Both scale 24-bit codes by 2^-23 and sum in the same order.
        if (!(std::fabs(ours - peer) <= tolerance)) {
            state.SkipWithError("the readers disagree");
            return;
        }
        total += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        ++calls;
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["MB_per_s"] = total > 0 ? kDataBytes * double(calls) / total / 1e6 : 0.0;
    state.counters["peer_MB_per_s"] = peerTotal > 0 ? kDataBytes * double(calls) / peerTotal / 1e6 : 0.0;
    state.counters["ratio"] = peerTotal > 0 ? total / peerTotal : 0.0;
}

void BM_ReadWave24(benchmark::State& state) {
    static const CBenchFile file;
    timeReads<CWaveFile>(state, file, 0.0);
}

void BM_DecodeFLAC24(benchmark::State& state) {
    static const CBenchFile file(true);
    // libsndfile may scale FLAC samples by 2^-23 in another order.
    timeReads<CFLACReader>(state, file, 1e-6);
}

constexpr int32_t kAnalysisBlock = 4096;
constexpr int32_t kAnalysisHop = kAnalysisBlock / 2;

// libsndfile reads and FFTW transforms of the analysis's hops, every bin's
// magnitude summed: the mean magnitude of bin 100 over transforms and
// channels.
double analysePeer(const std::string& path, std::vector<double>& interleaved, fftw_plan plan, double* in,
                   fftw_complex* out, const std::vector<double>& window) {
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1.0;
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> ring(size_t(kAnalysisBlock) * kChannels, 0.0);
    int32_t pos = 0, missing = kAnalysisHop;
    std::vector<double> sums(kAnalysisBlock / 2 + 1, 0.0);
    int64_t count = 0;
    for (;;) {
        const sf_count_t n = sf_readf_double(f, interleaved.data(), kBlock);
        if (n <= 0) break;
        for (sf_count_t k = 0; k < n; ++k) {
            for (int32_t c = 0; c < kChannels; ++c)
                ring[size_t(c * kAnalysisBlock + pos)] = interleaved[size_t(k * kChannels + c)];
            pos = (pos + 1) % kAnalysisBlock;
            if (--missing > 0) continue;
            missing = kAnalysisHop;
            for (int32_t c = 0; c < kChannels; ++c) {
                for (int32_t j = 0; j < kAnalysisBlock; ++j)
                    in[j] = window[size_t(j)] * ring[size_t(c * kAnalysisBlock + (pos + j) % kAnalysisBlock)];
                fftw_execute(plan);
                for (size_t b = 0; b < sums.size(); ++b)
                    sums[b] += std::sqrt(out[b][0] * out[b][0] + out[b][1] * out[b][1]);
                ++count;
            }
        }
    }
    sf_close(f);
    return count ? sums[100] / double(count) : -1.0;
}

bool analyseOurs(const std::string& path) {
    CWaveFile reader;
    CErrorTrace* e = reader.open(CString(path.c_str()));
    if (!e)
        e = CSpectrum::analyseAudio(nullptr, reader, nullptr, CModSpectrumModule::kAvg, kAnalysisBlock,
                                    CModSpectrumModule::kHann, 0.5, nullptr, 0, nullptr);
    if (!e) return true;
    errorTraceFree(e);
    return false;
}

void BM_AnalyseWave24(benchmark::State& state) {
    static const CBenchFile file;
    if (file.path().empty()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    std::vector<double> interleaved(size_t(kBlock) * kChannels);
    std::vector<double> window(kAnalysisBlock);
    CModSpectrumModule::fillSpectrumWindow(CModSpectrumModule::kHann, window.data(), kAnalysisBlock);
    double* in = fftw_alloc_real(kAnalysisBlock);
    fftw_complex* out = fftw_alloc_complex(kAnalysisBlock / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kAnalysisBlock, in, out, FFTW_MEASURE);
    double total = 0, peerTotal = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = analyseOurs(file.path());
        const auto t1 = std::chrono::steady_clock::now();
        const double peer = analysePeer(file.path(), interleaved, plan, in, out, window);
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok || peer < 0) {
            state.SkipWithError("the analysis failed");
            break;
        }
        total += seconds(t0, t1);
        peerTotal += seconds(t1, t2);
        ++calls;
        state.SetIterationTime(seconds(t0, t1));
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    state.counters["MB_per_s"] = total > 0 ? kDataBytes * double(calls) / total / 1e6 : 0.0;
    state.counters["peer_MB_per_s"] = peerTotal > 0 ? kDataBytes * double(calls) / peerTotal / 1e6 : 0.0;
    state.counters["ratio"] = peerTotal > 0 ? total / peerTotal : 0.0;
}

}  // namespace

BENCHMARK(BM_ReadWave24)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFLAC24)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseWave24)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
