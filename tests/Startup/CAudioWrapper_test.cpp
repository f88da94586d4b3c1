// The plug-in wrapper built from the embedded shared description: project
// limits, block cutting at events and at 512 samples, start/stop flushes,
// sample formats, the processor's denormal mode and allocation-free blocks.
#include "Audio/CAudioWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/VizTestUtil.h"
#include "Core/CApplication.h"
#include "SharedInstance.h"

namespace {

using namespace qel;
using qeltest::takeAll;
using sharedtest::sharedRoot;

constexpr double kRate = 48000.0;

struct Chunk {
    bool first;
    int32_t length;
    bool operator==(const Chunk& o) const { return first == o.first && length == o.length; }
};

uint32_t mxcsr() { return __builtin_ia32_stmxcsr(); }

// A host binding that records what the wrapper hands it.
class CTestWrapper : public sharedtest::CBareWrapper {
public:
    std::vector<Chunk> subBlocks;
    std::vector<int32_t> eventPositions;  // block position at which each event ran
    uint32_t mxcsrInEvent = 0;

protected:
    void onEvent(const CAudioWrapperEvent& event) override {
        eventPositions.push_back(event.offset);
        mxcsrInEvent = mxcsr();
    }
    void beginSubBlock(bool first, int32_t length) override {
        subBlocks.push_back({first, length});
        CAudioWrapper::beginSubBlock(first, length);
    }
};

const char* const kSlots[] = {"plugin.modMain.modSpectrum",
                              "plugin.modMain.modMeterOut",
                              "plugin.modMain.modMeterIODiff",
                              "plugin.modMain.modTESK.modStatsPeak",
                              "plugin.modMain.modTESK.modStatsRMS",
                              "plugin.modMain.modCorrelation.modMeterCorr",
                              "plugin.modMain.modCorrelation.modMeterRLDiff"};

void listenAll(CAudioVizCollector* viz) {
    for (const char* slot : kSlots) viz->listenSlot(viz->acquireSlot(CString(slot)));
}

// The queued analysis records as numbers, slot by slot: meter values and
// spectrum bins.
std::vector<double> pullAnalysis(CAudioVizCollector* viz) {
    std::vector<double> out;
    viztest::pullRecords(viz, [&](const std::string&, int32_t, CAudioVizData* data) {
        if (auto* m = dynamic_cast<CAudioVizDataMeter*>(data)) {
            out.push_back(m->primaryValue);
            out.push_back(m->secondaryValue);
        }
        if (auto* sp = dynamic_cast<CAudioVizDataSpectrum*>(data))
            out.insert(out.end(), sp->values.data, sp->values.data + sp->values.count);
        delete data;
    });
    return out;
}

class AudioWrapper : public sharedtest::SharedSuite {
protected:
    // A live wrapper with the given host channels.
    std::unique_ptr<CTestWrapper> live(int32_t in = 2, int32_t out = 2) {
        auto w = sharedtest::liveWrapper<CTestWrapper>(kRate, in, out);
        w->startProcessing();
        w->subBlocks.clear();
        return w;
    }

