// Caption text in the embedded fonts, with images of the embedded "is.button"
// set: inline tags, measuring, the outline passes and their geometry, run
// colours, drawing, and the window shared data's pool of layer entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Other/CFont.h"
#include "SharedInstance.h"
#include "UI/CCaptionText.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/ViewTestUtil.h"
#include "support/ChildMaker.h"
#include "support/LogCapture.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;
using sharedtest::sharedRoot;
using viewtest::CSameThreadBridge;

namespace {

// A tree with the windows' shared data, a palette and the root view "main",
// which owns the caption; its colour record reads "Caption" (base 0) and
// "CaptionShadow" (base 1) from the palette. The shared root is the loaded
// description, which holds the fonts and "is.button".
class CaptionTextTest : public ::testing::Test, protected qeltest::CChildMaker {
protected:
    // gtest skips the test body when an ASSERT in here fails but still runs TearDown, so what
    // TearDown touches must cope with a half-finished setup.
    void SetUp() override {
        // The shared instance registers the interface classes too.
        ASSERT_NE(sharedRoot(), nullptr);
        auto* object = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.base");
        ASSERT_NE(object, nullptr);
        font = object->getFont(CFontObject::kRegular);
        ASSERT_NE(font, nullptr);

        root = new CObject();
        root->initRoot(new CNotifyServer());
        root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
        CObject* ui = make(root, "core:object", "ui");
        make(ui, "ui:window-shared-data", "window-shared-data");
        palette = viewtest::makeTestPalette(ui);
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "Caption", "d0d0d0"), "");
        ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "CaptionShadow", "101010"), "");
        ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "HIDIcon", "2080ff"), "");
        ASSERT_EQ(viewtest::activatePalette(palette), "");
        top = static_cast<CView*>(make(root, "ui:view", "main", {{"is-root-view", "true"}, {"window", "win"}}));
        ASSERT_NE(top, nullptr);
        ASSERT_NE(top->colors, nullptr);
        // The base name is a suffix: "Caption" + "Shadow" gives the palette entry "CaptionShadow",
        // which the tests pick with shadowColorIndex = 1.
        top->colors->colorName = "Caption";
        top->colors->baseNames.addC("Shadow");
        top->colors->dirty = true;
        pool = top->windowSharedData;
        ASSERT_NE(pool, nullptr);

        // Alignment code 2 is neither centre (0) nor end (1), so the text starts at the box's left
        // and top edges. Tests that compute positions from caption.x and caption.y rely on this.
        caption.owner = top;
        caption.font = font;
        caption.alignH = 2;
        caption.alignV = 2;
        caption.boxWidth = 300;
        caption.boxHeight = 40;
    }
    // The caption is a fixture member and outlives this call, while its runs hold entries of the
    // pool in the tree. They must go back before root is destroyed. root is still null if SetUp
    // failed early.
    void TearDown() override {
        caption.releaseRuns();
        if (root) root->destroy();
    }

    // Measures and lays out `text` at `scale`.
    void layOut(const char* text, double scale) {
        // The measured size stays in caption.width and caption.height, so no outputs are passed. A
        // failed ASSERT only leaves this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        caption.text = text;
        caption.scale = scale;
        caption.measure(nullptr, nullptr, false);
        ASSERT_TRUE(caption.layout());
    }
    // Tests compare the `entries` of a run's image with those of this ramp by address, so a run
    // must use the palette's own ramp and not an equal copy.
    CColorRamp* ramp(const char* name) { return palette->findColor(CString(name), 0.0); }
    // The layer drawn for a character: its glyph, else the replacement glyph.
    const CImageLayer* glyph(uint32_t code) const {
        // A code past the end of the images, an empty slot and an image without layers all lead to
        // image 164. That image is not checked itself, so the font has to hold it.
        const int32_t i = static_cast<int32_t>(code);
        const CImage* image = i < font->images.count() ? font->images[i] : nullptr;
        if (!image || image->layers.count() == 0) image = font->images[164];
        return image->layers[0];
    }
    // What a frame draws: each run's place and prepared image.
    static std::vector<std::vector<int64_t>> drawn(const CCaptionText& c) {
        // Values are flattened to integers so that two captions compare with one ==. The address
        // of the run's image is left out, because equal captions hold different pool entries; the
        // address of the colour entries is kept.
        std::vector<std::vector<int64_t>> out;
        for (const CCaptionRun& r : c.runs)
            out.push_back({r.x, r.y, r.image->width, r.image->height, r.image->offsetX, r.image->offsetY,
                           reinterpret_cast<int64_t>(r.image->entries), r.image->opacity});
        return out;
    }
    static const CImageLayer* buttonImage(const char* name) {
        const CImage* image = CImageSetObject::findImage("is.button", name, false);
        return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
    }

    const CFont* font = nullptr;
    CObject* root = nullptr;
    CDynamicPalette* palette = nullptr;
    CView* top = nullptr;
    CWindowSharedData* pool = nullptr;
    CCaptionText caption;
};

