// The editor in a host frame on a settings folder of its own, driven by
// scripted input: a scale chosen in the settings window rebuilds the open
// windows at once and asks the host for the editor's new size; while a new
// bank or preset of the Preset Manager is named, the other rows stay listed;
// a damaged remembered folder of a Load or Save button's dialog is moved aside
// and the dialog opens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "HostAnalyse.h"
#include "HostInput.h"
#include "HostObjects.h"
#include "HostRig.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "platform/Process.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/SettingsDamage.h"
#include "support/TempFolder.h"
#include "support/Utf8.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

const char* const kSettingsButton = "ui.main-window.c.title-bar.button-settings";
const char* const kSettings = "ui.main-window.c.title-bar.button-settings.popup-*";
const char* const kTitleBar = "ui.main-window.c.title-bar";
const char* const kManagerButton = "ui.main-window.c.title-bar.button-preset-manager";
const char* const kManager = "ui.main-window.c.title-bar.button-preset-manager.popup-*";
const char* const kStaticButton = "ui.main-window.c.spec-container.caption-bar.static-editor";
const char* const kStaticEditor = "ui.main-window.c.spec-container.caption-bar.static-editor.popup-*";

std::string rectText(const vst::ViewRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// One instance with its editor open in a frame of the host's.
class CFramedEditor {
public:
    CFramedEditor() {
        EXPECT_EQ(takeMessage(rig.openPlugin()), "");
        double ms = 0.0;
        EXPECT_EQ(takeMessage(rig.openView(&ms, frame)), "");
        rig.turn(0.05);
    }
    ~CFramedEditor() {
        rig.editor.close();
        frame->release();
    }
    CFramedEditor(const CFramedEditor&) = delete;
    CFramedEditor& operator=(const CFramedEditor&) = delete;

    std::string replay(const std::string& script) { return takeMessage(input.runScript(script)); }

    CHostPlugFrame* const frame = new CHostPlugFrame();
    CEditorRig rig;
    CInputReplayer input{rig};
};

// The stored interface scale back at 100 % when the test ends.
class CScaleReset {
public:
    CScaleReset() { reset(); }
    ~CScaleReset() { reset(); }
    CScaleReset(const CScaleReset&) = delete;
    CScaleReset& operator=(const CScaleReset&) = delete;

private:
    static void reset() { appDataWriteString(appDataGroup(), CString("ui-scale"), CString("1.0"), nullptr); }
};

class HostEditorSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static qeltest::CTempFolder prefs("tesk-host-settings");
        ASSERT_TRUE(prefs.valid()) << prefs.error();
        ASSERT_EQ(takeMessage(startHostApplication((prefs.path() + "/").c_str())), "");
    }
};

// What a window shows at a scale: its size in window units, its picture in
// device pixels and the scale its views are laid out at.
struct CWindowLook {
    int32_t width = 0, height = 0;
    int32_t pictureWidth = 0, pictureHeight = 0;
    double totalScale = 0.0;
};

CWindowLook lookOf(CFramedEditor& editor, CWindowRenderer* window) {
    CWindowLook look;
    EXPECT_NE(window, nullptr);
    if (!window) return look;
    platform::CWindowParams params;
    EXPECT_TRUE(editor.rig.windows.find(window->getNativeId(), &params, nullptr, nullptr));
    look.width = int32_t(params.width);
    look.height = int32_t(params.height);
    std::vector<uint8_t> rgba;
    EXPECT_EQ(takeMessage(editor.rig.readPicture(rgba, &look.pictureWidth, &look.pictureHeight, window)), "");
    look.totalScale = window->getRootView()->area->totalScale();
    return look;
}

}  // namespace

