// The spotlight: sizes and centre from the attributes, the weight table and
// when it is rebuilt, the blend towards the colour at the centre and in the
// tail, the clip, and the cases that draw nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaEngine.h"
#include "UI/Controls/CSpotlightBase.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// Checks a spotlight view by drawing it into a small in-memory bitmap and reading back its fields
// and pixels. The fixture lays out a 1000 x 600 root view, activates a palette and points a render
// sector at the canvas. Tests make a spotlight under that root, then run prepareDraw, which
// resolves geometry and the weight table, before draw, which blends pixels inside the sector's
// clip. Several tests change the colour, centre or kept weights between those calls to show which
// state each step relies on.
constexpr int32_t kSpotWidth = 40;
constexpr int32_t kSpotHeight = 20;

// A canvas of kSpotWidth x kSpotHeight at window (0, 0) filled with one grey; the
// palette holds "Light" (white).
class SpotlightTest : public UIViewTreeTest {
protected:
    // The palette has to be active before a spotlight is made, because the tests expect its color
    // pointer to be set straight after creation. The root's 1000 x 600 area is the base for
    // window-relative percentages.
    void SetUp() override {
        UIViewTreeTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "Light", "ffffff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        ASSERT_EQ(takeAll(canvas.create(kSpotWidth, kSpotHeight, true)), "");
        sector.target = &canvas;
        sector.clip = {0, 0, kSpotWidth, kSpotHeight};
        sector.bitmapWidth = kSpotWidth;
        sector.bitmapHeight = kSpotHeight;
        place(top, {0, 0, 1000, 600});
    }

    // A spotlight over the canvas with the full-size overlay's defaults.
    CSpotlightBase* spotlight(Attrs attrs, const CViewRect& rect = {0, 0, kSpotWidth, kSpotHeight}) {
        // The cast is unchecked, and a failed make comes back as null, so callers assert on the
        // result before using it.
        auto* s = static_cast<CSpotlightBase*>(make(top, "ui:spotlight-base", "light", attrs));
        if (s) place(s, rect);
        return s;
    }
    // Does the work of a layout pass by hand: writes both rectangles, then notifies the view so it
    // can react to the new area. Equal rectangles mean that the view is not clipped by a parent.
    static void place(CView* view, const CViewRect& r) {
        view->area->totalRect = r;
        view->area->clipRect = r;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(r, r)), "");
    }
    // The three colour channels are equal, so channel order does not matter to the tests. Alpha
    // gets a different value so that a write to it would show.
    void fill(uint8_t grey, uint8_t alpha = 77) {
        for (int32_t y = 0; y < canvas.height; ++y)
            for (int32_t x = 0; x < canvas.width; ++x) {
                uint8_t* q = px(x, y);
                q[0] = q[1] = q[2] = grey;
                q[3] = alpha;
            }
    }
    // The stride is in bytes and a pixel takes four; coordinates are not checked against the
    // canvas.
    uint8_t* px(int32_t x, int32_t y) { return canvas.pixels + y * canvas.stride + x * 4; }
    // Prepares and draws; the prepareDraw result.
    bool render(CSpotlightBase* s) {
        const bool drawn = s->prepareDraw();
        if (drawn) s->draw(&sector);
        return drawn;
    }
    // Compares the first channel with kGrey, so the count means something only after fill(kGrey).
    int changedPixels() {
        int n = 0;
        for (int32_t y = 0; y < canvas.height; ++y)
            for (int32_t x = 0; x < canvas.width; ++x) n += px(x, y)[0] != kGrey;
        return n;
    }

    static constexpr uint8_t kGrey = 100;
    // Declared before sector, which points to it, so the canvas is destroyed after the sector.
    CLinearBitmap canvas;
    CRenderSector sector;
};

}  // namespace

