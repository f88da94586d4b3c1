// The channel routing window on a live default instance, used as a user
// does: opened from the status line, a row's pop-up chosen, a group renamed,
// and each change undone through the history; checked on the io parameters.
// The input label and group name windows it opens: a typed name reaches its
// io parameter, the rows that show it and the undo history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditorFixture.h"

using namespace viewtest;
using namespace editortest;

namespace {

::testing::Environment* const gRoutingPrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-editor-routing"));

const char* const kButton = "ui.main-window.c.status-line.button-channel-routing";
const char* const kUndo = "ui.main-window.c.title-bar.history.button-undo";
const char* const kIo = "plugin.modMain.io-params.";
const char* const kLabelsButton = ".buttons.open-labels";
const char* const kLabels = ".c.labels.in-channel-names";
const char* const kGroupNamesButton = ".buttons.open-group-names";
const char* const kGroupNames = ".c.names.group-names";
const char* const kGroupColors = ".c.colors.group-colors";

class EditorRoutingTest : public PaintedEditorTest {
protected:
    // The window `button` opened as its pop-up after a click on it, laid
    // out; null when none.
    CObject* openFrom(CObject* button) {
        if (!button) return nullptr;
        EXPECT_EQ(click(button), "");
        CObject* w = popupOf(utf8(button->getFullName()));
        if (auto* v = dynamic_cast<CView*>(w)) {
            EXPECT_EQ(takeAll(v->processViewAreaUpdates()), "");
        }
        return w;
    }
    CObject* openWindow() { return openFrom(root->findObject(kButton)); }
    // The window the routing window's button `button` opens.
    CObject* openFromRouting(CObject* routing, const char* button) {
        return openFrom(routing ? routing->findObject(CString(button)) : nullptr);
    }
    CControlArray* column(CObject* w, const char* path) {
        return w ? dynamic_cast<CControlArray*>(w->findObject(CString(path))) : nullptr;
    }
    // Row `row` of a column's pop-up: its list opened and item `item` chosen.
    void choose(CControlArray* array, int32_t row, int32_t item) {
        ASSERT_NE(array, nullptr);
        ASSERT_LT(row, array->getObjectCount());
        auto* button = dynamic_cast<CButton*>(array->getObject(row));
        ASSERT_NE(button, nullptr);
        CTextView* list = openList(button);
        ASSERT_NE(list, nullptr);
        ASSERT_LT(item, list->wrapper->getParagraphCount());
        LiveEditorTest::choose(list, item);
    }
    std::vector<double> values(const char* name) {
        std::vector<double> out;
        CAudioParam* p = param((std::string(kIo) + name).c_str());
        if (!p) return out;
        CAudioParamLock lock(p, nullptr);
        for (int32_t e = 0; e < p->getStorage().getElementCount(0); ++e)
            out.push_back(p->getStorage().getValue(0, e, 0));
        return out;
    }
    std::string groupName(int32_t g) {
        CAudioParam* p = param((std::string(kIo) + "group-names").c_str());
        if (!p) return "(none)";
        CAudioParamLock lock(p, nullptr);
        return utf8(p->getString(0, g));
    }
    static std::vector<std::string> rows(CControlArray* array, const char* attr) {
        std::vector<std::string> out;
        for (int32_t i = 0; array && i < array->getObjectCount(); ++i) out.push_back(text(array->getObject(i), attr));
        return out;
    }
    using Texts = std::vector<std::string>;

