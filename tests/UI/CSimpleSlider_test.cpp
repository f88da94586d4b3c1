// Simple sliders on the group parameter "gain" (0 to 10, default 1): the
// handle's geometry and place, the hot zone, drags, double-click resets, the
// wheel, the pointer put back on the handle after a drag, the shadow and
// the required controller, and the colour of each part frame after frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ImageTestUtil.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "ParamGroupTestUtil.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Resources/GfxClassTable.h"

// Builds one slider from the editor's descriptions inside a root view and drives it by calling its
// event handlers directly with attribute maps. SetUp makes the shared objects, the palette, the
// settings and the image set; slider() then builds the control, gives it the test's images and
// lays it out at a fixed place. Changes travel from the slider through the bridge to the audio
// parameter, so a test calls drain() before it reads gain(). Events carry positions relative to
// the view, while handlePos, the input state and the recorded cursor are in window coordinates,
// offset by (30, 40).
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];

using namespace grouptest;
using imagetest::addFrame;

namespace {

// "test:slider-window": the panel's window; records where views put the
// pointer ("move-mouse-cursor").
class CSliderWindow : public CObject {
public:
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // Both events are accepted and answered without an error; they leave no trace in the
        // recorded positions.
        for (const char* event : {"content-ready", "update-window-origin"})
            info->bindEvent(event, [](CObject*) -> CErrorTrace* { return nullptr; });
        // Positions are appended, so cursor.back() is the latest one and an empty list means that
        // the pointer was never put anywhere.
        info->bindEventAttrs("move-mouse-cursor", [](CObject* o, CAttrMap* a) -> CErrorTrace* {
            auto* w = static_cast<CSliderWindow*>(o);
            w->cursor.push_back({a->find(CString("x"))->getDouble(), a->find(CString("y"))->getDouble()});
            return nullptr;
        });
    }
    std::vector<std::pair<double, double>> cursor;
};

