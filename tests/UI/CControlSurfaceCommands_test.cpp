// The control surface's commands and timers: group copies, range updates,
// the update timer and when it is listened to, the frequency notice's timer,
// auto-scroll toward moved points and the rubber band's zoom label.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ControlSurfaceTestUtil.h"
#include "UI/CTextView.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "support/LogCapture.h"

// Drives a control surface by sending it named events and setting its attributes, then checks what
// arrives in audio parameters, view offsets, the log and the zoom label. The base fixture makes a
// surface with one band layer on demand and keeps it in s; the scroll and zoom label fixtures
// build on it and set gesture state by hand instead of simulating a pointer. The tests call
// drain() between a command and the reading of audio values or the check that a child is gone. A
// returned nullptr means the command reported no error.
extern const unsigned char tesk_desc_ui_views[];

using namespace surfacetest;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The count stands first because the copy-group tests expect that role to be copied and x, behind
// it, to stay as it was.
const Params kBandParams = {{"count", "count"}, {"x", "x"},     {"y", "y"},
                            {"bw", "bw"},       {"dyn", "dyn"}, {"filter-mode", "mode"}};

class ControlSurfaceCommandsTest : public CSurfaceFixture {
protected:
    // With the views' templates ("ui:update-timer").
    void SetUp() override {
        // The templates go into the tree before a test makes a surface, so that a surface naming
        // "ui:update-timer" in its timer-tag can find it.
        CSurfaceFixture::SetUp();
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
    }
    // A surface with one editable band layer on linear ranges 0..20000 and -12..12.
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const Params& params = kBandParams) {
        // The ranges come before the layer because its attributes refer to them by path. With
        // 0..20000, an audio x of 10000 becomes 0.5 on the surface.
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        // Kept in the member, as the helpers and tests reach the surface through it. On failure
        // the caller gets nullptr, so a test asserts on the result before using s.
        s = surface(surfaceAttrs);
        if (!s) return nullptr;
        return layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, params);
    }
    // Reads through the parameter's bridge child and returns the first value of the element. The
    // buffer starts zeroed, so a name without a bridge reads as 0 rather than failing; a test that
    // expects 0 would not notice a misspelt name.
    double audio(const char* name, int32_t group, int32_t element) {
        auto* b = static_cast<CParamBridge*>(ui->findChild((std::string(name) + "-bridge").c_str()));
        double v[CUIParamValues::kCount] = {};
        if (b) b->getValues(group, element, v, CUIParamValues::kCount);
        return v[0];
    }
    // A null text leaves the attribute out altogether, which is a different case from an empty
    // one.
    CErrorTrace* copyGroup(const char* text) {
        CAttrMap attrs;
        if (text) attrs.setText("text", text);
        return s->runEvent(CString("copy-group"), &attrs);
    }
    // Searches by name on every call, so it shows whether the child exists at that moment. The
    // result is nullptr both for a missing child and for one of another type.
    CUpdateTimer* timer() const { return dynamic_cast<CUpdateTimer*>(s->findChild(CString("update-timer"))); }

    // Null until bandLayer() or a derived fixture has made a surface; copyGroup() and timer() use
    // it unchecked.
    CControlSurface* s = nullptr;
};

// --- copy-group

TEST_F(ControlSurfaceCommandsTest, CopyGroupCopiesTheFirstBoundRoleToAnExistingGroup) {
    ASSERT_NE(bandLayer(), nullptr);
    // Event text counts groups from 1 while setAudio and audio count from 0: "2" copies index 0 to
    // index 1. The differing counts, 5 and 2, make a copy visible.
    setAudio("count", 0, 0, 5);
    setAudio("x", 0, 0, 111);
    setAudio("count", 1, 0, 2);
    setAudio("x", 1, 0, 222);
    // Anything but a channel group that exists (three groups) copies nothing;
    // the current group (1) is a copy onto itself.
    for (const char* text : {static_cast<const char*>(nullptr), "", "two", "2x", "0", "-1", "4", "1"}) {
        ASSERT_EQ(copyGroup(text), nullptr);
        drain();
        EXPECT_EQ(audio("count", 1, 0), 2) << (text ? text : "(missing)");
    }
    // Leading white space is accepted, unlike the trailing character in "2x" above.
    ASSERT_EQ(copyGroup(" 2"), nullptr);
    drain();
    EXPECT_EQ(audio("count", 1, 0), 5);
    // Only the first bound role is copied.
    EXPECT_EQ(audio("x", 1, 0), 222);
}

