// Scripted input: the script's steps and its faults by line, and the editor
// driven end to end through the headless window service: the static editor
// takes a snapshot, undo returns a dragged parameter, a preset saved by the
// Preset Manager loads into a second instance, the colour editor recolours
// the main window, a routing chosen in the channel routing window and an
// input label typed in the labels window travel in the host's state; the
// opened windows show their buttons whole, their lists'
// rows, and their button labels dim only while the button is disabled; a
// pick selects a list row, the tree lists the open windows' views, and audio
// keeps playing while a script runs; the Preset Manager's reset, the title
// bar's page links, the spectrum panel's PNG file and the static editor's
// hints reach what they drive; the spectrum panel's block size, averaging
// time and "Reset" change the analysis of a two-tone signal; a hovered
// knob's value labels lie on a ground of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Core/CLog.h"
#include "HostAnalyse.h"
#include "HostInput.h"
#include "HostObjects.h"
#include "HostRig.h"
#include "HostTestUtil.h"
#include "Other/CColor.h"
#include "PictureTestUtil.h"
#include "Signal.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSpectrum.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumCurve.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "platform/Process.h"
#include "support/EnvScope.h"
#include "support/ErrorText.h"
#include "support/LogCapture.h"
#include "support/Utf8.h"

using namespace qel;
using namespace qel::host;
using qeltest::takeMessage;

namespace {

using Action = CInputStep::Action;

const char* const kStaticButton = "ui.main-window.c.spec-container.caption-bar.static-editor";
const char* const kStaticEditor = "ui.main-window.c.spec-container.caption-bar.static-editor.popup-*";
const char* const kSpectrumContainer =
    "ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container.switched-view";
const char* const kManagerButton = "ui.main-window.c.title-bar.button-preset-manager";
const char* const kManager = "ui.main-window.c.title-bar.button-preset-manager.popup-*";
const char* const kSettingsButton = "ui.main-window.c.title-bar.button-settings";
const char* const kColorButton = "ui.main-window.c.title-bar.button-settings.popup-*.c.colors-row.color-editor";
const char* const kColorEditor = "ui.main-window.c.title-bar.button-settings.popup-*.c.colors-row.color-editor.popup-*";
const char* const kTitleBar = "ui.main-window.c.title-bar";
const char* const kUndo = "ui.main-window.c.title-bar.history.button-undo";
const char* const kRedo = "ui.main-window.c.title-bar.history.button-redo";
const char* const kSpectrumSettingsRow = "ui.main-window.c.spec-container.settings.selectors.row1";
const char* const kKnobs = "ui.main-window.c.spec-container.settings.knobs";

std::string at(const char* base, const char* rest) { return std::string(base) + "." + rest; }

// One instance with its editor open, driven by scripts.
class CEditor {
public:
    CEditor() { open(nullptr); }
    // An instance the host restores from `state` before it opens the editor.
    explicit CEditor(CHostMemoryStream* state) { open(state); }

    std::string replay(const std::string& script) { return takeMessage(input.runScript(script)); }

    // A quarter second of the default signal, so that the live spectrum
    // holds data.
    void feed() {
        int64_t frames = 0;
        EXPECT_EQ(takeMessage(rig.feedAudio(makeDefaultSignal(48000.0, 12000), 512, 1.0 / 40.0, &frames)), "");
        EXPECT_EQ(frames, 12000);
    }

    CObject* find(const std::string& path) const {
        return rig.renderer() ? findInputObject(rig.renderer(), path) : nullptr;
    }

    // The displayed text of the parameter at `path`; "<none>" without one.
    std::string paramText(const std::string& path) const {
        auto* p = dynamic_cast<CUIParam*>(find(path));
        if (!p) return "<none>";
        CString text;
        p->getValueText(0, text);
        return qeltest::utf8(text);
    }

    std::vector<uint8_t> picture() {
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        EXPECT_EQ(takeMessage(rig.readPicture(rgba, &w, &h)), "");
        return rgba;
    }

    CEditorRig rig;
    CInputReplayer input{rig};

private:
    void open(CHostMemoryStream* state) {
        EXPECT_EQ(takeMessage(rig.openPlugin()), "");
        if (state) {
            state->pos = 0;
            EXPECT_EQ(rig.plugin.component->setState(state), vst::kResultOk);
        }
        double ms = 0.0;
        EXPECT_EQ(takeMessage(rig.openView(&ms)), "");
        rig.turn(0.05);
    }
};

// A stand-in file dialog that answers `path` while it lives.
class CDialogAnswers {
public:
    explicit CDialogAnswers(const std::string& path) {
        platform::CScriptedProcessService::CAnswer answer;
        answer.output = path + "\n";
        programs.script("zenity", answer);
        platform::processSetService(&programs);
    }
    ~CDialogAnswers() { platform::processSetService(nullptr); }
    CDialogAnswers(const CDialogAnswers&) = delete;
    CDialogAnswers& operator=(const CDialogAnswers&) = delete;

    platform::CScriptedProcessService programs;
};

class HostInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(takeMessage(startHostApplication()), ""); }
};

// ---- the script

TEST(HostInputScript, StepsOfEachAction) {
    struct Case {
        const char* line;
        Action action;
        const char* path;
        double dx, dy;
        int32_t steps;
        platform::CKey key;
        uint32_t character;
        bool ctrl, shift, alt;
        int32_t frames;
    };
    using K = platform::CKey;
    const Case cases[] = {
        {"click ui.a.b", Action::click, "ui.a.b", 0, 0, 0, K::none, 0, false, false, false, 0},
        {"  right-click\tui.a  ", Action::rightClick, "ui.a", 0, 0, 0, K::none, 0, false, false, false, 0},
        {"double-click ui.a.popup-*.c", Action::doubleClick, "ui.a.popup-*.c", 0, 0, 0, K::none, 0, false, false, false,
         0},
        {"drag ui.k 0 -40.5", Action::drag, "ui.k", 0, -40.5, 0, K::none, 0, false, false, false, 0},
        {"wheel ui.k -3", Action::wheel, "ui.k", 0, 0, -3, K::none, 0, false, false, false, 0},
        {"key ui.t ctrl+z", Action::key, "ui.t", 0, 0, 0, K::none, 'z', true, false, false, 0},
        {"key ui.t shift+alt+tab", Action::key, "ui.t", 0, 0, 0, K::tab, 0, false, true, true, 0},
        {"key ui.t page-down", Action::key, "ui.t", 0, 0, 0, K::pageDown, 0, false, false, false, 0},
        {"key ui.t space", Action::key, "ui.t", 0, 0, 0, K::none, ' ', false, false, false, 0},
        {"key ui.t +", Action::key, "ui.t", 0, 0, 0, K::none, '+', false, false, false, 0},
        {"wait 12", Action::wait, "", 0, 0, 0, K::none, 0, false, false, false, 12},
        {"alt+drag ui.k 10 0", Action::drag, "ui.k", 10, 0, 0, K::none, 0, false, false, true, 0},
        {"alt+right-drag ui.k -5 7", Action::rightDrag, "ui.k", -5, 7, 0, K::none, 0, false, false, true, 0},
        {"ctrl+shift+click ui.a", Action::click, "ui.a", 0, 0, 0, K::none, 0, true, true, false, 0},
        {"hold ui.a.button-next 30", Action::hold, "ui.a.button-next", 0, 0, 0, K::none, 0, false, false, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<CInputStep> steps;
        ASSERT_EQ(takeMessage(parseInputScript(std::string("# a comment\n\n") + c.line + "\n", steps)), "");
        ASSERT_EQ(steps.size(), 1u);
        const CInputStep& s = steps[0];
        EXPECT_EQ(s.line, 3);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.dx, c.dx);
        EXPECT_EQ(s.dy, c.dy);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.character, c.character);
        EXPECT_EQ(s.isCtrl, c.ctrl);
        EXPECT_EQ(s.isShift, c.shift);
        EXPECT_EQ(s.isAlt, c.alt);
        EXPECT_EQ(s.frames, c.frames);
    }
}

// The tree and pick steps: a pick's row text keeps its words, one space
// between them.
TEST(HostInputScript, TreeAndPickSteps) {
    struct Case {
        const char* line;
        Action action;
        const char* path;
        const char* item;
    };
    const Case cases[] = {
        {"tree", Action::tree, "", ""},
        {"pick ui.l 3", Action::pick, "ui.l", "3"},
        {"pick ui.l.popup-*.list  Deep   Blue ", Action::pick, "ui.l.popup-*.list", "Deep Blue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<CInputStep> steps;
        ASSERT_EQ(takeMessage(parseInputScript(c.line, steps)), "");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].action, c.action);
        EXPECT_EQ(steps[0].path, c.path);
        EXPECT_EQ(steps[0].item, c.item);
    }
}

// "PATH@FX,FY" names a point of the view; a plain path its centre.
TEST(HostInputScript, APointInAViewIsGivenAsFractionsOfItsSize) {
    const struct {
        const char* line;
        double atX, atY;
    } cases[] = {
        {"click ui.a", 0.5, 0.5}, {"double-click ui.a@0.25,1", 0.25, 1.0}, {"drag ui.a@0,0.75 5 -5", 0.0, 0.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<CInputStep> steps;
        ASSERT_EQ(takeMessage(parseInputScript(c.line, steps)), "");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].path, "ui.a");
        EXPECT_EQ(steps[0].atX, c.atX);
        EXPECT_EQ(steps[0].atY, c.atY);
    }
}

// A fault anywhere fails the whole script with a message naming its line.
TEST(HostInputScript, FaultsNameTheirLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"clik ui.a", "line 3: unknown action \"clik\""},
        {"click", "line 3: expected \"click PATH\""},
        {"click ui.a ui.b", "line 3: expected \"click PATH\""},
        {"drag ui.a 10", "line 3: expected \"drag PATH DX DY\""},
        {"drag ui.a 10 down", "line 3: a drag's distance is two numbers, -10000 to 10000"},
        {"drag ui.a 10 20000", "line 3: a drag's distance is two numbers, -10000 to 10000"},
        {"right-drag ui.a 10", "line 3: expected \"right-drag PATH DX DY\""},
        {"right-drag ui.a x 1", "line 3: a drag's distance is two numbers, -10000 to 10000"},
        {"wheel ui.a 0", "line 3: wheel steps are a whole number, -100 to 100, not 0"},
        {"wheel ui.a 1.5", "line 3: wheel steps are a whole number, -100 to 100, not 0"},
        {"wheel ui.a 101", "line 3: wheel steps are a whole number, -100 to 100, not 0"},
        {"key ui.a", "line 3: expected \"key PATH KEY\""},
        {"key ui.a ctrl+", "line 3: unknown key \"ctrl+\""},
        {"key ui.a f13", "line 3: unknown key \"f13\""},
        {"wait 0", "line 3: wait takes a number of frames, 1 to 100000"},
        {"wait", "line 3: wait takes a number of frames, 1 to 100000"},
        {"tree ui.a", "line 3: expected \"tree\""},
        {"pick ui.a", "line 3: expected \"pick PATH N|TEXT\""},
        {"alt+wait 2", "line 3: unknown action \"alt+wait\""},
        {"alt+key ui.a x", "line 3: unknown action \"alt+key\""},
        {"click ui.a@0.5", "line 3: a point in a view is PATH@FX,FY, each 0 to 1"},
        {"click ui.a@0.5,1.5", "line 3: a point in a view is PATH@FX,FY, each 0 to 1"},
        {"drag @0.5,0.5 1 1", "line 3: a point in a view is PATH@FX,FY, each 0 to 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<CInputStep> steps;
        const std::string script = std::string("click ui.a\n# fine so far\n") + c.line + "\nclick ui.b\n";
        EXPECT_EQ(takeMessage(parseInputScript(script, steps)), c.message);
        EXPECT_TRUE(steps.empty());
    }
}

// ---- the replay

// A step whose view cannot be reached fails with its line and the reason;
// the steps after it do not run.
TEST_F(HostInput, StepsThatCannotReachTheirViewStopTheScript) {
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"ui.main-window.c.nothing", "line 2: no view \"ui.main-window.c.nothing\""},
        {"ui.main-window.c.popup-*", "line 2: no view \"ui.main-window.c.popup-*\""},
        {"ui.groupsel", "line 2: \"ui.groupsel\" is not a view"},
        {"ui.main-window.snapshot-saver", "line 2: view \"ui.main-window.snapshot-saver\" has no area"},
    };
    CEditor editor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string script = std::string("wait 1\nclick ") + c.path + "\nclick " + kStaticButton + "\n";
        EXPECT_EQ(editor.replay(script), c.message);
        EXPECT_EQ(editor.find(kStaticEditor), nullptr);
    }
}

// Static spectrum 1 is shown: its view holds data.
bool showsStaticSpectrum(const CSpectrumContainer* container) {
    const CSpectrum* view = container->getStaticSpectrum(0);
    return view && view->hasData();
}

// The native window showing the root view at `path`; null when none.
CWindowRenderer* windowOf(const CEditor& editor, const std::string& path) {
    CObject* root = editor.find(path);
    return root ? dynamic_cast<CWindowRenderer*>(root->findObject(root->getAttrString("window"))) : nullptr;
}

// The pointer moved onto the view at `path` (at fractions fx, fy of it)
// with no button held, then a few frames; an error's message, else "".
std::string hover(CEditor& editor, const std::string& path, double fx = 0.5, double fy = 0.5) {
    uint64_t window = 0;
    double x = 0.0, y = 0.0;
    if (CErrorTrace* e = editor.input.locate(path, &window, &x, &y, fx, fy)) return takeMessage(e);
    editor.rig.windows.setPointer(x, y);
    platform::CWindowEvent move;
    move.type = platform::CWindowEvent::Type::pointerMove;
    move.x = x;
    move.y = y;
    if (!editor.rig.windows.send(window, move)) return "the window closed";
    for (int32_t i = 0; i < CInputReplayer::kSettleFrames; ++i) editor.rig.turn(1.0 / 60.0);
    return "";
}

// The Preset Manager's preset list takes no typing: keys on it change no
// name. A click on the selected program and a pause open a name field; what
// is typed there and Enter rename the host's program, which the manager shows
// when it opens again. A double click on another program activates it.
TEST_F(HostInput, ThePresetListRenamesAfterAClickAndAPauseAndActivatesOnADoubleClick) {
    CEditor editor;
    const std::string list = at(kManager, "c.presets.frame.list");
    auto manager = [&] { return dynamic_cast<CPresetManager*>(editor.find(kManager)); };
    auto name = [&](int32_t row) {
        CPresetManager* m = manager();
        if (!m || row >= m->presetList->wrapper->getParagraphCount()) return std::string("<none>");
        return qeltest::utf8(m->presetList->wrapper->getParagraph(row).rawText);
    };
    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 3"), "");
    ASSERT_NE(manager(), nullptr);
    const std::string first = name(0), third = name(2);
    ASSERT_NE(first, "<none>");
    ASSERT_EQ(editor.replay("click " + list + "@0.2,0.04\nwait 2\nkey " + list + " X\nkey " + list + " enter\nwait 2"),
              "");
    EXPECT_EQ(name(0), first);
    EXPECT_EQ(name(2), third);

    ASSERT_EQ(editor.replay("wait 40\nclick " + list + "@0.2,0.04\nwait 40"), "");
    ASSERT_NE(editor.find(list + ".temp-editbox"), nullptr);
    ASSERT_EQ(editor.replay("key " + list + " X\nkey " + list + " enter\nwait 4\nclick " +
                            at(kManager, "close-row.close") + "\nwait 3\nclick " + kManagerButton + "\nwait 3"),
              "");
    EXPECT_EQ(name(0), first + "X");
    EXPECT_EQ(name(2), third);

    ASSERT_EQ(manager()->currentProgram, 0);
    ASSERT_EQ(editor.replay("double-click " + list + "@0.2,0.2\nwait 4"), "");
    EXPECT_EQ(manager()->currentProgram, 2);
}

// A click on the spectrum panel's "Static" button opens the static spectrum
// editor; its "Take" adds the live spectrum as static spectrum 1, enabled.
TEST_F(HostInput, TakingASnapshotAddsAStaticSpectrum) {
    CEditor editor;
    editor.feed();
    auto* container = dynamic_cast<CSpectrumContainer*>(editor.find(kSpectrumContainer));
    ASSERT_NE(container, nullptr);
    const std::string enable = at(kSpectrumContainer, "ui-param-static-enable");
    const std::string off = editor.paramText(enable);
    ASSERT_NE(off, "<none>");
    EXPECT_FALSE(showsStaticSpectrum(container));

    ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton), "");
    ASSERT_NE(editor.find(kStaticEditor), nullptr);
    EXPECT_FALSE(showsStaticSpectrum(container));
    ASSERT_EQ(editor.replay("click " + at(kStaticEditor, "rows.view0.line.take")), "");
    EXPECT_TRUE(showsStaticSpectrum(container));
    EXPECT_NE(editor.paramText(enable), off);
}

// A file loaded into a row switches the row on, as "Take" does: sound files
// (WAV, FLAC) and spectrum files (CSV and the compressed kind) saved from a
// take, each into a row of its own.
TEST_F(HostInput, AFileLoadedIntoAStaticRowIsShown) {
    hosttest::TempFolder folder;
    std::vector<double> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0);
    const std::string wav = folder.path() + "/tone.wav", flac = folder.path() + "/tone.flac";
    ASSERT_TRUE(hosttest::writeWav(wav, SF_FORMAT_PCM_16, 48000, {tone, tone}));
    ASSERT_TRUE(hosttest::writeWav(flac, SF_FORMAT_PCM_16, 48000, {tone, tone}, SF_FORMAT_FLAC));
    const std::string csv = folder.path() + "/taken.csv", csf = folder.path() + "/taken.csf";

    CEditor editor;
    editor.feed();
    ASSERT_EQ(
        editor.replay(std::string("click ") + kStaticButton + "\nclick " + at(kStaticEditor, "rows.view0.line.take")),
        "");
    for (const std::string& file : {csv, csf}) {
        CDialogAnswers answers(file);
        ASSERT_EQ(editor.replay("click " + at(kStaticEditor, "rows.view0.line.save") + "\nwait 10"), "");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
    }
    auto* container = dynamic_cast<CSpectrumContainer*>(editor.find(kSpectrumContainer));
    auto* enable = dynamic_cast<CUIParam*>(editor.find(at(kSpectrumContainer, "ui-param-static-enable")));
    ASSERT_TRUE(container && enable);
    auto enabled = [&](int32_t row) {
        CString text;
        enable->getValueText(row, text);
        return qeltest::utf8(text);
    };
    const std::string off = enabled(1);
    int32_t row = 1;
    for (const std::string& file : {wav, flac, csv, csf}) {
        SCOPED_TRACE(file);
        CDialogAnswers answers(file);
        const std::string load = "rows.view" + std::to_string(row) + ".line.load";
        ASSERT_EQ(editor.replay("click " + at(kStaticEditor, load.c_str()) + "\nwait 20"), "");
        const CSpectrum* view = container->getStaticSpectrum(row);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->hasData());
        EXPECT_NE(enabled(row), off);
        ++row;
    }
}

// A name typed into a row's field of the static spectrum editor shows in the
// field and, once that row holds a spectrum, as its label over the spectra;
// the other rows keep theirs.
TEST_F(HostInput, NameTypedIntoAStaticRowShowsOverTheSpectrum) {
    CEditor editor;
    editor.feed();
    const std::string field = at(kStaticEditor, "rows.view1.line.name.field");
    auto text = [&](const std::string& path) {
        auto* f = dynamic_cast<CReadOutAlt*>(editor.find(path));
        return f ? qeltest::utf8(f->text) : std::string("<none>");
    };
    ASSERT_EQ(
        editor.replay(std::string("click ") + kStaticButton + "\nclick " + at(kStaticEditor, "rows.view1.line.take")),
        "");
    // The row's colour button shows its colour's chip: a coloured pixel.
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, kStaticEditor))), "");
    bool coloured = false;
    for (int32_t y = 112; y < std::min(h, 130); ++y)
        for (int32_t x = 30; x < std::min(w, 66); ++x) {
            const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            coloured |= std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
        }
    EXPECT_TRUE(coloured);
    const std::string other = text(at(kStaticEditor, "rows.view0.line.name.field"));
    ASSERT_NE(other, "<none>");
    std::string typing = "click " + field;
    for (const char* key : {"K", "i", "c", "k", "space", "2", "enter"}) typing += "\nkey " + field + " " + key;
    ASSERT_EQ(editor.replay(typing + "\nwait 2"), "");
    EXPECT_EQ(text(field), "Kick 2");
    EXPECT_EQ(text(at(kStaticEditor, "rows.view0.line.name.field")), other);

    // The list the spectrum container names: its labels show the names.
    CObject* container = editor.find(kSpectrumContainer);
    ASSERT_NE(container, nullptr);
    CObject* labels = container->findObject(container->getAttrString(CString("export-specstatic-list")));
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->getChildCount(), 1);
    EXPECT_EQ(qeltest::utf8(labels->getChild(0)->getAttrString(CString("title"))), "Kick 2");
}

// After a take, a drag on the static spectrum's shift slider changes its
// parameter (as the spectrum panel reads it); the title bar's undo returns it
// and redo brings the drag back, and so do Ctrl+Z and Ctrl+Shift+Z.
TEST_F(HostInput, UndoReturnsADraggedParameter) {
    CEditor editor;
    editor.feed();
    ASSERT_EQ(
        editor.replay(std::string("click ") + kStaticButton + "\nclick " + at(kStaticEditor, "rows.view0.line.take")),
        "");
    const std::string shift = at(kSpectrumContainer, "ui-param-static-shift");
    const std::string before = editor.paramText(shift);
    ASSERT_NE(before, "<none>");

    ASSERT_EQ(editor.replay("drag " + at(kStaticEditor, "rows.view0.line2.shift") + " 60 0"), "");
    const std::string dragged = editor.paramText(shift);
    EXPECT_NE(dragged, before);
    // The audio side records the change as an undo step. The buttons, then
    // the keys on the main window with no field focused.
    const std::string keys = std::string("key ") + kTitleBar;
    const struct {
        std::string undo, redo;
    } ways[] = {
        {std::string("click ") + kUndo, std::string("click ") + kRedo},
        {keys + " ctrl+z", keys + " ctrl+shift+z"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.undo);
        editor.feed();
        ASSERT_EQ(editor.replay(way.undo), "");
        editor.feed();
        EXPECT_EQ(editor.paramText(shift), before);
        ASSERT_EQ(editor.replay(way.redo), "");
        editor.feed();
        EXPECT_EQ(editor.paramText(shift), dragged);
    }
}

// A parameter changed by mouse, saved as a preset file through the Preset
// Manager, comes back when a second instance loads the file through its own.
TEST_F(HostInput, PresetManagerSavesAFileASecondInstanceLoads) {
    hosttest::TempFolder folder;
    const std::string file = folder.path() + "/dragged.preset";
    CDialogAnswers dialogs(file);
    const std::string shift = at(kStaticEditor, "rows.view0.line2.shift.ui-param");
    const std::string drag = "drag " + at(kStaticEditor, "rows.view0.line2.shift") + " 80 0\n";

    std::string saved, fresh;
    {
        CEditor first;
        first.feed();
        ASSERT_EQ(first.replay(std::string("click ") + kStaticButton + "\nclick " +
                               at(kStaticEditor, "rows.view0.line.take") + "\n" + drag),
                  "");
        saved = first.paramText(shift);
        ASSERT_EQ(
            first.replay(std::string("click ") + kManagerButton + "\nclick " + at(kManager, "c.presets.buttons.save")),
            "");
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    {
        CEditor second;
        ASSERT_EQ(second.replay(std::string("click ") + kStaticButton), "");
        fresh = second.paramText(shift);
        EXPECT_NE(fresh, saved);
        ASSERT_EQ(
            second.replay(std::string("click ") + kManagerButton + "\nclick " + at(kManager, "c.presets.buttons.load")),
            "");
        EXPECT_EQ(second.paramText(shift), saved);
    }
    ASSERT_GE(dialogs.programs.started.size(), 2u);
}

// Without a dialog program on the PATH, "Load" of the static spectrum editor
// shows why in the editor's error window, and the log has it too.
TEST_F(HostInput, LoadWithoutADialogProgramShowsTheErrorWindow) {
    hosttest::TempFolder folder;
    const std::string logFile = folder.path() + "/app.log";
    const CString previousLog = logGetPath();
    logSetRotatingPath(CString(logFile.c_str()), kLogMaxBytes);
    const char* const message = "No file dialog program found: install zenity or kdialog.";
    {
        qeltest::CEnvScope path("PATH", "");
        CEditor editor;
        ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton), "");
        EXPECT_EQ(editor.find(at(kStaticEditor, "popup-*")), nullptr);
        ASSERT_EQ(editor.replay("click " + at(kStaticEditor, "rows.view0.line.load") + "\nwait 10"), "");
        auto* window = dynamic_cast<CWinErrorMessage*>(editor.find(at(kStaticEditor, "popup-*")));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(qeltest::utf8(window->getAttrString("title-message")), message);
        EXPECT_EQ(qeltest::utf8(window->getAttrString("title")), "File dialog");
    }
    logSetRotatingPath(previousLog, kLogMaxBytes);
    std::ifstream in(logFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(message), std::string::npos) << text;
}

