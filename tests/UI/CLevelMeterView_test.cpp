// The level meter view: lamp layout and rulers, lamp masks, zone colours and
// stripe images, the draw items of bars, peaks, thresholds and the density
// display, and the pointer gestures it hands to its threshold knob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Other/CLinearBitmap.h"
#include "StagedBuild.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CSectorMap.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CLevelMeter.h"
#include "UI/Controls/CRuler.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;

namespace {

// The listener's "viz-name" and the records of send() both use this name, so the two stay matched.
const char* const kMeterViz = "plugin.modMain.modMeterOut";

// "test:knob": records the mouse events handed to it with the meter's flags.
class CTestKnob : public CView {
public:
    CErrorTrace* onMouseMove(CAttrMap* a) override { return note("move", a); }
    CErrorTrace* onMousePress(CAttrMap* a) override { return note("press", a); }
    CErrorTrace* onMouseRelease(CAttrMap* a) override { return note("release", a); }
    CErrorTrace* onMouseWheel(CAttrMap* a) override { return note("wheel", a); }
    // Appends the flags in the order of this list, not of the map. A flag that is absent is left
    // out, while one that is present and false is written as "=0", so the tests can tell the two
    // apart.
    CErrorTrace* note(const char* what, CAttrMap* a) {
        std::string line = what;
        for (const char* flag : {"is-from-level-meter", "is-level-meter-inverse", "is-level-meter-vertical"}) {
            const CAttrValue* v = a ? a->find(flag) : nullptr;
            if (v) line += std::string(" ") + flag + "=" + (v->getBool(false) ? "1" : "0");
        }
        seen.push_back(line);
        // The event is recorded even when it is refused, so `seen` also holds the failed ones.
        return fail ? QEL_ERROR("knob refused") : nullptr;
    }
    std::vector<std::string> seen;
    bool fail = false;
};

// "test:pointer-window": the window stand-in; records the pointer moves views
// ask for ("x y") and how often its origin was refreshed.
class CPointerWindow : public CObject {
public:
    // Accepts the event without acting on it.
    CErrorTrace* onContentReady() { return nullptr; }
    CErrorTrace* onUpdateWindowOrigin() {
        ++originUpdates;
        return nullptr;
    }
    // "%g" drops trailing zeros, so 103.0 is recorded as "103", and keeps six significant digits.
    // A coordinate missing from the map is read as 0.
    CErrorTrace* onMoveMouseCursor(CAttrMap* a) {
        char b[64];
        std::snprintf(b, sizeof b, "%g %g", a->findOrAdd("x")->getDouble(0), a->findOrAdd("y")->getDouble(0));
        moves.push_back(b);
        return nullptr;
    }
    // The base handlers are registered first. The pointer move is bound with the attribute variant
    // because its handler takes the map; the other two take no argument.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CPointerWindow, "content-ready", onContentReady);
        QEL_BIND_EVENT(info, CPointerWindow, "update-window-origin", onUpdateWindowOrigin);
        QEL_BIND_EVENT_ATTRS(info, CPointerWindow, "move-mouse-cursor", onMoveMouseCursor);
    }
    std::vector<std::string> moves;
    int originUpdates = 0;
};

