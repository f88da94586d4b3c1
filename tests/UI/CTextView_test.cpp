// Text views made from the description's "ui:textview" template: the
// construction defaults, the template's defaults, the text sources (title,
// value list, paragraph children), tab groups, set-up errors, the font
// mend, "max-item-count", the height limit and the scroll ratios; drawing:
// lines, bands, the remove glyph, the selection and caret wash, sub-list
// arrows and the style colours of inline images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "FocusTestUtil.h"
#include "FontTestUtil.h"
#include "Gfx/ResourceObjectTestUtil.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynListObject.h"
#include "UI/CKeyCodes.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CTextViewAutoScroll.h"
#include "UI/CTextViewScroll.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Resources/CImageSetObject.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

// Builds real text views inside a small object tree and checks their fields, events or painted
// pixels. The three byte arrays are UI descriptions that the base fixture loads into each test's
// root, so views can be made from their templates. Derived fixtures add image sets, a canvas, a
// focus window or auto-scrolling labels, and helper objects write events into a shared journal or
// count them. Sizes and line positions come from a layout pass, so tests run layout() before they
// read geometry, and tests that drive one view through several cases depend on the state the
// earlier cases left.
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_text_view_test[];

using namespace viewtest;
using fonttest::kAscent;
using fonttest::kDescent;

namespace {

// Counts "title-changed" and "text-source-updated" of the views it listens to.
class CTextEventCounter : public CObject {
public:
    // Returning null reports success to the event system, so counting never disturbs the view that
    // sent the event.
    CErrorTrace* onTitleChanged() {
        ++titles;
        return nullptr;
    }
    CErrorTrace* onSourceUpdated() {
        ++sourceUpdates;
        return nullptr;
    }
    // The names bound here are the ones the tests pass as the last argument of listenObject. The
    // tests create the counter after the view, so events sent while the view was being set up are
    // not in the counts.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CTextEventCounter, "title-changed", onTitleChanged);
        QEL_BIND_EVENT(info, CTextEventCounter, "text-source-updated", onSourceUpdated);
    }
    int titles = 0;
    int sourceUpdates = 0;
};

// "test:text-dyn-list": list 0 holds `items` (a leading '-' marks a disabled
// item), item `subListItem` of list 0 opens list 5 holding `subItems`; the
// current item of list 0 is `current`.
class CTextDynList : public CDynListObject {
public:
    // List 0 takes `items`, list 5 takes `subItems`, and other ids take the empty `none`. For "-B"
    // the text "B" is added and the item's info is marked disabled. The flag is only ever set to
    // true here and never cleared, so a caller that fills again must start from fresh item infos;
    // ListUpdatesReachTheView relies on that.
    void fillItemTexts(int32_t listId, CStringArray& texts) override {
        const std::vector<std::string>& source = listId == 0 ? items : listId == 5 ? subItems : none;
        for (int32_t k = 0; k < static_cast<int32_t>(source.size()); ++k) {
            const bool isDisabled = !source[k].empty() && source[k][0] == '-';
            texts.add(CString((isDisabled ? source[k].substr(1) : source[k]).c_str()));
            CDynListItemInfo* info = writeItemInfo(listId, k);
            info->mappedValue = k;
            if (isDisabled) info->isDisabled = true;
        }
    }
    // Only position `subListItem` of list 0 leads to list 5; everything else falls through to the
    // base class. With the default of 1, parent 0 and item 1 open the sub-list while item 0 opens
    // none.
    int32_t getSubListId(int32_t parentListId, int32_t parentPosition) override {
        if (parentListId == 0 && parentPosition == subListItem) return 5;
        return CDynListObject::getSubListId(parentListId, parentPosition);
    }
    // Only list 0 has a current item; -1 stands for none, which is also the answer for the
    // sub-list.
    int32_t getSelectedItem(int32_t listId) override { return listId == 0 ? current : -1; }

    std::vector<std::string> items;
    std::vector<std::string> subItems;
    std::vector<std::string> none;
    int32_t current = -1;
    int32_t subListItem = 1;
};

// What a derived class sees in its own constructor.
class CProbeTextView : public CTextView {
public:
    // The array is filled in the initialiser list, which runs right after the CTextView
    // constructor and before any set-up. It therefore records what the base constructor itself
    // left in the three fields, not values that a later step put there.
    CProbeTextView() : seen{editRequestParagraph, editParagraph, revealParagraph} {}
    int32_t seen[3];
};

// "test:edit-recorder": journals the edit events of the views it listens to
// ("editbox-hidden", "paragraph-text-changed 1", "editbox-text-changed B 1")
// and the "popup-result" run on it ("popup-result 1 -1 B main").
class CEditRecorder : public CObject {
public:
    // The journal is shared and the object argument is ignored, so a line does not tell which
    // recorder or view it came from. When a list and its read-out are both watched, their
    // "text-changed" lines look the same and only their order tells them apart.
    static CErrorTrace* note(CObject*, const std::string& line) {
        journal().push_back(line);
        return nullptr;
    }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        // This event is not in the list that watch() subscribes to. It reaches the recorder
        // because a view names the recorder as its "editbox-can-rename-target".
        info->bindEvent("can-rename", [](CObject* o) { return note(o, "can-rename"); });
        info->bindEvent("editbox-shown", [](CObject* o) { return note(o, "editbox-shown"); });
        info->bindEvent("editbox-hidden", [](CObject* o) { return note(o, "editbox-hidden"); });
        info->bindEvent("text-changed", [](CObject* o) { return note(o, "text-changed"); });
        info->bindEvent("selected-paragraph-changed", [](CObject* o) { return note(o, "selected-paragraph-changed"); });
        info->bindEvent("paragraph-dbl-clicked", [](CObject* o) { return note(o, "paragraph-dbl-clicked"); });
        // The attribute form of the binding is needed here because the paragraph index travels in
        // the event's attribute map; it becomes part of the journal line, as in
        // "paragraph-text-changed 1".
        info->bindEventAttrs("paragraph-text-changed", [](CObject* o, CAttrMap* a) {
            return note(o, "paragraph-text-changed " + std::to_string(a->getInt(CString("paragraph-index"))));
        });
        // Joins index, list id, text and source popup with single spaces. A click on paragraph 1
        // of a plain value list in "main" reads "popup-result 1 -1 B main", where -1 is the list
        // id.
        info->bindEventAttrs("popup-result", [](CObject* o, CAttrMap* a) {
            return note(o, "popup-result " + utf8(a->getString(CString("index"))) + " " +
                               utf8(a->getString(CString("list-id"))) + " " + utf8(a->getString(CString("text"))) +
                               " " + utf8(a->getString(CString("source-popup"))));
        });
        // Text comes first, then the cancelled flag. An empty text leaves two spaces in a row, so
        // a committed empty edit is journalled as "editbox-text-changed  0", and expected strings
        // must keep both spaces.
        info->bindEventAttrs("editbox-text-changed", [](CObject* o, CAttrMap* a) {
            return note(o, "editbox-text-changed " + utf8(a->getString(CString("text"))) + " " +
                               utf8(a->getString(CString("is-cancelled"))));
        });
    }
    // Listens to the edit events of `view`.
    void watch(CObject* view) {
        // Subscribes by the view's full name, so the view must exist already and each further
        // view, such as an edit box's read-out, needs its own call. "can-rename" and
        // "popup-result" are left out because views send those straight to the recorder they name.
        for (const char* name : {"editbox-shown", "editbox-hidden", "text-changed", "selected-paragraph-changed",
                                 "paragraph-text-changed", "editbox-text-changed", "paragraph-dbl-clicked"})
            listenObject(view->getFullName(), CString(name), CString(name));
    }
};

// The static local runs the lambda once per process, however many tests call it, because class
// ids, fonts and the basic view set-up are global. A failed expectation inside is thus reported
// only in the first test that gets here.
void ensureSetup() {
    static bool done = [] {
        ensureViewTestSetup();
        // Maps the "test:" class ids used by make() and the descriptions to factory functions and
        // handler registration. The row of nulls ends the table. The dynamic list binds no events
        // of its own here, so it registers just the CObject handlers.
        static const CClassIdEntry table[] = {
            {"test:focus-window", createObjectOf<CFocusWindow>, CFocusWindow::registerHandlers},
            {"test:edit-recorder", createObjectOf<CEditRecorder>, CEditRecorder::registerHandlers},
            {"test:text-event-counter", createObjectOf<CTextEventCounter>, CTextEventCounter::registerHandlers},
            {"test:text-dyn-list", createObjectOf<CTextDynList>, CObject::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        fonttest::ensureTestFonts();
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

// Reads the raw text, so markup stays visible: a paragraph with a line break compares as "B[BR]C"
// and a disabled item as "[N/A]B". The view must have been set up, since `wrapper` is null before
// that.
std::vector<std::string> paragraphs(const CTextView* v) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < v->wrapper->getParagraphCount(); ++i)
        out.push_back(utf8(v->wrapper->getParagraph(i).rawText));
    return out;
}

// The root view "main" (200 x 100) holding the templates of the description.
class TextViewTest : public UIViewTreeTest {
protected:
    // Registration comes first because objects of the test class ids can only be made once the ids
    // are known, and a derived fixture even uses one for its window. The descriptions are loaded
    // again for each test, into that test's own root.
    void SetUp() override {
        ensureSetup();
        UIViewTreeTest::SetUp();
        audiotest::loadDescription(root, tesk_desc_ui_controls);
        audiotest::loadDescription(root, tesk_desc_ui_views);
        audiotest::loadDescription(root, tesk_desc_text_view_test);
        ASSERT_EQ(set(top, "width", "200"), "");
        ASSERT_EQ(set(top, "height", "100"), "");
    }

    // A text view from `tag` in the test font, placed at the top, with
    // `extra` attributes added or replacing those; the error text in `error`.
    CTextView* textView(Attrs extra = {}, const char* name = "text", const char* tag = "ui:textview",
                        std::string* error = nullptr, CObject* owner = nullptr) {
        // The defaults go in first and `extra` after them, so an extra attribute of the same name
        // wins: {"height", "10"} replaces "compact". All attributes are handed over with the
        // creation call, which means the view's set-up already sees them.
        CAttrMap map;
        map.setText("font-name", "shared::font.test");
        map.setText("placement", "top");
        map.setText("width", "full-simple");
        map.setText("height", "compact");
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        const std::string e = takeAll((owner ? owner : top)->createChild(&c, CString(tag), CString(name), true, &map));
        // A caller that passes `error` expects a possible failure and checks the text itself;
        // without it, a set-up error fails the test here. The result is null if no text view came
        // out, so callers check it before use.
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        return dynamic_cast<CTextView*>(c);
    }
    // Makes the list under the main view, where a text view beside it can name it "^list" and
    // others "main.list". The values are set after creation, so list changes sent later go through
    // the same setItems call. Null comes back if the object is of another class.
    CValueList* valueList(const char* name, std::vector<const char*> items) {
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:value-list-manual"), CString(name), true)), "");
        auto* list = dynamic_cast<CValueList*>(c);
        if (list) {
            CStringArray values;
            for (const char* item : items) values.add(CString(item));
            EXPECT_EQ(takeAll(list->setItems(values)), "");
        }
        return list;
    }
    // Runs the pending area updates and returns the error text, empty on success. Pixel sizes,
    // line tops and the text height are read after this call; right after creation they have not
    // been worked out yet.
    std::string layout() { return takeAll(top->processViewAreaUpdates()); }
};

// --- construction and set-up

TEST(TextViewConstruction, NoParagraphIsSelectedPendingOrEditedBeforeSetUp) {
    // Built directly, not through createChild, so no template and no set-up has touched it. That
    // is why `wrapper` is still null here.
    CProbeTextView v;
    for (int32_t seen : v.seen) EXPECT_EQ(seen, -1);
    EXPECT_EQ(v.editRequestParagraph, -1);
    EXPECT_EQ(v.editParagraph, -1);
    EXPECT_EQ(v.revealParagraph, -1);
    EXPECT_EQ(v.wrapper, nullptr);
    EXPECT_TRUE(v.fontName.isEmpty());
    EXPECT_EQ(v.maxParagraphLength, 0u);
    // Zero before set-up; the template test below sees 0.33 in the same field, which shows that
    // the value comes from the description and not from the constructor.
    EXPECT_EQ(v.disabledParagraphOpacity, 0.0);
}

TEST_F(TextViewTest, TheTemplateGivesTheListedDefaults) {
    CTextView* v = textView({{"title", "AB"}});
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->wrapper, nullptr);
    EXPECT_TRUE(v->wrapper->isReadOnly);
    EXPECT_EQ(v->wrapper->paragraphSpacing, 10.0);
    EXPECT_TRUE(v->wrapper->isTopAligned);
    EXPECT_FALSE(v->wrapper->isTextWrapped);
    EXPECT_EQ(v->disabledParagraphOpacity, 0.33);
    EXPECT_EQ(utf8(v->fontName), "shared::font.test");
    // Compared exactly, without a tolerance, because the expected value repeats the same
    // arithmetic. The same sum is the height of one line in the "max-item-count" test.
    EXPECT_EQ(v->wrapper->ascent + v->wrapper->descent, kAscent * 0.9998 + kDescent);
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"AB"});
    EXPECT_EQ(v->revealParagraph, -1);
    // Asserted, not just expected, because the loop below reads entries 3 to 5 and would run past
    // the end of a shorter array.
    ASSERT_GE(v->colors->baseNames.count(), 6);
    for (int32_t i = 3; i < 6; ++i) EXPECT_EQ(utf8(v->colors->baseNames[i]), "Text") << i;
    // Six rectangle slots in a row: caret, hover, select, three selections.
    EXPECT_EQ(v->hoverRectSlot, v->caretRectSlot + 1);
    EXPECT_EQ(v->selectRectSlot, v->caretRectSlot + 2);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(v->textSelectionRectSlots[i], v->caretRectSlot + 3 + i);
    EXPECT_EQ(v->selectionRects, v->wrapper->selectionRects);
}

