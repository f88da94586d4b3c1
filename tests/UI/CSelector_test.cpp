// Selectors made from the description's templates: the button row of the
// selector base (titles, suffixes, commands, the active button, rebuilds),
// the frame-rate selector and its shared setting, the channel-group selector
// with its group selector, label and opposite selector, and the interface
// scale selector with its button, shared attributes and windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "FontTestUtil.h"
#include "UI/CControlArray.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorScale.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

// The fixture's SetUp loads these three descriptions under the root, in this order, before each
// test. The extern matters: a const array at namespace scope would otherwise have internal linkage
// and could not refer to a definition elsewhere.
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_selector_test[];

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;

// "test:scale-window": a window renderer that records "update-window-scale".
class CScaleWindow : public CWindowRendererBase {
public:
    // The window has no view tree, no screen area and no parent; the scale tests use its name, its
    // close state and its event.
    CView* getRootView() const override { return nullptr; }
    void getScreenFrame(double* l, double* t, double* w, double* h) const override { *l = *t = *w = *h = 0.0; }
    bool isEmbedded() const override { return false; }
    // SelectorScaleTest::windows sets the flag on "w2", and the expected journals there hold no
    // line for it.
    bool isCloseDone() const override { return closed; }
    // The handler adds one journal line with the short name and the mode, such as "w1 mode 1", so
    // a test can check both which windows were told and in what order. Returning nullptr means no
    // error.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        info->bindEventAttrs("update-window-scale", [](CObject* o, CAttrMap* a) -> CErrorTrace* {
            journal().push_back(utf8(o->getName()) + " mode " + std::to_string(a->getInt(CString("mode"))));
            return nullptr;
        });
    }
    bool closed = false;
};

// "test:recording-array": a control array that notes the results it gets.
class CRecordingArray : public CControlArray {
public:
    // The line is written before the base class acts, in the form "result index value internal",
    // such as "result 2 ;3 true". The call must still reach CControlArray, because a test reads
    // the title the array shows afterwards.
    CErrorTrace* onPopupResult(CAttrMap* a) override {
        journal().push_back("result " + utf8(a->getString(CString("index"))) + " " +
                            utf8(a->getString(CString("object-value-string"))) + " " +
                            utf8(a->getString(CString("is-internal"))));
        return CControlArray::onPopupResult(a);
    }
};

