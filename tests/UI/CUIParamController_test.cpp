// The drag and wheel engine of value controls against a real parameter
// interface: shift, scale and direct gestures, fine steps and pixel scales,
// discrete steps, groups edited together, the update timer, resets and the
// undo steps of each gesture, a curve editor's rate and selected elements; the multi-change display that switches
// multi-group editing and lists the active groups.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ParamGroupTestUtil.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceExtern.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "support/LogCapture.h"

using namespace grouptest;

namespace {

// "test:param-owner": holds UI parameters and hears nothing.
class CParamOwner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // Passes straight to the base registration, so the class adds no events or attributes of its
    // own; it exists to give the UI parameters a parent that also implements the update handler
    // interface.
    static void registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }
};

// "test:cs-extern": a curve editor whose selection is element 1 only.
class CSelectingSurface : public CControlSurfaceExtern {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // The fixed answer lets the scale tests tell selected from unselected elements: with elements
    // 0 to 2 in a gesture, just the middle one may change.
    bool isElementSelected(CUIParam*, int32_t element) override { return element == 1; }
    // This and the next three overrides are inert answers: no coloured bands, no band positions,
    // no selection change and no error. The tests use the surface for its rate and its selection.
    bool isColorizedBandsEnabled() override { return false; }
    double getBandPosition(int32_t) override { return 0.0; }
    bool updateBandSelection(int32_t, CArray<int32_t>&, CArray<int32_t>&) override { return false; }
    CErrorTrace* onCurvesUpdated() override { return nullptr; }
    static void registerHandlers(CClassInfo* info) { CView::registerHandlers(info); }
};

