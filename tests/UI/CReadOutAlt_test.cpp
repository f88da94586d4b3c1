// One-line text fields made from the description's "ui:readout-alt"
// template against a real parameter interface: glyphs and stand-ins, the
// alignment and the three dots, the compact width, word-wise undo, Escape
// and the write-back on blur, the length limit and refused pastes, a caret
// of -1, Tab through the group, the caret blink's redraw, word jumps and
// the on-screen keyboard's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "Core/CSystem.h"
#include "FocusTestUtil.h"
#include "FontTestUtil.h"
#include "Other/CLinearBitmap.h"
#include "ParamGroupTestUtil.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CKeyCodes.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CReadOutAlt.h"
#include "ViewTestUtil.h"

// Makes single-line fields in a small panel and works them from outside: focus goes through the
// window, keys and mouse arrive as events with attribute maps, and the tests then read the field's
// text, caret, selection, glyphs and redraw marks. The fonts have fixed advances, so the expected
// positions can be worked out by hand. field() makes a field, connects the listener, drains the
// queue and lays the panel out; positions are only current after a layout, so setScale() runs one
// as well. Parameter values are read through paramText(), which drains the queue first.
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_ui_controls[];

using namespace grouptest;

namespace {

// "test:edit-listener": journals "editbox-text-changed" with its text.
class CEditListener : public CObject {
public:
    // The base handlers are bound first and this one is added to the same class info. The cast in
    // the handler holds because it is bound only for this class.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEventAttrs("editbox-text-changed", [](CObject* o, CAttrMap* a) -> CErrorTrace* {
            static_cast<CEditListener*>(o)->events.push_back("editbox-text-changed " +
                                                             utf8(a->getString(CString("text"))));
            return nullptr;
        });
    }
    // One line per event, and nothing clears it. A test can therefore check both that no event
    // came and that exactly one did.
    std::vector<std::string> events;
};