// The colour editor opened from the settings window: a click in its tone field
// changes the chosen colour, and the main window's picture changes with it.
TEST_F(HostInput, ColourEditorChangesTheMainWindowsPicture) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 2"),
              "");
    ASSERT_NE(editor.find(kColorEditor), nullptr);
    const std::vector<uint8_t> before = editor.picture();
    ASSERT_FALSE(before.empty());
    // Time alone changes nothing: the difference below is the colour's.
    ASSERT_EQ(editor.replay("wait 10"), "");
    ASSERT_TRUE(editor.picture() == before);

    ASSERT_EQ(editor.replay("click " + at(kColorEditor, "c.color-picker.color-selector.list") + "\nclick " +
                            at(kColorEditor, "c.color-picker.color-editor.grad-frame.grad") + "\nwait 10"),
              "");
    const std::vector<uint8_t> after = editor.picture();
    ASSERT_EQ(after.size(), before.size());
    int64_t changed = 0;
    for (size_t i = 0; i < after.size(); i += 4)
        if (after[i] != before[i] || after[i + 1] != before[i + 1] || after[i + 2] != before[i + 2]) ++changed;
    // The colour the list's middle selects shows in a few places of the main
    // window: any change of them counts.
    EXPECT_GT(changed, 0);
}

// The hue (0..1, red 0) of a colour; -1 for a grey.
double hueOf(double r, double g, double b) {
    const double max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
    if (d < 1e-9) return -1.0;
    double h = max == r ? (g - b) / d : max == g ? 2.0 + (b - r) / d : 4.0 + (r - g) / d;
    h /= 6.0;
    return h < 0.0 ? h + 1.0 : h;
}

// A click on the colour editor's hue bar picks the hue drawn under the
// pointer: the web colour it writes has the hue of the bar's pixel there.
TEST_F(HostInput, TheHueBarPicksTheHueUnderThePointer) {
    CEditor editor;
    const std::string picker = at(kColorEditor, "c.color-picker");
    const std::string bar = picker + ".color-editor.spec-frame.spec";
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton +
                            "\nwait 2\nclick " + picker + ".color-selector.list\nclick " + picker +
                            ".color-editor.grad-frame.grad@0.97,0.03\nwait 4"),
              "");
    auto* view = dynamic_cast<CView*>(editor.find(bar));
    CObject* readout = editor.find(picker + ".color-editor.color-frame.tone-editor.editbox.readout");
    ASSERT_TRUE(view && view->area && readout);
    for (double fy : {0.04, 0.2, 0.37, 0.55, 0.7, 0.88}) {
        SCOPED_TRACE(fy);
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, kColorEditor))), "");
        const int32_t x = int32_t(view->area->value(kAreaX) + view->area->value(kAreaWidth) * 0.5);
        const int32_t y = int32_t(view->area->value(kAreaY) + view->area->value(kAreaHeight) * fy);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h);
        const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
        const double drawn = hueOf(p[0], p[1], p[2]);
        ASSERT_GE(drawn, 0.0);
        std::ostringstream at;
        at << fy;
        ASSERT_EQ(editor.replay("click " + bar + "@0.5," + at.str() + "\nwait 4"), "");
        const int32_t n = std::stoi(qeltest::utf8(readout->getAttrString(CString("title"))), nullptr, 16);
        const double picked = hueOf((n >> 16) & 255, (n >> 8) & 255, n & 255);
        const double apart = std::fabs(picked - drawn);
        EXPECT_LT(std::min(apart, 1.0 - apart), 0.02) << "drawn " << drawn << " picked " << picked;
    }
}

// The brightest grey level of a view's area in its window's picture.
int32_t brightestIn(CEditor& editor, const std::string& window, const CView* view) {
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    EXPECT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, window))), "");
    int32_t best = -1;
    if (!view || !view->area) return best;
    const int32_t x0 = int32_t(view->area->value(kAreaX)), y0 = int32_t(view->area->value(kAreaY));
    const int32_t x1 = x0 + int32_t(view->area->value(kAreaWidth)), y1 = y0 + int32_t(view->area->value(kAreaHeight));
    for (int32_t y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int32_t x = std::max(x0, 0); x < std::min(x1, w); ++x) {
            const uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            best = std::max(best, (p[0] + p[1] + p[2]) / 3);
        }
    return best;
}

// Each on/off button shows its state at a glance: its lamp is lit while it
// is on, far brighter than while it is off (the button's face alone changes
// by a few grey levels).
TEST_F(HostInput, OnOffButtonsLightTheirLampWhileOn) {
    const char* const buttons[] = {
        "ui.main-window.c.spec-container.caption-bar.align0db",
        "ui.main-window.c.status-line.solo",
        "ui.main-window.c.meters.stats-bar.controls.threshold.column.show",
    };
    for (const std::string b : buttons) {
        SCOPED_TRACE(b);
        CEditor editor;
        auto* lamp = dynamic_cast<CView*>(editor.find(b + ".lamp"));
        ASSERT_NE(lamp, nullptr);
        // The two states, whichever comes first.
        const int32_t before = brightestIn(editor, "ui.main-window", lamp);
        ASSERT_EQ(editor.replay("click " + b + "\nwait 2"), "");
        const int32_t after = brightestIn(editor, "ui.main-window", lamp);
        EXPECT_GT(std::abs(after - before), 40) << before << " then " << after;
    }
}

// The rows of a list view.
std::vector<std::string> listRows(CTextView* list) {
    std::vector<std::string> rows;
    for (int32_t i = 0; list && i < list->wrapper->getParagraphCount(); ++i)
        rows.push_back(qeltest::utf8(list->wrapper->getParagraph(i).rawText));
    return rows;
}

// The colour editor's presets: a click in the list selects a shipped
// scheme, on which "Delete" opens no confirmation and changes nothing; a
// second instance's colour editor lists every shipped scheme.
TEST_F(HostInput, ColourPresetsKeepTheShippedSchemes) {
    const std::string open = std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 2";
    const std::string list = at(kColorEditor, "c.presets.frame.list");
    const std::string buttons = at(kColorEditor, "c.presets.buttons");
    std::vector<std::string> shipped;
    {
        CEditor first;
        ASSERT_EQ(first.replay(open), "");
        auto* view = dynamic_cast<CTextView*>(first.find(list));
        ASSERT_NE(view, nullptr);
        shipped = listRows(view);
        ASSERT_EQ(shipped.size(), 15u);
        ASSERT_EQ(first.replay("click " + list + "\nwait 2\nclick " + buttons + ".delete\nwait 2"), "");
        EXPECT_GT(view->wrapper->selectedParagraph, 0);
        EXPECT_LT(view->wrapper->selectedParagraph, 15);
        EXPECT_EQ(first.find(buttons + ".delete.popup-*"), nullptr);
        EXPECT_EQ(listRows(view), shipped);
    }
    CEditor second;
    ASSERT_EQ(second.replay(open), "");
    EXPECT_EQ(listRows(dynamic_cast<CTextView*>(second.find(list))), shipped);
}

const char* const kMeterTypeKnob = "ui.main-window.c.meters.stats-bar.controls.meter-type.knob-base";
const char* const kGroupSelector = "ui.main-window.c.status-line.group-bar.group-selector";
const char* const kGroupLabel = "ui.main-window.c.status-line.group-label";

// A drag on the meter-type knob changes the host parameter it shows, read
// back through the controller.
TEST_F(HostInput, KnobDragChangesTheHostParameter) {
    CEditor editor;
    ASSERT_NE(editor.find(kMeterTypeKnob), nullptr);
    vst::IEditController* controller = editor.rig.plugin.controller;
    vst::ParamID id = 0;
    bool found = false;
    for (int32_t i = 0; i < controller->getParameterCount() && !found; ++i) {
        vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != vst::kResultTrue) continue;
        if (narrow(info.title, 128) == "Meterin") id = info.id, found = true;
    }
    ASSERT_TRUE(found);
    const double before = controller->getParamNormalized(id);
    ASSERT_EQ(editor.replay(std::string("drag ") + kMeterTypeKnob + " 0 -60"), "");
    EXPECT_NE(controller->getParamNormalized(id), before);
}

// The wheel moves a knob onto round values of its parameter: every value
// after the first notch is a whole multiple of the step the notches take.
TEST_F(HostInput, WheelStepsLandOnRoundValues) {
    const struct {
        const char* knob;
        int notch;
    } knobs[] = {
        {"ui.main-window.c.spec-container.settings.knobs.slope.knob-base", -1},
        {"ui.main-window.c.spec-container.settings.knobs.range-high.knob-base", 1},
        {"ui.main-window.c.spec-container.settings.knobs.range-low.knob-base", -1},
        {"ui.main-window.c.meters.stats-bar.controls.threshold.knob-base", 1},
    };
    for (const auto& k : knobs) {
        SCOPED_TRACE(k.knob);
        CEditor editor;
        const std::string param = std::string(k.knob) + ".ui-param";
        ASSERT_NE(editor.paramText(param), "<none>");
        std::vector<double> values;
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(editor.replay(std::string("wheel ") + k.knob + " " + std::to_string(k.notch) + "\nwait 1"), "");
            values.push_back(std::stod(editor.paramText(param)));
        }
        const double step = std::fabs(values[2] - values[1]);
        ASSERT_GT(step, 0.0);
        for (size_t i = 1; i < values.size(); ++i) {
            EXPECT_NEAR(values[i] / step, std::round(values[i] / step), 1e-6) << values[i] << " step " << step;
            EXPECT_EQ(values[i] > values[i - 1], k.notch > 0) << values[i - 1] << " to " << values[i];
        }
    }
}

// A click on a group's button makes it the current group, and the panels
// show that group's settings: its routed channels and its button lit.
TEST_F(HostInput, ClickOnAGroupShowsItsSettings) {
    CEditor editor;
    CObject* label = editor.find(kGroupLabel);
    CObject* first = editor.find(std::string(kGroupSelector) + ".button0");
    CObject* second = editor.find(std::string(kGroupSelector) + ".button1");
    ASSERT_TRUE(label && first && second);
    const CString before = label->getAttrString(CString("title"));
    ASSERT_TRUE(first->getAttrBool(CString("is-active")));
    ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button1\nwait 2"), "");
    EXPECT_TRUE(second->getAttrBool(CString("is-active")));
    EXPECT_FALSE(first->getAttrBool(CString("is-active")));
    EXPECT_FALSE((label->getAttrString(CString("title")) == before));
    ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button0\nwait 2"), "");
    EXPECT_TRUE((label->getAttrString(CString("title")) == before));
}

// A switch to a group with no signal blanks the meter's read-outs at once,
// rather than showing the old group's numbers until they expire; the first
// group's numbers come back with its next records.
TEST_F(HostInput, ReadOutsShowTheNewGroupAtOnce) {
    CEditor editor;
    editor.feed();
    const std::string readings = "ui.main-window.c.meters.meter-area.out-box.readings.";
    const std::string shown[] = {readings + "level.value", readings + "crest.value",
                                 "ui.main-window.c.meters.stats-bar.peak.value"};
    auto text = [&](const std::string& path) {
        CObject* o = editor.find(path);
        return o ? qeltest::utf8(o->getAttrString(CString("title"))) : std::string("<none>");
    };
    for (const std::string& path : shown) {
        SCOPED_TRACE(path);
        ASSERT_NE(text(path), "<none>");
        EXPECT_NE(text(path), "-inf");
    }
    ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button1\nwait 1"), "");
    for (const std::string& path : shown) {
        SCOPED_TRACE(path);
        const std::string t = text(path);
        // The crest factor of a group without signal is that of silence.
        if (path == shown[1])
            EXPECT_EQ(t, "0.0");
        else
            EXPECT_TRUE(t == "-inf" || t.empty()) << t;
    }
    ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button0\nwait 1"), "");
    editor.feed();
    EXPECT_NE(text(shown[0]), "-inf");
}

// A group without channels reads as a silent group does: RMS -inf dBFS and
// a largest crest factor of 0.0 dB; the read-outs at pixel scales 1 and 2
// as their reference pictures.
TEST_F(HostInput, AGroupWithoutChannelsReadsAsASilentOne) {
    const std::string readings = "ui.main-window.c.meters.meter-area.out-box.readings";
    const struct {
        const char* what;
        double scale;
        bool silence;  // the first group fed silence, else the second shown
        const char* picture;
    } groups[] = {{"silent", 1.0, true, nullptr},
                  {"without channels", 1.0, false, "crest-empty-group.png"},
                  {"without channels", 2.0, false, "crest-empty-group-2x.png"}};
    for (const auto& g : groups) {
        SCOPED_TRACE(std::string(g.what) + " at " + std::to_string(g.scale));
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(g.scale)), "");
        CHostAudio silence;
        silence.sampleRate = 48000.0;
        silence.channels.assign(2, std::vector<double>(4800, 0.0));
        if (g.silence) {
            ASSERT_EQ(takeMessage(editor.input.playAudio(&silence, 256)), "");
        } else {
            editor.feed();
            ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button1"), "");
        }
        ASSERT_EQ(editor.replay("wait 10"), "");
        auto text = [&](const char* path) {
            CObject* o = editor.find(readings + "." + path);
            return o ? qeltest::utf8(o->getAttrString(CString("title"))) : std::string("<none>");
        };
        EXPECT_EQ(text("level.value"), "-inf");
        EXPECT_EQ(text("crest.value"), "0.0");
        if (!g.picture) continue;
        auto* view = dynamic_cast<CView*>(editor.find(readings));
        ASSERT_TRUE(view && view->area);
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h)), "");
        const CViewRect& r = view->area->totalRect;
        const int32_t cw = int32_t(std::lround(r.width)), ch = int32_t(std::lround(r.height));
        const std::vector<uint8_t> crop =
            hosttest::cropRgba(rgba, w, int32_t(std::lround(r.x)), int32_t(std::lround(r.y)), cw, ch);
        ASSERT_FALSE(crop.empty());
        EXPECT_EQ(hosttest::referenceDifference(g.picture, crop, cw, ch), "");
    }
}

// "Reset to Default" in the Preset Manager brings a dragged parameter back
// to its default, and undo takes the reset back.
TEST_F(HostInput, ResetReturnsTheDefaultsAndUndoTakesItBack) {
    CEditor editor;
    const std::string param = at(kMeterTypeKnob, "ui-param");
    const std::string initial = editor.paramText(param);
    ASSERT_NE(initial, "<none>");
    ASSERT_EQ(editor.replay(std::string("drag ") + kMeterTypeKnob + " 0 -60\nwait 2"), "");
    const std::string dragged = editor.paramText(param);
    ASSERT_NE(dragged, initial);
    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 2\nclick " +
                            at(kManager, "reset-row.reset") + "\nwait 4"),
              "");
    EXPECT_EQ(editor.paramText(param), initial);
    ASSERT_EQ(editor.replay(std::string("click ") + kUndo + "\nwait 4"), "");
    EXPECT_EQ(editor.paramText(param), dragged);
}

// "PNG" on the spectrum panel asks for a file name (the stand-in dialog
// answers a path) and writes there, through the main window's snapshot
// saver, what the panel shows: the main window's picture under the panel.
TEST_F(HostInput, SpectrumPanelSavesItsPictureAsAPngFile) {
    hosttest::TempFolder folder;
    const std::string file = folder.path() + "/panel.png";
    std::vector<uint8_t> window;
    int32_t windowWidth = 0, windowHeight = 0;
    CViewRect panel, button;
    {
        CDialogAnswers dialogs(file);
        CEditor editor;
        editor.feed();
        ASSERT_EQ(editor.replay("click ui.main-window.c.spec-container.caption-bar.save-image\nwait 10"), "");
        ASSERT_EQ(dialogs.programs.started.size(), 1u);
        ASSERT_EQ(takeMessage(editor.rig.readPicture(window, &windowWidth, &windowHeight)), "");
        auto* view = dynamic_cast<CView*>(editor.find("ui.main-window.c.spec-container"));
        auto* png = dynamic_cast<CView*>(editor.find("ui.main-window.c.spec-container.caption-bar.save-image"));
        ASSERT_TRUE(view && view->area && png && png->area);
        panel = view->area->clipRect;
        button = png->area->clipRect;
    }
    std::vector<uint8_t> saved;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(hosttest::readRgbaPng(file, saved, width, height)) << file;
    ASSERT_EQ(width, std::lround(panel.width));
    ASSERT_EQ(height, std::lround(panel.height));
    ASSERT_GT(width, 200);
    ASSERT_GT(height, 200);
    // The panel's part of the window's picture, pixel for pixel, but for the
    // "PNG" button, which the capture shows pressed.
    const int32_t x0 = int32_t(std::lround(panel.x)), y0 = int32_t(std::lround(panel.y));
    ASSERT_LE(x0 + width, windowWidth);
    ASSERT_LE(y0 + height, windowHeight);
    std::vector<uint8_t> shown(saved.size());
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(&window[(size_t(y0 + y) * size_t(windowWidth) + size_t(x0)) * 4], size_t(width) * 4,
                    &shown[size_t(y) * size_t(width) * 4]);
    for (int32_t y = int32_t(button.y) - y0; y < int32_t(std::ceil(button.y + button.height)) - y0; ++y)
        for (int32_t x = int32_t(button.x) - x0; x < int32_t(std::ceil(button.x + button.width)) - x0; ++x)
            for (std::vector<uint8_t>* picture : {&saved, &shown})
                std::fill_n(&(*picture)[(size_t(y) * size_t(width) + size_t(x)) * 4], 4, uint8_t(0));
    EXPECT_EQ(hosttest::pictureDifference(saved, shown, width, height, 0), "");
}

// A click on the product's name opens its page and one on the maker's name
// the maker's site: the desktop opener (a stand-in on the PATH) gets each
// address as its one argument, with no shell in between.
TEST_F(HostInput, TheTitleBarsNamesOpenTheirPages) {
    hosttest::TempFolder folder;
    const std::string log = folder.path() + "/opened";
    {
        std::ofstream stub(folder.path() + "/xdg-open");
        stub << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
    }
    std::filesystem::permissions(folder.path() + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = folder.path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    qeltest::CEnvScope scope("PATH", path.c_str());
    auto lines = [&](size_t n) {
        std::vector<std::string> out;
        for (int i = 0; i < 500 && out.size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out.clear();
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) out.push_back(line);
        }
        return out;
    };
    CEditor editor;
    ASSERT_EQ(editor.replay("click ui.main-window.c.title-bar.product"), "");
    EXPECT_EQ(lines(1), (std::vector<std::string>{"1 https://www.example.com/tesk-plus/"}));
    ASSERT_EQ(editor.replay("click ui.main-window.c.title-bar.vendor"), "");
    EXPECT_EQ(lines(2),
              (std::vector<std::string>{"1 https://www.example.com/tesk-plus/", "1 https://www.example.com/"}));
}

// The static spectrum editor shows the hint of the view under the pointer
// on its floating status line.
TEST_F(HostInput, TheStaticEditorShowsHintsOnItsStatusLine) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton + "\nclick " +
                            at(kStaticEditor, "rows.view0.line.enable") + "\nwait 2"),
              "");
    CObject* label = editor.find(at(kStaticEditor, "window-status.frame.label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(qeltest::utf8(label->getAttrString(CString("title"))), "Show this static spectrum over the live one.");
}

// Coming from below, the pointer meets the static spectrum editor's status
// line before anything else there: the line moves to the top edge out of its
// way, where it shows the next hint over the window's title.
TEST_F(HostInput, TheStaticEditorsStatusLineGivesWayToThePointerFromBelow) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton + "\nwait 2"), "");
    const std::string frame = at(kStaticEditor, "window-status.frame");
    auto* line = dynamic_cast<CView*>(editor.find(frame));
    ASSERT_TRUE(line && line->area);
    EXPECT_EQ(qeltest::utf8(line->getAttrString(CString("placement"))), "bottom");
    // A hint on it, then its lower part, where nothing else lies.
    const std::string hinted = "right-click " + at(kStaticEditor, "rows.view0.line.enable") + "\nwait 2";
    ASSERT_EQ(editor.replay(hinted), "");
    ASSERT_GT(line->area->totalRect.height, 10.0);
    ASSERT_EQ(editor.replay("right-click " + frame + "@0.5,0.85\nwait 2"), "");
    EXPECT_EQ(qeltest::utf8(line->getAttrString(CString("placement"))), "top");
    std::vector<uint8_t> before, after;
    int32_t w = 0, h = 0;
    ASSERT_EQ(takeMessage(editor.rig.readPicture(before, &w, &h, windowOf(editor, kStaticEditor))), "");
    ASSERT_EQ(editor.replay(hinted), "");
    ASSERT_EQ(takeMessage(editor.rig.readPicture(after, &w, &h, windowOf(editor, kStaticEditor))), "");
    EXPECT_EQ(qeltest::utf8(line->getAttrString(CString("placement"))), "top");
    // The line with the hint covers the top of the window.
    const CViewRect& r = line->area->totalRect;
    ASSERT_TRUE(r.y < 1.0 && r.height > 10.0);
    ASSERT_EQ(after.size(), before.size());
    int64_t changed = 0, total = 0;
    for (int32_t y = 0; y < int32_t(r.height) && y < h; ++y)
        for (int32_t x = 0; x < w; ++x, ++total) {
            const size_t i = (size_t(y) * w + x) * 4;
            if (before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2]) ++changed;
        }
    EXPECT_GT(changed, total / 2);
}

// The settings window, the colour editor and the preset manager show the
// hint of the view under the pointer on their own hint line, drawn there.
TEST_F(HostInput, OwnWindowsShowTheirHints) {
    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    const std::string openSettings = std::string("click ") + kSettingsButton + "\nwait 2";
    const struct {
        std::string open, window, pointAt, line, hint;
    } cases[] = {
        {openSettings, settings, "c.fps-row.caption", "c.hint", "Frames per second of the interface's animation."},
        {openSettings + "\nclick " + kColorButton + "\nwait 2", kColorEditor, "c.color-picker.color-selector.list",
         "close-row.hint", "Color to edit."},
        {std::string("click ") + kManagerButton + "\nwait 2", kManager, "reset-row.reset", "close-row.hint",
         "Reset all parameters to the default preset (undo brings them back)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        CEditor editor;
        ASSERT_EQ(editor.replay(c.open), "");
        auto* line = dynamic_cast<CTextView*>(editor.find(c.window + "." + c.line));
        ASSERT_TRUE(line && line->area && line->wrapper);
        std::vector<uint8_t> before, after;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(before, &w, &h, windowOf(editor, c.window))), "");
        ASSERT_EQ(editor.replay("right-click " + c.window + "." + c.pointAt + "\nwait 2"), "");
        ASSERT_EQ(line->wrapper->getParagraphCount(), 1);
        EXPECT_EQ(qeltest::utf8(line->wrapper->getParagraph(0).rawText), c.hint);
        ASSERT_EQ(takeMessage(editor.rig.readPicture(after, &w, &h, windowOf(editor, c.window))), "");
        ASSERT_EQ(after.size(), before.size());
        // The line's pixels show the hint.
        const CViewRect& r = line->area->clipRect;
        int64_t changed = 0;
        for (int32_t y = int32_t(r.y); y < int32_t(r.y + r.height) && y < h; ++y)
            for (int32_t x = int32_t(r.x); x < int32_t(r.x + r.width) && x < w; ++x) {
                const size_t i = (size_t(y) * w + x) * 4;
                if (before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2]) ++changed;
            }
        EXPECT_GT(changed, 20);
    }
}