TEST_F(ControlSurfaceCommandsTest, CopyGroupSkipsLayersThatAreNotEditable) {
    ASSERT_NE(bandLayer(), nullptr);
    // Group "3" is index 2. Its count would turn from 1 into 5 if the layer took part.
    s->getLayer(0)->editable = 0;
    setAudio("count", 0, 0, 5);
    setAudio("count", 2, 0, 1);
    ASSERT_EQ(copyGroup("3"), nullptr);
    drain();
    EXPECT_EQ(audio("count", 2, 0), 1);
    // Editable again, so that the inactive flag alone has to stop the second copy.
    s->getLayer(0)->editable = 1;
    s->getLayer(0)->inactive = 1;
    ASSERT_EQ(copyGroup("3"), nullptr);
    drain();
    EXPECT_EQ(audio("count", 2, 0), 1);
}

// --- min-max-update

TEST_F(ControlSurfaceCommandsTest, RangeUpdateRemapsTheLayersOfThatRange) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("x", 0, 0, 10000);
    CPointData* p = s->getPoint(l->data(), 0);
    EXPECT_NEAR(p->x, 0.5, 1e-9);
    CMinMax* rx = static_cast<CMinMax*>(ui->findChild(CString("rx")));
    // Doubling the maximum should halve the position: 10000 / 40000 = 0.25. The point keeps its
    // old 0.5 until an event names this range as sender, which is why the event for the other
    // range is sent first.
    ASSERT_EQ(rx->setAttribute(CString("max"), CString("40000"), true), nullptr);
    drain();
    CAttrMap other;
    other.setText("sender", "ui.ry");
    ASSERT_EQ(s->runEvent(CString("min-max-update"), &other), nullptr);
    EXPECT_NEAR(p->x, 0.5, 1e-9);
    CAttrMap attrs;
    attrs.setText("sender", "ui.rx");
    ASSERT_EQ(s->runEvent(CString("min-max-update"), &attrs), nullptr);
    EXPECT_NEAR(p->x, 0.25, 1e-9);
}

TEST_F(ControlSurfaceCommandsTest, RangeUpdateFromAnUnknownSenderIsLogged) {
    ASSERT_NE(bandLayer(), nullptr);
    qeltest::CLogCapture log;
    CAttrMap attrs;
    attrs.setText("sender", "ui.nothing");
    // The event still returns no error; the failed lookup shows up in the log alone, together with
    // the full name of the surface.
    ASSERT_EQ(s->runEvent(CString("min-max-update"), &attrs), nullptr);
    EXPECT_TRUE(log.contains("Unable to find min/max object: ui.nothing // " + utf8(s->getFullName())));
}

// --- the update timer

TEST_F(ControlSurfaceCommandsTest, UpdateFpsCreatesRetunesAndDestroysTheTimer) {
    // A timer tag without a frame rate makes no timer yet.
    ASSERT_NE(bandLayer({{"timer-tag", "ui:update-timer"}}), nullptr);
    EXPECT_EQ(timer(), nullptr);
    ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("20"), true), nullptr);
    CUpdateTimer* first = timer();
    ASSERT_NE(first, nullptr);
    // The interval is 1000 / fps: 20 gives 50 ms, 40 gives 25 and 10 gives 100.
    EXPECT_EQ(first->getIntervalMs(), 50);
    EXPECT_EQ(s->updateTimer.resolve(), first);
    ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("40"), true), nullptr);
    // Retuning keeps the same object, so a reference held to the timer stays good across a rate
    // change.
    EXPECT_EQ(timer(), first);
    EXPECT_EQ(first->getIntervalMs(), 25);
    ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("0"), true), nullptr);
    // The removal is checked after a drain, both as a child and through the surface's own
    // reference, which must not keep pointing at the old timer.
    drain();
    EXPECT_EQ(timer(), nullptr);
    EXPECT_EQ(s->updateTimer.resolve(), nullptr);
    ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("10"), true), nullptr);
    ASSERT_NE(timer(), nullptr);
    EXPECT_EQ(timer()->getIntervalMs(), 100);
}

