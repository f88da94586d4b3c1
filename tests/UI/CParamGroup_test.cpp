// The parameter-group selector (the current group kept among the listed
// ones, from its parameter or its stored index, and its announcements) and
// the group controllers (whole-group copies and resets as one undo step),
// against a real parameter interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParamGroupTestUtil.h"
#include "UI/CParamGroupSelector.h"
#include "UI/Controls/CParamGroupController.h"
#include "support/LogCapture.h"

using namespace grouptest;

namespace {

// Holds the builders the tests share. Groups are counted from 0 in the "group-index" attribute,
// the selected index and the group argument of `setAudio`, but from 1 in item texts: "Rear;2" is
// group 1. Builders check for an empty error text and hand back the typed object.
class ParamGroupTest : public GroupFixture {
protected:
    // A selector "ui.<name>" on the list "ui.<list>" (none when empty),
    // followed by the recorder from its start; `bridged` gives it the group
    // parameter on "ui.groupsel-bridge".
    CParamGroupSelector* selector(const char* name, const char* groupIndex, const char* list, bool bridged = false) {
        // Following starts before the object exists, so the announcements made during its set-up
        // are recorded too.
        rec->follow((std::string("ui.") + name).c_str());
        AttrList attrs = {{"interface-client", "ui.interface-client"}};
        // An empty `groupIndex` leaves the attribute out altogether, which is how the "never
        // given" case is made.
        if (*groupIndex) attrs.push_back({"group-index", groupIndex});
        // Declared outside the `if` because the attribute refers to its characters by `c_str()`;
        // the string has to live until `build` has returned.
        const std::string listPath = std::string("ui.") + list;
        if (*list) attrs.push_back({"active-groups-list", listPath.c_str()});
        CObject* o = nullptr;
        const std::string error = build(ui, "ui:param-group-selector", name, attrs, &o, [&](CObject* sel) {
            if (bridged) makeChild(sel, "ui:ui-param", "ui-param-group", {{"bridge", "ui.groupsel-bridge"}});
        });
        EXPECT_EQ(error, "");
        // Gives null when nothing was built or the object has another type, so a failed build
        // shows up in the caller as a null selector.
        return dynamic_cast<CParamGroupSelector*>(o);
    }
    // A controller "ui.<name>" on "ui.groupsel" whose children name the
    // bridges `bridges` (a leading "^" names a controller instead).
    CParamGroupController* controller(const char* name, const char* title, const Lines& bridges,
                                      const char* selectorPath = "ui.groupsel") {
        CObject* o = nullptr;
        const std::string error =
            build(ui, "ui:param-group-controller", name,
                  {{"group-selector", selectorPath}, {"interface-client", "ui.interface-client"}, {"title", title}}, &o,
                  [&](CObject* c) {
                      // Numbers the children item0, item1 and so on, so that two references under
                      // one controller never share a name.
                      int n = 0;
                      for (const std::string& b : bridges) {
                          // The caret is this helper's own mark. It is cut off the path and turns
                          // the child's attribute from "bridge" into "object".
                          const bool other = b[0] == '^';
                          const std::string path = other ? b.substr(1) : b;
                          makeChild(c, "core:object", ("item" + std::to_string(n++)).c_str(),
                                    {{other ? "object" : "bridge", path.c_str()}});
                      }
                  });
        EXPECT_EQ(error, "");
        return dynamic_cast<CParamGroupController*>(o);
    }
    // Runs the copy command and returns its error text. A null `text` leaves the attribute out,
    // which is a different input from an empty one. An empty result does not prove that anything
    // was copied, since ignored commands return it too; callers check the history as well.
    static std::string copyFrom(CObject* c, const char* text) {
        CAttrMap a;
        if (text) a.setString("text", text);
        return takeAll(c->runEvent(CString("copy-group-from"), &a));
    }
    // Lists the controller's bridges in their stored order, with "-" for a null entry, so a test
    // can see both that an unresolved reference is kept and at which place.
    static Lines bridgeNames(CParamGroupController* c) {
        Lines out;
        for (int32_t i = 0; i < c->getBridgeCount(); ++i)
            out.push_back(c->getBridge(i) ? utf8(c->getBridge(i)->getName()) : "-");
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Selector

TEST_F(ParamGroupTest, TheStoredGroupIsKeptAmongTheListedOnes) {
    struct Case {
        const char* what;
        const char* stored;
        Lines items;
        int32_t selected;
    };
    // The stored value counts from 0 and the item numbers from 1. In the first case stored 2 means
    // "Wide;3", which is not listed, so "Front;1" wins and gives 0. With "a;b;2" the text after
    // the last separator is 2, hence index 1.
    const Case cases[] = {
        {"an unlisted group gives the first listed", "2", {"Front;1", "Rear;2"}, 0},
        {"a listed group stays", "1", {"Front;1", "Rear;2"}, 1},
        {"an empty list leaves the stored group", "2", {}, 2},
        {"an item without separator names group 0", "1", {"---", "Rear;2"}, 1},
        {"...and is the first listed", "3", {"---", "Rear;2"}, 0},
        {"0 and no number are skipped", "1", {"x;0", "y;abc", "Wide;3"}, 2},
        {"nothing listed but skipped items gives 0", "2", {"x;0"}, 0},
        {"the group number follows the last separator", "1", {"a;b;2"}, 1},
        {"never given counts as 0", "", {"Front;1", "Rear;2"}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `n` is raised in the second initializer, after the list name has used it, so both names
        // of a case carry the same number (list0 with sel0). Fresh names keep the cases apart, as
        // nothing is destroyed between them.
        const std::string list = "list" + std::to_string(n), name = "sel" + std::to_string(n++);
        manualList(list.c_str(), c.items);
        // Drops whatever was recorded up to here, so that the check below sees the new selector's
        // announcements alone.
        rec->take();
        CParamGroupSelector* s = selector(name.c_str(), c.stored, list.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getSelectedIndex(), c.selected);
        // One announcement, before the selector is ready.
        EXPECT_EQ(rec->take(), (Lines{"group-change " + std::to_string(c.selected), "group-selector-ready"}));
    }
}

TEST_F(ParamGroupTest, ANegativeStoredGroupIsNotValidatedNorAnnouncedAtStart) {
    manualList("groups", {"Front;1", "Rear;2"});
    rec->take();
    CParamGroupSelector* s = selector("groupsel-alt", "-1", "groups");
    // -1 stays although the list names groups 0 and 1; an unlisted positive index would have been
    // replaced by the first listed one.
    EXPECT_EQ(s->getSelectedIndex(), -1);
    EXPECT_EQ(rec->take(), (Lines{"group-selector-ready"}));
}

TEST_F(ParamGroupTest, TheSelectorAnnouncesEveryRealChange) {
    CValueList* groups = manualList("groups", {"Front;1", "Rear;2", "Wide;3"});
    CParamGroupSelector* s = selector("groupsel", "0", "groups");
    rec->take();
    ASSERT_EQ(set(s, "group-index", "2"), "");
    // The second, equal write must add nothing: one "group-change 2" is expected for the two.
    ASSERT_EQ(set(s, "group-index", "2"), "");
    EXPECT_EQ(rec->take(), (Lines{"group-change 2"}));
    ASSERT_EQ(takeAll(s->setSelectedIndex(2)), "");
    EXPECT_EQ(rec->take(), Lines{});
    // The list change below relies on this stored 2: it falls out of the list and later comes
    // back.
    EXPECT_EQ(s->getStoredIndex(), 2);

    // The list loses the group: the first listed one is announced.
    CStringArray items;
    items.add(CString("Rear;2"));
    // The list is now "Rear;2" alone, so stored group 2 is unlisted and the selection falls back
    // to index 1.
    ASSERT_EQ(takeAll(groups->setItems(items)), "");
    EXPECT_EQ(rec->take(), (Lines{"group-change 1"}));
    // The group returns: the stored one is current again.
    items.add(CString("Wide;3"));
    // `items` still holds "Rear;2", so the list is now Rear, Wide. The selection goes to 2 rather
    // than staying at the first listed 1, which shows that the fallback did not overwrite the
    // stored index.
    ASSERT_EQ(takeAll(groups->setItems(items)), "");
    EXPECT_EQ(rec->take(), (Lines{"group-change 2"}));
    // A new group count makes no change here.
    reportLayout();
    EXPECT_EQ(rec->take(), Lines{});
}

TEST_F(ParamGroupTest, TheGroupParameterRulesWhenItIsThere) {
    manualList("groups", {"Front;1", "Rear;2", "Wide;3"});
    CParamGroupSelector* s = selector("groupsel", "0", "groups", true);
    EXPECT_EQ(rec->take(), (Lines{"group-change 0", "group-selector-ready"}));

    // The audio side's value is rounded half away from zero.
    setAudio("groupsel-bridge", 0, 0, 1.6);
    EXPECT_EQ(s->getSelectedIndex(), 2);
    EXPECT_EQ(rec->take(), (Lines{"group-change 2"}));
    setAudio("groupsel-bridge", 0, 0, 1.4);
    EXPECT_EQ(rec->take(), (Lines{"group-change 1"}));

    // Selecting writes the parameter; its update announces.
    ASSERT_EQ(takeAll(s->setSelectedIndex(2)), "");
    // The written value has to be passed on before the audio side and the recorder are checked.
    drain();
    EXPECT_DOUBLE_EQ(audioValue("groupsel", 0, 0), 2.0);
    // With a group parameter present, selecting leaves the stored index at its initial 0; the two
    // are separate values.
    EXPECT_EQ(s->getStoredIndex(), 0);
    EXPECT_EQ(rec->take(), (Lines{"group-change 2"}));

    // A group the list does not name is not reported.
    setAudio("groupsel-bridge", 0, 0, 6.0);
    // Group 6 is not among the listed 0, 1 and 2, so the first listed one is reported. As the
    // selection was 2 before, this counts as a change.
    EXPECT_EQ(s->getSelectedIndex(), 0);
    EXPECT_EQ(rec->take(), (Lines{"group-change 0"}));
}

TEST_F(ParamGroupTest, ListedGroupsAreCollectedOnceInItemOrder) {
    manualList("groups", {"Wide;3", "---", "Front;1", "Wide;3", "x;0"});
    CParamGroupSelector* s = selector("groupsel", "0", "groups");
    CArray<int32_t> groups;
    // A leftover entry, there to show that `collectGroups` empties the array before filling it.
    groups.add(7);
    s->collectGroups(groups);
    // "Wide;3" gives 2 and "---" gives 0. "Front;1" is 0 again and the second "Wide;3" is 2 again,
    // so both are dropped, and "x;0" is skipped.
    EXPECT_EQ(std::vector<int32_t>(groups.begin(), groups.end()), (std::vector<int32_t>{2, 0}));

    // Without a list there are no groups.
    CParamGroupSelector* bare = selector("bare", "1", "");
    qeltest::CLogCapture log;
    bare->collectGroups(groups);
    // The array came in holding 2 and 0, so it is cleared even when there is no list to read.
    EXPECT_EQ(groups.count(), 0);
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    // With no list to check against, the stored index is reported as it is.
    EXPECT_EQ(bare->getSelectedIndex(), 1);
}

// ---------------------------------------------------------------------------
// Controllers

TEST_F(ParamGroupTest, CopyingAGroupIsOneUndoStepOntoTheCurrentGroup) {
    // No list is given, so the stored group 0 is current without validation and is the target of
    // the copies below.
    selector("groupsel", "0", "");
    CParamGroupController* c =
        controller("eq-controller", "Equalizer", {"ui.gain-bridge", "ui.band-bridge", "ui.look-bridge"});
    setAudio("gain-bridge", 2, 0, 7.0);
    // Uses the second value of the group, so the copy has to cover more than the first one.
    setAudio("band-bridge", 2, 1, 55.0);
    setAudio("look-bridge", 0, 0, 3.0);
    // Counted after the preparing writes, so the difference is what the commands themselves add.
    const size_t steps = history().size();

    ASSERT_EQ(copyFrom(c, "Wide;3"), "");
    drain();
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 7.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 1), 55.0);
    // This parameter has one value for all groups, so a copy from group 2 to group 0 leaves it at
    // 3.
    EXPECT_DOUBLE_EQ(audioValue("look", 0, 0), 3.0);
    // Three bridges were handled, yet the history grows by one entry.
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back(), "Group Wide to Front copy (Equalizer)");