TEST_F(SpotlightTest, SizesAreUnitsOrPercentagesOfTheirBase) {
    struct Case {
        Attrs attrs;
        CViewRect rect;
        double scale, centerX, centerY, radius;
    };
    // Second case: 30% of 1000 is 300, and 20% of 600 is 120, less 75% of the view's y of 40,
    // giving 90; the x offset is 75% of 0. Third case: 65% of the larger side, 40, is 26, and the
    // view's position (8, 4) is not added to the centre. Text that is no number gives 0, as does
    // the missing center-y.
    const Case cases[] = {
        // Interface units times the effective scale.
        {{{"radius", "320"}, {"center-x", "10"}, {"center-y", "5"}}, {0, 0, 40, 20}, 2.0, 20, 10, 640},
        // The main window's light: the window's width, the view's position.
        {{{"radius", "320"},
          {"center-x", "30%"},
          {"center-y", "20%"},
          {"offset-x", "-75%"},
          {"offset-y", "-75%"},
          {"use-window-size-center", "true"}},
         {0, 40, 40, 20},
         1.0,
         300,
         120 - 30,
         320},
        // The view's own area; the radius from its larger side.
        {{{"radius", "65%"}, {"center-x", "40%"}, {"center-y", "30%"}}, {8, 4, 40, 20}, 1.0, 16, 6, 26},
        {{{"radius", "wide"}, {"center-x", "?%"}}, {0, 0, 40, 20}, 1.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Set on the root before the child exists; the assertion on totalScale below confirms that
        // the child takes it over.
        top->area->engine->setConstant(top->area->totalScaleVariable, c.scale);
        CSpotlightBase* s = spotlight(c.attrs, c.rect);
        ASSERT_NE(s, nullptr);
        ASSERT_DOUBLE_EQ(s->area->totalScale(), c.scale);
        // Sizes are resolved here, so this must run before the fields are read. The result is
        // ignored because drawing is not under test.
        s->prepareDraw();
        EXPECT_DOUBLE_EQ(s->centerX, c.centerX) << utf8(s->getAttrString("center-x"));
        EXPECT_DOUBLE_EQ(s->centerY, c.centerY) << utf8(s->getAttrString("center-y"));
        EXPECT_DOUBLE_EQ(s->radius, c.radius) << utf8(s->getAttrString("radius"));
        s->destroy();
    }
}

TEST_F(SpotlightTest, TheGeometryFollowsLayoutUpdates) {
    CSpotlightBase* s = spotlight({{"radius", "50%"}, {"center-x", "50%"}, {"color", "Light"}});
    ASSERT_NE(s, nullptr);
    s->prepareDraw();
    EXPECT_DOUBLE_EQ(s->radius, 20);
    place(s, {0, 0, 100, 20});
    // The layout update just marks the geometry; the next prepareDraw computes it again, now 50%
    // of a width of 100.
    EXPECT_TRUE(s->isGeometryDirty);
    s->prepareDraw();
    EXPECT_DOUBLE_EQ(s->radius, 50);
    EXPECT_DOUBLE_EQ(s->centerX, 50);
}

TEST_F(SpotlightTest, TheTableApproximatesTheExponential) {
    CSpotlightBase* s = spotlight({{"color", "Light"}, {"brightness", "1"}});
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->color, nullptr);
    ASSERT_TRUE(s->prepareDraw());
    const double b = s->color->opacity * 32768.0;
    EXPECT_DOUBLE_EQ(s->falloffScale, b);
    EXPECT_DOUBLE_EQ(s->falloff[0], b);
    // Pins the approximation itself: the true exp(-7) is about 0.00091, so this entry is off by
    // about 0.0008 of the scale, inside the 0.0014 allowed below.
    EXPECT_NEAR(s->falloff[100], b * 0.0017196962734455372, 1e-9);
    for (int32_t i = 0; i < CSpotlightBase::kTableSize; ++i)
        EXPECT_NEAR(s->falloff[i], b * std::exp(-0.07 * i), 0.0014 * b) << i;
}