TEST_F(TextViewTest, TextAlignmentWordsMapToWrapperCodes) {
    CTextView* v = textView({{"title", "AB"}});
    ASSERT_NE(v, nullptr);
    // "center" and "middle" share code 0. "left" appears a second time at the end, after a 0, so
    // that it is checked as a real change: the first row alone would also pass if the view had
    // started out with code 1.
    const std::pair<const char*, int32_t> cases[] = {{"left", 1},   {"right", 2},  {"justify", 3},
                                                     {"center", 0}, {"middle", 0}, {"left", 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(set(v, "text-alignment", c.first), "");
        EXPECT_EQ(v->wrapper->textAlignment, c.second) << c.first;
    }
    ASSERT_EQ(set(v, "text-alignment-v", "center"), "");
    EXPECT_FALSE(v->wrapper->isTopAligned);
    ASSERT_EQ(set(v, "text-alignment-v", "top"), "");
    EXPECT_TRUE(v->wrapper->isTopAligned);
}

// --- text sources

TEST_F(TextViewTest, ParagraphChildrenBecomeParagraphsInDocumentOrder) {
    // Capturing starts before the view is created, because the message it looks for would be
    // logged while the paragraph children are being made.
    qeltest::CLogCapture log;
    CTextView* v = textView({}, "paras", "test:paragraphs");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"A", "B[BR]C", "AB", "BA"}));
    // The paragraph children are objects of their own class ids.
    EXPECT_FALSE(log.contains("Creating CObject"));

    // No source: one empty paragraph.
    CTextView* none = textView({}, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(paragraphs(none), std::vector<std::string>{""});
}

TEST_F(TextViewTest, TitleReplacesTheTextOnlyWhenItChanges) {
    CTextView* v = textView({{"title", "AB"}});
    ASSERT_NE(v, nullptr);
    // Created after the view, so the first title "AB" is not counted and the numbers below cover
    // only later writes.
    auto* counter = static_cast<CTextEventCounter*>(make(root, "test:text-event-counter", "counter"));
    counter->listenObject(v->getFullName(), CString("title-changed"), CString("title-changed"));

    ASSERT_EQ(set(v, "title", "AB"), "");
    // Writing the title it already has must not send an event; listeners would otherwise react to
    // a change that did not happen.
    EXPECT_EQ(counter->titles, 0);
    ASSERT_EQ(set(v, "title", "BA"), "");
    EXPECT_EQ(counter->titles, 1);
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"BA"});

    // Focused, without "do-update-when-focused": ignored.
    v->isFocused = true;
    // The write is ignored without an error, so the caller gets an empty result either way and
    // only the paragraphs show the difference.
    ASSERT_EQ(set(v, "title", "C"), "");
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"BA"});
    v->doUpdateWhenFocused = true;
    // Writes "C" a second time. The ignored write above must not have been taken as the current
    // title, or this one would count as unchanged and the text would stay "BA". The final count of
    // two confirms that the ignored write sent no event.
    ASSERT_EQ(set(v, "title", "C"), "");
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"C"});
    EXPECT_EQ(counter->titles, 2);
}

TEST_F(TextViewTest, ValueListSourceShowsItsValues) {
    struct Case {
        const char* what;
        std::vector<const char*> values;
        const char* single;
        std::vector<std::string> shown;
        int32_t disabled;
    };
    // Only the last separator counts: "a;1;x" keeps "a;1", "c;2" keeps "c", and "b" has none and
    // stays whole. The single-value index starts at 0, so "2" is the third value, and "-1" shows
    // all of them. An index past the end gives one empty paragraph and leaves the view enabled;
    // only an empty list shows the no-items title and disables it.
    const Case cases[] = {
        {"every value, cut before the last separator", {"a;1;x", "b", "c;2"}, "-1", {"a;1", "b", "c"}, 0},
        {"the third of three", {"a", "b", "c;3"}, "2", {"c"}, 0},
        {"an index past the end", {"a"}, "2", {""}, 0},
        {"an empty list", {}, "-1", {"nothing"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lists and views of earlier cases stay alive under the main view, so each case needs
        // names of its own.
        const std::string listName = "list" + std::to_string(n);
        const std::string viewName = "view" + std::to_string(n++);
        valueList(listName.c_str(), c.values);
        const std::string source = "^" + listName;
        CTextView* v = textView({{"text-source", source.c_str()},
                                 {"separator-char", ";"},
                                 {"text-source-single-value", c.single},
                                 {"no-items-title", "nothing"}},
                                viewName.c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(paragraphs(v), c.shown);
        EXPECT_EQ(v->getAttrInt("is-disabled"), c.disabled);
        EXPECT_EQ(v->isNoItems, c.disabled == 1);
    }
}

TEST_F(TextViewTest, ValueListChangesReachTheView) {
    CValueList* list = valueList("list", {"a", "b", "c"});
    CTextView* v = textView({{"text-source", "^list"}, {"no-items-title", "none"}});
    ASSERT_NE(v, nullptr);
    auto* counter = static_cast<CTextEventCounter*>(make(root, "test:text-event-counter", "counter"));
    // Subscribed once the view has its first texts, so the filling during set-up is not counted.
    counter->listenObject(v->getFullName(), CString("text-source-updated"), CString("text-source-updated"));

    CStringArray fewer;
    fewer.add(CString("x"));
    fewer.add(CString("b"));
    ASSERT_EQ(takeAll(list->setItems(fewer)), "");
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"x", "b"}));
    EXPECT_EQ(counter->sourceUpdates, 1);

    // An empty list is a state the view must be able to leave again: the refill below has to bring
    // back the paragraphs, clear "is-disabled" and reset `isNoItems`.
    ASSERT_EQ(takeAll(list->setItems(CStringArray())), "");
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"none"});
    EXPECT_EQ(v->getAttrInt("is-disabled"), 1);

    ASSERT_EQ(takeAll(list->setItems(fewer)), "");
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"x", "b"}));
    EXPECT_EQ(v->getAttrInt("is-disabled"), 0);
    EXPECT_FALSE(v->isNoItems);
}

TEST_F(TextViewTest, TabGroupMembersShareOneValueList) {
    // The group name becomes part of an object name, so '.' and '#' each turn into "--":
    // "form.one#x" gives "tab-group-value-list-form--one--x". The stored path starts with a '.',
    // while the lookup below goes directly to the child of the main view.
    CTextView* a = textView({{"title", "A"}, {"tab-group", "form.one#x"}}, "a");
    CTextView* b = textView({{"title", "B"}, {"tab-group", "form.one#x"}}, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(utf8(a->tabGroupPath), ".tab-group-value-list-form--one--x");
    auto* list = dynamic_cast<CValueList*>(top->findChild(CString("tab-group-value-list-form--one--x")));
    ASSERT_NE(list, nullptr);
    // Taken before view a is destroyed, since its name cannot be asked for afterwards.
    const std::string nameA = utf8(a->getFullName()), nameB = utf8(b->getFullName());
    // The members are stored as full names in the order the views were made. Tab walks the group
    // in this order, so the order matters and not just the set of names.
    ASSERT_EQ(list->getValues().count(), 2);
    EXPECT_EQ(utf8(list->getValues()[0]), nameA);
    EXPECT_EQ(utf8(list->getValues()[1]), nameB);

    // A destroyed view must take its own name out of the shared list, or Tab could be sent to an
    // object that is gone. The other member's entry stays, and so does the list.
    a->destroy();
    ASSERT_EQ(list->getValues().count(), 1);
    EXPECT_EQ(utf8(list->getValues()[0]), nameB);
}

// --- failures and the font mend

TEST_F(TextViewTest, SetUpFailuresNameTheirCause) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> attrs;
        const char* message;
    };
    // The last two rows differ in kind: one font path names nothing, the other names an existing
    // object that is no font. Both must give the same message.
    const Case cases[] = {
        {"removable without an image set",
         {{"is-paragraph-removable", "true"}, {"remove-paragraph-image-set", ""}},
         "Image set not found"},
        {"a missing font", {{"font-name", "shared::font.nosuch"}}, "Font 'shared::font.nosuch' not found."},
        {"a font path naming a plain object", {{"font-name", "shared::font"}}, "Font 'shared::font' not found."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAttrMap map;
        map.setText("font-name", "shared::font.test");
        // Set after the default font, so a row that names a font replaces the good one and a row
        // that does not keeps it.
        for (const auto& a : c.attrs) map.setText(a.first, a.second);
        CObject* o = nullptr;
        const std::string name = "bad" + std::to_string(n++);
        const std::string e = takeAll(top->createChild(&o, CString("ui:textview"), CString(name.c_str()), true, &map));
        // An error trace can have several lines and the cause is on the first. If there is no line
        // break, find() gives npos and substr() returns the whole text, so one-line errors work
        // too.
        EXPECT_EQ(e.substr(0, e.find('\n')), c.message) << e;
    }
}

TEST_F(TextViewTest, AFontThatFailedIsLookedUpAgain) {
    CTextView* v = textView({{"title", "AB"}});
    ASSERT_NE(v, nullptr);
    // Tried twice on purpose: if the failed name were remembered as the current one, the second
    // attempt would look like setting the same font again and would succeed silently. The view
    // keeps its last good font throughout.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string e = set(v, "font-name", "shared::font.nosuch");
        EXPECT_EQ(e.substr(0, e.find('\n')), "Font 'shared::font.nosuch' not found.") << attempt;
    }
    EXPECT_EQ(utf8(v->fontName), "shared::font.test");
    const std::string empty = set(v, "font-name", "");
    EXPECT_EQ(empty.substr(0, empty.find('\n')), "Attribute 'font-name' is empty");
    // The same good name again does nothing and succeeds.
    EXPECT_EQ(set(v, "font-name", "shared::font.test"), "");
}

// --- sizes and scrolling

TEST_F(TextViewTest, MaxItemCountSetsTheHeightLimitForOneLineMore) {
    const double line = kAscent * 0.9998 + kDescent;
    struct Case {
        const char* count;
        const char* spacing;
        double expected;
    };
    // A count of n allows n + 1 lines with n spacings between them: "5" with spacing 3 gives six
    // lines plus 15 pixels, "1" with spacing 10 gives two lines plus 10. A count of "0" sets no
    // limit, which is stored as 0.0.
    const Case cases[] = {
        {"5", "3", 6 * line + 5 * 3.0},
        {"1", "10", 2 * line + 10.0},
        {"0", "3", 0.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string name = "v" + std::to_string(n++);
        CTextView* v =
            textView({{"title", "AB"}, {"max-item-count", c.count}, {"paragraph-spacing", c.spacing}}, name.c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->maxTextHeight, c.expected, 1e-9);
        // The attribute is only checked when a limit was set; for a count of 0 the test makes no
        // statement about it.
        if (c.expected > 0) {
            EXPECT_NEAR(v->getAttrDouble("max-text-height"), c.expected, 1e-9);
        }
    }
}

TEST_F(TextViewTest, TextTallerThanTheLimitStopsAtIt) {
    // Ten paragraphs of one line each.
    CStringArray values;
    for (int i = 0; i < 10; ++i) values.add(CString("AB"));
    CValueList* list = valueList("list", {});
    ASSERT_EQ(takeAll(list->setItems(values)), "");
    CTextView* probe = textView({{"text-source", "^list"}}, "probe");
    ASSERT_EQ(layout(), "");
    double width = 0.0, textHeight = 0.0;
    // The probe has no limit, so it gives the natural height of the ten lines. The cases below are
    // set relative to this height and do not depend on the font's numbers.
    probe->wrapper->getTextSize(&width, &textHeight);
    ASSERT_GT(textHeight, 50.0);

    struct Case {
        double over;  // text height minus the limit
        double expected;
    };
    // A text 20 or 8.5 pixels over the limit is cut to the limit. One only 5 pixels over is shown
    // in full, at its own height plus 0.3, so a small overflow does not lead to a cut. The exact
    // turning point between 5 and 8.5 is not pinned down here.
    const Case cases[] = {{20.0, textHeight - 20.0}, {8.5, textHeight - 8.5}, {5.0, textHeight + 0.3}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.over);
        const std::string name = "limited" + std::to_string(n++);
        // std::to_string writes six decimals, so the limit can differ from the exact value by up
        // to half a millionth; the 1e-6 tolerance below allows for that.
        const std::string limit = std::to_string(textHeight - c.over);
        CTextView* v = textView({{"text-source", "^list"}, {"max-text-height", limit.c_str()}}, name.c_str());
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(layout(), "");
        EXPECT_NEAR(v->getAttrDouble("height"), c.expected, 1e-6);
    }
}

