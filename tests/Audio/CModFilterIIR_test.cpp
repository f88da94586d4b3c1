// The IIR filter module: every design on sines through the module against a
// long double evaluation, the coefficient glide over any block split, type
// switches and "index" rounding, the pass-through cases (no section, no
// generator array, parameters without values) and allocations on the audio
// thread.
#include "Audio/Processes/CModFilterIIR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CMemPool.h"
#include "Filters/OrlimReference.h"
#include "ProcessGraphTestUtil.h"
#include "SharedDescription.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"

extern const unsigned char tesk_desc_filter_iir_test[];

using namespace qel;
using graphtest::TestNode;
using qeltest::takeAll;

namespace {

using Signal = std::function<double(int32_t, int64_t)>;
using Split = std::vector<int32_t>;

const Split kOneBlock = {512};

// Array item of a design: item 0 is the bypass generator.
int32_t itemOf(int type) { return type + 1; }

int32_t glideSamples(double rate) { return int32_t(std::floor(rate * 0.025 + 0.5)); }

Signal sine(double freq, double rate) {
    const orlimref::LD step = 2 * orlimref::kPi * freq / rate;
    return [step](int32_t, int64_t t) { return double(std::sin(std::fmod(step * t, 2 * orlimref::kPi))); };
}

// Largest pole radius of a section.
double poleRadius(const orlimref::RefCoeffs& c) {
    const orlimref::LD a1 = c.a1 / c.a0, a2 = c.a2 / c.a0, disc = a1 * a1 - 4 * a2;
    if (disc < 0) return double(std::sqrt(a2));
    return double(std::max(std::fabs((-a1 + std::sqrt(disc)) / 2), std::fabs((-a1 - std::sqrt(disc)) / 2)));
}

// Samples for a transient to fall below `level` of its start.
int64_t decaySamples(double radius, double level) {
    if (radius < 1e-3) return 8;
    return int64_t(std::ceil(std::log(level) / std::log(radius))) + 8;
}

double maxDiff(const std::vector<double>& a, const std::vector<double>& b, int64_t from, int64_t to) {
    double m = 0;
    for (int64_t i = from; i < to; ++i) m = std::max(m, std::fabs(a[size_t(i)] - b[size_t(i)]));
    return m;
}

// One module of the test description, fed by a one-channel producer and read
// by a sink.
struct Chain {
    CModFilterIIR* filter = nullptr;
    TestNode* source = nullptr;
    TestNode* sink = nullptr;
    std::string name;
    double rate = 0;
    std::vector<double> in, out;  // every sample so far

    CModFilterIIRModule* worker() const {
        return filter->getHolderCount() ? static_cast<CModFilterIIRModule*>(filter->getHolder(0)->current) : nullptr;
    }
    int64_t time() const { return source->time; }
};

class FilterIIRTest : public graphtest::GraphFixture {
protected:
    FilterIIRTest() {
        paramtest::sharedRoot();
        tree = audiotest::newInstanceTree(tesk_desc_filter_iir_test, &env, &collector);
    }
    ~FilterIIRTest() override {
        chains.clear();
        processes.clear();
        nodes.clear();
        tree->destroy();
    }

    // A module of "iir.<def>" named "plugin.<def><n>" at `rate`; with
    // `takeValues` the audio side takes the parameter defaults at once.
    Chain& chain(double rate, Signal signal, const char* def = "filter", bool takeValues = true) {
        auto* d = dynamic_cast<CAudioProcessDefBase*>(tree->findObject((std::string("iir.") + def).c_str()));
        EXPECT_NE(d, nullptr) << def;
        chains.emplace_back(new Chain());
        Chain& c = *chains.back();
        c.name = std::string("plugin.") + def + std::to_string(chains.size());
        c.rate = rate;
        CAudioProcessBase* slot = nullptr;
        EXPECT_EQ(takeAll(d->createProcess(&slot, c.name.c_str(), env, collector, 0, 0, &pool, false, false)), "");
        processes.emplace_back(slot);
        if (takeValues) collector->beginSubBlock();
        c.filter = dynamic_cast<CModFilterIIR*>(slot);
        EXPECT_NE(c.filter, nullptr);
        c.source = producer({{0, 0, 0}}, rate);
        c.source->signal = std::move(signal);
        c.sink = node();
        c.source->addInput(slot, 0, 0);
        slot->addInput(c.sink, 0, 0);
        return c;
    }