const char* const kRoutingButton = "ui.main-window.c.status-line.button-channel-routing";
const char* const kRouting = "ui.main-window.c.status-line.button-channel-routing.popup-*";

// Each button of the preset windows shows a hint of its own on the window's
// hint line while the pointer rests on it: the Preset Manager's bank and
// preset buttons, the Routing and Modes presets' and the colour editor's.
TEST_F(HostInput, PresetWindowButtonsShowTheirHints) {
    const std::string routingPresets = std::string(kRoutingButton) + ".popup-*.buttons.open-routing-presets";
    const std::string modes = "ui.main-window.c.spec-container.caption-bar.mode-presets";
    const std::vector<std::string> shared = {"activate", "add", "replace", "delete"};
    std::vector<std::string> manager = {"c.banks.buttons.add", "c.banks.buttons.delete", "c.banks.buttons.load",
                                        "c.banks.buttons.save"};
    for (const char* b : {"activate", "add", "replace", "delete", "load", "save", "set-default"})
        manager.push_back(std::string("c.presets.buttons.") + b);
    std::vector<std::string> presets, colors;
    for (const std::string& b : shared) presets.push_back("c.presets.buttons." + b);
    colors = presets;
    colors.push_back("c.presets.buttons.load");
    colors.push_back("c.presets.buttons.save");
    const struct {
        std::string open, window;
        std::vector<std::string> buttons;
    } cases[] = {
        {std::string("click ") + kManagerButton, kManager, manager},
        {std::string("click ") + kRoutingButton + "\nwait 2\nclick " + routingPresets, routingPresets + ".popup-*",
         presets},
        {"click " + modes, modes + ".popup-*", presets},
        {std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton, kColorEditor, colors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        CEditor editor;
        ASSERT_EQ(editor.replay(c.open + "\nwait 2"), "");
        auto* line = dynamic_cast<CTextView*>(editor.find(c.window + ".close-row.hint"));
        ASSERT_TRUE(line && line->wrapper);
        std::set<std::string> hints;
        for (const std::string& b : c.buttons) {
            SCOPED_TRACE(b);
            const std::string path = c.window + "." + b;
            CObject* button = editor.find(path);
            ASSERT_NE(button, nullptr);
            const std::string hint = qeltest::utf8(button->getAttrString(CString("hint")));
            EXPECT_NE(hint, "");
            ASSERT_EQ(hover(editor, path), "");
            ASSERT_EQ(line->wrapper->getParagraphCount(), 1);
            EXPECT_EQ(qeltest::utf8(line->wrapper->getParagraph(0).rawText), hint);
            hints.insert(hint);
        }
        EXPECT_EQ(hints.size(), c.buttons.size());
    }
}

// The host restores `state` into the instance of `editor`, whose buses are
// in use before and after.
void restore(CEditor& editor, CHostMemoryStream* state) {
    editor.feed();
    state->pos = 0;
    ASSERT_EQ(editor.rig.plugin.component->setState(state), vst::kResultOk);
    editor.feed();
}

// The channel routing window opened from the status line: a click on the
// second input's row and one in the middle of its list route that input to
// another internal channel; the component state the host saves carries the
// routing into a second instance, whose window shows the same channel.
TEST_F(HostInput, RoutingChosenInTheWindowTravelsInTheHostsState) {
    const std::string row = at(kRouting, "c.inputs.routing.object1");
    auto* state = new CHostMemoryStream();
    std::string chosen;
    {
        CEditor first;
        first.feed();  // the host's stereo buses in use
        ASSERT_EQ(first.replay(std::string("click ") + kRoutingButton + "\nwait 2"), "");
        CObject* input = first.find(row);
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(qeltest::utf8(input->getAttrString(CString("object-value-title"))), "2");
        // A row's pop-up opens after the pointer brought the row's hint
        // to the window's status line.
        ASSERT_EQ(first.replay("click " + row + "\nwait 2"), "");
        ASSERT_EQ(first.replay("click " + row + ".popup-*.list\nwait 2"), "");
        chosen = qeltest::utf8(input->getAttrString(CString("object-value-title")));
        EXPECT_NE(chosen, "2");
        EXPECT_NE(chosen, "---");
        ASSERT_EQ(first.rig.plugin.component->getState(state), vst::kResultOk);
    }
    {
        CEditor second;
        ASSERT_NO_FATAL_FAILURE(restore(second, state));
        ASSERT_EQ(second.replay(std::string("click ") + kRoutingButton + "\nwait 2"), "");
        CObject* input = second.find(row);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(qeltest::utf8(input->getAttrString(CString("object-value-title"))), chosen);
    }
    state->release();
}

const char* const kLabels = "ui.main-window.c.status-line.button-channel-routing.popup-*.buttons.open-labels.popup-*";

// An input label typed with the keys into the labels window, which the
// routing window opens, names that input in the component state the host
// saves; a second instance loaded from it shows the name in both windows.
// The routing stays the default one, which follows the host's layout: the
// typed label stays.
TEST_F(HostInput, InputLabelTypedInTheWindowTravelsInTheHostsState) {
    const std::string openRouting = std::string("click ") + kRoutingButton + "\nwait 2";
    const std::string openLabels = "click " + at(kRouting, "buttons.open-labels") + "\nwait 2";
    const std::string field = at(kLabels, "c.labels.in-channel-names.object1.field");
    const std::string row = at(kRouting, "c.inputs.routing.object1");
    auto label = [](CEditor& e, const std::string& path) {
        auto* f = dynamic_cast<CReadOutAlt*>(e.find(path));
        return f ? qeltest::utf8(f->text) : std::string("<none>");
    };
    auto* state = new CHostMemoryStream();
    {
        CEditor first;
        first.feed();
        ASSERT_EQ(first.replay(openRouting + "\n" + openLabels), "");
        ASSERT_EQ(label(first, field), "R");
        std::string typing = "click " + field;
        for (const char* key : {"K", "i", "c", "k", "enter"}) typing += "\nkey " + field + " " + key;
        ASSERT_EQ(first.replay(typing), "");
        EXPECT_EQ(label(first, field), "Kick");
        EXPECT_EQ(qeltest::utf8(first.find(row)->getAttrString(CString("object-title"))), "Kick");
        ASSERT_EQ(first.rig.plugin.component->getState(state), vst::kResultOk);
    }
    {
        CEditor second;
        ASSERT_NO_FATAL_FAILURE(restore(second, state));
        ASSERT_EQ(second.replay(openRouting + "\n" + openLabels), "");
        EXPECT_EQ(label(second, field), "Kick");
        CObject* input = second.find(row);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(qeltest::utf8(input->getAttrString(CString("object-title"))), "Kick");
        EXPECT_EQ(qeltest::utf8(input->getAttrString(CString("object-value-title"))), "2");
    }
    state->release();
}

// A colour picked with the mouse for the third group in the group name
// window (which the routing window opens) shows on its button there and on
// its status line button, travels in the host's state, and undo takes it
// back.
TEST_F(HostInput, GroupColorPickedInTheWindowShowsAndTravelsInTheHostsState) {
    const std::string open = std::string("click ") + kRoutingButton + "\nwait 2\nclick " +
                             at(kRouting, "buttons.open-group-names") + "\nwait 2";
    const std::string color =
        at(kRouting, "buttons.open-group-names.popup-*.c.colors.group-colors.object2.selector.object0");
    const std::string statusButton = std::string(kGroupSelector) + ".button2";
    const std::string own = "[IMG=is.button#Color:CustomSpec3]";
    const std::string picked = "[IMG=is.button#Color:CustomSpec10]";
    auto attr = [](CEditor& e, const std::string& path, const char* name) {
        CObject* o = e.find(path);
        return o ? qeltest::utf8(o->getAttrString(CString(name))) : std::string("<none>");
    };
    auto* state = new CHostMemoryStream();
    {
        CEditor first;
        first.feed();
        ASSERT_EQ(first.replay(open), "");
        EXPECT_EQ(attr(first, color, "object-value-title"), own);
        EXPECT_EQ(attr(first, statusButton, "title").rfind(own, 0), 0u);
        ASSERT_EQ(first.replay("click " + color + "\nwait 2\npick " + color + ".popup-*.list 9\nwait 2"), "");
        EXPECT_EQ(attr(first, color, "object-value-title"), picked);
        EXPECT_EQ(attr(first, statusButton, "title").rfind(picked, 0), 0u) << attr(first, statusButton, "title");
        ASSERT_EQ(first.rig.plugin.component->getState(state), vst::kResultOk);
        ASSERT_EQ(first.replay(std::string("click ") + kUndo + "\nwait 4"), "");
        EXPECT_EQ(attr(first, color, "object-value-title"), own);
        EXPECT_EQ(attr(first, statusButton, "title").rfind(own, 0), 0u);
    }
    {
        CEditor second;
        ASSERT_NO_FATAL_FAILURE(restore(second, state));
        ASSERT_EQ(second.replay(open), "");
        EXPECT_EQ(attr(second, color, "object-value-title"), picked);
        EXPECT_EQ(attr(second, statusButton, "title").rfind(picked, 0), 0u);
    }
    state->release();
}

}  // namespace
// Every button of the windows the main window opens lies in its window and
// in the view that holds it, so that it shows whole and a pointer reaches
// it: the settings window, the preset manager, the
// static spectrum editor, the colour editor, the spectrum analysis window
// and the spectrum mode presets.
TEST_F(HostInput, EveryButtonOfTheWindowsLiesInItsWindow) {
    struct Case {
        const char* open;  // script
        const char* window;
    };
    const std::string openColours = std::string("click ") + kSettingsButton + "\nclick " + kColorButton;
    const Case cases[] = {
        {"", "ui.main-window.c.title-bar.button-settings.popup-*"},
        {"", kManager},
        {"", kStaticEditor},
        {openColours.c_str(), kColorEditor},
        {"", "ui.main-window.c.spec-container.caption-bar.analysis.popup-*"},
        {"", "ui.main-window.c.spec-container.caption-bar.mode-presets.popup-*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        CEditor editor;
        const std::string window = c.window;
        const std::string opener = window.substr(0, window.rfind(".popup-*"));
        ASSERT_EQ(editor.replay(*c.open ? std::string(c.open) : "click " + opener), "");
        CObject* root = editor.find(window);
        ASSERT_NE(root, nullptr);
        std::vector<CObject*> buttons;
        // Every shown one: hidden ones are the description's choice, and a
        // list's scroller strip has no width while the list fits.
        findBelow(root, [&buttons](CObject* o) {
            auto* button = dynamic_cast<CButton*>(o);
            bool hidden = false;
            for (const CView* v = button; v && !hidden; v = v->ownerView)
                hidden = v->getAttrBool("is-hidden") ||
                         (v->getAttrString("placement").equals("scroller-v") && v->getAttrDouble("width") == 0.0);
            if (button && !hidden) buttons.push_back(o);
            return false;
        });
        EXPECT_GE(buttons.size(), 2u);
        for (CObject* b : buttons) {
            SCOPED_TRACE(qeltest::utf8(b->getFullName()));
            uint64_t id = 0;
            double x = 0.0, y = 0.0;
            EXPECT_EQ(takeMessage(editor.input.locate(qeltest::utf8(b->getFullName()), &id, &x, &y)), "");
            // Whole, not cut off by the view that holds it.
            const CView* button = static_cast<CView*>(b);
            const CView* owner = button->ownerView;
            if (!button->area || !owner || !owner->area) continue;
            const CViewRect& r = button->area->totalRect;
            const CViewRect& o = owner->area->totalRect;
            EXPECT_GE(r.x, o.x - 0.5);
            EXPECT_GE(r.y, o.y - 0.5);
            EXPECT_LE(r.x + r.width, o.x + o.width + 0.5);
            EXPECT_LE(r.y + r.height, o.y + o.height + 0.5);
        }
    }
}

// The lists of the preset manager and of the colour editor show their rows:
// each has rows, its first row is laid out in lines of text, and the lines
// it draws hold text runs, inside the list's area in its window.
TEST_F(HostInput, TheWindowsListsShowTheirRows) {
    struct Case {
        std::string open;  // script
        std::string list;
    };
    const std::string openManager = std::string("click ") + kManagerButton;
    const std::string openColours = std::string("click ") + kSettingsButton + "\nclick " + kColorButton;
    const Case cases[] = {
        {openManager, at(kManager, "c.banks.frame.list")},
        {openManager, at(kManager, "c.presets.frame.list")},
        {openColours, at(kColorEditor, "c.color-picker.color-selector.list")},
        {openColours, at(kColorEditor, "c.presets.frame.list")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        CEditor editor;
        ASSERT_EQ(editor.replay(c.open + "\nwait 2"), "");
        auto* list = dynamic_cast<CTextView*>(editor.find(c.list));
        ASSERT_NE(list, nullptr);
        uint64_t id = 0;
        double x = 0.0, y = 0.0;
        EXPECT_EQ(takeMessage(editor.input.locate(c.list, &id, &x, &y)), "");
        ASSERT_GT(list->wrapper->getParagraphCount(), 1);
        const CTextParagraph& first = list->wrapper->getParagraph(0);
        EXPECT_GT(first.height, 0.0);
        ASSERT_GT(first.lines.count(), 0);
        EXPECT_GT(first.lines[0]->runs.count(), 0);
        ASSERT_GT(list->drawLines.count(), 1);
        for (const CTextLineDraw* line : list->drawLines) EXPECT_GT(line->runs.count(), 0);
    }
}

namespace {

// The mean of R+G+B over the colour a button's label draws its text with:
// the disabled text colour while the label is drawn disabled, else its own.
double labelBrightness(CCaption* label) {
    CViewColors* colors = label->colors;
    const CColorRamp* ramp = label->effectiveDisabled && colors && colors->disabledTextColor
                                 ? colors->disabledTextColor
                                 : CView::getSlotColor(colors, 0);
    if (!ramp || !ramp->entries) return -1.0;
    double sum = 0.0;
    for (int32_t i = 0; i < CColorRamp::kEntryCount; ++i)
        sum += ramp->entries[4 * i] + ramp->entries[4 * i + 1] + ramp->entries[4 * i + 2];
    return sum / CColorRamp::kEntryCount;
}

}  // namespace

// A button's label draws in the disabled look exactly while the button is
// disabled, and every enabled label is brighter than every disabled one: in
// the static spectrum editor (an empty slot can be taken or loaded, not saved
// or removed) and in the preset manager.
TEST_F(HostInput, ButtonLabelsLookDisabledOnlyWhileTheirButtonIs) {
    struct Case {
        const char* opener;
        const char* window;
        const char* buttons;
        std::vector<std::string> enabled, disabled;
    };
    const Case cases[] = {
        {kStaticButton, kStaticEditor, "rows.view0.line", {"take", "take2", "predef", "load"}, {"save", "remove"}},
        {kManagerButton, kManager, "c.banks.buttons", {"add", "load", "save"}, {"delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        CEditor editor;
        ASSERT_EQ(editor.replay(std::string("click ") + c.opener + "\nwait 2"), "");
        const std::string row = at(c.window, c.buttons);
        double dimmestEnabled = 1e9, brightestDisabled = -1.0;
        for (const auto* names : {&c.enabled, &c.disabled}) {
            const bool disabled = names == &c.disabled;
            for (const std::string& name : *names) {
                SCOPED_TRACE(name);
                auto* button = dynamic_cast<CButton*>(editor.find(row + "." + name));
                ASSERT_NE(button, nullptr);
                auto* label = dynamic_cast<CCaption*>(button->findChild(CString("label")));
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(button->isDisabledInChain(), disabled);
                EXPECT_EQ(label->effectiveDisabled, disabled);
                const double b = labelBrightness(label);
                ASSERT_GE(b, 0.0);
                if (disabled)
                    brightestDisabled = std::max(brightestDisabled, b);
                else
                    dimmestEnabled = std::min(dimmestEnabled, b);
            }
        }
        EXPECT_GT(dimmestEnabled, brightestDisabled);
    }
}

// ---- the windows the title bar's buttons open

// The host moved the editor since it opened and nothing told it: a window a
// button opens lies under that button on the screen, whole on the screen's
// visible area, wherever the editor is.
TEST_F(HostInput, AnOpenedWindowLiesUnderItsButtonOnTheScreen) {
    struct Case {
        const char* button;
        const char* window;
        double editorX, editorY;
        platform::CScreenArea screen;
    };
    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    const Case cases[] = {
        {kManagerButton, kManager, 300, 200, {0, 0, 2400, 1600}},
        {kSettingsButton, settings.c_str(), 300, 200, {0, 0, 2400, 1600}},
        {kStaticButton, kStaticEditor, 120, 90, {0, 0, 2400, 1600}},
        // Where it would pass the screen's edges it is moved inside.
        {kManagerButton, kManager, 500, 700, {40, 30, 1300, 1000}},
        {kStaticButton, kStaticEditor, 500, 600, {40, 30, 1300, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " editor at " + std::to_string(c.editorX));
        CEditor editor;
        editor.rig.windows.setScreens({c.screen});
        CWindowRenderer* main = editor.rig.renderer();
        ASSERT_NE(main, nullptr);
        platform::CNativeWindow* content = main->getNativeWindow();
        ASSERT_NE(content, nullptr);
        platform::CWindowParams mainParams;
        ASSERT_TRUE(editor.rig.windows.find(content->id(), &mainParams, nullptr, nullptr));
        ASSERT_TRUE(content->setBounds(int32_t(c.editorX), int32_t(c.editorY), mainParams.width, mainParams.height));
        editor.rig.turn(0.05);

        uint64_t id = 0;
        double buttonX = 0.0, buttonY = 0.0;
        ASSERT_EQ(takeMessage(editor.input.locate(c.button, &id, &buttonX, &buttonY)), "");
        ASSERT_EQ(editor.replay(std::string("click ") + c.button), "");
        CWindowRenderer* window = windowOf(editor, c.window);
        ASSERT_NE(window, nullptr);
        platform::CWindowParams params;
        ASSERT_TRUE(editor.rig.windows.find(window->getNativeId(), &params, nullptr, nullptr));
        EXPECT_EQ(params.kind, platform::CWindowParams::Kind::topLevel);
        const platform::CScreenArea& s = c.screen;
        EXPECT_GE(params.x, s.x);
        EXPECT_GE(params.y, s.y);
        EXPECT_LE(params.x + params.width, s.x + s.width);
        EXPECT_LE(params.y + params.height, s.y + s.height);
        const auto* button = dynamic_cast<CView*>(editor.find(c.button));
        ASSERT_TRUE(button && button->area);
        const double buttonBottom = c.editorY + button->area->totalRect.y + button->area->totalRect.height;
        const bool fits = s.x + s.width - c.editorX > 1000 && s.y + s.height - buttonBottom > params.height;
        if (fits) {
            // Centred under the button.
            EXPECT_NEAR(params.x + params.width / 2.0, buttonX, 1.0);
            EXPECT_NEAR(params.y, buttonBottom, 1.0);
        } else {
            // Beside it still: the button's column crosses the window.
            EXPECT_LE(params.x, buttonX);
            EXPECT_GE(params.x + params.width, buttonX);
        }
    }
}

// A button that opened a window shows it lit while the window is open, and
// unlit once it closes, however it closes.
TEST_F(HostInput, AButtonIsLitOnlyWhileItsWindowIsOpen) {
    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    enum class Close { again, system, closeButton };
    struct Case {
        const char* button;
        const char* window;
        Close close;
        const char* closeButton;
    };
    const Case cases[] = {
        {kManagerButton, kManager, Close::again, nullptr},
        {kManagerButton, kManager, Close::system, nullptr},
        {kSettingsButton, settings.c_str(), Close::system, nullptr},
        {kSettingsButton, settings.c_str(), Close::closeButton, "c.buttons.close"},
        {kStaticButton, kStaticEditor, Close::system, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " close " + std::to_string(int(c.close)));
        CEditor editor;
        CObject* button = editor.find(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->getAttrBool("is-active"));
        ASSERT_EQ(editor.replay(std::string("click ") + c.button), "");
        CWindowRenderer* window = windowOf(editor, c.window);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(button->getAttrBool("is-active"));
        const uint64_t id = window->getNativeId();
        if (c.close == Close::again)
            ASSERT_EQ(editor.replay(std::string("click ") + c.button), "");
        else if (c.close == Close::system)
            ASSERT_TRUE(editor.rig.windows.closeFromSystem(id));
        else
            ASSERT_EQ(editor.replay(std::string("click ") + at(c.window, c.closeButton)), "");
        for (int i = 0; i < 4; ++i) editor.rig.turn(0.05);
        EXPECT_FALSE(editor.rig.windows.find(id, nullptr, nullptr, nullptr)) << "the window stays open";
        EXPECT_FALSE(button->getAttrBool("is-active"));
        // And lit again by the next opening.
        ASSERT_EQ(editor.replay(std::string("click ") + c.button), "");
        EXPECT_TRUE(button->getAttrBool("is-active"));
    }
}

// ---- the host's program list

// A factory program or a program chosen in the editor's own menu is told to
// the host: the program list changed, and the names it reads then are the
// new ones.
TEST_F(HostInput, TheHostsProgramListFollowsTheEditorsMenu) {
    CEditor editor;
    CObject* list = editor.find("ui.main-window.c.title-bar.button-presets.dynlist-presets");
    ASSERT_NE(list, nullptr);
    vst::IUnitInfo* units = editor.rig.plugin.units;
    ASSERT_NE(units, nullptr);
    vst::ProgramListInfo info{};
    ASSERT_EQ(units->getProgramListInfo(0, info), vst::kResultOk);
    ASSERT_GT(info.programCount, 2);
    auto programName = [&](vst::int32 index) {
        vst::String128 name{};
        EXPECT_EQ(units->getProgramName(info.id, index, name), vst::kResultOk);
        return narrow(name, 128);
    };
    const vst::ParamID programId = vst::ParamID(info.id);
    auto currentProgram = [&] {
        const double v = editor.rig.plugin.controller->getParamNormalized(programId);
        return vst::int32(v * (info.programCount - 1) + 0.5);
    };
    struct Case {
        const char* name;
        int32_t listId;  // 1 the session bank, 2 the factory bank
        int32_t index;
    };
    const Case cases[] = {
        {"factory program 2", 2, 2},
        {"factory program 1", 2, 1},
        {"session program 1", 1, 1},
        {"factory program 3 into it", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.rig.plugin.handler->takeCalls();
        const std::string before = programName(currentProgram());
        CAttrMap attrs;
        attrs.setInt("list-id", c.listId);
        attrs.setInt("index", c.index);
        ASSERT_EQ(takeMessage(list->runEvent(CString("activate-preset"), &attrs)), "");
        for (int i = 0; i < 4; ++i) editor.rig.turn(0.05);
        int told = 0;
        for (const CHostCall& call : editor.rig.plugin.handler->takeCalls()) {
            if (call.what != "programs") continue;
            ++told;
            EXPECT_EQ(call.id, info.id);
            EXPECT_EQ(call.value, -1.0);  // every program
        }
        EXPECT_GE(told, 1);
        // What the host reads now is what the editor shows.
        const double current = editor.rig.plugin.controller->getParamNormalized(programId);
        vst::String128 shown{};
        ASSERT_EQ(editor.rig.plugin.controller->getParamStringByValue(programId, current, shown), vst::kResultOk);
        const vst::int32 index = currentProgram();
        if (c.listId == 1) {
            EXPECT_EQ(index, c.index);
        }
        EXPECT_EQ(narrow(shown, 128), programName(index));
        if (c.listId == 2) {
            EXPECT_NE(programName(index), before) << "the slot was not renamed";
        }
    }
}

namespace {

// The length of the start of `name` that `drawn` shows before "...", or 0
// when `drawn` is not such a cut of it.
size_t cutBeforeDots(const std::string& drawn, const std::string& name) {
    const size_t dots = drawn.size() - std::min<size_t>(drawn.size(), 3);
    return dots > 0 && drawn.compare(dots, 3, "...") == 0 && name.compare(0, dots, drawn, 0, dots) == 0 ? dots : 0;
}

}  // namespace

// The Presets button shows the current program's name: at the start, after
// a factory preset or a program chosen from its menu, and after the host's
// program parameter chose one; a name wider than the button ends in "...",
// and the button's hint, shown in the status line, names it whole.
TEST_F(HostInput, ThePresetsButtonShowsTheCurrentProgramsName) {
    CEditor editor;
    const std::string button = "ui.main-window.c.title-bar.button-presets";
    auto* label = dynamic_cast<CCaption*>(editor.find(button + ".label"));
    ASSERT_NE(label, nullptr);
    vst::ProgramListInfo info{};
    ASSERT_EQ(editor.rig.plugin.units->getProgramListInfo(0, info), vst::kResultOk);
    ASSERT_GT(info.programCount, 4);
    auto programName = [&](vst::int32 index) {
        vst::String128 name{};
        EXPECT_EQ(editor.rig.plugin.units->getProgramName(info.id, index, name), vst::kResultOk);
        return narrow(name, 128);
    };
    // The name is the button's title; its label draws it whole, or a start
    // of it followed by "..." when it does not fit.
    auto expectShown = [&](const std::string& name) {
        std::string title;
        EXPECT_EQ(takeMessage(editor.input.shownText(button, &title)), "");
        EXPECT_EQ(title, name);
        const std::string drawn = qeltest::utf8(label->captionText().shownText());
        const bool whole = drawn == name;
        EXPECT_TRUE(whole || cutBeforeDots(drawn, name) > 0) << drawn;
        // The hint names the program whole.
        CObject* b = editor.find(button);
        EXPECT_EQ(b ? qeltest::utf8(b->getAttrString(CString("hint"))) : std::string(), "Program: " + name + ".");
        return whole;
    };
    EXPECT_TRUE(expectShown("Default"));

    const std::string menu = "click " + button + "\npick " + button + ".popup-*.list ";
    const std::string sub = "\npick " + button + ".popup-*.list.popup-*.list ";
    ASSERT_EQ(editor.replay(menu + "Factory ROM" + sub + "Stereo Mastering\nwait 4"), "");
    EXPECT_FALSE(expectShown("Stereo Mastering"));
    // The pointer on the button shows that hint in the status line.
    ASSERT_EQ(editor.replay("right-click " + button + "\nwait 2"), "");
    auto* line = dynamic_cast<CCaption*>(editor.find("ui.main-window.c.status-line.hint"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(qeltest::utf8(line->getAttrString(CString("title"))), "Program: Stereo Mastering.");
    ASSERT_EQ(editor.replay(menu + "Session Bank" + sub + "2\nwait 4"), "");
    EXPECT_EQ(programName(2), "Lo-Freq Inspection");
    EXPECT_FALSE(expectShown("Lo-Freq Inspection"));

    // The host chooses the last program.
    ASSERT_EQ(editor.rig.plugin.controller->setParamNormalized(vst::ParamID(info.id), 1.0), vst::kResultOk);
    ASSERT_EQ(editor.replay("wait 4"), "");
    EXPECT_EQ(programName(info.programCount - 1), "Sigma Psycho-Dominants");
    EXPECT_FALSE(expectShown("Sigma Psycho-Dominants"));
}

namespace {

// The rows of the colour scheme button's list, read by opening and closing it.
std::vector<std::string> listedSchemes(CEditor& editor) {
    const std::string button = std::string(kTitleBar) + ".color-scheme";
    std::vector<std::string> names;
    EXPECT_EQ(editor.replay("click " + button + "\nwait 2"), "");
    auto* rows = dynamic_cast<CTextView*>(editor.find(button + ".popup-*.list"));
    EXPECT_TRUE(rows && rows->wrapper);
    for (int32_t i = 0; rows && rows->wrapper && i < rows->wrapper->getParagraphCount(); ++i)
        names.push_back(qeltest::utf8(rows->wrapper->getParagraph(i).displayText));
    EXPECT_EQ(editor.replay("click " + button + "\nwait 2"), "");
    return names;
}

}  // namespace

// The colour scheme button and its list, each shipped scheme chosen from the
// list as a user does, at each pixel scale. The button draws the scheme's
// name inside its label, whole or as a start that begins no other scheme's
// name followed by "...", and its hint on the status line names the scheme
// whole. The list holds no more rows than it may show: it opens unscrolled,
// every row drawn wholly inside it and its window, the current one marked.
TEST_F(HostInput, EachSchemeShowsOnItsButtonAndInItsList) {
    const std::string button = std::string(kTitleBar) + ".color-scheme";
    const std::string list = button + ".popup-*.list";
    for (double scale : {1.0, 1.5, 2.0}) {
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        auto* label = dynamic_cast<CCaption*>(editor.find(button + ".label"));
        auto* hint = dynamic_cast<CCaption*>(editor.find("ui.main-window.c.status-line.hint"));
        ASSERT_TRUE(label && hint);
        const std::vector<std::string> names = listedSchemes(editor);
        ASSERT_EQ(names.size(), 15u);
        for (size_t current = 0; current < names.size(); ++current) {
            const std::string& name = names[current];
            SCOPED_TRACE(name + " at " + std::to_string(scale));
            ASSERT_EQ(editor.replay("click " + button + "\nwait 2\npick " + list + " " + name + "\nwait 4"), "");

            const std::string drawn = qeltest::utf8(label->captionText().shownText());
            const size_t kept = cutBeforeDots(drawn, name);
            EXPECT_TRUE(drawn == name || kept > 0) << drawn;
            for (const std::string& other : names) {
                if (kept > 0 && other != name) {
                    EXPECT_NE(cutBeforeDots(drawn, other), kept) << drawn << " " << other;
                }
            }
            // A name drawn whole is no wider than the label's room.
            const CCaptionText& text = label->captionText();
            if (drawn == name) {
                EXPECT_LE(text.width, text.boxWidth + 0.5) << drawn;
            }
            ASSERT_EQ(hover(editor, button), "");
            EXPECT_EQ(qeltest::utf8(hint->getAttrString(CString("title"))), "Colour scheme: " + name + ".");

            ASSERT_EQ(editor.replay("click " + button + "\nwait 4"), "");
            auto* rows = dynamic_cast<CTextView*>(editor.find(list));
            ASSERT_TRUE(rows && rows->wrapper && rows->area);
            ASSERT_EQ(rows->wrapper->getParagraphCount(), int32_t(names.size()));
            EXPECT_EQ(rows->wrapper->selectedParagraph, int32_t(current));
            EXPECT_EQ(rows->getAttrDouble("offset-y"), 0.0);
            EXPECT_EQ(rows->getAttrDouble("ratio-y"), 1.0);
            EXPECT_EQ(rows->drawLines.count(), int32_t(names.size()));
            const CViewRect& shown = rows->lastClip;
            const CViewRect& window = rows->rootViewOf()->area->totalRect;
            EXPECT_TRUE(shown.y >= window.y && shown.y + shown.height <= window.y + window.height);
            for (int32_t i = 0; i < rows->wrapper->getParagraphCount(); ++i) {
                const CTextParagraph& row = rows->wrapper->getParagraph(i);
                const double top = rows->lastTotal.y + row.linesTop, bottom = top + row.height;
                EXPECT_TRUE(top >= shown.y - 0.5 && bottom <= shown.y + shown.height + 0.5)
                    << names[size_t(i)] << " at " << top << ".." << bottom << " in " << shown.y << ".."
                    << shown.y + shown.height;
            }
            ASSERT_EQ(editor.replay("click " + button + "\nwait 2"), "");
        }
    }
}

// The colour editor's scheme list marks the scheme in use, as the title bar's
// list does: chosen from the title bar before Settings > Color Editor opens,
// or while it is open. "Activate" then keeps that scheme.
TEST_F(HostInput, TheColourEditorMarksTheSchemeInUse) {
    const std::string button = std::string(kTitleBar) + ".color-scheme";
    const std::string list = button + ".popup-*.list";
    const std::string rows = at(kColorEditor, "c.presets.frame.list");
    CEditor editor;
    CObject* chooser = editor.find(button);
    ASSERT_NE(chooser, nullptr);
    auto scheme = [&] { return qeltest::utf8(chooser->getAttrString(CString("title"))); };
    const std::vector<std::string> names = listedSchemes(editor);
    ASSERT_GT(names.size(), 8u);

    const struct {
        size_t scheme;    // row of the title bar's list
        bool editorOpen;  // chosen while the editor is open
    } cases[] = {
        {names.size() - 1, false},
        {names.size() / 2, false},
        {1, false},
        {0, false},
        {3, true},
        {names.size() - 2, true},
        {0, true},
    };
    const std::string openEditor =
        std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 4";
    const std::string closeEditor =
        "click " + at(kColorEditor, "close-row.close") + "\nwait 2\nclick " + std::string(kSettingsButton) + "\nwait 2";
    bool open = false;
    for (const auto& c : cases) {
        const std::string& name = names[c.scheme];
        SCOPED_TRACE(name + (c.editorOpen ? ", editor open" : ", then the editor opened"));
        if (open && !c.editorOpen) {
            ASSERT_EQ(editor.replay(closeEditor), "");
            open = false;
        }
        if (c.editorOpen && !open) {
            ASSERT_EQ(editor.replay(openEditor), "");
            open = true;
        }
        ASSERT_EQ(editor.replay("click " + button + "\nwait 2\npick " + list + " " + name + "\nwait 4"), "");
        ASSERT_EQ(scheme(), name);
        if (!open) {
            ASSERT_EQ(editor.replay(openEditor), "");
            open = true;
        }
        auto* shown = dynamic_cast<CTextView*>(editor.find(rows));
        ASSERT_TRUE(shown && shown->wrapper);
        const int32_t marked = shown->wrapper->selectedParagraph;
        ASSERT_GE(marked, 0);
        ASSERT_LT(marked, shown->wrapper->getParagraphCount());
        EXPECT_EQ(marked, int32_t(c.scheme));
        EXPECT_EQ(qeltest::utf8(shown->wrapper->getParagraph(marked).displayText), name);
        // The marked row is in view.
        const CTextParagraph& row = shown->wrapper->getParagraph(marked);
        const double top = shown->lastTotal.y + row.linesTop;
        EXPECT_TRUE(top >= shown->lastClip.y - 0.5 &&
                    top + row.height <= shown->lastClip.y + shown->lastClip.height + 0.5);

        ASSERT_EQ(editor.replay("click " + at(kColorEditor, "c.presets.buttons.activate") + "\nwait 4"), "");
        EXPECT_EQ(scheme(), name);
        EXPECT_EQ(shown->wrapper->selectedParagraph, marked);
    }
}

namespace {

// Whether the root view at `path` shows in a native window.
bool isShown(const CEditor& editor, const std::string& path) {
    CObject* root = editor.find(path);
    auto* renderer = root ? dynamic_cast<CWindowRenderer*>(root->findChild(CString("window-renderer"))) : nullptr;
    return renderer && renderer->isCreated() && renderer->getNativeWindow() && !renderer->isCloseDone();
}

}  // namespace

// Every window a user opens closes by its Close button and by Escape, and
// Escape in the main window leaves it open.
TEST_F(HostInput, EachWindowClosesByItsCloseButtonAndByEscape) {
    struct Case {
        std::string open;  // script
        std::string window;
        const char* close;  // below the window
    };
    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    const std::string openSettings = std::string("click ") + kSettingsButton;
    const std::string openRouting = std::string("click ") + kRoutingButton;
    const std::string analysis = "ui.main-window.c.spec-container.caption-bar.analysis";
    const std::string modes = "ui.main-window.c.spec-container.caption-bar.mode-presets";
    const Case cases[] = {
        {openSettings, settings, "c.buttons.close"},
        {std::string("click ") + kManagerButton, kManager, "close-row.close"},
        {openSettings + "\nclick " + kColorButton, kColorEditor, "close-row.close"},
        {std::string("click ") + kStaticButton, kStaticEditor, "window-title.close"},
        {openRouting, kRouting, "buttons.close"},
        {openRouting + "\nclick " + at(kRouting, "buttons.open-labels"), at(kRouting, "buttons.open-labels.popup-*"),
         "buttons.close"},
        {openRouting + "\nclick " + at(kRouting, "buttons.open-group-names"),
         at(kRouting, "buttons.open-group-names.popup-*"), "buttons.close"},
        {openRouting + "\nclick " + at(kRouting, "buttons.open-routing-presets"),
         at(kRouting, "buttons.open-routing-presets.popup-*"), "close-row.close"},
        {"click " + analysis, analysis + ".popup-*", "buttons.close"},
        {"click " + modes, modes + ".popup-*", "close-row.close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        for (bool byEscape : {false, true}) {
            SCOPED_TRACE(byEscape ? "escape" : "close button");
            CEditor editor;
            ASSERT_EQ(editor.replay(c.open), "");
            ASSERT_TRUE(isShown(editor, c.window));
            const std::string closer = at(c.window.c_str(), c.close);
            ASSERT_NE(editor.find(closer), nullptr);
            ASSERT_EQ(editor.replay((byEscape ? "key " + c.window + " escape" : "click " + closer) + "\nwait 4"), "");
            EXPECT_FALSE(isShown(editor, c.window));
            EXPECT_NE(editor.rig.renderer(), nullptr);
        }
    }
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("key ") + kManagerButton + " escape"), "");
    ASSERT_NE(editor.rig.renderer(), nullptr);
    EXPECT_TRUE(editor.rig.renderer()->isCreated());
}

// The user's log keeps warnings and errors: a new instance opening its editor
// and windows writes no trace lines to it, whereas the console still gets
// them.
TEST_F(HostInput, EditorOpeningsLeaveTheLogAFewLines) {
    hosttest::TempFolder folder;
    const std::string logFile = folder.path() + "/app.log";
    const CString previousLog = logGetPath();
    const bool previousTraces = logTracesOn();
    logSetRotatingPath(CString(logFile.c_str()), kLogMaxBytes);
    const std::string openWindows =
        std::string("click ") + kSettingsButton + "\nclick " + kStaticButton + "\nclick " + kRoutingButton + "\nwait 4";
    constexpr int kOpenings = 3;
    qeltest::CLogCapture console;
    for (int i = 0; i < kOpenings; ++i) {
        CEditor editor;
        ASSERT_EQ(editor.replay(openWindows), "");
        ASSERT_TRUE(isShown(editor, kRouting));
    }
    logSetRotatingPath(previousLog, kLogMaxBytes);
    logSetTraces(previousTraces);
    EXPECT_TRUE(console.contains("Creating CObject"));
    std::ifstream in(logFile);
    int lines = 0;
    std::string text;
    for (std::string line; std::getline(in, line); ++lines) text += line + "\n";
    EXPECT_EQ(text.find("Creating CObject"), std::string::npos) << text;
    // At most the new instance's start line for each.
    EXPECT_LE(lines, kOpenings) << text;
}

// Escape closes an open pop-up list first, whichever window has the keys: the
// main window's Fill list, then the settings window's scale list and, at the
// next Escape, the settings window under it.
TEST_F(HostInput, EscapeClosesThePopupListBeforeItsWindow) {
    CEditor editor;
    const std::string fill = at(kSpectrumSettingsRow, "fill.selector.object0");
    ASSERT_EQ(editor.replay("click " + fill + "\nwait 2"), "");
    ASSERT_TRUE(isShown(editor, fill + ".popup-*"));
    ASSERT_EQ(editor.replay("key " + fill + " escape\nwait 4"), "");
    EXPECT_FALSE(isShown(editor, fill + ".popup-*"));
    EXPECT_TRUE(editor.rig.renderer()->isCreated());

    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    const std::string scale = settings + ".c.scale-row.scale.button";
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nclick " + scale + "\nwait 2"), "");
    ASSERT_TRUE(isShown(editor, scale + ".popup-*"));
    ASSERT_EQ(editor.replay("key " + scale + " escape\nwait 4"), "");
    EXPECT_FALSE(isShown(editor, scale + ".popup-*"));
    EXPECT_TRUE(isShown(editor, settings));
    ASSERT_EQ(editor.replay("key " + scale + " escape\nwait 4"), "");
    EXPECT_FALSE(isShown(editor, settings));
}

// The host closes the editor while a window or a pop-up list is open, in
// the main window or in another window: the log gets no line.
TEST_F(HostInput, ClosingTheEditorWithAPopupOpenLogsNothing) {
    const std::string settings = std::string(kSettingsButton) + ".popup-*";
    const std::string openSettings = std::string("click ") + kSettingsButton + "\nwait 2";
    const std::string scale = settings + ".c.scale-row.scale.button";
    const std::string fill = at(kSpectrumSettingsRow, "fill.selector.object0");
    const std::string programs = at(kTitleBar, "button-presets");
    const std::string caption = "ui.main-window.c.spec-container.caption-bar";
    const std::string modeList = caption + ".mode-select", modes = caption + ".mode-presets";
    const std::string analysis = caption + ".analysis";
    const std::string blockSize = analysis + ".popup-*.c.block-size.selector.object0";
    const std::string routingRow = at(kRouting, "c.inputs.routing.object1");
    const struct {
        std::string open, shown;
    } cases[] = {
        {"click " + fill, fill + ".popup-*"},
        {"click " + programs, programs + ".popup-*"},
        {"click " + modeList, modeList + ".popup-*"},
        {openSettings, settings},
        {openSettings + "\nclick " + scale, scale + ".popup-*"},
        {openSettings + "\nclick " + kColorButton, kColorEditor},
        {"click " + analysis + "\nwait 2\nclick " + blockSize, blockSize + ".popup-*"},
        {std::string("click ") + kManagerButton, kManager},
        {std::string("click ") + kStaticButton, kStaticEditor},
        {"click " + modes, modes + ".popup-*"},
        {std::string("click ") + kRoutingButton + "\nwait 2\nclick " + routingRow, routingRow + ".popup-*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        CEditor editor;
        editor.feed();  // the host's buses in use, which the routing rows follow
        ASSERT_EQ(editor.replay(c.open + "\nwait 2"), "");
        ASSERT_TRUE(isShown(editor, c.shown));
        qeltest::CLogCapture log;
        editor.rig.editor.close();
        editor.rig.turn(0.05);
        // This host has no settings folder: the window positions and list
        // choices stored on closing are refused with their own lines.
        std::string lines;
        bool refusal = false;
        for (const std::string& l : log.lines) {
            if (l.rfind("No settings folder for '", 0) == 0)
                refusal = true;
            else if (l.rfind("Sources/", 0) != 0)
                refusal = false;
            if (!refusal) lines += l + "\n";
        }
        EXPECT_EQ(lines, "");
    }
}

// The error window closes the same ways; Escape over the progress window
// cancels the work (whose code then closes it) and leaves it open.
TEST_F(HostInput, ErrorWindowClosesAndEscapeCancelsProgress) {
    for (bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape);
        CEditor editor;
        CView* main = editor.rig.renderer()->getRootView();
        main->showErrorMessage(CString("Nothing to match"), CString("Match Spectrum"), false);
        ASSERT_EQ(editor.replay("wait 4"), "");
        CObject* error = findBelow(main, [](CObject* o) { return dynamic_cast<CWinErrorMessage*>(o) != nullptr; });
        ASSERT_NE(error, nullptr);
        const std::string window = qeltest::utf8(error->getFullName());
        ASSERT_TRUE(isShown(editor, window));
        ASSERT_EQ(
            editor.replay((byEscape ? "key " + window + " escape" : "click " + window + ".c.frame.buttons.close") +
                          "\nwait 4"),
            "");
        EXPECT_FALSE(isShown(editor, window));
    }
    CEditor editor;
    CProgressBar* bar = nullptr;
    ASSERT_EQ(
        takeMessage(CProgressBar::open(editor.rig.renderer()->getRootView(), &bar, CString("Work"), false, false)), "");
    ASSERT_EQ(editor.replay("wait 4"), "");
    const std::string window = qeltest::utf8(bar->getFullName());
    ASSERT_TRUE(isShown(editor, window));
    EXPECT_FALSE(bar->isCancelled);
    ASSERT_EQ(editor.replay("key " + window + " escape"), "");
    EXPECT_TRUE(bar->isCancelled);
    EXPECT_TRUE(isShown(editor, window));
    EXPECT_EQ(takeMessage(bar->close()), "");
}

// The scale drop-down of the settings window lists the scales by their shown
// part and marks the current one (100 %) as its selected row.
TEST_F(HostInput, ScalePopupShowsTheScalesAndMarksTheCurrentOne) {
    CEditor editor;
    const std::string button = std::string(kSettingsButton) + ".popup-*.c.scale-row.scale.button";
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nclick " + button), "");
    auto* list = dynamic_cast<CTextView*>(editor.find(button + ".popup-*.list"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->wrapper, nullptr);
    const char* const shown[] = {"80%", "90%", "100%", "110%", "125%", "150%", "175%"};
    ASSERT_EQ(list->wrapper->getParagraphCount(), int32_t(std::size(shown)));
    for (int32_t i = 0; i < int32_t(std::size(shown)); ++i)
        EXPECT_EQ(qeltest::utf8(list->wrapper->getParagraph(i).displayText), shown[i]) << i;
    EXPECT_EQ(list->wrapper->selectedParagraph, 2);
}

// The A/B button draws the active letter in the palette's "Selection" (a
// blue in the default scheme) and the other one without it, in both states;
// its state picture lies between the letters.
TEST_F(HostInput, ABButtonShowsTheActiveLetterInTheSelectionColour) {
    const std::string ab = "ui.main-window.c.title-bar.button-ab";
    CEditor editor;
    auto* button = dynamic_cast<CView*>(editor.find(ab));
    auto* a = dynamic_cast<CView*>(editor.find(ab + ".labels.a"));
    auto* b = dynamic_cast<CView*>(editor.find(ab + ".labels.b"));
    ASSERT_TRUE(button && a && b && button->area && a->area && b->area);
    const CViewRect& r = button->area->totalRect;
    const double scale = button->area->totalScale();
    const double faceLeft = r.x + r.width / 2.0 - 10.0 * scale, faceRight = r.x + r.width / 2.0 + 10.0 * scale;
    EXPECT_LE(a->area->totalRect.x + a->area->totalRect.width, faceLeft + 0.5);
    EXPECT_GE(b->area->totalRect.x, faceRight - 0.5);

    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Pixels of the letter's area that are clearly blue.
    auto blue = [&](const CView* letter) {
        const CViewRect& l = letter->area->totalRect;
        int32_t count = 0;
        for (int32_t y = int32_t(l.y); y < int32_t(l.y + l.height) && y < height; ++y)
            for (int32_t x = int32_t(l.x); x < int32_t(l.x + l.width) && x < width; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                count += p[2] > p[0] + 60 && p[2] > p[1] + 20;
            }
        return count;
    };
    for (bool stateA : {true, false}) {
        SCOPED_TRACE(stateA ? "A" : "B");
        if (!stateA) {
            ASSERT_EQ(editor.replay("click " + ab + "\nwait 4"), "");
        }
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &width, &height)), "");
        EXPECT_GT(blue(stateA ? a : b), 4);
        EXPECT_EQ(blue(stateA ? b : a), 0);
    }
}

// A click on the A/B button's "A", on its "B" and on its middle each swap the
// state, at pixel scales 1 and 2: the letters pass the click to the button.
TEST_F(HostInput, ABButtonSwapsOnItsLettersAsOnItsMiddle) {
    const std::string ab = "ui.main-window.c.title-bar.button-ab";
    for (double scale : {1.0, 2.0}) {
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        auto* button = dynamic_cast<CButtonAB*>(editor.find(ab));
        ASSERT_NE(button, nullptr);
        for (const std::string& target : {ab + ".labels.a", ab + ".labels.b", ab, ab + ".labels.b"}) {
            SCOPED_TRACE(target + " at " + std::to_string(scale));
            const bool wasA = button->isStateA;
            ASSERT_EQ(editor.replay("click " + target + "\nwait 2"), "");
            EXPECT_NE(button->isStateA, wasA);
        }
    }
}

namespace {

// The offset-y a scrolled view shows; its visible part and the last row's
// span in content pixels.
struct CListView {
    CTextView* view = nullptr;

    double offset() const { return view->getAttrDouble("offset-y"); }
    double ratio() const { return view->getAttrDouble("ratio-y"); }
    double content() const { return view->lastClip.height / ratio(); }
    bool lastRowVisible() const {
        const int32_t count = view->wrapper->getParagraphCount();
        if (count < 1) return false;
        const CTextParagraph& last = view->wrapper->getParagraph(count - 1);
        const double top = offset() * content();
        return last.top >= top - 1.0 && last.top + last.height <= top + view->lastClip.height + 1.0;
    }
    CErrorTrace* scrollToTop() {
        if (CErrorTrace* e = view->setAttrDouble("offset-y", 0.0, true)) return e;
        return view->updateScroller();
    }
};

}  // namespace

// The colour list is longer than its frame: its scroll bar shows beside the
// text, and the wheel, the navigation keys and a drag of the bar's thumb each
// bring its last colour into view.
TEST_F(HostInput, WheelKeysAndScrollBarScrollTheColourList) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 8"),
              "");
    const std::string path = at(kColorEditor, "c.color-picker.color-selector.list");
    CListView list{dynamic_cast<CTextView*>(editor.find(path))};
    ASSERT_NE(list.view, nullptr);
    auto* strip = dynamic_cast<CView*>(editor.find(path + ".scroller-v"));
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->area && list.view->area);
    const double scale = list.view->area->totalScale();
    // Shown, and the text is laid out beside it rather than under it.
    EXPECT_EQ(strip->getAttrDouble("width"), 22.0);
    EXPECT_NEAR(list.view->lastClip.width + 22.0 * scale, list.view->area->value(kAreaWidth), 0.5);
    ASSERT_LT(list.ratio(), 0.5);
    ASSERT_FALSE(list.lastRowVisible());

    const std::string bar = path + ".scroller-v.bar";
    // Wheel steps that bring the thumb over the bar's middle, where the drag
    // presses; each step moves half a visible part.
    const int32_t toMiddle = int32_t(std::ceil((0.5 - list.ratio() / 2.0) / (list.ratio() / 2.0)));
    const int32_t pages = int32_t(std::ceil(1.0 / (list.ratio() / 2.0))) + 1;
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"wheel", "wheel " + path + " " + std::to_string(-pages)},
        {"end", "click " + path + "\nkey " + path + " end"},
        {"page down", "click " + path +
                          [&] {
                              std::string keys;
                              for (int32_t i = 0; i < pages; ++i) keys += "\nkey " + path + " page-down";
                              return keys;
                          }()},
        {"drag", "wheel " + path + " " + std::to_string(-toMiddle) + "\ndrag " + bar + " 0 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(takeMessage(list.scrollToTop()), "");
        ASSERT_EQ(editor.replay("wait 2"), "");
        ASSERT_EQ(list.offset(), 0.0);
        ASSERT_EQ(editor.replay(c.script + "\nwait 2"), "");
        EXPECT_TRUE(list.lastRowVisible()) << list.offset();
        EXPECT_NEAR(list.offset(), 1.0 - list.ratio(), 1e-6);
    }
    // Home, and Up from the end moves one row back (the drag took the focus).
    ASSERT_EQ(editor.replay("click " + path + "\nkey " + path + " home"), "");
    EXPECT_EQ(list.offset(), 0.0);
    ASSERT_EQ(editor.replay("key " + path + " end\nkey " + path + " up"), "");
    const double row = list.view->wrapper->textHeight / list.view->wrapper->getParagraphCount() / list.content();
    EXPECT_NEAR(list.offset(), 1.0 - list.ratio() - row, 1e-6);
    EXPECT_FALSE(list.lastRowVisible());
    // Escape over the focused list still closes the window.
    ASSERT_EQ(editor.replay("key " + path + " escape\nwait 4"), "");
    EXPECT_FALSE(isShown(editor, kColorEditor));
}