void ensureClasses() {
    // The initialiser of a local static runs once per process, so the classes are registered a
    // single time although SetUp calls this for each test. The row of null pointers ends the
    // table.
    static bool done = [] {
        static const CClassIdEntry table[] = {
            {"test:knob", createObjectOf<CTestKnob>, CView::registerHandlers},
            {"test:pointer-window", createObjectOf<CPointerWindow>, CPointerWindow::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

using AttrList = std::vector<std::pair<const char*, const char*>>;

// Side of the square canvas in pixels. A meter that is painted has to lie inside it, or pixel()
// would read outside the bitmap.
constexpr int32_t kCanvas = 320;

// Tests build a meter with meter(), feed it records through send() and call prepareDraw(), then
// check the lamps, the draw items and the range written to the ruler. paint() goes one step
// further and puts the items on `canvas`, where pixel() reads them.
class LevelMeterViewTest : public UIViewTreeTest {
protected:
    // Puts the recording window in place of the usual one; the cast in pointerWindow() relies on
    // this.
    const char* windowTag() const override { return "test:pointer-window"; }

    void SetUp() override {
        ensureViewTestSetup();
        // The classes must be known before the base set-up, which creates the window from
        // windowTag().
        ensureClasses();
        UIViewTreeTest::SetUp();
        ui = root->findChild("ui");
        make(ui, "ui:viz-exchange", "viz-exchange");
        auto* selector = make(ui, "ui:param-group-selector", "groupsel");
        // Group 0 is also the group that groupList() gives the channels and that send() writes
        // into its records.
        ASSERT_EQ(set(selector, "group-index", "0"), "");
        // Six different colours, so that a ramp entry or a pixel tells which palette entry it came
        // from: Zone1 is pure green, Zone3 pure red, and the two peak colours differ in red.
        const char* colors[][2] = {{"LevelMeterZone1", "00ff00"},   {"LevelMeterZone2", "ffff00"},
                                   {"LevelMeterZone3", "ff0000"},   {"LevelMeterPeak", "0000ff"},
                                   {"LevelMeterPeakRed", "ff00ff"}, {"LevelMeterThreshold", "ffffff"}};
        for (const auto& c : colors) ASSERT_EQ(makePaletteColor(palette, palette, c[0], c[1]), "");
        ASSERT_EQ(activatePalette(palette), "");
        ASSERT_EQ(takeAll(canvas.create(kCanvas, kCanvas, true)), "");
        // The sector draws into the whole canvas, so the clip hides nothing of a meter inside it.
        sector.target = &canvas;
        sector.bitmapWidth = kCanvas;
        sector.bitmapHeight = kCanvas;
        sector.clip = {0, 0, kCanvas, kCanvas};
    }

    // A meter "main.meter" over the range "main.range" (min..max) with its
    // value ruler "main.ruler" and one listener; laid out at `rect`.
    CLevelMeter* meter(const AttrList& extra, CViewRect rect, const char* min = "-48", const char* max = "18",
                       const std::function<void(CObject*)>& more = nullptr, bool withRuler = true) {
        // The range is made first because the meter refers to it. The ruler refers to the meter
        // and is made after it, so "ruler-scale" names an object that does not exist yet; the
        // layout therefore waits for place() at the end.
        make(top, "ui:min-max", "range", {{"min", min}, {"max", max}, {"scale-power", "1"}});
        AttrList attrs = {{"group-selector", "ui.groupsel"}, {"combo-mode", "sum"},
                          {"combo-mode-peak", "max"},        {"min-max", "^.range"},
                          {"color", "LevelMeter"},           {"is-update-ruler-scale", "1"}};
        if (withRuler) attrs.push_back({"ruler-scale", "^.ruler"});
        // A test's attributes come after the defaults, so it can replace one, as
        // LayoutErrorsAndUndrawableRanges does with "is-update-ruler-scale" set to 0.
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        EXPECT_EQ(stagedtest::buildStaged(top, "ui:level-meter", "meter", attrs, &o,
                                          [&](CObject* m) {
                                              // The children of `more`, such as a threshold or
                                              // peak-time param, are added inside the staged build
                                              // and ahead of the listener.
                                              if (more) more(m);
                                              CObject* l = nullptr;
                                              EXPECT_EQ(
                                                  stagedtest::buildStaged(m, "ui:level-meter-listener", "listener",
                                                                          {{"viz-name", kMeterViz},
                                                                           {"group-selector", "ui.groupsel"},
                                                                           {"init-band-count", "1"}},
                                                                          &l, [&](CObject* l) { groupList(l); }),
                                                  "");
                                          }),
                  "");
        // Null if the build gave no meter; place() is then skipped and the null goes back to the
        // test, which asserts on it.
        auto* m = dynamic_cast<CLevelMeter*>(o);
        if (withRuler) {
            ruler = static_cast<CRuler*>(make(top, "ui:ruler", "ruler",
                                              {{"placement", "left"},
                                               {"ruled-view", "^.meter"},
                                               {"min-max", "^.range"},
                                               {"hairline-lengths", "4 5 6 8"},
                                               {"ruler-size", "20"}}));
            // No layout pass places the ruler, so its area is set by hand: a column 20 wide at x
            // 0, with the y and height of the meter. Equal total and clip areas mean that nothing
            // is cut off.
            const CViewRect own{0, rect.y, 20, rect.height};
            ruler->area->totalRect = own;
            ruler->area->clipRect = own;
            EXPECT_EQ(takeAll(ruler->onViewAreaUpdate(own, own)), "");
        }
        if (m) place(m, rect);
        return m;
    }
    // A horizontal density meter of 66 lamps with its peak-time param.
    CLevelMeter* densityMeter(const char* peakTime) {
        // 264 pixels in lamps of 4 give 66 lamps, as many as there are decibels from -48 to 18.
        // The param accepts -10 to 10, so that zero and negative peak times can be set too.
        return meter({{"lamp-size", "4"}, {"is-density-mode", "1"}}, {30, 0, 264, 10}, "-48", "18", [&](CObject* o) {
            make(o, "ui:ui-param", "ui-param-peaktime",
                 {{"is-simple-attr", "true"},
                  {"simple-min-value", "-10"},
                  {"simple-max-value", "10"},
                  {"shared-attribute-value", peakTime}});
        });
    }
    // A ruler "main.<name>" beside the meter, for the rulers across it.
    CRuler* sideRuler(const char* name, const char* placement) {
        // Has no "min-max", unlike the value ruler: its range is expected to come from the meter.
        // It may be made before the meter it names.
        return dynamic_cast<CRuler*>(make(top, "ui:ruler", name,
                                          {{"placement", placement},
                                           {"ruled-view", "^.meter"},
                                           {"hairline-lengths", "4 5 6 8"},
                                           {"ruler-size", "20"}}));
    }
    // The listener's channel groups: `listenerGroups` channels of group 0.
    void groupList(CObject* listener) {
        // Runs inside meter(), so `listenerGroups` has to be set before that call. With 0 the
        // listener gets no list at all, rather than an empty one.
        if (listenerGroups == 0) return;
        auto* g = static_cast<CValueList*>(make(listener, "ui:value-list-manual", "group-per-channel-values"));
        CStringArray a;
        for (int i = 0; i < listenerGroups; ++i) a.add(CString("0"));
        EXPECT_EQ(takeAll(g->setItems(a)), "");
    }
    // Stands in for the layout pass: sets the area and reports the update. Calling it again with
    // another rectangle lays the same meter out anew.
    void place(CLevelMeter* m, const CViewRect& rect) {
        m->area->totalRect = rect;
        m->area->clipRect = rect;
        EXPECT_EQ(takeAll(m->onViewAreaUpdate(rect, rect)), "");
    }
    // Hands a record straight to the first listener. `level` and `peak` are linear amplitudes, so
    // decibels go through lin() first. The density tests must pass rising times, since the weights
    // depend on the interval between records; the others can keep the fixed default.
    static void send(CLevelMeter* m, int32_t channel, double level, double peak, double time = 2.5) {
        CAudioVizDataMeter r;
        r.channel = channel;
        r.stackIndex = 0;
        r.group = 0;
        r.time = time;
        r.primaryValue = level;
        r.secondaryValue = peak;
        m->getListener(0)->receiveVizData(CString(kMeterViz), &r);
    }
    // Decibels to amplitude: -20 gives 0.1, 0 gives 1 and 40 gives 100, which lies well past the
    // top of the usual range at 18.
    static double lin(double db) { return std::pow(10.0, db / 20.0); }
    // The frame's items: "bar" (stripe image), "mask" (lamp mask) or "fill".
    static std::vector<std::string> kinds(const CLevelMeter* m) {
        std::vector<std::string> out;
        // The kind follows from two properties: an item without an image is a fill, and among
        // those with one the clip separates a piece of the stripe image from a whole lamp mask.
        for (const CLevelMeter::CDrawItem& i : m->getDrawItems())
            out.push_back(!i.image ? "fill" : i.hasClip ? "bar" : "mask");
        return out;
    }
    static int count(const std::vector<std::string>& items, const char* kind) {
        int n = 0;
        for (const std::string& s : items) n += s == kind;
        return n;
    }
    // Clears the canvas first, so a view that declines to draw leaves it black. The draw states
    // are prepared before prepareDraw(), and drawView() runs only if that returns true.
    void paint(CView* view) {
        std::memset(canvas.pixels, 0, size_t(canvas.stride) * kCanvas);
        view->prepareDrawStates();
        if (view->prepareDraw()) view->drawView(&sector);
    }
    // Four bytes per pixel, with the first three packed as 0xRRGGBB. The stride is in bytes and
    // the coordinates are those of the canvas, not of the meter.
    uint32_t pixel(int32_t x, int32_t y) const {
        const uint8_t* p = canvas.pixels + size_t(y) * canvas.stride + 4 * x;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    CPointerWindow* pointerWindow() const { return static_cast<CPointerWindow*>(windowObject); }

    CObject* ui = nullptr;
    // The ruler of the latest meter() call that asked for one. A test that builds a second meter
    // destroys this one first, because both would have the same name.
    CRuler* ruler = nullptr;
    // How many channels the next listener puts into group 0. The threshold tests set it to 1
    // before building the meter.
    int listenerGroups = 0;
    CLinearBitmap canvas;
    CRenderSector sector;
};

}  // namespace

// --- lamp layout and the value ruler

TEST_F(LevelMeterViewTest, LampGridAndRulerRange) {
    // `along` is the length of the meter, `from` and `to` the expected ends of the ruler's range.
    // For 15 lamps of 6 in 100 pixels, 90 are used and 5 are left at either side, so the range
    // covers pixels 5 to 94.
    struct Case {
        bool vertical, zeroBase, flat;
        double along;
        const char* lampSize;
        int32_t lamps, partial, zeroOffset;
        double from, to;
    } cases[] = {
        // 17 lamps of 6: over = 2 is not above 2, so no partial lamp.
        {false, false, false, 100, "6", 17, 0, 0, 99, 0},
        // 76 lamps of 4: over = 2 > 1, the top lamp is cut to 2 pixels.
        {true, false, false, 302, "4", 76, 2, 0, 2, 301},
        // Zero-based: the middle lamp is centred, the count odd.
        {false, true, false, 100, "6", 15, 0, 5, 94, 5},
        {false, true, false, 101, "4", 25, 0, 1, 99, 0},
        // Flat lamps of one pixel; zero-based makes L - 1 even.
        {false, false, true, 100, nullptr, 100, 0, 0, 99, 0},
        {false, true, true, 100, nullptr, 99, 0, 0, 99, 1},
    };
    for (const Case& c : cases) {
        AttrList attrs = {{"is-vertical", c.vertical ? "1" : "0"}, {"is-zerobase", c.zeroBase ? "1" : "0"}};
        if (c.lampSize) attrs.push_back({"lamp-size", c.lampSize});
        if (c.flat) attrs.push_back({"is-flat", "1"});
        // The length goes into the height of a vertical meter and into the width of a horizontal
        // one; the other side is 10.
        const CViewRect rect = c.vertical ? CViewRect{30, 0, 10, c.along} : CViewRect{30, 0, c.along, 10};
        // Zero-based meters get a range symmetric about 0, so that zero falls in the middle.
        CLevelMeter* m = meter(attrs, rect, c.zeroBase ? "-1" : "-48", c.zeroBase ? "1" : "18");
        ASSERT_TRUE(m);
        const std::string label = std::to_string(c.along) + (c.zeroBase ? " zero" : "") + (c.flat ? " flat" : "");
        EXPECT_EQ(m->getLampCount(), c.lamps) << label;
        EXPECT_EQ(m->getPartialLamp(), c.partial) << label;
        EXPECT_EQ(m->getZeroOffset(), c.zeroOffset) << label;
        EXPECT_TRUE(ruler->isExternalRange) << label;
        EXPECT_EQ(ruler->scale.from, c.from) << label;
        EXPECT_EQ(ruler->scale.to, c.to) << label;
        if (c.zeroBase) {
            // With an odd count one lamp is the middle one: 15 lamps are 7 on either side of the
            // zero lamp.
            EXPECT_EQ(m->getLampCount() % 2, 1) << label;
        }
        // The next round uses the same three names, and the relative references such as "^.range"
        // must find its own objects.
        m->destroy();
        ruler->destroy();
        top->findChild("range")->destroy();
    }
}

TEST_F(LevelMeterViewTest, StripesShareTheSpaceAcrossTheMeter) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"is-vertical", "1"}}, {30, 0, 41, 100});
    ASSERT_TRUE(m);
    // A record for channel 1 alone makes the listener count two channels, 0 and 1.
    send(m, 1, 0.5, 0.5);
    ASSERT_EQ(m->getListener(0)->getChannelCount(), 2);
    // The whole-pixel part of 41 / 2; the pixel left over goes to a stripe through the extra
    // widths below.
    EXPECT_EQ(m->computeStripes(41), 20);
    EXPECT_EQ(m->getStripeCount(), 2);
    ASSERT_EQ(m->getStripeExtra().count(), 2);
    // round(20.5) = 21: stripe 0 is a pixel wider and uses mask and image 1.
    EXPECT_EQ(m->getStripeExtra().data()[0], 1);
    EXPECT_EQ(m->getStripeExtra().data()[1], 0);
    int32_t x = 0, y = 0;
    m->getLampPosition(1, 0, false, x, y);
    // Stripe 1 starts behind the wider stripe 0, at 20 + 1. Lamp 0 of a vertical meter is the
    // lowest, so its top is at 100 - 4 = 96.
    EXPECT_EQ(x, 21);
    EXPECT_EQ(y, 96);
    // With `true` the position includes the meter's own x of 30, so 21 becomes 51.
    m->getLampPosition(1, 0, true, x, y);
    EXPECT_EQ(x, 51);
}