    // Value 0 of group 0 of one of the chain's parameters, taken up by the
    // audio side at the next block.
    void set(Chain& c, const char* param, double value) {
        graphtest::setGroupValues(collector, (c.name + "." + param).c_str(), 0, {value});
    }
    void design(Chain& c, int type, double freq, double gain, double bw) {
        set(c, "index", itemOf(type));
        set(c, "freq", freq);
        set(c, "gain", gain);
        set(c, "bw", bw);
    }

    // Runs the chain up to stream time `until` in blocks cycling through
    // `split` (the last one cut at `until`); counts the allocations of the
    // module's blocks into `allocations` when given.
    void run(Chain& c, int64_t until, const Split& split = kOneBlock, int64_t* allocations = nullptr) {
        for (size_t k = 0; c.time() < until; ++k) {
            const int32_t n = int32_t(std::min<int64_t>(split[k % split.size()], until - c.time()));
            const int64_t t0 = c.time();
            c.source->emit(n);
            const int64_t before = alloccount::threadCount();
            c.filter->process();
            c.sink->gatherInputs();
            if (allocations) *allocations += alloccount::threadCount() - before;
            const double* b = c.sink->slotBlock(0, 0);
            EXPECT_NE(b, nullptr);
            for (int32_t i = 0; i < n; ++i) {
                c.in.push_back(c.source->signal(0, t0 + i));
                c.out.push_back(b ? b[i] : NAN);
            }
            c.sink->releaseBlockBuffers();
        }
    }

    CObject* tree = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    std::vector<std::unique_ptr<CAudioProcessBase>> processes;
    std::vector<std::unique_ptr<Chain>> chains;
};

// Gain in dB of the chain's output over [from, to) for its sine input at
// `freq`: least squares y = a sin + b cos.
double measuredGainDb(const Chain& c, double freq, int64_t from, int64_t to) {
    const orlimref::LD step = 2 * orlimref::kPi * freq / c.rate;
    orlimref::LD ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int64_t t = from; t < to; ++t) {
        const orlimref::LD ph = std::fmod(step * t, 2 * orlimref::kPi), sn = std::sin(ph), cn = std::cos(ph);
        const orlimref::LD y = c.out[size_t(t)];
        ss += sn * sn;
        cc += cn * cn;
        sc += sn * cn;
        ys += y * sn;
        yc += y * cn;
    }
    const orlimref::LD det = ss * cc - sc * sc;
    const orlimref::LD a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return double(10 * std::log10(a * a + b * b));
}