// After the wheel scrolled the colour list, a click chooses the row drawn
// under the pointer.
TEST_F(HostInput, AClickOnAScrolledListChoosesTheRowUnderThePointer) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 8"),
              "");
    const std::string path = at(kColorEditor, "c.color-picker.color-selector.list");
    CListView list{dynamic_cast<CTextView*>(editor.find(path))};
    ASSERT_NE(list.view, nullptr);
    ASSERT_EQ(editor.replay("wheel " + path + " -6\nwait 2"), "");
    ASSERT_GT(list.offset(), 0.0);
    const CTextView* v = list.view;
    // The click lands at the middle of the list's place; the row drawn there
    // is the last whose top lies above it.
    const double y = v->area->value(kAreaY) + v->area->value(kAreaHeight) / 2.0 - v->lastTotal.y;
    int32_t under = -1;
    for (int32_t i = 0; i < v->wrapper->getParagraphCount(); ++i)
        if (v->wrapper->getParagraph(i).top <= y) under = i;
    ASSERT_GT(under, 0);
    ASSERT_EQ(editor.replay("click " + path + "\nwait 2"), "");
    EXPECT_EQ(v->wrapper->selectedParagraph, under);
}

// The colour presets and the preset manager's lists carry the same bar; the
// wheel shows the last preset.
TEST_F(HostInput, EveryScrollableListHasItsScrollBar) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 8"),
              "");
    const std::string presets = at(kColorEditor, "c.presets.frame.list");
    CListView list{dynamic_cast<CTextView*>(editor.find(presets))};
    ASSERT_NE(list.view, nullptr);
    ASSERT_NE(dynamic_cast<CView*>(editor.find(presets + ".scroller-v.bar")), nullptr);
    ASSERT_FALSE(list.lastRowVisible());
    ASSERT_EQ(editor.replay("wheel " + presets + " -4\nwait 2"), "");
    EXPECT_TRUE(list.lastRowVisible()) << list.offset();

    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 4"), "");
    for (const char* name : {"c.banks.frame.list", "c.presets.frame.list"})
        EXPECT_NE(dynamic_cast<CView*>(editor.find(at(kManager, name) + ".scroller-v.bar")), nullptr) << name;
}

