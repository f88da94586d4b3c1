// Read-outs against a real parameter interface, made from the description's
// "ui:readout" template: the element's text through the converter and its
// fallbacks, the element and the disabled state, typed values as one undo
// step, drags and the wheel through the controller, and titles that are
// never brace-expanded.
#include <gtest/gtest.h>

#include <string>

#include "Audio/SharedDescription.h"
#include "FontTestUtil.h"
#include "ParamGroupTestUtil.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CUIParamController.h"
#include "support/LogCapture.h"

// Builds read-outs on a panel in the group fixture's tree and checks them from both ends: what the
// control shows, and what reaches the audio parameter and the undo history. SetUp loads the view
// and control descriptions before it creates children, since these are made from run-time
// templates. A test then makes a control with readOut, acts on it through type, mouse or drag, and
// compares titles, disabled states and audio values. The helpers turn returned errors into
// strings, where an empty one means success.
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_ui_controls[];

using namespace grouptest;
using qeltest::CLogCapture;

namespace {

// A root panel under "ui" holding the read-outs; drag factor 0.01, wheel
// factor 0.05. The pointer moves through the input state.
class ReadOutTest : public GroupFixture {
protected:
    void SetUp() override {
        GroupFixture::SetUp();
        fonttest::ensureTestFonts();
        // The template's font, in the test font's metrics.
        static const bool baseFont = [] {
            // SetUp runs before each test, but a static's initialiser runs once per process, so
            // the shared root gets this font object a single time.
            fonttest::addFontObject(CObject::getSharedRoot()->findChild(CString("font")), "base",
                                    {{"regular", "test/caption.fnt"}});
            return true;
        }();
        (void)baseFont;
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        audiotest::loadDescription(editorRoot, tesk_desc_ui_controls);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        // A bridge without parameter information: its UI parameters stay inactive.
        makeChild(ui, "ui:param-bridge", "dead-bridge",
                  {{"param", "plugin.modMain.none"}, {"interface-client", "ui.interface-client"}});
        settings = static_cast<CGlobalSettings*>(makeChild(ui, "ui:global-settings", "global-settings"));
        // The factors are fixed here because the drag and wheel test computes with them: 0.01 of
        // the range per pixel, 0.05 per wheel notch, and a further 0.1 on the notch while shift is
        // held.
        settings->dragFactor = 0.01;
        settings->shiftKeyFactor = 0.1;
        settings->mouseWheelFactor = 0.05;
        panel = static_cast<CView*>(makeChild(ui, "ui:view", "panel", {{"is-root-view", "true"}}));
        ASSERT_NE(panel, nullptr);
        // The fixture lends its own scale only where the area has none. The area then points into
        // the fixture object, so TearDown has to take the pointer back.
        if (!panel->area->scale) panel->area->scale = &scale;
        input = panel->getInputState();
        ASSERT_NE(input, nullptr);
    }
    // Clears the area's pointer before the base class tears down, and only if it is the lent one.
    // The null check on panel matters because gtest calls TearDown even after a fatal failure in
    // SetUp.
    void TearDown() override {
        if (panel && panel->area->scale == &scale) panel->area->scale = nullptr;
        GroupFixture::TearDown();
    }

    // A read-out from the template with `attrs`.
    CReadOut* readOut(AttrList attrs, std::string* error = nullptr, const char* name = "readout") {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(CString(a.first), CString(a.second));
        CReadOut* o = nullptr;
        // The result may be null, and callers check it: gtest's ASSERT macros need a function
        // returning void, so this helper can only use EXPECT. With an error pointer the text is
        // handed over unchecked, for tests that want the failure.
        const std::string e = takeAll(panel->createChild(&o, CString("ui:readout"), CString(name), true, &map));
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        drain();
        return o;
    }
    static std::string title(const CObject* o) { return utf8(o->getAttrString("title")); }
    static bool isDisabled(CView* v) { return v->isDisabled; }
    // The edit ends with `text` typed in place of the shown one.
    void type(CReadOut* r, const char* text) {
        // Replaces the text in the wrapper alone; the control takes it over in notifyTextChanged,
        // so the order matters.
        r->wrapper->setParagraphText(0, CString(text));
        EXPECT_EQ(takeAll(r->notifyTextChanged()), "");
        drain();
    }
    // Sends one event with the pointer at (5, y). Current and last position are set alike, so they
    // never differ within an event, and a drag's distance has to come from comparing the move with
    // the press.
    std::string mouse(CReadOut* r, const char* event, double y, bool shift = false, double delta = 0.0) {
        input->x = input->lastX = 5;
        input->y = input->lastY = y;
        CAttrMap a;
        a.setInt(CString("is-shift"), shift ? 1 : 0);
        a.setDouble(CString("delta"), delta);
        const std::string e = takeAll(r->runEvent(CString(event), &a));
        drain();
        return e;
    }
    // Press, move and release in one column. A negative dy moves up, which raises the value: -30
    // goes from 200 to 170.
    void drag(CReadOut* r, double dy) {
        EXPECT_EQ(mouse(r, "mouse-press", 200), "");
        EXPECT_EQ(mouse(r, "mouse-move", 200 + dy), "");
        EXPECT_EQ(mouse(r, "mouse-release", 200 + dy), "");
    }