double dB(double ratio) { return 20.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------
// Designs on sines

struct DesignCase {
    double freq, bw, gainDb;
};

const double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
const DesignCase kDesignCases[] = {
    {1000.0, 1.0, 12.0},
    {120.0, 2.0, -9.0},
    {5000.0, 0.5, 6.0},
    {12000.0, 1.0, -18.0},
};

// The gain the design puts at its centre: the peaking gain for types 0 to 2,
// the level for type 3, unity for the other band passes.
double centreTargetDb(int type, double g) {
    if (type <= 3) return dB(type <= 2 && std::fabs(g - 1.0) < 0.001 ? 0.999 : g);
    return 0.0;
}

// Sines at the centre and the band edges through the module: after the glide
// and the transient, the gain equals the long double evaluation of the same
// design, and the design's own centre gain.
TEST_F(FilterIIRTest, DesignsOnSinesThroughTheModuleFollowTheReference) {
    for (int type = 0; type < 6; ++type) {
        for (double rate : kRates) {
            Chain& c = chain(rate, sine(1000.0, rate));
            for (const DesignCase& d : kDesignCases) {
                const double g = std::pow(10.0, d.gainDb / 20.0);
                design(c, type, d.freq, g, d.bw);
                const orlimref::RefCoeffs ref = orlimref::refDesign(type, rate, d.freq, g, d.bw);
                const int64_t decay = decaySamples(poleRadius(ref), 1e-13);
                const double probes[] = {d.freq, d.freq * std::exp2(-d.bw / 2), d.freq * std::exp2(d.bw / 2)};
                for (size_t p = 0; p < 3; ++p) {
                    const double f = probes[p];
                    if (f >= 0.49 * rate) continue;
                    c.source->signal = sine(f, rate);
                    // The first probe of a case waits for the glide too.
                    const int64_t start = c.time() + decay + (p == 0 ? glideSamples(rate) : 0);
                    const int64_t end = start + std::max<int64_t>(8192, int64_t(20 * rate / f));
                    run(c, end);
                    const double measured = measuredGainDb(c, f, start, end);
                    const std::string where = "type " + std::to_string(type) + " rate " + std::to_string(rate) + " f " +
                                              std::to_string(d.freq) + " bw " + std::to_string(d.bw) + " gain " +
                                              std::to_string(d.gainDb) + " at " + std::to_string(f);
                    EXPECT_NEAR(measured, double(orlimref::refGainDb(ref, rate, f)), 1e-6) << where;
                    // Designs 1 and 4 shrink both frequencies near a quarter of the rate.
                    const bool shrunk = (type == 1 || type == 4) && std::fabs(2 * d.freq / rate - 0.5) < 0.01;
                    if (p == 0 && !shrunk) {
                        EXPECT_NEAR(measured, centreTargetDb(type, g), 1e-6) << where;
                    }
                }
            }
            ASSERT_NE(c.worker(), nullptr);
            EXPECT_EQ(c.worker()->getStateCount(), 1);
        }
    }
}

// ---------------------------------------------------------------------------
// No section above half the rate

// At 44.1 kHz, 22,051 Hz is above half the rate: a module without sections
// stays a pass-through, one with sections keeps its last coefficients.
TEST_F(FilterIIRTest, FrequencyAboveHalfTheRateKeepsWhatRuns) {
    const double rate = 44100.0;
    const Signal noise = [](int32_t, int64_t t) {
        return std::sin(0.37 * double(t)) + 0.5 * std::sin(2.9 * double(t));
    };
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        Chain& fresh = chain(rate, noise);
        design(fresh, type, 22051.0, 2.0, 1.0);
        run(fresh, 4096);
        EXPECT_EQ(fresh.out, fresh.in);
        EXPECT_EQ(fresh.worker()->getStateCount(), 0);

        // Same input, same filter at 1000 Hz; one of the two moves to 22,051 Hz.
        Chain& kept = chain(rate, noise);
        Chain& moved = chain(rate, noise);
        for (Chain* c : {&kept, &moved}) {
            design(*c, type, 1000.0, 2.0, 1.0);
            run(*c, 2048);
        }
        set(moved, "freq", 22051.0);
        for (Chain* c : {&kept, &moved}) run(*c, 8192);
        EXPECT_EQ(moved.out, kept.out);
        EXPECT_NE(moved.out, moved.in);
        EXPECT_EQ(moved.worker()->getStateCount(), 1);
    }
}

// ---------------------------------------------------------------------------
// Coefficient glide

const Split kSplits[] = {{1}, {7}, {64}, {512}, {3, 100, 1, 511, 64, 17, 250}};

