// The gradient view: its settings, the brightness profile over what lies
// underneath, the opaque three-colour mode, opacity, clipping and the rows
// beyond the view's rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/Controls/CGradientBase.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// Channels are held as int so that expected values can be written and printed as plain numbers;
// alpha is part of the comparison, so a test also notices a changed alpha.
struct Px {
    int r, g, b, a;
    bool operator==(const Px& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Lets a failed comparison print the pixel as decimal r,g,b,a instead of the raw bytes GoogleTest
// shows for a type without a stream operator.
std::ostream& operator<<(std::ostream& os, const Px& p) { return os << p.r << "," << p.g << "," << p.b << "," << p.a; }

// Eight rows give steps of 1/8, which a double holds exactly, and row 4 lands precisely on the
// centre stop at t = 0.5.
constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 8;

// The view "frame" under the root view and the gradient "g" inside it, both
// at window (0, 0) and kWidth x kHeight pixels, so that row r sits at
// t = r / 8. One sector of the same size draws into `canvas`.
class GradientTest : public UIViewTreeTest {
protected:
    // The base fixture has to run first because it supplies the root view `top`. The sector only
    // points at `canvas`, so tests that narrow the clip or move the origin edit `sector` and still
    // read results from the same bitmap.
    void SetUp() override {
        UIViewTreeTest::SetUp();
        frame = uiView(top, "frame");
        ASSERT_EQ(takeAll(canvas.create(kWidth, kHeight, true)), "");
        sector.target = &canvas;
        sector.clip = {0, 0, kWidth, kHeight};
        sector.bitmapWidth = kWidth;
        sector.bitmapHeight = kHeight;
        place(frame, {0, 0, kWidth, kHeight});
    }

    // The attributes go in at creation because the view ignores later changes to them. On a failed
    // creation the result is null and no area is placed, so callers check it before use.
    CGradientBase* gradient(Attrs attrs, const CViewRect& rect = {0, 0, kWidth, kHeight}) {
        auto* g = static_cast<CGradientBase*>(make(frame, "ui:gradient-base", "g", attrs));
        if (g) place(g, rect);
        return g;
    }
    // Does the layout's work by hand: both rectangles are written first, then the view is told
    // about them. Total and clip rectangle are the same here, so nothing of the view is hidden.
    static void place(CView* view, const CViewRect& r) {
        view->area->totalRect = r;
        view->area->clipRect = r;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(r, r)), "");
    }
    // Covers the whole bitmap, not just the sector's clip, so that a pixel drawn outside the clip
    // shows up against the known background.
    void fill(const Px& p) {
        for (int32_t y = 0; y < canvas.height; ++y)
            for (int32_t x = 0; x < canvas.width; ++x) put(x, y, p);
    }
    // The stride counts bytes and a pixel takes four, in the order r, g, b, a: pixel (3, 2) starts
    // at 2 * stride + 12. Coordinates are not checked, so they must lie inside the canvas.
    void put(int32_t x, int32_t y, const Px& p) {
        uint8_t* q = canvas.pixels + y * canvas.stride + x * 4;
        q[0] = static_cast<uint8_t>(p.r);
        q[1] = static_cast<uint8_t>(p.g);
        q[2] = static_cast<uint8_t>(p.b);
        q[3] = static_cast<uint8_t>(p.a);
    }
    Px at(int32_t x, int32_t y) const {
        const uint8_t* q = canvas.pixels + y * canvas.stride + x * 4;
        return {q[0], q[1], q[2], q[3]};
    }
    // Every pixel of row y equals p.
    void expectRow(int32_t y, const Px& p) const {
        for (int32_t x = 0; x < canvas.width; ++x) EXPECT_EQ(at(x, y), p) << "x " << x << " y " << y;
    }

    CView* frame = nullptr;
    CLinearBitmap canvas;
    CRenderSector sector;
};

// --- settings

TEST_F(GradientTest, SettingsComeFromTheAttributes) {
    // The colours use three notations on purpose: hexadecimal with # or $, and decimal. Decimal
    // 255 is 0x0000FF and so means pure blue, since red sits in the highest of the three bytes.
    CGradientBase* g = gradient({{"is-rgb-mode", "true"},
                                 {"mult-top", "1.1"},
                                 {"mult-center", "1"},
                                 {"mult-bottom", "0.7"},
                                 {"color-top", "#FF8001"},
                                 {"color-center", "$00ff00"},
                                 {"color-bottom", "255"}});
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isRgbMode);
    EXPECT_DOUBLE_EQ(g->multTop, 1.1);
    EXPECT_DOUBLE_EQ(g->multCenter, 1.0);
    EXPECT_DOUBLE_EQ(g->multBottom, 0.7);
    const int expected[3][3] = {{0xFF, 0x80, 0x01}, {0x00, 0xFF, 0x00}, {0x00, 0x00, 0xFF}};
    const uint8_t* actual[3] = {g->colorTop, g->colorCenter, g->colorBottom};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(actual[s][i], expected[s][i]) << "stop " << s << " channel " << i;
}