// A pick selects a list's row by index or text as a click on it does; a
// row or list that does not exist, or a row the pointer cannot reach, stops
// the script with its line.
TEST_F(HostInput, PickSelectsAListRowByIndexOrText) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 8"),
              "");
    const std::string presets = at(kColorEditor, "c.presets.frame.list");
    const std::string colours = at(kColorEditor, "c.color-picker.color-selector.list");
    auto* presetList = dynamic_cast<CTextView*>(editor.find(presets));
    auto* colourList = dynamic_cast<CTextView*>(editor.find(colours));
    ASSERT_TRUE(presetList && colourList);
    const std::vector<std::string> rows = listRows(presetList);
    const int32_t lastColour = colourList->wrapper->getParagraphCount() - 1;
    ASSERT_GT(rows.size(), 6u);
    ASSERT_GT(lastColour, 10);
    struct Case {
        std::string step;
        CTextView* list;
        int32_t selected;
    };
    const Case cases[] = {
        {"pick " + presets + " 4", presetList, 4},          {"pick " + presets + " " + rows[2], presetList, 2},
        {"pick " + presets + " " + rows[5], presetList, 5}, {"pick " + colours + " 3", colourList, 3},
        {"pick " + colours + " 1", colourList, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_EQ(editor.replay(c.step + "\nwait 2"), "");
        EXPECT_EQ(c.list->wrapper->selectedParagraph, c.selected);
    }
    const std::string count = std::to_string(rows.size());
    const Case faults[] = {
        {"pick " + presets + " " + count, nullptr, 0},
        {"pick " + presets + " No Such Scheme", nullptr, 0},
        {std::string("pick ") + kTitleBar + " 0", nullptr, 0},
        {"pick " + colours + " " + std::to_string(lastColour), nullptr, 0},
    };
    const std::string messages[] = {
        "line 1: the list has " + count + " rows",
        "line 1: no row \"No Such Scheme\"",
        std::string("line 1: \"") + kTitleBar + "\" is not a list",
        "line 1: row " + std::to_string(lastColour) + " of \"" + colours + "\" cannot be pointed at",
    };
    for (size_t i = 0; i < std::size(faults); ++i) {
        SCOPED_TRACE(faults[i].step);
        EXPECT_EQ(editor.replay(faults[i].step + "\npick " + presets + " 0"), messages[i]);
        EXPECT_EQ(presetList->wrapper->selectedParagraph, 5);
    }
}

// The tree lists each open window with its size and focus, then its views
// with their areas and visibility; a window named by its root path or its
// snapshot name is found only while it is open.
TEST_F(HostInput, TreeAndOpenWindowsByName) {
    CEditor editor;
    EXPECT_EQ(findOpenWindow(editor.rig, "main"), editor.rig.renderer());
    EXPECT_EQ(findOpenWindow(editor.rig, "presets"), nullptr);
    std::string tree = editor.input.describeWindows();
    EXPECT_EQ(tree.rfind("window ui.main-window", 0), 0u) << tree.substr(0, 200);
    EXPECT_NE(tree.find(" 850x620 shown"), std::string::npos);
    EXPECT_NE(tree.find(std::string("\n  ") + kUndo + " "), std::string::npos);
    EXPECT_EQ(tree.find("\nwindow "), std::string::npos);

    ASSERT_EQ(editor.replay(std::string("click ") + kManagerButton + "\nwait 4\ntree"), "");
    CWindowRenderer* manager = findOpenWindow(editor.rig, "presets");
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager, editor.rig.renderer());
    EXPECT_EQ(findOpenWindow(editor.rig, kManager), manager);
    EXPECT_EQ(findOpenWindow(editor.rig, "colors"), nullptr);
    EXPECT_EQ(findOpenWindow(editor.rig, "ui.main-window.c.title-bar"), nullptr);
    tree = editor.input.output();
    const std::string root = qeltest::utf8(manager->getOwner()->getFullName());
    const size_t window = tree.find("\nwindow " + root + " ");
    ASSERT_NE(window, std::string::npos) << tree.substr(0, 400);
    // Each view line: path, x y, WxH, visibility; the list in the manager.
    auto* view = dynamic_cast<CView*>(editor.find(at(kManager, "c.presets.frame.list")));
    ASSERT_TRUE(view && view->area);
    const std::string list = qeltest::utf8(view->getFullName());
    const size_t line = tree.find("\n  " + list + " ", window);
    ASSERT_NE(line, std::string::npos) << list;
    const std::string text = tree.substr(line + 3, tree.find('\n', line + 1) - line - 3);
    char expected[160];
    std::snprintf(expected, sizeof expected, " %g %g %gx%g visible", view->area->value(kAreaX),
                  view->area->value(kAreaY), view->area->value(kAreaWidth), view->area->value(kAreaHeight));
    EXPECT_EQ(text, list + expected);
    EXPECT_NE(tree.find(" hidden\n"), std::string::npos);
}

// Audio played while a script runs goes through the instance a frame's
// time each frame, and the main window's meters move meanwhile.
TEST_F(HostInput, AudioKeepsPlayingWhileTheScriptRuns) {
    CEditor editor;
    const CHostAudio audio = makeDefaultSignal(48000.0, 4800);
    ASSERT_EQ(takeMessage(editor.input.playAudio(&audio, 256)), "");
    ASSERT_EQ(editor.replay("wait 20"), "");
    EXPECT_EQ(editor.input.audioFrames(), 20 * 1200);
    const std::vector<uint8_t> before = editor.picture();
    ASSERT_EQ(editor.replay("wait 20"), "");
    EXPECT_EQ(editor.input.audioFrames(), 40 * 1200);
    EXPECT_NE(editor.picture(), before);
    ASSERT_EQ(takeMessage(editor.input.playAudio(nullptr, 0)), "");
    ASSERT_EQ(editor.replay("wait 4"), "");
    EXPECT_EQ(editor.input.audioFrames(), 40 * 1200);
    EXPECT_NE(takeMessage(editor.input.playAudio(&audio, 0)), "");
}

// ---- looks

struct Box {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool overlaps(const Box& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

// The boxes of a caption's drawn glyphs, window pixels.
std::vector<Box> glyphBoxes(const CCaption& caption) {
    std::vector<Box> boxes;
    for (const CCaptionRun& run : caption.captionText().runs)
        if (run.image)
            boxes.push_back(
                {run.x + run.image->offsetX, run.y + run.image->offsetY, run.image->width, run.image->height});
    return boxes;
}

// The A/B button's picture lies clear of its letters at every scale: its
// drawn box, widened by two units on each side, overlaps neither letter's ink
// (the pixels that change when the letters are hidden).
TEST_F(HostInput, ABPictureClearsItsLettersAtEveryScale) {
    CEditor editor;
    auto* button = dynamic_cast<CButton*>(editor.find(at(kTitleBar, "button-ab")));
    auto* labels = dynamic_cast<CView*>(editor.find(at(kTitleBar, "button-ab.labels")));
    ASSERT_TRUE(button && labels);
    ASSERT_TRUE(button->isPicture);
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.rig.turn(0.05);
        const int32_t gap = int32_t(std::lround(2 * scale));
        const Box picture{button->pictureOrigin.x - gap, button->pictureOrigin.y, button->pictureImage.width + 2 * gap,
                          button->pictureImage.height};
        ASSERT_GT(picture.width, 2 * gap);
        const std::vector<uint8_t> shown = editor.picture();
        ASSERT_EQ(takeMessage(labels->setAttrInt(CString("is-hidden"), 1, true)), "");
        editor.rig.turn(0.05);
        const std::vector<uint8_t> bare = editor.picture();
        ASSERT_EQ(takeMessage(labels->setAttrInt(CString("is-hidden"), 0, true)), "");
        ASSERT_EQ(shown.size(), bare.size());
        const int32_t width = int32_t(std::lround(850 * scale));
        for (const char* letter : {"button-ab.labels.a", "button-ab.labels.b"}) {
            SCOPED_TRACE(letter);
            auto* caption = dynamic_cast<CView*>(editor.find(at(kTitleBar, letter)));
            ASSERT_TRUE(caption && caption->area);
            const int32_t x0 = int32_t(caption->area->value(kAreaX)), y0 = int32_t(caption->area->value(kAreaY));
            const int32_t x1 = x0 + int32_t(caption->area->value(kAreaWidth));
            const int32_t y1 = y0 + int32_t(caption->area->value(kAreaHeight));
            int32_t left = x1, top = y1, right = x0, bottom = y0;
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) {
                    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
                    if (std::abs(shown[i] - bare[i]) + std::abs(shown[i + 1] - bare[i + 1]) +
                            std::abs(shown[i + 2] - bare[i + 2]) <=
                        24)
                        continue;
                    left = std::min(left, x), right = std::max(right, x + 1);
                    top = std::min(top, y), bottom = std::max(bottom, y + 1);
                }
            ASSERT_LT(left, right) << "no ink";
            const Box ink{left, top, right - left, bottom - top};
            EXPECT_FALSE(ink.overlaps(picture)) << "ink " << ink << ", picture and gap " << picture;
        }
    }
}

// A knob hovered shows its value labels on a ground of their own: with the
// labels hidden, each label's place (and a pixel round it) is of one colour,
// so no ruler, scroll bar, neighbouring knob or caption shows beneath them,
// at pixel scales 1, 1.5 and 2.
TEST_F(HostInput, HoveredKnobLabelsLieOnAGroundOfTheirOwn) {
    CEditor editor;
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.rig.turn(0.05);
        const int32_t width = int32_t(std::lround(850 * scale));
        for (const char* name : {"slope", "range-low", "range-high", "freq-low", "freq-high"}) {
            SCOPED_TRACE(name);
            const std::string path = std::string(kKnobs) + "." + name + ".knob-base";
            auto* knob = dynamic_cast<CKnob*>(editor.find(path));
            ASSERT_TRUE(knob);
            ASSERT_EQ(editor.replay("hold " + path + " 1"), "");
            ASSERT_TRUE(knob->labelsShown && knob->labelsView);
            // The labels fade in on the wall clock.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (knob->labelsView->effectiveOpacity < 1.0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                editor.rig.turn(0.05);
            }
            ASSERT_DOUBLE_EQ(knob->labelsView->effectiveOpacity, 1.0);
            const std::vector<uint8_t> shown = editor.picture();
            std::vector<std::pair<CView*, Box>> labels;
            for (int32_t i = 0; i < knob->labelsView->getChildCount(); ++i)
                if (auto* label = dynamic_cast<CCaption*>(knob->labelsView->getChild(i)); label && label->area) {
                    const CViewRect& r = label->area->totalRect;
                    labels.push_back({label,
                                      {int32_t(std::floor(r.x)) - 1, int32_t(std::floor(r.y)) - 1,
                                       int32_t(std::ceil(r.width)) + 2, int32_t(std::ceil(r.height)) + 2}});
                    ASSERT_EQ(takeMessage(label->setAttrInt(CString("is-hidden"), 1, true)), "");
                }
            ASSERT_EQ(labels.size(), 7u);
            editor.rig.turn(0.05);
            const std::vector<uint8_t> bare = editor.picture();
            ASSERT_EQ(shown.size(), bare.size());
            for (const auto& [label, box] : labels) {
                SCOPED_TRACE(qeltest::utf8(label->getAttrString(CString("title"))));
                int32_t inked = 0, lowest[3] = {255, 255, 255}, highest[3] = {0, 0, 0};
                for (int32_t y = box.y; y < box.y + box.height; ++y)
                    for (int32_t x = box.x; x < box.x + box.width; ++x) {
                        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
                        if (std::abs(shown[i] - bare[i]) + std::abs(shown[i + 1] - bare[i + 1]) +
                                std::abs(shown[i + 2] - bare[i + 2]) >
                            96)
                            ++inked;
                        for (int c = 0; c < 3; ++c) {
                            lowest[c] = std::min<int32_t>(lowest[c], bare[i + c]);
                            highest[c] = std::max<int32_t>(highest[c], bare[i + c]);
                        }
                    }
                EXPECT_GT(inked, 0) << "no ink at " << box;
                int32_t spread = 0;
                for (int c = 0; c < 3; ++c) spread = std::max(spread, highest[c] - lowest[c]);
                EXPECT_LE(spread, 6) << "ground under " << box;
            }
        }
    }
}

// The status line's hint area takes the room right of the group label up to
// the line's end; a text too long for it (the main window's hints in one
// line, as a long hint of many channels' names may be) ends at a word
// followed by "...", its glyphs inside the area, at pixel scales 1 and 2.
TEST_F(HostInput, LongHintEndsAtAWordInTheStatusLine) {
    CEditor editor;
    std::string joined;
    std::vector<CObject*> pending{editor.find("ui.main-window")};
    while (!pending.empty()) {
        CObject* o = pending.back();
        pending.pop_back();
        if (!o) continue;
        const std::string hint = qeltest::utf8(o->getAttrString(CString("hint")));
        if (!hint.empty() && hint.find('%') == std::string::npos) joined += (joined.empty() ? "" : " ") + hint;
        for (int32_t i = 0; i < o->getChildCount(); ++i) pending.push_back(o->getChild(i));
    }
    ASSERT_GT(joined.size(), 300u);
    auto* hint = dynamic_cast<CCaption*>(editor.find("ui.main-window.c.status-line.hint"));
    auto* line = dynamic_cast<CView*>(editor.find("ui.main-window.c.status-line"));
    auto* label = dynamic_cast<CView*>(editor.find("ui.main-window.c.status-line.group-label"));
    ASSERT_TRUE(hint && line && label && hint->area && line->area && label->area);
    ASSERT_EQ(takeMessage(hint->setAttribute(CString("title"), CString(joined.c_str()), true)), "");
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.rig.turn(0.05);
        const CCaptionText& text = hint->captionText();
        const double left = text.x, right = text.x + text.boxWidth;
        const double labelRight = label->area->value(kAreaX) + label->area->value(kAreaWidth);
        const double lineRight = line->area->value(kAreaX) + line->area->value(kAreaWidth);
        // The label's right border and the hint's left one apart.
        EXPECT_LE(left - labelRight, 20 * scale + 1);
        EXPECT_GE(right, lineRight - 8 * scale - 1);
        const std::string shown = qeltest::utf8(text.shownText());
        ASSERT_GT(shown.size(), 3u);
        EXPECT_EQ(shown.substr(shown.size() - 3), "...");
        const std::string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(joined.compare(0, kept.size(), kept), 0) << shown;
        EXPECT_EQ(joined[kept.size()], ' ') << shown;
        EXPECT_NE(kept.back(), ' ') << shown;
        const std::vector<Box> glyphs = glyphBoxes(*hint);
        ASSERT_FALSE(glyphs.empty());
        for (const Box& g : glyphs) EXPECT_LE(g.x + g.width, std::ceil(right)) << g << " for " << shown;
    }
}

// A pop-up list lays its small spotlight over its items: at the light's
// centre (40 % across, 30 % down the pop-up) the picture is lighter than with
// the light hidden, and the light fades towards the far corner; at pixel
// scales 1 and 2.
TEST_F(HostInput, PopupListDrawsItsSpotlight) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        const char* const popup = "ui.main-window.c.title-bar.button-presets.popup-*";
        ASSERT_EQ(editor.replay("click ui.main-window.c.title-bar.button-presets"), "");
        CWindowRenderer* window = windowOf(editor, popup);
        ASSERT_NE(window, nullptr);
        auto* light = dynamic_cast<CView*>(editor.find(at(popup, "overlay-light")));
        ASSERT_NE(light, nullptr);
        auto shot = [&](bool hidden) {
            EXPECT_EQ(takeMessage(light->setAttrInt(CString("is-hidden"), hidden ? 1 : 0, true)), "");
            editor.rig.turn(0.05);
            std::vector<uint8_t> rgba;
            int32_t w = 0, h = 0;
            EXPECT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, window)), "");
            return std::make_tuple(rgba, w, h);
        };
        const auto [lit, w, h] = shot(false);
        const auto [dark, w2, h2] = shot(true);
        ASSERT_EQ(w, w2);
        ASSERT_EQ(h, h2);
        ASSERT_GT(w, 20 * scale);
        ASSERT_GT(h, 20 * scale);
        auto gain = [&](int32_t x, int32_t y) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            int32_t sum = 0;
            for (size_t c = 0; c < 3; ++c) sum += int32_t(lit[i + c]) - int32_t(dark[i + c]);
            return sum;
        };
        const int32_t centre = gain(w * 4 / 10, h * 3 / 10);
        EXPECT_GT(centre, 12);
        EXPECT_GT(centre, gain(w - 3, h - 3));
    }
}

// The display switch of a static spectrum editor's row looks different on
// and off, and stands out from the panel round it in both states, at pixel
// scales 1 and 2.
TEST_F(HostInput, StaticDisplaySwitchShowsBothStates) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton), "");
        CWindowRenderer* window = windowOf(editor, kStaticEditor);
        ASSERT_TRUE(window);
        // The display switch and the "Apply To" and "Reference" marks.
        for (const char* name : {"rows.view0.line.enable", "rows.view0.line2.apply-to", "rows.view0.line2.reference"}) {
            SCOPED_TRACE(name);
            const std::string path = at(kStaticEditor, name);
            auto* button = dynamic_cast<CButton*>(editor.find(path));
            CObject* lamp = editor.find(path + ".lamp");
            ASSERT_TRUE(button && button->area && lamp);
            const int32_t left = int32_t(button->area->value(kAreaX)), top = int32_t(button->area->value(kAreaY));
            const int32_t size = int32_t(button->area->value(kAreaWidth)), inset = size * 3 / 16;
            ASSERT_GE(size, int32_t(16 * scale) - 1);
            // The mean luminance inside the switch and that of the panel just
            // above it.
            auto look = [&](double* inside, double* panel) {
                std::vector<uint8_t> rgba;
                int32_t w = 0, h = 0;
                ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, window)), "");
                ASSERT_GE(w, left + size);
                ASSERT_GT(top, 2);
                auto lum = [&](int32_t x, int32_t y) {
                    return hosttest::relativeLuminance(&rgba[(size_t(y) * size_t(w) + size_t(x)) * 4]);
                };
                double sum = 0.0;
                for (int32_t y = top + inset; y < top + size - inset; ++y)
                    for (int32_t x = left + inset; x < left + size - inset; ++x) sum += lum(x, y);
                *inside = sum / double((size - 2 * inset) * (size - 2 * inset));
                *panel = lum(left + size / 2, top - 2);
            };
            auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
            double off = 0.0, panelOff = 0.0, on = 0.0, panelOn = 0.0;
            look(&off, &panelOff);
            ASSERT_FALSE(button->isActive);
            EXPECT_EQ(lamp->getAttrString("title"), CString(""));
            ASSERT_EQ(editor.replay("click " + path), "");
            ASSERT_TRUE(button->isActive);
            look(&on, &panelOn);
            // On, the box shows a tick.
            EXPECT_EQ(lamp->getAttrString("title"), CString("[IMG=is.checkbox#Tick]"));
            EXPECT_GE(ratio(off, panelOff), 1.5) << off << " on " << panelOff;
            EXPECT_GE(ratio(on, panelOn), 1.5) << on << " on " << panelOn;
            EXPECT_GE(ratio(on, off), 1.5) << on << " against " << off;
        }
    }
}

