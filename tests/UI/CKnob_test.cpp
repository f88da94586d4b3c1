// Knobs against a real parameter interface: the binding to one element of a
// UI parameter, all-group changes, the three drawing styles and the pointer
// colour, the hover glow and the knob labels, and the gestures (relative and
// radial drags, resets, wheel, linked knobs, the multi-change display), each
// one undo step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "ParamGroupTestUtil.h"
#include "UI/CGlobalSettings.h"
#include "UI/CInputState.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

// Puts knobs into a small editor tree with live audio parameters and checks what they show and
// change. The fixture builds the palette, swatch, settings, group selector, window and panel;
// knob() adds a box holding a knob and its helper objects, and press(), move() and release() call
// the knob's handlers directly. Changes travel through the audio side, so tests call drain() to
// let them settle before reading gain() or the undo history. Drawing tests swap in image sets of
// one-pixel frames and read back which columns were painted.
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_knob_templates[];
extern const unsigned char tesk_desc_knob_test[];

using namespace grouptest;

namespace {

// "test:knob": a knob on the test's clock.
class CTestKnob : public CKnob {
public:
    // Replaces the real clock, so a fade can be checked at exact moments without waiting. The time
    // is static: one assignment moves it for every test knob.
    double getTime() override { return now; }
    static double now;
};
double CTestKnob::now = 0.0;

// "test:knob-window": the window of the panel; takes its content's notice.
class CKnobWindow : public CObject {
public:
    // Returning null means no error. The handler exists so that the panel's window has an answer
    // to "content-ready"; the glow test also sends its "render" events through this object.
    CErrorTrace* onContentReady() { return nullptr; }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CKnobWindow, "content-ready", onContentReady);
    }
};

// Frames of the test image sets: image i is one pixel at (i, 0) in colour
// slot `slot(i)`, so the painted columns name the frames drawn.
void addPixelImages(CImageSet& set, int32_t count, int32_t (*slot)(int32_t)) {
    // The position i goes into the layer itself, so frames drawn at one common origin land in
    // different columns and never cover each other.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t px = 255;
        CImageLayer* layer = poolNew<CImageLayer>(&set);
        layer->setData(0, &px, 1, 1, 8, 0.0, -1.0, i, 0, 0, 0, 0, 1, false, 0, 255);
        layer->colorSlot = slot(i);
        CImage* image = new CImage(&set);
        image->layers.add(layer);
        set.setImage(i, image);
    }
}

void addRange(CImageSet& set, const char* name, int32_t first, int32_t last) {
    // Both ends belong to the range: 252 to 257 is six images, 258 to 258 a single one.
    set.ranges.findOrInsert(CString(name))->value = {first, last};
}

// Wide enough for the last frame: with the draw origin at 40, frame 259 lands in column 299.
constexpr int32_t kCanvasW = 320;

