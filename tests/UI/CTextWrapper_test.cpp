// The text wrapper: inline tags, fonts of characters, wrapping and alignment,
// vertical positions and the line index, the current item and the selected
// paragraph, and editing: keys, caret movement, selection, clipboard, undo,
// pointer and caret blinking; with a recording owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CSystem.h"
#include "FontTestUtil.h"
#include "UI/CItemTexts.h"
#include "UI/CKeyCodes.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CImageSetObject.h"
#include "ViewTestUtil.h"
#include "support/ErrorText.h"

using namespace qel;
using qeltest::takeAll;
using qeltest::utf8;

namespace {

// Advances of the printable characters in each style of the "wrap" fonts;
// the space is 2 wide in every style and "f" 2.5 in the regular one.
constexpr double kAdvances[5] = {5.0, 7.0, 6.0, 4.0, 3.0};  // bold, bold-italic, italic, regular, superscript
constexpr double kRegular = 4.0;
constexpr double kSpace = 2.0;
constexpr double kCentre = 4.0;  // the fonts' centre height
constexpr int32_t kIconHeight = 12;
constexpr int32_t kIconWidth = 6;
constexpr int32_t kRuleHeight = 3;

// Gives codes 33 to 126 one and the same advance, so a run's width tells which style it was laid
// out in, and the space its own fixed width. The caller owns the returned font and must delete it.
CFont* makeFont(double advance) {
    auto* font = new CFont();
    font->ascent = fonttest::kAscent;
    font->descent = fonttest::kDescent;
    font->centreHeight = kCentre;
    for (uint32_t c = 33; c < 127; ++c)
        font->setImage(static_cast<int32_t>(c), fonttest::solidGlyph(*font, 1, 5, advance));
    font->setImage(' ', fonttest::solidGlyph(*font, 1, 1, kSpace));
    return font;
}

// Builds an image of one uniform layer, w by h. The tests depend on its size alone, not on what it
// shows; the caller hands it to the set through setImage.
CImage* picture(CImageSet& set, int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 200);
    auto* image = new CImage(&set);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(0, px.data(), w, h, 8, 0.0, 1.0, 0, 0, 0, 0, 0, 1, true, 0, -1);
    image->layers.add(layer);
    return image;
}

// This initialiser runs before main, as gtest wants environments added before the tests start.
// gtest takes ownership of the object and returns the same pointer, kept here so that
// ensureWrapResources can fill in the holder once it exists.
fonttest::CFontsTearDown* const ownTearDown =
    static_cast<fonttest::CFontsTearDown*>(::testing::AddGlobalTestEnvironment(new fonttest::CFontsTearDown()));

// Once per process: the "wrap" fonts (one per style, the regular one with a
// replacement glyph and an "f" of 2.5) and the image set "is.button" with
// "Icon" (image 1, 6 x 12), "Dot" (2, 3 x 3) and the rule "HR" (3, 40 x 3).
void ensureWrapResources() {
    // A static local is initialised once, so later calls from SetUp cost nothing. The order inside
    // matters: the general view setup and the test fonts come first, because the new font object
    // is hung under the holder they provide.
    static bool done = [] {
        viewtest::ensureViewTestSetup();
        fonttest::ensureTestFonts();
        const char* names[5] = {"bold", "bold-italic", "italic", "regular", "superscript"};
        std::vector<std::pair<const char*, const char*>> styles;
        // styles keeps raw c_str pointers into these strings, so the vector is static to outlive
        // the lambda.
        static std::vector<std::string> files;
        // Reserving room for all five names keeps push_back from reallocating, which could leave
        // the pointers already stored in styles dangling.
        files.reserve(5);
        for (int32_t s = 0; s < 5; ++s) {
            CFont* font = makeFont(kAdvances[s]);
            // The regular font alone gets two odd glyphs: "f" with a fractional advance, so that
            // flooring and rounding give different widths, and code 164 with an advance of 9,
            // which no other glyph here has, so that a replacement is easy to recognise.
            if (s == CFontObject::kRegular) {
                font->setImage('f', fonttest::solidGlyph(*font, 1, 5, 2.5));
                font->setImage(164, fonttest::solidGlyph(*font, 1, 5, 9.0));
            }
            files.push_back(std::string("test/wrap-") + names[s] + ".fnt");
            qeltest::registerDataSet(files.back(), *font);
            delete font;
            styles.emplace_back(names[s], files.back().c_str());
        }
        // Puts the five files under one font object named "wrap", which SetUp then looks up as
        // "shared::font.wrap".
        fonttest::addFontObject(fonttest::fontsTearDown->holder, "wrap", styles);

        CImageSet set;
        set.setImage(1, picture(set, kIconWidth, kIconHeight));
        set.setImage(2, picture(set, 3, 3));
        set.setImage(3, picture(set, 40, kRuleHeight));
        set.ranges.findOrInsert(CString("Icon"))->value = CImageSetRange{1, 1};
        set.ranges.findOrInsert(CString("Dot"))->value = CImageSetRange{2, 2};
        set.ranges.findOrInsert(CString("HR"))->value = CImageSetRange{3, 3};
        qeltest::registerDataSet("test/wrap.imgs", set);
        // The image set goes under a new root object "is" as its child "button"; that path is what
        // the tags write as is.button. An empty string from takeAll means that createChild
        // reported no error.
        CObject* is = nullptr;
        EXPECT_EQ(takeAll(CObject::getSharedRoot()->createChild(&is, CString("core:object"), CString("is"), false)),
                  "");
        ownTearDown->holder = is;
        CAttrMap attrs;
        attrs.setText("file", "test/wrap.imgs");
        CObject* button = nullptr;
        EXPECT_EQ(takeAll(is->createChild(&button, CString("imageset"), CString("button"), false, &attrs)), "");
        return true;
    }();
    (void)done;
}

// The owner's side: every request, in order.
class CRecordingOwner : public CTextWrapperOwner {
public:
    // Reads a plain field, so a test changes the scale by assignment and the wrapper is not told;
    // it has to ask again.
    double getVisualScale() const override { return scale; }
    void refreshHighlight() override { ++highlights; }
    // Stores the rectangle for the test to examine. Tests that count rectangles clear the vector
    // just before the step they look at, because the setup may already have asked for redraws.
    void redrawRect(const CViewRect& rect) override {
        EXPECT_GT(highlights, 0) << "highlights refreshed before every redraw";
        rects.push_back(rect);
    }
    void redrawAll() override { ++fullRedraws; }

    double scale = 1.0;
    int highlights = 0;
    int fullRedraws = 0;
    std::vector<CViewRect> rects;
};

// Null when the path finds nothing or finds an object of another type, since dynamic_cast yields
// null in both cases; callers that need the font assert on it.
const CFontObject* fontObject(const char* path) {
    return dynamic_cast<const CFontObject*>(CObject::getSharedRoot()->findObject(CString(path)));
}

// A left-aligned wrapper 200 pixels wide in the "wrap" fonts.
class TextWrapperTest : public ::testing::Test {
protected:
    // Starts each test from the same state: resources first, then the fonts, then width and
    // alignment, which the expected positions in the tests assume. ASSERT stops the setup early,
    // as measuring without fonts would make every later number meaningless.
    void SetUp() override {
        ensureWrapResources();
        const CFontObject* fonts = fontObject("shared::font.wrap");
        ASSERT_NE(fonts, nullptr);
        ASSERT_EQ(takeAll(w.setFontObject(fonts)), "");
        for (int32_t s = 0; s < 5; ++s) ASSERT_NE(w.fonts[s], nullptr);
        w.setWidth(200.0);
        w.setTextAlignment(1);
        // The clipboard belongs to CSystem and not to the fixture, so text left by an earlier test
        // is wiped here.
        CSystem::setClipboardText(CString(""));
    }