TEST_F(ControlSurfaceCommandsTest, QueuedMovesAreWrittenOnTicksOnlyWhileListened) {
    CTestLayer* l = bandLayer({{"timer-tag", "ui:update-timer"}, {"update-fps", "30"}});
    ASSERT_NE(l, nullptr);
    ASSERT_NE(timer(), nullptr);
    setAudio("x", 0, 0, 10000);
    // Queues a shift of 0.1 on x for point 0 of layer 0. On the 0..20000 range that is 2000, so
    // 10000 becomes 12000.
    const auto queueMove = [&] {
        CPosDelta d;
        d.dx = 0.1;
        d.moveX = 1;
        d.layer = 0;
        d.point = 0;
        s->pendingMoves.add(d);
    };
    queueMove();
    // Outside a gesture a tick writes nothing.
    ASSERT_EQ(timer()->tick(), nullptr);
    drain();
    EXPECT_EQ(audio("x", 0, 0), 10000);
    // The move is kept, not dropped, and the first tick after listening starts writes it.
    EXPECT_EQ(s->pendingMoves.count(), 1);
    s->listenUpdateTimer(true);
    ASSERT_EQ(timer()->tick(), nullptr);
    drain();
    EXPECT_NEAR(audio("x", 0, 0), 12000, 1e-6);
    EXPECT_EQ(s->pendingMoves.count(), 0);
    s->listenUpdateTimer(false);
    // Written by mistake, this second move would bring the value to 14000.
    queueMove();
    ASSERT_EQ(timer()->tick(), nullptr);
    drain();
    EXPECT_NEAR(audio("x", 0, 0), 12000, 1e-6);
}

// --- the frequency notice

TEST_F(ControlSurfaceCommandsTest, FreqNotifyTimerReleasesTheNotice) {
    ASSERT_NE(bandLayer(), nullptr);
    // With no notice set, the timer event has to pass without an error.
    ASSERT_EQ(s->runEvent(CString("freq-notify-timer")), nullptr);
    CObject* notice = makeChild(s, "ui:view", "freq-notify");
    ASSERT_NE(notice, nullptr);
    s->freqNotify = notice;
    ASSERT_EQ(s->runEvent(CString("freq-notify-timer")), nullptr);
    // The pointer is cleared within the event, while the child itself is looked for after the
    // drain.
    EXPECT_EQ(s->freqNotify, nullptr);
    drain();
    EXPECT_EQ(s->findChild(CString("freq-notify")), nullptr);
}

// --- auto-scroll and the rubber band

