// Drawing a view into a sector: opacity layer, morph cross-fade, debug
// highlight, clip rectangles, fills, inversion, tick lines, the choice of
// curve routine and the gradient animation.
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CHairline.h"
#include "Other/CPathDraw.h"
#include "Other/CRasterizer.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColors.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// Holds one pixel's colour without alpha, as ints so that expected values can be computed inline
// without narrowing. Equality is exact: the tests allow no rounding tolerance on pixels.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Lets a failed comparison print the channels as "r,g,b". It has to sit in the same namespace as
// Rgb, because gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// What one call of draw saw.
struct DrawCall {
    std::string state;  // name of the record's current colour state
    std::string range;  // the sector's image-set range
    const CLinearBitmap* target;
};

// "test:paint-view": draw fills the sector's clip of the current target with
// a colour chosen by the current colour state ("" grey-orange, "A" red, "B"
// blue) and records the call. Its clock is the tests' clock.
class CPaintView : public CView {
public:
    // Paints opaquely and ignores the view's opacity, so a pixel that ends up weaker than the
    // chosen colour was blended by drawView after this call returned. The colour state comes from
    // readState() and not from currentState, since a draw may have a state selected for its own
    // thread.
    void draw(CRenderSector* sector) override {
        const std::string state = colors ? utf8(colors->stateNames[colors->readState()]) : std::string();
        if (record) calls.push_back({state, utf8(sector->imageSetRange), sector->target});
        const Rgb c = state == "A" ? Rgb{255, 0, 0} : state == "B" ? Rgb{0, 0, 255} : Rgb{200, 100, 50};
        const CBitmapRect& r = sector->clip;
        // Rows run to r.y + r.height exclusive, while fillRun takes an inclusive last x, hence the
        // - 1 on the width.
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            CLinearBitmap::fillRun(*sector->target, r.x, r.x + r.width - 1, y, static_cast<uint8_t>(c.r),
                                   static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), kOpaqueWeight);
    }
    double getTime() override { return viewtest::clock(); }

    std::vector<DrawCall> calls;
    // The calls vector has no lock, so two threads appending to it would be a data race.
    bool record = true;  // off while several threads draw
};

// "test:render-window": a window that views can listen to.
class CRenderWindow : public CObject {
public:
    // Both handlers do nothing and return a null trace, meaning no error. They exist so that the
    // two event names can be bound to this class.
    CErrorTrace* onContentReady() { return nullptr; }
    CErrorTrace* onUpdateWindowBounds() { return nullptr; }
    // Binds the base class's events first and then adds the two of this class.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CRenderWindow, "content-ready", onContentReady);
        QEL_BIND_EVENT(info, CRenderWindow, "update-window-bounds", onUpdateWindowBounds);
    }
};

constexpr int32_t kWidth = 8;
constexpr int32_t kHeight = 4;

