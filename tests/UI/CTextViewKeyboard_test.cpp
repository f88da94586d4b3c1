// The description's on-screen keyboards and popup list, opened by text views
// through the window opener on the headless window service: a focused field
// opens its keyboard under itself, the keys type into it, the blur closes it;
// one keyboard per window; an edit box committed by the "OK" key; a sub-list
// opened from a list item, by a click or by the window's automatic click.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "FontTestUtil.h"
#include "Gfx/ResourceObjectTestUtil.h"
#include "ImageTestUtil.h"
#include "Other/CImageSet.h"
#include "UI/CDynListObject.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/Window.h"

extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_ui_windows[];
extern const unsigned char tesk_desc_ui_keyboards[];
extern const unsigned char tesk_desc_ui_scrollers[];

using namespace viewtest;
using platform::CHeadlessWindowSystem;
using platform::CScreenArea;

namespace {

fonttest::CFontsTearDown* const imageSetsTearDown =
    static_cast<fonttest::CFontsTearDown*>(::testing::AddGlobalTestEnvironment(new fonttest::CFontsTearDown()));

// The shared image sets "is.<name>" that the windows and keys draw with, one
// opaque 4 x 4 image each, and the fonts "font.compact" and "font.base" (the
// test font), made once.
void ensureKeyboardArt() {
    static bool done = [] {
        fonttest::ensureTestFonts();
        for (const char* name : {"compact", "base"})
            fonttest::addFontObject(CObject::getSharedRoot()->findChild(CString("font")), name,
                                    {{"regular", "test/caption.fnt"}});
        CImageSet set;
        std::vector<uint8_t> px(16, 255);
        auto* image = new CImage(&set);
        CImageLayer* layer = poolNew<CImageLayer>(&set);
        layer->setData(0, px.data(), 4, 4, 8, 0.0, 1.0, 0, 0, 0, 0, 0, 1, true, 0, -1);
        image->layers.add(layer);
        set.setImage(0, image);
        qeltest::registerDataSet("test/solid.imgs", set);
        CObject* is = nullptr;
        EXPECT_EQ(takeAll(CObject::getSharedRoot()->createChild(&is, CString("core:object"), CString("is"), false)),
                  "");
        imageSetsTearDown->holder = is;
        for (const char* name : {"popup", "button", "shadow", "shadowhard", "framex1"}) {
            CAttrMap attrs;
            attrs.setText("file", "test/solid.imgs");
            CObject* imageSet = nullptr;
            EXPECT_EQ(takeAll(is->createChild(&imageSet, CString("imageset"), CString(name), false, &attrs)), "");
        }
        return true;
    }();
    (void)done;
}

// "test:sub-list-source": list 0 holds A, B and C; item 1 opens list 5,
// which holds AB and BA.
class CSubListSource : public CDynListObject {
public:
    void fillItemTexts(int32_t listId, CStringArray& texts) override {
        const std::vector<const char*> items = listId == 0   ? std::vector<const char*>{"A", "B", "C"}
                                               : listId == 5 ? std::vector<const char*>{"AB", "BA"}
                                                             : std::vector<const char*>{};
        for (const char* item : items) texts.add(CString(item));
    }
    int32_t getSubListId(int32_t parentListId, int32_t parentPosition) override {
        if (parentListId == 0 && parentPosition == 1) return 5;
        return CDynListObject::getSubListId(parentListId, parentPosition);
    }
};

// "test:result-recorder": journals "popup-result <index> <list-id> <text>".
class CResultRecorder : public CObject {
public:
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEventAttrs("popup-result", [](CObject*, CAttrMap* a) -> CErrorTrace* {
            journal().push_back("popup-result " + utf8(a->getString(CString("index"))) + " " +
                                utf8(a->getString(CString("list-id"))) + " " + utf8(a->getString(CString("text"))));
            return nullptr;
        });
    }
};

// The editor window "editor" (300 x 200 at (100, 50)) with the interface's
// window closer and opener and the global settings "ui.global-settings".
class KeyboardTest : public UIViewTreeTest {
protected:
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() { viewtest::removeSuiteLoop(); }

