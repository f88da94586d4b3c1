// The undo history: recording, merging, the entry limit and moving the
// position through a fake collector that holds named value blocks.
#include "Audio/CAudioParamUndo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Core/CMemPool.h"
#include "Core/CNotifyServer.h"
#include "ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

// Parameters by name; updates apply as the parameter record would.
class FakeCollector : public CAudioParamUndoTarget {
public:
    CAudioParamStorage& param(const std::string& name) {
        std::unique_ptr<CAudioParamStorage>& p = params[name];
        if (!p) {
            p.reset(new CAudioParamStorage());
            p->reset(1, CAudioParamStorage::kNumber, false, false);
        }
        return *p;
    }
    void applyUndoUpdate(const CString& name, const CAudioParamUpdate& update) override {
        EXPECT_TRUE(param(utf8(name)).applyChange(update));
        ++pending;
    }
    void commitUndoChanges() override {
        ++commits;
        committed += pending;
        pending = 0;
    }
    std::map<std::string, std::unique_ptr<CAudioParamStorage>> params;
    int pending = 0, committed = 0, commits = 0;
};

class CountingUndo : public CAudioParamUndo {
public:
    void onHistoryChanged() override { ++changes; }
    int changes = 0;
};

std::vector<double> values(const CAudioParamStorage& s, int32_t g) {
    std::vector<double> v;
    for (int32_t i = 0; i < s.getElementCount(g); ++i) v.push_back(s.getValue(g, i, 0));
    return v;
}

// The pools' free blocks and newest chunks. While no chunk is added, fewer
// free blocks after some work means blocks still held, more means a block
// freed twice.
struct PoolState {
    int64_t freeBlocks = 0;
    std::vector<void*> chunks;
};

PoolState poolState() {
    PoolState st;
    CMemPool* pools = memPoolTable();
    for (int i = 0; i < kMemPoolCount; ++i) {
        st.chunks.push_back(pools[i].chunks);
        for (void* b = pools[i].freeList.head; b; b = *static_cast<void**>(b)) ++st.freeBlocks;
    }
    return st;
}

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedRoot();
        undo = new CountingUndo();
        undo->initRoot(new CNotifyServer());
        undo->setTarget(&collector);
    }
    void TearDown() override { undo->destroy(); }

    void init(const char* max) {
        if (max) {
            EXPECT_EQ(takeAll(undo->setAttribute("undo-count-max", max, false)), "");
        }
        EXPECT_EQ(takeAll(undo->init()), "");
    }

    // One user action: sets group `g` of `name` to `v` (resizing) and records it.
    CAudioParamUndoData* action(const char* name, std::vector<double> v, int32_t g = 0, bool merge = false,
                                int32_t mergeId = 0) {
        CAudioParamUndoData* r = new CAudioParamUndoData();
        r->name = CString(name).concat(":").concat(CString::fromInt(static_cast<int32_t>(v.empty() ? -1 : v[0])));
        r->merge = merge;
        r->mergeId = mergeId;
        CAudioParamStorage& s = collector.param(name);
        r->recordBefore(name, g, s, false);
        CAudioParamUpdate u;
        u.group = g;
        u.count = static_cast<int32_t>(v.size());
        u.resize = true;
        u.elementSize = 1;
        u.values = v.data();
        EXPECT_TRUE(s.applyChange(u));
        r->recordAfter(name, g, s, false);
        return r;
    }

    // A string parameter's group 0 element 0 set to `text`, without a record.
    void setText(const char* name, const char* text) {
        CAudioParamStorage& s = collector.param(name);
        if (s.getDataType() != CAudioParamStorage::kString) s.reset(1, CAudioParamStorage::kString, false, false);
        if (s.getElementCount(0) > 0) s.getData().removeItem(roundToId(s.getValue(0, 0, 0)));
        EXPECT_TRUE(s.storeValue(0, 0, 0, s.getData().addString(text)));
    }
    std::string text(const char* name) {
        CAudioParamStorage& s = collector.param(name);
        if (s.getElementCount(0) == 0) return "<none>";
        return utf8(s.getData().getString(roundToId(s.getValue(0, 0, 0))));
    }
    // One user action on a string parameter.
    CAudioParamUndoData* textAction(const char* name, const char* text, bool merge = false, int32_t mergeId = 0) {
        CAudioParamUndoData* r = new CAudioParamUndoData();
        r->name = CString(name).concat(":").concat(CString(text));
        r->merge = merge;
        r->mergeId = mergeId;
        r->recordBefore(name, 0, collector.param(name), false);
        setText(name, text);
        r->recordAfter(name, 0, collector.param(name), false);
        return r;
    }

    FakeCollector collector;
    CountingUndo* undo = nullptr;
};

}  // namespace

