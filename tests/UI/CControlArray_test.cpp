// Control arrays against a real parameter interface: the object count from
// the attribute, the count parameter and the title list; the value titles
// and "error" looks from the values parameter and the value list; pop-up
// choices as one undo step (with unique values); the default toggle;
// attribute mode and the disabled state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SharedDescription.h"
#include "ParamGroupTestUtil.h"
#include "UI/CControlArray.h"
#include "UI/CView.h"

// Declared at global scope because a declaration inside the unnamed namespace below would name a
// different object with internal linkage, and the link would fail.
extern const unsigned char tesk_desc_ui_controls[];
extern const unsigned char tesk_desc_ui_views[];
extern const unsigned char tesk_desc_array_test[];

using namespace grouptest;

namespace {

// Puts a small view tree on top of the group fixture's parameters. The tests change values from
// the audio side with setAudio or from the array's side with events, then look at the objects and
// at the audio values.
class ControlArrayTest : public GroupFixture {
protected:
    // The descriptions are loaded before the objects that use their types, such as "test:array",
    // are made. The shared data object is added just when the base set-up has not already made
    // one.
    void SetUp() override {
        GroupFixture::SetUp();
        audiotest::loadDescription(editorRoot, tesk_desc_ui_controls);
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        audiotest::loadDescription(editorRoot, tesk_desc_array_test);
        if (!ui->findChild("window-shared-data")) makeChild(ui, "ui:window-shared-data", "window-shared-data");
        viewtest::makeTestPalette(ui);
        top = makeChild(ui, "ui:view", "main", {{"is-root-view", "true"}});
        // Items map to the number after ";".
        auto* values =
            static_cast<CValueList*>(makeChild(ui, "ui:value-list-manual", "values", {{"separator-char", ";"}}));
        // A list item has two numbers: its position, used by "object-value" and by pop-up results,
        // and the number after the separator, which is the parameter value. "Fifty;50" is position
        // 3 and value 50.
        CStringArray items;
        for (const char* t : {"Ten;10", "Twenty;20", "Thirty;30", "Fifty;50"}) items.addC(t);
        EXPECT_EQ(takeAll(values->setItems(items)), "");
    }
    // An array "main.<name>" of "test:array-item" objects; "values" gives
    // it "ui-param-values" on the band bridge, "count" "ui-param-count" on
    // the look bridge (both registered after its set-up).
    CControlArray* array(const char* name, Attrs attrs, const char* params = "values") {
        // The array is created before its parameter child, so a test sees the state after the
        // child was attached. With params "" neither child is added, and the array depends on its
        // attributes alone. Null is returned when the object is not a CControlArray, and the tests
        // assert on that.
        auto* a = dynamic_cast<CControlArray*>(makeChild(top, "test:array", name, attrs));
        if (!a) return nullptr;
        if (std::string(params) == "values")
            makeChild(a, "ui:ui-param", "ui-param-values", {{"bridge", "ui.band-bridge"}});
        if (std::string(params) == "count")
            makeChild(a, "ui:ui-param", "ui-param-count", {{"bridge", "ui.look-bridge"}});
        return a;
    }
    // "title[!]" per object, "!" where the face shows "error".
    static std::string titles(CControlArray* a) {
        // The separator goes in front of every object but the first, so empty titles still leave
        // their spaces: three empty titles with an error on the middle one read " ! ".
        std::string out;
        for (int32_t i = 0; i < a->getObjectCount(); ++i) {
            CView* object = a->getObject(i);
            auto* face = dynamic_cast<CView*>(object->findChild("face"));
            if (i) out += " ";
            out += utf8(object->getAttrString("object-value-title"));
            if (face && face->isStateActive(CString("error"))) out += "!";
        }
        return out;
    }
    // Sends the event a pop-up list would cause. source is the path of the object the choice is
    // for, and index is the position in the value list, as text. The result is the error text,
    // empty on success.
    static std::string popup(CControlArray* a, const char* source, const char* index, bool combine) {
        CAttrMap m;
        m.setString("source", source);
        m.setString("index", index);
        // Left out altogether when combine is false, so that the event's default is tested rather
        // than an explicit "false".
        if (combine) m.setString("combine-changes", "true");
        return takeAll(a->runEvent(CString("popup-result"), &m));
    }
    // Here the object is named by its index in the array, not by a path as in popup().
    static std::string toggle(CControlArray* a, const char* index) {
        CAttrMap m;
        m.setString("object-index", index);
        return takeAll(a->runEvent(CString("toggle-default-value"), &m));
    }
    CObject* top = nullptr;
};

// The empty attribute is passed at creation, and the creation itself has to report the error.
TEST_F(ControlArrayTest, ObjectTagIsRequired) {
    CAttrMap attrs;
    attrs.setString("object-tag", "");
    CObject* o = nullptr;
    const std::string error = takeAll(top->createChild(&o, CString("test:array"), CString("bad"), true, &attrs));
    EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;
}

// Negative counts give an empty array, as 0 does. The arrays stay alive side by side under "main",
// which is why the names a0 to a3 are numbered.
TEST_F(ControlArrayTest, CountComesFromTheAttribute) {
    const std::pair<const char*, int> cases[] = {{"-1", 0}, {"0", 0}, {"3", 3}, {"-5", 0}};
    int n = 0;
    for (const auto& c : cases) {
        CControlArray* a = array(("a" + std::to_string(n++)).c_str(), {{"object-count", c.first}}, "");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->getObjectCount(), c.second) << c.first;
        for (int32_t i = 0; i < a->getObjectCount(); ++i) {
            EXPECT_EQ(utf8(a->getObject(i)->getName()), "object" + std::to_string(i));
            // The names count from 0 and this attribute from 1. Without a title list the title is
            // the placeholder "?".
            EXPECT_EQ(a->getObject(i)->getAttrInt("object-index-incr"), i + 1);
            EXPECT_EQ(utf8(a->getObject(i)->getAttrString("object-title")), "?");
        }
    }
}