// --- inline tags

TEST_F(CaptionTextTest, ParseItemReadsGlyphsAndImageTags) {
    struct Row {
        const char* text;
        int32_t start;
        int32_t end;  // last position consumed
        bool isImage;
        const char* image;  // "is.button" image, or null for a glyph or nothing
        const char* color;
    };
    // Positions count from the "[": in the first tag "IMG=" takes 1 to 4, "is.button" 5 to 13, "#"
    // 14 and "GlyphClose" 15 to 24, so the "]" consumed last is at 25. A tag that names no colour
    // reports "Text", a glyph an empty string.
    const Row rows[] = {
        {"Ab", 1, 1, false, nullptr, ""},
        {"[IMG=is.button#GlyphClose]", 0, 25, true, "GlyphClose", "Text"},
        {"[IMG=is.button#IconLMB:HIDIcon]x", 0, 30, true, "IconLMB", "HIDIcon"},
        // A ":" after the tag's own "]" belongs to the text that follows.
        {"[IMG=is.button#ArrowSm] a:b]", 0, 22, true, "ArrowSm", "Text"},
        {"[IMG=is.button#ArrowSm][IMG=is.button#IconLMB:HIDIcon]", 0, 22, true, "ArrowSm", "Text"},
        {"[IMG=is.button#ArrowSm][IMG=is.button#IconLMB:HIDIcon]", 23, 53, true, "IconLMB", "HIDIcon"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        caption.text = r.text;
        // parseItem takes the start in pos and leaves the last consumed position there, so the
        // next item begins at pos + 1: after the tag that ends at 22, the next one starts at 23.
        int32_t pos = r.start;
        CImageLayer* layer = nullptr;
        // The old value shows that parseItem overwrites the colour for a plain glyph too, instead
        // of leaving it from an earlier item.
        CString color("stale");
        EXPECT_EQ(caption.parseItem(*font, &pos, &layer, &color), r.isImage);
        EXPECT_EQ(pos, r.end);
        EXPECT_EQ(utf8(color), r.color);
        if (r.image) {
            // Without this check, an image lacking from the set would give null on both sides and
            // the comparison below would pass.
            ASSERT_NE(buttonImage(r.image), nullptr);
            EXPECT_EQ(layer, buttonImage(r.image));
        } else {
            EXPECT_EQ(layer, glyph(caption.text.at(r.start)));
        }
    }
}

TEST_F(CaptionTextTest, ImageTagReferenceSplitsAtItsFirstHash) {
    struct Case {
        const char* text;
        const char* setPath;
        const char* imageName;
        bool hasName;
    };
    // hasName tells an empty name after a "#" from a tag with no "#" at all; both give an empty
    // imageName.
    const Case cases[] = {
        {"[IMG=is.button#ArrowSm]", "is.button", "ArrowSm", true},
        {"[IMG=#ArrowSm]", "", "ArrowSm", true},
        {"[IMG=is.button#]", "is.button", "", true},
        {"[IMG=is.button]", "is.button", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CString text(c.text);
        CImageTag tag;
        // The two positions are those of the tag's "[" and "]". A tag without "#" is still
        // accepted here; it is parseItem that reports it as a fault.
        ASSERT_TRUE(CCaptionText::parseImageTag(text, 0, text.length() - 1, &tag));
        EXPECT_STREQ(tag.setPath.toUtf8().c8(), c.setPath);
        EXPECT_STREQ(tag.imageName.toUtf8().c8(), c.imageName);
        EXPECT_EQ(tag.hasName, c.hasName);
    }
}

TEST_F(CaptionTextTest, BadTagsAreLoggedAndSkipped) {
    struct Row {
        const char* text;
        int32_t end;
    };
    // A bad tag is consumed up to its "]", or to the end of the text when there is none: the
    // second row has 25 characters, so it ends at 24.
    const Row rows[] = {
        {"[B]x", 2},
        {"[IMG=is.button#GlyphClose", 24},  // unterminated: nothing after the "["
        {"[IMG=is.button]x#y]", 14},        // the "#" lies after the tag's "]"
        {"[IMG", 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        caption.text = r.text;
        qeltest::CLogCapture log;
        int32_t pos = 0;
        CImageLayer* layer = nullptr;
        CString color;
        EXPECT_FALSE(caption.parseItem(*font, &pos, &layer, &color));
        EXPECT_EQ(pos, r.end);
        // parseItem returns false for glyphs as well, so the null layer is what marks an item with
        // nothing to draw.
        EXPECT_EQ(layer, nullptr);
        EXPECT_EQ(log.lines, std::vector<std::string>{std::string("Errors in caption: ") + r.text});
    }
}

TEST_F(CaptionTextTest, BadTagShowsOnlyTheTextAfterIt) {
    qeltest::CLogCapture log;
    ASSERT_NO_FATAL_FAILURE(layOut("[B]x", 1.0));
    ASSERT_EQ(caption.runs.count(), 1);
    // The bad tag adds no width, so "x" is the last and only item and its advance is rounded, not
    // floored.
    EXPECT_EQ(caption.width, std::floor(glyph('x')->advance * glyph('x')->invScale + 0.5));
    EXPECT_TRUE(log.contains("Errors in caption: [B]x"));

    // With no "]" the whole text is consumed as one bad tag. Layout still succeeds, with no runs
    // and zero width.
    ASSERT_NO_FATAL_FAILURE(layOut("[IMG=is.button#GlyphClose", 1.0));
    EXPECT_EQ(caption.runs.count(), 0);
    EXPECT_EQ(caption.width, 0.0);
}

// The text is parsed by measure, so a bad tag is reported once per measure
// however many frames are laid out; a text changed without a measure is
// parsed, and reported, by the first layout only.
TEST_F(CaptionTextTest, BadTagIsLoggedOncePerParse) {
    qeltest::CLogCapture log;
    // Only lines with the caption prefix are counted, so other messages logged meanwhile do not
    // disturb the totals.
    auto reports = [&log] {
        std::vector<std::string> out;
        for (const std::string& line : log.lines)
            if (line.rfind("Errors in caption: ", 0) == 0) out.push_back(line);
        return out;
    };
    caption.text = "[B]x";
    caption.measure(nullptr, nullptr, false);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(caption.layout());
    EXPECT_EQ(reports(), std::vector<std::string>{"Errors in caption: [B]x"});
    // The text is the same, yet a measure reads it again, which makes the second report.
    caption.measure(nullptr, nullptr, true);
    EXPECT_EQ(reports().size(), 2u);

    caption.text = "[IMG]y";
    // Only the first of the five layouts sees a changed text and reads it; the other four reuse
    // the result, so the total goes from 2 to 3.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(caption.layout());
    ASSERT_EQ(reports().size(), 3u);
    EXPECT_EQ(reports()[2], "Errors in caption: [IMG]y");

    // An image set reset anywhere may have freed the kept layers: the next
    // layout reads the text again.
    { CImageSet gone; }
    // Again only the first layout parses, which makes 4 reports. More would mean that the reset is
    // noticed on each frame.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(caption.layout());
    EXPECT_EQ(reports().size(), 4u);
}

TEST_F(CaptionTextTest, UnknownImageNameShowsTheFirstImageOfTheSet) {
    // The set's first image: its lowest number that holds one.
    auto* set = dynamic_cast<CImageSetObject*>(sharedRoot()->findObject("is.button"));
    ASSERT_TRUE(set && set->getImageSet());
    const CImage* first = nullptr;
    // The set can have empty slots, so the first image need not be number 0.
    for (const CImage* image : set->getImageSet()->images)
        if (image && !first) first = image;
    ASSERT_NE(first, nullptr);
    caption.text = "[IMG=is.button#NoSuchImage]";
    int32_t pos = 0;
    CImageLayer* layer = nullptr;
    CString color;
    EXPECT_TRUE(caption.parseItem(*font, &pos, &layer, &color));
    EXPECT_EQ(layer, first->layers[0]);

    // A set path that names nothing gives nothing.
    caption.text = "[IMG=is.nothing#Arrow]";
    pos = 0;
    // The return value says that the item is an image tag, not that an image was found. layer
    // still holds the image from the call above, so null here shows that parseItem clears it.
    EXPECT_TRUE(caption.parseItem(*font, &pos, &layer, &color));
    EXPECT_EQ(layer, nullptr);
}

TEST_F(CaptionTextTest, CharacterWithoutGlyphUsesTheReplacementGlyph) {
    caption.text.clear();
    caption.text.appendCode(0x4E2D);  // beyond the font's images
    // Keeps the test meaningful: with more images in the font, the code would no longer lie beyond
    // them and the out-of-range case would go untested.
    ASSERT_LE(font->images.count(), 0x4E2D);
    int32_t pos = 0;
    CImageLayer* layer = nullptr;
    CString color;
    EXPECT_FALSE(caption.parseItem(*font, &pos, &layer, &color));
    EXPECT_EQ(layer, glyph(164));
}

// --- measuring

// Glyphs before the last are floored; the last is rounded, to 1/1000 pixel
// with fineLast.
TEST_F(CaptionTextTest, MeasureFloorsEveryGlyphButTheLast) {
    caption.text = "Hz";
    caption.scale = 1.5;
    // An advance is in the layer's own units; invScale brings it to caption scale 1 and the
    // caption's scale to pixels. With advances of 10.7 and 6.6 pixels the width would be 10 + 7 =
    // 17.
    const double h = 1.5 * glyph('H')->invScale, z = 1.5 * glyph('z')->invScale;
    const double first = std::floor(glyph('H')->advance * h), last = glyph('z')->advance * z;
    double w = -1, ht = -1;
    caption.measure(&w, &ht, false);
    EXPECT_EQ(w, first + std::floor(last + 0.5));
    EXPECT_EQ(ht, (font->ascent + font->descent) * 1.5);
    caption.measure(&w, &ht, true);
    EXPECT_EQ(w, first + std::floor(last * 1000 + 0.5) / 1000);
    EXPECT_EQ(caption.width, w);

    // Without a font, measure writes zeros instead of leaving the old sizes in the outputs, and
    // layout reports failure.
    caption.font = nullptr;
    caption.measure(&w, &ht, true);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(ht, 0.0);
    EXPECT_FALSE(caption.layout());
}

// A single glyph whose advance at the scale is 6.4567 pixels.
TEST_F(CaptionTextTest, FineLastKeepsThreeDecimalsOfTheLastAdvance) {
    caption.text = "H";
    // Solves for the scale that gives the wanted advance. With fineLast, 6456.7 rounds to 6457
    // thousandths, hence 6.457; without it, floor(6.4567 + 0.5) is 6.
    caption.scale = 6.4567 / (glyph('H')->advance * glyph('H')->invScale);
    double w = 0;
    caption.measure(&w, nullptr, true);
    EXPECT_NEAR(w, 6.457, 1e-9);
    caption.measure(&w, nullptr, false);
    EXPECT_EQ(w, 6.0);
}

TEST_F(CaptionTextTest, ImageTallerThanTheLineSetsTheHeight) {
    const CImageLayer* arrow = buttonImage("GlyphClose");
    ASSERT_NE(arrow, nullptr);
    caption.text = "a[IMG=is.button#GlyphClose]";
    caption.scale = 2.0;
    double w = 0, h = 0;
    caption.measure(&w, &h, false);
    // An image has no advance of its own here: it takes its offset plus its width, and the same
    // sum vertically for the height. Being the last item, it is rounded.
    const double s = 2.0 * arrow->invScale;
    EXPECT_EQ(w, std::floor(2.0 * glyph('a')->advance * glyph('a')->invScale) +
                     std::floor((arrow->offsetX + arrow->width) * s + 0.5));
    EXPECT_EQ(h, std::max((font->ascent + font->descent) * 2.0, (arrow->offsetY + arrow->height) * s));
}

// --- layout

TEST_F(CaptionTextTest, OutlinePassesComeFirstAndTheTextLast) {
    struct Row {
        double scale;
        std::vector<double> diagonals;
    };
    // The diagonal passes depend on the scale: two at 2.0, one at 1.0 and none at 0.4, while the
    // four side passes are there at every scale tested.
    const Row rows[] = {{2.0, {0.75, 1.5}}, {1.0, {0.75}}, {0.4, {}}};
    caption.shadowColorIndex = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scale);
        // The reference: the same text without an outline.
        caption.shadowColorIndex = -1;
        ASSERT_NO_FATAL_FAILURE(layOut("Ab", r.scale));
        ASSERT_EQ(caption.runs.count(), 2);
        // Copied by value, because the next layout rebuilds the runs.
        const CCaptionRun plain[2] = {caption.runs[0], caption.runs[1]};
        caption.shadowColorIndex = 1;
        ASSERT_NO_FATAL_FAILURE(layOut("Ab", r.scale));
        // Four side passes, the diagonals and the text itself: at scale 2.0 that is 4 + 2 + 1 = 7
        // passes, so 14 runs for the two glyphs, stored pass by pass.
        const int32_t passes = 4 + static_cast<int32_t>(r.diagonals.size()) + 1;
        ASSERT_EQ(caption.runs.count(), 2 * passes);

        // Offsets of the pen and the baseline; the snapped positions follow
        // them as whole pixels.
        const double x0 = caption.x, pen1 = std::floor(r.scale * glyph('A')->advance * glyph('A')->invScale);
        const double ascent = font->ascent * r.scale, descent = font->descent * r.scale;
        // The line is centred in the measured height. The extra term is zero for plain text and
        // grows only when an image is taller than the line.
        const double base = caption.y + ascent + (caption.height - ascent - descent) * 0.5;
        std::vector<std::pair<double, double>> offsets = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
        for (double d : r.diagonals) offsets.push_back({d, d});
        offsets.push_back({0, 0});
        for (int32_t pass = 0; pass < passes; ++pass) {
            const double dx = offsets[pass].first, dy = offsets[pass].second;
            const CCaptionRun& a = caption.runs[2 * pass];
            const CCaptionRun& b = caption.runs[2 * pass + 1];
            // The offset is added before snapping, so from a whole x0 the diagonal 0.75 moves the
            // run by 1 pixel and 1.5 by 2.
            EXPECT_EQ(a.x, std::floor(x0 + dx + 0.5)) << pass;
            EXPECT_EQ(b.x, std::floor(x0 + dx + pen1 + 0.5)) << pass;
            // The baseline is snapped to 1/128 pixel first and to a whole pixel after that, and
            // the order matters: 10.498 becomes 10.5 and then 11, where rounding once would give
            // 10.
            EXPECT_EQ(a.y, std::floor(std::floor((base + dy) * 128 + 0.5) / 128 + 0.5)) << pass;
            EXPECT_EQ(b.y, a.y);
            const CColorRamp* expected = pass < passes - 1 ? ramp("CaptionShadow") : ramp("Caption");
            EXPECT_EQ(a.image->entries, expected->entries) << pass;
        }
        // The outline must not move the text: the last pass lies exactly where the caption without
        // an outline put it.
        EXPECT_EQ(caption.runs[2 * passes - 2].x, plain[0].x);
        EXPECT_EQ(caption.runs[2 * passes - 1].x, plain[1].x);
        EXPECT_EQ(caption.runs[2 * passes - 1].y, plain[1].y);
    }
}

// "[SUP]" ... "[/SUP]" (a channel's digit after its name) draws the text
// between in the superscript font, raised by half the centre height; the tags
// take no room and are no fault.
TEST_F(CaptionTextTest, SuperscriptTagsRaiseTheirTextInTheSuperscriptFont) {
    auto* object = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.base");
    const CFont* super = object->getFont(CFontObject::kSuperscript);
    ASSERT_NE(super, nullptr);
    // If both were the same font, the checks on the digit's step would prove nothing.
    ASSERT_NE(super, font);
    caption.superscriptFont = super;
    for (double k : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(k);
        qeltest::CLogCapture log;
        ASSERT_NO_FATAL_FAILURE(layOut("L[SUP]1[/SUP], R[SUP]2[/SUP]", k));
        EXPECT_EQ(log.count("Errors in caption"), 0);
        // L 1 , space R 2
        ASSERT_EQ(caption.runs.count(), 6);
        const int32_t baseline = caption.runs[0].y;
        const double raise = 0.5 * font->centreHeight * k;
        // Both baselines are snapped to whole pixels on their own, so their distance may differ
        // from the exact raise by up to a pixel.
        for (int32_t i : {1, 5}) EXPECT_NEAR(baseline - caption.runs[i].y, raise, 1.0) << i;
        for (int32_t i : {2, 3, 4}) EXPECT_EQ(caption.runs[i].y, baseline) << i;
        // The digit's step is the superscript font's, narrower than the regular.
        const CImageLayer* one = super->images['1']->layers[0];
        ASSERT_LT(one->advance * one->invScale, glyph('1')->advance * glyph('1')->invScale);
        // The digit is not the last item, so its step is floored like that of a regular glyph, and
        // the closing tag adds nothing to it.
        EXPECT_EQ(caption.runs[2].x - caption.runs[1].x, std::floor(k * one->advance * one->invScale));
    }
}

TEST_F(CaptionTextTest, ImageRunIsCentredOnTheBoxAfterTheWord) {
    const CImageLayer* arrow = buttonImage("ArrowSm");
    ASSERT_NE(arrow, nullptr);
    caption.alignV = 2;  // top: glyphs move, the image stays centred
    caption.y = 10;
    ASSERT_NO_FATAL_FAILURE(layOut("Presets [IMG=is.button#ArrowSm]", 2.0));
    // Eight runs for "Presets " and one for the image: the space gets a run of its own.
    ASSERT_EQ(caption.runs.count(), 9);
    const int32_t baseline = caption.runs[0].y;
    double pen = caption.x;
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(caption.runs[i].y, baseline) << i;
        EXPECT_EQ(caption.runs[i].x, std::floor(pen + 0.5)) << i;
        const CImageLayer* g = glyph(caption.text.at(i));
        // The pen moves by whole pixels per glyph, as in measure, so the drawn text and the
        // measured width agree.
        pen += std::floor(2.0 * g->advance * g->invScale);
    }
    const CCaptionRun& image = caption.runs[8];
    EXPECT_EQ(image.x, std::floor(pen + 0.5));
    const double imageHeight = (arrow->offsetY + arrow->height) * 2.0 * arrow->invScale;
    // The box starts at 10 and is 40 high, so its centre is at 30; the image begins half its
    // height above that, whatever the baseline is.
    EXPECT_EQ(image.y, std::floor(10 + 20 - imageHeight * 0.5 + 0.5));
    EXPECT_EQ(image.image->entries, ramp("Caption")->entries);  // "Text": the caption's colour
}