    // Replaces all paragraphs and lays them out at once. Fields such as isPassword or
    // maxParagraphLength must therefore be set before the call to affect the new text.
    void setText(const std::vector<std::string>& texts) {
        w.clear();
        for (const std::string& t : texts) w.addParagraph(text(t));
        w.wrap();
    }
    // Turns each byte into one character code, without decoding UTF-8, so control characters reach
    // the wrapper unchanged and indexes into the C++ string equal those in the CString.
    static CString text(const std::string& s) {
        CString out;
        for (unsigned char c : s) out.appendCode(c);
        return out;
    }
    // Gives the display text of each paragraph, that is without an [N/A] prefix but with inline
    // tags still in it.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < w.getParagraphCount(); ++i) out.push_back(utf8(w.getParagraph(i).displayText));
        return out;
    }
    // The style of a glyph run: B, X (bold italic), I, R or S; "#" an image.
    char styleOf(const CTextRun& run, uint32_t code) const {
        // The letters follow the order of the font slots. A style is recognised by comparing image
        // pointers: the run belongs to the font whose glyph for this code is the very image the
        // run holds. The bounds check is needed because a font's image list may end before the
        // code; a replacement glyph matches no slot and gives "?".
        static const char kLetters[5] = {'B', 'X', 'I', 'R', 'S'};
        if (!run.isGlyph) return '#';
        for (int32_t s = 0; s < 5; ++s)
            if (code < static_cast<uint32_t>(w.fonts[s]->images.count()) && w.fonts[s]->images[code] == run.image)
                return kLetters[s];
        return '?';
    }
    // Each run of paragraph p as its character, style and colour, lines
    // separated by "|".
    std::string shown(int32_t p) {
        // Laying out first makes the runs match the current text. Each run becomes three
        // characters, so a regular, uncoloured "a" reads "aR0" and a space reads " R0".
        w.wrap();
        const CTextParagraph& para = w.getParagraph(p);
        CString laidOut = para.displayText;
        // A password field lays out stars, so the star's code has to be looked up in the fonts;
        // with the real characters styleOf would find no matching image.
        if (w.isPassword) {
            laidOut.clear();
            for (int32_t i = 0; i < para.displayText.length(); ++i) laidOut.appendChar('*');
        }
        std::string out;
        for (int32_t j = 0; j < para.lines.count(); ++j) {
            if (j > 0) out += "|";
            for (const CTextRun& run : para.lines[j]->runs) {
                if (!out.empty() && out.back() != '|') out += " ";
                // charIndex counts positions in the display text, tags included: in "[B]a" the run
                // of "a" has index 3.
                const uint32_t code = laidOut.at(static_cast<int32_t>(run.charIndex));
                out += run.isGlyph ? static_cast<char>(code) : '#';
                out += styleOf(run, code);
                out += static_cast<char>('0' + run.colour);
            }
        }
        return out;
    }
    // The caret at (paragraph, index), the selection collapsed there.
    void caretAt(int32_t paragraph, int32_t index) {
        // Placing the caret leaves the selection's ends where they were, hence the collapse;
        // otherwise the next key could act on a stale selection.
        w.placeCaretAtChar(paragraph, index, w.caret, false, true, false);
        w.collapseSelection(false);
    }
    // The paragraph is derived from the caret's y by a line lookup, with rule lines included. The
    // result is -1 when no line lies at that height, as after the caret was removed.
    int32_t caretParagraph() {
        const CTextLine* line = w.findLine(w.caret.y, true);
        return line ? line->paragraph : -1;
    }
    void key(int32_t code, bool ctrl = false, bool shift = false) {
        bool notHandled = false;
        w.processKey(code, ctrl, shift, &notHandled);
    }
    // A line feed is sent as the Enter key and so splits the paragraph; every other byte is sent
    // as its own character code.
    void type(const std::string& s) {
        for (unsigned char c : s) key(c == '\n' ? kKeyEnter : c);
    }
    static std::string clipboard() {
        CString out;
        CSystem::getClipboardText(out);
        return utf8(out);
    }
    // Lays out pending changes before it returns the line. Laying a paragraph out again replaces
    // its line records, so a pointer from here must not be kept across an edit; call again
    // instead.
    const CTextLine* line(int32_t p, int32_t j) {
        w.wrap();
        const CTextParagraph& para = w.getParagraph(p);
        EXPECT_LT(j, para.lines.count());
        return j < para.lines.count() ? para.lines[j] : &m_noLine;
    }

    // Declared before the wrapper, which holds a pointer to it: members are built in this order
    // and destroyed in reverse, so the owner outlives the wrapper.
    CRecordingOwner owner;
    CTextWrapper w{&owner};
    CTextLine m_noLine;
};

// --- mark-up and fonts

