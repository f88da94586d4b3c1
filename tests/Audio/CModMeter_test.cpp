// The level meter and the correlation meter: ballistics, peak hold, the two
// posted values, posting periods, correlation and steady-state allocations.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioVizData.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModMeterCorr.h"
#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"

extern const unsigned char tesk_desc_meter_test[];

using namespace qel;
using graphtest::TestNode;
using paramtest::takeAll;

namespace {

constexpr double kMeterPi = 3.14159265358979323846;

struct Record {
    int64_t sample;  // stream position of the posting
    double value1, value2;
};

// Keeps what every posted record held; room is reserved so that keeping
// allocates nothing.
template <class Base>
class Probe : public Base {
public:
    CAudioVizDataMeter* createVizData() override {
        CAudioVizDataMeter* r = Base::createVizData();
        if (sink && r)
            sink->push_back({std::llround(this->statsTime * this->sampleRate), r->primaryValue, r->secondaryValue});
        return r;
    }
    static inline std::vector<Record>* sink = nullptr;
};

// The module's own terminal (what it makes ready on the main side) with
// probing workers.
template <class Module, class Terminal>
class ProbeTerminal : public Terminal {
public:
    CAudioModule* createModule() override { return new Probe<Module>(); }
};

template <class Module, class Terminal = CAudioProcessTerminal<Module>>
class ProbeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* createInstance() override { return new ProbeTerminal<Module, Terminal>(); }
};

const CClassIdEntry* probeClassTable() {
    static const CClassIdEntry table[] = {
        {"test:meter-probe", createObjectOf<ProbeDef<CModMeterModule, CModMeter>>, CObject::registerHandlers},
        {"test:corr-probe", createObjectOf<ProbeDef<CModMeterCorrModule>>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    return table;
}

// |H(f)|^2 of y += (x - y) k.
double onePoleGain2(double k, double f, double rate) {
    const std::complex<double> z = std::polar(1.0, -2 * kMeterPi * f / rate);
    return std::norm(k / (1.0 - (1.0 - k) * z));
}

using Signal = std::function<double(int32_t, int64_t)>;

class ModMeterTest : public graphtest::GraphFixture {
protected:
    ModMeterTest() {
        paramtest::sharedRoot();
        static bool registered = false;
        if (!registered) {
            EXPECT_EQ(takeAll(registerClassTable(probeClassTable())), "");
            registered = true;
        }
        tree = audiotest::newInstanceTree(tesk_desc_meter_test, &env, &collector);
        records.reserve(1 << 16);
        // Record blocks ready, as the main side keeps them for a listener
        // (unlistened records go back at once).
        memCacheReserve(CAudioVizData::kRecordBlock, 4);
        Probe<CModMeterModule>::sink = &records;
        Probe<CModMeterCorrModule>::sink = &records;
    }
    ~ModMeterTest() override {
        Probe<CModMeterModule>::sink = nullptr;
        Probe<CModMeterCorrModule>::sink = nullptr;
        processes.clear();
        nodes.clear();
        tree->destroy();
    }

    // A process of definition "meter.<name>", named "plugin.<name>", fed by
    // `channels` channels (group 0) of `signal` into port 0 and, when given,
    // `reference` into port 1.
    CAudioProcessBase* meter(const char* name, double rate, int32_t channels, Signal signal,
                             Signal reference = nullptr) {
        auto* def = dynamic_cast<CAudioProcessDefBase*>(tree->findObject((std::string("meter.") + name).c_str()));
        EXPECT_NE(def, nullptr) << name;
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(def->createProcess(&slot, CString((std::string("plugin.") + name).c_str()), env, collector, 0,
                                             0, &pool, false, false)),
                  "");
        processes.emplace_back(slot);
        collector->beginSubBlock();
        std::vector<TestNode::Entry> entries;
        for (int32_t c = 0; c < channels; ++c) entries.push_back({c, 0, 0});
        TestNode* main = producer(entries, rate);
        main->signal = signal;
        main->addInput(slot, 0, 0);
        sources.push_back(main);
        if (reference) {
            TestNode* ref = producer(entries, rate);
            ref->signal = reference;
            ref->addInput(slot, 1, 0);
            sources.push_back(ref);
        }
        return slot;
    }
    void setParam(const char* name, double value) {
        CAudioParam* p = collector->findParam(CString((std::string("plugin.") + name).c_str()));
        ASSERT_NE(p, nullptr) << name;
        CAudioParamUpdate u;
        u.group = 0;
        u.first = 0;
        u.count = 1;
        u.resize = true;
        u.elementSize = 1;
        u.singleGroup = p->getInfo() && p->getInfo()->isSingleGroup;
        u.values = &value;
        p->setValues(u, nullptr, CAudioParamChangeContext());
        collector->beginSubBlock();
    }
    // `total` samples in blocks of `block` through every process.
    void runAll(const std::vector<CAudioProcessBase*>& all, int64_t total, int32_t block = 512) {
        for (int64_t done = 0; done < total; done += block) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, total - done));
            for (TestNode* s : sources) s->emit(n);
            for (CAudioProcessBase* p : all) p->process();
        }
    }
    void run(CAudioProcessBase* process, int64_t total) { runAll({process}, total); }
    template <class Module>
    Module* worker(CAudioProcessBase* process, int32_t holder = 0) {
        auto* t = dynamic_cast<CAudioProcessTerminalBase*>(process);
        return t && holder < t->getHolderCount() ? dynamic_cast<Module*>(t->getHolder(holder)->current) : nullptr;
    }

    CObject* tree = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
    std::vector<TestNode*> sources;
    std::vector<Record> records;
};