TEST_F(TextViewTest, ScrollableViewsPublishTheirRatios) {
    CStringArray values;
    for (int i = 0; i < 7; ++i) values.add(CString("AB"));
    CValueList* list = valueList("list", {});
    ASSERT_EQ(takeAll(list->setItems(values)), "");
    CTextView* plain = textView({{"text-source", "^list"}, {"height", "50"}}, "plain");
    CTextView* v = textView({{"text-source", "^list"}, {"height", "40"}, {"is-scrollable", "true"}}, "scrolled");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(layout(), "");
    // Measures the text and publishes the scroll attributes, so it has to run after layout and
    // again after "offset-y" was changed by hand.
    ASSERT_EQ(takeAll(v->updateTextSize()), "");
    const double content = std::round(v->wrapper->textHeight);
    ASSERT_GT(content, 40.0);
    // The visible share of the content: 40 visible pixels of a content 100 high would give 0.4.
    // The largest offset is then what is left over, 0.6 in that example.
    const double ratio = 40.0 / content;
    // Makes sure that the offset 0.9 set below really lies past the end; otherwise the clamping to
    // 1 - ratio would not be tested.
    ASSERT_LT(1.0 - ratio, 0.9);
    EXPECT_NEAR(v->getAttrDouble("ratio-y"), ratio, 1e-9);
    EXPECT_EQ(v->getAttrDouble("ratio-x"), 1.0);

    ASSERT_EQ(set(v, "offset-y", "0.9"), "");
    ASSERT_EQ(takeAll(v->updateTextSize()), "");
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 1.0 - ratio, 1e-9);

    // A view that is not scrollable must not publish these attributes at all, so they are checked
    // for being empty and not for being zero.
    for (const char* attr : {"offset-x", "ratio-x", "offset-y", "ratio-y"})
        EXPECT_TRUE(plain->getAttrString(attr).isEmpty()) << attr;
}

TEST_F(TextViewTest, ScrollingBringsTheRevealedParagraphToTheMiddle) {
    CValueList* list = valueList("list", {"A", "B", "C", "AB", "BA", "CA", "AC"});
    CTextView* v = textView({{"text-source", "^list"}, {"height", "40"}, {"is-scrollable", "true"}});
    ASSERT_NE(v, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(takeAll(v->updateTextSize()), "");
    const double textHeight = v->wrapper->textHeight;
    const double ratio = v->getAttrDouble("ratio-y");
    ASSERT_LT(ratio, 1.0);
    // Inside this test the lambda hides the fixture's main view of the same name, so top(3) is a
    // paragraph's upper edge. It reads the current layout and needs the passes above.
    auto top = [&](int32_t i) { return v->wrapper->getParagraph(i).top; };
    // The paragraph's middle at the middle of the 40 visible pixels, kept
    // within 0..1 - ratio.
    auto centred = [&](double middle) { return std::min(std::max((middle - 20.0) / textHeight, 0.0), 1.0 - ratio); };
    struct Case {
        int32_t paragraph;
        int32_t mode;
        double start;
        double expected;
    };
    // For paragraph 3 the middle lies halfway between its top and the next one's. With a middle at
    // 60 in a text 100 high this gives (60 - 20) / 100 = 0.4. Paragraph 0 would come out negative
    // and is held at 0, and an index past the end goes to the largest offset.
    const Case cases[] = {
        {3, 0, 0.0, centred((top(3) + top(4)) / 2)},
        {6, 0, 0.0, centred(top(6))},  // the last: no next paragraph
        {0, 0, 0.5, 0.0},
        {0, 1, 0.5, 0.5},  // at the top: mode 1 leaves it
        {3, 1, 0.0, centred((top(3) + top(4)) / 2)},
        {99, 1, 0.0, 1.0 - ratio},  // past the end: the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.paragraph) + " mode " + std::to_string(c.mode));
        // Each case sets its own starting offset, because scrollToParagraph can leave the offset
        // alone, as mode 1 does for the first paragraph, and the result would otherwise depend on
        // the case before.
        ASSERT_EQ(takeAll(v->setAttrDouble("offset-y", c.start, true)), "");
        v->revealParagraph = c.paragraph;
        ASSERT_EQ(takeAll(v->scrollToParagraph(c.mode)), "");
        EXPECT_NEAR(v->getAttrDouble("offset-y"), c.expected, 1e-9);
    }
    // With -1 there is no paragraph to reveal, so the call must succeed and leave the offset where
    // it was.
    v->revealParagraph = -1;
    ASSERT_EQ(takeAll(v->setAttrDouble("offset-y", 0.25, true)), "");
    ASSERT_EQ(takeAll(v->scrollToParagraph(0)), "");
    EXPECT_EQ(v->getAttrDouble("offset-y"), 0.25);
}

TEST(TextViewKeyScroll, NavigationKeysMoveByRowPageOrToAnEnd) {
    // In numbers: a page is 0.2 - 0.02 = 0.18, one row less than what is visible, so that a row
    // stays in view when paging. The last possible offset is 0.8.
    const double ratio = 0.2, row = 0.02, page = ratio - row, end = 1.0 - ratio;
    struct Case {
        int32_t code;
        double offset;
        double expected;
    };
    // Page Down from 0.3 gives 0.48, but from 0.7 it would give 0.88 and stops at 0.8. Down from
    // 0.79 stops there as well, and Up from 0.01 stops at 0. Keys that do not scroll return -1,
    // which cannot be mistaken for an offset.
    const Case cases[] = {
        {kKeyDown, 0.3, 0.3 + row},
        {kKeyUp, 0.3, 0.3 - row},
        {kKeyPageDown, 0.3, 0.3 + page},
        {kKeyPageUp, 0.3, 0.3 - page},
        {kKeyHome, 0.3, 0.0},
        {kKeyEnd, 0.3, end},
        {kKeyDown, end - row / 2, end},  // stops at the end
        {kKeyUp, row / 2, 0.0},          // and at the start
        {kKeyPageDown, 0.7, end},
        {kKeyPageUp, 0.1, 0.0},
        {kKeyLeft, 0.3, -1.0},
        {'a', 0.3, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " from " + std::to_string(c.offset));
        EXPECT_NEAR(listKeyOffset(c.code, c.offset, ratio, row), c.expected, 1e-12);
    }
    // A page never moves less than a row; content that fits stays at 0.
    EXPECT_NEAR(listKeyOffset(kKeyPageDown, 0.0, 0.9, 0.5), 0.1, 1e-12);
    // With a ratio of 1 the end is 1 - 1 = 0, so even the End key cannot push fully visible
    // content away.
    EXPECT_EQ(listKeyOffset(kKeyEnd, 0.0, 1.0, 0.1), 0.0);
}

TEST_F(TextViewTest, KeysScrollAReadOnlyScrollableList) {
    CValueList* list = valueList("list", {"A", "B", "C", "AB", "BA", "CA", "AC", "BC", "CB"});
    CTextView* v = textView({{"text-source", "^list"}, {"height", "40"}, {"is-scrollable", "true"}}, "scrolled");
    CTextView* plain = textView({{"text-source", "^list"}, {"height", "40"}}, "plain");
    ASSERT_TRUE(list && v && plain);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(takeAll(v->updateTextSize()), "");
    const double ratio = v->getAttrDouble("ratio-y");
    // Below one half, 1 - ratio is larger than ratio. The two presses below add up to exactly
    // `ratio`, so this keeps them clear of the clamp at the end.
    ASSERT_LT(ratio, 0.5);
    // One ninth of the text height is one of the nine rows; multiplying by ratio and dividing by
    // the visible height turns these pixels into a share of the content, the unit that "offset-y"
    // uses.
    const double row = v->wrapper->textHeight / 9 * ratio / v->lastClip.height;
    auto press = [](CTextView* view, int32_t code) {
        CAttrMap a;
        a.setInt(CString("keycode"), code);
        return takeAll(view->runEvent(CString("key-press"), &a));
    };
    ASSERT_EQ(press(v, kKeyDown), "");
    EXPECT_NEAR(v->getAttrDouble("offset-y"), row, 1e-9);
    ASSERT_EQ(press(v, kKeyPageDown), "");
    // Down moved by one row and Page Down by a page, which is ratio - row, so the sum is just
    // `ratio`.
    EXPECT_NEAR(v->getAttrDouble("offset-y"), ratio, 1e-9);
    ASSERT_EQ(press(v, kKeyEnd), "");
    EXPECT_NEAR(v->getAttrDouble("offset-y"), 1.0 - ratio, 1e-9);
    ASSERT_EQ(press(v, kKeyHome), "");
    EXPECT_EQ(v->getAttrDouble("offset-y"), 0.0);
    // Not scrollable: nothing moves, and no caret or selection appears.
    ASSERT_EQ(press(plain, kKeyEnd), "");
    EXPECT_TRUE(plain->getAttrString("offset-y").isEmpty());
    EXPECT_FALSE(plain->wrapper->caretShown);
}

TEST_F(TextViewTest, HighlightSlotsFollowTheSelectedAndHoveredParagraphs) {
    valueList("list", {"A", "B", "C"});
    // The spacing above a paragraph lies outside its band.
    CTextView* v = textView({{"text-source", "^list"},
                             {"is-paragraph-selectable", "true"},
                             {"selected-paragraph", "1"},
                             {"paragraph-spacing", "10"}});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(v->wrapper->selectedParagraph, 1);
    // A selection given at creation also asks for that paragraph to be brought into view, so the
    // reveal index is set along with it.
    EXPECT_EQ(v->revealParagraph, 1);
    auto band = [&](int32_t slot) {
        // Reads the requested rectangle, the values the view asked for in whole pixels. An unused
        // slot shows as four zeros.
        const CViewClipRect* r = v->clipRects[slot];
        return std::vector<int32_t>{r->requestedX, r->requestedY, r->requestedWidth, r->requestedHeight};
    };
    // From the first line's top to the last line's bottom, in whole pixels.
    auto paragraphBand = [&](int32_t i) {
        // Both edges are rounded down before they are subtracted, so the height follows from the
        // rounded edges: a line from 17 to 24 gives 7. Rounding the height by itself could be one
        // pixel off. The width of 200 is that of the main view.
        const CTextParagraph& p = v->wrapper->getParagraph(i);
        const CTextLine& last = *p.lines[p.lines.count() - 1];
        const int32_t top = CViewClipRect::toPixel(std::floor(p.lines[0]->top));
        return std::vector<int32_t>{0, top, 200, CViewClipRect::toPixel(std::floor(last.top + last.height)) - top};
    };
    EXPECT_EQ(band(v->selectRectSlot), paragraphBand(1));
    EXPECT_EQ(band(v->hoverRectSlot), (std::vector<int32_t>{0, 0, 0, 0}));

    // Hovering the selected paragraph shows no hover band; another one does.
    v->wrapper->hoveredParagraph = 1;
    v->updateHighlightRects();
    EXPECT_EQ(band(v->hoverRectSlot), (std::vector<int32_t>{0, 0, 0, 0}));
    v->wrapper->hoveredParagraph = 2;
    v->updateHighlightRects();
    EXPECT_EQ(band(v->hoverRectSlot), paragraphBand(2));
    // An index that no longer fits the list, as can remain after the list got shorter, must clear
    // the band and not read past the paragraphs.
    v->wrapper->hoveredParagraph = 7;  // past the end
    v->updateHighlightRects();
    EXPECT_EQ(band(v->hoverRectSlot), (std::vector<int32_t>{0, 0, 0, 0}));
    // The hover and select bands do not count for this flag. In SelectionAndCaretAreWashedInWhite
    // it turns true once a text selection and the caret have been shown.
    EXPECT_FALSE(v->hasHighlightRects);
}

// Image sets for the remove glyph: "glyphs-a" holds images 0 and 1 with the
// range "Remove" at 1; "glyphs-b" only image 1.
class TextViewGlyphTest : public TextViewTest {
protected:
    void SetUp() override {
        TextViewTest::SetUp();
        // The data sets are registered globally and only once per process, while the "imageset"
        // objects below belong to the test's root and have to be made again for every test.
        static bool registered = [] {
            for (int withFirst = 0; withFirst < 2; ++withFirst) {
                CImageSet set;
                // Only "glyphs-a" gets an image at index 0. This is the difference the tests need:
                // an unknown range can fall back to image 0 there, but not in "glyphs-b".
                if (withFirst) set.setImage(0, qeltest::makeImage(set, 4, 4, 1));
                set.setImage(1, qeltest::makeImage(set, 3, 3, 2));
                set.ranges.findOrInsert(CString("Remove"))->value = CImageSetRange{1, 1};
                qeltest::registerDataSet(withFirst ? "test/glyphs-a.imgs" : "test/glyphs-b.imgs", set);
            }
            return true;
        }();
        (void)registered;
        for (const char* name : {"glyphs-a", "glyphs-b"}) {
            const std::string file = std::string("test/") + name + ".imgs";
            make(root, "imageset", name, {{"file", file.c_str()}});
        }
    }
    // Null if the object is missing, is no image set object or has no set loaded. The index is
    // used as it is, so callers pass one that exists in the set.
    const CImage* image(const char* set, int32_t index) {
        auto* o = dynamic_cast<CImageSetObject*>(root->findObject(CString(set)));
        return o && o->getImageSet() ? o->getImageSet()->images[index] : nullptr;
    }
};

TEST_F(TextViewGlyphTest, TheRemoveGlyphComesFromItsRange) {
    struct Case {
        const char* set;
        const char* glyph;
        int32_t index;  // -1: set-up fails
        const char* message;
    };
    // "Nosuch" falls back to image 0 in the first set and fails in the second, which has none. The
    // last two rows separate a name that leads nowhere from one that leads to an object of the
    // wrong class, here the main view.
    const Case cases[] = {
        {"/glyphs-a", "Remove", 1, ""},
        {"/glyphs-a", "Nosuch", 0, ""},  // logged; the set's first image
        {"/glyphs-b", "Nosuch", -1, "Glyph not found"},
        {"/nosuch", "Remove", -1, "Name attribute 'remove-paragraph-image-set' refers to a non-existent object"},
        {"/main", "Remove", -1, "Name attribute 'remove-paragraph-image-set' refers to object"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.glyph);
        const std::string name = "v" + std::to_string(n++);
        std::string error;
        CTextView* v = textView({{"title", "A"},
                                 {"is-paragraph-removable", "true"},
                                 {"remove-paragraph-image-set", c.set},
                                 {"remove-paragraph-glyph", c.glyph}},
                                name.c_str(), "ui:textview", &error);
        if (c.index >= 0) {
            EXPECT_EQ(error, "");
            ASSERT_NE(v, nullptr);
            // Adding 1 skips the leading '/', so "/glyphs-a" is looked up from the root as
            // "glyphs-a".
            EXPECT_EQ(v->removeGlyph, image(c.set + 1, c.index));
            // Needed next to the comparison above: image() can return null, and two nulls would
            // count as equal.
            EXPECT_NE(v->removeGlyph, nullptr);
        } else {
            // rfind() with position 0 tests for a beginning, so the part of the error after the
            // fixed words, such as names, does not matter.
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        }
    }
}

// --- drawing

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The root view at 24 x 10 pixels with the panel colours "Red", "Band" green
// and "Picked" blue; text views in "Red" paint into a black canvas of that
// size.
class TextViewDrawTest : public TextViewTest {
protected:
    void SetUp() override {
        TextViewTest::SetUp();
        // A view that asks for "Red" gets the palette's "PanelRed", so the names here carry the
        // panel's prefix. The colours are made before the palette is activated, because activation
        // is what makes new colours reach the views.
        ASSERT_EQ(makePaletteColor(palette, palette, "PanelRed", "ff0000"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "PanelBand", "00ff00"), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "PanelPicked", "0000ff"), "");
        ASSERT_EQ(activatePalette(palette), "");
        ASSERT_EQ(set(top, "width", "24"), "");
        ASSERT_EQ(set(top, "height", "10"), "");
        ASSERT_EQ(takeAll(canvas.create(24, 10, true)), "");
        // The sector points at the canvas and its clip covers the whole of it, so whatever is
        // missing from the picture was left out by the view and not cut off by the sector.
        sector.target = &canvas;
        sector.clip = {0, 0, 24, 10};
        sector.bitmapWidth = 24;
        sector.bitmapHeight = 10;
    }
    CTextView* redView(Attrs extra, const char* name = "text") {
        CTextView* v = textView(extra, name);
        // The colour is set after creation, and only if there is a view; a null result is passed
        // on for the caller's own check.
        if (v) {
            EXPECT_EQ(set(v, "text-color", "Red"), "");
        }
        return v;
    }
    void paint(CTextView* v) {
        // Clears each row to opaque black first, with both end columns 0 and 23 included, so
        // nothing of an earlier frame is left. Layout has to come before prepareDraw, which
        // collects the lines from the current positions, and draw then paints what was collected.
        for (int32_t y = 0; y < 10; ++y) CLinearBitmap::fillRun(canvas, 0, 23, y, 0, 0, 0, kOpaqueWeight);
        ASSERT_EQ(layout(), "");
        ASSERT_TRUE(v->prepareDraw());
        v->draw(&sector);
    }
    Rgb pixel(int32_t x, int32_t y) const {
        // Four bytes per pixel, and rows are `stride` bytes apart, which may be more than 24 * 4.
        // The first three bytes are compared as red, green and blue; the fourth is left out.
        const uint8_t* p = canvas.pixels + y * canvas.stride + x * 4;
        return {p[0], p[1], p[2]};
    }
    // The full-strength entry of the colour a view of the panel colour calls `name`.
    Rgb rampColour(const char* name) const {
        // Entry 255 is the last one of the ramp, at byte 255 * 4 = 1020. Taking the colour from
        // the palette, and not from the hex text it was made of, keeps the comparison right if the
        // palette stores it slightly changed.
        const CColorRamp* ramp = palette->findColor(CString((std::string("Panel") + name).c_str()), 0.0);
        const uint8_t* e = ramp->entries + 255 * 4;
        return {e[0], e[1], e[2]};
    }
    // Per row, the columns of the palette colour as '#', others as '.'.
    std::vector<std::string> rows(const char* name) const {
        // Only an exact match counts as '#'. A pixel blended with another colour shows as '.', so
        // the pictures hold just the fully covered pixels.
        const Rgb c = rampColour(name);
        std::vector<std::string> out;
        for (int32_t y = 0; y < 10; ++y) {
            std::string line;
            for (int32_t x = 0; x < 24; ++x) line += pixel(x, y) == c ? '#' : '.';
            out.push_back(line);
        }
        return out;
    }
    // Counts the rows that begin with `prefix`, not those that merely contain it. A full
    // 24-character prefix therefore means the entire row.
    static int count(const std::vector<std::string>& rows, const std::string& prefix) {
        int n = 0;
        for (const std::string& r : rows) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    CLinearBitmap canvas;
    CRenderSector sector;
};

TEST_F(TextViewDrawTest, VisibleLinesAreDrawnInTheTextColour) {
    CTextView* v = redView({{"title", "AB"}, {"text-alignment", "left"}, {"height", "10"}});
    ASSERT_NE(v, nullptr);
    paint(v);
    // "A" 3 wide with advance 4, then "B" 2 wide: five glyph rows.
    const auto red = rows("Red");
    EXPECT_EQ(count(red, "###.##.................."), 5) << ::testing::PrintToString(red);
    EXPECT_EQ(count(red, "........................"), 5);
    ASSERT_EQ(v->drawLines.count(), 1);
    // The one line holds two runs, so the two letters are prepared as separate pieces and not as
    // one.
    EXPECT_EQ(v->drawLines[0]->runs.count(), 2);
}

TEST_F(TextViewDrawTest, OnlyLinesStartingInTheVisibleHeightArePrepared) {
    valueList("list", {"A", "B", "C"});
    CTextView* v = textView({{"text-source", "^list"}, {"height", "10"}, {"paragraph-spacing", "10"}});
    ASSERT_NE(v, nullptr);
    paint(v);
    // Lines at 0, 17 and 34: only the first starts above 10.
    ASSERT_EQ(v->drawLines.count(), 1);
    EXPECT_LT(v->drawLines[0]->top, 1.0);
    // With a spacing of 1 the second line moves up from 17 to 8 and is now above the lower edge at
    // 10, while the third, at 16, still is not. The text has to be measured again before the next
    // paint sees these positions.
    ASSERT_EQ(set(v, "paragraph-spacing", "1"), "");
    ASSERT_EQ(takeAll(v->updateTextSize()), "");
    paint(v);
    EXPECT_EQ(v->drawLines.count(), 2);  // 0 and 8
}

TEST_F(TextViewDrawTest, TheSelectedParagraphGetsItsBandAndTextColour) {
    CTextView* v = redView({{"title", "A"},
                            {"text-alignment", "left"},
                            {"height", "10"},
                            {"is-paragraph-selectable", "true"},
                            {"selected-paragraph", "0"},
                            {"paragraph-select-color", "Band"},
                            {"paragraph-select-text-color", "Picked"}});
    ASSERT_NE(v, nullptr);
    paint(v);
    const auto blue = rows("Picked");
    EXPECT_EQ(count(blue, "###....................."), 5) << ::testing::PrintToString(blue);
    // All ten rows are free of red: the selected text is painted once in its own colour and not
    // over a red copy.
    EXPECT_EQ(count(rows("Red"), "........................"), 10);
    // The band lies behind the text across the view.
    const auto green = rows("Band");
    // The five rows crossed by the letter have green from column 3 on, since the blue letter
    // covers the first three. Band rows without text are green from column 0 and are not counted
    // by this prefix.
    EXPECT_EQ(count(green, "...#####################"), 5) << ::testing::PrintToString(green);

    // Not while an ancestor is disabled.
    ASSERT_EQ(set(top, "is-disabled", "1"), "");
    paint(v);
    // The short prefix is enough here: one green pixel in column 3 of any letter row would already
    // show that the band is still drawn.
    EXPECT_EQ(count(rows("Band"), "...#"), 0);
}

// --- dynamic lists

// Registers the image set file `file` holding at `index` an opaque one-layer
// image w x h, whose range `range` names it.
void registerSolidImage(const char* file, const char* range, int32_t index, int32_t w, int32_t h) {
    CImageSet set;
    // One byte per pixel, all 255, so every pixel of the image is fully covered and the drawn
    // shape is a plain w x h block that the row pictures can show exactly.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    auto* image = new CImage(&set);
    CImageLayer* layer = poolNew<CImageLayer>(&set);
    layer->setData(0, px.data(), w, h, 8, 0.0, 1.0, 0, 0, 0, 0, 0, 1, true, 0, -1);
    image->layers.add(layer);
    set.setImage(index, image);
    // The range leads to `index`, where the single image lies. With an index other than 0 there is
    // no image 0, so a test only finds the image if the lookup by range name works.
    set.ranges.findOrInsert(CString(range))->value = CImageSetRange{index, 1};
    qeltest::registerDataSet(file, set);
}

// The shared image set "is.button" with the sub-list arrow "DynListArrow"
// (2 x 3, opaque) for the dynamic-list tests.
fonttest::CFontsTearDown* const arrowTearDown =
    static_cast<fonttest::CFontsTearDown*>(::testing::AddGlobalTestEnvironment(new fonttest::CFontsTearDown()));

// The shared object "is" that holds the image sets of these tests, made once.
CObject* sharedImageSets() {
    // The shared root outlives the single tests, so the holder is looked up first and made only
    // when it is missing. It is also handed to the global environment registered above, for the
    // end of the run.
    CObject* is = CObject::getSharedRoot()->findChild(CString("is"));
    if (is) return is;
    EXPECT_EQ(takeAll(CObject::getSharedRoot()->createChild(&is, CString("core:object"), CString("is"), false)), "");
    arrowTearDown->holder = is;
    return is;
}

class TextViewDynListTest : public TextViewDrawTest {
protected:
    void SetUp() override {
        TextViewDrawTest::SetUp();
        // Guarded by a static because "is" lives in the shared root: a second pass would try to
        // add another child "button" beside the first.
        static bool registered = [] {
            registerSolidImage("test/arrow.imgs", "DynListArrow", 1, 2, 3);
            CObject* is = sharedImageSets();
            CAttrMap attrs;
            attrs.setText("file", "test/arrow.imgs");
            CObject* button = nullptr;
            EXPECT_EQ(takeAll(is->createChild(&button, CString("imageset"), CString("button"), false, &attrs)), "");
            return true;
        }();
        (void)registered;
    }
    // The object is called "dyn" and sits in the root, so views name it "/dyn". The sub-list has
    // one plain and one disabled item; the fields are filled before a view is made, since a view
    // reads the list during its set-up.
    CTextDynList* dynList(std::vector<std::string> items, int32_t current = -1) {
        auto* list = static_cast<CTextDynList*>(make(root, "test:text-dyn-list", "dyn"));
        list->items = std::move(items);
        list->subItems = {"A;1", "-B"};
        list->current = current;
        return list;
    }
};

TEST_F(TextViewDynListTest, DynamicListItemsBecomeParagraphs) {
    CTextDynList* list = dynList({"A;1;x", "-B", "-[N/A]C", "-[IMG=is.button#HR:Action]", "AB"}, 4);
    CTextView* v = textView({{"text-source", "/dyn"}, {"separator-char", ";"}});
    ASSERT_NE(v, nullptr);
    // "A;1;x" loses its last part, and disabled items get "[N/A]" in front. "[N/A]C" already has
    // the mark and does not get it twice, and an item that begins with an image tag is left
    // without it.
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"A;1", "[N/A]B", "[N/A]C", "[IMG=is.button#HR:Action]", "AB"}));
    EXPECT_EQ(v->dynListGroup, 0);
    EXPECT_EQ(v->sourceTexts.count(), 5);
    // The source text is kept whole, as opposed to the shown paragraph "A;1", so the part after
    // the last separator is still available to the view.
    EXPECT_EQ(utf8(v->sourceTexts[0]), "A;1;x");
    EXPECT_EQ(v->wrapper->currentItem, 4);
    EXPECT_EQ(v->getAttrInt("is-disabled"), 0);
    EXPECT_EQ(v->valueList.getOwner(), nullptr);  // the value list is not bound
    EXPECT_NE(v->dynListArrowImage, nullptr);
    (void)list;
}

