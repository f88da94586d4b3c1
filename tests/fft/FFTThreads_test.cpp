// Transforms from several threads at once, on contexts of their own and on one shared context,
// against the same transforms run on one thread, for every build this processor runs and an
// order of each path: fixed kernels (5), complex core (12), the baseline's recursive transform
// (16) and, for the build of the processor's level only, that of every build (19). Labelled
// "threaded": CI runs it under the thread sanitizer too, where it has to stay quick.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"
#include "fft/FFTBuilds.h"
#include "fft/FFTTestSupport.h"
#include "support/FFTReference.h"

namespace qel {
namespace fft {
namespace test {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2;
const int32_t kOrders[] = {5, 12, 16, 19};
constexpr int32_t kLevelBuildOnlyOrder = 19;

// Every build the processor runs (from kLevelBuildOnlyOrder on, the build of the processor's
// level only).
std::vector<const CFFTBuildEntries*> buildsOfThisProcessor(int32_t order) {
    fftInit();
    std::vector<const CFFTBuildEntries*> builds;
    for (const CBuild& build : kBuilds) {
        if (!build.runnable()) continue;
        if (order >= kLevelBuildOnlyOrder && build.entries != &fftBuildForLevel(fftGetLevel())) continue;
        builds.push_back(build.entries);
    }
    return builds;
}

// What one thread computes: the forward transform of its own signal into one buffer and the
// inverse of that signal (read as a packed spectrum) in place in another, kRounds times; a null
// work buffer makes the transform allocate its own.
struct CThreadRun {
    std::vector<double> forward;
    std::vector<double> inverse;
    bool ok = true;
};

CThreadRun runTransforms(const CFFTBuildEntries& build, const FFTRealContext* ctx, void* work,
                         const std::vector<double>& x) {
    CThreadRun run;
    run.forward.assign(x.size(), 0.0);
    for (int round = 0; round < kRounds; ++round) {
        run.ok = run.ok && build.forwardReal(x.data(), run.forward.data(), ctx, work) == kFFTOk;
        run.inverse = x;
        run.ok = run.ok && build.inverseReal(run.inverse.data(), run.inverse.data(), ctx, work) == kFFTOk;
    }
    return run;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

class FFTThreads : public testing::TestWithParam<int32_t> {};

// One context set up before the threads start and only read by them, each thread with its own
// work buffer (the last with none); the context's bytes are the same afterwards.
TEST_P(FFTThreads, SharedContextGivesTheSingleThreadResults) {
    const int32_t order = GetParam();
    const int64_t n = int64_t{1} << order;
    for (const CFFTBuildEntries* build : buildsOfThisProcessor(order)) {
        SCOPED_TRACE(testing::Message() << build->name << ", order " << order);
        CTestContext shared(*build, order, kFFTScaleBothSqrt);
        ASSERT_EQ(shared.status(), kFFTOk);
        const auto* header = reinterpret_cast<const uint8_t*>(shared.context());
        const std::vector<uint8_t> before(header, header + shared.contextSize());
        std::vector<std::vector<double>> signals;
        std::vector<CThreadRun> expected;
        std::vector<std::vector<uint8_t>> works;
        for (int t = 0; t < kThreads; ++t) {
            signals.push_back(randomSignal(n, static_cast<uint32_t>(100 * order + t)));
            works.emplace_back(static_cast<size_t>(shared.workSize()) + 64);
            expected.push_back(runTransforms(*build, shared.context(), shared.work(), signals[t]));
            ASSERT_TRUE(expected[t].ok);
        }
        std::vector<CThreadRun> runs(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            void* work = t == kThreads - 1 ? nullptr : fftAlign64(works[t].data());
            threads.emplace_back([&, t, work] { runs[t] = runTransforms(*build, shared.context(), work, signals[t]); });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE(testing::Message() << "thread " << t);
            EXPECT_TRUE(runs[t].ok);
            EXPECT_TRUE(sameBits(runs[t].forward, expected[t].forward));
            EXPECT_TRUE(sameBits(runs[t].inverse, expected[t].inverse));
        }
        EXPECT_EQ(std::memcmp(before.data(), header, before.size()), 0) << "the shared context changed";
    }
}

// Every thread sets up a context of its own at the same time as the others and transforms with it.
TEST_P(FFTThreads, OwnContextsGiveTheSingleThreadResults) {
    const int32_t order = GetParam();
    const int64_t n = int64_t{1} << order;
    for (const CFFTBuildEntries* build : buildsOfThisProcessor(order)) {
        SCOPED_TRACE(testing::Message() << build->name << ", order " << order);
        std::vector<std::vector<double>> signals;
        std::vector<CThreadRun> expected;
        {
            CTestContext one(*build, order, kFFTScaleForward);
            ASSERT_EQ(one.status(), kFFTOk);
            for (int t = 0; t < kThreads; ++t) {
                signals.push_back(randomSignal(n, static_cast<uint32_t>(200 * order + t)));
                expected.push_back(runTransforms(*build, one.context(), one.work(), signals[t]));
                ASSERT_TRUE(expected[t].ok);
            }
        }
        std::vector<CThreadRun> runs(kThreads);
        std::vector<int32_t> statuses(kThreads, kFFTOk);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                CTestContext own(*build, order, kFFTScaleForward, 8 * t);
                statuses[t] = own.status();
                if (own.status() == kFFTOk) runs[t] = runTransforms(*build, own.context(), own.work(), signals[t]);
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            SCOPED_TRACE(testing::Message() << "thread " << t);
            ASSERT_EQ(statuses[t], kFFTOk);
            EXPECT_TRUE(runs[t].ok);
            EXPECT_TRUE(sameBits(runs[t].forward, expected[t].forward));
            EXPECT_TRUE(sameBits(runs[t].inverse, expected[t].inverse));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelCoreAndRecursiveOrders, FFTThreads, testing::ValuesIn(kOrders));

}  // namespace
}  // namespace test
}  // namespace fft
}  // namespace qel
