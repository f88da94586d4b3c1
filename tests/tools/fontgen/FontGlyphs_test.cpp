/*
 * Checks the generator's code points, font specs and glyph rendering by measured properties rather
 * than stored images. The plain tests read the tables directly or open faces of their own, while
 * the fixture's tests share one map of fonts, filled before the first of them and freed after the
 * last, and only read it. Vertical offsets count downwards from the baseline: offsetY is a
 * bitmap's top edge, offsetY plus height its bottom edge, and negative values lie above the
 * baseline. Coverage is stored row by row, width times height bytes.
 */
#include "FontGlyphs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using namespace qel;

namespace {

// The fixture renders just these styles; asking it for a style that is not listed makes the map's
// at() throw.
constexpr EFontStyle kStyles[] = {EFontStyle::Bold, EFontStyle::BoldItalic, EFontStyle::Italic, EFontStyle::Regular,
                                  EFontStyle::Superscript};

// Every font in every style, rendered once for the suite.
class FontGlyphsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fonts = new std::map<std::pair<std::string, int>, SRenderedFont>;
        for (const SFontSpec& spec : fontSpecs())
            for (EFontStyle style : kStyles) {
                SRenderedFont font;
                std::string error;
                // A failed rendering is reported but its entry is still stored, so that later
                // lookups find a font and the tests fail on its contents instead of on an
                // exception.
                if (!renderFont(spec, style, font, error)) ADD_FAILURE() << error;
                (*s_fonts)[{spec.name, static_cast<int>(style)}] = std::move(font);
            }
    }
    static void TearDownTestSuite() {
        delete s_fonts;
        // When the tests are repeated in one process, the set-up runs again and allocates a new
        // map.
        s_fonts = nullptr;
    }
    static const SRenderedFont& font(const std::string& name, EFontStyle style) {
        return s_fonts->at({name, static_cast<int>(style)});
    }
    // Searches the glyphs in order for the code point. The reference stays valid until the suite
    // is torn down.
    static const SGlyphBitmap& glyph(const std::string& name, EFontStyle style, uint32_t cp) {
        for (const SGlyphBitmap& g : font(name, style).glyphs)
            if (g.codePoint == cp) return g;
        // A missing glyph is reported and replaced by an empty one; it is static so that the
        // returned reference outlives the call and the test can go on.
        static const SGlyphBitmap none;
        ADD_FAILURE() << "no glyph " << cp << " in " << name;
        return none;
    }
    static std::map<std::pair<std::string, int>, SRenderedFont>* s_fonts;
};
std::map<std::pair<std::string, int>, SRenderedFont>* FontGlyphsTest::s_fonts = nullptr;

// Coverage-weighted column of one bitmap row; -1 when the row is blank.
double rowCentre(const SGlyphBitmap& g, int y) {
    double sum = 0, weighted = 0;
    for (int x = 0; x < g.width; ++x) {
        const double c = g.coverage[static_cast<size_t>(y) * g.width + x];
        sum += c;
        // Half is added to measure from pixel centres: equal coverage in columns 2 and 3 gives
        // (2.5 + 3.5) / 2 = 3.
        weighted += c * (x + 0.5);
    }
    // The smallest real centre is 0.5, so -1 cannot be mistaken for one.
    return sum > 0 ? weighted / sum : -1.0;
}

bool anyCoverage(const SGlyphBitmap& g) {
    return std::any_of(g.coverage.begin(), g.coverage.end(), [](uint8_t c) { return c != 0; });
}

}  // namespace

TEST(FontCodePoints, AreTheListedOneHundredNinety) {
    std::vector<uint32_t> expected;
    for (uint32_t c = 32; c <= 126; ++c) expected.push_back(c);
    for (uint32_t c : {161, 164, 170, 181, 183, 186}) expected.push_back(c);
    // The ranges leave out 215 and 247, the multiplication and division signs. The parts add up to
    // 95 + 6 + 24 + 31 + 8 + 26 = 190.
    for (uint32_t c = 191; c <= 214; ++c) expected.push_back(c);
    for (uint32_t c = 216; c <= 246; ++c) expected.push_back(c);
    for (uint32_t c = 248; c <= 255; ++c) expected.push_back(c);
    for (uint32_t c : {305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402, 731, 915,
                       920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710})
        expected.push_back(c);
    const std::vector<uint32_t>& points = fontCodePoints();
    EXPECT_EQ(points.size(), 190u);
    // The set drops duplicates, which the sorted check alone would let pass, as it accepts equal
    // neighbours.
    EXPECT_EQ(std::set<uint32_t>(points.begin(), points.end()).size(), 190u);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
    EXPECT_EQ(points, expected);
}