// A panel view under "ui" holding a controller on "ui.<param>" (a UI
// parameter on one of the fixture's bridges); drag factor 0.01, shift-key
// factor 0.1, wheel factor 0.05. The pointer moves through the input state.
class UIParamControllerTest : public GroupFixture {
protected:
    // Builds the tree in dependency order: the shared window data, palette and settings come
    // first, then the panel whose input state the tests drive, then the group list and parameters
    // that the controllers name by path.
    void SetUp() override {
        GroupFixture::SetUp();
        // A function-local static is initialised once per process, while SetUp runs for each test,
        // so the class table is registered a single time. The table is static too, so it outlives
        // the call that registers it.
        static const bool registered = [] {
            static const CClassIdEntry table[] = {classEntry<CParamOwner>("test:param-owner"),
                                                  classEntry<CSelectingSurface>("test:cs-extern"),
                                                  {nullptr, nullptr, nullptr}};
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        settings = static_cast<CGlobalSettings*>(makeChild(ui, "ui:global-settings", "global-settings"));
        // Round factors keep the expected values easy to work out. One pixel is 0.01 of the
        // normalised range, which is 0.1 on gain (0 to 10) and 1 on band (0 to 100).
        settings->dragFactor = 0.01;
        settings->shiftKeyFactor = 0.1;
        settings->mouseWheelFactor = 0.05;
        panel = static_cast<CView*>(makeChild(ui, "ui:view", "panel", {{"is-root-view", "true"}}));
        ASSERT_NE(panel, nullptr);
        // The drag tests write through this pointer, so it must not be null. The fixture's own
        // scale is lent just when the area has none.
        if (!panel->area->scale) panel->area->scale = &scale;
        input = panel->getInputState();
        ASSERT_NE(input, nullptr);
        // Each item is a name and a group number counted from 1, while the value helpers count
        // groups from 0. "Front;1" is therefore group 0 and "Wide;3" is group 2, and group 1 is
        // left out on purpose.
        manualList("groups", {"Front;1", "Wide;3"});
        CObject* params = makeChild(ui, "test:param-owner", "params");
        // Each parameter is named "p-" plus the short name, and its bridge is the same short name
        // plus "-bridge". controller() relies on the first half of this pattern to build its path.
        for (const char* p : {"gain", "band", "enum-reserve-first"})
            makeChild(params, "ui:ui-param", (std::string("p-") + p).c_str(),
                      {{"bridge", (std::string("ui.") + p + "-bridge").c_str()}});
        drain();
    }
    void TearDown() override {
        // Takes back the lent scale before the base teardown, because it is a member of this
        // fixture and the area must not keep a pointer to it. A scale the area had from elsewhere
        // is left alone.
        if (panel && panel->area->scale == &scale) panel->area->scale = nullptr;
        GroupFixture::TearDown();
    }
    // Makes a controller under the panel with the attributes that the tests share, followed by the
    // extra ones. The result is null when the build gave no object or one of another type. The
    // child is called "c-" plus the parameter name unless a name is given, so a second controller
    // on one parameter needs its own name.
    CUIParamController* controller(const char* param, AttrList extra = {}, const char* name = nullptr) {
        const std::string path = std::string("ui.params.p-") + param;
        AttrList attrs = {{"ui-param", path.c_str()},
                          {"interface-client", "ui.interface-client"},
                          {"active-audio-groups", "ui.groups"},
                          {"timer-tag", "ui:update-timer"},
                          {"is-vertical", "true"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        const std::string childName = name ? std::string(name) : std::string("c-") + param;
        EXPECT_EQ(build(panel, "ui:ui-param-controller", childName.c_str(), attrs, &o), "");
        return dynamic_cast<CUIParamController*>(o);
    }
    // Sets the current and the last position to the same point, so the input state carries no
    // leftover movement. A gesture has to get its distance from where it began, and callers must
    // place the pointer before beginDrag and again before each dragMove.
    void pointer(double x, double y) {
        input->x = input->lastX = x;
        input->y = input->lastY = y;
    }
    // A press and release without movement: the controller finds its
    // parameters and changes nothing.
    void click(CUIParamController* c) {
        pointer(50, 200);
        // The press covers element 0 alone, yet it is enough to make the controller look up its
        // parameters and work out its axis centre, which the centre tests read afterwards.
        c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
        c->endDrag();
    }
    // A shift drag on one element from (50, 200) to (50, 200 + dy).
    void shiftDrag(CUIParamController* c, int32_t element, double dy, bool fine = false) {
        // The pointer goes back to the same start each time, so the distance is exactly dy
        // whatever the previous drag left behind. Negative dy is upwards and raises the value on a
        // vertical control.
        pointer(50, 200);
        c->beginDrag(CUIParamController::kDragShift, element, 1, nullptr, false, 0);
        pointer(50, 200 + dy);
        c->dragMove(fine, false, false);
        c->endDrag();
        // Lets the queued work run, so that callers can read the audio side straight after this
        // returns.
        drain();
    }

    // The first three pointers are borrowed from the object tree under "ui" and are not freed
    // here. One test destroys the settings, after which that pointer must not be used.
    CGlobalSettings* settings = nullptr;
    CView* panel = nullptr;
    CInputState* input = nullptr;
    CViewAreaScale scale;
};

// The expected value is 0.1 plus distance times factor, limited to 0..1 and multiplied by 10. For
// -30 that is 0.1 + 0.3 = 0.4, or 4. For -100 it is 1.1, held at 10, and the fine drag adds 100 x
// 0.01 x 0.1 = 0.1, giving 2. Twenty pixels down would reach -0.1 and stops at 0.
TEST_F(UIParamControllerTest, AVerticalShiftDragFollowsTheFactorsAndThePixelScale) {
    struct Case {
        double dy;
        bool fine;
        double pixelScale;
        double gain;  // plain, from 1 (normalised 0.1)
    } cases[] = {
        {-30, false, 1, 4.0}, {-100, false, 1, 10.0}, {-100, true, 1, 2.0},
        {-30, false, 2, 4.0}, {-60, false, 2, 7.0},   {20, false, 1, 0.0},
    };
    CUIParamController* c = controller("gain");
    ASSERT_NE(c, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dy);
        // Every case starts again from 1, since the previous one left its own result in the
        // parameter.
        setAudio("gain-bridge", 0, 0, 1.0);
        // The scale and its inverse are stored separately and must be changed together. With a
        // scale of 2 the same -30 still gives 4, so a drag covers the same range at both scales.
        panel->area->scale->pixelScale = k.pixelScale;
        panel->area->scale->invPixelScale = 1.0 / k.pixelScale;
        shiftDrag(c, 0, k.dy, k.fine);
        EXPECT_NEAR(audioValue("gain", 0, 0), k.gain, 1e-9);
    }
}

// An undo step opens with the first change of value and not with the press. That is why a click
// leaves the history as it was, while three moves in one gesture add one entry.
TEST_F(UIParamControllerTest, AGestureIsOneUndoStepAndAClickLeavesNone) {
    CUIParamController* c = controller("gain");
    // Counted after the controller is built, so that only what the gestures add is measured.
    const size_t steps = history().size();
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    c->endDrag();
    drain();
    EXPECT_EQ(history().size(), steps);
    EXPECT_FALSE(c->isUndoStepOpen());

    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    // Each move is measured from the press at y 200, so the three moves do not add up: the last
    // one alone decides the result, 0.1 + 0.3 = 0.4.
    for (double dy : {-10.0, -20.0, -30.0}) {
        pointer(50, 200 + dy);
        c->dragMove(false, false, false);
    }
    EXPECT_TRUE(c->isUndoStepOpen());
    // The wheel is ignored once the drag has changed the value.
    c->applyWheel(0, 1, false, 1.0);
    // Had the wheel notch counted, the value would be 0.05 higher and gain would end at 4.5
    // instead of 4.
    c->endDrag();
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 4.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);
}

// While nothing has been dragged yet, a wheel turn shifts the value that the drag is measured
// from. The wheel takes 0.1 to 0.2, and 10 pixels up then give 0.3, or gain 3. From the old start
// the drag would end at 2 and undo the wheel's change.
TEST_F(UIParamControllerTest, AWheelBeforeTheFirstChangeMovesTheStart) {
    CUIParamController* c = controller("gain");
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    c->applyWheel(0, 1, false, 2.0);  // 2 x 0.05
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 2.0, 1e-9);
    pointer(50, 190);
    c->dragMove(false, false, false);
    c->endDrag();
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 3.0, 1e-9);
}

// The third argument of dragMove pins the gesture to the limit, so pixels dragged past the top
// need not be dragged back. The pointer overshoots to y 170; the first move back still reads 10,
// and the next 5 pixels take off 0.05, giving 9.5. Measured from the press at y 200, y 180 would
// still be 0.9 + 0.2 and read 10.
TEST_F(UIParamControllerTest, APinnedDragTurnsBackAtOnceFromTheTop) {
    CUIParamController* c = controller("gain");
    setAudio("gain-bridge", 0, 0, 9.0);
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    struct Step {
        double y, gain;
    } steps[] = {{190, 10.0}, {185, 10.0}, {170, 10.0}, {175, 10.0}, {180, 9.5}};
    for (const Step& s : steps) {
        pointer(50, s.y);
        c->dragMove(false, false, true);
        // Drained at each step because every intermediate value is checked, not just the last.
        drain();
        EXPECT_NEAR(audioValue("gain", 0, 0), s.gain, 1e-9) << s.y;
    }
    c->endDrag();
}