TEST_F(TextWrapperTest, InlineTagsSwitchStylesAndColours) {
    struct Row {
        const char* text;
        const char* shown;
    };
    // Tags are case-sensitive, and an unknown or unclosed one stays as text. A closing tag with
    // nothing to close vanishes without effect. Bold and italic combine, so "b" inside both is X,
    // and closing one leaves the other. Superscript replaces bold while it is open, and bold
    // returns afterwards. With both colours open, 2 shows whichever was opened first. An image tag
    // whose set does not exist is laid out as its own characters.
    const Row rows[] = {
        {"[B]a[B]b[/B]c", "aB0 bB0 cR0"},
        {"[b]x", "[R0 bR0 ]R0 xR0"},
        {"[B", "[R0 BR0"},
        {"[XYZ]x", "[R0 XR0 YR0 ZR0 ]R0 xR0"},
        {"[[B]x", "[R0 xB0"},
        {"[/B]a[/I]b", "aR0 bR0"},
        {"[I]a[B]b[/I]c[/B]d", "aI0 bX0 cB0 dR0"},
        {"[B][SUP]2[/SUP]x", "2S0 xB0"},
        {"[C1]a[C2]b[/C2]c[/C1]d", "aR1 bR2 cR1 dR0"},
        {"[C2][C1]x", "xR2"},
        {"[IMG=is.nothing#Icon]",
         "[R0 IR0 MR0 GR0 =R0 iR0 sR0 .R0 nR0 oR0 tR0 hR0 iR0 nR0 gR0 #R0 IR0 cR0 oR0 nR0 ]R0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        setText({r.text});
        EXPECT_EQ(shown(0), r.shown);
    }
    // Every paragraph starts with all styles off.
    setText({"[B]a", "b"});
    EXPECT_EQ(shown(1), "bR0");

    // Superscript glyphs sit half the font height higher.
    setText({"a[SUP]b"});
    // The difference is 4 / 2 = 2. The superscript has the smaller shiftY, so the value grows
    // downwards.
    EXPECT_DOUBLE_EQ(line(0, 0)->runs[0].shiftY - line(0, 0)->runs[1].shiftY, kCentre / 2);
}

TEST_F(TextWrapperTest, PasswordShowsOneStarPerCharacter) {
    // In a password field tags are not interpreted: the three characters of "[B]" get stars like
    // the two letters, five in all, and none turns bold.
    w.isPassword = true;
    setText({"[B]ab"});
    EXPECT_EQ(shown(0), "*R0 *R0 *R0 *R0 *R0");
}

TEST_F(TextWrapperTest, MissingGlyphsAndControlCharacters) {
    CString t("a");
    t.appendCode(200);  // beyond the font: the replacement glyph
    t.appendCode(7);    // a control character: nothing
    t.appendChar('b');
    w.clear();
    w.addParagraph(t);
    ASSERT_EQ(line(0, 0)->runs.count(), 3);
    EXPECT_EQ(line(0, 0)->runs[1].image, w.fonts[CFontObject::kRegular]->images[164]);
    EXPECT_EQ(line(0, 0)->runs[1].advance, 9.0);
    // The control character makes no run but keeps its place in the text: "a" is 0, the code 200
    // is 1, the control character 2 and "b" 3.
    EXPECT_EQ(line(0, 0)->runs[2].charIndex, 3u);
    EXPECT_EQ(line(0, 0)->width, 4.0 + 9.0 + 4.0);
}

// The glyph before a line feed or the end is rounded, every other one floored.
TEST_F(TextWrapperTest, GlyphAdvanceRounding) {
    struct Row {
        const char* text;
        double firstLineWidth;
    };
    // An "f" is 2.5 wide: floored it gives 2, rounded 3. "ff" thus measures 2 + 3 = 5. Before [BR]
    // both are floored, giving 4, because the next character is the tag's bracket and not a line
    // feed, although the line breaks there too.
    const Row rows[] = {
        {"ff", 2.0 + 3.0},
        {"ff[BR]", 2.0 + 2.0},
        {"ff\nf", 2.0 + 3.0},
        {"f", 3.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        setText({r.text});
        EXPECT_EQ(line(0, 0)->width, r.firstLineWidth);
    }
}

TEST_F(TextWrapperTest, LineBreaks) {
    struct Row {
        const char* text;
        const char* shown;
    };
    // A break at the very end still opens another line, an empty one, shown as nothing after the
    // bar. Two line feeds in a row leave an empty line between their neighbours.
    const Row rows[] = {
        {"a[BR]", "aR0|"},
        {"a\n", "aR0|"},
        {"ab[BR]cd", "aR0 bR0|cR0 dR0"},
        {"a\nb\n\nc", "aR0|bR0||cR0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        setText({r.text});
        EXPECT_EQ(shown(0), r.shown);
    }
    setText({"ab[BR]cd"});
    // Characters 2 to 5 are the tag, so the second line starts at 6.
    EXPECT_EQ(line(0, 1)->firstChar, 6);
    EXPECT_EQ(line(0, 1)->runs[0].charIndex, 6u);
}

TEST_F(TextWrapperTest, NotAvailablePrefixAndLengthLimit) {
    // The limit counts display characters once the [N/A] prefix is gone: "Name" is cut to "Nam",
    // while rawText keeps the whole input. It has to be set before setText, which applies it as
    // paragraphs are added.
    w.maxParagraphLength = 3;
    setText({"[N/A]Name", "abcdef"});
    EXPECT_TRUE(w.getParagraph(0).isNotAvailable);
    EXPECT_EQ(utf8(w.getParagraph(0).displayText), "Nam");
    EXPECT_EQ(utf8(w.getParagraph(0).rawText), "[N/A]Name");
    EXPECT_EQ(utf8(w.getParagraph(1).displayText), "abc");
    EXPECT_TRUE(w.isNotAvailableAt(line(0, 0)->top + 1.0));
    EXPECT_FALSE(w.isNotAvailableAt(line(1, 0)->top + 1.0));
    // A height where no line lies counts as not available too, so callers need no separate check
    // for a miss.
    EXPECT_TRUE(w.isNotAvailableAt(500.0));

    w.isParagraphSelectable = true;
    // Even with selection switched on, a not-available paragraph is refused and the selection
    // stays as it was, here -1 for none.
    EXPECT_FALSE(w.setSelectedParagraph(0));
    EXPECT_EQ(w.selectedParagraph, -1);
    EXPECT_TRUE(w.setSelectedParagraph(1));
    EXPECT_FALSE(w.setSelectedParagraph(0));  // keeps paragraph 1
    EXPECT_EQ(w.selectedParagraph, 1);

    // Equal display text: nothing changes; an index outside the list neither.
    EXPECT_FALSE(w.setParagraphText(1, CString("abc")));
    EXPECT_FALSE(w.setParagraphText(5, CString("x")));
    // New text decides the flag afresh: "xy" has no prefix, so the paragraph becomes available.
    EXPECT_TRUE(w.setParagraphText(0, CString("xy")));
    EXPECT_FALSE(w.getParagraph(0).isNotAvailable);
}

// --- image tags

TEST_F(TextWrapperTest, InlineImagesTakeTheirStyleAndRaiseTheLine) {
    // The part after the colon names a style, kept in the paragraph's imageStyles; the run holds
    // its index there. The second tag names none, so its run is plain with index -1. The first tag
    // is 23 characters long and starts at 1, which puts "b" at 24.
    setText({"a[IMG=is.button#Icon:Hi]b[IMG=is.button#Dot]"});
    const CTextLine& l = *line(0, 0);
    ASSERT_EQ(l.runs.count(), 4);
    const CTextRun& icon = l.runs[1];
    EXPECT_FALSE(icon.isGlyph);
    EXPECT_FALSE(icon.isPlain);
    EXPECT_EQ(icon.styleIndex, 0);
    EXPECT_EQ(icon.charIndex, 1u);
    EXPECT_EQ(icon.advance, kIconWidth);
    EXPECT_EQ(icon.image, CImageSetObject::findImage(CString("is.button"), CString("Icon"), false));
    EXPECT_EQ(l.runs[2].charIndex, 24u);
    EXPECT_TRUE(l.runs[3].isPlain);
    EXPECT_EQ(l.runs[3].styleIndex, -1);
    ASSERT_EQ(w.getParagraph(0).imageStyles.count(), 1);
    EXPECT_EQ(utf8(w.getParagraph(0).imageStyles[0]), "Hi");
    // The line takes the height of its tallest content: 12 for the icon against about 7 for the
    // font.
    EXPECT_EQ(l.naturalHeight, kIconHeight);
    EXPECT_DOUBLE_EQ(l.baselineShift, kCentre / 2 + kIconHeight / 2.0 - w.ascent);
    // The image is centred on the text's height: 6.999 / 2 - 6 is about -2.5, so it reaches above
    // the text box. The glyph beside it keeps the usual offset, 7 - 2 = 5; the extra room is
    // carried by baselineShift.
    EXPECT_DOUBLE_EQ(icon.shiftY, (w.ascent + w.descent) / 2 - kIconHeight / 2.0);
    EXPECT_DOUBLE_EQ(l.runs[0].shiftY, std::ceil(w.ascent + w.descent) - std::ceil(w.descent));

    // A name the set lacks shows the set's first image.
    setText({"[IMG=is.button#Nope]"});
    ASSERT_EQ(line(0, 0)->runs.count(), 1);
    EXPECT_EQ(line(0, 0)->runs[0].image, CImageSetObject::findImage(CString("is.button"), CString("Icon"), false));
}

TEST_F(TextWrapperTest, SeparatorParagraphIsARuleLineThatLookupsSkip) {
    setText({"ab", utf8(separatorItem()), "cd"});
    const CTextLine& rule = *line(1, 0);
    // The separator's image is 40 wide, yet the run advances by 0 and starts at x 0, so the rule
    // adds nothing to the text's width. Only its height of 3 counts.
    ASSERT_EQ(rule.runs.count(), 1);
    EXPECT_TRUE(rule.runs[0].isRule);
    EXPECT_EQ(rule.runs[0].advance, 0.0);
    EXPECT_EQ(rule.x, 0.0);
    EXPECT_EQ(rule.naturalHeight, kRuleHeight);
    EXPECT_EQ(rule.height, kRuleHeight);
    EXPECT_EQ(rule.baselineShift, 0.0);
    // The second argument decides whether rule lines are found. Without it a pointer over the rule
    // hits nothing, and for the same reason the rule counts as not available.
    EXPECT_EQ(w.findLine(rule.top + 1.0, false), nullptr);
    EXPECT_EQ(w.findLine(rule.top + 1.0, true), &rule);
    EXPECT_TRUE(w.isNotAvailableAt(rule.top + 1.0));
}

// --- wrapping and alignment

TEST_F(TextWrapperTest, WrappedLinesBreakAtTheLastSpace) {
    w.setTextWrapped(true);
    w.setWidth(20.0);
    // "aa bb" takes 4 + 4 + 2 + 4 + 4 = 18; the next space brings it to 20 and "c" no longer fits.
    // The line breaks at that space, index 5, which gets no run, and the next line starts at 6.
    setText({"aa bb cc"});
    EXPECT_EQ(shown(0), "aR0 aR0  R0 bR0 bR0|cR0 cR0");
    EXPECT_EQ(line(0, 0)->width, 19.0);  // the last run's end plus one
    EXPECT_EQ(line(0, 1)->firstChar, 6);

    // A word wider than the line overflows it.
    setText({"aaaaaaa"});
    // Without a space there is nowhere to break, so seven letters of 4 stay on one line of 28.
    // That line was not broken, so it gets no extra pixel.
    EXPECT_EQ(w.getParagraph(0).lines.count(), 1);
    EXPECT_EQ(line(0, 0)->width, 28.0);

    // The styles of the text read again are those at the break.
    w.setWidth(12.0);
    setText({"aa b[B]bbb"});
    // The text is read again from index 3. The first "b" stands before the tag and must be regular
    // again, the three after it bold. Those add up to 4 + 3 x 5 = 19, which overflows for want of
    // a space.
    EXPECT_EQ(shown(0), "aR0 aR0|bR0 bB0 bB0 bB0");
}

TEST_F(TextWrapperTest, JustifiedLinesSpreadOnlyWhenBroken) {
    w.setTextWrapped(true);
    w.setTextAlignment(3);
    w.setWidth(24.0);
    w.leftInset = 1.0;
    w.rightInset = 1.0;
    // The insets are assigned directly rather than through a setter, so the layout is marked out
    // of date by hand.
    w.invalidateLayout();
    setText({"a b c dd"});
    // "a b c" fits in 22; "dd" goes down.
    ASSERT_EQ(w.getParagraph(0).lines.count(), 2);
    // Three letters and two spaces make 16, plus one for a broken line. The 5 pixels left of 22
    // are shared by the two spaces, 2.5 each. The last line was not broken and keeps its natural
    // spacing.
    EXPECT_EQ(line(0, 0)->width, 17.0);
    EXPECT_DOUBLE_EQ(line(0, 0)->justifyExtra, (22.0 - 17.0) / 2);
    EXPECT_EQ(line(0, 0)->x, 1.0);
    EXPECT_EQ(line(0, 1)->justifyExtra, 0.0);
}

TEST_F(TextWrapperTest, WrappedViewUnderOnePixelHasNoLines) {
    w.setTextWrapped(true);
    w.setWidth(1.5);
    w.leftInset = 0.3;
    w.rightInset = 0.3;
    setText({"abc", ""});
    // The room is 1.5 - 0.6 = 0.9. Not even the empty paragraph gets a line, so code that walks
    // the lines must cope with none; the text height falls back to the font's.
    EXPECT_EQ(w.getParagraph(0).lines.count(), 0);
    EXPECT_EQ(w.getParagraph(1).lines.count(), 0);
    EXPECT_EQ(w.findLine(0.0, true), nullptr);
    EXPECT_EQ(w.textHeight, w.ascent + w.descent);
}

TEST_F(TextWrapperTest, AlignmentPlacesLines) {
    struct Row {
        int32_t alignment;
        double textX;   // of "ab", 8 wide
        double emptyX;  // of an empty line
    };
    // Width 200, insets 3 and 5, visual scale 2: "ab" is 16 wide.
    const Row rows[] = {
        {0, (200.0 - 16.0) / 2, 100.0},
        {1, 3.0, 3.0},
        {2, 200.0 - 16.0 - 4.0 - 5.0, 200.0 - 4.0 - 5.0},
        {3, 3.0, 3.0},
    };
    // The scale doubles the glyphs but not the insets. Centring ignores the insets, giving (200 -
    // 16) / 2 = 92. Right alignment keeps a further 4 free before the inset, so "ab" starts at 175
    // and an empty line at 191. Justified lines start where left-aligned ones do.
    owner.scale = 2.0;
    w.leftInset = 3.0;
    w.rightInset = 5.0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alignment);
        w.setTextAlignment(r.alignment);
        setText({"ab", ""});
        EXPECT_EQ(line(0, 0)->x, r.textX);
        EXPECT_EQ(line(1, 0)->x, r.emptyX);
        // An empty paragraph still has a line, without runs but with the font's full height, so
        // the caret has somewhere to stand.
        EXPECT_EQ(line(1, 0)->runs.count(), 0);
        EXPECT_DOUBLE_EQ(line(1, 0)->naturalHeight, w.ascent + w.descent);
    }
}

// --- positions, the line index and laziness

// The owner's scale changed since the last layout: the metrics and every
// line follow it at the next wrap, not only the paragraphs laid out again.
TEST_F(TextWrapperTest, AnotherVisualScaleLaysEveryLineOutAgain) {
    setText({"a", "b"});
    const double height1 = line(0, 0)->height;
    for (double k : {1.5, 2.0}) {
        SCOPED_TRACE(k);
        // Only the owner's field changes here; no setter of the wrapper is called, so wrap itself
        // has to notice the new scale.
        owner.scale = k;
        w.wrap();
        EXPECT_DOUBLE_EQ(w.ascent, 5.0 * 0.9998 * k);
        EXPECT_DOUBLE_EQ(w.descent, 2.0 * k);
        for (int32_t p = 0; p < 2; ++p) {
            EXPECT_DOUBLE_EQ(line(p, 0)->naturalHeight, w.ascent + w.descent);
            EXPECT_GT(line(p, 0)->height, height1);
        }
        // Without paragraph spacing the second paragraph starts exactly where the first line's
        // height ends, which would fail if just one of the two had followed the new scale.
        EXPECT_EQ(w.getParagraph(1).top, line(0, 0)->height);
    }
}

TEST_F(TextWrapperTest, PositionsSpacingAndModifier) {
    owner.scale = 2.0;
    w.setParagraphSpacing(3.0);
    w.setLineHeightModifier(1.0);
    setText({"a", "b[BR]c"});
    // In numbers: 6.999 x 2 + 2 = 15.998, and the line is rounded up to 16. The 0.002 left over is
    // split above and below, hence the line's top of 0.001.
    const double natural = (5.0 * 0.9998 + 2.0) * 2.0 + 2.0;  // plus 2 x round(0.5 x 2)
    const double h = std::ceil(natural);
    EXPECT_EQ(w.getParagraph(0).top, 0.0);
    EXPECT_EQ(line(0, 0)->height, h);
    EXPECT_DOUBLE_EQ(line(0, 0)->top, (h - natural) / 2);
    EXPECT_EQ(w.getParagraph(1).top, h);  // taken before the spacing
    // Two lines of 16 make 32; the spacing is not part of a paragraph's height. It is scaled,
    // though: 3 x 2 = 6 between the paragraphs, for a total of 3 x 16 + 6 = 54.
    EXPECT_EQ(w.getParagraph(1).height, 2 * h);
    EXPECT_DOUBLE_EQ(line(1, 0)->top, h + 6.0 + (h - natural) / 2);
    EXPECT_EQ(w.textHeight, 3 * h + 6.0);
    // The lines of all paragraphs form one chain, so next leads from the last line of a paragraph
    // to the first of the following one.
    EXPECT_EQ(line(0, 0)->next, line(1, 0));
    EXPECT_EQ(line(1, 1)->prev, line(1, 0));
    EXPECT_EQ(line(1, 1)->next, nullptr);
    // One pixel from the modifier's upper half, then 14 - 4, gives 11.
    EXPECT_EQ(line(0, 0)->runs[0].shiftY, 1.0 + std::ceil(w.ascent + w.descent) - std::ceil(w.descent));

    // Lookup: inside a line's box, none in the spacing gap or beyond.
    EXPECT_EQ(w.findLine(1.0, false), line(0, 0));
    EXPECT_EQ(w.findLine(h + 1.0, false), nullptr);
    EXPECT_EQ(w.findLine(h + 6.5, false), line(1, 0));
    EXPECT_EQ(w.findLine(3 * h + 5.0, false), line(1, 1));
    EXPECT_EQ(w.findLine(3 * h + 6.5, false), nullptr);
    EXPECT_EQ(w.findLine(-1.0, false), nullptr);

    // A single line is found for every y above its bottom.
    setText({"x"});
    EXPECT_EQ(w.findLine(-50.0, false), line(0, 0));
    // The bottom edge is exclusive: a y equal to top plus height no longer belongs to the line.
    EXPECT_EQ(w.findLine(line(0, 0)->top + line(0, 0)->height, false), nullptr);
}

TEST_F(TextWrapperTest, CentredTextMovesByHalfTheFreeHeight) {
    w.setTopAligned(false);
    w.setAvailableHeight(100.0);
    setText({"a"});
    // One line is 6.999 high, rounded up to 7, so the text starts at 46.5.
    const double offset = (100.0 - 7.0) / 2;
    EXPECT_DOUBLE_EQ(w.getParagraph(0).top, offset);
    EXPECT_EQ(w.findLine(offset + 1.0, false), line(0, 0));
    double width = 0, height = 0;
    EXPECT_EQ(w.getTextSize(&width, &height), 4.0);
    // The size reported is that of the text alone; the offset that centres it is not included.
    EXPECT_EQ(height, 7.0);
}

TEST_F(TextWrapperTest, EmptyWrapperGetsOneParagraphUnlessAllowedNone) {
    // Laying out an empty wrapper adds a paragraph, so an editing field has a line for its caret.
    // With allowNoParagraphs the list stays empty, and the text height is still one line of the
    // font.
    w.wrap();
    EXPECT_EQ(w.getParagraphCount(), 1);
    CTextWrapper none(&owner);
    none.allowNoParagraphs = true;
    ASSERT_EQ(takeAll(none.setFontObject(fontObject("shared::font.wrap"))), "");
    none.wrap();
    EXPECT_EQ(none.getParagraphCount(), 0);
    EXPECT_EQ(none.textWidth, 0.0);
    EXPECT_DOUBLE_EQ(none.textHeight, none.ascent + none.descent);
    EXPECT_EQ(none.findLine(0.0, true), nullptr);
}

// Lines laid out again get fresh records: a mark left on the old ones tells
// which paragraphs were laid out.
class TextWrapperLayoutTest : public TextWrapperTest {
protected:
    // Writes a value into each line that a fresh record does not hold. Wrapping first matters:
    // otherwise paragraphs still waiting for layout would lose their mark at once.
    void mark() {
        w.wrap();
        for (CTextParagraph* p : w.paragraphs)
            for (CTextLine* l : p->lines) l->justifyExtra = -7.0;
    }
    // Wraps, then lists the paragraphs whose first line has lost the mark; one without lines
    // counts as laid out. The result covers everything since the last mark, so a test marks again
    // before each step it wants to see alone.
    std::vector<int> laidOut() {
        w.wrap();
        std::vector<int> out;
        for (int32_t i = 0; i < w.getParagraphCount(); ++i)
            if (w.getParagraph(i).lines.count() == 0 || w.getParagraph(i).lines[0]->justifyExtra != -7.0)
                out.push_back(i);
        return out;
    }
};

TEST_F(TextWrapperLayoutTest, OnlyWhatChangedIsLaidOutAgain) {
    setText({"a", "b", "c"});
    mark();
    // Spacing moves lines but does not change their content: the paragraphs keep their records,
    // and the tops end up 7 + 4 = 11 apart.
    w.setParagraphSpacing(4.0);
    EXPECT_EQ(laidOut(), std::vector<int>{});
    EXPECT_DOUBLE_EQ(line(1, 0)->top - line(0, 0)->top, 7.0 + 4.0);
    // The width it already has is no change; a different one, below, invalidates every paragraph
    // even though wrapping is off.
    w.setWidth(200.0);
    EXPECT_EQ(laidOut(), std::vector<int>{});
    w.setWidth(150.0);
    EXPECT_EQ(laidOut(), (std::vector<int>{0, 1, 2}));
    mark();
    w.setParagraphText(1, CString("x"));
    EXPECT_EQ(laidOut(), std::vector<int>{1});

    // A paragraph waiting for layout keeps its place when one is inserted.
    mark();
    w.setParagraphText(2, CString("y"));
    // Pending layouts are remembered by index, so an insertion in front has to shift them: old
    // paragraph 2 must be laid out as 3, and its lines must carry the new number. Otherwise the
    // text "y" would keep its former runs.
    w.insertParagraph(0, CString("new"));
    EXPECT_EQ(laidOut(), (std::vector<int>{0, 3}));
    EXPECT_EQ(line(3, 0)->paragraph, 3);
    mark();
    w.setParagraphText(3, CString("z"));
    // Removal shifts the other way: the paragraph waiting as 3 is laid out as 2.
    w.removeParagraph(0);
    EXPECT_EQ(laidOut(), std::vector<int>{2});
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "x", "z"}));
}