TEST_F(UndoTest, MaximumDefaultsAndLimit) {
    init(nullptr);
    EXPECT_EQ(undo->getMaxEntries(), 4);
    init("2");
    EXPECT_EQ(undo->getMaxEntries(), 4);
    init("32");
    ASSERT_EQ(undo->getMaxEntries(), 32);
    for (int i = 1; i <= 33; ++i) undo->addEntry(action("gain", {double(i)}));
    CStringArray names;
    EXPECT_EQ(undo->getHistoryNames(names), 32);
    ASSERT_EQ(names.count(), 33);
    EXPECT_EQ(utf8(names[0]), "Undo history start");
    EXPECT_EQ(utf8(names[1]), "gain:2");  // the oldest one went
    EXPECT_EQ(utf8(names[32]), "gain:33");
    EXPECT_EQ(undo->changes, 33);
    // Undo everything: back to the state before the second action.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(values(collector.param("gain"), 0), std::vector<double>{1});
}

TEST_F(UndoTest, UndoRedoAndTheRedoBranch) {
    init("8");
    collector.param("bands");
    undo->addEntry(action("bands", {1, 2}));
    undo->addEntry(action("bands", {1, 2, 3, 4}));  // grows the group from 2 to 4
    undo->setHistoryPos(1, false);
    EXPECT_EQ(values(collector.param("bands"), 0), (std::vector<double>{1, 2}));
    undo->setHistoryPos(0, false);
    EXPECT_EQ(collector.param("bands").getElementCount(0), 0);
    undo->setHistoryPos(2, false);
    EXPECT_EQ(values(collector.param("bands"), 0), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(collector.commits, 4);  // one hand-over per applied entry
    EXPECT_EQ(collector.committed, 4);

    undo->setHistoryPos(0, false);
    const int changes = undo->changes;
    undo->addEntry(action("bands", {9}));
    EXPECT_EQ(undo->getEntryCount(), 1);
    EXPECT_EQ(undo->getPosition(), 1);
    EXPECT_EQ(undo->changes, changes + 1);
}

TEST_F(UndoTest, PositionsThatChangeNothing) {
    init("8");
    CStringArray names;
    undo->setHistoryPos(0, true);  // no history yet
    EXPECT_EQ(undo->getHistoryNames(names), 0);
    EXPECT_EQ(names.count(), 1);
    undo->addEntry(action("gain", {1}));
    const int changes = undo->changes;
    for (int32_t p : {-1, 2, 1}) undo->setHistoryPos(p, true);
    EXPECT_EQ(undo->changes, changes);
    EXPECT_EQ(undo->getPosition(), 1);
    EXPECT_EQ(collector.commits, 0);

    // A record without snapshots adds nothing and notifies nobody.
    CAudioParamUndoData* none = new CAudioParamUndoData();
    EXPECT_TRUE(none->addEdit("gain", CAudioParamUndoData::editCode(1, 0), nullptr));
    undo->addEntry(none);
    EXPECT_EQ(undo->getEntryCount(), 1);
    EXPECT_EQ(undo->changes, changes);
}

TEST_F(UndoTest, Merging) {
    init("8");
    collector.param("gain");
    undo->addEntry(action("gain", {1}));
    undo->addEntry(action("gain", {2}, 0, true, 7));
    undo->addEntry(action("gain", {3}, 0, true, 7));  // merges
    EXPECT_EQ(undo->getEntryCount(), 2);
    const int changes = undo->changes;
    undo->addEntry(action("gain", {4}, 0, true, 8));  // other id: new entry
    EXPECT_EQ(undo->getEntryCount(), 3);
    EXPECT_EQ(undo->changes, changes + 1);
    undo->addEntry(action("other", {5}, 0, true, 8));  // other parameter: new entry
    EXPECT_EQ(undo->getEntryCount(), 4);

    undo->setHistoryPos(1, false);  // undo 3 entries: the merged one in one step
    EXPECT_EQ(values(collector.param("gain"), 0), std::vector<double>{1});
    undo->setHistoryPos(2, false);
    EXPECT_EQ(values(collector.param("gain"), 0), std::vector<double>{3});
}

TEST(UndoData, SnapshotsOfStringsAndMergeRules) {
    CAudioParamStorage s;
    s.reset(1, CAudioParamStorage::kString, false, false);
    s.storeValue(0, 0, 0, s.getData().addString("old"));
    CAudioParamUndoData r;
    r.recordBefore("names", 0, s, false);
    s.getData().removeItem(1);
    s.storeValue(0, 0, 0, s.getData().addString("new"));
    r.recordAfter("names", 0, s, false);
    r.recordBefore("names", 0, s, false);  // the first before wins
    r.recordAfter("names", 3, s, false);   // no snapshot of group 3: nothing
    ASSERT_EQ(r.params().count(), 1);
    const CAudioParamUndoSnapshot& snap = *(*r.params().get("names"))->snapshots[0];
    EXPECT_EQ(snap.beforeCount, 1);
    EXPECT_EQ(snap.afterCount, 1);
    EXPECT_EQ(utf8(snap.data.getString(roundToId(snap.before[0]))), "old");
    EXPECT_EQ(utf8(snap.data.getString(roundToId(snap.after[0]))), "new");
    EXPECT_EQ(snap.data.count(), 2);

    // Merging takes the newer after values and their items.
    CAudioParamUndoData newer;
    newer.recordBefore("names", 0, s, false);
    s.getData().removeItem(2);
    s.storeValue(0, 0, 0, s.getData().addString("newest"));
    newer.recordAfter("names", 0, s, false);
    ASSERT_TRUE(r.mergeFrom(newer));
    EXPECT_EQ(utf8(snap.data.getString(roundToId(snap.before[0]))), "old");
    EXPECT_EQ(utf8(snap.data.getString(roundToId(snap.after[0]))), "newest");
    EXPECT_EQ(snap.data.count(), 2);

    // Different groups, names or after counts do not merge.
    CAudioParamUndoData otherGroup, otherName, longer;
    otherGroup.recordBefore("names", 1, s, true);
    otherName.recordBefore("x", 0, s, false);
    longer.recordBefore("names", 0, s, false);
    s.storeValue(0, 1, 0, s.getData().addString("two"));
    longer.recordAfter("names", 0, s, false);
    EXPECT_FALSE(r.mergeFrom(otherGroup));
    EXPECT_FALSE(r.mergeFrom(otherName));
    EXPECT_FALSE(r.mergeFrom(longer));
    EXPECT_EQ(utf8(snap.data.getString(roundToId(snap.after[0]))), "newest");

    // An empty before for a group that did not exist.
    CAudioParamUndoData fresh;
    fresh.recordBefore("names", 5, s, false);
    EXPECT_EQ((*fresh.params().get("names"))->snapshots[0]->beforeCount, 0);
}

TEST_F(UndoTest, SavedCopyOutlivesTheLiveHistory) {
    init("8");
    setText("names", "start");
    CAudioParamUndoData* first = action("gain", {1});
    CAudioParam* const gain = reinterpret_cast<CAudioParam*>(&collector);  // only compared
    EXPECT_TRUE(first->addEdit("gain", CAudioParamUndoData::editCode(1, 3), gain));
    EXPECT_FALSE(first->addEdit("gain", CAudioParamUndoData::editCode(1, 3), gain));
    EXPECT_TRUE(first->addEdit("gain", CAudioParamUndoData::editCode(0, 3), gain));
    undo->addEntry(first);
    undo->addEntry(textAction("names", "a", true, 5));
    // Merging re-numbers the after item, so the record's ids have a gap.
    undo->addEntry(textAction("names", "b", true, 5));
    undo->addEntry(action("gain", {2}, 0, true, 9));
    ASSERT_EQ(undo->getEntryCount(), 3);
    undo->setHistoryPos(2, false);
    const int changes = undo->changes;

    CAudioParamUndoHistory* saved = nullptr;
    undo->saveHistoryCopy(&saved);
    EXPECT_EQ(undo->changes, changes);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->entries.count(), 3);
    EXPECT_EQ(saved->position, 2);
    EXPECT_EQ(utf8(saved->entries[1]->name), "names:a");
    EXPECT_EQ(utf8(saved->entries[2]->name), "gain:2");
    EXPECT_TRUE(saved->entries[2]->merge);
    EXPECT_EQ(saved->entries[2]->mergeId, 9);
    // The copy keeps the open edits, in code order.
    std::vector<int32_t> codes;
    for (auto& edit : (*saved->entries[0]->params().get("gain"))->edits) {
        codes.push_back(edit.key);
        EXPECT_EQ(edit.value, gain);
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{0 | 3 << 8, 1 | 3 << 8}));

    // Replace the live history: cutting the redo branch and clearing free
    // every original record.
    undo->setHistoryPos(0, false);
    EXPECT_EQ(text("names"), "start");
    undo->addEntry(textAction("names", "x"));
    EXPECT_EQ(undo->getEntryCount(), 1);
    undo->clearHistory();
    EXPECT_EQ(text("names"), "x");

    // The copy, made live again, still moves the values.
    undo->swapHistory(&saved, &saved);
    EXPECT_EQ(saved, nullptr);  // the live history was empty
    ASSERT_EQ(undo->getEntryCount(), 3);
    ASSERT_EQ(undo->getPosition(), 2);
    undo->setHistoryPos(1, false);
    EXPECT_EQ(text("names"), "start");
    undo->setHistoryPos(3, false);
    EXPECT_EQ(text("names"), "b");
    EXPECT_EQ(values(collector.param("gain"), 0), std::vector<double>{2});
    undo->setHistoryPos(0, false);
    EXPECT_EQ(collector.param("gain").getElementCount(0), 0);
    EXPECT_EQ(text("names"), "start");

    // New items of a merge into the copied record do not take the ids of
    // the items it already holds.
    undo->setHistoryPos(2, false);
    undo->addEntry(textAction("names", "c", true, 5));
    EXPECT_EQ(undo->getEntryCount(), 3);
    undo->setHistoryPos(1, false);
    EXPECT_EQ(text("names"), "start");
    undo->setHistoryPos(2, false);
    EXPECT_EQ(text("names"), "c");
}

