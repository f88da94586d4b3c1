// The statistics workers: the posting period and record of the base, peak and
// true-peak statistics with the fourfold oversampler, RMS and K-weighted
// loudness statistics (checked against libebur128).
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CTruePeakOversampler.h"
#include "Audio/Processes/CModStatsPeak.h"
#include "Audio/Processes/CModStatsRMS.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamMessage.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"
#include "VizTestUtil.h"
#include "fft/FFT.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

extern const unsigned char tesk_desc_stats_test[];

using namespace qel;
using graphtest::TestNode;
using qeltest::takeAll;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One posted meter record.
struct Posted {
    int32_t channel, group, element;
    double time, value1, value2;
};

class StatsTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        viztest::sharedRoot(nullptr);
        fft::fftInit();
        CLinkFixture::SetUp();
        audiotest::loadDescription(plugin, tesk_desc_stats_test);
        instance.build(plugin, false);
    }
    void TearDown() override {
        processes.clear();
        nodes.clear();
        CLinkFixture::TearDown();
    }

    // A process of definition "stats.<def>" named "plugin.<def>", fed by a
    // producer of `channels` channels (group 0) at `rate`, its slot listened
    // to.
    CAudioProcessTerminalBase* make(const char* defName, int32_t channels, double rate) {
        auto* d = dynamic_cast<CAudioProcessDefBase*>(plugin->findObject((std::string(".stats.") + defName).c_str()));
        EXPECT_NE(d, nullptr);
        if (!d) return nullptr;
        const std::string name = std::string("plugin.") + defName;
        CAudioProcessBase* p = nullptr;
        EXPECT_EQ(takeAll(d->createProcess(&p, CString(name.c_str()), instance.env, instance.params, 0, 0, &pool, false,
                                           false)),
                  "");
        processes.emplace_back(p);
        instance.params->beginSubBlock();
        instance.env->sampleRate = rate;
        instance.viz->listenSlot(instance.viz->acquireSlot(CString(name.c_str())));
        instance.viz->beginBlock(1);
        nodes.emplace_back(new TestNode(true));
        source = nodes.back().get();
        source->setIdentity(CString("source"), nullptr, nullptr, nullptr, 0, 0, &pool, false);
        std::vector<TestNode::Entry> entries;
        for (int32_t c = 0; c < channels; ++c) entries.push_back({c, 0, 0});
        source->setFormat(entries, rate);
        source->addInput(p, 0, 0);
        slotName = name;
        return dynamic_cast<CAudioProcessTerminalBase*>(p);
    }
    // Runs `total` samples in blocks of `block`, sample t of channel c
    // reading signal(c, t).
    void run(CAudioProcessBase* p, int64_t total, int32_t block = 512) {
        while (total > 0) {
            const int32_t n = total < block ? static_cast<int32_t>(total) : block;
            source->emit(n);
            p->process();
            total -= n;
        }
    }
    void setParam(const char* name, int32_t group, double value) {
        CAudioParam* prm = instance.params->findParam(CString(name));
        ASSERT_NE(prm, nullptr);
        CAudioParamUpdate u;
        u.group = group;
        u.first = 0;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.singleGroup = prm->getInfo() && prm->getInfo()->isSingleGroup;
        u.values = &value;
        prm->setValues(u, nullptr, CAudioParamChangeContext());
        instance.params->beginSubBlock();
    }
    // The meter records queued for the slot since the last pull.
    std::vector<Posted> pull() {
        std::vector<Posted> out;
        viztest::pullRecords(instance.viz, [&](const std::string& slot, int32_t, CAudioVizData* r) {
            auto* m = dynamic_cast<CAudioVizDataMeter*>(r);
            if (m && slot == slotName)
                out.push_back({m->channel, m->group, m->stackIndex, m->time, m->primaryValue, m->secondaryValue});
            delete r;
        });
        return out;
    }
    template <class Module>
    Module* worker(CAudioProcessTerminalBase* p, int32_t holder = 0) {
        return static_cast<Module*>(p->getHolder(holder)->current);
    }

    viztest::Instance instance;
    CSampleBufferPool pool;
    std::vector<std::unique_ptr<TestNode>> nodes;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
    TestNode* source = nullptr;
    std::string slotName;
};

double dB(double v) { return 20.0 * std::log10(v); }

// Signals the lane-wise loops must treat as the plain ones: noise, a sine,
// silence, full scale and over it, values in the denormal range, and steps.
struct TestSignal {
    const char* what;
    std::function<double(int64_t)> at;
};

double noiseAt(int64_t t) {
    uint64_t s = 0x9e3779b97f4a7c15ull * uint64_t(t + 1);
    s ^= s >> 29;
    s *= 0xbf58476d1ce4e5b9ull;
    s ^= s >> 32;
    return double(s >> 11) * 0x1p-52 - 1.0;
}