TEST_F(CaptionTextTest, AlignmentPlacesTheTextInTheBox) {
    caption.x = 100;
    caption.y = 50;
    caption.rightGap = 3;
    caption.rightInset = 2;
    struct Row {
        uint32_t alignH, alignV;
        double x;       // expected start, from the measured size
        double yShift;  // share of the free height above the line
    };
    caption.text = "Level";
    caption.scale = 2.0;
    // The sizes are needed before layout, because the expected positions are worked out from the
    // free room they leave.
    caption.measure(nullptr, nullptr, false);
    const double freeW = caption.boxWidth - caption.width, freeH = caption.boxHeight - caption.height;
    // At the right, the gap grows with the scale and the inset does not: 3 * 2.0 + 2 = 8 pixels
    // off the edge. Centring ignores both, and a code such as 7 falls back to the left and top.
    const Row rows[] = {
        {1, 1, 100 + freeW - 3 * 2.0 - 2, 1.0},
        {0, 0, 100 + freeW * 0.5, 0.5},
        {7, 7, 100, 0.0},
    };
    const double ascent = font->ascent * 2.0, descent = font->descent * 2.0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alignH);
        caption.alignH = r.alignH;
        caption.alignV = r.alignV;
        ASSERT_TRUE(caption.layout());
        ASSERT_EQ(caption.runs.count(), 5);
        EXPECT_EQ(caption.runs[0].x, std::floor(r.x + 0.5));
        const double base = 50 + freeH * r.yShift + ascent + (caption.height - ascent - descent) * 0.5;
        EXPECT_EQ(caption.runs[0].y, std::floor(std::floor(base * 128 + 0.5) / 128 + 0.5));
    }
    // Centring never starts left of the box.
    caption.alignH = 0;
    // A text 60 pixels wide would otherwise be centred at 100 + (10 - 60) / 2 = 75; the start is
    // held at the box's edge instead.
    caption.boxWidth = 10;
    ASSERT_TRUE(caption.layout());
    EXPECT_EQ(caption.runs[0].x, 100);
}

