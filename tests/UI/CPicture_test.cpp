// The picture view: attributes read at set-up, the crop rectangle, alignment
// in its own area or a target's, plain and tiled painting, the compact size
// published on the idle pass, and the errors passed on.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CPicture.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// "test:compact-probe": a picture whose compact-size setters record their
// calls and fail on request.
class CCompactProbe : public CPicture {
public:
    CErrorTrace* attrCompactWidth(CAttrValue* v) override {
        calls.push_back("width " + utf8(v->getString()));
        if (failWidth) return QEL_ERROR("width refused");
        return CPicture::attrCompactWidth(v);
    }
    CErrorTrace* attrCompactHeight(CAttrValue* v) override {
        calls.push_back("height " + utf8(v->getString()));
        if (failHeight) return QEL_ERROR("height refused");
        return CPicture::attrCompactHeight(v);
    }
    std::vector<std::string> calls;
    bool failWidth = false;
    bool failHeight = false;
};

// "test:area-listener": its handler "refuse" fails.
class CAreaListener : public CObject {
public:
    CErrorTrace* onRefuse() { return QEL_ERROR("area refused"); }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CAreaListener, "refuse", onRefuse);
    }
};

// A layer of w x h fully covered pixels, stored at `scale` (negative: its own pixels).
CImageLayer* makeLayer(CImageSet& set, int32_t w, int32_t h, double scale) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(0, px.data(), w, h, 8, 0.0, scale, 0, 0, 0, 0, 0, 1, false, 0, 255);
    return layer;
}

void addFrame(CImageSet& set, int32_t number, int32_t w, int32_t h, double scale = -1.0) {
    CImage* image = new CImage(&set);
    image->layers.add(makeLayer(set, w, h, scale));
    set.setImage(number, image);
}

constexpr int32_t kCanvasW = 40;
constexpr int32_t kCanvasH = 16;

// Pictures under the root view "main" over an image set whose frame 0 is
// 4 x 2 pixels, range "Dot" (frame 1) a single pixel, range "Wide" (frame 2)
// 6 x 3 and range "Dot2x" (frame 3) a single pixel stored at scale 2. One sector covers a canvas of 40 x 16 at the
// window origin.
class PictureTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:compact-probe", createObjectOf<CCompactProbe>, CPicture::registerHandlers},
                {"test:area-listener", createObjectOf<CAreaListener>, CAreaListener::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "Pic", "ff0000"), "");
        ASSERT_EQ(activatePalette(palette), "");
        addFrame(frames, 0, 4, 2);
        addFrame(frames, 1, 1, 1);
        addFrame(frames, 2, 6, 3);
        addFrame(frames, 3, 2, 2, -2.0);
        frames.ranges.findOrInsert(CString("Dot"))->value = {1, 1};
        frames.ranges.findOrInsert(CString("Wide"))->value = {2, 2};
        frames.ranges.findOrInsert(CString("Dot2x"))->value = {3, 3};
        ASSERT_EQ(qeltest::takeAll(canvas.create(kCanvasW, kCanvasH, true)), "");
        sector.target = &canvas;
        sector.bitmapWidth = kCanvasW;
        sector.bitmapHeight = kCanvasH;
        sector.clip = {0, 0, kCanvasW, kCanvasH};
    }

    // A picture under `owner` showing `frames`, tinted "Pic".
    CPicture* picture(const char* name, Attrs attrs = {}, CObject* owner = nullptr) {
        CAttrMap map;
        map.setText("color", "Pic");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll((owner ? owner : top)->createChild(&c, CString("ui:picture"), CString(name), false, &map)),
                  "");
        CPicture* p = dynamic_cast<CPicture*>(c);
        if (p) p->imageSet = &frames;
        return p;
    }
    // Total and clip rectangle of a view, as the layout announces them.
    static void place(CView* view, const CViewRect& r) {
        view->area->totalRect = r;
        view->area->clipRect = r;
        EXPECT_EQ(takeAll(view->onViewAreaUpdate(r, r)), "");
    }
    // One frame of the renderer for the view, into a cleared canvas.
    void paint(CView* view) {
        for (int32_t y = 0; y < kCanvasH; ++y)
            CLinearBitmap::fillRun(canvas, 0, kCanvasW - 1, y, 0, 0, 0, kOpaqueWeight);
        view->prepareDrawStates();
        EXPECT_TRUE(view->prepareDraw());
        view->drawView(&sector);
    }
    uint32_t pixel(int32_t x, int32_t y) const {
        return reinterpret_cast<const uint32_t*>(canvas.pixels + static_cast<size_t>(y) * canvas.stride)[x];
    }
    // The painted (not black) pixels as "x,y" cells, row by row.
    std::vector<std::string> painted() const {
        std::vector<std::string> out;
        for (int32_t y = 0; y < kCanvasH; ++y)
            for (int32_t x = 0; x < kCanvasW; ++x)
                if ((pixel(x, y) & 0xffffff) != 0) out.push_back(std::to_string(x) + "," + std::to_string(y));
        return out;
    }
    // Every cell of the rectangle, in the order of painted().
    static std::vector<std::string> cells(int32_t x, int32_t y, int32_t w, int32_t h) {
        std::vector<std::string> out;
        for (int32_t j = y; j < y + h; ++j)
            for (int32_t i = x; i < x + w; ++i) out.push_back(std::to_string(i) + "," + std::to_string(j));
        return out;
    }

    CImageSet frames;
    CLinearBitmap canvas;
    CRenderSector sector;
};

