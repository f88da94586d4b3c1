// Parameter records and the parameter collector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "ParamTestUtil.h"

using namespace qel;
using paramtest::takeAll;
using paramtest::TestUpdate;
using paramtest::valuesOf;

namespace {

// A tree with the environment and the collector, and a number parameter
// "p" (element size 1, defaults "1,2,3,4,5" on group 0).
struct CollectorFixture : ::testing::Test {
    // The environment must exist before the collector, which finds it through its "env" attribute
    // and fails to initialise without it.
    CollectorFixture() {
        paramtest::sharedRoot();
        root = new CObject();
        root->initRoot(nullptr);
        EXPECT_EQ(takeAll(root->createChild(&env, "audio:audio-env", "env", false)), "");
        CAttrMap attrs;
        CAttrMap::setText(attrs.findOrAdd("env"), "env");
        EXPECT_EQ(takeAll(root->createChild(&collector, "audio:param-collector", "param-collector", false, &attrs)),
                  "");
        makeInfo(numberInfo, "plugin.p", 1, CAudioParamStorage::kNumber, {{1, 2, 3, 4, 5}});
        param = collector->findParam("plugin.p");
        // Binding the record queues changes that carry the defaults. The drain brings them to the
        // audio copy, so each test starts with equal copies and an empty queue. The record keeps
        // the address of numberInfo, which as a member outlives the tree destroyed in the
        // destructor body.
        param->setInfo(&numberInfo, nullptr, CAudioParamChangeContext());
        drain();
    }
    ~CollectorFixture() override { root->destroy(); }

