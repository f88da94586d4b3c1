// Rebuild of a container: docking, shared available sizes, overlays, matches,
// scrollers and inline rows, and how later size changes flow through the
// written expressions without another rebuild.
#include <gtest/gtest.h>

#include <vector>

#include "UI/AreaTestUtil.h"
#include "UI/CViewArea.h"

using namespace qel;

using areatest::destroyTree;

namespace {

// A root container at (x, y) of a given size. Sizes are set as engine
// constants: the layout reads only the values and the size kinds.
struct Layout {
    // Without `scrollable` the box under test is the root itself. With it, the box is a scrollable
    // child of a root that gets no size, and tests give the box its position as a constant. A
    // nonzero `inner` goes to all four inner borders; 0 leaves them as constructed.
    explicit Layout(double w, double h, double inner = 0.0, bool scrollable = false) {
        root = new CViewArea(nullptr, nullptr, false);
        engine = root->engine;
        box = scrollable ? new CViewArea(nullptr, root, true) : root;
        size(box, w, h);
        if (inner != 0.0) {
            // The four inner borders by number: 4 bottom, 5 left, 6 right, 7 top.
            box->setMetric4(inner);
            box->setMetric5(inner);
            box->setMetric6(inner);
            box->setMetric7(inner);
        }
    }
    // The root takes the whole tree with it, so the pointers handed out by add() are borrowed and
    // end here.
    ~Layout() { destroyTree(root); }

    // Children dock in the order of these calls, so swapping two add() lines can change every
    // later slot. A null parent means the box under test. Only the size values are written, not
    // the size kinds; tests that depend on a kind set widthKind or heightKind themselves.
    CViewArea* add(int32_t placement, double w, double h, CViewArea* parent = nullptr) {
        auto* c = new CViewArea(nullptr, parent ? parent : box, false);
        c->setPlacement(placement);
        size(c, w, h);
        return c;
    }
    void set(CViewArea* a, int32_t index, double x) { engine->setConstant(a->variables[index], x); }
    void size(CViewArea* a, double w, double h) {
        set(a, kAreaWidth, w);
        set(a, kAreaHeight, h);
    }
    // Outer borders by number: 8 bottom, 9 left, 10 right, 11 top.
    void outer(CViewArea* a, double x) {
        a->setMetric8(x);
        a->setMetric9(x);
        a->setMetric10(x);
        a->setMetric11(x);
    }
    // Every container of the tree, parents first.
    void relayout(CViewArea* a = nullptr) {
        if (!a) a = root;
        // A container without children is passed over, so a test of the empty case has to call
        // relayoutChildren() itself.
        if (a->childCount() == 0) return;
        a->relayoutChildren();
        for (int32_t i = 0; i < a->childCount(); ++i) relayout(a->child(i));
    }

    CViewArea* root;
    CViewArea* box;  // the container under test
    CViewAreaEngine* engine;
};

struct Rect {
    double x, y, w, h;
};

// The slot is the space on offer when the child's turn comes, before it takes its share. It
// differs from the child's own X, Y, width and height, which tests check separately.
Rect slotOf(const CViewArea* a) {
    return {a->value(kAreaSlotX), a->value(kAreaSlotY), a->value(kAreaSlotWidth), a->value(kAreaSlotHeight)};
}

// Compares within a few units in the last place, which quotients such as 190 / 0.3 need.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x, x);
    EXPECT_DOUBLE_EQ(r.y, y);
    EXPECT_DOUBLE_EQ(r.w, w);
    EXPECT_DOUBLE_EQ(r.h, h);
}

// Reads one variable from several areas, so that a whole row or stack is checked in a single
// comparison. That comparison is exact, unlike expectRect().
std::vector<double> xs(const std::vector<CViewArea*>& areas, int32_t index = kAreaX) {
    std::vector<double> out;
    for (const CViewArea* a : areas) out.push_back(a->value(index));
    return out;
}

}  // namespace

// --- Docking ---