// --- set-up

TEST_F(PictureTest, AlignmentCodesCompareExactly) {
    struct Case {
        const char* h;
        const char* v;
        int32_t alignH, alignV;
    };
    const Case cases[] = {
        {"center", "center", 0, 0},
        {"right", "bottom", 1, 1},
        {"left", "top", -1, -1},
        {"Center", "Bottom", -1, -1},  // capitals are other text
        {"bottom", "right", -1, -1},   // each axis knows only its own word
        {"", "", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.h) + "/" + c.v);
        CPicture* p = picture("p", {{"pic-alignment-h", c.h}, {"pic-alignment-v", c.v}});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->alignH, c.alignH);
        EXPECT_EQ(p->alignV, c.alignV);
        p->destroy();
    }
    // Absent attributes align top left.
    CPicture* p = picture("p");
    EXPECT_EQ(p->alignH, -1);
    EXPECT_EQ(p->alignV, -1);
}

TEST_F(PictureTest, CropIsParsedAtTheEffectiveScaleWithoutRounding) {
    top->area->setScale(2.0, 1.0);
    struct Case {
        const char* crop;  // null: absent
        bool hasCrop;
        double left, top, right, bottom;
    };
    const Case cases[] = {
        {"0", false, 0, 0, 0, 0},
        {nullptr, true, 0, 0, 0, 0},  // absent or empty still gets a rectangle of its own
        {"", true, 0, 0, 0, 0},
        {"LR2", true, 4, 0, 4, 0},
        {"TB2", true, 0, 4, 0, 4},
        {"1.25", true, 2.5, 2.5, 2.5, 2.5},
        {"L1 *L0.5 B3", true, 3, 0, 0, 6},
        {"00", true, 0, 0, 0, 0},  // only the exact text "0" means no crop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop ? c.crop : "(absent)");
        CPicture* p = c.crop ? picture("p", {{"crop", c.crop}}) : picture("p");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->hasCrop, c.hasCrop);
        EXPECT_DOUBLE_EQ(p->cropLeft, c.left);
        EXPECT_DOUBLE_EQ(p->cropTop, c.top);
        EXPECT_DOUBLE_EQ(p->cropRight, c.right);
        EXPECT_DOUBLE_EQ(p->cropBottom, c.bottom);
        // The view's own slots are 0 and 1; a crop appends the next one.
        EXPECT_EQ(p->rectSlot, c.hasCrop ? 2 : 1);
        EXPECT_EQ(p->clipRects.count(), c.hasCrop ? 3 : 2);
        p->destroy();
    }
}

TEST_F(PictureTest, BadCropIsLoggedAndKeepsTheSidesSetBeforeIt) {
    CLogCapture log;
    CPicture* p = picture("p", {{"crop", "L3 Tx2 R5"}});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hasCrop);
    EXPECT_DOUBLE_EQ(p->cropLeft, 3);
    EXPECT_DOUBLE_EQ(p->cropTop, 0);
    EXPECT_DOUBLE_EQ(p->cropRight, 0);  // after the bad item
    EXPECT_EQ(p->rectSlot, 2);
    EXPECT_TRUE(log.contains("Invalid border syntax: 'L3 Tx2 R5' (2) // " + utf8(p->getFullName())));
}