    CGlobalSettings* settings = nullptr;
    CView* panel = nullptr;
    CInputState* input = nullptr;
    CViewAreaScale scale;
};

TEST_F(ReadOutTest, ShowsTheElementThroughTheConverter) {
    CReadOut* r = readOut({{"bridge", "ui.band-bridge"}, {"element", "1"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->getValueParam(), nullptr);
    // Neither a controller nor a default parameter was asked for in the attributes, so neither may
    // exist.
    EXPECT_EQ(r->getController(), nullptr);
    EXPECT_EQ(r->getDefaultParam(), nullptr);
    EXPECT_EQ(r->getElement(), 1);
    EXPECT_EQ(title(r), "20.00");
    EXPECT_FALSE(isDisabled(r));

    // Only the audio side changes here; the title has to follow without a call on the read-out.
    setAudio("band-bridge", 0, 1, 42.5);
    EXPECT_EQ(title(r), "42.50");
    // Another element shows at once; the same one changes nothing.
    ASSERT_EQ(set(r, "element", "2"), "");
    EXPECT_EQ(title(r), "30.00");
    // The "x" is a marker: if setting the same element refreshed the title, it would turn back to
    // "30.00".
    ASSERT_EQ(takeAll(r->setAttribute(CString("title"), CString("x"), true)), "");
    ASSERT_EQ(set(r, "element", "2"), "");
    EXPECT_EQ(title(r), "x");
}

TEST_F(ReadOutTest, EmptyTextsFallBackToTheDefaultValueThenTheDefaultParameter) {
    struct Case {
        const char* what;
        const char* bridge;
        const char* element;
        const char* defaultValue;
        const char* bridgeDef;
        const char* shown;
        bool disabled;
    } cases[] = {
        {"the element's text", "ui.gain-bridge", "0", "n/a", "ui.band-bridge", "1.00", false},
        {"an inactive parameter: the default value", "ui.dead-bridge", "0", "n/a", "ui.band-bridge", "n/a", true},
        {"an inactive parameter: the default parameter", "ui.dead-bridge", "1", "", "ui.band-bridge", "20.00", true},
        {"an inactive parameter, nothing else", "ui.dead-bridge", "1", "", "", "", true},
        {"element -1: the default value", "ui.gain-bridge", "-1", "n/a", "ui.band-bridge", "n/a", true},
        {"element -1: no default parameter text", "ui.gain-bridge", "-1", "", "ui.band-bridge", "", true},
    };
    // The fallbacks are tried in order: element text, default value, then the default parameter at
    // the same element. Element 1 of the inactive bridge thus shows "20.00" from the band, while
    // -1 selects nothing there either. A fallback text does not enable the control: "n/a" is shown
    // disabled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogCapture quiet;
        CReadOut* r = readOut({{"bridge", c.bridge},
                               {"element", c.element},
                               {"default-value", c.defaultValue},
                               {"bridge-def", c.bridgeDef}});
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(title(r), c.shown);
        EXPECT_EQ(utf8(r->getValueText()), c.shown);
        EXPECT_EQ(isDisabled(r), c.disabled);
        // The next row makes a child of the same name in the same panel, so this one goes first.
        r->destroy();
    }
}

TEST_F(ReadOutTest, TheDisabledStateFollowsActivityAndElement) {
    CLogCapture quiet;
    CReadOut* r = readOut({{"bridge", "ui.dead-bridge"}, {"element", "0"}});
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(isDisabled(r));
    // The parameter's activation enables it and shows the text.
    ASSERT_EQ(set(r->getValueParam(), "bridge", "ui.gain-bridge"), "");
    drain();
    EXPECT_FALSE(isDisabled(r));
    // The update handler is called by hand, so the title check below covers the handler and not
    // the activation alone.
    ASSERT_EQ(takeAll(r->onUIParamUpdate(r->getValueParam(), 0, 0)), "");
    EXPECT_EQ(title(r), "1.00");
    // The parameter stays active here, so the element alone disables the control and empties its
    // title; going back to 0 must restore both.
    ASSERT_EQ(set(r, "element", "-1"), "");
    EXPECT_TRUE(isDisabled(r));
    EXPECT_EQ(title(r), "");
    ASSERT_EQ(set(r, "element", "0"), "");
    EXPECT_FALSE(isDisabled(r));
    EXPECT_EQ(title(r), "1.00");
}

TEST_F(ReadOutTest, ATypedValueIsOneUndoStepAndTheSameTextWritesNothing) {
    CReadOut* r = readOut({{"bridge", "ui.gain-bridge"}, {"default-value", "2"}});
    ASSERT_NE(r, nullptr);
    // Undo steps are counted from here, so any left by the set-up do not matter.
    const size_t steps = history().size();

    // Equal to the shown text, so it must not reach the parameter as an edit.
    type(r, "1.00");
    EXPECT_EQ(history().size(), steps);
    EXPECT_EQ(title(r), "1.00");

    // The title comes back through the converter, so "5.5" is shown as "5.50". No "element" was
    // given, and the value lands in element 0.
    type(r, "5.5");
    EXPECT_NEAR(audioValue("gain", 0, 0), 5.5, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_EQ(title(r), "5.50");

    // An emptied text hands "default-value" to the parameter.
    type(r, "");
    EXPECT_NEAR(audioValue("gain", 0, 0), 2.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 2);
    EXPECT_EQ(title(r), "2.00");

    // A text the converter cannot read changes nothing; the value shows again.
    type(r, "abc");
    EXPECT_NEAR(audioValue("gain", 0, 0), 2.0, 1e-9);
    EXPECT_EQ(title(r), "2.00");
}

TEST_F(ReadOutTest, WithoutParameterTheTypedTextIsTheTitle) {
    CReadOut* r = readOut({{"title", "start"}});
    ASSERT_NE(r, nullptr);
    // Without a bridge no parameter child is made, so there is no converter or undo step between
    // the typed text and the title.
    EXPECT_EQ(r->getChildCount(), 0);
    EXPECT_EQ(r->getValueParam(), nullptr);
    EXPECT_EQ(title(r), "start");
    // Typed text is kept as it is: braces are not expanded.
    type(r, "{/^ full-name}");
    EXPECT_EQ(title(r), "{/^ full-name}");
}

TEST_F(ReadOutTest, ParameterTextsAreShownLiterally) {
    CReadOut* r = readOut({{"bridge", "ui.in-channel-names-bridge"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(title(r), "L");
    // The text goes into the parameter and comes back, so neither way may expand the braces; title
    // and value text are both checked.
    type(r, "{/^ full-name}");
    EXPECT_EQ(title(r), "{/^ full-name}");
    EXPECT_EQ(utf8(r->getValueText()), "{/^ full-name}");
}

TEST_F(ReadOutTest, DragsAndTheWheelGoThroughTheController) {
    struct Case {
        const char* dragDisabled;
        // The range of "gain" is 10 wide, so 0.3 of it takes 1 to 4, a notch adds 0.5 and a fine
        // notch 0.05. With drags disabled the value stays at 1 and the wheel still works, giving
        // 1.5 and 1.55.
        double afterDrag;       // from 1: 30 pixels up is 0.3 of the range
        double afterWheel;      // one notch of 0.05 more
        double afterFineWheel;  // one notch of 0.05 x 0.1 more
    } cases[] = {{"false", 4.0, 4.5, 4.55}, {"true", 1.0, 1.5, 1.55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dragDisabled);
        // The row before leaves the parameter at its last wheel value, so each row starts again
        // from 1.
        setAudio("gain-bridge", 0, 0, 1.0);
        CReadOut* r = readOut({{"bridge", "ui.gain-bridge"},
                               {"needs-ui-param-controller", "true"},
                               {"is-ui-param-controller-drag-disabled", c.dragDisabled}});
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->getController(), nullptr);
        // The controller finds its parameter by full name, so it must name the read-out's own
        // value parameter.
        EXPECT_EQ(utf8(r->getController()->getAttrString("ui-param")), utf8(r->getValueParam()->getFullName()));
        const size_t steps = history().size();
        drag(r, -30);
        EXPECT_NEAR(audioValue("gain", 0, 0), c.afterDrag, 1e-9);
        // Press, move and release together make one undo step, and a disabled drag makes none.
        EXPECT_EQ(history().size(), steps + (c.afterDrag != 1.0 ? 1 : 0));
        EXPECT_EQ(mouse(r, "mouse-wheel", 200, false, 1.0), "");
        EXPECT_NEAR(audioValue("gain", 0, 0), c.afterWheel, 1e-9);
        EXPECT_EQ(mouse(r, "mouse-wheel", 200, true, 1.0), "");
        EXPECT_NEAR(audioValue("gain", 0, 0), c.afterFineWheel, 1e-9);
        r->destroy();
    }
}

TEST_F(ReadOutTest, ChildCreationFailuresEndInit) {
    struct Case {
        const char* what;
        AttrList attrs;
        const char* error;
    } cases[] = {
        {"a missing parameter template",
         {{"bridge", "ui.gain-bridge"}, {"ui-param-tag", "test:none"}},
         "Run-time template 'test:none' does not exist."},
        {"a missing controller template",
         {{"bridge", "ui.gain-bridge"},
          {"needs-ui-param-controller", "true"},
          {"ui-param-controller-tag", "test:none"}},
         "Run-time template 'test:none' does not exist."},
        {"a parameter template of another class",
         {{"bridge-def", "ui.gain-bridge"}, {"ui-param-tag", "ui:update-timer"}},
         "Object of invalid class created (child tag 'ui:update-timer', child name 'ui-param-def')."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLogCapture quiet;
        std::string error;
        CReadOut* r = readOut(c.attrs, &error);
        // The cause must survive in the returned text, and the class name beside it shows that the
        // failure passed through the read-out instead of being dropped.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("CReadOut"), std::string::npos) << error;
        // A failed creation may still hand back an object, which has to go before the next row.
        if (r) r->destroy();
    }
}

}  // namespace