    // The current group itself, or no positive number: nothing, no step.
    for (const char* text : {"Front;1", "Front;0", "Wide;x", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "(no text)");
        ASSERT_EQ(copyFrom(c, text), "");
        drain();
        EXPECT_EQ(history().size(), steps + 1);
    }
    // A bare number names the group too; without a title the text ends there.
    CParamGroupController* plain = controller("plain", "", {"ui.gain-bridge"});
    setAudio("gain-bridge", 1, 0, 3.0);
    // The text holds no name, yet the step below says "Rear", so the group names in the history do
    // not come from the command's text.
    ASSERT_EQ(copyFrom(plain, "2"), "");
    drain();
    EXPECT_EQ(history().back(), "Group Rear to Front copy");
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 3.0);
}

TEST_F(ParamGroupTest, ResettingTouchesOnlyTheCurrentGroup) {
    CParamGroupSelector* s = selector("groupsel", "1", "");
    CParamGroupController* untitled = controller("reset-param-group-controller", "", {"ui.gain-bridge"});
    // Shares the gain bridge with the untitled controller and adds the look bridge, so the first
    // reset can show that a bridge its controller does not name stays untouched.
    CParamGroupController* titled = controller("eq-controller", "Equalizer", {"ui.gain-bridge", "ui.look-bridge"});
    setAudio("gain-bridge", 0, 0, 6.0);
    setAudio("gain-bridge", 1, 0, 5.0);
    setAudio("look-bridge", 0, 0, 4.0);
    const size_t steps = history().size();

    ASSERT_EQ(takeAll(untitled->runEvent(CString("reset-group"))), "");
    drain();
    // 1.0 is the value gain returns to; group 0 keeps its 6.0 because group 1 is current.
    EXPECT_DOUBLE_EQ(bridgeValue("gain-bridge", 1, 0), 1.0);
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 6.0);
    EXPECT_DOUBLE_EQ(audioValue("look", 0, 0), 4.0);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back(), "Group Rear reset");

    // A parameter the same for all groups is reset in its one group.
    ASSERT_EQ(takeAll(s->setSelectedIndex(2)), "");
    ASSERT_EQ(takeAll(titled->runEvent(CString("reset-group"))), "");
    drain();
    // The current group is 2, but this parameter's one value sits at group 0, and that is where
    // the reset lands.
    EXPECT_DOUBLE_EQ(bridgeValue("look-bridge", 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 6.0);
    // With a title the text is built differently: the title comes first and the group follows in
    // brackets, against "Group Rear reset" without one.
    EXPECT_EQ(history().back(), "Equalizer (Wide) reset");
    EXPECT_EQ(takeAll(titled->runEvent(CString("group-change"))), "");
}