TEST(CViewAreaLayoutDock, TopChildrenStackInTheInnerBox) {
    // The inner box is (5, 5, 90, 90). Each top child moves the next slot down by its height and
    // shortens it as much: after 20 the slot starts at 25 with 70 left, after 30 more at 55 with
    // 40 left.
    Layout t(100, 100, 5);
    CViewArea* a = t.add(kPlaceTop, 0, 20);
    CViewArea* b = t.add(kPlaceTop, 0, 30);
    CViewArea* c = t.add(kPlaceTop, 0, 10);
    t.relayout();
    expectRect(slotOf(a), 5, 5, 90, 90);
    expectRect(slotOf(b), 5, 25, 90, 70);
    expectRect(slotOf(c), 5, 55, 90, 40);
    EXPECT_EQ(xs({a, b, c}, kAreaY), (std::vector<double>{5, 25, 55}));
    EXPECT_EQ(t.box->value(kAreaFlowCount), 3.0);

    // The chain follows size and border changes without a rebuild.
    t.set(a, kAreaHeight, 30);
    // With 30 instead of 20 for the first child, the second starts at 5 + 30 = 35 and the third at
    // 35 + 30 = 65; the last slot shrinks to 95 - 65 = 30.
    EXPECT_EQ(xs({a, b, c}, kAreaY), (std::vector<double>{5, 35, 65}));
    expectRect(slotOf(c), 5, 65, 90, 30);
    t.box->setMetric7(10);
    EXPECT_EQ(xs({a, b, c}, kAreaY), (std::vector<double>{10, 40, 70}));
    t.set(t.box, kAreaX, 50);
    EXPECT_EQ(xs({a, b, c}), (std::vector<double>{100, 100, 100}));  // centred: 55 + (90 - 0) / 2
}