namespace {

const char* const kSpectrumSettings = "ui.main-window.c.spec-container.settings";
const char* const kAnalysisButton = "ui.main-window.c.spec-container.caption-bar.analysis";
const char* const kAnalysis = "ui.main-window.c.spec-container.caption-bar.analysis.popup-*.c";

// Two equal tones (whole cycles in the second it repeats) over quiet white
// noise, on both channels at 48 kHz.
CHostAudio twoTones(double f1, double f2) {
    CHostAudio audio;
    audio.sampleRate = 48000.0;
    audio.channels.assign(2, std::vector<double>(48000));
    uint32_t seed = 12345;
    for (size_t i = 0; i < audio.channels[0].size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / audio.sampleRate;
        const double noise = 0.02 * (double(seed >> 8) / double(1u << 24) - 0.5);
        audio.channels[0][i] = audio.channels[1][i] =
            0.25 * std::sin(2 * M_PI * f1 * t) + 0.25 * std::sin(2 * M_PI * f2 * t) + noise;
    }
    return audio;
}

// The first channel's record of the live spectrum; null before one came.
const CAudioVizDataSpectrum* liveRecord(const CEditor& editor) {
    auto* container = dynamic_cast<CSpectrumContainer*>(editor.find(kSpectrumContainer));
    const CSpectrum* view = container ? container->getMainSlot().primaryView : nullptr;
    const CSpectrumCurve* curve = view ? view->getCurve() : nullptr;
    if (!curve) return nullptr;
    for (int32_t i = 0; i < std::min(curve->records.count(), curve->present.count()); ++i)
        if (curve->present[i] && curve->records[i]->values.count > 1) return curve->records[i];
    return nullptr;
}

// How far the spectrum sinks between the bins of two tones: the weaker tone's
// bin over the lowest bin between them, 1 when no bin lies between.
double dipBetween(const CAudioVizDataSpectrum& r, double f1, double f2) {
    const double hz = r.sampleRate / r.blockSize;
    const auto a = int32_t(std::lround(f1 / hz)), b = int32_t(std::lround(f2 / hz));
    if (b >= r.values.count || b - a < 2) return 1.0;
    double low = INFINITY;
    for (int32_t i = a + 1; i < b; ++i) low = std::min(low, r.values.data[i]);
    return std::min(r.values.data[a], r.values.data[b]) / low;
}

// The record's mean change in dB, bin by bin, over the noise from 5 to 15 kHz
// since `before`.
double noiseChangeDb(const CAudioVizDataSpectrum& r, const std::vector<double>& before) {
    const double hz = r.sampleRate / r.blockSize;
    const auto from = int32_t(5000 / hz), to = std::min<int32_t>(int32_t(15000 / hz), r.values.count);
    if (int32_t(before.size()) != r.values.count || to <= from) return NAN;
    double sum = 0.0;
    for (int32_t i = from; i < to; ++i) sum += std::fabs(10 * std::log10(r.values.data[i] / before[i]));
    return sum / (to - from);
}

}  // namespace

namespace {

const char* const kCurveEditor = "ui.main-window.c.spec-container.eq-parametric.main-container.cs-container";

// The component state's bytes.
std::vector<uint8_t> hostState(vst::IComponent* component) {
    auto* stream = new CHostMemoryStream();
    EXPECT_EQ(component->getState(stream), vst::kResultOk);
    std::vector<uint8_t> bytes = stream->data;
    stream->release();
    return bytes;
}

}  // namespace

// A two-tone signal plays while the spectrum panel's analysis window is
// worked: a block size chosen in its pop-up reaches the analysis, whose
// tones merge at 512 samples and stand apart at 8192; the averaging time
// field wheeled down makes the noise jump from frame to frame, wheeled up
// holds it still; the panel's "Reset" restarts a held maximum.
TEST_F(HostInput, TheSpectrumSettingsChangeTheAnalysis) {
    CEditor editor;
    const double f1 = 1000.0, f2 = 1150.0;
    const CHostAudio audio = twoTones(f1, f2);
    ASSERT_EQ(takeMessage(editor.input.playAudio(&audio, 512)), "");
    ASSERT_EQ(editor.replay(std::string("click ") + kAnalysisButton + "\nwait 4"), "");
    const std::string blockSize = at(kAnalysis, "block-size.selector.object0");
    auto chooseBlockSize = [&](int32_t row) {
        ASSERT_EQ(editor.replay("click " + blockSize + "\nwait 2"), "");
        ASSERT_EQ(editor.replay("pick " + blockSize + ".popup-*.list " + std::to_string(row) + "\nwait 40"), "");
    };
    const struct {
        int32_t row;
        int32_t samples;
        bool apart;
    } sizes[] = {{3, 512, false}, {7, 8192, true}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.samples);
        ASSERT_NO_FATAL_FAILURE(chooseBlockSize(s.row));
        const CAudioVizDataSpectrum* r = liveRecord(editor);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->blockSize, s.samples);
        ASSERT_EQ(r->values.count, s.samples / 2 + 1);
        if (s.apart)
            EXPECT_GT(dipBetween(*r, f1, f2), 100.0);
        else
            EXPECT_LT(dipBetween(*r, f1, f2), 2.0);
    }

    // The averaging time: the field wheeled to its ends, the value it shows,
    // the analysis averaging over it, and the noise's change over a few hops.
    const std::string field = at(kAnalysis, "avgtime.field.readout");
    auto* readout = dynamic_cast<CReadOut*>(editor.find(field));
    ASSERT_NE(readout, nullptr);
    const struct {
        int steps;
        double atMost;  // seconds of averaging
        double atLeast;
    } ends[] = {{-100, 0.01, 0.0}, {100, INFINITY, 5.0}};
    double change[2] = {};
    std::string shown[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ends[i].steps);
        ASSERT_EQ(editor.replay("wheel " + field + " " + std::to_string(ends[i].steps) + "\nwait 20"), "");
        const CAudioVizDataSpectrum* r = liveRecord(editor);
        ASSERT_NE(r, nullptr);
        EXPECT_LE(r->typeTime, ends[i].atMost);
        EXPECT_GE(r->typeTime, ends[i].atLeast);
        shown[i] = qeltest::utf8(readout->getValueText());
        const std::vector<double> before(r->values.data, r->values.data + r->values.count);
        ASSERT_EQ(editor.replay("wait 12"), "");
        ASSERT_NE(r = liveRecord(editor), nullptr);
        change[i] = noiseChangeDb(*r, before);
    }
    EXPECT_GT(change[0], 1.0);
    EXPECT_LT(change[1], change[0] / 10);
    EXPECT_NE(shown[0], shown[1]);

    // A held maximum restarts at "Reset": its age falls back.
    const std::string type = at(kSpectrumSettings, "selectors.row1.type.selector.object0");
    ASSERT_EQ(editor.replay("click " + type + "\nwait 2"), "");
    ASSERT_EQ(editor.replay("pick " + type + ".popup-*.list 1\nwait 60"), "");
    const CAudioVizDataSpectrum* r = liveRecord(editor);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->spectrumType, 1);
    const double held = r->typeTime;
    EXPECT_GT(held, 1.0);
    ASSERT_EQ(editor.replay("click ui.main-window.c.spec-container.caption-bar.reset\nwait 12"), "");
    ASSERT_NE(r = liveRecord(editor), nullptr);
    EXPECT_LT(r->typeTime, held / 2);
}

// "Take" with audio playing: each static row's info line names the time its
// spectrum stands for, the averaging time for the real-time types and the
// time covered since the type restarted the analysis for Max and Avg, as the
// live spectrum's records say; a predefined shape stands for 60 seconds. The
// static editor's pictures at pixel scales 1 and 2 show the lines.
TEST_F(HostInput, StaticRowsInfoNamesTheTimeOfTheTakenSpectrum) {
    const std::string type = at(kSpectrumSettings, "selectors.row1.type.selector.object0");
    const struct {
        int32_t type;
        const char* name;
        bool realTime;
    } takes[] = {{0, "RT Avg", true}, {1, "Max", false}, {2, "Avg", false}, {3, "RT Max", true}};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        const CHostAudio audio = makeDefaultSignal(48000.0, 4800);
        ASSERT_EQ(takeMessage(editor.input.playAudio(&audio, 256)), "");
        ASSERT_EQ(editor.replay(std::string("click ") + kStaticButton + "\nwait 2"), "");
        auto info = [&](int32_t row) {
            CObject* view = editor.find(at(kStaticEditor, ("rows.view" + std::to_string(row) + ".info").c_str()));
            return view ? qeltest::utf8(view->getAttrString(CString("title"))) : std::string("<none>");
        };
        for (int32_t row = 0; row < 4; ++row) {
            const auto& t = takes[row];
            SCOPED_TRACE(t.name);
            ASSERT_EQ(editor.replay("click " + type + "\nwait 2\npick " + type + ".popup-*.list " +
                                    std::to_string(t.type) + "\nwait 24"),
                      "");
            const CAudioVizDataSpectrum* live = liveRecord(editor);
            ASSERT_NE(live, nullptr);
            ASSERT_EQ(live->spectrumType, t.type);
            const double covered = live->typeTime;
            const std::string take = "rows.view" + std::to_string(row) + ".line.take";
            ASSERT_EQ(editor.replay("click " + at(kStaticEditor, take.c_str()) + "\nwait 2"), "");
            const std::string line = info(row);
            const std::string head = std::string("S.Rate: 48000, Blk: 2048, Win: Hann, Type: ") + t.name + ", Time: ";
            ASSERT_EQ(line.substr(0, head.size()), head) << line;
            const double shown = std::stod(line.substr(head.size()));
            EXPECT_EQ(line.substr(line.find(" s, Chn: ")), " s, Chn: L+R");
            if (t.realTime) {
                // The averaging time, the same in every record.
                EXPECT_GT(covered, 0.0);
                EXPECT_NEAR(shown, covered, 5e-4) << line;
            } else {
                // The time covered when "Take" was clicked: the 24 frames
                // (0.6 s) before it, less the block that fills first, and
                // the few frames of the click.
                EXPECT_GT(covered, 0.5);
                EXPECT_GE(shown, covered - 5e-4) << line;
                EXPECT_LE(shown, covered + 0.2) << line;
            }
        }
        const std::string predef = at(kStaticEditor, "rows.view4.line.predef");
        ASSERT_EQ(editor.replay("click " + predef + "\nwait 2\npick " + predef +
                                ".popup-*.list Pink Noise (-3dB/oct)\nwait 2"),
                  "");
        EXPECT_EQ(info(4), "S.Rate: 44100, Blk: 4096, Win: Hann, Type: Avg, Time: 60.000 s, Chn: C");

        ASSERT_EQ(takeMessage(editor.input.playAudio(nullptr, 0)), "");
        ASSERT_EQ(editor.replay("wait 4"), "");
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, kStaticEditor))), "");
        EXPECT_EQ(hosttest::referenceDifference(scale == 1.0 ? "static-info.png" : "static-info-2x.png", rgba, w, h),
                  "");
    }
}

// ---- typed values

// Every number field takes typed digits: Enter and Tab keep them, Escape
// brings the old value back. The fields of the Analysis window, the output
// meter's threshold and the colour editor's web colour, each opened and
// focused as a user does.
TEST_F(HostInput, NumberFieldsTakeTypingEnterEscapeAndTab) {
    const std::string color = std::string(kColorEditor) + ".c.color-picker.color-editor.color-frame.tone-editor";
    const struct {
        std::string open, field, value, typed, shown;
    } fields[] = {
        {std::string("click ") + kAnalysisButton, at(kAnalysis, "overlap.field.readout"), "ui-param", "75", "75.0"},
        {std::string("click ") + kAnalysisButton, at(kAnalysis, "avgtime.field.readout"), "ui-param", "250", "250"},
        {"", "ui.main-window.c.meters.stats-bar.controls.threshold.column.field", "ui-param", "-12", "-12.00"},
        {"", std::string(kKnobs) + ".slope.value.readout", "ui-param", "3", "3.00"},
        {"", std::string(kKnobs) + ".range-low.value.readout", "ui-param", "-90", "-90.0"},
        {"", std::string(kKnobs) + ".range-high.value.readout", "ui-param", "-6", "-6.0"},
        {"", std::string(kKnobs) + ".freq-low.value.readout", "ui-param", "40", "40.0"},
        {"", std::string(kKnobs) + ".freq-high.value.readout", "ui-param", "16000", "16.0k"},
        {std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton, color + ".editbox.readout", "",
         "12ab34", "12ab34"},
    };
    const struct {
        const char* end;
        bool kept;
    } ends[] = {{"enter", true}, {"tab", true}, {"escape", false}};
    for (const auto& f : fields) {
        for (const auto& end : ends) {
            SCOPED_TRACE(f.field + " " + end.end);
            CEditor editor;
            if (!f.open.empty()) {
                ASSERT_EQ(editor.replay(f.open + "\nwait 4"), "");
            }
            auto shown = [&] {
                if (!f.value.empty()) return editor.paramText(f.field + "." + f.value);
                CObject* o = editor.find(f.field);
                return o ? qeltest::utf8(o->getAttrString(CString("title"))) : std::string("<none>");
            };
            const std::string before = shown();
            ASSERT_NE(before, "<none>");
            ASSERT_NE(before, f.shown);
            std::string script = "double-click " + f.field;
            for (char c : f.typed) script += "\nkey " + f.field + " " + c;
            ASSERT_EQ(editor.replay(script + "\nkey " + f.field + " " + end.end + "\nwait 4"), "");
            EXPECT_EQ(shown(), end.kept ? f.shown : before);
        }
    }
}

namespace {

// The keys that end a field's edit: the typed value kept, or the old one back.
const struct CEditEnd {
    const char* end;
    bool kept;
} kEditEnds[] = {{"enter", true}, {"tab", true}, {"escape", false}};

// A digit to type into a field showing `shown` that changes its value.
std::string otherDigit(const std::string& shown) { return shown == "3.00" ? "4" : "3"; }

}  // namespace

// A host that keeps the keyboard focus in its own window and keeps Escape,
// Enter and Tab for itself: an open pop-up list and a field being edited take
// the keys they need and give the keyboard back once closed or done.
TEST_F(HostInput, ListsAndFieldsTakeTheirKeysFromAHostThatHoldsTheKeyboard) {
    const std::string type = at(kSpectrumSettingsRow, "type.selector.object0");
    const std::string slope = std::string(kKnobs) + ".slope.value.readout";
    CEditor editor;
    editor.input.setHostHoldsKeys(true);
    ASSERT_EQ(editor.rig.windows.focusedWindow(), 0u);
    auto escapeClosesTheList = [&] {
        ASSERT_EQ(editor.replay("click " + type + "\nwait 2"), "");
        ASSERT_TRUE(isShown(editor, type + ".popup-*"));
        ASSERT_EQ(editor.replay("key " + type + " escape\nwait 4"), "");
        EXPECT_FALSE(isShown(editor, type + ".popup-*"));
        EXPECT_EQ(editor.rig.windows.focusedWindow(), 0u) << "the closed list kept the keyboard";
    };
    escapeClosesTheList();
    for (const CEditEnd& end : kEditEnds) {
        SCOPED_TRACE(end.end);
        const std::string before = editor.paramText(slope + ".ui-param");
        const std::string typed = otherDigit(before);
        ASSERT_EQ(editor.replay("double-click " + slope + "\nkey " + slope + " " + typed + "\nkey " + slope + " " +
                                end.end + "\nwait 4"),
                  "");
        EXPECT_EQ(editor.paramText(slope + ".ui-param"), end.kept ? typed + ".00" : before);
        // Tab goes on to the next field, which keeps the keyboard until it is done too.
        CWindowSharedData* shared = editor.rig.renderer()->getSharedData();
        ASSERT_NE(shared, nullptr);
        if (CView* next = shared->getKeyFocusView()) {
            EXPECT_EQ(editor.rig.windows.focusedWindow(), editor.rig.renderer()->getNativeId());
            ASSERT_EQ(editor.replay("key " + qeltest::utf8(next->getFullName()) + " escape\nwait 4"), "");
            EXPECT_EQ(shared->getKeyFocusView(), nullptr);
        }
        EXPECT_EQ(editor.rig.windows.focusedWindow(), 0u) << "the field kept the keyboard";
    }
    // The host takes the keyboard back while the field is edited (the user
    // clicked the host's window): a press on the field takes it again.
    const std::string before = editor.paramText(slope + ".ui-param");
    const std::string typed = otherDigit(before);
    ASSERT_EQ(editor.replay("double-click " + slope), "");
    editor.rig.windows.focusHost();
    std::string script = "click " + slope + "\nkey " + slope + " end";
    for (int i = 0; i < 8; ++i) script += "\nkey " + slope + " backspace";
    ASSERT_EQ(editor.replay(script + "\nkey " + slope + " " + typed + "\nkey " + slope + " enter\nwait 4"), "");
    EXPECT_EQ(editor.paramText(slope + ".ui-param"), typed + ".00");
    EXPECT_EQ(editor.rig.windows.focusedWindow(), 0u);
    escapeClosesTheList();
}

// Ardour keeps the keyboard in its own window: with the pointer away from
// the editor, a key reaches that window, which tells the view it has the
// focus (onFocus) and keeps the key. An open list or a field being edited
// then takes the keyboard back, so that the keys after it reach them; with
// neither, the keys stay the host's.
TEST_F(HostInput, ListsAndFieldsTakeTheKeyboardBackWhenTheHostFocusesTheView) {
    const std::string type = at(kSpectrumSettingsRow, "type.selector.object0");
    const std::string slope = std::string(kKnobs) + ".slope.value.readout";
    CEditor editor;
    editor.input.setHostHoldsKeys(true);
    editor.input.setKeysAwayFromEditor(true);
    int32_t calls = 0;
    // The host takes the key and the keyboard is ours again: `window`'s.
    auto hostKeepsKey = [&](const std::string& path, const std::string& key, uint64_t window) {
        editor.rig.windows.focusHost();
        ASSERT_EQ(editor.replay("key " + path + " " + key + "\nwait 2"), "");
        EXPECT_EQ(editor.input.hostFocusCalls(), ++calls);
        EXPECT_EQ(editor.rig.windows.focusedWindow(), window);
    };

    ASSERT_EQ(editor.replay("click " + type + "\nwait 2"), "");
    auto* list = dynamic_cast<CWindowRenderer*>(editor.rig.renderer()->getSharedData()->getPopupWindow());
    ASSERT_NE(list, nullptr);
    hostKeepsKey(type + ".popup-*", "escape", list->getNativeId());
    EXPECT_TRUE(isShown(editor, type + ".popup-*")) << "the host's key reached the list";
    ASSERT_EQ(editor.replay("key " + type + ".popup-* escape\nwait 4"), "");
    EXPECT_FALSE(isShown(editor, type + ".popup-*"));
    EXPECT_EQ(editor.rig.windows.focusedWindow(), 0u) << "the closed list kept the keyboard";

    const uint64_t main = editor.rig.renderer()->getNativeId();
    for (const CEditEnd& end : kEditEnds) {
        SCOPED_TRACE(end.end);
        const std::string before = editor.paramText(slope + ".ui-param");
        const std::string typed = otherDigit(before);
        ASSERT_EQ(editor.replay("double-click " + slope), "");
        hostKeepsKey(slope, "9", main);
        ASSERT_EQ(editor.replay("key " + slope + " " + typed + "\nkey " + slope + " " + end.end + "\nwait 4"), "");
        EXPECT_EQ(editor.paramText(slope + ".ui-param"), end.kept ? typed + ".00" : before);
        CWindowSharedData* shared = editor.rig.renderer()->getSharedData();
        if (CView* next = shared->getKeyFocusView()) {
            ASSERT_EQ(editor.replay("key " + qeltest::utf8(next->getFullName()) + " escape\nwait 4"), "");
        }
        EXPECT_EQ(editor.rig.windows.focusedWindow(), 0u) << "the field kept the keyboard";
    }
    hostKeepsKey(slope, "9", 0u);
}

// A value list's pop-up marks the current value, and a long one (the 49
// export slots) keeps to a screen's height and scrolls to its last row.
TEST_F(HostInput, PopupListsMarkTheCurrentValueAndFitTheScreen) {
    const std::string row2 = std::string(kSpectrumSettings) + ".selectors.row2";
    const std::string selectors[] = {
        at(kAnalysis, "block-size.selector.object0"),
        at(kAnalysis, "window.selector.object0"),
        std::string(kSpectrumSettings) + ".selectors.row1.smoothing.selector.object0",
        row2 + ".export-slot.selector.object0",
    };
    for (double scale : {1.0, 2.0}) {
        for (const std::string& item : selectors) {
            SCOPED_TRACE(item + " at " + std::to_string(scale));
            CEditor editor;
            ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
            ASSERT_EQ(editor.replay(std::string("click ") + kAnalysisButton + "\nwait 4\nclick " + item + "\nwait 4"),
                      "");
            auto* list = dynamic_cast<CTextView*>(editor.find(item + ".popup-*.list"));
            CObject* button = editor.find(item);
            ASSERT_TRUE(list && list->wrapper && button);
            const int32_t current = list->wrapper->selectedParagraph;
            ASSERT_GE(current, 0);
            EXPECT_EQ(qeltest::utf8(list->wrapper->getParagraph(current).displayText),
                      qeltest::utf8(button->getAttrString(CString("object-value-title"))));
            auto* root = dynamic_cast<CView*>(editor.find(item + ".popup-*"));
            ASSERT_TRUE(root && root->area);
            EXPECT_LE(root->area->value(kAreaHeight), 1080.0);
            const int32_t last = list->wrapper->getParagraphCount() - 1;
            ASSERT_EQ(editor.replay("wheel " + item + ".popup-*.list -100\nwait 2\npick " + item + ".popup-*.list " +
                                    std::to_string(last) + "\nwait 4"),
                      "");
            EXPECT_EQ(editor.find(item + ".popup-*"), nullptr);
        }
    }
}

// ---- the spectrum modes

const char* const kModeSelect = "ui.main-window.c.spec-container.caption-bar.mode-select";

// A group's spectrum settings as the interface shows them, by name.
std::map<std::string, std::string> spectrumSettings(const CEditor& editor, int32_t group) {
    std::map<std::string, std::string> out;
    for (const char* name :
         {"block-size", "window", "overlap", "avgtime", "type", "sectype", "secenable", "disable", "mode-name", "slope",
          "smoothing", "offset", "fill", "freq-low", "freq-high", "range-low", "range-high"}) {
        auto* bridge = dynamic_cast<CParamBridge*>(editor.find(std::string("ui.spectrum-") + name + "-bridge"));
        CString text("<none>");
        if (bridge) bridge->formatValueText(group, 0, 0, text, 0);
        out[name] = qeltest::utf8(text);
    }
    return out;
}

// Each factory spectrum mode, picked from the mode button's menu while the
// second group is current, lands on that group alone, names the button, and
// goes back and forth as one undo step.
TEST_F(HostInput, EachFactorySpectrumModeAppliesToTheCurrentGroup) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kGroupSelector + ".button1\nwait 2"), "");
    auto* caption = dynamic_cast<CReadOut*>(editor.find(at(kModeSelect, "label")));
    ASSERT_NE(caption, nullptr);
    const auto first = spectrumSettings(editor, 0);
    ASSERT_EQ(first.at("block-size"), "2048");
    // What each mode stores, as the interface shows it.
    const struct {
        const char* name;
        const char* blockSize;
        const char* overlap;
        const char* avgtime;
        const char* type;
        const char* secenable;
        const char* freqHigh;
        const char* rangeLow;
        const char* rangeHigh;
        const char* disable;
    } modes[] = {
        {"Off", "2048", "50.0", "500", "RT Avg", "Off", "20.0k", "-72.0", "-18.0", "On"},
        {"Default", "2048", "50.0", "1000", "RT Avg", "Off", "20.0k", "-78.0", "-18.0", "Off"},
        {"Slower", "2048", "75.0", "3000", "RT Avg", "Off", "20.0k", "-81.0", "-21.0", "Off"},
        {"High Res", "32768", "93.8", "500", "RT Avg", "Off", "20.0k", "-76.0", "-18.0", "Off"},
        {"96 kHz", "8192", "75.0", "1000", "RT Avg", "Off", "96.0k", "-78.0", "-24.0", "Off"},
        {"Master", "8192", "75.0", "6000", "RT Avg", "On", "20.0k", "-69.0", "-12.0", "Off"},
        {"Average", "4096", "75.0", "1000", "Avg", "Off", "20.0k", "-78.0", "-21.0", "Off"},
        {"Avg+Max", "4096", "75.0", "1000", "Avg", "On", "20.0k", "-78.0", "-9.0", "Off"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const auto before = spectrumSettings(editor, 1);
        ASSERT_EQ(editor.replay(std::string("click ") + kModeSelect + "\nwait 2\npick " + kModeSelect +
                                ".popup-*.list " + m.name + "\nwait 4"),
                  "");
        const auto picked = spectrumSettings(editor, 1);
        const std::map<std::string, std::string> stored = {{"block-size", m.blockSize}, {"overlap", m.overlap},
                                                           {"avgtime", m.avgtime},      {"type", m.type},
                                                           {"secenable", m.secenable},  {"freq-high", m.freqHigh},
                                                           {"range-low", m.rangeLow},   {"range-high", m.rangeHigh},
                                                           {"disable", m.disable},      {"mode-name", m.name}};
        for (const auto& [name, value] : stored) EXPECT_EQ(picked.at(name), value) << name;
        EXPECT_EQ(qeltest::utf8(caption->getValueText()), m.name);
        EXPECT_EQ(spectrumSettings(editor, 0), first);
        ASSERT_EQ(editor.replay(std::string("click ") + kUndo + "\nwait 4"), "");
        EXPECT_EQ(spectrumSettings(editor, 1), before);
        ASSERT_EQ(editor.replay(std::string("click ") + kRedo + "\nwait 4"), "");
        EXPECT_EQ(spectrumSettings(editor, 1), picked);
    }
}