TEST_F(TextViewDynListTest, TheParentPicksTheGroup) {
    dynList({"A", "B"});
    struct Case {
        const char* parentId;
        const char* parentItem;
        int32_t group;
        std::vector<std::string> shown;
        int32_t disabled;
    };
    // Without a parent the view shows list 0. Parent item 1 opens list 5, whose "A;1" stays whole
    // because no separator is set here. Item 0 opens nothing, so the group is -1 and the view
    // falls back to its no-items title and is disabled.
    const Case cases[] = {
        {"-1", "", 0, {"A", "B"}, 0},
        {"0", "1", 5, {"A;1", "[N/A]B"}, 0},
        {"0", "0", -1, {"none"}, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parentId) + "/" + c.parentItem);
        const std::string name = "v" + std::to_string(n++);
        CTextView* v = textView({{"text-source", "/dyn"},
                                 {"dynamic-list-parent-id", c.parentId},
                                 {"dynamic-list-parent-item", c.parentItem},
                                 {"no-items-title", "none"}},
                                name.c_str());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->dynListGroup, c.group);
        EXPECT_EQ(paragraphs(v), c.shown);
        EXPECT_EQ(v->getAttrInt("is-disabled"), c.disabled);
    }
}

TEST_F(TextViewDynListTest, ListUpdatesReachTheView) {
    CTextDynList* list = dynList({"A", "-B", "C"});
    CTextView* v = textView({{"text-source", "/dyn"}, {"no-items-title", "none"}});
    ASSERT_NE(v, nullptr);
    auto* counter = static_cast<CTextEventCounter*>(make(root, "test:text-event-counter", "counter"));
    counter->listenObject(v->getFullName(), CString("text-source-updated"), CString("text-source-updated"));
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"A", "[N/A]B", "C"}));

    // B is enabled again: its old flag does not outlive the fill.
    list->items = {"A", "B"};
    // Changing the `items` field alone tells nobody; updateList() is what makes the views fill
    // themselves again.
    ASSERT_EQ(takeAll(list->updateList()), "");
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(counter->sourceUpdates, 1);
    list->items.clear();
    ASSERT_EQ(takeAll(list->updateList()), "");
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"none"});
    EXPECT_EQ(v->getAttrInt("is-disabled"), 1);
    // Becoming empty is also reported as an update, so a listener can react to an emptied list in
    // the same way as to new items.
    EXPECT_EQ(counter->sourceUpdates, 2);
}

