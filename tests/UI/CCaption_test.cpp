// Captions: font, alignment, colour and title attributes, fixed and
// self-measured compact sizes in interface units, re-measuring on a scale
// change, and painting with alignment, inner borders and the shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FontTestUtil.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CCaption.h"
#include "UI/Resources/CFontObject.h"
#include "ViewTestUtil.h"

using namespace viewtest;
using fonttest::kAscent;
using fonttest::kDescent;

namespace {

// "title-changed" of the caption it listens to, counted.
class CTitleListener : public CObject {
public:
    CErrorTrace* onTitleChanged() {
        ++count;
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTitleListener, "title-changed", onTitleChanged);
    }
    int count = 0;
};

// Once per process: the view test set-up, the test classes and the test
// font (FontTestUtil.h).
void ensureFonts() {
    static bool done = [] {
        ensureViewTestSetup();
        static const CClassIdEntry table[] = {
            {"test:title-listener", createObjectOf<CTitleListener>, CTitleListener::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        fonttest::ensureTestFonts();
        // "shared::font.dots": "A" with advance 4, " " and "." with 2.
        fonttest::addGlyphFont("test/caption-dots.fnt", "dots", {{'A', 3, 5, 4.0}, {' ', 1, 1, 2.0}, {'.', 1, 1, 2.0}});
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

struct CaptionRgb {
    int r, g, b;
    bool operator==(const CaptionRgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool isBlack() const { return r == 0 && g == 0 && b == 0; }
};

std::ostream& operator<<(std::ostream& os, const CaptionRgb& c) { return os << c.r << "," << c.g << "," << c.b; }

constexpr int32_t kCaptionWidth = 24;
constexpr int32_t kCaptionHeight = 10;

// The root view "main" of 24 x 10 pixels (scale 1) with the palette colours
// "PanelText" (red), "PanelCaption" (green) and "Shadow" (blue); captions are
// its children, placed at its left.
class CaptionTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureFonts();
        UIViewTreeTest::SetUp();
        ASSERT_EQ(makePaletteColor(palette, palette, "PanelText", "ff0000"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "PanelCaption", "00ff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "Shadow", "0000ff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        ASSERT_EQ(set(top, "width", "24"), "");
        ASSERT_EQ(set(top, "height", "10"), "");
        ASSERT_EQ(takeAll(canvas.create(kCaptionWidth, kCaptionHeight, true)), "");
        sector.target = &canvas;
        sector.clip = {0, 0, kCaptionWidth, kCaptionHeight};
        sector.bitmapWidth = kCaptionWidth;
        sector.bitmapHeight = kCaptionHeight;
    }

    // A caption of "AB" in the test font, compact width and full height,
    // with `extra` attributes added or replacing those.
    CCaption* caption(Attrs extra = {}, const char* name = "label") {
        CAttrMap map;
        map.setText("placement", "left");
        map.setText("width", "compact");
        map.setText("height", "100%");
        map.setText("font-name", "shared::font.test");
        map.setText("title", "AB");
        map.setText("text-color", "Text");
        map.setText("right-side-gap", "2");
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:caption"), CString(name), false, &map)), "");
        return dynamic_cast<CCaption*>(c);
    }
    std::string layout() { return takeAll(top->processViewAreaUpdates()); }
    // The tree's scale, as the window renderer sets it, and the layout after.
    std::string setScale(double s) {
        top->area->scale->totalScale = s;
        top->area->setScale(s, 1.0);
        return layout();
    }
    // Lays out, prepares and draws every caption child of the root on a black canvas.
    void paint() {
        for (int32_t y = 0; y < kCaptionHeight; ++y)
            CLinearBitmap::fillRun(canvas, 0, kCaptionWidth - 1, y, 0, 0, 0, kOpaqueWeight);
        ASSERT_EQ(layout(), "");
        for (int32_t i = 0; i < top->getChildCount(); ++i) {
            auto* c = dynamic_cast<CCaption*>(top->getChild(i));
            if (c && c->prepareDraw()) c->draw(&sector);
        }
    }
    CaptionRgb pixel(int32_t x, int32_t y) const {
        const uint8_t* p = canvas.pixels + y * canvas.stride + x * 4;
        return {p[0], p[1], p[2]};
    }
    // The columns of row y that are not black, as a string of '#' and '.'.
    std::string row(int32_t y) const {
        std::string s;
        for (int32_t x = 0; x < kCaptionWidth; ++x) s += pixel(x, y).isBlack() ? '.' : '#';
        return s;
    }
    CaptionRgb rampColour(const char* name) const {
        const CColorRamp* ramp = palette->findColor(CString(name), 0.0);
        const uint8_t* e = ramp->entries + 255 * 4;
        return {e[0], e[1], e[2]};
    }
    static double value(CView* v, int32_t var) { return v->area->value(var); }

    CLinearBitmap canvas;
    CRenderSector sector;
};

// --- creation and attributes

TEST_F(CaptionTest, CreationFillsTheCaptionText) {
    CCaption* c = caption({{"right-side-gap", "2.5"}});
    ASSERT_NE(c, nullptr);
    const CCaptionText& t = c->captionText();
    EXPECT_EQ(t.owner, c);
    EXPECT_EQ(t.rightGap, 2.5);
    EXPECT_EQ(utf8(t.text), "AB");
    ASSERT_NE(c->fontObject(), nullptr);
    EXPECT_EQ(t.font, c->fontObject()->getFont(CFontObject::kRegular));
    EXPECT_NE(t.font, nullptr);
    // Left and top unless set; text colour in slot 0, no shadow.
    EXPECT_NE(t.alignH, 0u);
    EXPECT_NE(t.alignH, 1u);
    EXPECT_NE(t.alignV, 0u);
    EXPECT_NE(t.alignV, 1u);
    EXPECT_EQ(t.colorIndex, 0u);
    EXPECT_EQ(t.shadowColorIndex, -1);
    ASSERT_EQ(c->colors->baseNames.count(), 1);
    EXPECT_EQ(utf8(c->colors->baseNames[0]), "Text");
}

TEST_F(CaptionTest, FontNameErrorsKeepTheFont) {
    CCaption* c = caption();
    ASSERT_NE(c, nullptr);
    const CFontObject* before = c->fontObject();
    struct Case {
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"", "Attribute 'font-name' is empty"},
        {"shared::font.nosuch", "Font 'shared::font.nosuch' not found."},
        {"/main", "Font '/main' not found."},                // a view
        {"shared::font", "Font 'shared::font' not found."},  // a plain object
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        const std::string trace = set(c, "font-name", k.value);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.substr(0, trace.find('\n')), k.message);
        // The caption's own line names it; the handler's line names nothing.
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = trace.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(trace.substr(at, nl - at));
        ASSERT_GE(lines.size(), 3u) << trace;
        EXPECT_EQ(lines[1].rfind("Sources/UI/Controls/CCaption( ", 0), 0u) << trace;
        const std::string named = " ) // " + utf8(c->getFullName());
        ASSERT_GT(lines[1].size(), named.size());
        EXPECT_EQ(lines[1].substr(lines[1].size() - named.size()), named) << trace;
        EXPECT_EQ(lines[2].rfind("Sources/UI/Controls/CCaption( ", 0), 0u) << trace;
        EXPECT_EQ(lines[2].back(), ')') << trace;
        EXPECT_EQ(c->fontObject(), before);
    }
}

TEST_F(CaptionTest, SameFontAgainChangesNothing) {
    CCaption* c = caption();
    ASSERT_EQ(layout(), "");
    c->clearRedrawMarks();
    ASSERT_EQ(set(c, "font-name", "shared::font.test"), "");
    EXPECT_FALSE(c->redrawAll);
    // Another font object: stored and redrawn; without a regular style the
    // caption measures 0 x 0 and draws nothing.
    ASSERT_EQ(set(c, "font-name", "shared::font.bare"), "");
    EXPECT_TRUE(c->redrawAll);
    EXPECT_EQ(c->fontObject(), CObject::getSharedRoot()->findObject(CString("font.bare")));
    EXPECT_EQ(c->captionText().font, nullptr);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 0.0);
    double w = -1, h = -1;
    c->measure(&w, &h, false);
    EXPECT_EQ(w, 0.0);
    EXPECT_EQ(h, 0.0);
    EXPECT_FALSE(c->prepareDraw());
}

TEST_F(CaptionTest, AlignmentValues) {
    CCaption* c = caption();
    ASSERT_EQ(layout(), "");
    struct Case {
        const char* attr;
        const char* value;
        uint32_t expected;  // as the caption text reads it
    };
    const uint32_t start = static_cast<uint32_t>(-1);
    const Case cases[] = {
        {"text-alignment", "right", 1},       {"text-alignment", "center", 0},   {"text-alignment", "left", start},
        {"text-alignment", "justify", start}, {"text-alignment", "top", start},  {"text-alignment", "Right", start},
        {"text-alignment-v", "bottom", 1},    {"text-alignment-v", "center", 0}, {"text-alignment-v", "top", start},
        {"text-alignment-v", "right", start},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.attr) + "=" + k.value);
        ASSERT_EQ(set(c, k.attr, k.value), "");
        const CCaptionText& t = c->captionText();
        EXPECT_EQ(std::string(k.attr) == "text-alignment" ? t.alignH : t.alignV, k.expected);
    }
    // Redrawn only on a change.
    c->clearRedrawMarks();
    ASSERT_EQ(set(c, "text-alignment-v", "top"), "");
    EXPECT_FALSE(c->redrawAll);
    ASSERT_EQ(set(c, "text-alignment-v", "center"), "");
    EXPECT_TRUE(c->redrawAll);
    c->clearRedrawMarks();
    ASSERT_EQ(set(c, "text-alignment", "justify"), "");
    EXPECT_FALSE(c->redrawAll);
}

