// Building a spectrum curve: one 2,049-bin record into 1,000 columns
// (20 .. 20000 Hz at 48 kHz) for every smoothing index, mapped to the display
// as a view builds it. The counter "frame_pct" is the build time in per cent
// of one 60 fps frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "UI/Controls/CSpectrumCurve.h"

using namespace qel;

namespace {

void BM_SpectrumCurveBuild(benchmark::State& state) {
    CSpectrumCurve curve;
    curve.setChannelCount(1);
    CAudioVizDataSpectrum& r = *curve.records[0];
    r.values.setCount(2049);
    for (int32_t j = 0; j < 2049; ++j) r.values[j] = 0.5 + 0.4 * std::sin(j * 0.37) / (1.0 + j * 0.01);
    r.sampleRate = 48000.0;
    r.blockSize = 4096;
    curve.present[0] = 1;
    curve.smoothing = static_cast<int32_t>(state.range(0));
    curve.slope = 4.5;
    curve.lowestFrequency = 20.0;
    curve.highestFrequency = 20000.0;
    curve.pointCount = 1000;
    curve.dbTop = 0.0;
    curve.dbBottom = -120.0;
    curve.bottomRow = 400.0;
    curve.build(true, true);  // warm: arrays and the slope table
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        curve.build(true, true);
        benchmark::DoNotOptimize(curve.points.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frame_pct"] = 100.0 * 60.0 * seconds / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_SpectrumCurveBuild)->DenseRange(0, CSpectrumCurve::kSmoothingCount)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
