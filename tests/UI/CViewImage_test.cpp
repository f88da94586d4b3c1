// Image slots of a view: frames and ranges, the colours of each layer, the
// pooled layer entries, plain and tiled drawing, and the frame queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// A layer of w x h pixels at 8 bits, fully covered where `mark` says so
// (every pixel when it is empty). A negative scale stores the own pixels.
CImageLayer* makeLayer(CImageSet& set, int32_t w, int32_t h, int32_t colorSlot, const std::vector<int32_t>& marks = {},
                       double scale = -1.0, int32_t flags = 0) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, marks.empty() ? 255 : 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x : marks) px[static_cast<size_t>(y) * w + x] = 255;
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(colorSlot, px.data(), w, h, 8, 0.0, scale, 0, 0, 0, 0, flags, 1, false, 0, 255);
    return layer;
}

CImage* makeImage(CImageSet& set, std::initializer_list<CImageLayer*> layers) {
    CImage* image = new CImage(&set);
    for (CImageLayer* l : layers) image->layers.add(l);
    return image;
}

uint32_t pixelAt(const CLinearBitmap& b, int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(b.pixels + static_cast<size_t>(y) * b.stride)[x];
}

// The view "knob" (colour "Knob", slot 1 "Glyph") over an image set whose
// frame n (0..5, a hole at 4) is (10 + n) x 2 pixels with layers of colour
// slot 0 and, from frame 2 on, slot 1. Ranges "Knobs" from 2, "Far" from 40.
class ViewImageTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "Knob", "ff0000"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "KnobGlyph", "00ff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "Disabled", "0000ff"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "Over", "ffffff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        knob = uiView(top, "knob", {{"color", "Knob"}});
        ASSERT_NE(knob, nullptr);
        make(knob, "ui:view-color-slot", "glyph", {{"slot-index", "1"}, {"color", "Glyph"}});
        for (int32_t n : {0, 1, 2, 3, 5}) {
            CImage* image = makeImage(frames, {makeLayer(frames, 10 + n, 2, 0)});
            if (n >= 2) image->layers.add(makeLayer(frames, 10 + n, 2, 1));
            frames.setImage(n, image);
        }
        frames.ranges.findOrInsert(CString("Knobs"))->value = {2, 3};
        frames.ranges.findOrInsert(CString("Far"))->value = {40, 41};
        knob->imageSet = &frames;
        pool = knob->windowSharedData;
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        if (knob) knob->releaseImageSlot(slot);
        UIViewTreeTest::TearDown();
    }

    CColorRamp* color(const char* name) const { return palette->findColor(CString(name), 0.0); }
    const CLayerBlit* entry(int32_t i) const { return static_cast<const CLayerBlit*>(slot.entries[i]); }

    CImageSet frames;
    CView* knob = nullptr;
    CWindowSharedData* pool = nullptr;
    CViewImageSlot slot;
};

// --- frames and ranges

TEST_F(ViewImageTest, FrameGivesOneEntryPerLayerAndTheFirstLayersSize) {
    knob->setImageSlotFromRange(slot, 3, false, false, nullptr, 1.0);
    ASSERT_EQ(slot.entries.count(), 2);
    EXPECT_EQ(slot.width, 13);
    EXPECT_EQ(slot.height, 2);
}

TEST_F(ViewImageTest, MissingFramesLeaveTheSlotEmpty) {
    const int32_t frames[] = {-1, 4 /* hole */, 6 /* past the last */, 1000};
    for (int32_t frame : frames) {
        knob->setImageSlotFromRange(slot, 2, false, false, nullptr, 1.0);
        ASSERT_EQ(slot.entries.count(), 2);
        knob->setImageSlotFromRange(slot, frame, false, false, nullptr, 1.0);
        EXPECT_EQ(slot.entries.count(), 0) << frame;
        EXPECT_EQ(pool->layerEntriesInUse(), 0) << frame;
    }
    // Drawing the empty slot leaves the sector untouched.
    CRenderSector sector;
    ASSERT_EQ(takeAll(sector.layers[0].create(40, 4, true)), "");
    sector.target = &sector.layers[0];
    sector.bitmapWidth = 40;
    sector.bitmapHeight = 4;
    sector.clip = {0, 0, 40, 4};
    knob->drawImageSlot(&sector, slot, 0, 0, 1, true, true);
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(pixelAt(sector.layers[0], x, 0), 0u) << x;

    knob->imageSet = nullptr;
    knob->setImageSlotFromRange(slot, 0, false, false, nullptr, 1.0);
    EXPECT_EQ(slot.entries.count(), 0);
}

