// The visualisation collector: slots and their enable parameters, queues and
// their bound, the "viz-data" and "export-slot-names" bodies, and the export
// and import of records between two instances of one process.
#include "Audio/CAudioVizCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CWriteSeqBuffer.h"
#include "LinkTestUtil.h"
#include "Other/CParamMessage.h"
#include "VizTestUtil.h"
#include "support/ErrorText.h"
#include "support/Utf8.h"

using namespace qel;
using linktest::make;
using linktest::newRoot;
using qeltest::takeAll;
using qeltest::utf8;

namespace {

// One group of a "viz-data" body.
struct Group {
    std::string slot;
    std::vector<CAudioVizData*> records;
};

// A parsed "viz-data" body; owns its records.
struct VizData {
    double time = 0;
    std::vector<Group> groups;
    int32_t bytes = 0;
    ~VizData() {
        for (Group& g : groups)
            for (CAudioVizData* r : g.records) delete r;
    }
    std::vector<double> meterValues(const std::string& slot) const {
        std::vector<double> v;
        for (const Group& g : groups)
            if (g.slot == slot)
                for (CAudioVizData* r : g.records)
                    if (r && r->kind == 0) v.push_back(static_cast<CAudioVizDataMeter*>(r)->primaryValue);
        return v;
    }
};

void pull(CAudioVizCollector* viz, VizData& data, double rate = 30) {
    CWriteSeqBuffer out;
    ASSERT_EQ(takeAll(viz->writeVizData(out, rate)), "");
    data.bytes = static_cast<int32_t>(out.getSize());
    CByteBuffer bytes;
    bytes.resize(data.bytes);
    out.copyTo(bytes.data());
    CParamMessageReader in;
    in.point(bytes.data(), bytes.size(), 0);
    ASSERT_EQ(takeAll(in.readDouble(data.time)), "");
    for (;;) {
        int32_t count = 0;
        ASSERT_EQ(takeAll(in.readInt32(count)), "");
        if (count == 0) break;
        Group g;
        CString name;
        ASSERT_EQ(takeAll(in.readString(name)), "");
        g.slot = utf8(name);
        for (int32_t i = 0; i < count; ++i) {
            CAudioVizData* r = nullptr;
            ASSERT_EQ(takeAll(CAudioVizData::load(in, r)), "");
            g.records.push_back(r);
        }
        data.groups.push_back(g);
    }
    EXPECT_EQ(in.position(), in.size());
}

CAudioVizDataMeter* meter(double value, int32_t group = 0) {
    auto* r = new CAudioVizDataMeter();
    r->group = group;
    r->primaryValue = value;
    r->secondaryValue = value;
    return r;
}

class VizCollectorTest : public linktest::CLinkFixture {
protected:
    void SetUp() override {
        viztest::sharedRoot(nullptr);
        CLinkFixture::SetUp();
        instance.build(plugin, false);
        viz = instance.viz;
    }
    // The main-side value, after the drain that hands on what the block
    // starts set.
    double enableValue(const char* slot) {
        instance.params->drainAudioSide();
        CAudioParam* p = instance.params->findParam(CString((std::string(slot) + "-enable").c_str()));
        return p->getStorage().getValue(0, 0, 0);
    }

    viztest::Instance instance;
    CAudioVizCollector* viz = nullptr;
};

}  // namespace

