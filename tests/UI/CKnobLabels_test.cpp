// Knob labels: captions built from the value list and kept in line with it,
// their places on the arc round the knob's centre, small circles, the
// background frame, and the knob's colour ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "FontTestUtil.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnobLabels.h"
#include "ViewTestUtil.h"

// Drives a labels view inside a real view tree and checks the captions it makes. The fixture loads
// the palette and the templates and makes a knob; a test then adds the labels with labels(), feeds
// their value list with fill(), which builds or reuses captions at once, and calls place() to lay
// out the knob and position the captions. Geometry checks need that order, because a caption's
// place depends on both the list and the knob's area. The colour ramp test at the end needs no
// views and calls its function directly.
extern const unsigned char tesk_desc_knob_templates[];
extern const unsigned char tesk_desc_knob_test[];

using namespace viewtest;

namespace {

constexpr double kPi = 3.141592653589793;

// A knob view "knob" (centre fractions 0.5 and 0.4) in the root view, and
// labels made from the test templates under it, over a background frame of
// 20 x 10 pixels.
class KnobLabelsTest : public UIViewTreeTest {
protected:
    // The base set-up has to run first, since the root, the top view and the palette used below
    // come from it. The fonts are made ready before a caption is measured.
    void SetUp() override {
        UIViewTreeTest::SetUp();
        fonttest::ensureTestFonts();
        ASSERT_EQ(makePaletteColor(palette, palette, "KnobLabels", "ffffff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        audiotest::loadDescription(root, tesk_desc_knob_templates);
        audiotest::loadDescription(root, tesk_desc_knob_test);
        ASSERT_EQ(set(top, "width", "200"), "");
        ASSERT_EQ(set(top, "height", "200"), "");
        knob = uiView(top, "knob", {{"center-x", "0.5"}, {"center-y", "0.4"}, {"placement", "overlay"}});
        CImage* image = new CImage(&frames);
        // One byte per pixel, all at 255, so the frame paints its whole 20 x 10 area: the 200
        // pixels that the background check counts.
        std::vector<uint8_t> px(20 * 10, 255);
        CImageLayer* layer = poolNew<CImageLayer>(&frames);
        layer->setData(0, px.data(), 20, 10, 8, 0.0, -1.0, 0, 0, 0, 0, 0, 1, false, 0, 255);
        image->layers.add(layer);
        frames.setImage(0, image);
    }
    // A template that fails or makes another type records a failure or gives null, so a test that
    // goes on to use the result should check it.
    CKnobLabels* labels(const char* tag = "test:knob-labels") {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(knob->createChild(&c, CString(tag), CString("knob-labels"), true)), "");
        auto* l = dynamic_cast<CKnobLabels*>(c);
        if (l) l->imageSet = &frames;
        return l;
    }
    // The texts go to the "scale" list and not to the captions. The labels have followed the list
    // by the time setItems returns, and an error met while building captions comes back as this
    // string, empty on success.
    static std::string fill(CKnobLabels* l, const std::vector<const char*>& texts) {
        CStringArray a;
        for (const char* t : texts) a.add(CString(t));
        return takeAll(static_cast<CValueList*>(l->findChild("scale"))->setItems(a));
    }
    // Unchecked cast: i must be below labels.count(), and the result is null for a value that
    // small circles leave without a caption.
    static CCaption* caption(CKnobLabels* l, int32_t i) { return static_cast<CCaption*>(l->labels[i]); }
    // The knob at (x, y), w x h, as the layout places it; the labels lie
    // over it at its top left corner.
    void place(CKnobLabels* l, int32_t x, int32_t y, int32_t w, int32_t h) {
        // An ASSERT that fails in here leaves only this helper; the calling test carries on.
        const std::string border = "L" + std::to_string(x) + " T" + std::to_string(y);
        ASSERT_EQ(set(knob, "outer-border", border.c_str()), "");
        ASSERT_EQ(set(knob, "width", std::to_string(w).c_str()), "");
        ASSERT_EQ(set(knob, "height", std::to_string(h).c_str()), "");
        ASSERT_EQ(takeAll(top->processViewAreaUpdates()), "");
        ASSERT_DOUBLE_EQ(knob->area->value(kAreaX), x);
        ASSERT_DOUBLE_EQ(l->area->value(kAreaX), x);
        ASSERT_EQ(takeAll(l->updateLabels()), "");
    }
    // The angle in degrees at which caption i sits round (cx, cy), screen y up.
    static double angle(CKnobLabels* l, int32_t i, double cx, double cy) {
        const CViewArea* a = caption(l, i)->area;
        double w = 0, h = 0;
        caption(l, i)->measure(&w, &h, true);
        // The vector runs from the caption's middle to the centre, so left reads 0, straight up 90
        // and right 180 degrees: a caption 30 pixels to the left gives atan2(0, 30) = 0.
        const double dx = cx - (a->value(kAreaOuterLeft) + w / 2);
        const double dy = cy - (a->value(kAreaOuterTop) + h / 2);
        return std::atan2(dy, dx) * 180.0 / kPi;
    }

    CView* knob = nullptr;
    CImageSet frames;
};

TEST_F(KnobLabelsTest, SetUpReadsTheKnobsCentreAndTheTemplate) {
    CKnobLabels* l = labels();
    ASSERT_NE(l, nullptr);
    EXPECT_DOUBLE_EQ(l->centerX, 0.5);
    EXPECT_DOUBLE_EQ(l->centerY, 0.4);
    EXPECT_DOUBLE_EQ(l->labelRadius, 38.5);
    EXPECT_FALSE(l->useSmallCircles);
    EXPECT_NE(l->scale.resolve(), nullptr);
    EXPECT_EQ(l->labels.count(), 0);
}

TEST_F(KnobLabelsTest, SevenValuesSitOnTheArcFromLowerLeftToLowerRight) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"A", "AB", "ABC", "B", "BB", "C", "CAB"}), "");
    ASSERT_EQ(l->labels.count(), 7);
    // Knob 100 x 100 at (10, 20): centre (50, 40) in the labels.
    place(l, 10, 20, 100, 100);
    // Seven values share a sweep of 252 degrees in six steps of 42: -36 + 6 x 42 = 216, with the
    // fourth at 90, the top.
    const double expected[] = {-36, 6, 48, 90, 132, 174, 216};
    for (int32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        double a = angle(l, i, 50, 40);
        // atan2 ends at 180, so 216 comes back as -144 and needs a full turn added. The first
        // caption's -36 lies above the limit and stays as it is.
        if (a < -90) a += 360;
        // At a radius of 38.5 one pixel is about 1.5 degrees, which leaves room for captions set
        // on whole pixels.
        EXPECT_NEAR(a, expected[i], 1.5);
    }
}