TEST_F(CaptionTest, TextColourGoesToSlotZero) {
    CCaption* c = caption();
    ASSERT_EQ(layout(), "");
    c->clearRedrawMarks();
    ASSERT_EQ(set(c, "text-color", "Caption"), "");
    EXPECT_TRUE(c->redrawAll);
    ASSERT_EQ(c->colors->baseNames.count(), 1);
    EXPECT_EQ(utf8(c->colors->baseNames[0]), "Caption");
    EXPECT_EQ(CView::getSlotColor(c->colors, 0), palette->findColor(CString("PanelCaption"), 0.0));
}

// A caption that shares another view's colour record leaves its names alone:
// the record is the other view's.
TEST_F(CaptionTest, SharedColourRecordKeepsItsOwnersNames) {
    CCaption* owner = caption({{"text-color", "Text"}}, "owner");
    ASSERT_NE(owner, nullptr);
    CCaption* c = caption({{"shared-color", "^.owner"}, {"text-color", "Caption"}, {"shadow-color", "/Shadow"}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->colors, owner->colors);
    ASSERT_EQ(set(c, "text-color", "Caption"), "");
    ASSERT_EQ(owner->colors->baseNames.count(), 1);
    EXPECT_EQ(utf8(owner->colors->baseNames[0]), "Text");
}

TEST_F(CaptionTest, SameTitleTwiceMeasuresAndNotifiesOnce) {
    CCaption* c = caption({{"width", "compact"}});
    auto* listener = static_cast<CTitleListener*>(make(root, "test:title-listener", "listener"));
    listener->listenObject(c->getFullName(), "title-changed", "title-changed");
    ASSERT_EQ(layout(), "");
    c->clearRedrawMarks();

    ASSERT_EQ(set(c, "title", "A"), "");
    EXPECT_EQ(listener->count, 1);
    EXPECT_TRUE(c->redrawAll);
    EXPECT_EQ(utf8(c->getAttrString("compact-width")), "4.0000");

    c->clearRedrawMarks();
    ASSERT_EQ(takeAll(c->setAttrDouble("compact-width", 99.0, true)), "");
    ASSERT_EQ(set(c, "title", "A"), "");
    EXPECT_EQ(listener->count, 1);
    EXPECT_FALSE(c->redrawAll);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 99.0);  // not measured again

    ASSERT_EQ(set(c, "title", ""), "");
    EXPECT_EQ(listener->count, 2);
    EXPECT_EQ(c->getAttrDouble("compact-width"), 0.0);
}

