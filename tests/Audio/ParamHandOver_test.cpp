// What passes between the main side and the audio side of the parameter
// records: lists applied at a sub-block start without allocating and given
// back for freeing, host values written on the audio thread, and the value
// blocks exchanged by pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CAttrMap.h"
#include "ParamSharedTestUtil.h"

namespace paramtest {
namespace {

// A value block as text: header, then every group's values, string items by
// their text, then the default rows.
std::string describe(const CAudioParamStorage& s) {
    std::string out = s.isValid() ? "valid" : "invalid";
    out += " e" + std::to_string(s.getElementSize()) + " t" + std::to_string(s.getDataType());
    auto value = [&](double v) {
        if (s.getDataType() == CAudioParamStorage::kString)
            return "'" + utf8(s.getData().getString(roundToId(v))) + "'";
        if (s.getDataType() == CAudioParamStorage::kRaw)
            return "#" + std::to_string(s.getData().getRaw(roundToId(v)).size());
        return std::to_string(v);
    };
    for (int32_t g = 0; g < s.getGroupCount(); ++g) {
        out += " |";
        for (int32_t i = 0; i < s.getElementCount(g) * s.getElementSize(); ++i)
            out += " " + value(s.getGroupValues(g)[i]);
    }
    out += " | defaults";
    for (int32_t i = 0; i < s.getDefaultCount(); ++i) out += " " + value(s.getDefaults()[i]);
    return out;
}

void makeStringInfo(CAudioParamInfo& info, const char* name, std::vector<const char*> texts) {
    info.name = name;
    info.elementSize = 1;
    info.dataType = CAudioParamStorage::kString;
    info.defaultValues.reset(1, CAudioParamStorage::kString, false, false);
    for (size_t i = 0; i < texts.size(); ++i)
        info.defaultValues.storeValue(0, int32_t(i), 0, info.defaultValues.getData().addString(CString(texts[i])));
    info.defaultValues.captureDefaults();
}

struct Listener {
    uint8_t changed = 0;
    uint32_t mask = 0;
    const CAudioParamStorage* storage = nullptr;
    CAudioParamListenerRecord* record = nullptr;
};

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        makeNumberInfo(numberInfo, "p.num", {{1, 2, 3, 4, 5}, {7}});
        makeStringInfo(stringInfo, "p.text", {"one", "two"});
        rawInfo.name = "p.raw";
        rawInfo.elementSize = 1;
        rawInfo.dataType = CAudioParamStorage::kRaw;
        rawInfo.defaultValues.reset(1, CAudioParamStorage::kRaw, false, false);
        rawInfo.defaultValues.storeValue(0, 0, 0, rawInfo.defaultValues.getData().addEmptyRaw());
        rawInfo.defaultValues.captureDefaults();
        num = inst.bind("p.num", numberInfo);
        text = inst.bind("p.text", stringInfo);
        raw = inst.bind("p.raw", rawInfo);
    }
    // An externalised parameter "name" over `element` of group 0 of the
    // record `param`.
    CAudioExtParam* extParam(const std::string& name, const std::string& param, const char* element) {
        CAttrMap map;
        CAttrMap::setText(map.findOrAdd("param-collector"), "param-collector");
        CAttrMap::setText(map.findOrAdd("ext-name"), "Hosted");
        CAttrMap::setText(map.findOrAdd("param-name"), param.c_str());
        CAttrMap::setText(map.findOrAdd("group"), "0");
        CAttrMap::setText(map.findOrAdd("element-index"), element);
        CAudioExtParam* e = nullptr;
        EXPECT_EQ(takeAll(inst.root->createChild(&e, CString("audio:ext-param"), CString(name.c_str()), false, &map)),
                  "");
        return e;
    }
    // A percent record of five values in group 0.
    CAudioParam* percentParam(const char* name) {
        if (numberInfo.converters.count() == 0) {
            numberInfo.converters.add(converter("percent"));
            numberInfo.minValues.add(0.0);
            numberInfo.maxValues.add(100.0);
        }
        return inst.bind(name, numberInfo);
    }
    CAudioParamUpdate numbers(int32_t group, int32_t first, const std::vector<double>& values, bool ends) {
        CAudioParamUpdate u = CAudioParamUpdate::numbers(group, values.data(), int32_t(values.size()), false, false);
        u.first = first;
        u.resize = ends;
        return u;
    }