// A panel view under "ui" with the palette colours "K" (the knobs' own),
// "KIndicator", "Sw" (swatch entry 0), "RulerLabelText" and "KnobHoverGlow",
// the global settings (drag factor 0.01, wheel factor 0.05), the group
// selector "ui.groupsel" over groups 0 and 2 and a window object "ui.win". Knobs are "ui.panel.<box>.knob-base" on one
// of the fixture's bridges, 88 x 88 at the panel's origin: centre (44, 35.2), inner radius 17.6, outer radius 33.44.
class KnobTest : public GroupFixture {
protected:
    void SetUp() override {
        GroupFixture::SetUp();
        // SetUp runs for each test, but the class table may be registered once per process; the
        // static initialiser sees to that, also for the drawing fixture derived from this one.
        static const bool registered = [] {
            static const CClassIdEntry table[] = {classEntry<CTestKnob>("test:knob"),
                                                  classEntry<CKnobWindow>("test:knob-window"),
                                                  {nullptr, nullptr, nullptr}};
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // The static clock outlives a test, so a time left by the glow test would otherwise carry
        // over.
        CTestKnob::now = 0.0;
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        audiotest::loadDescription(editorRoot, tesk_desc_ui_controls);
        audiotest::loadDescription(editorRoot, tesk_desc_knob_templates);
        audiotest::loadDescription(editorRoot, tesk_desc_knob_test);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        palette = viewtest::makeTestPalette(ui);
        // Hex values are red, green, blue. The tones differ from each other, so that a painted
        // pixel tells which palette entry tinted it.
        const std::pair<const char*, const char*> tones[] = {{"K", "ff0000"},
                                                             {"KIndicator", "00ff00"},
                                                             {"Sw", "804020"},
                                                             {"RulerLabelText", "ffff00"},
                                                             {"KnobHoverGlow", "00ffff"}};
        for (const auto& t : tones) ASSERT_EQ(viewtest::makePaletteColor(palette, palette, t.first, t.second), "");
        ASSERT_EQ(viewtest::activatePalette(palette), "");
        settings = static_cast<CGlobalSettings*>(makeChild(ui, "ui:global-settings", "global-settings"));
        // A drag changes the normalised value by 0.01 per pixel: 30 pixels give 0.3, which is 3 on
        // the gain's range of 0 to 10.
        settings->dragFactor = 0.01;
        settings->shiftKeyFactor = 0.1;
        settings->mouseWheelFactor = 0.05;
        settings->radialKnobMode = false;
        settings->showKnobLabels = true;
        CObject* o = nullptr;
        ASSERT_EQ(
            build(ui, "ui:color-swatch", "color-swatch", {}, &o,
                  [](CObject* s) {
                      makeChild(s, "core:object", "color", {{"is-color", "true"}, {"index", "0"}, {"color", "Sw"}});
                      // A colour the palette gains later.
                      makeChild(s, "core:object", "late", {{"is-color", "true"}, {"index", "1"}, {"color", "Late"}});
                  }),
            "");
        // The numbers after the semicolon count from one, so the list holds groups 0 and 2. Group
        // 1 is left out on purpose: tests use it to tell listed groups from the rest.
        manualList("groups", {"Front;1", "Wide;3"});
        ASSERT_EQ(build(ui, "ui:param-group-selector", "groupsel",
                        {{"interface-client", "ui.interface-client"},
                         {"group-index", "0"},
                         {"active-groups-list", "ui.groups"}},
                        &o),
                  "");
        window = makeChild(ui, "test:knob-window", "win");
        panel =
            static_cast<CView*>(makeChild(ui, "ui:view", "panel", {{"is-root-view", "true"}, {"window", "ui.win"}}));
        ASSERT_NE(panel, nullptr);
        // Lends the panel the fixture's own scale only when it has none; TearDown compares the
        // address to know whether to take it back.
        if (!panel->area->scale) panel->area->scale = &scale;
        input = panel->getInputState();
        // Gain 5 is the middle of its range, so a new knob starts at the normalised value 0.5,
        // with room to move both ways.
        setAudio("gain-bridge", 0, 0, 5.0);
    }
    void TearDown() override {
        // The scale is a member of this fixture and the area merely holds its address. It is
        // withdrawn before the base class takes the tree down, and a scale that is not ours is
        // left alone.
        if (panel && panel->area->scale == &scale) panel->area->scale = nullptr;
        GroupFixture::TearDown();
    }

    // A knob in the container `box` on "ui.<bridge>", with its parameter,
    // drag engine and multi-change display made from the description's
    // templates; `extra` adds or replaces attributes of the knob.
    CTestKnob* knob(const char* box, const char* bridge = "gain-bridge", AttrList extra = {}) {
        // The box, the knob and its parameter all name the same bridge, so a single argument
        // decides which audio parameter the knob works on.
        const std::string b = std::string("ui.") + bridge;
        CObject* container = makeChild(panel, "ui:view", box, {{"bridge", b.c_str()}});
        AttrList attrs = {{"color", "K"},
                          {"color-swatch", "ui.color-swatch"},
                          {"center-x", "0.5"},
                          {"center-y", "0.4"},
                          {"zone-start", "0.89"},
                          {"zone-end", "0.60"},
                          {"inner-radius", "0.20"},
                          {"outer-radius", "0.38"},
                          {"element", "0"},
                          {"multichange-display", ".multichange-display"},
                          {"show-all-channels-bridge", "ui.sidechain-mute-bridge"},
                          {"knob-labels-tag", "test:knob-labels"},
                          {"knob-label-count", "7"},
                          {"bridge", b.c_str()}};
        // Set in order: a later value replaces an earlier one.
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        EXPECT_EQ(build(container, "test:knob", "knob-base", attrs, &o,
                        [&b](CObject* k) {
                            makeChild(k, "ui:ui-param", "ui-param",
                                      {{"bridge", b.c_str()}, {"element", "0"}, {"group-selector", "ui.groupsel"}});
                            // The controller names the display's group list before the display
                            // itself is made, three lines further on. The alt-drag test shows that
                            // the path still leads there, so it must not be needed at this point.
                            makeChild(k, "ui:ui-param-controller", "ui-param-controller",
                                      {{"ui-param", "^ui-param"},
                                       {"active-audio-groups", "^multichange-display.active-audio-groups"}});
                            makeChild(k, "ui:multichange-display", "multichange-display",
                                      {{"image-set", ""}, {"multichange-item-tag", "ui:view"}});
                        }),
                  "");
        // Null when the build failed or made another class; the failure is already recorded by
        // then. The drain lets pending start-up updates finish before a test changes anything.
        auto* k = dynamic_cast<CTestKnob*>(o);
        if (k) place(k, {0, 0, 88, 88});
        drain();
        return k;
    }
    static void place(CView* view, const CViewRect& r) {
        // Stands in for the layout. The update that follows is where the knob turns its fractions
        // into pixels, so calling place() again with another rectangle gives it a new centre and
        // new radii.
        view->area->totalRect = r;
        view->area->clipRect = r;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(r, r)), "");
    }
    void pointer(double x, double y) {
        // The input state gets the same position as the event about to be sent, so whichever of
        // the two a handler reads, they agree.
        input->x = input->lastX = x;
        input->y = input->lastY = y;
    }
    // Pointer event attributes: position, then flags given as "name".
    static CAttrMap event(double x, double y, std::vector<const char*> flags = {}, int32_t button = 0) {
        CAttrMap a;
        a.setDouble("x", x);
        a.setDouble("y", y);
        // Button 0 leaves the attribute out altogether, which makes a move a plain hover without a
        // button held.
        if (button) a.setInt("button", button);
        for (const char* f : flags) a.setText(f, "true");
        return a;
    }
    std::string press(CKnob* k, double x, double y, std::vector<const char*> flags = {}, bool right = false) {
        // Unlike release(), this does not drain. A test that wants to see a value changed by the
        // press itself, as in a radial drag, has to drain first.
        CAttrMap a = event(x, y, flags);
        pointer(x, y);
        return takeAll(right ? k->onMousePressR(&a) : k->onMousePress(&a));
    }
    // The default button stands for a drag begun with onMousePress; a drag begun with
    // onMousePressR passes 82, and a hover passes 0.
    std::string move(CKnob* k, double x, double y, std::vector<const char*> flags = {}, int32_t button = 76) {
        CAttrMap a = event(x, y, flags, button);
        pointer(x, y);
        return takeAll(k->onMouseMove(&a));
    }
    std::string release(CKnob* k) {
        CAttrMap a;
        // The error text is kept over the drain, so that the caller can read gain and history
        // straight after this returns and still check the outcome.
        const std::string e = takeAll(k->onMouseRelease(&a));
        drain();
        return e;
    }
    double gain(int32_t group = 0) { return audioValue("gain", group, 0); }

    CDynamicPalette* palette = nullptr;
    CGlobalSettings* settings = nullptr;
    CObject* window = nullptr;
    CView* panel = nullptr;
    CInputState* input = nullptr;
    CViewAreaScale scale;
};

// --- set-up and binding

TEST_F(KnobTest, SetUpReadsTheAttributesAndFindsItsParts) {
    CTestKnob* k = knob("knob");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k->uiParam, nullptr);
    EXPECT_EQ(k->controller, dynamic_cast<CUIParamController*>(k->findChild("ui-param-controller")));
    EXPECT_NE(k->multiChangeDisplay.resolve(), nullptr);
    EXPECT_DOUBLE_EQ(k->centerX, 44.0);
    EXPECT_DOUBLE_EQ(k->centerY, 88 * 0.4);
    EXPECT_DOUBLE_EQ(k->innerRadius, 88 * 0.2);
    EXPECT_DOUBLE_EQ(k->outerRadius, 88 * 0.38);
    EXPECT_FALSE(k->isDisabled);
    EXPECT_DOUBLE_EQ(k->value, 0.5);  // gain 5 of 0..10
    EXPECT_EQ(k->drawingStyle, 1);    // no image set
}

