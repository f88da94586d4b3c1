// The window bitmap: its mapping of a dirty rectangle to the image and the
// view, its copies into the headless frame, and real copies into an X11
// window read back with XGetImage (skipped without a display).
#include "Other/CLinearBitmapDC.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Blit.h"
#include "platform/XDrawLog.h"
#include "support/EnvScope.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

using qel::CBitmapRect;
using qel::CLinearBitmapDC;
using qel::CViewDrawGeometry;
using qel::platform::CHeadlessBlitTarget;
using qel::platform::CX11BlitTarget;

using qeltest::CEnvScope;

namespace {

// The field order is also the bitmap's byte order in memory: the grid and X11 tests memcpy this
// struct straight over a pixel, so it must stay four bytes, red first.
struct Rgba {
    uint8_t r, g, b, a;
};

// A pattern in which every pixel differs from its neighbours; alpha varies too, and is never shown.
Rgba patternAt(int32_t x, int32_t y) {
    // The casts keep the low eight bits, so large positions wrap instead of failing. At (4, 4) the
    // result is red 31, green 49, blue 17, alpha 8.
    return Rgba{static_cast<uint8_t>(x * 7 + 3), static_cast<uint8_t>(y * 11 + 5), static_cast<uint8_t>(x * y + 1),
                static_cast<uint8_t>(x + y)};
}

void fillPattern(CLinearBitmapDC& dc) {
    for (int32_t y = 0; y < dc.height; ++y)
        for (int32_t x = 0; x < dc.width; ++x) {
            const Rgba p = patternAt(x, y);
            // Rows advance by stride in bytes and columns by four bytes, so the helper does not
            // rely on stride being width x 4.
            uint8_t* d = dc.pixels + y * dc.stride + x * 4;
            d[0] = p.r;
            d[1] = p.g;
            d[2] = p.b;
            d[3] = p.a;
        }
}

// Leaves alpha out on purpose, as neither the frame nor the window shows it. The pattern at (4, 4)
// becomes 0x1F3111.
uint32_t rgbOf(const Rgba& p) { return (uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b; }

// Right and bottom edges are exclusive, so a rectangle with zero or negative width or height
// contains no point.
bool inside(const CBitmapRect& r, int32_t x, int32_t y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Checks that the frame holds the bitmap pixel (x - areaX, y - areaY) inside `drawn` and zero elsewhere.
void expectFrame(const CHeadlessBlitTarget& frame, const CBitmapRect& drawn, int32_t areaX, int32_t areaY) {
    for (int32_t y = 0; y < frame.height(); ++y)
        for (int32_t x = 0; x < frame.width(); ++x) {
            const uint32_t want = inside(drawn, x, y) ? rgbOf(patternAt(x - areaX, y - areaY)) : 0;
            // ASSERT_EQ in a void helper leaves only the helper: one call reports one wrong pixel
            // at most, and the calling test goes on.
            ASSERT_EQ(frame.pixel(x, y), want) << "at " << x << ", " << y;
        }
}

// Frames of blits laid out on a grid of equal cells, one blit at the top-left of each cell (the
// first cell's blit one pixel in), each blit from a bitmap of its own; the pixels differ per frame.
struct GridFrame {
    const char* name;
    // The width and height are those of one blit, not of the frame. A width of 0 selects a blit of
    // the whole window in blitGridFrame, which never looks at height in that case.
    int32_t columns, rows, width, height;
    // Shifts the colours of framePixel, so a pixel left over from an earlier frame can be told
    // from one just drawn.
    uint8_t seed;
};

// Small blits, the whole window (with a frame too large for what came before), small again.
constexpr GridFrame kGridFrames[] = {
    {"twelve blits", 4, 3, 9, 7, 1},
    {"the whole window", 1, 1, 0, 0, 2},
    {"forty-eight blits", 8, 6, 5, 5, 3},
};

// Red moves by 40 and green by 20 for each seed step, modulo 256. At (1, 1), seed 1 gives red 47,
// green 31, blue 2, and seed 2 gives 87, 51, 3.
Rgba framePixel(int32_t x, int32_t y, uint8_t seed) {
    return Rgba{static_cast<uint8_t>(x * 7 + seed * 40), static_cast<uint8_t>(y * 11 + seed * 20),
                static_cast<uint8_t>(x * y + seed), static_cast<uint8_t>(seed)};
}

// Blits `frame` to a window `width` x `height` through `blit` and marks its pixels in `shown` (0xRRGGBB,
// rows of `width`). A blit of the whole window where the frame's size is 0.
template <typename Blit>
void blitGridFrame(const GridFrame& frame, int32_t width, int32_t height, std::vector<uint32_t>& shown, Blit blit) {
    for (int32_t row = 0; row < frame.rows; ++row)
        for (int32_t column = 0; column < frame.columns; ++column) {
            const bool whole = frame.width == 0;
            const int32_t w = whole ? width : frame.width;
            const int32_t h = whole ? height : frame.height;
            // Integer division finds the cell's left edge: column 3 of 4 in a 64-pixel window
            // starts at 48, so the blit goes to 49. Each blit must fit the window, because `shown`
            // is indexed below without a bounds check.
            const int32_t x = whole ? 0 : column * width / frame.columns + 1;
            const int32_t y = whole ? 0 : row * height / frame.rows + 1;
            // The buffer lives for one pass of the loop, so the target has to be done reading it
            // when `blit` returns.
            std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w; ++i) {
                    // The colour depends on the position in the window, not in the blit, so a blit
                    // put in the wrong place shows up as wrong pixels.
                    const Rgba p = framePixel(x + i, y + j, frame.seed);
                    std::memcpy(&px[(static_cast<size_t>(j) * w + i) * 4], &p, 4);
                    // Pixels that no blit covers keep the value of earlier frames. `shown`
                    // therefore builds up the expected window over successive calls.
                    shown[static_cast<size_t>(y + j) * width + x + i] = rgbOf(p);
                }
            blit(px.data(), w * 4, w, h, x, y);
        }
}

}  // namespace

// ---- geometry ----

TEST(LinearBitmapDCGeometry, WidensToTheGridAndMapsToImageAndView) {
    // Left to bottom are the dirty edges after widening to the step and cutting to the area. The
    // source and view rectangles count y from the other end. In the first case 3..4 widens to
    // 2..4, the source y is 100 - 4 = 96, and the view y is 50 - 1 - 1 = 48 after halving.
    struct Case {
        const char* name;
        CBitmapRect area;
        int32_t imageHeight;
        int32_t step;
        double scale;
        CBitmapRect dirty;
        int32_t viewHeight;
        int32_t left, top, right, bottom;
        CBitmapRect source, view;
    };
    // The last case pins down the rounding of the view's y. Top and height are each 5 / 2 = 2.5,
    // rounded to 3, which gives 20 - 3 - 3 = 14. Rounding the bottom edge instead, 10 / 2 = 5,
    // would give 15.
    const Case cases[] = {
        {"scale 2, step 2", {0, 0, 100, 100}, 100, 2, 2.0, {3, 3, 1, 1}, 50, 2, 2, 4, 4, {2, 96, 2, 2}, {1, 48, 1, 1}},
        {"scale 1: view point is (left, H - bottom)",
         {0, 0, 100, 100},
         100,
         1,
         1.0,
         {10, 20, 30, 5},
         300,
         10,
         20,
         40,
         25,
         {10, 75, 30, 5},
         {10, 275, 30, 5}},
        {"cut to the area at an offset",
         {40, 20, 60, 30},
         30,
         1,
         1.0,
         {30, 10, 20, 100},
         80,
         40,
         20,
         50,
         50,
         {0, 0, 10, 30},
         {40, 30, 10, 30}},
        {"step 4 widens both ends",
         {0, 0, 64, 64},
         64,
         4,
         1.0,
         {5, 9, 6, 1},
         64,
         4,
         8,
         12,
         12,
         {4, 52, 8, 4},
         {4, 52, 8, 4}},
        {"negative positions widen outward",
         {-10, -10, 20, 20},
         20,
         4,
         1.0,
         {-7, -3, 2, 2},
         20,
         -8,
         -4,
         -4,
         0,
         {2, 10, 4, 4},
         {-8, 20, 4, 4}},
        {"step 0 counts as 1, scale 0 as 1.0",
         {0, 0, 10, 10},
         10,
         0,
         0.0,
         {3, 4, 2, 2},
         10,
         3,
         4,
         5,
         6,
         {3, 4, 2, 2},
         {3, 4, 2, 2}},
        {"halves round away from zero",
         {0, 0, 30, 30},
         30,
         1,
         2.0,
         {5, 5, 5, 5},
         20,
         5,
         5,
         10,
         10,
         {5, 20, 5, 5},
         {3, 14, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewDrawGeometry g;
        ASSERT_TRUE(CLinearBitmapDC::drawGeometry(c.area, c.imageHeight, c.step, c.scale, c.dirty, c.viewHeight, g));
        EXPECT_EQ(g.left, c.left);
        EXPECT_EQ(g.top, c.top);
        EXPECT_EQ(g.right, c.right);
        EXPECT_EQ(g.bottom, c.bottom);
        EXPECT_EQ(g.source.x, c.source.x);
        EXPECT_EQ(g.source.y, c.source.y);
        EXPECT_EQ(g.source.width, c.source.width);
        EXPECT_EQ(g.source.height, c.source.height);
        EXPECT_EQ(g.view.x, c.view.x);
        EXPECT_EQ(g.view.y, c.view.y);
        EXPECT_EQ(g.view.width, c.view.width);
        EXPECT_EQ(g.view.height, c.view.height);
    }
}

TEST(LinearBitmapDCGeometry, NoOverlapGivesNothing) {
    const CBitmapRect area{10, 10, 20, 20};
    // The area spans 10 to 30 both ways. The first three rectangles only touch an edge, and the
    // last two are empty. With step 4 each would reach into the area if it were widened first (a
    // right edge of 10 would become 12), so the overlap has to be judged on the dirty rectangle as
    // given.
    const CBitmapRect misses[] = {{0, 0, 10, 50}, {30, 10, 5, 5}, {10, 30, 5, 5}, {15, 15, 0, 4}, {15, 15, 4, -1}};
    for (const CBitmapRect& dirty : misses) {
        CViewDrawGeometry g;
        EXPECT_FALSE(CLinearBitmapDC::drawGeometry(area, 20, 4, 1.0, dirty, 100, g))
            << dirty.x << ", " << dirty.y << ", " << dirty.width << ", " << dirty.height;
    }
    CViewDrawGeometry g;
    // An area without width gives nothing either, even though the dirty rectangle starts at the
    // same corner.
    EXPECT_FALSE(CLinearBitmapDC::drawGeometry(CBitmapRect{0, 0, 0, 10}, 10, 1, 1.0, CBitmapRect{0, 0, 5, 5}, 10, g));
}

// ---- create ----

TEST(LinearBitmapDC, CreateKeepsTheSameSizeAndZeroesNewPixels) {
    CLinearBitmapDC dc;
    EXPECT_EQ(dc.scale, 1.0);
    EXPECT_EQ(dc.step, 1);
    // A null result from create means success in these tests; the state of the bitmap is checked
    // separately.
    ASSERT_EQ(dc.create(8, 4, false), nullptr);
    ASSERT_NE(dc.pixels, nullptr);
    EXPECT_EQ(dc.stride, 32);
    for (int32_t i = 0; i < dc.stride * dc.height; ++i) ASSERT_EQ(dc.pixels[i], 0) << i;
    dc.pixels[5] = 77;
    // Comparing the address as well as the marked byte shows that the second create keeps the
    // buffer itself, even with a different last argument.
    const uint8_t* before = dc.pixels;
    ASSERT_EQ(dc.create(8, 4, true), nullptr);
    EXPECT_EQ(dc.pixels, before);
    EXPECT_EQ(dc.pixels[5], 77);

    // A different size discards the marker: all 60 bytes must read zero again. The stride of 12 is
    // exactly 3 x 4, with no row padding.
    ASSERT_EQ(dc.create(3, 5, false), nullptr);
    EXPECT_EQ(dc.width, 3);
    EXPECT_EQ(dc.height, 5);
    EXPECT_EQ(dc.stride, 12);
    for (int32_t i = 0; i < dc.stride * dc.height; ++i) ASSERT_EQ(dc.pixels[i], 0) << i;

    // One zero dimension empties the whole bitmap: the height becomes 0 too, although 5 was asked
    // for, and the call still counts as a success.
    ASSERT_EQ(dc.create(0, 5, false), nullptr);
    EXPECT_EQ(dc.pixels, nullptr);
    EXPECT_EQ(dc.width, 0);
    EXPECT_EQ(dc.height, 0);

    ASSERT_EQ(dc.create(2, 2, false), nullptr);
    dc.releaseImage();
    EXPECT_EQ(dc.pixels, nullptr);
    EXPECT_EQ(dc.width, 0);
    EXPECT_EQ(dc.stride, 0);
}

// ---- drawing into the headless frame ----

class LinearBitmapDCDraw : public ::testing::Test {
protected:
    // Puts a patterned bitmap at `area` and connects it to the frame. Step and scale keep their
    // defaults of 1 and 1.0, so a test that needs others sets them after this call. A failed
    // ASSERT here leaves only this helper, not the test.
    void make(int32_t width, int32_t height, CBitmapRect area) {
        ASSERT_EQ(dc.create(width, height, false), nullptr);
        fillPattern(dc);
        dc.area = area;
        dc.target = &frame;
    }

    // Declared before dc, which keeps a raw pointer to it: members are destroyed in reverse order,
    // so the frame outlives that pointer.
    CHeadlessBlitTarget frame{40, 30};
    CLinearBitmapDC dc;
};

TEST_F(LinearBitmapDCDraw, CopiesTheWidenedDirtyPartSwizzled) {
    make(40, 30, CBitmapRect{0, 0, 40, 30});
    dc.step = 4;
    // With step 4, columns 5..8 widen to 4..8 and rows 6..13 to 4..16, which is the 4 x 12
    // rectangle expected below.
    dc.drawToView(CBitmapRect{5, 6, 3, 7});
    EXPECT_EQ(frame.blitCount(), 1);
    expectFrame(frame, CBitmapRect{4, 4, 4, 12}, 0, 0);
    // Bytes blue, green, red, 0: the bitmap's alpha is not shown.
    const uint8_t* p = frame.frame() + (4 * 40 + 4) * 4;
    const Rgba want = patternAt(4, 4);
    EXPECT_EQ(p[0], want.b);
    EXPECT_EQ(p[1], want.g);
    EXPECT_EQ(p[2], want.r);
    EXPECT_EQ(p[3], 0);
}

TEST_F(LinearBitmapDCDraw, ScaleDoesNotScaleThePixels) {
    make(40, 30, CBitmapRect{0, 0, 40, 30});
    dc.scale = 2.0;
    dc.step = 2;
    // Step 2 widens 3..4 to 2..4 in both directions. The copy lands at (2, 2) with its full 2 x 2
    // pixels; scale 2 neither halves its size nor moves it.
    dc.drawToView(CBitmapRect{3, 3, 1, 1});
    expectFrame(frame, CBitmapRect{2, 2, 2, 2}, 0, 0);
}

TEST_F(LinearBitmapDCDraw, ClipsToTheBitmapAndTheWindow) {
    // A bitmap at (30, 20) of a 40 x 30 window reaches 10 pixels past its right and bottom edges.
    make(20, 20, CBitmapRect{30, 20, 20, 20});
    dc.drawToView(CBitmapRect{0, 0, 100, 100});
    expectFrame(frame, CBitmapRect{30, 20, 10, 10}, 30, 20);
}

TEST_F(LinearBitmapDCDraw, TheGridIsCutAtTheBitmapsEdge) {
    make(5, 5, CBitmapRect{2, 3, 5, 5});
    dc.step = 4;
    dc.drawToView(CBitmapRect{6, 7, 1, 1});
    // Widened to (4, 4)-(8, 8), of which only the bitmap's pixels (2, 3)-(7, 8) are drawn.
    expectFrame(frame, CBitmapRect{4, 4, 3, 4}, 2, 3);
}

TEST_F(LinearBitmapDCDraw, NothingIsDrawnWithoutTargetPixelsOrOverlap) {
    make(10, 10, CBitmapRect{0, 0, 10, 10});
    // This rectangle begins just past the bitmap's right edge and the next one has no width. The
    // blit count of 0 shows that the target is not even called for them.
    dc.drawToView(CBitmapRect{10, 0, 5, 5});
    dc.drawToView(CBitmapRect{2, 2, 0, 3});
    EXPECT_EQ(frame.blitCount(), 0);
    dc.target = nullptr;
    dc.drawToView(CBitmapRect{0, 0, 10, 10});
    // The target is put back before the pixels are released, so the missing pixels are the only
    // reason left for drawing nothing.
    dc.target = &frame;
    dc.releaseImage();
    dc.drawToView(CBitmapRect{0, 0, 10, 10});
    EXPECT_EQ(frame.blitCount(), 0);
    expectFrame(frame, CBitmapRect{}, 0, 0);
}

TEST(HeadlessBlitTarget, ChecksTheSourceAndClipsNegativePositions) {
    CHeadlessBlitTarget frame(4, 3);
    const uint8_t px[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_FALSE(frame.blit(nullptr, 8, 2, 2, 0, 0));
    // Two pixels need 8 bytes a row, so a stride of 7 is refused.
    EXPECT_FALSE(frame.blit(px, 7, 2, 2, 0, 0));
    EXPECT_FALSE(frame.blit(px, 8, -1, 2, 0, 0));
    // An empty blit succeeds even with a null source and no stride, unlike the null source with a
    // real size above.
    EXPECT_TRUE(frame.blit(nullptr, 0, 0, 0, 0, 0));
    EXPECT_TRUE(frame.blit(px, 8, 2, 2, 4, 0));  // beside the frame
    expectFrame(frame, CBitmapRect{}, 0, 0);

    // Only source column 1 falls inside, at x = 0, and source row 1 would land on y = 3, below the
    // frame. That leaves one pixel, bytes 5, 6, 7, at (0, 2).
    EXPECT_TRUE(frame.blit(px, 8, 2, 2, -1, 2));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(frame.pixel(x, y), x == 0 && y == 2 ? 0x050607u : 0u) << x << y;
    // All six calls count, including the three refused ones and the two that had nothing to draw.
    EXPECT_EQ(frame.blitCount(), 6);
}

TEST(HeadlessBlitTarget, AFrameShowsWholeAtItsEnd) {
    constexpr int32_t kWidth = 64, kHeight = 48;
    CHeadlessBlitTarget target(kWidth, kHeight);
    std::vector<uint32_t> shown(kWidth * kHeight, 0);
    for (const GridFrame& f : kGridFrames) {
        SCOPED_TRACE(f.name);
        // Copied before the blits because blitGridFrame updates `shown` as it goes; this copy is
        // what must still be visible until endFrame.
        const std::vector<uint32_t> before = shown;
        target.beginFrame();
        blitGridFrame(f, kWidth, kHeight, shown,
                      [&](const uint8_t* px, int32_t stride, int32_t w, int32_t h, int32_t x, int32_t y) {
                          EXPECT_TRUE(target.blit(px, stride, w, h, x, y));
                      });
        auto expectShown = [&](const std::vector<uint32_t>& want, const char* when) {
            // Stops after five wrong pixels so that a frame that fails everywhere does not flood
            // the output.
            int bad = 0;
            for (int32_t y = 0; y < kHeight && bad < 5; ++y)
                for (int32_t x = 0; x < kWidth && bad < 5; ++x)
                    if (target.pixel(x, y) != want[y * kWidth + x]) {
                        ADD_FAILURE() << when << " the frame's end, at " << x << ", " << y;
                        ++bad;
                    }
        };
        // Nothing shows before the frame's end, all of it after.
        expectShown(before, "before");
        EXPECT_TRUE(target.endFrame());
        expectShown(shown, "after");
    }
}

// ---- X11 ----

namespace {

// One connection held for the whole run: a server that lost its last client resets, and refuses
// connections while it does.
Display* testDisplay() {
    // Opened on the first call and deliberately not closed. A null result is kept as well, so
    // without a display every later caller gets null and skips.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Gives the position of the lowest set bit: 0xff0000 yields 16. The test for zero keeps an empty
// mask from looping without end and yields 0.
int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask && !((mask >> shift) & 1)) ++shift;
    return shift;
}

struct X11Case {
    int depth;
    // What the test asks of the target, not what it gets; shmExpected works out whether shared
    // memory can really be used.
    bool shm;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as X11Case.
void PrintTo(const X11Case& c, std::ostream* os) { *os << c.depth << "-bit, " << (c.shm ? "MIT-SHM" : "XPutImage"); }

std::string caseName(const ::testing::TestParamInfo<X11Case>& info) {
    // Test name suffixes must be unique and free of characters such as spaces or dashes, so this
    // differs from the PrintTo text: Depth24Shm, for example.
    return "Depth" + std::to_string(info.param.depth) + (info.param.shm ? "Shm" : "PutImage");
}

}  // namespace

// A mapped top-level window, black, on the test's connection.
class X11Blit : public ::testing::TestWithParam<X11Case> {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override {
        m_display = testDisplay();
        // A skip in SetUp keeps the test body from running, but TearDown still runs and has to
        // cope with whatever was not created yet.
        if (!m_display) GTEST_SKIP() << "no X display";
        const int screen = DefaultScreen(m_display);
        if (!XMatchVisualInfo(m_display, screen, GetParam().depth, TrueColor, &m_visual))
            GTEST_SKIP() << "no " << GetParam().depth << "-bit TrueColor visual";
        const Window root = RootWindow(m_display, screen);
        XSetWindowAttributes attributes{};
        // A window whose visual or depth differs from its parent's needs its own colormap and an
        // explicit border pixel. With the inherited defaults the server answers BadMatch, which
        // matters for the 32-bit cases.
        attributes.colormap = XCreateColormap(m_display, root, m_visual.visual, AllocNone);
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.event_mask = StructureNotifyMask;
        m_colormap = attributes.colormap;
        m_window = XCreateWindow(m_display, root, 0, 0, kWidth, kHeight, 0, m_visual.depth, InputOutput,
                                 m_visual.visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
        XMapWindow(m_display, m_window);
        XEvent event;
        // Waits until the window is really mapped. What is drawn into an unmapped window is lost,
        // and XGetImage fails on one. The event arrives only because StructureNotifyMask was
        // selected at creation.
        do XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSync(m_display, False);
    }

    void TearDown() override {
        if (!m_display) return;
        // The window is 0 when SetUp skipped early or when a test destroyed it itself.
        if (m_window) XDestroyWindow(m_display, m_window);
        if (m_colormap) XFreeColormap(m_display, m_colormap);
        XSync(m_display, False);
    }

    // Reports the error text on failure but still returns the null pointer, so each caller has to
    // assert on the result before using it.
    std::unique_ptr<CX11BlitTarget> makeTarget() {
        std::string error;
        auto target = CX11BlitTarget::create(m_window, GetParam().shm, error);
        EXPECT_TRUE(target) << error;
        return target;
    }

    // Reads the window back and checks that (x, y) shows expected(x, y), an 0xRRGGBB value, and
    // that the bits beyond the colour masks are all set (opaque on a 32-bit visual).
    template <typename Expected>
    void expectWindow(Expected expected) {
        XImage* image = XGetImage(m_display, m_window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        const unsigned long masks = m_visual.red_mask | m_visual.green_mask | m_visual.blue_mask;
        // Depth 32 is handled apart because shifting 1ul by 32 is undefined where unsigned long
        // has 32 bits. Depth 24 gives 0xffffff.
        const unsigned long all = m_visual.depth >= 32 ? 0xfffffffful : ((1ul << m_visual.depth) - 1);
        int bad = 0;
        for (int y = 0; y < kHeight && bad < 5; ++y)
            for (int x = 0; x < kWidth && bad < 5; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                // Each channel is moved down by its own mask and then placed as 0xRRGGBB, so the
                // visual's channel order does not matter. This relies on masks eight bits wide.
                const uint32_t rgb =
                    static_cast<uint32_t>(((p & m_visual.red_mask) >> maskShift(m_visual.red_mask)) << 16) |
                    static_cast<uint32_t>(((p & m_visual.green_mask) >> maskShift(m_visual.green_mask)) << 8) |
                    static_cast<uint32_t>((p & m_visual.blue_mask) >> maskShift(m_visual.blue_mask));
                const uint32_t want = expected(x, y);
                if (rgb != want) {
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << rgb << " instead of " << want;
                    ++bad;
                }
                // Pixels expected to be 0 are exempt, because the untouched background is pixel
                // value 0 with its extra bits clear. With 8-bit masks, a drawn pixel at depth 32
                // must have 0xff000000 set, while at depth 24 no extra bits remain to check.
                if (want != 0 && (p & all & ~masks) != (all & ~masks)) {
                    ADD_FAILURE() << "at " << x << ", " << y << ": extra bits of " << std::hex << p << " not set";
                    ++bad;
                }
            }
        XDestroyImage(image);
    }

    bool shmExpected() {
        const char* name = DisplayString(m_display);
        // Shared memory works only on the server's own machine, so the extension being present is
        // not enough. Names such as ":0" or "unix:0" count as local, and one with a host in front
        // does not.
        const bool local = name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
        return GetParam().shm && local && XShmQueryExtension(m_display);
    }

    Display* m_display = nullptr;
    XVisualInfo m_visual{};
    Colormap m_colormap = 0;
    Window m_window = 0;
};

TEST_P(X11Blit, DirtyPartThenWholeBitmapReadBack) {
    auto target = makeTarget();
    ASSERT_TRUE(target);
    CLinearBitmapDC dc;
    ASSERT_EQ(dc.create(kWidth, kHeight, false), nullptr);
    fillPattern(dc);
    dc.area = CBitmapRect{0, 0, kWidth, kHeight};
    dc.target = target.get();

    // The area starts at the window's origin and the step is still 1, so this rectangle is neither
    // moved nor widened and can be compared directly.
    const CBitmapRect drawn{5, 7, 20, 9};
    dc.drawToView(drawn);
    expectWindow([&](int x, int y) { return inside(drawn, x, y) ? rgbOf(patternAt(x, y)) : 0u; });
    EXPECT_EQ(target->usesShm(), shmExpected());

    // A larger copy (a new segment with MIT-SHM).
    dc.drawToView(CBitmapRect{0, 0, kWidth, kHeight});
    expectWindow([&](int x, int y) { return rgbOf(patternAt(x, y)); });
    EXPECT_EQ(target->usesShm(), shmExpected());
}

TEST_P(X11Blit, CopiesReachingPastTheWindowAreClipped) {
    auto target = makeTarget();
    ASSERT_TRUE(target);
    std::vector<uint8_t> px(10 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) {
            const Rgba p = patternAt(x, y);
            std::memcpy(&px[(y * 10 + x) * 4], &p, 4);
        }
    // Three columns left of the window and twelve rows below it are cut.
    ASSERT_TRUE(target->blit(px.data(), 40, 10, 20, -3, kHeight - 8));
    // Window column 0 shows source column 3, and row 40 (48 - 8) shows source row 0, so pixel (0,
    // 40) must equal the pattern at (3, 0). Everything else stays black.
    expectWindow(
        [&](int x, int y) { return x < 7 && y >= kHeight - 8 ? rgbOf(patternAt(x + 3, y - (kHeight - 8))) : 0u; });
    // One byte less than the 40 that ten pixels need makes the call fail.
    EXPECT_FALSE(target->blit(px.data(), 39, 10, 20, 0, 0));
}

TEST_P(X11Blit, AWindowGoneMakesTheCopyFail) {
    auto target = makeTarget();
    ASSERT_TRUE(target);
    XDestroyWindow(m_display, m_window);
    // Makes sure the server has carried out the destruction before the target tries to copy;
    // otherwise the request could still sit in this connection's buffer.
    XSync(m_display, False);
    // Keeps TearDown from destroying the window a second time.
    m_window = 0;
    const uint8_t px[4] = {1, 2, 3, 4};
    // The failure has to come back as a return value. Xlib's default error handler would end the
    // whole test process instead.
    EXPECT_FALSE(target->blit(px, 4, 1, 1, 0, 0));
}

// Each frame of many blits reaches the window in one request of all the server runs, so no other
// client (a screenshot, a compositor) can find part of it there; the window then shows every blit.
TEST_P(X11Blit, EachFrameReachesTheWindowInOneRequest) {
    auto target = makeTarget();
    ASSERT_TRUE(target);
    qeltest::CXDrawLog log;
    std::string error;
    ASSERT_TRUE(log.start(DisplayString(m_display), m_window, error)) << error;
    // Starts at zero to match the window's black background, and carries over from frame to frame
    // as the window's contents do.
    std::vector<uint32_t> shown(kWidth * kHeight, 0);
    for (const GridFrame& f : kGridFrames) {
        SCOPED_TRACE(f.name);
        target->beginFrame();
        blitGridFrame(f, kWidth, kHeight, shown,
                      [&](const uint8_t* px, int32_t stride, int32_t w, int32_t h, int32_t x, int32_t y) {
                          EXPECT_TRUE(target->blit(px, stride, w, h, x, y));
                      });
        std::vector<qeltest::CXDrawLog::CRequest> drawn;
        // Taken before endFrame: at this point the blits must not have touched the window at all,
        // however many there were.
        ASSERT_TRUE(log.take(&drawn));
        EXPECT_TRUE(drawn.empty()) << "drawn into the window before the frame's end:"
                                   << qeltest::CXDrawLog::names(drawn);
        ASSERT_TRUE(target->endFrame());
        ASSERT_TRUE(log.take(&drawn));
        EXPECT_EQ(drawn.size(), 1u) << "requests drawing into the window:" << qeltest::CXDrawLog::names(drawn);
        // One request alone would not prove that it carried everything, so the pixels are read
        // back too, including those left by earlier frames.
        expectWindow([&](int x, int y) { return shown[y * kWidth + x]; });
    }
    EXPECT_EQ(target->usesShm(), shmExpected());
}

// Both depths run with and without shared memory. A depth the server has no TrueColor visual for
// is skipped in SetUp, not failed.
INSTANTIATE_TEST_SUITE_P(Visuals, X11Blit,
                         ::testing::Values(X11Case{24, false}, X11Case{24, true}, X11Case{32, false},
                                           X11Case{32, true}),
                         caseName);

TEST(X11BlitTarget, CreateFailsWithAnError) {
    std::string error;
    EXPECT_FALSE(CX11BlitTarget::create(0, true, error));
    EXPECT_EQ(error, "No window 0x0");
    {
        CEnvScope display("DISPLAY", nullptr);
        // Cleared so that the next comparison cannot pass on text left by the previous call.
        error.clear();
        EXPECT_FALSE(CX11BlitTarget::create(0x400001, true, error));
        EXPECT_EQ(error, "No X display: DISPLAY is not set");
    }
    // The checks above need no server and so run everywhere; only the lookup of a missing window
    // does.
    if (!testDisplay()) GTEST_SKIP() << "no X display";
    error.clear();
    // Ids of windows that do not exist (the server hands out ids well below this).
    EXPECT_FALSE(CX11BlitTarget::create(0x7ffffff0, true, error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves any text after the id open.
    EXPECT_EQ(error.rfind("No window 0x7ffffff0", 0), 0u) << error;
}