// After a "gain" or "freq" move the output leaves the old filter's at once,
// still differs from the new filter's towards 25 ms, and is the new filter's
// once 25 ms and the transient have passed; every block split gives the same
// samples.
TEST_F(FilterIIRTest, GlideLastsTwentyFiveMsAtEveryRateAndSplit) {
    struct Move {
        const char* param;
        double from, to;  // gain ratio, or frequency as a share of the rate
    };
    const Move moves[] = {{"gain", 0.5, 4.0}, {"freq", 1.0 / 8, 1.0 / 6}};
    for (double rate : kRates) {
        for (const Move& m : moves) {
            SCOPED_TRACE(std::to_string(rate) + " " + m.param);
            const bool isGain = std::string(m.param) == "gain";
            const double bw = 2.0, freq0 = isGain ? rate / 8 : m.from * rate, gain0 = isGain ? m.from : 4.0;
            const double freq1 = isGain ? freq0 : m.to * rate, gain1 = isGain ? m.to : gain0;
            const int64_t n = glideSamples(rate);
            const int64_t decay =
                std::max(decaySamples(poleRadius(orlimref::refDesign(2, rate, freq0, gain0, bw)), 1e-10),
                         decaySamples(poleRadius(orlimref::refDesign(2, rate, freq1, gain1, bw)), 1e-10));
            ASSERT_LT(decay, n / 8);
            const int64_t moveAt = 2 * n, total = moveAt + 2 * n;
            const Signal input = sine(1.1 * rate / 8, rate);

            Chain& before = chain(rate, input);
            design(before, 2, freq0, gain0, bw);
            run(before, total);
            Chain& after = chain(rate, input);
            design(after, 2, freq1, gain1, bw);
            run(after, total);

            std::vector<double> first;
            for (const Split& split : kSplits) {
                Chain& c = chain(rate, input);
                design(c, 2, freq0, gain0, bw);
                run(c, moveAt, split);
                set(c, m.param, isGain ? gain1 : freq1);
                run(c, total, split);
                if (first.empty()) {
                    first = c.out;
                    EXPECT_EQ(maxDiff(c.out, before.out, 0, moveAt), 0.0);
                    EXPECT_GT(maxDiff(c.out, before.out, moveAt, moveAt + n / 10), 1e-3);
                    EXPECT_GT(maxDiff(c.out, after.out, moveAt + n * 85 / 100, moveAt + n * 95 / 100), 1e-3);
                    EXPECT_LT(maxDiff(c.out, after.out, moveAt + n + decay, total), 1e-8);
                } else {
                    EXPECT_EQ(c.out, first) << "split of " << split.size() << " starting " << split[0];
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// "index"

// Switching to item 0 drops the sections at once: the very next sample is
// the input. Switching to another design starts from cleared memories: the
// output is that of the new design fed with silence before the switch.
TEST_F(FilterIIRTest, IndexSwitchesDropTheSections) {
    const double rate = 48000.0;
    const int64_t switchAt = 3000, total = 6000;
    const Signal input = [](int32_t, int64_t t) {
        return std::sin(0.05 * double(t)) + 0.3 * std::sin(1.1 * double(t));
    };
    struct Case {
        int fromType, toType;  // -1: item 0
    } cases[] = {{0, -1}, {4, -1}, {0, 3}, {5, 1}, {2, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.fromType) + " -> " + std::to_string(k.toType));
        Chain& c = chain(rate, input);
        design(c, k.fromType, 2000.0, 3.0, 1.5);
        run(c, switchAt, {100});
        ASSERT_EQ(c.worker()->getStateCount(), 1);
        set(c, "index", k.toType < 0 ? 0 : itemOf(k.toType));
        run(c, total, {100});
        if (k.toType < 0) {
            EXPECT_EQ(maxDiff(c.out, c.in, switchAt, total), 0.0);
            EXPECT_EQ(c.worker()->getStateCount(), 0);
            continue;
        }
        const Signal late = [&](int32_t code, int64_t t) { return t < switchAt ? 0.0 : input(code, t); };
        Chain& fresh = chain(rate, late);
        design(fresh, k.toType, 2000.0, 3.0, 1.5);
        run(fresh, total, {100});
        EXPECT_EQ(maxDiff(c.out, fresh.out, switchAt, total), 0.0);
        EXPECT_GT(maxDiff(c.out, c.in, switchAt, total), 0.1);
    }
}

// A reset clears the memories and a running glide but keeps the coefficients:
// the output is that of the design fed with silence before the reset.
TEST_F(FilterIIRTest, ResetRestartsFromSilence) {
    const double rate = 44100.0;
    const int64_t resetAt = 2000, total = 5000;
    const Signal input = [](int32_t, int64_t t) {
        return std::sin(0.07 * double(t)) + 0.2 * std::sin(0.9 * double(t));
    };
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        Chain& c = chain(rate, input);
        design(c, type, 800.0, 0.5, 2.0);
        run(c, resetAt - 300, {100});
        set(c, "freq", 1500.0);  // a glide that the reset cuts short
        run(c, resetAt, {100});
        c.filter->reset();
        run(c, total, {100});
        const Signal late = [&](int32_t code, int64_t t) { return t < resetAt ? 0.0 : input(code, t); };
        Chain& fresh = chain(rate, late);
        design(fresh, type, 1500.0, 0.5, 2.0);
        run(fresh, total, {100});
        EXPECT_EQ(maxDiff(c.out, fresh.out, resetAt, total), 0.0);
    }
}

// "index" is rounded half away from zero; an index without an item passes.
TEST_F(FilterIIRTest, IndexIsRoundedHalfAwayFromZero) {
    struct Case {
        double value;
        int32_t item;
        bool filters;
    } cases[] = {
        {0.5, 1, true},    {-0.5, -1, false}, {1.49, 1, true}, {2.5, 3, true},
        {-1.5, -2, false}, {0.49, 0, false},  {6.5, 7, false}, {6.49, 6, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        Chain& c = chain(48000.0, sine(900.0, 48000.0));
        set(c, "gain", 0.25);
        set(c, "index", k.value);
        run(c, 2048);
        ASSERT_NE(c.worker(), nullptr);
        EXPECT_EQ(c.worker()->getTypeIndex(), k.item);
        EXPECT_EQ(c.worker()->getGenerator() != nullptr, k.item >= 0 && k.item <= 6);
        EXPECT_EQ(c.worker()->getStateCount(), k.filters ? 1 : 0);
        EXPECT_EQ(maxDiff(c.out, c.in, 0, 2048) > 0.01, k.filters);
    }
}

// ---------------------------------------------------------------------------
// Pass-through cases

// A "gen-array" that names no object is logged once, with the process name,
// and the module passes its input through whatever the parameters do.
TEST_F(FilterIIRTest, MissingGeneratorArrayIsLoggedOnceAndPasses) {
    qeltest::CLogCapture log;
    Chain& c = chain(44100.0, sine(500.0, 44100.0), "lost");
    run(c, 1024, {256});
    set(c, "freq", 3000.0);
    set(c, "index", 2.0);
    run(c, 2048, {256});
    c.source->setFormat({{0, 0, 0}}, 48000.0);  // reconfigured: prepared again
    run(c, 3072, {256});
    // The channel goes and comes back: the retired worker serves it again.
    CModFilterIIRModule* first = c.worker();
    c.source->setFormat({}, 48000.0);
    c.source->emit(256);
    c.filter->process();
    EXPECT_EQ(c.filter->getHolderCount(), 0);
    c.source->setFormat({{0, 0, 0}}, 48000.0);
    run(c, c.time() + 1024, {256});
    EXPECT_EQ(c.worker(), first);
    EXPECT_EQ(c.out, c.in);
    ASSERT_NE(c.worker(), nullptr);
    EXPECT_EQ(c.worker()->getStateCount(), 0);
    int32_t lines = 0;
    for (const std::string& l : log.lines)
        if (l.find("'gen-array'") != std::string::npos && l.find("not found") != std::string::npos) {
            ++lines;
            EXPECT_EQ(l, "The 'gen-array' 'iir.nowhere' not found. // " + c.name);
        }
    EXPECT_EQ(lines, 1);
}

// While the point parameters hold no values the module builds nothing; it
// builds as soon as they have values.
TEST_F(FilterIIRTest, ParametersWithoutValuesPostponeTheBuild) {
    Chain& c = chain(48000.0, sine(1000.0, 48000.0), "pending", false);
    run(c, 2048);
    EXPECT_EQ(c.out, c.in);
    ASSERT_NE(c.worker(), nullptr);
    EXPECT_EQ(c.worker()->getStateCount(), 0);
    collector->beginSubBlock();  // the audio side takes the defaults
    run(c, 4096);
    EXPECT_EQ(c.worker()->getStateCount(), 1);
    // The defaults: design 0 at 1000 Hz with a gain of 4 (+12 dB at the centre).
    EXPECT_NEAR(measuredGainDb(c, 1000.0, 3072, 4096), dB(4.0), 0.01);
}

// ---------------------------------------------------------------------------
// Allocations

// Steady blocks allocate nothing; a point move costs the one pooled section
// the generator makes, taken from the pool's free list (no new chunk).
TEST_F(FilterIIRTest, AudioThreadTakesNothingFromTheSystem) {
    Chain& c = chain(48000.0, sine(1000.0, 48000.0));
    design(c, 1, 1000.0, 2.0, 1.0);
    run(c, 4096, {256});
    set(c, "freq", 1100.0);  // a rebuild primes the pools
    run(c, 8192, {256});
    const CMemPool& sectionPool = memPoolTable()[memPoolIndex(sizeof(CAudioFilterSection))];
    const void* chunks = sectionPool.chunks;
    const int32_t freeBefore = graphtest::freeBlocks(pool, 256);

    int64_t steady = 0;
    run(c, 16384, {256}, &steady);
    EXPECT_EQ(steady, 0);

    int64_t moving = 0;
    int32_t moves = 0;
    for (int32_t k = 0; k < 12; ++k) {
        set(c, k % 2 ? "gain" : "freq", k % 2 ? 1.0 + 0.1 * k : 900.0 + 37.0 * k);
        ++moves;
        run(c, c.time() + 3 * 256, {256}, &moving);
    }
    EXPECT_EQ(moving, moves);
    EXPECT_EQ(sectionPool.chunks, chunks);
    EXPECT_EQ(graphtest::freeBlocks(pool, 256), freeBefore);
    EXPECT_EQ(c.worker()->getStateCount(), 1);
}

}  // namespace
