/*
 * Drives a small tree of four test views below main and checks what each change leaves behind:
 * queued redraws, handler calls and new effective values. SetUp builds the tree and then empties
 * the dirty list and the journal, so that a test sees only what it causes. A test changes a view
 * through its setters or its attributes and then reads the engine's dirty list, the shared journal
 * or the marks kept on main. takeFrame plays the renderer and ends a frame; without it the marks
 * of one step would still be there in the next.
 */
#include <cmath>
#include <string>
#include <vector>

#include "AreaTestUtil.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// A test view that also records "mouse-exit" and can refuse it or a
// disabled-state change.
class CRedrawView : public CTestView {
public:
    // The journal line is written before the refusal, so a refused exit still shows up as a call.
    CErrorTrace* onMouseExit() override {
        journal().push_back(utf8(getName()) + " mouse-exit");
        if (failExit) return QEL_ERROR("exit refused");
        return CTestView::onMouseExit();
    }
    // Writes its own journal line only when it refuses; otherwise the base handler writes it, and
    // a line here too would record the call twice.
    CErrorTrace* onDisabledChange() override {
        if (failDisabled) {
            journal().push_back(utf8(getName()) + " disabled-change");
            return QEL_ERROR("disabled refused");
        }
        return CTestView::onDisabledChange();
    }
    // Binds the base's handlers first, then adds the binding that leads the "mouse-exit" event to
    // the override above.
    static void registerHandlers(CClassInfo* info) {
        CTestView::registerHandlers(info);
        QEL_BIND_EVENT(info, CRedrawView, "mouse-exit", onMouseExit);
    }

    // Both switches are read at each call, so a test can set them after the tree is built.
    bool failExit = false;
    bool failDisabled = false;
};

// Compares exactly, with no tolerance. That holds here because the tests add small whole numbers,
// which a double represents exactly.
bool sameRect(const CViewRect& a, const CViewRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// main > panel > child > grand; panel > sibling.
class ViewRedraw : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        // A function-local static runs its initialiser once per process: the first test registers
        // the class and later tests reuse it. The row of nulls ends the table.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:redraw-view", createObjectOf<CRedrawView>, CRedrawView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // The order of creation matters: child comes before sibling, and the expected redraw and
        // journal lists below follow that order.
        panel = rview(main, "panel");
        child = rview(panel, "child");
        grand = rview(child, "grand");
        sibling = rview(panel, "sibling");
        // The origin (10, 20) is what the rectangle tests expect to be added to a request.
        panel->area->totalRect = {10.0, 20.0, 200.0, 100.0};
        // Drops whatever building the tree has queued, together with the marks on those views.
        takeFrame();
        journal().clear();
    }

    // The cast is unchecked; it is valid because the class id passed to make is the one registered
    // for CRedrawView.
    CRedrawView* rview(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CRedrawView*>(make(owner, "test:redraw-view", name, attrs));
    }
    CViewAreaEngine* engine() const { return main->area->engine; }
    int32_t dirtyCount() const { return areatest::listCount(engine(), CViewAreaEngine::kListDirty); }
    // What the renderer does at a frame: takes the dirty list and clears the
    // marks of its views. The names of the views, in list order.
    std::vector<std::string> takeFrame() {
        std::vector<std::string> names;
        // Detaching takes the list away from the engine, so later requests start a new one. Null
        // means that nothing was queued and gives an empty result.
        CViewAreaList* list = engine()->detachList(CViewAreaEngine::kListDirty);
        if (!list) return names;
        for (CViewArea* a : *list) {
            auto* v = dynamic_cast<CViewBasePlacement*>(a->handler);
            names.push_back(utf8(v->getName()));
            // Resets redrawAll and the stored rectangles. Left set, redrawAll would make the view
            // ignore later rectangle requests.
            v->clearRedrawMarks();
        }
        // The detached list is held by this function, so it has to be given back after the walk.
        CViewAreaEngine::releaseList(list);
        return names;
    }
    static std::string fullName(CObject* o) { return utf8(o->getFullName()); }
    // The newline is part of the search text: without it, a search for main.panel would also match
    // a line for main.panel.child.
    static bool hasLineFor(const std::string& trace, CObject* o) {
        return trace.find(" // " + fullName(o) + "\n") != std::string::npos;
    }

    CRedrawView* panel = nullptr;
    CRedrawView* child = nullptr;
    CRedrawView* grand = nullptr;
    CRedrawView* sibling = nullptr;
};

using Names = std::vector<std::string>;

// --- redraw requests