class SimpleSliderTest : public GroupFixture {
protected:
    void SetUp() override {
        GroupFixture::SetUp();
        // The initialiser of a function-local static runs once per process, so the class tables
        // are registered for the first test and reused by the later ones.
        static const bool registered = [] {
            EXPECT_EQ(takeAll(registerClassTable(gfxClassTable())), "");
            static const CClassIdEntry table[] = {classEntry<CSliderWindow>("test:slider-window"),
                                                  {nullptr, nullptr, nullptr}};
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // The template's image set, without images: the test's own set is drawn.
        ASSERT_EQ(imagetest::ensureSharedImageSet("csurface"), "");
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        audiotest::loadDescription(editorRoot, tesk_desc_ui_controls);
        // The slider frames at scale 1: handle and pushed handle 20 x 16, track
        // pieces 4 x 8, shadow 24 x 20, in the range "HSlider" from 10.
        const int32_t sizes[][2] = {{20, 16}, {20, 16}, {4, 8}, {4, 8}, {4, 8}, {24, 20}};
        // Frame i gets number 10 + i: handle 10, pushed handle 11, track pieces 12 to 14, shadow
        // 15. The range set below has to name the same first and last numbers.
        for (int32_t i = 0; i < 6; ++i) addFrame(set, 10 + i, sizes[i][0], sizes[i][1]);
        set.ranges.findOrInsert(CString("HSlider"))->value = {10, 15};
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        settings = static_cast<CGlobalSettings*>(makeChild(ui, "ui:global-settings", "global-settings"));
        // Fixed here because the drag test computes with it: the slider doubles 0.01 to a drag
        // factor of 0.02.
        settings->dragFactor = 0.01;
        settings->mouseWheelFactor = 0.05;
        settings->shiftKeyFactor = 0.1;
        window = static_cast<CSliderWindow*>(makeChild(ui, "test:slider-window", "win"));
        panel =
            static_cast<CView*>(makeChild(ui, "ui:view", "panel", {{"is-root-view", "true"}, {"window", "ui.win"}}));
        ASSERT_NE(panel, nullptr);
        // The scale belongs to the fixture and is lent to the panel only if its area has none.
        // TearDown takes back exactly this pointer.
        if (!panel->area->scale) panel->area->scale = &scale;
        // 5 of 10 puts the slider at 0.5 and differs from the default 1, so that a reset shows in
        // the value.
        setAudio("gain-bridge", 0, 0, 5.0);
    }
    // Runs even when an ASSERT ended SetUp early, hence the check of panel. The borrowed scale is
    // detached before the base class tears down.
    void TearDown() override {
        if (panel && panel->area->scale == &scale) panel->area->scale = nullptr;
        GroupFixture::TearDown();
    }
    // A slider from the description's template on "ui.gain-bridge" at
    // (30, 40), 190 x 16.
    CSimpleSlider* slider() {
        CObject* o = nullptr;
        EXPECT_EQ(build(panel, "ui:simple-slider", "slider", {{"bridge", "ui.gain-bridge"}}, &o), "");
        // Null if the build failed or made another class; the tests stop on that before using the
        // slider.
        auto* s = dynamic_cast<CSimpleSlider*>(o);
        if (!s) return nullptr;
        // Put in before the layout update, so that the geometry comes from the test's frames: the
        // view's 190 pixels less the 20 of the handle leave a travel of 170.
        s->imageSet = &set;
        const CViewRect r{30, 40, 190, 16};
        s->area->totalRect = r;
        s->area->clipRect = r;
        EXPECT_EQ(takeAll(s->onViewAreaUpdate(r, r)), "");
        drain();
        return s;
    }
    // Builds the attributes of a pointer event at a position relative to the view; each flag
    // becomes an attribute with the text "true".
    static CAttrMap event(double x, double y, std::vector<const char*> flags = {}) {
        CAttrMap a;
        a.setDouble("x", x);
        a.setDouble("y", y);
        for (const char* f : flags) a.setText(f, "true");
        return a;
    }
    // The handle centre relative to the view, after the value is drawn.
    static std::pair<double, double> centre(CSimpleSlider* s) {
        // Drawing is what brings handlePos up to date with the value. Taking off the view's origin
        // (30, 40) gives a point that event() can use as it is.
        s->prepareDraw();
        return {s->handlePos.x - 30.0, s->handlePos.y - 40.0};
    }
    // Takes window coordinates. The last position is set along with the current one, so the input
    // state itself shows no movement between the two.
    void pointer(CSimpleSlider* s, double x, double y) {
        CInputState* input = s->getInputState();
        input->x = input->lastX = x;
        input->y = input->lastY = y;
    }
    // Reads the audio parameter and not the slider's own value, so a change has to have passed the
    // bridge to be seen here.
    double gain() { return audioValue("gain", 0, 0); }

    CImageSet set;
    CGlobalSettings* settings = nullptr;
    CSliderWindow* window = nullptr;
    CView* panel = nullptr;
    CViewAreaScale scale;
};

TEST_F(SimpleSliderTest, TravelAndHandlePlaceFollowTheValue) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->handleWidth, 20.0);
    EXPECT_EQ(s->travel, 170.0);
    EXPECT_EQ(s->barPos.x, 30);
    EXPECT_EQ(s->handlePos.y, 40 + 8);
    EXPECT_NEAR(s->value, 0.5, 1e-12);  // gain 5 of 10
    // The centre lies half a handle plus value times travel from the bar's left end: 0.5 gives 10
    // + 85 = 95, and 0.25 gives 10 + 42.5 = 52.5, which is expected as 53.
    const struct {
        double value;
        int32_t x;
    } cases[] = {{0.5, 95}, {0.0, 10}, {1.0, 180}, {0.25, 53}};
    for (const auto& c : cases) {
        s->value = c.value;
        s->prepareDraw();
        EXPECT_EQ(s->handlePos.x, s->barPos.x + c.x) << c.value;
    }
    // Track pieces: the left one centred in its 4 pixels, the right one at the end.
    EXPECT_EQ(s->pitPos[0].x, 30 + 2);
    // The right piece is centred in the last 4 of the 190 pixels: 190 - 2 = 188.
    EXPECT_EQ(s->pitPos[2].x, 30 + 188);
}