TEST_F(PictureTest, LaterAttributeChangesHaveNoEffect) {
    CPicture* p = picture("p", {{"pic-alignment-h", "right"}, {"crop", "0"}, {"is-tiling-x", "true"}});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isTilingX);
    EXPECT_FALSE(p->isTilingY);
    EXPECT_EQ(set(p, "pic-alignment-h", "left"), "");
    EXPECT_EQ(set(p, "crop", "L4"), "");
    EXPECT_EQ(set(p, "is-tiling-x", "false"), "");
    EXPECT_EQ(p->alignH, 1);
    EXPECT_FALSE(p->hasCrop);
    EXPECT_TRUE(p->isTilingX);
}

TEST_F(PictureTest, ViewInitErrorIsPassedOnWithThePicturesLine) {
    CObject* c = nullptr;
    CAttrMap map;
    map.setText("shared-color", "^.nosuch");
    const std::string err = takeAll(top->createChild(&c, CString("ui:picture"), CString("p"), false, &map));
    EXPECT_EQ(err.rfind("Unable to find shared color.\n", 0), 0u) << err;
    const size_t view = err.find("Sources/UI/CView.cpp( ");
    const size_t own = err.find("Sources/UI/Controls/CPicture.cpp( ");
    ASSERT_NE(own, std::string::npos) << err;
    EXPECT_LT(view, own);
    EXPECT_EQ(top->findChild(CString("p")), nullptr);
}

// --- layout

TEST_F(PictureTest, CropRectangleFollowsTheArea) {
    top->area->setScale(2.0, 1.0);
    CPicture* p = picture("p", {{"crop", "LR2 T1"}});
    ASSERT_NE(p, nullptr);
    place(p, {10, 20, 30, 12});
    const CViewClipRect* r = p->clipRects[p->rectSlot];
    EXPECT_EQ(r->x, 14);
    EXPECT_EQ(r->y, 22);
    EXPECT_EQ(r->width, 22);
    EXPECT_EQ(r->height, 10);
    // A new area moves and resizes it.
    place(p, {0, 0, 12, 6});
    EXPECT_EQ(r->x, 4);
    EXPECT_EQ(r->y, 2);
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->height, 4);
    // Crops wider than the area leave nothing to draw in.
    place(p, {0, 0, 6, 6});
    EXPECT_EQ(r->width, 0);
}

TEST_F(PictureTest, FrameIsAlignedInTheViewOrItsCrop) {
    // Frame 0 is 4 x 2 in an area of 30 x 12 at (10, 20).
    struct Case {
        const char* h;
        const char* v;
        const char* crop;
        int32_t x, y;
    };
    const Case cases[] = {
        {"left", "top", "0", 10, 20},       {"center", "center", "0", 23, 25}, {"right", "bottom", "0", 36, 30},
        {"Center", "center", "0", 10, 25},  {"left", "top", "L3 T2", 13, 22},  {"right", "bottom", "R3 B2", 33, 28},
        {"center", "center", "L2", 24, 25},  // (28 - 4) / 2 after the crop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.h) + "/" + c.v + " " + c.crop);
        CPicture* p = picture("p", {{"pic-alignment-h", c.h}, {"pic-alignment-v", c.v}, {"crop", c.crop}});
        ASSERT_NE(p, nullptr);
        place(p, {10, 20, 30, 12});
        EXPECT_EQ(p->imageX, c.x);
        EXPECT_EQ(p->imageY, c.y);
        p->destroy();
    }
}

TEST_F(PictureTest, CurrentRangeChoosesTheFrameToAlign) {
    CPicture* p = picture("p", {{"pic-alignment-h", "right"}});
    ASSERT_NE(p, nullptr);
    place(p, {0, 0, 20, 10});
    EXPECT_EQ(p->imageX, 16);  // frame 0: 4 wide
    ASSERT_EQ(set(p, "image-set-range", "Wide"), "");
    place(p, {0, 0, 20, 11});
    EXPECT_EQ(p->imageX, 14);
    ASSERT_EQ(set(p, "image-set-range", "Dot"), "");
    place(p, {0, 0, 20, 10});
    EXPECT_EQ(p->imageX, 19);
}