// A view "v" of 8 x 4 pixels at the window's origin and one sector of the
// same size whose target is `canvas` (black).
class DrawTest : public UIViewTreeTest {
protected:
    // The order matters: the two test classes are registered before the base SetUp, because
    // windowTag() names one of them. The view is then created and placed, and last the sector is
    // pointed at the finished canvas.
    void SetUp() override {
        ensureViewTestSetup();
        // A function-local static, so the class table is registered once per process although
        // SetUp runs before each test.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:paint-view", createObjectOf<CPaintView>, CView::registerHandlers},
                {"test:render-window", createObjectOf<CRenderWindow>, CRenderWindow::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            // EXPECT is used and not ASSERT, because ASSERT returns without a value and this
            // lambda returns bool.
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        v = paintView(top, "v");
        place(v, {0, 0, kWidth, kHeight});
        ASSERT_EQ(takeAll(canvas.create(kWidth, kHeight, true)), "");
        clearCanvas();
        sector.target = &canvas;
        sector.clip = {0, 0, kWidth, kHeight};
        sector.bitmapWidth = kWidth;
        sector.bitmapHeight = kHeight;
    }
    // Makes the fixture's window a CRenderWindow, so that its class must be in the table
    // registered by SetUp.
    const char* windowTag() const override { return "test:render-window"; }

    // The static_cast is valid only because the tag "test:paint-view" is registered to create a
    // CPaintView. Changing that entry means changing this cast too.
    CPaintView* paintView(CObject* owner, const char* name, Attrs attrs = {}) {
        return static_cast<CPaintView*>(make(owner, "test:paint-view", name, attrs));
    }
    // Total and clip rectangle of the view, in the layout record and its
    // clip rectangles 0 and 1.
    static void place(CView* view, const CViewRect& r) {
        // Both places need the rectangle: drawView consults the layout record's clip, while the
        // fills and the inversion work from the view's clip rectangles.
        view->area->totalRect = r;
        view->area->clipRect = r;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(r, r)), "");
    }
    // Black canvas, no calls seen.
    void clearCanvas() {
        // An opaque black fill replaces what was there, so no colour of an earlier case leaks into
        // the next one's blending.
        for (int32_t y = 0; y < kHeight; ++y) CLinearBitmap::fillRun(canvas, 0, kWidth - 1, y, 0, 0, 0, kOpaqueWeight);
        if (v) v->calls.clear();
    }
    // Gives the view a record whose morph runs from look "A" to look "B".
    void morph(double blend) {
        // Only describes the morph. The colour states "A" and "B" are not added to the view's
        // colours here; prepareDrawStates does that and has to run afterwards if the looks are to
        // paint red and blue.
        CViewStateRecord* r = v->ensureStateRecord();
        r->lookA.stateNames = "a";
        r->lookA.colorState = "A";
        r->lookA.imageSetRange = "ra";
        r->lookB.stateNames = "b";
        r->lookB.colorState = "B";
        r->lookB.imageSetRange = "rb";
        r->morphRunning = true;
        r->blend = blend;
    }
    Rgb pixel(int32_t x, int32_t y) const {
        // The stride is in bytes and a pixel takes 4 of them, in the order red, green, blue,
        // alpha. Pixel (3, 2) therefore starts at 2 * stride + 12.
        const uint8_t* p = canvas.pixels + y * canvas.stride + x * 4;
        return {p[0], p[1], p[2]};
    }
    int alpha(int32_t x, int32_t y) const { return canvas.pixels[y * canvas.stride + x * 4 + 3]; }
    // Count of pixels equal to `c`.
    int count(const Rgb& c) const {
        // The comparison yields 0 or 1, so it can be summed directly. Comparing the result with
        // kWidth * kHeight proves that the whole canvas has one colour.
        int n = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) n += pixel(x, y) == c;
        return n;
    }
    // A channel of 0 moved toward `to` with the weight of `w`.
    static int blended(int to, double w) { return blendByte(0, to, opacityWeight(w)); }

    CPaintView* v = nullptr;
    CLinearBitmap canvas;
    CRenderSector sector;
};

// --- drawView