TEST(FontSpecs, TheTenFontsWithTheirMetrics) {
    struct Row {
        const char* name;
        double ascent, descent, metricC, centreHeight;
    };
    // The rows stand in the order of fontSpecs(), which the loop compares by index. The metrics
    // are all multiples of 1/8, which a double holds exactly, so they can be compared without a
    // tolerance.
    const Row rows[] = {
        {"base_b", 14.5, 3.25, 3.0, 10.5},        {"base", 14.5, 3.25, 3.0, 10.5},
        {"compact", 13.75, 3.375, 2.375, 10.5},   {"compact-small", 9.875, 2.375, 1.75, 7.5},
        {"micro", 15.5, 2.25, 2.5, 11.5},         {"micro-lg", 28.875, 4.0, 4.625, 22.0},
        {"micro-sm2", 10.375, 2.125, 1.625, 8.0}, {"micro-sm", 12.375, 3.625, 2.0, 9.0},
        {"small", 9.875, 2.375, 1.75, 7.5},       {"title", 16.625, 4.75, 3.5, 12.5},
    };
    // Asserted, since the loop indexes the specs up to 10.
    ASSERT_EQ(fontSpecs().size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(fontSpecs()[i].name, rows[i].name);
        const SFontSpec* spec = findFontSpec(rows[i].name);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->metrics.ascent, rows[i].ascent);
        EXPECT_EQ(spec->metrics.descent, rows[i].descent);
        EXPECT_EQ(spec->metrics.metricC, rows[i].metricC);
        EXPECT_EQ(spec->metrics.centreHeight, rows[i].centreHeight);
    }
    // The lookup is case-sensitive and gives null for an unknown name.
    EXPECT_EQ(findFontSpec("Base"), nullptr);
}

TEST(FontSpecs, EveryFaceHoldsEveryCodePoint) {
    for (const SFontSpec& spec : fontSpecs())
        for (const char* file : spec.faces) {
            CFontFace face;
            std::string error;
            ASSERT_TRUE(face.open(std::string(kDejaVuDir) + "/" + file, error)) << error;
            // A code point that a face lacks makes renderGlyph fail, so one gap in one face would
            // cost a whole style.
            for (uint32_t cp : fontCodePoints()) EXPECT_TRUE(face.hasCodePoint(cp)) << file << " " << cp;
        }
}

TEST_F(FontGlyphsTest, EveryStyleRendersEveryGlyph) {
    for (const SFontSpec& spec : fontSpecs())
        for (EFontStyle style : kStyles) {
            SCOPED_TRACE(std::string(spec.name) + " " + fontStyleName(style));
            const SRenderedFont& f = font(spec.name, style);
            // Asserted because the loop pairs the glyphs with the code points by index: the glyphs
            // must come in the order of fontCodePoints().
            ASSERT_EQ(f.glyphs.size(), fontCodePoints().size());
            EXPECT_EQ(f.metrics.ascent, spec.metrics.ascent);
            EXPECT_EQ(f.metrics.centreHeight, spec.metrics.centreHeight);
            for (size_t i = 0; i < f.glyphs.size(); ++i) {
                const SGlyphBitmap& g = f.glyphs[i];
                EXPECT_EQ(g.codePoint, fontCodePoints()[i]);
                // The rows are packed without filler bytes, which the indexing by y * width relies
                // on.
                ASSERT_EQ(g.coverage.size(), static_cast<size_t>(g.width) * g.height) << g.codePoint;
                EXPECT_GT(g.advance, 0.0) << g.codePoint;
                // The space must be blank yet still advance; a blank bitmap for another code point
                // means that its outline was lost.
                if (g.codePoint == 32)
                    EXPECT_FALSE(anyCoverage(g));
                else
                    EXPECT_TRUE(anyCoverage(g)) << g.codePoint;
            }
        }
}