    CInstance inst;
    CAudioParamInfo numberInfo, stringInfo, rawInfo;
    CAudioParam* num = nullptr;
    CAudioParam* text = nullptr;
    CAudioParam* raw = nullptr;
};

// Changes made while processing reach the audio copies at the next
// sub-block start without an allocation there, and leave the audio copy
// equal to the record's own values.
TEST_F(HandOver, SubBlockStartAppliesListsWithoutAllocating) {
    inst.env->setProcessing(true);
    CAudioParamChangeContext ctx;
    const struct {
        const char* name;
        std::function<void()> change;
        CAudioParam** param;
    } cases[] = {
        {"number element", [&] { num->setValue(0, nullptr, nullptr, 9.0); }, &num},
        {"string element", [&] { text->setString(0, 1, CString("changed"), nullptr, nullptr, ctx); }, &text},
        {"string past the group end", [&] { text->setString(0, 4, CString("far"), nullptr, nullptr, ctx); }, &text},
        {"raw element",
         [&] {
             CByteBuffer bytes;
             bytes.resize(3000);
             raw->setRaw(0, 0, bytes, nullptr, nullptr, ctx);
         },
         &raw},
        {"whole block",
         [&] {
             const std::vector<double> v{4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7};
             CAudioParamUpdate u =
                 CAudioParamUpdate::numbers(CAudioParamUpdate::kWholeBlock, v.data(), int32_t(v.size()), false, false);
             num->setValues(u, nullptr, ctx);
         },
         &num},
        {"reset to the base rows", [&] { text->resetToBase(-1, -1, false, nullptr, ctx); }, &text},
        {"number group grown to many elements",
         [&] {
             std::vector<double> v(400);
             for (size_t i = 0; i < v.size(); ++i) v[i] = double(i);
             num->setValues(numbers(1, 0, v, true), nullptr, ctx);
         },
         &num},
        {"number elements past the group end",
         [&] {
             num->setValues(numbers(0, 3, {8, 9, 10, 11}, false), nullptr, ctx);
         },
         &num},
        {"new number group",
         [&] {
             num->setValues(numbers(3, 0, {6, 5, 4}, true), nullptr, ctx);
         },
         &num},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParam* p = *c.param;
        c.change();
        ASSERT_GT(inst.collector->pendingCount(), 0);
        const int64_t before = alloccount::threadCount();
        inst.collector->beginSubBlock();
        EXPECT_EQ(alloccount::threadCount() - before, 0);
        EXPECT_EQ(inst.collector->pendingCount(), 0);
        CAudioParamLock lock(p, nullptr);
        EXPECT_EQ(describe(p->getAudioStorage()), describe(p->getStorage()));
        // The given-back list is freed on the main side.
        inst.collector->drainAudioSide();
    }
    inst.env->setProcessing(false);
}

// While stopped a later change merges into a queued string change: the
// merged change is what reaches the audio copy.
TEST_F(HandOver, MergedChangesReachTheAudioCopy) {
    CAudioParamChangeContext ctx;
    text->setString(0, 0, CString("first"), nullptr, nullptr, ctx);
    text->setString(0, 1, CString("second"), nullptr, nullptr, ctx);
    text->setString(0, 0, CString("third"), nullptr, nullptr, ctx);
    EXPECT_EQ(inst.collector->pendingCount(), 1);
    inst.collector->beginSubBlock();
    CAudioParamLock lock(text, nullptr);
    EXPECT_EQ(describe(text->getAudioStorage()), describe(text->getStorage()));
    EXPECT_EQ(utf8(text->getStorage().getData().getString(roundToId(text->getStorage().getValue(0, 1, 0)))), "second");
}