TEST_F(SimpleSliderTest, OnlyAPressOnTheHandleStartsADrag) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    const auto c = centre(s);
    // The hot zone ends 0.4 of the handle's width from its centre: 0.41 * 20 = 8.2 pixels is
    // outside, while the press below at exactly 8 pixels, and 6.4 pixels down, still counts.
    CAttrMap off = event(c.first + 0.41 * 20, c.second);
    ASSERT_EQ(takeAll(s->onMousePress(&off)), "");
    EXPECT_FALSE(s->controller->isDragging());
    CAttrMap on = event(c.first + 0.4 * 20, c.second + 0.4 * 16);
    ASSERT_EQ(takeAll(s->onMousePress(&on)), "");
    EXPECT_TRUE(s->controller->isDragging());
    // The drag remembers how far from the handle's centre it was grabbed, here 0.4 * 20 = 8
    // pixels.
    EXPECT_DOUBLE_EQ(s->grabX, 8.0);
    // The slider's drag factor: twice the settings' at pixel scale 1.
    EXPECT_DOUBLE_EQ(s->controller->getDragInfo().factor, 0.02);
}

TEST_F(SimpleSliderTest, ADragMovesTheValueAndPutsThePointerBackOnTheHandle) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    const auto c = centre(s);
    // The input state and the event describe the same point, once in window and once in view
    // coordinates: 3 pixels right of the handle's centre.
    pointer(s, 30 + c.first + 3, 40 + c.second);
    CAttrMap press = event(c.first + 3, c.second);
    ASSERT_EQ(takeAll(s->onMousePress(&press)), "");
    // Ten pixels further right with the button held. The check below asks only for a rise of the
    // value, not for its exact size.
    pointer(s, 30 + c.first + 13, 40 + c.second);
    CAttrMap move = event(c.first + 13, c.second, {"is-button-l"});
    ASSERT_EQ(takeAll(s->onMouseMove(&move)), "");
    drain();
    EXPECT_GT(gain(), 5.0);
    CAttrMap release = event(c.first + 13, c.second);
    ASSERT_EQ(takeAll(s->onMouseRelease(&release)), "");
    drain();
    EXPECT_FALSE(s->controller->isDragging());
    ASSERT_FALSE(window->cursor.empty());
    // The pointer stands on the handle at its new place, 3 pixels right of
    // its centre, and the handle shows hovered.
    EXPECT_DOUBLE_EQ(window->cursor.back().first, s->handlePos.x + 3.0);
    EXPECT_DOUBLE_EQ(window->cursor.back().second, s->handlePos.y);
    EXPECT_TRUE(s->isHovered);
}

TEST_F(SimpleSliderTest, ADoubleClickOnTheHandleResetsAndOnTheTrackDoesNothing) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    const auto c = centre(s);
    // 40 pixels from the centre is well outside the 8 pixels of the hot zone, so this double-click
    // falls on the track.
    CAttrMap track = event(c.first + 40, c.second, {"is-double-click"});
    ASSERT_EQ(takeAll(s->onMousePress(&track)), "");
    drain();
    EXPECT_DOUBLE_EQ(gain(), 5.0);
    CAttrMap handle = event(c.first, c.second, {"is-double-click"});
    ASSERT_EQ(takeAll(s->onMousePress(&handle)), "");
    drain();
    EXPECT_DOUBLE_EQ(gain(), 1.0);
    // The resetting press must not leave a drag open, or the next move would change the value
    // again.
    EXPECT_FALSE(s->controller->isDragging());
}

TEST_F(SimpleSliderTest, TheWheelStepsAndShiftStepsFinely) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    // The wheel event is at the view's corner, far from the handle: unlike a press, the wheel
    // needs no hit on it.
    CAttrMap wheel = event(0, 0);
    wheel.setDouble("delta", 1.0);
    ASSERT_EQ(takeAll(s->onMouseWheel(&wheel)), "");
    drain();
    const double coarse = gain() - 5.0;
    EXPECT_GT(coarse, 0.0);
    wheel.setText("is-shift", "true");
    ASSERT_EQ(takeAll(s->onMouseWheel(&wheel)), "");
    drain();
    // The same map is sent again with shift added, so the second step is what remains after the
    // start value and the first step are taken off.
    const double fine = gain() - 5.0 - coarse;
    EXPECT_GT(fine, 0.0);
    EXPECT_LT(fine, coarse);
}