// A follower started with a master reads the master's drag record, including its sensitivity. Both
// move 10 pixels x 0.01 x 2 = 0.2 from 0.1. With its own sensitivity of 0.5 the follower would
// reach 0.15, or band 15, instead of 30.
TEST_F(UIParamControllerTest, AFollowerMovesWithItsMastersPointerAndSensitivity) {
    CUIParamController* master = controller("gain", {{"sensitivity", "2"}});
    CUIParamController* follower = controller("band", {{"sensitivity", "0.5"}});
    pointer(50, 200);
    master->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    // The master's gesture must already be running here, because the follower links to its drag
    // record.
    follower->beginDrag(CUIParamController::kDragShift, 0, 1, master, false, 0);
    EXPECT_EQ(follower->getDragInfo().linked, &master->getDragInfo());
    // Two moves instead of one show that the distance is not counted twice. In each round the
    // master moves before its follower.
    for (double y : {195.0, 190.0}) {
        pointer(50, y);
        master->dragMove(false, false, false);
        follower->dragMove(false, false, false);
    }
    // The follower is released first, while the record it points to still belongs to a running
    // gesture. Its own endDrag clears the link.
    follower->endDrag();
    master->endDrag();
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 3.0, 1e-9);   // 0.1 + 10 x 0.02
    EXPECT_NEAR(audioValue("band", 0, 0), 30.0, 1e-9);  // 0.1 + 10 x 0.02
    EXPECT_EQ(follower->getDragInfo().linked, nullptr);
}

// The parameter has the plain values 0 to 3, so one step is a third of the normalised range. A
// wheel notch moves at least one whole step, and a drag rounds to the nearest one.
TEST_F(UIParamControllerTest, ADiscreteParameterMovesInWholeSteps) {
    CUIParamController* c = controller("enum-reserve-first");
    // So small a factor that the notch alone would round back to 0. The change to 1 shows that the
    // notch was raised to a full step.
    settings->mouseWheelFactor = 0.0001;
    c->applyWheel(0, 1, false, 1.0);
    drain();
    EXPECT_DOUBLE_EQ(audioValue("enum-reserve-first", 0, 0), 1.0);
    // The flag that slows a continuous value does not make a discrete one stick: the notch back is
    // again a whole step, from 1 to 0.
    c->applyWheel(0, 1, true, -1.0);
    drain();
    EXPECT_DOUBLE_EQ(audioValue("enum-reserve-first", 0, 0), 0.0);

    struct Case {
        double dy, plain;
    } cases[] = {{-10, 0.0}, {-20, 1.0}, {-45, 1.0}, {-55, 2.0}};
    // Upward pixels become plain values through 3 x 0.01: 10 give 0.3 and round to 0, 20 give 0.6
    // and round to 1, 45 give 1.35 and stay at 1, and 55 give 1.65 and round to 2.
    for (const Case& k : cases) {
        setAudio("enum-reserve-first-bridge", 0, 0, 0.0);
        shiftDrag(c, 0, k.dy);
        EXPECT_DOUBLE_EQ(audioValue("enum-reserve-first", 0, 0), k.plain) << k.dy;
    }
}

// With an update rate set, a move is held until the timer ticks, and the release sends what is
// still waiting. Values sent this way must go through the same rounding and limits as direct ones,
// and the whole gesture must remain one undo step.
TEST_F(UIParamControllerTest, ThrottledValuesWaitForTheTickAndAreSnappedAndLimited) {
    CUIParamController* c = controller("enum-reserve-first", {{"update-fps", "15"}});
    ASSERT_NE(c->getUpdateTimer(), nullptr);
    setAudio("enum-reserve-first-bridge", 0, 0, 0.0);
    const size_t steps = history().size();
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    pointer(50, 180);
    c->dragMove(false, false, false);
    EXPECT_DOUBLE_EQ(bridgeValue("enum-reserve-first-bridge", 0, 0), 0.0);  // waits for the tick
    drain();
    EXPECT_DOUBLE_EQ(audioValue("enum-reserve-first", 0, 0), 1.0);
    // Released between two ticks: 0.75 normalised is 2.25 plain, flushed as a
    // whole step.
    pointer(50, 125);
    // No drain between this move and the release, so the value is still waiting when endDrag runs
    // and has to be sent from there.
    c->dragMove(false, false, false);
    c->endDrag();
    drain();
    EXPECT_DOUBLE_EQ(audioValue("enum-reserve-first", 0, 0), 2.0);
    EXPECT_EQ(history().size(), steps + 1);

    // The same path for a continuous parameter: 0.9 plus 50 pixels is 1.4, which has to be limited
    // to 1 before it is sent, giving gain 10.
    CUIParamController* limited = controller(
        "gain", {{"update-fps", "15"}, {"is-param-min-max-enabled", "true"}, {"use-first-element-reset", "false"}});
    setAudio("gain-bridge", 0, 0, 9.0);
    shiftDrag(limited, 0, -50);
    EXPECT_NEAR(audioValue("gain", 0, 0), 10.0, 1e-9);

    // A rate of 0 turns the throttling off and drops the timer.
    ASSERT_EQ(takeAll(c->setUpdateFps(0)), "");
    EXPECT_EQ(c->getUpdateTimer(), nullptr);
}