// In #7F102030 the leading byte 7F is dropped and 10, 20, 30 remain. The value -1 has all bits
// set, so its low 24 bits give FF in each channel.
TEST_F(GradientTest, ColourKeepsOnlyTheLowTwentyFourBits) {
    CGradientBase* g = gradient({{"color-top", "#7F102030"}, {"color-bottom", "-1"}});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->colorTop[0], 0x10);
    EXPECT_EQ(g->colorTop[1], 0x20);
    EXPECT_EQ(g->colorTop[2], 0x30);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->colorBottom[i], 0xFF);
}

// A missing multiplier is 0 and not a neutral 1, which is why a gradient without attributes
// blackens what lies beneath it.
TEST_F(GradientTest, AbsentAttributesReadAsZero) {
    CGradientBase* g = gradient({});
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->isRgbMode);
    EXPECT_EQ(g->multTop, 0.0);
    EXPECT_EQ(g->multCenter, 0.0);
    EXPECT_EQ(g->multBottom, 0.0);
    // The OR of the three stops is 0 only if that channel is 0 in each of them, so one check
    // covers three values.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->colorTop[i] | g->colorCenter[i] | g->colorBottom[i], 0);
}

TEST_F(GradientTest, LaterAttributeChangesAreIgnored) {
    CGradientBase* g = gradient({{"mult-top", "1.5"}, {"color-top", "#010203"}});
    ASSERT_NE(g, nullptr);
    // The set calls succeed with an empty error text even though they have no effect; a caller
    // gets no hint that the value was dropped.
    EXPECT_EQ(set(g, "mult-top", "0.25"), "");
    EXPECT_EQ(set(g, "is-rgb-mode", "true"), "");
    EXPECT_EQ(set(g, "color-top", "#FFFFFF"), "");
    EXPECT_EQ(g->multTop, 1.5);
    EXPECT_FALSE(g->isRgbMode);
    EXPECT_EQ(g->colorTop[0], 1);
    EXPECT_EQ(g->colorTop[2], 3);
}

TEST_F(GradientTest, InitFailureNamesTheGradient) {
    // The shared colour cannot be found, so the base initialisation fails and the error passes up
    // through the gradient, which adds its own trace line.
    const std::string e = makeError(frame, "ui:gradient-base", "bad", {{"shared-color", "main.nothing"}});
    const size_t eol = e.find('\n');
    ASSERT_NE(eol, std::string::npos) << e;
    EXPECT_EQ(e.substr(0, eol), "Unable to find shared color.");
    const size_t here = e.find("CGradientBase.cpp( ");
    ASSERT_NE(here, std::string::npos) << e;
    // If the trace line is the last one, find returns npos and the huge count makes substr run to
    // the end of the string.
    const std::string line = e.substr(here, e.find('\n', here) - here);
    const std::string tail = " ) // " + utf8(frame->getFullName()) + ".bad";
    // Guards the subtraction below: the sizes are unsigned, so a line shorter than the tail would
    // wrap around. Only the tail is compared, which keeps the source line number out of the
    // expectation.
    ASSERT_GT(line.size(), tail.size()) << e;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << e;
}

// --- multiplying mode

TEST_F(GradientTest, BrightensTowardsTheCentreAtTheStyleOpacity) {
    // The overlay of the title frames: 1.0 / 1.2 / 1.0 at draw opacity 0.66.
    CGradientBase* g =
        gradient({{"mult-top", "1.0"}, {"mult-center", "1.2"}, {"mult-bottom", "1.0"}, {"draw-opacity", "0.66"}});
    // Opacity weakens the distance of the factor from 1. On row 4 that is 1 + 0.2 * 0.66 = 1.132,
    // times 65536 and truncated 74186, and 100 * 74186 / 65536 gives 113.
    ASSERT_NE(g, nullptr);
    EXPECT_DOUBLE_EQ(g->effectiveDrawOpacity, 0.66);
    fill({100, 100, 100, 77});
    g->drawView(&sector);
    expectRow(0, {100, 100, 100, 77});  // m = 65536 exactly
    expectRow(4, {113, 113, 113, 77});  // m = 74186
    // Symmetric about the centre line; each channel on its own.
    put(0, 2, {10, 200, 250, 0});
    // The first draw already changed these pixels, so both are set anew before the second one. At
    // k 1.1 the factor is 1.066: 200 becomes 213, 250 would become 266 and stops at 255, and 10
    // becomes 10.66, cut to 10. The alpha of 0 stays.
    put(0, 6, {10, 200, 250, 0});
    g->drawView(&sector);
    EXPECT_EQ(at(0, 2), at(0, 6));
    EXPECT_EQ(at(0, 2), (Px{10, 213, 255, 0}));  // k 1.1, m = 69861
}