TEST_F(KnobTest, AKnobWithoutItsDragEngineFailsToStart) {
    CObject* box = makeChild(panel, "ui:view", "bare");
    CObject* o = nullptr;
    // Built without children, so there is no controller to find. The start-up error has to name
    // the absent child.
    const std::string e = build(box, "ui:knob", "knob-base", {{"color-swatch", "ui.color-swatch"}}, &o);
    EXPECT_NE(e.find("ui-param-controller"), std::string::npos) << e;
}

TEST_F(KnobTest, UpdatesApplyOnlyForItsParameterAndElement) {
    CTestKnob* k = knob("knob");
    CTestKnob* other = knob("other", "band-bridge");
    struct Case {
        CUIParam* param;
        int32_t first, count;
        bool applies;
    } cases[] = {
        {k->uiParam, 1, 2, false}, {other->uiParam, 0, 0, false}, {k->uiParam, 0, 1, true},
        {k->uiParam, 0, 0, true},  {k->uiParam, 3, 0, true},
    };
    for (const Case& c : cases) {
        // A false value is planted first: 0.5 afterwards proves that the knob read the parameter
        // again, 0.25 that it ignored the notice. Elements 1 and 2 miss the knob's element 0,
        // while a count of 0 means all elements, whatever the first one is.
        k->value = 0.25;
        EXPECT_EQ(takeAll(k->onUIParamUpdate(c.param, c.first, c.count)), "");
        EXPECT_DOUBLE_EQ(k->value, c.applies ? 0.5 : 0.25) << c.first << " " << c.count;
    }
}

TEST_F(KnobTest, ANegativeElementDisablesTheKnobUntilItIsValidAgain) {
    CTestKnob* k = knob("knob");
    ASSERT_EQ(set(k, "element", "-1"), "");
    EXPECT_TRUE(k->isDisabled);
    // Overwriting the value makes the last check meaningful: 0.5 can only come from a fresh read
    // when the element becomes valid.
    k->value = 0.0;
    ASSERT_EQ(set(k, "element", "0"), "");
    EXPECT_FALSE(k->isDisabled);
    EXPECT_DOUBLE_EQ(k->value, 0.5);
}

TEST_F(KnobTest, MinMaxCaptionsTakeTheTwoTextsOfTheirList) {
    CObject* labels = makeChild(panel, "ui:view", "labels");
    CObject* min = makeChild(labels, "ui:view", "label-min");
    CObject* max = makeChild(labels, "ui:view", "label-max");
    CValueList* values = static_cast<CValueList*>(makeChild(labels, "ui:value-list-manual", "values"));
    CStringArray two;
    two.add(CString("0"));
    two.add(CString("10"));
    // The list is filled before the knob exists, so the first two captions come from the knob's
    // start-up and not from a change notice.
    ASSERT_EQ(takeAll(values->setItems(two)), "");
    CTestKnob* k = knob("knob", "gain-bridge",
                        {{"knob-path-label-min", "ui.panel.labels.label-min"},
                         {"knob-path-label-max", "ui.panel.labels.label-max"},
                         {"knob-path-label-values", "ui.panel.labels.values"}});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(utf8(min->getAttrString("title")), "0");
    EXPECT_EQ(utf8(max->getAttrString("title")), "10");
    // A list of one or three items has no clear minimum and maximum, so the captions keep their
    // previous texts instead of being cleared.
    for (const std::vector<const char*>& items : {std::vector<const char*>{"x"}, {"a", "b", "c"}}) {
        CStringArray a;
        for (const char* s : items) a.add(CString(s));
        ASSERT_EQ(takeAll(values->setItems(a)), "");
        EXPECT_EQ(utf8(min->getAttrString("title")), "0");
        EXPECT_EQ(utf8(max->getAttrString("title")), "10");
    }
    CStringArray next;
    next.add(CString("-5"));
    next.add(CString("5"));
    ASSERT_EQ(takeAll(values->setItems(next)), "");
    EXPECT_EQ(utf8(min->getAttrString("title")), "-5");
    EXPECT_EQ(utf8(max->getAttrString("title")), "5");
}

// --- all-group changes

TEST_F(KnobTest, AdjustValueLowersTheShownGroupByTheDeltaAsOneStep) {
    CTestKnob* k = knob("knob");
    setAudio("gain-bridge", 1, 0, 7.0);
    struct Case {
        const char* delta;  // null: absent
        double gain;
        size_t steps;
    } cases[] = {{nullptr, 5.0, 0}, {"abc", 5.0, 0}, {"0", 5.0, 0}, {"3", 2.0, 1}, {"-1.5", 3.5, 1}};
    // The cases build on each other, with no reset between them: 5 - 3 = 2, then 2 - (-1.5) = 3.5.
    // An absent, unreadable or zero delta changes nothing and must not leave an empty undo step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta ? c.delta : "(none)");
        const size_t steps = history().size();
        CAttrMap a;
        if (c.delta) a.setText("delta", c.delta);
        ASSERT_EQ(takeAll(k->onAdjustValue(&a)), "");
        drain();
        EXPECT_NEAR(gain(0), c.gain, 1e-9);
        EXPECT_NEAR(gain(1), 7.0, 1e-9);
        EXPECT_EQ(history().size(), steps + c.steps);
    }
    // A disabled knob ignores it.
    ASSERT_EQ(set(k, "is-disabled", "true"), "");
    CAttrMap a;
    a.setText("delta", "1");
    ASSERT_EQ(takeAll(k->onAdjustValue(&a)), "");
    drain();
    EXPECT_NEAR(gain(0), 3.5, 1e-9);
}