// A scale gesture moves each element towards or away from a centre, the midpoint of the lowest and
// highest value taken in. The readout named by the controller is visible only while the gesture
// runs and shows the factor as a percentage.
TEST_F(UIParamControllerTest, AScaleGestureStretchesAboutTheCentre) {
    CUIParamController* c = controller("band", {{"scale-readout", "^.readout.title"}});
    CObject* readout = makeChild(panel, "ui:view", "readout", {{"is-hidden", "1"}});
    makeChild(readout, "ui:view", "title");
    setAudio("band-bridge", 0, 0, 20.0);
    setAudio("band-bridge", 0, 1, 60.0);
    setAudio("band-bridge", 0, 2, 30.0);

    pointer(50, 200);
    CAttrMap start;
    start.setInt("element", 0);
    // The gesture takes in elements 0 and 1, so the centre is (0.2 + 0.6) / 2 = 0.4. Element 2 at
    // 0.3 neither counts towards it nor moves.
    start.setInt("element-count", 2);
    ASSERT_EQ(takeAll(c->runEvent(CString("start-scale"), &start)), "");
    EXPECT_NEAR(c->getAxisCenter(), 0.4, 1e-12);
    EXPECT_EQ(readout->getAttrInt(CString("is-hidden")), 0);
    // Fifty pixels down take 50 x 0.01 off the factor 1 and leave 0.5. The distances to the centre
    // halve: 0.2 becomes 0.3 and 0.6 becomes 0.5.
    pointer(50, 250);
    ASSERT_EQ(takeAll(c->runEvent(CString("advance-scale"), nullptr)), "");
    EXPECT_EQ(utf8(readout->findChild("title")->getAttrString(CString("title"))), "50%");
    ASSERT_EQ(takeAll(c->runEvent(CString("finish-scale"), nullptr)), "");
    drain();
    EXPECT_NEAR(audioValue("band", 0, 0), 30.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 1), 50.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 2), 30.0, 1e-9);
    EXPECT_EQ(readout->getAttrInt(CString("is-hidden")), 1);

    // A scale event: every element about the centre of 0.3 and 0.5.
    CAttrMap scaleEvent;
    // The event names no element, so element 2 is included this time. About 0.4, a factor of 2
    // turns 0.3, 0.5 and 0.3 into 0.2, 0.6 and 0.2.
    scaleEvent.setDouble("scale", 2.0);
    ASSERT_EQ(takeAll(c->runEvent(CString("scale"), &scaleEvent)), "");
    drain();
    EXPECT_NEAR(audioValue("band", 0, 0), 20.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 1), 60.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 2), 20.0, 1e-9);
}

// With a curve editor the controller takes its update rate, ignores its
// own, and a scale gesture changes only the editor's selected elements.
TEST_F(UIParamControllerTest, ACurveEditorSetsTheRateAndWhichElementsScale) {
    // The surface is made before the controller, which therefore finds it while being built and
    // has a timer at once, although its own rate is 0.
    makeChild(panel, "test:cs-extern", "surface", {{"update-fps", "25"}});
    CUIParamController* c = controller("band", {{"control-surface", "ui.panel.surface"}, {"update-fps", "0"}});
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getUpdateTimer(), nullptr);
    EXPECT_EQ(c->getUpdateTimer()->getAttrInt(CString("fps")), 25);
    // Setting the controller's own rate to 0 later is accepted without an error but does not stop
    // the timer, as the editor's rate still rules.
    ASSERT_EQ(takeAll(c->setAttribute(CString("update-fps"), CString("0"), true)), "");
    EXPECT_NE(c->getUpdateTimer(), nullptr);

    setAudio("band-bridge", 0, 0, 20.0);
    setAudio("band-bridge", 0, 1, 60.0);
    setAudio("band-bridge", 0, 2, 30.0);
    pointer(50, 200);
    CAttrMap start;
    start.setInt("element", 0);
    // All three elements are in the gesture and set the centre: the midpoint of 0.2 and 0.6 is
    // 0.4. Element 1 is the one selected and goes to 0.4 + 0.2 x 0.5 = 0.5. If the selection alone
    // set the centre, that would be 0.6 and nothing would move.
    start.setInt("element-count", 3);
    ASSERT_EQ(takeAll(c->runEvent(CString("start-scale"), &start)), "");
    pointer(50, 250);
    ASSERT_EQ(takeAll(c->runEvent(CString("advance-scale"), nullptr)), "");
    ASSERT_EQ(takeAll(c->runEvent(CString("finish-scale"), nullptr)), "");
    drain();
    EXPECT_NEAR(audioValue("band", 0, 0), 20.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 1), 50.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 2), 30.0, 1e-9);
}

// A curve editor made after the controller is found when a gesture starts,
// and its rate replaces the controller's own.
TEST_F(UIParamControllerTest, ACurveEditorMadeLaterIsFoundByTheNextGesture) {
    CUIParamController* c = controller("band", {{"control-surface", "ui.panel.surface"}, {"update-fps", "0"}});
    ASSERT_NE(c, nullptr);
    // The path leads nowhere yet, so the controller's own rate of 0 applies and there is no timer.
    EXPECT_EQ(c->getUpdateTimer(), nullptr);
    makeChild(panel, "test:cs-extern", "surface", {{"update-fps", "25"}});
    setAudio("band-bridge", 0, 0, 20.0);
    setAudio("band-bridge", 0, 1, 60.0);
    pointer(50, 200);
    CAttrMap start;
    start.setInt("element", 0);
    start.setInt("element-count", 2);
    // Starting the gesture looks the editor up again. The timer is therefore expected right after
    // this event, before any movement.
    ASSERT_EQ(takeAll(c->runEvent(CString("start-scale"), &start)), "");
    ASSERT_NE(c->getUpdateTimer(), nullptr);
    EXPECT_EQ(c->getUpdateTimer()->getAttrInt(CString("fps")), 25);
    pointer(50, 250);
    ASSERT_EQ(takeAll(c->runEvent(CString("advance-scale"), nullptr)), "");
    ASSERT_EQ(takeAll(c->runEvent(CString("finish-scale"), nullptr)), "");
    drain();
    // Element 0 keeping its value shows that the late editor's selection is used too, and not just
    // its rate.
    EXPECT_NEAR(audioValue("band", 0, 0), 20.0, 1e-9);
    EXPECT_NE(audioValue("band", 0, 1), 60.0);
}