TEST_F(TextWrapperLayoutTest, CurrentItemGetsThePrefix) {
    w.activeParagraphPrefix = "> ";
    setText({"a", "b"});
    mark();
    w.setCurrentItem(1);
    EXPECT_EQ(owner.fullRedraws, 1);
    EXPECT_EQ(laidOut(), std::vector<int>{1});
    // The two characters of the prefix get runs of their own before the "b". They belong to the
    // layout, not to the text.
    EXPECT_EQ(line(1, 0)->runs.count(), 3);
    mark();
    w.setCurrentItem(0);
    // Both the item that loses the prefix and the one that gains it change; setting the same item
    // again, below, asks for no redraw.
    EXPECT_EQ(laidOut(), (std::vector<int>{0, 1}));
    EXPECT_EQ(line(1, 0)->runs.count(), 1);
    w.setCurrentItem(0);
    EXPECT_EQ(owner.fullRedraws, 2);
}

TEST_F(TextWrapperTest, FontObjectSlots) {
    CTextWrapper other(&owner);
    // A null font object is answered with an error trace and leaves the slots as they were.
    CErrorTrace* trace = other.setFontObject(nullptr);
    EXPECT_NE(takeAll(trace).find("Font object is empty."), std::string::npos);
    EXPECT_EQ(other.fonts[CFontObject::kRegular], nullptr);

    // Empty slots take the regular font.
    const CFontObject* single = fontObject("shared::font.test");
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(takeAll(other.setFontObject(single)), "");
    for (const CFont* font : other.fonts) EXPECT_EQ(font, single->getFont(CFontObject::kRegular));
    other.wrap();
    // Laying out clears the flag. Setting the same font object again must not raise it, as that
    // would lay out the whole text for nothing.
    EXPECT_FALSE(other.rewrapAll);
    ASSERT_EQ(takeAll(other.setFontObject(single)), "");
    EXPECT_FALSE(other.rewrapAll);
}