TEST_F(PictureTest, TargetAlignsWhereItsOwnFrameSits) {
    CView* holder = uiView(top, "holder");
    ASSERT_NE(holder, nullptr);
    holder->imageSet = &frames;
    ASSERT_EQ(set(holder, "image-set-range", "Wide"), "");
    place(holder, {0, 0, 30, 15});
    // The picture shows its own frame 0 but sits where the holder's 6 x 3
    // frame sits, centred in the holder: (12, 6).
    for (const char* crop : {"0", "L5 T5"}) {
        SCOPED_TRACE(crop);
        CPicture* p = picture("p",
                              {{"pic-alignment-h", "center"},
                               {"pic-alignment-v", "center"},
                               {"pic-alignment-target", "^"},
                               {"crop", crop}},
                              holder);
        ASSERT_NE(p, nullptr);
        place(p, {20, 10, 8, 4});
        EXPECT_EQ(p->imageX, 12);
        EXPECT_EQ(p->imageY, 6);
        p->destroy();
    }
}

TEST_F(PictureTest, MissingTargetIsIgnoredSilently) {
    CLogCapture log;
    CPicture* p = picture("p", {{"pic-alignment-h", "right"}, {"pic-alignment-target", "^.nosuch"}});
    ASSERT_NE(p, nullptr);
    place(p, {10, 0, 20, 4});
    EXPECT_EQ(p->imageX, 26);
    EXPECT_FALSE(log.contains("not found")) << (log.lines.empty() ? "" : log.lines[0]);
    // A target appearing later is found on the next layout pass.
    CView* later = uiView(top, "nosuch");
    later->imageSet = &frames;
    place(later, {0, 0, 10, 4});
    place(p, {10, 0, 20, 5});
    EXPECT_EQ(p->imageX, 6);
}

TEST_F(PictureTest, ViewAreaErrorStopsTheUpdate) {
    CPicture* p = picture("p", {{"crop", "L2"}});
    ASSERT_NE(p, nullptr);
    place(p, {0, 0, 10, 4});
    CObject* listener = make(root, "test:area-listener", "listener");
    listener->listenObject(p->getFullName(), CString("view-area-update"), CString("refuse"));
    p->wantsViewAreaUpdate = true;
    const CViewRect r{5, 5, 10, 4};
    const std::string err = takeAll(p->onViewAreaUpdate(r, r));
    EXPECT_EQ(err.rfind("area refused\n", 0), 0u) << err;
    EXPECT_NE(err.find("Sources/UI/Controls/CPicture.cpp( "), std::string::npos) << err;
    // Neither the crop rectangle nor the position moved.
    EXPECT_EQ(p->clipRects[p->rectSlot]->requestedX, 2);
    EXPECT_EQ(p->imageX, 2);
}

// --- painting

TEST_F(PictureTest, FrameIsPaintedOnceInThePicturesColour) {
    CPicture* p = picture("p", {{"pic-alignment-h", "center"}, {"pic-alignment-v", "bottom"}});
    ASSERT_NE(p, nullptr);
    place(p, {2, 3, 10, 8});
    paint(p);
    EXPECT_EQ(painted(), cells(5, 9, 4, 2));
    // Tinted: red only.
    const uint32_t c = pixel(5, 9);
    EXPECT_GT(c & 0xff, 0u);
    EXPECT_EQ(c & 0xffff00, 0u);
}

TEST_F(PictureTest, TilingRepeatsAcrossTheClip) {
    // The single-pixel frame at (7, 5) in a view that is the whole sector.
    struct Case {
        const char* x;
        const char* y;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"false", "false", cells(7, 5, 1, 1)},
        {"true", "false", cells(0, 5, kCanvasW, 1)},
        {"false", "true", cells(7, 0, 1, kCanvasH)},
        {"true", "true", cells(0, 0, kCanvasW, kCanvasH)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "/" + c.y);
        CPicture* p = picture("p", {{"image-set-range", "Dot"}, {"is-tiling-x", c.x}, {"is-tiling-y", c.y}});
        ASSERT_NE(p, nullptr);
        place(p, {0, 0, kCanvasW, kCanvasH});
        // Aligned at the crop's top left, 7 and 5 pixels in.
        p->imageX = 7;
        p->imageY = 5;
        paint(p);
        EXPECT_EQ(painted(), c.expected);
        p->destroy();
    }
}