TEST_F(KnobTest, AdjustValueWithAllChannelsShownLowersEveryListedGroup) {
    CTestKnob* k = knob("knob");
    // Different start values show that the delta is applied to each group by itself: 5 and 7
    // become 2 and 4. Copying the shown group's result would make them equal.
    for (int32_t g = 0; g < 3; ++g) setAudio("gain-bridge", g, 0, 5.0 + g);
    setAudio("sidechain-mute-bridge", 0, 0, 1.0);  // the show-all-channels switch
    const size_t steps = history().size();
    CAttrMap a;
    a.setText("delta", "3");
    ASSERT_EQ(takeAll(k->onAdjustValue(&a)), "");
    drain();
    EXPECT_NEAR(gain(0), 2.0, 1e-9);
    EXPECT_NEAR(gain(1), 6.0, 1e-9);  // not listed
    EXPECT_NEAR(gain(2), 4.0, 1e-9);
    // Two groups changed, yet the history grows by one, so a single undo restores both.
    EXPECT_EQ(history().size(), steps + 1);
}

// --- drawing

// Knobs drawn into one row of kCanvasW pixels, the knob's area 80 x 1.
class KnobDrawTest : public KnobTest {
protected:
    void SetUp() override {
        KnobTest::SetUp();
        // The generated sets' numbering, with the generator's colour slots.
        addPixelImages(knob4, 260, [](int32_t i) { return i < 126 ? 3 : i < 252 ? 2 : i == 259 ? 1 : 0; });
        // Ranges are what the knob looks frames up by. Pointer and light have 126 frames each, the
        // teeth six that repeat as the knob turns, and the two static layers one each.
        addRange(knob4, "KnobPointer", 0, 125);
        addRange(knob4, "KnobLight", 126, 251);
        addRange(knob4, "KnobTeeth", 252, 257);
        addRange(knob4, "KnobStatic", 258, 258);
        addRange(knob4, "KnobStaticColor", 259, 259);
        // Image 2 belongs to none of the ranges below, so it must not turn up among the painted
        // frames.
        addPixelImages(knob2, 260, [](int32_t i) { return i == 4 ? 4 : i == 3 ? 1 : i >= 126 ? 2 : i >= 5 ? 3 : 0; });
        addRange(knob2, "BG", 0, 0);
        addRange(knob2, "Base", 1, 1);
        addRange(knob2, "Hairlines", 3, 3);
        addRange(knob2, "ColorHover", 4, 4);
        addRange(knob2, "Indicator", 5, 125);
        addRange(knob2, "LED", 126, 246);
        addRange(knob2, "Shift", 10, 10);
        ASSERT_EQ(takeAll(canvas.create(kCanvasW, 1, true)), "");
        sector.target = &canvas;
        sector.bitmapWidth = kCanvasW;
        sector.bitmapHeight = 1;
        sector.clip = {0, 0, kCanvasW, 1};
    }
    // The set is attached before the new area is announced, so that the drawing style and draw
    // origin are worked out for this set. A height of one pixel is enough, as each frame is a
    // single pixel.
    CTestKnob* drawn(CImageSet& set, AttrList extra = {}) {
        CTestKnob* k = knob("knob", "gain-bridge", extra);
        if (!k) return nullptr;
        k->imageSet = &set;
        place(k, {0, 0, 80, 1});
        return k;
    }
    // The frames painted at `value`: columns right of the draw origin.
    std::vector<int32_t> frames(CKnob* k, double value) {
        k->value = value;
        // The row is blacked before each drawing, or the columns of the previous value would be
        // read as frames of this one.
        CLinearBitmap::fillRun(canvas, 0, kCanvasW - 1, 0, 0, 0, 0, kOpaqueWeight);
        // Drawing needs both preparation calls first, in this order; prepareDraw() must report
        // that there is something to draw.
        k->prepareDrawStates();
        EXPECT_TRUE(k->prepareDraw());
        k->drawView(&sector);
        std::vector<int32_t> out;
        // Scanning from left to right returns frames in ascending order, so the result tells which
        // layers were painted but not in what order. A layer tinted black would go unnoticed.
        for (int32_t x = 0; x < kCanvasW; ++x)
            if (pixel(x) & 0xffffff) out.push_back(x - k->drawX);
        return out;
    }
    uint32_t pixel(int32_t x) const { return reinterpret_cast<const uint32_t*>(canvas.pixels)[x]; }
    // The low byte is red, so colours read backwards compared with the palette's hex text: 804020
    // appears as 0x204080.
    uint32_t at(CKnob* k, int32_t frame) const { return pixel(k->drawX + frame) & 0xffffff; }

    CImageSet knob4, knob2;
    CLinearBitmap canvas;
    CRenderSector sector;
};

using Frames = std::vector<int32_t>;

TEST_F(KnobDrawTest, TheTeethStyleChoosesFramesFromTheValue) {
    CTestKnob* k = drawn(knob4);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->drawingStyle, 4);
    // (80 - 1) / 2 = 39.5, rounded to 40.
    EXPECT_EQ(k->drawX, 40);  // frame 0 centred in 80
    struct Case {
        double value;
        Frames frames;  // ascending
    } cases[] = {
        {1.0, {125, 251, 257, 258, 259}},
        {0.0, {0, 126, 252, 258, 259}},
        {0.5, {63, 189, 255, 258, 259}},
        // Before the first value: clamped frames first, teeth by floor modulo.
        {-1.0, {0, 126, 253, 258, 259}},
        {2.0, {125, 251, 256, 258, 259}},
    };
    // At 0.5 the pointer is at 125 x 0.5 = 62.5, rounded to frame 63, and the light at 126 + 63 =
    // 189. The teeth agree with the same position modulo 6: 63 leaves 3, frame 255; 125 leaves 5,
    // frame 257. Beyond the ends pointer and light stop, but the teeth go on: value 2 gives 250,
    // which leaves 4, frame 256.
    for (const Case& c : cases) EXPECT_EQ(frames(k, c.value), c.frames) << c.value;
}

TEST_F(KnobDrawTest, TheTeethFrameStaysInItsRangeForEveryValue) {
    CTestKnob* k = drawn(knob4);
    // The step is 1/16, which binary floating point holds exactly, so the loop meets the whole
    // numbers and both ends without drift. Negative values matter most, since a plain remainder
    // would give frames below 252.
    for (double v = -3.0; v <= 3.0; v += 0.0625) {
        const int32_t t = k->teethFrame(v);
        EXPECT_GE(t, 252) << v;
        EXPECT_LE(t, 257) << v;
    }
}