Signal constant(double v) {
    return [v](int32_t, int64_t) { return v; };
}

// ---------------------------------------------------------------------------
// Level meter

// A new metering type (other times, loudness on or off) restarts the running
// meter with the coefficients the main side made: in the silence after a
// sine, a restarted meter reads nothing, while one that goes on still holds
// the sine's peak. The same values again change nothing.
TEST_F(ModMeterTest, ANewTypeRestartsTheRunningMeter) {
    const double rate = 48000;
    // The rate the main side prepares for, as the host set it.
    env->sampleRate = rate;
    // A 1 kHz sine of amplitude 0.5 in the first half of every 0.2 s.
    CAudioProcessBase* p = meter("level", rate, 1, [rate](int32_t, int64_t t) {
        return t % 9600 < 4800 ? 0.5 * std::sin(2 * kMeterPi * 1000.0 * double(t) / rate) : 0.0;
    });
    setParam("level.rms-time", 0.1);
    run(p, 48000 + 4800);
    auto* w = worker<CModMeterModule>(p);
    ASSERT_NE(w, nullptr);
    const struct {
        const char* param;
        double value;
        bool loudness;
        bool restarts;
    } steps[] = {
        {"level.rms-time", 0.3, false, true},    {"level.use-ebu128", 1.0, true, true},
        {"level.rms-time", 0.4, true, true},     {"level.use-ebu128", 0.0, false, true},
        {"level.use-ebu128", 0.0, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.param << " " << step.value);
        const double kRms = w->kRms;
        records.clear();
        setParam(step.param, step.value);
        {
            CLogAudioScope audioThread;
            const int64_t clears = audioWorkCount(CAudioWork::kClear);
            const int64_t coefficients = audioWorkCount(CAudioWork::kCoefficients);
            run(p, 4800);
            EXPECT_EQ(audioWorkCount(CAudioWork::kClear) - clears, step.restarts ? 1 : 0);
            EXPECT_EQ(audioWorkCount(CAudioWork::kCoefficients) - coefficients, 0);
        }
        EXPECT_EQ(w->variant == CModMeterModule::kLoudness, step.loudness);
        ASSERT_FALSE(records.empty());
        if (step.restarts) {
            EXPECT_EQ(records.front().value1, 0.0);
            EXPECT_EQ(records.front().value2, 0.0);
        } else {
            EXPECT_NEAR(records.front().value2, 0.5, 1e-6);
            EXPECT_EQ(w->kRms, kRms);
        }
        // The sine again before the next change.
        run(p, 4800);
    }
}

