// The view area record: tree links, variables, setters and their queued
// work, scaling of lengths and the dump lines.
#include "UI/CViewArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "UI/AreaTestUtil.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::CLogCapture;

using areatest::destroyTree;
using areatest::inList;
using areatest::listCount;

namespace {

using ListKind = CViewAreaEngine::ListKind;

// Empties the pending lists, as a finished run would.
void drain(CViewAreaEngine* engine) {
    // Creating areas queues their parents for rebuild, so each list kind is detached and released
    // here. Without this, later listCount checks would also count work left over from the setup.
    for (int32_t k = 0; k < CViewAreaEngine::kListCount; ++k)
        CViewAreaEngine::releaseList(engine->detachList(static_cast<ListKind>(k)));
}

// root -> container -> child, pending lists empty.
struct Tree {
    // The flag reaches the container alone; root and child are plain in either case. Draining has
    // to come last, since each child created before it queues its parent for rebuild.
    explicit Tree(bool scrollable = false) {
        root = new CViewArea(nullptr, nullptr, false);
        container = new CViewArea(nullptr, root, scrollable);
        child = new CViewArea(nullptr, container, false);
        engine = root->engine;
        drain(engine);
    }
    // The three areas are raw heap pointers tied together by parent links, so they go together
    // through the root. Pointers taken from a Tree must not outlive it.
    ~Tree() { destroyTree(root); }
    // Maps the numbers used in the case tables to areas: 0 is the root, 1 the container, and any
    // other number gives the child.
    CViewArea* at(int32_t i) const { return i == 0 ? root : i == 1 ? container : child; }

    CViewArea* root;
    CViewArea* container;
    CViewArea* child;
    CViewAreaEngine* engine;
};

}  // namespace

// An area built without a parent is a root: it points to itself as root, takes full placement and
// holds the engine and scale that its descendants share.
TEST(CViewAreaTest, RootOwnsEngineScaleAndTreeVariables) {
    CViewArea root(nullptr, nullptr, false);
    EXPECT_TRUE(root.isRoot());
    EXPECT_EQ(root.root, &root);
    EXPECT_EQ(root.placement, kPlaceFull);
    EXPECT_TRUE(root.isVisible);
    ASSERT_NE(root.engine, nullptr);
    ASSERT_NE(root.scale, nullptr);
    EXPECT_EQ(root.scale->pixelScale, 1.0);
    EXPECT_EQ(root.scale->invPixelScale, 1.0);
    EXPECT_EQ(root.scale->totalScale, 1.0);
    EXPECT_EQ(root.scale->invTotalScale, 1.0);
    // TotalScale and PixelScale come first, then the 25 area variables.
    EXPECT_EQ(root.totalScaleVariable, 0);
    EXPECT_EQ(root.pixelScaleVariable, 1);
    EXPECT_EQ(root.totalScale(), 1.0);
    EXPECT_EQ(root.pixelScale(), 1.0);
    // On a lone root the count is 2 + 25 = 27, the two scale variables plus one set of plain area
    // variables.
    EXPECT_EQ(root.engine->liveVariableCount(), 2 + kAreaPlainVarCount);
    // Ids are handed out in order, so with 0 and 1 taken by the scales, area variable i has id 2 +
    // i. The values entry must match what the engine returns for the same id.
    for (int32_t i = 0; i < kAreaPlainVarCount; ++i) {
        EXPECT_EQ(root.variables[i], 2 + i);
        EXPECT_EQ(root.engine->owner(root.variables[i]), &root);
        EXPECT_EQ(root.values[i], root.engine->valueRef(root.variables[i]));
    }
    // Scroll variables are missing and read 0.
    for (int32_t i = kAreaPlainVarCount; i < kAreaVarCount; ++i) {
        EXPECT_EQ(root.variables[i], -1);
        // value() has to cope with the id -1 and give 0, so callers can read scroll values without
        // first asking whether the area scrolls.
        EXPECT_EQ(root.value(i), 0.0);
    }
    EXPECT_EQ(root.value(kAreaMaxWidth), CViewArea::kDefaultMax);
    EXPECT_EQ(root.value(kAreaMaxHeight), CViewArea::kDefaultMax);
    EXPECT_EQ(root.maxWidthKind, kSizeNumber);
    EXPECT_EQ(root.minWidthKind, kSizeNone);
    EXPECT_EQ(root.minRatioX, 1e-4);
    EXPECT_TRUE(root.isCompactWidthAuto);
    EXPECT_TRUE(root.isCompactHeightAuto);
}