class ControlSurfaceScrollTest : public ControlSurfaceCommandsTest {
protected:
    // The surface inside a scrollable view 1000 x 500 px, of which 0.5 x 0.5
    // is visible at offset (0.25, 0.25); the surface has the same size.
    void SetUp() override {
        ControlSurfaceCommandsTest::SetUp();
        // Made before the surface, whose scroller attributes name it by path. A failed assertion
        // in SetUp makes gtest skip the test body, so the tests use doc and l unchecked.
        doc = static_cast<CView*>(makeChild(top, "ui:view", "doc", {{"is-scrollable", "true"}}));
        ASSERT_NE(doc, nullptr);
        l = bandLayer({{"scroller-base-view-x", "ui.main.doc"}, {"scroller-base-view-y", "ui.main.doc"}});
        ASSERT_NE(l, nullptr);
        doc->area->totalRect = {0, 0, 1000, 500};
        s->area->totalRect = {0, 0, 1000, 500};
        for (const char* a : {"ratio-x", "ratio-y", "offset-x", "offset-y"})
            ASSERT_EQ(doc->setAttrDouble(CString(a), a[0] == 'r' ? 0.5 : 0.25, true), nullptr);
        // beginAutoScroll() takes a target in state 3 but not in state 2, as
        // TargetIsTakenOnceInitialised shows.
        s->CObject::setState(4);
    }
    // Read from the scrolled view, not from the surface: the offset written by auto-scroll belongs
    // to doc.
    double offset(int32_t axis) const { return doc->area->value(axis == 0 ? kAreaOffsetX : kAreaOffsetY); }

    CView* doc = nullptr;
    CTestLayer* l = nullptr;
};

TEST_F(ControlSurfaceScrollTest, TargetKeepsPointsTwentyPixelsInside) {
    // A point at x 0.74 lies at 740 px; with 20 px of margin the right edge must reach 760, so the
    // 500 px window starts at 260, or 0.26. Surface y grows upward: y 0 is the bottom at 500 px,
    // giving (500 + 20 - 250) / 500 = 0.54, clamped to 0.5.
    struct Case {
        double x, y;
        double targetX, targetY;
    };
    // Visible x 250..750 px, y 125..375 px of the view.
    const Case cases[] = {
        {0.74, 0.5, (740.0 + 20.0 - 500.0) / 1000.0, 0.25},  // 10 px inside the right edge
        {0.26, 0.5, (260.0 - 20.0) / 1000.0, 0.25},          // 10 px inside the left edge
        {0.5, 0.5, 0.25, 0.25},                              // well inside: unchanged
        {1.0, 0.0, 0.5, 0.5},                                // clamped to 1 - visible
        {0.0, 1.0, 0.0, 0.0},                                // clamped at 0
    };
    for (const Case& c : cases) {
        // No valid offset is -1, so the cases that expect 0.25 pass only if beginAutoScroll() has
        // loaded the current offset into the target again.
        s->scrollTargetX = s->scrollTargetY = -1.0;
        s->beginAutoScroll();
        s->scrollTargetToShow(true, c.x, c.y);
        EXPECT_NEAR(s->scrollTargetX, c.targetX, 1e-12) << c.x;
        EXPECT_NEAR(s->scrollTargetY, c.targetY, 1e-12) << c.y;
    }
}

// The window's rendered frames run the auto-scroll step.
TEST_F(ControlSurfaceScrollTest, EveryRenderedFrameStepsTowardTheTarget) {
    // The fixture's surface is replaced by one made after the window is attached. The member l
    // still belongs to the old surface and must not be used from here on.
    s->destroy();
    drain();
    CObject* win = makeChild(ui, "core:object", "win");
    ASSERT_EQ(top->setAttribute(CString("window"), CString("ui.win"), true), nullptr);
    s = surface({{"scroller-base-view-x", "ui.main.doc"}});
    ASSERT_NE(s, nullptr);
    s->area->totalRect = {0, 0, 1000, 500};
    s->CObject::setState(4);
    s->beginAutoScroll();
    // Set after beginAutoScroll(), which would overwrite it with the current offset.
    s->scrollTargetX = 0.0;
    ASSERT_EQ(s->getWindow(), win);
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(win->sendEvent(CString("render"), false), nullptr);
        // Each frame keeps 0.85 of the remaining distance to 0: from 0.25 to 0.2125, 0.180625 and
        // 0.15353125.
        EXPECT_NEAR(offset(0), 0.25 * std::pow(0.85, frame), 1e-12) << frame;
    }
}