TEST_F(CaptionTextTest, NamedImageColourComesFromThePalette) {
    ASSERT_NO_FATAL_FAILURE(layOut("[IMG=is.button#IconLMB:HIDIcon]", 1.0));
    ASSERT_EQ(caption.runs.count(), 1);
    EXPECT_EQ(caption.runs[0].image->entries, ramp("HIDIcon")->entries);
    caption.shadowColorIndex = 1;
    ASSERT_TRUE(caption.layout());
    // At scale 1.0 there are four side passes, one diagonal and the text. The outline passes use
    // the shadow colour even though the tag names its own; only the last pass shows "HIDIcon".
    ASSERT_EQ(caption.runs.count(), 6);
    EXPECT_EQ(caption.runs[0].image->entries, ramp("CaptionShadow")->entries);
    EXPECT_EQ(caption.runs[5].image->entries, ramp("HIDIcon")->entries);
}

// Text, font or scale changed after the last measure: layout reads the new
// text itself and gives the runs of a caption freshly measured with it, placed
// by the old measurement.
TEST_F(CaptionTextTest, LayoutFollowsChangesSinceTheMeasure) {
    const CFont* bold =
        audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.base")->getFont(CFontObject::kBold);
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(bold, font);
    struct Row {
        const char* text;
        double scale;
        const CFont* font;
    };
    const Row rows[] = {
        {"xyz", 1.0, font},
        {"Ab", 2.0, font},
        {"Ab", 1.0, bold},
        {"A[IMG=is.button#IconLMB:HIDIcon]b", 1.0, font},
    };
    caption.shadowColorIndex = 1;
    // The fresh caption below is not given an alignment, so these values have to match the
    // defaults of a new caption.
    caption.alignH = 0;
    caption.alignV = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // A previous row may have left the bold font here, and each row has to start from the same
        // measurement.
        caption.font = font;
        ASSERT_NO_FATAL_FAILURE(layOut("Ab", 1.0));
        caption.text = r.text;
        caption.scale = r.scale;
        caption.font = r.font;
        ASSERT_TRUE(caption.layout());

        CCaptionText fresh;
        fresh.owner = top;
        fresh.font = r.font;
        fresh.text = r.text;
        fresh.scale = r.scale;
        fresh.shadowColorIndex = 1;
        fresh.boxWidth = caption.boxWidth;
        fresh.boxHeight = caption.boxHeight;
        fresh.measure(nullptr, nullptr, false);
        // Layout places the text by the stored size, so the fresh caption takes over the old one;
        // otherwise its centred text would start elsewhere.
        fresh.width = caption.width;
        fresh.height = caption.height;
        ASSERT_TRUE(fresh.layout());
        // Two empty lists would compare equal, so this makes sure that something was laid out.
        ASSERT_GT(fresh.runs.count(), 0);
        EXPECT_EQ(drawn(caption), drawn(fresh));
    }
}