// The groups keep their distance: 20 pixels add 0.2 to each edited group, so 5 becomes 7 and 2
// becomes 4. They do not all take the value of the first group. Group 1 is not in the active list
// and keeps 3.
TEST_F(UIParamControllerTest, GroupsEditedTogetherMoveByTheSameStepAsOneUndoStep) {
    CUIParamController* c = controller("gain");
    setAudio("gain-bridge", 0, 0, 5.0);
    setAudio("gain-bridge", 2, 0, 2.0);
    setAudio("gain-bridge", 1, 0, 3.0);
    // Set before the press, so that the gesture starts with both listed groups.
    c->multiGroup = true;
    const size_t steps = history().size();
    shiftDrag(c, 0, -20);
    EXPECT_NEAR(audioValue("gain", 0, 0), 7.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 2, 0), 4.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 1, 0), 3.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);

    // A reset takes the groups edited now.
    c->multiGroup = false;
    // With the switch off, the reset reaches group 0 alone and puts it back to the default 1.
    // Group 2 keeps the 4 from the drag.
    c->resetElements(0, 1);
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 1.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 2, 0), 4.0, 1e-9);
    c->multiGroup = true;
    // An element and count of -1 stand for all elements. With the switch on again, group 2 is
    // reset as well, while the unlisted group 1 still keeps 3.
    c->resetElements(-1, -1);
    drain();
    EXPECT_NEAR(audioValue("gain", 2, 0), 1.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 1, 0), 3.0, 1e-9);
}

// In a direct gesture the control works out the value itself and hands it over, so pointer
// movement is ignored. The 100 pixels moved here would otherwise drive gain to its top at 10.
TEST_F(UIParamControllerTest, ADirectGestureTakesTheControlsValue) {
    CUIParamController* c = controller("gain");
    const int warps = input->cursorHideCount;
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragDirect, 0, 1, nullptr, false, 0);
    pointer(50, 100);
    c->dragMove(false, false, false);  // ignored
    c->setAllElements(0.65);
    // The count stays as it was, so a direct gesture does not hide the cursor: the user is
    // pointing at the value.
    EXPECT_EQ(input->cursorHideCount, warps);
    c->endDrag();
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 6.5, 1e-9);
}

TEST_F(UIParamControllerTest, WithoutSettingsTheStoredDefaultsHold) {
    // Destroyed before the controller is built, so that the controller never gets to see the
    // settings.
    settings->destroy();
    // The capture starts ahead of the controller, so the message is caught whether it is logged
    // while building or during the drag.
    qeltest::CLogCapture log;
    CUIParamController* c = controller("gain");
    setAudio("gain-bridge", 0, 0, 1.0);
    shiftDrag(c, 0, -100);
    // Gain starts at 1, and 100 pixels at the default factor are spread over a range of 10. The
    // factor comes from the settings class itself, so the test follows a changed default as long
    // as the result stays below the limit of 10.
    const double expected = 1.0 + 10.0 * 100 * CGlobalSettings::dragFactorOf(CGlobalSettings::kDefaultDragPrecision);
    EXPECT_NEAR(audioValue("gain", 0, 0), expected, 1e-9);
    EXPECT_TRUE(log.contains("Target object not found: ui.global-settings"));
}

// A path to a parameter that does not exist still builds a controller and logs a message. The
// gesture does not start, and the wheel and reset calls return without effect, so controls need
// not check for a parameter first.
TEST_F(UIParamControllerTest, WithoutAParameterNothingHappens) {
    qeltest::CLogCapture log;
    CUIParamController* c = controller("missing");
    ASSERT_NE(c, nullptr);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    EXPECT_FALSE(c->isDragging());
    c->applyWheel(0, 1, false, 1.0);
    c->resetElements(0, 1);
    EXPECT_EQ(c->getUIParam(), nullptr);
    EXPECT_TRUE(log.contains("non-existent object"));
}

// A second UI parameter "ui.params.p-<name>" on the bridge "ui.<bridge>",
// with more attributes.
CObject* addParam(CObject* ui, const char* name, const char* bridge,
                  std::vector<std::pair<const char*, const char*>> extra = {}) {
    // The caller gives the bridge's bare name; the "ui." prefix is added here. The new parameter
    // gets the "p-" prefix, so controller() finds it by the same short name.
    const std::string path = std::string("ui.") + bridge;
    CAttrMap map;
    map.setText("bridge", path.c_str());
    for (const auto& a : extra) map.setText(a.first, a.second);
    return linktest::make(ui->findChild("params"), "ui:ui-param", (std::string("p-") + name).c_str(), &map);
}