// Shared fixture for the selector tests. Value lists and shared attributes are made under "ui",
// where selectors find them by names such as "ui.titles", and the selectors themselves are made
// under the top view. Events are run directly on the objects, so the tests need no mouse input.
class SelectorTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        ensureViewTestSetup();
        fonttest::ensureTestFonts();
        // SetUp runs before each test, but the initialiser of a function-local static runs once
        // per process, so the class table is registered a single time.
        static bool registered = [] {
            // The recording array reuses the handlers of CControlArray, since it only overrides a
            // virtual method. The row of null pointers ends the table.
            static const CClassIdEntry table[] = {
                {"test:selector", createObjectOf<CSelector>, CSelector::registerHandlers},
                {"test:scale-window", createObjectOf<CScaleWindow>, CScaleWindow::registerHandlers},
                {"test:recording-array", createObjectOf<CRecordingArray>, CControlArray::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        // The classes are registered before this call, and the root that the descriptions are
        // loaded into is used right after it.
        UIViewTreeTest::SetUp();
        audiotest::loadDescription(root, tesk_desc_ui_controls);
        audiotest::loadDescription(root, tesk_desc_ui_views);
        audiotest::loadDescription(root, tesk_desc_selector_test);
        // The lookup follows the loads, and the journal is cleared last so that entries made
        // during set-up cannot count in a test.
        ui = root->findObject(CString("ui"));
        journal().clear();
    }

    // A manual value list under "ui" holding `items`.
    CValueList* list(const char* name, const std::vector<const char*>& items) {
        auto* l = dynamic_cast<CValueList*>(make(ui, "ui:value-list-manual", name));
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and
        // so cannot stand in a function that returns one. The null check below keeps the helper
        // from crashing, and the tests check the pointers they need.
        EXPECT_NE(l, nullptr);
        if (l) setItems(l, items);
        return l;
    }
    // Replaces the whole list. On a list that a selector already uses this also leads to a rebuild
    // of its buttons, which several tests rely on.
    static void setItems(CValueList* l, const std::vector<const char*>& items) {
        CStringArray a;
        for (const char* t : items) a.addC(t);
        EXPECT_EQ(takeAll(l->setItems(a)), "");
    }
    // The result is null both when the object could not be made and when it is not a CSelector, so
    // callers assert on it before use.
    CSelector* selector(const char* tag, const char* name, Attrs attrs) {
        return dynamic_cast<CSelector*>(make(top, tag, name, attrs));
    }
    // Runs the event with the attributes as text and returns the error text; an empty string means
    // the handler succeeded.
    static std::string fire(CObject* o, const char* event, Attrs attrs = {}) {
        CAttrMap map;
        for (const auto& a : attrs) map.setText(a.first, a.second);
        return takeAll(o->runEvent(CString(event), &map));
    }
    static std::string click(CObject* s, int index) {
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str() stays valid while fire copies the attributes and runs the event.
        return fire(s, "button-released", {{"index", std::to_string(index).c_str()}});
    }
    // Titles and active flags of the row: "G1* G2 G3" (* = active).
    static std::string row(CSelector* s) {
        // The flag is read from each button and not from getActiveIndex, so two active buttons, or
        // a flag that disagrees with the index, would show in the text.
        std::string out;
        for (int32_t i = 0; i < s->getButtonCount(); ++i) {
            CObject* b = s->getButton(i);
            if (i) out += " ";
            out += utf8(b->getAttrString("title"));
            if (b->getAttrBool(CString("is-active"))) out += "*";
        }
        return out;
    }
    // A shared attribute in the local store whose stored value starts as `value`.
    CSharedAttribute* shared(const char* name, const char* value) {
        auto* s = dynamic_cast<CSharedAttribute*>(
            make(ui, "core:shared-attribute", name,
                 {{"storage-type", "local"}, {"attribute", "value"}, {"data-name", name}, {"def-value", ""}}));
        EXPECT_NE(s, nullptr);
        if (s) s->setValue(CString(value));
        return s;
    }
    static std::string stored(CSharedAttribute* s) {
        // Reads the store itself and not the attribute object, so a test sees what was really
        // written. "none" is the fallback text, which sets a key without a value apart from an
        // empty value.
        return utf8(appDataReadString(s->getStore(), s->getKey(), "none"));
    }

    CObject* ui = nullptr;
};

// --- the selector base

TEST_F(SelectorTest, TitlesShowThePartBeforeTheLastSeparator) {
    // Without a separator in the title, or with an empty separator, the title and the suffix are
    // both the whole text. Otherwise the last separator splits: "A;B;2" gives "A;B" and "2". A
    // separator may have several characters and is dropped whole, so "x--y" gives "x" and "y".
    struct Case {
        const char* title;
        const char* separator;
        const char* shown;
        const char* suffix;
    };
    const Case cases[] = {
        {"G1;1", ";", "G1", "1"},        {"A;B;2", ";", "A;B", "2"}, {"abc", ";", "abc", "abc"},
        {"A;B;2", "", "A;B;2", "A;B;2"}, {"x--y", "--", "x", "y"},   {";", ";", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(CSelector::shownTitle(CString(c.title), CString(c.separator))), c.shown) << c.title;
        EXPECT_EQ(utf8(CSelector::titleSuffix(CString(c.title), CString(c.separator))), c.suffix) << c.title;
    }
}

TEST_F(SelectorTest, ButtonsComeFromTheTitleListOrTheCount) {
    CSelector* counted = selector("test:selector", "counted", {{"button-count", "3"}});
    ASSERT_NE(counted, nullptr);
    // With a count and no title list, each button gets the title "?".
    EXPECT_EQ(row(counted), "? ? ?");
    for (int i = 0; i < 3; ++i) {
        CObject* b = counted->findChild(CString(("button" + std::to_string(i)).c_str()));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(text(b, "real-title"), "?");
        EXPECT_EQ(text(b, "placement"), "left");
        EXPECT_EQ(text(b, "width"), "compact");
    }

    // The list wins over the count: two titles make two buttons although "button-count" asks for
    // five. The row shows "A;B", while "real-title" keeps the full "A;B;2", suffix included.
    list("titles", {"A;B;2", "abc"});
    CSelector* titled = selector(
        "test:selector", "titled",
        {{"button-title-list", "ui.titles"}, {"button-count", "5"}, {"separator-char", ";"}, {"button-height", "20"}});
    ASSERT_NE(titled, nullptr);
    EXPECT_EQ(row(titled), "A;B abc");
    EXPECT_EQ(text(titled->getButton(0), "real-title"), "A;B;2");
    EXPECT_EQ(text(titled->getButton(0), "height"), "20");
}

TEST_F(SelectorTest, EachButtonCarriesItsIndexAndSevenCommands) {
    CSelector* s = selector("test:selector", "s", {{"button-count", "2"}});
    ASSERT_NE(s, nullptr);
    // The second button is used because its index 1 cannot be mistaken for a default of 0.
    CObject* b = s->getButton(1);
    CObject* param = b->findObject(CString(".run-event-params.param"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(text(param, "attr"), "index");
    EXPECT_EQ(text(param, "value"), "1");
    // Each row holds the name of the command child, the event of the button that starts it, and
    // the event it runs on the selector.
    const char* expected[][3] = {
        {"cmd-release", "mouse-release", "button-released"},
        {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
        {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
        {"cmd-release-r", "mouse-release-r", "button-released-r"},
        {"cmd-enter", "mouse-enter", "button-enter"},
        {"cmd-exit", "mouse-exit", "button-exit"},
        {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
    };
    for (const auto& e : expected) {
        CObject* c = b->findChild(CString(e[0]));
        ASSERT_NE(c, nullptr) << e[0];
        EXPECT_EQ(text(c, "on-event"), e[1]);
        EXPECT_EQ(text(c, "run-event"), e[2]);
        // Target and parameters are given as full names, so the command finds the selector and the
        // button's own index entry from wherever it runs.
        EXPECT_EQ(text(c, "run-event-target"), utf8(s->getFullName()));
        EXPECT_EQ(text(c, "run-event-params"), utf8(b->getFullName()) + ".run-event-params");
        // Only the extra-button command passes on an attribute of the original event, as the
        // selector cannot know from the index which extra button it was.
        EXPECT_EQ(text(c, "run-event-forward-params"), std::string(e[0]) == "cmd-xbutton" ? "xbutton" : "");
    }
    // The release command reaches the selector with the button's index.
    auto* view = dynamic_cast<CView*>(b);
    ASSERT_NE(view, nullptr);
    // The map is empty on purpose: the index 1 seen below can then only come from the button's
    // "run-event-params".
    CAttrMap none;
    ASSERT_EQ(takeAll(view->runCommand(CString("mouse-release"), &none)), "");
    EXPECT_EQ(s->getActiveIndex(), 1);
}

TEST_F(SelectorTest, MissingButtonTemplateFailsTheBuild) {
    // The template name is checked when a button is made, so the count of 1 is needed to reach the
    // error.
    const std::string error =
        makeError(top, "test:selector", "s", {{"button-count", "1"}, {"button-tag", "test:no-such-button"}});
    EXPECT_NE(error.find("Run-time template 'test:no-such-button' does not exist."), std::string::npos) << error;
}

TEST_F(SelectorTest, AtMostOneButtonIsActive) {
    CSelector* s = selector("test:selector", "s", {{"button-count", "3"}, {"active-button", "1"}});
    ASSERT_NE(s, nullptr);
    // "active-button" given at creation already marks the button, without a click.
    EXPECT_EQ(row(s), "? ?* ?");
    ASSERT_EQ(click(s, 2), "");
    EXPECT_EQ(row(s), "? ? ?*");
    EXPECT_EQ(s->getActiveIndex(), 2);
    // A click on the active button, or with no whole index, changes nothing.
    ASSERT_EQ(click(s, 2), "");
    EXPECT_EQ(s->getActiveIndex(), 2);
    // The text "x" gives no index, and the active index then reads -1 instead of the 2 it had
    // before.
    ASSERT_EQ(fire(s, "button-released", {{"index", "x"}}), "");
    EXPECT_EQ(s->getActiveIndex(), -1);
    // An index outside the row leaves every button inactive.
    ASSERT_EQ(set(s, "active-button", "7"), "");
    EXPECT_EQ(row(s), "? ? ?");
    EXPECT_EQ(s->getActiveIndex(), -1);
}

TEST_F(SelectorTest, RebuildKeepsTheActiveButtonOnlyWhenItsSuffixStays) {
    // The list starts empty, so the selector is built with no buttons and the later rows come from
    // list changes alone.
    CValueList* titles = list("titles", {});
    CSelector* s = selector("test:selector", "s", {{"button-title-list", "ui.titles"}, {"separator-char", ";"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getButtonCount(), 0);

    // "values-changed" builds the row.
    setItems(titles, {"A;1", "B;2", "C;3"});
    EXPECT_EQ(row(s), "A B C");
    ASSERT_EQ(click(s, 1), "");
    // The same suffix at the active position: the button stays active.
    setItems(titles, {"X;1", "Y;2", "Z;3"});
    EXPECT_EQ(row(s), "X Y* Z");
    // Another suffix there: the first button, as a change not by the user.
    setItems(titles, {"X;1", "Q;9", "Z;3"});
    EXPECT_EQ(row(s), "X* Q Z");
    // The active index past the new row: no button to read, none activated.
    ASSERT_EQ(click(s, 2), "");
    setItems(titles, {"X;1"});
    EXPECT_EQ(row(s), "X");
}

// --- the frame-rate selector

class SelectorFPSTest : public SelectorTest {
protected:
    // The list and the setting must exist before a selector is made, since it refers to both by
    // name. The setting starts at "40" so that a test can tell an unwanted write from none.
    void SetUp() override {
        SelectorTest::SetUp();
        list("fps-values", {"20", "30", "40", "50", "60", "72"});
        fps = shared("fps-test", "40");
    }
    // This overload hides the inherited make functions by name; the using declaration after it
    // brings them back into the class.
    CSelectorFPS* make(const char* value) {
        return dynamic_cast<CSelectorFPS*>(selector("ui:selector-fps", "fps",
                                                    {{"button-title-list", "ui.fps-values"},
                                                     {"button-tag", "test:sel-button"},
                                                     {"shared-attribute", "ui.fps-test"},
                                                     {"value", value}}));
    }
    using SelectorTest::make;
    CSharedAttribute* fps = nullptr;
};

TEST_F(SelectorFPSTest, ValueActivatesTheButtonWithThatNumber) {
    // The number has to match a title exactly: 45 lies between two buttons and activates neither.
    const std::pair<const char*, const char*> cases[] = {
        {"40", "20 30 40* 50 60 72"},
        {"45", "20 30 40 50 60 72"},
        {"72", "20 30 40 50 60 72*"},
    };
    for (const auto& c : cases) {
        CSelectorFPS* s = make(c.first);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(row(s), c.second) << c.first;
        // The next pass makes a selector with the same name "fps", so the old one is removed
        // first.
        s->destroy();
    }
    // A later value moves the active button without writing the setting.
    CSelectorFPS* s = make("40");
    ASSERT_EQ(set(s, "value", "20"), "");
    EXPECT_EQ(row(s), "20* 30 40 50 60 72");
    EXPECT_EQ(stored(fps), "40");
}

TEST_F(SelectorFPSTest, ClickWritesTheTitleOnce) {
    CSelectorFPS* s = make("40");
    ASSERT_NE(s, nullptr);
    // Index 5 is the sixth title, "72", and the title text itself is what lands in the store.
    ASSERT_EQ(click(s, 5), "");
    EXPECT_EQ(stored(fps), "72");
    // Another write marks the store: a second click on "72" writes nothing.
    fps->setValue(CString("mark"));
    ASSERT_EQ(click(s, 5), "");
    EXPECT_EQ(stored(fps), "mark");
    // "active-button" set directly never writes.
    ASSERT_EQ(set(s, "active-button", "0"), "");
    EXPECT_EQ(stored(fps), "mark");
}

// --- the channel-group selector

class SelectorGroupTest : public SelectorTest {
protected:
    // Group indexes start at 0 but the numbers in the titles start at 1: "group-index" 1 stands
    // for the title "G2;2". The label is made before the selectors that name it as "^label".
    void SetUp() override {
        SelectorTest::SetUp();
        titles = list("titles", {"G1;1", "G2;2", "G3;3"});
        groups = dynamic_cast<CParamGroupSelector*>(make(ui, "ui:param-group-selector", "groupsel",
                                                         {{"group-index", "1"}, {"active-groups-list", "ui.titles"}}));
        ASSERT_NE(groups, nullptr);
        label = make(top, "ui:textview", "label", {{"font-name", "shared::font.test"}});
    }
    // An empty name for the opposite selector leaves it unset, which is enough for the tests
    // without a right-button gesture.
    CSelectorGroup* group(const char* name, const char* opposite = "") {
        return dynamic_cast<CSelectorGroup*>(selector("ui:selector-group", name,
                                                      {{"button-title-list", "ui.titles"},
                                                       {"separator-char", ";"},
                                                       {"button-tag", "test:sel-button"},
                                                       {"is-right-click-allowed", "true"},
                                                       {"group-selector", "ui.groupsel"},
                                                       {"group-label", "^label"},
                                                       {"group-selector-opposite", opposite}}));
    }
    CValueList* titles = nullptr;
    CParamGroupSelector* groups = nullptr;
    CObject* label = nullptr;
};

TEST_F(SelectorGroupTest, ActiveButtonMirrorsTheCurrentGroup) {
    CSelectorGroup* s = group("s");
    ASSERT_NE(s, nullptr);
    // No "active-button" is given; the mark comes from the group selector, whose index 1 is group
    // number 2.
    EXPECT_EQ(row(s), "G1 G2* G3");
    ASSERT_EQ(click(s, 2), "");
    EXPECT_EQ(groups->getSelectedIndex(), 2);
    EXPECT_EQ(row(s), "G1 G2 G3*");
    EXPECT_EQ(text(label, "title"), "Group");

    // "group-change" moves the button without writing back; a group without
    // a button changes nothing.
    ASSERT_EQ(fire(s, "group-change", {{"index", "0"}}), "");
    EXPECT_EQ(row(s), "G1* G2 G3");
    EXPECT_EQ(groups->getSelectedIndex(), 2);
    // Index 5 would need a title with the suffix 6, which the list lacks, so the former button
    // stays active.
    ASSERT_EQ(fire(s, "group-change", {{"index", "5"}}), "");
    EXPECT_EQ(row(s), "G1* G2 G3");
}

TEST_F(SelectorGroupTest, ButtonsFollowTheGroupList) {
    CSelectorGroup* s = group("s");
    ASSERT_NE(s, nullptr);
    // A title without a number is group number 0 and matches no group.
    setItems(titles, {"G1;1", "odd", "G3;3"});
    // "odd" has no separator, so its suffix is the word itself and gives no number. Zero is free
    // for this because index plus one is at least 1.
    EXPECT_EQ(s->buttonGroupNumber(1), 0);
    // Moves to the last button first, so that the return to index 0 is a real change in a row with
    // the odd title in it.
    ASSERT_EQ(fire(s, "group-change", {{"index", "2"}}), "");
    ASSERT_EQ(fire(s, "group-change", {{"index", "0"}}), "");
    EXPECT_EQ(row(s), "G1* odd G3");
    // An empty list: no buttons, and the label says so.
    setItems(titles, {});
    EXPECT_EQ(s->getButtonCount(), 0);
    EXPECT_EQ(s->getActiveIndex(), -1);
    EXPECT_EQ(text(label, "title"), "No groups");
}

TEST_F(SelectorGroupTest, RightGestureDrivesTheOppositeSelector) {
    // Both selectors share one group selector, so a choice made in one must also show in the
    // other.
    CSelectorGroup* other = group("other");
    CSelectorGroup* s = group("s", "^other");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(s, nullptr);
    // Reads the temporary pushed look on the opposite selector, which is separate from
    // "is-active".
    const auto pushed = [&](int i) { return other->getButton(i)->getAttrBool(CString("is-temp-pushed")); };
    std::vector<bool> seen;
    // One gesture over the button: the press pushes its counterpart, leaving it lifts it, entering
    // again pushes it once more, and the release lifts it and makes the choice. That gives true,
    // false, true, false.
    ASSERT_EQ(fire(s, "button-pressed-r", {{"index", "0"}}), "");
    seen.push_back(pushed(0));
    ASSERT_EQ(fire(s, "button-exit", {{"index", "0"}}), "");
    seen.push_back(pushed(0));
    ASSERT_EQ(fire(s, "button-enter", {{"index", "0"}}), "");
    seen.push_back(pushed(0));
    ASSERT_EQ(fire(s, "button-released-r", {{"index", "0"}}), "");
    seen.push_back(pushed(0));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(row(other), "G1* G2 G3");
    EXPECT_EQ(groups->getSelectedIndex(), 0);
    EXPECT_EQ(row(s), "G1* G2 G3");  // the group's "group-change"

    // Another button's enter does nothing; a button the opposite selector
    // lacks changes nothing there, pressed or released.
    ASSERT_EQ(fire(s, "button-pressed-r", {{"index", "4"}}), "");
    ASSERT_EQ(fire(s, "button-released-r", {{"index", "4"}}), "");
    EXPECT_EQ(row(other), "G1* G2 G3");
    EXPECT_EQ(groups->getSelectedIndex(), 0);
}

TEST_F(SelectorGroupTest, OppositeSelectorIsFollowedByName) {
    CSelectorGroup* s = group("s", "^other");
    ASSERT_NE(s, nullptr);
    {
        // This capture ends with its block, so its message cannot satisfy the second check further
        // down.
        CLogCapture log;
        // A name that finds nothing is logged with the selector's full name, and the event still
        // returns no error.
        ASSERT_EQ(fire(s, "button-pressed-r", {{"index", "1"}}), "");
        EXPECT_TRUE(log.contains("Opposite group selector not found: ^other // " + utf8(s->getFullName())));
    }
    // Found once it exists; gone again after it is destroyed.
    CSelectorGroup* other = group("other");
    // The same selector now finds the object made after it, so the name is looked up at the event
    // and not just at creation.
    ASSERT_EQ(fire(s, "button-pressed-r", {{"index", "1"}}), "");
    EXPECT_TRUE(other->getButton(1)->getAttrBool(CString("is-temp-pushed")));
    // Destroyed between press and release: the release must look the name up again, since a
    // pointer kept from the press would be stale.
    other->destroy();
    CLogCapture log;
    EXPECT_EQ(fire(s, "button-released-r", {{"index", "1"}}), "");
    EXPECT_TRUE(log.contains("Opposite group selector not found"));
}

// --- the minimal channel-group selector

class SelectorGroupMinimalTest : public SelectorTest {
protected:
    // The list skips number 3, so position and group index differ: "D;4" is at position 2 but
    // belongs to group index 3. Mixing up the two would show in the results.
    void SetUp() override {
        SelectorTest::SetUp();
        groups = list("groups", {"A;1", "B;2", "D;4"});
        channels = list("channels", {"L", "R"});
        selector = dynamic_cast<CParamGroupSelector*>(make(
            ui, "ui:param-group-selector", "groupsel", {{"group-index", "3"}, {"active-groups-list", "ui.groups"}}));
        ASSERT_NE(selector, nullptr);
    }
    CSelectorGroupMinimal* minimal(const char* hint = "Channels: %s") {
        // The value selector must exist first, because the minimal selector sends it the current
        // group while being built. The journal is cleared between the two steps, so what it holds
        // afterwards comes from the minimal selector.
        values = dynamic_cast<CControlArray*>(make(top, "test:recording-array", "values",
                                                   {{"object-tag", "test:array-item"},
                                                    {"object-count", "1"},
                                                    {"is-attr-mode", "true"},
                                                    {"object-value-list", "ui.groups"},
                                                    {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                                    {"unknown-value-char", "?"},
                                                    {"value-separator-char", ";"}}));
        EXPECT_NE(values, nullptr);
        journal().clear();
        return dynamic_cast<CSelectorGroupMinimal*>(make(top, "ui:selector-group-minimal2", "minimal",
                                                         {{"audio-channel-list", "ui.channels"},
                                                          {"audio-group-list", "ui.groups"},
                                                          {"group-selector", "ui.groupsel"},
                                                          {"value-selector", "^values"},
                                                          {"hint", hint}}));
    }
    CValueList* groups = nullptr;
    CValueList* channels = nullptr;
    // This member hides the inherited selector() helper, so the fixture builds its objects with
    // make.
    CParamGroupSelector* selector = nullptr;
    CControlArray* values = nullptr;
};

TEST_F(SelectorGroupMinimalTest, CurrentGroupIsShownOnceInTheValueSelector) {
    CSelectorGroupMinimal* m = minimal();
    ASSERT_NE(m, nullptr);
    // Group index 3 is number 4, found in "D;4" at position 2. The result carries that position
    // and then ";3", the separator with the index counted from 0. It is marked internal because no
    // user chose it.
    EXPECT_EQ(journal(), (Lines{"result 2 ;3 true"}));
    EXPECT_EQ(text(values->getObject(0), "object-value-title"), "D");
    // Unchanged: nothing is sent again.
    ASSERT_EQ(fire(m, "update"), "");
    EXPECT_EQ(journal().size(), 1u);
    // A group no item carries: position 0.
    journal().clear();
    // Index 7 would need the suffix 8, which no item has, so position 0 is sent along with the
    // real index ";7". With false as the second argument the group selector keeps its index 3.
    ASSERT_EQ(takeAll(m->setGroup(7, false)), "");
    EXPECT_EQ(journal(), (Lines{"result 0 ;7 true"}));
    EXPECT_EQ(selector->getSelectedIndex(), 3);
}

TEST_F(SelectorGroupMinimalTest, UserChoiceMakesTheGroupCurrent) {
    CSelectorGroupMinimal* m = minimal();
    ASSERT_NE(m, nullptr);
    journal().clear();
    // "B;2" is group number 2 and so index 1. The change comes back to the value selector as one
    // internal result, ";1" at position 1.
    ASSERT_EQ(fire(m, "popup-result", {{"object-value-string", "B;2"}, {"is-internal", "false"}}), "");
    EXPECT_EQ(selector->getSelectedIndex(), 1);
    EXPECT_EQ(journal(), (Lines{"result 1 ;1 true"}));
    // An internal result does not write the group.
    ASSERT_EQ(fire(m, "popup-result", {{"object-value-string", "A;1"}, {"is-internal", "true"}}), "");
    EXPECT_EQ(selector->getSelectedIndex(), 1);
}

TEST_F(SelectorGroupMinimalTest, HintListsTheChannels) {
    struct Case {
        const char* hint;
        std::vector<const char*> channels;
        const char* shown;
    };
    // Each "%s" is replaced by the names joined with ", ", or by "N/A" when there are none. The
    // channel "a%s" shows that inserted text is not searched again: its own "%s" stays as it is.
    const Case cases[] = {
        {"Channels: %s", {"L", "R"}, "Channels: L, R"},
        {"%s and %s", {}, "N/A and N/A"},
        {"[%s]", {"a%s", "b"}, "[a%s, b]"},
        {"none", {"L"}, "none"},
    };
    for (const Case& c : cases) {
        setItems(channels, c.channels);
        CSelectorGroupMinimal* m = minimal(c.hint);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(text(m, "hint"), c.shown) << c.hint;
        // Both objects are removed because the next pass makes new ones with the same names.
        m->destroy();
        values->destroy();
    }
    // A new channel list refreshes the hint.
    CSelectorGroupMinimal* m = minimal();
    setItems(channels, {"C"});
    EXPECT_EQ(text(m, "hint"), "Channels: C");
}

TEST_F(SelectorGroupMinimalTest, MissingValueSelectorIsReported) {
    // "value-selector" is left out while the other two names are given, so the build fails on that
    // attribute.
    const std::string error = makeError(top, "ui:selector-group-minimal2", "minimal",
                                        {{"audio-group-list", "ui.groups"}, {"group-selector", "ui.groupsel"}});
    EXPECT_NE(error.find("Object name attribute 'value-selector' cannot be empty."), std::string::npos) << error;
}

// --- the interface scale selector

class SelectorScaleTest : public SelectorTest {
protected:
    // Both settings start at "1.0". The tests read back the first one; the second has to exist for
    // a choice to take effect.
    void SetUp() override {
        SelectorTest::SetUp();
        scale = shared("scale-test", "1.0");
        shared("scale2-test", "1.0");
    }
    CSelectorScale* make(const char* value, const char* shared2 = "ui.scale2-test") {
        // The overload above hides the inherited make, hence the qualified calls in this fixture.
        auto* s = dynamic_cast<CSelectorScale*>(SelectorTest::make(top, "ui:selector-scale", "scale",
                                                                   {{"dropdown-button-path", ".button"},
                                                                    {"shared-attribute", "ui.scale-test"},
                                                                    {"shared-attribute2", shared2}}));
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        // The button and the title list are children of the selector, so they can only be made
        // after it. The scale is set last, when there is a button to show it.
        button = dynamic_cast<CButton*>(SelectorTest::make(s, "test:sel-button", "button"));
        CValueList* titles =
            dynamic_cast<CValueList*>(SelectorTest::make(s, "ui:value-list-manual", "ui-scale-titles"));
        setItems(titles, {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"});
        EXPECT_EQ(set(s, "scale", value), "");
        return s;
    }
    // Two open windows and a closed one.
    void windows() {
        // The windows are registered by full name in the top view's shared data, in this order,
        // which is also the order of the expected notes.
        for (const char* name : {"w1", "w2", "w3"}) {
            auto* w = static_cast<CScaleWindow*>(SelectorTest::make(root, "test:scale-window", name));
            w->closed = std::string(name) == "w2";
            top->windowSharedData->windowRendererNames.add(w->getFullName());
        }
    }
    CSharedAttribute* scale = nullptr;
    CButton* button = nullptr;
};

TEST_F(SelectorScaleTest, ButtonShowsThePercentageAndItsItem) {
    struct Case {
        const char* scale;
        const char* title;
        int selected;
    };
    // The order of the rows matters: 1.3 and 0.005 match no title and keep the item 4 left by
    // 1.25. The percentage is rounded, so 0.005, half a percent, shows as "1%".
    const Case cases[] = {
        // No item matches: "selected-item" keeps its value.
        {"1.25", "125%", 4}, {"1.3", "130%", 4}, {"0.005", "1%", 4}, {"0.8", "80%", 0}, {"1.75", "175%", 6},
    };
    CSelectorScale* s = make("1.0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text(button, "title"), "100%");
    EXPECT_EQ(button->getAttrInt(CString("selected-item")), 2);
    for (const Case& c : cases) {
        ASSERT_EQ(set(s, "scale", c.scale), "");
        EXPECT_EQ(text(button, "title"), c.title) << c.scale;
        EXPECT_EQ(button->getAttrInt(CString("selected-item")), c.selected) << c.scale;
    }
}

TEST_F(SelectorScaleTest, ChoiceIsWrittenBetweenTheWindowNotes) {
    CSelectorScale* s = make("1.0");
    ASSERT_NE(s, nullptr);
    windows();
    journal().clear();
    // The suffix 1.5 is the new scale, stored with four decimals. The open windows get mode 1
    // before the write and mode 2 after it; the closed "w2" gets neither.
    ASSERT_EQ(fire(s, "select-scale", {{"index", "5"}, {"text", "150%;1.5"}}), "");
    EXPECT_EQ(stored(scale), "1.5000");
    EXPECT_EQ(journal(), (Lines{"w1 mode 1", "w3 mode 1", "w1 mode 2", "w3 mode 2"}));

    // With a visual scale on the root no window is told.
    ASSERT_EQ(takeAll(root->setAttrInt(CString("VisualScale"), 2, true)), "");
    journal().clear();
    // No index is sent here, so the scale is taken from the text alone.
    ASSERT_EQ(fire(s, "select-scale", {{"text", "80%;0.8"}}), "");
    EXPECT_EQ(stored(scale), "0.8000");
    EXPECT_TRUE(journal().empty());

    // "scale-usesr" writes the current scale again.
    ASSERT_EQ(set(s, "scale", "1.25"), "");
    // The store still holds 0.8000 from the choice above. Setting this attribute, even to "false",
    // is what writes the 1.25.
    ASSERT_EQ(set(s, "scale-usesr", "false"), "");
    EXPECT_EQ(stored(scale), "1.2500");
}

TEST_F(SelectorScaleTest, BadChoicesChangeNothing) {
    CSelectorScale* s = make("1.0");
    ASSERT_NE(s, nullptr);
    windows();
    journal().clear();
    // The texts cover a missing separator, one separator too many, an empty text, and suffixes
    // that are zero, negative, not a number or infinite.
    for (const char* t : {"150%", "1;1.5;2", "", "0%;0", "x;abc", "-1;-1", "n;nan", "i;inf"}) {
        ASSERT_EQ(fire(s, "select-scale", {{"text", t}}), "") << t;
        // A write would leave four decimals, "1.0000", so the unchanged "1.0" proves that not even
        // the same scale was written.
        EXPECT_EQ(stored(scale), "1.0") << t;
    }
    // The text is checked before the first note, so no window is told of a change that does not
    // come.
    EXPECT_TRUE(journal().empty());
}

TEST_F(SelectorScaleTest, MissingSecondSharedAttributeLeavesChoicesWithoutEffect) {
    // The name leads to no object. The selector is still made, and a valid choice returns no error
    // but leaves the store alone.
    CSelectorScale* s = make("1.0", "ui.nothing");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(fire(s, "select-scale", {{"text", "150%;1.5"}}), "");
    EXPECT_EQ(stored(scale), "1.0");
}

TEST_F(SelectorScaleTest, HandlerErrorsNameTheHeader) {
    CSelectorScale* s = make("1.0");
    ASSERT_NE(s, nullptr);
    // A window name that names no window renderer fails the note.
    top->windowSharedData->windowRendererNames.add(CString("ui.no-window"));
    // The note with mode 1 goes out before the write, so its failure ends the handler early and
    // the store keeps "1.0".
    const std::string error = fire(s, "select-scale", {{"text", "150%;1.5"}});
    EXPECT_NE(error.find("CSelectorScale.h"), std::string::npos) << error;
    EXPECT_EQ(stored(scale), "1.0");
}

}  // namespace