// Host writes of the audio thread reach the audio copy at the sub-block
// start after the pending list, raise the listeners they concern, and skip
// what the audio copy cannot take; none allocates.
TEST_F(HandOver, HostWritesFollowThePendingList) {
    const struct {
        const char* name;
        CAudioParam** param;
        std::vector<double> pending;  // group 0 from element 0, queued before the write
        int32_t group, element;
        double plain;
        std::vector<std::vector<double>> audio;  // the number groups afterwards
        uint32_t mask;                           // raised by the write alone (no pending change)
    } cases[] = {
        {"after a pending change", &num, {10}, 0, 0, 20.0, {{20, 2, 3, 4, 5}, {7}}, 1u},
        {"element 2", &num, {}, 0, 2, 30.0, {{1, 2, 30, 4, 5}, {7}}, 1u},
        {"group 1", &num, {}, 1, 0, 40.0, {{1, 2, 3, 4, 5}, {40}}, 2u},
        {"past the group end", &num, {}, 0, 7, 50.0, {{1, 2, 3, 4, 5}, {7}}, 0u},
        {"missing group", &num, {}, 3, 0, 60.0, {{1, 2, 3, 4, 5}, {7}}, 0u},
        {"string record", &text, {}, 0, 0, 1.0, {}, 0u},
    };
    inst.env->setProcessing(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParam* p = *c.param;
        p->resetValue(-1, -1, nullptr, CAudioParamChangeContext(), false);
        inst.collector->beginSubBlock();
        const std::string before = describe(p->getAudioStorage());
        Listener l;
        l.record = p->addListener(&l.storage, &l.changed, &l.mask, -1, -1);
        l.mask = 0;
        if (!c.pending.empty()) p->setValues(numbers(0, 0, c.pending, false), nullptr, CAudioParamChangeContext());
        const int64_t allocations = alloccount::threadCount();
        inst.collector->queueAudioHostWrite(nullptr, 0, p, c.group, c.element, c.plain);
        inst.collector->beginSubBlock();
        EXPECT_EQ(alloccount::threadCount() - allocations, 0);
        if (c.audio.empty()) {
            EXPECT_EQ(describe(p->getAudioStorage()), before);
        } else {
            std::vector<std::vector<double>> groups;
            for (int32_t g = 0; g < p->getAudioStorage().getGroupCount(); ++g) {
                const double* v = p->getAudioStorage().getGroupValues(g);
                groups.emplace_back(v, v + p->getAudioStorage().getElementCount(g));
            }
            EXPECT_EQ(groups, c.audio);
        }
        if (c.pending.empty()) {
            EXPECT_EQ(l.mask, c.mask);
            EXPECT_EQ(l.changed, c.mask ? 1 : 0);
        }
        p->removeListener(l.record);
        inst.collector->drainAudioSide();
    }
    inst.env->setProcessing(false);
}

// A host value set on the audio thread: the audio copy takes it at the next
// sub-block start, the record (and its listeners) at the main side's drain,
// and the host is not told of its own value. The drain hands the record's
// change to the audio side again only when the audio copy did not take it.
TEST_F(HandOver, AudioSideHostValueReachesTheRecordOnDrain) {
    const struct {
        const char* name;
        const char* element;
        bool subBlockFirst;    // the audio side takes the write before the drain
        int32_t pendingAfter;  // changes the drain queued
        std::vector<double> audio;
    } cases[] = {
        {"audio side first", "1", true, 0, {1, 50, 3, 4, 5}},
        {"drained first", "1", false, 1, {1, 50, 3, 4, 5}},
        {"past the group end", "6", true, 1, {1, 2, 3, 4, 5, 1, 50}},
    };
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "p.hosted" + std::to_string(++count);
        CAudioParam* p = percentParam(name.c_str());
        CAudioExtParam* e = extParam(name, name, c.element);
        ASSERT_NE(e, nullptr);
        CRecordingBridge bridge;
        e->setHostBridge(&bridge);
        inst.env->setProcessing(true);
        const std::string before = describe(p->getAudioStorage());

        const int64_t allocations = alloccount::threadCount();
        e->setNormalizedOnAudio(0.25);
        e->setNormalizedOnAudio(0.5);
        if (c.subBlockFirst) inst.collector->beginSubBlock();
        EXPECT_EQ(alloccount::threadCount() - allocations, 0);
        EXPECT_DOUBLE_EQ(e->getNormalized(), 0.5);
        {
            CAudioParamLock lock(p, nullptr);
            EXPECT_EQ(describe(p->getStorage()), before) << "the record waits for the main side";
        }

        inst.collector->drainAudioSide();
        EXPECT_EQ(inst.collector->pendingCount(), c.pendingAfter);
        inst.collector->beginSubBlock();
        std::vector<double> audio;
        for (int32_t i = 0; i < p->getAudioStorage().getElementCount(0); ++i)
            audio.push_back(p->getAudioStorage().getValue(0, i, 0));
        EXPECT_EQ(audio, c.audio);
        {
            CAudioParamLock lock(p, nullptr);
            EXPECT_EQ(describe(p->getAudioStorage()), describe(p->getStorage()));
        }
        EXPECT_TRUE(bridge.calls.empty());

        // Taken once: a later drain leaves a later main-side value alone.
        p->setValues(numbers(0, 1, {7.0}, false), nullptr, CAudioParamChangeContext());
        inst.collector->drainAudioSide();
        CAudioParamLock lock(p, nullptr);
        EXPECT_EQ(p->getStorage().getValue(0, 1, 0), 7.0);
        inst.collector->beginSubBlock();
        inst.env->setProcessing(false);
        e->setHostBridge(nullptr);
    }
}