// A parameter that changes along with a gesture can be added to the gesture's open undo step, so
// that one undo restores both. Without a running gesture the call does nothing, and the history
// count at the end shows it.
TEST_F(UIParamControllerTest, ALinkedParameterJoinsTheGesturesUndoStep) {
    CUIParamController* c = controller("gain");
    auto* band = dynamic_cast<CUIParam*>(ui->findObject("ui.params.p-band"));
    ASSERT_NE(band, nullptr);
    setAudio("gain-bridge", 0, 0, 1.0);
    setAudio("band-bridge", 0, 0, 10.0);
    const size_t steps = history().size();
    c->addToUndoStep(band);  // idle: no step to join
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    pointer(50, 180);
    c->dragMove(false, false, false);
    // The step opens with the first change, so a parameter can join only after a move has altered
    // the value. Joining has to come before the linked parameter is written.
    ASSERT_TRUE(c->isUndoStepOpen());
    c->addToUndoStep(band);
    // Reads the whole set of values, changes one and writes the set back, so the other elements
    // keep what they had.
    CUIParamValues v = band->getNormalizedValues(0);
    v[0] = 0.5;
    band->setNormalizedValues(0, -1, v);
    c->endDrag();
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 3.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 0), 50.0, 1e-9);
    // Checked with ASSERT because the undo below goes back exactly one position and would prove
    // nothing if there were two steps.
    ASSERT_EQ(history().size(), steps + 1);

    // Undoing the one step takes both back.
    client->setUndoHistoryPos(client->getUndoHistoryPos() - 1);
    drain();
    EXPECT_NEAR(audioValue("gain", 0, 0), 1.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 0), 10.0, 1e-9);
}

// Two parameters on one bridge share its undo step, so a follower there must not open a second
// one. A follower on another bridge needs a step of its own.
TEST_F(UIParamControllerTest, AFollowerOnItsMastersBridgeLeavesTheStepToTheMaster) {
    // Looks at element 1 of the bridge whose element 0 the master edits, so both can be checked
    // apart although they share the bridge.
    addParam(ui, "band1", "band-bridge", {{"element", "1"}});
    CUIParamController* master = controller("band");
    ASSERT_NE(master, nullptr);
    struct Case {
        const char* what;
        CUIParamController* follower;
        size_t steps;
    } cases[] = {{"another bridge", controller("gain"), 2}, {"same bridge", controller("band1"), 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CUIParamController* follower = k.follower;
        ASSERT_NE(follower, nullptr);
        setAudio("band-bridge", 0, 0, 10.0);
        setAudio("band-bridge", 0, 1, 20.0);
        setAudio("gain-bridge", 0, 0, 1.0);
        const size_t steps = history().size();
        pointer(50, 200);
        master->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
        follower->beginDrag(CUIParamController::kDragShift, 0, 1, master, false, 0);
        pointer(50, 190);
        master->dragMove(false, false, false);
        follower->dragMove(false, false, false);
        // Checked while both gestures are running, because releasing them closes the steps.
        EXPECT_EQ(follower->isUndoStepOpen(), k.steps == 2);
        follower->endDrag();
        master->endDrag();
        drain();
        EXPECT_EQ(history().size(), steps + k.steps);
        EXPECT_NEAR(audioValue("band", 0, 0), 20.0, 1e-9);
        if (k.steps == 1) {
            EXPECT_NEAR(audioValue("band", 0, 1), 30.0, 1e-9);
            // One position back must restore both elements, 20 to 10 and 30 to 20, which shows
            // that the follower's change was recorded in the master's step.
            client->setUndoHistoryPos(client->getUndoHistoryPos() - 1);
            drain();
            EXPECT_NEAR(audioValue("band", 0, 0), 10.0, 1e-9);
            EXPECT_NEAR(audioValue("band", 0, 1), 20.0, 1e-9);
        } else {
            EXPECT_NEAR(audioValue("gain", 0, 0), 2.0, 1e-9);
        }
    }
}

// The second parameter gives the number of elements that count as all, rounded to a whole number:
// 1.4 gives one, 2.5 gives three. The centre is the midpoint of the lowest and highest counted
// value, so 0.2, 0.6 and 0.9 give 0.55 and not their mean.
TEST_F(UIParamControllerTest, ACountParameterSetsHowManyElementsAllMeans) {
    addParam(ui, "look", "look-bridge");
    CUIParamController* c = controller("band", {{"ui-param-count", "ui.params.p-look"}});
    struct Case {
        double count;  // plain value of the count parameter
        double centre;
        double bands[3];  // after a reset of all elements
    } cases[] = {
        {1.4, 0.2, {10, 60, 90}}, {2.0, 0.4, {10, 20, 90}}, {2.5, 0.55, {10, 20, 30}},  // rounded half away from zero
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        setAudio("look-bridge", 0, 0, k.count);
        setAudio("band-bridge", 0, 0, 20.0);
        setAudio("band-bridge", 0, 1, 60.0);
        setAudio("band-bridge", 0, 2, 90.0);
        // A click makes the controller take in the new count. The centre covers the counted
        // elements even though the press names element 0 alone.
        click(c);
        EXPECT_NEAR(c->getAxisCenter(), k.centre, 1e-12);
        c->resetElements(-1, -1);
        drain();
        // The defaults differ by element: 10, 20 and 30. Elements beyond the count keep the 60 or
        // 90 set above, which shows where the reset stopped.
        for (int32_t e = 0; e < 3; ++e) EXPECT_NEAR(audioValue("band", 0, e), k.bands[e], 1e-9) << e;
    }

    // A shift drag over all elements moves the counted ones.
    setAudio("look-bridge", 0, 0, 2.0);
    pointer(50, 200);
    // Starts from 10, 20 and 30, as the last reset left them. With the count at 2, ten pixels add
    // 0.1 to the first two, and the third stays at 30.
    c->beginDrag(CUIParamController::kDragShift, -1, -1, nullptr, false, 0);
    pointer(50, 190);
    c->dragMove(false, false, false);
    c->endDrag();
    drain();
    EXPECT_NEAR(audioValue("band", 0, 0), 20.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 1), 30.0, 1e-9);
    EXPECT_NEAR(audioValue("band", 0, 2), 30.0, 1e-9);
}

