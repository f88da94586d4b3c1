// Host-visible parameters: binding, value mapping in both directions, the
// reports to the host and the list's numbering.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CAttrMap.h"
#include "ParamSharedTestUtil.h"

namespace paramtest {
namespace {

// Counts the collector's notifications of one record.
struct CChangeCounter : CUpdateListener {
    // The update is copied during the notification, so a test can inspect it after the change has
    // returned. The cast is unchecked: this listener may only be registered where the records are
    // CAudioParamNotifyRecord.
    void update(const CUpdateRecord* record) override {
        const auto* r = static_cast<const CAudioParamNotifyRecord*>(record);
        changes.push_back(*r->update);
    }
    // One entry per notification, in order of arrival, so the size tells whether a write was split
    // into several changes.
    std::vector<CAudioParamUpdate> changes;
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each test gets its own instance; objects under test are created through the tree with text
// attributes, then driven from either side: setNormalized for the host, change() for the
// interface.
class ExtParamTest : public ::testing::Test {
protected:
    // An "audio:ext-param" under `owner` (the root when null), initialised;
    // the error text in `err`.
    CAudioExtParam* make(const Attrs& attrs, std::string* err = nullptr, CObject* owner = nullptr) {
        CAttrMap map;
        for (const auto& a : attrs) CAttrMap::setText(map.findOrAdd(a.first), a.second);
        CAudioExtParam* p = nullptr;
        // The running number gives every object its own name (x1, x2, ...), so one test can create
        // several under the same owner.
        const std::string e = takeMessage(
            (owner ? owner : inst.root)
                ->createChild(&p, "audio:ext-param", CString(("x" + std::to_string(++count)).c_str()), false, &map));
        // With `err` given, the caller judges the outcome and an empty text means accepted.
        // Without it, any creation error fails the test here.
        if (err)
            *err = e;
        else
            EXPECT_EQ(e, "");
        return p;
    }
    // Element and group are passed as attribute text. The name "Test" is within the length limit,
    // and a creation error fails the test because no `err` is handed on.
    CAudioExtParam* bound(const char* paramName, const char* element = "0", const char* group = "0") {
        return make({{"param-collector", "param-collector"},
                     {"ext-name", "Test"},
                     {"param-name", paramName},
                     {"group", group},
                     {"element-index", element}});
    }
    CAudioParam* param(const char* name) { return inst.collector->findParam(name); }

