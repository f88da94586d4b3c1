// The embedded fonts and image sets as the shared description loads them:
// every font object holds its five styles, every image-set object its set,
// and every embedded file reads to its last byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/CResourceReader.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "SharedInstance.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "support/Utf8.h"

using namespace qel;
using sharedtest::loadErrors;
using sharedtest::sharedRoot;

namespace {

// The expected metrics are all multiples of 1/8, which a double holds exactly, so the test can
// compare them with EXPECT_EQ and needs no tolerance.
struct SFaceRow {
    const char* name;
    double ascent, descent, metricC, centreHeight;
};

const SFaceRow kFaces[] = {
    {"base", 14.5, 3.25, 3.0, 10.5},
    {"compact", 13.75, 3.375, 2.375, 10.5},
    {"compact-small", 9.875, 2.375, 1.75, 7.5},
    {"micro", 15.5, 2.25, 2.5, 11.5},
    {"micro-lg", 28.875, 4.0, 4.625, 22.0},
    {"micro-sm2", 10.375, 2.125, 1.625, 8.0},
    {"micro-sm", 12.375, 3.625, 2.0, 9.0},
    {"small", 9.875, 2.375, 1.75, 7.5},
    {"title", 16.625, 4.75, 3.5, 12.5},
};

// Each name is appended to "shared::is." to find its object. The 29 names match the number of
// embedded image-set files that the last test expects, so a new set changes both.
const char* const kImageSets[] = {"autoscroll", "button",     "buttonab",    "checkbox",     "colorpicker",
                                  "csurface",   "csurfacebg", "csurfacebg2", "csurfacebg2b", "editbox",
                                  "framedecor", "framex1",    "framex2",     "groupcaption", "instancename",
                                  "knob2",      "knob4",      "knoblabels",  "multichange",  "popup",
                                  "popup2",     "ruler",      "scroller",    "shadow",       "shadowhard",
                                  "shadowknob", "statusbar",  "texture",     "quelmar"};

// The array is indexed by image number or code point and may hold null gaps, so count() is only an
// upper limit. Only the filled slots are added up.
int32_t imageCount(const CImageSet& set) {
    int32_t n = 0;
    for (int32_t i = 0; i < set.images.count(); ++i) n += set.images[i] != nullptr;
    return n;
}

// Page ids are integers that carry the bit pattern of a double: 2.0 gives 0x4000000000000000.
// Copying the bytes avoids both a numeric conversion, which would give 2, and an aliasing
// violation.
uint64_t bitsOf(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace

TEST(GfxResources, SharedDescriptionLoadsEveryFontAndImageSet) {
    ASSERT_NE(sharedRoot(), nullptr);
    EXPECT_EQ(loadErrors(), "");
}

TEST(GfxResources, FontObjectsHoldFiveStylesOfOneHundredNinetyGlyphs) {
    for (const SFaceRow& row : kFaces) {
        SCOPED_TRACE(row.name);
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str() stays valid during the lookup.
        auto* object =
            audiotest::findShared<CFontObject>(sharedRoot(), ("shared::font." + std::string(row.name)).c_str());
        ASSERT_NE(object, nullptr);
        for (int32_t style = 0; style < CFontObject::kStyleCount; ++style) {
            SCOPED_TRACE(style);
            const CFont* font = object->getFont(style);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(imageCount(*font), 190);
            EXPECT_TRUE(font->ranges.isEmpty());
            ASSERT_NE(font->texture, nullptr);
            // Fatal on a mismatch, because pages[0] is read next.
            ASSERT_EQ(font->texture->pages.count(), 1);
            const CImageTexturePage& page = *font->texture->pages[0];
            EXPECT_EQ(page.bytesPerPixel, 1);
            EXPECT_EQ(page.id, bitsOf(2.0));
            EXPECT_LE(page.height, 1024);
            EXPECT_EQ(font->ascent, row.ascent);
            EXPECT_EQ(font->descent, row.descent);
            EXPECT_EQ(font->metricC, row.metricC);
            EXPECT_EQ(font->centreHeight, row.centreHeight);
            // The replacement glyph and a letter: one coverage layer at scale 2 in the page.
            for (int32_t cp : {164, 65}) {
                // Glyphs are indexed by code point, so 164 needs an array of at least 165 slots.
                // The bound is checked before the slot is read.
                ASSERT_LT(cp, font->images.count());
                const CImage* glyph = font->images[cp];
                ASSERT_NE(glyph, nullptr) << cp;
                ASSERT_EQ(glyph->layers.count(), 1);
                const CImageLayer& layer = *glyph->layers[0];
                EXPECT_EQ(layer.scale, 2.0);
                EXPECT_EQ(layer.bytesPerPixel, 1);
                EXPECT_EQ(layer.page, 0);
                EXPECT_GT(layer.advance, 0.0);
                EXPECT_LT(layer.offsetY, 0);  // above the baseline
            }
        }
    }
}

// Bold text runs wider than regular, superscript narrower; glyphs of the
// larger faces are taller.
TEST(GfxResources, StylesAndSizesDifferAsTheirNamesSay) {
    // Adds up the first layer's advance of each character. There is no null check, so the text may
    // only use characters that have a glyph in the font. The unsigned char cast keeps the index
    // from going negative.
    auto advanceOf = [](const CFont* font, const char* text) {
        double sum = 0;
        for (const char* p = text; *p; ++p) sum += font->images[static_cast<unsigned char>(*p)]->layers[0]->advance;
        // The layers are stored at scale 2, so halving gives the width in unscaled units: advances
        // adding up to 180 become 90.
        return sum / 2.0;
    };
    auto* base = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.base");
    auto* small = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.small");
    auto* large = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.micro-lg");
    // Stops before any of the three pointers is dereferenced below.
    ASSERT_TRUE(base && small && large);
    const char* text = "Spectrum 1 kHz";
    // The yardstick for the four comparisons: the same text in the regular style of the base face.
    const double regular = advanceOf(base->getFont(CFontObject::kRegular), text);
    EXPECT_GT(advanceOf(base->getFont(CFontObject::kBold), text), regular);
    EXPECT_LT(advanceOf(base->getFont(CFontObject::kSuperscript), text), regular);
    EXPECT_LT(advanceOf(small->getFont(CFontObject::kRegular), text), regular);
    EXPECT_GT(advanceOf(large->getFont(CFontObject::kRegular), text), regular);
}

TEST(GfxResources, ImageSetObjectsHoldTheirSets) {
    for (const char* name : kImageSets) {
        SCOPED_TRACE(name);
        auto* object =
            audiotest::findShared<CImageSetObject>(sharedRoot(), ("shared::is." + std::string(name)).c_str());
        ASSERT_NE(object, nullptr);
        const CImageSet* set = object->getImageSet();
        ASSERT_NE(set, nullptr);
        EXPECT_GT(imageCount(*set), 0);
        ASSERT_NE(set->texture, nullptr);
        // The picker's two 256-unit gradients take a coverage page each,
        // beside its colour page.
        const bool twoPages = !std::strcmp(name, "knob2") || !std::strcmp(name, "knob4");
        // The expected page count: 3 for colorpicker (two coverage pages and one colour page), 2
        // for knob2 and knob4, and 1 for every other set.
        const int32_t pages = !std::strcmp(name, "colorpicker") ? 3 : twoPages ? 2 : 1;
        EXPECT_EQ(set->texture->pages.count(), pages);
        for (int32_t i = 0; i < set->texture->pages.count(); ++i) EXPECT_EQ(set->texture->pages[i]->id, bitsOf(2.0));
    }
    // Counts filled slots, so gaps in the button set's numbering do not matter.
    EXPECT_EQ(imageCount(*audiotest::findShared<CImageSetObject>(sharedRoot(), "shared::is.button")->getImageSet()),
              63);
    EXPECT_NE(CImageSetObject::findImage("shared::is.button", "Active", false), nullptr);
    // Compares pointers, not contents: the lookup by name must return the very image that the set
    // holds at index 34. Renumbering the set's images breaks this line.
    EXPECT_EQ(CImageSetObject::findImage("shared::is.button", "ArrowUp", false),
              audiotest::findShared<CImageSetObject>(sharedRoot(), "shared::is.button")->getImageSet()->images[34]);
    // The path names a font object, not an image set, so the lookup must give null.
    EXPECT_EQ(CImageSetObject::findImage("shared::font.base", "", true), nullptr);
}

TEST(GfxResources, EveryEmbeddedFontAndImageSetReadsToItsLastByte) {
    sharedRoot();  // registers the embedded table
    int32_t fonts = 0, sets = 0;
    // The table has no length; an entry with a null blob ends it.
    for (const CResourceTableEntry* e = resourceEmbeddedTable(); e->blob; ++e) {
        const std::string name = e->name;
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        const bool isFont = name.rfind("../../../Gfx/Fonts/", 0) == 0;
        const bool isSet = name.rfind("../../../Gfx/Imagesets/", 0) == 0;
        if (!isFont && !isSet) continue;
        SCOPED_TRACE(name);
        CResourceReader reader;
        ASSERT_EQ(qeltest::takeAll(reader.open(e->name)), "");
        // Both objects are new for each entry, so nothing loaded from one file can hide a fault in
        // the next.
        CFont font;
        CImageSet set;
        // The cast gives both arms a common base type, so data refers to the chosen local object
        // and not to a copy.
        CDataSet& data = isFont ? static_cast<CDataSet&>(font) : set;
        EXPECT_EQ(qeltest::takeAll(data.load(reader)), "");
        // The two start values differ, so the comparison below fails if neither call writes its
        // result.
        int64_t pos = -1, size = -2;
        EXPECT_EQ(qeltest::takeAll(reader.getPosition(pos)), "");
        EXPECT_EQ(qeltest::takeAll(reader.getSize(size)), "");
        // A loader that stops early leaves the position short of the size, even when it reports no
        // error.
        EXPECT_EQ(pos, size);
        (isFont ? fonts : sets)++;
    }
    // 45 is the nine faces of kFaces times five styles. The totals also catch a prefix that no
    // longer matches, which would skip every entry and leave the loop with nothing to check.
    EXPECT_EQ(fonts, 45);
    EXPECT_EQ(sets, 29);
}