    void SetUp() override {
        ensureViewTestSetup();
        ensureKeyboardArt();
        // The pop-up list's scroll bar.
        ASSERT_EQ(imagetest::ensureSharedImageSet("scroller"), "");
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:sub-list-source", createObjectOf<CSubListSource>, CObject::registerHandlers},
                {"test:result-recorder", createObjectOf<CResultRecorder>, CResultRecorder::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        UIViewTreeTest::SetUp();
        for (const unsigned char* desc : {tesk_desc_ui_controls, tesk_desc_ui_views, tesk_desc_ui_windows,
                                          tesk_desc_ui_keyboards, tesk_desc_ui_scrollers})
            audiotest::loadDescription(root, desc);
        platform::windowSystemSetService(&system);
        system.setScreens({CScreenArea{0, 0, 1600, 1000}});
        CObject* ui = root->findObject(CString("ui"));
        shared = static_cast<CWindowSharedData*>(ui->findObject(CString(".window-shared-data")));
        make(shared, "ui:window-closer", "window-closer");
        make(shared, "ui:window-opener", "window-opener", {{"wait-timeout", "5"}});
        settings = make(ui, "ui:global-settings", "global-settings", {{"show-virtual-keyboard", "true"}});
        win = windowtest::openHeadlessWindow(root, "ui:view", "editor", 100, 50, "300", "200");
        editor = win->getRootView();
        journal().clear();
    }
    void TearDown() override {
        UIViewTreeTest::TearDown();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }

    // An editable, focusable field of the test font that may ask for a
    // keyboard, with `extra` attributes.
    CTextView* field(const char* name, Attrs extra = {}) {
        CAttrMap map;
        map.setText("font-name", "shared::font.test");
        map.setText("placement", "top");
        map.setText("width", "full-simple");
        map.setText("height", "20");
        map.setText("title", "");
        map.setText("is-read-only", "false");
        map.setText("is-focusable", "true");
        map.setText("is-virtual-keyboard-allowed", "true");
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(editor->createChild(&c, CString("ui:textview"), CString(name), true, &map)), "");
        EXPECT_EQ(layout(), "");
        return dynamic_cast<CTextView*>(c);
    }
    std::string layout() { return takeAll(editor->processViewAreaUpdates()); }
    // Gives `view` the key focus (null: no view), then runs the layout that
    // opens a requested keyboard.
    std::string focus(CTextView* view) {
        CAttrMap a;
        a.setString(CString("key-focus-view"), view ? view->getFullName() : CString());
        const std::string errors = takeAll(win->runEvent(CString("change-key-focus"), &a));
        return errors + layout();
    }
    // The root view of the popup (keyboard or list) that `view` has open, or
    // null.
    static CView* keyboardOf(CTextView* view) {
        if (!view->localPopupName) return nullptr;
        auto* window = dynamic_cast<CWindowRenderer*>(view->findObject(*view->localPopupName));
        return window && !window->isCloseDone() ? window->getRootView() : nullptr;
    }
    // A press and release on the key `path` below the keyboard's "main".
    static std::string press(CView* keyboard, const char* path) {
        CObject* key = keyboard->findObject(CString((std::string(".main.") + path).c_str()));
        if (!key) return std::string("no key ") + path;
        CAttrMap a;
        a.setDouble(CString("x"), 2.0);
        a.setDouble(CString("y"), 2.0);
        return takeAll(key->runEvent(CString("mouse-press"), &a)) +
               takeAll(key->runEvent(CString("mouse-release"), &a));
    }
    std::string lastKeyboard() const { return utf8(win->getAttrString("last-virtual-keyboard")); }

    CHeadlessWindowSystem system;
    CWindowSharedData* shared = nullptr;
    CObject* settings = nullptr;
    CWindowRenderer* win = nullptr;
    CView* editor = nullptr;
};