const TestSignal kEdgeSignals[] = {
    {"noise", [](int64_t t) { return 0.8 * noiseAt(t); }},
    {"sine", [](int64_t t) { return 0.9 * std::sin(0.0731 * double(t)); }},
    {"silence", [](int64_t) { return 0.0; }},
    {"full scale, alternating", [](int64_t t) { return t % 2 ? 1.0 : -1.0; }},
    {"over full scale", [](int64_t t) { return 1.5 * noiseAt(t); }},
    {"denormal range", [](int64_t t) { return 3e-310 * noiseAt(t); }},
    {"silence, then loud noise", [](int64_t t) { return t < 3000 ? 0.0 : 1.2 * noiseAt(t); }},
};

// ---------------------------------------------------------------------------
// Base

TEST(StatsPeriod, RoundsMakesEvenAndKeepsAtLeast32) {
    const struct {
        double rate, fps;
        int32_t period;
    } cases[] = {
        {44100, 10, 4410}, {44100, 6, 7350},  {44100, 30, 1470},
        {48000, 10, 4800}, {300, 30, 32},     {1000, 3, 334},  // 333.3 rounds to 333, odd: raised
        {44100, 0, 1470},  {44100, -4, 1470}, {44100, std::numeric_limits<double>::quiet_NaN(), 1470},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.fps) + " fps");
        EXPECT_EQ(CModStatsModule::periodFor(c.rate, c.fps), c.period);
    }
}

// 4800 = 9 x 512 + 192: nine blocks post nothing, the tenth posts once; the
// record is stamped half a period before the end of its period.
TEST_F(StatsTest, PostsOncePerPeriodStampedAtItsMiddle) {
    CAudioProcessTerminalBase* p = make("peak", 2, 48000);
    setParam("plugin.peak.true-peak", 0, 0);
    source->signal = [](int32_t c, int64_t) { return c == 0 ? 0.25 : 0.5; };
    run(p, 9 * 512);
    EXPECT_TRUE(pull().empty());
    run(p, 512);
    const std::vector<Posted> posted = pull();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(worker<CModStatsPeakModule>(p)->period, 4800);
    for (const Posted& r : posted) {
        EXPECT_NEAR(r.time, (4800 - 2400) / 48000.0, 1e-12);
        EXPECT_EQ(r.group, 0);
        EXPECT_EQ(r.element, 0);
    }
    EXPECT_EQ(posted[0].channel, 0);
    EXPECT_EQ(posted[1].channel, 1);
    EXPECT_EQ(posted[0].value2, 0.25);
    EXPECT_EQ(posted[1].value2, 0.5);
    // The remaining 320 samples count towards the next period.
    EXPECT_EQ(worker<CModStatsPeakModule>(p)->samplesToNext, 4800 - 320);
}

// "fps" 0 or text falls back to 30 frames per second; without "fps" the
// environment's rate is followed.
TEST_F(StatsTest, FrameRateFromTheDefinitionOrTheEnvironment) {
    const struct {
        const char* def;
        double envRate;
        double fps;
        bool fixed;
        int32_t period;
    } cases[] = {
        {"peak-fps0", 60, 30, true, 1470},
        {"peak-fpstext", 60, 30, true, 1470},
        {"peak-envrate", 10, 10, false, 4410},
        {"peak", 60, 10, true, 4410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        instance.env->vizFrameRateRequested = c.envRate;  // taken at the block start
        CAudioProcessTerminalBase* p = make(c.def, 1, 44100);
        run(p, 64);
        pull();
        const auto* w = worker<CModStatsPeakModule>(p);
        EXPECT_EQ(w->fps, c.fps);
        EXPECT_EQ(w->fixedRate, c.fixed);
        EXPECT_EQ(w->period, c.period);
        run(p, c.period - 64 - 1);
        EXPECT_TRUE(pull().empty());
        run(p, 1);
        EXPECT_EQ(pull().size(), 1u);
    }
}

// A frame rate requested while running sets the next period.
TEST_F(StatsTest, FollowsTheEnvironmentRateAfterEachPosting) {
    instance.env->vizFrameRate = 30;
    CAudioProcessTerminalBase* p = make("peak-envrate", 1, 44100);
    run(p, 1470, 1470);
    EXPECT_EQ(pull().size(), 1u);
    instance.env->vizFrameRate = 10;
    run(p, 1470, 1470);  // the period under way keeps its length
    EXPECT_EQ(pull().size(), 1u);
    run(p, 4409, 4409);
    EXPECT_TRUE(pull().empty());
    run(p, 1, 1);
    EXPECT_EQ(pull().size(), 1u);
}

TEST_F(StatsTest, AWholeInputWorkerPostsChannel0) {
    CAudioProcessTerminalBase* p = make("peak-whole", 2, 48000);
    run(p, 4800);
    ASSERT_EQ(p->getHolderCount(), 1);
    EXPECT_EQ(worker<CModStatsPeakModule>(p)->channel, -1);
    const std::vector<Posted> posted = pull();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].channel, 0);
}