    // A name window opened from the routing window, and its name column.
    struct NameWindow {
        CObject* routing = nullptr;
        CObject* window = nullptr;
        CControlArray* names = nullptr;
    };
    NameWindow openNames(const char* button, const char* array) {
        NameWindow n;
        n.routing = openWindow();
        n.window = openFromRouting(n.routing, button);
        n.names = column(n.window, array);
        return n;
    }
    static CReadOutAlt* field(CControlArray* array, int32_t row) {
        if (!array || row >= array->getObjectCount()) return nullptr;
        return dynamic_cast<CReadOutAlt*>(array->getObject(row)->findObject(CString(".field")));
    }
    static Texts fields(CControlArray* array) {
        Texts out;
        for (int32_t i = 0; array && i < array->getObjectCount(); ++i) {
            CReadOutAlt* f = field(array, i);
            out.push_back(f ? utf8(f->text) : "(no field)");
        }
        return out;
    }
    // Typed into a field and committed, as Return does.
    void type(CReadOutAlt* f, const char* name) {
        ASSERT_NE(f, nullptr);
        f->text = CString(name);
        f->commitText();
        settle();
    }
    Texts strings(const char* name) {
        Texts out;
        CAudioParam* p = param((std::string(kIo) + name).c_str());
        if (!p) return out;
        CAudioParamLock lock(p, nullptr);
        for (int32_t e = 0; e < p->getStorage().getElementCount(0); ++e) out.push_back(utf8(p->getString(0, e)));
        return out;
    }
    // The output meter's labels of the current group's input channels.
    Texts meterLabels() {
        auto* list = dynamic_cast<CValueList*>(root->findObject(kMeterLabels));
        Texts out;
        for (int32_t i = 0; list && i < list->getItemCount(); ++i) out.push_back(utf8(list->getTexts()[i]));
        return out;
    }
    static constexpr const char* kMeterLabels =
        "ui.main-window.c.meters.meter-area.meter-out-base.audio-in-channel-labels";
};

// The status line's button opens the window, a second click closes it; it
// shows one row per input channel with its host name and internal channel,
// one per output channel with the internal channel it plays, one row per
// internal channel with its group and mid/side pair, and the
// group names.
TEST_F(EditorRoutingTest, TheWindowShowsTheRoutingOfTheInstance) {
    CObject* w = openWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(w, "title"), "Channel Routing");

    CControlArray* inputs = column(w, ".c.inputs.routing");
    CControlArray* outputs = column(w, ".c.outputs.routing");
    CControlArray* grouping = column(w, ".c.groups.grouping");
    CControlArray* pairs = column(w, ".c.pairs.ms-pairs");
    CControlArray* names = column(w, ".c.names.group-names");
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(outputs, nullptr);
    ASSERT_NE(grouping, nullptr);
    ASSERT_NE(pairs, nullptr);
    ASSERT_NE(names, nullptr);

    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"L", "R"}));
    EXPECT_EQ(rows(inputs, "object-value-title"), (Texts{"1", "2"}));
    EXPECT_EQ(rows(outputs, "object-title"), (Texts{"OUT1", "OUT2"}));
    EXPECT_EQ(rows(outputs, "object-value-title"), (Texts{"1", "2"}));
    EXPECT_EQ(rows(grouping, "object-title"), (Texts{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(rows(grouping, "object-value-title"),
              (Texts{"STEREO", "STEREO", "G-2", "G-2", "G-3", "G-3", "G-4", "G-4"}));
    EXPECT_EQ(rows(pairs, "object-value-title"), (Texts(8, "---")));
    ASSERT_EQ(names->getObjectCount(), 8);
    auto* first = dynamic_cast<CReadOutAlt*>(names->getObject(0)->findObject(CString(".field")));
    auto* last = dynamic_cast<CReadOutAlt*>(names->getObject(7)->findObject(CString(".field")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(utf8(first->text), "STEREO");
    EXPECT_EQ(utf8(last->text), "G-8");

    // A change made by the host shows at once.
    setValue("plugin.modMain.io-params.in-routing", 4);
    EXPECT_EQ(rows(inputs, "object-value-title"), (Texts{"4", "2"}));

    ASSERT_EQ(click(kButton), "");
    EXPECT_EQ(popupOf(kButton), nullptr);
}

// "Host Labels" names the input channels with the host's labels, as one
// undo step, and the rows show the new names.
TEST_F(EditorRoutingTest, HostLabelsNameTheInputChannels) {
    CObject* w = openWindow();
    ASSERT_NE(w, nullptr);
    CControlArray* inputs = column(w, ".c.inputs.routing");
    ASSERT_NE(inputs, nullptr);
    CStringArray host, none;
    host.add(CString("Left"));
    host.add(CString("Right"));
    wrapper->setHostChannelNames(host, none);
    ASSERT_EQ(click(w->findObject(CString(".buttons.import-labels"))), "");
    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"Left", "Right"}));
    CAudioParam* names = param("plugin.modMain.io-params.in-channel-names");
    ASSERT_NE(names, nullptr);
    {
        CAudioParamLock lock(names, nullptr);
        EXPECT_EQ(utf8(names->getString(0, 0)), "Left");
        EXPECT_EQ(utf8(names->getString(0, 1)), "Right");
    }
    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"L", "R"}));
}