// Before its children are initialised nothing is taken; once initialised
// (where a surface made from a template stays) the current offset is.
TEST_F(ControlSurfaceScrollTest, TargetIsTakenOnceInitialised) {
    s->CObject::setState(2);
    // A value unlike the current offset of 0.25 shows whether the call touched the target.
    s->scrollTargetX = 0.9;
    s->beginAutoScroll();
    EXPECT_FALSE(s->keepVisibleActive);
    EXPECT_EQ(s->scrollTargetX, 0.9);
    s->CObject::setState(3);
    s->beginAutoScroll();
    EXPECT_TRUE(s->keepVisibleActive);
    EXPECT_EQ(s->scrollTargetX, offset(0));
}

TEST_F(ControlSurfaceScrollTest, KeepVisibleSmoothsTowardTheTargetAndEnds) {
    // An audio value of 14800 puts the point at 740 px, 10 px inside the right edge, so the target
    // becomes 0.26.
    setAudio("x", 0, 0, 0.74 * 20000);
    ASSERT_NE(s->getPointByRef(CPointRef{0, 0}), nullptr);
    s->currentPoint = CPointRef{0, 0};
    s->beginAutoScroll();
    ASSERT_TRUE(s->keepVisibleActive);
    ASSERT_EQ(s->runEvent(CString("auto-scroll-timer")), nullptr);
    EXPECT_NEAR(s->scrollTargetX, 0.26, 1e-12);
    EXPECT_NEAR(offset(0), 0.25 * 0.85 + 0.26 * 0.15, 1e-12);
    // The limit keeps a step that never ends from hanging the test. The remaining 0.01 shrinks by
    // 0.85 a frame and is below 1e-12 after about 142 frames, well within 400.
    for (int i = 0; i < 400 && s->keepVisibleActive; ++i) ASSERT_EQ(s->runEvent(CString("auto-scroll-timer")), nullptr);
    EXPECT_FALSE(s->keepVisibleActive);
    EXPECT_NEAR(offset(0), 0.26, 1e-12);
    EXPECT_NEAR(offset(1), 0.25, 1e-12);
}

TEST_F(ControlSurfaceScrollTest, ReachedTargetWritesNothingAndEndsKeepVisible) {
    s->beginAutoScroll();
    // The attribute version serves as a write detector: it must stay equal when the target already
    // matches the offset.
    const uint32_t version = doc->getAttrVersion();
    ASSERT_EQ(s->stepAutoScroll(), nullptr);
    EXPECT_EQ(doc->getAttrVersion(), version);
    EXPECT_FALSE(s->keepVisibleActive);
}

TEST_F(ControlSurfaceScrollTest, IdleFramesWriteNothing) {
    // beginAutoScroll() was not called, so the distant target alone must not start a movement.
    s->scrollTargetX = 0.0;  // would move if a step ran
    const uint32_t version = doc->getAttrVersion();
    const uint32_t own = s->getAttrVersion();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(s->runEvent(CString("auto-scroll-timer")), nullptr);
    EXPECT_EQ(doc->getAttrVersion(), version);
    EXPECT_EQ(s->getAttrVersion(), own);
    EXPECT_EQ(offset(0), 0.25);
}

TEST_F(ControlSurfaceScrollTest, BlockingStatesStopAutoScroll) {
    // Sets up a frame that would move the offset, switches one blocking state on, and clears it
    // again afterwards so that the next case is blocked by its own state alone.
    const auto blocked = [&](auto set) {
        s->scrollTargetX = 0.0;
        s->keepVisibleActive = true;
        set(true);
        EXPECT_EQ(s->runEvent(CString("auto-scroll-timer")), nullptr);
        EXPECT_EQ(offset(0), 0.25);
        set(false);
    };
    blocked([&](bool on) { s->sliderMode = on; });
    blocked([&](bool on) { s->bandwidthDragStarted = on; });
    blocked([&](bool on) { s->dynDragStarted = on; });
    blocked([&](bool on) { s->freehandStrokeActive = on; });
    // Not a flag this time: a surface 0.05 px wide is too narrow to scroll by.
    blocked([&](bool on) { s->area->totalRect.width = on ? 0.05 : 1000.0; });
    // Unblocked, the same frame moves the offset.
    s->scrollTargetX = 0.0;
    // Set afresh, so the result does not depend on what the blocked frames did to it. The movement
    // to 0.2125 proves that the setup could scroll and the states were what held it.
    s->keepVisibleActive = true;
    ASSERT_EQ(s->runEvent(CString("auto-scroll-timer")), nullptr);
    EXPECT_NEAR(offset(0), 0.25 * 0.85, 1e-12);
}