TEST_F(UIParamControllerTest, AxisZeroStretchesAboutTheDisplayZero) {
    // "sidechain" runs from -1 to 7: display 0 lies at 0.125.
    addParam(ui, "sidechain", "sidechain-bridge");
    // The parameter can carry the axis choice itself, and it then overrides the controller's. Both
    // directions are tested, because a plain "or" of the two flags would pass with just one.
    addParam(ui, "sidechain-zero", "sidechain-bridge", {{"is-axis-zero", "true"}});
    addParam(ui, "sidechain-mid", "sidechain-bridge", {{"is-axis-zero", "false"}});
    struct Case {
        const char* param;
        const char* controllerAxisZero;
        double centre;
    } cases[] = {
        {"sidechain", "true", 0.125},
        {"sidechain-zero", "false", 0.125},  // the parameter's own choice wins
        {"sidechain-mid", "true", 0.5},      // midpoint of 0.25 .. 0.75
        {"sidechain", "false", 0.5},
    };
    // Normalised over the range of 8, these are 0.25, 0.75, 0.5 and 0.5. The midpoint is 0.5, well
    // apart from display zero at 0.125, so the two kinds of centre cannot be confused.
    setAudio("sidechain-bridge", 0, 0, 1.0);
    setAudio("sidechain-bridge", 0, 1, 5.0);
    setAudio("sidechain-bridge", 0, 2, 3.0);
    setAudio("sidechain-bridge", 0, 3, 3.0);
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.param) + " " + k.controllerAxisZero);
        // Two cases use the same parameter, so the default child name would occur twice under the
        // panel. The running number keeps the names distinct.
        const std::string name = "c" + std::to_string(n++);
        CUIParamController* c = controller(k.param, {{"is-axis-zero", k.controllerAxisZero}}, name.c_str());
        ASSERT_NE(c, nullptr);
        click(c);
        EXPECT_NEAR(c->getAxisCenter(), k.centre, 1e-12);
    }

    // A scale event about display zero: 3 (0.5) doubles to 0.875, i.e. 6.
    CUIParamController* c = controller("sidechain", {{"is-axis-zero", "true"}});
    // Takes an element, a count and a factor, and needs no gesture around it. The count of 1
    // leaves element 3 at 3, although it started with the same value as element 2.
    c->scaleElements(2, 1, 2.0);
    drain();
    EXPECT_NEAR(audioValue("routing.sidechain", 0, 2), 6.0, 1e-9);
    EXPECT_NEAR(audioValue("routing.sidechain", 0, 3), 3.0, 1e-9);
}

}  // namespace