TEST(CViewAreaTest, ScrollableAreaHasScrollVariablesWithFullRatios) {
    CViewArea root(nullptr, nullptr, false);
    CViewArea* area = new CViewArea(nullptr, &root, true);
    // The total is the root's 2 + kAreaPlainVarCount plus a full kAreaVarCount for the scrollable
    // child. The child adds no scale variables, because those belong to the tree.
    EXPECT_EQ(root.engine->liveVariableCount(), 2 + kAreaPlainVarCount + kAreaVarCount);
    for (int32_t i = 0; i < kAreaVarCount; ++i) EXPECT_TRUE(root.engine->isVariable(area->variables[i])) << i;
    // A ratio of 1 with an offset of 0 is the starting state, unlike the 0 that a plain area
    // reports for a missing ratio.
    EXPECT_EQ(area->value(kAreaRatioX), 1.0);
    EXPECT_EQ(area->value(kAreaRatioY), 1.0);
    EXPECT_EQ(area->value(kAreaOffsetX), 0.0);
    // The child uses the engine of the root, which is a local here, so it has to be deleted before
    // the root leaves scope.
    delete area;
}

TEST(CViewAreaTest, ChildrenShareTheTreeAndLinkInCreationOrder) {
    CViewArea root(nullptr, nullptr, true);
    drain(root.engine);
    CViewArea* a = new CViewArea(nullptr, &root, false);
    CViewArea* b = new CViewArea(nullptr, &root, false);
    CViewArea* c = new CViewArea(nullptr, b, false);

    // Several new children queue their parent once.
    EXPECT_EQ(listCount(root.engine, CViewAreaEngine::kListRebuild), 2);
    EXPECT_TRUE(inList(root.engine, CViewAreaEngine::kListRebuild, &root));
    EXPECT_TRUE(inList(root.engine, CViewAreaEngine::kListRebuild, b));

    ASSERT_EQ(root.childCount(), 2);
    EXPECT_EQ(root.child(0), a);
    EXPECT_EQ(root.child(1), b);
    EXPECT_EQ(b->indexInParent(), 1);
    EXPECT_EQ(root.indexInParent(), -1);
    // Everything tree-wide is shared and not made anew: engine, scale and the scale variables are
    // the root's own, while the area variables belong to each area.
    for (CViewArea* area : {a, b, c}) {
        EXPECT_EQ(area->root, &root);
        EXPECT_EQ(area->engine, root.engine);
        EXPECT_EQ(area->scale, root.scale);
        EXPECT_EQ(area->totalScaleVariable, root.totalScaleVariable);
        EXPECT_EQ(area->pixelScaleValue, root.pixelScaleValue);
        EXPECT_EQ(area->placement, kPlaceNone);
        EXPECT_EQ(root.engine->owner(area->variables[kAreaWidth]), area);
    }
    EXPECT_EQ(c->parent, b);

    // Removing the first child moves the second up and queues the parent.
    drain(root.engine);
    // After the delete, b moves from index 1 to 0. The lists were drained just before, so the
    // root's rebuild entry can come from this removal alone.
    delete a;
    ASSERT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0), b);
    EXPECT_TRUE(inList(root.engine, CViewAreaEngine::kListRebuild, &root));
    // b still has the child c, so the whole subtree is destroyed and not just b.
    destroyTree(b);
    EXPECT_EQ(root.childCount(), 0);
}

