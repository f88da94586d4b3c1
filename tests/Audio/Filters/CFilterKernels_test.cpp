/*
 * Checks the biquad filter kernels, which run through a context that passes pooled buffers and one
 * scalar to a kernel function. The init, update and block kernels share one state buffer: init
 * loads coefficients and clears the memories, update starts or queues a glide to new ones, and
 * block filters samples while advancing the glide. Outputs are compared with a plain recursion and
 * with a model of the glide, both in long double. The last tests use a probe kernel to check how
 * the context hands over arguments and holds references, and that its kernel set is created once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/Filters/CFilterKernels.h"
#include "Core/CMemPool.h"

using namespace qel;

namespace {

// Long double keeps the error of the reference results well below the tolerances on platforms
// where that type is wider than double.
constexpr long double kKernelPi = 3.141592653589793238462643383279502884L;

// Normalised b0, b1, b2, a1, a2.
struct Coeffs {
    double c[5];
};

enum class Shape { LowPass, HighPass, Peaking };

// Bilinear-transform designs with corner f0. Peaking reaches a squared at f0, hence the division
// by 40: 12 dB gives a = 10^0.3 = 1.995, and 1.995 squared is 3.98, which is 12 dB. The low-pass
// and high-pass shapes ignore gainDb.
Coeffs design(Shape shape, double rate, double f0, double q, double gainDb) {
    const long double w0 = 2 * kKernelPi * f0 / rate;
    const long double cw = cosl(w0);
    const long double alpha = sinl(w0) / (2 * q);
    const long double a = powl(10.0L, gainDb / 40.0L);
    long double b[3] = {}, d[3] = {};
    switch (shape) {
        case Shape::LowPass:
            b[0] = (1 - cw) / 2, b[1] = 1 - cw, b[2] = (1 - cw) / 2;
            d[0] = 1 + alpha, d[1] = -2 * cw, d[2] = 1 - alpha;
            break;
        case Shape::HighPass:
            b[0] = (1 + cw) / 2, b[1] = -(1 + cw), b[2] = (1 + cw) / 2;
            d[0] = 1 + alpha, d[1] = -2 * cw, d[2] = 1 - alpha;
            break;
        case Shape::Peaking:
            b[0] = 1 + alpha * a, b[1] = -2 * cw, b[2] = 1 - alpha * a;
            d[0] = 1 + alpha / a, d[1] = -2 * cw, d[2] = 1 - alpha / a;
            break;
    }
    // Dividing by d[0] makes the leading feedback coefficient 1, so it need not be stored. a1 and
    // a2 keep the sign they have in the denominator.
    return Coeffs{
        {double(b[0] / d[0]), double(b[1] / d[0]), double(b[2] / d[0]), double(d[1] / d[0]), double(d[2] / d[0])}};
}

Coeffs gainOnly(double g) { return Coeffs{{g, 0, 0, 0, 0}}; }

// Evaluates the transfer function on the unit circle, with z^-1 = e^(-jw) and w in radians per
// sample.
std::complex<long double> response(const Coeffs& k, long double w) {
    const std::complex<long double> z1 = std::polar(1.0L, -w);
    const std::complex<long double> z2 = z1 * z1;
    return ((long double)k.c[0] + (long double)k.c[1] * z1 + (long double)k.c[2] * z2) /
           (1.0L + (long double)k.c[3] * z1 + (long double)k.c[4] * z2);
}

// Direct form I in long double.
std::vector<long double> directFormI(const Coeffs& k, const std::vector<double>& x) {
    std::vector<long double> y(x.size());
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        // The feedback terms are subtracted because a1 and a2 carry their denominator sign. The
        // fed-back outputs stay in long double, so no rounding to double enters the recursion.
        const long double v = k.c[0] * (long double)x[n] + k.c[1] * x1 + k.c[2] * x2 - k.c[3] * y1 - k.c[4] * y2;
        x2 = x1, x1 = x[n], y2 = y1, y1 = v;
        y[n] = v;
    }
    return y;
}

// The section with its glides in long double, the weight taken from cos
// directly: h = 0.5 cos(pi k / N) at sample k of a glide.
struct RefSection {
    // c holds the running coefficients, t the glide's target and q the set waiting for the glide
    // to end. During a glide c stays at the old set until the last sample.
    long double c[5] = {}, t[5] = {}, q[5] = {};
    bool queued = false;
    // w1 and w2 are the memories of the path that carries on after a glide. g1 and g2 belong to
    // the outgoing path and matter only while a glide runs.
    long double w1 = 0, w2 = 0, g1 = 0, g2 = 0;
    int n = 0, k = 0, remaining = 0;

    static void load(long double* dst, const Coeffs& s) {
        // The feedback coefficients are stored negated, so the recursions in step add every term.
        for (int i = 0; i < 5; ++i) dst[i] = i < 3 ? s.c[i] : -(long double)s.c[i];
    }
    void init(const Coeffs& s, double rate) {
        load(c, s);
        w1 = w2 = g1 = g2 = 0;
        // lroundl rounds halves away from zero: 44100 * 0.025 = 1102.5 becomes 1103.
        n = int(lroundl((long double)rate * 0.025L));
        remaining = 0;
        queued = false;
    }
    void start(const long double* target) {
        std::memcpy(t, target, sizeof t);
        k = 0;
        remaining = n;
        // Both paths start from the same memories, so the outgoing filter continues as if nothing
        // had changed.
        g1 = w1, g2 = w2;
    }
    void update(const Coeffs& s) {
        long double l[5];
        load(l, s);
        // A running glide is left alone. A later change overwrites q, so only the newest waiting
        // set survives.
        if (remaining > 0) {
            std::memcpy(q, l, sizeof q);
            queued = true;
        } else {
            start(l);
        }
    }
    long double step(long double x) {
        if (remaining == 0) {
            // Direct form II: w is the input after feedback, and a single pair of memories serves
            // both halves of the filter.
            const long double w = x + c[3] * w1 + c[4] * w2;
            const long double y = c[0] * w + c[1] * w1 + c[2] * w2;
            w2 = w1, w1 = w;
            return y;
        }
        // At k = 0 this is 0.5, giving a = 1 and b = 0, so the glide begins exactly on the old
        // filter. Halfway both weights are 0.5.
        const long double h = 0.5L * cosl(kKernelPi * k / n);
        const long double a = 0.5L + h, b = 0.5L - h;
        long double ci[5];
        // The incoming path runs on blended coefficients, and its output is weighted by b once
        // more at the return. Near the start of a glide its share therefore grows more slowly than
        // b alone.
        for (int i = 0; i < 5; ++i) ci[i] = a * c[i] + b * t[i];
        const long double wI = x + ci[3] * w1 + ci[4] * w2;
        const long double yI = ci[0] * wI + ci[1] * w1 + ci[2] * w2;
        const long double wO = x + c[3] * g1 + c[4] * g2;
        const long double yO = c[0] * wO + c[1] * g1 + c[2] * g2;
        w2 = w1, w1 = wI, g2 = g1, g1 = wO;
        ++k;
        if (--remaining == 0) {
            // The target must be copied before start(q), which overwrites t. The incoming memories
            // in w1 and w2 simply carry on, and a queued set begins its glide at the next sample.
            std::memcpy(c, t, sizeof c);
            if (queued) {
                queued = false;
                start(q);
            }
        }
        return b * yI + a * yO;
    }
};

std::vector<double> sine(double rate, double freq, size_t len, double amp = 1.0) {
    std::vector<double> x(len);
    // The phase comes from the sample index and not from a running sum, so rounding does not build
    // up over a long signal.
    for (size_t n = 0; n < len; ++n) x[n] = amp * double(sinl(2 * kKernelPi * freq * n / rate));
    return x;
}

std::vector<double> noise(size_t len, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(len);
    for (double& v : x) v = d(gen);
    return x;
}

// Lists of updates must be in ascending order of position: runSplit and runRef step through them
// with one index and do not look back.
struct Update {
    size_t at;  // sample position
    Coeffs coeffs;
};

// One section on a kernel context, fed through pooled buffers.
class BiquadKernelTest : public ::testing::Test {
protected:
    static constexpr int kMaxBlock = 4096;

    void SetUp() override {
        m_kernels = m_context.getFilterWorkspace()->getBiquadKernels();
        // The state lives in a plain pooled buffer of the size the kernel set asks for, since
        // kernels take their arguments as double pointers.
        m_state = acquire(m_kernels->stateSize);
        m_coeffs = acquire(5 * sizeof(double));
        m_in = acquire(kMaxBlock * sizeof(double));
        m_out = acquire(kMaxBlock * sizeof(double));
    }
    void TearDown() override {
        // This runs before the fixture's members are destroyed, so the blocks are handed back
        // while the pool still exists.
        for (double* b : {m_state, m_coeffs, m_in, m_out}) refBlockRelease(b);
    }

    double* acquire(size_t bytes) { return static_cast<double*>(sampleBufferAcquire(&m_pool, uint32_t(bytes))); }
    // Views the raw state buffer as its struct, so tests can read the glide counters and
    // coefficients between calls.
    CDCDAWBiquadState* state() const { return reinterpret_cast<CDCDAWBiquadState*>(m_state); }

    void init(const Coeffs& k, double rate) {
        std::memcpy(m_coeffs, k.c, sizeof k.c);
        // The count 5 is the number of coefficients, and the rate travels as the call's scalar.
        // The kernel needs the rate to work out the glide length.
        m_context.run(m_kernels->init, 5, m_state, m_coeffs, rate);
    }
    void update(const Coeffs& k, double rate) {
        std::memcpy(m_coeffs, k.c, sizeof k.c);
        m_context.run(m_kernels->update, 5, m_state, m_coeffs, rate);
    }
    void block(const double* x, double* y, int n) {
        ASSERT_LE(n, kMaxBlock);
        std::memcpy(m_in, x, n * sizeof(double));
        // The output buffer comes first, then the state, then the input. The samples are copied in
        // and out so that callers can pass addresses inside ordinary vectors.
        m_context.run(m_kernels->block, n, m_out, m_state, m_in);
        std::memcpy(y, m_out, n * sizeof(double));
    }

    // Runs x from a fresh init; updates land before their sample; `cuts` adds
    // block boundaries.
    std::vector<double> runSplit(const Coeffs& first, double rate, const std::vector<double>& x,
                                 const std::vector<Update>& updates, const std::vector<size_t>& cuts) {
        init(first, rate);
        std::vector<size_t> bounds(cuts);
        // Update positions become block boundaries as well, so a block ends just before the sample
        // at which the coefficients change.
        for (const Update& u : updates) bounds.push_back(u.at);
        bounds.push_back(x.size());
        std::sort(bounds.begin(), bounds.end());
        std::vector<double> y(x.size());
        size_t pos = 0, next = 0;
        // For an update at 300 in 12000 samples, the first pass filters 0..299 and the second
        // applies the update before going on. An update at 0 is applied before any sample.
        // Repeated boundaries just give an empty pass.
        for (size_t b : bounds) {
            while (next < updates.size() && updates[next].at <= pos) update(updates[next++].coeffs, rate);
            while (pos < b) {
                // Stretches longer than the buffers are cut up: 12000 samples run as 4096, 4096
                // and 3808.
                const int n = int(std::min<size_t>(b - pos, kMaxBlock));
                block(&x[pos], &y[pos], n);
                pos += n;
            }
        }
        return y;
    }

    std::vector<long double> runRef(const Coeffs& first, double rate, const std::vector<double>& x,
                                    const std::vector<Update>& updates) {
        RefSection ref;
        ref.init(first, rate);
        std::vector<long double> y(x.size());
        size_t next = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            while (next < updates.size() && updates[next].at == n) ref.update(updates[next++].coeffs);
            // Updates due at n have been applied by now, the same order as in runSplit, so both
            // sides start a glide on the same sample.
            y[n] = ref.step(x[n]);
        }
        return y;
    }

    // Declared before the context, so it is destroyed after it.
    CSampleBufferPool m_pool;
    CDCDAWContext m_context;
    CDCDAWBiquadKernels* m_kernels = nullptr;
    double* m_state = nullptr;
    double* m_coeffs = nullptr;
    double* m_in = nullptr;
    double* m_out = nullptr;
};

long double maxAbsDiff(const std::vector<double>& a, const std::vector<long double>& b, size_t from = 0) {
    long double m = 0;
    for (size_t n = from; n < a.size(); ++n) m = std::max(m, fabsl((long double)a[n] - b[n]));
    return m;
}

struct SteadyCase {
    Shape shape;
    double rate, f0, q, gainDb;
};

// The corners range from 60 Hz to close to half the rate. Low corners put the poles near the unit
// circle, where rounding errors in the feedback grow most.
const SteadyCase kSteadyCases[] = {
    {Shape::LowPass, 44100, 1000, 0.707, 0}, {Shape::LowPass, 96000, 100, 0.707, 0},
    {Shape::HighPass, 48000, 200, 2.0, 0},   {Shape::HighPass, 44100, 15000, 0.5, 0},
    {Shape::Peaking, 48000, 1000, 1.4, 12},  {Shape::Peaking, 44100, 60, 4.0, -18},
    {Shape::Peaking, 96000, 20000, 0.7, 24}, {Shape::LowPass, 22050, 10000, 0.9, 0},
};

// With no update, the block kernel is the plain section: impulse response and
// sines at and around the corner match direct form I in long double, and the
// settled sine follows |H| and arg H.
TEST_F(BiquadKernelTest, SteadyStateMatchesDirectFormReference) {
    for (const SteadyCase& sc : kSteadyCases) {
        SCOPED_TRACE(testing::Message() << "shape " << int(sc.shape) << " rate " << sc.rate << " f0 " << sc.f0);
        const Coeffs k = design(sc.shape, sc.rate, sc.f0, sc.q, sc.gainDb);

        std::vector<double> impulse(2000, 0.0);
        impulse[0] = 1;
        const std::vector<double> h = runSplit(k, sc.rate, impulse, {}, {});
        EXPECT_LT(maxAbsDiff(h, directFormI(k, impulse)), 1e-12L);

        // The cap keeps the highest test tone below half the rate: a corner of 15000 at 44100
        // would give 30000 and is tested at 19845 instead.
        for (double f : {sc.f0 / 2, sc.f0, std::min(sc.f0 * 2, sc.rate * 0.45)}) {
            const size_t len = size_t(sc.rate);  // one second
            const std::vector<double> x = sine(sc.rate, f, len);
            const std::vector<double> y = runSplit(k, sc.rate, x, {}, {});
            const std::vector<long double> ref = directFormI(k, x);
            EXPECT_LT(maxAbsDiff(y, ref), 1e-9L) << "f " << f;
            const std::complex<long double> hz = response(k, 2 * kKernelPi * f / sc.rate);
            long double worst = 0;
            // Only the last 2000 samples are compared, when the start-up transient has died away
            // and the closed-form sine applies.
            for (size_t n = len - 2000; n < len; ++n) {
                const long double ss = std::abs(hz) * sinl(2 * kKernelPi * f * n / sc.rate + std::arg(hz));
                worst = std::max(worst, fabsl(y[n] - ss));
            }
            // The tolerance grows with the filter's gain but does not drop below 1e-6, so strongly
            // attenuated tones are held to an absolute limit.
            EXPECT_LT(worst, 1e-6L * std::max(1.0L, std::abs(hz))) << "f " << f;
        }
    }
}

// The glide lasts round-half-away(rate x 25 ms) samples at every rate.
TEST_F(BiquadKernelTest, GlideLengthFollowsRate) {
    const struct {
        double rate;
        int32_t n;
    } cases[] = {{48000, 1200}, {44100, 1103}, {96000, 2400}, {22050, 551}, {8000, 200}, {88200, 2205}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // A gain of 0 silences the outgoing path, and pure gains have no feedback, so the output
        // shows the glide weight directly.
        init(gainOnly(0), c.rate);
        EXPECT_EQ(state()->glideLength, c.n);
        EXPECT_EQ(state()->remaining, 0);
        update(gainOnly(1), c.rate);
        EXPECT_EQ(state()->remaining, c.n);
        // A DC input through a pure gain glide from 0 to 1: y_k = (0.5 - 0.5 cos(pi k / N))^2,
        // then exactly 1 from sample N on.
        std::vector<double> ones(c.n + 64, 1.0), y(ones.size());
        block(ones.data(), y.data(), c.n - 1);
        EXPECT_EQ(state()->remaining, 1);
        // This block holds the last glide sample and the 64 after it, so the glide ends inside the
        // block.
        block(ones.data() + c.n - 1, y.data() + c.n - 1, int(ones.size()) - (c.n - 1));
        EXPECT_EQ(state()->remaining, 0);
        long double worst = 0;
        for (int k = 0; k < c.n; ++k) {
            const long double b = 0.5L - 0.5L * cosl(kKernelPi * k / c.n);
            // The incoming gain is already blended to b and then weighted by b again, hence the
            // square: halfway through the output is 0.25, not 0.5.
            worst = std::max(worst, fabsl(y[k] - b * b));
        }
        EXPECT_LT(worst, 1e-10L);
        // The last glide sample has k = N - 1, where the weight is still just short of 1. The
        // target is reached one sample later, with no blending left.
        EXPECT_LT(y[c.n - 1], 1.0);
        for (size_t k = c.n; k < y.size(); ++k) ASSERT_EQ(y[k], 1.0) << k;
    }
}

// Gliding filters on noise and sines, with changes queued during a glide and
// a glide ending inside a block, against the long-double model.
TEST_F(BiquadKernelTest, GlidesMatchReference) {
    // At 44100 the first glide covers samples 100 to 1202, so the sets at 700 and 900 both arrive
    // during it and the second one runs from 1203. At 96000 the glide from 0 ends with sample
    // 2399, so the set at 2400 starts at once and the one at 2401 waits until 4800.
    const struct {
        double rate;
        Coeffs first;
        std::vector<Update> updates;
    } cases[] = {
        {48000, design(Shape::Peaking, 48000, 1000, 1.4, 12), {{300, design(Shape::Peaking, 48000, 2000, 1.0, -6)}}},
        {44100,
         design(Shape::LowPass, 44100, 500, 0.707, 0),
         {{100, design(Shape::LowPass, 44100, 5000, 0.707, 0)},
          {700, design(Shape::LowPass, 44100, 200, 2.0, 0)},     // queued
          {900, design(Shape::HighPass, 44100, 300, 0.707, 0)},  // replaces the queued set
          {5000, design(Shape::Peaking, 44100, 3000, 3.0, 9)}}},
        {96000,
         design(Shape::HighPass, 96000, 50, 0.5, 0),
         {{0, design(Shape::HighPass, 96000, 8000, 0.9, 0)},
          {2400, design(Shape::Peaking, 96000, 100, 0.7, -20)},  // first sample after the glide
          {2401, design(Shape::Peaking, 96000, 300, 0.7, 20)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        for (const std::vector<double>& x : {noise(12000, 7), sine(c.rate, 700, 12000)}) {
            const std::vector<double> y = runSplit(c.first, c.rate, x, c.updates, {});
            EXPECT_LT(maxAbsDiff(y, runRef(c.first, c.rate, x, c.updates)), 1e-9L);
        }
    }
}

// A second change within a glide neither restarts it nor applies until it
// ends; of several, only the last is applied, in a glide of its own that
// starts at the next sample.
TEST_F(BiquadKernelTest, ChangesDuringGlideAreQueued) {
    const double rate = 48000;
    const Coeffs a = design(Shape::LowPass, rate, 800, 0.707, 0);
    const Coeffs b = design(Shape::Peaking, rate, 1500, 2.0, 10);
    const Coeffs c = design(Shape::HighPass, rate, 3000, 0.707, 0);
    const Coeffs d = design(Shape::Peaking, rate, 400, 1.0, -8);
    const std::vector<double> x = noise(6000, 3);

    init(a, rate);
    update(b, rate);
    std::vector<double> y(x.size());
    block(x.data(), y.data(), 500);
    update(c, rate);
    // The glide is 1200 samples long and 500 have run. The count must stay at 700 after both
    // further changes, as a restart would put it back to 1200.
    EXPECT_EQ(state()->remaining, 700);
    update(d, rate);
    EXPECT_EQ(state()->remaining, 700);
    EXPECT_TRUE(state()->hasQueued);
    block(x.data() + 500, y.data() + 500, 700);
    // Glide to b ended at the block's end; the glide to d starts at once.
    EXPECT_EQ(state()->remaining, 1200);
    EXPECT_FALSE(state()->hasQueued);
    // The finished target has become the running set, and the queued d the new target. The
    // feedback part of d is compared with its sign flipped, because the state stores it negated.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state()->coeffs[i], b.c[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state()->target[i], d.c[i]);
    EXPECT_EQ(state()->target[3], -d.c[3]);
    for (size_t pos = 1200; pos < x.size(); pos += 1000)
        block(&x[pos], &y[pos], int(std::min<size_t>(1000, x.size() - pos)));

    // The same as handing only b, then d.
    const std::vector<double> only = runSplit(a, rate, x, {{0, b}, {500, d}}, {});
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(y[n], only[n]) << n;
}

// An update with the running coefficients glides between two equal filters:
// the output is that of the undisturbed filter.
TEST_F(BiquadKernelTest, GlideToSameCoefficientsIsTransparent) {
    const double rate = 44100;
    const Coeffs k = design(Shape::Peaking, rate, 2500, 0.8, 15);
    const std::vector<double> x = noise(5000, 11);
    const std::vector<double> plain = runSplit(k, rate, x, {}, {});
    // The glide from 1000 lasts 1103 samples, so the update at 1500 is queued and a second glide
    // follows at once. The weights sum to 1 only up to rounding, hence a small tolerance where
    // other tests ask for equality.
    const std::vector<double> glided = runSplit(k, rate, x, {{1000, k}, {1500, k}}, {});
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(glided[n], plain[n], 1e-14) << n;
}

// Blocks of any split give the same samples as one long block, glides and
// queued changes included.
TEST_F(BiquadKernelTest, BlockSplitsDoNotChangeOutput) {
    const double rate = 44100;
    const Coeffs first = design(Shape::LowPass, rate, 1000, 0.707, 0);
    // The first glide ends after sample 1302 and the set queued at 800 starts at 1303. The update
    // at 1303 therefore finds a glide already running and is queued too, while the one at 4000
    // meets a settled filter.
    const std::vector<Update> updates = {{200, design(Shape::Peaking, rate, 600, 1.5, 12)},
                                         {800, design(Shape::HighPass, rate, 120, 0.707, 0)},
                                         {1303, design(Shape::LowPass, rate, 9000, 1.2, 0)},
                                         {4000, design(Shape::Peaking, rate, 5000, 4.0, -12)}};
    const std::vector<double> x = noise(9000, 5);
    const std::vector<double> whole = runSplit(first, rate, x, updates, {});
    std::mt19937 gen(42);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<size_t> cuts;
        std::uniform_int_distribution<size_t> pos(0, x.size());
        // Trial 0 repeats the uncut run and trial 1 cuts at every sample. Later ones use 41 to 381
        // random cuts, where duplicates are harmless.
        const int count = trial < 2 ? 0 : 1 + trial * 20;
        for (int i = 0; i < count; ++i) cuts.push_back(pos(gen));
        // Every sample its own block once.
        if (trial == 1)
            for (size_t i = 0; i < x.size(); ++i) cuts.push_back(i);
        const std::vector<double> y = runSplit(first, rate, x, updates, cuts);
        // Exact equality means the glide's progress has to carry over a block end without any
        // change in rounding.
        for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(y[n], whole[n]) << "trial " << trial << " n " << n;
    }
}

// Init during a glide: the next block runs the given coefficients at once
// from silent memories.
TEST_F(BiquadKernelTest, InitCancelsGlideAndQueue) {
    const double rate = 48000;
    const Coeffs a = design(Shape::LowPass, rate, 300, 0.707, 0);
    const Coeffs b = design(Shape::HighPass, rate, 3000, 0.707, 0);
    const std::vector<double> x = sine(rate, 1000, 3000);
    std::vector<double> y(x.size());
    init(a, rate);
    block(x.data(), y.data(), 100);
    update(b, rate);
    // The first update started a glide to b, so this one is queued. The 100 samples that follow
    // leave both pending when init is called.
    update(a, rate);
    block(x.data(), y.data(), 100);
    init(b, rate);
    EXPECT_EQ(state()->remaining, 0);
    EXPECT_FALSE(state()->hasQueued);
    block(x.data(), y.data(), int(x.size()));
    // The reference starts from zero memories, so leftovers of the earlier 200 samples would show
    // in the first outputs.
    EXPECT_LT(maxAbsDiff(y, directFormI(b, x)), 1e-12L);
}

// Output may share the input buffer.
TEST_F(BiquadKernelTest, InPlaceBlock) {
    const double rate = 48000;
    const Coeffs k = design(Shape::Peaking, rate, 700, 1.0, 6);
    const std::vector<double> x = noise(1024, 9);
    // Computed first, because runSplit goes through the same m_in and state buffers that the
    // in-place calls use below.
    const std::vector<double> expected = runSplit(k, rate, x, {{10, design(Shape::LowPass, rate, 2000, 1, 0)}}, {});
    init(k, rate);
    std::memcpy(m_in, x.data(), 10 * sizeof(double));
    m_context.run(m_kernels->block, 10, m_in, m_state, m_in);
    update(design(Shape::LowPass, rate, 2000, 1, 0), rate);
    std::memcpy(m_in + 10, x.data() + 10, (x.size() - 10) * sizeof(double));
    // Input and output start at the same address inside the buffer, after the ten samples that are
    // already filtered.
    m_context.run(m_kernels->block, int(x.size()) - 10, m_in + 10, m_state, m_in + 10);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(m_in[n], expected[n]) << n;
}

// Once the call record exists, blocks and updates allocate nothing, and each
// call hands back exactly the references it took.
TEST_F(BiquadKernelTest, NoAllocationOrReferenceLeakPerBlock) {
    const double rate = 48000;
    const std::vector<double> x = noise(kMaxBlock, 1);
    std::vector<double> y(x.size());
    init(design(Shape::LowPass, rate, 1000, 0.7, 0), rate);
    // The vectors and the first kernel call come before this reading, so their allocations are not
    // counted.
    const int64_t before = alloccount::threadCount();
    for (int i = 0; i < 200; ++i) {
        // The blocks for i = 0 to 6 hold 784 samples, so the update at i = 7 falls within the
        // first 1200-sample glide and is queued. Later updates also meet settled filters, which
        // covers both branches.
        if (i % 7 == 0) update(design(Shape::Peaking, rate, 100.0 + i * 50, 1.0, (i % 5) - 2.0), rate);
        block(x.data(), y.data(), 1 + (i * 37) % kMaxBlock);
    }
    EXPECT_EQ(alloccount::threadCount(), before);
    // One reference is left per buffer, the fixture's own.
    for (double* b : {m_state, m_coeffs, m_in, m_out}) EXPECT_EQ(sampleBlockHeader(b)->refCount, 1u);
}

// What a kernel sees of its call, and what the call releases.
struct Seen {
    int32_t count = 0;
    // The start value -1 matches neither scalar the test expects, so a field that the probe did
    // not fill in is noticed.
    double scalar = -1, recordScalar = -1;
    uint32_t refs[5] = {};
    double* args[5] = {};
    int calls = 0;
};
// Global because a kernel is a plain function with no place for test data. Tests reset it before
// each run.
Seen gSeen;

void probe(CDCDAWCall* call, double scalar) {
    ++gSeen.calls;
    gSeen.count = call->count;
    gSeen.scalar = scalar;
    gSeen.recordScalar = call->scalar;
    // The probe reads all five argument slots, including those the call did not use. Reference
    // counts are taken here because the extra reference exists only during the call.
    for (int i = 0; i < 5; ++i) {
        gSeen.args[i] = call->args[i];
        gSeen.refs[i] = call->args[i] ? sampleBlockHeader(call->args[i])->refCount : 0;
    }
}

TEST(DCDAWContext, RunHoldsReferencesForTheCall) {
    CSampleBufferPool pool;
    CDCDAWContext context;
    auto* a = static_cast<double*>(sampleBufferAcquire(&pool, 64));
    auto* b = static_cast<double*>(sampleBufferAcquire(&pool, 64));
    auto* c = static_cast<double*>(sampleBufferAcquire(&pool, 64));
    // The middle value is the number of buffers the kernel takes. It separates the buffers from
    // the optional scalar in the arguments of run.
    const CDCDAWKernel two = {probe, 2, "probe2"};
    const CDCDAWKernel three = {probe, 3, "probe3"};

    gSeen = Seen();
    context.run(&two, 5, a, b, 44100.0);
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.count, 5);
    EXPECT_EQ(gSeen.scalar, 44100.0);
    EXPECT_EQ(gSeen.recordScalar, 44100.0);
    EXPECT_EQ(gSeen.args[0], a);
    EXPECT_EQ(gSeen.args[1], b);
    EXPECT_EQ(gSeen.args[2], nullptr);
    // Two references: the one from acquiring the buffer and the one that run holds until the
    // kernel returns.
    EXPECT_EQ(gSeen.refs[0], 2u);
    EXPECT_EQ(gSeen.refs[1], 2u);

    gSeen = Seen();
    context.run(&three, 77, c, a, b);
    EXPECT_EQ(gSeen.count, 77);
    // Without a scalar in the call the kernel gets 0.0, not the 44100 of the call before.
    EXPECT_EQ(gSeen.scalar, 0.0);
    EXPECT_EQ(gSeen.args[0], c);
    EXPECT_EQ(gSeen.args[2], b);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gSeen.refs[i], 2u) << i;
    // Both calls have given back what they took, so the releases below drop the last references.
    for (double* p : {a, b, c}) EXPECT_EQ(sampleBlockHeader(p)->refCount, 1u);

    for (double* p : {a, b, c}) refBlockRelease(p);
}

TEST(DCDAWContext, WorkspaceAndKernelSetAreMadeOnceAndShared) {
    CDCDAWContext context;
    CDCDAWFilterWorkspace* ws = context.getFilterWorkspace();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->context(), &context);
    EXPECT_EQ(context.getFilterWorkspace(), ws);
    CDCDAWBiquadKernels* set = ws->getBiquadKernels();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ws->getBiquadKernels(), set);
    EXPECT_STREQ(set->init->name, "DCDAW_fltbiqi");
    EXPECT_STREQ(set->update->name, "DCDAW_fltbiqu");
    EXPECT_STREQ(set->block->name, "DCDAW_fltbiqcommon");
    // The fixture allocates stateSize bytes and casts them to this struct, so the two sizes must
    // agree.
    EXPECT_EQ(set->stateSize, int32_t(sizeof(CDCDAWBiquadState)));

    // With workspace and kernel set in place, fetching them again must not allocate.
    const int64_t before = alloccount::threadCount();
    context.getFilterWorkspace()->getBiquadKernels();
    EXPECT_EQ(alloccount::threadCount(), before);
}

}  // namespace