    // Runs one planar 32-bit stereo block of silence-free input.
    static void run(CTestWrapper& w, int32_t frames) {
        std::vector<float> l(static_cast<size_t>(frames), 0.25f), r(static_cast<size_t>(frames), -0.25f),
            ol(static_cast<size_t>(frames)), orr(static_cast<size_t>(frames));
        const void* in[2] = {l.data(), r.data()};
        void* out[2] = {ol.data(), orr.data()};
        w.processBlock(in, out, frames);
    }
};

// Project attributes outside their limits fail init with their messages; the
// boundaries pass and the plug-in code and version are read as stated.
TEST_F(AudioWrapper, ProjectValuesAreCheckedByInit) {
    const struct {
        const char* attr;
        const char* text;
        const char* message;  // empty: init succeeds
    } cases[] = {
        {"plugin-intchannel-count", "0",
         "@qelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "17",
         "@qelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' attribute value."},
        {"plugin-intchannel-count", "1", ""},
        {"plugin-intchannel-count", "16", ""},
        {"plugin-group-count", "0",
         "@qelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "9",
         "@qelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value."},
        {"plugin-group-count", "1", ""},
        {"plugin-group-count", "8", ""},
        {"plugin-code", "abc",
         "@qelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string 'abc'."},
        {"plugin-code", "abcde",
         "@qelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string 'abcde'."},
        {"app-version", "1.x",
         "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '1.x'."},
        {"app-version", "1",
         "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '1'."},
        {"app-version", "1.2.3.4",
         "@qelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '1.2.3.4'."},
        {"app-name", "", "@qelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty."},
        {"app-vendor", "", "@qelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty."},
    };
    CObject* project = sharedRoot()->findObject("shared::project");
    ASSERT_NE(project, nullptr);
    for (const auto& c : cases) {
        const CString saved = project->getAttrString(c.attr);
        ASSERT_EQ(takeAll(project->setAttribute(c.attr, c.text, true)), "");
        auto w = std::make_unique<CTestWrapper>();
        CString text;
        errorTraceTake(w->init(), text, false);
        // The message as the trace keeps it: without its leading key.
        const char* want = c.message[0] ? std::strchr(c.message, ' ') + 1 : "";
        EXPECT_EQ(std::string(text.c8()), c.message[0] ? std::string(want) + "\n" : std::string())
            << c.attr << "=" << c.text;
        w.reset();
        ASSERT_EQ(takeAll(project->setAttribute(c.attr, saved, true)), "");
    }

    const struct {
        const char* code;
        const char* version;
        uint32_t pluginCode;
        int32_t major, minor, patch;
    } good[] = {
        {"abcd", "1.2", 0x61626364u, 1, 2, 0},
        {"QTkP", "1..2", 0x51546B50u, 1, 2, 0},
        {"abcd", "3.4.5", 0x61626364u, 3, 4, 5},
    };
    for (const auto& g : good) {
        const CString savedCode = project->getAttrString("plugin-code");
        const CString savedVersion = project->getAttrString("app-version");
        ASSERT_EQ(takeAll(project->setAttribute("plugin-code", g.code, true)), "");
        ASSERT_EQ(takeAll(project->setAttribute("app-version", g.version, true)), "");
        auto w = std::make_unique<CTestWrapper>();
        EXPECT_EQ(takeAll(w->init()), "") << g.code << " " << g.version;
        EXPECT_EQ(w->getPluginCode(), g.pluginCode) << g.code;
        EXPECT_EQ(w->getVersionMajor(), g.major) << g.version;
        EXPECT_EQ(w->getVersionMinor(), g.minor) << g.version;
        EXPECT_EQ(w->getVersionPatch(), g.patch) << g.version;
        w.reset();
        ASSERT_EQ(takeAll(project->setAttribute("plugin-code", savedCode, true)), "");
        ASSERT_EQ(takeAll(project->setAttribute("app-version", savedVersion, true)), "");
    }
}

// Chunks end at the next event, at 512 samples or at the block's end; a
// sub-block starts at the first chunk and at every chunk that starts with an
// event; events at or beyond the end are never applied.
TEST_F(AudioWrapper, BlocksAreCutAtEventsAndAt512Samples) {
    const struct {
        const char* name;
        int32_t frames;
        std::vector<int32_t> offsets;
        std::vector<Chunk> subBlocks;
        std::vector<int32_t> applied;
        int32_t lastChunk;
    } cases[] = {
        {"no events", 1000, {}, {{true, 512}}, {}, 488},
        {"0, 0, 300", 600, {300, 0, 0}, {{true, 300}, {false, 300}}, {0, 0, 300}, 300},
        {"beyond the end", 600, {700}, {{true, 512}}, {}, 88},
        {"negative offset runs first", 600, {-5}, {{true, 512}}, {0}, 88},
        {"empty block", 0, {0}, {}, {}, -1},
    };
    auto w = live();
    for (const auto& c : cases) {
        w->subBlocks.clear();
        w->eventPositions.clear();
        w->getRootInputLink()->blockLength = -1;
        for (int32_t off : c.offsets) w->addEvent(CAudioWrapperEvent{off, CAudioWrapperEvent::kPlain, 0, 0.0});
        const double before = w->getAudioEnv()->clock;
        run(*w, c.frames);
        EXPECT_EQ(w->subBlocks, c.subBlocks) << c.name;
        EXPECT_EQ(w->eventPositions, c.applied) << c.name;
        EXPECT_EQ(w->getRootInputLink()->blockLength, c.lastChunk) << c.name;
        EXPECT_NEAR(w->getAudioEnv()->clock - before, c.frames / kRate, 1e-12) << c.name;
    }
    // The queue is emptied by every block: nothing runs again.
    w->eventPositions.clear();
    run(*w, 600);
    EXPECT_TRUE(w->eventPositions.empty());
}

// Host parameter events set their externalised parameter at their offset;
// an index outside the list and an offset beyond the block change nothing.
TEST_F(AudioWrapper, HostParameterEventsReachTheirParameters) {
    const struct {
        const char* name;
        int32_t index, offset, frames;
        double expected;  // the bypass parameter, normalised
    } cases[] = {
        {"inside the block", 1, 300, 600, 1.0}, {"at the first sample", 1, 0, 600, 1.0},
        {"beyond the block", 1, 700, 600, 0.0}, {"index past the list", 2, 0, 600, 0.0},
        {"negative index", -1, 0, 600, 0.0},
    };
    for (const auto& c : cases) {
        auto w = live();
        CAudioExtParam* bypass = w->getExtParamList()->getItem(1);
        ASSERT_NE(bypass, nullptr);
        ASSERT_EQ(bypass->getNormalized(), 0.0);
        w->addEvent(CAudioWrapperEvent{c.offset, CAudioWrapperEvent::kParamChange, c.index, 1.0});
        run(*w, c.frames);
        EXPECT_EQ(bypass->getNormalized(), c.expected) << c.name;
    }
}

// Many changes of one parameter at two offsets, the later offset queued
// first: they apply by offset, and at each offset the one queued last holds,
// whatever the count.
TEST_F(AudioWrapper, HostChangesAtOneOffsetApplyInQueueOrder) {
    auto w = live();
    CAudioExtParam* bypass = w->getExtParamList()->getItem(1);
    ASSERT_NE(bypass, nullptr);
    for (int32_t count : {2, 3, 41, 64, 200})
        for (double last : {0.0, 1.0}) {
            for (int32_t i = 0; i < count; ++i)
                w->addEvent(CAudioWrapperEvent{300, CAudioWrapperEvent::kParamChange, 1,
                                               i == count - 1 ? last : double((i + 1) % 2)});
            for (int32_t i = 0; i < count; ++i)
                w->addEvent(CAudioWrapperEvent{0, CAudioWrapperEvent::kParamChange, 1, 1.0 - last});
            run(*w, 600);
            EXPECT_EQ(bypass->getNormalized(), last) << count << " changes, the last " << last;
        }
}

// Starting and stopping each run one silent sample: the clock advances by one
// sample period; a second start without a stop does nothing.
TEST_F(AudioWrapper, StartAndStopFlushOneSample) {
    auto w = live();
    CAudioEnv* env = w->getAudioEnv();
    double before = env->clock;
    w->stopProcessing();
    EXPECT_DOUBLE_EQ(env->clock - before, 1.0 / kRate);
    EXPECT_FALSE(env->isProcessing);
    before = env->clock;
    w->startProcessing();
    EXPECT_DOUBLE_EQ(env->clock - before, 1.0 / kRate);
    before = env->clock;
    w->startProcessing();
    EXPECT_EQ(env->clock, before);
}

// The host's channel counts are held to the accepted arrangement.
TEST_F(AudioWrapper, HostChannelCountsAreClamped) {
    const struct {
        int32_t in, out, side;
        int32_t wantIn, wantOut, wantSide;
    } cases[] = {
        {3, 2, 1, 3, 2, 1}, {40, 40, 2, 16, 16, 2}, {0, 0, 0, 1, 1, 0}, {2, 2, 5, 2, 2, 1}, {2, 2, -1, 2, 2, 0},
    };
    auto w = live();
    for (const auto& c : cases) {
        w->setChannelCounts(c.in, c.out, c.side);
        EXPECT_EQ(w->getInputChannelCount(), c.wantIn);
        EXPECT_EQ(w->getOutputChannelCount(), c.wantOut);
        EXPECT_EQ(w->getSidechainChannelCount(), c.wantSide);
    }
    // Seventeen host outputs: the block writes the sixteen accepted ones and
    // nothing beyond them.
    w->setChannelCounts(2, 17, 0);
    std::vector<std::vector<float>> outs(17, std::vector<float>(64, 7.0f));
    void* out[17];
    for (int i = 0; i < 17; ++i) out[i] = outs[size_t(i)].data();
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    const void* in[2] = {l.data(), r.data()};
    w->processBlock(in, out, 64);
    EXPECT_EQ(outs[16][0], 7.0f);
    EXPECT_NE(outs[15][0], 7.0f);
}

// The same input as 32-bit and as 64-bit samples, planar and interleaved,
// gives the same output and the same analysis.
TEST_F(AudioWrapper, SampleFormatsGiveTheSameOutput) {
    constexpr int32_t kFrames = 1500;
    std::vector<float> f[2];
    std::vector<double> d[2];
    for (int ch = 0; ch < 2; ++ch)
        for (int32_t i = 0; i < kFrames; ++i) {
            const float v = float((ch ? 0.3 : 0.5) * std::sin(2.0 * M_PI * 997.0 * i / kRate));
            f[ch].push_back(v);
            d[ch].push_back(v);
        }
    auto output = [&](bool is64, bool interleaved) {
        auto w = live();
        listenAll(w->getVizCollector());
        w->setInputFormat(is64, interleaved);
        w->setOutputFormat(is64, interleaved);
        std::vector<double> result;
        std::vector<float> fi, fo(kFrames * 2), po[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
        std::vector<double> di, dout(kFrames * 2), pd[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
        for (int32_t i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                fi.push_back(f[ch][size_t(i)]);
                di.push_back(d[ch][size_t(i)]);
            }
        const void* in[2];
        void* out[2];
        if (interleaved) {
            in[0] = is64 ? static_cast<const void*>(di.data()) : fi.data();
            out[0] = is64 ? static_cast<void*>(dout.data()) : fo.data();
        } else {
            for (int ch = 0; ch < 2; ++ch) {
                in[ch] = is64 ? static_cast<const void*>(d[ch].data()) : f[ch].data();
                out[ch] = is64 ? static_cast<void*>(pd[ch].data()) : po[ch].data();
            }
        }
        w->processBlock(in, out, kFrames);
        for (int32_t i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                if (interleaved)
                    result.push_back(is64 ? dout[size_t(i * 2 + ch)] : fo[size_t(i * 2 + ch)]);
                else
                    result.push_back(is64 ? pd[ch][size_t(i)] : po[ch][size_t(i)]);
            }
        const std::vector<double> analysis = pullAnalysis(w->getVizCollector());
        EXPECT_FALSE(analysis.empty());
        result.insert(result.end(), analysis.begin(), analysis.end());
        return result;
    };
    const std::vector<double> reference = output(false, false);
    double energy = 0.0;
    for (double v : reference) energy += v * v;
    ASSERT_GT(energy, 1.0);  // the graph passes the signal
    const struct { bool is64, interleaved; } formats[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& fmt : formats) {
        const std::vector<double> other = output(fmt.is64, fmt.interleaved);
        ASSERT_EQ(other.size(), reference.size());
        double worst = 0.0;
        for (size_t i = 0; i < other.size(); ++i) worst = std::max(worst, std::fabs(other[i] - reference[i]));
        EXPECT_LT(worst, 1e-6) << fmt.is64 << fmt.interleaved;
    }
}

// Flush-to-zero and denormals-are-zero hold while a block runs and the
// caller's mode comes back afterwards.
TEST_F(AudioWrapper, DenormalModeIsSetForTheBlockOnly) {
    auto w = live();
    const uint32_t saved = mxcsr();
    __builtin_ia32_ldmxcsr(saved & ~0x8040u);
    w->addEvent(CAudioWrapperEvent{10, CAudioWrapperEvent::kPlain, 0, 0.0});
    run(*w, 64);
    const uint32_t after = mxcsr();
    __builtin_ia32_ldmxcsr(saved);
    EXPECT_EQ(w->mxcsrInEvent & 0x8040u, 0x8040u);
    EXPECT_EQ(after & 0x8040u, 0u);
}

// Noise values stay below 2^-42 in magnitude, the adding forms add exactly
// what the filling form gives for the same state, and each instance takes
// the next instance number (its noise seed).
TEST_F(AudioWrapper, DenormNoiseIsTinyAndPerInstance) {
    constexpr int32_t kN = 1003;  // not a multiple of four
    const uint64_t seed[3] = {7, 0, 0};
    uint64_t s1[3] = {seed[0], seed[1], seed[2]}, s2[3] = {seed[0], seed[1], seed[2]},
             s3[3] = {seed[0], seed[1], seed[2]};
    std::vector<double> noise(kN), plus32(kN), plus64(kN), src64(kN);
    std::vector<float> src32(kN);
    for (int32_t i = 0; i < kN; ++i) src64[size_t(i)] = src32[size_t(i)] = float(i) * 0.25f;
    CAudioWrapper::fillDenormNoise(s1, noise.data(), kN);
    CAudioWrapper::addDenormNoise32(s2, src32.data(), plus32.data(), kN);
    CAudioWrapper::addDenormNoise64(s3, src64.data(), plus64.data(), kN);
    double largest = 0.0;
    for (int32_t i = 0; i < kN; ++i) {
        const double n = noise[size_t(i)];
        EXPECT_TRUE(n >= -0x1p-42 && n < 0x1p-42) << i;
        largest = std::max(largest, std::fabs(n));
        EXPECT_EQ(plus32[size_t(i)], src64[size_t(i)] + n) << i;
        EXPECT_EQ(plus64[size_t(i)], src64[size_t(i)] + n) << i;
    }
    EXPECT_GT(largest, 0x1p-43);
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(s2[w], s1[w]);
        EXPECT_EQ(s3[w], s1[w]);
    }

    CTestWrapper a, b;
    EXPECT_EQ(b.getInstanceNumber(), a.getInstanceNumber() + 1);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The analysis takes samples within +-kInputLimit (+80 dBFS): larger ones
// become the bound of their sign, non-finite ones silence. The counts are of
// the non-finite samples and of all changed ones.
TEST(AudioWrapperInput, SamplesBeyondTheBoundAreLimited) {
    constexpr double kLimit = CAudioWrapper::kInputLimit;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double fmax = std::numeric_limits<float>::max();
    const struct {
        double in, out;
    } cases[] = {
        {0.5, 0.5},       {kLimit, kLimit},  {-kLimit, -kLimit},
        {-0.0, -0.0},     {1e-310, 1e-310},  {std::nextafter(kLimit, kInf), kLimit},
        {-1e30, -kLimit}, {fmax, kLimit},    {-fmax, -kLimit},
        {1e300, kLimit},  {-1e300, -kLimit}, {std::numeric_limits<double>::max(), kLimit},
        {kInf, 0.0},      {-kInf, 0.0},      {nan, 0.0},
        {-nan, 0.0},
    };
    std::vector<double> samples;
    for (const auto& c : cases) samples.push_back(c.in);
    int32_t altered = -1;
    EXPECT_EQ(CAudioWrapper::limitInputSamples(samples.data(), int32_t(samples.size()), altered), 4);
    EXPECT_EQ(altered, 11);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_TRUE(sameBits(samples[i], cases[i].out)) << cases[i].in << " gave " << samples[i];

    // A lone infinity is found at every position, the tail past the last
    // four included.
    for (int32_t at = 0; at < 13; ++at) {
        std::vector<double> one(13, 0.25);
        one[size_t(at)] = -kInf;
        EXPECT_EQ(CAudioWrapper::limitInputSamples(one.data(), 13, altered), 1) << at;
        EXPECT_EQ(altered, 1) << at;
        EXPECT_EQ(one[size_t(at)], 0.0) << at;
    }
}

// Host sample memory of one block: planes of doubles or floats, one per
// channel or one interleaved.
struct HostBlock {
    HostBlock(bool is64, bool interleaved, int32_t channels, int32_t frames)
        : is64(is64),
          interleaved(interleaved),
          channels(channels),
          planes(size_t(interleaved ? 1 : channels),
                 std::vector<unsigned char>(size_t(frames) * size_t(interleaved ? channels : 1) * (is64 ? 8 : 4))) {}
    void set(int32_t c, int32_t i, double v) {
        unsigned char* at =
            planes[size_t(interleaved ? 0 : c)].data() + size_t(interleaved ? i * channels + c : i) * (is64 ? 8 : 4);
        const float f = float(v);
        std::memcpy(at, is64 ? static_cast<const void*>(&v) : &f, is64 ? 8 : 4);
    }
    void* plane(int32_t c) { return planes[size_t(c)].data(); }

    bool is64, interleaved;
    int32_t channels;
    std::vector<std::vector<unsigned char>> planes;
};

// A 1 kHz sine at half scale with, in the first block, NaN on the left and
// both infinities on the right, and with 64-bit samples 1e300 on the left:
// the analysis sees silence for the non-finite samples, counts each as one
// clip and posts only finite values; the host's input stays as it was and
// its output carries the host's samples, in every format and in place.
TEST_F(AudioWrapper, NonFiniteInputIsSilenceToTheAnalysisAndPassesThrough) {
    constexpr int32_t kFrames = 1024;
    constexpr int32_t kBlocks = 10;  // two postings of the peak statistics
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int32_t channel, frame;
        double value;
        bool only64;
    } unusual[] = {{0, 100, std::numeric_limits<double>::quiet_NaN(), false},
                   {1, 100, inf, false},
                   {1, 700, -inf, false},
                   {0, 600, 1e300, true}};
    const struct {
        bool is64, interleaved, inPlace;
    } formats[] = {{false, false, false}, {true, false, false}, {false, true, false},
                   {true, true, false},   {false, false, true}, {true, true, true}};
    for (const auto& fmt : formats) {
        SCOPED_TRACE(testing::Message() << (fmt.is64 ? "64-bit" : "32-bit") << (fmt.interleaved ? " interleaved" : "")
                                        << (fmt.inPlace ? " in place" : ""));
        auto w = live();
        listenAll(w->getVizCollector());
        w->setInputFormat(fmt.is64, fmt.interleaved);
        w->setOutputFormat(fmt.is64, fmt.interleaved);
        double clips[2] = {-1, -1};
        int64_t t = 0;
        for (int32_t b = 0; b < kBlocks; ++b) {
            HostBlock in(fmt.is64, fmt.interleaved, 2, kFrames), out(fmt.is64, fmt.interleaved, 2, kFrames);
            for (int32_t i = 0; i < kFrames; ++i, ++t)
                for (int32_t c = 0; c < 2; ++c) in.set(c, i, 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(t) / kRate));
            for (const auto& u : unusual)
                if (b == 0 && (fmt.is64 || !u.only64)) in.set(u.channel, u.frame, u.value);
            const HostBlock given = in;
            HostBlock& written = fmt.inPlace ? in : out;
            const void* inputs[2] = {in.plane(0), fmt.interleaved ? nullptr : in.plane(1)};
            void* outputs[2] = {written.plane(0), fmt.interleaved ? nullptr : written.plane(1)};
            w->processBlock(inputs, outputs, kFrames);
            if (!fmt.inPlace) {
                EXPECT_EQ(in.planes, given.planes) << "input changed in block " << b;
            }
            EXPECT_EQ(written.planes, given.planes) << "output differs in block " << b;

            viztest::pullRecords(w->getVizCollector(), [&](const std::string& slot, int32_t, CAudioVizData* data) {
                if (auto* m = dynamic_cast<CAudioVizDataMeter*>(data)) {
                    EXPECT_TRUE(std::isfinite(m->primaryValue) && std::isfinite(m->secondaryValue)) << slot;
                    if (slot == "plugin.modMain.modTESK.modStatsPeak" && m->channel < 2)
                        clips[m->channel] = m->primaryValue;
                }
                if (auto* sp = dynamic_cast<CAudioVizDataSpectrum*>(data)) {
                    for (int32_t k = 0; k < sp->values.count; ++k)
                        ASSERT_TRUE(std::isfinite(sp->values.data[k])) << slot << " bin " << k;
                }
                delete data;
            });
        }
        // A half-scale sine has no clip of its own; 1e300 clips.
        if (fmt.is64)
            EXPECT_GT(clips[0], 1);
        else
            EXPECT_EQ(clips[0], 1);
        EXPECT_EQ(clips[1], 2);
    }
}

// Finite samples beyond the analysis bound reach the host's output as they
// came in; one beyond the float range reaches a 32-bit output as the largest
// float of its sign.
TEST_F(AudioWrapper, SamplesBeyondTheBoundPassThroughToTheOutput) {
    constexpr int32_t kFrames = 256;
    const double fmax = std::numeric_limits<float>::max();
    const struct {
        bool in64, out64;
        double value, written;
    } cases[] = {
        {false, false, 5e4, 5e4},     {false, false, -3.4e38, -3.4e38}, {true, true, 1e300, 1e300},
        {true, false, -1e300, -fmax}, {true, false, 2e4, 2e4},          {false, true, -fmax, -fmax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << (c.in64 ? " 64" : " 32") << (c.out64 ? " to 64" : " to 32"));
        auto w = live();
        w->setInputFormat(c.in64, false);
        w->setOutputFormat(c.out64, false);
        HostBlock in(c.in64, false, 2, kFrames), out(c.out64, false, 2, kFrames), want(c.out64, false, 2, kFrames);
        for (int32_t i = 0; i < kFrames; ++i)
            for (int32_t ch = 0; ch < 2; ++ch) {
                const double v = i == 100 && ch == 0 ? c.value : 0.25 * std::sin(0.1 * i);
                in.set(ch, i, v);
                want.set(ch, i, i == 100 && ch == 0 ? c.written : (c.in64 ? v : double(float(v))));
            }
        const void* inputs[2] = {in.plane(0), in.plane(1)};
        void* outputs[2] = {out.plane(0), out.plane(1)};
        w->processBlock(inputs, outputs, kFrames);
        EXPECT_EQ(out.planes, want.planes);
    }
}

// After warm-up, stereo blocks of the default graph with a sample-accurate
// event each allocate nothing. (Listened-to analysis modules still allocate
// the records they post.)
TEST_F(AudioWrapper, SteadyBlocksDoNotAllocate) {
    auto w = live();
    constexpr int32_t kFrames = 512;
    std::vector<float> l(kFrames), r(kFrames), ol(kFrames), orr(kFrames);
    for (int32_t i = 0; i < kFrames; ++i) l[size_t(i)] = r[size_t(i)] = float(0.5 * std::sin(0.05 * i));
    const void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    for (int i = 0; i < 200; ++i) {
        w->addEvent(CAudioWrapperEvent{100, CAudioWrapperEvent::kPlain, 0, 0.0});
        w->processBlock(in, out, kFrames);
        w->eventPositions.clear();
        w->subBlocks.clear();
    }
    const int64_t before = alloccount::threadCount();
    for (int i = 0; i < 2000; ++i) {
        w->addEvent(CAudioWrapperEvent{100, CAudioWrapperEvent::kPlain, 0, 0.0});
        w->processBlock(in, out, kFrames);
        w->eventPositions.clear();
        w->subBlocks.clear();
    }
    EXPECT_EQ(alloccount::threadCount() - before, 0);
    EXPECT_EQ(ol[100], l[100]);  // the block reached the host
}

}  // namespace