TEST_F(VizCollectorTest, TheEnableParameterFollowsTheFirstAndLastListener) {
    EXPECT_EQ(CAudioVizCollector::findForEnv(instance.env), viz);
    CAudioVizSlot* slot = viz->acquireSlot("modSpectrum");
    EXPECT_EQ(viz->acquireSlot("modSpectrum"), slot);
    ASSERT_NE(slot->enableParam, nullptr);
    EXPECT_NE(slot->enableParam->getInfo(), nullptr);
    EXPECT_EQ(enableValue("modSpectrum"), 0);

    // A listen and an unlisten before the block start cancel out.
    viz->listenSlot(slot);
    viz->unlistenSlot(slot);
    viz->beginBlock(64);
    EXPECT_EQ(slot->listenerCount, 0);
    EXPECT_EQ(enableValue("modSpectrum"), 0);

    // The first listener switches the slot on, at the next block start only.
    viz->listenSlot(slot);
    EXPECT_EQ(enableValue("modSpectrum"), 0);
    viz->beginBlock(64);
    EXPECT_EQ(slot->listenerCount, 1);
    EXPECT_EQ(enableValue("modSpectrum"), 1);
    viz->listenSlot(slot);
    viz->beginBlock(64);
    EXPECT_EQ(slot->listenerCount, 2);

    // The last one leaving switches it off and drops what was queued.
    viz->postData(slot, meter(1));
    EXPECT_EQ(viz->queuedCount(slot), 1);
    viz->unlistenSlot(slot);
    viz->unlistenSlot(slot);
    viz->beginBlock(64);
    EXPECT_EQ(slot->listenerCount, 0);
    EXPECT_EQ(enableValue("modSpectrum"), 0);
    EXPECT_EQ(viz->queuedCount(slot), 0);

    // More leaving than listening never goes below 0.
    viz->unlistenSlot(slot);
    viz->beginBlock(64);
    EXPECT_EQ(slot->listenerCount, 0);
}

TEST_F(VizCollectorTest, AQueueKeepsTheNewest1024Records) {
    CAudioVizSlot* slot = viz->acquireSlot("modMeterOut");
    CAudioVizSlot* silent = viz->acquireSlot("modMeterCorr");
    viz->listenSlot(slot);
    viz->beginBlock(64);
    for (int32_t i = 1; i <= 1025; ++i) viz->postData(slot, meter(i));
    // Nobody listens to the other slot: its records are deleted at once.
    viz->postData(silent, meter(7));
    EXPECT_EQ(viz->queuedCount(slot), 1024);
    EXPECT_EQ(viz->queuedCount(silent), 0);

    VizData data;
    pull(viz, data);
    ASSERT_EQ(data.groups.size(), 1u);
    EXPECT_EQ(data.groups[0].slot, "modMeterOut");
    const std::vector<double> values = data.meterValues("modMeterOut");
    ASSERT_EQ(values.size(), 1024u);
    EXPECT_EQ(values.front(), 2);
    EXPECT_EQ(values.back(), 1025);
    for (CAudioVizData* r : data.groups[0].records) EXPECT_EQ(r->exportSlot, -1);
    // A pull takes the queue.
    EXPECT_EQ(viz->queuedCount(slot), 0);
}

TEST_F(VizCollectorTest, APullCarriesTheBlockTimeAndSetsTheRequestedRate) {
    instance.env->clock = 2.0;
    instance.env->sampleRate = 48000;
    viz->beginBlock(480);
    const struct {
        double asked, taken;
    } rates[] = {{30, 30}, {0, 1}, {-5, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}, {500, 144}, {144, 144}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.asked);
        VizData data;
        pull(viz, data, r.asked);
        // Nothing queued: the time and the terminator.
        EXPECT_EQ(data.bytes, 12);
        EXPECT_DOUBLE_EQ(data.time, 2.01);
        EXPECT_EQ(instance.env->vizFrameRateRequested, r.taken);
    }
    // The rate reaches the modules at the next block start.
    viz->beginBlock(480);
    EXPECT_EQ(instance.env->vizFrameRate, 144);
}

TEST_F(VizCollectorTest, FlushDropsWhatWasQueuedAndKeepsTheListeners) {
    CAudioVizSlot* slot = viz->acquireSlot("modStatsPeak");
    viz->listenSlot(slot);
    viz->beginBlock(64);
    viz->postData(slot, meter(1));
    viz->flushRequests();
    VizData empty;
    pull(viz, empty);
    EXPECT_TRUE(empty.groups.empty());
    viz->postData(slot, meter(2));
    VizData data;
    pull(viz, data);
    EXPECT_EQ(data.meterValues("modStatsPeak"), std::vector<double>{2});
    EXPECT_EQ(enableValue("modStatsPeak"), 1);
}

