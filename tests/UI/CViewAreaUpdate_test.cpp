// The area update and the run of the pending lists: rectangles from the
// variables, spread, clipping by the ancestors, handler calls only on change,
// errors, idle steps, the debug trace and the cost of one change in a large
// tree.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/CLog.h"
#include "UI/AreaTestUtil.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

using namespace qel;
using qeltest::CLogCapture;

using areatest::destroyTree;
using areatest::inList;

namespace {

using ListKind = CViewAreaEngine::ListKind;

// The EXPECT forms let one call report every wrong edge, and DOUBLE_EQ allows 4 units in the last
// place. A failure is reported at these lines, not the caller's, so the loops below add a
// SCOPED_TRACE to say which case failed.
void expectRect(const CViewRect& r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x, x);
    EXPECT_DOUBLE_EQ(r.y, y);
    EXPECT_DOUBLE_EQ(r.width, w);
    EXPECT_DOUBLE_EQ(r.height, h);
}

// Records the calls it gets; can fail or run an action on each call.
class CRecordingHandler : public CViewAreaUpdateHandler {
public:
    struct Call {
        CViewRect total;
        CViewRect clip;
    };

    // The call is recorded before the action and the failure, so a failing update still counts in
    // calls and order. The base class is reached only on success; its result is passed on, and the
    // debug trace test depends on that step.
    CErrorTrace* handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override {
        calls.push_back({total, clip});
        if (order) order->push_back(this);
        if (onUpdate) onUpdate();
        if (failUpdate) return QEL_ERROR("update failed");
        return CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip);
    }
    // Counts and records first, then runs the action, so onIdle may queue the same area again. The
    // base class is not called here.
    CErrorTrace* handleIdleUpdate() override {
        ++idleCalls;
        if (order) order->push_back(this);
        if (onIdle) onIdle();
        return failIdle ? QEL_ERROR("idle failed") : nullptr;
    }

    std::vector<Call> calls;
    int32_t idleCalls = 0;
    bool failUpdate = false;
    bool failIdle = false;
    std::function<void()> onUpdate;
    std::function<void()> onIdle;
    // Borrowed from the test, which gives several handlers the same vector to see their calls
    // interleaved. Updates and idle steps both append to it; null records nothing.
    std::vector<const CViewAreaUpdateHandler*>* order = nullptr;
};

// A root of 1000 x 1000 at (0, 0) whose areas are positioned by constants
// (no placement, so the relayouts leave them alone).
class CViewAreaUpdateTest : public ::testing::Test {
protected:
    // The engine must be taken from the root before place(), which sets the constants through it.
    CViewAreaUpdateTest() {
        root = new CViewArea(&rootHandler, nullptr, false);
        engine = root->engine;
        place(root, 0, 0, 1000, 1000);
    }
    // The body runs before the members are destroyed, so the handlers outlive the areas that were
    // given pointers to them.
    ~CViewAreaUpdateTest() override { destroyTree(root); }

    // The parent comes first here but second in the constructor of CViewArea. The tests leave the
    // new area to the tree, which the fixture destroys as a whole, unless they delete it
    // themselves.
    CViewArea* add(CViewArea* parent, CRecordingHandler* handler, bool scrollable = false) {
        return new CViewArea(handler, parent, scrollable);
    }
    // Writes a constant into one layout variable of the area. This also gets the area updated in
    // the next run, so the tests need no queueUpdate after it.
    void set(CViewArea* area, int32_t index, double x) { engine->setConstant(area->variables[index], x); }
    void place(CViewArea* area, double x, double y, double w, double h) {
        set(area, kAreaX, x);
        set(area, kAreaY, y);
        set(area, kAreaWidth, w);
        set(area, kAreaHeight, h);
    }
    // For runs that must succeed: an empty text means no error came back. Tests that expect an
    // error call processPending themselves and free the trace.
    void run() { EXPECT_EQ(qeltest::takeAll(root->processPending()), ""); }
    // Runs and clears what the handlers recorded and the dirty list.
    void settle() {
        // The run comes first because it fills the very records that are cleared next. Detaching
        // the dirty list lets a later check see only areas changed after this point. The idle
        // counters and the order pointers are left as they are.
        run();
        for (CRecordingHandler* h : {&rootHandler, &a, &b, &c, &d}) h->calls.clear();
        CViewAreaEngine::releaseList(engine->detachList(CViewAreaEngine::kListDirty));
    }

    CRecordingHandler rootHandler, a, b, c, d;
    CViewArea* root;
    CViewAreaEngine* engine;
};

}  // namespace

// --- Rectangle helpers ---