TEST_F(KnobDrawTest, TheIndicatorStyleChoosesFramesAndShowsTheGlowOnlyWhileItIsUp) {
    struct Case {
        const char* range;
        double value;
        double glow;
        Frames frames;
    } cases[] = {
        {"", 0.5, 0.0, {0, 1, 3, 65, 186}},
        {"", 1.0, 0.0, {0, 1, 3, 125, 246}},
        {"", 0.0, 0.0, {0, 1, 3, 5, 126}},
        {"", 0.5, 0.5, {0, 1, 3, 4, 65, 186}},
        // A state range shifts every frame by its first image.
        {"Shift", 0.5, 0.0, {10, 11, 13, 75, 196}},
    };
    // Indicator and LED have 121 frames each: 0.5 x 120 = 60 gives 5 + 60 = 65 and 126 + 60 = 186.
    // With the range that starts at image 10 these become 75 and 196. Frame 4, the glow, joins
    // only when its level is above zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + std::to_string(c.value));
        CTestKnob* k = drawn(knob2, {{"image-set-range", c.range}});
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->drawingStyle, 2);
        k->glowLevel = c.glow;
        EXPECT_EQ(frames(k, c.value), c.frames);
        // The owner is the box made by knob(), so the knob and its container go together before
        // the next case.
        k->getOwner()->destroy();
    }
}

TEST_F(KnobDrawTest, LayersAreTintedByTheirColourSlots) {
    CTestKnob* k = drawn(knob4);
    // The image set gives each layer a slot number and the knob supplies the colours: slot 0 is
    // its own colour, 1 the indicator, 2 the swatch entry, 3 the pointer and 4 the glow.
    frames(k, 1.0);
    EXPECT_EQ(at(k, 125), 0x00ffffu);  // pointer: "/RulerLabelText" (yellow)
    EXPECT_EQ(at(k, 257), 0x0000ffu);  // teeth: the knob's own "K" (red)
    EXPECT_EQ(at(k, 259), 0x00ff00u);  // static colour: "KIndicator"
    EXPECT_EQ(at(k, 251), 0x204080u);  // light: swatch entry 0 ("Sw")

    CTestKnob* g = drawn(knob2);
    g->glowLevel = 0.5;
    frames(g, 0.5);
    const uint32_t glow = at(g, 4);  // "/KnobHoverGlow" (cyan) at half opacity
    EXPECT_EQ(glow & 0xff, 0u);
    // Half of 255 is 127.5; the tolerance allows for rounding in the blend.
    EXPECT_NEAR(static_cast<double>((glow >> 8) & 0xff), 128.0, 2.0);
    EXPECT_NEAR(static_cast<double>((glow >> 16) & 0xff), 128.0, 2.0);
}

TEST_F(KnobDrawTest, ThePointerColourIsRebuiltOnlyWhenThePaletteColourChanges) {
    CTestKnob* k = drawn(knob4, {{"is-use-knob-pointer-color", "true"}});
    ASSERT_NE(k, nullptr);
    // -1 marks a ramp that has not been built, as no palette colour carries that version; the
    // first drawing therefore builds it.
    EXPECT_EQ(k->pointerColorStamp, -1);
    frames(k, 1.0);
    EXPECT_EQ(at(k, 251), 0x2b56adu);  // 804020 with its value raised by 35 %: ad 56 2b
    EXPECT_EQ(k->pointerColor.version, 1);
    frames(k, 0.5);
    EXPECT_EQ(k->pointerColor.version, 1);
    // Only the version is raised, the colour itself stays the same. The rebuild that follows shows
    // that the knob compares versions and not colour bytes, so whoever edits a ramp in place has
    // to raise its version.
    palette->findColor(CString("Sw"), 0.0)->version++;
    frames(k, 0.5);
    EXPECT_EQ(k->pointerColor.version, 2);
}

// The swatch colour is looked up again after a palette update: a colour the
// palette gains then becomes the pointer's.
TEST_F(KnobDrawTest, ThePointerColourFollowsAColourThePaletteGains) {
    CTestKnob* k = drawn(knob4, {{"is-use-knob-pointer-color", "true"}, {"color-index", "1"}});
    ASSERT_NE(k, nullptr);
    frames(k, 1.0);
    // Swatch entry 1 names a colour the palette does not have yet. The version is noted after a
    // first drawing, so that the check at the end counts only what the new colour caused.
    const int32_t before = k->pointerColor.version;
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "Late", "20c040"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    // Lets the news of the palette change reach the knob before it draws again.
    drain();
    frames(k, 1.0);
    const CColorRamp* late = palette->findColor(CString("Late"), 0.0);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(k->pointerSource, late);
    // The stamp now holds the version of the ramp that was used; a later drawing with an equal
    // version keeps the pointer's ramp.
    EXPECT_EQ(k->pointerColorStamp, late->version);
    EXPECT_EQ(k->pointerColor.version, before + 1);
}

TEST_F(KnobDrawTest, TheStyleFollowsTheRangesTheSetHolds) {
    CImageSet both, plain;
    addPixelImages(both, 260, [](int32_t) { return 0; });
    addRange(both, "KnobTeeth", 252, 257);
    addRange(both, "BG", 0, 0);
    addPixelImages(plain, 210, [](int32_t) { return 0; });
    addRange(plain, "Plain", 20, 30);
    // The set has ranges of two styles, teeth and "BG"; the teeth are tested for first and win.
    CTestKnob* k = drawn(both);
    EXPECT_EQ(k->drawingStyle, 4);
    // Only the teeth range exists: the other layers are left out.
    EXPECT_EQ(frames(k, 0.5), (Frames{257}));
    k->getOwner()->destroy();
    // The plain range: image 200 first, then the range's frame at the value
    // with the range offset added once more.
    k = drawn(plain, {{"image-set-range", "Plain"}});
    EXPECT_EQ(k->drawingStyle, 1);
    // Range 20 to 30 has eleven frames: 0.5 x 10 = 5 gives image 25, and the offset of 20 added
    // again gives 45. Image 200 is painted first but listed last, because frames() sorts by
    // column.
    EXPECT_EQ(frames(k, 0.5), (Frames{45, 200}));
}

