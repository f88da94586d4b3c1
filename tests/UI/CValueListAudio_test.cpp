// Audio value lists: items from the interface client's counts, from names
// and routing parameters, from a range or an enumeration; rebuilds on every
// source's change, the empty list while a parameter is missing or inactive,
// the checked formats of "audio-min-max", and the groups' colour chips.
#include "UI/CValueListAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CRealFormat.h"
#include "ParamGroupTestUtil.h"
#include "UI/CColorSwatch.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "support/LogCapture.h"

using namespace grouptest;

namespace {

class ValueListAudioTest : public GroupFixture {
protected:
    // A list "ui.<name>" of "ui:value-list" with its UI parameters made as
    // "ui:ui-param", heard by the recorder; its build error in `error`.
    CValueListAudio* list(const char* name, AttrList attrs, std::string* error = nullptr) {
        attrs.push_back({"ui-param-tag", "ui:ui-param"});
        rec->follow((std::string("ui.") + name).c_str());
        CObject* o = nullptr;
        const std::string e = build(ui, "ui:value-list", name, attrs, &o);
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "");
        rec->take();
        return dynamic_cast<CValueListAudio*>(o);
    }
    // "ui.groupsel" on no list, at group `index`.
    CParamGroupSelector* groupSelector(const char* index) {
        return static_cast<CParamGroupSelector*>(
            makeChild(ui, "ui:param-group-selector", "groupsel",
                      {{"interface-client", "ui.interface-client"}, {"group-index", index}}));
    }
    static Lines texts(CValueList* l) { return lines(l->getTexts()); }
    static Lines values(CValueList* l) { return lines(l->getValues()); }
};

}  // namespace

