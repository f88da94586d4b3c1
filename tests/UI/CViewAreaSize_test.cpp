// Size rules of an area and the automatic compact size of a container.
// Values that the parent's layout pass writes (FlowCount, AvailWidth, ...)
// are set here as constants, as the pass would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/AreaTestUtil.h"
#include "UI/CViewArea.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::CLogCapture;

using areatest::destroyTree;

namespace {

// root -> parent -> child; the child's rules read the parent's variables.
class AreaSize : public ::testing::Test {
protected:
    // The tree is not laid out, so the constants a test puts in place of the layout's values stay
    // until the test changes them. The parent level is there because several rules read a parent
    // variable and behave differently on the root.
    explicit AreaSize(bool scrollableChild = false) {
        root = new CViewArea(nullptr, nullptr, false);
        parent = new CViewArea(nullptr, root, false);
        child = new CViewArea(nullptr, parent, scrollableChild);
        engine = root->engine;
    }
    ~AreaSize() override {
        destroyTree(root);
        // No rule may build an expression the engine refuses.
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }

    void set(CViewArea* area, int32_t index, double x) { engine->setConstant(area->variables[index], x); }
    double width() const { return child->value(kAreaWidth); }
    double height() const { return child->value(kAreaHeight); }

    // Declared first, so it is constructed before the tree is built in the constructor body and
    // outlives destroyTree(); messages from both ends are captured.
    CLogCapture log;
    CViewArea* root;
    CViewArea* parent;
    CViewArea* child;
    CViewAreaEngine* engine;
};

class ScrollableAreaSize : public AreaSize {
protected:
    // A TEST_F fixture must be default constructible, so the scrollable variant needs a class of
    // its own to pass the flag.
    ScrollableAreaSize() : AreaSize(true) {}
};

// The share is the available width divided by the parent's flow count, less the outer borders,
// then rounded: 302 / 4 - 5 = 70.5 gives 71.
TEST_F(AreaSize, BalancedSharesTheAvailableWidthAmongTheFlowingChildren) {
    set(parent, kAreaFlowCount, 3);
    set(child, kAreaAvailWidth, 300);
    child->setWidthBalanced();
    EXPECT_EQ(child->widthKind, kSizeBalanced);
    EXPECT_EQ(width(), 100);

    // The expression follows the parent's count and the offered width.
    set(parent, kAreaFlowCount, 0);
    // A count of 0 acts as 1, so the child gets the whole width rather than a division by zero.
    EXPECT_EQ(width(), 300);
    set(parent, kAreaFlowCount, 4);
    set(child, kAreaAvailWidth, 302);
    EXPECT_EQ(width(), 76);  // 75.5 rounds up
    child->setMetric9(2);
    child->setMetric10(3);
    EXPECT_EQ(width(), 71);  // 75.5 - 5 = 70.5

    set(child, kAreaAvailHeight, 90);
    child->setHeightBalanced();
    EXPECT_EQ(child->heightKind, kSizeBalanced);
    EXPECT_EQ(height(), 23);  // 22.5
}

// Without a parent there is no count to divide by; the rule yields 0 and the minimum then lifts it
// to 40.
TEST_F(AreaSize, BalancedRootHasOnlyItsBounds) {
    root->setWidthBalanced();
    EXPECT_EQ(root->widthKind, kSizeBalanced);
    EXPECT_EQ(root->value(kAreaWidth), 0);
    root->setMinWidth(40);
    EXPECT_EQ(root->value(kAreaWidth), 40);
}

TEST_F(AreaSize, PercentageWidthSubtractsTheOuterBorders) {
    set(child, kAreaAvailWidth, 301);
    child->setMetric9(2);
    child->setMetric10(3);
    // The ratio applies to the full available width and the borders come off afterwards. Taking
    // them off first would give (301 - 5) / 2 = 148 instead of 146.
    child->setWidthRatio(0.5);
    EXPECT_EQ(child->widthKind, kSizeRatio);
    EXPECT_EQ(width(), 146);  // round(150.5 - 5)

    child->setWidthRatio(7);  // clamped to the whole width
    EXPECT_EQ(width(), 296);
    // A negative ratio is clamped to 0, which leaves 0 - 5 = -5 before the minimum applies.
    child->setWidthRatio(-1);  // nothing left: the default minimum 0
    EXPECT_EQ(width(), 0);

    set(child, kAreaAvailHeight, 101);
    child->setMetric11(1);
    child->setMetric8(4);
    child->setHeightRatio(0.5);
    EXPECT_EQ(height(), 46);  // round(50.5 - 5)
}

// The base is max(parent's compact width, available width less outer borders), then multiplied by
// the ratio: max(100, 90) x 1.5 = 150.
TEST_F(AreaSize, CompactPercentageTakesTheLargerOfParentCompactAndAvailable) {
    parent->setCompactWidth(100);
    set(child, kAreaAvailWidth, 90);
    child->setWidthCompactRatio(1.5);
    EXPECT_EQ(child->widthKind, kSizeCompactRatio);
    EXPECT_EQ(width(), 150);

    // Not rounded unless the ratio is 1.
    set(child, kAreaAvailWidth, 100.7);
    EXPECT_DOUBLE_EQ(width(), 151.05);
    // At a ratio of exactly 1 the result is rounded, so 100.7 becomes 101, while 1.5 kept the
    // fraction of 151.05.
    child->setWidthCompactRatio(1.0);
    EXPECT_EQ(width(), 101);

    // Follows the parent's compact size.
    parent->setCompactWidth(140);
    EXPECT_EQ(width(), 140);
    // The available side drops to 100.7 - 10 = 90.7 and stays below the parent's 140. Once 200 is
    // offered, 200 - 10 = 190 is the larger one.
    child->setMetric9(10);
    EXPECT_EQ(width(), 140);  // the margins only shrink the available side
    set(child, kAreaAvailWidth, 200);
    EXPECT_EQ(width(), 190);
}

// The call leaves the root untouched: the kind remains as it was and no expression is written.
TEST_F(AreaSize, CompactPercentageNeedsAParent) {
    root->setWidthCompactRatio(1.5);
    EXPECT_EQ(root->widthKind, kSizeNone);
    EXPECT_FALSE(engine->hasExpression(root->variables[kAreaWidth]));
}

TEST_F(AreaSize, CompactWidthAddsTheInnerBorders) {
    child->setCompactWidth(50);
    child->setMetric5(3);  // inner borders are in design units
    child->setMetric6(4);
    child->setWidthCompact();
    EXPECT_EQ(child->widthKind, kSizeCompact);
    EXPECT_EQ(width(), 57);
    // The compact width was set as 50 at scale 1, so it doubles along with the borders: 100 + 6 +
    // 8 = 114.
    child->setScale(2, 1);
    EXPECT_EQ(width(), 114);  // every length follows the total scale

    child->setCompactHeight(20);  // 20 pixels at scale 2
    child->setMetric7(1);
    child->setMetric4(2);
    child->setHeightCompact();
    // The 20 was set when the scale was already 2 and stays 20; only the borders are doubled, 2 x
    // (1 + 2) = 6.
    EXPECT_EQ(height(), 26);
}

// A scroller's thickness is added to the compact size: 50 + 3 + 4 + 10 = 67 for the width and 20 +
// 1 + 2 + 6 = 29 for the height.
TEST_F(ScrollableAreaSize, CompactAndFullSimpleKeepRoomForTheScrollers) {
    child->setScrollerWidth(10);
    child->setScrollerHeight(6);
    child->setCompactWidth(50);
    child->setMetric5(3);
    child->setMetric6(4);
    child->setWidthCompact();
    EXPECT_EQ(width(), 67);
    child->setCompactHeight(20);
    child->setMetric7(1);
    child->setMetric4(2);
    child->setHeightCompact();
    EXPECT_EQ(height(), 29);

    set(child, kAreaAvailWidth, 200);
    child->setMetric9(5);
    child->setMetric10(5);
    child->setWidthFullSimple();
    EXPECT_EQ(child->widthKind, kSizeFullSimple);
    // 200 less 10 of outer borders plus 10 for the scroller; the same borders on a child that does
    // not scroll leave 190.
    EXPECT_EQ(width(), 200);
    child->setMinWidthCompact();
    // The compact minimum includes the scroller too, just like the compact width.
    EXPECT_EQ(child->value(kAreaMinWidth), 67);
}

TEST_F(AreaSize, FullSimpleFillsTheAvailableWidth) {
    set(child, kAreaAvailWidth, 200.4);
    child->setMetric9(5);
    child->setMetric10(5);
    child->setWidthFullSimple();
    // Rounding comes after the borders are taken off: 190.4 gives 190, and 250.5 - 10 = 240.5
    // gives 241 below.
    EXPECT_EQ(width(), 190);
    set(child, kAreaAvailWidth, 250.5);
    EXPECT_EQ(width(), 241);

    set(child, kAreaAvailHeight, 80);
    child->setMetric11(5);
    child->setHeightFullSimple();
    EXPECT_EQ(child->heightKind, kSizeFullSimple);
    EXPECT_EQ(height(), 75);
}

TEST_F(AreaSize, PixelWidthFollowsTheTotalScale) {
    root->setScale(2, 1);
    // The argument is in pixels at the current scale and is kept relative to it: 100 at scale 2
    // becomes 200 at scale 4.
    child->setWidthPixels(100);
    EXPECT_EQ(child->widthKind, kSizeNumber);
    EXPECT_EQ(width(), 100);
    root->setScale(4, 1);
    EXPECT_EQ(width(), 200);

    child->setWidthPixels(0);  // gives the minimum
    child->setMinWidth(30);
    EXPECT_EQ(width(), 30);
    // A negative size behaves like 0 and falls back to the minimum.
    child->setWidthPixels(-50);
    EXPECT_EQ(width(), 30);
    // Only the root snaps to the pixel scale, and only the root's clip follows.
    root->setScale(2, 2);
    child->setHeightPixels(301);
    EXPECT_EQ(height(), 301);
    EXPECT_EQ(child->clipRect.height, 0);
}

TEST_F(AreaSize, RootSizeSnapsToThePixelScale) {
    root->setScale(2, 2);
    root->setWidthPixels(301);
    EXPECT_EQ(root->clipRect.width, 301);     // at once, before any run
    EXPECT_EQ(root->value(kAreaWidth), 302);  // 150.5 rounds to 151 device pixels
    root->setHeightPixels(299);
    EXPECT_EQ(root->clipRect.height, 299);
    EXPECT_EQ(root->value(kAreaHeight), 300);
    root->setScale(2, 1);
    // At a pixel scale of 1 the stored 301 is already whole, so the snapped value returns to the
    // requested one.
    EXPECT_EQ(root->value(kAreaWidth), 301);

    root->setScale(1, 2);
    root->setCompactWidth(51);
    root->setWidthCompact();
    // The compact rule snaps in the same way: 51 / 2 = 25.5 rounds to 26, which is 52.
    EXPECT_EQ(root->value(kAreaWidth), 52);
}

// Every bounded width rule gives the maximum when the minimum is above it,
// and 0 under a maximum of 0.
TEST_F(AreaSize, BoundsClampEveryWidthRule) {
    struct Rule {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(CViewArea*);
    };
    const Rule rules[] = {
        {"balanced", [](CViewArea* a) { a->setWidthBalanced(); }},
        {"compact", [](CViewArea* a) { a->setWidthCompact(); }},
        {"compact 150 %", [](CViewArea* a) { a->setWidthCompactRatio(1.5); }},
        {"compact 100 %", [](CViewArea* a) { a->setWidthCompactRatio(1.0); }},
        {"full-simple", [](CViewArea* a) { a->setWidthFullSimple(); }},
        {"pixels", [](CViewArea* a) { a->setWidthPixels(150); }},
        {"percentage", [](CViewArea* a) { a->setWidthRatio(0.5); }},
    };
    set(parent, kAreaFlowCount, 1);
    // These inputs give every rule a result above 0 before the bounds apply, so a 0 further down
    // can only come from the maximum.
    parent->setCompactWidth(40);
    child->setCompactWidth(40);
    set(child, kAreaAvailWidth, 300);
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.name);
        // Resets the bounds, since the previous rule left the maximum at 0.
        child->setMinWidth(0);
        child->setMaxWidth(CViewArea::kDefaultMax);
        rule.apply(child);
        EXPECT_GT(width(), 0);
        child->setMinWidth(200);
        child->setMaxWidth(100);
        // The maximum is applied last. Compact gives 40, is raised to the minimum of 200 and then
        // cut to 100.
        EXPECT_EQ(width(), 100);
        child->setMaxWidth(0);
        EXPECT_EQ(width(), 0);
    }
}

