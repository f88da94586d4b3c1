// A 512-tap FIR section of a filter response over 1,000 grid points (20 Hz to
// 20 kHz at 48 kHz), evaluated with the machine's pooled workers beside the
// calling thread and by the calling thread alone, timed alternately. Prints
// "us_per_block" (with workers), "peer_us" (alone), "ratio" (with workers /
// alone, medians) and "workers".
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../Audio/BenchUtil.h"
#include "Core/CThread.h"
#include "UI/CFilterResponse.h"

using namespace qel;

namespace {

void BM_FIRResponse(benchmark::State& state) {
    constexpr int32_t kTaps = 512, kPoints = 1000;
    std::vector<double> taps(kTaps);
    // A windowed-sinc low pass at a quarter of the rate.
    for (int32_t m = 0; m < kTaps; ++m) {
        const double x = m - (kTaps - 1) / 2.0;
        const double sinc = x == 0.0 ? 0.5 : std::sin(M_PI * 0.5 * x) / (M_PI * x);
        taps[size_t(m)] = sinc * (0.5 - 0.5 * std::cos(2.0 * M_PI * m / (kTaps - 1)));
    }
    std::vector<double> power(kPoints), response(kPoints);
    const double omega0 = 2.0 * M_PI * 20.0 / 48000.0;
    const double ratio = std::exp(std::log(1000.0) / (kPoints - 1));
    const int32_t workers = CWorkerThreadPool::extraJobCount();
    auto run = [&](int32_t jobs) {
        CFilterResponse::calcFIRResponse(taps.data(), kTaps, power.data(), response.data(), kPoints, true, omega0,
                                         ratio, jobs);
        benchmark::DoNotOptimize(power.data());
    };
    run(workers);  // warm: the workers exist
    benchutil::CPairedTimes times;
    for (auto _ : state) {
        const double pooled = benchutil::timed([&] { run(workers); });
        const double alone = benchutil::timed([&] { run(0); });
        times.add(pooled, alone);
    }
    times.report(state, 1);
    state.counters["workers"] = workers;
}

}  // namespace

BENCHMARK(BM_FIRResponse)->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK_MAIN();