// ---------------------------------------------------------------------------
// Peak statistics

// One sample of `value` among zeros, sample peak.
TEST_F(StatsTest, SamplePeakCountsSamplesAboveFullScale) {
    const struct {
        double value;
        double clips;
    } cases[] = {{1.0, 0}, {1.0000001, 1}, {-1.0000001, 1}, {0.5, 0}, {-2.0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CAudioProcessTerminalBase* p = make("peak", 1, 48000);
        setParam("plugin.peak.true-peak", 0, 0);
        const double v = c.value;
        source->signal = [v](int32_t, int64_t t) { return t == 1000 ? v : 0.0; };
        run(p, 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].value1, c.clips);
        EXPECT_EQ(posted[0].value2, std::fabs(c.value));
        processes.clear();
    }
}

// A constant 1.5: one clip per sample without true peak, four per sample
// with it once the oversampler's delay has passed.
TEST_F(StatsTest, ConstantOverFullScaleClipsPerOversampledValue) {
    for (const bool tp : {false, true}) {
        SCOPED_TRACE(tp ? "true peak" : "sample peak");
        CAudioProcessTerminalBase* p = make("peak", 1, 48000);
        setParam("plugin.peak.true-peak", 0, tp ? 1 : 0);
        source->signal = [](int32_t, int64_t) { return 1.5; };
        run(p, 2 * 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 2u);
        if (!tp) {
            EXPECT_EQ(posted[0].value1, 4800);
            EXPECT_EQ(posted[1].value1, 9600);
            EXPECT_EQ(posted[1].value2, 1.5);
        } else {
            // The first 216 input samples (214 of the interpolator, 2 of the
            // half-band stage) pass before the signal does; the kernel's
            // pre-ringing may add a few.
            EXPECT_GE(posted[0].value1, 4 * (4800 - 216) - 8);
            EXPECT_LE(posted[0].value1, 4 * (4800 - 216) + 120);
            EXPECT_EQ(posted[1].value1 - posted[0].value1, 4 * 4800);
        }
        processes.clear();
    }
}

// Samples that the input conversion replaced (silence now) count one clip
// each, with sample and with true peak, in the period of their block.
TEST_F(StatsTest, ReplacedSamplesCountAsClips) {
    for (const bool tp : {false, true}) {
        SCOPED_TRACE(tp ? "true peak" : "sample peak");
        CAudioProcessTerminalBase* p = make("peak", 1, 48000);
        // Blocks of 512: the first two and the eleventh (in the second period).
        const TestNode* s = source;
        source->replaced = [s](int32_t) { return s->time < 1024 ? 3u : s->time == 5120 ? 4u : 0u; };
        setParam("plugin.peak.true-peak", 0, tp ? 1 : 0);
        source->signal = [](int32_t, int64_t) { return 0.0; };
        run(p, 2 * 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].value1, 6);
        EXPECT_EQ(posted[1].value1, 10);
        EXPECT_EQ(posted[1].value2, 0.0);
        processes.clear();
    }
}

// A sine that starts with a raised-cosine fade over `fade` samples (a hard
// start would overshoot like any step).
double fadedSine(int64_t t, double amplitude, double cyclesPerSample, double phase, int64_t fade) {
    const double g = t >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * double(t) / double(fade));
    return g * amplitude * std::sin(2 * kPi * cyclesPerSample * double(t) + phase);
}