// The owner view prepares the runs' images: its disabled text colour, its
// opacity and its window's total scale.
TEST_F(CaptionTextTest, OwnerPreparesTheRunImages) {
    top->colors->disabledTextName = "HIDIcon";
    top->colors->dirty = true;
    top->area->scale->totalScale = 2.0;
    top->area->setScale(2.0, 1.0);
    ASSERT_NO_FATAL_FAILURE(layOut("M[IMG=is.button#ArrowSm:CaptionShadow]", 2.0));
    ASSERT_EQ(caption.runs.count(), 2);
    // Taken before the view is dimmed, as the reference for the halved opacity below.
    const int32_t opaque = caption.runs[0].image->opacity;
    for (int32_t i = 0; i < 2; ++i) {
        const CImageLayer* layer = i == 0 ? glyph('M') : buttonImage("ArrowSm");
        EXPECT_EQ(caption.runs[i].image->width, CImageLayer::scaledGeometry(*layer, 2.0).width) << i;
    }

    top->effectiveDisabled = true;
    top->effectiveDrawOpacity = 0.5;
    ASSERT_TRUE(caption.layout());
    ASSERT_EQ(caption.runs.count(), 2);
    // The disabled colour wins for both runs, including the image whose tag names "CaptionShadow".
    for (const CCaptionRun& run : caption.runs) {
        EXPECT_EQ(run.image->entries, ramp("HIDIcon")->entries);
        EXPECT_TRUE(run.image->translucent);
        // Opacity is a whole number, so one step of rounding is allowed.
        EXPECT_NEAR(run.image->opacity, opaque / 2, 1);
    }
}