TEST_F(PictureTest, TiledCropFillsExactlyTheCroppedRectangle) {
    top->area->setScale(2.0, 1.0);
    // At scale 2 "LR2" leaves 4 pixels free left and right, none at top and bottom.
    CPicture* p =
        picture("p", {{"image-set-range", "Dot2x"}, {"crop", "LR2"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}});
    ASSERT_NE(p, nullptr);
    place(p, {2, 1, 20, 6});
    paint(p);
    EXPECT_EQ(painted(), cells(6, 1, 12, 6));
}

TEST_F(PictureTest, EachPaintTakesTheCurrentRange) {
    CPicture* p = picture("p");
    ASSERT_NE(p, nullptr);
    place(p, {0, 0, 20, 10});
    paint(p);
    EXPECT_EQ(painted(), cells(0, 0, 4, 2));
    ASSERT_EQ(set(p, "image-set-range", "Wide"), "");
    paint(p);
    EXPECT_EQ(painted(), cells(0, 0, 6, 3));
    // Without frame 0 nothing is painted.
    ASSERT_EQ(set(p, "image-set-range", ""), "");
    p->imageSet = nullptr;
    paint(p);
    EXPECT_TRUE(painted().empty());
}

TEST_F(PictureTest, FrameEntriesGoBackToThePool) {
    CWindowSharedData* pool = top->windowSharedData;
    ASSERT_NE(pool, nullptr);
    const int32_t before = pool->layerEntriesInUse();
    CPicture* p = picture("p");
    ASSERT_NE(p, nullptr);
    place(p, {0, 0, 8, 8});
    for (int i = 0; i < 3; ++i) paint(p);
    EXPECT_EQ(pool->layerEntriesInUse(), before + 1);
    p->destroy();
    EXPECT_EQ(pool->layerEntriesInUse(), before);
}

// --- compact size

TEST_F(PictureTest, IdlePassPublishesTheUnscaledFrameSize) {
    top->area->setScale(2.0, 1.0);
    ASSERT_EQ(set(top, "width", "100"), "");
    ASSERT_EQ(set(top, "height", "50"), "");
    CPicture* p = picture("p", {{"width", "compact"}, {"height", "compact"}, {"placement", "top"}});
    ASSERT_NE(p, nullptr);
    // It had no image set when it was made.
    EXPECT_EQ(text(p, "compact-width"), "0");
    CViewArea::queueIdleUpdate(p->area->engine, p->area);
    ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
    EXPECT_EQ(text(p, "compact-width"), "4");
    EXPECT_EQ(text(p, "compact-height"), "2");
    EXPECT_DOUBLE_EQ(p->area->totalRect.width, 8);
    EXPECT_DOUBLE_EQ(p->area->totalRect.height, 4);
    // A new range publishes at once.
    ASSERT_EQ(set(p, "image-set-range", "Wide"), "");
    ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
    EXPECT_DOUBLE_EQ(p->area->totalRect.width, 12);
    EXPECT_DOUBLE_EQ(p->area->totalRect.height, 6);
    // No frame: 0 by 0.
    p->imageSet = nullptr;
    ASSERT_EQ(takeAll(p->handleIdleUpdate()), "");
    EXPECT_EQ(text(p, "compact-width"), "0");
    EXPECT_EQ(text(p, "compact-height"), "0");
}

TEST_F(PictureTest, CompactSizeErrorsArePassedOnAndTheFirstStopsTheSecond) {
    auto* probe = static_cast<CCompactProbe*>(make(top, "test:compact-probe", "probe"));
    ASSERT_NE(probe, nullptr);
    probe->imageSet = &frames;
    struct Case {
        bool failWidth, failHeight;
        const char* message;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, false, nullptr, {"width 4", "height 2"}},
        {true, false, "width refused", {"width 4"}},
        {false, true, "height refused", {"width 4", "height 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "none");
        probe->calls.clear();
        probe->failWidth = c.failWidth;
        probe->failHeight = c.failHeight;
        const std::string err = takeAll(probe->handleIdleUpdate());
        EXPECT_EQ(probe->calls, c.calls);
        if (!c.message) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(err.rfind(std::string(c.message) + "\n", 0), 0u) << err;
        EXPECT_NE(err.find("Sources/UI/Controls/CPicture.cpp( "), std::string::npos) << err;
        EXPECT_NE(err.find(" // " + utf8(probe->getFullName())), std::string::npos) << err;
    }
}

}  // namespace