// A sine at a quarter of the rate sampled at +-0.7071 (45 degrees): the
// samples miss its crests, the oversampled signal hits them.
TEST_F(StatsTest, TruePeakFindsTheCrestsBetweenSamples) {
    for (const bool tp : {false, true}) {
        SCOPED_TRACE(tp ? "true peak" : "sample peak");
        CAudioProcessTerminalBase* p = make("peak", 1, 48000);
        setParam("plugin.peak.true-peak", 0, tp ? 1 : 0);
        source->signal = [](int32_t, int64_t t) { return fadedSine(t, 1.0, 0.25, kPi / 4, 2000); };
        run(p, 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_NEAR(posted[0].value2, tp ? 1.0 : std::sqrt(0.5), tp ? 0.005 : 1e-12);
        processes.clear();
    }
}

// The peak and the clip count are exactly those of a plain loop over the
// samples, or over the oversampler's fourfold values, in blocks of any size.
TEST_F(StatsTest, PeakAndClipsAreThoseOfThePlainLoop) {
    const int64_t total = 4000;
    for (const TestSignal& sig : kEdgeSignals) {
        std::vector<double> in(total);
        for (int64_t t = 0; t < total; ++t) in[size_t(t)] = sig.at(t);
        for (const bool tp : {false, true}) {
            std::vector<double> values = in;
            if (tp) {
                CTruePeakOversampler os;
                ASSERT_TRUE(os.init());
                values.clear();
                double pairs[4 * CTruePeakOversampler::kMaxPiece];
                for (size_t i = 0; i < in.size();) {
                    const int32_t n = os.processPiece(in.data() + i, static_cast<int32_t>(in.size() - i), pairs);
                    ASSERT_GT(n, 0);
                    values.insert(values.end(), pairs, pairs + 4 * n);
                    i += size_t(n);
                }
            }
            double peak = 0.0;
            int32_t clips = 0;
            for (double v : values) {
                clips += std::fabs(v) > 1.0;
                peak = std::fabs(v) > peak ? std::fabs(v) : peak;
            }
            for (const int32_t block : {512, 97, 1}) {
                SCOPED_TRACE(std::string(sig.what) + (tp ? ", true peak" : ", sample peak") + ", blocks of " +
                             std::to_string(block));
                CAudioProcessTerminalBase* p = make("peak", 1, 48000);
                setParam("plugin.peak.true-peak", 0, tp ? 1 : 0);
                source->signal = [&sig](int32_t, int64_t t) { return sig.at(t); };
                run(p, total, block);
                const auto* w = worker<CModStatsPeakModule>(p);
                EXPECT_EQ(w->peak, peak);
                EXPECT_EQ(w->clipCount, clips);
                processes.clear();
            }
        }
    }
}

// The gains rescale the posted peak and keep the statistics; "reset" clears
// them.
TEST_F(StatsTest, GainRescalesAndResetRestarts) {
    CAudioProcessTerminalBase* p = make("peak", 1, 48000);
    setParam("plugin.peak.true-peak", 0, 0);
    source->signal = [](int32_t, int64_t t) { return t == 100 ? 1.25 : 0.5; };
    run(p, 4800);
    std::vector<Posted> posted = pull();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value1, 1);
    EXPECT_EQ(posted[0].value2, 1.25);

    setParam("plugin.peak.gain", 0, 2);
    setParam("plugin.peak.peak-gain", 0, 0.5);
    run(p, 4800);
    setParam("plugin.peak.gain", 0, 4);
    run(p, 4800);
    posted = pull();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].value1, 1);
    EXPECT_EQ(posted[0].value2, 1.25);
    EXPECT_EQ(posted[1].value1, 1);
    EXPECT_EQ(posted[1].value2, 2.5);

    setParam("plugin.peak.reset", 0, 1);
    run(p, 4800);
    posted = pull();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value1, 0);
    EXPECT_EQ(posted[0].value2, 2 * 0.5);
}

// ---------------------------------------------------------------------------
// True-peak oversampler

class OversamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fft::fftInit();
        ASSERT_TRUE(os.init());
    }
    // The doubled-rate output of `input`, fed `step` samples at a time.
    std::vector<double> interpolate(const std::vector<double>& input, int32_t step) {
        os.clear();
        std::vector<double> out(input.size() * 2);
        for (size_t i = 0; i < input.size(); i += size_t(step)) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(size_t(step), input.size() - i));
            os.interpolator.process(input.data() + i, out.data() + 2 * i, n);
        }
        return out;
    }
    // The fourfold output of `input`, fed at most `step` samples at a time.
    std::vector<double> oversample(const std::vector<double>& input, int32_t step = CTruePeakOversampler::kMaxPiece) {
        os.clear();
        std::vector<double> out;
        double pairs[4 * CTruePeakOversampler::kMaxPiece];
        size_t i = 0;
        while (i < input.size()) {
            const int32_t left = static_cast<int32_t>(std::min<size_t>(size_t(step), input.size() - i));
            const int32_t n = os.processPiece(input.data() + i, left, pairs);
            EXPECT_GT(n, 0);
            if (n <= 0) break;
            out.insert(out.end(), pairs, pairs + 4 * n);
            i += size_t(n);
        }
        return out;
    }
    CTruePeakOversampler os;
};

TEST_F(OversamplerTest, SizesOfTheFrames) {
    const CFFTInterpolator& f = os.interpolator;
    EXPECT_EQ(f.order, 8);
    EXPECT_EQ(f.fftSize, 512);
    EXPECT_EQ(f.taps, 169);
    EXPECT_EQ(f.history, 84);
    EXPECT_EQ(f.frameOut, 344);
    EXPECT_EQ(f.latency, 428);
}