TEST(CViewRectTest, IntersectClampsEdgesIntoTheClip) {
    struct Case {
        const char* name;
        CViewRect rect;
        CViewRect clip;
        CViewRect expected;
    };
    // Each edge is clamped into the clip by itself. With a left edge of -5 and a width of 20, the
    // edges -5 and 15 become 0 and 15, so the width is 15. Right of the clip, 70 and 90 both
    // become 60, which leaves width 0 at the edge. A rectangle that is already empty is not moved,
    // while an empty clip zeroes all four values.
    const Case cases[] = {
        {"inside", {10, 10, 20, 20}, {0, 0, 60, 60}, {10, 10, 20, 20}},
        {"overhangs right and bottom", {10, 10, 100, 50}, {0, 0, 60, 60}, {10, 10, 50, 50}},
        {"overhangs left and top", {-5, -8, 20, 20}, {0, 0, 60, 60}, {0, 0, 15, 12}},
        {"right of the clip", {70, 10, 20, 20}, {0, 0, 60, 60}, {60, 10, 0, 20}},
        {"empty stays as it is", {70, 80, 0, 20}, {0, 0, 60, 60}, {70, 80, 0, 20}},
        {"empty clip gives zero", {10, 10, 20, 20}, {5, 5, 0.000001, 30}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CViewRect r = k.rect;
        viewRectIntersect(r, k.clip);
        expectRect(r, k.expected.x, k.expected.y, k.expected.width, k.expected.height);
    }
}

// One side below 0.00001 is enough, and exactly 0.00001 is not yet empty. Every comparison with a
// NaN is false, so the check has to be written in a way that lets a NaN come out as empty.
TEST(CViewRectTest, EmptyBelowTheThresholdOrNotANumber) {
    EXPECT_TRUE(viewRectIsEmpty({0, 0, 0.0000099, 10}));
    EXPECT_TRUE(viewRectIsEmpty({0, 0, 10, 0.0000099}));
    EXPECT_TRUE(viewRectIsEmpty({0, 0, -5, 10}));
    EXPECT_TRUE(viewRectIsEmpty({0, 0, std::numeric_limits<double>::quiet_NaN(), 10}));
    EXPECT_FALSE(viewRectIsEmpty({0, 0, 0.00001, 0.00001}));
}

TEST(CViewRectTest, EqualityIsRelative) {
    // Near 100 the doubles are about 1.4e-14 apart, so adding 1e-14 moves x by one step, a
    // relative change of about 1.4e-16, which still counts as equal. Adding 1e-12 is a relative
    // change of 1e-14 and does not.
    const CViewRect r{100, 200, 300, 400};
    EXPECT_TRUE(viewRectsEqual(r, {100 + 1e-14, 200, 300, 400}));
    EXPECT_FALSE(viewRectsEqual(r, {100 + 1e-12, 200, 300, 400}));
    EXPECT_FALSE(viewRectsEqual(r, {100, 200, 300, 400.001}));
}

TEST(CViewRectTest, FormatRoundsHalvesAwayFromZero) {
    struct Case {
        CViewRect rect;
        const char* text;
    };
    // 0.125 is exact in binary, so it is a true half and must give 0.13, where rounding to even
    // would give 0.12. Small negative values that round to zero must also lose their minus sign.
    const Case cases[] = {
        {{10, 20, 300, 40.5}, "(10.00 20.00; 300.00 x 40.50)"},
        {{0.05, -1.5, 0, 0}, "(0.05 -1.50; 0.00 x 0.00)"},
        {{0.004, -0.005, 1234.5, 0.125}, "(0.00 -0.01; 1234.50 x 0.13)"},
        {{-0.001, -0.004, 0, 0}, "(0.00 0.00; 0.00 x 0.00)"},
    };
    for (const Case& k : cases) EXPECT_STREQ(formatViewRect(k.rect).c8(), k.text);
}

// --- Rectangles and clipping ---

TEST_F(CViewAreaUpdateTest, ParentClipsWithoutInnerBorders) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    place(parent, 0, 0, 60, 60);
    place(view, 10, 10, 100, 50);
    run();
    expectRect(parent->clipRect, 0, 0, 60, 60);
    expectRect(parent->totalRect, 0, 0, 60, 60);
    // The right edge 110 is cut to 60, which leaves 50 of the 100 units. The bottom edge 60 just
    // fits. The total rectangle stays uncut.
    expectRect(view->clipRect, 10, 10, 50, 50);
    expectRect(view->totalRect, 10, 10, 100, 50);
    ASSERT_EQ(b.calls.size(), 1u);
    expectRect(b.calls[0].clip, 10, 10, 50, 50);
    expectRect(b.calls[0].total, 10, 10, 100, 50);
}

TEST_F(CViewAreaUpdateTest, SpreadWidensBothRectanglesAtTotalScale) {
    CViewArea* view = add(root, &a);
    place(view, 10, 10, 100, 50);
    view->setSpreadLeft(2);
    view->setSpreadTop(2);
    view->setSpreadRight(2);
    view->setSpreadBottom(2);
    // The constants from place() are not scaled, so only the spread follows the scale. With 3 on
    // each side, x is 10 - 3 = 7, the width 100 + 6 = 106 and the height 50 + 6 = 56.
    for (double s : {1.5, 1.25}) {
        SCOPED_TRACE(s);
        root->setScale(s, 1.0);
        run();
        // 2 x 1.5 = 3 and 2 x 1.25 = 2.5, which rounds to 3.
        expectRect(view->totalRect, 7, 7, 106, 56);
        expectRect(view->clipRect, 7, 7, 106, 56);
    }
    // One sided spread, and none on an empty rectangle.
    view->setSpreadLeft(0);
    view->setSpreadTop(0);
    run();
    // With only the right and bottom spread left, the origin returns to 10 and each size grows by
    // 3 once.
    expectRect(view->totalRect, 10, 10, 103, 53);
    set(view, kAreaWidth, 0);
    run();
    // Without this exception the width would be 3, and an area with nothing to show would become
    // visible through its spread.
    expectRect(view->totalRect, 10, 10, 0, 50);
    expectRect(view->clipRect, 10, 10, 0, 50);
}

