// Run under an emulated older processor: checks that real detection picks the expected level and
// that the dispatch then gives the baseline's transform within rounding.
//
// Usage: fft_detect <expected level>; exit status 0 on success.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fft/FFT.h"
#include "fft/FFTBuild.h"

namespace {

using namespace qel::fft;

// Forward transform of one order through a build; false when a step fails.
bool transform(const CFFTBuildEntries& build, int32_t order, const std::vector<double>& x, std::vector<double>* out) {
    int32_t contextSize = 0, setupSize = 0, workSize = 0;
    if (build.getSizeReal(order, kFFTNoScale, 0, &contextSize, &setupSize, &workSize) != kFFTOk) {
        return false;
    }
    std::vector<uint8_t> memory(contextSize), setup(setupSize + 64), work(workSize + 64);
    FFTRealContext* ctx = nullptr;
    if (build.initReal(&ctx, order, kFFTNoScale, 0, memory.data(), setup.data()) != kFFTOk) return false;
    out->assign(x.size(), 0.0);
    return build.forwardReal(x.data(), out->data(), ctx, work.data()) == kFFTOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int32_t expected = std::atoi(argv[1]);
    fftInit();
    const int32_t level = fftGetLevel();
    std::printf("level %d (expected %d), build %s\n", level, expected, fftBuildForLevel(level).name);
    if (level != expected) return 1;
    for (int32_t order : {5, 6, 12, 18}) {
        const int64_t n = int64_t{1} << order;
        std::vector<double> x(n);
        for (int64_t i = 0; i < n; ++i) x[i] = std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i);
        std::vector<double> ours, reference;
        if (!transform(fftBuildForLevel(level), order, x, &ours) || !transform(sse3::kEntries, order, x, &reference)) {
            std::printf("order %d: a call failed\n", order);
            return 1;
        }
        double err = 0.0, norm = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            err += (ours[i] - reference[i]) * (ours[i] - reference[i]);
            norm += reference[i] * reference[i];
        }
        if (!(std::sqrt(err / norm) < 1e-14)) {
            std::printf("order %d: relative error %g\n", order, std::sqrt(err / norm));
            return 1;
        }
    }
    std::printf("transforms agree with the baseline\n");
    return 0;
}