// An impulse at input i shows at 428 + 2i with the kernel's centre (0.5 x 2),
// its even neighbours vanish, and the half-band stage adds 4 doubled-rate
// samples.
TEST_F(OversamplerTest, AnImpulseAppearsAtTheLatency) {
    for (const int32_t i : {0, 1, 100, 171, 172, 173, 343, 500}) {
        SCOPED_TRACE(i);
        std::vector<double> in(800, 0.0);
        in[size_t(i)] = 1.0;
        const std::vector<double> out = interpolate(in, 172);
        const size_t at = size_t(428 + 2 * i);
        EXPECT_NEAR(out[at], 1.0, 1e-12);
        for (size_t k = 0; k < at - 84 && k < out.size(); ++k) ASSERT_NEAR(out[k], 0.0, 1e-12) << k;
        for (int32_t k = 2; k <= 84; k += 2) {
            EXPECT_NEAR(out[at + size_t(k)], 0.0, 1e-12);
            EXPECT_NEAR(out[at - size_t(k)], 0.0, 1e-12);
        }
        EXPECT_GT(out[at + 1], 0.5);
        const std::vector<double> four = oversample(in);
        EXPECT_NEAR(four[2 * (at + 4)], 1.0, 1e-12);
    }
}

TEST_F(OversamplerTest, PiecesOfAnySizeGiveTheSameSignal) {
    std::vector<double> in(3000);
    for (size_t t = 0; t < in.size(); ++t) in[t] = std::sin(0.37 * double(t)) * std::cos(0.011 * double(t));
    const std::vector<double> whole = interpolate(in, 172);
    for (const int32_t step : {1, 3, 171, 173, 1000}) {
        SCOPED_TRACE(step);
        const std::vector<double> pieces = interpolate(in, step);
        for (size_t k = 0; k < whole.size(); ++k) ASSERT_NEAR(pieces[k], whole[k], 1e-12) << k;
    }
}

// A constant at the doubled rate gives mid-points scaled by twice the sum of
// the half-band coefficients; through both stages a settled constant stays
// within the kernels' ripple.
TEST_F(OversamplerTest, HalfBandMidPointsOfAConstant) {
    const double sum =
        CTruePeakOversampler::kC1 + CTruePeakOversampler::kC2 + CTruePeakOversampler::kC3 + CTruePeakOversampler::kC4;
    EXPECT_NEAR(sum, 0.4997605013153652, 1e-15);
    const double y[8] = {0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8};
    EXPECT_NEAR(CTruePeakOversampler::midPoint(y), 0.9995210026307304 * 0.8, 1e-15);
    const std::vector<double> four = oversample(std::vector<double>(2000, 0.8));
    const size_t settled = 2 * (428 + 2 * 100);
    for (size_t k = settled; k < four.size(); ++k) ASSERT_NEAR(four[k], 0.8, 0.8 * 0.002) << k;
}

// The fourfold values are exactly the doubled-rate signal (after the half-band
// stage's seven samples of silence) and the half-band formula's mid-points,
// whatever the pieces.
TEST_F(OversamplerTest, FourfoldValuesAreTheHalfBandFormulaExactly) {
    for (const TestSignal& sig : kEdgeSignals) {
        std::vector<double> in(3000);
        for (size_t t = 0; t < in.size(); ++t) in[t] = sig.at(int64_t(t));
        std::vector<double> doubled(7, 0.0);
        const std::vector<double> interpolated = interpolate(in, 172);
        doubled.insert(doubled.end(), interpolated.begin(), interpolated.end());
        for (const int32_t step : {1, 7, 256, 1000}) {
            SCOPED_TRACE(std::string(sig.what) + ", pieces of " + std::to_string(step));
            const std::vector<double> four = oversample(in, step);
            ASSERT_EQ(four.size(), 2 * interpolated.size());
            for (size_t j = 0; j + 8 <= doubled.size() && 2 * j + 1 < four.size(); ++j) {
                ASSERT_EQ(four[2 * j], doubled[j + 3]) << j;
                ASSERT_EQ(four[2 * j + 1], CTruePeakOversampler::midPoint(doubled.data() + j)) << j;
            }
        }
    }
}

TEST_F(OversamplerTest, ClearRestartsTheDelay) {
    std::vector<double> in(1000, 0.7);
    oversample(in);
    std::vector<double> zeros(200, 0.0);
    const std::vector<double> out = oversample(zeros);
    for (double v : out) ASSERT_EQ(v, 0.0);
}

// Oversamplers share one kernel response, which outlives each of them: after
// another one came and went, and its freed blocks were taken and overwritten,
// the fixture's oversampler still gives the same signal.
TEST_F(OversamplerTest, OversamplersShareOneKernel) {
    std::vector<double> in(1200);
    for (size_t t = 0; t < in.size(); ++t) in[t] = std::sin(0.37 * double(t)) * std::cos(0.011 * double(t));
    const std::vector<double> before = interpolate(in, 172);
    {
        CTruePeakOversampler other;
        ASSERT_TRUE(other.init());
        EXPECT_EQ(other.interpolator.kernelResponse, os.interpolator.kernelResponse);
    }
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.push_back(fft::fftMalloc(512 * 8));
        std::memset(blocks.back(), 0x7f, 512 * 8);
    }
    EXPECT_EQ(interpolate(in, 172), before);
    for (void* b : blocks) fft::fftFree(b);
}

