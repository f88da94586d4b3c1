// The editor's panels on a live default instance, used as a user does: the
// group selector and what follows the group, the settings window and its
// switches, the spectrum panel's group drop-down, the preset manager and the
// colour editor's labels.
#include <gtest/gtest.h>

#include <string>

#include "EditorFixture.h"
#include "UI/CParamGroupSelector.h"
#include "UI/Controls/CSelector.h"

using namespace viewtest;
using namespace editortest;

namespace {

// The settings this binary stores go to a private folder, never the user's.
::testing::Environment* const gPanelsPrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-editor-panels"));

const char* const kStatus = "ui.main-window.c.status-line.";
const char* const kTitleBar = "ui.main-window.c.title-bar.";
const char* const kPanelsTruePeak = "plugin.modMain.modTESK.true-peak";

using EditorPanelsTest = PaintedEditorTest;

// A click on a group's button makes it the current group: the panels then
// show that group's settings (the meters' peak kind, the solo button, the
// routed channels), and the solo button switches the group it shows.
TEST_F(EditorPanelsTest, AClickOnAGroupShowsItsSettings) {
    CSelector* selector = groupSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_GE(selector->getButtonCount(), 2);
    setValue(kPanelsTruePeak, 0, 1);  // the second group measures plain peaks
    CObject* kind = root->findObject("ui.main-window.c.meters.stats-bar.peak.kind");
    CObject* solo = root->findObject((std::string(kStatus) + "solo").c_str());
    CObject* label = root->findObject((std::string(kStatus) + "group-label").c_str());
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(solo, nullptr);
    ASSERT_NE(label, nullptr);
    const std::string firstChannels = text(label, "title");
    EXPECT_NE(firstChannels, "");
    EXPECT_NE(firstChannels, "No active channels");

    const struct {
        int button;
        double group;
        const char* kind;
    } steps[] = {{1, 1, "Peak"}, {0, 0, "True Peak"}, {1, 1, "Peak"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.button);
        ASSERT_EQ(click(selector->getButton(s.button)), "");
        EXPECT_EQ(value("plugin.modMain.groupsel"), s.group);
        EXPECT_EQ(text(kind, "title"), s.kind);
        EXPECT_EQ(text(label, "title") == firstChannels, s.group == 0) << text(label, "title");
    }

    // Solo of the second group, then of the first: each group keeps its own.
    ASSERT_EQ(click(solo), "");
    EXPECT_EQ(value("plugin.modMain.io-params.channel-group-solo", 1), 1.0);
    EXPECT_EQ(value("plugin.modMain.io-params.channel-group-solo", 0), 0.0);
    EXPECT_TRUE(solo->getAttrBool("is-active"));
    ASSERT_EQ(click(selector->getButton(0)), "");
    EXPECT_FALSE(solo->getAttrBool("is-active"));
    ASSERT_EQ(click(solo), "");
    ASSERT_EQ(click(solo), "");
    EXPECT_EQ(value("plugin.modMain.io-params.channel-group-solo", 0), 0.0);
    EXPECT_EQ(value("plugin.modMain.io-params.channel-group-solo", 1), 1.0);
}

// Undo and redo step through the changes; the history view lists them, and
// choosing an earlier one undoes the changes after it, the last redoes them.
TEST_F(EditorPanelsTest, TheHistoryViewGoesBackAndForthToAChosenChange) {
    auto* select = dynamic_cast<CButton*>(root->findObject((std::string(kTitleBar) + "history.button-select").c_str()));
    ASSERT_NE(select, nullptr);
    // Two changes of the first group: the second group copied onto it, then
    // a reset.
    setValue(kPanelsTruePeak, 0, 1);
    CAttrMap second;
    second.setString("text", "Group 2;2");
    ASSERT_EQ(run((std::string(kStatus) + "group-bar.copy").c_str(), "popup-result", &second), "");
    ASSERT_EQ(value(kPanelsTruePeak), 0.0);
    ASSERT_EQ(click(std::string(kStatus) + "group-bar.reset"), "");
    ASSERT_EQ(value(kPanelsTruePeak), 1.0);

    // Undo and redo step through the same changes.
    const struct {
        const char* button;
        double truePeak;
    } clicks[] = {{"button-undo", 0.0}, {"button-undo", 1.0}, {"button-redo", 0.0}, {"button-redo", 1.0}};
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.button);
        ASSERT_EQ(click(std::string(kTitleBar) + "history." + c.button), "");
        EXPECT_EQ(value(kPanelsTruePeak), c.truePeak);
    }

    CTextView* list = openList(select);
    ASSERT_NE(list, nullptr);
    const int32_t n = list->wrapper->getParagraphCount();
    ASSERT_GE(n, 3);  // the start, the copy and the reset
    const struct {
        int32_t item;
        double truePeak;
    } steps[] = {{n - 2, 0.0}, {n - 3, 1.0}, {n - 1, 1.0}, {n - 2, 0.0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        if (!openPopup(select)) list = openList(select);
        ASSERT_NE(list, nullptr);
        choose(list, s.item);
        EXPECT_EQ(value(kPanelsTruePeak), s.truePeak);
    }
}

