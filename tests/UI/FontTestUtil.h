// The test font with known metrics, shared by the caption and ruler tests:
// ascent 5, descent 2; solid glyphs standing on the baseline: "A" 3 x 5 with
// advance 4, "B" 2 x 5 with advance 3, "C" 2 x 5 with advance 2.6. The font
// objects "shared::font.test" (regular style) and "shared::font.bare" (no
// style) hold it under the shared root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Gfx/ResourceObjectTestUtil.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/GfxClassTable.h"
#include "support/ErrorText.h"

namespace fonttest {

using namespace qel;

constexpr double kAscent = 5.0;
constexpr double kDescent = 2.0;

inline CImage* solidGlyph(CFont& font, int32_t w, int32_t h, double advance) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    CImage* image = new CImage(&font);
    CImageLayer* layer = poolNew<CImageLayer>(&font);
    layer->setData(0, px.data(), w, h, 8, advance, 1.0, 0, -h, 0, 0, 0, 1, true, 0, -1);
    image->layers.add(layer);
    return image;
}

// The font objects go with the test program, before the memory pools they
// live in.
class CFontsTearDown : public ::testing::Environment {
public:
    void TearDown() override {
        if (holder) holder->destroy();
        holder = nullptr;
    }
    CObject* holder = nullptr;
};
inline CFontsTearDown* const fontsTearDown =
    static_cast<CFontsTearDown*>(::testing::AddGlobalTestEnvironment(new CFontsTearDown()));

// A font object `name` under holder with one style child per (style, font
// resource) pair.
inline CObject* addFontObject(CObject* holder, const char* name,
                              const std::vector<std::pair<const char*, const char*>>& styles) {
    CObject* fonts = nullptr;
    EXPECT_EQ(qeltest::takeAll(holder->addChild(&fonts, CString("font"), CString(name), false)), "");
    if (!fonts) return nullptr;
    EXPECT_EQ(qeltest::takeAll(fonts->init()), "");
    EXPECT_EQ(qeltest::takeAll(fonts->createChilds()), "");
    for (const auto& style : styles) {
        CAttrMap attrs;
        attrs.setText("is-font-style", "true");
        attrs.setText("file", style.second);
        CObject* child = nullptr;
        EXPECT_EQ(
            qeltest::takeAll(fonts->createChild(&child, CString("core:object"), CString(style.first), false, &attrs)),
            "");
    }
    EXPECT_EQ(qeltest::takeAll(fonts->initChilds()), "");
    return fonts;
}

// Once per process, after the shared root exists: the graphics class ids,
// the test font as a resource and its font objects (binaries whose set-up
// registered the graphics classes pass false).
inline void ensureTestFonts(bool registerGraphicsClasses = true) {
    static bool done = [registerGraphicsClasses] {
        if (registerGraphicsClasses) {
            EXPECT_EQ(qeltest::takeAll(registerClassTable(gfxClassTable())), "");
        }
        CFont font;
        font.ascent = kAscent;
        font.descent = kDescent;
        font.setImage('A', solidGlyph(font, 3, 5, 4.0));
        font.setImage('B', solidGlyph(font, 2, 5, 3.0));
        font.setImage('C', solidGlyph(font, 2, 5, 2.6));
        qeltest::registerDataSet("test/caption.fnt", font);

        CObject* shared = CObject::getSharedRoot();
        CObject* holder = nullptr;
        EXPECT_EQ(qeltest::takeAll(shared->createChild(&holder, CString("core:object"), CString("font"), false)), "");
        fontsTearDown->holder = holder;
        addFontObject(holder, "test", {{"regular", "test/caption.fnt"}});
        addFontObject(holder, "bare", {});
        return true;
    }();
    (void)done;
}

struct CGlyphSpec {
    int32_t code;
    int32_t width, height;
    double advance;
};

// A font of the test metrics with solid `glyphs`, registered as data set
// `file` and held by the font object "shared::font.<name>" (regular style);
// after ensureTestFonts.
inline void addGlyphFont(const char* file, const char* name, const std::vector<CGlyphSpec>& glyphs) {
    CFont font;
    font.ascent = kAscent;
    font.descent = kDescent;
    for (const CGlyphSpec& g : glyphs) font.setImage(g.code, solidGlyph(font, g.width, g.height, g.advance));
    qeltest::registerDataSet(file, font);
    addFontObject(fontsTearDown->holder, name, {{"regular", file}});
}

}  // namespace fonttest