TEST(OversamplerKernel, BesselApproximations) {
    // I0 at the approximations' switch point and beyond (A&S table 9.8).
    EXPECT_NEAR(CFFTInterpolator::besselI0(0.0), 1.0, 1e-7);
    EXPECT_NEAR(CFFTInterpolator::besselI0(1.0), 1.2660658778, 2e-7);
    EXPECT_NEAR(CFFTInterpolator::besselI0(3.0), 4.8807925859, 1e-6);
    EXPECT_NEAR(CFFTInterpolator::besselI0(5.0) / 27.239871823604, 1.0, 1e-6);
}

// ---------------------------------------------------------------------------
// RMS and loudness statistics

TEST_F(StatsTest, ConstantGivesItsRmsTimesGainAndCrestOne) {
    for (const double gain : {1.0, 2.0, 0.25}) {
        SCOPED_TRACE(gain);
        CAudioProcessTerminalBase* p = make("rms", 1, 48000);
        setParam("plugin.rms.gain", 0, gain);
        source->signal = [](int32_t, int64_t) { return 0.5; };
        run(p, 3 * 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 3u);
        EXPECT_NEAR(posted[2].value1, 0.5 * gain, 1e-12);
        EXPECT_NEAR(posted[2].value2, 1.0, 1e-9);
        processes.clear();
    }
}

// Silence, then a constant: the first windows after the step are above the
// overall level, and the largest ratio is kept.
TEST_F(StatsTest, CrestKeepsTheLargestWindowRatio) {
    CAudioProcessTerminalBase* p = make("rms", 1, 48000);
    source->signal = [](int32_t, int64_t t) { return t < 48000 ? 0.0 : 0.5; };
    run(p, 48000 + 2400);
    pull();
    const auto* w = worker<CModStatsRMSModule>(p);
    EXPECT_EQ(w->windowLength, 2400);
    // The window holds 2400 samples of 0.5 out of 50400.
    EXPECT_NEAR(w->maxCrest, 0.5 / (0.5 * std::sqrt(2400.0 / 50400.0)), 1e-6);
    setParam("plugin.rms.gain", 0, 3);  // no restart
    run(p, 2400);
    EXPECT_NEAR(w->maxCrest, 0.5 / (0.5 * std::sqrt(2400.0 / 50400.0)), 1e-6);
}

// The largest ratio is exactly the largest that the per-sample formula gives
// (K-weighted with loudness on), and the RMS level the formula's last value,
// for signals that start in silence or far below it, swell or burst, in
// blocks of several sizes.
TEST_F(StatsTest, CrestIsTheLargestPerSampleRatioExactly) {
    const double rate = 48000;
    const int64_t total = 48000;
    const int32_t window = 2400, warmup = 6000;
    const struct {
        const char* what;
        std::function<double(int64_t)> signal;
    } signals[] = {
        {"silence, then bursts",
         [](int64_t t) { return t < 9000 ? 0.0 : ((t / 700) % 5 == 0 ? 0.9 : 0.05) * std::sin(0.2 * double(t)); }},
        {"slow swell", [](int64_t t) { return 1e-3 * double(t) / 48000 * std::sin(0.03 * double(t)); }},
        {"far below, then loud", [](int64_t t) { return (t < 20000 ? 1e-20 : 0.5) * std::sin(0.7 * double(t)); }},
    };
    for (const auto& sig : signals) {
        for (const bool ebu : {false, true}) {
            CModBiquadDF2 highPass, shelf;
            if (ebu) CModStatsRMSModule::kWeighting(rate, highPass, shelf);
            std::vector<double> ring(window, 0.0);
            double sum = 0.0, count = 0.0, win = 0.0, crest = 1.0;
            for (int64_t t = 0; t < total; ++t) {
                double x = sig.signal(t);
                if (ebu) x = shelf.run(highPass.run(x));
                const double s = x * x;
                sum += s;
                count += 1.0;
                win += s - ring[size_t(t % window)];
                ring[size_t(t % window)] = s;
                if (t < warmup) continue;
                const double r =
                    (std::sqrt(std::fabs(win * (1.0 / window))) + 1e-15) / (std::sqrt(sum / count) + 1e-15);
                if (r > crest) crest = r;
            }
            for (const int32_t block : {512, 97, 1}) {
                SCOPED_TRACE(std::string(sig.what) + (ebu ? ", loudness" : ", RMS") + ", blocks of " +
                             std::to_string(block));
                CAudioProcessTerminalBase* p = make("rms", 1, rate);
                setParam("plugin.rms.use-ebu128", 0, ebu ? 1 : 0);
                source->signal = [&sig](int32_t, int64_t t) { return sig.signal(t); };
                run(p, total, block);
                pull();
                const auto* w = worker<CModStatsRMSModule>(p);
                EXPECT_EQ(w->windowLength, window);
                EXPECT_EQ(w->maxCrest, crest);
                if (!ebu) {
                    EXPECT_EQ(w->level, std::sqrt(sum / count));
                }
                processes.clear();
            }
        }
    }
}