// Each keyboard opens under a focused field that names it, types its keys
// into the field and closes with the blur.
TEST_F(KeyboardTest, EachKeyboardTypesIntoTheFieldThatOpenedIt) {
    struct Case {
        const char* tag;
        std::vector<const char*> blocks;  // below "main"
        std::vector<const char*> keys;    // pressed in order
        const char* text;                 // typed
    };
    const Case cases[] = {
        {"ui:virtual-keyboard",
         {"alpha", "digits", "special"},
         {"alpha.q", "alpha.caps", "alpha.w", "alpha.space", "digits.d7", "digits.minus", "alpha.caps", "alpha.e"},
         "Qw 7-E"},
        {"ui:virtual-keyboard-digital", {"digits", "special"}, {"digits.d1", "digits.point", "digits.d5"}, "1.5"},
        // No caps key: "K" types "k".
        {"ui:virtual-keyboard-freq", {"digits", "special"}, {"digits.d2", "digits.k"}, "2k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        CTextView* v = field("field", {{"virtual-keyboard-tag", c.tag}});
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(focus(v), "");
        EXPECT_TRUE(v->isFocused);
        CView* keyboard = keyboardOf(v);
        ASSERT_NE(keyboard, nullptr);
        // The keyboard is the field's own child, recorded by the window.
        EXPECT_EQ(keyboard->getOwner(), v);
        EXPECT_EQ(lastKeyboard(), utf8(*v->localPopupName));
        EXPECT_TRUE(keyboard->getAttrBool("is-helper-window"));
        for (const char* block : c.blocks)
            EXPECT_NE(keyboard->findObject(CString((std::string(".main.") + block).c_str())), nullptr) << block;
        EXPECT_EQ(keyboard->findObject(CString(".main.alpha")) != nullptr, c.blocks.size() == 3);
        for (const char* key : c.keys) EXPECT_EQ(press(keyboard, key), "") << key;
        EXPECT_EQ(utf8(v->paragraphText(0)), c.text);
        // The focus stays with the field while its keys are pressed.
        EXPECT_TRUE(v->isFocused);

        auto* window = dynamic_cast<CWindowRenderer*>(v->findObject(*v->localPopupName));
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(focus(nullptr), "");
        EXPECT_FALSE(v->isFocused);
        EXPECT_TRUE(window->isCloseDone());
        EXPECT_EQ(v->localPopupName, nullptr);
        v->destroy();
        ASSERT_EQ(layout(), "");
    }
}

TEST_F(KeyboardTest, BackspaceTabOkAndCancelAreEditingKeys) {
    CTextView* first = field("first", {{"tab-group", "keys"}, {"is-accept-enter", "true"}});
    CTextView* second = field("second", {{"tab-group", "keys"}});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(focus(first), "");
    CView* keyboard = keyboardOf(first);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(press(keyboard, "alpha.a"), "");
    EXPECT_EQ(press(keyboard, "alpha.b"), "");
    EXPECT_EQ(press(keyboard, "special.bkspace"), "");
    EXPECT_EQ(utf8(first->paragraphText(0)), "A");
    // "Tab" moves to the next member of the group, whose keyboard replaces it.
    EXPECT_EQ(press(keyboard, "special.tab"), "");
    ASSERT_EQ(layout(), "");
    EXPECT_FALSE(first->isFocused);
    EXPECT_TRUE(second->isFocused);
    CView* next = keyboardOf(second);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(lastKeyboard(), utf8(*second->localPopupName));
    // "Cancel" is Escape: the text at focus comes back and the focus goes.
    EXPECT_EQ(press(next, "alpha.x"), "");
    EXPECT_EQ(utf8(second->paragraphText(0)), "X");
    EXPECT_EQ(press(next, "special.cancel"), "");
    EXPECT_FALSE(second->isFocused);
    EXPECT_EQ(utf8(second->paragraphText(0)), "");
    EXPECT_EQ(keyboardOf(second), nullptr);
    // "OK" is Enter: the field accepts it and ends the edit.
    ASSERT_EQ(focus(first), "");
    keyboard = keyboardOf(first);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(press(keyboard, "special.ok"), "");
    EXPECT_FALSE(first->isFocused);
    EXPECT_EQ(keyboardOf(first), nullptr);
    EXPECT_EQ(utf8(first->paragraphText(0)), "A");
}

// Focusing a second field while the first one's keyboard is open: the first
// keyboard is closed before the second one opens, and the window keeps one.
TEST_F(KeyboardTest, ASecondFieldReplacesTheOpenKeyboard) {
    CTextView* first = field("first");
    CTextView* second = field("second", {{"virtual-keyboard-tag", "ui:virtual-keyboard-digital"}});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(focus(first), "");
    ASSERT_NE(keyboardOf(first), nullptr);
    auto* firstWindow = dynamic_cast<CWindowRenderer*>(first->findObject(*first->localPopupName));
    ASSERT_NE(firstWindow, nullptr);
    ASSERT_EQ(focus(second), "");
    EXPECT_TRUE(firstWindow->isCloseDone());
    EXPECT_EQ(keyboardOf(first), nullptr);
    CView* keyboard = keyboardOf(second);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->findObject(CString(".main.alpha")), nullptr);
    EXPECT_EQ(lastKeyboard(), utf8(*second->localPopupName));

    // A keyboard left open by a field that kept no record of it is closed
    // through the window's record.
    CString* kept = second->localPopupName;
    second->localPopupName = nullptr;
    auto* secondWindow = dynamic_cast<CWindowRenderer*>(first->findObject(*kept));
    ASSERT_NE(secondWindow, nullptr);
    ASSERT_EQ(focus(first), "");
    EXPECT_TRUE(secondWindow->isCloseDone());
    EXPECT_NE(keyboardOf(first), nullptr);
    second->localPopupName = kept;
}

