// The font files as the build embeds them, checked against FreeType's own
// rendering of the faces: every generated file is embedded, and its glyphs
// keep the advances and coverage that FreeType gives.
#include "FontFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "Core/CDataSet.h"
#include "Core/CResourceReader.h"
#include "Other/CFont.h"
#include "support/ErrorText.h"

using namespace qel;

namespace {

// Registers the embedded resource table once, before the first TEST_F of this suite, because those
// tests load their fonts by resource name. The plain TEST below only reads the output list and
// needs no table.
class FontFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { resourceRegisterTable(resourceEmbeddedTable()); }
};

// The pixels of a glyph's layer, cut from its atlas page.
std::vector<uint8_t> glyphPixels(const CFont& font, const CImageLayer& layer) {
    std::vector<uint8_t> out;
    // A font without a texture, or a page number that gives no page, yields an empty vector, which
    // the caller catches by comparing sizes.
    const CImageTexturePage* page = font.texture ? font.texture->getPage(layer.page) : nullptr;
    if (!page) return out;
    for (int y = 0; y < layer.height; ++y)
        for (int x = 0; x < layer.width; ++x)
            out.push_back(page->pixels.data()[(layer.pageY + y) * page->width + layer.pageX + x]);
    return out;
}

}  // namespace

TEST(FontOutputs, NameEveryStyleOfEveryTypefaceOnce) {
    std::map<std::string, int> files;
    for (const SFontOutput& o : fontOutputs()) {
        // Counting per name lets a repeated file show as 2, while the map's size gives the number
        // of distinct names.
        ++files[o.file];
        EXPECT_EQ(o.symbol.rfind("tesk_res_font_", 0), 0u) << o.symbol;
    }
    // Nine typefaces in five styles make 45; base_b counts as the bold of base and not as a tenth
    // typeface.
    EXPECT_EQ(files.size(), 45u);
    for (const auto& [file, n] : files) EXPECT_EQ(n, 1) << file;
    for (const char* file : {"base.fnt", "base_b.fnt", "base-italic.fnt", "title-superscript.fnt",
                             "compact-small-bold-italic.fnt", "micro-sm2-bold.fnt"})
        EXPECT_EQ(files.count(file), 1u) << file;
    EXPECT_EQ(files.count("base-bold.fnt"), 0u);  // base_b.fnt is the bold of base
}

// For every file: the embedded font equals a fresh rendering, glyph by glyph
// (advance, place, coverage inside the padding), and a known string has the
// advance that FreeType's advances add up to.
TEST_F(FontFileTest, EmbeddedFontsMatchFreeTypesRendering) {
    const std::string text = "Quelmar TESK Plus: -6.0 dB @ 1 kHz";
    for (const SFontOutput& o : fontOutputs()) {
        SCOPED_TRACE(o.file);
        CFont font;
        ASSERT_EQ(qeltest::takeAll(CDataSet::loadResource(font, (kFontResourcePrefix + o.file).c_str())), "");
        SRenderedFont rendered;
        std::string error;
        ASSERT_TRUE(renderFont(*o.spec, o.style, rendered, error)) << error;
        EXPECT_EQ(font.ascent, o.spec->metrics.ascent);
        EXPECT_EQ(font.descent, o.spec->metrics.descent);

        // The pointers refer into rendered.glyphs, which must not change while this map is in use.
        std::map<uint32_t, const SGlyphBitmap*> byCode;
        for (const SGlyphBitmap& g : rendered.glyphs) byCode[g.codePoint] = &g;
        double expected = 0, actual = 0;
        for (char c : text) {
            // A glyph's advance is in rendered pixels, so both sums are scaled back to font units:
            // at a scale of 2, an advance of 19.5 counts as 9.75.
            expected += byCode.at(static_cast<unsigned char>(c))->advance / kFontLayerScale;
            const CImageLayer& layer = *font.images[static_cast<unsigned char>(c)]->layers[0];
            actual += layer.advance * layer.invScale;
        }
        EXPECT_NEAR(actual, expected, 1e-9);
        // Two sums of zero would also agree, so the advance must be positive too.
        EXPECT_GT(actual, 0.0);

        for (const SGlyphBitmap& g : rendered.glyphs) {
            // Images are indexed by code point, so the range is asserted before the access.
            ASSERT_LT(static_cast<int32_t>(g.codePoint), font.images.count());
            const CImage* image = font.images[static_cast<int32_t>(g.codePoint)];
            ASSERT_NE(image, nullptr) << g.codePoint;
            const CImageLayer& layer = *image->layers[0];
            EXPECT_EQ(layer.advance, g.advance) << g.codePoint;
            if (g.width == 0 || g.height == 0) {
                EXPECT_EQ(layer.width, kGlyphPadding) << g.codePoint;
                continue;
            }
            // The padding lies on both sides: with a padding of 1, a 10 by 14 bitmap needs a 12 by
            // 16 layer, and its offsets move back by 1 to keep the glyph in place. The sizes are
            // asserted because the pixel loops index by them.
            ASSERT_EQ(layer.width, g.width + 2 * kGlyphPadding) << g.codePoint;
            ASSERT_EQ(layer.height, g.height + 2 * kGlyphPadding) << g.codePoint;
            EXPECT_EQ(layer.offsetX, g.offsetX - kGlyphPadding) << g.codePoint;
            EXPECT_EQ(layer.offsetY, g.offsetY - kGlyphPadding) << g.codePoint;
            const std::vector<uint8_t> pixels = glyphPixels(font, layer);
            ASSERT_EQ(pixels.size(), static_cast<size_t>(layer.width) * layer.height);
            int differing = 0;
            for (int y = 0; y < layer.height; ++y)
                for (int x = 0; x < layer.width; ++x) {
                    const int gx = x - kGlyphPadding, gy = y - kGlyphPadding;
                    const bool inside = gx >= 0 && gy >= 0 && gx < g.width && gy < g.height;
                    // Outside the glyph's own bitmap the layer must be blank, so stray coverage in
                    // the padding counts as a difference.
                    const uint8_t want = inside ? g.coverage[gy * g.width + gx] : 0;
                    differing += pixels[y * layer.width + x] != want;
                }
            EXPECT_EQ(differing, 0) << g.codePoint;
        }
    }
}