TEST_F(TextViewDynListTest, ItemsWithSubListsGetTheArrow) {
    dynList({"A", "B"})->subListItem = 0;
    CTextView* v = textView({{"text-source", "/dyn"},
                             {"text-alignment", "left"},
                             {"height", "10"},
                             {"paragraph-spacing", "0"},
                             {"text-color", "Red"},
                             {"is-paragraph-selectable", "true"},
                             {"paragraph-select-text-color", "Picked"}});
    ASSERT_NE(v, nullptr);
    paint(v);
    // Without spacing the second line starts at about 7, above the lower edge at 10, so both lines
    // are prepared and can be compared.
    ASSERT_EQ(v->drawLines.count(), 2);
    ASSERT_TRUE(v->drawLines[0]->hasArrow);
    EXPECT_FALSE(v->drawLines[1]->hasArrow);
    EXPECT_EQ(v->drawLines[1]->arrowLayer, nullptr);
    // At the view's right edge, centred on the line.
    ASSERT_GT(v->wrapper->lineIndex.count(), 0);
    const CTextLine* line = v->wrapper->lineIndex.first()->value;
    ASSERT_NE(line, nullptr);
    // The view is 24 wide and the arrow 2, so it starts at 24 - 2 = 22 and fills the last two
    // columns.
    EXPECT_EQ(v->drawLines[0]->arrowX, 22);
    EXPECT_EQ(v->drawLines[0]->arrowY,
              static_cast<int32_t>(std::round((line->height - 3) * 0.5 + line->top + line->baselineShift)));
    // Drawn in the line's text colour; nothing at the right of line 1.
    const auto red = rows("Red");
    const int32_t y = v->drawLines[0]->arrowY;
    ASSERT_GE(y, 0);
    ASSERT_LT(y + 2, 10);
    // substr(20) leaves columns 20 to 23, so "..##" means exactly columns 22 and 23 are covered.
    for (int32_t row = y; row < y + 3; ++row) EXPECT_EQ(red[row].substr(20), "..##") << row;
    for (int32_t row = static_cast<int32_t>(v->drawLines[1]->top); row < 10; ++row)
        EXPECT_EQ(red[row].substr(20), "....") << row;

    // On the selected line, in the selection text colour.
    v->wrapper->setSelectedParagraph(0);
    paint(v);
    const auto blue = rows("Picked");
    for (int32_t row = y; row < y + 3; ++row) EXPECT_EQ(blue[row].substr(20), "..##") << row;
}

// An inline image drawn in its style's palette colour, also when the palette
// makes that colour after the first frames.
TEST_F(TextViewDynListTest, InlineImagesTakeTheirStyleColour) {
    CTextView* v =
        textView({{"title", "[IMG=is.button#DynListArrow:PanelLate]"}, {"text-alignment", "left"}, {"height", "10"}});
    ASSERT_NE(v, nullptr);
    auto arrowRows = [&] {
        int n = 0;
        for (const std::string& r : rows("Late")) n += r.rfind("##", 0) == 0 ? 1 : 0;
        return n;
    };
    // Unknown at first: the palette's fallback colour (logged).
    {
        qeltest::CLogCapture log;
        // Painted twice before the colour exists, so that anything the view remembers from these
        // frames is in place when the colour appears. The capture takes up the messages about the
        // unknown name.
        paint(v);
        paint(v);
    }
    ASSERT_EQ(makePaletteColor(palette, palette, "PanelLate", "00ff00"), "");
    // Making the colour does not repaint anything; the canvas still holds the fallback colour and
    // no row matches the new one.
    EXPECT_EQ(arrowRows(), 0);
    ASSERT_EQ(activatePalette(palette), "");
    paint(v);
    // After activation the same view, not a new one, must paint the image in the new colour: three
    // rows, as the arrow is 2 x 3. A colour lookup that was stored for good would still give zero.
    EXPECT_EQ(arrowRows(), 3);
}

TEST_F(TextViewDynListTest, NoArrowForAValueList) {
    valueList("list", {"A", "B"});
    CTextView* v = textView({{"text-source", "^list"}, {"height", "10"}, {"paragraph-spacing", "0"}});
    ASSERT_NE(v, nullptr);
    paint(v);
    ASSERT_EQ(v->drawLines.count(), 2);
    // Arrows belong to dynamic lists that can open sub-lists. A value list has none, so its lines
    // must stay without an arrow although the arrow image set is available.
    for (const CTextLineDraw* line : v->drawLines) EXPECT_FALSE(line->hasArrow);
}

}  // namespace

namespace {

// The remove glyph "Remove" of the image set "/glyphs-solid": an opaque
// 2 x 6 image, as tall as a line of the test font.
class TextViewRemoveGlyphTest : public TextViewDrawTest {
protected:
    void SetUp() override {
        TextViewDrawTest::SetUp();
        static bool registered = [] {
            registerSolidImage("test/glyphs-solid.imgs", "Remove", 0, 2, 6);
            return true;
        }();
        (void)registered;
        // The object is made for every test because the root is new each time; only the
        // registration of its data above is done once.
        make(root, "imageset", "glyphs-solid", {{"file", "test/glyphs-solid.imgs"}});
    }
};

TEST_F(TextViewRemoveGlyphTest, TheHoveredParagraphShowsTheGlyphOverItsRightEnd) {
    // Six "A" at 0, 4, .. 20 in a paragraph 7 high; the glyph at x 24 - 2 - 4
    // = 18 and y (7 - 6) / 2 = 0.5, snapped to 1, hides the runs right of
    // 18 - 16 = 2.
    const std::string text = "###.###.###.###.###.###.", blank(24, '.');
    // The letters fill rows 0 to 4 and the glyph rows 1 to 6. Row 0 therefore shows just the
    // shortened text, rows 1 to 4 text and glyph, and rows 5 and 6 the glyph alone.
    const std::string cut = "###.....................", hidden = "###...............##....",
                      glyph = "..................##....";
    struct Case {
        const char* what;
        bool isRemovable;
        int32_t hovered;
        bool isSelected;
        const char* colour;            // of the text and the glyph
        std::vector<std::string> top;  // rows 0 to 6
    };
    // The second row shows that the glyph takes the text colour of the selection too. The last two
    // show that hovering and being removable are both needed; if one is missing, the text keeps
    // its full length.
    const Case cases[] = {
        {"hovered", true, 0, false, "Red", {cut, hidden, hidden, hidden, hidden, glyph, glyph}},
        {"hovered and selected", true, 0, true, "Picked", {cut, hidden, hidden, hidden, hidden, glyph, glyph}},
        {"not hovered", true, -1, false, "Red", {text, text, text, text, text, blank, blank}},
        {"not removable", false, 0, false, "Red", {text, text, text, text, text, blank, blank}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Attrs removable = {{"is-paragraph-removable", "true"},
                           {"remove-paragraph-image-set", "/glyphs-solid"},
                           {"remove-paragraph-glyph", "Remove"}};
        std::vector<std::pair<const char*, const char*>> attrs = {
            {"title", "AAAAAA"},   {"text-alignment", "left"},          {"height", "10"},
            {"text-color", "Red"}, {"is-paragraph-selectable", "true"}, {"paragraph-select-text-color", "Picked"}};
        if (c.isRemovable) attrs.insert(attrs.end(), removable.begin(), removable.end());
        CAttrMap map;
        map.setText("font-name", "shared::font.test");
        map.setText("placement", "top");
        map.setText("width", "full-simple");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* o = nullptr;
        ASSERT_EQ(takeAll(top->createChild(&o, CString("ui:textview"), CString("text"), true, &map)), "");
        auto* v = dynamic_cast<CTextView*>(o);
        ASSERT_NE(v, nullptr);
        if (c.isSelected) v->wrapper->setSelectedParagraph(0);
        v->wrapper->hoveredParagraph = c.hovered;
        v->updateHighlightRects();
        paint(v);
        const auto shown = rows(c.colour);
        EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 7), c.top) << ::testing::PrintToString(shown);
        // The width is 2 while the glyph is shown and goes back to 0 otherwise, so it also tells
        // whether the text is being cut short.
        EXPECT_EQ(v->removeGlyphWidth, c.isRemovable && c.hovered == 0 ? 2 : 0);
        // The next case makes a view of the same name, so this one has to go first.
        v->destroy();
    }
}