TEST(CViewAreaTest, NewChildCopiesScrollerAndVisibilityOfItsParent) {
    CViewArea root(nullptr, nullptr, true);
    // The root is scrollable so that the scroller placement is accepted. Both setters run before
    // inner is created, because the test is about what a child takes over at construction.
    CViewArea* scroller = new CViewArea(nullptr, &root, false);
    scroller->setPlacement(kPlaceScrollerV);
    scroller->setOwnVisible(false);
    CViewArea* inner = new CViewArea(nullptr, scroller, false);
    EXPECT_TRUE(inner->isScroller);
    EXPECT_FALSE(inner->isVisible);
    // Visibility is held in two flags: isVisible includes the ancestors, isOwnVisible is the
    // area's own wish. The hidden parent clears the first and leaves the second set.
    EXPECT_TRUE(inner->isOwnVisible);
    destroyTree(scroller);
}

TEST(CViewAreaTest, DestroyingSubtreeFreesItsVariablesAndLeavesTheLists) {
    CViewArea root(nullptr, nullptr, false);
    CViewAreaEngine* engine = root.engine;
    // Later counts are compared with this one, so the root's own variables drop out of the sums.
    const int32_t base = engine->liveVariableCount();
    CViewArea* container = new CViewArea(nullptr, &root, true);
    CViewArea* leaf1 = new CViewArea(nullptr, container, false);
    CViewArea* leaf2 = new CViewArea(nullptr, container, false);
    // An inline row holds four variables of its own.
    CViewAreaRow row{};
    // The ids are filled in before the row is added, so that the stored row carries them. Deleting
    // the container must give back these four variables as well, which the final count checks.
    for (int32_t i = 0; i < CViewAreaRow::kVarCount; ++i)
        row.variables[i] = engine->newVariable(container, &row.values[i]);
    container->rows.add(row);
    // The container scrolls and holds kAreaVarCount variables, the two leaves hold
    // kAreaPlainVarCount each, and the row adds its 4.
    EXPECT_EQ(engine->liveVariableCount(), base + kAreaVarCount + 2 * kAreaPlainVarCount + 4);

    // leaf1 waits in a detached update list, leaf2 in the current one.
    drain(engine);
    engine->queueUpdate(leaf1);
    CViewAreaList* detached = engine->detachList(CViewAreaEngine::kListUpdate);
    // This sets up the state of a running update: the list is no longer the engine's, and the mark
    // on leaf1 names the list that still holds it. Deleting leaf1 must take it out of there too,
    // or the run would reach a dead area.
    leaf1->inUpdateRun = detached;
    engine->queueUpdate(leaf2);
    // leaf2 sits in the update, idle and dirty lists at the same time, and one delete has to clear
    // all three.
    engine->queueIdleUpdate(leaf2);
    engine->queueDirty(leaf2);

    delete leaf1;
    EXPECT_EQ(detached->indexOf(leaf1), -1);
    delete leaf2;
    EXPECT_FALSE(inList(engine, CViewAreaEngine::kListUpdate, leaf2));
    EXPECT_FALSE(inList(engine, CViewAreaEngine::kListIdle, leaf2));
    EXPECT_FALSE(inList(engine, CViewAreaEngine::kListDirty, leaf2));
    // Both leaves' variables are gone, while the 4 of the row stay, since they belong to the
    // container.
    EXPECT_EQ(engine->liveVariableCount(), base + kAreaVarCount + 4);
    delete container;
    EXPECT_EQ(engine->liveVariableCount(), base);
    EXPECT_TRUE(inList(engine, CViewAreaEngine::kListRebuild, &root));
    // Detaching handed the list to the test, so the test has to release it.
    CViewAreaEngine::releaseList(detached);
}