// Without an owner there is nowhere to prepare images: no runs, no crash.
TEST_F(CaptionTextTest, CaptionWithoutOwnerMeasuresButPreparesNothing) {
    caption.owner = nullptr;
    caption.shadowColorIndex = 1;
    // layout returns true here: a missing owner only leaves the runs empty, unlike a missing font,
    // which makes it fail.
    ASSERT_NO_FATAL_FAILURE(layOut("Ab", 1.0));
    EXPECT_GT(caption.width, 0.0);
    EXPECT_EQ(caption.runs.count(), 0);
}

// --- drawing

TEST_F(CaptionTextTest, DrawBlitsIntoTheSectorTargetUnderItsClip) {
    caption.x = 40;
    caption.y = 20;
    ASSERT_NO_FATAL_FAILURE(layOut("M", 2.0));
    ASSERT_EQ(caption.runs.count(), 1);
    ASSERT_NE(caption.runs[0].image->layer, nullptr);  // own pixels, drawable

    // Counts the pixels with any of their four bytes set. The rectangle is not checked against the
    // bitmap, so callers must keep it inside.
    auto inked = [](const CLinearBitmap& b, const CBitmapRect& r) {
        int32_t n = 0;
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                n += std::memcmp(b.pixels + (y * b.width + x) * 4, "\0\0\0\0", 4) != 0;
        return n;
    };
    CRenderSector sector;
    // Runs are placed in window coordinates and the sector's origin is subtracted when drawing: x
    // 40 lands at 8 in the bitmap.
    sector.originX = 32;
    sector.originY = 16;
    ASSERT_EQ(takeAll(sector.blitter.create(128, 128, true)), "");
    sector.clip = {0, 0, 128, 128};
    // No target is set yet, so the sector's own blitter bitmap receives the pixels.
    caption.draw(&sector);
    const CBitmapRect all = {0, 0, 128, 128};
    const int32_t whole = inked(sector.blitter, all);
    EXPECT_GT(whole, 0);

    // Into the target when one is set, cut to the clip's left half of the glyph.
    CLinearBitmap target;
    ASSERT_EQ(takeAll(target.create(128, 128, true)), "");
    sector.target = &target;
    // The middle of the glyph's image in the sector's coordinates: the run's place less the
    // origin, plus the image's own offset and half its width.
    const int32_t mid =
        caption.runs[0].x - sector.originX + caption.runs[0].image->offsetX + caption.runs[0].image->width / 2;
    sector.clip = {0, 0, mid, 128};
    caption.draw(&sector);
    const int32_t half = inked(target, all);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, whole);
    EXPECT_EQ(inked(target, {mid, 0, 128 - mid, 128}), 0);
}