// The em size gives the face's line box the font's height at scale 2, the
// lift puts its descent within the font's, and every glyph, the underscore
// and the tails of g and y too, stays inside the font's line box (accented
// capitals within the face's ascent where that is higher).
TEST_F(FontGlyphsTest, GlyphsFitTheLineBox) {
    for (const SFontSpec& spec : fontSpecs()) {
        // The metrics are in font units and the bitmaps at twice that size: base has 2 * 14.5 = 29
        // above and 2 * 3.25 = 6.5 below, a line box of 35.5 pixels.
        const double ascent = 2 * spec.metrics.ascent, descent = 2 * spec.metrics.descent;
        const SRenderedFont& regular = font(spec.name, EFontStyle::Regular);
        // FreeType takes sizes in steps of 1/64 pixel, so the em size can meet the line box only
        // to about that step.
        EXPECT_NEAR(regular.faceAscent + regular.faceDescent, ascent + descent, 1.0 / 64) << spec.name;
        // Lifted only as far as the descent asks.
        EXPECT_GE(regular.lift, 0) << spec.name;
        // The half pixel allows for a lift in whole pixels. With a face descent of 8.4 and a font
        // descent of 6.5, a lift of 2 leaves 6.4, which passes here and in the closer check below.
        EXPECT_LE(regular.faceDescent - regular.lift, descent + 0.5) << spec.name;
        if (regular.lift > 0) EXPECT_NEAR(regular.faceDescent - regular.lift, descent, 0.5) << spec.name;
        for (EFontStyle style : kStyles) {
            SCOPED_TRACE(std::string(spec.name) + " " + fontStyleName(style));
            const SRenderedFont& f = font(spec.name, style);
            // The styles of a font share one ascent and one lift, so that text mixing them keeps a
            // common baseline.
            EXPECT_EQ(f.faceAscent, regular.faceAscent);
            EXPECT_EQ(f.lift, regular.lift);
            for (const SGlyphBitmap& g : f.glyphs) {
                if (g.codePoint == 32) continue;
                EXPECT_LE(g.height, ascent + descent) << g.codePoint;
                // Accented capitals may reach the face's ascent where it is the higher.
                EXPECT_LE(-g.offsetY, std::max(ascent, f.faceAscent - f.lift) + 1) << g.codePoint;
                // Bitmap edges fall on whole pixels, so a partly covered row may reach up to one
                // pixel past the limit.
                EXPECT_LE(g.offsetY + g.height, descent + 1) << g.codePoint;
            }
            // Capitals stand on the lifted baseline and fill most of the ascent.
            const SGlyphBitmap& h = glyph(spec.name, style, 'H');
            // Superscripts are raised clear of the baseline, so these two checks do not hold for
            // them.
            if (style != EFontStyle::Superscript) {
                // With y counting downwards, a lift of 2 puts the bottom edge of H at -2.
                EXPECT_EQ(h.offsetY + h.height, -f.lift);
                EXPECT_GT(h.height, 0.6 * f.faceAscent);
            }
        }
    }
}

TEST_F(FontGlyphsTest, BaseCapitalAAndSpace) {
    const SGlyphBitmap& a = glyph("base", EFontStyle::Regular, 'A');
    EXPECT_NEAR(a.advance, 19.75, 1.0);
    EXPECT_EQ(a.offsetY + a.height, -font("base", EFontStyle::Regular).lift);
    // The top of the A must lie 22 to 30 pixels above the baseline.
    EXPECT_NEAR(a.offsetY, -26, 4);
    const SGlyphBitmap& space = glyph("base", EFontStyle::Regular, ' ');
    EXPECT_NEAR(space.advance, 8.25, 1.0);
    // Unhinted: advances keep their fraction.
    EXPECT_NE(a.advance, std::floor(a.advance));
}

TEST_F(FontGlyphsTest, BoldIsWiderThanRegular) {
    for (const SFontSpec& spec : fontSpecs()) {
        // The regular style of base_b is already a bold cut, so it is compared with base after the
        // loop instead.
        if (std::string(spec.name) == "base_b") continue;
        SCOPED_TRACE(spec.name);
        const SGlyphBitmap& r = glyph(spec.name, EFontStyle::Regular, 'm');
        const SGlyphBitmap& b = glyph(spec.name, EFontStyle::Bold, 'm');
        EXPECT_GT(b.width, r.width);
        EXPECT_GT(b.advance, r.advance);
    }
    // base_b is base's bold cut.
    const SGlyphBitmap& bb = glyph("base_b", EFontStyle::Regular, 'm');
    const SGlyphBitmap& b = glyph("base", EFontStyle::Bold, 'm');
    EXPECT_EQ(bb.width, b.width);
    // The same face at the same size must give the same bytes, not just a similar shape.
    EXPECT_EQ(bb.coverage, b.coverage);
}

TEST_F(FontGlyphsTest, ItalicIsSlanted) {
    for (const SFontSpec& spec : fontSpecs())
        for (EFontStyle style : {EFontStyle::Italic, EFontStyle::BoldItalic, EFontStyle::Regular}) {
            SCOPED_TRACE(std::string(spec.name) + " " + fontStyleName(style));
            const SGlyphBitmap& l = glyph(spec.name, style, 'l');
            // The top and bottom rows must be distinct for their centres to show a slant.
            ASSERT_GT(l.height, 2);
            // A positive lean means that the top lies to the right of the bottom. For a stem 28
            // pixels high, a slanted style must lean more than 2.8 pixels and the upright one at
            // most 0.5.
            const double lean = rowCentre(l, 0) - rowCentre(l, l.height - 1);
            if (style == EFontStyle::Regular)
                EXPECT_NEAR(lean, 0.0, 0.5);
            else
                EXPECT_GT(lean, 0.1 * l.height);
        }
}

