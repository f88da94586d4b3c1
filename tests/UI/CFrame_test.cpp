// Frames: the nine-piece layout with shared-out corners, alignment and tiling
// of the pieces, the caption gap, fixed frames, the centre fill and texture,
// corners only, the flat panel, state ranges and the second layer colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CFrame.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// Ramp entry of the centre fill: the flags of frame 5's first layer.
constexpr int32_t kShade = 40;

// One frame of a test image set: a single 8-bit layer of w x h pixels, opaque
// where `mask` is non-zero (everywhere when it is empty).
struct FrameSpec {
    int32_t frame;
    int32_t w, h;
    int32_t colorSlot;
    std::vector<uint8_t> mask;
    int32_t flags = 0;
};

void addFrame(CImageSet& set, const FrameSpec& s, int32_t offset = 0) {
    std::vector<uint8_t> px = s.mask;
    if (px.empty()) px.assign(static_cast<size_t>(s.w) * s.h, 255);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(s.colorSlot, px.data(), s.w, s.h, 8, 0.0, -1.0, 0, 0, 0, 0, s.flags, 1, false, 0, 255);
    CImage* image = new CImage(&set);
    image->layers.add(layer);
    set.setImage(s.frame + offset, image);
}

// Corners of colour slot 0, edges of slot 1 with patterns that show the
// tiling phase, the texture of slot 2. Left 3 / right 2 / top 2 / bottom 1
// pixels, with smaller corners aligned inside those.
const std::vector<FrameSpec>& defaultFrames() {
    static const std::vector<FrameSpec> frames = {
        {6, 3, 2, 0, {}},                // top-left
        {7, 2, 1, 0, {}},                // top-right: top-aligned in a row of 2
        {4, 2, 1, 0, {}},                // bottom-left: left-aligned in a column of 3
        {5, 1, 1, 0, {}, kShade},        // bottom-right: right-aligned in a column of 2
        {3, 2, 2, 1, {255, 0, 255, 0}},  // top edge: every second column
        {0, 2, 1, 1, {0, 255}},          // bottom edge: the other columns
        {1, 1, 2, 1, {255, 0}},          // left edge: every second row
        {2, 1, 1, 1, {}},                // right edge: right-aligned
        {8, 2, 1, 2, {255, 0}},          // texture: every second column
    };
    return frames;
}