// The curve editor by mouse: a double click at the 1 kHz column adds a band
// there, a drag raises it by 6 dB, the response curve peaks at that column
// and the host's state changes; Ctrl+Z twice takes both steps back, and the
// state saved after the drag, restored, shows the raised band again.
TEST_F(HostInput, CurveEditorAddsAndRaisesABandByMouse) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    auto* graph = dynamic_cast<CGraph*>(editor.find(at(kCurveEditor, "graph")));
    ASSERT_TRUE(surface && graph && surface->area);
    CLayerData* layer = surface->getLayer(0);
    ASSERT_TRUE(layer && layer->rangeX.resolve() && layer->rangeY.resolve());
    ASSERT_EQ(layer->pointCount, 0);
    const std::vector<uint8_t> before = hostState(editor.rig.plugin.component);

    const double w = surface->area->totalRect.width, h = surface->area->totalRect.height;
    const double column = surface->plotLeft + layer->rangeX.resolve()->valueToPosition(1000.0) * surface->plotWidth;
    const std::string point = path + "@" + std::to_string(column / w) + ",0.5";
    ASSERT_EQ(editor.replay("double-click " + point), "");
    editor.feed();
    ASSERT_EQ(layer->pointCount, 1);
    EXPECT_EQ(editor.paramText(path + ".group-main.ui-param-count"), "1");
    EXPECT_NEAR(layer->rangeX.resolve()->positionToValue(surface->getPoint(layer, 0)->x), 1000.0, 15.0);

    // A quarter of the +-12 dB plot's height up.
    const double up = 0.25 * surface->plotHeight / surface->pixelScale();
    ASSERT_EQ(editor.replay("drag " + point + " 0 " + std::to_string(-up)), "");
    editor.feed();
    ASSERT_EQ(layer->pointCount, 1);
    EXPECT_NEAR(layer->rangeY.resolve()->positionToValue(surface->getPoint(layer, 0)->y), 6.0, 0.5);
    EXPECT_NE(hostState(editor.rig.plugin.component), before);
    auto* saved = new CHostMemoryStream();
    ASSERT_EQ(editor.rig.plugin.component->getState(saved), vst::kResultOk);

    // The summary curve's highest point (its smallest y) lies at the column.
    const CGraphCurve* summary = nullptr;
    for (const CGraphCurve* c : graph->getCurves())
        if (c->isSummary && !c->isAlt) summary = c;
    ASSERT_TRUE(summary && summary->points.count() > 2);
    CPathPoint top = summary->points[0];
    for (const CPathPoint& p : summary->points)
        if (p.y < top.y) top = p;
    EXPECT_NEAR(top.x - graph->area->totalRect.x, column, 2.0);
    EXPECT_LT(top.y - graph->area->totalRect.y, 0.3 * h);

    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(editor.replay(std::string("key ") + kTitleBar + " ctrl+z"), "");
        editor.feed();
    }
    EXPECT_EQ(layer->pointCount, 0);
    EXPECT_EQ(editor.paramText(path + ".group-main.ui-param-count"), "0");

    // The host's state saved with the raised band brings it back.
    ASSERT_NO_FATAL_FAILURE(restore(editor, saved));
    saved->release();
    ASSERT_EQ(layer->pointCount, 1);
    EXPECT_NEAR(layer->rangeX.resolve()->positionToValue(surface->getPoint(layer, 0)->x), 1000.0, 15.0);
    EXPECT_NEAR(layer->rangeY.resolve()->positionToValue(surface->getPoint(layer, 0)->y), 6.0, 0.5);
}

// With a band in place, a press on the response curve away from its handle
// and a drag add a second band where the curve was pressed; the band's
// pop-up removes it again.
TEST_F(HostInput, CurveEditorAddsABandFromTheCurveAndRemovesIt) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    auto* graph = dynamic_cast<CGraph*>(editor.find(at(kCurveEditor, "graph")));
    ASSERT_TRUE(surface && graph);
    CLayerData* layer = surface->getLayer(0);
    ASSERT_EQ(editor.replay("double-click " + path + "@0.566,0.5\ndrag " + path + "@0.566,0.5 0 -60"), "");
    ASSERT_EQ(layer->pointCount, 1);

    bool found = false;
    const double height = graph->getCurveValueAt(-1, &found, 0.45, 0.0);
    ASSERT_TRUE(found);
    const std::string onCurve = path + "@0.45," + std::to_string(1.0 - height);
    ASSERT_EQ(editor.replay("drag " + onCurve + " 0 30"), "");
    ASSERT_EQ(layer->pointCount, 2);
    EXPECT_NEAR(surface->getPoint(layer, 1)->x, 0.45, 0.02);
    EXPECT_LT(surface->getPoint(layer, 1)->y, 0.5);

    // Right-click on the new band, then its pop-up's first entry.
    const CPointData* added = surface->getPoint(layer, 1);
    const std::string handle = path + "@" + std::to_string(added->x) + "," + std::to_string(1.0 - added->y);
    ASSERT_EQ(editor.replay("right-click " + handle + "\npick " + path + ".popup-*.list Remove band"), "");
    editor.feed();
    EXPECT_EQ(layer->pointCount, 1);
}

// Ctrl with a double click on a band sets its gain back to 0 dB, and its
// pop-up sets its filter type, one undo step each; the level read-out
// beside the band follows it down.
TEST_F(HostInput, CurveEditorResetsABandsGainAndSetsItsType) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    ASSERT_TRUE(surface && surface->area);
    CLayerData* layer = surface->getLayer(0);
    ASSERT_TRUE(layer && layer->rangeY.resolve());
    const double up = 0.25 * surface->plotHeight / surface->pixelScale();
    ASSERT_EQ(
        editor.replay("double-click " + path + "@0.566,0.5\ndrag " + path + "@0.566,0.5 0 " + std::to_string(-up)), "");
    ASSERT_EQ(layer->pointCount, 1);
    auto gain = [&] { return layer->rangeY.resolve()->positionToValue(surface->getPoint(layer, 0)->y); };
    auto handle = [&] {
        const CPointData* band = surface->getPoint(layer, 0);
        return path + "@" + std::to_string(band->x) + "," + std::to_string(1.0 - band->y);
    };
    ASSERT_NEAR(gain(), 6.0, 0.5);
    const std::string type = path + ".group-main.ui-param-filter-mode";
    const std::string before = editor.paramText(type);

    // The level read-out beside the band follows it, on the spectrum's
    // scale (-72 .. -18 dB): 0 dB of the band sits at -45 dB.
    auto level = [&] { return std::stod(qeltest::utf8(surface->getAttrString(CString("curpos-y-alt")))); };
    ASSERT_EQ(editor.replay("wait 2"), "");
    const double raised = level();
    EXPECT_GT(raised, -40.0);
    ASSERT_EQ(editor.replay("ctrl+double-click " + handle() + "\nwait 2"), "");
    EXPECT_NEAR(gain(), 0.0, 0.1);
    EXPECT_NEAR(level(), -45.0, 0.2);
    ASSERT_EQ(editor.replay("right-click " + handle() + "\npick " + path + ".popup-*.list Hi-pass"), "");
    EXPECT_EQ(editor.paramText(type), "Hi-pass");
    EXPECT_NE(before, "Hi-pass");
    EXPECT_EQ(layer->pointCount, 1);

    const struct {
        double gain;
        std::string type;
    } undone[] = {{0.0, before}, {6.0, before}};
    for (const auto& u : undone) {
        ASSERT_EQ(editor.replay(std::string("key ") + kTitleBar + " ctrl+z"), "");
        EXPECT_NEAR(gain(), u.gain, 0.5);
        EXPECT_EQ(editor.paramText(type), u.type);
    }
}

// Each gesture of the curve editor is one undo step named after what it did:
// a band added by a double click, then dragged, its gain reset by Ctrl with
// a double click and its type set from its pop-up, each for the current
// group. The History list shows them, at pixel scales 1 and 2 as its
// reference pictures.
TEST_F(HostInput, CurveEditorStepsCarryTheNamesOfTheirGestures) {
    const std::string path = at(kCurveEditor, "control-surface");
    const std::string history = std::string(kTitleBar) + ".history.button-select";
    const std::vector<std::string> steps = {"Undo history start", "Control point add (STEREO)",
                                            "Control point position change (STEREO)", "EQ band gain change (STEREO)",
                                            "Filter type change (STEREO)"};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.feed();
        auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
        ASSERT_TRUE(surface);
        CLayerData* layer = surface->getLayer(0);
        auto handle = [&] {
            const CPointData* band = surface->getPoint(layer, 0);
            return path + "@" + std::to_string(band->x) + "," + std::to_string(1.0 - band->y);
        };
        ASSERT_EQ(editor.replay("double-click " + path + "@0.566,0.5\nwait 2"), "");
        ASSERT_EQ(layer->pointCount, 1);
        ASSERT_EQ(editor.replay("drag " + handle() + " 0 -40\nwait 2"), "");
        ASSERT_EQ(editor.replay("ctrl+double-click " + handle() + "\nwait 2"), "");
        ASSERT_EQ(editor.replay("right-click " + handle() + "\npick " + path + ".popup-*.list Hi-pass\nwait 2"), "");

        ASSERT_EQ(editor.replay("click " + history + "\nwait 2"), "");
        auto* list = dynamic_cast<CTextView*>(editor.find(history + ".popup-*.list"));
        ASSERT_TRUE(list && list->wrapper);
        std::vector<std::string> shown;
        for (int32_t i = 0; i < list->wrapper->getParagraphCount(); ++i)
            shown.push_back(qeltest::utf8(list->wrapper->getParagraph(i).displayText));
        EXPECT_EQ(shown, steps);
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, history + ".popup-*"))), "");
        EXPECT_EQ(
            hosttest::referenceDifference(scale == 1.0 ? "history-steps.png" : "history-steps-2x.png", rgba, w, h), "");
    }
}

// Over a band the read-outs beside its column show its frequency, its gain
// and its bandwidth, as its parameters give them, and follow it through a
// drag; the gain is what the gain ruler reads at the band's height.
TEST_F(HostInput, CurveEditorReadOutsShowTheBandsFrequencyGainAndBandwidth) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    auto* ruler = dynamic_cast<CRuler*>(editor.find("ui.main-window.c.spec-container.eq-parametric.ruler-gain"));
    auto* ruled = dynamic_cast<CView*>(
        editor.find("ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container"));
    ASSERT_TRUE(surface && surface->area);
    ASSERT_NE(ruler, nullptr);
    ASSERT_TRUE(ruled && ruled->area);
    CLayerData* layer = surface->getLayer(0);
    ASSERT_TRUE(layer && layer->rangeY.resolve());
    auto shown = [&](const char* name) {
        auto* caption = dynamic_cast<CView*>(editor.find(path + ".readouts.row." + name));
        if (!caption || !caption->area || !caption->area->isVisible || caption->area->totalRect.width < 1.0)
            return std::string("<hidden>");
        return qeltest::utf8(caption->getAttrString(CString("title")));
    };
    const std::string band = path + ".group-main.";
    const double step = 0.125 * surface->plotHeight / surface->pixelScale();
    ASSERT_EQ(editor.replay("double-click " + path + "@0.566,0.5\nwait 2"), "");
    ASSERT_EQ(layer->pointCount, 1);
    // The pointer resting on the band just added reads all three values.
    EXPECT_EQ(shown("x"), editor.paramText(band + "ui-param-x"));
    EXPECT_EQ(shown("y"), editor.paramText(band + "ui-param-y"));
    EXPECT_EQ(shown("bw"), editor.paramText(band + "ui-param-bw"));
    EXPECT_NE(shown("bw"), "");
    for (int32_t i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const CPointData* p = surface->getPoint(layer, 0);
        const std::string handle = path + "@" + std::to_string(p->x) + "," + std::to_string(1.0 - p->y);
        ASSERT_EQ(editor.replay("drag " + handle + " 0 " + std::to_string(-step) + "\nwait 2"), "");
        const double gain = layer->rangeY.resolve()->positionToValue(surface->getPoint(layer, 0)->y);
        EXPECT_NEAR(gain, 3.0 * i, 0.3);
        EXPECT_EQ(shown("x"), editor.paramText(band + "ui-param-x"));
        EXPECT_EQ(shown("y"), editor.paramText(band + "ui-param-y"));
        EXPECT_EQ(shown("bw"), editor.paramText(band + "ui-param-bw"));
        EXPECT_NE(shown("bw"), "");
        // The gain ruler reads the band's gain at the handle's window row.
        const CRulerScale& scale = ruler->scale;
        const double top = ruled->area->totalRect.y + scale.valueToPosition(false, true, scale.maxValue);
        const double bottom = ruled->area->totalRect.y + scale.valueToPosition(false, true, scale.minValue);
        const double row = surface->area->totalRect.y + surface->plotTop +
                           (1.0 - surface->getPoint(layer, 0)->y) * surface->plotHeight;
        EXPECT_NEAR(scale.minValue + (scale.maxValue - scale.minValue) * (bottom - row) / (bottom - top), gain, 0.15);
    }
}

// Alt and a drag over empty space zoom the graph area onto the rectangle:
// the spectra, the grids and the curve editor grow with it and the picture
// changes.
TEST_F(HostInput, CurveEditorZoomsTheGraphArea) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CView*>(editor.find(path));
    auto* container = dynamic_cast<CView*>(editor.find("ui.main-window.c.spec-container.eq-parametric.main-container"));
    ASSERT_TRUE(surface && container && surface->area && container->area);
    const double width = container->area->totalRect.width;
    ASSERT_DOUBLE_EQ(surface->area->totalRect.width, width);
    const std::vector<uint8_t> before = editor.picture();

    ASSERT_EQ(editor.replay("alt+drag " + path + "@0.45,0.2 120 200"), "");
    EXPECT_NEAR(container->area->value(kAreaRatioX), 120.0 / width, 0.01);
    EXPECT_GT(container->area->value(kAreaOffsetX), 0.4);
    EXPECT_GT(surface->area->totalRect.width, 4.0 * width);
    EXPECT_NE(editor.picture(), before);
}

namespace {

// The scrolled graph area the curve editor zooms and pans.
const char* const kGraphArea = "ui.main-window.c.spec-container.eq-parametric.main-container";

// The part of the graph area shown: per axis the offset and the ratio of
// the scrolled container.
struct CShownRange {
    double offset[2];
    double ratio[2];
};

CShownRange shownRange(const CView* container) {
    const CViewArea* a = container->area;
    return {{a->value(kAreaOffsetX), a->value(kAreaOffsetY)}, {a->value(kAreaRatioX), a->value(kAreaRatioY)}};
}

}  // namespace

// Alt+drag zooms onto the dragged rectangle also on a view zoomed before:
// each time the shown range is the rectangle's, in fractions of the whole
// graph; Alt+double-click shows the full range again.
TEST_F(HostInput, CurveEditorZoomsTwiceAndResetsTheZoom) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    auto* container = dynamic_cast<CView*>(editor.find(kGraphArea));
    ASSERT_TRUE(surface && container && surface->area && container->area);
    const struct {
        double fx, fy;  // the press in the shown part of the surface
        double dx, dy;  // window units
    } zooms[] = {{0.3, 0.2, 200, 120}, {0.25, 0.3, 180, 100}};
    for (const auto& z : zooms) {
        SCOPED_TRACE(z.fx);
        const CViewRect shown = surface->area->clipRect, total = surface->area->totalRect;
        const double k = surface->pixelScale();
        const double start[2] = {(shown.x + z.fx * shown.width - total.x) / total.width,
                                 (shown.y + z.fy * shown.height - total.y) / total.height};
        const double size[2] = {z.dx * k / total.width, z.dy * k / total.height};
        ASSERT_EQ(editor.replay("alt+drag " + path + "@" + std::to_string(z.fx) + "," + std::to_string(z.fy) + " " +
                                std::to_string(z.dx) + " " + std::to_string(z.dy) + "\nwait 20"),
                  "");
        const CShownRange r = shownRange(container);
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_NEAR(r.offset[axis], start[axis], 0.02 * size[axis]) << axis;
            EXPECT_NEAR(r.ratio[axis], size[axis], 0.02 * size[axis]) << axis;
        }
    }
    ASSERT_EQ(editor.replay("alt+double-click " + path + "@0.5,0.5"), "");
    const CShownRange full = shownRange(container);
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_DOUBLE_EQ(full.offset[axis], 0.0) << axis;
        EXPECT_DOUBLE_EQ(full.ratio[axis], 1.0) << axis;
    }
}

// Alt and a right-button drag pan a zoomed graph area: the shown range
// moves with the pointer's distance and keeps its size.
TEST_F(HostInput, CurveEditorPansTheZoomedGraphArea) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CControlSurface*>(editor.find(path));
    auto* container = dynamic_cast<CView*>(editor.find(kGraphArea));
    ASSERT_TRUE(surface && container && surface->area && container->area);
    ASSERT_EQ(editor.replay("alt+drag " + path + "@0.3,0.3 200 120"), "");
    const CShownRange before = shownRange(container);
    ASSERT_LT(before.ratio[0], 0.5);
    const CViewRect total = surface->area->totalRect;
    const double k = surface->pixelScale();
    const double dx = -60.0, dy = 30.0;
    ASSERT_EQ(
        editor.replay("alt+right-drag " + path + " " + std::to_string(dx) + " " + std::to_string(dy) + "\nwait 20"),
        "");
    const CShownRange after = shownRange(container);
    const double moved[2] = {dx * k / total.width, dy * k / total.height};
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(after.offset[axis] - before.offset[axis], moved[axis], 0.1 * std::fabs(moved[axis])) << axis;
        EXPECT_DOUBLE_EQ(after.ratio[axis], before.ratio[axis]) << axis;
    }
}

// The frequency ruler keeps its labels on a zoomed graph area: labels show,
// each centred on one of the ruler's hairlines, they name the zoomed range's
// frequencies, not the full range's, and the label area draws them.
TEST_F(HostInput, TheFrequencyRulerLabelsAZoomedGraphArea) {
    CEditor editor;
    editor.feed();
    const std::string path = at(kCurveEditor, "control-surface");
    const std::string rulerPath = "ui.main-window.c.spec-container.eq-parametric.ruler-freq";
    auto* ruler = dynamic_cast<CRuler*>(editor.find(rulerPath));
    auto* labels = dynamic_cast<CRulerArea*>(editor.find(rulerPath + ".label-area"));
    ASSERT_TRUE(ruler && labels);
    auto shown = [&] {
        const size_t from = editor.input.output().size();
        EXPECT_EQ(editor.replay("text " + rulerPath + ".label-area"), "");
        return editor.input.output().substr(from);
    };
    const std::string full = shown();
    ASSERT_EQ(editor.replay("alt+drag " + path + "@0.3,0.3 200 120"), "");
    const std::string zoomed = shown();
    EXPECT_NE(zoomed, full);
    int32_t count = 0;
    for (int32_t i = 0; i < labels->itemCount(); ++i) {
        const CCaptionText& item = labels->item(i);
        if (item.text.isEmpty()) continue;
        ++count;
        const double centre = item.x + item.boxWidth / 2.0;
        double nearest = INFINITY;
        for (const std::vector<double>& level : ruler->hairlinePositions)
            for (double p : level) nearest = std::min(nearest, std::fabs(p - centre));
        EXPECT_LE(nearest, 1.5) << qeltest::utf8(item.text);
    }
    EXPECT_GE(count, 2) << zoomed;
    // Every item lays out, or the area draws none of them.
    EXPECT_TRUE(labels->prepareDraw());
}

namespace {

const char* const kFreqScroller = "ui.main-window.c.spec-container.eq-parametric.scroller-freq";
const char* const kLevelScroller = "ui.main-window.c.spec-container.eq-parametric.scroller-spectrum.scroller-v";
const char* const kPanControl = "ui.main-window.c.spec-container.eq-parametric.scroller-spectrum.scroller-p";

// The graph area and the spectrum's two scroll bars of an editor.
struct CSpectrumScrollers {
    explicit CSpectrumScrollers(const CEditor& editor)
        : area(dynamic_cast<CView*>(editor.find(kGraphArea))),
          freq(dynamic_cast<CScrollerBar*>(editor.find(at(kFreqScroller, "bar")))),
          level(dynamic_cast<CScrollerBar*>(editor.find(at(kLevelScroller, "bar")))) {}

    bool complete() const { return area && area->area && freq && freq->area && level && level->area; }
    CShownRange shown() const { return shownRange(area); }
    // A bar's length in window units.
    double length(const CScrollerBar* bar) const {
        const CViewRect& r = bar->area->totalRect;
        return (bar == level ? r.height : r.width) / bar->area->pixelScale();
    }

    CView* area;
    CScrollerBar* freq;
    CScrollerBar* level;
};

// The value a bar's interface parameter holds, which the host's state stores.
double published(const CEditor& editor, const char* scroller, const char* param) {
    auto* p = dynamic_cast<CUIParam*>(editor.find(at(scroller, (std::string("bar.") + param).c_str())));
    return p ? p->getNormalizedValues(0)[0] : -1.0;
}

}  // namespace

