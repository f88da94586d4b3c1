// Host automation through the block path of the plug-in wrapper built from
// the embedded shared description: after warm-up, blocks allocate nothing and
// touch no file, while the main loop carries each change on to the rest of
// the instance (the enumerated list apply, the settings-store write).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/VizTestUtil.h"
#include "Core/CApplication.h"
#include "Core/CAttrMap.h"
#include "Core/CLog.h"
#include "Core/CWriteSeqBuffer.h"
#include "FileTouchCounter.h"
#include "SharedInstance.h"
#include "platform/MainLoop.h"
#include "support/Utf8.h"

namespace {

using namespace qel;
using qeltest::takeAll;
using sharedtest::sharedRoot;

constexpr double kRate = 48000.0;
constexpr int32_t kFrames = 512;
// Main-loop time between two blocks: a little more than one block.
constexpr double kLoopStep = 0.012;

const char* const kMeterType = "plugin.modMain.modTESK.outmeter-type";
const char* const kBypass = "plugin.modMain.bypass-enable";
const char* const kRmsTime = "plugin.modMain.meter-rmstime";

// The values of a record as a preset entry: equal bytes, equal values.
std::string savedValues(CAudioWrapper& w, const char* name) {
    CAudioParam* p = w.getParamCollector()->findParam(CString(name));
    CByteBuffer bytes;
    p->saveValues(bytes, nullptr, -1);
    return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
}

// A value block as its parameter value record.
std::string blockBytes(const CAudioParamStorage& s) {
    if (!s.isValid()) return "invalid";
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(s.saveBlock(out, -1)), "");
    std::string bytes(size_t(out.getSize()), '\0');
    if (!bytes.empty()) out.copyTo(reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

// The element a host parameter writes, read from the main-side values.
double mainValue(CAudioWrapper& w, const char* name) {
    CAudioParam* p = w.getParamCollector()->findParam(CString(name));
    CAudioParamLock lock(p, nullptr);
    const CAudioParamStorage& s = p->getStorage();
    return s.isValid() && s.getGroupCount() > 0 && s.getElementCount(0) > 0 ? s.getValue(0, 0, 0) : NAN;
}

class AudioWrapperRealtime : public sharedtest::SharedSuite {
protected:
    void SetUp() override { previousLoop = platform::setMainLoop(&loop); }
    void TearDown() override {
        instances.clear();
        loop.runOnePass();
        platform::setMainLoop(previousLoop);
    }

    // A started stereo instance on the manual loop.
    sharedtest::CBareWrapper* live() {
        auto w = sharedtest::liveWrapper(kRate);
        w->startProcessing();
        instances.push_back(std::move(w));
        return instances.back().get();
    }

    // The host index of the externalised parameter of a record. The template
    // externalises the output-metering type and the bypass switch; the shared
    // meter time is externalised here the way the template declares its own,
    // so that the host reaches that record through the same path.
    static int32_t hostIndexOf(CAudioWrapper& w, const char* name) {
        CAudioExtParamList* list = w.getExtParamList();
        for (int32_t i = 0; i < list->getCount(); ++i)
            if (list->getItem(i)->getParam()->getName() == CString(name)) return i;
        CAttrMap map;
        CAttrMap::setText(map.findOrAdd("param-collector"), "plugin.param-collector");
        CAttrMap::setText(map.findOrAdd("ext-name"), "RmsTime");
        CAttrMap::setText(map.findOrAdd("param-name"), name);
        CAttrMap::setText(map.findOrAdd("group"), "0");
        CAttrMap::setText(map.findOrAdd("element-index"), "0");
        CAudioExtParam* p = nullptr;
        EXPECT_EQ(takeAll(list->createChild(&p, CString("audio:ext-param"), CString("rmstime"), false, &map)), "");
        return p ? list->getCount() - 1 : -1;
    }

    platform::CMainLoop loop{platform::CMainLoop::Clock::manual};
    platform::CMainLoop* previousLoop = nullptr;
    std::vector<std::unique_ptr<sharedtest::CBareWrapper>> instances;
};

struct Totals {
    int64_t allocations = 0;
    int64_t fileTouches = 0;
    int64_t loopFileTouches = 0;
};

// Runs `blocks` stereo blocks of a sine; with an index >= 0 every block
// carries a host change of that parameter at sample 100, alternating between
// the two values and ending on the second. Only the blocks are counted; the
// main loop runs between them.
Totals runBlocks(CAudioWrapper& w, platform::CMainLoop& loop, int32_t blocks, int32_t index, const double values[2]) {
    std::vector<float> l(kFrames), r(kFrames), ol(kFrames), orr(kFrames);
    for (int32_t i = 0; i < kFrames; ++i) l[size_t(i)] = r[size_t(i)] = float(0.5 * std::sin(0.05 * i));
    const void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    Totals t;
    for (int32_t b = 0; b < blocks; ++b) {
        if (index >= 0)
            w.addEvent(CAudioWrapperEvent{100, CAudioWrapperEvent::kParamChange, index,
                                          values[(blocks - 1 - b) % 2 == 0 ? 1 : 0]});
        const int64_t allocs = alloccount::threadCount();
        const int64_t files = filetouch::threadCount();
        w.processBlock(in, out, kFrames);
        t.allocations += alloccount::threadCount() - allocs;
        t.fileTouches += filetouch::threadCount() - files;
        const int64_t loopFiles = filetouch::threadCount();
        loop.advance(kLoopStep);
        t.loopFileTouches += filetouch::threadCount() - loopFiles;
    }
    return t;
}

// Host automation of each kind of parameter: blocks neither allocate nor
// touch a file; afterwards the main loop has given the instance the state
// that the same host value set on the main thread gives (`reference`), and a
// shared parameter reached another instance through its settings store.
TEST_F(AudioWrapperRealtime, AutomatedBlocksDoNotAllocateNorTouchFiles) {
    const struct {
        const char* name;
        const char* param;  // null: no automation
        double values[2];   // normalised; the run ends on values[1]
        std::vector<const char*> compared;
        bool shared;
    } cases[] = {
        {"no automation", nullptr, {0, 0}, {}, false},
        {"bypass switch", kBypass, {0.0, 1.0}, {kBypass}, false},
        {"output-metering type (applies a list)",
         kMeterType,
         {0.0, 3.0 / 13.0},
         {kMeterType, "plugin.modMain.modTESK.outmeter-params.name", "plugin.modMain.modTESK.outmeter-params.gain",
          "plugin.modMain.modTESK.outmeter-params.min", "plugin.modMain.modTESK.outmeter-params.max",
          "plugin.modMain.modTESK.outmeter-params.rmstime", "plugin.modMain.modTESK.outmeter-params.stepping",
          "plugin.modMain.modTESK.outmeter-params.ebu128enable"},
         false},
        {"shared meter time (settings store)", kRmsTime, {0.25, 0.5}, {kRmsTime}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sharedtest::CBareWrapper* audio = live();
        sharedtest::CBareWrapper* reference = live();
        const int32_t index = c.param ? hostIndexOf(*audio, c.param) : -1;
        ASSERT_TRUE(!c.param || index >= 0);
        std::vector<std::string> before;
        for (const char* n : c.compared) before.push_back(savedValues(*reference, n));

        runBlocks(*audio, loop, 200, index, c.values);
        const Totals t = runBlocks(*audio, loop, 3000, index, c.values);
        EXPECT_EQ(t.allocations, 0);
        EXPECT_EQ(t.fileTouches, 0);
        loop.advance(1.0);
        if (!c.param) continue;

        if (c.shared) {
            // The main loop wrote the store; the other instance took the value.
            EXPECT_GT(t.loopFileTouches, 0);
        } else {
            reference->getExtParamList()->getItem(index)->setNormalized(c.values[1]);
            loop.advance(1.0);
        }
        // One more block takes what the main side queued: the audio copies
        // end equal to the records.
        runBlocks(*audio, loop, 1, -1, c.values);
        for (const char* n : c.compared) {
            CAudioParam* p = audio->getParamCollector()->findParam(CString(n));
            CAudioParamLock lock(p, nullptr);
            EXPECT_EQ(blockBytes(p->getAudioStorage()), blockBytes(p->getStorage())) << n;
        }
        bool changed = false;
        for (size_t i = 0; i < c.compared.size(); ++i) {
            EXPECT_EQ(savedValues(*audio, c.compared[i]), savedValues(*reference, c.compared[i])) << c.compared[i];
            changed = changed || savedValues(*reference, c.compared[i]) != before[i];
        }
        EXPECT_TRUE(changed);
        // The host value is the main-side value as well.
        CAudioExtParam* ext = audio->getExtParamList()->getItem(index);
        EXPECT_NEAR(ext->getNormalized(), c.values[1], 1e-9);
        EXPECT_EQ(mainValue(*audio, c.param), mainValue(*reference, c.param));
        instances.clear();
    }
}

// "Meterin" automation over 3 s of a -20 dBFS 1 kHz sine and then silence:
// a switch between two RMS scales with other times (dBFS, K-14) restarts the
// output meter (its held peak goes) and keeps the RMS statistics; a switch
// between an RMS and a loudness scale (K-14, LUFS-ML, dBFS+3) restarts both
// (integrated loudness 0 in silence, crest factor 1). The coefficients come
// from the main side: no block computes one, allocates or touches a file.
TEST_F(AudioWrapperRealtime, ANewMeteringTypeRestartsTheMeterAndItsMeasure) {
    sharedtest::CBareWrapper* w = live();
    const int32_t index = hostIndexOf(*w, kMeterType);
    ASSERT_GE(index, 0);
    CAudioVizCollector* viz = w->getVizCollector();
    const char* const kStats = "plugin.modMain.modTESK.modStatsRMS";
    const char* const kMeter = "plugin.modMain.modMeterOut";
    for (const char* slot : {kStats, kMeter}) viz->listenSlot(viz->acquireSlot(CString(slot)));
    struct Posting {
        std::string slot;
        double value1, value2;
    };
    std::vector<Posting> postings;
    postings.reserve(1 << 12);
    std::vector<float> l(kFrames), r(kFrames), ol(kFrames), orr(kFrames);
    const void* in[2] = {l.data(), r.data()};
    void* out[2] = {ol.data(), orr.data()};
    int64_t frame = 0;
    Totals totals;
    int64_t coefficients = 0;
    // `seconds` of blocks, with the type `type` (-1: none) sent in the first;
    // the postings of channel 0 from the block that takes the new scale on.
    auto play = [&](double seconds, int32_t type) {
        postings.clear();
        for (int32_t b = 0; b * kFrames < seconds * kRate; ++b) {
            for (int32_t i = 0; i < kFrames; ++i, ++frame)
                l[size_t(i)] = r[size_t(i)] =
                    frame < 3 * kRate ? float(0.1 * std::sin(2 * M_PI * 1000.0 * double(frame) / kRate)) : 0.0f;
            if (b == 0 && type >= 0)
                w->addEvent(CAudioWrapperEvent{0, CAudioWrapperEvent::kParamChange, index, type / 13.0});
            const int64_t allocs = alloccount::threadCount();
            const int64_t files = filetouch::threadCount();
            {
                CLogAudioScope audioThread;
                const int64_t before = audioWorkCount(CAudioWork::kCoefficients);
                w->processBlock(in, out, kFrames);
                coefficients += audioWorkCount(CAudioWork::kCoefficients) - before;
            }
            totals.allocations += alloccount::threadCount() - allocs;
            totals.fileTouches += filetouch::threadCount() - files;
            // The main loop applies the scale's values; the next block takes them.
            viztest::pullRecords(viz, [&](const std::string& slot, int32_t, CAudioVizData* data) {
                auto* m = dynamic_cast<CAudioVizDataMeter*>(data);
                if (m && m->channel == 0 && (type < 0 || b > 0))
                    postings.push_back({slot, m->primaryValue, m->secondaryValue});
                delete data;
            });
            loop.advance(kLoopStep);
        }
    };
    auto last = [&](const char* slot) {
        for (auto it = postings.rbegin(); it != postings.rend(); ++it)
            if (it->slot == slot) return *it;
        ADD_FAILURE() << "no posting of " << slot;
        return Posting{slot, NAN, NAN};
    };
    auto each = [&](const char* slot, const std::function<void(const Posting&)>& check) {
        int32_t n = 0;
        for (const Posting& p : postings)
            if (p.slot == slot) check(p), ++n;
        EXPECT_GT(n, 0) << slot;
    };
    const double k14Gain = std::pow(10.0, 17.0 / 20.0);
    // dBFS: the sine, then 0.2 s of silence (the meter holds the peak for 1 s).
    play(3.2, -1);
    const Posting sine = last(kStats);
    EXPECT_NEAR(last(kMeter).value2, 0.1, 0.01);
    {
        SCOPED_TRACE("dBFS to K-14");
        play(0.3, 3);
        each(kMeter, [](const Posting& p) { EXPECT_LT(p.value2, 1e-6); });
        // The statistics go on: the level since the start, the crest factor.
        each(kStats, [&](const Posting& p) {
            EXPECT_GT(p.value1 / k14Gain, 0.05);
            EXPECT_EQ(p.value2, sine.value2);
        });
    }
    {
        SCOPED_TRACE("K-14 to LUFS-ML");
        play(5.0, 10);
        each(kMeter, [](const Posting& p) {
            EXPECT_LT(p.value1, 1e-6);
            EXPECT_LT(p.value2, 1e-6);
        });
        each(kStats, [](const Posting& p) {
            EXPECT_EQ(p.value1, 0.0);
            EXPECT_NEAR(p.value2, 1.0, 1e-6);
        });
    }
    {
        SCOPED_TRACE("LUFS-ML to dBFS+3");
        play(0.3, 1);
        each(kStats, [](const Posting& p) {
            EXPECT_LT(p.value1, 1e-6);
            EXPECT_NEAR(p.value2, 1.0, 1e-6);
        });
    }
    EXPECT_EQ(coefficients, 0);
    EXPECT_EQ(totals.allocations, 0);
    EXPECT_EQ(totals.fileTouches, 0);
}

// The host changes the channel count between blocks. The audio thread only
// re-formats the input: blocks allocate nothing, touch no file and wait for
// no record lock the main side holds; the next main-loop drain rewrites the
// default routing for the new layout and publishes the new counts.
TEST_F(AudioWrapperRealtime, ChannelCountChangeOnTheBlockPath) {
    const struct {
        const char* name;
        std::vector<const char*> labels;
        std::vector<int32_t> inRouting;  // the first eight elements
        const char* group0;
    } cases[] = {
        {"stereo to four channels", {"A", "B", "C", "D"}, {1, 2, 3, 4, 0, 0, 0, 0}, "MULTI"},
        {"four channels to mono", {"M"}, {1, 0, 0, 0, 0, 0, 0, 0}, "MONO"},
        {"mono to stereo", {"L", "R"}, {1, 2, 0, 0, 0, 0, 0, 0}, "STEREO"},
    };
    sharedtest::CBareWrapper* w = live();
    CAudioParam* inRouting = w->getParamCollector()->findParam(CString("plugin.modMain.io-params.in-routing"));
    CAudioParam* groupNames = w->getParamCollector()->findParam(CString("plugin.modMain.io-params.group-names"));
    CAudioParam* channelNames = w->getParamCollector()->findParam(CString("plugin.modMain.io-params.in-channel-names"));
    auto routing = [&](bool audio) {
        CAudioParamLock lock(inRouting, nullptr);
        const CAudioParamStorage& s = audio ? inRouting->getAudioStorage() : inRouting->getStorage();
        std::vector<int32_t> v;
        for (int32_t j = 0; j < 8 && j < s.getElementCount(0); ++j) v.push_back(int32_t(s.getValue(0, j, 0)));
        return v;
    };
    std::vector<float> silence(size_t(kFrames) * CAudioWrapper::kMaxHostChannels);
    std::vector<float> out(size_t(kFrames) * CAudioWrapper::kMaxHostChannels);
    const void* in[CAudioWrapper::kMaxHostChannels];
    void* outs[CAudioWrapper::kMaxHostChannels];
    for (int32_t c = 0; c < CAudioWrapper::kMaxHostChannels; ++c) {
        in[c] = silence.data() + size_t(c) * kFrames;
        outs[c] = out.data() + size_t(c) * kFrames;
    }
    runBlocks(*w, loop, 20, -1, nullptr);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStringArray labels;
        for (const char* l : c.labels) labels.addC(l);
        const int32_t n = int32_t(c.labels.size());
        // The labels of the layout are known on the main side; the count
        // comes with the blocks.
        w->setHostChannelNames(labels, CStringArray());
        const std::vector<int32_t> before = routing(false);
        // The main side holds a routing record while the blocks run.
        std::optional<CAudioParamLock> held;
        held.emplace(inRouting, nullptr);
        auto audio = std::async(std::launch::async, [&] {
            Totals a;
            for (int32_t b = 0; b < 20; ++b) {
                const int64_t allocs = alloccount::threadCount();
                const int64_t files = filetouch::threadCount();
                w->setChannelCounts(n, n, 0);
                w->processBlock(in, outs, kFrames);
                a.allocations += alloccount::threadCount() - allocs;
                a.fileTouches += filetouch::threadCount() - files;
            }
            return a;
        });
        EXPECT_EQ(audio.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the blocks waited for a lock of the main side";
        held.reset();
        const Totals t = audio.get();
        EXPECT_EQ(t.allocations, 0);
        EXPECT_EQ(t.fileTouches, 0);
        EXPECT_EQ(w->getInputChannelCount(), n);
        EXPECT_EQ(w->getRootInputLink()->entryCount, n);
        EXPECT_EQ(routing(false), before);

        loop.advance(kLoopStep);
        EXPECT_EQ(routing(false), c.inRouting);
        EXPECT_EQ(qeltest::utf8(groupNames->getString(0, 0)), c.group0);
        for (int32_t j = 0; j < n; ++j) EXPECT_EQ(qeltest::utf8(channelNames->getString(0, j)), c.labels[size_t(j)]);
        // The next block takes the routing into the audio copy; the
        // input router's channel count follows at the next drain.
        const int64_t files = filetouch::threadCount();
        w->processBlock(in, outs, kFrames);
        EXPECT_EQ(filetouch::threadCount() - files, 0);
        EXPECT_EQ(routing(true), c.inRouting);
        loop.advance(kLoopStep);
        EXPECT_EQ(mainValue(*w, "plugin.modMain.channel-counts"), n);
    }
}

}  // namespace