TEST_F(ViewRedraw, WholeViewRequestQueuesAreaOnce) {
    // Any value other than 0 would do; it makes the reset to 0 by the request visible.
    panel->preparedFrame = 7;
    panel->requestRedraw();
    panel->requestRedraw();
    EXPECT_EQ(panel->preparedFrame, 0);
    EXPECT_TRUE(panel->redrawAll);
    EXPECT_EQ(dirtyCount(), 1);
    EXPECT_EQ(takeFrame(), Names{"panel"});
    EXPECT_FALSE(panel->redrawAll);
}

TEST_F(ViewRedraw, RequestsDuringPrepareDrawAreDropped) {
    // At -1 both kinds of request are dropped whole: no mark, no rectangle, no queue entry, and
    // the -1 itself stays.
    panel->preparedFrame = -1;
    panel->requestRedraw();
    panel->requestRedrawRect({0.0, 0.0, 5.0, 5.0});
    EXPECT_EQ(panel->preparedFrame, -1);
    EXPECT_FALSE(panel->redrawAll);
    EXPECT_EQ(panel->dirtyRects.count(), 0);
    EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(ViewRedraw, HiddenViewTakesRectanglesOnly) {
    ASSERT_EQ(set(panel, "is-hidden", "true"), "");
    // Empties the list after hiding, so that the counts below come from the requests alone.
    takeFrame();
    panel->requestRedraw();
    child->requestRedraw();  // hidden through its parent
    EXPECT_FALSE(panel->redrawAll);
    EXPECT_FALSE(child->redrawAll);
    EXPECT_EQ(dirtyCount(), 0);

    // A rectangle is still stored and queued for a hidden view, unlike the whole-view requests
    // above.
    panel->requestRedrawRect({1.0, 1.0, 5.0, 5.0});
    EXPECT_EQ(panel->dirtyRects.count(), 1);
    EXPECT_EQ(takeFrame(), Names{"panel"});
}

TEST_F(ViewRedraw, EmptyRectanglesAreIgnored) {
    // Both sides must reach 0.00001 for a rectangle to count. 0.000009 falls just short, while
    // exactly 0.00001 by 0.00001 is queued.
    const struct {
        double width, height;
        bool queued;
    } cases[] = {
        {0.0, 5.0, false},  {5.0, 0.0, false},        {0.000009, 5.0, false},
        {5.0, -1.0, false}, {0.00001, 0.00001, true}, {0.5, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Tells the two outcomes apart: an ignored request leaves the 3, an accepted one sets it
        // to 0.
        panel->preparedFrame = 3;
        panel->requestRedrawRect({1.0, 1.0, c.width, c.height});
        EXPECT_EQ(panel->dirtyRects.count(), c.queued ? 1 : 0);
        EXPECT_EQ(panel->preparedFrame, c.queued ? 0 : 3);
        EXPECT_EQ(takeFrame().size(), c.queued ? 1u : 0u);
    }
}

TEST_F(ViewRedraw, RectanglesInWindowCoordinatesTwoInline) {
    panel->requestRedrawRect({1.0, 2.0, 3.0, 4.0});
    panel->requestRedrawRect({5.0, 6.0, 7.0, 8.0});
    EXPECT_EQ(panel->dirtyRects.count(), 2);
    EXPECT_TRUE(panel->dirtyRects.isInline());

    // The third rectangle exceeds the inline room for two, so storage moves and the first two must
    // survive the move. It lies outside the panel and is stored unclipped: (-5, -10) plus the
    // origin (10, 20) gives (5, 10).
    panel->requestRedrawRect({-5.0, -10.0, 1.0, 1.0});
    ASSERT_EQ(panel->dirtyRects.count(), 3);
    EXPECT_FALSE(panel->dirtyRects.isInline());
    EXPECT_TRUE(sameRect(panel->dirtyRects[0], {11.0, 22.0, 3.0, 4.0}));
    EXPECT_TRUE(sameRect(panel->dirtyRects[1], {15.0, 26.0, 7.0, 8.0}));
    EXPECT_TRUE(sameRect(panel->dirtyRects[2], {5.0, 10.0, 1.0, 1.0}));
    EXPECT_EQ(dirtyCount(), 1);
    EXPECT_EQ(takeFrame(), Names{"panel"});
    EXPECT_EQ(panel->dirtyRects.count(), 0);
}

TEST_F(ViewRedraw, WholeRequestMakesRectanglesFreeUntilTheFrame) {
    panel->requestRedraw();
    panel->requestRedrawRect({1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(panel->dirtyRects.count(), 0);
    EXPECT_EQ(panel->dirtyRects.data(), nullptr);  // nothing stored at all
    EXPECT_EQ(takeFrame(), Names{"panel"});

    // The frame has cleared redrawAll, so rectangles are stored again.
    panel->requestRedrawRect({1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(panel->dirtyRects.count(), 1);
    EXPECT_EQ(takeFrame(), Names{"panel"});
}

TEST_F(ViewRedraw, DescendantsDepthFirstSkippingOtherObjects) {
    make(panel, "core:object", "data");
    // Marks what lies below the panel but not the panel itself. The plain object made above is
    // passed over without an error.
    panel->requestRedrawDescendants();
    EXPECT_FALSE(panel->redrawAll);
    EXPECT_TRUE(child->redrawAll);
    EXPECT_TRUE(grand->redrawAll);
    EXPECT_TRUE(sibling->redrawAll);
    EXPECT_EQ(takeFrame(), (Names{"child", "grand", "sibling"}));
}

// --- opacity

TEST_F(ViewRedraw, OpacityValues) {
    // A percent value is divided by 100, a comma works as the decimal sign ("12,5%" gives 0.125),
    // and the result is held within 0 to 1, so "150%" gives 1. Text without a number counts as 0.
    const struct {
        const char* text;
        double opacity;
    } cases[] = {
        {"50%", 0.5},     {"1.5", 1.0}, {"abc", 0.0}, {"150%", 1.0}, {"-2", 0.0},   {"0.25", 0.25},
        {"12,5%", 0.125}, {"%", 0.0},   {"x%", 0.0},  {"1", 1.0},    {"-50%", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(set(panel, "opacity", c.text), "");
        EXPECT_DOUBLE_EQ(panel->opacity, c.opacity);
        EXPECT_DOUBLE_EQ(panel->effectiveOpacity, c.opacity);
    }
}

TEST_F(ViewRedraw, DrawOpacityValues) {
    // Unreadable text counts as 1 here, while for "opacity" it counts as 0.
    const struct {
        const char* text;
        double opacity;
    } cases[] = {
        {"-2", 0.0}, {"0.3", 0.3}, {"abc", 1.0}, {"0", 0.0}, {"2", 1.0}, {"0.75", 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(set(panel, "draw-opacity", c.text), "");
        EXPECT_DOUBLE_EQ(panel->drawOpacity, c.opacity);
        EXPECT_DOUBLE_EQ(panel->effectiveDrawOpacity, c.opacity);
    }
}

TEST_F(ViewRedraw, OpacitiesMultiplyDownTheTree) {
    for (const char* attr : {"opacity", "draw-opacity"}) {
        SCOPED_TRACE(attr);
        const bool draw = std::string(attr) == "draw-opacity";
        auto eff = [draw](CViewBasePlacement* v) { return draw ? v->effectiveDrawOpacity : v->effectiveOpacity; };
        ASSERT_EQ(set(panel, attr, "0.5"), "");
        ASSERT_EQ(set(child, attr, "0.5"), "");
        // An effective value is the view's own value times its parent's effective one: 0.5 x 0.5 =
        // 0.25 for the child. The grandchild's own value is 1, so it has the same 0.25.
        EXPECT_DOUBLE_EQ(eff(child), 0.25);
        EXPECT_DOUBLE_EQ(eff(grand), 0.25);
        EXPECT_DOUBLE_EQ(eff(sibling), 0.5);

        // Zero at the top brings the whole subtree to 0 but leaves main alone. The child's own 0.5
        // is kept and is raised separately below.
        ASSERT_EQ(set(panel, attr, "0"), "");
        EXPECT_EQ(eff(child), 0.0);
        EXPECT_EQ(eff(grand), 0.0);
        EXPECT_EQ(eff(sibling), 0.0);
        EXPECT_DOUBLE_EQ(eff(main), 1.0);

        ASSERT_EQ(set(panel, attr, "1"), "");
        ASSERT_EQ(set(child, attr, "1"), "");
        EXPECT_DOUBLE_EQ(eff(grand), 1.0);
    }
}

TEST_F(ViewRedraw, PropagationStopsWhereTheProductStays) {
    // A stale value below a child whose product does not change shows that
    // the descent ended there.
    child->setOpacity(0.0);
    child->setDrawOpacity(0.0);
    // Plants a value that no product here could give. The child stays at 0.5 x 0 = 0, so the
    // descent must not get as far as this view.
    grand->effectiveOpacity = 0.7;
    grand->effectiveDrawOpacity = 0.7;
    panel->setOpacity(0.5);
    panel->setDrawOpacity(0.5);
    EXPECT_EQ(child->effectiveOpacity, 0.0);
    EXPECT_EQ(grand->effectiveOpacity, 0.7);
    EXPECT_EQ(grand->effectiveDrawOpacity, 0.7);

    // Now the child's product changes from 0 to 0.5, so the descent goes on and replaces the
    // planted 0.7.
    child->setOpacity(1.0);
    child->setDrawOpacity(1.0);
    EXPECT_DOUBLE_EQ(grand->effectiveOpacity, 0.5);
    EXPECT_DOUBLE_EQ(grand->effectiveDrawOpacity, 0.5);
}

// A view that draws outside its parent's clip (unclipped) is redrawn when it
// takes a new opacity from an ancestor; one inside is covered by the
// ancestor's redraw.
TEST_F(ViewRedraw, OpacityRedrawsDescendantsDrawnOutsideTheirParent) {
    // The clip rectangles are set by hand. The panel's ends at y = 120 and the grandchild's starts
    // at 130, so it is drawn outside; child and sibling lie inside the panel.
    panel->area->clipRect = {10.0, 20.0, 200.0, 100.0};
    child->area->clipRect = {20.0, 30.0, 50.0, 20.0};
    grand->area->clipRect = {60.0, 130.0, 40.0, 14.0};  // below the child and the panel
    sibling->area->clipRect = {15.0, 25.0, 10.0, 10.0};
    panel->setOpacity(0.5);
    EXPECT_EQ(takeFrame(), (Names{"panel", "grand"}));
    panel->setDrawOpacity(0.5);
    EXPECT_EQ(takeFrame(), (Names{"panel", "grand"}));
    // No change in the product: nothing to redraw below.
    child->setOpacity(1.0);
    EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(ViewRedraw, OpacityChangeRedrawsAndEqualValueDoesNothing) {
    panel->setOpacity(0.5);
    EXPECT_EQ(takeFrame(), Names{"panel"});
    // The next double after 0.5 is 0.5 + 2^-53. It counts as equal, so the stored value stays
    // exactly 0.5 and nothing is queued.
    panel->setOpacity(std::nextafter(0.5, 1.0));  // within 2^-52
    EXPECT_EQ(panel->opacity, 0.5);
    EXPECT_EQ(dirtyCount(), 0);

    panel->setDrawOpacity(0.5);
    EXPECT_EQ(takeFrame(), Names{"panel"});
    panel->setDrawOpacity(0.5);
    EXPECT_EQ(dirtyCount(), 0);

    // Limiting to 0..1 belongs to the attribute path. A value given straight to the setter is
    // stored and multiplied down as it is.
    panel->setOpacity(2.0);  // the setter itself does not clamp
    EXPECT_EQ(panel->opacity, 2.0);
    EXPECT_DOUBLE_EQ(child->effectiveOpacity, 2.0);
}

// --- disabled state

TEST_F(ViewRedraw, DisablingTellsSubtreeAndRedrawsIt) {
    ASSERT_EQ(set(panel, "is-disabled", "true"), "");
    EXPECT_TRUE(panel->isDisabled);
    // Only the panel's own flag changes. Descendants learn of it through their "disabled-change"
    // event, and "mouse-exit" goes to the panel alone.
    EXPECT_FALSE(child->isDisabled);
    EXPECT_FALSE(grand->isDisabled);
    EXPECT_EQ(journal(), (Names{"panel mouse-exit", "panel disabled-change", "child disabled-change",
                                "grand disabled-change", "sibling disabled-change"}));
    EXPECT_EQ(takeFrame(), (Names{"panel", "child", "grand", "sibling"}));

    // The present value again: no event, no redraw.
    journal().clear();
    ASSERT_EQ(set(panel, "is-disabled", "true"), "");
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(dirtyCount(), 0);

    // Enabling runs "mouse-exit" as disabling does.
    ASSERT_EQ(set(panel, "is-disabled", "abc"), "");
    EXPECT_FALSE(panel->isDisabled);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), "panel mouse-exit");
    EXPECT_EQ(journal().size(), 5u);
    EXPECT_EQ(takeFrame().size(), 4u);
}

TEST_F(ViewRedraw, FailedMouseExitKeepsTheFlag) {
    panel->failExit = true;
    const std::string trace = set(panel, "is-disabled", "true");
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "exit refused");
    EXPECT_TRUE(hasLineFor(trace, panel));
    // The flag is stored before "mouse-exit" runs, so a refusal cannot take it back. It does stop
    // what follows: no "disabled-change" and no redraw.
    EXPECT_TRUE(panel->isDisabled);
    EXPECT_EQ(journal(), Names{"panel mouse-exit"});
    EXPECT_EQ(dirtyCount(), 0);
}

TEST_F(ViewRedraw, ChildErrorEndsTheDisabledChange) {
    child->failDisabled = true;
    const std::string trace = set(panel, "is-disabled", "true");
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "disabled refused");
    EXPECT_TRUE(hasLineFor(trace, panel));
    // The walk ends at the first error, so the grandchild and the sibling are never told.
    EXPECT_EQ(journal(), (Names{"panel mouse-exit", "panel disabled-change", "child disabled-change"}));
    // Stored and redrawn before the failing call.
    EXPECT_TRUE(panel->isDisabled);
    EXPECT_EQ(takeFrame().size(), 4u);
}

// --- visibility

TEST_F(ViewRedraw, HidingMarksTheOldPlaceOnce) {
    ASSERT_EQ(set(panel, "is-hidden", "true"), "");
    EXPECT_FALSE(panel->area->isOwnVisible);
    EXPECT_FALSE(grand->area->isVisible);
    // The parent gets the mark for the place the panel leaves, and gets it before the "hidden"
    // handler runs.
    ASSERT_EQ(main->dirtyMarks.size(), 1u);
    EXPECT_TRUE(sameRect(main->dirtyMarks[0].first, {10.0, 20.0, 200.0, 100.0}));
    EXPECT_EQ(main->dirtyMarks[0].second, panel);
    EXPECT_EQ(journal(), (Names{"main mark panel", "panel hidden"}));

    journal().clear();
    ASSERT_EQ(set(panel, "is-hidden", "true"), "");
    EXPECT_TRUE(journal().empty());

    ASSERT_EQ(set(panel, "is-hidden", "false"), "");
    EXPECT_TRUE(panel->area->isOwnVisible);
    EXPECT_TRUE(grand->area->isVisible);
    // Showing runs the same handler but leaves no mark on the parent, so the count stays at the
    // one from hiding.
    EXPECT_EQ(journal(), Names{"panel hidden"});
    EXPECT_EQ(main->dirtyMarks.size(), 1u);
}

TEST_F(ViewRedraw, DynamicAndWeakHide) {
    // A dynamic view runs its handler but leaves no mark on its parent when hidden.
    panel->isDynamic = true;
    ASSERT_EQ(set(panel, "is-hidden", "true"), "");
    EXPECT_FALSE(panel->area->isOwnVisible);
    EXPECT_EQ(journal(), Names{"panel hidden"});

    // A weak-hide view is the reverse case: the parent is marked on hiding, but the view's
    // "hidden" handler does not run in either direction.
    CRedrawView* weak = rview(main, "weak", {{"is-weak-hide", "true"}});
    journal().clear();
    ASSERT_EQ(set(weak, "is-hidden", "true"), "");
    EXPECT_FALSE(weak->area->isOwnVisible);
    ASSERT_EQ(set(weak, "is-hidden", "false"), "");
    EXPECT_TRUE(weak->area->isOwnVisible);
    EXPECT_EQ(journal(), Names{"main mark weak"});
}

TEST_F(ViewRedraw, IsVisibleSetsIsHidden) {
    const struct {
        const char* text;
        const char* hidden;
    } cases[] = {
        {"abc", "1"}, {"true", "0"}, {"false", "1"}, {"1", "0"}, {"", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(set(panel, "is-visible", c.text), "");
        // The attribute is stored inverted under "is-hidden". "abc" reads as false, so the view
        // becomes hidden.
        EXPECT_EQ(text(panel, "is-hidden"), c.hidden);
        EXPECT_EQ(panel->area->isOwnVisible, std::string(c.hidden) == "0");
    }
}

TEST_F(ViewRedraw, OnHiddenErrorKeepsTheNewVisibility) {
    panel->failHidden = true;
    std::string trace = set(panel, "is-hidden", "true");
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "hidden refused");
    EXPECT_TRUE(hasLineFor(trace, panel));
    // The new visibility and the parent's mark are in place before the handler fails, and the
    // error undoes neither.
    EXPECT_FALSE(panel->area->isOwnVisible);
    EXPECT_EQ(main->dirtyMarks.size(), 1u);

    trace = set(panel, "is-visible", "true");
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "hidden refused");
    EXPECT_TRUE(panel->area->isOwnVisible);
    EXPECT_EQ(text(panel, "is-hidden"), "0");
}

}  // namespace