// A surface with its zoom label, in zoom mode, the rubber band anchored at (100, 50).
class ControlSurfaceZoomLabelTest : public ControlSurfaceCommandsTest {
protected:
    void SetUp() override {
        ControlSurfaceCommandsTest::SetUp();
        // The surface gets the label's path before the label exists, so the label has to be found
        // later than at creation.
        s = surface({{"zoom-in-label", ".zoom-in-label"}});
        ASSERT_NE(s, nullptr);
        label = dynamic_cast<CTextView*>(makeChild(s, "ui:textview", "zoom-in-label"));
        ASSERT_NE(label, nullptr);
        s->zoomRectMode = true;
        s->rubberBandAnchor[0] = 100.0;
        s->rubberBandAnchor[1] = 50.0;
    }
    CTextView* label = nullptr;
};

TEST_F(ControlSurfaceZoomLabelTest, ZoomLabelIsShownFromAWidthOfTenOverRootTwo) {
    // The threshold is 10 / √2, about 7.071: widths of 7.0 stay hidden and 7.08 are shown, in both
    // directions. The heights are large in the hidden cases and small in the shown ones, so a test
    // on height or diagonal would fail here.
    struct Case {
        double dx, dy;
        bool hidden;
    };
    // The corner beyond the anchor gains one pixel: a width of dx + 1.
    const Case cases[] = {{6.0, 49.0, true}, {6.08, 0.0, false}, {-7.0, -49.0, true}, {-7.08, 0.0, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(s->updateRubberBand(100.0 + c.dx, 50.0 + c.dy), nullptr);
        EXPECT_NEAR(s->rubberBandRect.width, c.dx > 0 ? c.dx + 1.0 : -c.dx, 1e-12);
        EXPECT_EQ(label->getAttrBool(CString("is-hidden")), c.hidden) << c.dx;
    }
    // Shown: placed 4 and 1 pixels from the rectangle's corner.
    EXPECT_EQ(utf8(label->getAttrString(CString("outer-border"))), "L96.9200 T51.0000");
    // Outside zoom mode the label is left alone.
    s->zoomRectMode = false;
    // A width of 2 would hide the label in zoom mode; it stays visible because the mode is off.
    ASSERT_EQ(s->updateRubberBand(101.0, 50.0), nullptr);
    EXPECT_FALSE(label->getAttrBool(CString("is-hidden")));
}

TEST_F(ControlSurfaceZoomLabelTest, ZoomLabelIsWrittenOnlyWhenItChanges) {
    struct Case {
        double x, y;
        bool written;
    };
    // Hidden, the same again, shown, the same frame again, moved, then a
    // height change that keeps the corner and the width.
    const Case cases[] = {{103.0, 60.0, true},  {103.0, 60.0, false}, {130.0, 60.0, true},
                          {130.0, 60.0, false}, {70.0, 60.0, true},   {70.0, 80.0, false}};
    for (const Case& c : cases) {
        // Compares versions around the update, so rewriting the same value would count as a write
        // if it raised the version. Dragging from y 60 to 80 leaves the top at the anchor's 50,
        // hence nothing to write.
        const uint32_t before = label->getAttrVersion();
        ASSERT_EQ(s->updateRubberBand(c.x, c.y), nullptr);
        EXPECT_EQ(label->getAttrVersion() != before, c.written) << c.x << " " << c.y;
    }
}

}  // namespace
