/*
 * Exercises parameter filters, which compute the values of destination parameters from source
 * parameters whenever a source changes. The definition cases split the name lists and create a
 * filter, the count cases call init directly, and the fixture cases bind a source and a
 * destination to one collector and watch the destination's storage while the source changes. The
 * order of calls matters: init resolves the names to parameter records, activate computes the
 * destinations for the first time, and deleting the filter ends the updates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamUndo.h"
#include "ParamSharedTestUtil.h"

using namespace qel;
using paramtest::change;
using paramtest::CInstance;
using paramtest::groupValues;

namespace {

CStringArray names(std::initializer_list<const char*> list) {
    CStringArray a;
    for (const char* n : list) a.addC(n);
    return a;
}

std::vector<std::string> texts(const CStringArray& a) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(paramtest::utf8(a[i]));
    return out;
}

TEST(AudioParamFilterDef, SplitsNamesAndNeedsBothLists) {
    struct Case {
        const char* src;
        const char* dst;
        const char* message;
        std::vector<std::string> srcNames;
    };
    // Empty pieces between commas are dropped but blanks are kept: ",x,,y," gives x and y, while
    // "a, b" gives "a" and " b" with its leading space.
    const Case cases[] = {
        {",,", "d", "No source parameters defined.", {}},
        {"", "d", "No source parameters defined.", {}},
        {"a", ",", "No destination parameters defined.", {}},
        {"a, b", "d", "", {"a", " b"}},
        {",x,,y,", "d", "", {"x", "y"}},
    };
    paramtest::sharedRoot();
    for (const Case& c : cases) {
        CObject* root = new CObject();
        root->initRoot(nullptr);
        CAttrMap attrs;
        // An empty text leaves the attribute out altogether, so "" tests an absent list and ",,"
        // one that is present but holds no names.
        if (*c.src) CAttrMap::setText(attrs.findOrAdd("src"), c.src);
        if (*c.dst) CAttrMap::setText(attrs.findOrAdd("dst"), c.dst);
        CAudioParamFilterDef* def = nullptr;
        const std::string m =
            paramtest::takeMessage(root->createChild(&def, "audio:param-filter-bypass-ms", "f", false, &attrs));
        if (*c.message) {
            EXPECT_NE(m.find(c.message), std::string::npos) << c.src << " / " << c.dst << ": " << m;
        } else {
            EXPECT_EQ(m, "");
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(texts(def->getSrcNames()), c.srcNames);
            // The caller owns the filter that createFilter returns and has to delete it.
            CAudioParamFilter* f = def->createFilter();
            EXPECT_NE(dynamic_cast<CAudioParamFilterBypassMS*>(f), nullptr);
            delete f;
        }
        // The definition is a child of this root, so each case starts with a new tree and can use
        // the name "f" again.
        root->destroy();
    }
}

TEST(AudioParamFilter, InitChecksTheCounts) {
    struct Case {
        int srcs;
        int dsts;
        const char* message;
    };
    // Both ends of the range are covered: 0 is too few, 9 is accepted and 10 is too many. {2, 1}
    // shows that the required count is a minimum and that the two counts may differ.
    const Case cases[] = {
        {0, 1, "Not enough source parameters 0 defined in the param filter (required 1)."},
        {10, 1, "Too many source parameters 10 defined in the param filter."},
        {1, 0, "Not enough destination parameters 0 defined in the param filter (required 1)."},
        {1, 10, "Too many destination parameters 10 defined in the param filter."},
        {2, 1, ""},
        {9, 9, ""},
    };
    // One collector serves all cases, so a name such as "s0" can already have a record when a
    // later case resolves it.
    CInstance inst;
    for (const Case& c : cases) {
        CStringArray src, dst;
        for (int i = 0; i < c.srcs; ++i) src.add(CString(("s" + std::to_string(i)).c_str()));
        for (int i = 0; i < c.dsts; ++i) dst.add(CString(("d" + std::to_string(i)).c_str()));
        CAudioParamFilterBypassGroupSolo f;
        const std::string m = paramtest::takeMessage(f.init(nullptr, inst.collector, src, dst));
        if (*c.message) {
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
        } else {
            EXPECT_EQ(m, "");
            ASSERT_EQ(f.getSrcCount(), c.srcs);
            // Unknown names create their records, in name order.
            for (int i = 0; i < c.srcs; ++i) EXPECT_EQ(f.getSrc(i), inst.collector->findParam(src[i]));
            EXPECT_EQ(f.getDst(0), inst.collector->findParam("d0"));
        }
    }
}

// A source "solo" with two groups and a destination "bypass".
struct FilterFixture : ::testing::Test {
    FilterFixture() {
        paramtest::makeNumberInfo(soloInfo, "p.solo", {{0}, {0}});
        // The filters under test write 0 or 1, so reading the default 7 means that nothing has
        // been written yet.
        paramtest::makeNumberInfo(bypassInfo, "p.bypass", {{7}});
        solo = inst.bind("p.solo", soloInfo);
        // The destination is looked up but not bound: it has no valid storage until a test calls
        // inst.bind, which lets each test choose the moment and the defaults.
        bypass = inst.collector->findParam("p.bypass");
    }
    // Creates and initialises a filter but does not activate it; the caller activates and deletes
    // it. A failing init is reported as a test failure and the pointer is still returned.
    template <class F>
    F* make(std::initializer_list<const char*> src = {"p.solo"},
            std::initializer_list<const char*> dst = {"p.bypass"}) {
        F* f = new F();
        EXPECT_EQ(paramtest::takeAll(f->init(nullptr, inst.collector, names(src), names(dst))), "");
        return f;
    }
    double bypassValue(int32_t g = 0) { return bypass->getStorage().getValue(g, 0, 0); }

    CInstance inst;
    CAudioParamInfo soloInfo, bypassInfo;
    CAudioParam* solo = nullptr;
    CAudioParam* bypass = nullptr;
};

TEST_F(FilterFixture, GroupSoloFollowsTheSoloSwitches) {
    inst.bind("p.bypass", bypassInfo);
    change(solo, 1, 0, {1});
    CAudioParamFilter* f = make<CAudioParamFilterBypassGroupSolo>();
    // init alone writes nothing: the default is still there although group 1 is already soloed.
    EXPECT_EQ(bypassValue(), 7.0);
    f->activate();
    // Activation sets the destination at once.
    EXPECT_EQ(bypassValue(), 0.0);
    // The limit is 0.5. With 0.49 no group counts as soloed and the bypass goes to 1; the 0.5
    // given to group 0 next counts as on and brings it back to 0.
    change(solo, 1, 0, {0.49});
    EXPECT_EQ(bypassValue(), 1.0);
    change(solo, 0, 0, {0.5});
    EXPECT_EQ(bypassValue(), 0.0);
    // Only the first value of a group counts.
    change(solo, 0, 0, {0, 1});
    EXPECT_EQ(bypassValue(), 1.0);
    delete f;
    // A destroyed filter no longer runs.
    change(solo, 1, 0, {1});
    EXPECT_EQ(bypassValue(), 1.0);
}

TEST_F(FilterFixture, UnboundDestinationIsLeftAlone) {
    CAudioParamFilter* f = make<CAudioParamFilterBypassGroupSolo>();
    f->activate();
    change(solo, 0, 0, {1});
    EXPECT_FALSE(bypass->getStorage().isValid());
    inst.bind("p.bypass", bypassInfo);
    // The filter was set up before the destination had storage, yet a source change after the
    // binding reaches it: no group is soloed, so the bypass becomes 1.
    change(solo, 0, 0, {0});
    EXPECT_EQ(bypassValue(), 1.0);
    delete f;
}

TEST_F(FilterFixture, DerivedChangesCarryNoUndoData) {
    // Both parameters get the storable flag, so a destination absent from the undo record is due
    // to the way the filter writes and not to a difference in flags.
    soloInfo.isStorable = true;
    bypassInfo.isStorable = true;
    inst.bind("p.bypass", bypassInfo);
    CAudioParamFilter* f = make<CAudioParamFilterBypassGroupSolo>();
    f->activate();
    CAudioParamUndoData undo;
    CAudioParamChangeContext ctx;
    ctx.undoData = &undo;
    // The fifth argument is the group-ending flag; it is spelled out here only to reach the
    // context behind it.
    change(solo, 0, 0, {1}, true, ctx);
    EXPECT_EQ(bypassValue(), 0.0);
    // Only the source's own change is recorded.
    EXPECT_EQ(undo.params().count(), 1);
    EXPECT_NE(undo.params().find("p.solo"), nullptr);
    delete f;
}

TEST_F(FilterFixture, MidSideFindsRepeatedPositivePairs) {
    struct Case {
        std::vector<double> pairs;
        double bypass;
    };
    // Values are rounded before they are compared: 1.5 and 2.4 both become 2 and make a pair,
    // while 0.4 and 0.2 become 0, which names no pair. A repeated -1 does not count and a lone 3
    // has no partner.
    const Case cases[] = {
        {{1, 0, 1, 2}, 0.0}, {{1, 2, 0, 0}, 1.0}, {{1.5, 2.4}, 0.0}, {{-1, -1}, 1.0}, {{0.4, 0.2}, 1.0}, {{3}, 1.0},
    };
    paramtest::makeNumberInfo(bypassInfo, "p.bypass", {{7}, {7}});
    inst.bind("p.bypass", bypassInfo);
    CAudioParamFilter* f = make<CAudioParamFilterBypassMS>();
    // Activation already writes group 0, whose single 0 completes no pair; that is the 1 checked
    // at the end.
    f->activate();
    for (const Case& c : cases) {
        change(solo, 1, 0, c.pairs);
        EXPECT_EQ(bypassValue(1), c.bypass) << c.pairs[0];
    }
    // Group 0 was not touched by changes of group 1.
    EXPECT_EQ(bypassValue(0), 1.0);
    delete f;
}

// The pair table of one group decides the switch: a pair number is complete
// when two or more elements name it.
TEST_F(FilterFixture, MidSideNeedsACompletePair) {
    struct Case {
        std::vector<double> pairs;
        double bypass;
    };
    // The two elements of pair 3 need not be neighbours, and a third 1 does not spoil a complete
    // pair. 2.5 and 3.4 both round to 3, so halves go up; -2 and -2.2 meet at -2, which is not a
    // pair number.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 1.0},   {{1, 1, 0, 0, 0, 0, 0, 0}, 0.0},
        {{1, 2, 0, 0, 0, 0, 0, 0}, 1.0},   {{1, 1, 1, 0, 0, 0, 0, 0}, 0.0},
        {{0, 0, 3, 0, 0, 3, 0, 0}, 0.0},   {{-1, -1, 0, 0, 0, 0, 0, 0}, 1.0},
        {{-2, -2.2, 0.2, 0.4, 0, 0}, 1.0}, {{2.5, 3.4}, 0.0},
    };
    inst.bind("p.bypass", bypassInfo);
    CAudioParamFilter* f = make<CAudioParamFilterBypassMS>();
    f->activate();
    for (const Case& c : cases) {
        change(solo, 0, 0, c.pairs);
        EXPECT_EQ(bypassValue(0), c.bypass) << ::testing::PrintToString(c.pairs);
    }
    delete f;
}

// A group without elements counts no pair, whatever the defaults hold.
TEST_F(FilterFixture, MidSideEmptyGroupCountsNothing) {
    CAudioParamInfo pairsInfo;
    paramtest::makeNumberInfo(pairsInfo, "p.pairs", {{1, 1}});
    CAudioParam* pairs = inst.bind("p.pairs", pairsInfo);
    inst.bind("p.bypass", bypassInfo);
    CAudioParamFilter* f = make<CAudioParamFilterBypassMS>({"p.pairs"});
    f->activate();
    EXPECT_EQ(bypassValue(0), 0.0);  // the default pairs are complete
    // An empty list that starts at element 0 and ends the group shrinks the group to no elements.
    change(pairs, 0, 0, {});
    ASSERT_EQ(pairs->getStorage().getElementCount(0), 0);
    EXPECT_EQ(bypassValue(0), 1.0);
    delete f;
}

// A whole-block change of the source is written as a whole-block change: the
// destination becomes one group holding the switch, which is also its default.
TEST_F(FilterFixture, MidSideWholeBlockChangeStaysWhole) {
    paramtest::makeNumberInfo(bypassInfo, "p.bypass", {{7}, {7}});
    inst.bind("p.bypass", bypassInfo);
    CAudioParamFilter* f = make<CAudioParamFilterBypassMS>();
    f->activate();
    change(solo, 1, 0, {4, 4});
    ASSERT_EQ(bypass->getStorage().getGroupCount(), 2);
    EXPECT_EQ(bypassValue(1), 0.0);
    // kWholeBlock in place of a group number replaces all groups at once. Pair 2 is complete in
    // {2, 2, 0}, so the switch is 0.
    change(solo, CAudioParamUpdate::kWholeBlock, 0, {2, 2, 0});
    const CAudioParamStorage& s = bypass->getStorage();
    EXPECT_EQ(s.getGroupCount(), 1);
    EXPECT_EQ(groupValues(s, 0), (std::vector<double>{0.0}));
    ASSERT_EQ(s.getDefaultCount(), 1);
    EXPECT_EQ(s.getDefaults()[0], 0.0);
    delete f;
}

// A filter that only computes: destination 0 gets twice the first source.
class CDoubling : public CAudioParamFilter {
public:
    int32_t getSrcParamCount() const override { return 1; }
    int32_t getDstParamCount() const override { return 1; }
    int32_t computeValues(CAudioParamFilterRecord* srcs, int32_t, int32_t group, int32_t element, double* out,
                          int32_t) override {
        const CAudioParamStorage& s = *srcs[0].storage;
        // An element beyond the end of the source gives -1, which would show up in the results if
        // the default apply asked for one element too many.
        out[0] = element < s.getElementCount(group) ? 2 * s.getValue(group, element, 0) : -1;
        return 1;
    }
};

TEST_F(FilterFixture, DefaultApplyFillsFromComputeValues) {
    // The destination starts with four elements and the source gets three, so the result also
    // shows that the group is cut to the source's length.
    paramtest::makeNumberInfo(bypassInfo, "p.bypass", {{7, 8, 9, 10}});
    inst.bind("p.bypass", bypassInfo);
    CAudioParamInfo otherInfo;
    paramtest::makeNumberInfo(otherInfo, "p.other", {{0}});
    CAudioParam* other = inst.bind("p.other", otherInfo);
    CAudioParamFilter* f = make<CDoubling>({"p.solo"}, {"p.bypass", "p.other"});
    f->activate();
    change(solo, 0, 0, {1, 2, 3});
    EXPECT_EQ(groupValues(bypass->getStorage(), 0), (std::vector<double>{2, 4, 6}));
    // The second destination keeps its own value, or its default row.
    EXPECT_EQ(groupValues(other->getStorage(), 0), (std::vector<double>{0, 0, 0}));
    // Without the group-ending flag only the changed range is written.
    change(solo, 0, 1, {5}, false);
    // Element 1 becomes 2 * 5 = 10, while elements 0 and 2 keep the results of the change before.
    EXPECT_EQ(groupValues(bypass->getStorage(), 0), (std::vector<double>{2, 10, 6}));
    delete f;
}

}  // namespace