// --- the pool of layer entries

TEST_F(CaptionTextTest, PoolReusesFreedEntriesFirstAndGrowsByChunks) {
    const int32_t chunks = pool->layerEntryChunkCount();
    const int32_t used = pool->layerEntriesInUse();
    CLayerBlit* a = pool->acquireLayerEntry();
    CLayerBlit* b = pool->acquireLayerEntry();
    ASSERT_NE(a, b);
    a->width = 7;
    pool->releaseLayerEntry(a);
    pool->releaseLayerEntry(b);
    EXPECT_EQ(pool->acquireLayerEntry(), b);  // last freed first
    CLayerBlit* again = pool->acquireLayerEntry();
    EXPECT_EQ(again, a);
    // The 7 written above must be gone, so that a new run does not inherit the state of an old
    // one.
    EXPECT_EQ(again->width, 0);  // handed out blank
    pool->releaseLayerEntry(nullptr);

    std::vector<CLayerBlit*> taken = {a, b};
    // The free places left, counting a and b, which are held again. If the pool has no chunk yet,
    // the first request makes one, so a full chunk is assumed.
    const int32_t room = (chunks == 0 ? 1 : chunks) * CWindowSharedData::kLayerEntryChunk - used;
    while (static_cast<int32_t>(taken.size()) < room) taken.push_back(pool->acquireLayerEntry());
    EXPECT_EQ(pool->layerEntryChunkCount(), chunks == 0 ? 1 : chunks);
    // One entry beyond the room forces exactly one more chunk.
    taken.push_back(pool->acquireLayerEntry());
    EXPECT_EQ(pool->layerEntryChunkCount(), (chunks == 0 ? 1 : chunks) + 1);
    EXPECT_EQ(pool->layerEntriesInUse(), used + static_cast<int32_t>(taken.size()));
    for (CLayerBlit* e : taken) pool->releaseLayerEntry(e);
    EXPECT_EQ(pool->layerEntriesInUse(), used);
}