// A value the host sets on the main side, or any other change made there (a
// program, the interface), after an audio-side write that is still waiting
// for the drain is the later one: the drain keeps it.
TEST_F(HandOver, MainSideHostValueOutlastsAnOlderAudioWrite) {
    CAudioParam* p = percentParam("p.later");
    CAudioExtParam* e = extParam("p.later", "p.later", "1");
    ASSERT_NE(e, nullptr);
    inst.env->setProcessing(true);

    for (bool byHost : {true, false})
        for (bool subBlockFirst : {true, false}) {
            SCOPED_TRACE(std::string(byHost ? "the host's value" : "another change") +
                         (subBlockFirst ? ", audio side took the older write" : ", audio side did not take it"));
            e->setNormalizedOnAudio(0.25);
            if (subBlockFirst) inst.collector->beginSubBlock();
            if (byHost)
                e->setNormalized(0.75);
            else
                p->setValues(numbers(0, 1, {75.0}, false), nullptr, CAudioParamChangeContext());
            inst.collector->drainAudioSide();
            inst.collector->beginSubBlock();
            EXPECT_DOUBLE_EQ(e->getNormalized(), 0.75);
            CAudioParamLock lock(p, nullptr);
            EXPECT_EQ(p->getStorage().getValue(0, 1, 0), 75.0);
            EXPECT_EQ(p->getAudioStorage().getValue(0, 1, 0), 75.0);
        }
    inst.env->setProcessing(false);
}

// The drain hands the host's writes on in the order they were made, whatever
// the order the writers joined in: of two writers of one element, the later
// write is the value that stays, on both sides.
TEST_F(HandOver, DrainTakesHostWritesInTheOrderTheyWereMade) {
    CAudioParam* p = percentParam("p.shared");
    CAudioExtParam* first = extParam("p.first", "p.shared", "1");
    CAudioExtParam* second = extParam("p.second", "p.shared", "1");
    ASSERT_TRUE(first && second);
    inst.env->setProcessing(true);
    const struct {
        CAudioExtParam* earlier;
        CAudioExtParam* later;
    } cases[] = {{first, second}, {second, first}};
    for (const auto& c : cases) {
        c.earlier->setNormalizedOnAudio(0.25);
        c.later->setNormalizedOnAudio(0.75);
        EXPECT_GT(c.later->writeSequence(), c.earlier->writeSequence());
        inst.collector->beginSubBlock();
        inst.collector->drainAudioSide();
        inst.collector->beginSubBlock();
        CAudioParamLock lock(p, nullptr);
        EXPECT_EQ(p->getStorage().getValue(0, 1, 0), 75.0) << (c.later == first ? "first later" : "second later");
        EXPECT_EQ(p->getAudioStorage().getValue(0, 1, 0), 75.0);
    }
    inst.env->setProcessing(false);
}