TEST_F(LevelMeterViewTest, LayoutErrorsAndUndrawableRanges) {
    qeltest::CLogCapture log;
    // Without "lamp-size" a meter that is not flat has no lamps.
    CLevelMeter* m = meter({{"is-update-ruler-scale", "0"}}, {30, 0, 100, 10});
    ASSERT_TRUE(m);
    const std::string error = takeAll(m->updateLamps());
    // The first line of the text is the message; the lines after it are the trace, which names the
    // source file.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid lamp height.");
    EXPECT_NE(error.find("CLevelMeter.cpp"), std::string::npos);
    // A failed layout also keeps the view from being drawn.
    EXPECT_FALSE(m->prepareDraw());
    // Removes all three objects, since the next meter is built under the same names.
    m->destroy();
    ruler->destroy();
    top->findChild("range")->destroy();
    // A range whose ends are equal is not drawn.
    m = meter({{"lamp-size", "4"}}, {30, 0, 100, 10}, "0", "0");
    ASSERT_TRUE(m);
    // The lamp size is valid this time, so the refusal to draw comes from the range 0 to 0 alone.
    EXPECT_FALSE(m->isRangeValid());
    EXPECT_FALSE(m->prepareDraw());
}

// Mend: the value ruler is required; without it nothing is laid out or drawn.
TEST_F(LevelMeterViewTest, WithoutItsValueRulerTheMeterSkipsLayoutAndDrawing) {
    qeltest::CLogCapture log;
    CLevelMeter* m = meter({{"lamp-size", "4"}}, {30, 0, 100, 10}, "-48", "18", nullptr, false);
    ASSERT_TRUE(m);
    // Unlike a missing lamp size, a missing ruler is not returned as an error: the layout is left
    // undone.
    EXPECT_EQ(takeAll(m->updateLamps()), "");
    EXPECT_FALSE(m->prepareDraw());
    // The mask width of 0 shows that no masks were laid out, and the lamp count of 1 does not
    // follow from the 100 pixels, which would hold 25 lamps of 4.
    EXPECT_EQ(m->getLampMaskWidth(), 0);
    EXPECT_EQ(m->getLampCount(), 1);
}