// --- hover glow and labels

TEST_F(KnobTest, TheGlowFadesInAndOutAndListensToRenderingOnlyMeanwhile) {
    CTestKnob* k = knob("knob");
    // The clock is set before the event, since the knob reads the time while handling it.
    const auto render = [&](double t) {
        CTestKnob::now = t;
        EXPECT_EQ(takeAll(window->sendEvent(CString("render"), false)), "");
    };
    ASSERT_EQ(move(k, 44, 35, {}, 0), "");  // inside the outer circle
    EXPECT_TRUE(k->hovered);
    EXPECT_TRUE(k->glowAnimating);
    EXPECT_TRUE(k->listeningToRender);
    EXPECT_DOUBLE_EQ(k->glowLevel, 0.0);
    // A full fade takes 0.15 seconds, so 0.075 is half of it.
    render(0.075);
    EXPECT_NEAR(k->glowLevel, 0.5, 1e-12);
    // Reversed half-way: it falls from where it stands.
    ASSERT_EQ(move(k, 0, 0, {}, 0), "");
    EXPECT_FALSE(k->hovered);
    EXPECT_NEAR(k->glowLevel, 0.5, 1e-12);
    // Another 0.0375 seconds is a quarter of the full fade: 0.5 - 0.25 = 0.25. Had the fall
    // started from 1, or the timing begun afresh, the level would differ.
    render(0.1125);
    EXPECT_NEAR(k->glowLevel, 0.25, 1e-12);
    // By now the fall would have passed zero; the level is held there, and the knob stops
    // listening so that idle knobs cost nothing per frame.
    render(0.2);
    EXPECT_DOUBLE_EQ(k->glowLevel, 0.0);
    EXPECT_FALSE(k->glowAnimating);
    EXPECT_FALSE(k->listeningToRender);
    k->glowLevel = 0.75;
    render(0.3);  // not listening: nothing changes
    EXPECT_DOUBLE_EQ(k->glowLevel, 0.75);
}

TEST_F(KnobTest, LabelsShowWhileHoveredAndTheReadOutKeepsThemButNotTheGlow) {
    CTestKnob* k = knob("knob", "gain-bridge", {{"is-knob-labels", "true"}});
    ASSERT_EQ(move(k, 44, 35, {}, 0), "");
    ASSERT_NE(k->labelsView, nullptr);
    EXPECT_TRUE(k->labelsShown);
    EXPECT_TRUE(k->labelsView->isStateActive(CString("show")));
    EXPECT_EQ(utf8(k->labelsView->getName()), "knob-labels");
    // Moving onto the read-out counts as staying with the knob for the labels but not for the
    // glow. The labels go only when neither the pointer nor the read-out holds them.
    ASSERT_EQ(takeAll(k->onReadoutEnter()), "");
    EXPECT_TRUE(k->labelsShown);
    EXPECT_FALSE(k->glowTarget);
    ASSERT_EQ(move(k, 0, 0, {}, 0), "");
    EXPECT_TRUE(k->labelsShown);  // the read-out still holds them
    ASSERT_EQ(takeAll(k->onReadoutExit()), "");
    EXPECT_FALSE(k->labelsShown);
    EXPECT_EQ(k->labelsView, nullptr);
}

TEST_F(KnobTest, LabelsNeedTheSettingAndLeavingRemovesThemEvenWhenItWasSwitchedOff) {
    CTestKnob* k = knob("knob", "gain-bridge", {{"is-knob-labels", "true"}});
    settings->showKnobLabels = false;
    // The setting is read when the hover begins. Switching it on while the pointer rests on the
    // knob would need a new entry, hence the move out and back in.
    ASSERT_EQ(move(k, 44, 35, {}, 0), "");
    EXPECT_EQ(k->labelsView, nullptr);
    ASSERT_EQ(move(k, 0, 0, {}, 0), "");
    settings->showKnobLabels = true;
    ASSERT_EQ(move(k, 44, 35, {}, 0), "");
    EXPECT_NE(k->labelsView, nullptr);
    // Removal must not depend on the setting, or labels already shown would stay behind for good
    // once it is switched off.
    settings->showKnobLabels = false;
    ASSERT_EQ(takeAll(k->onMouseExit()), "");
    EXPECT_EQ(k->labelsView, nullptr);
    EXPECT_FALSE(k->labelsShown);
}

TEST_F(KnobTest, AMissingLabelTemplateIsReportedByTheHover) {
    CTestKnob* k = knob("knob", "gain-bridge", {{"is-knob-labels", "true"}, {"knob-labels-tag", "test:none"}});
    // The template is looked up at the hover, not at start-up, so the error comes out of the move
    // handler and knob creation succeeds with a wrong tag.
    const std::string e = move(k, 44, 35, {}, 0);
    EXPECT_NE(e.find("Run-time template 'test:none' does not exist."), std::string::npos) << e;
    EXPECT_EQ(k->labelsView, nullptr);
}

// --- gestures

TEST(KnobAngle, TheDeadZoneSendsThePointerToTheNearerEnd) {
    struct Case {
        double a, value;
    } cases[] = {{0.89, 0.0},        {0.60, 1.0}, {0.245, 0.5}, {1.0, 0.11 / 0.71},
                 {0.0, 0.11 / 0.71}, {0.8, 0.0},  {0.7, 1.0},   {0.75, 0.0}};
    // Angles are parts of a full turn. The scale runs from 0.89 through 1.0 to 0.60, a length of
    // 0.71: 0.245 lies 0.355 after the start, which is 0.5. The gap between 0.60 and 0.89 has its
    // middle at 0.745, so 0.7 goes to the end and 0.75 to the start; 0.0 and 1.0 are the same
    // direction.
    for (const Case& c : cases) EXPECT_NEAR(CKnob::angleToValue(c.a, 0.89, 0.60), c.value, 1e-12) << c.a;
}