TEST_F(StatsTest, LoudnessSizesAt48k) {
    CAudioProcessTerminalBase* p = make("rms", 1, 48000);
    setParam("plugin.rms.use-ebu128", 0, 1);
    run(p, 512);
    const auto* w = worker<CModStatsRMSModule>(p);
    EXPECT_TRUE(w->useEbu);
    EXPECT_EQ(w->windowLength, 2400);
    EXPECT_EQ(w->blockLength400, 19200);
    EXPECT_EQ(w->hopLength, 4800);
    EXPECT_EQ(w->warmup, 6000);
}

// A window time of 0 keeps one sample: the values stay finite.
TEST_F(StatsTest, ZeroWindowTimeKeepsOneSample) {
    for (const double ebu : {0.0, 1.0}) {
        SCOPED_TRACE(ebu);
        CAudioProcessTerminalBase* p = make("rms", 1, 48000);
        setParam("plugin.rms.use-ebu128", 0, ebu);
        setParam("plugin.rms.peak-rms-time", 0, 0);
        source->signal = [](int32_t, int64_t t) { return 0.5 * std::sin(0.1 * double(t)); };
        run(p, 4 * 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_EQ(posted.size(), 4u);
        EXPECT_EQ(worker<CModStatsRMSModule>(p)->windowLength, 1);
        EXPECT_TRUE(std::isfinite(posted[3].value1));
        EXPECT_TRUE(std::isfinite(posted[3].value2));
        EXPECT_GT(posted[3].value2, 1.0);
        processes.clear();
    }
}

// Quiet blocks never enter the gated list.
TEST_F(StatsTest, AbsoluteGateKeepsQuietBlocksOut) {
    CAudioProcessTerminalBase* p = make("rms", 1, 48000);
    setParam("plugin.rms.use-ebu128", 0, 1);
    source->signal = [](int32_t, int64_t t) { return 1e-5 * std::sin(2 * kPi * 1000 * double(t) / 48000); };
    run(p, 48000 * 3);
    const std::vector<Posted> posted = pull();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().value1, 0.0);
    EXPECT_EQ(worker<CModStatsRMSModule>(p)->freeSlots, CModStatsRMSModule::kMaxBlocks);
}

// A gating block counts once its 400 ms are full: at 48 kHz (hops of
// 100 ms) none before 0.4 s, then one more per hop; a steady sine reads the
// same level after 1 s as after 10 s.
TEST_F(StatsTest, GatingCountsOnlyFullBlocks) {
    CAudioProcessTerminalBase* p = make("rms", 1, 48000);
    setParam("plugin.rms.use-ebu128", 0, 1);
    source->signal = [](int32_t, int64_t t) { return 0.1 * std::sin(2 * kPi * 1000 * double(t) / 48000); };
    const struct {
        int64_t until;  // samples since the start
        double blocks;
    } steps[] = {{14400, 0}, {19199, 0}, {19200, 1}, {24000, 2}, {48000, 7}};
    int64_t done = 0;
    for (const auto& step : steps) {
        run(p, step.until - done, 480);
        done = step.until;
        EXPECT_EQ(worker<CModStatsRMSModule>(p)->gatedCount, step.blocks) << step.until;
    }
    const double oneSecond = worker<CModStatsRMSModule>(p)->level;
    run(p, 9 * 48000, 480);
    EXPECT_NEAR(dB(oneSecond), dB(worker<CModStatsRMSModule>(p)->level), 1e-4);
}

// Stereo 1 kHz test signals (EBU Tech 3341 style, identical channels): the
// integrated loudness of each channel's worker against libebur128. The
// worker's absolute gate (-70 LUFS) sits at -73 dB on its scale, so one
// channel of a dual-mono pair reads LUFS = 20 log10(value 1) + 3.
struct LoudnessCase {
    const char* what;
    std::vector<std::pair<double, double>> parts;  // seconds, dBFS of the sine's peak
};