TEST_F(DrawTest, OpacityDecidesBetweenNothingTheLayerAndStraightDrawing) {
    struct Case {
        double opacity;
        size_t calls;
        const CLinearBitmap* target;  // null: the canvas
        Rgb expected;
    };
    // The values lie on either side of two cutoffs: drawing starts between 0.004 and 0.005, and
    // between 0.989 and 0.995 the view stops using layer 0 and draws straight onto the canvas. In
    // the layer cases the full colour is blended over black, so at 0.5 the colour 200,100,50
    // becomes 100,50,25.
    const Case cases[] = {
        {0.004, 0, nullptr, {0, 0, 0}},
        {0.005, 1, &sector.layers[0], {blended(200, 0.005), blended(100, 0.005), blended(50, 0.005)}},
        {0.5, 1, &sector.layers[0], {100, 50, 25}},
        {0.989, 1, &sector.layers[0], {blended(200, 0.989), blended(100, 0.989), blended(50, 0.989)}},
        {0.995, 1, nullptr, {200, 100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        clearCanvas();
        v->effectiveOpacity = c.opacity;
        v->drawView(&sector);
        ASSERT_EQ(v->calls.size(), c.calls);
        // The case that draws nothing has no calls[0] to look at.
        if (c.calls) {
            EXPECT_EQ(v->calls[0].target, c.target ? c.target : &canvas);
        }
        EXPECT_EQ(count(c.expected), kWidth * kHeight) << pixel(0, 0);
        // drawView swaps the sector's target for a layer while it draws. It has to put the canvas
        // back, or whatever is drawn next into this sector would land in the layer.
        EXPECT_EQ(sector.target, &canvas);
    }
}

TEST_F(DrawTest, OpacityLayerKeepsWhatLiesBehind) {
    // Half of the sector already holds white; the view paints only the clip.
    for (int32_t y = 0; y < kHeight; ++y) CLinearBitmap::fillRun(canvas, 4, 7, y, 255, 255, 255, kOpaqueWeight);
    // The clip now covers x 0..3 and the white starts at x 4. Blending the layer back over the
    // full sector width would darken the white half, which the check at x 5 would show.
    sector.clip = {0, 0, 4, kHeight};
    v->effectiveOpacity = 0.5;
    v->drawView(&sector);
    EXPECT_EQ(pixel(0, 0), (Rgb{100, 50, 25}));
    EXPECT_EQ(pixel(5, 0), (Rgb{255, 255, 255}));
}

TEST_F(DrawTest, NarrowClipDrawsNothing) {
    struct Case {
        double width, height;
        size_t calls;
    };
    // A side of 0.1 pixel counts as empty in either direction, while 0.11 is enough to draw.
    const Case cases[] = {{0.1, 4, 0}, {8, 0.1, 0}, {0.11, 4, 1}};
    for (const Case& c : cases) {
        v->calls.clear();
        // Only the layout record changes. The painter still fills the sector's clip, so the number
        // of calls is what counts here and not the pixels.
        v->area->clipRect = {0, 0, c.width, c.height};
        v->drawView(&sector);
        EXPECT_EQ(v->calls.size(), c.calls) << c.width << " x " << c.height;
    }
}

TEST_F(DrawTest, MorphDrawsOnlyTheLooksThatShow) {
    struct Case {
        double blend;
        std::vector<std::string> states;
        Rgb expected;
    };
    // Look A is blended with weight 1 - blend, then B over it with weight blend; a look with a
    // weight of 0.005 is left out altogether. At 0.5 red first gets half of 255 and loses half of
    // that again under B, leaving about a quarter, while blue keeps a half.
    const Case cases[] = {
        {0.005, {"A"}, {blended(255, 0.995), 0, 0}},
        {0.5, {"A", "B"}, {blendByte(blended(255, 0.5), 0, 16384), 0, blended(255, 0.5)}},  // red, then blue over it
        {0.995, {"B"}, {0, 0, blended(255, 0.995)}},
        {0.9962, {"B"}, {0, 0, 255}},  // 32643 after scaling: the layer is copied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend);
        clearCanvas();
        morph(c.blend);
        // Has to follow morph(), because it adds the colour states that the looks name.
        v->prepareDrawStates();
        v->drawView(&sector);
        std::vector<std::string> states;
        for (const DrawCall& call : v->calls) {
            states.push_back(call.state);
            EXPECT_EQ(call.range, call.state == "A" ? "ra" : "rb");
            // Each look has its own layer, 1 for A and 2 for B. Layer 0 stays free for the view's
            // opacity, so a morph and a partial opacity can be active together.
            EXPECT_EQ(call.target, call.state == "A" ? &sector.layers[1] : &sector.layers[2]);
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(pixel(3, 2), c.expected);
        EXPECT_EQ(sector.target, &canvas);
    }
}

TEST_F(DrawTest, MorphUnderHalfOpacityCrossFadesOverTheBackground) {
    morph(0.5);
    v->prepareDrawStates();
    // Opacity applies to the finished cross-fade and not to each look. Red falls from about 64 to
    // about 32 and blue from about 128 to about 64.
    v->effectiveOpacity = 0.5;
    v->drawView(&sector);
    // The cross-fade of red and blue, blended at half over black.
    const int red = blendByte(blended(255, 0.5), 0, 16384), blue = blended(255, 0.5);
    EXPECT_EQ(pixel(0, 0), (Rgb{blendByte(0, red, 16384), 0, blendByte(0, blue, 16384)}));
}

TEST_F(DrawTest, DrawingSelectsPreparedStatesAndAppendsNone) {
    morph(0.5);
    // Taken before the unprepared draw, so that the same number serves both checks: unchanged
    // after drawing, two more after preparing.
    const int32_t before = v->colors->stateNames.count();
    v->drawView(&sector);
    // Not prepared: the looks' states are missing and drawing does not add them.
    EXPECT_EQ(v->colors->stateNames.count(), before);
    ASSERT_EQ(v->calls.size(), 2u);
    // With no state "A" to select, the look is still drawn, but with the unnamed state's colours.
    EXPECT_EQ(v->calls[0].state, "");

    v->calls.clear();
    v->prepareDrawStates();
    EXPECT_FALSE(v->colors->dirty);
    // One new state for each look, "A" and "B". Preparing also leaves the colours not dirty, and
    // the draw that follows must keep them so.
    EXPECT_EQ(v->colors->stateNames.count(), before + 2);
    v->drawView(&sector);
    ASSERT_EQ(v->calls.size(), 2u);
    EXPECT_EQ(v->calls[0].state, "A");
    EXPECT_EQ(v->calls[1].state, "B");
    EXPECT_FALSE(v->colors->dirty);
}

TEST_F(DrawTest, SectorsDrawnAtOnceEachSeeTheirOwnLook) {
    // Two sectors of one morphing view drawn on two threads: each look's
    // colours are selected for its own thread, so every result is the same
    // cross-fade and the record's current state is left alone.
    morph(0.5);
    // Runs once, before the second thread starts. From here on both threads only read the list of
    // states.
    v->prepareDrawStates();
    const int32_t current = v->colors->currentState;
    v->record = false;
    const Rgb expected{blendByte(blended(255, 0.5), 0, 16384), 0, blended(255, 0.5)};
    constexpr int kRounds = 300;
    // Each thread counts into its own element, so no lock is needed, and the totals are read only
    // after the join.
    int wrong[2] = {0, 0};
    CLinearBitmap canvases[2];
    CRenderSector sectors[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(takeAll(canvases[i].create(kWidth, kHeight, true)), "");
        sectors[i].target = &canvases[i];
        sectors[i].clip = {0, 0, kWidth, kHeight};
        sectors[i].bitmapWidth = kWidth;
        sectors[i].bitmapHeight = kHeight;
    }
    // The index picks the canvas, the sector and the counter, so the view is the one thing the two
    // runs share.
    auto run = [&](int i) {
        for (int round = 0; round < kRounds; ++round) {
            for (int32_t y = 0; y < kHeight; ++y)
                CLinearBitmap::fillRun(canvases[i], 0, kWidth - 1, y, 0, 0, 0, kOpaqueWeight);
            // If the selected look were shared between the threads, one could paint A's layer with
            // B's colours and the pixel checked below would differ.
            v->drawView(&sectors[i]);
            const uint8_t* p = canvases[i].pixels + 2 * canvases[i].stride + 3 * 4;
            wrong[i] += !(Rgb{p[0], p[1], p[2]} == expected);
        }
    };
    // No ASSERT may stand between this line and the join: an early return would destroy a joinable
    // thread, which ends the process.
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_EQ(v->colors->currentState, current);
}

TEST_F(DrawTest, DebugAreaXorsTheTotalRectangleInsideTheSector) {
    // Covers x 2..4 and y 1..2. It is passed apart from the clip because place() would make both
    // rectangles equal.
    const CViewRect total{2, 1, 3, 2};
    v->area->clipRect = {0, 0, kWidth, kHeight};
    ASSERT_EQ(takeAll(v->onViewAreaUpdate(total, {0, 0, kWidth, kHeight})), "");
    ASSERT_EQ(set(v, "debug-area", "true"), "");
    v->drawView(&sector);
    // The highlight XORs red and green with 255 and blue with 64, so 200,100,50 turns into
    // 55,155,114. Alpha is XORed with 255 as well, which is why it drops to 0 inside the
    // rectangle.
    const Rgb inverted{200 ^ 255, 100 ^ 255, 50 ^ 64}, painted{200, 100, 50};
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pixel(x, y), inside ? inverted : painted) << x << "," << y;
            EXPECT_EQ(alpha(x, y), inside ? 0 : 255) << x << "," << y;
        }
    }
}