// The smoothers' -3 dB points are 1 / (1.362 t) Hz; a step rises and falls as
// the two one-poles give it (posting every 480 samples at 48 kHz).
TEST_F(ModMeterTest, BallisticsFollowTheRmsAndReleaseTimes) {
    const double rate = 48000;
    const struct { double rmsTime, release; } cases[] = {{0.05, 0.0}, {0.3, 0.0}, {0.01, 0.5}, {0.1, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rms " << c.rmsTime << " release " << c.release);
        records.clear();
        const int64_t stepOff = 48000;
        CAudioProcessBase* p = meter("level", rate, 1, [&](int32_t, int64_t t) { return t < stepOff ? 1.0 : 0.0; });
        setParam("level.rms-time", c.rmsTime);
        setParam("level.release", c.release);
        run(p, 96000);
        auto* w = worker<CModMeterModule>(p);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(onePoleGain2(w->kRms, 1 / (1.362 * c.rmsTime), rate), 0.5, 1e-6);
        if (c.release > 0)
            EXPECT_NEAR(onePoleGain2(w->kRelease, 1 / (1.362 * c.release), rate), 0.5, 1e-6);
        else
            EXPECT_EQ(w->kRelease, 1.0);

        // Attack: the display follows the power up; release: it falls at
        // most as fast as the release smoother from where the power is.
        const double a = 1 - w->kRms, r = 1 - w->kRelease;
        ASSERT_EQ(records.size(), 200u);
        double power = 0, display = 0;
        int64_t t = 0;
        for (const Record& rec : records) {
            for (; t < rec.sample; ++t) {
                const double s = t < stepOff ? 1.0 : 0.0;
                power = s + (power - s) * a;
                display = power > display ? power : power + (display - power) * r;
            }
            if (rec.sample <= stepOff) {
                ASSERT_NEAR(rec.value1, std::sqrt(1 - std::pow(a, double(rec.sample))), 1e-9) << rec.sample;
            } else if (c.release == 0) {
                const double p1 = (1 - std::pow(a, double(stepOff))) * std::pow(a, double(rec.sample - stepOff));
                ASSERT_NEAR(rec.value1, std::sqrt(p1), 1e-9) << rec.sample;
            } else {
                ASSERT_NEAR(rec.value1, std::sqrt(display), 1e-9) << rec.sample;
            }
        }
        processes.clear();
        sources.clear();
    }
}

TEST_F(ModMeterTest, SlotAndHoldLengths) {
    const struct {
        double rate, peakTime;
        int32_t slotLength, holdSlots;
    } cases[] = {
        {44100, 1.0, 1103, 40},  {48000, 1.0, 1200, 40},
        {48000, 0.1, 1200, 4},   {48000, 0.03, 1200, 1},  // 1.25 slots rounds to 1
        {48000, 0.035, 1200, 1},                          // 1.46 slots
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, peak " << c.peakTime);
        CAudioProcessBase* p = meter("level", c.rate, 1, constant(0.1));
        setParam("level.peak-time", c.peakTime);
        run(p, 512);
        auto* w = worker<CModMeterModule>(p);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->slotLength, c.slotLength);
        EXPECT_EQ(w->holdSlots, c.holdSlots);
        processes.clear();
        sources.clear();
    }
}

// One loud sample is held for the peak time and then lets go; with a hold of
// one slot the held value follows the slot value.
TEST_F(ModMeterTest, PeakHoldKeepsTheLoudestSlotForThePeakTime) {
    const struct {
        double peakTime;
        int64_t lastHeld;  // last posting that still shows the peak: 1200 (slots + 1) - 480
    } cases[] = {{0.1, 5760}, {0.2, 10560}, {0.025, 1920}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peakTime);
        records.clear();
        // Slots of 1200 samples; the burst is in the first.
        CAudioProcessBase* p = meter("level", 48000, 1, [](int32_t, int64_t t) { return t == 100 ? 0.5 : 0.0; });
        setParam("level.peak-time", c.peakTime);
        setParam("level.rms-time", 1.0);
        run(p, 24000);
        ASSERT_EQ(records.size(), 50u);
        for (const Record& r : records) {
            if (r.sample <= c.lastHeld)
                EXPECT_DOUBLE_EQ(r.value2, 0.5) << r.sample;
            else
                EXPECT_LT(r.value2, 0.05) << r.sample;
        }
        processes.clear();
        sources.clear();
    }
}