TEST_F(KnobLabelsTest, OneValueSitsAtTheTop) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"ABC"}), "");
    ASSERT_EQ(l->labels.count(), 1);
    place(l, 0, 0, 100, 100);
    EXPECT_NEAR(angle(l, 0, 50, 40), 90.0, 1.0);
}

TEST_F(KnobLabelsTest, TheCentreIsSnappedToAWholePixelBeforeTheOffsets) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"AB"}), "");
    // Centre 0.5 x 33 = 16.5 -> 17 (half away from zero); 0.4 x 33 = 13.2 -> 13.
    place(l, 0, 0, 33, 33);
    double w = 0, h = 0;
    caption(l, 0)->measure(&w, &h, true);
    const CViewArea* a = caption(l, 0)->area;
    // Centre and offset are rounded separately. Rounding 16.5 - w / 2 in one go could end a pixel
    // away.
    EXPECT_DOUBLE_EQ(a->value(kAreaOuterLeft), 17 - CViewClipRect::toPixel(w / 2));
    EXPECT_DOUBLE_EQ(a->value(kAreaOuterTop), 13 - CViewClipRect::toPixel(38.5 + h / 2));
}

TEST_F(KnobLabelsTest, MovingTheKnobReplacesTheCaptionsWithoutRebuilding) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"a", "b", "c"}), "");
    place(l, 0, 0, 100, 100);
    CCaption* first = caption(l, 0);
    const double left = first->area->value(kAreaOuterLeft);
    const double topEdge = first->area->value(kAreaOuterTop);
    // Width 60 moves the centre from x = 50 to 30, hence the 20 pixels to the left; the height
    // stays 100, so the top edge stays. The knob's new origin has no effect, because the captions
    // are placed relative to the labels.
    place(l, 30, 10, 60, 100);
    EXPECT_EQ(caption(l, 0), first);
    EXPECT_DOUBLE_EQ(first->area->value(kAreaOuterLeft), left - 20);
    EXPECT_DOUBLE_EQ(first->area->value(kAreaOuterTop), topEdge);
}

TEST_F(KnobLabelsTest, ShrinkingTheListKeepsTheFirstCaptionsWithNewTexts) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"0", "1", "2", "3", "4", "5", "6"}), "");
    std::vector<CCaption*> before;
    for (int32_t i = 0; i < 7; ++i) before.push_back(caption(l, i));
    ASSERT_EQ(fill(l, {"a", "b", "c", "d", "e"}), "");
    ASSERT_EQ(l->labels.count(), 5);
    // Only the first five pointers are compared; the last two belong to captions the shorter list
    // has dropped.
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(caption(l, i), before[i]);
        EXPECT_EQ(qeltest::utf8(caption(l, i)->getAttrString("title")), std::string(1, static_cast<char>('a' + i)));
    }
    ASSERT_EQ(fill(l, {"a", "b", "c", "d", "e", "f"}), "");
    EXPECT_EQ(l->labels.count(), 6);
    EXPECT_EQ(qeltest::utf8(caption(l, 5)->getAttrString("title")), "f");
}