// Choosing 150 %, then 100 % and 175 % in the settings window's scale list:
// at once the main window and the settings window are laid out at that scale
// and take its size, and the host's frame is asked once for the editor's
// size at it.
TEST_F(HostEditorSettings, AScaleChosenInTheSettingsRebuildsTheOpenWindowsAndAsksTheHost) {
    CScaleReset reset;
    CFramedEditor editor;
    const std::string scaleButton = std::string(kSettings) + ".c.scale-row.scale.button";
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 4"), "");
    CWindowRenderer* main = editor.rig.renderer();
    CWindowRenderer* settings = findOpenWindow(editor.rig, kSettings);
    ASSERT_NE(settings, nullptr);
    auto* titleBar = dynamic_cast<CView*>(findInputObject(main, kTitleBar));
    ASSERT_TRUE(titleBar && titleBar->area);
    const CWindowLook mainAt1 = lookOf(editor, main);
    const CWindowLook settingsAt1 = lookOf(editor, settings);
    const double titleBarAt1 = titleBar->area->value(kAreaHeight);
    ASSERT_EQ(mainAt1.width, 850);
    ASSERT_EQ(mainAt1.height, 620);
    ASSERT_EQ(mainAt1.totalScale, 1.0);
    ASSERT_EQ(editor.frame->resizeRequests, 0);

    const struct {
        const char* choice;
        double scale;
        const char* request;  // the size the host is asked for
    } cases[] = {
        {"150%", 1.5, "0,0 1275,930"},
        {"100%", 1.0, "0,0 850,620"},
        {"175%", 1.75, "0,0 1488,1085"},
    };
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        ASSERT_EQ(editor.replay("click " + scaleButton + "\npick " + scaleButton + ".popup-*.list " + c.choice), "");
        EXPECT_EQ(editor.frame->resizeRequests, ++requests);
        EXPECT_EQ(rectText(editor.frame->lastRequest), c.request);
        const CWindowLook m = lookOf(editor, main);
        EXPECT_EQ(m.totalScale, c.scale);
        EXPECT_EQ(m.width, std::lround(850 * c.scale));
        EXPECT_EQ(m.height, std::lround(620 * c.scale));
        EXPECT_EQ(m.pictureWidth, m.width);
        EXPECT_EQ(m.pictureHeight, m.height);
        EXPECT_NEAR(titleBar->area->value(kAreaHeight), titleBarAt1 * c.scale, 1.0);
        // The settings window is still open, laid out and sized at the scale.
        ASSERT_EQ(findOpenWindow(editor.rig, kSettings), settings);
        const CWindowLook s = lookOf(editor, settings);
        EXPECT_EQ(s.totalScale, c.scale);
        // Texts are measured again at the scale: within 2 % of the size at 1.
        EXPECT_NEAR(s.width, settingsAt1.width * c.scale, 0.02 * settingsAt1.width * c.scale);
        EXPECT_NEAR(s.height, settingsAt1.height * c.scale, 0.02 * settingsAt1.height * c.scale);
        EXPECT_EQ(s.pictureWidth, s.width);
        EXPECT_EQ(s.pictureHeight, s.height);
        // The scale button shows the choice.
        std::string shown;
        ASSERT_EQ(takeMessage(editor.input.shownText(scaleButton, &shown)), "");
        EXPECT_EQ(shown, c.choice);
    }
    // What was rebuilt is what a new opening at the scale shows.
    const CWindowLook rebuilt = lookOf(editor, settings);
    ASSERT_EQ(editor.replay(std::string("key ") + kSettings + " escape\nwait 4"), "");
    ASSERT_EQ(findOpenWindow(editor.rig, kSettings), nullptr);
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 4"), "");
    const CWindowLook reopened = lookOf(editor, findOpenWindow(editor.rig, kSettings));
    EXPECT_EQ(reopened.width, rebuilt.width);
    EXPECT_EQ(reopened.height, rebuilt.height);
    EXPECT_EQ(reopened.totalScale, 1.75);
}