TEST_F(TextWrapperTest, SelectedParagraphRedrawsOldAndNew) {
    setText({"a", "b"});
    EXPECT_FALSE(w.setSelectedParagraph(1));  // not selectable
    w.isParagraphSelectable = true;
    // Drops what the setup recorded. The selection then yields two rectangles, first for the old
    // paragraph and then for the new one, even though nothing was selected before.
    owner.rects.clear();
    EXPECT_TRUE(w.setSelectedParagraph(1));
    ASSERT_EQ(owner.rects.size(), 2u);
    EXPECT_EQ(owner.rects[1].y, w.getParagraph(1).top);
    // The rectangle reaches 4 pixels beyond the view on either side, 200 + 8 = 208 wide, and one
    // pixel below the paragraph.
    EXPECT_EQ(owner.rects[1].x, -4.0);
    EXPECT_EQ(owner.rects[1].width, 208.0);
    EXPECT_EQ(owner.rects[1].height, w.getParagraph(1).height + 1.0);
    EXPECT_FALSE(w.setSelectedParagraph(1));
}

TEST_F(TextWrapperTest, DebugDump) {
    CStringArray lines;
    CTextWrapper bare(&owner);
    bare.debugDump(lines);
    // A wrapper without fonts and layout has nothing to report and adds no lines.
    EXPECT_EQ(lines.count(), 0);

    owner.scale = 2.0;
    w.setLineHeightModifier(1.0);
    setText({"ab"});
    w.debugDump(lines);
    std::vector<std::string> got;
    for (int32_t i = 0; i < lines.count(); ++i) got.push_back(utf8(lines[i]));
    // Values are rounded to two decimals, so an ascent of 9.998 prints as 10.00 and a line top of
    // 0.001 as 0.00. FontHeight is the centre height, 4 x 2. The line height comes from 15.998
    // rounded up to 16, and the width from two letters of 8.
    const std::vector<std::string> want = {
        "FontAscent 10.00",
        "FontDescent 4.00",
        "FontHeight 8.00",
        "LineHeightModifier 2.00 (original 1.00, winscale 2.00)",
        "TextSize 16.00 x 16.00",
        "AvailableHeight 0.00",
        "AlignOffsetY 0.00",
        "Paragraph[0].StartY 0.00",
        "Paragraph[0].Line[0].StartY 0.00",
        "Paragraph[0].Line[0].Height 16.00",
        "Paragraph[0].Line[0].Char[0].ShiftY 11.00",
        "Paragraph[0].Line[0].Char[1].ShiftY 11.00",
    };
    EXPECT_EQ(got, want);
}