// Alignments are -1 for left or top, 0 for centre, 1 for right or bottom. Right with outer 2: the
// extent is 30 + 4 = 34, so X is 95 - 34 + 2 = 63; 30.5 makes it 34.5, rounded to 35, and X 62.
// Full placement rounds only the final position: 95 - 39.5 = 55.5 gives 56, where an extent
// rounded first would give 55.
TEST(CViewAreaLayoutDock, PositionInSlotByPlacementAndAlignment) {
    struct Case {
        const char* name;
        double boxWidth;
        int32_t placement, alignH, alignV;
        double w, h, outer;
        double x, y;
    } cases[] = {
        // Slot (5, 5, boxWidth - 10, 90).
        {"right, outer 2", 100, kPlaceRight, 0, 0, 30, 10, 2, 63, 45},
        {"right ignores alignment-h", 100, kPlaceRight, -1, -1, 30, 10, 2, 63, 7},
        {"right rounds its extent first", 100, kPlaceRight, 0, -1, 30.5, 10, 2, 62, 7},
        {"bottom", 100, kPlaceBottom, 0, 0, 10, 20, 0, 45, 75},
        {"bottom rounds its extent first", 100, kPlaceBottom, -1, 0, 10, 20.5, 0, 5, 74},
        {"full, centre", 101, kPlaceFull, 0, -1, 40, 20, 0, 31, 5},
        {"full, right and bottom", 100, kPlaceFull, 1, 1, 40, 20, 0, 55, 75},
        {"full, right, unrounded extent", 100, kPlaceFull, 1, -1, 39.5, 20, 0, 56, 5},
        {"left ignores alignment-h", 100, kPlaceLeft, 1, 1, 30, 20, 3, 8, 72},
        {"top ignores alignment-v", 100, kPlaceTop, -1, 1, 30, 20, 0, 5, 5},
        {"top, centre", 100, kPlaceTop, 0, 0, 31, 20, 0, 35, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout t(c.boxWidth, 100, 5);
        CViewArea* child = t.add(c.placement, c.w, c.h);
        t.outer(child, c.outer);
        child->setAlignmentH(c.alignH);
        child->setAlignmentV(c.alignV);
        t.relayout();
        // The first child is offered the whole inner box whatever its placement, because nothing
        // has been taken from it yet.
        expectRect(slotOf(child), 5, 5, c.boxWidth - 10, 90);
        EXPECT_EQ(child->value(kAreaX), c.x);
        EXPECT_EQ(child->value(kAreaY), c.y);
    }
}

// Left takes 30 plus borders of 1 on both sides, so the rest starts at 32 and is 168 wide. Top
// then takes 20 of the height, right 40 of the width (168 to 128) and bottom 10 of the height (80
// to 70).
TEST(CViewAreaLayoutDock, EachSideTakesItsShareOfTheRemainingBox) {
    Layout t(200, 100);
    CViewArea* left = t.add(kPlaceLeft, 30, 0);
    CViewArea* top = t.add(kPlaceTop, 0, 20);
    CViewArea* right = t.add(kPlaceRight, 40, 0);
    CViewArea* bottom = t.add(kPlaceBottom, 0, 10);
    CViewArea* full = t.add(kPlaceFull, 0, 0);
    CViewArea* full2 = t.add(kPlaceFull, 0, 0);
    t.outer(left, 1);
    t.relayout();
    expectRect(slotOf(left), 0, 0, 200, 100);
    expectRect(slotOf(top), 32, 0, 168, 100);
    expectRect(slotOf(right), 32, 20, 168, 80);
    expectRect(slotOf(bottom), 32, 20, 128, 80);
    expectRect(slotOf(full), 32, 20, 128, 70);
    expectRect(slotOf(full2), 32, 20, 128, 70);  // full children consume nothing
    // Right and bottom children sit at the far edge of their slot: 32 + 168 - 40 = 160 and 20 + 80
    // - 10 = 90.
    EXPECT_EQ(right->value(kAreaX), 160);
    EXPECT_EQ(bottom->value(kAreaY), 90);
}

// Available size and slot are separate values. Neighbours of one size kind are all offered what
// the first of them was offered, while the slot shrinks with each child. A new run starts from
// what is left, here 100 - 30 = 70.
TEST(CViewAreaLayoutDock, RunsOfOneKindShareTheirAvailableSize) {
    struct Case {
        const char* name;
        int32_t secondWidthKind;
        bool fullBetween;
        double secondAvail;
    } cases[] = {
        {"same kinds share the box", kSizeNumber, false, 100},
        {"another width kind starts a new run", kSizeBalanced, false, 70},
        {"a full child renews the shared size", kSizeNumber, true, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout t(100, 50);
        CViewArea* first = t.add(kPlaceLeft, 30, 10);
        // The kind decides where a run ends, and add() does not set it.
        first->widthKind = kSizeNumber;
        if (c.fullBetween) t.add(kPlaceFull, 10, 10);
        CViewArea* second = t.add(kPlaceLeft, 30, 10);
        second->widthKind = c.secondWidthKind;
        t.relayout();
        EXPECT_EQ(first->value(kAreaAvailWidth), 100);
        EXPECT_EQ(second->value(kAreaAvailWidth), c.secondAvail);
        // The slot is 70 in every case, since the first child has taken its 30 however the
        // available width is shared.
        EXPECT_EQ(second->value(kAreaSlotWidth), 70);
        EXPECT_EQ(second->value(kAreaAvailHeight), 50);
    }
}

// Shows why a run shares its available width: both children divide the same 100 by the flow count
// of 2 and get 50. If the second were offered only the remaining 50, it would end up with 25.
TEST(CViewAreaLayoutDock, BalancedLeftChildrenSplitTheBox) {
    Layout t(100, 50);
    CViewArea* a = t.add(kPlaceLeft, 0, 10);
    CViewArea* b = t.add(kPlaceLeft, 0, 10);
    a->setWidthBalanced();
    b->setWidthBalanced();
    t.relayout();
    EXPECT_EQ(a->value(kAreaAvailWidth), 100);
    EXPECT_EQ(b->value(kAreaAvailWidth), 100);
    EXPECT_EQ(a->value(kAreaWidth), 50);
    EXPECT_EQ(b->value(kAreaX), 50);
}

// The two left children take 130 of 100, so what remains starts at 130 and is -30 wide. The layout
// passes the negative width on, and later children are still placed from it.
TEST(CViewAreaLayoutDock, OverfullBoxGoesNegativeWithoutClamping) {
    Layout t(100, 50);
    t.add(kPlaceLeft, 80, 10);
    t.add(kPlaceLeft, 50, 10);
    CViewArea* row = t.add(kPlaceInline, 10, 10);
    row->widthKind = kSizeNumber;
    t.relayout();
    EXPECT_EQ(row->value(kAreaSlotX), 130);
    EXPECT_EQ(row->value(kAreaSlotWidth), -30);
    EXPECT_EQ(row->value(kAreaX), 110);  // centred in the negative box: 130 + (-30 - 10) / 2
}

TEST(CViewAreaLayoutDock, FlowCountAndHiddenChildren) {
    Layout t(100, 100);
    // Called directly because relayout() passes over a container without children; the count must
    // still be written as 0.
    t.box->relayoutChildren();
    EXPECT_EQ(t.box->value(kAreaFlowCount), 0.0);

    CViewArea* a = t.add(kPlaceTop, 0, 20);
    CViewArea* b = t.add(kPlaceTop, 0, 20);
    t.add(kPlaceInline, 10, 10);
    t.add(kPlaceOverlay, 10, 10);
    t.add(kPlaceNone, 10, 10);
    t.relayout();
    // The two top children and the inline one count as flowing; the overlay and the unplaced child
    // do not.
    EXPECT_EQ(t.box->value(kAreaFlowCount), 3.0);
    EXPECT_EQ(b->value(kAreaY), 20);

    a->setOwnVisible(false);
    t.relayout();
    EXPECT_EQ(t.box->value(kAreaFlowCount), 2.0);
    // The hidden child takes no space any more, so the second one moves up from 20 to 0.
    EXPECT_EQ(b->value(kAreaY), 0);
    // The hidden child keeps its values but no longer follows its slot.
    EXPECT_EQ(a->value(kAreaY), 0);
    EXPECT_EQ(a->value(kAreaSlotHeight), 100);
    // After the rebuild the hidden child has no expression for Y, and its slot height stays at 100
    // while the visible sibling's follows the box to 300.
    EXPECT_FALSE(t.engine->hasExpression(a->variables[kAreaY]));
    t.set(t.box, kAreaHeight, 300);
    EXPECT_EQ(a->value(kAreaSlotHeight), 100);
    EXPECT_EQ(b->value(kAreaSlotHeight), 300);
}

TEST(CViewAreaLayoutDock, RebuildQueuesEveryChildForAnUpdate) {
    Layout t(100, 100);
    CViewArea* hidden = t.add(kPlaceTop, 0, 20);
    CViewArea* unplaced = t.add(kPlaceNone, 0, 20);
    hidden->setOwnVisible(false);
    // Empties every pending list first. Building the tree may have queued these children already,
    // and the checks below would then pass without the rebuild having done anything. A detached
    // list belongs to the caller, who has to release it.
    for (int32_t k = 0; k < CViewAreaEngine::kListCount; ++k)
        CViewAreaEngine::releaseList(t.engine->detachList(static_cast<CViewAreaEngine::ListKind>(k)));
    t.relayout();
    const CViewAreaList* updates = t.engine->pendingList(CViewAreaEngine::kListUpdate);
    ASSERT_NE(updates, nullptr);
    // A found index is 0 or more. Neither child takes part in docking, yet both must be queued.
    EXPECT_GE(updates->indexOf(hidden), 0);
    EXPECT_GE(updates->indexOf(unplaced), 0);
}

// --- Scrollable content ---

TEST(CViewAreaLayoutScroll, ContentBoxIsEnlargedAndShifted) {
    // The scroller leaves 200 - 10 = 190 of the width. A ratio of 0.5 makes the content 190 / 0.5
    // = 380 wide, and an offset of 0.5 moves it left by half of that, 190, from the box's X of 20.
    Layout t(200, 100, 0, true);
    t.box->setScrollerWidth(10);
    t.box->setRatioX(0.5);
    t.box->setOffsetX(0.5);
    t.set(t.box, kAreaX, 20);
    CViewArea* overlay = t.add(kPlaceOverlay, 10, 10);
    CViewArea* full = t.add(kPlaceFull, 380, 10);
    full->setAlignmentH(-1);
    t.relayout();
    expectRect(slotOf(overlay), 20 - 190, 0, 380, 100);
    EXPECT_EQ(full->value(kAreaX), 20 - 190);

    // Scrolling moves the content through the expressions; the box is not rounded.
    t.box->setOffsetX(0.25);
    // A quarter of the 380 wide content is 95, so only the start moves; the width depends on the
    // ratio alone.
    EXPECT_EQ(overlay->value(kAreaSlotX), 20 - 95);
    t.box->setRatioX(0.3);
    EXPECT_DOUBLE_EQ(overlay->value(kAreaSlotWidth), 190 / 0.3);
    // Inner borders belong to the docked box only.
    t.box->setMetric5(4);
    // With the offset at 0 both slots start at the box's X of 20, and the left border of 4 then
    // shows only in the docked child.
    t.box->setOffsetX(0);
    EXPECT_EQ(overlay->value(kAreaSlotX), 20);
    EXPECT_EQ(full->value(kAreaSlotX), 24);
}

// Each bar is shortened by the thickness of the other so that they do not overlap: 200 - 12 = 188
// along the bottom, 100 - 8 = 92 down the right side. The third child fills the corner at (10 +
// 200 - 12, 20 + 100 - 8). The inner border of 5 plays no part.
TEST(CViewAreaLayoutScroll, ScrollersLieAlongTheEdges) {
    Layout t(200, 100, 5, true);
    t.set(t.box, kAreaX, 10);
    t.set(t.box, kAreaY, 20);
    t.box->setScrollerWidth(12);
    t.box->setScrollerHeight(8);
    CViewArea* h = t.add(kPlaceScrollerH, 0, 8);
    CViewArea* v = t.add(kPlaceScrollerV, 12, 0);
    CViewArea* p = t.add(kPlaceScrollerP, 12, 8);
    t.relayout();
    expectRect(slotOf(h), 10, 20, 188, 100);
    expectRect(slotOf(v), 10, 20, 200, 92);
    expectRect(slotOf(p), 10, 20, 200, 100);
    EXPECT_EQ(h->value(kAreaAvailWidth), 188);
    EXPECT_EQ(v->value(kAreaAvailHeight), 92);
    // Only the position is under test here; the zeros fill the size fields so that expectRect()
    // can be reused.
    expectRect({h->value(kAreaX), h->value(kAreaY), 0, 0}, 10, 112, 0, 0);
    expectRect({v->value(kAreaX), v->value(kAreaY), 0, 0}, 198, 20, 0, 0);
    expectRect({p->value(kAreaX), p->value(kAreaY), 0, 0}, 198, 112, 0, 0);
}

// --- Overlays and matches ---

TEST(CViewAreaLayoutOverlay, OverlayIgnoresInnerBordersWindowOverlayUsesTheRoot) {
    Layout t(300, 200);
    CViewArea* box = t.add(kPlaceFull, 100, 80);
    box->setAlignmentH(-1);
    box->setAlignmentV(-1);
    t.outer(box, 10);
    box->setMetric4(6);
    box->setMetric7(6);
    CViewArea* inner = t.add(kPlaceFull, 40, 40, box);
    CViewArea* overlay = t.add(kPlaceOverlay, 5, 5, inner);
    CViewArea* windowOverlay = t.add(kPlaceWindowOverlay, 5, 5, inner);
    t.outer(overlay, 3);
    t.outer(windowOverlay, 3);
    t.relayout();
    // box at (10, 10); inner centred in (10, 16, 100, 68).
    EXPECT_EQ(inner->value(kAreaX), 40);
    EXPECT_EQ(inner->value(kAreaY), 30);
    expectRect(slotOf(overlay), 40, 30, 40, 40);
    EXPECT_EQ(overlay->value(kAreaAvailWidth), 40);
    EXPECT_EQ(overlay->value(kAreaX), 43);
    EXPECT_EQ(overlay->value(kAreaY), 33);
    expectRect(slotOf(windowOverlay), 0, 0, 300, 200);
    EXPECT_EQ(windowOverlay->value(kAreaAvailHeight), 200);
    EXPECT_EQ(windowOverlay->value(kAreaX), 3);

    t.set(t.root, kAreaWidth, 400);
    // The slot is tied to the root's width by an expression, so it follows without a rebuild even
    // from two levels down.
    EXPECT_EQ(windowOverlay->value(kAreaSlotWidth), 400);
}

// The target is centred at (300 - 50) / 2 = 125. The match copies its position and size, replacing
// its own 7 x 7, yet its slot remains the full box: the 20 taken by the docked target is not
// subtracted.
TEST(CViewAreaLayoutOverlay, MatchFollowsItsTarget) {
    Layout t(300, 200);
    CViewArea* target = t.add(kPlaceTop, 50, 20);
    CViewArea* match = t.add(kPlaceMatch, 7, 7);
    CViewArea* lost = t.add(kPlaceMatch, 7, 7);
    match->setMatchTarget(target);
    t.relayout();
    const double expected[] = {125, 0, 50, 20};
    const int32_t vars[] = {kAreaX, kAreaY, kAreaWidth, kAreaHeight};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(match->value(vars[i]), expected[i]) << i;
    expectRect(slotOf(match), 0, 0, 300, 200);
    t.set(target, kAreaWidth, 60);
    EXPECT_EQ(match->value(kAreaWidth), 60);
    // A width of 60 moves the centred target to (300 - 60) / 2 = 120, and the match goes with it.
    EXPECT_EQ(match->value(kAreaX), 120);
    // Without a target only the slot is written.
    expectRect(slotOf(lost), 0, 0, 300, 200);
    EXPECT_EQ(lost->value(kAreaWidth), 7);
    EXPECT_FALSE(t.engine->hasExpression(lost->variables[kAreaX]));
}

// --- Inline rows ---

namespace {

// Inline children of the given widths and heights in a 100 x 100 box at (0, 0).
struct Rows : Layout {
    // Both kinds are set to a fixed number, so the children also count in the rows' fixed sums
    // unless a test changes a kind afterwards.
    Rows(const std::vector<double>& widths, double height = 10) : Layout(100, 100) {
        for (double w : widths) {
            CViewArea* c = add(kPlaceInline, w, height);
            c->widthKind = kSizeNumber;
            c->heightKind = kSizeNumber;
            items.push_back(c);
        }
    }
    std::vector<CViewArea*> items;
};

}  // namespace

// Three children 60 wide in total start at (100 - 60) / 2 = 20 when centred. One row 10 high sits
// at Y 45; two rows are 20 high together and start at 40 and 50. Rows break only at a flag, so 150
// of width stays in one row and starts at -25.
TEST(CViewAreaLayoutRows, MainAlignmentAndBreaks) {
    struct Case {
        const char* name;
        std::vector<double> widths;
        int32_t alignment;
        int32_t breakAt;  // child carrying is-new-inline-row, -1 none
        std::vector<double> x, y;
    } cases[] = {
        {"centre", {10, 20, 30}, 0, -1, {20, 30, 50}, {45, 45, 45}},
        {"right", {10, 20, 30}, 1, -1, {40, 50, 70}, {45, 45, 45}},
        {"left", {10, 20, 30}, -1, -1, {0, 10, 30}, {45, 45, 45}},
        {"longer than the box, centred, not wrapped", {50, 50, 50}, 0, -1, {-25, 25, 75}, {45, 45, 45}},
        {"longer than the box, left", {60, 60}, -1, -1, {0, 60}, {45, 45}},
        {"break before the third", {10, 20, 30}, -1, 2, {0, 10, 0}, {40, 40, 50}},
        {"break, each row centred", {10, 20, 30}, 0, 2, {35, 45, 35}, {40, 40, 50}},
        {"flag on the first child changes nothing", {10, 20}, 1, 0, {70, 80}, {45, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows t(c.widths);
        t.box->setInlineAlignmentH(c.alignment);
        if (c.breakAt >= 0) t.items[size_t(c.breakAt)]->setNewInlineRow(true);
        t.relayout();
        EXPECT_EQ(xs(t.items), c.x);
        EXPECT_EQ(xs(t.items, kAreaY), c.y);
    }
}

// Child indices are a 0, b 3, hidden 4, c 5, d 7. A flag on a hidden inline child still starts a
// new row, beginning with the next visible inline child. The range from first to last may span
// docked and overlay children that are no part of the row.
TEST(CViewAreaLayoutRows, BreaksSkipHiddenAndOtherChildren) {
    Layout t(100, 100);
    t.box->setInlineAlignmentH(-1);
    t.box->setInlineAlignmentV(-1);
    CViewArea* a = t.add(kPlaceInline, 10, 10);
    t.add(kPlaceTop, 0, 5);
    t.add(kPlaceOverlay, 10, 10);
    CViewArea* b = t.add(kPlaceInline, 10, 10);
    CViewArea* hidden = t.add(kPlaceInline, 10, 10);
    CViewArea* c = t.add(kPlaceInline, 10, 10);
    CViewArea* flaggedTop = t.add(kPlaceTop, 0, 5);
    CViewArea* d = t.add(kPlaceInline, 10, 10);
    hidden->setNewInlineRow(true);
    hidden->setOwnVisible(false);
    flaggedTop->setNewInlineRow(true);  // not inline: no break
    t.relayout();
    ASSERT_EQ(t.box->rows.count(), 2);
    EXPECT_EQ(t.box->rows[0].first, 0);
    EXPECT_EQ(t.box->rows[0].last, 3);
    EXPECT_EQ(t.box->rows[1].first, 5);
    EXPECT_EQ(t.box->rows[1].last, 7);
    EXPECT_EQ(xs({a, b, c, d}), (std::vector<double>{0, 10, 0, 10}));
    // Rows are placed after all docking, so the second top child pushes down even the row that
    // comes before it in child order.
    EXPECT_EQ(xs({a, b, c, d}, kAreaY), (std::vector<double>{10, 10, 20, 20}));  // below the top children
    // Only a and b add up, although the range 0 to 3 also covers a top child and an overlay.
    EXPECT_EQ(*t.box->rows[0].values[CViewAreaRow::kMainSum], 20);
}

// The rows are 20 and 30 thick, 50 together, so the block starts at 0, 25 or 50. Within the first
// row the child of height 10 has 10 to spare and moves by 0, 5 or 10 according to its own
// alignment.
TEST(CViewAreaLayoutRows, CrossAlignmentOfChildrenAndOfTheBlock) {
    struct Case {
        const char* name;
        int32_t blockAlignment;
        int32_t childAlignment;
        std::vector<double> y;  // first row: heights 20 and 10; second row: 30
    } cases[] = {
        {"top, child top", -1, -1, {0, 0, 20}},    {"top, child centred", -1, 0, {0, 5, 20}},
        {"top, child bottom", -1, 1, {0, 10, 20}}, {"centre", 0, -1, {25, 25, 45}},
        {"bottom", 1, -1, {50, 50, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout t(100, 100);
        t.box->setInlineAlignmentV(c.blockAlignment);
        std::vector<CViewArea*> items = {t.add(kPlaceInline, 10, 20), t.add(kPlaceInline, 10, 10),
                                         t.add(kPlaceInline, 10, 30)};
        items[2]->setNewInlineRow(true);
        for (CViewArea* a : items) a->setAlignmentV(c.childAlignment);
        t.relayout();
        EXPECT_EQ(xs(items, kAreaY), c.y);
    }
}

TEST(CViewAreaLayoutRows, OuterBordersAndRowVariables) {
    Rows t({10, 20}, 10);
    t.box->setInlineAlignmentH(-1);
    t.box->setInlineAlignmentV(-1);
    t.items[1]->setMetric9(2);   // outer left
    t.items[1]->setMetric10(3);  // outer right
    t.items[1]->setMetric11(4);  // outer top
    // The kind affects only the fixed sums. The width stays the constant 20, so the plain sum is
    // 10 + (20 + 2 + 3) = 35.
    t.items[1]->widthKind = kSizeRatio;
    t.items[0]->heightKind = kSizeBalanced;
    t.set(t.items[0], kAreaHeight, 30);
    t.relayout();
    ASSERT_EQ(t.box->rows.count(), 1);
    // Valid until the next rebuild, which replaces the rows and their variables.
    const CViewAreaRow& row = t.box->rows[0];
    EXPECT_EQ(*row.values[CViewAreaRow::kMainSum], 35);
    EXPECT_EQ(*row.values[CViewAreaRow::kCrossMax], 30);
    EXPECT_EQ(*row.values[CViewAreaRow::kFixedMainSum], 10);   // the ratio-wide child left out
    EXPECT_EQ(*row.values[CViewAreaRow::kFixedCrossMax], 14);  // the balanced-high child left out
    EXPECT_EQ(xs(t.items), (std::vector<double>{0, 12}));
    EXPECT_EQ(t.items[1]->value(kAreaY), 12);  // centred in the row: 4 + (30 - 14) / 2
    // Every inline child is offered the whole box left by docking.
    EXPECT_EQ(t.items[1]->value(kAreaAvailWidth), 100);
    EXPECT_EQ(t.items[1]->value(kAreaAvailHeight), 100);
}

TEST(CViewAreaLayoutRows, VerticalColumns) {
    Layout t(100, 100);
    // The axes swap roles: the vertical alignment now places each column by its own length, and
    // the horizontal one places the block of columns.
    t.box->setInlineVertical(true);
    t.box->setInlineAlignmentH(-1);
    t.box->setInlineAlignmentV(0);
    std::vector<CViewArea*> items = {t.add(kPlaceInline, 10, 20), t.add(kPlaceInline, 30, 40),
                                     t.add(kPlaceInline, 20, 10)};
    items[2]->setNewInlineRow(true);
    for (CViewArea* a : items) a->setAlignmentH(-1);
    t.relayout();
    // First column 60 high, centred: y 20 and 40; second column starts right of the widest child.
    EXPECT_EQ(xs(items, kAreaY), (std::vector<double>{20, 40, 45}));
    EXPECT_EQ(xs(items), (std::vector<double>{0, 0, 30}));
    // Block to the right (free space 100 - 30 - 20); the first child right in its column.
    items[0]->setAlignmentH(1);
    t.box->setInlineAlignmentH(1);
    t.relayout();
    // The block starts at 50. Its first column is 30 wide, so the child of width 10 moves right by
    // 20 to 70, and the second column begins at 50 + 30 = 80.
    EXPECT_EQ(xs(items), (std::vector<double>{70, 50, 80}));
}

TEST(CViewAreaLayoutRows, RowsFollowSizeChangesWithoutRebuild) {
    Rows t({10, 20, 30});
    t.box->setInlineAlignmentH(-1);
    t.box->setInlineAlignmentV(-1);
    t.items[2]->setNewInlineRow(true);
    t.relayout();
    // Taken after the first rebuild, so the count already includes the variables of two rows.
    const int32_t live = t.engine->liveVariableCount();
    t.set(t.items[0], kAreaWidth, 15);
    t.set(t.items[1], kAreaHeight, 25);
    EXPECT_EQ(xs(t.items), (std::vector<double>{0, 15, 0}));
    // The first row has grown to its tallest child, 25, and the second row starts where it ends.
    EXPECT_EQ(t.items[2]->value(kAreaY), 25);
    EXPECT_EQ(t.items[0]->value(kAreaY), 8);  // centred in the thicker row: round(7.5)

    // A rebuild replaces the rows' variables instead of adding to them.
    t.relayout();
    t.relayout();
    EXPECT_EQ(t.engine->liveVariableCount(), live);
    EXPECT_EQ(xs(t.items), (std::vector<double>{0, 15, 0}));
}

// Top takes 20 and left takes 15, which leaves (20, 25, 75, 70) of the inner box for the rows.
// With both alignments at -1 the child sits in its corner.
TEST(CViewAreaLayoutRows, RowsSitBelowTheDockedChildren) {
    Layout t(100, 100, 5);
    t.box->setInlineAlignmentH(-1);
    t.box->setInlineAlignmentV(-1);
    t.add(kPlaceTop, 0, 20);
    t.add(kPlaceLeft, 15, 0);
    CViewArea* a = t.add(kPlaceInline, 10, 10);
    t.relayout();
    EXPECT_EQ(a->value(kAreaX), 20);
    EXPECT_EQ(a->value(kAreaY), 25);
    expectRect(slotOf(a), 20, 25, 75, 70);
}

// --- Cost of a change ---

TEST(CViewAreaLayoutCost, OneWidthChangeEvaluatesOnlyItsDependents) {
    // 10 containers of 99 inline children, rows of 10: 1,001 areas.
    Layout t(1000, 1000);
    std::vector<CViewArea*> containers;
    for (int32_t k = 0; k < 10; ++k) {
        CViewArea* box = t.add(kPlaceTop, 1000, 100);
        // Fixed compact sizes keep the container from following its children's widths; an
        // automatic one would depend on the row sums and add evaluations to the counts below.
        box->setCompactWidth(0);
        box->setCompactHeight(0);
        box->setInlineAlignmentH(-1);
        for (int32_t i = 0; i < 99; ++i) {
            CViewArea* c = t.add(kPlaceInline, 10, 10, box);
            c->widthKind = kSizeNumber;
            // Flags at 0, 10, ... 90 make ten rows, the last with nine children.
            if (i % 10 == 0) c->setNewInlineRow(true);
        }
        containers.push_back(box);
    }
    t.relayout();
    CViewArea* box = containers[5];
    ASSERT_EQ(box->rows.count(), 10);

    // Left alignment: the two row sums and the X of the 6 children after it.
    CViewArea* changed = box->child(33);
    uint64_t before = t.engine->evaluationCount();
    t.set(changed, kAreaWidth, 12);
    EXPECT_EQ(t.engine->evaluationCount() - before, 2u + 6u);
    // Nine children precede the last one of the row: eight of 10 and one of 12 make 92.
    EXPECT_EQ(box->child(39)->value(kAreaX), box->child(30)->value(kAreaX) + 92);

    // Centred rows: every child of the row moves as well; the child after
    // the changed one reads its width twice and may run once more.
    box->setInlineAlignmentH(0);
    // Only this container is rebuilt, and the counter is read afterwards, so the cost of the
    // rebuild stays out of the measurement.
    t.relayout(box);
    before = t.engine->evaluationCount();
    t.set(changed, kAreaWidth, 14);
    const uint64_t evaluations = t.engine->evaluationCount() - before;
    EXPECT_GE(evaluations, 2u + 10u);
    EXPECT_LE(evaluations, 2u + 10u + 1u);
    EXPECT_EQ(box->child(30)->value(kAreaX), (1000 - 104) / 2);  // was 449 before the change
}