// A pixel of the canvas: '#' text red, 'r' text red under one white fill
// of alpha 64, 'w' black under one fill, 'W' under two, '.' black.
std::vector<std::string> shades(const std::vector<std::string>& reds, const std::function<Rgb(int, int)>& at) {
    // White at alpha 64 over black gives 64, and a second fill gives 64 + (255 - 64) * 64 / 255,
    // about 112. Over red the first channel stays at 255 and the others become 64. Other colours
    // show as '?', so a wrong blend stands out. Of `reds` only the number of rows is used.
    std::vector<std::string> out;
    for (int32_t y = 0; y < static_cast<int32_t>(reds.size()); ++y) {
        std::string line;
        for (int32_t x = 0; x < 24; ++x) {
            const Rgb p = at(x, y);
            line += p == Rgb{255, 0, 0}       ? '#'
                    : p == Rgb{255, 64, 64}   ? 'r'
                    : p == Rgb{64, 64, 64}    ? 'w'
                    : p == Rgb{112, 112, 112} ? 'W'
                    : p == Rgb{0, 0, 0}       ? '.'
                                              : '?';
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(TextViewDrawTest, SelectionAndCaretAreWashedInWhite) {
    CTextView* v = redView({{"title", "AB"}, {"text-alignment", "left"}, {"height", "10"}, {"is-read-only", "false"}});
    ASSERT_NE(v, nullptr);
    auto picture = [&] {
        paint(v);
        return shades(rows("Red"), [&](int x, int y) { return pixel(x, y); });
    };
    const std::string plain = "###.##..................", blank(24, '.');
    const std::vector<std::string> unmarked = {plain, plain, plain, plain, plain, blank, blank, blank, blank, blank};
    EXPECT_EQ(picture(), unmarked);
    EXPECT_FALSE(v->hasHighlightRects);

    // All selected, the caret at the end: the selection "AB" and the
    // 2-pixel caret over the line's height.
    v->wrapper->showCaret(true, false);
    // The selection covers columns 0 to 7 and the caret columns 7 and 8, so column 7 is washed
    // twice and shows as 'W'. The rows named `under` lie below the letters but still within the
    // line's height and get the same wash.
    const std::string marked = "rrrwrrwWw...............", under = "wwwwwwwWw...............";
    EXPECT_EQ(picture(),
              (std::vector<std::string>{marked, marked, marked, marked, marked, under, under, blank, blank, blank}));

    // Once collapsed and hidden, nothing is washed.
    v->wrapper->removeCaret();
    EXPECT_EQ(picture(), unmarked);
    // The flag stays set after the caret has gone, while the picture above is already unmarked. It
    // must not be read as "something is highlighted now".
    EXPECT_TRUE(v->hasHighlightRects);
}

// --- focus, keys and in-place editing

// Text views in a window whose key focus moves as the window's does; the
// recorder journals the edit events of the views it watches.
class TextEditTest : public TextViewTest {
protected:
    const char* windowTag() const override { return "test:focus-window"; }
    void SetUp() override {
        // The base set-up builds the tree first, since the recorder is created in its root. The
        // shared font and image set below are added just once, as the shared root is not rebuilt
        // between tests.
        TextViewTest::SetUp();
        recorder = static_cast<CEditRecorder*>(make(root, "test:edit-recorder", "recorder"));
        // The edit box's frame image set and its read-out's font.
        static bool registered = [] {
            fonttest::addFontObject(CObject::getSharedRoot()->findChild(CString("font")), "base",
                                    {{"regular", "test/caption.fnt"}});
            registerSolidImage("test/frame.imgs", "Frame", 0, 2, 2);
            CAttrMap attrs;
            attrs.setText("file", "test/frame.imgs");
            CObject* frame = nullptr;
            EXPECT_EQ(
                takeAll(sharedImageSets()->createChild(&frame, CString("imageset"), CString("framex1"), false, &attrs)),
                "");
            return true;
        }();
        (void)registered;
    }
    // The cast holds because windowTag() above makes the fixture's window a "test:focus-window".
    // Its `focus` is the name of the object that has the keys, empty for none.
    CFocusWindow* focusWindow() const { return static_cast<CFocusWindow*>(windowObject); }
    // A list of paragraphs whose paragraph `index` is edited in place; the
    // edit box's read-out, focused, or null.
    CTextView* openEditor(CTextView* list, int32_t index) {
        // beginParagraphEdit only makes a request; the box is created during the layout pass that
        // follows, and `editBoxName` stays empty until then. Reading the name before layout()
        // would look like a failed edit.
        EXPECT_EQ(takeAll(list->beginParagraphEdit(index, false)), "");
        EXPECT_EQ(layout(), "");
        if (list->editBoxName.isEmpty()) return nullptr;
        CString name = list->editBoxName;
        // The text is typed into the box's "readout" child, so this is the object that gets the
        // focus and the key presses, not the box itself. A copy of the name is extended, which
        // leaves the view's own field as it was.
        name.append(CString(".readout"));
        auto* readout = dynamic_cast<CTextView*>(top->findObject(name));
        // The description's font is not loaded here.
        if (readout) {
            EXPECT_EQ(set(readout, "font-name", "shared::font.test"), "");
        }
        // A second pass, because the new font changes the read-out's sizes.
        EXPECT_EQ(layout(), "");
        return readout;
    }
    static std::string key(CObject* v, int32_t code, bool shift = false) {
        // Sends a press as the window would, with the key code and the shift state, and returns
        // the error text so that callers can expect it to be empty.
        CAttrMap a;
        a.setInt(CString("keycode"), code);
        a.setInt(CString("is-shift"), shift ? 1 : 0);
        return takeAll(v->runEvent(CString("key-press"), &a));
    }
    static std::string type(CObject* v, const char* text) {
        std::string errors;
        // One key press per byte, so this suits plain ASCII text. The cast to unsigned char keeps
        // a byte above 127 from turning into a negative key code.
        for (const char* c = text; *c; ++c) errors += key(v, static_cast<unsigned char>(*c));
        return errors;
    }
    using AttrList = std::vector<std::pair<const char*, const char*>>;
    // A list "list" of the paragraphs `items` (default A, B and "{x}"), one
    // source value each.
    CTextView* list(const AttrList& extra = {}, std::vector<const char*> items = {"A", "B", "{x}"}) {
        // The value list comes first because the view looks up "main.items" during its set-up. A
        // second call in the same test needs both the view and this list destroyed beforehand,
        // since the names are fixed.
        valueList("items", std::move(items));
        CAttrMap m;
        m.setText("font-name", "shared::font.test");
        m.setText("placement", "top");
        m.setText("width", "full-simple");
        m.setText("height", "60");
        m.setText("text-source", "main.items");
        for (const auto& a : extra) m.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:textview"), CString("list"), true, &m)), "");
        auto* v = dynamic_cast<CTextView*>(c);
        if (v) recorder->watch(v);
        EXPECT_EQ(layout(), "");
        // Cleared last, after the recorder listens and the first layout has run, so a test's
        // journal starts with what the test itself does.
        journal().clear();
        return v;
    }

    CEditRecorder* recorder = nullptr;
};

TEST_F(TextEditTest, TheEditBoxTakesTheFocusWithTheParagraphText) {
    CTextView* v = list();
    ASSERT_NE(v, nullptr);
    CTextView* readout = openEditor(v, 1);
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(utf8(v->editBoxName), utf8(v->getFullName()) + ".temp-editbox");
    EXPECT_EQ(v->editParagraph, 1);
    // The window's key focus must name the read-out inside the box; the box's own name here would
    // leave the typed keys without a receiver.
    EXPECT_EQ(utf8(focusWindow()->focus), utf8(readout->getFullName()));
    EXPECT_TRUE(readout->isFocused);
    EXPECT_EQ(paragraphs(readout), std::vector<std::string>{"B"});
    // These two attributes are the way back: they tell the read-out which view and which paragraph
    // its text belongs to.
    EXPECT_EQ(text(readout, "temp-editbox-owner"), utf8(v->getFullName()));
    EXPECT_EQ(readout->getAttrInt("paragraph-index"), 1);
    EXPECT_FALSE(readout->wrapper->isReadOnly);
    EXPECT_TRUE(readout->isAcceptEnter);
    // Opening first closes a box that may still be open.
    EXPECT_EQ(journal(), (std::vector<std::string>{"editbox-hidden", "editbox-shown"}));
}

TEST_F(TextEditTest, EnterCommitsEscapeCancels) {
    struct Case {
        const char* what;
        const char* typed;  // after the whole text was selected on focus
        int32_t endKey;
        const char* emptyValue;
        std::vector<std::string> shown;
        std::vector<std::string> events;
    };
    // Typing replaces "B", because the text is fully selected on focus. Two typed letters still
    // give one "text-changed". Committing an equal text closes the box without
    // "paragraph-text-changed". Escape reports the old text "B" with flag 1, after the window's
    // "focus-lost".
    const Case cases[] = {
        // The read-out's own "text-changed" comes first.
        {"a changed text",
         "AA",
         kKeyEnter,
         "",
         {"A", "AA", "{x}"},
         {"text-changed", "editbox-text-changed AA 0", "editbox-hidden", "text-changed", "paragraph-text-changed 1"}},
        {"an unchanged text",
         "B",
         kKeyEnter,
         "",
         {"A", "B", "{x}"},
         {"text-changed", "editbox-text-changed B 0", "editbox-hidden"}},
        {"an empty text takes the empty value",
         "",
         kKeyEnter,
         "BA",
         {"A", "BA", "{x}"},
         {"text-changed", "editbox-text-changed  0", "editbox-hidden", "text-changed", "paragraph-text-changed 1"}},
        {"Escape",
         "AA",
         kKeyEscape,
         "",
         {"A", "B", "{x}"},
         {"focus-lost", "editbox-text-changed B 1", "editbox-hidden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTextView* v = list({{"editbox-empty-value", c.emptyValue}});
        ASSERT_NE(v, nullptr);
        CTextView* readout = openEditor(v, 1);
        ASSERT_NE(readout, nullptr);
        // With the read-out watched as well, a "text-changed" before "editbox-text-changed" is its
        // own, and one after "editbox-hidden" comes from the list.
        recorder->watch(readout);
        journal().clear();
        // There is nothing to type for the empty text; one Backspace deletes the whole selection
        // instead.
        if (*c.typed)
            EXPECT_EQ(type(readout, c.typed), "");
        else
            EXPECT_EQ(key(readout, kKeyBackspace), "");
        EXPECT_EQ(key(readout, c.endKey), "");
        EXPECT_EQ(paragraphs(v), c.shown);
        EXPECT_EQ(journal(), c.events);
        EXPECT_TRUE(v->editBoxName.isEmpty());
        EXPECT_EQ(v->editParagraph, -1);
        // Both ways of ending the edit must give up the key focus, or later keys would go to a
        // read-out that no longer exists.
        EXPECT_TRUE(focusWindow()->focus.isEmpty());
        v->destroy();
        // The value list goes too, because list() makes a new "main.items" for the next case, and
        // the edits have changed this one.
        top->findObject(CString("main.items"))->destroy();
    }
}

TEST_F(TextEditTest, BracesInAnEditedNameComeBackUnchanged) {
    CTextView* v = list();
    ASSERT_NE(v, nullptr);
    CTextView* readout = openEditor(v, 2);
    ASSERT_NE(readout, nullptr);
    // Braces in a paragraph are ordinary characters here: the text must reach the read-out as
    // "{x}" and not as the result of evaluating it.
    EXPECT_EQ(paragraphs(readout), std::vector<std::string>{"{x}"});
    EXPECT_EQ(type(readout, "Q"), "");
    // Escape restores the text at focus as it stood.
    EXPECT_EQ(key(readout, kKeyEscape), "");
    EXPECT_EQ(text(readout, "title"), "{x}");
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"A", "B", "{x}"}));
}

TEST_F(TextEditTest, TabMovesAlongTheGroupSkippingDisabledAndHiddenMembers) {
    std::vector<CTextView*> fields;
    for (const char* name : {"f0", "f1", "f2", "f3"}) {
        // The order of creation is the order of the group, so the numbers in the cases below are
        // positions along the Tab path.
        fields.push_back(textView({{"title", "A"}, {"tab-group", "g"}, {"is-focusable", "true"}}, name));
        ASSERT_NE(fields.back(), nullptr);
    }
    ASSERT_EQ(layout(), "");
    // Gives the position of the first focused field, or -1 if none has the focus, so a lost focus
    // fails the comparison and does not go unnoticed.
    auto focusOf = [&] {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->isFocused) return static_cast<int>(i);
        return -1;
    };
    struct Case {
        int from;
        bool shift;
        const char* disabled;  // a member to disable first, or none
        const char* hidden;
        int to;
    };
    // On from the last member goes to the first, and back from the first to the last. With f1
    // disabled or hidden the step from 0 ends at 2, and the step back from 2 ends at 0.
    const Case cases[] = {
        {3, false, nullptr, nullptr, 0}, {0, true, nullptr, nullptr, 3}, {0, false, nullptr, nullptr, 1},
        {0, false, "f1", nullptr, 2},    {0, false, nullptr, "f1", 2},   {2, true, "f1", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.shift ? " back" : " on"));
        for (CTextView* f : fields) {
            // Undoes what the previous case disabled or hid; the fields are shared by all cases.
            ASSERT_EQ(set(f, "is-disabled", "false"), "");
            ASSERT_EQ(set(f, "is-hidden", "false"), "");
        }
        if (c.disabled) {
            ASSERT_EQ(set(top->findChild(CString(c.disabled)), "is-disabled", "true"), "");
        }
        if (c.hidden) {
            ASSERT_EQ(set(top->findChild(CString(c.hidden)), "is-hidden", "true"), "");
        }
        ASSERT_EQ(layout(), "");
        ASSERT_EQ(takeAll(fields[c.from]->setKeyFocus(fields[c.from]->getFullName(), false)), "");
        EXPECT_EQ(key(fields[c.from], kKeyTab, c.shift), "");
        EXPECT_EQ(focusOf(), c.to);
        // The field that took the focus by Tab has its whole text selected.
        EXPECT_FALSE(fields[c.to]->wrapper->isSelectionEmpty() && !fields[c.to]->wrapper->isReadOnly);
    }

    // A group of one member: Tab does nothing.
    CTextView* alone = textView({{"title", "A"}, {"tab-group", "solo"}, {"is-focusable", "true"}}, "alone");
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(takeAll(alone->setKeyFocus(alone->getFullName(), false)), "");
    // With nobody else to go to, the key must neither fail nor take the focus away from the field.
    EXPECT_EQ(key(alone, kKeyTab), "");
    EXPECT_TRUE(alone->isFocused);
}

TEST_F(TextEditTest, ValidateSelectionBringsTheSelectionIntoTheList) {
    struct Case {
        int32_t count;
        int32_t selected;
        int32_t expected;
        bool sent;
    };
    // Index 5 of three paragraphs goes to the last one, 2, and -1 to the first. In an empty list
    // nothing can be selected, so 2 becomes -1. A valid index stays and sends nothing.
    const Case cases[] = {{3, 5, 2, true}, {3, -1, 0, true}, {0, 2, -1, true}, {3, 1, 1, false}};
    CTextView* v = textView({{"allow-no-paragraphs", "true"}, {"is-paragraph-selectable", "true"}});
    ASSERT_NE(v, nullptr);
    recorder->watch(v);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.selected));
        v->wrapper->clear();
        for (int32_t i = 0; i < c.count; ++i) v->wrapper->addParagraph(CString("A"));
        // Written straight into the field, past the setter, to produce the out-of-range state the
        // method has to mend.
        v->wrapper->selectedParagraph = c.selected;
        journal().clear();
        EXPECT_EQ(takeAll(v->validateSelection(true)), "");
        EXPECT_EQ(v->wrapper->selectedParagraph, c.expected);
        EXPECT_EQ(journal().size(), c.sent ? 1u : 0u);
    }
    // Without the flag nothing is sent.
    v->wrapper->selectedParagraph = 7;
    journal().clear();
    EXPECT_EQ(takeAll(v->validateSelection(false)), "");
    // The last case left three paragraphs, so 7 is brought to 2 just as before; the flag decides
    // about the event and not about the correction.
    EXPECT_EQ(v->wrapper->selectedParagraph, 2);
    EXPECT_TRUE(journal().empty());
}

TEST_F(TextEditTest, TheRenameCheckAsksItsTargetInstead) {
    CTextView* v = list({{"editbox-can-rename-event", "can-rename"}, {"editbox-can-rename-target", "recorder"}});
    ASSERT_NE(v, nullptr);
    // The target decides (and would call beginParagraphEdit without the check).
    EXPECT_EQ(takeAll(v->beginParagraphEdit(1, true)), "");
    // With the check switched on, the view only sends the event and sets no request of its own.
    // The layout pass below confirms this, since a pending request would open the box there.
    EXPECT_FALSE(v->isEditBoxPending);
    EXPECT_EQ(layout(), "");
    EXPECT_TRUE(v->editBoxName.isEmpty());
    EXPECT_EQ(journal(), std::vector<std::string>{"can-rename"});
    // A target that names nothing: nothing is requested or reported.
    ASSERT_EQ(set(v, "editbox-can-rename-target", "main.nosuch"), "");
    journal().clear();
    EXPECT_EQ(takeAll(v->beginParagraphEdit(1, true)), "");
    EXPECT_FALSE(v->isEditBoxPending);
    EXPECT_TRUE(journal().empty());
}

}  // namespace

// --- auto-scrolling text views