// --- clip rectangles

TEST_F(DrawTest, ClipRectRoundsAndIsCutByTheVisibleArea) {
    place(v, {10.004, 0, 25, 40});
    const int32_t i = v->addClipRect();
    struct Case {
        CViewRect rect;
        int32_t x, y, width, height, requestedWidth;
    };
    // Edges are rounded, not sizes, and the view's left edge 10.004 counts as 10. In the second
    // case the edges -0.5 and 4.5 become -1 and 5, so the requested width is 6; cutting at the
    // view's left edge leaves x 10 and width 5. The requested width keeps its value from before
    // the cut.
    const Case cases[] = {
        {{0.5, 0.2, 20, 10}, 11, 0, 20, 10, 20},  // edges 0.5 -> 1 and 20.5 -> 21, plus 10
        {{-0.5, 2.4961, 5, 5}, 10, 3, 5, 5, 6},   // -0.5 -> -1; 2.4961 is 2.5 at 1/128, then 3
        {{20, 0, 30, 10}, 30, 0, 5, 10, 30},      // cut at the right edge 35
        {{40, 0, 5, 5}, 50, 0, 0, 0, 5},          // outside: empty, position kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.x);
        CViewClipRect* r = v->clipRect(i, c.rect);
        // The returned pointer is the view's stored record and not a copy, so the caller must not
        // free it.
        ASSERT_EQ(r, v->clipRects[i]);
        EXPECT_EQ(r->x, c.x);
        EXPECT_EQ(r->y, c.y);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
        EXPECT_EQ(r->requestedWidth, c.requestedWidth);
    }
    v->resetClipRect(i);
    const CViewClipRect* r = v->clipRects[i];
    // The OR of all eight fields is 0 only if each one of them is 0.
    EXPECT_EQ(
        r->x | r->y | r->width | r->height | r->requestedX | r->requestedY | r->requestedWidth | r->requestedHeight, 0);

    // The view's own rectangles and indexes that do not exist are left alone.
    const int32_t width1 = v->clipRects[1]->width;
    EXPECT_EQ(v->clipRect(1, {0, 0, 1, 1}), nullptr);
    EXPECT_EQ(v->clipRect(i + 1, {0, 0, 1, 1}), nullptr);
    v->resetClipRect(1);
    v->resetClipRect(i + 1);
    EXPECT_EQ(v->clipRects[1]->width, width1);
}