// --- compact sizes

TEST_F(CaptionTest, CompactWidthFollowsTheTextAndHeightTheLayout) {
    CCaption* c = caption();
    ASSERT_EQ(layout(), "");
    // "A" floored to 4, the last glyph "B" rounded to 3.
    EXPECT_EQ(c->getAttrDouble("compact-width"), 7.0);
    EXPECT_DOUBLE_EQ(value(c, kAreaWidth), 7.0);
    EXPECT_DOUBLE_EQ(value(c, kAreaHeight), 10.0);

    // The width follows a new title.
    ASSERT_EQ(set(c, "title", "ABA"), "");
    ASSERT_EQ(layout(), "");
    EXPECT_DOUBLE_EQ(value(c, kAreaWidth), 4.0 + 3.0 + 4.0);
}

TEST_F(CaptionTest, FixedSizesBecomeCompactSizesAndAreNeverMeasured) {
    CCaption* c = caption({{"width", "30"}, {"height", "6"}});
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(utf8(c->getAttrString("compact-width")), "30");
    EXPECT_EQ(utf8(c->getAttrString("compact-height")), "6");
    EXPECT_DOUBLE_EQ(value(c, kAreaCompactWidth), 30.0);
    EXPECT_DOUBLE_EQ(value(c, kAreaCompactHeight), 6.0);
    ASSERT_EQ(set(c, "title", "ABABAB"), "");
    ASSERT_EQ(setScale(2.0), "");
    EXPECT_EQ(utf8(c->getAttrString("compact-width")), "30");
    EXPECT_EQ(utf8(c->getAttrString("compact-height")), "6");
}