// The underlay group's parameter (from 1, 0 for none) chooses the group the
// spectrum's underlay follows.
TEST_F(EditorPanelsTest, TheUnderlayGroupFollowsItsParameter) {
    auto* alt = dynamic_cast<CParamGroupSelector*>(root->findObject("ui.groupsel-alt"));
    ASSERT_NE(alt, nullptr);
    for (const auto& [param, group] : {std::pair{2.0, 1}, {1.0, 0}, {0.0, -1}}) {
        setValue("plugin.modMain.modTESK.spec-underlay-group", param);
        EXPECT_EQ(alt->getAttrInt("group-index"), group) << param;
    }
}

// The title bar's buttons open their windows; a second click closes them.
TEST_F(EditorPanelsTest, TheTitleBarOpensThePresetManagerAndTheSettings) {
    const struct {
        const char* button;
        const char* title;
    } rows[] = {{"button-preset-manager", "Preset Manager"}, {"button-settings", "Settings"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.button);
        const std::string button = std::string(kTitleBar) + r.button;
        ASSERT_EQ(click(button), "");
        CObject* window = popupOf(button);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text(window, "title"), r.title);
        ASSERT_EQ(click(button), "");
        EXPECT_EQ(popupOf(button), nullptr);
    }
    // The preset manager lists the banks of this instance.
    const std::string manager = std::string(kTitleBar) + "button-preset-manager";
    ASSERT_EQ(click(manager), "");
    auto* m = dynamic_cast<CPresetManager*>(popupOf(manager));
    ASSERT_NE(m, nullptr);
    auto* banks = dynamic_cast<CTextView*>(m->findObject(CString(".c.banks.frame.list")));
    ASSERT_NE(banks, nullptr);
    EXPECT_GT(banks->wrapper->getParagraphCount(), 0);
}

// The inline pictures laid out in a list row.
int32_t inlinePictures(const CTextParagraph& paragraph) {
    int32_t count = 0;
    for (const CTextLine* line : paragraph.lines)
        for (int32_t i = 0; i < line->runs.count(); ++i) {
            const CTextRun& run = line->runs[i];
            if (run.image && !run.isGlyph && !run.isRule) ++count;
        }
    return count;
}

// The preset manager's Session Bank lays out the arrow picture before the
// current program's name, and in no other row; activating another program
// moves the arrow there.
TEST_F(EditorPanelsTest, ThePresetManagerMarksTheCurrentProgramWithAnArrow) {
    const std::string button = std::string(kTitleBar) + "button-preset-manager";
    ASSERT_EQ(click(button), "");
    auto* m = dynamic_cast<CPresetManager*>(popupOf(button));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->bankList, nullptr);
    ASSERT_EQ(m->bankList->wrapper->selectedParagraph, 0);
    CTextWrapper* rows = m->presetList->wrapper;
    // The rows holding a picture; each must start with it, before the name.
    auto marked = [rows]() {
        rows->wrap();
        std::vector<int32_t> out;
        for (int32_t i = 0; i < rows->getParagraphCount(); ++i) {
            const CTextParagraph& p = rows->getParagraph(i);
            if (inlinePictures(p) == 0) continue;
            out.push_back(i);
            EXPECT_EQ(inlinePictures(p), 1) << i;
            EXPECT_FALSE(p.lines[0]->runs[0].isGlyph) << i;
            EXPECT_EQ(utf8(p.rawText).find("[IMG"), std::string::npos) << i;
        }
        return out;
    };
    ASSERT_GE(rows->getParagraphCount(), 2);
    ASSERT_EQ(m->currentProgram, 0);
    EXPECT_EQ(marked(), std::vector<int32_t>{0});

    rows->setSelectedParagraph(1);
    ASSERT_EQ(takeAll(m->presetList->sendEvent(CString("selected-paragraph-changed"), false)), "");
    ASSERT_EQ(takeAll(m->runEvent(CString("preset-activate"))), "");
    for (int i = 0; i < 4; ++i) settle();
    ASSERT_EQ(m->currentProgram, 1);
    EXPECT_EQ(marked(), std::vector<int32_t>{1});
}