    CInstance inst;
    int count = 0;
};

TEST_F(ExtParamTest, InitChecksNameAndCollector) {
    const struct {
        const char* name;
        const char* collector;
        // "*" accepts any non-empty error; other texts must match exactly. The limit lies between
        // "Meterin" (7 characters, accepted) and "Meterin8" (8, refused); the empty name is
        // refused with the same message.
        const char* error;  // empty: accepted
    } cases[] = {
        {"Meterin", "param-collector", ""},
        {"M", "param-collector", ""},
        {"Meterin8", "param-collector", "Externalized parameter name 'Meterin8' is too long"},
        {"", "param-collector", "Externalized parameter name '' is too long"},
        {"Bypass", "env", "*"},
        {"Bypass", "no-such-object", "*"},
        {"Bypass", nullptr, "*"},
    };
    for (const auto& c : cases) {
        Attrs attrs{{"ext-name", c.name}, {"param-name", "p.mix"}};
        // A null collector leaves the attribute out altogether, which is a different case from
        // naming an object that is not there.
        if (c.collector) attrs.push_back({"param-collector", c.collector});
        std::string err;
        CAudioExtParam* p = make(attrs, &err);
        if (std::string(c.error) == "*")
            EXPECT_NE(err, "") << c.name << " " << (c.collector ? c.collector : "(none)");
        else
            EXPECT_EQ(err, c.error) << c.name;
        if (err.empty()) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(utf8(p->getExtName()), c.name);
            EXPECT_EQ(p->getParam(), param("p.mix"));
        }
    }
    // A refused object does not listen to the collector.
    EXPECT_EQ(inst.collector->listenerCount(int64_t(reinterpret_cast<uintptr_t>(param("p.mix")))), 2);
}

// Host values go through the converter to the element and back.
TEST_F(ExtParamTest, SetNormalizedClampsAndConverts) {
    inst.bind("p.mix", paramInfo("mix"));
    inst.bind("p.groupsel", paramInfo("groupsel"));
    const struct {
        const char* param;
        double x;
        double normalized;
        double plain;
    } cases[] = {
        {"p.mix", 0.25, 0.25, 0.25},   {"p.mix", 1.5, 1.0, 1.0},      {"p.mix", -0.2, 0.0, 0.0},
        {"p.groupsel", 0.5, 0.5, 4.0}, {"p.groupsel", 1.0, 1.0, 7.0}, {"p.groupsel", 0.3, 0.3, 2.0},
    };
    // The normalised value stays as the host sent it, after clamping, even where the element is
    // stepped. The groupsel figures fit a range of 0 to 7 rounded to whole steps: 0.3 * 7 = 2.1
    // gives 2, and 0.5 * 7 = 3.5 gives 4, yet getNormalized() still returns 0.3 and 0.5.
    for (const auto& c : cases) {
        CAudioExtParam* e = bound(c.param);
        e->setNormalized(c.x);
        EXPECT_DOUBLE_EQ(e->getNormalized(), c.normalized) << c.param << " " << c.x;
        EXPECT_DOUBLE_EQ(param(c.param)->getStorage().getValue(0, 0, 0), c.plain) << c.param << " " << c.x;
        // The text of a value reads back as that value.
        const CAudioParamInfo& info = *param(c.param)->getInfo();
        // The expectation is computed from the plain value, not from c.x, because the text carries
        // the rounded or clamped value: for groupsel 0.3 it is the position of 2, not 0.3 itself.
        EXPECT_NEAR(e->parseNormalized(e->formatNormalized(c.x)),
                    info.getConverter(0)->plainToNormalized(info, 0, c.plain), 1e-9)
            << c.param << " " << c.x;
        // Formatting has to clamp as setNormalized does: the text for 1.5 equals that of the
        // current value 1.0.
        EXPECT_EQ(utf8(e->formatNormalized(c.x)), utf8(e->formatCurrent())) << c.param << " " << c.x;
    }
}

// An interface value of the element becomes the normalised value, both at
// init and on a change.
TEST_F(ExtParamTest, ElementValueReachesNormalized) {
    CAudioParam* p = inst.bind("p.mix", paramInfo("mix"));
    change(p, 0, 0, {0.4});
    // Created after 0.4 was stored, so that value can only come from init; 0.75 below must arrive
    // through the change notification.
    CAudioExtParam* e = bound("p.mix");
    EXPECT_DOUBLE_EQ(e->getNormalized(), 0.4);
    change(p, 0, 0, {0.75});
    EXPECT_DOUBLE_EQ(e->getNormalized(), 0.75);
}

TEST_F(ExtParamTest, WriteBeyondGroupFillsDefaultsInOneChange) {
    CAudioParamInfo info;
    makeNumberInfo(info, "gap", {{10, 11, 12, 13}});
    info.converters.add(converter("percent"));
    info.minValues.add(0.0);
    info.maxValues.add(100.0);
    CAudioParam* p = inst.bind("p.gap", info);
    // Only element 0 is stored, while the host will write element 3. Elements 1 and 2 must then
    // take their defaults 11 and 12, and 0.5 of the range 0 to 100 becomes 50.
    change(p, 0, 0, {30.0});
    CAudioExtParam* e = bound("p.gap", "3");
    CChangeCounter counter;
    counter.listen(inst.collector, p);
    e->setNormalized(0.5);
    EXPECT_EQ(groupValues(p->getStorage(), 0), (std::vector<double>{30, 11, 12, 50}));
    ASSERT_EQ(counter.changes.size(), 1u);
    // The single change starts at the first element that was missing and covers 1 to 3, fillers
    // included; element 0 keeps its 30 and is not part of it.
    EXPECT_EQ(counter.changes[0].first, 1);
    EXPECT_EQ(counter.changes[0].count, 3);
    // Stops listening before the local counter goes out of scope, since the collector belongs to
    // the fixture and lives longer.
    counter.listen(nullptr, nullptr);
}

// The default, and the text that does not parse, are the element's default;
// past the defaults the first one.
TEST_F(ExtParamTest, DefaultsOfTheElement) {
    CAudioParamInfo info;
    makeNumberInfo(info, "defs", {{10, 20, 30}});
    info.converters.add(converter("percent"));
    info.minValues.add(0.0);
    info.maxValues.add(100.0);
    CAudioParam* p = inst.bind("p.defs", info);
    // The current values differ from every default, so a result taken from the storage would show
    // up as 0.9.
    change(p, 0, 0, {90.0, 90.0, 90.0});
    const struct {
        const char* element;
        // In the range 0 to 100, default 10 gives 0.1 and 30 gives 0.3. Element 7 lies past the
        // three defaults and falls back to the first, 0.1.
        double expected;
    } cases[] = {{"0", 0.1}, {"2", 0.3}, {"7", 0.1}};
    for (const auto& c : cases) {
        CAudioExtParam* e = bound("p.defs", c.element);
        EXPECT_DOUBLE_EQ(e->getDefaultNormalized(), c.expected) << c.element;
        EXPECT_DOUBLE_EQ(e->parseNormalized("not a number"), c.expected) << c.element;
        EXPECT_EQ(utf8(e->getUnits()), "%");
    }
}

// Without a definition there is nothing to convert with: texts are empty and even a numeric text
// parses to the fixed default 0.5. A host write is still clamped and remembered, but the
// parameter's storage stays invalid.
TEST_F(ExtParamTest, WithoutDefinitionOnlyNormalizedChanges) {
    CAudioExtParam* e = bound("p.undefined");
    EXPECT_DOUBLE_EQ(e->getNormalized(), 0.0);
    EXPECT_DOUBLE_EQ(e->getDefaultNormalized(), 0.5);
    EXPECT_DOUBLE_EQ(e->parseNormalized("1"), 0.5);
    EXPECT_EQ(utf8(e->getUnits()), "");
    EXPECT_EQ(utf8(e->formatNormalized(0.3)), "");
    e->setNormalized(1.5);
    EXPECT_DOUBLE_EQ(e->getNormalized(), 1.0);
    EXPECT_FALSE(param("p.undefined")->getStorage().isValid());
}

// Which changes of the parameter are reported to the host.
TEST_F(ExtParamTest, ChangesReachTheHostUnlessTheHostMadeThem) {
    CAudioParam* p = inst.bind("p.mix", paramInfo("mix"));
    // Fills both groups with three elements first, before the bridge is attached, so the cases
    // below overwrite existing values.
    change(p, 0, 0, {0, 0, 0});
    change(p, 1, 0, {0, 0, 0});
    CAudioExtParam* e = bound("p.mix", "1", "0");
    CRecordingBridge bridge;
    e->setHostIndex(5);
    e->setHostBridge(&bridge);
    const double whole[] = {0.6, 0.7};
    const struct {
        const char* what;
        int32_t group;
        int32_t first;
        std::vector<double> values;
        // Pairs of host index and normalised value. The range case starts at element 0, so element
        // 1 receives its second value, 0.3.
        std::vector<std::pair<int32_t, double>> expected;
    } cases[] = {
        {"the element", 0, 1, {0.2}, {{5, 0.2}}},
        {"a range holding it", 0, 0, {0.1, 0.3, 0.2}, {{5, 0.3}}},
        {"another element", 0, 2, {0.4}, {}},
        {"another group", 1, 1, {0.4}, {}},
    };
    for (const auto& c : cases) {
        bridge.calls.clear();
        change(p, c.group, c.first, c.values, false);
        EXPECT_EQ(bridge.calls, c.expected) << c.what;
    }

    bridge.calls.clear();
    // This write does change the parameter, but it came from the host and must not be echoed back.
    e->setNormalized(0.9);
    EXPECT_TRUE(bridge.calls.empty()) << "host write";

    // A whole-parameter change is always reported; group 0 becomes the new
    // defaults, element 1 reads 0.7.
    bridge.calls.clear();
    CAudioParamUpdate u;
    u.group = CAudioParamUpdate::kWholeBlock;
    u.count = 2;
    u.elementSize = 1;
    u.values = whole;
    p->setValues(u, nullptr, CAudioParamChangeContext());
    EXPECT_EQ(bridge.calls, (std::vector<std::pair<int32_t, double>>{{5, 0.7}})) << "whole parameter";

    // Inside an outer lock the report waits for its release.
    bridge.calls.clear();
    {
        // The lock is held until the closing brace; the report is checked empty inside and present
        // right after.
        CAudioParamLock lock(p, nullptr);
        change(p, 0, 1, {0.1}, false);
        EXPECT_TRUE(bridge.calls.empty());
    }
    EXPECT_EQ(bridge.calls, (std::vector<std::pair<int32_t, double>>{{5, 0.1}}));

    // Gone from the tree, it hears nothing.
    e->detachAll();
    // Cleared after detaching, so only a report caused by the change below could fail the check.
    bridge.calls.clear();
    change(p, 0, 1, {0.5}, false);
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(ExtParamTest, ListNumbersItsParametersInOrder) {
    CAudioExtParamList* list = nullptr;
    ASSERT_EQ(takeAll(inst.root->createChild(&list, "audio:ext-param-list", "ext-param-list", false)), "");
    std::vector<CAudioExtParam*> made;
    for (int i = 0; i < 3; ++i) {
        made.push_back(
            make({{"param-collector", "param-collector"}, {"ext-name", "P"}, {"param-name", "p.a"}}, nullptr, list));
        if (i == 0) {
            // Another kind of child is kept but not numbered.
            CObject* other = nullptr;
            // Placed between the first and second parameter, so an index taken from the child
            // position would be off by one from there on.
            ASSERT_EQ(takeAll(list->createChild(&other, "core:object", "other", false)), "");
        }
    }
    ASSERT_EQ(list->getCount(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(list->getItem(i), made[size_t(i)]) << i;
    EXPECT_EQ(list->getItem(3), nullptr);
    EXPECT_EQ(list->getItem(-1), nullptr);

    // Removing the middle one closes the gap: made[2] moves from index 2 to 1. Its own pointer
    // must not be used afterwards.
    made[1]->destroy();
    ASSERT_EQ(list->getCount(), 2);
    EXPECT_EQ(list->getItem(0), made[0]);
    EXPECT_EQ(list->getItem(1), made[2]);
}

}  // namespace
}  // namespace paramtest