TEST_F(SpotlightTest, TheCentreMovesByTheFullWeightAndTheTailByTheLast) {
    struct Case {
        const char* brightness;
        double opacity;
        uint8_t centre;  // a channel of 100 towards 255 at the centre
    };
    // Weights are fixed point with 32768 as full strength. Brightness and opacity multiply, so 0.5
    // in either gives 16384 and a step of 77 from 77.5. Brightness 2.0 would give 65536 and
    // overshoot white if it were not capped.
    const Case cases[] = {
        {"1.0", 1.0, 255}, {"0.5", 1.0, 177},  // 100 + (16384 x 155) >> 15
        {"1.0", 0.5, 177}, {"2.0", 1.0, 255},  // the weight is held at full strength
        {"0", 1.0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.brightness) + " " + std::to_string(c.opacity));
        CSpotlightBase* s = spotlight({{"color", "Light"},
                                       {"brightness", c.brightness},
                                       {"radius", "4"},
                                       {"center-x", "10"},
                                       {"center-y", "10"}});
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->color, nullptr);
        // Changed before the first prepareDraw, so the table is built with this opacity.
        s->color->opacity = c.opacity;
        fill(kGrey);
        ASSERT_TRUE(render(s));
        EXPECT_EQ(px(10, 10)[0], c.centre);
        EXPECT_EQ(px(10, 10)[2], c.centre);
        EXPECT_EQ(px(10, 10)[3], 77) << "alpha stays";
        s->destroy();
    }
}

TEST_F(SpotlightTest, TheTailDarkensTowardsADarkColourRoundingDown) {
    CSpotlightBase* s =
        spotlight({{"color", "Light"}, {"brightness", "1"}, {"radius", "2"}, {"center-x", "0"}, {"center-y", "0"}});
    ASSERT_NE(s, nullptr);
    // A colour without a ramp is white; a black ramp pulls towards 0.
    static uint8_t black[CColorRamp::kEntryBytes] = {};
    ASSERT_NE(s->color, nullptr);
    // Kept so that the colour gets its own entries back at the end. The checks in between are
    // non-fatal, so the restoring line is reached even when one fails.
    uint8_t* saved = s->color->entries;
    s->color->entries = black;
    s->color->opacity = 1.0;
    fill(255);
    render(s);
    // 39 pixels off at radius 2: W = 56, (56 x -255) >> 15 = -1.
    EXPECT_EQ(px(39, 19)[0], 254);
    // Full weight at the centre: (32768 x -255) >> 15 = -255, which takes white down to 0.
    EXPECT_EQ(px(0, 0)[0], 0);
    s->color->entries = saved;
}

TEST_F(SpotlightTest, OnlyTheClipIsTouched) {
    CSpotlightBase* s = spotlight({{"color", "Light"}, {"brightness", "1"}, {"radius", "100"}});
    ASSERT_NE(s, nullptr);
    fill(kGrey);
    // The clip is x, y, width, height: columns 5 to 14 and rows 3 to 6, 40 pixels in all. The
    // pixels checked at (4, 3) and (5, 7) lie just outside its left and bottom edges.
    sector.clip = {5, 3, 10, 4};
    render(s);
    EXPECT_EQ(changedPixels(), 40);
    EXPECT_NE(px(5, 3)[0], kGrey);
    EXPECT_EQ(px(4, 3)[0], kGrey);
    EXPECT_EQ(px(5, 7)[0], kGrey);
}

TEST_F(SpotlightTest, TheTableIsRebuiltOnlyWhenTheOpacityChanges) {
    CSpotlightBase* s = spotlight({{"color", "Light"}, {"brightness", "0.25"}});
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_DOUBLE_EQ(s->falloff[0], 8192.0);
    // The table was built from 0.25 x 32768 = 8192. A brightness set after that has no effect, so
    // the scale stays the same.
    EXPECT_EQ(set(s, "brightness", "1"), "");
    // A weight cannot be negative, so the marker survives only if the table is left alone.
    s->falloff[5] = -1.0;  // marks the table
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_EQ(s->falloff[5], -1.0) << "no rebuild for the same weight scale";
    EXPECT_DOUBLE_EQ(s->falloff[0], 8192.0) << "brightness is read once";
    // Opacity, unlike brightness, is read at each preparation: 8192 x 0.5 = 4096 differs from the
    // stored scale and forces a rebuild that overwrites the marker.
    s->color->opacity = 0.5;
    ASSERT_TRUE(s->prepareDraw());
    EXPECT_DOUBLE_EQ(s->falloff[0], 4096.0);
    EXPECT_NE(s->falloff[5], -1.0);
}