TEST_F(KnobTest, APressStartsARelativeOrRadialDragByWhereItLands) {
    struct Case {
        const char* name;
        bool radial;
        double x, y;
        int32_t mode;
        double gainAtPress;
    } cases[] = {
        {"inner circle", false, 44, 40, 1, 5.0},
        {"inner circle, radial", true, 44, 40, 1, 5.0},
        {"ring", false, 44, 10.2, 1, 5.0},
        // Straight up: a = 0.25, value 0.36 / 0.71.
        {"ring, radial", true, 44, 10.2, 2, 10 * 0.36 / 0.71},
        {"outside", true, 44, 80, 0, 5.0},
    };
    // Distances from the centre (44, 35.2) decide: 4.8 is inside the inner radius of 17.6, 25 lies
    // on the ring and 44.8 is beyond the outer radius of 33.44. Mode 0 is no gesture, 1 relative,
    // 2 radial. Only the radial press changes the value at once, because the knob turns to the
    // pointer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 5 again, since the radial one leaves another gain behind.
        setAudio("gain-bridge", 0, 0, 5.0);
        settings->radialKnobMode = c.radial;
        CTestKnob* k = knob("knob");
        ASSERT_EQ(press(k, c.x, c.y), "");
        drain();
        EXPECT_EQ(k->gestureMode, c.mode);
        EXPECT_EQ(k->controller->isDragging(), c.mode != 0);
        EXPECT_NEAR(gain(), c.gainAtPress, 1e-9);
        EXPECT_EQ(release(k), "");
        k->getOwner()->destroy();
    }
}

TEST_F(KnobTest, ARelativeDragIsOneUndoStep) {
    CTestKnob* k = knob("knob");
    const size_t steps = history().size();
    ASSERT_EQ(press(k, 44, 40), "");
    // Three moves, one of them ending outside the inner circle, must add up to the whole way from
    // 40 to 10 and still leave a single undo step.
    for (double y : {35.0, 25.0, 10.0}) ASSERT_EQ(move(k, 44, y), "");
    EXPECT_TRUE(k->hovered);  // a gesture keeps the hover
    ASSERT_EQ(release(k), "");
    EXPECT_NEAR(gain(), 8.0, 1e-9);  // 30 pixels x 0.01
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_EQ(k->gestureMode, 0);
    EXPECT_DOUBLE_EQ(k->value, 0.8);
}

TEST_F(KnobTest, ARadialDragFollowsTheAngle) {
    settings->radialKnobMode = true;
    CTestKnob* k = knob("knob");
    const size_t steps = history().size();
    ASSERT_EQ(press(k, 44, 10.2), "");
    // Straight right: a = 0.5, (0.5 - 0.89 + 1) / 0.71.
    ASSERT_EQ(move(k, 74, 35.2), "");
    ASSERT_EQ(release(k), "");
    EXPECT_NEAR(gain(), 10 * 0.61 / 0.71, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(KnobTest, ADoubleClickResetsWithoutADrag) {
    CTestKnob* k = knob("knob");
    // No release follows: the reset is complete with the press and must leave neither a gesture
    // nor an open drag.
    ASSERT_EQ(press(k, 44, 40, {"is-double-click"}), "");
    drain();
    EXPECT_EQ(k->gestureMode, 0);
    EXPECT_FALSE(k->controller->isDragging());
    EXPECT_NEAR(gain(), 1.0, 1e-9);  // the default
}

// Whole notches land on whole values: from 6.1 a notch of 1 gives 7.
TEST_F(KnobTest, TheWheelStepsTheKnobAndWithCtrlItsLinkedKnobs) {
    // The link names a box that is made on the next line. The wheel still reaches it, so the name
    // has to be looked up when it is used, not when the knob starts.
    CTestKnob* a = knob("a", "gain-bridge", {{"linked-knob", "^b"}});
    knob("b", "band-bridge");
    struct Case {
        std::vector<const char*> flags;
        double gain, band;
    } cases[] = {{{}, 6.0, 10.0}, {{"is-shift"}, 6.1, 10.0}, {{"is-ctrl"}, 7.0, 20.0}};
    for (const Case& c : cases) {
        CAttrMap w = event(0, 0, c.flags);
        // 2 x 0.05 is a tenth of the range, so the gain goes up by 1; with shift a tenth of that,
        // 0.1. The cases run on from one another: 5, 6, 6.1, 7. Without ctrl the linked knob stays
        // at 10.
        w.setDouble("delta", 2.0);
        ASSERT_EQ(takeAll(a->onMouseWheel(&w)), "");
        drain();
        EXPECT_NEAR(gain(), c.gain, 1e-9);
        EXPECT_NEAR(audioValue("band", 0, 0), c.band, 1e-9);
    }
}

TEST_F(KnobTest, LinkedKnobsFollowInTheDirectionOfInversionAndCtrl) {
    // The pointer moves up by 30 pixels (+3 on the leader when not inverted);
    // an inverted drag turns the leader and the linked knobs the other way.
    struct Case {
        bool right;
        bool ctrl;
        const char* inversed;
        double gain, band;  // from 5 and 10
    } cases[] = {
        {true, false, "false", 8.0, 13.0}, {true, false, "true", 2.0, 13.0}, {true, true, "false", 2.0, 13.0},
        {true, true, "true", 8.0, 13.0},   {false, true, "true", 8.0, 13.0}, {false, false, "true", 8.0, 10.0},
    };
    // With the right button, ctrl and the inversion setting cancel each other: one alone turns the
    // leader down to 2, both together leave it going up to 8. With the left button the leader goes
    // up in both cases here, and only ctrl brings the linked knob along. The linked knob gains 3
    // wherever it takes part.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.right) + std::to_string(c.ctrl) + c.inversed);
        setAudio("gain-bridge", 0, 0, 5.0);
        setAudio("band-bridge", 0, 0, 10.0);
        CTestKnob* a = knob("a", "gain-bridge", {{"linked-knob", "^b ^a"}, {"is-link-inversed", c.inversed}});
        CTestKnob* b = knob("b", "band-bridge");
        const size_t steps = history().size();
        std::vector<const char*> flags;
        if (c.ctrl) flags.push_back("is-ctrl");
        ASSERT_EQ(press(a, 44, 40, flags, c.right), "");
        EXPECT_EQ(a->linkedKnobs.count(), 1);  // its own name is skipped
        // The leader's value comes back from the audio side before the next move.
        for (int32_t i = 0; i < 2; ++i) {
            // Both moves go to the same point. The second adds no distance; it gives the knob a
            // chance to pass on the leader's value once that has come back.
            ASSERT_EQ(move(a, 44, 10, flags, c.right ? 82 : 76), "");
            drain();
        }
        ASSERT_EQ(release(a), "");
        EXPECT_NEAR(gain(), c.gain, 1e-9);
        EXPECT_NEAR(audioValue("band", 0, 0), c.band, 1e-9);
        // The linked knob is changed by the leader without starting a gesture or a drag of its
        // own, which is how both changes fit into one undo step.
        EXPECT_EQ(b->gestureMode, 0);
        EXPECT_FALSE(b->controller->isDragging());
        EXPECT_EQ(history().size(), steps + 1);
        a->getOwner()->destroy();
        b->getOwner()->destroy();
    }
}

TEST_F(KnobTest, AltShowsTheMultiChangeDisplayUnlessTheParameterIsSingleGroup) {
    struct Case {
        const char* bridge;
        std::vector<const char*> flags;
        double x, y;
        bool shown;
    } cases[] = {
        {"gain-bridge", {"is-alt"}, 44, 40, true},
        {"gain-bridge", {"is-alt"}, 44, 80, true},  // outside: no gesture, still shown
        {"gain-bridge", {}, 44, 40, false},
        {"look-bridge", {"is-alt"}, 44, 40, false},
    };
    // Holding alt is enough to show the display, even where the press starts no gesture, so the
    // release has to hide it without relying on one. The controller's multi-group flag has to
    // match the display.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bridge) + " " + std::to_string(c.y));
        CTestKnob* k = knob("knob", c.bridge);
        ASSERT_EQ(press(k, c.x, c.y, c.flags), "");
        EXPECT_EQ(k->multiChangeDisplay.resolve()->isShown(), c.shown);
        EXPECT_EQ(k->controller->multiGroup, c.shown);
        if (c.shown) {
            EXPECT_EQ(k->multiChangeDisplay.resolve()->getAttrInt("offset-y"), -62);
        }
        ASSERT_EQ(release(k), "");
        EXPECT_FALSE(k->multiChangeDisplay.resolve()->isShown());
        k->getOwner()->destroy();
    }
}