// --- fills, inversion and ticks

TEST_F(DrawTest, FillClipRectWeighsByDrawOpacityAndColourAndUsesTheDisabledColour) {
    CColorRamp green, grey;
    CColor::buildRamp(green, 0, 200, 0);
    CColor::buildRamp(grey, 90, 90, 90);
    const int32_t sub = v->addClipRect();
    v->clipRect(sub, {1, 1, 2, 2});
    struct Case {
        const char* what;
        int32_t clip;
        double drawOpacity, colourOpacity;
        bool disabled;
        Rgb inside;
        int painted;
    };
    // The two opacities multiply: 0.5 x 0.5 gives a quarter, so 200 becomes about 50. In the case
    // that draws nothing the expected colour is black, and a full count means the canvas was left
    // untouched.
    const Case cases[] = {
        {"opaque over the sector", 1, 1.0, 1.0, false, {0, 200, 0}, kWidth * kHeight},
        {"half the draw opacity", 1, 0.5, 1.0, false, {0, 100, 0}, kWidth * kHeight},
        {"draw x colour opacity", 1, 0.5, 0.5, false, {0, blended(200, 0.25), 0}, kWidth * kHeight},
        {"128 after scaling draws nothing", 1, 1.0, 128.0 / 32768.0, false, {0, 0, 0}, kWidth * kHeight},
        {"own clip rectangle", sub, 1.0, 1.0, false, {0, 200, 0}, 4},
        {"disabled", sub, 1.0, 1.0, true, {90, 90, 90}, 4},
        {"clip index past the end", sub + 1, 1.0, 1.0, false, {0, 200, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t y = 0; y < kHeight; ++y) CLinearBitmap::fillRun(canvas, 0, kWidth - 1, y, 0, 0, 0, kOpaqueWeight);
        v->effectiveDrawOpacity = c.drawOpacity;
        green.opacity = c.colourOpacity;
        v->effectiveDisabled = c.disabled;
        // Set in every case, so that effectiveDisabled alone decides whether the grey replaces the
        // green.
        v->colors->disabledColor = &grey;
        v->fillClipRect(&sector, c.clip, &green, 255);
        EXPECT_EQ(count(c.inside), c.painted);
    }
    // The grey ramp is a local of this test while the view outlives the test body, so the pointer
    // must not stay behind.
    v->colors->disabledColor = nullptr;
}

TEST_F(DrawTest, InvertClipRectXorsOnlyTheVisiblePartInTheCurrentTarget) {
    const int32_t sub = v->addClipRect();
    v->clipRect(sub, {6, 2, 5, 5});  // cut by the view to 6..7 x 2..3
    // Window x 6..7 becomes sector x 2..3, which is why pixel (2, 2) is inverted and pixel (4, 2)
    // is not.
    sector.originX = 4;              // the sector shows window x 4..11
    v->invertClipRect(&sector, sub);
    EXPECT_EQ(count({255, 255, 64}), 2 * 2);
    EXPECT_EQ(pixel(2, 2), (Rgb{255, 255, 64}));
    EXPECT_EQ(pixel(4, 2), (Rgb{0, 0, 0}));
    // XOR with the same mask undoes itself, so the second call must bring back the black canvas.
    v->invertClipRect(&sector, sub);
    EXPECT_EQ(count({0, 0, 0}), kWidth * kHeight);
}

TEST_F(DrawTest, RulerTicksDrawOneLineCutToTheClip) {
    CColorRamp red;
    CColor::buildRamp(red, 250, 0, 0);
    sector.originX = 2;
    // Leaves rows 0..2 open, so a line in row 3 is outside the clip although the canvas has that
    // row.
    sector.clip = {0, 0, kWidth, 3};
    struct Case {
        const char* what;
        CViewRect a, b;
        double opacity;
        int32_t weight;
        std::vector<std::pair<int32_t, int32_t>> pixels;
    };
    // The ends are window positions and the expected pixels sector positions, 2 less in x. Window
    // x 8 to 3 in row 2 thus paints sector x 1..6, with both ends included and in either order.
    const Case cases[] = {
        {"vertical, ends swapped and cut at the clip", {3, 5, 0, 0}, {3, 1, 0, 0}, 1.0, 32768, {{1, 1}, {1, 2}}},
        {"horizontal", {8, 2, 0, 0}, {3, 2, 0, 0}, 1.0, 32768, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}},
        {"horizontal below the clip", {3, 3, 0, 0}, {8, 3, 0, 0}, 1.0, 32768, {}},
        {"vertical left of the sector", {1, 0, 0, 0}, {1, 3, 0, 0}, 1.0, 32768, {}},
        {"weight 128", {3, 0, 0, 0}, {3, 3, 0, 0}, 128.0 / 32768.0, 128, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t y = 0; y < kHeight; ++y) CLinearBitmap::fillRun(canvas, 0, kWidth - 1, y, 0, 0, 0, kOpaqueWeight);
        // The weight is returned even when no pixel is painted, so an empty result does not mean a
        // weight of 0.
        EXPECT_EQ(v->drawRulerTicks(&sector, c.a, c.b, &red, 255, c.opacity), c.weight);
        EXPECT_EQ(count({250, 0, 0}), static_cast<int>(c.pixels.size()));
        for (const auto& p : c.pixels) EXPECT_EQ(pixel(p.first, p.second), (Rgb{250, 0, 0})) << p.first;
    }
    // Weight 129 draws, blended.
    red.opacity = 0.5;
    // The ramp's opacity counts too: 0.5 x 258 gives 129, one above the largest weight that draws
    // nothing. Both ends are the same point, which still paints one pixel.
    EXPECT_EQ(v->drawRulerTicks(&sector, {3, 0, 0, 0}, {3, 0, 0, 0}, &red, 255, 258.0 / 32768.0), 129);
    EXPECT_EQ(pixel(1, 0), (Rgb{blendByte(0, 250, 129), 0, 0}));
}