TEST_F(CViewAreaUpdateTest, InnerBordersClipExceptForOverlays) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    CViewArea* overlay = add(parent, &c);
    place(parent, 0, 0, 100, 100);
    parent->setMetric5(10);  // inner left
    parent->setMetric7(20);  // inner top
    parent->setMetric6(5);   // inner right
    parent->setMetric4(5);   // inner bottom
    place(view, 0, 0, 100, 100);
    place(overlay, 0, 0, 100, 100);
    run();
    // The inner borders cut the parent's rectangle before it clips: 100 - 10 - 5 = 85 wide and 100
    // - 20 - 5 = 75 high, starting at (10, 20).
    expectRect(view->clipRect, 10, 20, 85, 75);
    // The placement alone matters here; the relayout leaves X, Y, Width and
    // Height of an overlay as they are when it has no size rules.
    overlay->placement = kPlaceOverlay;
    // Assigning the placement field directly queues nothing. Setting the level, even to 0, forces
    // an update and so makes the new placement count.
    overlay->setUnclipLevel(0);
    run();
    expectRect(overlay->clipRect, 0, 0, 100, 100);
}

TEST_F(CViewAreaUpdateTest, ViewOutsideItsParentGetsAnEmptyClipAtTheEdge) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    CViewArea* inner = add(view, &c);
    place(parent, 0, 0, 60, 60);
    place(view, 80, 10, 30, 30);
    place(inner, 85, 15, 10, 10);
    run();
    // The edges 80 and 110 both clamp to 60, so the width is 0, while y and the height fit and
    // stay as they are.
    expectRect(view->clipRect, 60, 10, 0, 30);
    EXPECT_TRUE(viewRectIsEmpty(view->clipRect));
    // Its empty clip makes its child's clip zero.
    expectRect(inner->clipRect, 0, 0, 0, 0);
    // Clipping leaves the total rectangle alone, so the position stays known even when nothing of
    // the area can be seen.
    expectRect(inner->totalRect, 85, 15, 10, 10);
}

TEST_F(CViewAreaUpdateTest, UnclipLevelsSkipAncestors) {
    // grand (0,0,50,50) > parent (0,0,20,20) > view (0,0,100,100) > child.
    CViewArea* grand = add(root, &a);
    CViewArea* parent = add(grand, &b);
    CViewArea* view = add(parent, &c);
    CViewArea* child = add(view, &d);
    place(grand, 0, 0, 50, 50);
    place(parent, 0, 0, 20, 20);
    place(view, 0, 0, 100, 100);
    place(child, 0, 0, 100, 100);
    run();
    // At level 0 the nearest ancestor clips already, so the larger grandparent makes no difference
    // here.
    expectRect(view->clipRect, 0, 0, 20, 20);

    // Level 1: the parent does not clip, the grandparent does; the child
    // inherits level 2 and is clipped by the same grandparent.
    view->setUnclipLevel(1);
    // The child's level counts from its own parent: it passes over view and parent, and grand is
    // the first to clip it.
    child->setUnclipLevel(2);
    run();
    expectRect(view->clipRect, 0, 0, 50, 50);
    expectRect(child->clipRect, 0, 0, 50, 50);

    // -2: the root's clip only.
    view->setUnclipLevel(-2);
    run();
    // The root is 1000 wide, so all of the view's 100 x 100 remains, although both grand and
    // parent are smaller.
    expectRect(view->clipRect, 0, 0, 100, 100);

    // Other negative levels behave like 0.
    view->setUnclipLevel(-7);
    run();
    expectRect(view->clipRect, 0, 0, 20, 20);
}

TEST_F(CViewAreaUpdateTest, UnclipLevelMinusOneClipsByScrollableAncestorsOnly) {
    CViewArea* scroller = add(root, &a, true);
    CViewArea* plain = add(scroller, &b);
    CViewArea* view = add(plain, &c);
    place(scroller, 0, 0, 40, 40);
    place(plain, 0, 0, 10, 10);
    place(view, 0, 0, 100, 100);
    // The plain area would cut the view to 10 x 10. It is passed over because it is not
    // scrollable, and the scroller's 40 x 40 applies.
    view->setUnclipLevel(-1);
    run();
    expectRect(view->clipRect, 0, 0, 40, 40);
    // A hidden ancestor ends the walk without touching the rectangle (only
    // the ancestor's flag is cleared, so the view itself still counts as
    // visible).
    plain->isVisible = false;
    // The plain write to isVisible queues nothing, so the update has to be asked for by hand.
    CViewArea::queueUpdate(engine, view);
    run();
    // The walk ends at the hidden area before it gets to the scroller, so even the 40 x 40 limit
    // no longer applies.
    expectRect(view->clipRect, 0, 0, 100, 100);
}