TEST_F(VizCollectorTest, WithoutExportSlotsTheNamesListIsEmpty) {
    CWriteSeqBuffer out;
    EXPECT_EQ(takeAll(viz->writeExportSlotNames(out)), "");
    ASSERT_EQ(out.getSize(), 4);
    int32_t count = -1;
    out.copyTo(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(VizCollectorTest, InitNeedsTheEnvironmentAndTheParameterCollector) {
    const struct {
        const char* env;
        const char* params;
        const char* error;
    } cases[] = {
        {"", "^param-collector", "Object name attribute 'env' cannot be empty."},
        {"^nothing", "^param-collector", "refers to a non-existent object"},
        {"^audio-env", "^audio-env", "of incompatible type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        CAttrMap a;
        a.setText("env", c.env);
        a.setText("param-collector", c.params);
        CObject* o = nullptr;
        const std::string error = takeAll(plugin->createChild(&o, "audio:viz-collector", "second", false, &a));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (o) o->destroy();
    }
}

namespace {

// Two instances of one process, both with export slots.
class VizExportTest : public VizCollectorTest {
protected:
    void SetUp() override {
        viztest::sharedRoot(nullptr);
        CLinkFixture::SetUp();
        instance.build(plugin, true);
        viz = instance.viz;
        otherRoot = newRoot();
        other.build(make(otherRoot, "core:object", "plugin"), true);
    }
    void TearDown() override {
        otherRoot->destroy();
        CLinkFixture::TearDown();
    }

    // Element g of a per-group number parameter.
    static void setElement(viztest::Instance& in, const char* path, int32_t g, double value) {
        CAudioParam* p = in.params->findParam(path);
        CAudioParamLock lock(p, nullptr);
        CAudioParamUpdate u;
        u.group = 0;
        u.first = g;
        u.count = 1;
        u.elementSize = 1;
        u.singleGroup = p->getInfo()->isSingleGroup;
        u.values = &value;
        p->setValues(u, &lock, CAudioParamChangeContext());
    }
    static void setText(viztest::Instance& in, const char* path, const char* text) {
        CAudioParam* p = in.params->findParam(path);
        p->setString(0, 0, text, nullptr, nullptr, CAudioParamChangeContext());
    }
    static std::vector<std::pair<int32_t, std::string>> names(CAudioVizCollector* c) {
        CWriteSeqBuffer out;
        EXPECT_EQ(takeAll(c->writeExportSlotNames(out)), "");
        CByteBuffer bytes;
        bytes.resize(static_cast<int32_t>(out.getSize()));
        out.copyTo(bytes.data());
        CParamMessageReader in;
        in.point(bytes.data(), bytes.size(), 0);
        std::vector<std::pair<int32_t, std::string>> list;
        int32_t n = 0;
        EXPECT_EQ(takeAll(in.readInt32(n)), "");
        for (int32_t i = 0; i < n; ++i) {
            int32_t index = 0;
            CString name;
            EXPECT_EQ(takeAll(in.readInt32(index)), "");
            EXPECT_EQ(takeAll(in.readString(name)), "");
            list.emplace_back(index, utf8(name));
        }
        return list;
    }
    static std::string nameOf(CAudioVizCollector* c, int32_t index) {
        for (auto& n : names(c))
            if (n.first == index) return n.second;
        return "";
    }
    static CAudioVizDataSpectrum* spectrum(double first, int32_t group = 0) {
        auto* r = new CAudioVizDataSpectrum();
        r->group = group;
        r->channel = -1;
        r->time = 5.0;
        r->blockSize = 64;
        r->sampleRate = 48000;
        EXPECT_TRUE(r->values.setCount(33));
        for (int32_t i = 0; i < 33; ++i) r->values[i] = first + i;
        return r;
    }

    // One block start of the exporter on another thread while the test
    // holds its slot map; false, the map left free, when it waited for the
    // lock (the bounded wait only catches a hang).
    bool blockStartWhileHeld() {
        std::promise<void> started;
        std::future<void> done = started.get_future();
        std::thread audio([&] {
            viz->beginBlock(64);
            started.set_value();
        });
        const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) viz->slotMapLock().unlock();
        audio.join();
        return returned;
    }

    CObject* otherRoot = nullptr;
    viztest::Instance other;
};

}  // namespace

TEST_F(VizExportTest, TwoInstancesExchangeASpectrumThroughAnExportSlot) {
    const char* slotParam = "plugin.modMain.modTESK.spec-export-slot";
    // The exporting instance sends group 0 to export slot index 4 and has
    // no editor of its own listening.
    setText(instance, "plugin.modMain.host-track-name", "Kick `A`");
    setElement(instance, slotParam, 0, 5);
    viz->beginBlock(64);
    EXPECT_TRUE(viz->ownsExportSlot(0));
    EXPECT_EQ(nameOf(other.viz, 4), "5: Kick 'A' (Main)`opt1=0`opt2=0");

    // The other instance's editor listens to export slot 4.
    other.viz->listenExportSlot(4, "modSpectrum");
    VizData none;
    pull(other.viz, none);
    EXPECT_TRUE(none.groups.empty());
    viz->beginBlock(64);
    // No slot of that name here yet: the exporter's main side makes it at its
    // drain, and the next block start counts the listener.
    instance.params->drainAudioSide();
    viz->beginBlock(64);
    CAudioVizSlot* slot = viz->acquireSlot("modSpectrum");
    EXPECT_EQ(slot->listenerCount, 1);
    EXPECT_EQ(slot->groupExportListenerCount[0], 1);
    EXPECT_EQ(enableValue("modSpectrum"), 1);

    // Posted records go to the slot only (nobody listens locally), a group
    // without an export slot is dropped.
    viz->postData(slot, spectrum(1));
    viz->postData(slot, spectrum(100, 1));
    EXPECT_EQ(viz->queuedCount(slot), 0);
    VizData data;
    pull(other.viz, data);
    ASSERT_EQ(data.groups.size(), 1u);
    EXPECT_EQ(data.groups[0].slot, "modSpectrum");
    ASSERT_EQ(data.groups[0].records.size(), 1u);
    auto* got = static_cast<CAudioVizDataSpectrum*>(data.groups[0].records[0]);
    ASSERT_EQ(got->kind, CAudioVizData::kSpectrum);
    EXPECT_EQ(got->exportSlot, 4);
    EXPECT_EQ(got->time, 0.0);
    ASSERT_EQ(got->values.count, 33);
    EXPECT_EQ(got->values[32], 33);
    // Each record reaches an importer once.
    VizData again;
    pull(other.viz, again);
    EXPECT_TRUE(again.groups.empty());

    // A local listener as well: the record is queued here and a copy is
    // exported.
    viz->listenSlot(slot);
    viz->beginBlock(64);
    viz->postData(slot, spectrum(7));
    EXPECT_EQ(viz->queuedCount(slot), 1);
    VizData both;
    pull(other.viz, both);
    ASSERT_EQ(both.groups.size(), 1u);
    EXPECT_EQ(both.groups[0].records[0]->exportSlot, 4);
    VizData local;
    pull(viz, local);
    ASSERT_EQ(local.groups.size(), 1u);
    EXPECT_EQ(local.groups[0].records[0]->exportSlot, -1);
    EXPECT_EQ(local.groups[0].records[0]->time, 5.0);

    // The importer leaves: its count falls at the exporter's next block
    // start, and nothing more is exported.
    other.viz->unlistenExportSlot(4, "modSpectrum");
    VizData after;
    pull(other.viz, after);
    viz->beginBlock(64);
    EXPECT_EQ(slot->exportListenerCount, 0);
    EXPECT_EQ(slot->listenerCount, 1);
    viz->postData(slot, spectrum(9));
    VizData nothing;
    pull(other.viz, nothing);
    EXPECT_TRUE(nothing.groups.empty());
}

// The exporter's main side stops while it holds the slot map (a pull, a new
// slot) as importers come and go, as the exporter claims a slot that has
// listeners and as it moves to another slot: its block starts go on, and the
// counts follow once the map is free, in full and once.
TEST_F(VizExportTest, RequestsAndClaimsWaitWhileTheSlotMapIsHeld) {
    const char* slotParam = "plugin.modMain.modTESK.spec-export-slot";
    CAudioVizSlot* slot = viz->acquireSlot("modSpectrum");
    other.viz->listenExportSlot(4, "modSpectrum");
    setElement(instance, slotParam, 0, 5);
    viz->slotMapLock().lock();
    ASSERT_TRUE(blockStartWhileHeld());
    EXPECT_TRUE(viz->ownsExportSlot(0));
    EXPECT_EQ(slot->exportListenerCount, 0);
    viz->slotMapLock().unlock();
    viz->beginBlock(64);
    EXPECT_EQ(slot->exportListenerCount, 1);

    // Two listeners more, then all three leave.
    for (int32_t delta : {1, -1}) {
        viz->slotMapLock().lock();
        for (int32_t i = 0; i < (delta > 0 ? 2 : 3); ++i) {
            if (delta > 0)
                other.viz->listenExportSlot(4, "modSpectrum");
            else
                other.viz->unlistenExportSlot(4, "modSpectrum");
            ASSERT_TRUE(blockStartWhileHeld());
        }
        EXPECT_EQ(slot->exportListenerCount, delta > 0 ? 1 : 3);
        viz->slotMapLock().unlock();
        viz->beginBlock(64);
        EXPECT_EQ(slot->exportListenerCount, delta > 0 ? 3 : 0);
    }

    // With a listener, the exporter moves to slot index 5 and back.
    other.viz->listenExportSlot(4, "modSpectrum");
    viz->beginBlock(64);
    ASSERT_EQ(slot->exportListenerCount, 1);
    for (int32_t value : {6, 5}) {
        setElement(instance, slotParam, 0, value);
        viz->slotMapLock().lock();
        ASSERT_TRUE(blockStartWhileHeld());
        EXPECT_EQ(slot->exportListenerCount, value == 6 ? 1 : 0);
        viz->slotMapLock().unlock();
        viz->beginBlock(64);
        EXPECT_EQ(viz->getExportSlotIndex(0), value - 1);
        EXPECT_EQ(slot->exportListenerCount, value == 6 ? 0 : 1);
    }
}

TEST_F(VizExportTest, AWantedSlotOwnedElsewhereIsClaimedOnceReleased) {
    const char* slotParam = "plugin.modMain.modTESK.spec-export-slot";
    setText(instance, "plugin.modMain.instance-name", "First");
    setText(other, "plugin.modMain.instance-name", "Second");
    setElement(instance, slotParam, 0, 8);
    viz->beginBlock(64);
    ASSERT_TRUE(viz->ownsExportSlot(0));
    setElement(other, slotParam, 1, 8);
    other.viz->beginBlock(64);
    EXPECT_FALSE(other.viz->ownsExportSlot(1));
    EXPECT_EQ(other.viz->getExportSlotIndex(1), 7);
    // The owner's announcement is the one shown.
    EXPECT_EQ(nameOf(viz, 7), "8: First (Main)`opt1=0`opt2=0");

    // The owner moves to "no export": its announcement goes at once, the
    // slot at its next block start; the waiting instance claims it at its
    // next block start.
    setElement(instance, slotParam, 0, 0);
    EXPECT_EQ(nameOf(viz, 7), "8: Second (Side)`opt1=0`opt2=0");
    other.viz->beginBlock(64);
    EXPECT_FALSE(other.viz->ownsExportSlot(1));
    viz->beginBlock(64);
    EXPECT_FALSE(viz->ownsExportSlot(0));
    other.viz->beginBlock(64);
    EXPECT_TRUE(other.viz->ownsExportSlot(1));
}

TEST_F(VizExportTest, AnnouncementsCannotForgeTheirOptionFields) {
    const char* slotParam = "plugin.modMain.modTESK.spec-export-slot";
    setText(instance, "plugin.modMain.instance-name", "Bass`opt1=9");
    CAudioParam* groups = instance.params->findParam("plugin.modMain.io-params.group-names");
    groups->setString(0, 2, "Low`opt2=1", nullptr, nullptr, CAudioParamChangeContext());
    setElement(instance, "plugin.modMain.modTESK.spec-import-color", 2, 3);
    setElement(instance, slotParam, 2, 3);
    EXPECT_EQ(nameOf(other.viz, 2), "3: Bass'opt1=9 (Low'opt2=1)`opt1=3`opt2=0");

    // A destroyed instance leaves no announcement behind, owned or not.
    setElement(other, slotParam, 0, 3);
    other.viz->beginBlock(64);
    viz->beginBlock(64);
    EXPECT_EQ(names(viz).size(), 1u);
    otherRoot->destroy();
    otherRoot = newRoot();
    other.build(make(otherRoot, "core:object", "plugin"), true);
    EXPECT_EQ(nameOf(other.viz, 2), "3: Bass'opt1=9 (Low'opt2=1)`opt1=3`opt2=0");
    viz->detachAll();
    EXPECT_TRUE(names(other.viz).empty());
}

// The slot table stays while an exporting instance lives and goes with the
// last one; the next instance finds a new, empty table.
TEST_F(VizExportTest, TheSlotTableGoesWithTheLastExportingInstance) {
    setText(instance, "plugin.modMain.instance-name", "Kept");
    setElement(instance, "plugin.modMain.modTESK.spec-export-slot", 0, 2);
    viz->beginBlock(64);
    ASSERT_TRUE(viz->ownsExportSlot(0));
    otherRoot->destroy();
    otherRoot = nullptr;
    EXPECT_TRUE(CAudioVizSlotManager::isProcessManagerAllocated());
    EXPECT_EQ(nameOf(viz, 1), "2: Kept (Main)`opt1=0`opt2=0");

    plugin->destroy();
    plugin = nullptr;
    EXPECT_FALSE(CAudioVizSlotManager::isProcessManagerAllocated());

    otherRoot = newRoot();
    other.build(make(otherRoot, "core:object", "plugin"), true);
    EXPECT_TRUE(CAudioVizSlotManager::isProcessManagerAllocated());
    EXPECT_EQ(other.viz->getCollectorId(), 1);
    EXPECT_TRUE(names(other.viz).empty());
}

// Records posted while a pull holds the queues (the test holds the lock, as a
// pull the system interrupted would), then no further post or block: the next
// pull takes the newest of them, in order, and only once.
TEST_F(VizCollectorTest, RecordsPostedWhileAPullHoldsTheQueuesReachTheNextPull) {
    constexpr int32_t kHeld = CAudioVizCollector::kHeldRecords;
    CAudioVizSlot* slot = viz->acquireSlot("modMeterOut");
    viz->listenSlot(slot);
    viz->beginBlock(64);
    for (int32_t posted : {1, kHeld - 1, kHeld, kHeld + 1, 3 * kHeld + 5}) {
        SCOPED_TRACE(posted);
        viz->queueLock().lock();
        for (int32_t i = 0; i < posted; ++i) viz->postData(slot, meter(i));
        viz->queueLock().unlock();
        VizData data;
        pull(viz, data);
        std::vector<double> expected;
        for (int32_t i = posted > kHeld ? posted - kHeld : 0; i < posted; ++i) expected.push_back(i);
        EXPECT_EQ(data.meterValues("modMeterOut"), expected);
        viz->beginBlock(64);
        VizData again;
        pull(viz, again);
        EXPECT_TRUE(again.groups.empty());
    }
}

TEST_F(VizCollectorTest, AnAudioThreadPostsWhileTheEditorPulls) {
    CAudioVizSlot* slot = viz->acquireSlot("modMeterOut");
    viz->listenSlot(slot);
    viz->beginBlock(64);
    constexpr int32_t kCount = 20000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int32_t i = 0; i < kCount; ++i) {
            viz->postData(slot, meter(i));
            if (i % 64 == 0) viz->beginBlock(64);
        }
        done = true;
    });
    std::vector<double> seen;
    while (!done) {
        VizData data;
        pull(viz, data);
        for (double v : data.meterValues("modMeterOut")) seen.push_back(v);
    }
    audio.join();
    VizData last;
    pull(viz, last);
    for (double v : last.meterValues("modMeterOut")) seen.push_back(v);
    // In order; only the oldest are ever dropped, so the last one arrives.
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
    EXPECT_EQ(seen.back(), kCount - 1);
}