// The array follows its parameter in both directions by adding or removing objects at the end. The
// pointer of object 0 is compared to show that the existing objects are kept and not built anew.
TEST_F(ControlArrayTest, CountParameterGrowsAndShrinksTheTail) {
    // "look" starts at 2.
    CControlArray* a = array("a", {}, "count");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getObjectCount(), 2);
    CView* first = a->getObject(0);
    setAudio("look-bridge", 0, 0, 4.0);
    ASSERT_EQ(a->getObjectCount(), 4);
    EXPECT_EQ(a->getObject(0), first);
    EXPECT_EQ(utf8(a->getObject(3)->getName()), "object3");

    setAudio("look-bridge", 0, 0, 1.0);
    ASSERT_EQ(a->getObjectCount(), 1);
    // The removed object must also be gone from the tree, not just left out of the count.
    EXPECT_EQ(top->findObject(CString(".a.object1")), nullptr);
    EXPECT_EQ(a->getObject(0), first);
}

// The title list takes precedence over the attribute: two names give two objects although
// "object-count" says 5.
TEST_F(ControlArrayTest, TitleListGivesCountAndTitles) {
    CValueList* names = manualList("names", {"L", "R"});
    CControlArray* a = array("a", {{"object-title-list", "ui.names"}, {"object-count", "5"}}, "");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getObjectCount(), 2);
    EXPECT_EQ(utf8(a->getObject(1)->getAttrString("object-title")), "R");
    CStringArray three;
    for (const char* t : {"A", "B", "C"}) three.addC(t);
    // Replacing the items of a list in use has to add the third object and also give the existing
    // ones their new titles.
    ASSERT_EQ(takeAll(names->setItems(three)), "");
    drain();
    ASSERT_EQ(a->getObjectCount(), 3);
    EXPECT_EQ(utf8(a->getObject(0)->getAttrString("object-title")), "A");
    EXPECT_EQ(utf8(a->getObject(2)->getAttrString("object-title")), "C");
}

// The band parameter starts at 10, 20 and 30 for elements 0 to 2, which the list turns into the
// first three titles. 55 matches no item, so the title becomes "?".
TEST_F(ControlArrayTest, ValuesShowTheirTitleOrThePlaceholder) {
    CControlArray* a = array("a", {{"object-count", "3"}, {"object-value-list", "ui.values"}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(titles(a), "Ten Twenty Thirty");
    EXPECT_EQ(a->getObject(2)->getAttrInt("object-value"), 2);
    // A value outside the list: the placeholder and the "error" look.
    setAudio("band-bridge", 0, 1, 55.0);
    EXPECT_EQ(titles(a), "Ten ?! Thirty");
    // -1 marks a value that has no position in the list. The parameter itself is not corrected.
    EXPECT_EQ(a->getObject(1)->getAttrInt("object-value"), -1);
    setAudio("band-bridge", 0, 1, 50.0);
    EXPECT_EQ(titles(a), "Ten Fifty Thirty");

    // Disabled: empty titles, looks untouched; enabled again: back.
    setAudio("band-bridge", 0, 1, 55.0);
    ASSERT_EQ(set(a, "is-disabled", "true"), "");
    // Disabling empties the titles but leaves the "error" look of object 1 in place, hence the
    // lone "!" between two spaces.
    EXPECT_EQ(titles(a), " ! ");
    ASSERT_EQ(set(a, "is-disabled", "false"), "");
    EXPECT_EQ(titles(a), "Ten ?! Thirty");
}

// The choice is a list position that is written as the mapped number: position 3 stores 50,
// position 1 stores 20.
TEST_F(ControlArrayTest, PopupChoiceWritesOneUndoStep) {
    CControlArray* a = array("a", {{"object-count", "3"}, {"object-value-list", "ui.values"}});
    ASSERT_NE(a, nullptr);
    for (bool combine : {false, true}) {
        SCOPED_TRACE(combine);
        // Taken anew in each round. The second round starts from the 50 that the first one wrote,
        // so both rounds really change the value.
        const size_t steps = history().size();
        ASSERT_EQ(popup(a, ".object2", combine ? "1" : "3", combine), "");
        drain();
        EXPECT_DOUBLE_EQ(audioValue("band", 0, 2), combine ? 20.0 : 50.0);
        EXPECT_EQ(history().size(), steps + 1);
    }
}

// Choosing a value that another object holds causes two writes, one to the chosen object and one
// to the former holder. The holder gets 0, which no list item maps to. Object 1 has a different
// value and keeps its 20, and both writes are undone together.
TEST_F(ControlArrayTest, UniqueValuesTakeTheValueFromTheOthers) {
    CControlArray* a =
        array("a", {{"object-count", "3"}, {"object-value-list", "ui.values"}, {"is-unique-values-only", "true"}});
    ASSERT_NE(a, nullptr);
    const size_t steps = history().size();
    // Object 2 takes "Ten", which object 0 holds: object 0 gets 0.
    ASSERT_EQ(popup(a, ".object2", "0", true), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 2), 10.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1), 20.0);
    EXPECT_EQ(history().size(), steps + 1);
}