TEST_F(CViewAreaUpdateTest, WindowOverlayIsClippedByTheRootOnly) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    place(parent, 0, 0, 10, 10);
    place(view, 5, 5, 2000, 100);
    view->placement = kPlaceWindowOverlay;
    run();
    // The parent's relayout puts it at the root's corner; its own width stays.
    expectRect(view->totalRect, 0, 0, 2000, 100);
    // The parent's 10 x 10 does not matter. The root cuts the width from 2000 to 1000, and the
    // height of 100 fits.
    expectRect(view->clipRect, 0, 0, 1000, 100);
}

TEST_F(CViewAreaUpdateTest, ScrollableAreaShowsItsContentAndScrollers) {
    CViewArea* view = add(root, &a, true);
    CViewArea* vertical = add(view, &b);
    place(view, 100, 100, 200, 100);
    view->setScrollerWidth(10);
    // The ratio is the visible part divided by the whole content, so 0.5 makes the content twice
    // as wide as the space beside the scroller.
    view->setRatioX(0.5);
    run();
    // Content (200 - 10) / 0.5 = 380 wide; the clip leaves the strip out.
    expectRect(view->totalRect, 100, 100, 380, 100);
    expectRect(view->clipRect, 100, 100, 190, 100);
    view->setOffsetX(0.5);
    run();
    // The offset is a fraction of the content width: 0.5 x 380 = 190, which moves the content left
    // to x = -90.
    expectRect(view->totalRect, 100 - 190, 100, 380, 100);

    // A vertical scroller in the strip stays visible.
    vertical->isScroller = true;
    // The strip covers x from 290 to 300, the 10 units that the scroller width takes off the right
    // side of the view.
    place(vertical, 290, 100, 10, 100);
    run();
    expectRect(vertical->clipRect, 290, 100, 10, 100);
    // An ordinary child in the same place is cut off.
    vertical->isScroller = false;
    // Called for its side effect of queuing the update, since isScroller was written directly. The
    // content clip ends at 290, so the edges 290 and 300 both clamp to 290 and the width is 0.
    vertical->setUnclipLevel(0);
    run();
    EXPECT_TRUE(viewRectIsEmpty(vertical->clipRect));
}

TEST_F(CViewAreaUpdateTest, HiddenViewsAreToldZeroAtEveryUpdate) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    CViewArea* child = add(view, &c);
    place(parent, 0, 0, 100, 100);
    place(view, 10, 10, 50, 50);
    place(child, 10, 10, 20, 20);
    settle();
    // Kept to show that hiding leaves the stored clip alone, although the handler is told a zero
    // one.
    const CViewRect clipBefore = view->clipRect;

    view->setOwnVisible(false);
    run();
    ASSERT_EQ(b.calls.size(), 1u);
    expectRect(b.calls[0].total, 0, 0, 0, 0);
    expectRect(b.calls[0].clip, 0, 0, 0, 0);
    expectRect(view->totalRect, 0, 0, 0, 0);
    // The stored clip is still the one from when the view was visible, so clipRect alone does not
    // tell whether anything is shown. The zeroed totalRect does change.
    EXPECT_TRUE(viewRectsEqual(view->clipRect, clipBefore));
    // A hidden view is told but not put on the dirty list.
    EXPECT_FALSE(inList(engine, CViewAreaEngine::kListDirty, view));

    // Told again without a change test.
    CViewArea::queueUpdate(engine, view);
    run();
    EXPECT_EQ(b.calls.size(), 2u);
}

TEST_F(CViewAreaUpdateTest, HiddenParentEmptiesTheClipUnlessSkipped) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    place(parent, 0, 0, 100, 100);
    place(view, 10, 10, 20, 20);
    run();
    // The parent alone hidden; the child keeps its own visibility flag so
    // that its clip comes from the walk.
    parent->isVisible = false;
    // As the flag was written directly, neither area is queued by it; only the view is updated
    // here.
    CViewArea::queueUpdate(engine, view);
    run();
    expectRect(view->clipRect, 0, 0, 0, 0);
    // At level 1 the walk passes over the parent, so its cleared flag has no effect, and the view
    // lies wholly inside the root.
    view->setUnclipLevel(1);
    run();
    expectRect(view->clipRect, 10, 10, 20, 20);
}

// --- Notification ---