// --- editing: typing, deleting and undo

TEST_F(TextWrapperTest, UndoRestoresTheStateBeforeTheSpaceAndRedoGivesTheTypingBack) {
    setText({""});
    caretAt(0, 0);
    // The space records the text before it, "ab"; letters alone record nothing. Undo therefore
    // takes back the space and the whole word after it.
    type("ab cd");
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    key(kKeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    EXPECT_EQ(w.caret.index, 2);
    // Typing five characters redrew only rectangles; the undo accounts for the single full redraw.
    EXPECT_EQ(owner.fullRedraws, 1);
    key(kKeyRedo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    EXPECT_EQ(w.caret.index, 5);
    key(kKeyRedo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab cd"});
    key(kKeyUndo, true);
    key(kKeyUndo, true);  // nothing recorded before "ab"
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
}

TEST_F(TextWrapperTest, UndoHistorySequences) {
    struct Row {
        const char* keys;  // characters typed; "<" undo, ">" redo
        const char* text;
    };
    // Typing "a b c" records "a" and "a b" at its two spaces, and undo walks back through them.
    // Typing after an undo discards what could be redone, so in "a b c<<x>" the redo does nothing
    // and "ax" stays. An undo after that typing returns to "a", and a redo then gives "ax" back,
    // not "a b".
    const Row rows[] = {
        {"abc", "abc"},         {"abc<", "abc"},  // nothing recorded
        {"a b c<", "a b"},      {"a b c<<", "a"},     {"a b c<<>", "a b"}, {"a b c<<>>", "a b c"}, {"a b c<<x", "ax"},
        {"a b c<<x<", "a"},     {"a b c<<x<>", "ax"}, {"a b c<<x>", "ax"},  // redo would drop the typing
        {"a b c<< d<>", "a d"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys);
        // Each row gets its own wrapper, so no history is left over from the row before. It needs
        // an empty paragraph before the caret can be placed.
        CTextWrapper fresh(&owner);
        ASSERT_EQ(takeAll(fresh.setFontObject(fontObject("shared::font.wrap"))), "");
        fresh.setWidth(200.0);
        fresh.addParagraph(CString());
        fresh.placeCaretAtChar(0, 0, fresh.caret, false, true, false);
        fresh.collapseSelection(false);
        bool notHandled = false;
        for (const char* k = r.keys; *k; ++k) {
            // Undo and redo are Ctrl keys, so Ctrl is passed for the two markers and for nothing
            // else.
            const int32_t code = *k == '<' ? kKeyUndo : *k == '>' ? kKeyRedo : *k;
            fresh.processKey(code, *k == '<' || *k == '>', false, &notHandled);
        }
        EXPECT_EQ(utf8(fresh.getParagraph(0).displayText), r.text);
    }
}

TEST_F(TextWrapperTest, DeletingJoinsParagraphs) {
    setText({"ab", "cd"});
    caretAt(1, 0);
    key(kKeyBackspace);
    EXPECT_EQ(texts(), std::vector<std::string>{"abcd"});
    // The caret stays at the seam, after the two characters of the former first paragraph.
    EXPECT_EQ(w.caret.index, 2);
    setText({"ab", "cd"});
    caretAt(0, 2);
    key(kKeyDelete);
    EXPECT_EQ(texts(), std::vector<std::string>{"abcd"});
    // One undo step splits the joined paragraph again.
    key(kKeyUndo, true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "cd"}));

    setText({"hello world"});
    caretAt(0, 11);
    // With Ctrl the deletion runs to the start of the word and leaves the space before it;
    // Ctrl+Delete, below, runs to the word's end and leaves the space after it.
    key(kKeyBackspace, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"hello "});
    setText({"hello world"});
    caretAt(0, 0);
    key(kKeyDelete, true);
    EXPECT_EQ(texts(), std::vector<std::string>{" world"});
}

TEST_F(TextWrapperTest, EnterTabAndLineFeed) {
    setText({"abcd"});
    caretAt(0, 2);
    key(kKeyEnter);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(w.caret.index, 0);
    // Ctrl+Enter puts a line feed into the paragraph instead of splitting it, so the number of
    // paragraphs stays at two while the second one gets two lines.
    key(kKeyEnter, true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "\ncd"}));
    EXPECT_EQ(w.getParagraph(1).lines.count(), 2);
    EXPECT_EQ(caretParagraph(), 1);
    // The y matters as well as the index: after the line feed the caret must stand on the second
    // line, not at the end of the empty first one.
    EXPECT_EQ(w.caret.y, line(1, 1)->top);
    // Ctrl+Tab inserts four spaces, which moves the caret from index 1 to 5.
    key(kKeyTab, true);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "\n    cd"}));
    EXPECT_EQ(w.caret.index, 5);
}

TEST_F(TextWrapperTest, TypingRespectsTheLimitAndTheAcceptedCharacters) {
    w.maxParagraphLength = 3;
    setText({"ab"});
    caretAt(0, 2);
    // "c" fills the paragraph to its limit of 3, and "d" is dropped. The limit 0 set afterwards
    // means no limit.
    type("cd");
    EXPECT_EQ(texts(), std::vector<std::string>{"abc"});
    w.maxParagraphLength = 0;
    w.setAcceptChars(CString("0123456789"));
    type("1a2");
    EXPECT_EQ(texts(), std::vector<std::string>{"abc12"});
    EXPECT_FALSE(w.isCharAccepted(0));
    EXPECT_FALSE(w.isCharAccepted(0xE000));
}

TEST_F(TextWrapperTest, ReadOnlyIgnoresEveryKey) {
    setText({"ab"});
    caretAt(0, 1);
    w.isReadOnly = true;
    // The marker text shows that copying wrote nothing; an empty clipboard could not tell that
    // from a copy of an empty selection.
    CSystem::setClipboardText(CString("kept"));
    for (int32_t code : {int32_t('x'), kKeyBackspace, kKeyEnter, kKeySelectAll, kKeyCopy, kKeyPaste, kKeyUndo})
        key(code, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"ab"});
    EXPECT_TRUE(w.isSelectionEmpty());
    EXPECT_EQ(clipboard(), "kept");
}

TEST_F(TextWrapperTest, EscapeIsLeftToTheOwner) {
    setText({"ab"});
    caretAt(0, 1);
    key(kKeyRight, false, true);
    bool notHandled = false;
    // Escape drops the selection made above and sets escapePressed, yet still reports the key as
    // not handled, so the owner can act on it as well. The flag lasts until the caret is shown
    // again.
    w.processKey(kKeyEscape, false, false, &notHandled);
    EXPECT_TRUE(notHandled);
    EXPECT_TRUE(w.escapePressed);
    EXPECT_TRUE(w.isSelectionEmpty());
    w.showCaret(false, false);
    EXPECT_FALSE(w.escapePressed);
}

// --- caret movement

TEST_F(TextWrapperTest, WordSteps) {
    setText({"hello world"});
    struct Row {
        int32_t from;
        int32_t code;
        int32_t to;
    };
    // Left goes to the start of a word, right to its end, both passing over the space between:
    // from 11 to 6 and on to 0, but from 0 to 5 and on to 11. From inside a word, at 3, left goes
    // to that word's start.
    const Row rows[] = {
        {11, kKeyLeft, 6}, {6, kKeyLeft, 0}, {0, kKeyRight, 5}, {5, kKeyRight, 11}, {3, kKeyLeft, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.from);
        caretAt(0, r.from);
        key(r.code, true);
        EXPECT_EQ(w.caret.index, r.to);
    }
    // Without Ctrl: one character, and across paragraphs.
    setText({"ab", "cd"});
    caretAt(1, 0);
    key(kKeyLeft);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(w.caret.index, 2);
    key(kKeyRight);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(w.caret.index, 0);
}