// The held value of a falling signal drops slot by slot to the loudest slot
// still in the ring, not at once to the newest.
TEST_F(ModMeterTest, PeakHoldFallsToTheLoudestSlotLeftInTheRing) {
    // Slot k (1200 samples each) peaks at 0.9 - 0.1 k for k < 6, then silence.
    CAudioProcessBase* p = meter("level", 48000, 1, [](int32_t, int64_t t) {
        const int64_t k = t / 1200;
        return k < 6 && t % 1200 == 10 ? 0.9 - 0.1 * k : 0.0;
    });
    setParam("level.peak-time", 0.1);  // 4 slots
    setParam("level.rms-time", 5.0);
    run(p, 14400);
    // After the end of slot j (sample 1200 (j + 1)) the ring holds slots
    // j - 3 .. j: the loudest is slot max(j - 3, 0).
    for (const Record& r : records) {
        if (r.sample % 1200 != 0 || r.sample < 1200) continue;
        const int64_t j = r.sample / 1200 - 1;
        const int64_t oldest = std::max<int64_t>(j - 3, 0);
        const double expect = oldest < 6 ? 0.9 - 0.1 * oldest : 0.0;
        if (expect > 0)
            EXPECT_NEAR(r.value2, expect, 1e-12) << r.sample;
        else
            EXPECT_LT(r.value2, 0.05) << r.sample;
    }
}