TEST_F(CViewAreaUpdateTest, OnlyChangedAreasAreTold) {
    CViewArea* parent = add(root, &a);
    CViewArea* first = add(parent, &b);
    CViewArea* second = add(parent, &c);
    place(parent, 0, 0, 500, 500);
    place(first, 0, 0, 100, 100);
    place(second, 100, 0, 100, 100);
    run();
    // place() sets four variables, yet each area is told once, because the changes are gathered
    // until the run.
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(c.calls.size(), 1u);
    settle();

    set(first, kAreaWidth, 120);
    run();
    // A child's change does not reach its parent's handler, as the parent's own rectangles stay
    // the same.
    EXPECT_EQ(a.calls.size(), 0u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(c.calls.size(), 0u);
    expectRect(b.calls[0].total, 0, 0, 120, 100);
    EXPECT_TRUE(inList(engine, CViewAreaEngine::kListDirty, first));
    EXPECT_FALSE(inList(engine, CViewAreaEngine::kListDirty, second));
    settle();

    // Queued but unchanged, or changed within 2^-52: nobody is told.
    CViewArea::queueUpdate(engine, first);
    CViewArea::queueUpdate(engine, second);
    run();
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(c.calls.size(), 0u);
    // An empty list is a null pointer, so this also shows that unchanged areas do not become
    // dirty.
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListDirty), nullptr);

    // A growing parent that clips nobody more tells only itself.
    set(parent, kAreaWidth, 600);
    run();
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(c.calls.size(), 0u);
}

TEST_F(CViewAreaUpdateTest, ForceNotifyTellsOnceWithoutAChange) {
    CViewArea* view = add(root, &a);
    place(view, 0, 0, 10, 10);
    settle();
    view->setUnclipLevel(0);
    // The setter raises the flag, which gets the area past the change test. The run lowers it
    // again, so the force holds for one call only.
    EXPECT_TRUE(view->forceNotify);
    run();
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_FALSE(view->forceNotify);
    // Queuing alone does not set the flag, so the count stays at 1.
    CViewArea::queueUpdate(engine, view);
    run();
    EXPECT_EQ(a.calls.size(), 1u);
}

TEST_F(CViewAreaUpdateTest, AncestorPendingUpdateRunsFirst) {
    CViewArea* parent = add(root, &a);
    CViewArea* view = add(parent, &b);
    place(parent, 0, 0, 100, 100);
    place(view, 10, 10, 200, 200);
    settle();
    std::vector<const CViewAreaUpdateHandler*> order;
    a.order = b.order = &order;

    // The view is queued before its parent; its clip must use the parent's
    // new rectangle, and the parent is told once.
    set(view, kAreaX, 20);
    set(parent, kAreaWidth, 50);
    run();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], &a);
    EXPECT_EQ(order[1], &b);
    // The view spans 20 to 220 and the parent now ends at 50, which leaves 30. The parent's old
    // width of 100 would have given 80. In height, 10 to 100 leaves 90.
    expectRect(view->clipRect, 20, 10, 30, 90);
    EXPECT_EQ(a.calls.size(), 1u);
}

TEST_F(CViewAreaUpdateTest, RebuildRunsBeforeTheUpdates) {
    // A docked child gets its position from the relayout, then is told.
    CViewArea* parent = add(root, &a);
    CViewArea* top = add(parent, &b);
    place(parent, 0, 0, 100, 100);
    top->setPlacement(kPlaceTop);
    top->setHeightPixels(20);
    top->setWidthFullSimple();
    // The rules are set on the child, but it is the parent that gets queued, because the parent
    // lays out its children.
    EXPECT_TRUE(inList(engine, CViewAreaEngine::kListRebuild, parent));
    run();
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListRebuild), nullptr);
    EXPECT_EQ(parent->inRebuildRun, nullptr);
    // An ASSERT, because back() on an empty vector is undefined. The last call is the one checked,
    // so the number of calls on the way there does not matter.
    ASSERT_FALSE(b.calls.empty());
    expectRect(b.calls.back().total, 0, 0, 100, 20);
    // Moving the parent moves the child through the expressions alone.
    set(parent, kAreaY, 30);
    // The child's Y is an expression over its parent's Y, so a new constant there reaches the
    // child with no rebuild.
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListRebuild), nullptr);
    run();
    expectRect(top->totalRect, 0, 30, 100, 20);
}

TEST_F(CViewAreaUpdateTest, UpdatesQueuedByHandlersRunInTheSameRun) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    place(first, 0, 0, 10, 10);
    place(second, 0, 0, 10, 10);
    settle();
    // Moves the second area while the run is under way, so the run has to pick up entries added
    // after it started.
    a.onUpdate = [&] { set(second, kAreaX, 50); };
    set(first, kAreaX, 5);
    run();
    EXPECT_EQ(a.calls.size(), 1u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(b.calls[0].total.x, 50);
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListUpdate), nullptr);
}