TEST_F(ViewImageTest, RangeOffsetComesFromLookAOrTheAttribute) {
    CLogCapture log;
    // The attribute while the view has no look.
    ASSERT_EQ(set(knob, "image-set-range", "Knobs"), "");
    ASSERT_EQ(knob->getStateRecord(), nullptr);
    knob->setImageSlotFromRange(slot, 1, true, false, nullptr, 1.0);
    EXPECT_EQ(slot.width, 13);
    // Without useRange the frame is taken as it is.
    knob->setImageSlotFromRange(slot, 1, false, false, nullptr, 1.0);
    EXPECT_EQ(slot.width, 11);

    // lookA's range wins over the attribute; an empty one falls back to it.
    CView* look = uiView(top, "look", {{"image-set-range", "Knobs"}, {"has-view-states", "true"}});
    ASSERT_NE(look, nullptr);
    ASSERT_NE(look->getStateRecord(), nullptr);
    look->imageSet = &frames;
    ASSERT_EQ(set(look, "image-set-range", "Nope"), "");
    look->setImageSlotFromRange(slot, 0, true, false, nullptr, 1.0);
    EXPECT_EQ(slot.width, 12);
    look->getStateRecord()->lookA.imageSetRange = CString("");
    log.lines.clear();
    look->setImageSlotFromRange(slot, 0, true, false, nullptr, 1.0);
    EXPECT_EQ(slot.width, 10);  // "Nope" counts as 0
    EXPECT_TRUE(log.contains("Range not found <Nope>"));
    look->releaseImageSlot(slot);

    // A range past the set's frames gives nothing.
    ASSERT_EQ(set(knob, "image-set-range", "Far"), "");
    knob->setImageSlotFromRange(slot, 0, true, false, nullptr, 1.0);
    EXPECT_EQ(slot.entries.count(), 0);
}

// --- colours of the layers

TEST_F(ViewImageTest, LayerColoursFollowSlotsOverrideAndDisabled) {
    struct Case {
        const char* what;
        bool disabled;
        const char* override_;
        const char* layer0;
        const char* layer1;
    };
    const Case cases[] = {
        {"slots", false, nullptr, "Knob", "KnobGlyph"},
        {"override on layer 0 only", false, "Over", "Over", "KnobGlyph"},
        {"disabled", true, nullptr, "Disabled", "Disabled"},
        // The disabled colour replaces the override too when layers are prepared.
        {"disabled with override", true, "Over", "Disabled", "Disabled"},
    };
    for (const Case& c : cases) {
        knob->effectiveDisabled = c.disabled;
        knob->setImageSlotFromRange(slot, 2, false, false, c.override_ ? color(c.override_) : nullptr, 1.0);
        ASSERT_EQ(slot.entries.count(), 2) << c.what;
        EXPECT_EQ(entry(0)->entries, color(c.layer0)->entries) << c.what;
        EXPECT_EQ(entry(1)->entries, color(c.layer1)->entries) << c.what;
    }
}

TEST_F(ViewImageTest, SlotIndexOutsideOneStateIsLoggedAndGivesTheDefault) {
    // Colour slot 2 does not exist; -1 in state 1 must not reach state 0's last slot.
    CImage* image = makeImage(frames, {makeLayer(frames, 8, 2, 2), makeLayer(frames, 8, 2, -1)});
    frames.setImage(6, image);
    knob->colors->currentState = knob->colors->stateIndex(CString("Active"));
    ASSERT_EQ(knob->colors->currentState, 1);
    CLogCapture log;
    knob->setImageSlotFromRange(slot, 6, false, false, nullptr, 1.0);
    ASSERT_EQ(slot.entries.count(), 2);
    EXPECT_EQ(entry(0)->entries, palette->getDefaultColor()->entries);
    EXPECT_EQ(entry(1)->entries, palette->getDefaultColor()->entries);
    EXPECT_TRUE(log.contains("WRONG SLOT INDEX 2 (state 1) // 0x")) << log.lines.size();
    EXPECT_TRUE(log.contains("WRONG SLOT INDEX -1 (state 1) // 0x"));
}

// --- the pool