// --- lamp masks and colours

TEST_F(LevelMeterViewTest, LampMasksShadeFromTheSeparator) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"is-vertical", "1"}}, {30, 0, 6, 40});
    ASSERT_TRUE(m);
    // In a vertical meter the mask is as wide as the stripe, 6, and as high as the lamp size, 4.
    EXPECT_EQ(m->getLampMaskWidth(), 6);
    EXPECT_EQ(m->getLampMaskHeight(), 4);
    // Mask 1 is one pixel wider.
    EXPECT_EQ(m->getLampMask(1).width, 7);
    // Decode mask 0 through a plain grey ramp: the level of each row.
    CColorRamp grey;
    // With a ramp up to white, the colour byte that is drawn equals the level in the mask, so the
    // bitmap can be compared with the levels directly.
    CColor::buildRamp(grey, 255, 255, 255);
    CLinearBitmap b;
    ASSERT_EQ(takeAll(b.create(6, 4, true)), "");
    CLayerBlit blit;
    // Both scales are 1, so one mask pixel becomes one bitmap pixel and no level is blended with
    // its neighbours.
    CLinearBitmap::prepareScaledLayer(blit, m->getLampMask(0), &grey, true, 1.0, 1.0);
    CLinearBitmap::blitLayer(b, blit, 0, 0, {0, 0, 6, 4});
    // One row per mask line, as edge and inner level. The first line is the separator, with 0x64
    // all the way across; below it the edge stays at 0xA0 while the inner part falls from 255 to
    // 192.
    const int expected[4][2] = {{0x64, 0x64}, {0xA0, 255}, {0xA0, 224}, {0xA0, 192}};
    for (int32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(b.pixels[row * b.stride], expected[row][0]) << row;      // edge column
        // Pixels take four bytes, so offset 8 is the first byte of the third pixel.
        EXPECT_EQ(b.pixels[row * b.stride + 8], expected[row][1]) << row;  // inner column
    }
}

TEST_F(LevelMeterViewTest, ZoneColoursAlongTheMeter) {
    // 100 lamps over -48..18: yellow from -12, red from 0.
    CLevelMeter* m = meter({{"lamp-size", "1"}, {"zone-yellow", "-12"}, {"zone-red", "0"}}, {30, 0, 100, 10});
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->prepareDraw());
    const std::vector<CColor>& ramp = m->getColorRamp();
    ASSERT_EQ(ramp.size(), 100u);
    // Zone1 at the bottom, Zone2 at the yellow zone, Zone3 from the red zone.
    EXPECT_NEAR(ramp[0].red, 0.0, 1e-9);
    EXPECT_NEAR(ramp[0].green, 1.0, 1e-9);
    // -12 lies 36 of 66 dB above the bottom, which is step 54 of the 99 between the first and the
    // last lamp. The tolerance of 0.02 on red leaves room for one step of 1/54, about 0.0185,
    // short of full yellow.
    const int32_t yellow = static_cast<int32_t>(std::ceil(36.0 / 66.0 * 99));
    EXPECT_NEAR(ramp[yellow].red, 1.0, 0.02);
    EXPECT_NEAR(ramp[yellow].green, 1.0, 1e-9);
    // 0 dB falls on 48 / 66 * 99 = 72, so the loop starts at the first lamp past the border, where
    // neither rounding nor blending can matter.
    for (int32_t i = 73; i < 100; ++i) {
        EXPECT_NEAR(ramp[i].red, 1.0, 1e-9) << i;
        EXPECT_NEAR(ramp[i].green, 0.0, 1e-9) << i;
    }
    // A single lamp is Zone1 alone.
    m->destroy();
    ruler->destroy();
    top->findChild("range")->destroy();
    // A lamp size of 20 is larger than the 10 pixels there are, which leaves a single lamp.
    m = meter({{"lamp-size", "20"}}, {30, 0, 10, 10});
    ASSERT_TRUE(m->prepareDraw());
    ASSERT_EQ(m->getLampCount(), 1);
    ASSERT_EQ(m->getColorRamp().size(), 1u);
    EXPECT_NEAR(m->getColorRamp()[0].green, 1.0, 1e-9);
}