TEST_F(ValueListAudioTest, CountsOfTheClientMakeChannelInputAndOutputItems) {
    layout.internal = 8;
    layout.inputs = 4;
    layout.sidechains = 2;
    layout.outputs = 2;
    reportLayout();
    CValueListAudio* channels = list("channels", {{"mode", "audio-channels"}});
    CValueListAudio* ins = list("ins", {{"mode", "audio-ins"}});
    CValueListAudio* outs = list("outs", {{"mode", "audio-outs"}});
    CValueListAudio* groups = list("groups", {{"mode", "audio-groups"}});
    EXPECT_EQ(texts(channels), (Lines{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(texts(ins), (Lines{"L", "R", "(SL)", "(SR)"}));
    EXPECT_EQ(texts(outs), (Lines{"OUT1", "OUT2"}));
    EXPECT_EQ(texts(groups), (Lines{"Front", "Rear", "Wide"}));

    // New counts rebuild the lists that follow them; channels from the tenth
    // on go on with the characters after "9", the tags the analysis views
    // match their records against.
    layout.internal = 16;
    layout.sidechains = 0;
    layout.outputs = 3;
    layout.groups = 2;
    reportLayout();
    EXPECT_EQ(texts(channels), (Lines{"1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?", "@"}));
    EXPECT_EQ(texts(ins), (Lines{"L", "R", "SL", "SR"}));
    EXPECT_EQ(texts(outs), (Lines{"OUT1", "OUT2", "OUT3"}));
    EXPECT_EQ(texts(groups), (Lines{"Front", "Rear"}));
    // A count that did not change sends nothing.
    rec->take();
    reportLayout();
    EXPECT_EQ(rec->take(), Lines{});
}

TEST_F(ValueListAudioTest, TheCurrentGroupsNameFollowsTheSelector) {
    CParamGroupSelector* s = groupSelector("1");
    CValueListAudio* l = list("current", {{"mode", "audio-curgroup"}, {"group-selector", "ui.groupsel"}});
    EXPECT_EQ(texts(l), (Lines{"Rear"}));
    ASSERT_EQ(takeAll(s->setSelectedIndex(2)), "");
    EXPECT_EQ(texts(l), (Lines{"Wide"}));
    EXPECT_EQ(rec->take(), (Lines{"values-changed"}));
    ASSERT_EQ(takeAll(s->setSelectedIndex(-1)), "");
    EXPECT_EQ(texts(l), (Lines{"?"}));
}

TEST_F(ValueListAudioTest, DeactivatingAParameterEmptiesTheList) {
    CValueListAudio* l = list("groups", {{"mode", "audio-groups"}, {"add-empty-value", "true"}});
    EXPECT_EQ(texts(l), (Lines{"---", "Front", "Rear", "Wide"}));
    CUIParam* names = l->getRoleParam(CValueListAudio::kGroupNames);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(set(names, "bridge", ""), "");
    EXPECT_FALSE(l->isAllActive());
    EXPECT_EQ(texts(l), Lines{});
    EXPECT_EQ(rec->take(), (Lines{"values-changed"}));
    ASSERT_EQ(set(names, "bridge", "ui.group-names-bridge"), "");
    EXPECT_EQ(texts(l), (Lines{"---", "Front", "Rear", "Wide"}));
    EXPECT_EQ(rec->take(), (Lines{"values-changed"}));

    // A name changed on the audio side is shown; an empty one as "?".
    auto* bridge = static_cast<CParamBridge*>(ui->findChild("group-names-bridge"));
    bridge->setValueText(0, 1, 0, CString(""));
    drain();
    EXPECT_EQ(texts(l), (Lines{"---", "Front", "?", "Wide"}));
}

TEST_F(ValueListAudioTest, AListFillsOnceItsParameterIsKnown) {
    // "audio-ins" needs no parameter, but the one it makes has no
    // information while its bridge listens to an unknown parameter.
    auto* names = static_cast<CParamBridge*>(ui->findChild("in-channel-names-bridge"));
    ASSERT_EQ(set(names, "param", "plugin.modMain.nothing"), "");
    drain();
    CValueListAudio* ins = list("ins", {{"mode", "audio-ins"}});
    EXPECT_EQ(texts(ins), Lines{});
    ASSERT_EQ(set(names, "param", "plugin.modMain.routing.in-channel-names"), "");
    drain();
    EXPECT_EQ(texts(ins), (Lines{"L", "R", "SL", "SR"}));
    EXPECT_EQ(rec->take(), (Lines{"values-changed"}));
}

TEST_F(ValueListAudioTest, RangesArePrintedWithACheckedFormat) {
    CValueListAudio* one = list("one", {{"mode", "audio-min-max"},
                                        {"min-value", "0"},
                                        {"max-value", "10"},
                                        {"value-count", "1"},
                                        {"format", "%1.0f"}});
    EXPECT_EQ(texts(one), (Lines{"5"}));
    ASSERT_EQ(set(one, "value-count", "3"), "");
    EXPECT_EQ(texts(one), (Lines{"0", "5", "10"}));
    EXPECT_EQ(rec->take(), (Lines{"values-changed"}));
    ASSERT_EQ(set(one, "value-count", "0"), "");
    EXPECT_EQ(texts(one), Lines{});

    // The text is cut to the buffer of 128 bytes.
    CValueListAudio* wide =
        list("wide", {{"mode", "audio-min-max"}, {"max-value", "1"}, {"value-count", "1"}, {"format", "%0300.1f"}});
    ASSERT_EQ(texts(wide).size(), 1u);
    EXPECT_EQ(texts(wide)[0].size(), 127u);

    std::string error;
    list("bad", {{"mode", "audio-min-max"}, {"value-count", "1"}, {"format", "%s"}}, &error);
    EXPECT_NE(error.find("Format '%s' must hold exactly one real conversion."), std::string::npos) << error;
}

TEST_F(ValueListAudioTest, OnlyFormatsOfOneRealConversionAreAccepted) {
    struct Case {
        const char* format;
        bool accepted;
    };
    const Case cases[] = {
        {"%1.0f", true},
        {"%.2f dB", true},
        {"%+08.3e%%", true},
        {"%lf", true},
        {"%G", true},
        {"%d", false},
        {"%s", false},
        {"%n", false},
        {"%f %f", false},
        {"100%%", false},
        {"%*f", false},
        {"%.*f", false},
        {"%Lf", false},
        {"", false},
        {"%", false},
        // Width and precision of up to three digits; more would only pad past the bound.
        {"%999.999f", true},
        {"%1000f", false},
        {"%.1000f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(isRealFormat(CString(c.format)), c.accepted);
        CString out("before");
        const std::string error = takeAll(formatReal(CString(c.format), 2.5, out));
        EXPECT_EQ(error.empty(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(utf8(out), "before");
        }
    }
}

TEST_F(ValueListAudioTest, ARangeWithAParameterShowsItsTexts) {
    CValueListAudio* texts3 =
        list("texts",
             {{"mode", "audio-min-max"}, {"bridge", "ui.band-bridge"}, {"value-count", "3"}, {"format-id", "none"}});
    EXPECT_EQ(texts(texts3), (Lines{"10.00", "20.00", "30.00"}));
    CValueListAudio* knob = list(
        "knob",
        {{"mode", "audio-min-max"}, {"bridge", "ui.gain-bridge"}, {"value-count", "3"}, {"format-id", "knob-circle"}});
    auto* gain = static_cast<CParamBridge*>(ui->findChild("gain-bridge"));
    Lines expected;
    for (double p : {0.0, 0.5, 1.0}) {
        CString t;
        gain->formatNormalizedValue(t, 0, 1, p);
        expected.push_back(utf8(t));
    }
    EXPECT_EQ(texts(knob), expected);
    EXPECT_NE(expected[0], expected[2]);

    CValueListAudio* elements = list("elements", {{"mode", "audio-param-values"}, {"bridge", "ui.band-bridge"}});
    EXPECT_EQ(texts(elements).size(), 3u);
    // Without its parameter a parameter list is empty.
    CValueListAudio* bare = list("bare", {{"mode", "audio-param-values"}});
    EXPECT_EQ(texts(bare), Lines{});
}

TEST_F(ValueListAudioTest, EnumerationsListTheirTextsOrNumbers) {
    CValueListAudio* numbers =
        list("numbers", {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-reserve-first-bridge"}});
    EXPECT_EQ(texts(numbers), (Lines{"0", "1", "2", "3"}));
    CValueListAudio* withEmpty = list("with-empty", {{"mode", "audio-enum-value"},
                                                     {"bridge", "ui.enum-reserve-first-bridge"},
                                                     {"add-empty-value", "true"},
                                                     {"separator-char", ";"}});
    EXPECT_EQ(texts(withEmpty), (Lines{"---", "1", "2", "3"}));
    EXPECT_EQ(values(withEmpty), (Lines{"---", "1;1", "2;2", "3;3"}));

    CValueListAudio* hidden =
        list("hidden",
             {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-reserve-late-bridge"}, {"is-hide-reserve", "true"}});
    EXPECT_EQ(texts(hidden), (Lines{"Off", "Low"}));
    CValueListAudio* shown =
        list("shown",
             {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-reserve-late-bridge"}, {"is-hide-reserve", "false"}});
    EXPECT_EQ(texts(shown), (Lines{"Off", "Low", "Reserve", "High"}));
    CValueListAudio* equal = list("equal", {{"mode", "audio-enum-value"},
                                            {"bridge", "ui.enum-reserve-late-bridge"},
                                            {"is-enum-index-mode", "true"},
                                            {"enum-min-index", "2"},
                                            {"enum-max-index", "2"}});
    EXPECT_EQ(texts(equal), Lines{});
}

TEST_F(ValueListAudioTest, BadModesAndAMissingClientFailTheList) {
    struct Case {
        AttrList attrs;
        const char* error;
    };
    const Case cases[] = {
        {{{"mode", "audio-everything"}}, "Invalid value list mode specified: audio-everything"},
        {{}, "Invalid value list mode specified: "},
        {{{"mode", "audio-routing-labels"}, {"routing-label-mode", "some"}},
         "Invalid routing label mode specified: some"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string error;
        list(("bad" + std::to_string(n++)).c_str(), c.attrs, &error);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    CObject* otherRoot = nullptr;
    CObject* bare = openEditorTree(&otherRoot);
    CObject* o = nullptr;
    qeltest::CLogCapture quiet;
    EXPECT_NE(build(bare, "ui:value-list", "channels", {{"mode", "audio-channels"}}, &o)
                  .find("Unable to locate interface client."),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Routing labels: four inputs L, R, SL, SR; channels 1 and 2 in group 0
// ("Front"), 3 and 4 in group 1 ("Rear"); input j feeds channel j + 1.

class RoutingLabelTest : public ValueListAudioTest {
protected:
    void SetUp() override {
        ValueListAudioTest::SetUp();
        selector = groupSelector("0");
    }
    CValueListAudio* labels(const char* mode, AttrList more = {}) {
        more.push_back({"mode", "audio-routing-labels"});
        more.push_back({"routing-label-mode", mode});
        more.push_back({"group-selector", "ui.groupsel"});
        return list(mode, more);
    }
    // Element values of a routing parameter.
    void route(const char* bridge, std::vector<double> v) {
        for (size_t i = 0; i < v.size(); ++i) setAudio(bridge, 0, int32_t(i), v[i]);
    }
    CParamGroupSelector* selector = nullptr;
};

TEST_F(RoutingLabelTest, EachModeDescribesTheChannelsOfTheCurrentGroup) {
    struct Case {
        const char* mode;
        Lines items;
    };
    const Case cases[] = {
        {"full", {"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}},
        {"active-channels", {"1", "2"}},
        {"active-channel-names", {"L", "R"}},
        {"active-in-channel-labels", {"L;1", "R;2"}},
        {"active-groups", {"Front;1", "Rear;2"}},
        {"active-groups-with-channels", {"Front;1", "Rear;2"}},
        {"active-group-per-channel", {"0", "0", "-1", "-1"}},
    };
    std::vector<CValueListAudio*> lists;
    for (const Case& c : cases) lists.push_back(labels(c.mode));
    for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(texts(lists[i]), cases[i].items) << cases[i].mode;

    // Group 1 current: the channel lists follow, the group lists stay.
    ASSERT_EQ(takeAll(selector->setSelectedIndex(1)), "");
    EXPECT_EQ(texts(lists[0]), (Lines{"SL[SUP]3[/SUP]", "SR[SUP]4[/SUP]"}));
    EXPECT_EQ(texts(lists[4]), (Lines{"Front;1", "Rear;2"}));
    EXPECT_EQ(texts(lists[6]), (Lines{"-1", "-1", "1", "1"}));
    // Showing all groups.
    ASSERT_EQ(set(lists[1], "routing-label-show-all-groups", "true"), "");
    EXPECT_EQ(texts(lists[1]), (Lines{"1", "2", "3", "4"}));
}

TEST_F(RoutingLabelTest, JoinedInputsPairsAndSidechainsShapeTheLabels) {
    CValueListAudio* full = labels("full", {{"routing-label-show-all-groups", "true"}});
    CValueListAudio* perChannel = labels("active-group-per-channel");
    CValueListAudio* withChannels = labels("active-groups-with-channels");
    CValueListAudio* groups = labels("active-groups");

    // L and R both feed channel 1; channel 2 has no input.
    route("in-routing-bridge", {1, 1, 3, 4});
    EXPECT_EQ(texts(full), (Lines{"(L+R)[SUP]1[/SUP]", "SL[SUP]3[/SUP]", "SR[SUP]4[/SUP]"}));
    EXPECT_EQ(texts(perChannel), (Lines{"0", "-1", "-1", "-1"}));

    // Channels 1 and 2 as a mid/side pair; channel 3 with channel 4's inputs
    // as its sidechain.
    route("in-routing-bridge", {1, 2, 3, 4});
    route("ms-pairs-bridge", {1, 1, 0, 0});
    route("sidechain-bridge", {-1, -1, 3, -1});
    EXPECT_EQ(texts(full),
              (Lines{"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]", "SL:sc(SR)[SUP]3[/SUP]", "SR[SUP]4[/SUP]"}));

    // Muted channels are left out; a group whose channels have no inputs is
    // kept only by "active-groups".
    route("sidechain-mute-bridge", {1, 0, 0, 0});
    route("in-routing-bridge", {1, 2, 0, 0});
    EXPECT_EQ(texts(perChannel), (Lines{"-1", "0", "-1", "-1"}));
    EXPECT_EQ(texts(withChannels), (Lines{"Front;1"}));
    EXPECT_EQ(texts(groups), (Lines{"Front;1", "Rear;2"}));
}

TEST_F(RoutingLabelTest, RoutingValuesOutOfRangeCountAsNone) {
    CValueListAudio* full = labels("full", {{"routing-label-show-all-groups", "true"}});
    CValueListAudio* groups = labels("active-groups");
    // An input routed past the last channel, a group without a name, a pair
    // and a sidechain past the channels.
    route("in-routing-bridge", {1, 2, 8, 4});
    route("grouping-bridge", {0, 0, 1, 7});
    route("ms-pairs-bridge", {4, 4, 0, 0});
    route("sidechain-bridge", {7, -1, -1, -1});
    EXPECT_EQ(texts(full), (Lines{"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]"}));
    EXPECT_EQ(texts(groups), (Lines{"Front;1", "Rear;2"}));
    route("ms-pairs-bridge", {5, 5, 0, 0});
    EXPECT_EQ(texts(full), (Lines{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]"}));
}

TEST_F(RoutingLabelTest, TheCurrentGroupCanBeMarkedUnavailable) {
    CValueListAudio* l = labels("active-groups", {{"routing-label-disable-current", "true"}, {"separator-char", ";"}});
    EXPECT_EQ(values(l), (Lines{"[N/A]Front;1", "Rear;2"}));
    EXPECT_EQ(texts(l), (Lines{"[N/A]Front", "Rear"}));
    ASSERT_EQ(takeAll(selector->setSelectedIndex(1)), "");
    EXPECT_EQ(values(l), (Lines{"Front;1", "[N/A]Rear;2"}));
    // Without the attribute the list does not follow the selector.
    CValueListAudio* plain = labels("active-groups-with-channels");
    EXPECT_EQ(values(plain), (Lines{"Front;1", "Rear;2"}));
}

// The group lists put each group's colour chip before its name: the index
// is element 0 of the group-colour parameter in that group, looked up in the
// colour-swatch list; an index outside the swatch shows no chip, a change in
// any group rebuilds, and a list without that parameter shows none.
TEST_F(RoutingLabelTest, GroupListsShowEachGroupsColourChip) {
    auto* swatch = static_cast<CColorSwatch*>(makeChild(ui, "ui:color-swatch", "swatch"));
    for (int32_t i = 0; i < 3; ++i)
        swatch->colorNames.findOrInsert(i)->value = CString(("C" + std::to_string(i)).c_str());
    makeChild(ui, "ui:dynlist-color-swatch", "chips", {{"color-swatch", "ui.swatch"}});
    const auto colored = [&](const char* mode) {
        CObject* o = nullptr;
        rec->follow((std::string("ui.colored-") + mode).c_str());
        EXPECT_EQ(build(ui, "ui:value-list", (std::string("colored-") + mode).c_str(),
                        {{"mode", "audio-routing-labels"},
                         {"routing-label-mode", mode},
                         {"group-color-swatch", "ui.chips"},
                         {"ui-param-tag", "ui:ui-param"}},
                        &o,
                        [](CObject* list) {
                            makeChild(list, "ui:ui-param", "ui-param-group-color",
                                      {{"bridge", "ui.gain-bridge"}, {"is-update-on-any-group", "true"}});
                        }),
                  "");
        drain();
        return dynamic_cast<CValueListAudio*>(o);
    };
    CValueListAudio* groups = colored("active-groups");
    CValueListAudio* withChannels = colored("active-groups-with-channels");
    CValueListAudio* plain = labels("active-groups");
    ASSERT_TRUE(groups && withChannels);
    const Lines chips = {"[IMG=is.button#Color:C1] Front;1", "[IMG=is.button#Color:C1] Rear;2"};
    EXPECT_EQ(texts(groups), chips);
    EXPECT_EQ(texts(withChannels), chips);
    EXPECT_EQ(texts(plain), (Lines{"Front;1", "Rear;2"}));

    setAudio("gain-bridge", 1, 0, 2.0);
    EXPECT_EQ(texts(groups), (Lines{"[IMG=is.button#Color:C1] Front;1", "[IMG=is.button#Color:C2] Rear;2"}));
    setAudio("gain-bridge", 0, 0, 7.0);
    EXPECT_EQ(texts(groups), (Lines{"Front;1", "[IMG=is.button#Color:C2] Rear;2"}));

    // A swatch list that cannot be found fails the build.
    CObject* o = nullptr;
    qeltest::CLogCapture quiet;
    const std::string error =
        build(ui, "ui:value-list", "lost",
              {{"mode", "audio-routing-labels"},
               {"routing-label-mode", "active-groups"},
               {"group-color-swatch", "ui.nothing"},
               {"ui-param-tag", "ui:ui-param"}},
              &o, [](CObject* list) {
                  makeChild(list, "ui:ui-param", "ui-param-group-color", {{"bridge", "ui.gain-bridge"}});
              });
    EXPECT_NE(error.find("ui.nothing"), std::string::npos) << error;
}

TEST_F(RoutingLabelTest, TheSelectorKeepsItsGroupAmongTheActiveGroups) {
    // As the description's selectors do: their list names the active groups.
    route("grouping-bridge", {0, 0, 2, 2});
    list("active-groups-list", {{"mode", "audio-routing-labels"},
                                {"routing-label-mode", "active-groups"},
                                {"add-empty-value", "true"},
                                {"separator-char", ";"}});
    rec->follow("ui.sel");
    auto* s = static_cast<CParamGroupSelector*>(makeChild(ui, "ui:param-group-selector", "sel",
                                                          {{"interface-client", "ui.interface-client"},
                                                           {"group-index", "1"},
                                                           {"active-groups-list", "ui.active-groups-list"}}));
    EXPECT_EQ(s->getSelectedIndex(), 0);
    EXPECT_EQ(rec->take(), (Lines{"group-change 0", "group-selector-ready"}));
    route("grouping-bridge", {0, 0, 1, 2});
    EXPECT_EQ(s->getSelectedIndex(), 1);
    // Both come from one rebuild; their order follows the listeners'.
    Lines after = rec->take();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (Lines{"group-change 1", "values-changed"}));
}