TEST_F(KnobLabelsTest, SmallCirclesCaptionEveryThirdValueAndDrawNoBackground) {
    CLinearBitmap canvas;
    ASSERT_EQ(takeAll(canvas.create(40, 20, true)), "");
    CRenderSector sector;
    sector.target = &canvas;
    sector.bitmapWidth = 40;
    sector.bitmapHeight = 20;
    sector.clip = {0, 0, 40, 20};
    const auto paintedPixels = [&](CKnobLabels* l) {
        // Both cases share the canvas, so it is blacked first; otherwise the 200 pixels of the
        // first case would be counted again in the second.
        for (int32_t y = 0; y < 20; ++y) CLinearBitmap::fillRun(canvas, 0, 39, y, 0, 0, 0, kOpaqueWeight);
        place(l, 0, 0, 40, 20);
        if (l->findChild("view-state")) {
            EXPECT_EQ(takeAll(l->setState(CString("show"), true)), "");
        }
        const CViewRect r{0, 0, 40, 20};
        // The rectangles are set by hand to the canvas size and then announced, so that drawing
        // does not depend on a window's paint pass.
        l->area->totalRect = r;
        l->area->clipRect = r;
        EXPECT_EQ(takeAll(l->onViewAreaUpdate(r, r)), "");
        l->prepareDrawStates();
        EXPECT_TRUE(l->prepareDraw());
        l->drawView(&sector);
        // Counts pixels with any colour; the mask drops the top byte, which holds no colour.
        int32_t n = 0;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 40; ++x)
                n += (reinterpret_cast<const uint32_t*>(canvas.pixels + y * canvas.stride)[x] & 0xffffff) != 0;
        return n;
    };
    struct Case {
        const char* tag;
        std::vector<bool> shown;
        int32_t background;
    } cases[] = {
        {"test:knob-labels", {true, true, true, true, true, true, true}, 200},
        {"test:knob-labels-small", {true, false, false, true, false, false, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        CKnobLabels* l = labels(c.tag);
        ASSERT_EQ(fill(l, {"0", "1", "2", "3", "4", "5", "6"}), "");
        ASSERT_EQ(l->labels.count(), 7);
        // A value without a caption keeps an empty slot, so the count stays 7 while only slots 0,
        // 3 and 6 are filled.
        for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(l->labels[i] != nullptr, c.shown[i]) << i;
        EXPECT_EQ(paintedPixels(l), c.background);
        // The next case makes a child of the same name under the same knob.
        l->destroy();
    }
}

TEST_F(KnobLabelsTest, AMissingCaptionTemplateIsReportedAndEarlierCaptionsStay) {
    CKnobLabels* l = labels();
    ASSERT_EQ(fill(l, {"a"}), "");
    // Changing the tag alone raises no error. The first value reuses its caption, so only the
    // second one needs the absent template.
    ASSERT_EQ(set(l, "label-tag", "test:none"), "");
    const std::string e = fill(l, {"a", "b"});
    EXPECT_NE(e.find("Run-time template 'test:none' does not exist."), std::string::npos) << e;
    EXPECT_EQ(l->labels.count(), 1);
}

TEST(KnobColorRamp, RunsFromBlackToAStrongerBaseColour) {
    struct Case {
        double r, g, b;
        uint8_t top[3];
    } cases[] = {
        {1, 0, 0, {255, 0, 0}},             // already at the limits
        {0.5, 0.25, 0.125, {172, 86, 43}},  // value x 1.35 at the bright end
    };
    for (const Case& c : cases) {
        CColorRamp ramp;
        // Entries are four bytes: red, green, blue, alpha. For the second case the last entry is
        // 0.5 x 1.35 x 255 = 172.1, stored as 172; a full red stays limited to 255.
        makeKnobColorRamp(ramp, c.r, c.g, c.b);
        ASSERT_NE(ramp.entries, nullptr);
        EXPECT_EQ(ramp.version, 1);
        EXPECT_DOUBLE_EQ(ramp.opacity, 1.0);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ramp.entries[i], 0) << i;
        EXPECT_EQ(ramp.entries[3], 255);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ramp.entries[255 * 4 + i], c.top[i]) << i;
        EXPECT_EQ(ramp.entries[255 * 4 + 3], 255);
        // A second call refills the same buffer, so the pointer cannot tell a user of the ramp
        // that its colours changed; the raised version does.
        const uint8_t* kept = ramp.entries;
        makeKnobColorRamp(ramp, c.r, c.g, c.b);
        EXPECT_EQ(ramp.entries, kept);
        EXPECT_EQ(ramp.version, 2);
    }
    // Middle entries of a grey base gain no colour.
    CColorRamp grey;
    makeKnobColorRamp(grey, 0.5, 0.5, 0.5);
    EXPECT_EQ(grey.entries[128 * 4], grey.entries[128 * 4 + 1]);
    EXPECT_EQ(grey.entries[128 * 4], grey.entries[128 * 4 + 2]);
}

}  // namespace