// Both values of the record for each variant once settled.
TEST_F(ModMeterTest, RecordValuesOfEachVariant) {
    const double rate = 48000;
    Signal sine = [](int32_t, int64_t t) { return 0.5 * std::sin(2 * kMeterPi * 997 * t / 48000.0); };
    Signal sine1 = [](int32_t, int64_t t) { return std::sin(2 * kMeterPi * 997 * t / 48000.0); };
    // K-weighting gain at 997 Hz, 48 kHz: +0.648 dB (the high-pass has unity
    // pass-band gain, 0.043 dB below the BS.1770 table's).
    const double loud = 0.927414538975768 * std::sqrt(0.5) * std::pow(10.0, 0.6478 / 20);
    const struct {
        const char* what;
        const char* def;
        Signal signal, reference;
        double gain, peakGain, useEbu, useBias;
        double value1, value2, tolerance;
    } cases[] = {
        {"full scale", "level", constant(1.0), nullptr, 2, 1.5, 0, 0, 2, 3, 1e-9},
        {"half scale", "level", constant(-0.5), nullptr, 1, 1, 0, 0, 0.5, 0.5, 1e-9},
        {"sine rms and peak", "level", sine, nullptr, 1, 1, 0, 0, 0.5 / std::sqrt(2.0), 0.5, 0.01},
        {"loudness of a sine, sample peak", "level", sine1, nullptr, 1, 1, 1, 0, loud, 1.0, 0.003},
        {"loudness with gains", "level", sine1, nullptr, 0.5, 2, 1, 0, 0.5 * loud, 1.0, 0.003},
        {"difference of equal signals", "diff", sine, sine, 1, 1, 0, 0, 1, 1, 1e-9},
        {"difference, twice the amplitude", "diff", sine1, sine, 1, 1, 0, 0, 2, 2, 1e-6},
        {"difference with bias follows the ratio's change only", "diff", sine1, sine, 1, 1, 0, 1, 1, 1, 1e-3},
        {"inverted difference", "diff-inv", sine1, sine, 1, 1, 0, 0, 0.5, 0.5, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        CAudioProcessBase* p = meter(c.def, rate, 1, c.signal, c.reference);
        const std::string d = std::string(c.def) + ".";
        setParam((d + "gain").c_str(), c.gain);
        setParam((d + "peak-gain").c_str(), c.peakGain);
        setParam((d + "use-ebu128").c_str(), c.useEbu);
        setParam((d + "use-bias").c_str(), c.useBias);
        setParam((d + "rms-time").c_str(), c.useEbu ? 0.4 : 0.05);
        setParam((d + "bias-time").c_str(), 0.05);
        run(p, 10 * 48000);
        ASSERT_FALSE(records.empty());
        EXPECT_NEAR(records.back().value1, c.value1, c.tolerance);
        EXPECT_NEAR(records.back().value2, c.value2, c.tolerance);
        processes.clear();
        sources.clear();
    }
}

// The loudness meter over 400 ms and 3 s reads the momentary and short-term
// loudness that libebur128 gives for 1 kHz sines at stated levels.
TEST_F(ModMeterTest, LoudnessAgreesWithLibebur128) {
    const double rate = 48000;
    const int64_t length = 20 * 48000;
    for (double dbfs : {-3.0, -23.0, -33.0}) {
        const double amplitude = std::pow(10.0, dbfs / 20);
        Signal sine = [amplitude](int32_t, int64_t t) {
            return amplitude * std::sin(2 * kMeterPi * 1000 * t / 48000.0);
        };
        ebur128_state* st = ebur128_init(1, 48000, EBUR128_MODE_M | EBUR128_MODE_S);
        ASSERT_NE(st, nullptr);
        std::vector<double> samples(static_cast<size_t>(length));
        for (int64_t t = 0; t < length; ++t) samples[size_t(t)] = sine(0, t);
        ASSERT_EQ(ebur128_add_frames_double(st, samples.data(), samples.size()), EBUR128_SUCCESS);
        double momentary = 0, shortTerm = 0;
        ASSERT_EQ(ebur128_loudness_momentary(st, &momentary), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_shortterm(st, &shortTerm), EBUR128_SUCCESS);
        ebur128_destroy(&st);
        for (const auto& window : {std::make_pair(0.4, momentary), std::make_pair(3.0, shortTerm)}) {
            SCOPED_TRACE(std::to_string(dbfs) + " dBFS over " + std::to_string(window.first) + " s");
            records.clear();
            CAudioProcessBase* p = meter("level", rate, 1, sine, nullptr);
            setParam("level.gain", 1);
            setParam("level.peak-gain", 1);
            setParam("level.use-ebu128", 1);
            setParam("level.use-bias", 0);
            setParam("level.rms-time", window.first);
            run(p, length);
            ASSERT_FALSE(records.empty());
            EXPECT_NEAR(20 * std::log10(records.back().value1), window.second, 0.1);
            processes.clear();
            sources.clear();
        }
    }
}

// "rms-time" 0 with loudness on measures over one sample instead of dividing
// by zero.
TEST_F(ModMeterTest, LoudnessOverZeroTimeUsesOneSample) {
    CAudioProcessBase* p = meter("level", 48000, 1, constant(0.0));
    setParam("level.use-ebu128", 1);
    setParam("level.rms-time", 0);
    run(p, 4800);
    auto* w = worker<CModMeterModule>(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ebuLength, 1);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(std::isfinite(records.back().value1));
    EXPECT_EQ(records.back().value1, 0.0);
}

// Two channels of one meter, whose workers share a loop, post what each
// channel's meter posts alone, bit for bit, in the order one worker after the
// other gives (per block); with bias the difference workers run one by one.
TEST_F(ModMeterTest, TwoChannelsInOneLoopGiveWhatEachGivesAlone) {
    const double rate = 48000;
    const Signal signal = [](int32_t c, int64_t t) {
        if (c == 0) return 0.7 * std::sin(0.013 * double(t)) * std::sin(0.31 * double(t));
        return t < 3000 ? 0.0 : 0.9 * double((t * 2654435761u) % 1000003) / 1000003.0 - 0.45;
    };
    const Signal reference = [](int32_t c, int64_t t) { return (c + 1) * 0.3 * std::cos(0.05 * double(t)); };
    const struct {
        const char* def;
        const char* param;
        double value;
        bool pairs;
    } cases[] = {{"level", "rms-time", 0.15, true},
                 {"level", "release", 0.5, true},
                 {"level", "peak-time", 0.01, true},
                 {"diff", "use-bias", 0.0, true},
                 {"diff", "use-bias", 1.0, false}};
    for (const auto& c : cases) {
        for (const int32_t block : {512, 97}) {
            SCOPED_TRACE(testing::Message() << c.def << " " << c.param << " " << c.value << ", blocks of " << block);
            const bool diff = std::string(c.def) == "diff";
            const std::string param = std::string(c.def) + "." + c.param;
            const int64_t total = 20000;
            // Each channel alone: its records by block.
            std::vector<Record> alone[2];
            std::vector<double> single[2];
            const auto state = [](const CModMeterModule* w) {
                return std::vector<double>{w->power, w->refPower, w->display, w->held, w->slotValue, w->statsTime};
            };
            for (int32_t ch = 0; ch < 2; ++ch) {
                records.clear();
                sources.clear();
                const Signal one = [&signal, ch](int32_t, int64_t t) { return signal(ch, t); };
                const Signal oneRef = [&reference, ch](int32_t, int64_t t) { return reference(ch, t); };
                CAudioProcessBase* p = meter(c.def, rate, 1, one, diff ? oneRef : nullptr);
                setParam(param.c_str(), c.value);
                runAll({p}, total, block);
                alone[ch] = records;
                single[ch] = state(worker<CModMeterModule>(p));
                processes.clear();
            }
            records.clear();
            sources.clear();
            CAudioProcessBase* p = meter(c.def, rate, 2, signal, diff ? reference : nullptr);
            setParam(param.c_str(), c.value);
            runAll({p}, total, block);
            const auto* w0 = worker<CModMeterModule>(p, 0);
            const auto* w1 = worker<CModMeterModule>(p, 1);
            ASSERT_NE(w1, nullptr);
            EXPECT_EQ(w0->pairsWith(*w1), c.pairs);
            std::vector<Record> want;
            for (int64_t b = 0; b * block < total; ++b)
                for (const auto& list : alone)
                    for (const Record& r : list)
                        if ((r.sample - 1) / block == b) want.push_back(r);
            ASSERT_EQ(records.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(records[i].sample, want[i].sample) << i;
                EXPECT_EQ(records[i].value1, want[i].value1) << i;
                EXPECT_EQ(records[i].value2, want[i].value2) << i;
            }
            EXPECT_EQ(state(w0), single[0]);
            EXPECT_EQ(state(w1), single[1]);
            processes.clear();
        }
    }
}

// Periods: rate / fps rounded, made even, at least 32; "fps" 0 or text reads
// as 30; without "fps" the interface's rate.
TEST_F(ModMeterTest, PostingPeriods) {
    const struct {
        const char* def;
        double rate, envFps;
        int64_t period;
    } cases[] = {
        {"fps10", 44100, 30, 4410},    {"fps6", 44100, 30, 7350}, {"fps30", 44100, 30, 1470},
        {"fps10", 48000, 30, 4800},    {"fps7", 48000, 30, 6858},  // 6857.1 made even
        {"fps30", 300, 30, 32},        {"fps0", 44100, 10, 1470}, {"fps-text", 44100, 10, 1470},
        {"fps-none", 44100, 25, 1764},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.def << " at " << c.rate);
        records.clear();
        env->vizFrameRate = c.envFps;
        CAudioProcessBase* p = meter(c.def, c.rate, 1, constant(0.25));
        run(p, 20 * c.period + c.period / 2);
        ASSERT_EQ(records.size(), 20u);
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].sample, int64_t(i + 1) * c.period);
        processes.clear();
        sources.clear();
    }
}