    // Each inner vector is one group with its values in a flat row. The index splits into element
    // and component: with element size 2, value 1 goes to element 0, component 1. For strings the
    // number n only names the text "dn".
    static void makeInfo(CAudioParamInfo& info, const char* name, int32_t elementSize, int32_t dataType,
                         std::initializer_list<std::vector<double>> groups) {
        info.name = name;
        info.elementSize = elementSize;
        info.dataType = dataType;
        info.isStorable = true;
        info.defaultValues.reset(elementSize, dataType, false, false);
        int32_t g = 0;
        for (const std::vector<double>& values : groups) {
            for (size_t i = 0; i < values.size(); ++i) {
                double v = values[i];
                // The text goes into the data of the default storage itself, because the stored
                // value is an id that must resolve there.
                if (dataType == CAudioParamStorage::kString)
                    v = info.defaultValues.getData().addString(CString(("d" + std::to_string(int(v))).c_str()));
                info.defaultValues.storeValue(g, int32_t(i) / elementSize, int32_t(i) % elementSize, v);
            }
            ++g;
        }
        info.defaultValues.captureDefaults();
    }
    // Applies and frees whatever is pending, as a sub-block start does.
    void drain() { collector->beginSubBlock(); }
    // Queues one run of values for element size 1, so the number of values is also the element
    // count. The fixture itself is the source, which the listener test relies on.
    void change(CAudioParam* p, int32_t group, int32_t first, std::vector<double> values, bool ends = false,
                const CAudioParamChangeContext& ctx = CAudioParamChangeContext()) {
        CAudioParamUpdate u;
        u.group = group;
        u.first = first;
        u.count = int32_t(values.size());
        u.resize = ends;
        u.source = this;
        u.elementSize = 1;
        u.values = values.data();
        p->setValues(u, nullptr, ctx);
    }
    // Reads only component 0 of each element, so it gives the full content just for element size
    // 1.
    static std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g) {
        std::vector<double> out;
        for (int32_t i = 0; i < s.getElementCount(g); ++i) out.push_back(s.getValue(g, i, 0));
        return out;
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamInfo numberInfo;
    CAudioParam* param = nullptr;
};

// An unknown name creates a record and a known name returns the existing one. getStorage() shows a
// change as soon as it is made, while getAudioStorage() follows when the pending changes are
// applied.
TEST_F(CollectorFixture, FindParamKeepsOneRecordPerName) {
    EXPECT_EQ(collector->getEnv(), env);
    EXPECT_EQ(collector->findParam("plugin.p"), param);
    EXPECT_EQ(paramtest::utf8(param->getName()), "plugin.p");
    EXPECT_NE(collector->findParam("plugin.q"), param);
    EXPECT_EQ(collector->findParamRemapped("plugin.p"), param);
    EXPECT_FALSE(collector->isRemapped("plugin.p"));
    EXPECT_EQ(groupValues(param->getStorage(), 0), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(groupValues(param->getAudioStorage(), 0), (std::vector<double>{1, 2, 3, 4, 5}));
}

// Without the "env" attribute, and with no environment in the tree, creating the collector must
// return an error.
TEST(AudioParamCollector, InitNeedsTheEnvironment) {
    paramtest::sharedRoot();
    CObject* root = new CObject();
    root->initRoot(nullptr);
    CAudioParamCollector* c = nullptr;
    EXPECT_NE(takeAll(root->createChild(&c, "audio:param-collector", "param-collector", false)), "");
    root->destroy();
}

// Changing elements 5-6 of a 3-element group becomes one change of
// elements 3-6 whose gap comes from the default rows.
TEST_F(CollectorFixture, ChangePastTheGroupEndFillsTheGap) {
    // Gives group 2 exactly three elements. The drain removes this change from the queue so that
    // it cannot merge with the next one.
    change(param, 2, 0, {7, 8, 9}, true);
    drain();
    change(param, 2, 5, {50, 60});
    // Taking the list hands it to the caller, who then has to apply and destroy it.
    CAudioParamChangeList* list = collector->takePendingChanges();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->head->update.first, 3);
    EXPECT_EQ(list->head->update.count, 4);
    // Elements 3 and 4 were missing and take 4 and 5 from the same positions of the defaults 1 to
    // 5. They travel in the change, so the audio copy need not work out the gap itself.
    EXPECT_EQ(valuesOf(*list->head), (std::vector<double>{4, 5, 50, 60}));
    collector->applyPendingChanges(list);
    CAudioParamChangeList::destroy(list);
    EXPECT_EQ(groupValues(param->getStorage(), 2), groupValues(param->getAudioStorage(), 2));
}

TEST_F(CollectorFixture, StringGapGetsItsOwnItems) {
    CAudioParamInfo info;
    makeInfo(info, "plugin.s", 1, CAudioParamStorage::kString, {{1, 2}});
    CAudioParam* s = collector->findParam("plugin.s");
    s->setInfo(&info, nullptr, CAudioParamChangeContext());
    drain();
    // Group 1 does not exist yet, so elements 0 to 2 are all gap in front of the new text at 3.
    s->setString(1, 3, "new", this, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(paramtest::utf8(s->getString(1, 0)), "d1");
    EXPECT_EQ(paramtest::utf8(s->getString(1, 1)), "d2");
    // There are only two default rows, so they repeat: element 2 takes row 2 % 2 = 0, which is
    // "d1" again.
    EXPECT_EQ(paramtest::utf8(s->getString(1, 2)), "d1");
    EXPECT_EQ(paramtest::utf8(s->getString(1, 3)), "new");
    CAudioParamChangeList* list = collector->takePendingChanges();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->head->update.first, 0);
    EXPECT_EQ(list->head->update.count, 4);
    // "d1" is used twice but counted twice, so each element owns its item and replacing one leaves
    // the other readable.
    EXPECT_EQ(list->head->items.count(), 4);
    collector->applyPendingChanges(list);
    CAudioParamChangeList::destroy(list);
    // Read after the list is destroyed: the audio storage must have items of its own and may not
    // refer to those of the change.
    const CAudioParamStorage& audio = s->getAudioStorage();
    EXPECT_EQ(paramtest::utf8(audio.getData().getString(roundToId(audio.getValue(1, 3, 0)))), "new");
    EXPECT_EQ(paramtest::utf8(audio.getData().getString(roundToId(audio.getValue(1, 1, 0)))), "d2");
}

TEST_F(CollectorFixture, WholeBlockChangeReplacesDefaultsAndDropsGroups) {
    // Group 1 is created only to vanish. The whole-block change takes the parameter back to group
    // 0, and its values also become the new defaults.
    change(param, 1, 0, {9}, true);
    change(param, CAudioParamUpdate::kWholeBlock, 0, {7, 8}, true);
    const CAudioParamStorage& s = param->getStorage();
    EXPECT_EQ(s.getGroupCount(), 1);
    EXPECT_EQ(groupValues(s, 0), (std::vector<double>{7, 8}));
    EXPECT_EQ(std::vector<double>(s.getDefaults(), s.getDefaults() + s.getDefaultCount()), (std::vector<double>{7, 8}));
}

TEST_F(CollectorFixture, TypedSettersIgnoreOtherTypes) {
    CAudioParamInfo info;
    makeInfo(info, "plugin.s", 1, CAudioParamStorage::kString, {{1}});
    CAudioParam* s = collector->findParam("plugin.s");
    s->setInfo(&info, nullptr, CAudioParamChangeContext());
    drain();
    // A setter whose type differs from the record's must return before it queues or stores a
    // value. Otherwise a plain number would be taken for a string id, or the reverse.
    s->setValue(0, this, nullptr, 5.0);
    param->setString(0, 0, "x", this, nullptr, CAudioParamChangeContext());
    CByteBuffer bytes;
    param->setRaw(0, 0, bytes, this, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(collector->pendingCount(), 0);
    EXPECT_EQ(paramtest::utf8(s->getString(0, 0)), "d1");
    EXPECT_EQ(paramtest::utf8(param->getString(0, 0)), "");
    EXPECT_EQ(groupValues(param->getStorage(), 0), (std::vector<double>{1, 2, 3, 4, 5}));

    // Unbound records hold no values: nothing happens either.
    CAudioParam* unbound = collector->findParam("plugin.none");
    unbound->setValue(0, this, nullptr, 1.0);
    EXPECT_EQ(collector->pendingCount(), 0);
}

TEST_F(CollectorFixture, SetValueLeavesOneElement) {
    // Unlike a one-element setValues(), which keeps the rest of the group, setValue() also ends
    // the group after its element, so five elements become one.
    param->setValue(0, this, nullptr, 9.0);
    EXPECT_EQ(groupValues(param->getStorage(), 0), (std::vector<double>{9}));
}

TEST_F(CollectorFixture, SetInfoRebindsOnlyAnotherFormat) {
    CAudioParamInfo same;
    makeInfo(same, "plugin.p", 1, CAudioParamStorage::kNumber, {{6}});
    // Moves the value away from the default, so that a wrong rebind to the second info would show
    // up as 6 or 1 instead of 9.
    change(param, 0, 0, {9});
    drain();
    // Element size and data type match, so the record keeps its first info and its values. The
    // different default 6 is not taken over.
    param->setInfo(&same, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(collector->pendingCount(), 0);
    EXPECT_EQ(param->getInfo(), &numberInfo);
    EXPECT_EQ(groupValues(param->getStorage(), 0), (std::vector<double>{9, 2, 3, 4, 5}));

    CAudioParamInfo wider;
    makeInfo(wider, "plugin.p", 2, CAudioParamStorage::kNumber, {{1, 2}, {3, 4}});
    // Element size 2 does not fit the stored rows, so the record is bound anew and its old values
    // are replaced by the new defaults.
    param->setInfo(&wider, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(param->getInfo(), &wider);
    EXPECT_EQ(collector->pendingCount(), 2);
    EXPECT_EQ(param->getStorage().getElementSize(), 2);
    EXPECT_EQ(param->getStorage().getGroupCount(), 2);
    EXPECT_EQ(param->getDefaults().getGroupCount(), 2);
    // Group 1, element 0, component 1: the second number of {3, 4}.
    EXPECT_EQ(param->getStorage().getValue(1, 0, 1), 4.0);
}

TEST_F(CollectorFixture, UndoRecordsStorableChanges) {
    CAudioParamUndoData undo;
    CAudioParamChangeContext ctx;
    ctx.undoData = &undo;
    // Both changes hit the same group and share one undo object, so they give a single snapshot.
    // Its "before" is the state ahead of the first change and its "after" the state behind the
    // second. The info has to be storable, which makeInfo() sets.
    change(param, 0, 1, {20}, false, ctx);
    change(param, 0, 2, {30}, false, ctx);
    ASSERT_TRUE(undo.hasSnapshots());
    const auto* entry = undo.params().get("plugin.p");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ((*entry)->snapshots.count(), 1);
    const CAudioParamUndoSnapshot* snap = (*entry)->snapshots[0];
    EXPECT_EQ(std::vector<double>(snap->before.data(), snap->before.data() + snap->before.count()),
              (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector<double>(snap->after.data(), snap->after.data() + snap->after.count()),
              (std::vector<double>{1, 20, 30, 4, 5}));
}

TEST_F(CollectorFixture, CollectingContextGathersInsteadOfQueueing) {
    CAudioParamChangeList* list = CAudioParamChangeList::create();
    CAudioParamChangeContext ctx;
    ctx.collect = list;
    change(param, 0, 0, {5}, false, ctx);
    change(param, 0, 0, {6}, false, ctx);
    // Both changes write element 0 and would merge in the stopped queue, but a collected list
    // keeps them as they were made.
    EXPECT_EQ(list->count(), 2) << "collecting never merges";
    EXPECT_EQ(collector->pendingCount(), 0);
    // The call takes the address of the pointer because ownership depends on the queue: an empty
    // queue adopts the list object and clears the pointer, otherwise the caller keeps it.
    collector->queueChangeList(&list);
    EXPECT_EQ(list, nullptr) << "an empty pending list takes the list object";
    EXPECT_EQ(collector->pendingCount(), 2);
    drain();
    // The records are applied in the order they were made, so 6 overwrites 5.
    EXPECT_EQ(param->getAudioStorage().getValue(0, 0, 0), 6.0);
}

// While stopped, changes merge; while processing each stays a record.
TEST_F(CollectorFixture, PendingChangesMergeOnlyWhileStopped) {
    // Both modes end with 12 in the audio copy. They differ only in the number of records, one
    // against three, since each change must stay separate while processing runs.
    for (bool processing : {false, true}) {
        SCOPED_TRACE(processing ? "processing" : "stopped");
        env->setProcessing(processing);
        for (double v : {10.0, 11.0, 12.0}) change(param, 0, 0, {v});
        EXPECT_EQ(collector->pendingCount(), processing ? 3 : 1);
        drain();
        EXPECT_EQ(param->getAudioStorage().getValue(0, 0, 0), 12.0);
    }
    env->setProcessing(false);
}

TEST_F(CollectorFixture, QueuedListsCoalesceOnlyWhileStopped) {
    for (bool processing : {false, true}) {
        SCOPED_TRACE(processing ? "processing" : "stopped");
        env->setProcessing(processing);
        change(param, 0, 0, {10});
        CAudioParamChangeList* list = CAudioParamChangeList::create();
        // The value is base plus element index, 30 + 1 = 31, and it touches the pending element 0,
        // so the two can become one range.
        TestUpdate t(0, 1, 1, false, 30);
        list->pushBack(CAudioParamChange::create(param, t.u));
        collector->queueChangeList(&list);
        // The queue already held a change, so the list object was not adopted. It stays with the
        // caller, who must destroy it.
        ASSERT_NE(list, nullptr);
        CAudioParamChangeList::destroy(list);
        EXPECT_EQ(collector->pendingCount(), processing ? 2 : 1);
        drain();
        EXPECT_EQ(groupValues(param->getAudioStorage(), 0), (std::vector<double>{10, 31, 3, 4, 5}));
    }
    env->setProcessing(false);
}

TEST_F(CollectorFixture, ImmediateContextReachesTheAudioCopyAtOnce) {
    CAudioParamChangeContext ctx;
    // The change skips the queue, so the audio copy holds it when setValues() returns, without a
    // sub-block start.
    ctx.immediate = true;
    change(param, 0, 0, {42}, false, ctx);
    EXPECT_EQ(collector->pendingCount(), 0);
    EXPECT_EQ(param->getAudioStorage().getValue(0, 0, 0), 42.0);
}

// The collector side writes to these fields through the pointers given to addListener(). A Process
// must therefore stay at its address until its listener is removed.
struct Process {
    uint8_t changed = 0;
    uint32_t mask = 0;
    const CAudioParamStorage* storage = nullptr;
    CAudioParamListenerRecord* record = nullptr;
};

TEST_F(CollectorFixture, ListenerStartsWithTheGroupsItCanSee) {
    // Setting group 2 makes groups 0 to 2 exist. A listener for all groups starts with 1 + 2 + 4 =
    // 7, one for group 1 with 2, and one for the missing group 5 with 0.
    change(param, 2, 0, {1}, true);
    drain();
    struct Case {
        int32_t group;
        uint32_t mask;
    } cases[] = {{-1, 7u}, {1, 2u}, {5, 0u}};
    for (const Case& c : cases) {
        Process p;
        p.record = param->addListener(&p.storage, &p.changed, &p.mask, c.group, -1);
        EXPECT_EQ(p.mask, c.mask) << c.group;
        EXPECT_EQ(p.storage, &param->getAudioStorage());
        // The starting mask alone does not count as a change, so the flag stays clear until one is
        // applied.
        EXPECT_EQ(p.changed, 0);
        param->removeListener(p.record);
    }
    EXPECT_EQ(param->firstListener(), nullptr);
}

// Which listeners a change concerns.
TEST_F(CollectorFixture, ChangesReachTheListenersTheyConcern) {
    struct Case {
        const char* what;
        // A value of -1 listens to every group or every element.
        int32_t group, element;  // listener
        int32_t chGroup, first, count;
        bool ends, singleGroup, singleElement;
        bool concerned;
    } cases[] = {
        {"all groups and elements", -1, -1, 3, 7, 1, false, false, false, true},
        {"whole block", 2, 9, CAudioParamUpdate::kWholeBlock, 0, 1, true, false, false, true},
        {"other group", 1, -1, 2, 0, 1, false, false, false, false},
        {"single-group change of group 0", 1, -1, 0, 0, 1, false, true, false, true},
        {"element after an ending change", 0, 4, 0, 0, 2, true, false, false, true},
        {"element after a non-ending change", 0, 4, 0, 0, 2, false, false, false, false},
        {"element inside the range", 0, 1, 0, 0, 2, false, false, false, true},
        {"element before the range", 0, 0, 0, 1, 2, false, false, false, false},
        {"single-element change at 0", 0, 3, 0, 0, 1, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Process p;
        p.record = param->addListener(&p.storage, &p.changed, &p.mask, c.group, c.element);
        // Removes the starting mask, so that the bits checked below come only from the change of
        // this case.
        p.mask = 0;
        std::vector<double> values(size_t(c.count), 1.0);
        CAudioParamUpdate u;
        u.group = c.chGroup;
        u.first = c.first;
        u.count = c.count;
        u.resize = c.ends;
        u.elementSize = 1;
        // A single-group change concerns listeners of other groups too, and a single-element
        // change reaches element 3 although its range is only element 0. A change that ends the
        // group reaches the elements behind its range, because these are cut.
        u.singleGroup = c.singleGroup;
        u.singleElement = c.singleElement;
        u.values = values.data();
        CAudioParamChangeList list;
        list.pushBack(CAudioParamChange::create(param, u));
        collector->applyPendingChanges(&list);
        EXPECT_EQ(p.changed, c.concerned ? 1 : 0);
        // The bit stands for the group that changed, not for the one listened to: the group 1
        // listener hears a single-group change of group 0 as bit 0. A whole-block change sets all
        // bits.
        const uint32_t bit = c.chGroup == CAudioParamUpdate::kWholeBlock ? 0xffffffffu : 1u << c.chGroup;
        EXPECT_EQ(p.mask, c.concerned ? bit : 0u);
        param->removeListener(p.record);
    }
}

// Two groups changed in one sub-block must both reach the process.
TEST_F(CollectorFixture, GroupMasksOfOneSubBlockCombine) {
    Process p;
    p.record = param->addListener(&p.storage, &p.changed, &p.mask, -1, -1);
    p.mask = 0;
    // While processing, the two changes stay separate records, and a single sub-block start
    // applies both. The second must add its bit to the mask, giving 8 + 2, instead of replacing
    // the first.
    env->setProcessing(true);
    change(param, 3, 0, {1}, true);
    change(param, 1, 0, {1}, true);
    drain();
    EXPECT_EQ(p.changed, 1);
    EXPECT_EQ(p.mask, 8u | 2u);
    // The process clears what it has read; the next sub-block starts afresh.
    p.changed = 0;
    p.mask = 0;
    change(param, 0, 0, {2});
    drain();
    EXPECT_EQ(p.mask, 1u);
    env->setProcessing(false);
    param->removeListener(p.record);
}

TEST_F(CollectorFixture, ListenerPoolGrowsInBlocks) {
    // The vector gets its final size before the first listener is added. Growing it later would
    // move the elements and leave the registered pointers dangling.
    std::vector<Process> procs(300);
    for (Process& p : procs) p.record = param->addListener(&p.storage, &p.changed, &p.mask, -1, -1);
    change(param, 0, 0, {3});
    drain();
    for (Process& p : procs) EXPECT_EQ(p.changed, 1);
    for (Process& p : procs) param->removeListener(p.record);
    EXPECT_EQ(param->firstListener(), nullptr);
}

struct HostLog : CAudioParamHostTarget {
    void updateHostParam(int32_t index, double value) override {
        calls.push_back({index, value});
        if (collector && requeue) {
            // Cleared before the new change is queued, because delivering that one enters this
            // method again and would otherwise requeue without end.
            requeue = false;
            // A change made while delivering is delivered by the same pass.
            CAudioParamLock lock(param, nullptr);
            collector->queueHostChange(this, 99, 9.0);
        }
    }
    std::vector<std::pair<int32_t, double>> calls;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* param = nullptr;
    bool requeue = false;
};

TEST_F(CollectorFixture, HostUpdatesWaitForTheOutermostLock) {
    HostLog host;
    // Two records, the second locked on its own inside the first. Taken in
    // address order: the records' mutexes are never seen destroyed by the
    // thread sanitizer, which would read reused addresses as an inversion.
    CAudioParam* other = collector->findParam("plugin.other");
    CAudioParam* first = param < other ? param : other;
    CAudioParam* second = param < other ? other : param;
    {
        CAudioParamLock outer(first, nullptr);
        {
            // A nested lock is given the one around it, and its outer field leads straight to the
            // outermost lock: innermost is built from inner but still points to outer.
            CAudioParamLock inner(first, &outer);
            EXPECT_EQ(inner.outer, &outer);
            CAudioParamLock innermost(first, &inner);
            EXPECT_EQ(innermost.outer, &outer);
            collector->queueHostChange(&host, 1, 0.5);
        }
        {
            // This lock has no outer lock of its own, yet releasing it must not deliver, because
            // the lock on the first record is still held. The collector's depth counts across
            // records, not per record.
            CAudioParamLock own(second, nullptr);
            collector->queueHostChange(&host, 2, 0.25);
        }
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(collector->getLockDepth(), 1);
    }
    // Both updates arrive together when the depth falls to 0, in the order they were queued.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int32_t, double>>{{1, 0.5}, {2, 0.25}}));
    EXPECT_EQ(collector->getLockDepth(), 0);

    host.calls.clear();
    host.collector = collector;
    host.param = param;
    host.requeue = true;
    {
        CAudioParamLock lock(param, nullptr);
        collector->queueHostChange(&host, 3, 1.0);
    }
    // Releasing the lock taken inside the callback must not start a delivery within the delivery.
    // The running pass picks up the added change after the first one.
    EXPECT_EQ(host.calls, (std::vector<std::pair<int32_t, double>>{{3, 1.0}, {99, 9.0}}));
    EXPECT_EQ(collector->getLockDepth(), 0);
}

TEST_F(CollectorFixture, HostUpdatesWaitForTheEndOfTheBatch) {
    HostLog host;
    // Inside a batch the lock depth may return to 0 several times without a delivery. The updates
    // go out only when flushNotifications() has taken back this one level.
    collector->beginBatch();
    {
        CAudioParamLock lock(param, nullptr);
        collector->queueHostChange(&host, 1, 0.5);
    }
    { CAudioParamLock lock(param, nullptr); }
    EXPECT_TRUE(host.calls.empty());
    collector->flushNotifications(1);
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(collector->getBatchDepth(), 0);
    EXPECT_EQ(collector->getLockDepth(), 0);
}

struct ChangeListener : CUpdateListener {
    void update(const CUpdateRecord* r) override {
        const auto* rec = static_cast<const CAudioParamNotifyRecord*>(r);
        sources.push_back(rec->source);
        // Records whether the notification comes with a lock on the very parameter that changed.
        // Reading the storage here also shows that the new value is already stored when listeners
        // are told.
        lockHeld = rec->lock && rec->lock->param == rec->param;
        lastValue = rec->param->getStorage().getValue(0, 0, 0);
    }
    std::vector<void*> sources;
    bool lockHeld = false;
    double lastValue = 0;
};

TEST_F(CollectorFixture, ListenersOfTheRecordAreTold) {
    ChangeListener l;
    l.listen(collector, param);
    change(param, 0, 0, {4});
    // A null source is reported as the parameter itself, so the second entry is param. This writes
    // group 1, which leaves lastValue at the 4 from group 0.
    param->setValue(1, nullptr, nullptr, 2.0);
    // Binding another record must not be heard, as the listener is tied to param. The source list
    // therefore stays at two entries.
    collector->findParam("plugin.q")->setInfo(&numberInfo, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(l.sources, (std::vector<void*>{this, param}));
    EXPECT_TRUE(l.lockHeld);
    EXPECT_EQ(l.lastValue, 4.0);
    // The listener lives on the stack while the collector lives until the fixture ends, so it must
    // be detached before it goes out of scope.
    l.listen(nullptr, nullptr);
}

// One audio thread starts sub-blocks while two threads change the parameter;
// afterwards the audio copy holds the last value of every element.
TEST_F(CollectorFixture, StressAudioThreadAgainstTwoWriters) {
    constexpr int32_t kElements = 8;
    constexpr int kRounds = 4000;
    // Gives both groups all eight elements up front, so the writers only replace values and never
    // have a gap to fill.
    change(param, 0, 0, std::vector<double>(kElements, 0.0), true);
    change(param, 1, 0, std::vector<double>(kElements, 0.0), true);
    drain();
    Process p;
    p.record = param->addListener(&p.storage, &p.changed, &p.mask, -1, -1);
    env->setProcessing(true);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> subBlocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            collector->beginSubBlock();
            // Only the audio thread clears these fields, and it does so between sub-block starts.
            // While it runs, no other thread here touches them.
            p.changed = 0;
            p.mask = 0;
            subBlocks.fetch_add(1);
        }
    });
    auto writer = [&](int32_t group) {
        for (int i = 1; i <= kRounds; ++i) {
            const int32_t e = i % kElements;
            CAudioParamUpdate u;
            // The value encodes group and round, so a lost or misplaced change shows: round 4000
            // of group 1 writes 1004000. It only has to live until setValues() returns.
            const double v = group * 1e6 + i;
            u.group = group;
            u.first = e;
            u.count = 1;
            u.source = &p;
            u.elementSize = 1;
            u.values = &v;
            param->setValues(u, nullptr, CAudioParamChangeContext());
            if (i % 1000 == 0) {
                // Both writers flip the same flag, so the mode can switch while the other one is
                // queueing. Merged and separate records must still end in the same values.
                env->setProcessing(false);  // merging phases too
                env->setProcessing(true);
            }
        }
    };
    std::thread w0(writer, 0), w1(writer, 1);
    w0.join();
    w1.join();
    // The audio thread is stopped only after both writers are done, so it runs against them the
    // whole time. Once it has joined, the drain here applies what it left and is the only caller
    // of beginSubBlock().
    stop.store(true);
    audio.join();
    drain();
    env->setProcessing(false);
    EXPECT_GT(subBlocks.load(), 0);
    for (int32_t g = 0; g < 2; ++g)
        for (int32_t e = 0; e < kElements; ++e) {
            // The last round that wrote element e is the largest i up to 4000 with i % 8 == e. For
            // e = 3, 3997 % 8 = 5 and 4000 - 5 = 3995; for e = 0 it is 4000 itself.
            int last = kRounds - ((kRounds - e) % kElements + kElements) % kElements;
            EXPECT_EQ(param->getAudioStorage().getValue(g, e, 0), g * 1e6 + last) << g << "/" << e;
            EXPECT_EQ(param->getAudioStorage().getValue(g, e, 0), param->getStorage().getValue(g, e, 0));
        }
    param->removeListener(p.record);
}

// A registry that takes the names below its hierarchy and logs every offer.
struct TestRegistry : CAudioParamRegistryBinding {
    TestRegistry(const char* hierarchy, bool enumerated, std::vector<std::string>* log)
        : prefix(std::string(hierarchy) + "."), enumerated(enumerated), log(log) {}
    CString getHierarchyPrefix() const override { return CString(prefix.c_str()); }
    bool isEnumerated() const override { return enumerated; }
    CString getRegistryName() const override { return CString(("reg." + prefix).c_str()); }
    bool offerParam(CAudioParam* p) override {
        const std::string name = paramtest::utf8(p->getName());
        // The prefix is logged in front of the full name, also for a refused offer. "a.b.a.b.c"
        // thus means that the registry "a.b." was offered "a.b.c".
        log->push_back(prefix + name);
        // The name must be longer than the prefix, so the bare prefix is not accepted as a
        // parameter.
        return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
    }
    void finishBinding() override { log->push_back(prefix + "done"); }
    void onEnumParamChange(const CAudioParamUpdate&, const CAudioParamChangeContext&) override {}
    std::string prefix;
    bool enumerated;
    std::vector<std::string>* log;
};

TEST_F(CollectorFixture, RecordsAreOfferedDeepestRegistryFirstOnceBound) {
    std::vector<std::string> log;
    TestRegistry a("a", false, &log), ab("a.b", false, &log), other("x", false, &log);
    collector->addRegistry(&a);
    collector->addRegistry(&other);
    collector->addRegistry(&ab);
    collector->findParam("a.b.early");
    EXPECT_TRUE(log.empty()) << "nothing is offered before bindAll";
    collector->bindAll();
    // The deepest prefix comes first although it was added last, and equal depths keep the order
    // of adding. A plain registry that accepts does not end the offer, so "a." is still asked
    // after "a.b." took the record. The finishing calls follow once all records have been offered.
    EXPECT_EQ(log, (std::vector<std::string>{"a.b.a.b.early", "a.a.b.early", "x.a.b.early", "a.b.plugin.p",
                                             "a.plugin.p", "x.plugin.p", "a.b.done", "a.done", "x.done"}));
    log.clear();
    collector->bindAll();
    EXPECT_TRUE(log.empty()) << "bindAll runs once";
    // After binding, a new record is offered as soon as it is created. The second lookup finds the
    // existing record and must not offer it again.
    collector->findParam("a.b.c");
    collector->findParam("a.b.c");
    EXPECT_EQ(log, (std::vector<std::string>{"a.b.a.b.c", "a.a.b.c", "x.a.b.c"}));
    EXPECT_EQ(collector->findRegistry("reg.a."), &a);
    EXPECT_EQ(collector->findRegistry("reg.y."), nullptr);
    collector->removeRegistry(&ab);
    log.clear();
    collector->findParam("a.b.d");
    EXPECT_EQ(log, (std::vector<std::string>{"a.a.b.d", "x.a.b.d"}));
}

TEST_F(CollectorFixture, EnumeratedRegistryThatAcceptsEndsTheOffer) {
    std::vector<std::string> log;
    TestRegistry plain("a", false, &log), enumA("a.e", true, &log), enumB("b", true, &log);
    collector->addRegistry(&plain);
    collector->addRegistry(&enumB);
    collector->addRegistry(&enumA);
    collector->bindAll();
    log.clear();
    collector->findParam("a.e.v");
    // The enumerated registry "a.e." accepts, so the plain one is not asked although the name also
    // lies below "a.".
    EXPECT_EQ(log, (std::vector<std::string>{"a.e.a.e.v"}));
    log.clear();
    collector->findParam("a.w");
    // Both enumerated registries refuse this name, so the offer goes on. They come before the
    // plain one even at equal depth, where "b." precedes "a." although it was added later.
    EXPECT_EQ(log, (std::vector<std::string>{"a.e.a.w", "b.a.w", "a.a.w"}));
}

// Logs the steps of a change in the order they run.
struct StepLog {
    std::vector<std::string> steps;
};

struct LoggingFilter : CAudioParamFilterBinding {
    LoggingFilter(const char* name, StepLog* log, CAudioParam* param) : name(name), log(log), param(param) {}
    void applySourceChange(CAudioParamLock* lock, const CAudioParamUpdate& u,
                           const CAudioParamChangeContext& ctx) override {
        EXPECT_EQ(lock->param, param);
        // A step reads name:group/count, a "!" if immediate, then the first value of group 0 at
        // the time of the call. That value comes from the storage, not from the update, so it
        // shows whether the change was already stored.
        log->steps.push_back(name + ":" + std::to_string(u.group) + "/" + std::to_string(u.count) +
                             (ctx.immediate ? "!" : "") + "=" +
                             std::to_string(int(param->getStorage().getValue(0, 0, 0))));
    }
    std::string name;
    StepLog* log;
    CAudioParam* param;
};

struct LinkedRegistry : CObject, CAudioParamRegistryBinding {
    CString getHierarchyPrefix() const override { return "r."; }
    bool isEnumerated() const override { return true; }
    CString getRegistryName() const override { return getFullName(); }
    bool offerParam(CAudioParam*) override { return false; }
    void finishBinding() override {}
    void onEnumParamChange(const CAudioParamUpdate& u, const CAudioParamChangeContext&) override {
        // The tree creates this object before a test can set the log, so calls made up to then
        // must be ignored.
        if (log) log->steps.push_back("registry:" + std::to_string(int(u.values[0])));
    }
    StepLog* log = nullptr;
};

struct StepListener : CUpdateListener {
    void update(const CUpdateRecord*) override { log->steps.push_back("listeners"); }
    StepLog* log = nullptr;
};

TEST_F(CollectorFixture, FiltersSeeTheStateThenEveryChangeAfterTheListeners) {
    StepLog log;
    change(param, 1, 0, {7, 8}, true);
    LoggingFilter first("f1", &log, param), second("f2", &log, param);
    // Adding a filter to a bound record replays its current state to that filter at once. In
    // "f1:1/2=1" group 1 brings two values, while the 1 at the end is still the first value of
    // group 0.
    param->addFilter(&first, nullptr);
    // Queued ("!" would mark a change applied to the audio side at once), so
    // changes queued earlier cannot overwrite what the filter derives.
    EXPECT_EQ(log.steps, (std::vector<std::string>{"f1:9999/5=1", "f1:0/5=1", "f1:1/2=1"}));
    param->addFilter(&second, nullptr);
    // The second filter was given the state as well. Those steps are dropped so that only the next
    // change is compared.
    log.steps.clear();
    StepListener listener;
    listener.log = &log;
    listener.listen(collector, param);
    change(param, 0, 0, {4});
    // Filters run after the listeners and in the order they were added. Both already see the new
    // value 4 in the storage.
    EXPECT_EQ(log.steps, (std::vector<std::string>{"listeners", "f1:0/1=4", "f2:0/1=4"}));
    listener.listen(nullptr, nullptr);

    // An unbound record only registers the filter.
    log.steps.clear();
    // A record without an info has no values to replay, so the filter is not called yet.
    collector->findParam("plugin.unbound")->addFilter(&first, nullptr);
    EXPECT_TRUE(log.steps.empty());
}

TEST_F(CollectorFixture, LinkedRegistryHearsNumberChangesBeforeTheListeners) {
    static const CClassIdEntry kTable[] = {
        {"test:linked-registry", createObjectOf<LinkedRegistry>, CObject::registerHandlers},
        {"", nullptr, nullptr},
    };
    // The static makes the registration run once per process, even when the test is repeated, and
    // keeps its result for the check below.
    static bool registered = [] { return takeAll(registerClassTable(kTable)).empty(); }();
    ASSERT_TRUE(registered);
    LinkedRegistry* reg = nullptr;
    ASSERT_EQ(takeAll(root->createChild(&reg, "test:linked-registry", "reg", false)), "");
    StepLog log;
    reg->log = &log;

    CAudioParamInfo info;
    makeInfo(info, "plugin.program", 1, CAudioParamStorage::kNumber, {{0}});
    // The test never calls addRegistry(). The link comes from this name alone, which matches the
    // object created below the root.
    info.registryName = "reg";
    CAudioParam* program = collector->findParam("plugin.program");
    program->setInfo(&info, nullptr, CAudioParamChangeContext());
    StepListener listener;
    listener.log = &log;
    listener.listen(collector, program);
    // Drops what binding may have logged, so that only the change to 3 is compared.
    log.steps.clear();
    change(program, 0, 0, {3});
    EXPECT_EQ(log.steps, (std::vector<std::string>{"registry:3", "listeners"}));
    listener.listen(nullptr, nullptr);

    // Another element size: no link.
    CAudioParamInfo wide;
    makeInfo(wide, "plugin.wide", 2, CAudioParamStorage::kNumber, {{0, 0}});
    wide.registryName = "reg";
    CAudioParam* w = collector->findParam("plugin.wide");
    w->setInfo(&wide, nullptr, CAudioParamChangeContext());
    log.steps.clear();
    // This record names no registry, so its change must not reach the linked one either.
    param->setValue(0, nullptr, nullptr, 1.0);
    CAudioParamUpdate u;
    const double v[2] = {5, 6};
    u.group = 0;
    u.count = 1;
    u.elementSize = 2;
    u.values = v;
    w->setValues(u, nullptr, CAudioParamChangeContext());
    // The step listener is already detached, so only the registry could still write a step. An
    // empty log shows that the record with element size 2 was not linked.
    EXPECT_TRUE(log.steps.empty());
}

}  // namespace