namespace {

// A knob "ui.panel.knob" at x 100, 40 wide, in the panel 300 wide, with its
// controller on "gain" and its multi-change display over it, whose list of
// active groups the test fills.
class MultiChangeDisplayTest : public UIParamControllerTest {
protected:
    // The controller and the display name each other by path: the controller reads the active
    // groups from the display's list, and the display switches the controller. The controller is
    // made first, so its path to the list leads nowhere until the display exists.
    void SetUp() override {
        UIParamControllerTest::SetUp();
        knob = static_cast<CView*>(makeChild(panel, "ui:view", "knob"));
        c = static_cast<CUIParamController*>(
            makeChild(knob, "ui:ui-param-controller", "ui-param-controller",
                      {{"ui-param", "ui.params.p-gain"},
                       {"interface-client", "ui.interface-client"},
                       {"active-audio-groups", "^multichange-display.active-audio-groups"},
                       {"is-vertical", "true"}}));
        CObject* o = nullptr;
        ASSERT_EQ(build(knob, "ui:multichange-display", "multichange-display",
                        {{"element", "0"},
                         {"offset-y", "-50"},
                         {"owner-path", "^"},
                         {"ui-param-controller-path", "^ui-param-controller"},
                         {"active-audio-groups", ".active-audio-groups"},
                         {"multichange-item-tag", "ui:multichange-display-item"},
                         {"opacity", "0.0"}},
                        &o,
                        [](CObject* d) {
                            makeChild(d, "ui:value-list-manual", "active-audio-groups");
                            makeChild(d, "ui:view-state", "show",
                                      {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1.0"}});
                            makeChild(d, "ui:view", "items");
                        }),
                  "");
        display = dynamic_cast<CMultiChangeDisplay*>(o);
        ASSERT_NE(display, nullptr);
        groups = static_cast<CValueList*>(display->findChild("active-audio-groups"));
        items = display->findChild("items");
    }
    void listGroups(const Lines& names) {
        CStringArray a;
        for (const std::string& s : names) a.add(CString(s.c_str()));
        ASSERT_EQ(takeAll(groups->setItems(a)), "");
    }
    // Collects one attribute from each item in child order, which the tests expect to match the
    // order of the group list.
    Lines itemTexts(const char* attr) {
        Lines out;
        for (int32_t i = 0; i < items->getChildCount(); ++i)
            out.push_back(utf8(items->getChild(i)->getAttrString(CString(attr))));
        return out;
    }

    CView* knob = nullptr;
    CUIParamController* c = nullptr;
    CMultiChangeDisplay* display = nullptr;
    CValueList* groups = nullptr;
    CObject* items = nullptr;
};

// Showing the display turns on editing of all listed groups, and hiding it turns that off again.
// Each call is made twice, since a repeated one must do no harm.
TEST_F(MultiChangeDisplayTest, ShowingSwitchesMultiGroupEditing) {
    listGroups({"Front;1", "Wide;3"});
    setAudio("gain-bridge", 0, 0, 5.0);
    setAudio("gain-bridge", 2, 0, 2.0);
    ASSERT_EQ(takeAll(display->show(true)), "");
    EXPECT_TRUE(c->multiGroup);
    ASSERT_EQ(takeAll(display->show(true)), "");
    EXPECT_TRUE(display->isShown());
    const size_t steps = history().size();
    shiftDrag(c, 0, -20);
    EXPECT_NEAR(audioValue("gain", 0, 0), 7.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 2, 0), 4.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);

    ASSERT_EQ(takeAll(display->show(false)), "");
    EXPECT_FALSE(c->multiGroup);
    ASSERT_EQ(takeAll(display->show(false)), "");
    // Group 0 goes from 7 to 8 while group 2 stays at 4, so the display's list no longer has any
    // effect on the edit.
    shiftDrag(c, 0, -10);
    EXPECT_NEAR(audioValue("gain", 0, 0), 8.0, 1e-9);
    EXPECT_NEAR(audioValue("gain", 2, 0), 4.0, 1e-9);
}

TEST_F(MultiChangeDisplayTest, ItemsFollowTheActiveGroups) {
    listGroups({"Front;1", "Rear;2", "Wide;3"});
    setAudio("gain-bridge", 1, 0, 3.0);
    ASSERT_EQ(takeAll(display->updateItems()), "");  // hidden: nothing
    EXPECT_EQ(items->getChildCount(), 0);

    // As a control does: show on the press, update after it.
    ASSERT_EQ(takeAll(display->show(true)), "");
    pointer(50, 200);
    // The press makes the controller find its parameter, which the items need for their value
    // texts.
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    ASSERT_EQ(takeAll(display->updateItems()), "");
    EXPECT_EQ(itemTexts("group-name"), (Lines{"Front", "Rear", "Wide"}));
    const Lines values = itemTexts("value");
    ASSERT_EQ(values.size(), 3u);
    CString rear;
    // Asks for the text of group 1, counted from 0, which is "Rear;2" in the list. It was set to 3
    // while group 0 has the default, so the two texts must differ, and a display that showed one
    // group's value for all would fail.
    c->getUIParam()->getValueText(0, rear, 0, 1, 0);
    EXPECT_EQ(values[1], utf8(rear));
    EXPECT_NE(values[1], values[0]);

    listGroups({"Rear;2"});
    // The first item is reused and renamed for the one remaining group. The surplus items are
    // hidden at once but deleted only when the queue runs, so the child count is checked after the
    // drain.
    ASSERT_EQ(takeAll(display->updateItems()), "");
    EXPECT_EQ(items->getChild(0)->getAttrString(CString("group-name")).equals("Rear"), true);
    EXPECT_TRUE(items->getChild(1)->getAttrBool("is-hidden"));
    EXPECT_TRUE(items->getChild(2)->getAttrBool("is-hidden"));
    drain();
    ASSERT_EQ(items->getChildCount(), 1);
    // The surplus items went, not the one still shown.
    EXPECT_EQ(utf8(items->getChild(0)->getAttrString(CString("group-name"))), "Rear");
    EXPECT_FALSE(items->getChild(0)->getAttrBool("is-hidden"));
    c->endDrag();
}

TEST_F(MultiChangeDisplayTest, TheDisplayStaysInsideTheWindowOverItsOwner) {
    listGroups({"Front;1"});
    // Each list holds attribute names and values in turn, so the inner loop goes two at a time.
    for (const auto& a : {std::pair<CObject*, Lines>{panel, {"width", "300", "height", "100"}},
                          std::pair<CObject*, Lines>{knob, {"placement", "left", "width", "40", "height", "40"}},
                          std::pair<CObject*, Lines>{display, {"width", "100", "height", "20"}}})
        for (size_t i = 0; i + 1 < a.second.size(); i += 2)
            ASSERT_EQ(set(a.first, a.second[i].c_str(), a.second[i + 1].c_str()), "");
    ASSERT_EQ(takeAll(display->show(true)), "");
    pointer(50, 200);
    c->beginDrag(CUIParamController::kDragShift, 0, 1, nullptr, false, 0);
    struct Case {
        double ownerX, left;
    } cases[] = {{100, -30}, {250, -50}, {0, 0}};
    // The display is centred over the knob and then moved to fit the panel's 300; left is relative
    // to the knob. At 100 the centred edge is 100 + 20 - 50 = 70, so -30. At 250 it would span 220
    // to 320, so it starts at 200, which is -50. At 0 it would start at -30 and is moved to 0.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ownerX);
        knob->area->setMetric9(k.ownerX);
        // The new position has to be laid out before updateItems reads it, or the display would be
        // placed by the knob's old position.
        ASSERT_EQ(takeAll(panel->processViewAreaUpdates()), "");
        ASSERT_DOUBLE_EQ(knob->area->value(kAreaX), k.ownerX);
        ASSERT_EQ(takeAll(display->updateItems()), "");
        EXPECT_DOUBLE_EQ(display->area->value(kAreaOuterLeft), k.left);
        // The top is the offset-y given to the display, relative to the knob, and is the same in
        // all three cases.
        EXPECT_DOUBLE_EQ(display->area->value(kAreaOuterTop), -50.0);
    }
    c->endDrag();
}

}  // namespace