TEST_F(ViewImageTest, EntriesComeFromThePoolAndGoBack) {
    knob->setImageSlotFromRange(slot, 2, false, false, nullptr, 1.0);
    EXPECT_EQ(pool->layerEntriesInUse(), 2);
    const int32_t chunks = pool->layerEntryChunkCount();
    EXPECT_EQ(chunks, 1);
    void* const first = slot.entries[0];
    void** const storage = slot.entries.data();
    CRenderSector sector;
    ASSERT_EQ(qeltest::takeAll(sector.layers[0].create(40, 3, true)), "");
    sector.target = &sector.layers[0];
    sector.bitmapWidth = 40;
    sector.bitmapHeight = 3;
    sector.clip = {0, 0, 40, 3};
    // Preparing again gives the freed entries back out and drawing takes
    // nothing: neither grows nor allocates.
    const int64_t allocations = alloccount::count();
    for (int i = 0; i < 50; ++i) {
        knob->setImageSlotFromRange(slot, 2 + i % 2, false, false, nullptr, 1.0);
        ASSERT_EQ(pool->layerEntriesInUse(), 2);
        knob->drawImageSlot(&sector, slot, i % 7, 0, 1, true, true);
    }
    EXPECT_EQ(alloccount::count() - allocations, 0);
    EXPECT_EQ(pool->layerEntryChunkCount(), chunks);
    EXPECT_EQ(slot.entries.data(), storage);
    EXPECT_TRUE(slot.entries.indexOf(first) >= 0);
    knob->releaseImageSlot(slot);
    EXPECT_EQ(pool->layerEntriesInUse(), 0);
    EXPECT_EQ(slot.entries.count(), 0);
}

// --- drawing

// A sector of 100 x 3 pixels at window x `originX` drawing into its first layer.
struct Sector {
    explicit Sector(int32_t originX) {
        EXPECT_EQ(qeltest::takeAll(s.layers[0].create(100, 3, true)), "");
        s.target = &s.layers[0];
        s.originX = originX;
        s.bitmapWidth = 100;
        s.bitmapHeight = 3;
        s.clip = {0, 0, 100, 3};
    }
    // Sector columns of row `y` that were drawn.
    std::vector<int32_t> drawnColumns(int32_t y) const {
        std::vector<int32_t> out;
        for (int32_t x = 0; x < 100; ++x)
            if (pixelAt(s.layers[0], x, y) != 0) out.push_back(x);
        return out;
    }
    CRenderSector s;
};

TEST_F(ViewImageTest, TilesStartOnThePositionsGridBeforeTheSector) {
    // A 30-pixel tile marked at its first and last column.
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 30, 1, 0, {0, 29})}));
    knob->setImageSlotFromRange(slot, 7, false, false, nullptr, 1.0);
    ASSERT_EQ(slot.width, 30);
    struct Case {
        int32_t position;
        int32_t originX;
        std::vector<int32_t> tiles;  // window x of the expected tiles
    };
    const Case cases[] = {
        {10, 0, {-20, 10, 40, 70}},      {-50, 0, {-20, 10, 40, 70}},  // far before the sector
        {250, 0, {-20, 10, 40, 70}},                                   // after it
        {0, 0, {0, 30, 60, 90}},                                       // on the sector start
        {10, 256, {250, 280, 310, 340}},
    };
    for (const Case& c : cases) {
        Sector sector(c.originX);
        knob->drawImageSlot(&sector.s, slot, c.position, 0, 1, true, false);
        std::vector<int32_t> expected;
        for (int32_t t : c.tiles)
            for (int32_t x : {t - c.originX, t + 29 - c.originX})
                if (x >= 0 && x < 100) expected.push_back(x);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sector.drawnColumns(0), expected) << c.position << " @" << c.originX;
        EXPECT_TRUE(sector.drawnColumns(1).empty());  // one row: no vertical tiling
    }
}

TEST_F(ViewImageTest, TilingBothAxesFillsTheSectorAndPlainDrawsOnce) {
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 1, 1, 0)}));
    knob->setImageSlotFromRange(slot, 7, false, false, nullptr, 1.0);
    Sector tiled(0);
    knob->drawImageSlot(&tiled.s, slot, 5, 1, 1, true, true);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(tiled.drawnColumns(y).size(), 100u) << y;

    Sector plain(0);
    knob->drawImageSlot(&plain.s, slot, 5, 1, 1, false, false);
    EXPECT_EQ(plain.drawnColumns(1), std::vector<int32_t>{5});
    EXPECT_TRUE(plain.drawnColumns(0).empty());
}

