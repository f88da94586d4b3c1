// Fourfold oversampling for true-peak measurement: a 2x interpolator that
// filters in the frequency domain with a Kaiser-windowed sinc kernel, then a
// short 2x half-band stage. Built (and allocating) only at construction; the
// processing allocates nothing. The kernel's response is made once per design
// and shared, read-only.
#pragma once

#include <cstdint>

namespace qel {

struct CFFTObject;
class CPeakLanes;

// 2x interpolation by overlap-save frames: 172 new input samples per frame,
// a 256-point forward and a 512-point inverse transform. The output is the
// doubled-rate signal delayed by `latency` samples.
class CFFTInterpolator {
public:
    CFFTInterpolator() = default;
    ~CFFTInterpolator();
    CFFTInterpolator(const CFFTInterpolator&) = delete;
    CFFTInterpolator& operator=(const CFFTInterpolator&) = delete;

    // Designs the kernel and takes the set-ups and buffers; false when memory
    // runs out (the interpolator then stays unusable).
    bool init(double halfLength, double cutoff, double beta);
    bool isReady() const { return buffers && kernelResponse && smallSetup && largeSetup; }
    // Takes `count` input samples and writes 2 x count outputs.
    void process(const double* input, double* output, int32_t count);
    void clear();

    // Kaiser-window Bessel function I0 (Abramowitz and Stegun 9.8.1, 9.8.2).
    static double besselI0(double x);

    CFFTObject* smallSetup = nullptr;
    CFFTObject* largeSetup = nullptr;
    int32_t factor = 2;
    int32_t fftSize = 0;
    int32_t delay = 0;
    int32_t history = 0;
    int32_t frameOut = 0;
    int32_t latency = 0;
    int32_t factorShift = 1;
    double* buffers = nullptr;
    double* work = nullptr;
    double* output = nullptr;
    double* historyBuf = nullptr;
    int32_t needed = 0;
    int32_t taps = 0;
    int32_t h = 0;
    int32_t order = 0;
    // Shared by the interpolators of one design (kernelShared), else own.
    double* kernelResponse = nullptr;
    bool kernelShared = false;

private:
    bool designKernel(double halfLength, double cutoff, double beta);
    void transformFrame();
    void handOut(double* to, int32_t filled, int32_t count) const;
};

// The 2x interpolator followed by the half-band stage: four output values
// per input sample.
class CTruePeakOversampler {
public:
    static constexpr int32_t kMaxPiece = 256;
    static constexpr int32_t kRingSize = 1024;
    static constexpr int32_t kTail = 7;
    static constexpr int32_t kPieceLimit = kRingSize - kTail;
    static constexpr double kC1 = 0.610738300692657;
    static constexpr double kC2 = -0.14463982571471834;
    static constexpr double kC3 = 0.041136036923117736;
    static constexpr double kC4 = -0.007474010585691193;

    // Off the audio thread: builds the FFT set-ups of `workers` oversamplers
    // ahead into the pool.
    static void reserveSetups(int32_t workers);
    // Builds the interpolator (half-length 84, cutoff 0.5, beta 3).
    bool init();
    bool isReady() const { return interpolator.isReady(); }
    void clear();
    // Takes up to kMaxPiece of `count` input samples; writes 4 values per
    // sample taken into `pairs` (at least 4 x kMaxPiece doubles) and returns
    // the number taken.
    int32_t processPiece(const double* input, int32_t count, double* pairs);
    // As processPiece, but the four values per sample only go into `scan`.
    int32_t scanPiece(const double* input, int32_t count, CPeakLanes& scan);

    // The half-band mid-point between y[3] and y[4] of eight samples.
    static double midPoint(const double* y) {
        return kC1 * (y[3] + y[4]) + kC2 * (y[2] + y[5]) + kC3 * (y[1] + y[6]) + kC4 * (y[0] + y[7]);
    }

    CFFTInterpolator interpolator;
    double ring[kRingSize + kTail] = {};
    int32_t writePos = 0;
    int32_t readPos = kPieceLimit;

private:
    // Interpolates up to kMaxPiece of `count` samples into the ring; returns
    // the number taken.
    int32_t feedPiece(const double* input, int32_t count);
    // Runs `each` on the ring's stretches of the m samples from the read
    // position on: each(start of its filter reach, 3 before its first
    // sample; its count; its first sample's index among the m).
    template <class F>
    void eachStretch(int32_t m, F each);
};

}  // namespace qel