TEST_F(AreaSize, BoundRulesAndTheirKinds) {
    set(parent, kAreaFlowCount, 4);
    set(child, kAreaAvailWidth, 301);
    child->setMetric9(2);
    child->setMetric10(3);

    child->setMinWidthBalanced();  // neither clamped nor rounded
    EXPECT_EQ(child->minWidthKind, kSizeBalanced);
    // 301 / 4 = 75.25, less the outer borders of 2 and 3. A ratio of 0.25 arrives at the same
    // 70.25 without reading the flow count.
    EXPECT_DOUBLE_EQ(child->value(kAreaMinWidth), 70.25);
    child->setMinWidthRatio(0.25);
    EXPECT_EQ(child->minWidthKind, kSizeRatio);
    EXPECT_DOUBLE_EQ(child->value(kAreaMinWidth), 70.25);
    child->setMinWidthRatio(3);  // clamped to 1
    EXPECT_EQ(child->value(kAreaMinWidth), 296);
    child->setMinWidth(12.4);
    EXPECT_EQ(child->minWidthKind, kSizeNumber);
    // Minimums given in pixels are rounded, and negative ones become 0, in contrast to the
    // balanced and ratio bounds, which keep their fractions.
    EXPECT_EQ(child->value(kAreaMinWidth), 12);
    child->setMinWidth(-5);
    EXPECT_EQ(child->value(kAreaMinWidth), 0);

    child->setMaxWidthRatio(0.5);
    EXPECT_EQ(child->maxWidthKind, kSizeRatio);
    EXPECT_DOUBLE_EQ(child->value(kAreaMaxWidth), 145.5);
    set(child, kAreaAvailWidth, 401);  // the bounds follow the offered width
    // 401 x 0.5 - 5 = 195.5.
    EXPECT_DOUBLE_EQ(child->value(kAreaMaxWidth), 195.5);
    child->setMaxWidth(80);
    EXPECT_EQ(child->maxWidthKind, kSizeNumber);
    EXPECT_EQ(child->value(kAreaMaxWidth), 80);
    root->setScale(2, 1);  // pixel bounds follow the scale
    EXPECT_EQ(child->value(kAreaMaxWidth), 160);

    child->setCompactWidth(10);
    child->setMetric5(1);
    child->setMetric6(1);
    child->setMinWidthCompact();
    EXPECT_EQ(child->minWidthKind, kSizeCompact);
    EXPECT_EQ(child->value(kAreaMinWidth), 14);  // 10 + 2 x 2 (inner at scale 2)
}

