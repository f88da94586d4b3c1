// The text wrapper in the embedded fonts with images of the embedded
// "is.button" set: the separator item as a rule line and the inline icons
// the interface description writes.
#include <gtest/gtest.h>

#include <cmath>

#include "SharedInstance.h"
#include "UI/CItemTexts.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

using namespace qel;
using qeltest::takeAll;
using sharedtest::sharedRoot;

namespace {

class CScaleOwner : public CTextWrapperOwner {
public:
    // A scale other than 1 makes the size checks below fail if the wrapper leaves the visual scale
    // out.
    double getVisualScale() const override { return 1.5; }
    void refreshHighlight() override {}
    void redrawRect(const CViewRect&) override {}
    void redrawAll() override {}
};

class TextWrapperResourcesTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can rely on the fonts
    // and the width being set.
    void SetUp() override {
        ASSERT_NE(sharedRoot(), nullptr);
        auto* fonts = audiotest::findShared<CFontObject>(sharedRoot(), "shared::font.base");
        ASSERT_NE(fonts, nullptr);
        ASSERT_EQ(takeAll(w.setFontObject(fonts)), "");
        w.setWidth(300.0);
    }
    // Gives the image's first layer, or null when the image is missing or has no layers, so
    // callers assert before dereferencing.
    static const CImageLayer* layer(const char* name) {
        const CImage* image = CImageSetObject::findImage(CString("is.button"), CString(name), false);
        return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
    }

    // Declared before the wrapper, which takes its address: members are built in this order and
    // destroyed in reverse.
    CScaleOwner owner;
    CTextWrapper w{&owner};
};

TEST_F(TextWrapperResourcesTest, SeparatorIsARuleLineThatLookupsSkip) {
    w.addParagraph(CString("Preset"));
    w.addParagraph(separatorItem());
    w.addParagraph(CString("Bank"));
    w.wrap();
    const CTextLine& rule = *w.getParagraph(1).lines[0];
    ASSERT_EQ(rule.runs.count(), 1);
    EXPECT_TRUE(rule.runs[0].isRule);
    EXPECT_EQ(rule.x, 0.0);
    const CImageLayer* hr = layer("HR");
    ASSERT_NE(hr, nullptr);
    // With offsetY 2, height 10 and invScale 0.5 this would be 12 * 1.5 * 0.5 = 9.
    EXPECT_DOUBLE_EQ(rule.naturalHeight, (hr->offsetY + hr->height) * 1.5 * hr->invScale);
    // The middle of the line keeps the lookup clear of the neighbouring paragraphs' edges.
    const double y = rule.top + rule.height / 2;
    EXPECT_EQ(w.findLine(y, false), nullptr);
    EXPECT_EQ(w.findLine(y, true), &rule);
    // The same flag still finds a text line, so the null above comes from the rule itself.
    EXPECT_NE(w.findLine(w.getParagraph(2).top + w.getParagraph(2).height / 2, false), nullptr);
}

TEST_F(TextWrapperResourcesTest, InlineIconOfTheDescription) {
    w.addParagraph(CString("[IMG=is.button#IconLMB:HIDIcon] and wait"));
    w.wrap();
    const CTextLine& line = *w.getParagraph(0).lines[0];
    ASSERT_GT(line.runs.count(), 1);
    const CTextRun& icon = line.runs[0];
    EXPECT_FALSE(icon.isGlyph);
    EXPECT_FALSE(icon.isPlain);
    EXPECT_EQ(icon.image, CImageSetObject::findImage(CString("is.button"), CString("IconLMB"), false));
    const CImageLayer* l = layer("IconLMB");
    ASSERT_NE(l, nullptr);
    // Unlike the rule's height, the advance drops its fraction: 15.75 becomes 15.
    EXPECT_EQ(icon.advance, std::trunc((l->offsetX + l->width) * 1.5 * l->invScale));
    // The tag's 31 characters take indices 0 to 30 and become one run, so the space after it keeps
    // source index 31.
    EXPECT_EQ(line.runs[1].charIndex, 31u);
    EXPECT_TRUE(line.runs[1].isSpace);
}

}  // namespace