TEST_F(CaptionTextTest, RunsGiveTheirEntriesBack) {
    const int32_t used = pool->layerEntriesInUse();
    caption.shadowColorIndex = 1;
    ASSERT_NO_FATAL_FAILURE(layOut("Ab", 2.0));
    // Two glyphs in seven passes at scale 2.0, one entry for each run.
    EXPECT_EQ(pool->layerEntriesInUse(), used + 14);
    ASSERT_TRUE(caption.layout());  // rebuilt: the old entries go back first
    EXPECT_EQ(pool->layerEntriesInUse(), used + 14);
    {
        CCaptionText other;
        other.owner = top;
        other.font = font;
        other.text = "xyz";
        // No measure was made, so layout reads the text itself. Without an outline it adds 3 runs:
        // 14 + 3 = 17.
        ASSERT_TRUE(other.layout());
        EXPECT_EQ(pool->layerEntriesInUse(), used + 17);
    }
    // The inner caption has gone out of scope, and its destructor gave back its three entries.
    EXPECT_EQ(pool->layerEntriesInUse(), used + 14);
    caption.text = "";
    // An empty text is a valid layout with no runs, so all the entries held return to the pool.
    ASSERT_TRUE(caption.layout());
    EXPECT_EQ(pool->layerEntriesInUse(), used);
}

TEST_F(CaptionTextTest, SteadyLayoutAllocatesNothing) {
    caption.shadowColorIndex = 1;
    ASSERT_NO_FATAL_FAILURE(layOut("Presets [IMG=is.button#IconLMB:HIDIcon] ok", 2.0));
    ASSERT_GT(caption.runs.count(), 4);  // past the inline room
    // Building this list allocates, so it is taken before the counter is read. One more layout
    // then runs before counting starts.
    const auto first = drawn(caption);
    ASSERT_TRUE(caption.layout());
    const int64_t before = alloccount::threadCount();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(caption.layout());
    EXPECT_EQ(alloccount::threadCount() - before, 0);
    EXPECT_EQ(drawn(caption), first);

    // Four runs fit the inline room of a new caption.
    CCaptionText small;
    small.owner = top;
    small.font = font;
    small.text = "Amp";
    ASSERT_TRUE(small.layout());
    // "Amp" needs three runs, so the list has not moved to the heap.
    EXPECT_TRUE(small.runs.isInline());
    small.releaseRuns();
}

}  // namespace