TEST_F(AreaSize, BalancedMinimumOfTheRootStopsFollowing) {
    CViewAreaExpr e;
    // Installs a one-constant expression, so that there is something for the balanced rule to
    // remove.
    engine->pushConstant(e, 25);
    engine->setExpression(root->variables[kAreaMinWidth], e);
    // The root has no parent to share with, so the rule drops the old expression and writes no new
    // one; the variable keeps its last value of 25.
    root->setMinWidthBalanced();
    EXPECT_EQ(root->minWidthKind, kSizeBalanced);
    EXPECT_FALSE(engine->hasExpression(root->variables[kAreaMinWidth]));
    EXPECT_EQ(root->value(kAreaMinWidth), 25);
}

// Each vertical rule reads only the vertical variables: it gives the same
// value as its horizontal twin and stays put when the horizontal inputs move.
TEST_F(AreaSize, VerticalRulesReadOnlyTheirAxis) {
    struct Rule {
        const char* name;
        void (*width)(CViewArea*);
        void (*height)(CViewArea*);
        // Index of the horizontal variable the rule writes; the vertical twin is found by adding a
        // fixed distance.
        int32_t variable;
    };
    const Rule rules[] = {
        {"balanced", [](CViewArea* a) { a->setWidthBalanced(); }, [](CViewArea* a) { a->setHeightBalanced(); },
         kAreaWidth},
        {"compact", [](CViewArea* a) { a->setWidthCompact(); }, [](CViewArea* a) { a->setHeightCompact(); },
         kAreaWidth},
        {"compact 150 %", [](CViewArea* a) { a->setWidthCompactRatio(1.5); },
         [](CViewArea* a) { a->setHeightCompactRatio(1.5); }, kAreaWidth},
        {"full-simple", [](CViewArea* a) { a->setWidthFullSimple(); }, [](CViewArea* a) { a->setHeightFullSimple(); },
         kAreaWidth},
        {"pixels", [](CViewArea* a) { a->setWidthPixels(77); }, [](CViewArea* a) { a->setHeightPixels(77); },
         kAreaWidth},
        {"percentage", [](CViewArea* a) { a->setWidthRatio(0.3); }, [](CViewArea* a) { a->setHeightRatio(0.3); },
         kAreaWidth},
        {"min balanced", [](CViewArea* a) { a->setMinWidthBalanced(); },
         [](CViewArea* a) { a->setMinHeightBalanced(); }, kAreaMinWidth},
        {"min compact", [](CViewArea* a) { a->setMinWidthCompact(); }, [](CViewArea* a) { a->setMinHeightCompact(); },
         kAreaMinWidth},
        {"min percentage", [](CViewArea* a) { a->setMinWidthRatio(0.2); },
         [](CViewArea* a) { a->setMinHeightRatio(0.2); }, kAreaMinWidth},
        {"max percentage", [](CViewArea* a) { a->setMaxWidthRatio(0.7); },
         [](CViewArea* a) { a->setMaxHeightRatio(0.7); }, kAreaMaxWidth},
    };
    // The same inputs on both axes.
    auto setInputs = [&](bool horizontal, double scale) {
        set(parent, kAreaFlowCount, 2);
        set(child, horizontal ? kAreaAvailWidth : kAreaAvailHeight, 310 * scale);
        set(child, horizontal ? kAreaOuterLeft : kAreaOuterTop, 3 * scale);
        set(child, horizontal ? kAreaOuterRight : kAreaOuterBottom, 4 * scale);
        set(child, horizontal ? kAreaInnerLeft : kAreaInnerTop, 5 * scale);
        set(child, horizontal ? kAreaInnerRight : kAreaInnerBottom, 6 * scale);
        if (horizontal) {
            parent->setCompactWidth(100 * scale);
            child->setCompactWidth(60 * scale);
        } else {
            parent->setCompactHeight(100 * scale);
            child->setCompactHeight(60 * scale);
        }
    };
    // Only the flow count is shared by both axes, so it stays at 2 whatever the scale; everything
    // else is set separately for each axis.
    setInputs(true, 1);
    setInputs(false, 1);
    const int32_t vertical = kAreaHeight - kAreaWidth;  // Height, MinHeight, MaxHeight follow their twins
    for (const Rule& rule : rules) {
        SCOPED_TRACE(rule.name);
        rule.width(child);
        rule.height(child);
        // Read before the horizontal inputs are doubled, so it serves twice: as the twin's value,
        // and as the value the vertical variable must keep afterwards.
        const double expected = child->value(rule.variable);
        EXPECT_EQ(child->value(rule.variable + vertical), expected);
        setInputs(true, 2);
        EXPECT_EQ(child->value(rule.variable + vertical), expected);
        // Puts the horizontal inputs back, so that the next pair of rules starts from equal values
        // again.
        setInputs(true, 1);
    }
    // The last height, minimum and maximum rules in the table are all percentages, so those are
    // the kinds left at the end.
    EXPECT_EQ(child->heightKind, kSizeRatio);
    EXPECT_EQ(child->minHeightKind, kSizeRatio);
    EXPECT_EQ(child->maxHeightKind, kSizeRatio);
}