TEST_F(CaptionTest, CompactHeightIsRoundedUpInInterfaceUnits) {
    CCaption* c = caption({{"height", "compact"}, {"placement", "top"}});
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(c->getAttrDouble("compact-height"), kAscent + kDescent);
    ASSERT_EQ(setScale(1.5), "");
    // 7 x 1.5 = 10.5 pixels, taken as 11.
    EXPECT_EQ(utf8(c->getAttrString("compact-height")), "7.3333");
    // The width is not rounded up: "AC" is 6 + round(3.9) = 10 pixels.
    ASSERT_EQ(set(c, "title", "AC"), "");
    EXPECT_EQ(utf8(c->getAttrString("compact-width")), "6.6667");
}

TEST_F(CaptionTest, NewScaleMeasuresAgainInTheIdlePass) {
    CCaption* c = caption();
    CCaption* fixed = caption({{"width", "12"}}, "fixed");
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(c->captionText().scale, 1.0);
    ASSERT_EQ(setScale(2.0), "");
    EXPECT_EQ(c->captionText().scale, 2.0);
    EXPECT_EQ(fixed->captionText().scale, 2.0);
    // Advances scale exactly: the same size in interface units, twice the pixels.
    EXPECT_EQ(c->getAttrDouble("compact-width"), 7.0);
    EXPECT_DOUBLE_EQ(value(c, kAreaWidth), 14.0);
    EXPECT_DOUBLE_EQ(value(fixed, kAreaWidth), 24.0);
    EXPECT_EQ(c->captionText().width, 14.0);
    // At 1.5 the last glyph's rounding shows: 6 + round(4.5) = 11 pixels.
    ASSERT_EQ(setScale(1.5), "");
    EXPECT_EQ(utf8(c->getAttrString("compact-width")), "7.3333");
    EXPECT_NEAR(value(c, kAreaWidth), 11.0, 1e-3);
}