TEST_F(KeyboardTest, NothingOpensWithTheSettingOffOrWithoutTheAllowance) {
    struct Case {
        const char* setting;
        const char* allowed;
    };
    for (const Case& c : {Case{"false", "true"}, Case{"true", "false"}}) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.allowed);
        ASSERT_EQ(set(settings, "show-virtual-keyboard", c.setting), "");
        CTextView* v = field("field", {{"is-virtual-keyboard-allowed", c.allowed}});
        ASSERT_NE(v, nullptr);
        const int32_t children = v->getChildCount();
        ASSERT_EQ(focus(v), "");
        EXPECT_TRUE(v->isFocused);
        EXPECT_EQ(v->localPopupName, nullptr);
        EXPECT_EQ(v->getChildCount(), children);
        EXPECT_EQ(lastKeyboard(), "");
        ASSERT_EQ(focus(nullptr), "");
        EXPECT_FALSE(v->isFocused);
        v->destroy();
    }
}

// A field that asks for a keyboard keeps the key focus through a
// "focus-lost" that comes at once; a wheel turn on it ends the edit anyway.
TEST_F(KeyboardTest, AKeyboardFieldKeepsTheFocusThroughAnEarlyFocusLoss) {
    struct Case {
        const char* allowed;
        bool kept;
    };
    for (const Case& c : {Case{"false", false}, Case{"true", true}}) {
        SCOPED_TRACE(c.allowed);
        CTextView* v = field("field", {{"is-virtual-keyboard-allowed", c.allowed}});
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(focus(v), "");
        ASSERT_TRUE(v->isFocused);
        EXPECT_EQ(win->focusKeepUntil > 0.0, c.kept);
        ASSERT_EQ(takeAll(win->runEvent(CString("focus-lost"))), "");
        EXPECT_EQ(v->isFocused, c.kept);
        CAttrMap wheel;
        ASSERT_EQ(takeAll(v->runEvent(CString("mouse-wheel"), &wheel)), "");
        EXPECT_EQ(win->focusKeepUntil, 0.0);
        EXPECT_FALSE(v->isFocused);
        v->destroy();
    }
}

// A template that does not exist: the field keeps the focus without a
// keyboard.
TEST_F(KeyboardTest, AMissingKeyboardTemplateLeavesTheFocusWithoutAKeyboard) {
    CTextView* v = field("field", {{"virtual-keyboard-tag", "ui:no-such-keyboard"}});
    ASSERT_NE(v, nullptr);
    (void)focus(v);
    EXPECT_TRUE(v->isFocused);
    EXPECT_EQ(v->localPopupName, nullptr);
    EXPECT_EQ(lastKeyboard(), "");
}

}  // namespace