TEST_F(GradientTest, DarkensTowardsTheBottomRowByRow) {
    // The curve editor's surface: 1.1 / 1.0 / 0.7 at full opacity; the
    // factor is truncated to 16.16 and so is every product.
    CGradientBase* g = gradient({{"mult-top", "1.1"}, {"mult-center", "1.0"}, {"mult-bottom", "0.7"}});
    ASSERT_NE(g, nullptr);
    fill({200, 200, 200, 255});
    g->drawView(&sector);
    // Row 0 shows both truncations: 1.1 * 65536 is cut to 72089, and 200 * 72089 / 65536 = 219.998
    // is cut to 219. Row 7 is at t = 0.875 with factor 0.775, not 0.7, because t = 1 would be the
    // row below the view.
    const int expected[kHeight] = {219, 214, 209, 204, 200, 184, 169, 154};
    for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {expected[y], expected[y], expected[y], 255});
}

TEST_F(GradientTest, SaturatesAtTheFirstFactorThatReaches255) {
    struct Case {
        const char* factor;  // m / 65536 with m exact
        int expected;
    };
    // The limit for 250 lies where 250 * m reaches 255 * 65536 = 16711680: 66847 gives 16711750,
    // 66846 gives 16711500. With factor 263 a product kept in 32 bits would wrap and come out as
    // 214 instead of 255.
    const Case cases[] = {
        {"1.0200042724609375", 255},  // m = 66847
        {"1.019989013671875", 254},   // m = 66846
        {"263", 255},                 // 250 x m wraps a 32-bit product
        {"1000000000", 255},          // m itself beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        // Equal stops make the factor the same on each row, so one expected value serves the whole
        // canvas. The blue channel is 0 and must stay 0 however large the factor is.
        CGradientBase* g = gradient({{"mult-top", c.factor}, {"mult-center", c.factor}, {"mult-bottom", c.factor}});
        ASSERT_NE(g, nullptr);
        fill({250, 250, 0, 9});
        g->drawView(&sector);
        for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {c.expected, c.expected, 0, 9});
        // The next case creates a gradient of the same name under the same frame, so this one has
        // to go first.
        g->destroy();
    }
}

// With the multipliers at 0 and full opacity the factor is 0. Only the colour channels are
// multiplied; the alpha of 200 survives.
TEST_F(GradientTest, NoAttributesTurnsEveryCoveredPixelBlack) {
    CGradientBase* g = gradient({});
    ASSERT_NE(g, nullptr);
    fill({255, 128, 3, 200});
    g->drawView(&sector);
    for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {0, 0, 0, 200});
}

// --- RGB mode

TEST_F(GradientTest, RgbModePaintsOpaqueThreeColourRows) {
    // Draw opacity below 1 changes nothing in this mode.
    CGradientBase* g = gradient({{"is-rgb-mode", "true"},
                                 {"color-top", "#FF0000"},
                                 {"color-center", "#00FF00"},
                                 {"color-bottom", "#0000FF"},
                                 {"draw-opacity", "0.5"}});
    ASSERT_NE(g, nullptr);
    // The background alpha of 0 shows that this mode writes alpha 255 itself rather than keeping
    // what was there.
    fill({9, 9, 9, 0});
    g->drawView(&sector);
    // Here channels are rounded, not truncated as in the multiplying mode. Row 1 is a quarter of
    // the way from red to green: 191.25 becomes 191 and 63.75 becomes 64; on row 2 both are 127.5
    // and become 128.
    const Px expected[kHeight] = {
        {255, 0, 0, 255}, {191, 64, 0, 255}, {128, 128, 0, 255}, {64, 191, 0, 255},
        {0, 255, 0, 255}, {0, 191, 64, 255}, {0, 128, 128, 255}, {0, 64, 191, 255},
    };
    for (int32_t y = 0; y < kHeight; ++y) expectRow(y, expected[y]);
}

// --- opacity, clipping, rows beyond the view