TEST_F(ParamGroupTest, AControllerTakesTheBridgesOfAnEarlierOne) {
    selector("groupsel", "0", "");
    controller("spectrum-controller", "Spectrum mode", {"ui.gain-bridge", "ui.nothing-bridge"});
    controller("specstatic-controller", "Static spectrums", {"ui.look-bridge"});
    // The references are resolved in order while this controller is built.
    // "^ui.spectrum-controller" adds gain and the unresolved entry, "^ui.specstatic-controller"
    // adds look. "^ui.later" does not exist yet and "^ui.gain-bridge" is no controller, so these
    // two add nothing.
    CParamGroupController* all = controller(
        "param-group-controller", "",
        {"ui.band-bridge", "^ui.spectrum-controller", "^ui.specstatic-controller", "^ui.later", "^ui.gain-bridge"});
    // Built too late: its bridge does not appear in the list checked below, so controllers must be
    // created before those that refer to them.
    controller("later", "", {"ui.groupsel-bridge"});
    // A reference that does not resolve is kept and skipped.
    EXPECT_EQ(bridgeNames(all), (Lines{"band-bridge", "gain-bridge", "-", "look-bridge"}));

    setAudio("gain-bridge", 1, 0, 9.0);
    setAudio("band-bridge", 1, 0, 44.0);
    ASSERT_EQ(copyFrom(all, "Rear;2"), "");
    drain();
    // Gain reached this controller through the spectrum controller, and the copy covers it like
    // the bridge named directly.
    EXPECT_DOUBLE_EQ(audioValue("gain", 0, 0), 9.0);
    EXPECT_DOUBLE_EQ(audioValue("band", 0, 0), 44.0);
    // The titles of the controllers whose bridges were taken play no part; this controller's own
    // empty title decides the text.
    EXPECT_EQ(history().back(), "Group Rear to Front copy");
}

