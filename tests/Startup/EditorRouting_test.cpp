// The channel routing window on a live default instance, used as a user
// does: opened from the status line, a row's pop-up chosen, a group renamed,
// and each change undone through the history; checked on the io parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditorFixture.h"

using namespace viewtest;
using namespace editortest;

namespace {

::testing::Environment* const gPrivatePrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-editor-routing"));

const char* const kButton = "ui.main-window.c.status-line.button-channel-routing";
const char* const kUndo = "ui.main-window.c.title-bar.history.button-undo";
const char* const kIo = "plugin.modMain.io-params.";

class EditorRoutingTest : public PaintedEditorTest {
protected:
    CObject* openWindow() {
        EXPECT_EQ(click(kButton), "");
        CObject* w = popupOf(kButton);
        if (auto* v = dynamic_cast<CView*>(w)) {
            EXPECT_EQ(takeAll(v->processViewAreaUpdates()), "");
        }
        return w;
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
};

// The status line's button opens the window, a second click closes it; it
// shows one row per input channel with its host name and internal channel,
// one row per internal channel with its group and mid/side pair, and the
// group names.
TEST_F(EditorRoutingTest, TheWindowShowsTheRoutingOfTheInstance) {
    CObject* w = openWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(w, "title"), "Channel Routing");

    CControlArray* inputs = column(w, ".c.inputs.routing");
    CControlArray* grouping = column(w, ".c.groups.grouping");
    CControlArray* pairs = column(w, ".c.pairs.ms-pairs");
    CControlArray* names = column(w, ".c.names.group-names");
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(grouping, nullptr);
    ASSERT_NE(pairs, nullptr);
    ASSERT_NE(names, nullptr);

    EXPECT_EQ(rows(inputs, "object-title"), (Texts{"L", "R"}));
    EXPECT_EQ(rows(inputs, "object-value-title"), (Texts{"1", "2"}));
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

}  // namespace