// ---------------------------------------------------------------------------
// Correlation meter

TEST_F(ModMeterTest, CorrelationOfTwoChannels) {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> a(5 * 48000), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) a[i] = noise(gen), b[i] = noise(gen);
    const struct {
        const char* what;
        Signal signal;
        double expect, tolerance;
    } cases[] = {
        {"identical", [&](int32_t, int64_t t) { return a[size_t(t)]; }, 1, 1e-9},
        {"negated", [&](int32_t c, int64_t t) { return c ? -a[size_t(t)] : a[size_t(t)]; }, -1, 1e-9},
        {"silence", constant(0.0), 0, 0},
        {"uncorrelated noise", [&](int32_t c, int64_t t) { return c ? b[size_t(t)] : a[size_t(t)]; }, 0, 0.1},
        {"sine and cosine",
         [](int32_t c, int64_t t) { return std::sin(2 * kMeterPi * 100 * t / 48000.0 + c * kMeterPi / 2); }, 0, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        CAudioProcessBase* p = meter("corr", 48000, 2, c.signal);
        run(p, int64_t(a.size()));
        ASSERT_FALSE(records.empty());
        EXPECT_NEAR(records.back().value1, c.expect, c.tolerance);
        EXPECT_EQ(records.back().value2, records.back().value1);
        processes.clear();
        sources.clear();
    }
}