namespace {

// Auto-scrolling labels 200 pixels wide in the test font, with the arrow
// image set "is.autoscroll" (ranges "Left" and "Right").
class TextAutoScrollTest : public TextViewTest {
protected:
    void SetUp() override {
        TextViewTest::SetUp();
        static bool registered = [] {
            registerSolidImage("test/autoscroll.imgs", "Left", 0, 4, 4);
            CAttrMap attrs;
            attrs.setText("file", "test/autoscroll.imgs");
            CObject* set = nullptr;
            EXPECT_EQ(takeAll(sharedImageSets()->createChild(&set, CString("imageset"), CString("autoscroll"), false,
                                                             &attrs)),
                      "");
            return true;
        }();
        (void)registered;
    }
    CTextViewAutoScroll* label(const char* title) {
        // The first layout is run here because `extent`, the part of the text that does not fit,
        // is only known after it. The cast gives null if the template made another kind of view.
        auto* v = dynamic_cast<CTextViewAutoScroll*>(
            textView({{"title", title}, {"update-fps", "30"}}, "label", "ui:textview-auto-scroll"));
        EXPECT_EQ(layout(), "");
        return v;
    }
    // Timer ticks are sent as events like the pointer moves, so the tests decide how many steps
    // happen and do not wait for real time. Events that carry no position get the default x of -1.
    static std::string run(CObject* v, const char* event, double x = -1.0) {
        CAttrMap a;
        a.setDouble(CString("x"), x);
        a.setDouble(CString("y"), 2.0);
        return takeAll(v->runEvent(CString(event), &a));
    }
};

TEST_F(TextAutoScrollTest, ANarrowTextNeverShiftsOrShowsAnArrow) {
    CTextViewAutoScroll* v = label("AB");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(run(v, "mouse-enter"), "");
    // The pointer stands at the far right, where a long text would be drawn to its end. With
    // nothing to scroll even fifty ticks must leave the text in place.
    ASSERT_EQ(run(v, "mouse-move", 199.0), "");
    for (int i = 0; i < 50; ++i) ASSERT_EQ(run(v, "auto-scroll-timer"), "");
    EXPECT_EQ(v->extent, 0.0);
    EXPECT_EQ(v->textShiftX, 0.0);
    EXPECT_FALSE(v->isArrowLeftShown);
    EXPECT_FALSE(v->isArrowRightShown);
}

TEST_F(TextAutoScrollTest, TheShiftFollowsThePositionBetweenItsTwoLimits) {
    // 120 letters with an advance of 4 make about 480 pixels of text in a label 200 wide, so there
    // is plenty to scroll.
    CTextViewAutoScroll* v = label(std::string(120, 'A').c_str());
    ASSERT_NE(v, nullptr);
    ASSERT_GT(v->extent, 1.0);
    const double extent = v->extent;
    struct Case {
        double position;
        double shareShown;  // of the extent shifted away
        bool left, right;
    };
    // The shift runs evenly from position 0.1875 to 0.8125: at 0.25 it is (0.25 - 0.1875) / 0.625
    // = 0.1 of the extent, at 0.5 one half. Outside these limits the text rests at an end. At a
    // share of 0.1 the left arrow is still hidden, and at 0.9 the right one already is.
    const Case cases[] = {{0.0, 0.0, false, true}, {0.1875, 0.0, false, true}, {0.25, 0.1, false, true},
                          {0.5, 0.5, true, true},  {0.75, 0.9, true, false},   {0.8125, 1.0, true, false},
                          {1.0, 1.0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // Position and target are made equal so that the step has no distance to cover and only
        // works out shift and arrows for this position.
        v->position = v->target = c.position;
        ASSERT_EQ(takeAll(v->step()), "");
        EXPECT_NEAR(v->textShiftX, -c.shareShown * extent, 1e-9);
        EXPECT_EQ(v->isArrowLeftShown, c.left);
        EXPECT_EQ(v->isArrowRightShown, c.right);
        // The text rectangle leaves room for the shown arrows.
        ASSERT_GT(v->textRectSlot, 1);
        const CViewClipRect* rect = v->clipRects[v->textRectSlot];
        EXPECT_EQ(rect->requestedX, c.left ? 11 : 0);
        // With both arrows shown the text gets 200 - 11 - 12 = 177 pixels, starting at 11. With
        // only the right arrow it starts at 0 and is 188 wide.
        EXPECT_EQ(rect->requestedWidth, 200 - (c.left ? 11 : 0) - (c.right ? 12 : 0));
    }
    // A shorter text that fits hides both arrows at once and returns the text.
    ASSERT_EQ(set(v, "title", "AB"), "");
    ASSERT_EQ(layout(), "");
    EXPECT_EQ(v->extent, 0.0);
    EXPECT_EQ(v->textShiftX, 0.0);
    EXPECT_FALSE(v->isArrowLeftShown);
    EXPECT_FALSE(v->isArrowRightShown);
}

TEST_F(TextAutoScrollTest, AQuickReentryKeepsTheTimerFollowingThePointer) {
    CTextViewAutoScroll* v = label(std::string(120, 'A').c_str());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(run(v, "mouse-enter"), "");
    CObject* timer = v->timer;
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(run(v, "mouse-move", 200.0), "");
    // The target is the pointer's share of the width, 200 of 200 here. The position follows it
    // gradually, tick by tick.
    EXPECT_EQ(v->target, 1.0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(run(v, "auto-scroll-timer"), "");
    const double reached = v->position;
    EXPECT_GT(reached, 0.3);

    // Out and back in before the text is at rest: the same timer, no stop.
    ASSERT_EQ(run(v, "mouse-exit"), "");
    // Leaving does not stop the timer at once; it keeps running to bring the text back to its
    // start, and this flag marks that phase.
    EXPECT_TRUE(v->isStopping);
    ASSERT_EQ(run(v, "auto-scroll-timer"), "");
    ASSERT_EQ(run(v, "mouse-enter"), "");
    // The same timer object must be used again. The stopping flag has to be cleared along with it,
    // or the timer would end itself as soon as the text is at rest, with the pointer still inside.
    EXPECT_EQ(v->timer, timer);
    EXPECT_FALSE(v->isStopping);
    // At the left edge the text comes to rest at its start with the pointer
    // still in: the timer stays for the next move.
    ASSERT_EQ(run(v, "mouse-move", 0.0), "");
    for (int i = 0; i < 200; ++i) ASSERT_EQ(run(v, "auto-scroll-timer"), "");
    EXPECT_LT(v->position, 0.001);
    EXPECT_EQ(v->timer, timer);
    ASSERT_EQ(run(v, "mouse-move", 200.0), "");
    for (int i = 0; i < 200; ++i) ASSERT_EQ(run(v, "auto-scroll-timer"), "");
    // Still following: near the end, and the timer is kept.
    EXPECT_GT(v->position, 0.99);
    EXPECT_EQ(v->timer, timer);

    // Out for good: released once the text is back at its start.
    ASSERT_EQ(run(v, "mouse-exit"), "");
    int ticks = 0;
    // The limit of 1000 ticks only keeps the test from hanging if the timer is never released; the
    // check after the loop then fails.
    while (v->timer && ticks < 1000) {
        ASSERT_EQ(run(v, "auto-scroll-timer"), "");
        ++ticks;
    }
    EXPECT_EQ(v->timer, nullptr);
    EXPECT_LT(v->position, 0.001);
    EXPECT_FALSE(v->isStopping);
    EXPECT_EQ(v->textShiftX, 0.0);
}

TEST_F(TextAutoScrollTest, MissingArrowsFailTheSetUp) {
    std::string error;
    textView({{"title", "A"}}, "bare", "test:autoscroll-bare", &error);
    // Searched for anywhere in the trace, since the message about the missing arrow need not be on
    // its first line.
    EXPECT_NE(error.find("Unable to find object '.auto-scroll-arrow-left'"), std::string::npos) << error;
}

}  // namespace

// --- pointer, selection and the on-screen keyboard's keys

namespace {

// A selectable list "list" of the source values A, B and "[N/A]C" (one
// paragraph each, 7 pixels high and 10 apart: tops 0, 17, 34).
class TextPointerTest : public TextEditTest {
protected:
    CTextView* selectable(AttrList extra = {}) {
        extra.push_back({"is-paragraph-selectable", "true"});
        extra.push_back({"is-paragraph-hoverable", "true"});
        // The third value begins with "[N/A]", which gives the tests a paragraph that is visible
        // but cannot be chosen.
        return list(extra, {"A", "B", "[N/A]C"});
    }
    static std::string pointer(CObject* v, const char* event, double y, bool isDouble = false) {
        CAttrMap a;
        a.setDouble(CString("x"), 2.0);
        a.setDouble(CString("y"), y);
        a.setInt(CString("is-double-click"), isDouble ? 1 : 0);
        return takeAll(v->runEvent(CString(event), &a));
    }
    static std::string click(CObject* v, double y, bool isDouble = false) {
        // The move comes first because press and release act on the paragraph under the pointer,
        // which the move determines. The double-click flag belongs to the press alone.
        return pointer(v, "mouse-move", y) + pointer(v, "mouse-press", y, isDouble) + pointer(v, "mouse-release", y);
    }
    static double lineY(CTextView* v, int32_t paragraph) {
        const CTextParagraph& p = v->wrapper->getParagraph(paragraph);
        // One pixel below the top of the first line, so the point is on the text and not in the
        // spacing above it. A paragraph without lines gives its own top instead.
        return (p.lines.count() > 0 ? p.lines[0]->top : p.top) + 1.0;
    }
    // A selectable list of A, B and C from the value list "main.items"
    // (`items`) whose paragraphs show the remove glyph (2 x 6).
    CTextView* removableList(CValueList** items) {
        static bool registered = [] {
            registerSolidImage("test/glyphs-remove.imgs", "Remove", 0, 2, 6);
            return true;
        }();
        (void)registered;
        make(root, "imageset", "glyphs-remove", {{"file", "test/glyphs-remove.imgs"}});
        CTextView* v = selectable({{"is-paragraph-removable", "true"},
                                   {"remove-paragraph-image-set", "/glyphs-remove"},
                                   {"remove-paragraph-glyph", "Remove"},
                                   {"text-alignment", "left"}});
        *items = dynamic_cast<CValueList*>(top->findObject(CString("main.items")));
        if (!v || !*items) return nullptr;
        CStringArray abc;
        // Replaces the third value by a plain "C", so that all three paragraphs can be selected
        // and removed.
        for (const char* t : {"A", "B", "C"}) abc.add(CString(t));
        EXPECT_EQ(takeAll((*items)->setItems(abc)), "");
        EXPECT_EQ(layout(), "");
        return v;
    }
};

TEST_F(TextPointerTest, AReleaseSelectsAndReportsOnlyChanges) {
    CTextView* v = selectable();
    ASSERT_NE(v, nullptr);
    struct Case {
        int32_t paragraph;  // released on
        int32_t selected;
        std::vector<std::string> events;
    };
    // A change of selection also sends "editbox-hidden", although no box is open, because changing
    // the paragraph closes any edit. A release on the selected paragraph or on the "[N/A]" one
    // sends nothing.
    const Case cases[] = {
        {1, 1, {"selected-paragraph-changed", "editbox-hidden"}},
        {1, 1, {}},  // the same paragraph again
        {0, 0, {"selected-paragraph-changed", "editbox-hidden"}},
        {2, 0, {}},  // "[N/A]": nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paragraph);
        journal().clear();
        EXPECT_EQ(click(v, lineY(v, c.paragraph)), "");
        EXPECT_EQ(v->wrapper->selectedParagraph, c.selected);
        EXPECT_EQ(journal(), c.events);
    }
    // Below the last line: nothing.
    journal().clear();
    EXPECT_EQ(click(v, 200.0), "");
    EXPECT_EQ(v->wrapper->selectedParagraph, 0);
    EXPECT_TRUE(journal().empty());
}

TEST_F(TextPointerTest, AReleaseOnTheSelectedParagraphStartsTheRenameWait) {
    CTextView* v = selectable({{"is-editbox-on-click", "true"}, {"interval-timer-tag", "ui:interval-timer"}});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(click(v, lineY(v, 1)), "");
    EXPECT_EQ(v->editDelayTimer, nullptr);
    // The first click only selects. The second, on the paragraph that is selected by then, starts
    // the wait, which gives a double click time to arrive before the rename begins.
    EXPECT_EQ(click(v, lineY(v, 1)), "");
    ASSERT_NE(v->editDelayTimer, nullptr);
    EXPECT_EQ(v->editDelayTimer->getAttrDouble("interval"), 0.5);
    // The wait ran out: the rename of the selected paragraph is requested.
    EXPECT_EQ(takeAll(v->runEvent(CString("editbox-timer"))), "");
    EXPECT_EQ(v->editDelayTimer, nullptr);
    EXPECT_TRUE(v->isEditBoxPending);
    // The request carries no index of its own: -1 goes with a rename of whichever paragraph is
    // selected.
    EXPECT_EQ(v->editRequestParagraph, -1);

    // A double click is consumed: the next release starts no wait.
    v->isEditBoxPending = false;
    EXPECT_EQ(pointer(v, "mouse-press", lineY(v, 1), true), "");
    EXPECT_EQ(pointer(v, "mouse-release", lineY(v, 1)), "");
    EXPECT_EQ(v->editDelayTimer, nullptr);
}

TEST_F(TextPointerTest, ADoubleClickWithoutEditingReportsTheSelectedParagraph) {
    CTextView* v = selectable();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(click(v, lineY(v, 0)), "");
    journal().clear();
    EXPECT_EQ(pointer(v, "mouse-press", lineY(v, 0), true), "");
    // Reported on the press already, before any release has been sent.
    EXPECT_EQ(journal(), std::vector<std::string>{"paragraph-dbl-clicked"});
    EXPECT_TRUE(v->isClickConsumed);
}

// The result target receives the index in its "result-target-index-attr";
// the object its "result-target-redirect-attr" names receives the result.
TEST_F(TextPointerTest, AReleaseReportsToTheResultTargetAndItsRedirect) {
    struct Case {
        const char* redirect;  // the target's "opener"
        std::vector<std::string> events;
    };
    // "nowhere" names no object, so there is no "popup-result"; the missing receiver is not an
    // error, and the target still gets its index.
    const Case cases[] = {
        {"recorder", {"selected-paragraph-changed", "editbox-hidden", "popup-result 1 -1 B main"}},
        {"nowhere", {"selected-paragraph-changed", "editbox-hidden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        CObject* target = make(root, "core:object", "target", {{"opener", c.redirect}});
        CTextView* v = selectable({{"result-target", "target"},
                                   {"result-target-index-attr", "chosen"},
                                   {"result-target-redirect-attr", "opener"}});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(click(v, lineY(v, 1)), "");
        // The index is written into the attribute whose name the view was given, "chosen". This
        // happens in both cases, whether or not there is a redirect.
        EXPECT_EQ(target->getAttrInt("chosen"), 1);
        EXPECT_EQ(journal(), c.events);
        v->destroy();
        target->destroy();
        top->findChild(CString("items"))->destroy();
    }
}

// A list popup closes when its current item is clicked again.
TEST_F(TextPointerTest, ClickingTheSelectedParagraphAgainClosesTheList) {
    for (const char* cancels : {"true", "false"}) {
        SCOPED_TRACE(cancels);
        CTextView* v = selectable({{"is-selected-paragraph-click-cancels", cancels}});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(click(v, lineY(v, 1)), "");
        // The check for an empty journal comes first, because calling back() on an empty vector is
        // undefined.
        EXPECT_TRUE(journal().empty() || journal().back() != "close-window");
        journal().clear();
        EXPECT_EQ(click(v, lineY(v, 1)), "");
        // Searches the whole journal, as other events may come before or after the closing. The
        // recorder does not write this line itself.
        const bool closed = std::find(journal().begin(), journal().end(), "close-window") != journal().end();
        EXPECT_EQ(closed, std::string(cancels) == "true");
        v->destroy();
        top->findChild(CString("items"))->destroy();
    }
}

// The right button selects only with "is-right-click-selects"; its own
// commands run either way.
TEST_F(TextPointerTest, TheRightButtonSelectsWhenAsked) {
    for (const char* selects : {"true", "false"}) {
        SCOPED_TRACE(selects);
        CTextView* v = selectable({{"is-right-click-selects", selects}});
        ASSERT_NE(v, nullptr);
        // A command attached to the same event leaves a trace in the view's attributes, so the
        // test can tell that commands ran even when the view itself did nothing.
        make(v, "ui:view-command", "right",
             {{"on-event", "mouse-release-r"}, {"set-attr", "right-released"}, {"set-attr-value", "1"}});
        EXPECT_EQ(pointer(v, "mouse-move", lineY(v, 1)), "");
        EXPECT_EQ(pointer(v, "mouse-release-r", lineY(v, 1)), "");
        const bool selected = std::string(selects) == "true";
        EXPECT_EQ(v->wrapper->selectedParagraph, selected ? 1 : -1);
        const std::vector<std::string> reported{"selected-paragraph-changed", "editbox-hidden"};
        EXPECT_EQ(journal(), selected ? reported : std::vector<std::string>());
        EXPECT_TRUE(v->getAttrBool("right-released"));
        v->destroy();
        top->findChild(CString("items"))->destroy();
    }
}

// The window's automatic click selects the paragraph under the pointer
// without reporting it (a list without sub-lists opens nothing).
TEST_F(TextPointerTest, AnAutoClickSelectsWithoutReporting) {
    CTextView* v = selectable();
    ASSERT_NE(v, nullptr);
    CAttrMap a;
    a.setDouble(CString("x"), 2.0);
    a.setDouble(CString("y"), lineY(v, 1));
    EXPECT_EQ(takeAll(v->runEvent(CString("auto-click"), &a)), "");
    EXPECT_EQ(v->wrapper->selectedParagraph, 1);
    // Selecting by the automatic click must stay silent: a reported choice would act as if the
    // user had picked the entry by merely resting on it.
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(v->localPopupName, nullptr);
}

// A click on the paragraph that the automatic click selected chooses it: it
// is reported and a list that closes on a second click stays open; a second
// click on it closes the list.
TEST_F(TextPointerTest, AClickOnTheAutoClickedParagraphChoosesIt) {
    // "chosen" starts at -1, so that the 1 expected later can only come from the click.
    CObject* target = make(root, "core:object", "target", {{"chosen", "-1"}});
    CTextView* v = selectable({{"is-selected-paragraph-click-cancels", "true"},
                               {"result-target", "target"},
                               {"result-target-index-attr", "chosen"}});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(pointer(v, "auto-click", lineY(v, 1)), "");
    ASSERT_EQ(v->wrapper->selectedParagraph, 1);
    // The paragraph is selected already, yet this is the first real click on it. It must be
    // treated as a choice and reported, not as the repeated click that closes the list.
    EXPECT_EQ(click(v, lineY(v, 1)), "");
    EXPECT_EQ(target->getAttrInt("chosen"), 1);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "selected-paragraph-changed"), 1);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "close-window"), 0);
    journal().clear();
    EXPECT_EQ(click(v, lineY(v, 1)), "");
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "close-window"), 1);
}