// Both views lie outside the array and carry an index beyond its range of 0..2, one below and one
// above. The events must end without an error, a changed value or an undo step.
TEST_F(ControlArrayTest, ResultForNoObjectDoesNothing) {
    CControlArray* a = array("a", {{"object-count", "3"}, {"object-value-list", "ui.values"}});
    ASSERT_NE(a, nullptr);
    makeChild(top, "ui:view", "stranger", {{"object-index", "-1"}});
    makeChild(top, "ui:view", "far", {{"object-index", "7"}});
    const size_t steps = history().size();
    for (const char* source : {"^stranger", "^far"}) {
        ASSERT_EQ(popup(a, source, "3", false), "") << source;
        // The second character tells the two sources apart, so that the toggle gets the same index
        // as the view: -1 for "^stranger" and 7 for "^far".
        ASSERT_EQ(toggle(a, source[1] == 's' ? "-1" : "7"), "") << source;
    }
    drain();
    EXPECT_EQ(history().size(), steps);
    for (int e = 0; e < 3; ++e) EXPECT_DOUBLE_EQ(audioValue("band", 0, e), 10.0 * (e + 1));
}

// Element 1 has the default 20. Toggling away from 55 remembers it and writes the default, and
// toggling again brings 55 back, although 55 is not in the value list.
TEST_F(ControlArrayTest, ToggleSwapsDefaultAndLastValue) {
    CControlArray* a = array("a", {{"object-count", "3"}, {"object-value-list", "ui.values"}});
    ASSERT_NE(a, nullptr);
    // At the default with nothing remembered: nothing changes.
    ASSERT_EQ(toggle(a, "1"), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1), 20.0);
    setAudio("band-bridge", 0, 1, 55.0);
    ASSERT_EQ(toggle(a, "1"), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1), 20.0);
    ASSERT_EQ(toggle(a, "1"), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1), 55.0);
}

// No parameter is attached here: the array's own "object-value" attribute holds a single list
// position that its objects share. The items carry no mapped numbers. "Twenty" is shown as "T"
// because the separator is "w", while "Thirty" and "Fifty" contain none and are shown in full.
TEST_F(ControlArrayTest, AttributeModeShowsOneValueForAll) {
    manualList("plain", {"Ten", "Twenty", "Thirty", "Fifty"});
    CControlArray* a = array("a",
                             {{"object-count", "2"},
                              {"object-value-list", "ui.plain"},
                              {"is-attr-mode", "true"},
                              {"object-value", "1"},
                              {"value-separator-char", "w"}},
                             "");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(set(a, "object-value", "1"), "");
    ASSERT_EQ(takeAll(a->updateObjectValues()), "");
    // "Twenty" cut before its last "w".
    EXPECT_EQ(titles(a), "T T");
    ASSERT_EQ(popup(a, ".object0", "2", false), "");
    // The choice was made on object 0, but it is written to the array's attribute, so both objects
    // change.
    EXPECT_EQ(a->getAttrInt("object-value"), 2);
    EXPECT_EQ(titles(a), "Thirty Thirty");
    CAttrMap m;
    // This event picks the item by its text instead of its position, and the result again applies
    // to both objects.
    m.setString("string", "Fifty");
    ASSERT_EQ(takeAll(a->runEvent(CString("set-object-value-by-string"), &m)), "");
    EXPECT_EQ(titles(a), "Fifty Fifty");
}

}  // namespace