TEST_F(GradientTest, ZeroDrawOpacityDrawsNothing) {
    struct Case {
        const char* what;
        bool rgb;
        bool onFrame;  // the ancestor carries the 0, else the view itself
    };
    const Case cases[] = {
        {"multiplying, own", false, false},
        {"multiplying, ancestor", false, true},
        {"rgb, own", true, false},
        {"rgb, ancestor", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame outlives the cases, so its opacity is written each time. Without the reset to
        // 1, the third case would still have the ancestor's 0 and would not test the view's own.
        EXPECT_EQ(set(frame, "draw-opacity", c.onFrame ? "0" : "1"), "");
        CGradientBase* g = gradient({{"is-rgb-mode", c.rgb ? "true" : "false"},
                                     {"color-center", "#FFFFFF"},
                                     {"draw-opacity", c.onFrame ? "1" : "0"}});
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->effectiveDrawOpacity, 0.0);
        fill({40, 50, 60, 70});
        g->drawView(&sector);
        for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {40, 50, 60, 70});
        g->destroy();
    }
}

TEST_F(GradientTest, TouchesOnlyTheClipAndMapsRowsThroughTheSectorOrigin) {
    // The bitmap's first row is window row 4 (the centre line); the clip is
    // columns 1..2 of bitmap rows 0..1.
    CGradientBase* g = gradient(
        {{"is-rgb-mode", "true"}, {"color-top", "#FF0000"}, {"color-center", "#00FF00"}, {"color-bottom", "#0000FF"}});
    ASSERT_NE(g, nullptr);
    // Bitmap row y now stands for window row y + 4, so row 0 is at t = 0.5 (pure green) and row 1
    // at t = 0.625 (a quarter of the way to blue). The clip is given in bitmap pixels as x, y,
    // width, height.
    sector.originY = 4;
    sector.clip = {1, 0, 2, 2};
    fill({1, 2, 3, 4});
    g->draw(&sector);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            Px want{1, 2, 3, 4};
            if (x >= 1 && x <= 2 && y == 0) want = {0, 255, 0, 255};
            if (x >= 1 && x <= 2 && y == 1) want = {0, 191, 64, 255};
            EXPECT_EQ(at(x, y), want) << "x " << x << " y " << y;
        }
}

TEST_F(GradientTest, EmptyClipOrFlatViewDrawsNothing) {
    // Without attributes the gradient would paint black, so any pixel it touched would differ from
    // the background.
    CGradientBase* g = gradient({});
    ASSERT_NE(g, nullptr);
    fill({5, 6, 7, 8});
    sector.clip = {0, 0, 0, kHeight};
    g->draw(&sector);
    sector.clip = {0, 0, kWidth, 0};
    g->draw(&sector);
    sector.clip = {0, 0, kWidth, kHeight};
    // A row's position is its offset divided by the view's height, so a height of 0 leaves no
    // profile to compute and the draw has to stop before that.
    g->area->totalRect.height = 0.0;
    g->draw(&sector);
    for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {5, 6, 7, 8});
}

TEST_F(GradientTest, RowsBeyondTheViewClampTheExtrapolatedProfile) {
    // The view covers window rows 2..5 (t = (row - 2) / 4); the clip reaches
    // the whole bitmap.
    {
        CGradientBase* g =
            gradient({{"mult-top", "-1"}, {"mult-center", "1"}, {"mult-bottom", "1e9"}}, {0, 2, kWidth, 4});
        ASSERT_NE(g, nullptr);
        fill({100, 100, 100, 1});
        g->draw(&sector);
        // k: -3, -2, -1, 0, 1, then far above 1.
        const int expected[kHeight] = {0, 0, 0, 0, 100, 255, 255, 255};
        for (int32_t y = 0; y < kHeight; ++y) expectRow(y, {expected[y], expected[y], expected[y], 1});
        g->destroy();
    }
    {
        CGradientBase* g = gradient({{"is-rgb-mode", "true"},
                                     {"color-top", "#FF0000"},
                                     {"color-center", "#00FF00"},
                                     {"color-bottom", "#0000FF"}},
                                    {0, 2, kWidth, 4});
        ASSERT_NE(g, nullptr);
        // No fresh fill is needed because this mode overwrites all four channels. The stops are
        // extrapolated first and clamped afterwards: on row 0 red is 255 * (1 - 2 * -0.5) = 510
        // and green is -255.
        g->draw(&sector);
        expectRow(0, {255, 0, 0, 255});  // 510, -255, 0
        expectRow(1, {255, 0, 0, 255});  // 382.5, -127.5, 0
        expectRow(7, {0, 0, 255, 255});  // 0, -127.5, 382.5
    }
}

}  // namespace