TEST_F(TextPointerTest, AWheelTurnEndsTheEditThroughTheWindow) {
    CTextView* v = selectable();
    ASSERT_NE(v, nullptr);
    CTextView* readout = openEditor(v, 0);
    ASSERT_NE(readout, nullptr);
    journal().clear();
    EXPECT_EQ(pointer(v, "mouse-wheel", lineY(v, 0)), "");
    // "focus-lost" comes first: the view asks the window to give up the focus, and the end of the
    // edit follows from that.
    EXPECT_EQ(journal().front(), "focus-lost");
    EXPECT_TRUE(v->editBoxName.isEmpty());
}

TEST_F(TextPointerTest, VirtualKeyboardKeysBecomeKeyPresses) {
    CTextView* field = textView({{"title", ""}, {"is-read-only", "false"}, {"is-focusable", "true"}}, "field");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(layout(), "");
    ASSERT_EQ(takeAll(field->setKeyFocus(field->getFullName(), false)), "");
    CObject* caps = make(root, "core:object", "caps", {{"is-active", "true"}});
    auto press = [&](const char* key, const char* capsButton) {
        CAttrMap a;
        a.setText(CString("key"), CString(key));
        a.setText(CString("caps-button"), CString(capsButton));
        return takeAll(field->runEvent(CString("virtual-keyboard-press"), &a));
    };
    struct Case {
        const char* key;
        const char* capsButton;
        const char* text;  // afterwards
    };
    // The cases build on each other. "CAPS" types nothing but turns the button's state over, so
    // "B" arrives as "b" and, after the second "CAPS", "C" as "C". Without a caps button letters
    // are small. Digits stay as they are, "Bkspace" deletes one character, and an empty key does
    // nothing.
    const Case cases[] = {
        {"A", "caps", "A"},     {"CAPS", "caps", "A"},   {"B", "caps", "Ab"},
        {"CAPS", "caps", "Ab"}, {"C", "caps", "AbC"},    {"K", "", "AbCk"},
        {"7", "", "AbCk7"},     {"Bkspace", "", "AbCk"}, {"", "caps", "AbCk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(press(c.key, c.capsButton), "");
        EXPECT_EQ(utf8(field->paragraphText(0)), c.text);
    }
    // Two presses of "CAPS" have turned the state off and on again, so it ends as it began.
    EXPECT_TRUE(caps->getAttrBool("is-active"));
    // "OK" and "Cancel" are Enter and Escape.
    field->isAcceptEnter = true;
    EXPECT_EQ(press("OK", ""), "");
    EXPECT_FALSE(field->isFocused);
    ASSERT_EQ(takeAll(field->setKeyFocus(field->getFullName(), false)), "");
    journal().clear();
    EXPECT_EQ(press("Cancel", ""), "");
    EXPECT_EQ(journal().front(), "focus-lost");
    EXPECT_FALSE(field->isFocused);
}

TEST_F(TextPointerTest, TheRemoveGlyphRemovesTheParagraphAndKeepsTheSelection) {
    CValueList* items = nullptr;
    CTextView* v = removableList(&items);
    ASSERT_NE(v, nullptr);
    // Over the glyph at the right end of the hovered paragraph.
    auto removeAt = [&](int32_t paragraph, bool isDouble) {
        // Three pixels below the line's top and at x 196. The glyph image starts at 200 - 2 - 4 =
        // 194, so the area that reacts reaches a little past the image itself.
        const double y = lineY(v, paragraph) + 2.0;
        CAttrMap a;
        a.setDouble(CString("x"), 196.0);
        a.setDouble(CString("y"), y);
        a.setInt(CString("is-double-click"), isDouble ? 1 : 0);
        std::string errors = takeAll(v->runEvent(CString("mouse-move"), &a));
        errors += takeAll(v->runEvent(CString("mouse-press"), &a));
        // Checked between press and release: the press only arms the removal and the release
        // carries it out.
        EXPECT_TRUE(v->isRemovePressed);
        errors += takeAll(v->runEvent(CString("mouse-release"), &a));
        return errors;
    };
    auto values = [&] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < items->getValues().count(); ++i) out.push_back(utf8(items->getValues()[i]));
        return out;
    };
    EXPECT_EQ(click(v, lineY(v, 2)), "");
    ASSERT_EQ(v->wrapper->selectedParagraph, 2);
    // Above the selected one (a double click counts as one press): up by one.
    EXPECT_EQ(removeAt(0, true), "");
    EXPECT_EQ(values(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(paragraphs(v), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(v->wrapper->selectedParagraph, 1);
    // The selected one: no selection.
    EXPECT_EQ(click(v, lineY(v, 0)), "");
    ASSERT_EQ(v->wrapper->selectedParagraph, 0);
    // Here the selected paragraph itself is removed. The selection becomes -1 and does not pass to
    // the "C" that moves into its place.
    EXPECT_EQ(removeAt(0, false), "");
    EXPECT_EQ(values(), std::vector<std::string>{"C"});
    EXPECT_EQ(v->wrapper->selectedParagraph, -1);
}

// The glyph of a paragraph after the first sits on its line, below the
// spacing above it: a press there arms the removal (here of the selected
// paragraph, after a removal above it moved the selection up).
TEST_F(TextPointerTest, TheSelectedParagraphsGlyphArmsAfterARemovalAboveIt) {
    CValueList* items = nullptr;
    CTextView* v = removableList(&items);
    ASSERT_NE(v, nullptr);
    // Press and release are separate here, unlike in the test above, so that the armed state can
    // be looked at in between.
    auto pressGlyph = [&](int32_t paragraph) {
        CAttrMap a;
        a.setDouble(CString("x"), 196.0);
        a.setDouble(CString("y"), lineY(v, paragraph) + 2.0);
        a.setInt(CString("is-double-click"), 0);
        const std::string moved = takeAll(v->runEvent(CString("mouse-move"), &a));
        return moved + takeAll(v->runEvent(CString("mouse-press"), &a));
    };
    auto releaseGlyph = [&](int32_t paragraph) {
        CAttrMap a;
        a.setDouble(CString("x"), 196.0);
        a.setDouble(CString("y"), lineY(v, paragraph) + 2.0);
        return takeAll(v->runEvent(CString("mouse-release"), &a));
    };
    EXPECT_EQ(click(v, lineY(v, 2)), "");
    ASSERT_EQ(v->wrapper->selectedParagraph, 2);
    EXPECT_EQ(pressGlyph(0), "");
    ASSERT_TRUE(v->isRemovePressed);
    EXPECT_EQ(releaseGlyph(0), "");
    ASSERT_EQ(paragraphs(v), (std::vector<std::string>{"B", "C"}));
    ASSERT_EQ(v->wrapper->selectedParagraph, 1);
    // No layout pass between the removal and the next press.
    EXPECT_EQ(pressGlyph(1), "");
    // The hover state must be right for the new positions even without a layout pass; if the
    // line's top were out of date, the press would miss the glyph and count as an ordinary click.
    EXPECT_TRUE(v->isOverRemoveGlyph);
    EXPECT_TRUE(v->isRemovePressed);
    EXPECT_EQ(releaseGlyph(1), "");
    EXPECT_EQ(paragraphs(v), std::vector<std::string>{"B"});
    EXPECT_EQ(v->wrapper->selectedParagraph, -1);
}

TEST_F(TextPointerTest, TheKeyboardIsAskedForOnlyWhenTheSettingIsOn) {
    struct Case {
        const char* setting;  // "show-virtual-keyboard", or none for no settings object
        const char* allowed;  // "is-virtual-keyboard-allowed"
        bool pending;
    };
    // Both switches must be on: the global setting and the view's own permission. A missing
    // settings object counts as off and is not an error.
    const Case cases[] = {
        {nullptr, "true", false}, {"false", "true", false}, {"true", "false", false}, {"true", "true", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " " + c.allowed);
        CObject* settings = nullptr;
        if (c.setting)
            settings = make(root->findChild(CString("ui")), "ui:global-settings", "global-settings",
                            {{"show-virtual-keyboard", c.setting}});
        CTextView* field = textView({{"title", "A"},
                                     {"is-read-only", "false"},
                                     {"is-focusable", "true"},
                                     {"is-virtual-keyboard-allowed", c.allowed}},
                                    "field");
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(takeAll(field->setKeyFocus(field->getFullName(), false)), "");
        EXPECT_TRUE(field->isFocused);
        // Focus only marks the keyboard as wanted; the flag is what the test can see without a
        // layout pass opening anything.
        EXPECT_EQ(field->isKeyboardPending, c.pending);
        // The blur closes the view's pop-up (none is open here).
        ASSERT_EQ(takeAll(field->setKeyFocus(CString(), false)), "");
        EXPECT_FALSE(field->isFocused);
        // Cleared before the view is destroyed, so the request does not outlive this case.
        field->isKeyboardPending = false;
        field->destroy();
        // The next case makes its own settings object under the same name, so this one must be
        // gone, and the first case must find none at all.
        if (settings) settings->destroy();
    }
}

}  // namespace