// The settings window: the scale drop-down stores the chosen scale and shows
// it; a frame-rate button stores its rate, which the editor's timers follow.
TEST_F(EditorPanelsTest, TheSettingsChangeTheScaleAndTheFrameRate) {
    const std::string button = std::string(kTitleBar) + "button-settings";
    ASSERT_EQ(click(button), "");
    CObject* settings = popupOf(button);
    ASSERT_NE(settings, nullptr);

    auto* drop = dynamic_cast<CButton*>(settings->findObject(CString(".c.scale-row.scale.button")));
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(text(drop, "title"), "100%");
    const struct {
        int item;
        const char* shown;
        const char* stored;
    } scales[] = {{4, "125%", "1.2500"}, {0, "80%", "0.8000"}, {2, "100%", "1.0000"}};
    for (const auto& s : scales) {
        SCOPED_TRACE(s.shown);
        CTextView* list = openList(drop);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->wrapper->getParagraphCount(), 7);
        choose(list, s.item);
        EXPECT_EQ(text(drop, "title"), s.shown);
        EXPECT_EQ(stored("ui.local-data.ui-scale"), s.stored);
    }

    auto* fps = dynamic_cast<CSelector*>(settings->findObject(CString(".c.fps-row.fps")));
    ASSERT_NE(fps, nullptr);
    ASSERT_EQ(fps->getButtonCount(), 6);
    EXPECT_EQ(fps->getAttrInt("active-button"), 2);  // 40, the default
    ASSERT_EQ(click(fps->getButton(4)), "");
    EXPECT_EQ(stored("ui.global-data.frames-per-second"), "60");
    EXPECT_EQ(fps->getAttrInt("active-button"), 4);
    EXPECT_EQ(root->findObject("ui.main-window.window-renderer")->getAttrInt("fps"), 60);
    ASSERT_EQ(click(fps->getButton(2)), "");
    EXPECT_EQ(stored("ui.global-data.frames-per-second"), "40");

    // The credits name the product and its maker on two lines.
    auto* about = dynamic_cast<CTextView*>(settings->findObject(CString(".c.credits.about")));
    ASSERT_NE(about, nullptr);
    ASSERT_EQ(about->wrapper->getParagraphCount(), 1);
    const std::string credits = utf8(about->wrapper->getParagraph(0).rawText);
    EXPECT_NE(credits.find("TESK Plus"), std::string::npos) << credits;
    EXPECT_NE(credits.find("[BR]Quelmar"), std::string::npos) << credits;
}