TEST_F(CViewAreaUpdateTest, HandlerErrorEndsTheRunAndLeavesTheRestQueuedOff) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    place(first, 0, 0, 10, 10);
    place(second, 0, 0, 10, 10);
    settle();
    a.failUpdate = true;
    set(first, kAreaX, 5);
    set(second, kAreaX, 6);
    // The result is taken directly, because run() would report the expected error as a failure.
    CErrorTrace* e = root->processPending();
    ASSERT_NE(e, nullptr);
    // At least four lines: the message itself and the three locations checked below.
    ASSERT_GE(e->lines.count(), 4);
    EXPECT_STREQ(e->lines[0].c8(), "update failed");
    // The area update, the run and the entry each add a location line.
    for (int32_t i = e->lines.count() - 3; i < e->lines.count(); ++i)
        EXPECT_EQ(std::string(e->lines[i].c8()).rfind("Sources/UI/CViewArea(", 0), 0u) << e->lines[i].c8();
    errorTraceFree(e);
    // The failing area stored its rectangles but is not dirty; the other one
    // left the run untold.
    EXPECT_DOUBLE_EQ(first->totalRect.x, 5);
    EXPECT_FALSE(first->forceNotify);
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListDirty), nullptr);
    EXPECT_EQ(b.calls.size(), 0u);
    // The error must also unlink the areas that had not had their turn; otherwise they would still
    // count as part of a run that has ended.
    EXPECT_EQ(second->inUpdateRun, nullptr);
    EXPECT_EQ(first->inUpdateRun, nullptr);
    // Queued again, it is told.
    a.failUpdate = false;
    CViewArea::queueUpdate(engine, second);
    run();
    EXPECT_EQ(b.calls.size(), 1u);
}

TEST_F(CViewAreaUpdateTest, HiddenViewHandlerErrorIsReturned) {
    CViewArea* view = add(root, &a);
    place(view, 0, 0, 10, 10);
    settle();
    a.failUpdate = true;
    // A hidden view is told by a path of its own, without the change test, and that path has to
    // pass the handler's error up as well.
    view->setOwnVisible(false);
    CErrorTrace* e = root->processPending();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->lines[0].c8(), "update failed");
    errorTraceFree(e);
}

TEST_F(CViewAreaUpdateTest, RemovedAreaLeavesTheRunList) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    place(first, 0, 0, 10, 10);
    place(second, 0, 0, 10, 10);
    settle();
    CViewArea* doomed = second;
    a.onUpdate = [&] {
        // Deletes an area whose update is still waiting in the current run, so its removal must
        // unlink it from the run too. This relies on the first area being updated before the
        // second. The pointer is set to null so that another call would delete nothing.
        delete doomed;
        doomed = nullptr;
    };
    set(first, kAreaX, 5);
    set(second, kAreaX, 6);
    run();
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(root->childCount(), 1);
}

TEST_F(CViewAreaUpdateTest, FollowerIsToldAfterItsLeaderInTheSameRun) {
    CViewArea* follower = add(root, &a);
    CViewArea* leader = add(root, &b);
    place(follower, 0, 0, 10, 100);
    place(leader, 10, 0, 40, 100);
    follower->setLeader(leader);
    settle();
    std::vector<const CViewAreaUpdateHandler*> order;
    a.order = b.order = &order;
    std::vector<double> leaderHeightSeen;
    // Reads the leader's stored height at the moment the follower is told, which proves that the
    // leader's rectangle was already new by then.
    a.onUpdate = [&] { leaderHeightSeen.push_back(leader->totalRect.height); };

    struct Case {
        const char* name;
        bool moveFollower;
        bool moveLeader;
        std::vector<const CViewAreaUpdateHandler*> order;
    };
    const Case cases[] = {
        {"both change, the follower queued first", true, true, {&b, &a}},
        {"only the leader changes", false, true, {&b, &a}},
        {"only the follower changes", true, false, {&a}},
    };
    // Grows by 10 in each case, so each set() is a real change: 110, 120 and 130.
    double height = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        order.clear();
        leaderHeightSeen.clear();
        height += 10;
        if (c.moveFollower) set(follower, kAreaHeight, height);
        if (c.moveLeader) set(leader, kAreaHeight, height);
        run();
        EXPECT_EQ(order, c.order);
        // Exactly one call, also when the follower changed and its leader forced it as well.
        ASSERT_EQ(leaderHeightSeen.size(), 1u);
        EXPECT_DOUBLE_EQ(leaderHeightSeen[0], leader->totalRect.height);
        // In the last case the leader is not moved and keeps its 120 while height is 130, so the
        // comparison holds only where it moved.
        if (c.moveLeader) {
            EXPECT_DOUBLE_EQ(leaderHeightSeen[0], height);
        }
        EXPECT_FALSE(follower->forceNotify);
        EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListUpdate), nullptr);
    }

    // Hiding the leader tells the follower once; a second update of the
    // hidden leader does not.
    order.clear();
    leader->setOwnVisible(false);
    run();
    EXPECT_EQ(order, (std::vector<const CViewAreaUpdateHandler*>{&b, &a}));
    order.clear();
    CViewArea::queueUpdate(engine, leader);
    run();
    EXPECT_EQ(order, (std::vector<const CViewAreaUpdateHandler*>{&b}));
}