TEST_F(TextWrapperTest, LeftAndRightStepOverAnImage) {
    // Each tag is 19 characters long and its image 3 wide. "a" is at 0, the first tag at 1, "b" at
    // 20, the second tag at 21, and the text ends at 40. The x positions between them are 4, 7, 11
    // and 14.
    setText({"a[IMG=is.button#Dot]b[IMG=is.button#Dot]"});
    caretAt(0, 1);
    EXPECT_EQ(w.caret.x, 4.0);
    key(kKeyRight);
    EXPECT_EQ(w.caret.index, 20);
    EXPECT_EQ(w.caret.x, 7.0);
    key(kKeyLeft);
    EXPECT_EQ(w.caret.index, 1);
    // After a last image, not inside its tag.
    caretAt(0, 21);
    key(kKeyRight);
    EXPECT_EQ(w.caret.index, 40);
    EXPECT_EQ(w.caret.x, 14.0);
    key(kKeyLeft);
    EXPECT_EQ(w.caret.index, 21);
    EXPECT_EQ(w.caret.x, 11.0);
}

TEST_F(TextWrapperTest, UpDownKeepTheRememberedX) {
    setText({"aaaa", "a", "aaaa"});
    caretAt(0, 3);
    EXPECT_EQ(w.caret.x, 12.0);
    // "a" is too short for x 12, so the caret goes to its end, while the remembered x stays 12 and
    // brings it back to index 3 in the third paragraph.
    key(kKeyDown);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(w.caret.index, 1);
    key(kKeyDown);
    EXPECT_EQ(caretParagraph(), 2);
    EXPECT_EQ(w.caret.index, 3);
    key(kKeyDown);  // from the last line: to its end
    EXPECT_EQ(w.caret.index, 4);
    // Moving to the end of the last line made its x, 16, the remembered one, so the caret arrives
    // at index 4 and not 3.
    key(kKeyPageUp);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(w.caret.index, 4);
    key(kKeyUp);  // from the first line: to its start
    EXPECT_EQ(w.caret.index, 0);
    EXPECT_EQ(w.caret.rememberedX, 0.0);
}

TEST_F(TextWrapperTest, HomeAndEnd) {
    setText({"ab", "cd", "ef"});
    caretAt(1, 1);
    key(kKeyEnd);
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(w.caret.index, 2);
    key(kKeyHome);
    EXPECT_EQ(w.caret.index, 0);
    // With Ctrl the move covers the whole text instead of the line; Shift, further down, keeps the
    // anchor and so makes a selection.
    key(kKeyEnd, true);
    EXPECT_EQ(caretParagraph(), 2);
    EXPECT_EQ(w.caret.index, 2);
    key(kKeyHome, true, true);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(w.caret.index, 0);
    EXPECT_FALSE(w.isSelectionEmpty());
}

// --- selection and clipboard

TEST_F(TextWrapperTest, SelectionRectangles) {
    setText({"abcd", "ef", "gh"});
    caretAt(0, 1);
    key(kKeyRight, false, true);
    key(kKeyRight, false, true);
    EXPECT_EQ(w.selectionRects[0].x, 4.0);
    // From x 4 to 12, plus one pixel. A selection within one line needs just the first rectangle,
    // so the second stays empty.
    EXPECT_EQ(w.selectionRects[0].width, 12.0 - 4.0 + 1.0);
    EXPECT_EQ(w.selectionRects[1].height, 0.0);
    key(kKeyDown, false, true);
    key(kKeyDown, false, true);
    // Over several lines the first rectangle runs from the start of the selection to the view's
    // right edge, the second fills the height between the first and last line, and the third
    // covers the last line up to the caret.
    EXPECT_EQ(w.selectionRects[0].width, 200.0 - 4.0);
    EXPECT_EQ(w.selectionRects[1].y, line(0, 0)->top + line(0, 0)->height);
    EXPECT_EQ(w.selectionRects[1].height, line(2, 0)->top - w.selectionRects[1].y);
    EXPECT_EQ(w.selectionRects[2].y, line(2, 0)->top);
    EXPECT_EQ(w.selectionRects[2].width, 8.0 + 1.0);
    // The field is set directly, so the rectangles have to be refreshed by hand; in a read-only
    // text they shrink to nothing.
    w.isReadOnly = true;
    w.updateSelectionRects();
    EXPECT_EQ(w.selectionRects[0].width, 0.0);
}

TEST_F(TextWrapperTest, CopyAndPasteKeepParagraphsAndLineBreaks) {
    setText({"ab\ncd", "ef"});
    caretAt(0, 1);
    key(kKeyRight, false, true);
    key(kKeyCopy, true);
    EXPECT_EQ(clipboard(), "b");
    key(kKeyEnd, true, true);
    key(kKeyCopy, true);
    // Copying writes a line feed inside a paragraph as [BR] and the border between paragraphs as a
    // carriage return and line feed. The two stay distinct, so the paste below can rebuild the
    // same structure.
    EXPECT_EQ(clipboard(), "b[BR]cd\r\nef");

    setText({"xy"});
    caretAt(0, 1);
    key(kKeyPaste, true);
    // The pasted text splits "xy" at the caret: the first pasted paragraph joins the "x", the last
    // takes the "y" behind it, and the caret stands between "ef" and "y".
    EXPECT_EQ(texts(), (std::vector<std::string>{"xb\ncd", "efy"}));
    EXPECT_EQ(caretParagraph(), 1);
    EXPECT_EQ(w.caret.index, 2);

    // Cut: copied and removed, one undo step.
    setText({"hello"});
    caretAt(0, 0);
    key(kKeyRight, true, true);
    key(kKeyCut, true);
    EXPECT_EQ(clipboard(), "hello");
    EXPECT_EQ(texts(), std::vector<std::string>{""});
    key(kKeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{"hello"});
}