namespace {

std::vector<std::string> listRows(const CTextView* list) {
    std::vector<std::string> rows;
    for (int32_t i = 0; list && i < list->wrapper->getParagraphCount(); ++i)
        rows.push_back(qeltest::utf8(list->wrapper->getParagraph(i).rawText));
    return rows;
}

// Whether the list's edit box lies over row `row` alone, leaving every other
// row uncovered.
void expectBoxOverRowOnly(CFramedEditor& editor, const std::string& list, int32_t row) {
    auto* view = dynamic_cast<CTextView*>(findInputObject(editor.rig.renderer(), list));
    auto* box = dynamic_cast<CView*>(findInputObject(editor.rig.renderer(), list + ".temp-editbox"));
    ASSERT_TRUE(view && box && box->area && view->area);
    const double top = box->area->value(kAreaY);
    const double bottom = top + box->area->value(kAreaHeight);
    const double rowsTop = view->area->value(kAreaY) + view->area->value(kAreaInnerTop);
    for (int32_t i = 0; i < view->wrapper->getParagraphCount(); ++i) {
        const CTextParagraph& p = view->wrapper->getParagraph(i);
        const double pTop = rowsTop + p.top, pBottom = pTop + p.height;
        const bool covered = pTop < bottom - 1.0 && pBottom > top + 1.0;
        EXPECT_EQ(covered, i == row) << "row " << i << " at " << pTop << ".." << pBottom << ", box " << top << ".."
                                     << bottom;
    }
}

}  // namespace

// Naming a new bank, then a new preset in it, in the Preset Manager: while
// the name is typed the edit box lies over the new row alone and the other
// rows stay listed; Enter gives the row the name.
TEST_F(HostEditorSettings, TheOtherRowsStayListedWhileANewBankOrPresetIsNamed) {
    CFramedEditor editor;
    const std::string banks = std::string(kManager) + ".c.banks.frame.list";
    const std::string presets = std::string(kManager) + ".c.presets.frame.list";
    const std::string addBank = std::string("click ") + kManager + ".c.banks.buttons.add\nwait 8\n";
    const std::string addPreset = std::string("click ") + kManager + ".c.presets.buttons.add\nwait 8\n";
    auto type = [](const std::string& list, const std::string& text) {
        std::string script;
        for (char c : text) script += "key " + list + ".temp-editbox.readout " + c + "\n";
        return script;
    };
    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 4\n" + addBank + type(banks, "Mix") +
                            "key " + banks + ".temp-editbox.readout enter\nwait 4\n" + addBank + type(banks, "Li")),
              "");
    auto* bankList = dynamic_cast<CTextView*>(findInputObject(editor.rig.renderer(), banks));
    ASSERT_NE(bankList, nullptr);
    EXPECT_EQ(listRows(bankList), (std::vector<std::string>{"Session Bank", "Factory ROM", "Mix", "Bank"}));
    expectBoxOverRowOnly(editor, banks, 3);
    ASSERT_EQ(editor.replay(type(banks, "ve") + "key " + banks + ".temp-editbox.readout enter\nwait 4"), "");
    EXPECT_EQ(listRows(bankList), (std::vector<std::string>{"Session Bank", "Factory ROM", "Mix", "Live"}));
    EXPECT_EQ(findInputObject(editor.rig.renderer(), banks + ".temp-editbox"), nullptr);

    // Two presets in the new bank: the second one named beside the first.
    ASSERT_EQ(editor.replay(addPreset + type(presets, "Loud") + "key " + presets +
                            ".temp-editbox.readout enter\nwait 8\n" + addPreset + type(presets, "Qu")),
              "");
    auto* presetList = dynamic_cast<CTextView*>(findInputObject(editor.rig.renderer(), presets));
    ASSERT_NE(presetList, nullptr);
    ASSERT_EQ(listRows(presetList).size(), 2u);
    EXPECT_EQ(listRows(presetList)[0], "Loud");
    expectBoxOverRowOnly(editor, presets, 1);
    ASSERT_EQ(editor.replay(type(presets, "iet") + "key " + presets + ".temp-editbox.readout enter\nwait 8"), "");
    EXPECT_EQ(listRows(presetList), (std::vector<std::string>{"Loud", "Quiet"}));
}