TEST_F(CViewAreaUpdateTest, LeaderLinksRefuseCyclesAndEndWithEitherArea) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    CViewArea* third = add(root, &d);
    place(first, 0, 0, 10, 10);
    place(second, 0, 0, 10, 10);
    place(third, 0, 0, 10, 10);
    first->setLeader(first);
    // An area cannot lead itself; the call is refused silently and leaves no leader.
    EXPECT_EQ(first->leader, nullptr);
    first->setLeader(second);
    second->setLeader(third);
    third->setLeader(first);  // would close the cycle
    EXPECT_EQ(third->leader, nullptr);
    // The refused link must leave nothing on the other side either, so the first area has gained
    // no follower.
    EXPECT_EQ(first->followers.count(), 0);
    settle();
    // A chain: each told once, leaders first.
    std::vector<const CViewAreaUpdateHandler*> order;
    a.order = b.order = d.order = &order;
    set(first, kAreaX, 5);
    set(second, kAreaX, 6);
    set(third, kAreaX, 7);
    run();
    // They were queued as first, second, third, but each one waits for its leader, so the order is
    // reversed.
    EXPECT_EQ(order, (std::vector<const CViewAreaUpdateHandler*>{&d, &b, &a}));
    a.order = b.order = d.order = nullptr;
    second->setLeader(nullptr);
    a.calls.clear();

    first->setLeader(nullptr);
    // The link is held at both ends, and clearing the leader also takes the area off the follower
    // list.
    EXPECT_EQ(second->followers.count(), 0);
    first->setLeader(second);
    delete second;
    // Deleting a leader clears the pointer in its follower, which would otherwise dangle in the
    // next run.
    EXPECT_EQ(first->leader, nullptr);
    EXPECT_EQ(first->followers.count(), 0);
    set(first, kAreaX, 8);
    run();
    EXPECT_EQ(a.calls.size(), 1u);

    CViewArea* leader = add(root, &c);
    first->setLeader(leader);
    delete first;
    // The other direction: a deleted follower takes itself off its leader's list.
    EXPECT_EQ(leader->followers.count(), 0);
}

// --- Idle steps ---

TEST_F(CViewAreaUpdateTest, IdleStepsRunLastQueuedFirstAfterTheUpdates) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    settle();
    std::vector<const CViewAreaUpdateHandler*> order;
    a.order = b.order = &order;
    // The idle steps are queued before the place() below, yet its update must still be handled
    // first.
    CViewArea::queueIdleUpdate(engine, first);
    CViewArea::queueIdleUpdate(engine, second);
    place(first, 1, 1, 1, 1);
    run();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], &a);  // the update
    // The second area was queued last, so its idle step comes before that of the first.
    EXPECT_EQ(order[1], &b);
    EXPECT_EQ(order[2], &a);
    EXPECT_EQ(a.idleCalls, 1);
    EXPECT_EQ(b.idleCalls, 1);
    EXPECT_EQ(first->inIdleRun, nullptr);
    // Done: a second run calls nobody.
    run();
    EXPECT_EQ(order.size(), 3u);
}

TEST_F(CViewAreaUpdateTest, IdleWorkQueuesFurtherWorkUntilSettled) {
    CViewArea* view = add(root, &a);
    place(view, 0, 0, 10, 10);
    settle();
    int32_t steps = 3;
    // Each step moves the view by 1 and queues another until steps reaches 0, which makes three
    // steps and ends at x = 3.
    a.onIdle = [&] {
        set(view, kAreaX, view->value(kAreaX) + 1);
        if (--steps > 0) CViewArea::queueIdleUpdate(engine, view);
    };
    CViewArea::queueIdleUpdate(engine, view);
    run();
    EXPECT_EQ(a.idleCalls, 3);
    // Three updates, not one, show that the pending updates are run between the idle steps;
    // otherwise the three moves would have merged.
    EXPECT_EQ(a.calls.size(), 3u);
    EXPECT_DOUBLE_EQ(view->totalRect.x, 3);
}

TEST_F(CViewAreaUpdateTest, IdleWorkThatNeverSettlesEndsWithAnError) {
    CViewArea* view = add(root, &a);
    settle();
    // Queues itself again on each call, so only a limit inside the run can end it, and that limit
    // comes back as an error.
    a.onIdle = [&] { CViewArea::queueIdleUpdate(engine, view); };
    CViewArea::queueIdleUpdate(engine, view);
    CErrorTrace* e = root->processPending();
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->lines[0].c8()).find("did not settle"), std::string::npos);
    errorTraceFree(e);
    EXPECT_EQ(view->inIdleRun, nullptr);
}

TEST_F(CViewAreaUpdateTest, IdleErrorEndsTheRun) {
    CViewArea* first = add(root, &a);
    CViewArea* second = add(root, &b);
    settle();
    b.failIdle = true;
    CViewArea::queueIdleUpdate(engine, first);
    CViewArea::queueIdleUpdate(engine, second);
    CErrorTrace* e = root->processPending();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->lines[0].c8(), "idle failed");
    errorTraceFree(e);
    // The second area was queued last and so runs first; its error ends the run before the first
    // area gets its step.
    EXPECT_EQ(a.idleCalls, 0);
    EXPECT_EQ(first->inIdleRun, nullptr);
    // The step that did not run is dropped and not queued again, so the caller has to ask for it
    // anew.
    EXPECT_EQ(engine->pendingList(CViewAreaEngine::kListIdle), nullptr);
}

// --- Debug trace ---