TEST_F(TextWrapperTest, PasteChecksWhatItTakes) {
    struct Row {
        std::string clip;
        const char* accept;
        int32_t limit;
        std::vector<std::string> result;
    };
    // Bare line feeds in a row make one paragraph border, while each carriage return and line feed
    // pair counts, so the second row keeps its empty paragraph. Characters outside the accepted
    // set are left out one by one: "12a3" gives "123". With a limit of 5 and "abcd" present, one
    // of three characters fits. Control characters are dropped except the tab, and [BR] becomes a
    // line feed inside the paragraph.
    const Row rows[] = {
        {"a\n\nb", "", 0, {"a", "b"}},
        {"a\r\n\r\nb", "", 0, {"a", "", "b"}},
        {"12a3", "0123456789", 0, {"123"}},
        {"xyz", "", 5, {"abcdx"}},
        {std::string("a\x01\x1b\tb\x7f"), "", 0, {"a\tb"}},
        {"p[BR]q", "", 0, {"p\nq"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clip);
        w.setAcceptChars(CString(r.accept));
        w.maxParagraphLength = r.limit;
        setText({r.limit ? "abcd" : ""});
        caretAt(0, r.limit ? 4 : 0);
        CSystem::setClipboardText(text(r.clip));
        key(kKeyPaste, true);
        EXPECT_EQ(texts(), r.result);
    }
    // At most a fixed number of characters.
    w.setAcceptChars(CString(""));
    w.maxParagraphLength = 0;
    setText({""});
    caretAt(0, 0);
    // Ten characters over the maximum, with the paragraph limit and the accepted set switched off,
    // so that the cap on pasting is the one thing that can shorten the text.
    CSystem::setClipboardText(text(std::string(CTextWrapper::kMaxPasteLength + 10, 'a')));
    key(kKeyPaste, true);
    EXPECT_EQ(w.getParagraph(0).displayText.length(), CTextWrapper::kMaxPasteLength);
}

TEST_F(TextWrapperTest, PasswordNeverLeavesTheField) {
    w.isPassword = true;
    setText({""});
    caretAt(0, 0);
    type("se cret");
    // The space would record an undo step in an ordinary field; here nothing may be recorded, as
    // the history would hold the password in the clear.
    EXPECT_EQ(w.undoHistory.count(), 0);
    CSystem::setClipboardText(CString("kept"));
    key(kKeySelectAll, true);
    key(kKeyCopy, true);
    key(kKeyCut, true);
    EXPECT_EQ(clipboard(), "kept");
    // Cut must refuse as a whole: with everything selected, removing the text without copying it
    // would lose it.
    EXPECT_EQ(texts(), std::vector<std::string>{"se cret"});
    // The selection survived copy and cut, so one Backspace clears the field, and undo has nothing
    // to bring back.
    key(kKeyBackspace);
    EXPECT_EQ(texts(), std::vector<std::string>{""});
    EXPECT_EQ(w.undoHistory.count(), 0);
    key(kKeyUndo, true);
    EXPECT_EQ(texts(), std::vector<std::string>{""});
}

// --- pointer and caret

TEST_F(TextWrapperTest, PointerPlacesTheCaretSelectsAndHovers) {
    setText({"[N/A]na", "abcd", "ef"});
    const double y1 = line(1, 0)->top + 1.0;
    w.onPointerPress(false, 9.0, y1);  // past half of "c"
    EXPECT_EQ(caretParagraph(), 1);
    // "c" spans 8 to 12, and x 9 lies before its middle at 10, so the caret goes in front of it,
    // to index 2.
    EXPECT_EQ(w.caret.index, 2);
    // The first argument says the button is held, so the move extends the selection. x 30 lies
    // past the end of "ef", which puts the caret at its end, index 2.
    w.onPointerMove(true, 30.0, line(2, 0)->top + 1.0);
    EXPECT_EQ(w.caret.index, 2);
    EXPECT_EQ(w.selectionEnd.index, 2);
    EXPECT_FALSE(w.isSelectionEmpty());

    // A not-available paragraph takes neither caret nor selection.
    w.isParagraphSelectable = true;
    w.onPointerPress(false, 1.0, line(0, 0)->top + 1.0);
    EXPECT_EQ(caretParagraph(), 1);
    // Paragraph selection happens on release, not on press, and goes by the line under the pointer
    // at that moment.
    w.onPointerRelease(1.0, line(0, 0)->top + 1.0);
    EXPECT_EQ(w.selectedParagraph, -1);
    w.onPointerRelease(1.0, y1);
    EXPECT_EQ(w.selectedParagraph, 1);

    w.isParagraphHoverable = true;
    w.onPointerMove(false, 1.0, y1);
    EXPECT_EQ(w.hoveredParagraph, 1);
    // Hovering follows the rules of selecting: over a not-available paragraph nothing is hovered,
    // and neither is it past the view's width of 200.
    w.onPointerMove(false, 1.0, line(0, 0)->top + 1.0);
    EXPECT_EQ(w.hoveredParagraph, -1);
    w.onPointerMove(false, 201.0, y1);
    EXPECT_EQ(w.hoveredParagraph, -1);
}

TEST_F(TextWrapperTest, DoubleClickSelectsAllWithTheCaretAtTheEndOfTheFirstLine) {
    setText({"abc", "de"});
    w.onPointerPress(true, 1.0, line(1, 0)->top + 1.0);
    EXPECT_EQ(caretParagraph(), 0);
    EXPECT_EQ(w.caret.index, 3);
    // The selection runs from the start of the text to the end of the last paragraph, independent
    // of the caret, which stays in the first line whichever paragraph was clicked.
    EXPECT_EQ(w.selectionAnchor.index, 0);
    EXPECT_EQ(w.selectionEnd.index, 2);
    EXPECT_EQ(w.selectionEnd.y, line(1, 0)->top);

    // Text centred vertically: no line lies at y 0, yet select-all on focus
    // keeps a caret that typing replaces the text from.
    w.setTopAligned(false);
    w.setAvailableHeight(100.0);
    setText({"abc", "de"});
    w.showCaret(true, false);
    EXPECT_EQ(caretParagraph(), 0);
    type("x");
    EXPECT_EQ(texts(), std::vector<std::string>{"x"});
}

TEST_F(TextWrapperTest, SelectAllPendingSurvivesTheFirstClick) {
    setText({"abc"});
    // The second argument keeps select-all pending. The click that gives a field its focus would
    // otherwise collapse the selection just made.
    w.showCaret(true, true);
    EXPECT_TRUE(w.selectAllPending);
    w.onPointerPress(false, 1.0, 1.0);
    // Even a small drag during that click leaves the whole text selected. The release ends the
    // pending state but keeps the selection, so the next press acts normally.
    w.onPointerMove(true, 5.0, 1.0);
    EXPECT_EQ(w.selectionAnchor.index, 0);
    EXPECT_EQ(w.selectionEnd.index, 3);
    w.onPointerRelease(1.0, 1.0);
    EXPECT_FALSE(w.selectAllPending);
    EXPECT_FALSE(w.isSelectionEmpty());
}

TEST_F(TextWrapperTest, CaretBlinksAndGoes) {
    setText({"abc"});
    caretAt(0, 1);
    w.showCaret(false, false);
    EXPECT_TRUE(w.caretShown);
    w.blinkCaret();  // skipped once
    EXPECT_TRUE(w.caretShown);
    w.blinkCaret();
    EXPECT_FALSE(w.caretShown);
    // A key shows the caret at once and makes the next blink skip again, so the caret does not
    // vanish while someone types.
    key('x');
    EXPECT_TRUE(w.caretShown);
    w.blinkCaret();
    EXPECT_TRUE(w.caretShown);
    owner.rects.clear();
    // Removing the caret hides it, sets its y to -1, where no line lies, and asks for its old
    // rectangle, 2 pixels wide, to be redrawn.
    w.removeCaret();
    EXPECT_FALSE(w.caretShown);
    EXPECT_EQ(w.caret.y, -1.0);
    ASSERT_FALSE(owner.rects.empty());
    EXPECT_EQ(owner.rects[0].width, 2.0);

    // The caret follows its text when the layout moves it.
    caretAt(0, 2);
    w.setParagraphSpacing(5.0);
    w.insertParagraph(0, CString("top"));
    ASSERT_NE(w.refreshCaret(), nullptr);
    EXPECT_EQ(caretParagraph(), 0);
}

// --- speed

// Editing one paragraph of a long text lays out that paragraph only and
// redraws only caret, selection and paragraph rectangles.
TEST_F(TextWrapperLayoutTest, EditingOneParagraphOfAThousand) {
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i) many.push_back("paragraph " + std::to_string(i));
    setText(many);
    caretAt(500, 3);
    // Marks and records are reset only after the text and caret are in place, so what follows
    // shows the cost of the editing alone.
    mark();
    owner.rects.clear();
    owner.fullRedraws = 0;
    type("xy");
    key(kKeyBackspace);
    EXPECT_EQ(laidOut(), std::vector<int>{500});
    EXPECT_EQ(utf8(w.getParagraph(500).displayText), "parxagraph 500");
    EXPECT_EQ(owner.fullRedraws, 0);
    // Taken after the edit. The letters do not change the line's height, so the paragraph's
    // rectangle is the same for all three keys.
    const CViewRect para = w.paragraphRect(500);
    // Each requested rectangle must be the edited paragraph, a caret on its line or an empty
    // selection rectangle; a request reaching into other paragraphs matches none of them and fails
    // with its coordinates.
    for (const CViewRect& r : owner.rects) {
        const bool isParagraph = r.x == para.x && r.y == para.y && r.width == para.width && r.height == para.height;
        const bool isCaret = r.width == 2.0 && r.y == line(500, 0)->top;
        const bool isEmptySelection = r.width == 0.0 && r.height == 0.0;
        EXPECT_TRUE(isParagraph || isCaret || isEmptySelection)
            << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

}  // namespace