struct FrameRgb {
    int r, g, b;
    bool operator==(const FrameRgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

FrameRgb rampRgb(const CColorRamp* ramp, int32_t index) {
    const uint8_t* p = rampColor(ramp, index);
    return {p[0], p[1], p[2]};
}

using AttrList = std::vector<std::pair<const char*, const char*>>;

// The palette colours "F" (corners, fill), "FEdge", "FTex", "Other" and "Half"
// (half opaque) and a frame image set; frames are made by frame() with the class
// template's defaults ("has-borders" and "has-center" true), colour "F" and
// colour slots "|Edge|Tex".
class FrameTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "F", "ff0000"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "FEdge", "00ff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "FTex", "0000ff"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "Other", "ffff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "Half", "ff0000", {{"opacity", "0.5"}}), "");
        ASSERT_EQ(activatePalette(palette), "");
        for (const FrameSpec& s : defaultFrames()) addFrame(frames, s);
        pool = static_cast<CView*>(top)->windowSharedData;
        ASSERT_NE(pool, nullptr);
        // The legend must tell every colour apart.
        legend = {
            {'C', rampRgb(color("F"), 255)},    {'E', rampRgb(color("FEdge"), 255)}, {'T', rampRgb(color("FTex"), 255)},
            {'f', rampRgb(color("F"), kShade)}, {'O', rampRgb(color("Other"), 255)},
        };
        for (size_t i = 0; i < legend.size(); ++i)
            for (size_t j = i + 1; j < legend.size(); ++j)
                ASSERT_FALSE(legend[i].second == legend[j].second) << legend[i].first << legend[j].first;
    }

    CColorRamp* color(const char* name) const { return palette->findColor(CString(name), 0.0); }

    CFrame* frame(const char* name, const AttrList& extra = {}, const char* tag = "ui:frame-base") {
        CAttrMap map;
        const AttrList defaults = {
            {"color", "F"}, {"color-slots", ".|Edge|Tex"}, {"has-borders", "true"}, {"has-center", "true"}};
        for (const auto& a : defaults) map.setText(a.first, a.second);
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString(tag), CString(name), false, &map)), "");
        CFrame* f = dynamic_cast<CFrame*>(c);
        if (f) f->imageSet = &frames;
        return f;
    }

    // Total and clip rectangle of the view, as the layout engine hands them over.
    static void place(CView* view, const CViewRect& total, const CViewRect& clip) {
        view->area->totalRect = total;
        view->area->clipRect = clip;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(total, clip)), "");
    }
    static void place(CView* view, const CViewRect& r) { place(view, r, r); }

    // One frame's painting as the renderer does it: the preparation, then
    // the view drawn into sectors of `sectorWidth` columns covering w x h
    // window pixels. One character per pixel: '.' untouched, a legend
    // letter, '?' anything else.
    std::vector<std::string> render(CFrame* f, int32_t w, int32_t h, int32_t sectorWidth = 0) {
        f->prepareDrawStates();
        f->drawThisFrame = f->prepareDraw();
        CLinearBitmap canvas;
        EXPECT_EQ(takeAll(canvas.create(w, h, true)), "");
        if (f->drawThisFrame) {
            if (sectorWidth <= 0) sectorWidth = w;
            for (int32_t x0 = 0; x0 < w; x0 += sectorWidth) {
                const int32_t sw = std::min(sectorWidth, w - x0);
                CLinearBitmap part;
                EXPECT_EQ(takeAll(part.create(sw, h, true)), "");
                CRenderSector sector;
                sector.target = &part;
                sector.originX = x0;
                sector.bitmapWidth = sw;
                sector.bitmapHeight = h;
                sector.clip = {0, 0, sw, h};
                f->drawView(&sector);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < sw; ++x) pixel(canvas, x0 + x, y) = pixel(part, x, y);
            }
        }
        std::vector<std::string> rows;
        for (int32_t y = 0; y < h; ++y) {
            std::string row;
            for (int32_t x = 0; x < w; ++x) row += classify(pixel(canvas, x, y));
            rows.push_back(row);
        }
        return rows;
    }

    static uint32_t& pixel(CLinearBitmap& b, int32_t x, int32_t y) {
        return reinterpret_cast<uint32_t*>(b.pixels + static_cast<size_t>(y) * b.stride)[x];
    }
    char classify(uint32_t p) const {
        if (p == 0) return '.';
        const FrameRgb c{static_cast<int>(p & 0xff), static_cast<int>((p >> 8) & 0xff),
                         static_cast<int>((p >> 16) & 0xff)};
        for (const auto& l : legend)
            if (l.second == c) return l.first;
        return '?';
    }

    // A piece's clip rectangle as requested, relative to the view: x, y, w, h.
    static std::vector<int32_t> pieceRect(CFrame* f, int32_t column, int32_t row) {
        const CViewClipRect* r = f->clipRects[f->pieceAreas[column][row]];
        const int32_t ox = CViewClipRect::toPixel(f->area->totalRect.x);
        const int32_t oy = CViewClipRect::toPixel(f->area->totalRect.y);
        return {r->requestedX - ox, r->requestedY - oy, r->requestedWidth, r->requestedHeight};
    }

    CImageSet frames;
    CWindowSharedData* pool = nullptr;
    std::vector<std::pair<char, FrameRgb>> legend;
};

using Picture = std::vector<std::string>;

// --- the nine pieces

TEST_F(FrameTest, PiecesAreLaidOutAlignedAndTiled) {
    CFrame* f = frame("f");
    ASSERT_NE(f, nullptr);
    place(f, {0, 0, 10, 6});
    const Picture expected = {
        "CCCE.E.ECC",  // top edge from x 3 on, every second column; top-right is one row high
        "CCCE.E.E..",  //
        "E..fffff.E",  // left edge every second row from the top; right edge right-aligned
        "...fffff.E",  //
        "E..fffff.E",  //
        "CC..E.E..C",  // bottom-left left-aligned, bottom-right right-aligned
    };
    EXPECT_EQ(render(f, 10, 6), expected);
    // Sectors split across the pieces keep the tiling phase.
    EXPECT_EQ(render(f, 10, 6, 4), expected);
    EXPECT_EQ(render(f, 10, 6, 1), expected);
}