TEST_F(LevelMeterViewTest, MirroredZonesColourBothSidesOfZeroAlike) {
    // Five lamps of 4 on -1..1, zero-based: the zero lamp is lamp 2.
    CLevelMeter* m = meter({{"lamp-size", "4"},
                            {"is-zerobase", "1"},
                            {"is-mirrored-zones", "1"},
                            {"zone-yellow", "0.5"},
                            {"zone-red", "0.9"}},
                           {0, 0, 20, 6}, "-1", "1");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->prepareDraw());
    ASSERT_EQ(m->getLampCount(), 5);
    // Read the stripe image lamp by lamp (inner pixel of each lamp).
    CLinearBitmap b;
    ASSERT_EQ(takeAll(b.create(20, 6, true)), "");
    CLayerBlit blit;
    // No ramp is passed here, unlike for the grey mask above: the stripe image is drawn with the
    // colours it holds.
    CLinearBitmap::prepareScaledLayer(blit, m->getStripeImage(0), nullptr, true, 1.0, 1.0);
    CLinearBitmap::blitLayer(b, blit, 0, 0, {0, 0, 20, 6});
    auto lamp = [&](int32_t i) {
        // Row 2, pixel 4 * i: with lamps 4 pixels wide, lamp 3 is read at pixel 12, which is byte
        // 48 of the row.
        const uint8_t* p = b.pixels + 2 * b.stride + 4 * (4 * i);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // Rounds a ramp entry to bytes and packs it as lamp() does, so the two can be compared
    // exactly.
    auto rampColor = [&](int32_t j) {
        const CColor& c = m->getColorRamp()[j];
        return uint32_t(std::lround(255 * c.red)) << 16 | uint32_t(std::lround(255 * c.green)) << 8 |
               uint32_t(std::lround(255 * c.blue));
    };
    // Lamps 1 and 3 are one step to either side of the zero lamp, so mirrored zones give them one
    // colour. The ramp is not indexed by lamp here: the zero lamp shows entry 1 and both
    // neighbours show entry 2.
    EXPECT_EQ(lamp(1), lamp(3));
    EXPECT_EQ(lamp(3), rampColor(2));
    EXPECT_EQ(lamp(2), rampColor(1));
    // Without this, an image in a single colour would pass the comparisons above.
    EXPECT_NE(lamp(2), lamp(3));
}

// --- draw items

TEST_F(LevelMeterViewTest, ABarIsAtMostFiveBlitsAPeakOneAndAThresholdOneFill) {
    // Puts channel 0 into group 0, the group whose threshold is shown; meter() reads the count
    // while it builds the listener.
    listenerGroups = 1;
    CLevelMeter* m = meter({{"lamp-size", "4"},
                            {"is-vertical", "1"},
                            {"is-peak-shown", "1"},
                            {"zone-red", "0"},
                            {"zone-yellow", "-12"},
                            {"threshold-bridge", "x"}},
                           {30, 0, 10, 264}, "-48", "18", [&](CObject* o) {
                               make(o, "ui:ui-param", "ui-param-threshold",
                                    {{"is-simple-attr", "true"},
                                     {"simple-min-value", "-60"},
                                     {"simple-max-value", "0"},
                                     {"shared-attribute-value", "-6"}});
                           });
    ASSERT_TRUE(m);
    // Before any record: no channels, no items, but the view is drawn.
    EXPECT_TRUE(m->prepareDraw());
    EXPECT_TRUE(m->getDrawItems().empty());

    // The three marks lie apart: the bar ends at -20 dB, the threshold is at -6 and the peak at
    // -3.
    send(m, 0, lin(-20), lin(-3));
    ASSERT_TRUE(m->prepareDraw());
    std::vector<std::string> items = kinds(m);
    EXPECT_LE(count(items, "bar"), 5);
    EXPECT_EQ(count(items, "mask"), 1);
    EXPECT_EQ(count(items, "fill"), 1);
    // Bars plus two: apart from the bar pieces there are just the peak mask and the threshold
    // fill.
    EXPECT_EQ(items.size(), size_t(count(items, "bar") + 2));
    // Images are not rebuilt from frame to frame.
    const int32_t builds = m->getStripeBuildCount();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->prepareDraw());
    // The new record and the repeated frames work with the images already built; only the blits
    // are put together again.
    EXPECT_EQ(m->getStripeBuildCount(), builds);
    // ... but on a layout change.
    place(m, {30, 0, 10, 200});
    ASSERT_TRUE(m->prepareDraw());
    // Compared with "greater", since one rebuild may count more than one image.
    EXPECT_GT(m->getStripeBuildCount(), builds);

    // The lit lamps are drawn, the others dim; the peak in its own colour.
    paint(m);
    // Lamp 0 (Zone1, green) fully lit, row 2 of its mask shaded to 224.
    EXPECT_EQ(pixel(35, 198), 0x00E000u);
    // The top lamp (Zone3, red) unlit: at a tenth of its colour.
    const uint32_t dim = pixel(35, 2);
    EXPECT_GT(dim >> 16, 10u);
    EXPECT_LT(dim >> 16, 40u);
    // No green or blue: the dim lamp keeps the pure red of its zone.
    EXPECT_EQ(dim & 0xffff, 0u);
}