TEST_F(ParamGroupTest, WithoutSelectorOrClientACommandDoesNothing) {
    // Group 1 is current, so "Front;1" below asks for a real copy from 0 to 1 and is not ignored
    // merely for naming the current group.
    selector("groupsel", "1", "");
    CParamGroupController* noSelector = controller("a", "A", {"ui.gain-bridge"}, "ui.nothing");
    CObject* o = nullptr;
    // Built by hand because the `controller` helper always gives a client path that resolves.
    ASSERT_EQ(build(ui, "ui:param-group-controller", "b",
                    {{"group-selector", "ui.groupsel"}, {"interface-client", "ui.nothing"}}, &o,
                    [](CObject* c) {
                        makeChild(c, "core:object", "item", {{"bridge", "ui.gain-bridge"}});
                    }),
              "");
    setAudio("gain-bridge", 1, 0, 5.0);
    const size_t steps = history().size();
    qeltest::CLogCapture log;
    // The cast gives both entries the type `CObject*`, which the braced list needs to have a
    // single element type.
    for (CObject* c : {static_cast<CObject*>(noSelector), o}) {
        ASSERT_EQ(copyFrom(c, "Front;1"), "");
        ASSERT_EQ(takeAll(c->runEvent(CString("reset-group"))), "");
    }
    drain();
    EXPECT_EQ(history().size(), steps);
    // Either command, had it worked, would have written to this value: the copy from group 0, the
    // reset with the default.
    EXPECT_DOUBLE_EQ(audioValue("gain", 1, 0), 5.0);
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
}