// While held, a change of the element made by the main side (a program's
// values) neither reaches the host nor the parameter's value; the release
// writes the host's latest value (an audio-side write or a repeat of the
// value held) back into the same list, which leaves the audio copy at it.
TEST_F(HandOver, HeldHostValueOutlastsAMainSideChange) {
    const struct {
        const char* name;
        bool repeat;  // the host sends the value held again before the change
    } cases[] = {{"audio-side write", false}, {"repeated value", true}};
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "p.held" + std::to_string(++count);
        CAudioParam* p = percentParam(name.c_str());
        CAudioExtParam* e = extParam(name, name, "1");
        ASSERT_NE(e, nullptr);
        CRecordingBridge bridge;
        e->setHostBridge(&bridge);
        inst.env->setProcessing(true);
        e->setNormalizedOnAudio(0.25);
        inst.collector->beginSubBlock();
        if (c.repeat) {
            inst.collector->drainAudioSide();
            const uint64_t written = e->writeSequence();
            e->repeatOnAudio(0.25);
            EXPECT_EQ(e->writeSequence(), written);
            EXPECT_GT(e->sentSequence(), written);
        }

        e->holdHostValue();
        CAudioParamChangeList* list = CAudioParamChangeList::create();
        CAudioParamChangeContext context;
        context.collect = list;
        p->setValues(numbers(0, 0, {10, 90, 30}, false), nullptr, context);
        EXPECT_DOUBLE_EQ(e->getNormalized(), 0.25);
        e->releaseHostValue(list);
        inst.collector->queueChangeList(&list);
        if (list) CAudioParamChangeList::destroy(list);
        inst.collector->beginSubBlock();
        inst.collector->drainAudioSide();
        inst.collector->beginSubBlock();
        {
            CAudioParamLock lock(p, nullptr);
            EXPECT_EQ(p->getStorage().getValue(0, 0, 0), 10.0);
            EXPECT_EQ(p->getStorage().getValue(0, 1, 0), 25.0);
            EXPECT_EQ(p->getAudioStorage().getValue(0, 1, 0), 25.0);
        }
        EXPECT_DOUBLE_EQ(e->getNormalized(), 0.25);
        EXPECT_TRUE(bridge.calls.empty());

        // Released: a main-side change reaches the host again.
        p->setValues(numbers(0, 1, {50}, false), nullptr, CAudioParamChangeContext());
        EXPECT_EQ(bridge.calls, (std::vector<std::pair<int32_t, double>>{{0, 0.5}}));
        inst.env->setProcessing(false);
        e->setHostBridge(nullptr);
    }
}

// Value blocks copy and exchange whole: header, groups, items, defaults.
TEST(ValueBlockHandOver, AssignCopiesAndSwapExchanges) {
    auto numberBlock = [](CAudioParamStorage& s) {
        s.reset(2, CAudioParamStorage::kNumber, false, true);
        for (int32_t i = 0; i < 40; ++i) s.storeValue(i % 3, i / 3, 0, i * 0.5);
        s.captureDefaults();
    };
    auto stringBlock = [](CAudioParamStorage& s) {
        s.reset(1, CAudioParamStorage::kString, true, false);
        s.storeValue(0, 0, 0, s.getData().addString(CString("a")));
        s.storeValue(0, 1, 0, s.getData().addString(CString("bee")));
        s.captureDefaults();
    };
    auto emptyBlock = [](CAudioParamStorage&) {};
    const struct {
        const char* name;
        std::function<void(CAudioParamStorage&)> a, b;
    } cases[] = {
        {"numbers and strings", numberBlock, stringBlock},
        {"strings and an invalid block", stringBlock, emptyBlock},
        {"numbers and numbers", numberBlock, numberBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamStorage a, b, refA, refB;
        c.a(a);
        c.b(b);
        c.a(refA);
        c.b(refB);
        CAudioParamStorage copy;
        copy.assign(a);
        EXPECT_EQ(describe(copy), describe(refA));
        a.swap(b);
        EXPECT_EQ(describe(a), describe(refB));
        EXPECT_EQ(describe(b), describe(refA));
        // The copy shares nothing with its source.
        b.clear();
        EXPECT_EQ(describe(copy), describe(refA));
    }
}

}  // namespace
}  // namespace paramtest