// Changes that affect how a parent arranges its children queue the parent for rebuild, and changes
// to an area's own lengths queue that area for update. Setting an equal value queues nothing, and
// neither does a scroll setter on an area without scroll variables.
TEST(CViewAreaTest, SettersQueueTheRightAreas) {
    using Op = std::function<void(Tree&)>;
    using V = std::vector<int32_t>;  // 0 root, 1 container, 2 child
    // One setter call, or a few, with the exact areas expected in each list. An empty vector means
    // the list must stay empty.
    struct Case {
        const char* name;
        Op op;
        V rebuild;
        V update;
    };
    const Case cases[] = {
        {"alignment-h changed", [](Tree& t) { t.child->setAlignmentH(1); }, {1}, {}},
        {"alignment-h equal", [](Tree& t) { t.child->setAlignmentH(0); }, {}, {}},
        {"alignment-v changed", [](Tree& t) { t.child->setAlignmentV(-1); }, {1}, {}},
        {"alignment-v equal", [](Tree& t) { t.child->setAlignmentV(0); }, {}, {}},
        {"alignment of the root", [](Tree& t) { t.root->setAlignmentH(1); }, {}, {}},
        {"inline alignment-h", [](Tree& t) { t.container->setInlineAlignmentH(1); }, {1}, {}},
        {"inline alignment-v", [](Tree& t) { t.container->setInlineAlignmentV(1); }, {1}, {}},
        {"inline vertical", [](Tree& t) { t.container->setInlineVertical(true); }, {1}, {}},
        {"new inline row", [](Tree& t) { t.child->setNewInlineRow(true); }, {1}, {}},
        {"placement", [](Tree& t) { t.child->setPlacement(kPlaceTop); }, {1}, {}},
        {"placement of the root", [](Tree& t) { t.root->setPlacement(kPlaceTop); }, {}, {}},
        {"parent in a rebuild run",
         [](Tree& t) {
             // A non-null inRebuildRun marks the container as being rebuilt right now. While it is
             // set, neither the child's setters nor the container's own may queue it again.
             CViewAreaList running;
             t.container->inRebuildRun = &running;
             t.child->setPlacement(kPlaceTop);
             t.child->setAlignmentH(1);
             t.container->setInlineVertical(true);
             // The mark points to a local list, so it has to be cleared before that list dies and
             // the tree is destroyed.
             t.container->inRebuildRun = nullptr;
         },
         {},
         {}},
        {"spread changed", [](Tree& t) { t.child->setSpreadLeft(2.0); }, {}, {2}},
        {"spread equal", [](Tree& t) { t.child->setSpreadTop(0.0); }, {}, {}},
        {"unclip level", [](Tree& t) { t.child->setUnclipLevel(0); }, {}, {2}},
        {"inner border changed", [](Tree& t) { t.child->setMetric5(3.0); }, {}, {2}},
        {"outer border equal", [](Tree& t) { t.child->setMetric9(0.0); }, {}, {}},
        {"compact width", [](Tree& t) { t.child->setCompactWidth(10.0); }, {}, {2}},
        {"hidden", [](Tree& t) { t.child->setOwnVisible(false); }, {1}, {}},
        {"shown while visible", [](Tree& t) { t.child->setOwnVisible(true); }, {}, {}},
        {"root hidden", [](Tree& t) { t.root->setOwnVisible(false); }, {}, {}},
        {"offset of a plain area", [](Tree& t) { t.child->setOffsetX(0.5); }, {}, {}},
        {"ratio of a plain area", [](Tree& t) { t.child->setRatioY(0.5); }, {}, {}},
        {"scroller of a plain area", [](Tree& t) { t.child->setScrollerWidth(12.0); }, {}, {}},
        {"scale unchanged", [](Tree& t) { t.child->setScale(1.0, 1.0); }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh, drained tree for each case keeps entries and changed values of one case out of
        // the next.
        Tree t;
        c.op(t);
        // The count together with the membership checks pins down the whole list: nothing expected
        // is missing and nothing extra was queued.
        EXPECT_EQ(listCount(t.engine, CViewAreaEngine::kListRebuild), int32_t(c.rebuild.size()));
        for (int32_t i : c.rebuild) EXPECT_TRUE(inList(t.engine, CViewAreaEngine::kListRebuild, t.at(i))) << i;
        EXPECT_EQ(listCount(t.engine, CViewAreaEngine::kListUpdate), int32_t(c.update.size()));
        for (int32_t i : c.update) EXPECT_TRUE(inList(t.engine, CViewAreaEngine::kListUpdate, t.at(i))) << i;
    }
}

TEST(CViewAreaTest, UnclipLevelForcesTheNextNotification) {
    Tree t;
    // A level other than the default must be stored and must also set forceNotify, a flag that the
    // queue checks of the table do not cover.
    t.child->setUnclipLevel(-2);
    EXPECT_EQ(t.child->unclipLevel, -2);
    EXPECT_TRUE(t.child->forceNotify);
}

TEST(CViewAreaTest, ScrollSettersActOnScrollableAreas) {
    // Passing true makes the container scrollable, so the setters that do nothing on a plain area
    // take effect here.
    Tree t(true);
    CViewArea* a = t.container;
    a->setOffsetX(0.25);
    a->setOffsetY(0.75);
    a->setScrollerWidth(12.0);
    // Scroller sizes are rounded to whole pixels: at scale 1, 7.4 is stored as 7, whereas the
    // offsets above keep their fractions.
    a->setScrollerHeight(7.4);
    EXPECT_EQ(a->value(kAreaOffsetX), 0.25);
    EXPECT_EQ(a->value(kAreaOffsetY), 0.75);
    EXPECT_EQ(a->value(kAreaScrollerWidth), 12.0);
    EXPECT_EQ(a->value(kAreaScrollerHeight), 7.0);
    EXPECT_TRUE(inList(t.engine, CViewAreaEngine::kListUpdate, a));

    a->setRatioX(0.5);
    EXPECT_EQ(a->value(kAreaRatioX), 0.5);
    // The minimum bounds later ratios only.
    a->setMinRatioX(0.8);
    EXPECT_EQ(a->value(kAreaRatioX), 0.5);
    a->setRatioX(0.5);
    EXPECT_EQ(a->value(kAreaRatioX), 0.8);
    // NaN ends up at the lower bound. That is still 1e-4 for this axis, as the minimum was raised
    // for X alone.
    a->setRatioY(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(a->value(kAreaRatioY), 1e-4);
}

// The accepted range is 1e-4 to 1: 5.0 comes down to 1, 1e-6 goes up to 1e-4 and 0.3 passes
// unchanged. NaN compares false with everything, so it needs its own row to show that it lands on
// the lower bound.
TEST(CViewAreaTest, MinRatioIsClampedIntoItsRange) {
    struct Case {
        double in;
        double stored;
    };
    const Case cases[] = {
        {5.0, 1.0},
        {1.0, 1.0},
        {0.3, 0.3},
        {0.0, 1e-4},
        {-1.0, 1e-4},
        {1e-6, 1e-4},
        {std::numeric_limits<double>::quiet_NaN(), 1e-4},
    };
    CViewArea root(nullptr, nullptr, false);
    for (const Case& c : cases) {
        root.setMinRatioX(c.in);
        root.setMinRatioY(c.in);
        EXPECT_EQ(root.minRatioX, c.stored) << c.in;
        EXPECT_EQ(root.minRatioY, c.stored) << c.in;
    }
}

TEST(CViewAreaTest, PlacementRules) {
    CViewArea root(nullptr, nullptr, false);
    CViewArea* plain = new CViewArea(nullptr, &root, false);
    CViewArea* scrolling = new CViewArea(nullptr, &root, true);
    CViewArea* a = new CViewArea(nullptr, plain, false);
    CViewArea* b = new CViewArea(nullptr, scrolling, false);
    {
        // The capture lives in its own block, so messages from the calls after the block are not
        // part of the counts.
        CLogCapture log;
        a->setPlacement(kPlaceScrollerV);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Invalid placement 11, parent view does not support scrolling");
        // The refused placement falls back to inline, yet isScroller is set all the same. Code
        // that reads the flag cannot take it as proof of a scroller placement.
        EXPECT_EQ(a->placement, kPlaceInline);
        EXPECT_TRUE(a->isScroller);

        b->setPlacement(kPlaceScrollerP);
        EXPECT_EQ(b->placement, kPlaceScrollerP);
        EXPECT_TRUE(b->isScroller);
        // Still the one line from the refused call, so the placement under a scrollable parent was
        // accepted without a message.
        EXPECT_EQ(log.lines.size(), 1u);
    }
    // Full ends the automatic compact width only.
    b->setPlacement(kPlaceFull);
    EXPECT_FALSE(b->isCompactWidthAuto);
    EXPECT_TRUE(b->isCompactHeightAuto);
    // A root stays at full placement whatever is asked for.
    root.setPlacement(kPlaceLeft);
    EXPECT_EQ(root.placement, kPlaceFull);
    destroyTree(plain);
    destroyTree(scrolling);
}

TEST(CViewAreaTest, HidingContainerHidesSubtreeAndQueuesEachParentOnce) {
    CViewArea root(nullptr, nullptr, false);
    CViewArea* a = new CViewArea(nullptr, &root, false);
    CViewArea* b = new CViewArea(nullptr, a, false);
    CViewArea* c = new CViewArea(nullptr, b, false);
    CViewArea* d = new CViewArea(nullptr, b, false);
    // d is hidden by its own flag before the drain, so the rebuild this causes is not counted
    // below.
    d->setOwnVisible(false);
    drain(root.engine);

    a->setOwnVisible(false);
    for (CViewArea* x : {a, b, c, d}) EXPECT_FALSE(x->isVisible);
    EXPECT_TRUE(b->isOwnVisible);
    // a, b and c turn invisible, which queues their parents root, a and b, three entries in all. d
    // was invisible already.
    EXPECT_EQ(listCount(root.engine, CViewAreaEngine::kListRebuild), 3);
    for (CViewArea* x : {&root, a, b}) EXPECT_TRUE(inList(root.engine, CViewAreaEngine::kListRebuild, x));

    // Shown again, the child hidden on its own stays hidden.
    a->setOwnVisible(true);
    for (CViewArea* x : {a, b, c}) EXPECT_TRUE(x->isVisible);
    EXPECT_FALSE(d->isVisible);
    destroyTree(a);
}

// Lengths are kept unrounded in design units and turned into pixels from the current total scale,
// so a later scale change starts from the exact length and not from a rounded one.
TEST(CViewAreaTest, LengthsFollowTheTotalScale) {
    Tree t;
    CViewArea* a = t.child;
    // The first argument is the total scale, the second the pixel scale.
    t.root->setScale(1.5, 1.0);
    // Outer borders come in pixels at the current scale, inner ones in design units.
    a->setMetric9(3.0);
    a->setMetric5(2.0);
    // 2.4 pixels are 1.6 units. At scale 1.5 that is 2.4 again and rounds to 2; at scale 3 it is
    // 4.8 and rounds to 5.
    a->setMetric8(2.4);
    // With both flags false the number is taken in design units and not rounded: 2.4 x 1.5 gives
    // 3.6, and 2.4 x 3 gives 7.2.
    a->setMetric(kAreaFlowCount, 2.4, false, false);
    a->setSpreadLeft(3.0);
    EXPECT_EQ(a->value(kAreaOuterLeft), 3.0);
    EXPECT_EQ(a->value(kAreaInnerLeft), 3.0);
    EXPECT_EQ(a->value(kAreaOuterBottom), 2.0);
    EXPECT_DOUBLE_EQ(a->value(kAreaFlowCount), 3.6);
    // The spread is given in pixels but stored in units, 3 / 1.5 = 2. spreadPixels multiplies by
    // the current scale on each read.
    EXPECT_DOUBLE_EQ(a->spread[kSpreadLeft], 2.0);
    EXPECT_DOUBLE_EQ(a->spreadPixels(kSpreadLeft), 3.0);

    t.root->setScale(3.0, 2.0);
    EXPECT_EQ(a->pixelScale(), 2.0);
    EXPECT_EQ(a->value(kAreaOuterLeft), 6.0);
    EXPECT_EQ(a->value(kAreaInnerLeft), 6.0);
    EXPECT_EQ(a->value(kAreaOuterBottom), 5.0);  // round(1.6 x 3)
    EXPECT_DOUBLE_EQ(a->value(kAreaFlowCount), 7.2);
    EXPECT_DOUBLE_EQ(a->spreadPixels(kSpreadLeft), 6.0);
    // Every area of the tree follows the change.
    EXPECT_TRUE(inList(t.engine, CViewAreaEngine::kListUpdate, a));
}

TEST(CViewAreaTest, ZeroAndNonFiniteMetricsBecomeConstantZero) {
    const double cases[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (double x : cases) {
        Tree t;
        // A proper length comes first, so the zero case has to replace a value that was in use and
        // not just leave the initial one.
        t.child->setMetric10(5.0);
        t.child->setMetric10(x);
        EXPECT_EQ(t.child->value(kAreaOuterRight), 0.0) << x;
        EXPECT_FALSE(t.engine->hasExpression(t.child->variables[kAreaOuterRight])) << x;
        // With no expression left, a scale change has nothing to recompute, so the value stays 0
        // and infinity or NaN cannot come back through it.
        t.root->setScale(2.0, 1.0);
        EXPECT_EQ(t.child->value(kAreaOuterRight), 0.0) << x;
    }
}

TEST(CViewAreaTest, DefaultMaximumFollowsTheScale) {
    CViewArea root(nullptr, nullptr, false);
    // The scale is set before the area exists, so the default maximum has to be right for a scale
    // other than 1 from the start. It reads 999999 at scale 2, and doubling the scale to 4 doubles
    // it to 1999998.
    root.setScale(2.0, 2.0);
    CViewArea* a = new CViewArea(nullptr, &root, false);
    EXPECT_EQ(a->value(kAreaMaxWidth), 999999.0);
    EXPECT_EQ(a->value(kAreaMaxHeight), 999999.0);
    root.setScale(4.0, 2.0);
    EXPECT_EQ(a->value(kAreaMaxWidth), 1999998.0);
    EXPECT_EQ(a->value(kAreaMaxHeight), 1999998.0);
    delete a;
}

TEST(CViewAreaTest, CompactSizeSettersEndTheAutomaticSize) {
    Tree t;
    t.child->setCompactWidth(40.4);
    // A negative size is raised to 0, but it still counts as set by hand and ends the automatic
    // height.
    t.child->setCompactHeight(-5.0);
    EXPECT_FALSE(t.child->isCompactWidthAuto);
    EXPECT_FALSE(t.child->isCompactHeightAuto);
    EXPECT_EQ(t.child->value(kAreaCompactWidth), 40.0);
    EXPECT_EQ(t.child->value(kAreaCompactHeight), 0.0);
    t.root->setScale(2.0, 1.0);
    // 40.4 x 2 = 80.8 gives 81. Had the rounded 40 been kept, the result would be 80.
    EXPECT_EQ(t.child->value(kAreaCompactWidth), 81.0);  // round(40.4 x 2)
}

namespace {

// Gives each group of dumped values different numbers, so that a swapped or repeated value shows
// in the text. The area is on the heap and the root is a member, which lets TearDown delete the
// child while the root still exists.
class CViewAreaDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        area = new CViewArea(nullptr, &root, false);
        CViewAreaEngine* e = root.engine;
        const double placed[] = {10, 20, 300, 40.3};
        // Writes past the setters, so 40.3 is not rounded. The loop relies on the four placement
        // variables having consecutive indexes from kAreaX on.
        for (int32_t i = 0; i < 4; ++i) e->setConstant(area->variables[kAreaX + i], placed[i]);
        // The width alone is set by hand, which is why the dump shows AUTO 0 for it and 1 for the
        // height.
        area->setCompactWidth(50.0);
        // The calls follow the order of the printed borders, not the numbers in the method names.
        // The left side comes last in each line, as 4.0 and 8.0.
        area->setMetric7(1.0);
        area->setMetric6(2.0);
        area->setMetric4(3.0);
        area->setMetric5(4.0);
        area->setMetric11(5.0);
        area->setMetric10(6.0);
        area->setMetric8(7.0);
        area->setMetric9(8.0);
        const double slot[] = {1, 2, 3, 4, 5, 6};
        for (int32_t i = 0; i < 6; ++i) e->setConstant(area->variables[kAreaSlotX + i], slot[i]);
    }
    void TearDown() override { delete area; }

    CViewArea root{nullptr, nullptr, false};
    CViewArea* area = nullptr;
};

}  // namespace

// Comparing the whole vector checks the number of lines and their order too. Each value is printed
// with one decimal.
TEST_F(CViewAreaDumpTest, WritesFiveLines) {
    CLogCapture log;
    area->debugDump("  ");
    const std::vector<std::string> want = {
        "  * COMPACT-SIZE: 50.0 0.0 (AUTO 0 1)",    "  * CLIP-AREA: 10.0 20.0 300.0 40.3",
        "  * INNER-BORDER: 1.0 2.0 3.0 4.0",        "  * OUTER-BORDER: 5.0 6.0 7.0 8.0",
        "  * PLACEMENT: 1.0 2.0 3.0 4.0 | 5.0 6.0",
    };
    EXPECT_EQ(log.lines, want);
}

TEST_F(CViewAreaDumpTest, WidePrefixKeepsLowBytes) {
    CString prefix;
    // A code above 0xFF forces the string into its wide form. The dump is written in bytes and
    // keeps the low one: 0x141 becomes 0x41, which is 'A'.
    prefix.appendCode(0x141);  // low byte 'A'
    prefix.appendCode('-');
    ASSERT_TRUE(prefix.isWide());
    CLogCapture log;
    area->debugDump(prefix);
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[3], "A-* OUTER-BORDER: 5.0 6.0 7.0 8.0");
}

