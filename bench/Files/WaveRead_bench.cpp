// Reading a 10-minute 24-bit stereo 48 kHz WAVE file (written once by
// libsndfile into a temporary folder) to its end, in blocks of 16384 frames:
// CWaveFile::readSamples against libsndfile's sf_readf_double, timed
// alternately in the same run, both opening the file anew each time. The file
// stays in the page cache, so this measures parsing and conversion. Counters:
// "MB_per_s" (ours, sample data bytes), "peer_MB_per_s" and "ratio" (our
// time / peer time; below 1 is faster).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Core/CErrorTrace.h"
#include "Other/CWaveFile.h"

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
    CBenchFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tesk-wave-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        const std::string path = m_folder + "/long.wav";
        SF_INFO info = {};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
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

// Frame-order sum of every sample, -1e300 on failure.
double readOurs(const std::string& path, std::vector<std::vector<double>>& planes) {
    CWaveFile wf;
    if (CErrorTrace* e = wf.open(CString(path.c_str()))) {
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
        for (int32_t k = 0; k < n; ++k) sum += channels[0][k] + channels[1][k];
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
        for (sf_count_t k = 0; k < n; ++k) sum += interleaved[size_t(2 * k)] + interleaved[size_t(2 * k + 1)];
    }
    sf_close(f);
    return sum;
}

void BM_ReadWave24(benchmark::State& state) {
    static const CBenchFile file;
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
        const double ours = readOurs(file.path(), planes);
        const auto t1 = std::chrono::steady_clock::now();
        const double peer = readPeer(file.path(), interleaved);
        const auto t2 = std::chrono::steady_clock::now();
        // Both scale 24-bit codes by 2^-23 and sum in the same order.
        if (ours != peer) {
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

}  // namespace

BENCHMARK(BM_ReadWave24)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
