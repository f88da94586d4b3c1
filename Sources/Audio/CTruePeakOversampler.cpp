/*
 * Raises a signal to four times its rate in two stages: CFFTInterpolator doubles it by block
 * convolution in the frequency domain, then a short half-band filter adds a mid-point after each
 * doubled sample. feedPiece runs the first stage into a ring, and eachStretch walks as many
 * doubled samples at the read position, which processPiece stores as pairs and scanPiece hands to
 * a peak scan. init takes the set-ups and memory, so processing takes none. A piece may use fewer
 * samples than offered, and the caller goes on from the returned count.
 */
#include "Audio/CTruePeakOversampler.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "Audio/CFFTObject.h"
#include "Audio/SampleLanes.h"
#include "fft/FFT.h"

namespace qel {

namespace {

constexpr double kTruePeakOversamplerPi = 3.14159265358979323846;

// Counts the bits of v, 0 for 0: 168 gives 8, and 1 << 8 = 256 is the first power of two above it.
int32_t bitLength(int32_t v) {
    int32_t n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// A set-up built ahead when there is one; the pool's builder then makes a
// spare for the next user.
CFFTObject* takeSetup(int32_t order) {
    CFFTObject* setup = CFFTObject::tryAcquire(order);
    if (!setup) setup = CFFTObject::acquire(order);
    if (setup) CFFTObject::requestAhead(order);
    return setup;
}

// Must match what CTruePeakOversampler::init arrives at: a half-length of 84 gives bitLength(168)
// = 8 for the small transform and 9 for the large one.
constexpr int32_t kSmallOrder = 8;

// For j = 0 .. count - 1 the doubled-rate sample y[3 + j] and the half-band
// mid-point after it, two j at a time (then one beside a 0), handed to `take`.
template <class F>
void halfBand(const double* y, int32_t count, F take) {
    using O = CTruePeakOversampler;
    const CLanes2 c1 = splatLanes(O::kC1), c2 = splatLanes(O::kC2), c3 = splatLanes(O::kC3), c4 = splatLanes(O::kC4);
    int32_t j = 0;
    for (; j + 2 <= count; j += 2) {
        // The samples v[0] to v[7] are weighted symmetrically around the gap between v[3] and
        // v[4], so y must be readable 7 samples past the last j.
        const double* v = y + j;
        const CLanes2 y3 = loadLanes(v + 3);
        const CLanes2 mid = c1 * (y3 + loadLanes(v + 4)) + c2 * (loadLanes(v + 2) + loadLanes(v + 5)) +
                            c3 * (loadLanes(v + 1) + loadLanes(v + 6)) + c4 * (loadLanes(v) + loadLanes(v + 7));
        take(j, y3, mid);
    }
    if (j < count) take(j, CLanes2{y[j + 3], 0.0}, CLanes2{O::midPoint(y + j), 0.0});
}

// Those values of `count` samples as pairs, in order.
void halfBandPairs(const double* y, int32_t count, double* pairs) {
    halfBand(y, count, [pairs, count](int32_t j, CLanes2 y3, CLanes2 mid) {
        storeLanes(pairs + 2 * j, __builtin_shufflevector(y3, mid, 0, 2));
        // For an odd count the spare lane is not stored, so exactly 2 x count doubles are written.
        if (j + 2 <= count) storeLanes(pairs + 2 * j + 2, __builtin_shufflevector(y3, mid, 1, 3));
    });
}

// The frequency response of one kernel design, read-only once published and
// kept until the module is unloaded: the interpolators of that design share it.
struct CSharedKernel {
    int32_t h;
    int32_t factor;
    double cutoff;
    double beta;
    double* response;
};

struct CSharedKernelSlot {
    std::atomic<CSharedKernel*> kernel{nullptr};
    ~CSharedKernelSlot() {
        if (CSharedKernel* k = kernel.load()) {
            fft::fftFree(k->response);
            delete k;
        }
    }
};

CSharedKernelSlot gSharedKernel;

bool isDesign(const CSharedKernel* k, int32_t h, int32_t factor, double cutoff, double beta) {
    return k && k->h == h && k->factor == factor && k->cutoff == cutoff && k->beta == beta;
}

}  // namespace

// Approximates the modified Bessel function I0 with a polynomial in (x / 3.75)^2 for small
// arguments and one in 3.75 / |x| above, where exp(|x|) carries the growth.
double CFFTInterpolator::besselI0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0 +
               t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
           (0.39894228 +
            t * (0.01328592 +
                 t * (0.00225319 +
                      t * (-0.00157565 +
                           t * (0.00916281 +
                                t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

CFFTInterpolator::~CFFTInterpolator() {
    CFFTObject::release(smallSetup);
    CFFTObject::release(largeSetup);
    fft::fftFree(buffers);
    if (!kernelShared) fft::fftFree(kernelResponse);
}

bool CFFTInterpolator::designKernel(double halfLength, double cutoff, double beta) {
    h = static_cast<int32_t>(halfLength);
    if (h < 1) h = 1;
    taps = 2 * h + 1;
    if (beta < 1.0) beta = 1.0;
    // exp(350) in besselI0 stays far from the overflow of a double, near exp(709).
    if (beta > 350.0) beta = 350.0;
    // 2^order exceeds 2h, so a transform of twice that size holds the kernel and leaves a frame
    // longer than 2h: h = 84 gives order 8 and size 512.
    order = bitLength(2 * h);
    const int32_t size = 1 << (order + 1);
    const double i0Beta = besselI0(beta);
    CSharedKernel* shared = gSharedKernel.kernel.load(std::memory_order_acquire);
    kernelShared = isDesign(shared, h, factor, cutoff, beta);
    kernelResponse =
        kernelShared ? shared->response : static_cast<double*>(fft::fftMalloc(static_cast<int64_t>(size) * 8));
    largeSetup = takeSetup(order + 1);
    if (!kernelResponse || !largeSetup) return false;
    if (kernelShared) return true;
    std::memset(kernelResponse, 0, static_cast<size_t>(size) * 8);
    // factor makes up for the zeros between the input samples, 1 / size for the unscaled inverse
    // transform.
    const double s = static_cast<double>(factor) / size;
    kernelResponse[0] = cutoff * s;
    // A windowed sinc centred on index 0, its negative side wrapped to the end of the buffer; this
    // symmetry makes the spectrum real.
    for (int32_t k = 1; k <= h; ++k) {
        const double r = static_cast<double>(k) / h;
        const double w = besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
        const double t = std::sin(k * kTruePeakOversamplerPi * cutoff) / (k * kTruePeakOversamplerPi) * w;
        kernelResponse[k] = t * s;
        kernelResponse[size - k] = t * s;
    }
    fft::fftForwardReal(kernelResponse, kernelResponse, largeSetup->context, largeSetup->workData);
    // Real response: each pair scales its bin by the real part.
    for (int32_t k = 1; k < size / 2; ++k) kernelResponse[2 * k + 1] = kernelResponse[2 * k];
    // The first design published serves every later interpolator of it.
    if (!shared) {
        // Publishing hands the buffer to gSharedKernel, which frees it at unload. If another
        // thread published first, this interpolator keeps its own buffer and its destructor frees
        // it.
        auto* made = new (std::nothrow) CSharedKernel{h, factor, cutoff, beta, kernelResponse};
        if (made && gSharedKernel.kernel.compare_exchange_strong(shared, made, std::memory_order_acq_rel))
            kernelShared = true;
        else
            delete made;
    }
    return true;
}

bool CFFTInterpolator::init(double halfLength, double cutoff, double beta) {
    factor = 2;
    factorShift = 1;
    if (!designKernel(halfLength, cutoff, beta)) return false;
    fftSize = 1 << (order + 1);
    delay = h;
    // For h = 84 there are 169 taps, 84 input samples of history, frameOut = 512 - 168 = 344 and a
    // latency of 344 + 84 = 428 output samples.
    history = (factor + taps - 2) / factor;
    frameOut = fftSize - factor * history;
    latency = frameOut + delay;
    smallSetup = takeSetup(order);
    buffers = static_cast<double*>(fft::fftMalloc(static_cast<int64_t>(2 * fftSize + history) * 8));
    if (!smallSetup || !buffers) return false;
    work = buffers;
    output = buffers + fftSize;
    historyBuf = buffers + 2 * fftSize;
    std::memset(buffers, 0, static_cast<size_t>(2 * fftSize + history) * 8);
    needed = frameOut;
    return true;
}

void CFFTInterpolator::clear() {
    if (!buffers) return;
    // work needs no clearing, since each frame overwrites all the input that the transform reads.
    std::memset(historyBuf, 0, static_cast<size_t>(history) * 8);
    std::memset(output, 0, static_cast<size_t>(fftSize) * 8);
    needed = frameOut;
}

void CFFTInterpolator::handOut(double* to, int32_t filled, int32_t count) const {
    // The kernel is centred on 0, so a frame's valid output starts delay samples before index 0,
    // wrapped to the end: with 84 and 512, filled = 0 reads from 428.
    int32_t j = filled - delay;
    if (j < 0) j += fftSize;
    // count is at most a frame: one wrap at most.
    const int32_t first = count < fftSize - j ? count : fftSize - j;
    std::memcpy(to, output + j, static_cast<size_t>(first) * 8);
    if (count > first) std::memcpy(to + first, output, static_cast<size_t>(count - first) * 8);
}

void CFFTInterpolator::transformFrame() {
    const int32_t half = fftSize / 2;
    fft::fftForwardReal(work, work, smallSetup->context, smallSetup->workData);
    // The spectrum of the zero-stuffed frame: the half-size spectrum repeated
    // (conjugate mirrored above its Nyquist bin).
    const double dc = work[0];
    const double nyquist = work[1];
    const CMask2 conjugate = {0, INT64_MIN};
    // Bin k takes the conjugate of bin half - k. With half = 256 this writes bins 129 to 255 and
    // reads 127 down to 1, so it works in place.
    for (int32_t k = half / 2 + 1; k < half; ++k) {
        const CLanes2 v = loadLanes(work + 2 * (half - k));
        storeLanes(work + 2 * k, reinterpret_cast<CLanes2>(reinterpret_cast<CMask2>(v) ^ conjugate));
    }
    // The packed layout keeps the two purely real end bins in work[0] and work[1]. The old Nyquist
    // value moves to the middle bin, and the new last bin repeats dc.
    work[half] = nyquist;
    work[half + 1] = 0.0;
    work[1] = dc;
    multiplyLanes(work, work, kernelResponse, fftSize);
    fft::fftInverseReal(work, work, largeSetup->context, largeSetup->workData);
}

void CFFTInterpolator::process(const double* input, double* out, int32_t count) {
    if (!isReady()) {
        std::memset(out, 0, static_cast<size_t>(count) * factor * 8);
        return;
    }
    int32_t left = count * factor;
    const int32_t newInput = frameOut / factor;
    while (left > 0) {
        const int32_t filled = frameOut - needed;
        // needed counts the output samples the frame still lacks. With needed = 344 and 100
        // inputs, left = 200 fills work[0] to work[99], hands out 200 samples of the previous
        // frame and leaves needed = 144.
        if (left < needed) {
            std::memcpy(work + filled / factor, input, static_cast<size_t>(left / factor) * 8);
            handOut(out, filled, left);
            needed -= left;
            return;
        }
        const int32_t take = needed / factor;
        std::memcpy(work + filled / factor, input, static_cast<size_t>(take) * 8);
        input += take;
        // Behind the new input, the history acts in the cyclic convolution as the samples before
        // index 0. It must be copied out before the next line replaces it with the end of this
        // frame.
        std::memcpy(work + newInput, historyBuf, static_cast<size_t>(history) * 8);
        std::memcpy(historyBuf, work + newInput - history, static_cast<size_t>(history) * 8);
        transformFrame();
        handOut(out, filled, needed);
        out += needed;
        left -= needed;
        double* t = work;
        work = output;
        output = t;
        needed = frameOut;
    }
}

void CTruePeakOversampler::reserveSetups(int32_t workers) {
    CFFTObject::reserve(kSmallOrder, workers);
    CFFTObject::reserve(kSmallOrder + 1, workers);
}

bool CTruePeakOversampler::init() {
    if (!interpolator.init(84, 0.5, 3)) return false;
    clear();
    return true;
}

void CTruePeakOversampler::clear() {
    interpolator.clear();
    std::memset(ring, 0, sizeof(ring));
    writePos = 0;
    // Going round the ring, the read position lies kPieceLimit ahead of the write position and
    // both move by 2n per piece, so a write of at most kPieceLimit samples stops short of the
    // unread ones.
    readPos = kPieceLimit;
}

int32_t CTruePeakOversampler::feedPiece(const double* input, int32_t count) {
    int32_t room = kRingSize - writePos;
    if (room > kPieceLimit) room = kPieceLimit;
    int32_t n = room / 2;
    if (n > kMaxPiece) n = kMaxPiece;
    if (n > count) n = count;
    if (n <= 0) return 0;
    const int32_t m = 2 * n;
    interpolator.process(input, ring + writePos, n);
    // Samples landing in the first kTail places are repeated past the ring's end, where a filter
    // run near the end reads on without wrapping.
    for (int32_t p = writePos; p < kTail && p < writePos + m; ++p) ring[kRingSize + p] = ring[p];
    writePos = (writePos + m) & (kRingSize - 1);
    return n;
}

template <class F>
void CTruePeakOversampler::eachStretch(int32_t m, F each) {
    // Up to the ring's end at a time: the tail covers the filter's reach.
    for (int32_t j = 0; j < m;) {
        const int32_t run = m - j < kRingSize - readPos ? m - j : kRingSize - readPos;
        each(ring + readPos, run, j);
        readPos = (readPos + run) & (kRingSize - 1);
        j += run;
    }
}

int32_t CTruePeakOversampler::processPiece(const double* input, int32_t count, double* pairs) {
    const int32_t n = feedPiece(input, count);
    // n inputs give 2n doubled samples and 4n doubles in pairs; j counts doubled samples, hence 2
    // * j.
    eachStretch(2 * n, [pairs](const double* y, int32_t run, int32_t j) { halfBandPairs(y, run, pairs + 2 * j); });
    return n;
}

int32_t CTruePeakOversampler::scanPiece(const double* input, int32_t count, CPeakLanes& scan) {
    const int32_t n = feedPiece(input, count);
    eachStretch(2 * n, [&scan](const double* y, int32_t run, int32_t) {
        halfBand(y, run, [&scan](int32_t, CLanes2 y3, CLanes2 mid) {
            scan.add(y3);
            scan.add(mid);
        });
    });
    return n;
}

}  // namespace qel