TEST_F(CViewAreaUpdateTest, DebugTraceGoesToTheLogWhenAFileIsSet) {
    qeltest::CTempFolder folder("area-update");
    ASSERT_TRUE(folder.valid());
    CViewArea* view = add(root, &a);
    CViewArea* inner = add(view, &b);
    a.debug = b.debug = true;
    a.name = "Editor.Panel";
    b.name = "Editor.Panel.Knob";
    place(view, 10, 20, 300, 40.5);
    place(inner, 0, 0, 50, 50);
    {
        CLogCapture log;
        run();  // no log file: no trace
        EXPECT_FALSE(log.contains("handleViewAreaUpdate"));
    }
    // The log path is shared by the whole process, so it is kept here and put back after the run
    // for the sake of other tests.
    const CString oldPath = logGetPath();
    logSetPath(CString(folder.file("log.txt").c_str()));
    // The first capture ended with its block, so this one sees only the output from here on. Both
    // areas have to move, because unchanged ones are not told and write no trace.
    CLogCapture log;
    set(view, kAreaX, 11);
    set(inner, kAreaX, 1);
    run();
    logSetPath(oldPath);
    // The clip is written as "no" when it takes nothing away, as for the panel, which lies wholly
    // inside the root.
    EXPECT_TRUE(log.contains("handleViewAreaUpdate \"Editor.Panel\" Total=(11.00 20.00; 300.00 x 40.50) Clip=no"));
    // The panel starts at (11, 20), so the knob's edges 1 to 51 keep 11 to 51, 40 wide, and 0 to
    // 50 keep 20 to 50, 30 high.
    EXPECT_TRUE(
        log.contains("handleViewAreaUpdate \"Editor.Panel.Knob\" Total=(1.00 0.00; 50.00 x 50.00) Clip=(11.00 "
                     "20.00; 40.00 x 30.00)"));
}

// --- Cost of one change ---

namespace {

// 50 containers stacked at the top of the root, each with 20 children docked
// left: 1,071 areas.
struct CBigTree {
    // No handlers are given, so the cost test measures layout alone. Container i lies at y = 30 i
    // and child j at x = 40 j. The ends at 1500 and 800 fit into the root's 2000, so nothing is
    // cut off.
    CBigTree() {
        root = new CViewArea(nullptr, nullptr, false);
        root->setWidthPixels(2000);
        root->setHeightPixels(2000);
        for (int32_t i = 0; i < kContainers; ++i) {
            CViewArea* container = new CViewArea(nullptr, root, false);
            container->setPlacement(kPlaceTop);
            container->setHeightPixels(30);
            container->setWidthFullSimple();
            for (int32_t j = 0; j < kChildren; ++j) {
                CViewArea* child = new CViewArea(nullptr, container, false);
                child->setPlacement(kPlaceLeft);
                child->setWidthPixels(40);
                child->setHeightFullSimple();
            }
        }
    }
    ~CBigTree() { destroyTree(root); }

    static constexpr int32_t kContainers = 50;
    static constexpr int32_t kChildren = 20;
    CViewArea* root;
};

}  // namespace

TEST(CViewAreaUpdateCostTest, OneWidthChangeEvaluatesFarLessThanARelayout) {
    CBigTree tree;
    CViewAreaEngine* engine = tree.root->engine;
    // The first layout must be finished before the counter is read, or its cost would be charged
    // to the single change.
    ASSERT_EQ(qeltest::takeAll(tree.root->processPending()), "");
    CViewArea* container = tree.root->child(25);
    CViewArea* child = container->child(10);
    // Child 10 of container 25: x = 10 x 40 = 400 and y = 25 x 30 = 750.
    expectRect(child->totalRect, 400, 750, 40, 30);

    // The counter only runs on, so each cost is the difference between two readings.
    uint64_t before = engine->evaluationCount();
    child->setWidthPixels(55);
    ASSERT_EQ(qeltest::takeAll(tree.root->processPending()), "");
    const uint64_t oneChange = engine->evaluationCount() - before;
    expectRect(child->totalRect, 400, 750, 55, 30);
    // The next sibling moves by the 15 units gained, from 440 to 455.
    expectRect(container->child(11)->totalRect, 455, 750, 40, 30);
    // Only the later siblings of that one container move.
    expectRect(tree.root->child(24)->child(11)->totalRect, 440, 720, 40, 30);

    before = engine->evaluationCount();
    // Queues the root and all its containers, so that every layout rule in the tree is built again
    // for the comparison.
    for (int32_t i = 0; i < tree.root->childCount(); ++i) CViewArea::queueRebuild(engine, tree.root->child(i));
    CViewArea::queueRebuild(engine, tree.root);
    ASSERT_EQ(qeltest::takeAll(tree.root->processPending()), "");
    const uint64_t relayout = engine->evaluationCount() - before;
    // The full relayout must arrive at the same place as the single change did.
    expectRect(child->totalRect, 400, 750, 55, 30);

    // Guards the ratio below, which a counter stuck at 0 on the first measurement would satisfy
    // for no reason.
    EXPECT_GT(oneChange, 0u);
    EXPECT_LT(oneChange * 50, relayout) << "one change " << oneChange << ", relayout " << relayout;
}