// Each choice writes its row's element of its parameter, and only that one,
// as one undo step: the history's undo brings the earlier values back.
TEST_F(EditorRoutingTest, AChoiceWritesItsRowAndUndoTakesItBack) {
    CObject* w = openWindow();
    ASSERT_NE(w, nullptr);
    const struct {
        const char* what;
        const char* column;
        const char* param;
        int32_t row;
        int32_t item;
        std::vector<double> after;
    } steps[] = {
        // Input 2 into internal channel 3 (item 0 is "---").
        {"route", ".c.inputs.routing", "in-routing", 1, 3, {1, 3, 0, 0, 0, 0, 0, 0}},
        // Input 1 to no channel.
        {"unroute", ".c.inputs.routing", "in-routing", 0, 0, {0, 2, 0, 0, 0, 0, 0, 0}},
        // Output 2 plays internal channel 3, output 1 nothing.
        {"output", ".c.outputs.routing", "out-routing", 1, 3, {1, 3, 0, 0, 0, 0, 0, 0}},
        {"silence", ".c.outputs.routing", "out-routing", 0, 0, {0, 2, 0, 0, 0, 0, 0, 0}},
        // Channel 3 into the first group, channel 5 into the second.
        {"group", ".c.groups.grouping", "grouping", 2, 0, {0, 0, 0, 1, 2, 2, 3, 3}},
        {"group", ".c.groups.grouping", "grouping", 4, 1, {0, 0, 1, 1, 1, 2, 3, 3}},
        // Channel 2 into pair 2.
        {"pair", ".c.pairs.ms-pairs", "ms-pairs", 1, 2, {0, 2, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const std::vector<double> before = values(s.param);
        choose(column(w, s.column), s.row, s.item);
        EXPECT_EQ(values(s.param), s.after);
        ASSERT_EQ(click(kUndo), "");
        EXPECT_EQ(values(s.param), before);
    }
}

// A user's routing built step by step: both inputs on channel 5, put in the
// second group, which is renamed, and channels 1 and 2 made a mid/side
// pair; the rows show it and the audio side gets complete pairs.
TEST_F(EditorRoutingTest, ARoutingBuiltInTheWindowReachesTheAudioSide) {
    CObject* w = openWindow();
    ASSERT_NE(w, nullptr);
    CControlArray* inputs = column(w, ".c.inputs.routing");
    CControlArray* grouping = column(w, ".c.groups.grouping");
    CControlArray* pairs = column(w, ".c.pairs.ms-pairs");
    CControlArray* names = column(w, ".c.names.group-names");
    ASSERT_NE(names, nullptr);
    ASSERT_GE(names->getObjectCount(), 2);

    choose(inputs, 0, 5);
    choose(inputs, 1, 5);
    choose(grouping, 4, 1);
    auto* second = dynamic_cast<CReadOutAlt*>(names->getObject(1)->findObject(CString(".field")));
    ASSERT_NE(second, nullptr);
    second->text = CString("Drums");
    second->commitText();
    settle();
    choose(pairs, 0, 1);
    choose(pairs, 1, 1);

    EXPECT_EQ(values("in-routing"), (std::vector<double>{5, 5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(values("grouping"), (std::vector<double>{0, 0, 1, 1, 1, 2, 3, 3}));
    EXPECT_EQ(values("ms-pairs"), (std::vector<double>{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(groupName(1), "Drums");
    EXPECT_EQ(groupName(0), "STEREO");
    EXPECT_EQ(rows(inputs, "object-value-title"), (Texts{"5", "5"}));
    EXPECT_EQ(rows(grouping, "object-value-title")[4], "Drums");
    EXPECT_EQ(rows(pairs, "object-value-title")[0], "MS1");
    // A complete pair switches the mid/side coders on.
    EXPECT_EQ(value("plugin.modMain.mid-side-bypass"), 0.0);

    // Undo walks back the pair, then the name.
    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(values("ms-pairs"), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(value("plugin.modMain.mid-side-bypass"), 1.0);
    ASSERT_EQ(click(kUndo), "");
    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(groupName(1), "G-2");
}

// The routing window's buttons open the input label and the group name
// windows, a second click closes them; each shows one field per input
// channel or per group, holding the current names.
TEST_F(EditorRoutingTest, TheNameWindowsOpenFromTheRoutingWindow) {
    CObject* routing = openWindow();
    ASSERT_NE(routing, nullptr);
    const struct {
        Texts names;
        const char* title;
        const char* button;
        const char* array;
    } windows[] = {
        {{"L", "R"}, "Channel Labels", kLabelsButton, kLabels},
        {{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}, "Group Names", kGroupNamesButton, kGroupNames},
    };
    for (const auto& c : windows) {
        SCOPED_TRACE(c.title);
        CObject* w = openFromRouting(routing, c.button);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(text(w, "title"), c.title);
        EXPECT_EQ(fields(column(w, c.array)), c.names);
        ASSERT_EQ(click(routing->findObject(CString(c.button))), "");
        EXPECT_EQ(popupOf(utf8(routing->findObject(CString(c.button))->getFullName())), nullptr);
    }
}

// A name typed into input 2's field names that input on the audio side, in
// the routing window's input column and in the output meter's labels; undo
// brings the host's name back everywhere.
TEST_F(EditorRoutingTest, ATypedInputLabelReachesTheMetersAndUndoTakesItBack) {
    const NameWindow n = openNames(kLabelsButton, kLabels);
    ASSERT_NE(n.names, nullptr);
    CControlArray* labels = n.names;
    CControlArray* inputs = column(n.routing, ".c.inputs.routing");
    const Texts names = strings("in-channel-names");
    const Texts meters = meterLabels();
    ASSERT_EQ(meters, (Texts{"L;1", "R;2"}));

    type(field(labels, 1), "Bass");
    Texts typed = names;
    typed[1] = "Bass";
    EXPECT_EQ(strings("in-channel-names"), typed);
    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"L", "Bass"}));
    EXPECT_EQ(meterLabels(), (Texts{"L;1", "Bass;2"}));
    EXPECT_EQ(fields(labels), (Texts{"L", "Bass"}));

    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(strings("in-channel-names"), names);
    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"L", "R"}));
    EXPECT_EQ(meterLabels(), meters);
    EXPECT_EQ(fields(labels), (Texts{"L", "R"}));

    // "Host Labels" in this window names the inputs too.
    CStringArray host, none;
    host.add(CString("Left"));
    host.add(CString("Right"));
    wrapper->setHostChannelNames(host, none);
    ASSERT_EQ(click(n.window->findObject(CString(".buttons.import-labels"))), "");
    EXPECT_EQ(fields(labels), (Texts{"Left", "Right"}));
}

// The label rows follow the host's input channel count, as the routing
// window's input column does.
TEST_F(EditorRoutingTest, TheLabelRowsFollowTheInputChannelCount) {
    const NameWindow n = openNames(kLabelsButton, kLabels);
    ASSERT_NE(n.names, nullptr);
    const struct {
        int32_t inputs;
        Texts names;
    } counts[] = {{4, {"L", "R", "IN3", "IN4"}}, {1, {"L"}}, {2, {"L", "R"}}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.inputs);
        wrapper->setChannelCounts(c.inputs, c.inputs, 0);
        wrapper->flushBlock();
        settle();
        EXPECT_EQ(fields(n.names), c.names);
        EXPECT_EQ(rows(column(n.routing, ".c.inputs.routing"), "object-title"), c.names);
    }
}

// A group renamed in the group name window names it on the audio side and
// in the routing window's group column, as one undo step.
TEST_F(EditorRoutingTest, AGroupRenamedInItsWindowIsOneUndoStep) {
    const NameWindow n = openNames(kGroupNamesButton, kGroupNames);
    ASSERT_NE(n.names, nullptr);
    CControlArray* names = n.names;
    type(field(names, 2), "Room");
    EXPECT_EQ(groupName(2), "Room");
    EXPECT_EQ(groupName(1), "G-2");
    EXPECT_EQ(fields(column(n.routing, kGroupNames))[2], "Room");
    EXPECT_EQ(rows(column(n.routing, ".c.groups.grouping"), "object-value-title")[4], "Room");
    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(groupName(2), "G-3");
    EXPECT_EQ(fields(names)[2], "G-3");
}

// The colour chip of swatch colour `index` as the lists show it.
std::string chip(int32_t index) { return "[IMG=is.button#Color:CustomSpec" + std::to_string(index + 1) + "]"; }

// Each group starts with a colour of its own; a colour chosen in the group
// name window is that group's, one undo step, and the status line's chips,
// the group's spectrum and the underlay follow it, and undo.
TEST_F(EditorRoutingTest, AGroupColorChosenInItsWindowShowsEverywhereAndUndoTakesItBack) {
    const char* const colorParam = "plugin.modMain.modTESK.spec-import-color";
    const char* const chips = "ui.main-window.c.status-line.group-bar.selector-titles";
    const NameWindow n = openNames(kGroupNamesButton, kGroupColors);
    ASSERT_NE(n.names, nullptr);
    CControlArray* colors = n.names;
    ASSERT_EQ(colors->getObjectCount(), 8);
    // Row `row`'s array of one colour button.
    auto selector = [&](int32_t row) {
        return dynamic_cast<CControlArray*>(colors->getObject(row)->findObject(CString(".selector")));
    };
    auto button = [&](int32_t row) -> CButton* {
        CControlArray* inner = selector(row);
        return inner && inner->getObjectCount() == 1 ? dynamic_cast<CButton*>(inner->getObject(0)) : nullptr;
    };
    auto shown = [&]() {
        Texts out;
        for (int32_t g = 0; g < 8; ++g) out.push_back(button(g) ? text(button(g), "object-value-title") : "(none)");
        return out;
    };
    auto groupColors = [&]() {
        std::vector<double> out;
        for (int32_t g = 0; g < 8; ++g) out.push_back(value(colorParam, g));
        return out;
    };
    // The status line's entry of group `g` (counted from 0).
    auto statusEntry = [&](int32_t g) {
        auto* list = dynamic_cast<CValueList*>(root->findObject(chips));
        const std::string suffix = ";" + std::to_string(g + 1);
        for (int32_t i = 0; list && i < list->getItemCount(); ++i) {
            const std::string v = utf8(list->getValues()[i]);
            if (v.size() > suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0) return v;
        }
        return std::string("(no entry)");
    };
    auto* spectra = dynamic_cast<CSpectrumContainer*>(root->findObject(
        "ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container.switched-view"));
    ASSERT_NE(spectra, nullptr);

    const std::vector<double> defaults = {0, 1, 2, 3, 4, 12, 14, 13};
    Texts defaultChips;
    for (double c : defaults) defaultChips.push_back(chip(int32_t(c)));
    EXPECT_EQ(groupColors(), defaults);
    EXPECT_EQ(shown(), defaultChips);
    EXPECT_EQ(statusEntry(1).rfind(chip(1), 0), 0u) << statusEntry(1);
    // The second group under the first: two colours.
    setValue("plugin.modMain.modTESK.spec-underlay-group", 2);
    EXPECT_EQ(spectra->getMainSlot().colorIndex, 0);
    EXPECT_EQ(spectra->getExtraSlot().colorIndex, 1);

    // Group 2 takes colour 8 (item 7), group 1 colour 10 (item 9).
    choose(selector(1), 0, 7);
    std::vector<double> after = defaults;
    after[1] = 7;
    EXPECT_EQ(groupColors(), after);
    EXPECT_EQ(shown()[1], chip(7));
    EXPECT_EQ(statusEntry(1).rfind(chip(7), 0), 0u) << statusEntry(1);
    EXPECT_EQ(statusEntry(0).rfind(chip(0), 0), 0u) << statusEntry(0);
    EXPECT_EQ(spectra->getExtraSlot().colorIndex, 7);
    EXPECT_EQ(spectra->getMainSlot().colorIndex, 0);
    choose(selector(0), 0, 9);
    after[0] = 9;
    EXPECT_EQ(groupColors(), after);
    EXPECT_EQ(spectra->getMainSlot().colorIndex, 9);
    ASSERT_NE(spectra->getMainSlot().primaryView, nullptr);
    EXPECT_EQ(spectra->getMainSlot().primaryView->getAttrInt("color-index"), 9);
    EXPECT_EQ(statusEntry(0).rfind(chip(9), 0), 0u) << statusEntry(0);

    // Each choice is one step back.
    ASSERT_EQ(click(kUndo), "");
    after[0] = 0;
    EXPECT_EQ(groupColors(), after);
    EXPECT_EQ(spectra->getMainSlot().colorIndex, 0);
    ASSERT_EQ(click(kUndo), "");
    EXPECT_EQ(groupColors(), defaults);
    EXPECT_EQ(shown(), defaultChips);
    EXPECT_EQ(statusEntry(1).rfind(chip(1), 0), 0u) << statusEntry(1);
    EXPECT_EQ(spectra->getExtraSlot().colorIndex, 1);
}

}  // namespace