// --- curve routines

TEST_F(DrawTest, SelectBlendFunctionChoosesTheRoutineAndScalesOpacity) {
    struct Case {
        bool a, b, c;
        bool brush;
        PathDrawFunction expected;
    };
    const Case cases[] = {
        {false, false, false, false, nullptr},
        {false, false, false, true, &CRasterizer::drawPolyline},
        {false, true, false, true, &CRasterizer::drawColumnPolyline},
        {true, false, false, false, &drawHairline},
        {true, false, true, false, &drawHairline},
        {true, true, false, false, &drawColumnHairline},
        {true, true, true, false, &fillColumnGradient},
    };
    const CPathPoint points[2] = {{0, 0}, {1, 1}};
    CBrush brush;
    // The y of 7 and the height of 40 are the values expected in viewTop and viewHeight for the
    // gradient routine.
    v->area->totalRect = {5, 7, 30, 40};
    v->effectiveDrawOpacity = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << c.b << c.c << c.brush);
        CPathDraw d;
        d.points = points;
        d.count = 2;
        d.opacity = 0.8;
        d.brush = c.brush ? &brush : nullptr;
        v->selectBlendFunction(d, c.a, c.b, c.c, true, 0.25, 0.75, 0.4);
        EXPECT_EQ(d.routine, c.expected);
        // 0.8 from the path times the view's draw opacity of 0.5, whichever routine is chosen and
        // even when none is.
        EXPECT_DOUBLE_EQ(d.opacity, 0.4);
        // The gradient's fields are filled in only for fillColumnGradient. With the other routines
        // they keep their initial zeros and false, although the same arguments were passed.
        const bool gradient = c.expected == &fillColumnGradient;
        EXPECT_EQ(d.viewHeight, gradient ? 40.0 : 0.0);
        EXPECT_EQ(d.viewTop, gradient ? 7.0 : 0.0);
        EXPECT_EQ(d.gradientEdge, gradient ? 0.25 : 0.0);
        EXPECT_EQ(d.gradientCenter, gradient ? 0.75 : 0.0);
        EXPECT_EQ(d.gradientSplit, gradient ? 0.4 : 0.0);
        EXPECT_EQ(d.gradientWeights, gradient);
    }
    // One point: nothing to draw and the opacity stays.
    CPathDraw one;
    // Set beforehand to show that a path with too few points has its routine cleared, not merely
    // left unset.
    one.routine = &drawHairline;
    one.points = points;
    one.count = 1;
    v->selectBlendFunction(one, true, false, false, false, 0, 0, 0);
    EXPECT_EQ(one.routine, nullptr);
    EXPECT_EQ(one.opacity, 1.0);
}