TEST_F(StatsTest, IntegratedLoudnessAgreesWithLibebur128) {
    const LoudnessCase cases[] = {
        {"-23 dBFS, 20 s", {{20, -23}}},
        {"-33 dBFS, 20 s", {{20, -33}}},
        {"-36/-23/-36 dBFS, relative gate", {{5, -36}, {10, -23}, {5, -36}}},
        {"-72/-26 dBFS, absolute gate", {{10, -72}, {10, -26}}},
    };
    const double rate = 48000;
    for (const LoudnessCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> signal;
        for (const auto& part : c.parts) {
            const double a = std::pow(10.0, part.second / 20);
            const int64_t n = static_cast<int64_t>(part.first * rate);
            for (int64_t t = 0; t < n; ++t) {
                const int64_t k = static_cast<int64_t>(signal.size());
                signal.push_back(a * std::sin(2 * kPi * 1000 * double(k) / rate));
            }
        }
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        std::vector<double> frames(signal.size() * 2);
        for (size_t i = 0; i < signal.size(); ++i) frames[2 * i] = frames[2 * i + 1] = signal[i];
        ASSERT_EQ(ebur128_add_frames_double(st, frames.data(), signal.size()), EBUR128_SUCCESS);
        double reference = 0;
        ASSERT_EQ(ebur128_loudness_global(st, &reference), EBUR128_SUCCESS);
        double refPeak = 0;
        ASSERT_EQ(ebur128_true_peak(st, 0, &refPeak), EBUR128_SUCCESS);
        ebur128_destroy(&st);

        CAudioProcessTerminalBase* p = make("rms", 2, rate);
        setParam("plugin.rms.use-ebu128", 0, 1);
        source->signal = [&signal](int32_t, int64_t t) { return t < int64_t(signal.size()) ? signal[size_t(t)] : 0.0; };
        run(p, static_cast<int64_t>(signal.size()));
        const std::vector<Posted> posted = pull();
        ASSERT_GE(posted.size(), 2u);
        for (const Posted* r : {&posted[posted.size() - 2], &posted.back()})
            EXPECT_NEAR(dB(r->value1) + 3.0, reference, 0.1) << "channel " << r->channel;
        processes.clear();

        // True peak of the same signal against libebur128's, within the
        // true-peak meter tolerance (+0.2 / -0.4 dB).
        CAudioProcessTerminalBase* q = make("peak", 1, rate);
        source->signal = [&signal](int32_t, int64_t t) { return t < int64_t(signal.size()) ? signal[size_t(t)] : 0.0; };
        run(q, static_cast<int64_t>(signal.size()) + 4800);
        const std::vector<Posted> peaks = pull();
        ASSERT_FALSE(peaks.empty());
        const double diff = dB(peaks.back().value2) - dB(refPeak);
        EXPECT_LE(diff, 0.2);
        EXPECT_GE(diff, -0.4);
        processes.clear();
    }
}

// True peak of the quarter-rate sines of the true-peak test signals.
TEST_F(StatsTest, TruePeakAgreesWithLibebur128) {
    const double rate = 48000;
    const struct {
        double freq, phase, amplitude;
    } cases[] = {{12000, 45, 0.5}, {12000, 60, 0.5}, {8000, 0, 0.5}, {8000, 60, 0.5}, {9600, 0, 0.5}, {997, 30, 0.9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.freq) + " Hz, " + std::to_string(c.phase) + " deg");
        std::vector<double> signal(static_cast<size_t>(rate));
        for (size_t t = 0; t < signal.size(); ++t)
            signal[t] = fadedSine(int64_t(t), c.amplitude, c.freq / rate, c.phase * kPi / 180, 2000) *
                        fadedSine(int64_t(signal.size() - t), 1.0, 0.0, kPi / 2, 2000);  // fades out too
        ebur128_state* st = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(ebur128_add_frames_double(st, signal.data(), signal.size()), EBUR128_SUCCESS);
        double refPeak = 0;
        ASSERT_EQ(ebur128_true_peak(st, 0, &refPeak), EBUR128_SUCCESS);
        ebur128_destroy(&st);

        CAudioProcessTerminalBase* p = make("peak", 1, rate);
        source->signal = [&signal](int32_t, int64_t t) { return t < int64_t(signal.size()) ? signal[size_t(t)] : 0.0; };
        run(p, static_cast<int64_t>(signal.size()) + 4800);
        const std::vector<Posted> posted = pull();
        ASSERT_FALSE(posted.empty());
        const double diff = dB(posted.back().value2) - dB(refPeak);
        EXPECT_LE(diff, 0.2);
        EXPECT_GE(diff, -0.4);
        EXPECT_NEAR(posted.back().value2, c.amplitude, c.amplitude * 0.01);
        processes.clear();
    }
}

// ---------------------------------------------------------------------------
// Steady state

// Between postings neither worker allocates.
TEST_F(StatsTest, SteadyStateAllocatesNothing) {
    for (const char* def : {"peak", "rms"}) {
        SCOPED_TRACE(def);
        CAudioProcessTerminalBase* p = make(def, 2, 48000);
        if (std::string(def) == "rms") setParam("plugin.rms.use-ebu128", 0, 1);
        source->signal = [](int32_t c, int64_t t) { return 0.3 * std::sin(0.05 * double(t + c)); };
        run(p, 10 * 512);  // one posting, at the tenth block
        pull();
        const int64_t before = alloccount::threadCount();
        run(p, 8 * 512);  // the next posting is due in the nineteenth block
        EXPECT_EQ(alloccount::threadCount() - before, 0);
        EXPECT_TRUE(pull().empty());
        processes.clear();
    }
}

}  // namespace