// Each Load and Save button whose dialog starts in a remembered folder, with
// that folder's item stored damaged in each way: a press opens the dialog
// without a folder, the item is moved aside with one log line, the next press
// opens it again, and a folder chosen in the Save dialog starts the Load one.
TEST_F(HostEditorSettings, ADamagedRememberedFolderIsMovedAsideAndTheDialogsOpen) {
    qeltest::CTempFolder chosen("tesk-host-defpath");
    ASSERT_TRUE(chosen.valid()) << chosen.error();
    CFramedEditor editor;
    int64_t frames = 0;
    ASSERT_EQ(takeMessage(editor.rig.feedAudio(makeDefaultSignal(48000.0, 12000), 512, 1.0 / 40.0, &frames)), "");
    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 4\nclick " + kStaticButton +
                            "\nwait 4\nclick " + kStaticEditor + ".rows.view0.line.take\nwait 4"),
              "");
    const std::string titleBar = kTitleBar, manager = kManager;
    const std::string staticRow = std::string(kStaticEditor) + ".rows.view0.line.";
    const struct {
        const char* key;
        bool global;
        std::string load, save;
    } items[] = {
        {"defpath-colors", true, titleBar + ".color-scheme-load", titleBar + ".color-scheme-save"},
        {"defpath-spectrum", true, staticRow + "load", staticRow + "save"},
        {"defpath-preset", false, manager + ".c.presets.buttons.load", manager + ".c.presets.buttons.save"},
        {"defpath-bank", false, manager + ".c.banks.buttons.load", manager + ".c.banks.buttons.save"},
    };
    CByteBuffer valid;
    ASSERT_TRUE(appDataEncodeString(CString("/srv/music/"), valid));
    const std::string validContent(reinterpret_cast<const char*>(valid.data()), size_t(valid.size()));
    platform::CScriptedProcessService programs;
    platform::processSetService(&programs);
    platform::CScriptedProcessService::CAnswer cancelled;
    cancelled.exitCode = 1;
    // The arguments of the dialog that one press starts.
    auto press = [&](const std::string& button, const platform::CScriptedProcessService::CAnswer& answer) {
        programs.script("zenity", answer);
        programs.started.clear();
        EXPECT_EQ(editor.replay("click " + button + "\nwait 8"), "");
        EXPECT_EQ(programs.started.size(), 1u);
        return programs.started.empty() ? std::vector<std::string>() : programs.started.back();
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.key);
        const std::string path =
            qeltest::utf8((item.global ? appDataGlobal() : appDataLocal())->getPrimaryFolder()) + item.key;
        for (const std::string& button : {item.load, item.save}) {
            SCOPED_TRACE(button);
            for (const qeltest::CContentDamage& damage : qeltest::contentDamages(validContent)) {
                SCOPED_TRACE(damage.name);
                std::filesystem::remove(path + ".damaged");
                qeltest::CSettingsDamage{damage.name, qeltest::settingsFile(damage.content, makeTag("adat"))}.apply(
                    path);
                qeltest::CLogCapture log;
                for (int i = 0; i < 2; ++i)
                    for (const std::string& arg : press(button, cancelled))
                        EXPECT_NE(arg.rfind("--filename=/", 0), 0u) << arg;
                EXPECT_EQ(log.count("'" + path + "' cannot be read"), 1);
                EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
            }
        }
        std::filesystem::remove(path + ".damaged");
        platform::CScriptedProcessService::CAnswer saved;
        saved.output = chosen.path() + "/saved\n";
        press(item.save, saved);
        bool remembered = false;
        for (const std::string& arg : press(item.load, cancelled))
            remembered = remembered || arg == "--filename=" + chosen.path() + "/";
        EXPECT_TRUE(remembered);
    }
    platform::processSetService(nullptr);
}