TEST_F(DrawTest, BlitRunsTheRoutineWithTheSectorOffsetAndClip) {
    CColorRamp white;
    CColor::buildRamp(white, 255, 255, 255);
    const CPathPoint points[2] = {{10, 1}, {20, 1}};  // window pixels
    CPathDraw d;
    d.points = points;
    d.count = 2;
    d.ramp = &white;
    d.colorIndex = 255;
    // Has to come before blit, which runs whatever routine is stored in the path.
    v->selectBlendFunction(d, true, false, false, false, 0, 0, 0);
    // The line from window x 10 to 20 becomes sector x -2 to 8, and the clip then leaves 0..3.
    sector.originX = 12;
    sector.clip = {0, 0, 4, kHeight};
    v->blit(&sector, d);
    // Window x 12..15 of row 1 lie inside the clip.
    EXPECT_EQ(count({255, 255, 255}), 4);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(x, 1), (Rgb{255, 255, 255})) << x;

    CPathDraw none;
    v->blit(&sector, none);  // no routine: nothing
    EXPECT_EQ(count({255, 255, 255}), 4);
}

// --- gradient animation

TEST_F(DrawTest, GradientPhaseStartsAtZeroAndPeaksAfterHalfAPeriod) {
    viewtest::clock() = 10.0;
    ASSERT_EQ(set(v, "is-gradient-animated", "true"), "");
    EXPECT_TRUE(v->isGradientAnimated);
    EXPECT_EQ(v->gradientStartTime, 10.0);

    // Cleared by hand so that the render at the start time can show that an unchanged phase of 0
    // does not mark the colours dirty.
    v->colors->dirty = false;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_NEAR(v->colors->gradientPhase, 0.0, 1e-12);
    EXPECT_FALSE(v->colors->dirty);  // no change

    // The phase is 0.5 + 0.5 * sin(6.3662 * t - pi / 2), which has a period of about 0.987 s. At t
    // = 0.49 it is just short of its peak, hence the tolerance of 1e-3.
    viewtest::clock() = 10.49;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_NEAR(v->colors->gradientPhase, 1.0, 1e-3);
    EXPECT_TRUE(v->colors->dirty);
    // The clock goes back from 10.49 to 10.25. The result still fits because the phase is computed
    // from the start time and not added up from render to render.
    viewtest::clock() = 10.25;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_NEAR(v->colors->gradientPhase, 0.5 + 0.5 * std::sin(0.25 * 6.366197723675814 - 1.5707963267948966), 1e-12);

    // Off: the next render resets the phase and ends the listening.
    ASSERT_EQ(set(v, "is-gradient-animated", "false"), "");
    v->colors->dirty = false;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_EQ(v->colors->gradientPhase, 0.0);
    EXPECT_TRUE(v->colors->dirty);
    // A planted value: if the view still listened to "render", the next event would overwrite it.
    v->colors->gradientPhase = 0.3;
    viewtest::clock() = 10.49;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_EQ(v->colors->gradientPhase, 0.3);
}