TEST_F(FontGlyphsTest, SuperscriptIsSmallAndAboveTheBaseline) {
    for (const SFontSpec& spec : fontSpecs()) {
        SCOPED_TRACE(spec.name);
        // This covers letters with tails too: even the bottom edge of g or y must lie above the
        // baseline. Bitmaps without rows have no edge to check.
        for (const SGlyphBitmap& g : font(spec.name, EFontStyle::Superscript).glyphs)
            if (g.height > 0) {
                EXPECT_LT(g.offsetY + g.height, 0) << g.codePoint;
            }
        const SGlyphBitmap& sup = glyph(spec.name, EFontStyle::Superscript, '2');
        const SGlyphBitmap& reg = glyph(spec.name, EFontStyle::Regular, '2');
        EXPECT_LT(sup.height, reg.height);
        EXPECT_LT(sup.advance, reg.advance);
        // A smaller y is higher, so the small digit must also start above the top of the regular
        // one: for instance at -32 where the regular digit starts at -28.
        EXPECT_LT(sup.offsetY, reg.offsetY);
    }
}

TEST_F(FontGlyphsTest, RenderingIsDeterministic) {
    for (const char* name : {"base", "micro-sm2"})
        for (EFontStyle style : {EFontStyle::Regular, EFontStyle::Superscript}) {
            SRenderedFont again;
            std::string error;
            // The names must be ones that fontSpecs() holds, since the lookup's result is
            // dereferenced at once.
            ASSERT_TRUE(renderFont(*findFontSpec(name), style, again, error)) << error;
            const SRenderedFont& first = font(name, style);
            ASSERT_EQ(again.glyphs.size(), first.glyphs.size());
            for (size_t i = 0; i < first.glyphs.size(); ++i) {
                const SGlyphBitmap& a = first.glyphs[i];
                const SGlyphBitmap& b = again.glyphs[i];
                // Comparing tuples checks the size, place and advance together; the advance must
                // match exactly, without a tolerance.
                EXPECT_EQ(std::make_tuple(a.width, a.height, a.offsetX, a.offsetY, a.advance),
                          std::make_tuple(b.width, b.height, b.offsetX, b.offsetY, b.advance));
                EXPECT_EQ(a.coverage, b.coverage);
            }
        }
}

TEST(FontGlyphErrors, MissingCodePointFaceOrSize) {
    CFontFace face;
    std::string error;
    SGlyphBitmap g;
    // A face that was never opened must give a plain failure.
    EXPECT_FALSE(renderGlyph(face, 30, 'A', g, error));  // nothing open

    ASSERT_TRUE(face.open(std::string(kDejaVuDir) + "/DejaVuSansCondensed.ttf", error)) << error;
    // Cleared before each call that should fail, so that the text checked afterwards comes from
    // that call and not an earlier one.
    error.clear();
    EXPECT_FALSE(renderGlyph(face, 30, 0x4E00, g, error));  // no CJK in DejaVu
    // The message gives the code point in decimal: 0x4E00 is 19968.
    EXPECT_NE(error.find("19968"), std::string::npos) << error;
    EXPECT_NE(error.find("DejaVuSansCondensed.ttf"), std::string::npos) << error;

    // Besides zero and a negative size, 0.001 is far below FreeType's step of 1/64 pixel, and NaN
    // compares false with every limit, so a test for "size <= 0" would let it through.
    for (double size : {0.0, -4.0, 0.001, std::nan("")}) {
        error.clear();
        EXPECT_FALSE(renderGlyph(face, size, 'A', g, error)) << size;
        EXPECT_FALSE(error.empty());
    }
    // The refused sizes must leave the face usable for a valid one.
    ASSERT_TRUE(renderGlyph(face, 30, 'A', g, error)) << error;
    EXPECT_GT(g.width, 0);

    CFontFace missing;
    error.clear();
    EXPECT_FALSE(missing.open("/nonexistent/face.ttf", error));
    EXPECT_NE(error.find("/nonexistent/face.ttf"), std::string::npos) << error;
    // After a failed open the face can still be asked, and it holds no code points.
    EXPECT_FALSE(missing.hasCodePoint('A'));

    SRenderedFont f;
    error.clear();
    // The last argument names the folder of the faces. With none to open, the rendering must fail
    // with a message and leave the glyph list empty.
    EXPECT_FALSE(renderFont(*findFontSpec("base"), EFontStyle::Regular, f, error, "/nonexistent"));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(f.glyphs.empty());
}