TEST_F(LevelMeterViewTest, PeaksAtTheRedZoneTurnRedAndStopAtTheEdge) {
    // A peak exactly on "zone-red", 0 dB, already takes the red colour. 40 dB lies beyond the
    // range's end at 18 and tests the stop at the edge as well.
    struct Case {
        double peakDb;
        int32_t slot;  // 0 "Peak", 1 "PeakRed"
    } cases[] = {{-20, 0}, {0, 1}, {6, 1}, {40, 1}};
    CLevelMeter* m = meter(
        {{"lamp-size", "4"}, {"is-vertical", "1"}, {"is-peak-shown", "1"}, {"zone-red", "0"}, {"zone-yellow", "-12"}},
        {30, 10, 10, 264});
    ASSERT_TRUE(m);
    for (const Case& c : cases) {
        // The level stays at -30 and the channel is the same, so from round to round only the peak
        // changes.
        send(m, 0, lin(-30), lin(c.peakDb));
        ASSERT_TRUE(m->prepareDraw());
        // The peak is the one item with an image and no clip, the kind that kinds() calls "mask";
        // with a single channel there is one of them.
        const CLevelMeter::CDrawItem* peak = nullptr;
        for (const auto& i : m->getDrawItems())
            if (i.image && !i.hasClip) peak = &i;
        ASSERT_TRUE(peak) << c.peakDb;
        EXPECT_EQ(peak->color, m->colors->slotColor(c.slot)) << c.peakDb;
        // A vertical meter that grows upwards stops the marker at its top.
        EXPECT_GE(peak->y, 10) << c.peakDb;
    }
}

TEST_F(LevelMeterViewTest, APeakPastTheRightEndStopsWithItsFarSideAtTheEdge) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"is-peak-shown", "1"}}, {30, 10, 264, 10});
    ASSERT_TRUE(m);
    // 40 dB is 22 above the end of the range, so an unlimited marker would land outside the meter.
    send(m, 0, lin(-30), lin(40));
    ASSERT_TRUE(m->prepareDraw());
    const CLevelMeter::CDrawItem* peak = nullptr;
    for (const auto& i : m->getDrawItems())
        if (i.image && !i.hasClip) peak = &i;
    ASSERT_TRUE(peak);
    // The item's x is the marker's near side. Adding the lamp size of 4 gives its far side, which
    // meets the right end at 294.
    EXPECT_EQ(peak->x + 4, 30 + 264);
    EXPECT_EQ(peak->y, 10);
}

TEST_F(LevelMeterViewTest, InactiveAndMinimalMetersShowTheWholeStripeDim) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"is-minimal", "1"}, {"is-peak-shown", "1"}}, {30, 0, 100, 10});
    ASSERT_TRUE(m);
    send(m, 1, lin(-6), lin(-3));
    // The record for channel 1 makes two channels, but a minimal meter shows them in a single
    // stripe.
    EXPECT_EQ(m->getStripeCount(), 1);
    ASSERT_TRUE(m->prepareDraw());
    std::vector<std::string> items = kinds(m);
    EXPECT_LE(count(items, "bar"), 5);
    EXPECT_EQ(count(items, "mask"), 1);
    // Once the channels expire: one dim run, no peak.
    m->getListener(0)->resetViz();
    // After the reset the stripe is no longer split at a level, so the whole of it is one piece of
    // image with the opacity of unlit lamps.
    ASSERT_TRUE(m->prepareDraw());
    items = kinds(m);
    ASSERT_EQ(items, std::vector<std::string>{"bar"});
    EXPECT_NEAR(m->getDrawItems()[0].opacity, 0.1, 1e-12);
}

// --- density display

TEST_F(LevelMeterViewTest, DensityWeightsDecayOverThePeakTime) {
    CLevelMeter* m = densityMeter("1");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->isDensityMode());
    EXPECT_EQ(m->getPeakTime(), 1.0);
    // The first two samples add nothing: the interval is known from the third.
    send(m, 0, lin(-20), lin(-20), 1.0);
    send(m, 0, lin(-20), lin(-20), 1.05);
    // The history has one entry per channel, holding a weight per lamp. After two records the
    // entry exists, but its weights are all zero.
    ASSERT_EQ(m->getDensityHistory().size(), 1u);
    double sum = 0.0;
    for (double w : m->getDensityHistory()[0]) sum += w;
    EXPECT_EQ(sum, 0.0);
    send(m, 0, lin(-20), lin(-20), 1.1);
    // A copy, because getDensityHistory() shows the live weights and the next sample changes them.
    std::vector<double> before = m->getDensityHistory()[0];
    sum = 0.0;
    for (double w : before) sum += w;
    // A level that stays put splits 0.05 x 9 / sqrt(1) between two lamps.
    EXPECT_NEAR(sum, 0.45, 1e-9);
    // An inactive sample only decays, by 10^-0.05 per 50 ms.
    m->addDensitySample(0, false, -300.0);
    // Each lamp is compared, not just the sum, so the decay must be the same factor for all:
    // 10^-0.05 is about 0.891.
    for (size_t j = 0; j < before.size(); ++j)
        EXPECT_NEAR(m->getDensityHistory()[0][j], before[j] * std::pow(10.0, -0.05), 1e-12) << j;
    // A layout discards the weights; new samples weigh from there on.
    ASSERT_TRUE(m->prepareDraw());
    ASSERT_EQ(m->getDensityHistory().size(), 1u);
    // The channel's entry remains and only its weights are gone; a switch of mode, by contrast,
    // empties the whole history.
    EXPECT_TRUE(m->getDensityHistory()[0].empty());
    send(m, 0, lin(-20), lin(-20), 1.15);
    // Two records are enough this time, since the discarded weights do not take the known interval
    // with them.
    send(m, 0, lin(-20), lin(-20), 1.2);
    // One clipped blit per run of equal weight: two weighted lamps between
    // two unweighted runs.
    int weighted = 0;
    for (double w : m->getDensityHistory()[0]) weighted += w > 0.0;
    EXPECT_EQ(weighted, 2);
    ASSERT_TRUE(m->prepareDraw());
    // -20 dB is 28 dB above the bottom, so there are unlit lamps on both sides: one run below, the
    // two weighted lamps with their own weights, and one run above make four blits.
    EXPECT_EQ(m->getDrawItems().size(), 4u);
}