// Fonts beside the shared test font: "wide" (over 64 glyphs: "?" 3 x 5
// advance 5, "." 1 x 1 advance 2, a space advance 2, "a" to "e" 3 x 5
// advance 4) and "digits" (under 64 glyphs: "1" and "2", advance 3).
void ensureFonts() {
    // Classes and fonts go into process-wide registries, so the static makes the work happen once
    // however many tests call this. The data sets are registered before the font objects that name
    // them.
    static const bool done = [] {
        static const CClassIdEntry table[] = {
            uiparamtest::classEntry<viewtest::CFocusWindow>("test:focus-window"),
            uiparamtest::classEntry<CEditListener>("test:edit-listener"),
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        fonttest::ensureTestFonts();
        CFont wide;
        wide.ascent = fonttest::kAscent;
        wide.descent = fonttest::kDescent;
        wide.setImage('?', fonttest::solidGlyph(wide, 3, 5, 5.0));
        wide.setImage('.', fonttest::solidGlyph(wide, 1, 1, 2.0));
        wide.setImage(' ', fonttest::solidGlyph(wide, 1, 1, 2.0));
        for (char c = 'a'; c <= 'e'; ++c) wide.setImage(c, fonttest::solidGlyph(wide, 3, 5, 4.0));
        qeltest::registerDataSet("test/readout-wide.fnt", wide);
        CFont digits;
        digits.ascent = fonttest::kAscent;
        digits.descent = fonttest::kDescent;
        digits.setImage('1', fonttest::solidGlyph(digits, 2, 5, 3.0));
        digits.setImage('2', fonttest::solidGlyph(digits, 2, 5, 3.0));
        qeltest::registerDataSet("test/readout-digits.fnt", digits);
        CObject* holder = CObject::getSharedRoot()->findChild(CString("font"));
        fonttest::addFontObject(holder, "wide", {{"regular", "test/readout-wide.fnt"}});
        fonttest::addFontObject(holder, "digits", {{"regular", "test/readout-digits.fnt"}});
        // The template's font.
        fonttest::addFontObject(holder, "base", {{"regular", "test/caption.fnt"}});
        return true;
    }();
    (void)done;
}

// A root panel "ui.panel" of 200 x 40 at scale 1 whose window is the focus
// window "ui.win"; fields are placed at its top in the "wide" font, their
// parameter the channel names (element 1 is "R").
class ReadOutAltTest : public GroupFixture {
protected:
    // Order matters: ensureFonts() registers the two test classes before they are made below, and
    // the window exists before the panel, which refers to it by its full name.
    void SetUp() override {
        GroupFixture::SetUp();
        ensureFonts();
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        audiotest::loadDescription(editorRoot, tesk_desc_ui_controls);
        makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        settings = static_cast<CGlobalSettings*>(makeChild(ui, "ui:global-settings", "global-settings"));
        // Keeps focusing a field from asking for the on-screen keyboard; the last test switches it
        // on where it needs it.
        settings->showVirtualKeyboard = false;
        window = static_cast<viewtest::CFocusWindow*>(makeChild(ui, "test:focus-window", "win"));
        listener = static_cast<CEditListener*>(makeChild(ui, "test:edit-listener", "listener"));
        panel = static_cast<CView*>(makeChild(ui, "ui:view", "panel",
                                              {{"is-root-view", "true"},
                                               {"window", utf8(window->getFullName()).c_str()},
                                               {"width", "200"},
                                               {"height", "40"}}));
        ASSERT_NE(panel, nullptr);
        // The panel is lent the fixture's own scale if it has none, so setScale() has an object to
        // write to.
        if (!panel->area->scale) panel->area->scale = &scale;
        // The clipboard belongs to the process and not to the fixture, so text left by an earlier
        // test is removed.
        CSystem::setClipboardText(CString());
    }
    void TearDown() override {
        // The scale is a member of the fixture, so the borrowed pointer is taken back before the
        // base class tears down. `panel` can be null here, as SetUp() stops when it could not be
        // made.
        if (panel && panel->area->scale == &scale) panel->area->scale = nullptr;
        GroupFixture::TearDown();
    }

    // Defaults come first and `extra` after them, so a repeated name such as "font-name" replaces
    // the default. Width 40 with borders of 4 on each side leaves an inner box from x 4, 32 wide.
    // Pass `error` when making the field is meant to fail: the trace then goes to the caller and
    // the result may be null.
    CReadOutAlt* field(AttrList extra = {}, const char* name = "field", std::string* error = nullptr) {
        AttrList attrs = {{"placement", "top"},
                          {"width", "40"},
                          {"height", "10"},
                          {"inner-border", "L4 R4"},
                          {"font-name", "shared::font.wide"}};
        for (const auto& a : extra) attrs.push_back(a);
        CAttrMap map;
        for (const auto& a : attrs) map.setText(CString(a.first), CString(a.second));
        CReadOutAlt* r = nullptr;
        const std::string e = takeAll(panel->createChild(&r, CString("ui:readout-alt"), CString(name), true, &map));
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        // The listener subscribes by the field's full name, so it can only be connected once the
        // field exists.
        if (r)
            listener->listenObject(r->getFullName(), CString("editbox-text-changed"), CString("editbox-text-changed"));
        // Queued events are handled first, then the layout runs on their outcome; the positions
        // tests read come from this layout.
        drain();
        EXPECT_EQ(layout(), "");
        return r;
    }
    // A field bound to the channel names' element 1.
    CReadOutAlt* nameField(AttrList extra = {}) {
        extra.push_back({"bridge", "ui.in-channel-names-bridge"});
        extra.push_back({"element", "1"});
        return field(extra);
    }
    std::string layout() { return takeAll(panel->processViewAreaUpdates()); }
    // The scale object and the panel's area both take the new value before the layout that uses
    // them.
    std::string setScale(double s) {
        panel->area->scale->totalScale = s;
        panel->area->setScale(s, 1.0);
        return layout();
    }
    // Goes through the window, so a field that had the focus loses it in the regular way. With
    // "is-tab" at 0 the text is not selected merely because of the focus, as it is after Tab.
    std::string focus(CReadOutAlt* r) {
        CAttrMap a;
        a.setString(CString("key-focus-view"), r->getFullName());
        a.setInt(CString("is-tab"), 0);
        return takeAll(window->runEvent(CString("change-key-focus"), &a));
    }
    static std::string key(CReadOutAlt* r, int32_t code, bool ctrl = false, bool shift = false) {
        CAttrMap a;
        a.setInt(CString("keycode"), code);
        a.setInt(CString("is-ctrl"), ctrl ? 1 : 0);
        a.setInt(CString("is-shift"), shift ? 1 : 0);
        return takeAll(r->runEvent(CString("key-press"), &a));
    }
    // Goes through unsigned char because a plain char may be signed and would turn a high
    // character into a negative key code. Errors are joined, so one comparison covers the whole
    // text.
    static std::string type(CReadOutAlt* r, const char* text) {
        std::string errors;
        for (const char* c = text; *c; ++c) errors += key(r, static_cast<unsigned char>(*c));
        return errors;
    }
    static std::string shown(const CReadOutAlt* r) { return utf8(r->text); }
    // Drains the queue first, so a write still on its way arrives. It reads element 1, the one
    // nameField() binds.
    std::string paramText(CReadOutAlt* r) {
        drain();
        CString out;
        r->uiParam->getValueText(1, out, 0, -1, 0);
        return utf8(out);
    }
    // The glyphs of the frame: x in the field and whether drawn at half opacity.
    static std::vector<std::pair<int32_t, bool>> frame(CReadOutAlt* r) {
        EXPECT_TRUE(r->prepareDraw());
        std::vector<std::pair<int32_t, bool>> out;
        const int32_t left = static_cast<int32_t>(r->lastTotal.x);
        for (const CReadOutGlyph& g : r->glyphs) out.push_back({g.x - left, g.layer->opacity < kOpaqueWeight * 3 / 4});
        return out;
    }

    CGlobalSettings* settings = nullptr;
    viewtest::CFocusWindow* window = nullptr;
    CEditListener* listener = nullptr;
    CView* panel = nullptr;
    CViewAreaScale scale;
};

// --- glyphs, layout and size

TEST_F(ReadOutAltTest, MissingGlyphsShowTheStandInOnlyInLargeFonts) {
    struct Case {
        const char* font;
        const char* title;
        double width;
        std::vector<std::pair<int32_t, bool>> glyphs;
    };
    // Text starts at the inner edge, 4. In "aza" the advances are 4, 5 and 4: 13 in all, with
    // glyphs at 4, 8 and 13. In "1z2" they are 3, 0 and 3: 6 in all, with glyphs at 4 and 7.
    const Case cases[] = {
        // "z" takes the advance of "?" and is drawn at half opacity.
        {"shared::font.wide", "aza", 13.0, {{4, false}, {8, true}, {13, false}}},
        // Under 64 glyphs: no advance and nothing drawn.
        {"shared::font.digits", "1z2", 6.0, {{4, false}, {7, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        CReadOutAlt* r = field({{"font-name", c.font}, {"title", c.title}});
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->textWidth, c.width);
        // Three characters give four positions, the last being the end of the text. The "z" that
        // is not drawn keeps its entry too, so indexes into the text still fit.
        EXPECT_EQ(r->charX.count(), 4);
        EXPECT_EQ(frame(r), c.glyphs);
        r->destroy();
    }
}

TEST_F(ReadOutAltTest, TextIsAlignedInTheInnerBoxAndRightAlignedWhenTooWide) {
    struct Case {
        const char* alignment;
        const char* title;
        double textX;
        double overflowLeft;
    };
    // Inner box: x 4, width 32; the right edge keeps 2 pixels.
    const Case cases[] = {
        {"left", "ab", 4.0, 0.0},  {"center", "ab", 16.0, 0.0},       {"right", "ab", 26.0, 0.0},
        {"Right", "ab", 4.0, 0.0}, {"left", "abcdabcdab", -6.0, 4.0}, {"center", "abcdabcdab", -6.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alignment) + " " + c.title);
        CReadOutAlt* r = field({{"text-alignment", c.alignment}, {"title", c.title}});
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->textX, c.textX);
        // Stays 0 while the text fits; for a text too wide it is 4 here, the left edge of the
        // inner box.
        EXPECT_EQ(r->overflowLeft, c.overflowLeft);
        r->destroy();
    }
}

TEST_F(ReadOutAltTest, AnUnfocusedWideTextShowsThreeDotsBeforeItsFirstVisibleCharacter) {
    CReadOutAlt* r = field({{"text-alignment", "left"}, {"title", "abcdabcdab"}});
    ASSERT_NE(r, nullptr);
    // Characters start at -6, -2, 2, ...: those left of 4 + 3 dots of 2 go.
    const std::vector<std::pair<int32_t, bool>> unfocused = {{10, false}, {14, false}, {18, false},
                                                             {22, false}, {26, false}, {30, false},
                                                             {8, false},  {6, false},  {4, false}};
    EXPECT_EQ(frame(r), unfocused);
    // Focused: every character, no dots (the text slot clips them).
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(frame(r).size(), 10u);
    EXPECT_EQ(frame(r).front().first, -6);
}

TEST_F(ReadOutAltTest, CompactWidthFollowsTheTextInInterfaceUnits) {
    CReadOutAlt* r = field({{"width", "compact"}, {"height", "compact"}, {"title", "abcda"}});
    ASSERT_NE(r, nullptr);
    // Five characters of 4 pixels each.
    EXPECT_EQ(r->getAttrDouble("compact-width"), 20.0);
    EXPECT_EQ(r->getAttrDouble("compact-height"), 7.0);
    // The glyphs double in size, but the compact sizes are divided by the scale again and so stay
    // as they were. Layout depends on this: a size in pixels would be scaled twice.
    ASSERT_EQ(setScale(2.0), "");
    // 40 pixels at scale 2.
    EXPECT_EQ(r->textWidth, 40.0);
    EXPECT_EQ(r->getAttrDouble("compact-width"), 20.0);
    EXPECT_EQ(r->getAttrDouble("compact-height"), 7.0);

    // When the width is not "compact", the attribute hands back the width as given, here a text
    // and not a number. The field needs its own name because the first one is still in the panel.
    CReadOutAlt* full = field({{"width", "100%"}, {"title", "abcda"}}, "full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(utf8(full->getAttrString("compact-width")), "100%");
}

TEST_F(ReadOutAltTest, SetUpFailuresNameTheirCause) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Attribute 'font-name' is empty"},
        {"shared::font.nosuch", "Font 'shared::font.nosuch' not found."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string error;
        // Each attempt uses a fresh name, so a failed one cannot clash with the next.
        const std::string name = "bad" + std::to_string(n++);
        field({{"font-name", c.first}}, name.c_str(), &error);
        // Only the first line of the trace is compared. Without a line break find() gives npos and
        // substr() takes the whole text.
        EXPECT_EQ(error.substr(0, error.find('\n')), c.second) << error;
    }
}

// --- the parameter

TEST_F(ReadOutAltTest, ShowsTheElementAndItsDefaultWhenEmpty) {
    // Element 1 of the channel names is "R", so that is what a field bound to it shows at first.
    CReadOutAlt* r = nameField({{"default-value", "none"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->uiParam, nullptr);
    EXPECT_EQ(shown(r), "R");
    // The same element again changes nothing; an empty text shows the default.
    ASSERT_EQ(set(r, "element", "1"), "");
    EXPECT_EQ(shown(r), "R");
    // The text is emptied directly and committed, with no keys involved. The default must reach
    // the parameter as well as the display, which is why both are checked.
    r->text = CString();
    r->commitText();
    EXPECT_EQ(paramText(r), "none");
    EXPECT_EQ(shown(r), "none");
}

TEST_F(ReadOutAltTest, TheBlurWritesAChangedTextOnceAndEscapeWritesNothing) {
    CReadOutAlt* r = nameField();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(type(r, "ab"), "");
    // Escape puts the old text back before it gives up the focus. The blur that follows then finds
    // nothing changed: the parameter keeps "R" and the listener hears nothing.
    EXPECT_EQ(key(r, kKeyEscape), "");
    EXPECT_EQ(shown(r), "R");
    EXPECT_FALSE(r->isFocused);
    EXPECT_EQ(viewtest::journal().back(), "focus-lost");
    EXPECT_EQ(paramText(r), "R");
    EXPECT_TRUE(listener->events.empty());

    // Escape took the focus, so it is given again. The typed letters go after the "R", and Enter
    // leads to one write and one event.
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(type(r, "ab"), "");
    EXPECT_EQ(key(r, kKeyEnter), "");
    EXPECT_EQ(paramText(r), "Rab");
    EXPECT_EQ(shown(r), "Rab");
    EXPECT_EQ(listener->events, std::vector<std::string>{"editbox-text-changed Rab"});
}

// --- editing

TEST_F(ReadOutAltTest, UndoAndRedoStepByWords) {
    // The space ends a word and belongs to it, so "ab cd" makes two steps, "ab " and "cd". The
    // last redo has nothing left to repeat and must leave the text alone.
    CReadOutAlt* r = field({{"word-break-chars", " "}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(type(r, "ab cd"), "");
    const struct {
        int32_t code;
        const char* text;
    } steps[] = {{kKeyUndo, "ab "}, {kKeyUndo, ""}, {kKeyRedo, "ab "}, {kKeyRedo, "ab cd"}, {kKeyRedo, "ab cd"}};
    for (const auto& s : steps) {
        EXPECT_EQ(key(r, s.code), "");
        EXPECT_EQ(shown(r), s.text);
    }
}

TEST_F(ReadOutAltTest, TheLengthLimitRefusesTypingAndCutsPastes) {
    CReadOutAlt* r = field({{"max-paragraph-length", "4"}, {"accept-chars", "abcd12"}, {"title", "a"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    // "a" takes three more characters up to the limit of 4; the fourth typed one, the final "a",
    // is dropped without an error.
    EXPECT_EQ(type(r, "bcda"), "");
    EXPECT_EQ(shown(r), "abcd");

    ASSERT_EQ(set(r, "title", "a"), "");
    // Refused characters go first and the cut comes after: "x1y2z12" becomes "1212", and three
    // places are free after "a", which gives "a121". Cutting first would have left only "a12".
    CSystem::setClipboardText(CString("x1y2z12"));
    EXPECT_EQ(key(r, kKeyEnd), "");
    EXPECT_EQ(key(r, kKeyPaste), "");
    EXPECT_EQ(shown(r), "a121");

    // Only refused characters: nothing changes and no undo step is made.
    ASSERT_EQ(set(r, "title", "a"), "");
    // The number of undo entries is noted beforehand, since an entry without a change would make
    // the user press undo once for nothing.
    const int32_t entries = r->history.count();
    CSystem::setClipboardText(CString("xyz"));
    EXPECT_EQ(key(r, kKeyPaste), "");
    EXPECT_EQ(shown(r), "a");
    EXPECT_EQ(r->history.count(), entries);
}

TEST_F(ReadOutAltTest, ACaretOfMinusOneEditsAtTheEnd) {
    struct Case {
        const char* what;
        int32_t code;
        const char* clipboard;
        const char* text;
    };
    // -1 means the end, here index 2. Backspace therefore removes the "b", while Delete finds
    // nothing behind the caret.
    const Case cases[] = {
        {"typing", 'c', "", "abc"},
        {"paste", kKeyPaste, "de", "abde"},
        {"Backspace", kKeyBackspace, "", "a"},
        {"Delete", kKeyDelete, "", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CReadOutAlt* r = field({{"title", "ab"}});
        ASSERT_NE(r, nullptr);
        // The field was never focused, so its caret has not been placed yet. Without this check
        // the cases could pass with an ordinary caret.
        ASSERT_EQ(r->caret, -1);
        CSystem::setClipboardText(CString(c.clipboard));
        EXPECT_EQ(key(r, c.code), "");
        EXPECT_EQ(shown(r), c.text);
        r->destroy();
    }
}

TEST_F(ReadOutAltTest, KeysMoveTheCaretByCharactersWordsAndEnds) {
    // The text has 7 characters, with the space at 2 and the colon at 5. Word jumps stop just
    // behind a break character, so the stops are 0, 3, 6 and 7.
    CReadOutAlt* r = field({{"word-break-chars", " :"}, {"title", "ab cd:e"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    struct Case {
        int32_t code;
        bool ctrl;
        bool shift;
        int32_t caret;
        int32_t anchor;
    };
    // The cases form one sequence, each starting where the one before ended, so their order
    // matters. With 5 to 7 selected, a plain Right drops the selection and goes to its right end,
    // 7, and not to 6. Shift with Home at 0 leaves an empty selection with its anchor at 0.
    const Case cases[] = {
        {kKeyEnd, false, false, 7, -1},   {kKeyLeft, true, false, 6, -1},    {kKeyLeft, true, false, 3, -1},
        {kKeyLeft, true, false, 0, -1},   {kKeyRight, true, false, 3, -1},   {kKeyRight, true, false, 6, -1},
        {kKeyRight, true, false, 7, -1},  {kKeyLeft, false, true, 6, 7},     {kKeyLeft, false, true, 5, 7},
        {kKeyRight, false, false, 7, -1}, {kKeyPageUp, false, false, 0, -1}, {kKeyDown, false, false, 7, -1},
        {kKeyUp, false, false, 0, -1},    {kKeyHome, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : ""));
        EXPECT_EQ(key(r, c.code, c.ctrl, c.shift), "");
        EXPECT_EQ(r->caret, c.caret);
        EXPECT_EQ(r->selAnchor, c.anchor);
    }
    // Backspace at 0 and Delete at the end change nothing.
    EXPECT_EQ(key(r, kKeyBackspace), "");
    EXPECT_EQ(key(r, kKeyEnd), "");
    EXPECT_EQ(key(r, kKeyDelete), "");
    EXPECT_EQ(shown(r), "ab cd:e");
}

TEST_F(ReadOutAltTest, ClickAndDragSelectUnlessTheFocusingClickSelectedAll) {
    CReadOutAlt* r = field({{"text-alignment", "left"}, {"title", "abcd"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    const auto mouse = [&](const char* event, double x, bool isDouble = false) {
        CAttrMap a;
        a.setDouble(CString("x"), x);
        a.setInt(CString("is-double-click"), isDouble ? 1 : 0);
        return takeAll(r->runEvent(CString(event), &a));
    };
    // Characters at 4, 8, 12, 16: 60% into "b" is 10.4.
    EXPECT_EQ(mouse("mouse-press", 10.3), "");
    EXPECT_EQ(r->caret, 1);
    EXPECT_EQ(mouse("mouse-move", 10.5), "");
    EXPECT_EQ(r->caret, 2);
    EXPECT_EQ(r->selAnchor, 1);
    EXPECT_EQ(mouse("mouse-release", 10.5), "");
    // A double click selects the whole text and not one word, even with the pointer left of the
    // first character.
    EXPECT_EQ(mouse("mouse-press", 1.0, true), "");
    EXPECT_EQ(r->selAnchor, 0);
    EXPECT_EQ(r->selEnd, 4);

    CReadOutAlt* all = field({{"is-select-all-on-focus", "true"}, {"title", "abcd"}}, "all");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(focus(all), "");
    // The flag marks that the click giving the focus has selected everything. Until the button is
    // released, press and move must leave that selection alone.
    EXPECT_TRUE(all->isClickSelectAll);
    CAttrMap a;
    // Without the flag, x 9 would put the caret at 1 and lose the selection.
    a.setDouble(CString("x"), 9.0);
    EXPECT_EQ(takeAll(all->runEvent(CString("mouse-press"), &a)), "");
    EXPECT_EQ(takeAll(all->runEvent(CString("mouse-move"), &a)), "");
    EXPECT_EQ(all->selAnchor, 0);
    EXPECT_EQ(all->selEnd, 4);
    EXPECT_EQ(takeAll(all->runEvent(CString("mouse-release"), &a)), "");
    EXPECT_FALSE(all->isClickSelectAll);
}

TEST_F(ReadOutAltTest, TabWrapsThroughTheGroupSkippingHiddenAndDisabledFields) {
    std::vector<CReadOutAlt*> fields;
    for (const char* name : {"f0", "f1", "f2", "f3"}) {
        fields.push_back(field({{"title", "ab"}, {"tab-group", "g.x"}}, name));
        ASSERT_NE(fields.back(), nullptr);
    }
    // The group's fields are kept in a value list on the panel, named after the group with the dot
    // written as two dashes: "g.x" becomes "g--x".
    auto* list = dynamic_cast<CValueList*>(panel->findChild(CString("tab-group-value-list-g--x")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getValues().count(), 4);
    // Gives the index of the focused field, or -1 if none has the focus.
    const auto focused = [&] {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->isFocused) return static_cast<int>(i);
        return -1;
    };
    struct Case {
        int from;
        bool shift;
        const char* off;  // a field hidden or disabled first, or none
        const char* how;
        int to;
    };
    // The last case needs wrapping and skipping at once: from 3 the next is 0, which is hidden, so
    // the focus ends at 1.
    const Case cases[] = {
        {3, false, nullptr, nullptr, 0},  {0, true, nullptr, nullptr, 3},   {0, false, "f1", "is-disabled", 2},
        {0, false, "f1", "is-hidden", 2}, {3, false, "f0", "is-hidden", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.shift ? " back" : " on") + (c.off ? std::string(" ") + c.how : ""));
        // Every field is switched on again first, as the case before may have left one hidden or
        // disabled.
        for (CReadOutAlt* f : fields) {
            ASSERT_EQ(set(f, "is-disabled", "false"), "");
            ASSERT_EQ(set(f, "is-hidden", "false"), "");
        }
        if (c.off) {
            ASSERT_EQ(set(panel->findChild(CString(c.off)), c.how, "true"), "");
        }
        // Lets the changed attributes take effect before the focus is set and Tab looks for the
        // next field.
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(focus(fields[c.from]), "");
        EXPECT_EQ(key(fields[c.from], kKeyTab, false, c.shift), "");
        ASSERT_EQ(focused(), c.to);
        // Focused by Tab: the whole text is selected.
        EXPECT_EQ(fields[c.to]->selAnchor, 0);
        EXPECT_EQ(fields[c.to]->selEnd, 2);
    }
    // A destroyed field must leave the list, or Tab would later reach an object that no longer
    // exists.
    fields[3]->destroy();
    EXPECT_EQ(list->getValues().count(), 3);
}

TEST_F(ReadOutAltTest, ABlinkRedrawsOnlyTheCaret) {
    CReadOutAlt* r = field({{"text-alignment", "left"}, {"title", "ab"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(key(r, kKeyEnd), "");
    ASSERT_GT(r->caretRect.width, 0.0);
    // A copy and not a reference, because the field changes its own rectangle when the caret moves
    // further down.
    const CViewRect caret = r->caretRect;
    r->clearRedrawMarks();
    // The moved caret is held for one tick, then blinks.
    EXPECT_EQ(takeAll(r->runEvent(CString("cursor-timer"))), "");
    EXPECT_EQ(r->caretVisible, 1);
    EXPECT_EQ(r->dirtyRects.count(), 0);
    // The first of these ticks hides the caret and the second shows it again. Each marks one
    // rectangle, the caret's, so the text is not drawn anew at every blink.
    for (int tick = 0; tick < 2; ++tick) {
        r->clearRedrawMarks();
        EXPECT_EQ(takeAll(r->runEvent(CString("cursor-timer"))), "");
        EXPECT_EQ(r->caretVisible, tick == 0 ? 0 : 1);
        EXPECT_FALSE(r->redrawAll);
        ASSERT_EQ(r->dirtyRects.count(), 1);
        // Redraw marks are in the same coordinates as `lastTotal`, while `caretRect` is relative
        // to the field, hence the sum.
        EXPECT_EQ(r->dirtyRects[0].x, r->lastTotal.x + caret.x);
        EXPECT_EQ(r->dirtyRects[0].width, caret.width);
        EXPECT_EQ(r->dirtyRects[0].height, caret.height);
    }
    // A caret move: the old and the new rectangle.
    r->clearRedrawMarks();
    EXPECT_EQ(key(r, kKeyLeft), "");
    EXPECT_FALSE(r->redrawAll);
    ASSERT_EQ(r->dirtyRects.count(), 2);
    EXPECT_EQ(r->dirtyRects[0].x, r->lastTotal.x + caret.x);
    EXPECT_EQ(r->dirtyRects[1].x, r->lastTotal.x + r->caretRect.x);
    // Left passes one character, and that is one advance of 4 pixels.
    EXPECT_EQ(r->caretRect.x, caret.x - 4.0);
}

TEST_F(ReadOutAltTest, HoverAndFocusDrawInTheHoverColourState) {
    CReadOutAlt* r = field({{"title", "ab"}});
    ASSERT_NE(r, nullptr);
    // The colour state is chosen while drawing is prepared, so prepareDraw() must run before the
    // name is read.
    const auto state = [&] {
        EXPECT_TRUE(r->prepareDraw());
        return utf8(r->colors->stateNames[r->colors->currentState]);
    };
    EXPECT_EQ(state(), "");
    EXPECT_EQ(takeAll(r->runEvent(CString("mouse-enter"))), "");
    EXPECT_EQ(state(), "Hover");
    EXPECT_EQ(takeAll(r->runEvent(CString("mouse-exit"))), "");
    EXPECT_EQ(state(), "");
    // Focus alone is enough: the pointer has already left the field.
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(state(), "Hover");
}

TEST_F(ReadOutAltTest, DrawingWashesTheSelectionOnlyWhileFocused) {
    auto* palette = dynamic_cast<CDynamicPalette*>(ui->findChild(CString("palette")));
    ASSERT_NE(palette, nullptr);
    // The text colour must not be black, since the rows below tell drawn pixels from the black
    // canvas.
    ASSERT_EQ(viewtest::makePaletteColor(palette, palette, "Text", "ff0000"), "");
    ASSERT_EQ(viewtest::activatePalette(palette), "");
    CReadOutAlt* r = field({{"text-alignment", "left"}, {"title", "ab"}});
    ASSERT_NE(r, nullptr);
    const int32_t width = 200, height = 40;
    CLinearBitmap canvas;
    ASSERT_EQ(takeAll(canvas.create(width, height, true)), "");
    CRenderSector sector;
    sector.target = &canvas;
    sector.clip = {0, 0, width, height};
    sector.bitmapWidth = width;
    sector.bitmapHeight = height;
    // Row 4 of the field from 2 pixels left of the text to 2 right of it:
    // '#' where the canvas is not black.
    const auto row = [&] {
        // The canvas is cleared before each drawing, or pixels from the last one would still
        // count.
        for (int32_t y = 0; y < height; ++y) CLinearBitmap::fillRun(canvas, 0, width - 1, y, 0, 0, 0, kOpaqueWeight);
        EXPECT_TRUE(r->prepareDraw());
        r->draw(&sector);
        std::string out;
        const int32_t left = static_cast<int32_t>(r->lastTotal.x);
        for (int32_t x = left + 2; x < left + 14; ++x) {
            // Four bytes to a pixel; the fourth is left out of the comparison below.
            const uint8_t* p = canvas.pixels + 4 * canvas.stride + x * 4;
            out += p[0] || p[1] || p[2] ? '#' : '.';
        }
        return out;
    };
    // Unfocused with everything selected: no wash.
    r->selAnchor = 0;
    r->selEnd = 2;
    // Twelve columns from x 2: two empty, "a" at 4 to 6, a gap at 7, "b" at 8 to 10, then empty.
    // In the focused row the wash fills the gaps at 7 and 11 as well.
    EXPECT_EQ(row(), "..###.###...");
    ASSERT_EQ(focus(r), "");
    EXPECT_EQ(key(r, kKeySelectAll), "");
    // The selection spans both advances, 4 to 12.
    EXPECT_EQ(row(), "..########..");
}

// --- clipboard events and the on-screen keyboard

TEST_F(ReadOutAltTest, ClipboardKeysCopyCutAndPasteTheSelection) {
    CReadOutAlt* r = field({{"title", "abcd"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    const auto clipboard = [] {
        CString clip;
        CSystem::getClipboardText(clip);
        return utf8(clip);
    };
    // Nothing selected: Copy and Cut leave the clipboard alone.
    CSystem::setClipboardText(CString("x"));
    EXPECT_EQ(key(r, kKeyCopy), "");
    EXPECT_EQ(key(r, kKeyCut), "");
    EXPECT_EQ(clipboard(), "x");
    EXPECT_EQ(key(r, kKeyHome), "");
    // From the start, two steps right with Shift select 0 to 2, which is "ab".
    for (int i = 0; i < 2; ++i) EXPECT_EQ(key(r, kKeyRight, false, true), "");
    EXPECT_EQ(key(r, kKeyCopy), "");
    EXPECT_EQ(clipboard(), "ab");
    EXPECT_EQ(shown(r), "abcd");
    EXPECT_EQ(key(r, kKeyCut), "");
    EXPECT_EQ(clipboard(), "ab");
    EXPECT_EQ(shown(r), "cd");
    // After Cut the caret stands where the selection began.
    EXPECT_EQ(r->caret, 0);
    EXPECT_EQ(key(r, kKeyEnd), "");
    EXPECT_EQ(key(r, kKeyPaste), "");
    EXPECT_EQ(shown(r), "cdab");
    // Cut and paste were one step each.
    EXPECT_EQ(key(r, kKeyUndo), "");
    EXPECT_EQ(shown(r), "cd");
    EXPECT_EQ(key(r, kKeyUndo), "");
    EXPECT_EQ(shown(r), "abcd");
}

TEST_F(ReadOutAltTest, CopyTakesTheWholeTextAndPasteWritesAtOnce) {
    CReadOutAlt* r = nameField({{"accept-chars", "LRS"}});
    ASSERT_NE(r, nullptr);
    // The events are sent to a field without focus or selection. Here Copy takes everything,
    // unlike the Copy key, which needs a selection.
    EXPECT_EQ(takeAll(r->runEvent(CString("copy"))), "");
    CString clip;
    CSystem::getClipboardText(clip);
    EXPECT_EQ(utf8(clip), "R");
    // The "x" is not among the accepted characters and drops out. The rest replaces the old "R"
    // entirely and reaches the parameter with no blur in between.
    CSystem::setClipboardText(CString("SxL"));
    EXPECT_EQ(takeAll(r->runEvent(CString("paste"))), "");
    EXPECT_EQ(shown(r), "SL");
    EXPECT_EQ(paramText(r), "SL");
}

TEST_F(ReadOutAltTest, KeyboardKeysBecomeKeyPressesAndCapsTogglesTheCase) {
    CReadOutAlt* r = field({{"title", ""}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(focus(r), "");
    // The caps state is kept in this object's "is-active" attribute, and the event passes the
    // object's full name so the field can read and switch it.
    CObject* caps = makeChild(ui, "core:object", "caps", {{"is-active", "true"}});
    const std::string capsName = utf8(caps->getFullName());
    // Caps starts switched on, so "A" stays a capital; the first CAPS turns it off and "B" arrives
    // as "b", the second turns it on again for "C". Without a caps object the letter is small, as
    // with "D". An empty key does nothing.
    const struct {
        const char* key;
        bool withCaps;
        const char* text;
    } cases[] = {{"A", true, "A"},   {"CAPS", true, "A"},  {"B", true, "Ab"},         {"CAPS", true, "Ab"},
                 {"C", true, "AbC"}, {"D", false, "AbCd"}, {"Bkspace", false, "AbC"}, {"", true, "AbC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CAttrMap a;
        a.setText(CString("key"), CString(c.key));
        a.setText(CString("caps-button"), CString(c.withCaps ? capsName.c_str() : ""));
        EXPECT_EQ(takeAll(r->runEvent(CString("virtual-keyboard-press"), &a)), "");
        EXPECT_EQ(shown(r), c.text);
    }
}

TEST_F(ReadOutAltTest, TheKeyboardIsAskedForOnlyWhenAllowedAndSwitchedOn) {
    // The setting and the field's own attribute must both allow the keyboard; either one alone
    // leaves no request pending.
    const struct {
        bool setting;
        const char* allowed;
        bool pending;
    } cases[] = {{false, "true", false}, {true, "false", false}, {true, "true", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(n));
        settings->showVirtualKeyboard = c.setting;
        const std::string name = "kb" + std::to_string(n++);
        CReadOutAlt* r = field({{"is-virtual-keyboard-allowed", c.allowed}}, name.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(focus(r), "");
        EXPECT_EQ(r->isKeyboardPending, c.pending);
        // The request is withdrawn by hand before the focus moves away, as the test only checks
        // that it was made.
        r->isKeyboardPending = false;
        // An empty name takes the focus from the field before it is destroyed, so the next case
        // starts with nothing focused.
        ASSERT_EQ(takeAll(window->moveFocus(CString(), false)), "");
        r->destroy();
    }
}

}  // namespace