namespace {

// The read-out of an edit box asks for the keyboard its list names; "OK"
// commits what its keys typed to the list's paragraph and closes both.
TEST_F(KeyboardTest, OkOnTheKeyboardOfAnEditBoxCommitsTheParagraph) {
    auto* items = dynamic_cast<CValueList*>(make(editor, "ui:value-list-manual", "items"));
    ASSERT_NE(items, nullptr);
    CStringArray ab;
    for (const char* t : {"A", "B"}) ab.add(CString(t));
    ASSERT_EQ(takeAll(items->setItems(ab)), "");
    CTextView* v = field("list", {{"text-source", "editor.items"},
                                  {"is-read-only", "true"},
                                  {"is-focusable", "false"},
                                  {"is-virtual-keyboard-allowed", "false"},
                                  {"height", "60"},
                                  {"virtual-keyboard-tag", "ui:virtual-keyboard-freq"}});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(takeAll(v->beginParagraphEdit(1, false)), "");
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(layout(), "");
    CString readoutName = v->editBoxName;
    readoutName.append(CString(".readout"));
    auto* readout = dynamic_cast<CTextView*>(v->findObject(readoutName));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->isFocused);
    EXPECT_EQ(v->localPopupName, nullptr);
    CView* keyboard = keyboardOf(readout);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->findObject(CString(".main.alpha")), nullptr);
    EXPECT_EQ(press(keyboard, "digits.d2"), "");
    EXPECT_EQ(press(keyboard, "digits.k"), "");
    EXPECT_EQ(utf8(readout->paragraphText(0)), "2k");
    const std::string keyboardWindow = utf8(*readout->localPopupName);
    EXPECT_EQ(lastKeyboard(), keyboardWindow);
    EXPECT_EQ(press(keyboard, "special.ok"), "");
    EXPECT_TRUE(v->editBoxName.isEmpty());
    ASSERT_EQ(v->wrapper->getParagraphCount(), 2);
    EXPECT_EQ(utf8(v->paragraphText(1)), "2k");
    auto* window = dynamic_cast<CWindowRenderer*>(v->findObject(CString(keyboardWindow.c_str())));
    EXPECT_TRUE(window == nullptr || window->isCloseDone());
}

// A list whose item 1 has a sub-list: a release or the automatic click on it
// opens the sub-list in "ui:window-app-popup-list"; a click there reports to
// the list that opened the first one; clicking the item again keeps the
// window.
TEST_F(KeyboardTest, AnItemWithASubListOpensItInAPopupList) {
    make(root, "test:sub-list-source", "source");
    make(root, "test:result-recorder", "recorder");
    for (const char* how : {"mouse-release", "auto-click"}) {
        SCOPED_TRACE(how);
        CTextView* v = field("list", {{"text-source", "source"},
                                      {"is-read-only", "true"},
                                      {"is-focusable", "false"},
                                      {"is-virtual-keyboard-allowed", "false"},
                                      {"height", "compact"},
                                      {"is-paragraph-selectable", "true"},
                                      {"is-paragraph-hoverable", "true"},
                                      {"is-selected-paragraph-click-cancels", "true"},
                                      {"popup-result-target", "recorder"}});
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->wrapper->getParagraphCount(), 3);
        const CTextParagraph& item = v->wrapper->getParagraph(1);
        CAttrMap at;
        at.setDouble(CString("x"), 2.0);
        at.setDouble(CString("y"), item.lines[0]->top + 1.0);
        ASSERT_EQ(takeAll(v->runEvent(CString("mouse-move"), &at)), "");
        ASSERT_EQ(takeAll(v->runEvent(CString(how), &at)), "");
        EXPECT_EQ(v->wrapper->selectedParagraph, 1);
        CView* popup = keyboardOf(v);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(utf8(popup->getAttrString("original-opener")), utf8(v->getFullName()));
        auto* sub = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(sub->wrapper->getParagraphCount(), 2);
        EXPECT_EQ(utf8(sub->paragraphText(0)), "AB");
        EXPECT_EQ(utf8(sub->paragraphText(1)), "BA");

        // The same item again: it has a sub-list, so the editor stays.
        ASSERT_EQ(takeAll(v->runEvent(CString("mouse-press"), &at)), "");
        ASSERT_EQ(takeAll(v->runEvent(CString("mouse-release"), &at)), "");
        EXPECT_FALSE(win->isCloseDone());

        // A choice in the sub-list reaches the first list's result target.
        CView* reopened = keyboardOf(v);
        ASSERT_NE(reopened, nullptr);
        sub = dynamic_cast<CTextView*>(reopened->findObject(CString(".list")));
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(takeAll(reopened->processViewAreaUpdates()), "");
        CAttrMap choice;
        choice.setDouble(CString("x"), 2.0);
        choice.setDouble(CString("y"), sub->wrapper->getParagraph(1).lines[0]->top + 1.0);
        journal().clear();
        ASSERT_EQ(takeAll(sub->runEvent(CString("mouse-move"), &choice)), "");
        ASSERT_EQ(takeAll(sub->runEvent(CString("mouse-press"), &choice)), "");
        ASSERT_EQ(takeAll(sub->runEvent(CString("mouse-release"), &choice)), "");
        EXPECT_EQ(journal(), std::vector<std::string>{"popup-result 1 5 BA"});
        v->destroy();
        ASSERT_EQ(layout(), "");
    }
}

}  // namespace