TEST_F(CaptionTest, MeasureFineLastKeepsTheFraction) {
    CCaption* c = caption({{"title", "AC"}});
    ASSERT_EQ(layout(), "");
    double w = 0, h = 0;
    c->measure(&w, &h, true);
    EXPECT_DOUBLE_EQ(w, 4.0 + 2.6);
    EXPECT_EQ(h, kAscent + kDescent);
    c->measure(&w, &h, false);
    EXPECT_EQ(w, 7.0);
}

// --- painting

TEST_F(CaptionTest, PaintsTheGlyphsInTheTextColour) {
    CCaption* c = caption({{"width", "24"}});
    ASSERT_NO_FATAL_FAILURE(paint());
    // Top-aligned: the baseline sits 5 below the top, the glyphs above it.
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(row(y), "###.##..................") << y;
    for (int32_t y = 5; y < kCaptionHeight; ++y) EXPECT_EQ(row(y), std::string(kCaptionWidth, '.')) << y;
    EXPECT_EQ(pixel(0, 0), rampColour("PanelText"));
    EXPECT_EQ(pixel(5, 4), rampColour("PanelText"));
    (void)c;
}

TEST_F(CaptionTest, AlignmentAndInnerBorderPlaceTheText) {
    struct Case {
        const char* h;
        const char* v;
        const char* border;
        const char* glyphs;  // row of the glyphs' top line
        int32_t top;         // first lit row
    };
    const Case cases[] = {
        {"left", "", "", "###.##..................", 0},
        // Ends the right side gap (2 x scale) before the right edge.
        {"right", "", "", "...............###.##...", 0},
        // (24 - 7) / 2 = 8.5, to the nearest pixel.
        {"center", "", "", ".........###.##.........", 0},
        // Box of 10 - 7 = 3 free rows: bottom 3, centre 1.5 rounded.
        {"left", "bottom", "", "###.##..................", 3},
        {"left", "center", "", "###.##..................", 2},
        // Inner borders move and shrink the box.
        {"left", "", "L3 T1", "...###.##...............", 1},
        {"right", "", "R4", "...........###.##.......", 0},
        {"center", "", "L4", "...........###.##.......", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.h) + " " + k.v + " " + k.border);
        CCaption* c = caption({{"width", "24"}, {"text-alignment", k.h}, {"text-alignment-v", k.v}});
        if (*k.border) {
            ASSERT_EQ(set(c, "inner-border", k.border), "");
        }
        ASSERT_NO_FATAL_FAILURE(paint());
        EXPECT_EQ(row(k.top), k.glyphs);
        EXPECT_EQ(row(k.top + 4), k.glyphs);
        if (k.top > 0) {
            EXPECT_EQ(row(k.top - 1), std::string(kCaptionWidth, '.'));
        }
        if (k.top + 5 < kCaptionHeight) {
            EXPECT_EQ(row(k.top + 5), std::string(kCaptionWidth, '.'));
        }
        c->destroy();
    }
}

TEST_F(CaptionTest, CentredTextNeverStartsLeftOfTheBox) {
    CCaption* c = caption({{"width", "5"}, {"text-alignment", "center"}, {"inner-border", "L2"}});
    ASSERT_NO_FATAL_FAILURE(paint());
    EXPECT_EQ(row(0), "..###.##................");
    (void)c;
}