TEST_F(UndoTest, ClearingAndCopiesOfAnEmptyHistory) {
    init("8");
    undo->addEntry(action("gain", {1}));
    // A slot that holds a history has it freed when a copy replaces it.
    CAudioParamUndoHistory* slot = poolNew<CAudioParamUndoHistory>();
    slot->entries.add(action("old", {3}));
    undo->saveHistoryCopy(&slot);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->entries.count(), 1);
    EXPECT_EQ(utf8(slot->entries[0]->name), "gain:1");
    EXPECT_EQ(slot->position, 1);

    const int changes = undo->changes;
    undo->clearHistory();
    EXPECT_EQ(undo->changes, changes + 1);
    EXPECT_EQ(undo->getEntryCount(), 0);
    EXPECT_EQ(undo->getPosition(), 0);
    CStringArray names;
    EXPECT_EQ(undo->getHistoryNames(names), 0);
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(values(collector.param("gain"), 0), std::vector<double>{1});  // values stay

    undo->saveHistoryCopy(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(undo->changes, changes + 1);
}

TEST_F(UndoTest, CopiesAndClearingHoldNoBlocks) {
    init("8");
    auto cycle = [this] {
        setText("names", "start");
        undo->addEntry(textAction("names", "a", true, 5));
        undo->addEntry(textAction("names", "b", true, 5));
        undo->addEntry(action("gain", {1, 2}));
        CAudioParamUndoHistory* slot = nullptr;
        undo->saveHistoryCopy(&slot);
        undo->saveHistoryCopy(&slot);  // frees the first copy
        undo->clearHistory();
        undo->swapHistory(&slot, &slot);
        undo->setHistoryPos(0, false);
        undo->setHistoryPos(2, false);
        undo->clearHistory();
        undo->saveHistoryCopy(&slot);
        EXPECT_EQ(slot, nullptr);
    };
    cycle();  // grows the pools to what a cycle needs
    const PoolState before = poolState();
    cycle();
    const PoolState after = poolState();
    ASSERT_EQ(after.chunks, before.chunks);
    EXPECT_EQ(after.freeBlocks, before.freeBlocks);
}