TEST_F(FrameTest, FrameAwayFromTheWindowOriginDrawsTheSamePieces) {
    CFrame* f = frame("f");
    place(f, {3, 1, 10, 6});
    const Picture expected = {
        ".............", "...CCCE.E.ECC", "...CCCE.E.E..", "...E..fffff.E",
        "......fffff.E", "...E..fffff.E", "...CC..E.E..C",
    };
    EXPECT_EQ(render(f, 13, 7, 5), expected);
}

TEST_F(FrameTest, LargerCornerOfEachSideCountsAndShortageIsShared) {
    struct Case {
        const char* what;
        int32_t topLeft[2], topRight[2], bottomLeft[2], bottomRight[2];  // width, height
        CViewRect view;
        std::vector<int32_t> columns;  // widths of left, middle, right
        std::vector<int32_t> rows;     // heights of top, middle, bottom
    };
    const Case cases[] = {
        {"roomy", {3, 2}, {2, 1}, {2, 1}, {1, 1}, {0, 0, 10, 6}, {3, 5, 2}, {2, 3, 1}},
        {"other corners larger", {1, 1}, {1, 3}, {4, 1}, {2, 2}, {0, 0, 10, 8}, {4, 4, 2}, {3, 3, 2}},
        {"too narrow", {8, 2}, {6, 2}, {8, 2}, {6, 2}, {0, 0, 10, 6}, {6, 0, 4}, {2, 2, 2}},
        {"as wide as the corners", {4, 1}, {6, 1}, {4, 1}, {6, 1}, {0, 0, 10, 6}, {4, 0, 6}, {1, 4, 1}},
        // 2.5 and 3.5 on the pixel grid
        {"too low, odd excess", {2, 3}, {2, 3}, {2, 4}, {2, 4}, {0, 0, 10, 6}, {2, 6, 2}, {3, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageSet set;
        addFrame(set, {6, c.topLeft[0], c.topLeft[1], 0, {}});
        addFrame(set, {7, c.topRight[0], c.topRight[1], 0, {}});
        addFrame(set, {4, c.bottomLeft[0], c.bottomLeft[1], 0, {}});
        addFrame(set, {5, c.bottomRight[0], c.bottomRight[1], 0, {}});
        CFrame* f = frame("f");
        f->imageSet = &set;
        place(f, c.view);
        EXPECT_TRUE(f->prepareDraw());
        EXPECT_TRUE(f->isLayoutValid);
        for (int32_t col = 0; col < 3; ++col) EXPECT_EQ(pieceRect(f, col, CFrame::kTop)[2], c.columns[col]) << col;
        for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(pieceRect(f, CFrame::kLeft, row)[3], c.rows[row]) << row;
        f->destroy();
    }
}

TEST_F(FrameTest, FrameAsWideAsItsCornersDrawsNoMiddleColumn) {
    addFrame(frames, {6, 8, 2, 0, {}});
    addFrame(frames, {4, 8, 1, 0, {}});
    CFrame* f = frame("f");
    place(f, {0, 0, 10, 5});
    const Picture expected = {
        "CCCCCCCCCC", "CCCCCCCC..", "E........E", ".........E", "CCCCCCCC.C",
    };
    EXPECT_EQ(render(f, 10, 5), expected);
}

// --- options

TEST_F(FrameTest, OptionsChooseWhatIsDrawn) {
    struct Case {
        const char* what;
        AttrList attrs;
        Picture expected;
    };
    const Case cases[] = {
        {"no centre",
         {{"has-center", "false"}},
         {"CCCE.E.ECC", "CCCE.E.E..", "E........E", ".........E", "E........E", "CC..E.E..C"}},
        {"corners only, centre still filled",
         {{"has-corners-only", "true"}},
         {"CCC.....CC", "CCC.......", "...fffff..", "...fffff..", "...fffff..", "CC.......C"}},
        {"corners only without borders",
         {{"has-corners-only", "true"}, {"has-borders", "false"}, {"has-center", "false"}},
         {"CCC.....CC", "CCC.......", "..........", "..........", "..........", "CC.......C"}},
        {"texture instead of the fill (none behind its holes)",
         {{"is-textured-background", "true"}},
         {"CCCE.E.ECC", "CCCE.E.E..", "E..T.T.T.E", "...T.T.T.E", "E..T.T.T.E", "CC..E.E..C"}},
        {"flat panel",
         {{"has-borders", "false"}},
         {"ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff"}},
        {"flat panel ignores has-center",
         {{"has-borders", "false"}, {"has-center", "false"}},
         {"ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff", "ffffffffff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrame* f = frame("f", c.attrs);
        ASSERT_NE(f, nullptr);
        place(f, {0, 0, 10, 6});
        EXPECT_EQ(render(f, 10, 6), c.expected);
        f->destroy();
    }
}

TEST_F(FrameTest, MissingAttributesReadAsFalse) {
    CAttrMap none;
    CObject* c = nullptr;
    ASSERT_EQ(takeAll(top->createChild(&c, CString("ui:frame-base"), CString("bare"), false, &none)), "");
    CFrame* f = dynamic_cast<CFrame*>(c);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->hasBorders);
    EXPECT_FALSE(f->hasCenter);
    EXPECT_EQ(f->pieceAreas[0][0], 0);
    EXPECT_EQ(f->clipRects.count(), 2);
}

TEST_F(FrameTest, FlatPanelWithoutFillColourIsNotDrawn) {
    frames.setImage(5, new CImage(&frames));
    CFrame* f = frame("f", {{"has-borders", "false"}});
    place(f, {0, 0, 4, 2});
    EXPECT_EQ(render(f, 4, 2), (Picture{"....", "...."}));
    EXPECT_FALSE(f->drawThisFrame);
}

TEST_F(FrameTest, ShadowIsAFrameToo) {
    CFrame* f = frame("s", {}, "ui:shadow");
    ASSERT_NE(f, nullptr);
    place(f, {0, 0, 10, 6});
    EXPECT_EQ(render(f, 10, 6)[0], "CCCE.E.ECC");
}

TEST_F(FrameTest, BorderOptionsAreReadOnlyByInit) {
    CFrame* f = frame("f");
    place(f, {0, 0, 10, 6});
    ASSERT_EQ(set(f, "has-borders", "false"), "");
    ASSERT_EQ(set(f, "is-textured-background", "true"), "");
    EXPECT_TRUE(f->hasBorders);
    EXPECT_FALSE(f->isTexturedBackground);
    EXPECT_EQ(render(f, 10, 6)[2], "E..fffff.E");
}

TEST_F(FrameTest, MissingFramesAndTinyViewsDrawNothing) {
    // Without corners nothing is laid out; without an image set the same.
    CImageSet edgesOnly;
    addFrame(edgesOnly, {3, 1, 1, 1, {}});
    CFrame* f = frame("f");
    f->imageSet = &edgesOnly;
    place(f, {0, 0, 6, 4});
    EXPECT_EQ(render(f, 6, 4), (Picture{"......", "......", "......", "......"}));
    EXPECT_TRUE(f->drawThisFrame);
    EXPECT_FALSE(f->isLayoutValid);
    f->imageSet = nullptr;
    place(f, {0, 0, 6, 5});
    EXPECT_EQ(render(f, 6, 4)[0], "......");

    // A frame below 0.1 pixel in either direction.
    CFrame* g = frame("g");
    for (const CViewRect& r : {CViewRect{0, 0, 0.09, 6}, CViewRect{0, 0, 10, 0.05}}) {
        g->area->totalRect = r;
        g->area->clipRect = CViewRect{0, 0, 10, 6};
        ASSERT_EQ(takeAll(g->onViewAreaUpdate(r, g->area->clipRect)), "");
        EXPECT_TRUE(g->prepareDraw());
        EXPECT_FALSE(g->isLayoutValid);
    }

    // Missing edge frames leave gaps; the rest is drawn.
    frames.setImage(3, nullptr);
    frames.setImage(2, nullptr);
    CFrame* h = frame("h");
    place(h, {0, 0, 10, 6});
    EXPECT_EQ(render(h, 10, 6),
              (Picture{"CCC.....CC", "CCC.......", "E..fffff..", "...fffff..", "E..fffff..", "CC..E.E..C"}));
}

// --- caption gap

TEST_F(FrameTest, CaptionOpensAGapInTheTopEdge) {
    CView* caption = uiView(top, "cap", {{"title", "Level"}});
    caption->area->totalRect = {0, 0, 4, 2};
    CFrame* f = frame("f", {{"path-caption", "^.cap"}});
    place(f, {0, 0, 30, 6});
    render(f, 30, 6);
    // Edge 25 wide: w = 12.5 - 2 - 5 = 5.5 on each side of a 4 + 2 x 5 gap.
    EXPECT_EQ(pieceRect(f, CFrame::kMiddle, CFrame::kTop), (std::vector<int32_t>{3, 0, 6, 2}));         // 3 .. 8.5
    EXPECT_EQ(pieceRect(f, CFrame::kCaptionRight, CFrame::kTop), (std::vector<int32_t>{23, 0, 5, 2}));  // 22.5 .. 28
    // The right part keeps the edge's tiling from its own start.
    EXPECT_EQ(render(f, 30, 6)[0], "CCCE.E.E...............E.E.ECC");
}

TEST_F(FrameTest, CaptionGapScalesWithTheWindow) {
    CView* caption = uiView(top, "cap", {{"title", "Level"}});
    caption->area->totalRect = {0, 0, 4, 2};
    CFrame* f = frame("f", {{"path-caption", "^.cap"}});
    top->area->setScale(2.0, 1.0);
    place(f, {0, 0, 60, 12});
    f->prepareDraw();
    // Corners 6 and 4 wide, edge 50: w = 25 - 2 - 10 = 13.
    EXPECT_EQ(pieceRect(f, CFrame::kMiddle, CFrame::kTop), (std::vector<int32_t>{6, 0, 13, 4}));
    EXPECT_EQ(pieceRect(f, CFrame::kCaptionRight, CFrame::kTop), (std::vector<int32_t>{43, 0, 13, 4}));
}

TEST_F(FrameTest, CaptionWiderThanTheTopEdgeLeavesBothEdgePiecesEmpty) {
    // Edge 25 wide: w = 12.5 - width / 2 - 5 is at or below 0.1.
    for (const double width : {20.0, 14.8}) {
        SCOPED_TRACE(width);
        CView* caption = uiView(top, "cap", {{"title", "Level"}});
        caption->area->totalRect = {0, 0, width, 2};
        CFrame* f = frame("f", {{"path-caption", "^.cap"}});
        place(f, {0, 0, 30, 6});
        EXPECT_EQ(render(f, 30, 6)[0], "CCC.........................CC");
        for (const int32_t column : {CFrame::kMiddle, CFrame::kCaptionRight})
            EXPECT_EQ(pieceRect(f, column, CFrame::kTop)[2], 0) << column;
        f->destroy();
        caption->destroy();
    }
}

TEST_F(FrameTest, NoCaptionTitleOrNoCaptionViewLeavesTheEdgeWhole) {
    struct Case {
        const char* what;
        const char* path;
    };
    const Case cases[] = {{"empty title", "^.cap"}, {"no such view", "^.nothing"}, {"not a view", "ui"}};
    CView* caption = uiView(top, "cap", {{"title", ""}});
    caption->area->totalRect = {0, 0, 4, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrame* f = frame("f", {{"path-caption", c.path}});
        place(f, {0, 0, 30, 6});
        EXPECT_EQ(render(f, 30, 6)[0], "CCCE.E.E.E.E.E.E.E.E.E.E.E.ECC");
        EXPECT_EQ(pieceRect(f, CFrame::kCaptionRight, CFrame::kTop)[2], 0);
        f->destroy();
    }
}

TEST_F(FrameTest, TitleChangeOfTheCaptionLaysOutAgain) {
    CView* caption = uiView(top, "cap");
    caption->area->totalRect = {0, 0, 4, 2};
    CFrame* f = frame("f", {{"path-caption", "^.cap"}});
    place(f, {0, 0, 30, 6});
    EXPECT_EQ(render(f, 30, 6)[0], "CCCE.E.E.E.E.E.E.E.E.E.E.E.ECC");
    EXPECT_FALSE(f->isLayoutNeeded);

    ASSERT_EQ(set(caption, "title", "Level"), "");
    ASSERT_EQ(takeAll(caption->sendEvent(CString("title-changed"), false)), "");
    EXPECT_TRUE(f->isLayoutNeeded);
    EXPECT_EQ(render(f, 30, 6)[0], "CCCE.E.E...............E.E.ECC");
}

// --- fixed frames and the texture offset

TEST_F(FrameTest, FixedFrameFollowsTheVisiblePart) {
    CFrame* f = frame("f", {{"is-fixed-frame", "true"}});
    place(f, {0, -10, 10, 30}, {0, 2, 10, 6});
    const Picture expected = {
        "..........", "..........", "CCCE.E.ECC", "CCCE.E.E..", "E..fffff.E",
        "...fffff.E", "E..fffff.E", "CC..E.E..C", "..........",
    };
    EXPECT_EQ(render(f, 10, 9), expected);
    EXPECT_EQ(pieceRect(f, CFrame::kLeft, CFrame::kTop), (std::vector<int32_t>{0, 12, 3, 2}));
}

TEST_F(FrameTest, TextureOffsetShiftsTheMiddleColumnsTiling) {
    struct Case {
        const char* offset;
        double scale;
        int32_t shift;
    };
    const Case cases[] = {{"1", 1.0, 1}, {"-1", 1.0, -1}, {"3", 1.5, 5}, {"-3", 1.5, -5}, {"0", 1.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        CFrame* f = frame("f", {{"is-textured-background", "true"}, {"textured-background-offset-x", c.offset}});
        top->area->setScale(c.scale, 1.0);
        place(f, {0, 0, 40, 20});
        f->prepareDraw();
        for (int32_t row = 0; row < CFrame::kRows; ++row) {
            const CViewClipRect* middle = f->clipRects[f->pieceAreas[CFrame::kMiddle][row]];
            EXPECT_EQ(f->pieceOrigins[CFrame::kMiddle][row].x, middle->requestedX + c.shift) << row;
            EXPECT_EQ(f->pieceOrigins[CFrame::kLeft][row].x, 0) << row;
        }
        f->destroy();
    }
    top->area->setScale(1.0, 1.0);
    // On pixels: the top edge pattern moves by one column.
    CFrame* f = frame("f", {{"textured-background-offset-x", "1"}});
    place(f, {0, 0, 10, 6});
    EXPECT_EQ(render(f, 10, 6)[0], "CCC.E.E.CC");
}

// --- states and colours

TEST_F(FrameTest, StateRangeSelectsItsOwnFrames) {
    // "Pushed" frames from 20: the same shapes, corners in the texture colour
    // but the fill's frame 5, which gives another shade.
    for (FrameSpec s : defaultFrames()) {
        if (s.frame == 5)
            s.flags = 200;
        else if (s.colorSlot == 0)
            s.colorSlot = 2;
        addFrame(frames, s, 20);
    }
    frames.ranges.findOrInsert(CString("Pushed"))->value = {20, 28};
    CFrame* f = frame("f");
    place(f, {0, 0, 10, 6});
    EXPECT_EQ(render(f, 10, 6)[0], "CCCE.E.ECC");
    ASSERT_EQ(set(f, "image-set-range", "Pushed"), "");
    EXPECT_EQ(f->centerShade, kShade);
    const Picture pushed = render(f, 10, 6);
    EXPECT_EQ(pushed[0], "TTTE.E.ETT");
    EXPECT_EQ(pushed[5], "TT..E.E..C");
    // The fill follows frame 25's first layer.
    EXPECT_EQ(f->centerColor, color("F"));
    EXPECT_EQ(f->centerShade, 200);
}

TEST_F(FrameTest, SecondLayerColourNamesColourSlotOne) {
    CFrame* f = frame("f", {{"second-layer-color", "Other"}});
    ASSERT_GE(f->colors->slotNames.count(), 2);
    EXPECT_EQ(utf8(f->colors->slotNames[0]), "");
    EXPECT_EQ(utf8(f->colors->slotNames[1]), "/Other");
    place(f, {0, 0, 10, 6});
    EXPECT_EQ(render(f, 10, 6)[0], "CCCO.O.OCC");

    // Without colour slots the list grows to two entries.
    CFrame* g = frame("g", {{"color-slots", ""}, {"second-layer-color", "Other"}});
    ASSERT_EQ(g->colors->slotNames.count(), 2);
    EXPECT_EQ(utf8(g->colors->slotNames[1]), "/Other");
}

TEST_F(FrameTest, IgnoreColourOpacityDrawsAtFullStrength) {
    struct Case {
        const char* flag;
        bool full;
    };
    for (const Case& c : {Case{"false", false}, Case{"true", true}}) {
        SCOPED_TRACE(c.flag);
        CFrame* f = frame("f", {{"color", "Half"}, {"has-center", "false"}, {"is-ignore-color-opacity", c.flag}});
        place(f, {0, 0, 10, 6});
        render(f, 10, 6);
        const CLayerBlit* corner = static_cast<const CLayerBlit*>(f->pieceImages[0][0].entries[0]);
        EXPECT_EQ(corner->translucent, !c.full);
        f->destroy();
    }
}

// --- pool, life cycle and errors

TEST_F(FrameTest, PreparedPiecesComeFromThePoolAndGoBack) {
    const int32_t before = pool->layerEntriesInUse();
    CFrame* f = frame("f", {{"is-textured-background", "true"}, {"path-caption", "^.cap"}});
    CView* caption = uiView(top, "cap", {{"title", "T"}});
    caption->area->totalRect = {0, 0, 2, 2};
    place(f, {0, 0, 40, 6});
    for (int i = 0; i < 5; ++i) render(f, 40, 6);
    // Nine pieces, the caption-right edge and the texture, one layer each.
    EXPECT_EQ(pool->layerEntriesInUse() - before, 10);
    f->destroy();
    EXPECT_EQ(pool->layerEntriesInUse(), before);
}

TEST_F(FrameTest, AreaUpdateAsksForANewLayout) {
    CFrame* f = frame("f");
    place(f, {0, 0, 10, 6});
    render(f, 10, 6);
    EXPECT_FALSE(f->isLayoutNeeded);
    place(f, {0, 0, 12, 6});
    EXPECT_TRUE(f->isLayoutNeeded);
    EXPECT_EQ(render(f, 12, 6)[0], "CCCE.E.E.ECC");
}

// "test:failing-listener": its handler "refuse" fails.
class CFailingListener : public CObject {
public:
    CErrorTrace* onRefuse() { return QEL_ERROR("refused"); }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CFailingListener, "refuse", onRefuse);
    }
};

TEST_F(FrameTest, ErrorsOfTheViewStepsCarryTheFramesLocation) {
    // init: a shared colour record that does not exist.
    const std::string initError = makeError(top, "ui:frame-base", "bad", {{"shared-color", "^.nothing"}});
    EXPECT_EQ(initError.find("Unable to find shared color."), 0u) << initError;
    EXPECT_NE(initError.find("Sources/UI/Controls/CFrame.cpp( "), std::string::npos) << initError;

    // onViewAreaUpdate: a listener of "view-area-update" refuses.
    static bool registered = [] {
        static const CClassIdEntry table[] = {
            {"test:failing-listener", createObjectOf<CFailingListener>, CFailingListener::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)registered;
    CFrame* f = frame("f");
    place(f, {0, 0, 10, 6});
    render(f, 10, 6);
    CObject* listener = make(root, "test:failing-listener", "listener");
    listener->listenObject(f->getFullName(), CString("view-area-update"), CString("refuse"));
    f->wantsViewAreaUpdate = true;
    const CViewRect r{0, 0, 12, 6};
    f->area->totalRect = r;
    f->area->clipRect = r;
    const std::string updateError = takeAll(f->onViewAreaUpdate(r, r));
    EXPECT_EQ(updateError.find("refused\n"), 0u) << updateError;
    const std::string location = "Sources/UI/Controls/CFrame.cpp( ";
    const size_t at = updateError.rfind(location);
    ASSERT_NE(at, std::string::npos) << updateError;
    EXPECT_NE(updateError.find(" ) // " + utf8(f->getFullName()), at), std::string::npos) << updateError;
    EXPECT_FALSE(f->isLayoutNeeded);
}

}  // namespace