// The gradient animation and a state animation share the view's one "render"
// registration: the end of either leaves the other running.
TEST_F(DrawTest, GradientAndStateAnimationShareTheRenderSteps) {
    make(v, "ui:view-state", "fade",
         {{"state-name", "fade"}, {"state-attrs", "opacity"}, {"opacity", "0.5"}, {"duration", "0.2"}});
    make(v, "ui:view-state", "glow",
         {{"state-name", "glow"}, {"state-attrs", "opacity"}, {"opacity", "0.8"}, {"duration", "0.2"}});
    viewtest::clock() = 10.0;
    ASSERT_EQ(set(v, "is-gradient-animated", "true"), "");
    ASSERT_EQ(takeAll(v->setState("fade", false)), "");
    ASSERT_TRUE(v->isStateChangeRunning());

    // Past 10.0 + 0.2, so this render finishes the fade. Ending it must not drop the "render"
    // registration that the gradient still needs.
    viewtest::clock() = 10.3;  // the state animation ends here
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_FALSE(v->isStateChangeRunning());
    EXPECT_DOUBLE_EQ(v->opacity, 0.5);
    viewtest::clock() = 10.49;  // the gradient goes on
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_NEAR(v->colors->gradientPhase, 1.0, 1e-3);

    // The gradient stops while a state animation runs: the animation goes on.
    ASSERT_EQ(takeAll(v->setState("glow", false)), "");
    ASSERT_EQ(set(v, "is-gradient-animated", "false"), "");
    // 0.06 s into the glow, which started at 10.49 and lasts 0.2 s. This render resets the
    // gradient's phase, but the registration has to stay for the glow, which ends only with the
    // render at 11.0.
    viewtest::clock() = 10.55;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_EQ(v->colors->gradientPhase, 0.0);
    EXPECT_TRUE(v->isStateChangeRunning());
    viewtest::clock() = 11.0;
    ASSERT_EQ(takeAll(windowObject->sendEvent("render", false)), "");
    EXPECT_FALSE(v->isStateChangeRunning());
    EXPECT_DOUBLE_EQ(v->opacity, 0.8);
}

TEST_F(DrawTest, GradientAnimationFollowsDownTheSubtree) {
    CView* child = uiView(v, "child");
    CPaintView* grandchild = paintView(child, "grandchild");
    const CView* views[] = {v, child, grandchild};

    viewtest::clock() = 3.0;
    ASSERT_EQ(set(v, "is-gradient-animated", "true"), "");
    for (const CView* view : views) EXPECT_TRUE(view->isGradientAnimated) << utf8(view->getName());
    // Setting the attribute on the top view also starts the views below it, and the grandchild
    // takes its start time from the tests' clock.
    EXPECT_EQ(grandchild->gradientStartTime, 3.0);
    EXPECT_EQ(child->getAttrInt("is-gradient-animated"), 1);

    ASSERT_EQ(set(v, "is-gradient-animated", "false"), "");
    for (const CView* view : views) EXPECT_FALSE(view->isGradientAnimated) << utf8(view->getName());
    EXPECT_EQ(grandchild->getAttrInt("is-gradient-animated"), 0);

    // A value that is not a bool counts as false.
    ASSERT_EQ(set(v, "is-gradient-animated", "true"), "");
    // The animation was switched on just before, so the flags can only be false if this value
    // really turned it off in the whole subtree.
    ASSERT_EQ(set(v, "is-gradient-animated", "maybe"), "");
    for (const CView* view : views) EXPECT_FALSE(view->isGradientAnimated) << utf8(view->getName());
}

}  // namespace