// Every gesture on the spectrum's scroll bars and on the pan control, made
// with the pointer: the graph area shows the range each gesture asks for,
// both bars' thumbs show the range the area shows, and the bars' parameters
// hold it.
TEST_F(HostInput, TheSpectrumsScrollBarsZoomAndScrollTheGraphArea) {
    const std::string freq = at(kFreqScroller, "bar"), level = at(kLevelScroller, "bar");
    const std::string pan = kPanControl;
    // Both axes zoomed to 0.3 about their centres: offset 0.35.
    const std::string zoomBoth = "wheel " + freq + " -7\nwheel " + level + " -7\n";
    struct Case {
        const char* name;
        std::string script;
        // The expected range per axis (x, y); NAN where the case says it below.
        double offset[2];
        double ratio[2];
    };
    const double L = 528.0, H = 368.0;  // the bars' lengths at scale 1
    // A drag by the fractions fx, fy of the bars' lengths.
    auto by = [&](double fx, double fy) { return " " + std::to_string(fx * L) + " " + std::to_string(fy * H); };
    const Case cases[] = {
        {"the wheel zooms about the centre", "wheel " + freq + " -3", {0.15, 0.0}, {0.7, 1.0}},
        {"the start edge moves, the end stays",
         "drag " + freq + "@0.002,0.5 110 0",
         {110 / L, 0.0},
         {1 - 110 / L, 1.0}},
        {"the end edge moves, the start stays", "drag " + freq + "@0.998,0.5 -110 0", {0.0, 0.0}, {1 - 110 / L, 1.0}},
        {"a right-button drag zooms about the centre",
         "right-drag " + freq + " -110 0",
         {55 / L, 0.0},
         {1 - 110 / L, 1.0}},
        {"the thumb drags the view", zoomBoth + "drag " + freq + by(0.1, 0.0), {0.35 + 0.1, 0.35}, {0.3, 0.3}},
        {"the level thumb drags the view", zoomBoth + "drag " + level + by(0.0, -0.1), {0.35, 0.25}, {0.3, 0.3}},
        {"a press beside the thumb pages", zoomBoth + "click " + freq + "@0.95,0.5", {0.35 + 0.27, 0.35}, {0.3, 0.3}},
        {"held beside the thumb it pages until the thumb is under the pointer",
         zoomBoth + "hold " + freq + "@0.02,0.5 40",
         {0.0, 0.35},
         {0.3, 0.3}},
        {"an arrow steps a tenth of the view",
         zoomBoth + "click " + at(kLevelScroller, "button-prev"),
         {0.35, 0.32},
         {0.3, 0.3}},
        {"a held arrow scrolls on to the end",
         zoomBoth + "hold " + at(kFreqScroller, "button-next") + " 40",
         {0.7, 0.35},
         {0.3, 0.3}},
        {"a double click shows everything", zoomBoth + "double-click " + freq, {0.0, 0.35}, {1.0, 0.3}},
        {"a second double click returns",
         zoomBoth + "double-click " + freq + "\ndouble-click " + freq,
         {0.35, 0.35},
         {0.3, 0.3}},
        {"the pan control drags both axes", zoomBoth + "drag " + pan + by(0.1, 0.1), {0.45, 0.45}, {0.3, 0.3}},
        {"the pan control's right drag zooms both", "right-drag " + pan + by(-0.2, 0.2), {0.1, 0.1}, {0.8, 0.8}},
        {"the pan control's double click switches both", zoomBoth + "double-click " + pan, {0.0, 0.0}, {1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEditor editor;
        editor.feed();
        CSpectrumScrollers bars(editor);
        ASSERT_TRUE(bars.complete());
        ASSERT_DOUBLE_EQ(bars.length(bars.freq), L);
        ASSERT_DOUBLE_EQ(bars.length(bars.level), H);
        ASSERT_EQ(editor.replay(c.script + "\nwait 5"), "");
        const CShownRange r = bars.shown();
        const CScrollerBar* axes[2] = {bars.freq, bars.level};
        const char* scrollers[2] = {kFreqScroller, kLevelScroller};
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis);
            EXPECT_NEAR(r.offset[axis], c.offset[axis], 0.004);
            EXPECT_NEAR(r.ratio[axis], c.ratio[axis], 0.004);
            EXPECT_DOUBLE_EQ(axes[axis]->offset, r.offset[axis]);
            EXPECT_DOUBLE_EQ(axes[axis]->ratio, r.ratio[axis]);
            // A snapshot switch and every move publish; a gesture on the
            // other axis leaves the published default.
            EXPECT_NEAR(published(editor, scrollers[axis], "ui-param-offset"), r.offset[axis], 1e-9);
            EXPECT_NEAR(published(editor, scrollers[axis], "ui-param-ratio"), r.ratio[axis], 1e-9);
        }
    }
}

// The pixels across the strip of the scroll bar `bar` (rows of a horizontal
// bar, columns of a vertical one), through the middle of its drawn thumb,
// where the pictures a and b (`width` pixels wide) differ.
std::set<int32_t> differAcross(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width,
                               const CScrollerBar& bar, const CView& strip) {
    std::set<int32_t> out;
    const CViewRect& r = bar.area->totalRect;
    const CViewRect& s = strip.area->totalRect;
    const bool vertical = bar.isVertical;
    const double middle = bar.shownOffset + bar.shownRatio / 2.0;
    const int32_t along = int32_t(vertical ? r.y + middle * r.height : r.x + middle * r.width);
    const int32_t from = int32_t(std::lround(vertical ? s.x : s.y));
    const int32_t to = int32_t(std::lround(vertical ? s.x + s.width : s.y + s.height));
    for (int32_t across = from; across < to; ++across) {
        const size_t i = (size_t(vertical ? along : across) * size_t(width) + size_t(vertical ? across : along)) * 4;
        if (i + 2 >= a.size() || a.size() != b.size()) break;
        if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 6)
            out.insert(across);
    }
    return out;
}

// The spectrum's two scroll bars and the colour editor's list bar draw their
// thumbs on their tracks at pixel scales 1, 1.5 and 2: across the strip,
// the track lies under every pixel of the thumb. The thumb is what the bar
// adds to the strip; the track what the strip adds without its bar.
TEST_F(HostInput, ScrollBarThumbsLieOnTheirTracks) {
    CEditor editor;
    ASSERT_EQ(editor.replay(std::string("click ") + kSettingsButton + "\nwait 2\nclick " + kColorButton + "\nwait 2"),
              "");
    const struct {
        std::string strip, window;
    } strips[] = {
        {kFreqScroller, ""},
        {kLevelScroller, ""},
        {at(kColorEditor, "c.color-picker.color-selector.list.scroller-v"), kColorEditor},
    };
    for (double scale : {1.0, 1.5, 2.0}) {
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.rig.turn(0.05);
        for (const auto& s : strips) {
            SCOPED_TRACE(s.strip + " at " + std::to_string(scale));
            auto* strip = dynamic_cast<CView*>(editor.find(s.strip));
            auto* bar = dynamic_cast<CScrollerBar*>(editor.find(s.strip + ".bar"));
            ASSERT_TRUE(strip && strip->area && bar && bar->area);
            CWindowRenderer* window = s.window.empty() ? nullptr : windowOf(editor, s.window);
            int32_t width = 0, height = 0;
            auto pictureWith = [&](CView* faded) {
                if (faded) {
                    EXPECT_EQ(takeMessage(faded->setAttribute(CString("opacity"), CString("0"), true)), "");
                }
                editor.rig.turn(0.05);
                std::vector<uint8_t> rgba;
                EXPECT_EQ(takeMessage(editor.rig.readPicture(rgba, &width, &height, window)), "");
                return rgba;
            };
            const std::vector<uint8_t> whole = pictureWith(nullptr);
            const std::vector<uint8_t> track = pictureWith(bar);
            const std::vector<uint8_t> bare = pictureWith(strip);
            for (CView* v : {static_cast<CView*>(bar), strip})
                ASSERT_EQ(takeMessage(v->setAttribute(CString("opacity"), CString("1"), true)), "");
            const std::set<int32_t> thumbAt = differAcross(whole, track, width, *bar, *strip);
            const std::set<int32_t> trackAt = differAcross(track, bare, width, *bar, *strip);
            ASSERT_FALSE(thumbAt.empty());
            ASSERT_FALSE(trackAt.empty());
            std::string off;
            for (int32_t p : thumbAt)
                if (trackAt.count(p) == 0) off += " " + std::to_string(p);
            EXPECT_EQ(off, "") << "thumb pixels off the track from " << *trackAt.begin() << " to " << *trackAt.rbegin();
        }
    }
}

// The pointer over a spectrum scroll bar's thumb, its two edges, its arrows
// and the pan control logs nothing: each look the bar takes has its colours.
TEST_F(HostInput, HoveringTheSpectrumsScrollBarsLogsNothing) {
    CEditor editor;
    editor.feed();
    qeltest::CLogCapture log;
    for (const char* strip : {kFreqScroller, kLevelScroller}) {
        SCOPED_TRACE(strip);
        const bool vertical = strip == kLevelScroller;
        for (double f : {0.5, 0.005, 0.995}) {
            SCOPED_TRACE(f);
            ASSERT_EQ(hover(editor, at(strip, "bar"), vertical ? 0.5 : f, vertical ? f : 0.5), "");
        }
        for (const char* arrow : {"button-prev", "button-next"}) ASSERT_EQ(hover(editor, at(strip, arrow)), "");
    }
    ASSERT_EQ(hover(editor, kPanControl), "");
    ASSERT_EQ(hover(editor, kTitleBar), "");
    std::string lines;
    for (const std::string& l : log.lines) lines += l + "\n";
    EXPECT_EQ(lines, "");
}

// A zoom made with the curve editor shows on the bars, and the rulers and
// the curve editor follow a zoom made with the bars.
TEST_F(HostInput, TheScrollBarsAndTheCurveEditorShowOneRange) {
    CEditor editor;
    editor.feed();
    CSpectrumScrollers bars(editor);
    ASSERT_TRUE(bars.complete());
    const std::string surfacePath = at(kCurveEditor, "control-surface");
    auto* surface = dynamic_cast<CView*>(editor.find(surfacePath));
    ASSERT_TRUE(surface && surface->area);
    ASSERT_EQ(editor.replay("alt+drag " + surfacePath + "@0.3,0.3 200 120\nwait 5"), "");
    const CShownRange zoomed = bars.shown();
    ASSERT_LT(zoomed.ratio[0], 0.5);
    EXPECT_DOUBLE_EQ(bars.freq->offset, zoomed.offset[0]);
    EXPECT_DOUBLE_EQ(bars.freq->ratio, zoomed.ratio[0]);
    EXPECT_DOUBLE_EQ(bars.level->offset, zoomed.offset[1]);
    EXPECT_DOUBLE_EQ(bars.level->ratio, zoomed.ratio[1]);

    const std::string rulers[2] = {"ui.main-window.c.spec-container.eq-parametric.ruler-freq.label-area",
                                   "ui.main-window.c.spec-container.eq-parametric.ruler-spectrum.label-area"};
    auto labels = [&](const std::string& path) {
        const size_t from = editor.input.output().size();
        EXPECT_EQ(editor.replay("text " + path), "");
        return editor.input.output().substr(from);
    };
    const std::string before[2] = {labels(rulers[0]), labels(rulers[1])};
    const double surfaceWidth = surface->area->totalRect.width;
    ASSERT_EQ(
        editor.replay("wheel " + at(kFreqScroller, "bar") + " 3\nwheel " + at(kLevelScroller, "bar") + " 3\nwait 5"),
        "");
    const CShownRange wider = bars.shown();
    EXPECT_NEAR(wider.ratio[0], zoomed.ratio[0] + 0.3, 1e-9);
    EXPECT_NEAR(wider.ratio[1], std::min(1.0, zoomed.ratio[1] + 0.3), 1e-9);
    EXPECT_NE(labels(rulers[0]), before[0]);
    EXPECT_NE(labels(rulers[1]), before[1]);
    // The curve editor's surface spans the whole range at the new zoom.
    EXPECT_NEAR(surface->area->totalRect.width, surfaceWidth * zoomed.ratio[0] / wider.ratio[0], 1.0);
}

namespace {

// Plays `script` into a new editor, runs `check` on it and saves the host's
// state into `state`; the range the graph area showed.
CShownRange playAndSave(const std::string& script, CHostMemoryStream* state,
                        const std::function<void(CEditor&, const CShownRange&)>& check) {
    CEditor editor;
    editor.feed();
    CSpectrumScrollers bars(editor);
    EXPECT_TRUE(bars.complete());
    if (!bars.complete()) return {};
    EXPECT_EQ(editor.replay(script + "\nwait 5"), "");
    const CShownRange shown = bars.shown();
    check(editor, shown);
    EXPECT_EQ(editor.rig.plugin.component->getState(state), vst::kResultOk);
    return shown;
}

// The graph area and both bars of `editor` show `saved` on the axes asked.
void expectShown(const CEditor& editor, const CShownRange& saved, int axes) {
    CSpectrumScrollers bars(editor);
    ASSERT_TRUE(bars.complete());
    const CShownRange r = bars.shown();
    const CScrollerBar* bar[2] = {bars.freq, bars.level};
    for (int axis = 0; axis < axes; ++axis) {
        EXPECT_NEAR(r.offset[axis], saved.offset[axis], 1e-6) << axis;
        EXPECT_NEAR(r.ratio[axis], saved.ratio[axis], 1e-6) << axis;
        EXPECT_DOUBLE_EQ(bar[axis]->offset, r.offset[axis]) << axis;
        EXPECT_DOUBLE_EQ(bar[axis]->ratio, r.ratio[axis]) << axis;
    }
}

}  // namespace

// The range shown when the host saves its project comes back in a new
// instance, whether its editor is open while the host restores the state
// or opens afterwards.
TEST_F(HostInput, TheSpectrumsZoomTravelsInTheHostsState) {
    auto* state = new CHostMemoryStream();
    const CShownRange saved =
        playAndSave("wheel " + at(kFreqScroller, "bar") + " -6\ndrag " + at(kFreqScroller, "bar") + " 80 0\nwheel " +
                        at(kLevelScroller, "bar") + " -4",
                    state, [](CEditor&, const CShownRange& r) {
                        EXPECT_LT(r.ratio[0], 0.5);
                        EXPECT_GT(r.offset[0], 0.2);
                        EXPECT_LT(r.ratio[1], 0.7);
                    });
    {
        CEditor open;
        ASSERT_NO_FATAL_FAILURE(restore(open, state));
        ASSERT_EQ(open.replay("wait 5"), "");
        expectShown(open, saved, 2);
    }
    {
        CEditor later(state);
        ASSERT_EQ(later.replay("wait 5"), "");
        expectShown(later, saved, 2);
    }
    state->release();
}

// A range zoomed in the curve editor and then scrolled with a bar is stored
// whole: the host's state brings back the frequency range shown, not the
// scrolled offset with the unzoomed ratio. Scrolling is no undo step.
TEST_F(HostInput, AZoomFromTheCurveEditorScrolledWithABarTravelsWhole) {
    auto* state = new CHostMemoryStream();
    const CShownRange saved =
        playAndSave("alt+drag " + at(kCurveEditor, "control-surface") + "@0.3,0.3 200 120\nwait 5\ndrag " +
                        at(kFreqScroller, "bar") + "@0.35,0.5 40 0",
                    state, [](CEditor& editor, const CShownRange& r) {
                        EXPECT_LT(r.ratio[0], 0.5);
                        ASSERT_EQ(editor.replay(std::string("key ") + kTitleBar + " ctrl+z\nwait 5"), "");
                        expectShown(editor, r, 2);
                    });
    CEditor later(state);
    ASSERT_EQ(later.replay("wait 5"), "");
    expectShown(later, saved, 1);
    state->release();
}

// ---- the current row of the choice lists

// Each choice list opens with its current value marked: after a value was
// chosen in it, the list opened again selects that row (the spectrum mode,
// the Session Bank's program, the colour scheme, a group's colour in the
// Groups window, a setting of the strip), and draws a band of its own across
// the row, at every scale; no other row changes with the band.
TEST_F(HostInput, ChoiceListsMarkTheirCurrentRow) {
    const std::string presets = std::string(kTitleBar) + ".button-presets";
    const std::string scheme = std::string(kTitleBar) + ".color-scheme";
    const std::string groups = at(kRouting, "buttons.open-group-names");
    const std::string colour = groups + ".popup-*.c.colors.group-colors.object2.selector.object0";
    const std::string smoothing = std::string(kSpectrumSettingsRow) + ".smoothing.selector.object0";
    struct Case {
        std::string choose;  // script that makes a value current
        std::string open;    // script that opens the list again
        std::string list;
        std::string current;  // the text of its current row
    };
    const Case cases[] = {
        {std::string("click ") + kModeSelect + "\nwait 2\npick " + kModeSelect + ".popup-*.list Slower\nwait 4",
         std::string("click ") + kModeSelect + "\nwait 2", std::string(kModeSelect) + ".popup-*.list", "Slower"},
        {"click " + presets + "\nwait 2\npick " + presets + ".popup-*.list Session Bank\nwait 2\npick " + presets +
             ".popup-*.list.popup-*.list 2\nwait 4",
         "click " + presets + "\nwait 2\npick " + presets + ".popup-*.list Session Bank\nwait 2",
         presets + ".popup-*.list.popup-*.list", "Lo-Freq Inspection"},
        {"click " + scheme + "\nwait 2\npick " + scheme + ".popup-*.list 2\nwait 4", "click " + scheme + "\nwait 2",
         scheme + ".popup-*.list", ""},
        {std::string("click ") + kRoutingButton + "\nwait 2\nclick " + groups + "\nwait 2\nclick " + colour +
             "\nwait 2\npick " + colour + ".popup-*.list 9\nwait 4",
         "click " + colour + "\nwait 2", colour + ".popup-*.list", "[IMG=is.button#Color:CustomSpec10]"},
        {"click " + smoothing + "\nwait 2\npick " + smoothing + ".popup-*.list 1/3 oct\nwait 4",
         "click " + smoothing + "\nwait 2", smoothing + ".popup-*.list", "1/3 oct"},
    };
    for (double scale : {1.0, 1.5, 2.0}) {
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.list + " at " + std::to_string(scale));
            ASSERT_EQ(editor.replay(c.choose), "");
            ASSERT_EQ(editor.replay(c.open), "");
            auto* list = dynamic_cast<CTextView*>(editor.find(c.list));
            ASSERT_TRUE(list && list->wrapper);
            const int32_t row = list->wrapper->selectedParagraph;
            ASSERT_GE(row, 0);
            // The colour scheme's row is the name its button shows.
            const std::string current =
                c.current.empty() ? qeltest::utf8(editor.find(scheme)->getAttrString("title")) : c.current;
            EXPECT_EQ(qeltest::utf8(list->wrapper->getParagraph(row).displayText), current);

            // The picture with and without the band: the row's pixels change
            // clearly across its width, the other rows' no more than the
            // window's light does from frame to frame.
            const std::string popup = c.list.substr(0, c.list.size() - std::string(".list").size());
            auto shot = [&](const char* colour) {
                EXPECT_EQ(takeMessage(list->setAttribute(CString("paragraph-select-color"), CString(colour), true)),
                          "");
                editor.rig.turn(0.05);
                std::vector<uint8_t> rgba;
                int32_t w = 0, h = 0;
                EXPECT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, popup))), "");
                return std::make_tuple(rgba, w, h);
            };
            const auto [plain, w, h] = shot("");
            const auto [marked, w2, h2] = shot("/SelectionDim");
            ASSERT_EQ(w, w2);
            ASSERT_EQ(h, h2);
            const CTextParagraph& p = list->wrapper->getParagraph(row);
            const int32_t top = int32_t(std::ceil(list->lastTotal.y + p.linesTop));
            const int32_t bottom = int32_t(list->lastTotal.y + p.linesTop + p.height);
            const int32_t left = int32_t(std::ceil(list->lastTotal.x));
            const int32_t right = int32_t(list->lastTotal.x + list->lastTotal.width);
            ASSERT_LT(top, bottom);
            ASSERT_LT(left, right);
            int32_t changedInRow = 0, changedElsewhere = 0;
            bool leftEnd = false, rightEnd = false;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
                    int32_t d = 0;
                    for (size_t k = 0; k < 3; ++k) d += std::abs(int32_t(marked[i + k]) - int32_t(plain[i + k]));
                    const bool inRow = y >= top && y < bottom && x >= left && x < right;
                    if (inRow && d >= 60) {
                        ++changedInRow;
                        if (y == (top + bottom) / 2) {
                            leftEnd = leftEnd || x == left + 1;
                            rightEnd = rightEnd || x == right - 2;
                        }
                    }
                    if (!inRow && d >= 60) ++changedElsewhere;
                }
            }
            // A band from end to end of the row, seen beside a colour chip too.
            EXPECT_TRUE(leftEnd && rightEnd);
            EXPECT_GE(changedInRow, (right - left) * (bottom - top) * 3 / 10);
            EXPECT_EQ(changedElsewhere, 0);
            ASSERT_EQ(editor.replay("key " + popup + " escape\nwait 2"), "");
            const std::string outer = popup.substr(0, popup.find(".popup-*") + std::string(".popup-*").size());
            if (outer != popup && editor.find(outer)) {
                ASSERT_EQ(editor.replay("key " + outer + " escape\nwait 2"), "");
            }
        }
    }
}

// Choosing from the Session Bank the program that is already current closes
// the lists like any other choice: the next click on the program button opens
// its menu, each time.
TEST_F(HostInput, ChoosingTheCurrentProgramLeavesTheButtonToOpenItsMenu) {
    const std::string button = at(kTitleBar, "button-presets");
    const std::string lists = button + ".popup-*";
    const std::string choose = "click " + button + "\nwait 2\npick " + lists + ".list Session Bank\nwait 2\npick " +
                               lists + ".list.popup-*.list 2\nwait 4";
    CEditor editor;
    ASSERT_EQ(editor.replay(choose), "");  // now the current program
    const std::string current = qeltest::utf8(editor.find(button)->getAttrString("title"));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(editor.replay(choose), "");
        EXPECT_EQ(qeltest::utf8(editor.find(button)->getAttrString("title")), current);
        EXPECT_FALSE(isShown(editor, lists));
        ASSERT_EQ(editor.replay("click " + button + "\nwait 2"), "");
        ASSERT_TRUE(isShown(editor, lists)) << "the click on the program button opened no menu";
        ASSERT_EQ(editor.replay("key " + lists + " escape\nwait 2"), "");
        EXPECT_FALSE(isShown(editor, lists));
    }
}

// The Export list after choosing a slot: the slot now carries this
// instance's own name, and the list shows it enabled and marked as the
// current row, as the reference pictures at pixel scales 1 and 2; the slots
// other instances hold stay disabled.
TEST_F(HostInput, TheExportListMarksTheOwnSlot) {
    const std::string button = at(kSpectrumSettings, "selectors.row2.export-slot.selector.object0");
    const std::string popup = button + ".popup-*";
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CEditor editor;
        ASSERT_EQ(takeMessage(editor.rig.setScale(scale)), "");
        editor.feed();
        ASSERT_EQ(editor.replay("click " + button + "\nwait 2\npick " + popup + ".list 2\nwait 4"), "");
        editor.feed();
        ASSERT_EQ(editor.replay("click " + button + "\nwait 2"), "");
        auto* list = dynamic_cast<CTextView*>(editor.find(popup + ".list"));
        ASSERT_TRUE(list && list->wrapper);
        const CTextParagraph& own = list->wrapper->getParagraph(2);
        EXPECT_NE(qeltest::utf8(own.displayText).find("(STEREO)"), std::string::npos) << qeltest::utf8(own.displayText);
        EXPECT_FALSE(own.isNotAvailable);
        EXPECT_EQ(list->wrapper->selectedParagraph, 2);
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        ASSERT_EQ(takeMessage(editor.rig.readPicture(rgba, &w, &h, windowOf(editor, popup))), "");
        EXPECT_EQ(hosttest::referenceDifference(scale == 1.0 ? "export-list.png" : "export-list-2x.png", rgba, w, h),
                  "");
    }
}

// The title bar's Routing list marks the preset whose values the routing
// holds: the one just activated (not another of the same channels under
// other names), none once a row of the routing window changed the routing,
// and the preset again once it is activated again.
TEST_F(HostInput, RoutingListMarksTheRoutingInUse) {
    const std::string button = std::string(kTitleBar) + ".button-routing-presets";
    const std::string popup = button + ".popup-*";
    const std::string row = at(kRouting, "c.inputs.routing.object1");
    CEditor editor;
    editor.feed();  // the host's stereo buses in use
    auto marked = [&]() -> std::string {
        if (!editor.replay("click " + button + "\nwait 2").empty()) return "<not opened>";
        auto* list = dynamic_cast<CTextView*>(editor.find(popup + ".list"));
        if (!list || !list->wrapper) return "<no list>";
        const int32_t r = list->wrapper->selectedParagraph;
        const std::string text = r < 0 ? "" : qeltest::utf8(list->wrapper->getParagraph(r).displayText);
        EXPECT_EQ(editor.replay("key " + popup + " escape\nwait 2"), "");
        return text;
    };
    auto activate = [&](const std::string& name) {
        return editor.replay("click " + button + "\nwait 2\npick " + popup + ".list " + name + "\nwait 4");
    };
    for (const char* name :
         {"Stereo", "5.1 Surround (Groups)", "Mid-Side Stereo", "Force Mono", "Mono To Stereo", "Dual Mono"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(activate(name), "");
        EXPECT_EQ(marked(), name);
    }
    ASSERT_EQ(editor.replay(std::string("click ") + kRoutingButton + "\nwait 2\nclick " + row + "\nwait 2\nclick " +
                            row + ".popup-*.list\nwait 2"),
              "");
    EXPECT_NE(qeltest::utf8(editor.find(row)->getAttrString(CString("object-value-title"))), "2");
    ASSERT_EQ(editor.replay("key " + std::string(kRouting) + " escape\nwait 2"), "");
    EXPECT_EQ(marked(), "");
    ASSERT_EQ(activate("Dual Mono"), "");
    EXPECT_EQ(marked(), "Dual Mono");
}