TEST_F(KnobTest, AnAltDragMovesEveryShownGroupByTheCurrentGroupsChange) {
    CTestKnob* k = knob("knob");
    for (int32_t g = 0; g < 3; ++g) setAudio("gain-bridge", g, 0, 5.0 + g);
    setAudio("sidechain-mute-bridge", 0, 0, 1.0);  // the show-all-channels switch
    const size_t steps = history().size();
    ASSERT_EQ(press(k, 44, 40, {"is-alt"}), "");
    // As with linked knobs, the second move at the same point lets the other groups follow the
    // value that came back from the first.
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(move(k, 44, 10, {"is-alt"}), "");
        drain();
    }
    ASSERT_EQ(release(k), "");
    EXPECT_NEAR(gain(0), 8.0, 1e-9);
    // Group 1 is one of the display's active groups, moved by the drag engine;
    // group 2 is listed by the selector only, moved by the knob.
    EXPECT_NEAR(gain(1), 9.0, 1e-9);
    // Each group keeps its distance to the others: 5, 6 and 7 become 8, 9 and 10. Two different
    // parts of the program move them, and still one undo step covers the lot.
    EXPECT_NEAR(gain(2), 10.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 1);
}

TEST_F(KnobTest, ALevelMetersPressStartsARelativeDragAndItsMovesKeepTheHover) {
    settings->radialKnobMode = true;
    CTestKnob* k = knob("knob");
    // Far outside the knob and with radial mode on, this point would start nothing by its
    // position. The meter flags override both and give a relative drag: 10 pixels up are worth 1.
    ASSERT_EQ(press(k, 300, 300, {"is-from-level-meter", "is-level-meter-vertical"}), "");
    EXPECT_EQ(k->gestureMode, 1);
    ASSERT_EQ(move(k, 300, 290, {"is-from-level-meter", "is-level-meter-vertical"}), "");
    EXPECT_TRUE(k->hovered);
    ASSERT_EQ(release(k), "");
    EXPECT_NEAR(gain(), 6.0, 1e-9);
}

TEST_F(KnobTest, AReleaseWhileDisabledStillEndsTheGesture) {
    CTestKnob* k = knob("knob");
    const size_t steps = history().size();
    ASSERT_EQ(press(k, 44, 40), "");
    ASSERT_EQ(move(k, 44, 20), "");
    // Disabling in mid-drag must not swallow the release. Otherwise the drag and its undo step
    // would stay open and take in later changes.
    ASSERT_EQ(set(k, "is-disabled", "true"), "");
    ASSERT_EQ(release(k), "");
    EXPECT_EQ(k->gestureMode, 0);
    EXPECT_FALSE(k->controller->isDragging());
    EXPECT_FALSE(k->controller->isUndoStepOpen());
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_NEAR(gain(), 7.0, 1e-9);
    // A later gesture starts afresh once enabled.
    ASSERT_EQ(set(k, "is-disabled", "false"), "");
    ASSERT_EQ(press(k, 44, 40), "");
    ASSERT_EQ(move(k, 44, 30), "");
    ASSERT_EQ(release(k), "");
    // From 7 the new drag of 10 pixels adds 1. Any distance left over from the interrupted drag
    // would show up here.
    EXPECT_NEAR(gain(), 8.0, 1e-9);
    EXPECT_EQ(history().size(), steps + 2);
}

TEST_F(KnobTest, ADisabledKnobStartsNothing) {
    CTestKnob* k = knob("knob");
    ASSERT_EQ(set(k, "is-disabled", "true"), "");
    // The press carries alt, so one call covers both the gesture and the display; the wheel, which
    // needs no press, is tried separately.
    ASSERT_EQ(press(k, 44, 40, {"is-alt"}), "");
    EXPECT_EQ(k->gestureMode, 0);
    EXPECT_FALSE(k->multiChangeDisplay.resolve()->isShown());
    CAttrMap w;
    w.setDouble("delta", 1.0);
    ASSERT_EQ(takeAll(k->onMouseWheel(&w)), "");
    drain();
    EXPECT_NEAR(gain(), 5.0, 1e-9);
}

}  // namespace