TEST_F(CViewAreaDumpTest, LongPrefixIsCutAndTheValuesKept) {
    // The prefix alone is longer than a line. It has to give way, because the values are what the
    // dump is for.
    const std::string prefix(3000, 'p');
    CLogCapture log;
    area->debugDump(CString(prefix.c_str()));
    ASSERT_EQ(log.lines.size(), 5u);
    const std::string tail = "* PLACEMENT: 1.0 2.0 3.0 4.0 | 5.0 6.0";
    // The last byte of the buffer is kept for the terminator, so the text can be at most
    // kDumpLineBytes - 1 long.
    EXPECT_EQ(log.lines[4].size(), size_t(CViewArea::kDumpLineBytes - 1));
    // The tail is 38 characters long, so kDumpLineBytes - 39 characters of the prefix remain in
    // front of it.
    EXPECT_EQ(log.lines[4], std::string(CViewArea::kDumpLineBytes - 1 - tail.size(), 'p') + tail);
}

TEST_F(CViewAreaDumpTest, HugeValuesStayInsideTheBuffer) {
    // Written out with one decimal, -1e300 takes 304 characters, so six of them are over 1800 and
    // the values fill the line on their own.
    for (int32_t i = 0; i < 6; ++i) root.engine->setConstant(area->variables[kAreaSlotX + i], -1e300);
    const std::string prefix(2000, 'p');
    constexpr int32_t kGuard = 64;
    // The 64 bytes behind the line are filled with '#', so that a write past the end can be seen
    // afterwards.
    std::vector<char> buffer(CViewArea::kDumpLineBytes + kGuard, '#');
    // Index 4 is the PLACEMENT line, the one that shows the six slot values. Calling the formatter
    // directly lets the test supply the buffer.
    area->formatDumpLine(4, prefix.c_str(), buffer.data());
    const size_t length = std::strlen(buffer.data());
    EXPECT_EQ(length, size_t(CViewArea::kDumpLineBytes - 1));
    EXPECT_EQ(buffer[0], '*');  // no room for the prefix at all
    // Any changed guard byte means the formatter wrote beyond kDumpLineBytes.
    for (int32_t i = CViewArea::kDumpLineBytes; i < CViewArea::kDumpLineBytes + kGuard; ++i)
        EXPECT_EQ(buffer[i], '#') << i;
}