// No 1.362 factor here: "avg-time" t puts the -3 dB point at 1 / t Hz; a
// change while running keeps the sums.
TEST_F(ModMeterTest, CorrelationAveragingTime) {
    CAudioProcessBase* p = meter("corr", 48000, 2, [](int32_t c, int64_t) { return c ? -1.0 : 1.0; });
    run(p, 48000);
    auto* w = worker<CModMeterCorrModule>(p);
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w->corrRate, 2.0);
    EXPECT_NEAR(onePoleGain2(w->kCorr, 2.0, 48000), 0.5, 1e-6);
    const double product = w->product;
    setParam("corr.avg-time", 0.1);
    run(p, 1);
    EXPECT_NEAR(onePoleGain2(w->kCorr, 10.0, 48000), 0.5, 1e-6);
    EXPECT_NEAR(w->product, product, 1e-3);
    EXPECT_NEAR(w->correlation, -1, 1e-9);
}

// A worker with one channel correlates it with itself; with none it reads no
// channel at all, whatever the slots still point at.
TEST(ModMeterCorrWorker, ReadsASecondChannelOnlyWhenThereAreTwo) {
    CSampleBufferPool pool;
    double* block = static_cast<double*>(sampleBufferAcquire(&pool, 64 * 8));
    for (int32_t i = 0; i < 64; ++i) block[i] = std::sin(i * 0.3);
    CAudioChannelDesc first{}, stale{};
    first.buffer = block;
    stale.buffer = nullptr;
    const struct {
        int32_t count;
        bool expectFirst;
        double correlation;
    } cases[] = {{1, true, 1.0}, {0, false, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        CModMeterCorrModule w;
        w.reserveAllChannels();
        w.bufferPool = &pool;
        w.sampleRate = 48000;
        w.channel = -1;
        w.inputs[0] = c.count ? &first : &stale;
        w.inputs[1] = &stale;  // left from an earlier configuration
        w.inputCount = c.count;
        w.prepareNeeded = true;
        w.prepare();
        EXPECT_EQ(w.second, c.expectFirst ? &first : nullptr);
        w.blockLength = 64;
        w.process();
        for (int32_t i = 0; i < 64; ++i) w.process();
        EXPECT_NEAR(w.correlation, c.correlation, 1e-9);
    }
    refBlockRelease(block);
}

// Whatever the block sizes, every variant posts the same records: its slots
// end at the same samples and each value matches that of 512-sample blocks.
TEST(ModMeterWorker, BlockSizesDoNotChangeTheRecords) {
    const int64_t total = 3 * 48000 + 123;
    std::vector<double> x(static_cast<size_t>(total)), y(static_cast<size_t>(total));
    for (int64_t t = 0; t < total; ++t) {
        x[size_t(t)] = ((t / 3000) % 4 == 0 ? 0.9 : 0.1) * std::sin(0.05 * double(t));
        y[size_t(t)] = 0.5 * std::sin(0.05 * double(t) + 0.3);
    }
    CAudioParamStorage on;
    on.reset(1, CAudioParamStorage::kNumber, false, false);
    on.storeValue(0, 0, 0, 1.0);
    CSampleBufferPool pool;
    // Record blocks ready, as the main side keeps them for a listener.
    memCacheReserve(CAudioVizData::kRecordBlock, 4);
    const struct {
        const char* what;
        bool difference, compression, bias, loudness;
    } cases[] = {
        {"level", false, false, false, false},      {"loudness", false, false, false, true},
        {"difference", true, false, false, false},  {"difference with bias", true, false, true, false},
        {"compression", false, true, false, false}, {"compression with bias", false, true, true, false},
    };
    for (const auto& c : cases) {
        auto postings = [&](int32_t block) {
            std::vector<Record> seen;
            Probe<CModMeterModule>::sink = &seen;
            CAudioChannelDesc in{}, reference{};
            Probe<CModMeterModule> w;
            w.bufferPool = &pool;
            w.sampleRate = 48000;
            w.inputs[0] = &in;
            w.inputs[1] = &reference;
            w.inputCount = 2;
            w.isDiff = c.difference;
            w.isCompression = c.compression;
            if (c.bias) w.params[CModMeterModule::kParamUseBias].storage = &on;
            if (c.loudness) {
                w.params[CModMeterModule::kParamUseEbu].storage = &on;
                // The ring of the default time, as the meter's terminal keeps it ready.
                memCacheReserve(sizeof(double) * size_t(CModMeter::loudnessRingLength(0.15, 48000, 1)), 1);
            }
            w.prepareNeeded = true;
            w.prepare();
            w.prepareNeeded = false;
            for (int64_t done = 0; done < total;) {
                const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, total - done));
                in.buffer = x.data() + done;
                reference.buffer = y.data() + done;
                w.blockLength = n;
                w.process();
                done += n;
            }
            Probe<CModMeterModule>::sink = nullptr;
            return seen;
        };
        const std::vector<Record> want = postings(512);
        ASSERT_EQ(want.size(), size_t(total / 1600)) << c.what;
        for (const int32_t block : {1, 37, 1200, 4801}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
            const std::vector<Record> got = postings(block);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].sample, want[i].sample) << "record " << i;
                ASSERT_EQ(got[i].value1, want[i].value1) << "record " << i;
                ASSERT_EQ(got[i].value2, want[i].value2) << "record " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Registered classes and allocations