// Mend: an inactive peak-time param reads 0; the previous time stays.
TEST_F(LevelMeterViewTest, APeakTimeNotAboveZeroKeepsThePreviousOne) {
    CLevelMeter* m = densityMeter("2.5");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getPeakTime(), 2.5);
    // Both values lie inside the param's range of -10 to 10, so the param does take them and it is
    // the meter that turns them down.
    for (const char* v : {"0", "-1"}) {
        ASSERT_EQ(set(m->findChild("ui-param-peaktime"), "shared-attribute-value", v), "");
        EXPECT_EQ(m->getPeakTime(), 2.5) << v;
    }
    send(m, 0, lin(-20), lin(-20), 1.0);
    send(m, 0, lin(-20), lin(-20), 1.05);
    send(m, 0, lin(-20), lin(-20), 1.1);
    // A weight that became NaN or infinite would stay so, because the decay only multiplies it.
    for (double w : m->getDensityHistory()[0]) EXPECT_TRUE(std::isfinite(w));
}

TEST_F(LevelMeterViewTest, FlatAndDensitySwitchesDiscardTheHistory) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"is-density-mode", "1"}}, {30, 0, 264, 10});
    ASSERT_TRUE(m);
    // Three records, because the first two carry no weight yet.
    for (double t : {1.0, 1.05, 1.1}) send(m, 0, lin(-20), lin(-20), t);
    ASSERT_FALSE(m->getDensityHistory().empty());
    // The current value changes nothing.
    ASSERT_EQ(set(m, "is-flat", "0"), "");
    EXPECT_FALSE(m->getDensityHistory().empty());
    ASSERT_EQ(set(m, "is-flat", "1"), "");
    EXPECT_TRUE(m->isFlat());
    // The lamp count is about to change, so weights kept per lamp would no longer match the lamps.
    EXPECT_TRUE(m->getDensityHistory().empty());
    ASSERT_TRUE(m->prepareDraw());
    // The new layout is made by prepareDraw(), not by the switch itself. Flat lamps are one pixel
    // wide, so the 66 lamps of 4 become 264.
    EXPECT_EQ(m->getLampCount(), 264);
}

// --- pointer gestures

TEST_F(LevelMeterViewTest, GesturesGoToTheKnobAndADragEndsOnTheThreshold) {
    listenerGroups = 1;
    CObject* knobOwner = uiView(top, "knob");
    // "target-knob" names the outer view, while the events are recorded by its child "knob-base";
    // the meter has to go from the one to the other.
    auto* knob = static_cast<CTestKnob*>(make(knobOwner, "test:knob", "knob-base"));
    CLevelMeter* m =
        meter({{"lamp-size", "4"}, {"is-vertical", "1"}, {"threshold-bridge", "x"}, {"target-knob", "^.knob"}},
              {30, 10, 10, 264}, "-48", "18", [&](CObject* o) {
                  make(o, "ui:ui-param", "ui-param-threshold",
                       {{"is-simple-attr", "true"},
                        {"simple-min-value", "-60"},
                        {"simple-max-value", "0"},
                        {"shared-attribute-value", "-15"}});
              });
    ASSERT_TRUE(m);
    send(m, 0, lin(-6), lin(-6));
    // The thresholds are gathered when the channel groups change, so a record that sets up the
    // channel has to come first.
    m->onChannelGroupsChanged();
    ASSERT_EQ(m->getThresholds().count(), 1);
    // The window's place on the screen, which the pointer position further down includes.
    ASSERT_EQ(set(windowObject, "actual-x", "100"), "");
    ASSERT_EQ(set(windowObject, "actual-y", "50"), "");

    // One map per event: the meter adds its flags to the map it is given, and in a shared map the
    // flags of the press would also show up in the wheel and the release.
    CAttrMap press, move, wheel, release;
    EXPECT_EQ(takeAll(m->onMousePress(&press)), "");
    // A press clears the moved flag and the move below sets it, which is how the release tells a
    // drag from a click.
    EXPECT_FALSE(m->isMovedL());
    EXPECT_EQ(takeAll(m->onMouseMove(&move)), "");
    EXPECT_TRUE(m->isMovedL());
    EXPECT_EQ(takeAll(m->onMouseWheel(&wheel)), "");
    EXPECT_EQ(takeAll(m->onMouseRelease(&release)), "");
    // The flags differ by event: the press lacks the inverse flag, the move has it with the value
    // 0, and the wheel and the release carry none.
    EXPECT_EQ(knob->seen,
              (std::vector<std::string>{"press is-from-level-meter=1 is-level-meter-vertical=1",
                                        "move is-from-level-meter=1 is-level-meter-inverse=0 is-level-meter-vertical=1",
                                        "wheel", "release"}));
    // After the drag the pointer goes onto the marker: -15 dB on the ruler.
    ASSERT_EQ(pointerWindow()->moves.size(), 1u);
    // -15 is halfway between -48 and 18. The ruler's position is relative to the meter, so the
    // meter's y of 10 and the window's y of 50 are added to get the screen position.
    const double p = ruler->scale.valueToPosition(false, false, -15.0);
    double x = 0, y = 0;
    // The recorded text was written with "%g", so the exact comparison of y needs a value that
    // fits into six digits.
    ASSERT_EQ(std::sscanf(pointerWindow()->moves[0].c_str(), "%lf %lf", &x, &y), 2);
    EXPECT_DOUBLE_EQ(y, p + 10 + 50);
    EXPECT_EQ(pointerWindow()->originUpdates, 1);
    // A release without a move does not move the pointer.
    CAttrMap attrs;
    EXPECT_EQ(takeAll(m->onMousePress(&attrs)), "");
    EXPECT_EQ(takeAll(m->onMouseRelease(&attrs)), "");
    // Still the one move of the first drag.
    EXPECT_EQ(pointerWindow()->moves.size(), 1u);
    // A knob's error is passed up.
    knob->fail = true;
    // The message of the knob is kept and the meter adds its own place to the trace, so both can
    // be found in the text.
    const std::string error = takeAll(m->onMouseMove(&attrs));
    EXPECT_NE(error.find("knob refused"), std::string::npos);
    EXPECT_NE(error.find("CLevelMeter.cpp"), std::string::npos);
}