TEST_F(ViewImageTest, ClipRectangleOfTheViewCutsTheDrawing) {
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 1, 1, 0)}));
    knob->setImageSlotFromRange(slot, 7, false, false, nullptr, 1.0);
    const int32_t index = knob->addClipRect();
    CViewClipRect* r = knob->clipRects[index];
    r->x = 120;  // window pixels: sector columns 20..29
    r->y = 0;
    r->width = 10;
    r->height = 3;
    Sector sector(100);
    knob->drawImageSlot(&sector.s, slot, 0, 0, index, true, false);
    std::vector<int32_t> expected;
    for (int32_t x = 20; x < 30; ++x) expected.push_back(x);
    EXPECT_EQ(sector.drawnColumns(0), expected);

    // Outside the sector, or an index the view does not have: nothing.
    r->x = 300;
    Sector outside(100);
    knob->drawImageSlot(&outside.s, slot, 0, 0, index, true, false);
    knob->drawImageSlot(&outside.s, slot, 0, 0, 99, true, false);
    EXPECT_TRUE(outside.drawnColumns(0).empty());
}

// --- frame queries

TEST_F(ViewImageTest, AlignedCoordsShareTheFreeSpace) {
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 21, 7, 0)}));
    const int32_t index = knob->addClipRect();
    CViewClipRect* r = knob->clipRects[index];
    r->requestedX = 100;
    r->requestedY = 50;
    r->requestedWidth = 30;
    r->requestedHeight = 10;
    struct Case {
        int32_t alignH, alignV, x, y;
    };
    const Case cases[] = {
        {0, 0, 105, 52},  // 4.5 and 1.5 round away from zero
        {1, 1, 109, 53},
        {-1, -1, 100, 50},
        {7, 0, 100, 52},  // an unknown alignment stays at the edge
    };
    for (const Case& c : cases) {
        int32_t x = -1, y = -1;
        knob->getAlignedImageCoords(7, false, c.alignH, c.alignV, index, &x, &y);
        EXPECT_EQ(x, c.x) << c.alignH;
        EXPECT_EQ(y, c.y) << c.alignV;
    }
    // A missing frame leaves the output as it was.
    int32_t x = -1, y = -1;
    knob->getAlignedImageCoords(4, false, 0, 0, index, &x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST_F(ViewImageTest, ClipZeroIsLoggedAndStillAligned) {
    CLogCapture log;
    int32_t x = -1, y = -1;
    knob->getAlignedImageCoords(0, false, -1, -1, 0, &x, &y);
    EXPECT_TRUE(log.contains("getAlignedImageCoords CLIP 0 // " + utf8(knob->getFullName())));
    EXPECT_EQ(x, knob->clipRects[0]->requestedX);
    EXPECT_EQ(y, knob->clipRects[0]->requestedY);
}

TEST_F(ViewImageTest, FrameSizeScaledAndUnscaled) {
    // Layer scale 2: 25 x 9 layer pixels are 12.5 x 4.5 logical pixels.
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 25, 9, 0, {}, -2.0)}));
    top->area->setScale(3.0, 1.0);
    struct Case {
        int32_t frame;
        bool scaled;
        int32_t w, h;
    };
    const Case cases[] = {
        {7, false, 12, 4},  // truncated
        {7, true, 37, 13},  // 37.5 and 13.5 truncated
        {4, true, 0, 0},
        {2, false, 12, 2},
    };
    for (const Case& c : cases) {
        int32_t w = -1, h = -1;
        knob->getImageFrameSize(c.frame, false, &w, &h, c.scaled);
        EXPECT_EQ(w, c.w) << c.frame << c.scaled;
        EXPECT_EQ(h, c.h) << c.frame << c.scaled;
    }
    // The slot's size is the scaled one.
    knob->setImageSlotFromRange(slot, 7, false, false, nullptr, 1.0);
    EXPECT_EQ(slot.width, 37);
    EXPECT_EQ(slot.height, 13);
}

TEST_F(ViewImageTest, FrameColourIsTheFirstLayersBaseColourAndFlags) {
    frames.setImage(7, makeImage(frames, {makeLayer(frames, 4, 4, 0, {}, -1.0, 6)}));
    const CColorRamp* c = nullptr;
    int32_t flags = -1;
    knob->getFrameColor(7, false, &c, &flags);
    EXPECT_EQ(c, color("Knob"));
    EXPECT_EQ(flags, 6);
    knob->getFrameColor(4, false, &c, &flags);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(flags, 0);
}

}  // namespace