// --- Automatic compact size ---

struct ChildSpec {
    int32_t placement;
    double width;
    double height;
    // Left out by the specs of visible children, so only hidden ones name it.
    bool visible = true;
};

class CompactSize : public ::testing::Test {
protected:
    CompactSize() {
        root = new CViewArea(nullptr, nullptr, false);
        box = new CViewArea(nullptr, root, false);
        engine = root->engine;
    }
    ~CompactSize() override {
        destroyTree(root);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    }

    // Sizes go through the pixel setters, which make the kind a fixed number; children of that
    // kind count in the container's compact size with their actual width and height.
    CViewArea* add(const ChildSpec& spec) {
        CViewArea* c = new CViewArea(nullptr, box, false);
        c->setPlacement(spec.placement);
        c->setWidthPixels(spec.width);
        c->setHeightPixels(spec.height);
        c->setOwnVisible(spec.visible);
        return c;
    }
    void update() {
        box->updateCompactWidth();
        box->updateCompactHeight();
    }
    // Stand-in for the inline rows that the rebuild makes: only the fixed
    // sums are read here.
    void addRow(double fixedMainSum, double fixedCrossMax) {
        // All the variables of the row are created, but only the two fixed sums get a value. No
        // child range is set either, so such a row serves the compact size and not a layout.
        CViewAreaRow row{};
        for (int32_t k = 0; k < CViewAreaRow::kVarCount; ++k)
            row.variables[k] = engine->newVariable(box, &row.values[k]);
        engine->setConstant(row.variables[CViewAreaRow::kFixedMainSum], fixedMainSum);
        engine->setConstant(row.variables[CViewAreaRow::kFixedCrossMax], fixedCrossMax);
        box->rows.add(row);
    }
    double compactWidth() const { return box->value(kAreaCompactWidth); }
    double compactHeight() const { return box->value(kAreaCompactHeight); }