TEST_F(CaptionTest, ShadowSurroundsTheTextInItsOwnColour) {
    CCaption* c = caption({{"width", "24"}, {"title", "A"}, {"shadow-color", "/Shadow"}, {"inner-border", "L2 T2"}});
    ASSERT_EQ(c->captionText().shadowColorIndex, 1);
    ASSERT_EQ(c->colors->baseNames.count(), 2);
    EXPECT_EQ(utf8(c->colors->baseNames[1]), "/Shadow");
    ASSERT_NO_FATAL_FAILURE(paint());
    const CaptionRgb text = rampColour("PanelText"), shadow = rampColour("Shadow");
    // The glyph covers x 2..4, y 2..6; the shadow reaches one pixel around it
    // and one more down-right (0.75 pixels at scale 1, to the nearest).
    EXPECT_EQ(pixel(3, 4), text);
    EXPECT_EQ(pixel(1, 4), shadow);  // left
    EXPECT_EQ(pixel(3, 1), shadow);  // up
    EXPECT_EQ(pixel(5, 4), shadow);  // right
    EXPECT_EQ(pixel(3, 7), shadow);  // down
    EXPECT_EQ(pixel(5, 7), shadow);  // diagonal
    EXPECT_TRUE(pixel(1, 1).isBlack());
    EXPECT_TRUE(pixel(6, 4).isBlack());
    EXPECT_TRUE(pixel(3, 8).isBlack());
}

TEST_F(CaptionTest, WithoutShadowColourNothingSurroundsTheText) {
    CCaption* c = caption({{"width", "24"}, {"title", "A"}, {"shadow-color", ""}, {"inner-border", "L2 T2"}});
    EXPECT_EQ(c->captionText().shadowColorIndex, -1);
    EXPECT_EQ(c->colors->baseNames.count(), 1);
    ASSERT_NO_FATAL_FAILURE(paint());
    EXPECT_EQ(row(1), std::string(kCaptionWidth, '.'));
    EXPECT_EQ(row(4), "..###...................");
    EXPECT_EQ(row(7), std::string(kCaptionWidth, '.'));
}

// With "is-ellipsis" a text wider than its box ends at the last word after
// which "..." still fits (inside the one word when none does); the dots are
// drawn after it, inside the box, at scales 1 and 2. Without it the text is
// kept whole.
TEST_F(CaptionTest, EllipsisCutsAtTheLastWordThatFits) {
    const struct {
        const char* title;
        const char* width;
        bool ellipsis;
        const char* shown;
    } cases[] = {
        {"AA AA", "24", true, "AA AA"},        // 18 wide: fits
        {"AA AA", "16", true, "AA..."},        // "AA" 8 + dots 6
        {"AA AA AA", "22", true, "AA..."},     // "AA AA" 18 + 6 is too wide
        {"AA AA AA", "24", true, "AA AA..."},  // just fits
        {"AAAA", "12", true, "A..."},          // one word: cut inside it
        {"AA AA", "16", false, "AA AA"},
    };
    for (double scale : {1.0, 2.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.title) + " in " + c.width + " at " + std::to_string(scale));
            CCaption* view = caption({{"font-name", "shared::font.dots"},
                                      {"width", c.width},
                                      {"title", c.title},
                                      {"is-ellipsis", c.ellipsis ? "true" : "false"}},
                                     "cut");
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(setScale(scale), "");
            ASSERT_TRUE(view->prepareDraw());
            const CCaptionText& text = view->captionText();
            EXPECT_EQ(utf8(text.shownText()), c.shown);
            ASSERT_EQ(text.runs.count(), int32_t(std::string(c.shown).size()));
            const CCaptionRun& last = text.runs[text.runs.count() - 1];
            if (c.ellipsis) {
                EXPECT_LE(last.x + last.image->offsetX + last.image->width, text.x + text.boxWidth);
            }
            view->destroy();
        }
    }
}

TEST_F(CaptionTest, GlyphsScaleWithTheWindow) {
    CCaption* c = caption({{"width", "12"}});
    ASSERT_EQ(setScale(2.0), "");
    ASSERT_NO_FATAL_FAILURE(paint());
    // "A" 6 wide from 0, "B" 4 wide from 8; 10 rows.
    for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(row(y), "######..####............") << y;
    (void)c;
}

}  // namespace