TEST_F(LevelMeterViewTest, WithoutThresholdsOrKnobNothingIsForwarded) {
    CObject* knobOwner = uiView(top, "knob");
    auto* knob = static_cast<CTestKnob*>(make(knobOwner, "test:knob", "knob-base"));
    // The knob is set but there is no threshold param, which alone is enough to stop the
    // forwarding.
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"target-knob", "^.knob"}}, {30, 10, 100, 10});
    ASSERT_TRUE(m);
    CAttrMap attrs;
    EXPECT_EQ(takeAll(m->onMouseMove(&attrs)), "");
    // A move marks both buttons as moved, whether or not it is forwarded.
    EXPECT_TRUE(m->isMovedL());
    EXPECT_TRUE(m->isMovedR());
    EXPECT_EQ(takeAll(m->onMousePressR(&attrs)), "");
    // The right press clears its own flag and leaves the left one alone.
    EXPECT_FALSE(m->isMovedR());
    EXPECT_TRUE(m->isMovedL());
    // The left flag is still set, so this release ends a drag; without a threshold there is no
    // marker to put the pointer on.
    EXPECT_EQ(takeAll(m->onMouseRelease(&attrs)), "");
    EXPECT_TRUE(knob->seen.empty());
    EXPECT_TRUE(pointerWindow()->moves.empty());
}

TEST_F(LevelMeterViewTest, MoveMouseCursorGoesThroughTheWindow) {
    CView* v = uiView(top, "v");
    // The view's offset of 12 and 8 matters for one of the two calls below, not for both.
    v->area->totalRect = {12, 8, 30, 30};
    ASSERT_EQ(set(windowObject, "actual-x", "100"), "");
    ASSERT_EQ(set(windowObject, "actual-y", "50"), "");
    v->moveMouseCursor(3, 4);
    v->moveMouseCursorBy(1, 2);
    // The absolute move adds the window's origin alone: 100 + 3 and 50 + 4. The other one starts
    // at the view's corner: 100 + 12 + 1 and 50 + 8 + 2.
    EXPECT_EQ(pointerWindow()->moves, (std::vector<std::string>{"103 54", "113 60"}));
    // The origin is refreshed once per move, so a window that has been dragged since does not
    // shift the pointer.
    EXPECT_EQ(pointerWindow()->originUpdates, 2);
}

// --- rulers across the meter

TEST_F(LevelMeterViewTest, AcrossRulersFollowTheStripes) {
    CRuler* r = sideRuler("across", "bottom");
    CLevelMeter* m =
        meter({{"lamp-size", "4"}, {"is-vertical", "1"}, {"ruler-corr-freqs", "^.across"}}, {30, 0, 41, 100});
    ASSERT_TRUE(m);
    ASSERT_TRUE(r);
    // Gives the meter two channels and so two stripes; with one, both ends of the ruler would fall
    // on the same centre.
    send(m, 1, 0.5, 0.5);
    ASSERT_TRUE(m->prepareDraw());
    // Two stripes of 20.5: the ends at the stripes' centres.
    EXPECT_TRUE(r->isExternalRange);
    // The centres use the exact width of 41 / 2 = 20.5, not the whole-pixel widths of 21 and 20:
    // half of it is 10.25, and one width further is 30.75.
    EXPECT_DOUBLE_EQ(r->scale.from, 10.25);
    EXPECT_DOUBLE_EQ(r->scale.to, 30.75);
    // One pixel less than the width of a stripe.
    EXPECT_DOUBLE_EQ(r->getAttrDouble("label-size"), 19.5);
}

TEST_F(LevelMeterViewTest, AMinimalMeterHidesItsChannelRuler) {
    CRuler* channels = sideRuler("channels", "left");
    CLevelMeter* m =
        meter({{"lamp-size", "4"}, {"is-minimal", "1"}, {"ruler-channels", "^.channels"}}, {30, 0, 100, 10});
    ASSERT_TRUE(m);
    ASSERT_TRUE(channels);
    // The ruler is hidden as soon as the meter is laid out, without a record or a frame. A minimal
    // meter has a single stripe, so there are no channels to label.
    EXPECT_EQ(channels->getAttrInt("is-hidden"), 1);
}

// The stripe images follow a palette change once, at the next frame.
TEST_F(LevelMeterViewTest, APaletteChangeRebuildsTheImagesOnce) {
    CLevelMeter* m = meter({{"lamp-size", "4"}, {"zone-yellow", "-12"}, {"zone-red", "0"}}, {30, 0, 100, 10});
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->prepareDraw());
    // A copy, since getColorRamp() returns a reference and the ramp is rebuilt below.
    const std::vector<CColor> before = m->getColorRamp();
    const int32_t builds = m->getStripeBuildCount();
    // Zone1 goes from pure green to pure blue, so both the blue and the green of the first lamp
    // must change.
    ASSERT_EQ(set(paletteColor(palette, "LevelMeterZone1"), "tone", "0000ff"), "");
    // This call only marks the images as out of date; the count is read after prepareDraw(), where
    // they are built again.
    ASSERT_EQ(takeAll(m->onDynamicPaletteUpdated()), "");
    ASSERT_TRUE(m->prepareDraw());
    EXPECT_GT(m->getStripeBuildCount(), builds);
    EXPECT_NEAR(m->getColorRamp()[0].blue, 1.0, 1e-9);
    EXPECT_NE(m->getColorRamp()[0].green, before[0].green);
    const int32_t after = m->getStripeBuildCount();
    ASSERT_TRUE(m->prepareDraw());
    // A further frame without a change builds nothing, so the mark is cleared by the rebuild.
    EXPECT_EQ(m->getStripeBuildCount(), after);
}