TEST_F(SimpleSliderTest, HoverAndTheHiddenShadow) {
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    const auto c = centre(s);
    CAttrMap over = event(c.first, c.second);
    ASSERT_EQ(takeAll(s->onMouseMove(&over)), "");
    EXPECT_TRUE(s->isHovered);
    ASSERT_EQ(takeAll(s->onMouseExit()), "");
    EXPECT_FALSE(s->isHovered);
    ASSERT_EQ(takeAll(s->setAttribute(CString("ui-style-shadow-hidden"), CString("true"), true)), "");
    EXPECT_TRUE(s->isShadowHidden);
}

// Track, shadow and handle each in their colour, frame after frame; a colour
// the palette gains later is drawn once the palette has updated.
TEST_F(SimpleSliderTest, EachPartKeepsItsColourAndTakesAPaletteUpdate) {
    auto* palette = dynamic_cast<CDynamicPalette*>(ui->findObject(CString(".palette")));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CSSliderBarPit", "204060"), "");
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CSSliderBar", "c08040"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    CSimpleSlider* s = slider();
    ASSERT_NE(s, nullptr);
    const auto ramp = [&](const char* name) -> const uint8_t* {
        const CColorRamp* r = palette->findColor(CString(name), 0.0);
        return r ? r->entries : nullptr;
    };
    // The colour table that the slot's first layer draws with, or null for a slot without layers.
    // Comparing these pointers with ramp() tells which palette colour a part uses.
    const auto drawn = [](const CViewImageSlot& slot) -> const uint8_t* {
        return slot.entries.count() > 0 ? static_cast<CLayerBlit*>(slot.entries[0])->entries : nullptr;
    };
    // If both names gave the same ramp, the checks below could not tell the track from the handle.
    ASSERT_NE(ramp("CSSliderBarPit"), ramp("CSSliderBar"));
    // A frame as the renderer prepares it: the looks' states, then the slider.
    const auto frame = [&] {
        s->prepareDrawStates();
        return s->prepareDraw();
    };
    // Repeated because a colour could be right in the first frame and be taken over by another
    // part's in the next.
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(frame());
        for (const CViewImageSlot& pit : s->pitFrames) EXPECT_EQ(drawn(pit), ramp("CSSliderBarPit"));
        EXPECT_EQ(drawn(s->handleFrame), ramp("CSSliderBar"));
        EXPECT_EQ(drawn(s->pressedHandleFrame), ramp("CSSliderBar"));
    }

    // What the shadow is drawn with while the test has not yet given the palette a "Shadow"
    // colour.
    const uint8_t* before = drawn(s->shadowFrame);
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "Shadow", "102030"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    drain();
    ASSERT_TRUE(frame());
    // Makes sure that the new ramp differs from the old table; otherwise the next check would pass
    // without any update.
    ASSERT_NE(ramp("Shadow"), before);
    EXPECT_EQ(drawn(s->shadowFrame), ramp("Shadow"));
    EXPECT_EQ(drawn(s->pitFrames[1]), ramp("CSSliderBarPit"));
    EXPECT_EQ(drawn(s->handleFrame), ramp("CSSliderBar"));
}

TEST_F(SimpleSliderTest, AMissingControllerFails) {
    CObject* s = nullptr;
    // The stages of building are run by hand on a slider without a controller. The first three
    // pass, and the search for the controller fails only in initChilds().
    ASSERT_EQ(takeAll(panel->addChild(&s, CString("ui:simple-slider"), CString("bare"), false)), "");
    ASSERT_EQ(takeAll(s->init()), "");
    ASSERT_EQ(takeAll(s->createChilds()), "");
    const std::string error = takeAll(s->initChilds());
    EXPECT_NE(error.find("Unable to find object '.ui-param-controller'"), std::string::npos) << error;
}

}  // namespace