    CLogCapture log;
    CViewArea* root;
    CViewArea* box;
    CViewAreaEngine* engine;
};

TEST_F(CompactSize, EmptyContainerIsZero) {
    box->setCompactWidth(10);  // a value to overwrite
    // setCompactWidth() has just ended the automatic width; without switching it back on, update()
    // would leave the 10 in place.
    box->isCompactWidthAuto = true;
    update();
    EXPECT_EQ(compactWidth(), 0);
    EXPECT_EQ(compactHeight(), 0);
    // An empty container gets a plain constant, as there is no child to follow.
    EXPECT_FALSE(engine->hasExpression(box->variables[kAreaCompactWidth]));
}

// Full, left and right children add up along the width, top and bottom ones
// stand below each other; the height the other way round. Without rows the
// last visible docked child also counts in the sum, whatever its side.
TEST_F(CompactSize, DockedChildren) {
    struct Case {
        const char* name;
        std::vector<ChildSpec> children;
        double width;
        double height;
    };
    const Case cases[] = {
        {"left and right", {{kPlaceLeft, 100, 30}, {kPlaceRight, 50, 20}}, 150, 30},
        {"top first", {{kPlaceTop, 200, 15}, {kPlaceLeft, 100, 30}, {kPlaceRight, 50, 20}}, 200, 35},
        {"top last", {{kPlaceLeft, 100, 30}, {kPlaceRight, 50, 20}, {kPlaceTop, 200, 15}}, 350, 30},
        {"bottom last", {{kPlaceLeft, 100, 30}, {kPlaceBottom, 80, 25}}, 180, 30},
        {"full then left", {{kPlaceFull, 120, 40}, {kPlaceLeft, 30, 50}}, 150, 90},
        {"tops only", {{kPlaceTop, 70, 10}, {kPlaceTop, 90, 20}, {kPlaceBottom, 60, 5}}, 90, 35},
        {"hidden last child", {{kPlaceLeft, 100, 30}, {kPlaceRight, 50, 20, false}}, 100, 30},
        {"hidden top", {{kPlaceLeft, 100, 30}, {kPlaceTop, 500, 40, false}, {kPlaceRight, 50, 20}}, 150, 30},
        {"overlay, match, unplaced",
         {{kPlaceLeft, 100, 30}, {kPlaceOverlay, 500, 500}, {kPlaceMatch, 400, 400}, {kPlaceNone, 300, 300}},
         100,
         30},
        {"inline without rows", {{kPlaceInline, 70, 20}, {kPlaceLeft, 100, 30}}, 100, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (box->childCount() > 0) delete box->child(box->childCount() - 1);
        // The same box serves every case, so the children of the previous one have been deleted
        // first.
        for (const ChildSpec& spec : c.children) add(spec);
        update();
        EXPECT_EQ(compactWidth(), c.width);
        EXPECT_EQ(compactHeight(), c.height);
    }
}

TEST_F(CompactSize, FollowsTheChildrenWithoutAnotherRebuild) {
    CViewArea* left = add({kPlaceLeft, 100, 30});
    CViewArea* top = add({kPlaceTop, 120, 10});
    update();
    EXPECT_EQ(compactWidth(), 220);  // the top child is the last docked one
    left->setWidthPixels(40);
    EXPECT_EQ(compactWidth(), 160);
    left->setMetric9(2);
    left->setMetric10(3);
    // Outer borders count with the child: 40 + 2 + 3 + 120 = 165.
    EXPECT_EQ(compactWidth(), 165);
    top->setHeightPixels(25);
    EXPECT_EQ(compactHeight(), 30);  // max(25, 30)
    top->setMetric11(10);
    // The top child now needs 25 + 10 = 35, which exceeds the left child's 30.
    EXPECT_EQ(compactHeight(), 35);

    // The container's own compact width rule builds on it.
    box->setMetric5(4);
    box->setWidthCompact();
    // 165 plus the inner left border of 4. Widening the left child by 20 then passes through both
    // expressions to 189.
    EXPECT_EQ(box->value(kAreaWidth), 169);
    left->setWidthPixels(60);
    EXPECT_EQ(box->value(kAreaWidth), 189);
}

// Such children get their size from what the container offers, so counting them would make the
// container depend on itself. The balanced child's fixed height of 30 still counts, since each
// axis is judged by its own kind.
TEST_F(CompactSize, BalancedAndPercentageChildrenAreLeftOut) {
    CViewArea* balanced = add({kPlaceLeft, 0, 30});
    balanced->setWidthBalanced();
    engine->setConstant(balanced->variables[kAreaAvailWidth], 400);
    CViewArea* ratio = add({kPlaceTop, 0, 20});
    ratio->setWidthRatio(0.5);
    ratio->setHeightRatio(0.5);
    engine->setConstant(ratio->variables[kAreaAvailWidth], 400);
    // Makes sure that both children really have a width, so the 0 below means they were left out
    // and not that they were empty.
    ASSERT_GT(balanced->value(kAreaWidth), 0);
    ASSERT_GT(ratio->value(kAreaWidth), 0);
    update();
    EXPECT_EQ(compactWidth(), 0);
    EXPECT_EQ(compactHeight(), 30);
}

// A child that fills what it is offered counts with its own compact size, so
// that the container does not grow from its own offer.
TEST_F(CompactSize, FullSimpleAndCompactPercentageChildrenCountTheirCompactSize) {
    CViewArea* fill = add({kPlaceTop, 0, 0});
    fill->setCompactWidth(40);
    fill->setMetric5(3);
    fill->setMetric6(4);
    fill->setMetric9(1);
    fill->setWidthFullSimple();
    engine->setConstant(fill->variables[kAreaAvailWidth], 500);
    // 500 less the outer border of 1, far more than the 48 that is counted for this child.
    ASSERT_EQ(fill->value(kAreaWidth), 499);
    CViewArea* share = add({kPlaceTop, 0, 0});
    share->setCompactHeight(15);
    share->setHeightCompactRatio(1.5);
    engine->setConstant(share->variables[kAreaAvailHeight], 300);
    // max(15, 300) is not what counts here: the parent's compact height is the other side, and 300
    // x 1.5 = 450 is the child's actual height.
    ASSERT_EQ(share->value(kAreaHeight), 450);
    update();
    EXPECT_EQ(compactWidth(), 48);   // 40 + 3 + 4 + outer 1
    EXPECT_EQ(compactHeight(), 15);  // 0 + 15
}

TEST_F(CompactSize, RowsGiveTheStartOfTheSum) {
    addRow(120, 30);
    addRow(80, 25);
    // Adds nothing by itself; the two rows stand for the inline children.
    add({kPlaceInline, 60, 30});
    add({kPlaceLeft, 50, 100});
    add({kPlaceTop, 300, 10});
    update();
    // Rows below each other: the widest row, plus the left child; with rows
    // the top child is no part of the sum.
    EXPECT_EQ(compactWidth(), 300);   // max(120 + 50, 300)
    EXPECT_EQ(compactHeight(), 100);  // max(30 + 25 + 10, 100)
    box->child(2)->setWidthPixels(100);
    // The stacked side falls to 100, so the sum of 120 + 50 is now the larger one.
    EXPECT_EQ(compactWidth(), 170);

    // The direction decides which row value is summed and which is maximised, so update() has to
    // build the expressions again.
    box->setInlineVertical(true);  // columns side by side
    update();
    EXPECT_EQ(compactWidth(), 105);   // 30 + 25 + 50
    EXPECT_EQ(compactHeight(), 130);  // max(120 + 10, 100)
}

TEST_F(CompactSize, RowHelpersEmptyTheBufferFirst) {
    CViewAreaExpr expr;
    // Leaves a stray operator in the buffer, which would spoil the expression if a helper only
    // appended to it.
    CViewAreaEngine::pushOp(expr, kAreaOpAdd);
    // False reports that there are no rows; the buffer still holds a valid expression, the
    // constant 0, which takes two entries.
    EXPECT_FALSE(box->pushRowSum(expr));
    EXPECT_EQ(expr.count(), 2);  // constant 0
    EXPECT_FALSE(box->pushRowMax(expr));
    EXPECT_EQ(expr.count(), 2);

    addRow(10, 40);
    addRow(30, 60);
    addRow(20, 50);
    // Used as a scratch variable to evaluate the expressions; no layout runs in this test that
    // would write to it.
    const int32_t target = box->variables[kAreaSlotX];
    EXPECT_TRUE(box->pushRowSum(expr));
    engine->setExpression(target, expr);
    // Rows below each other add up their thickness, 40 + 60 + 50 = 150, while the maximum further
    // down is taken over their lengths 10, 30 and 20.
    EXPECT_EQ(engine->value(target), 150);
    EXPECT_TRUE(box->pushRowMax(expr));
    engine->setExpression(target, expr);
    EXPECT_EQ(engine->value(target), 30);
}

TEST_F(CompactSize, FixedCompactSizeIsKept) {
    add({kPlaceLeft, 100, 30});
    box->setCompactWidth(12);
    // A change of placement must not bring the automatic width back; the left child's 100 would
    // then replace the 12.
    box->setPlacement(kPlaceFull);  // ends the automatic width only
    update();
    EXPECT_EQ(compactWidth(), 12);
    EXPECT_EQ(compactHeight(), 30);
}

}  // namespace