// The settings window's switches: each button toggles its stored setting
// and is lit while it is on; the keyboard's reaches the settings the text
// fields read, the group selector's shows or hides the spectrum panel's group
// drop-down, whose list chooses the current group.
TEST_F(EditorPanelsTest, TheSettingsSwitchTheKeyboardAndTheGroupDropDown) {
    const std::string button = std::string(kTitleBar) + "button-settings";
    ASSERT_EQ(click(button), "");
    CObject* settings = popupOf(button);
    ASSERT_NE(settings, nullptr);
    CObject* minimal = root->findObject("ui.main-window.c.spec-container.caption-bar.group-minimal");
    ASSERT_NE(minimal, nullptr);
    const struct {
        const char* toggle;
        const char* stored;
        CObject* follower;  // an attribute that follows the setting
        const char* attr;
    } rows[] = {
        {".c.keyboard-row.toggle", "ui.global-data.show-virtual-keyboard", root->findObject("ui.global-settings"),
         "show-virtual-keyboard"},
        {".c.group-selector-row.toggle", "ui.local-data.ui-bottom-group-selector", minimal, "is-hidden"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.toggle);
        auto* toggle = dynamic_cast<CButton*>(settings->findObject(CString(r.toggle)));
        ASSERT_NE(toggle, nullptr);
        ASSERT_NE(r.follower, nullptr);
        const bool before = toggle->getAttrBool("is-active");
        EXPECT_EQ(toggle->isStateActive(CString("active")), before);
        EXPECT_EQ(r.follower->getAttrBool(r.attr), before);
        ASSERT_EQ(click(toggle), "");
        EXPECT_EQ(stored(r.stored), before ? "false" : "true");
        EXPECT_EQ(toggle->getAttrBool("is-active"), !before);
        EXPECT_EQ(toggle->isStateActive(CString("active")), !before);
        EXPECT_EQ(r.follower->getAttrBool(r.attr), !before);
        ASSERT_EQ(click(toggle), "");
        EXPECT_EQ(stored(r.stored), before ? "true" : "false");
        EXPECT_EQ(toggle->getAttrBool("is-active"), before);
    }

    // The drop-down shown: a choice in its list makes the second group the
    // current one; a group chosen on the status line shows in the drop-down.
    auto* toggle = dynamic_cast<CButton*>(settings->findObject(CString(".c.group-selector-row.toggle")));
    ASSERT_EQ(click(toggle), "");
    ASSERT_FALSE(minimal->getAttrBool("is-hidden"));
    auto* drop = dynamic_cast<CButton*>(minimal->findObject(CString(".value-selector.object0")));
    ASSERT_NE(drop, nullptr);
    CTextView* list = openList(drop);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->wrapper->getParagraphCount(), 2);
    // Its rows name the groups with their colour chips, as the button shows
    // the current one, and the current group's row is the marked one.
    EXPECT_EQ(utf8(list->paragraphText(0)), "[IMG=is.button#Color:CustomSpec1] STEREO");
    EXPECT_EQ(utf8(list->paragraphText(1)), "[IMG=is.button#Color:CustomSpec2] G-2");
    EXPECT_EQ(list->wrapper->selectedParagraph, 0);
    choose(list, 1);
    EXPECT_EQ(value("plugin.modMain.groupsel"), 1.0);
    auto* groups = dynamic_cast<CParamGroupSelector*>(root->findObject("ui.groupsel"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->getSelectedIndex(), 1);
    EXPECT_EQ(text(drop, "object-value-title"), "[IMG=is.button#Color:CustomSpec2] G-2");
    // The hint names the group's channels: the second group has none routed.
    EXPECT_EQ(text(minimal, "hint"), "Channels of this group: N/A");
    ASSERT_NO_FATAL_FAILURE(click(groupSelector()->getButton(0)));
    EXPECT_EQ(text(drop, "object-value-title"), "[IMG=is.button#Color:CustomSpec1] STEREO");
    EXPECT_EQ(text(minimal, "hint"), "Channels of this group: L[SUP]1[/SUP], R[SUP]2[/SUP]");
    EXPECT_EQ(text(drop, "hint"), text(minimal, "hint"));  // the drop-down shows the selector's hint
    list = openList(drop);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->selectedParagraph, 0);
    ASSERT_EQ(openList(drop), nullptr);
    ASSERT_EQ(click(toggle), "");
    EXPECT_TRUE(minimal->getAttrBool("is-hidden"));
}

// The colour editor opens from the settings window; a click on the label of
// its check box switches the box, as a click on the box does.
TEST_F(EditorPanelsTest, TheColourEditorOpensFromTheSettingsAndItsLabelsSwitchTheirBoxes) {
    const std::string button = std::string(kTitleBar) + "button-settings";
    ASSERT_EQ(click(button), "");
    CObject* settings = popupOf(button);
    ASSERT_NE(settings, nullptr);
    CObject* open = settings->findObject(CString(".c.colors-row.color-editor"));
    ASSERT_EQ(click(open), "");
    CObject* editor = open ? popupOf(utf8(open->getFullName())) : nullptr;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(text(editor, "title"), "UI Color Editor");

    CObject* row = editor->findObject(CString(".c.color-picker.color-editor.color-frame.enabled-checkbox"));
    ASSERT_NE(row, nullptr);
    CObject* box = row->findObject(CString(".checkbox"));
    const std::string before = text(box, "checked");
    ASSERT_EQ(click(row->findObject(CString(".caption.notifier"))), "");
    EXPECT_NE(text(box, "checked"), before);
    ASSERT_EQ(click(row->findObject(CString(".checkbox.button"))), "");
    EXPECT_EQ(text(box, "checked"), before);
}

}  // namespace