TEST_F(SpotlightTest, NothingIsDrawnWithoutRadiusOrColour) {
    const Attrs cases[] = {
        {{"color", "Light"}, {"brightness", "1"}, {"radius", "0"}},
        {{"color", "Light"}, {"brightness", "1"}, {"radius", "none"}},
    };
    for (const Attrs& attrs : cases) {
        CSpotlightBase* s = spotlight(attrs);
        ASSERT_NE(s, nullptr);
        fill(kGrey);
        // The return value is left open here; what counts is that no pixel changes with a radius
        // of 0 or one that is no number.
        render(s);
        EXPECT_EQ(changedPixels(), 0);
        s->destroy();
    }
    CSpotlightBase* s = spotlight({{"color", "Light"}, {"brightness", "1"}, {"radius", "10"}});
    ASSERT_NE(s, nullptr);
    s->color = nullptr;  // as without a palette
    fill(kGrey);
    EXPECT_FALSE(render(s));
    // render skipped draw because the preparation failed, so draw is called directly to show that
    // it also copes with a null colour.
    s->draw(&sector);
    EXPECT_EQ(changedPixels(), 0);
}

// The weights kept between frames give the pixels the table gives: with full
// weight at the centre, in the tail, through a sector away from the window's
// origin, for a clip that ends inside a chunk of pixels, after the view moved
// and when the centre changed after the preparation.
TEST_F(SpotlightTest, KeptWeightsDrawWhatTheTableDraws) {
    struct Case {
        const char* name;
        const char* brightness;
        int32_t originX, originY;
        CBitmapRect clip;
        bool moved, centreChanged;
    };
    const Case cases[] = {
        {"full weight", "2.0", 0, 0, {0, 0, kSpotWidth, kSpotHeight}, false, false},
        {"half weight", "0.5", 0, 0, {0, 0, kSpotWidth, kSpotHeight}, false, false},
        {"sector off the origin", "1.0", 24, 12, {0, 0, kSpotWidth, kSpotHeight}, false, false},
        {"clip inside a chunk", "1.0", 0, 0, {3, 11, 29, 8}, false, false},
        {"moved", "1.0", 0, 0, {0, 0, kSpotWidth, kSpotHeight}, true, false},
        {"centre changed", "1.0", 0, 0, {0, 0, kSpotWidth, kSpotHeight}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpotlightBase* s = spotlight(
            {{"color", "Light"}, {"brightness", c.brightness}, {"radius", "6"}, {"center-x", "30"}, {"center-y", "20"}},
            {0, 0, 80, 40});
        ASSERT_NE(s, nullptr);
        // Moves the view before the preparation, so the weights are made for the new position.
        if (c.moved) place(s, {5, 3, 80, 40});
        sector.originX = c.originX;
        sector.originY = c.originY;
        // Every byte differs from its neighbours, above and below the white.
        auto paint = [this] {
            for (int32_t y = 0; y < kSpotHeight; ++y)
                for (int32_t x = 0; x < kSpotWidth; ++x)
                    for (int32_t i = 0; i < 4; ++i) px(x, y)[i] = static_cast<uint8_t>(x * 7 + y * 13 + i * 61);
        };
        paint();
        sector.clip = c.clip;
        ASSERT_TRUE(s->prepareDraw());
        // Without kept weights both draws would take the table path and the comparison would prove
        // nothing.
        EXPECT_GT(s->weightMap.count(), 0);
        // The kept weights now belong to the old centre, so draw must not apply them as they are.
        // The new centre stays in place for the second draw too.
        if (c.centreChanged) s->centerX += 3.0;
        s->draw(&sector);
        const std::vector<uint8_t> kept(canvas.pixels, canvas.pixels + canvas.stride * kSpotHeight);

        paint();
        // Dropping the kept weights makes the second draw compute from the table, starting from
        // the same repainted pixels.
        s->weightMap.clear();
        s->draw(&sector);
        const std::vector<uint8_t> table(canvas.pixels, canvas.pixels + canvas.stride * kSpotHeight);
        EXPECT_EQ(kept, table);
        // Repaints to get the untouched pattern, since two draws that both did nothing would also
        // be equal.
        paint();
        EXPECT_NE(kept, std::vector<uint8_t>(canvas.pixels, canvas.pixels + canvas.stride * kSpotHeight))
            << "the light changed nothing";
        s->destroy();
        sector.originX = sector.originY = 0;
    }
}