// The registered meters make their processes; once running they take nothing
// from the pools or the system: the records they post (8 channels of level
// and loudness meters and a correlation meter at "fps" 10: a record every
// 4800 samples) come from cached blocks that the collector gives back.
TEST_F(ModMeterTest, SteadyStateAllocatesNothing) {
    Signal sig = [](int32_t c, int64_t t) { return std::sin(0.01 * double(t) + c); };
    CAudioProcessBase* level = meter("meter", 48000, 8, sig);
    CAudioProcessBase* loud = meter("meter-loud", 48000, 8, sig);
    CAudioProcessBase* corr = meter("meter-corr", 48000, 8, sig);
    ASSERT_NE(dynamic_cast<CModMeter*>(level), nullptr);
    ASSERT_NE(dynamic_cast<CModMeterCorr*>(corr), nullptr);
    const std::vector<CAudioProcessBase*> all = {level, loud, corr};
    const int64_t warm = 8 * 512, total = 400 * 512;
    runAll(all, warm);
    auto* w = worker<CModMeterModule>(loud);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->variant, CModMeterModule::kLoudness);
    const int64_t before = alloccount::threadCount();
    const int64_t systemBefore = memThreadSystemBlocks();
    const int32_t freeBefore = memCacheFreeCount(memCacheClass(CAudioVizData::kRecordBlock));
    runAll(all, total);
    EXPECT_EQ(alloccount::threadCount() - before, 0);
    EXPECT_EQ(memThreadSystemBlocks() - systemBefore, 0);
    // Every record went back to the cache.
    EXPECT_EQ(memCacheFreeCount(memCacheClass(CAudioVizData::kRecordBlock)), freeBefore);
}

}  // namespace
