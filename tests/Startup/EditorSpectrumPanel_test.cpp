// The main window's spectrum panel on a live default instance, worked as a
// user works it: pointer events through the host's window service, choices
// in the selectors' pop-up lists, the parameters read back on the instance.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Startup/EditorFixture.h"
#include "UI/CMinMax.h"
#include "UI/CPresetManager.h"
#include "UI/CSnapshotSaver.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSpectrumContainer.h"
#include "UI/Controls/CSpectrumStaticEditor.h"

using namespace viewtest;
using namespace editortest;

namespace {

const char* const kPanel = "ui.main-window.c.spec-container";
const char* const kGraphArea = "ui.main-window.c.spec-container.eq-parametric.main-container";
const char* const kSpectra =
    "ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container.switched-view";
const char* const kSurface =
    "ui.main-window.c.spec-container.eq-parametric.main-container.cs-container.control-surface";
const char* const kSettings = "ui.main-window.c.spec-container.settings.";
const char* const kSpectrumParams = "plugin.modMain.modTESK.spectrum-params.";

class SpectrumPanelTest : public LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
        ASSERT_TRUE(renderer && renderer->isCreated());
        settle();
    }
    // The view at `path` with its place in the window laid out.
    CView* placed(const std::string& path) {
        auto* v = dynamic_cast<CView*>(root->findObject(CString(path.c_str())));
        EXPECT_NE(v, nullptr) << path;
        if (!v || !v->area) return nullptr;
        EXPECT_GT(v->area->totalRect.width, 0.0) << path;
        return v;
    }
    // A press at the centre of `v`, moves `dy` pixels up in steps, a release.
    using LiveEditorTest::dragUp;
    void dragUp(CView* v, double dy) {
        const CViewRect& r = v->area->totalRect;
        dragUp(r.x + r.width / 2, r.y + r.height / 2, dy);
    }
    // The button of the selector `name` under `base` (the settings strip).
    CButton* selectorButton(const std::string& name, const std::string& base = kSettings) {
        const std::string path = base + name + ".selector.object0";
        return dynamic_cast<CButton*>(root->findObject(CString(path.c_str())));
    }
    // A press on the selector's button, then item `index` of its pop-up list.
    void pick(const std::string& selector, int32_t index, const std::string& base = kSettings) {
        CButton* button = selectorButton(selector, base);
        ASSERT_NE(button, nullptr);
        CTextView* list = openList(button);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->wrapper->getParagraphCount(), index);
        choose(list, index);
    }
    // The range the view at `path` names in `attr`.
    CMinMax* rangeOf(const char* path, const char* attr) {
        CObject* o = root->findObject(CString(path));
        return o ? dynamic_cast<CMinMax*>(o->findObject(o->getAttrString(attr))) : nullptr;
    }

    CWindowRenderer* renderer = nullptr;
};

// The spectra, the curve editor and its surface sit where the static
// spectrum editor, the snapshot saver and the surface look for them.
TEST_F(SpectrumPanelTest, TheAnalyserPartsAreWhereTheirUsersLookForThem) {
    EXPECT_NE(dynamic_cast<CSpectrumContainer*>(root->findObject(kSpectra)), nullptr);
    auto* surface = dynamic_cast<CControlSurface*>(root->findObject(kSurface));
    ASSERT_NE(surface, nullptr);
    EXPECT_NE(surface->findChild("group-main"), nullptr);
    // The surface finds the spectra through its editor's "eq-full-name".
    EXPECT_EQ(surface->findObject(surface->getAttrString("spectrum-container")), root->findObject(kSpectra));
    auto* saver = dynamic_cast<CSnapshotSaver*>(root->findObject("ui.main-window.snapshot-saver"));
    ASSERT_NE(saver, nullptr);
    EXPECT_EQ(root->findObject(saver->getAttrString("source-view")), root->findObject(kPanel));

    // The static spectrum editor the "Static" button opens reaches both.
    ASSERT_EQ(run("ui.main-window.c.spec-container.caption-bar.static-editor", "mouse-release"), "");
    auto* button =
        dynamic_cast<CButton*>(root->findObject("ui.main-window.c.spec-container.caption-bar.static-editor"));
    ASSERT_NE(button, nullptr);
    CSpectrumStaticEditor* editor = nullptr;
    for (int32_t i = 0; i < button->getChildCount() && !editor; ++i)
        editor = dynamic_cast<CSpectrumStaticEditor*>(button->getChild(i));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(root->findObject(editor->getAttrString("spectrum-container")), root->findObject(kSpectra));
    EXPECT_EQ(root->findObject(editor->getAttrString("control-surface")), surface);
}

// Each selector's pop-up sets its parameter for the current group, and a
// value set by the host shows as the selector's title.
TEST_F(SpectrumPanelTest, ASelectorsChoiceSetsItsParameterAndShowsTheHostsValue) {
    const struct {
        const char* selector;
        const char* param;
        int32_t choice;
        double chosen;
        double fromHost;
        const char* title;
    } cases[] = {
        {"selectors.row1.type", "type", 3, 3, 1, "Max"},
        {"selectors.row1.smoothing", "smoothing", 4, 4, 8, "1 oct"},
        {"selectors.row1.fill", "fill", 0, 0, 1, "On"},
        {"selectors.row2.secondary", "secenable", 1, 1, 0, "Off"},
        {"selectors.row2.secondary-type", "sectype", 0, 0, 4, "RT Sigma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::string param = std::string(kSpectrumParams) + c.param;
        ASSERT_NO_FATAL_FAILURE(pick(c.selector, c.choice));
        EXPECT_DOUBLE_EQ(value(param.c_str()), c.chosen);

        setValue(param.c_str(), c.fromHost);
        EXPECT_EQ(text(selectorButton(c.selector), "object-value-title"), c.title);
    }
}

// The export selector lists every slot after "---"; the import selector
// lists the slots published under a name, here this instance's own export.
TEST_F(SpectrumPanelTest, TheSlotSelectorsSetTheExportAndImportSlots) {
    const struct {
        const char* selector;
        const char* param;
        int32_t choice;
        double slot;
    } cases[] = {{"selectors.row2.export-slot", "plugin.modMain.modTESK.spec-export-slot", 3, 3},
                 {"selectors.row2.import-slot", "plugin.modMain.modTESK.spec-import-slot", 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        ASSERT_NO_FATAL_FAILURE(pick(c.selector, c.choice));
        EXPECT_DOUBLE_EQ(value(c.param), c.slot);
        settle();
    }
}

// An upward drag on a knob raises the parameter it shows; the rulers show
// the ranges the knobs set.
TEST_F(SpectrumPanelTest, AKnobDragRaisesItsParameterAndTheRulersFollow) {
    const struct {
        const char* knob;
        const char* param;
        const char* ruler;  // the ruler whose range the parameter bounds
        bool isMax;
    } cases[] = {
        {"knobs.slope", "slope", nullptr, false},
        {"knobs.range-low", "range-low", "ruler-spectrum", false},
        {"knobs.range-high", "range-high", "ruler-spectrum", true},
        {"knobs.freq-low", "freq-low", "ruler-freq", false},
        {"knobs.freq-high", "freq-high", "ruler-freq", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        const std::string param = std::string(kSpectrumParams) + c.param;
        const std::string knobPath = std::string(kSettings) + c.knob + ".knob-base";
        ASSERT_NE(dynamic_cast<CKnob*>(root->findObject(CString(knobPath.c_str()))), nullptr);
        CView* knob = placed(knobPath);
        ASSERT_NE(knob, nullptr);
        const double before = value(param.c_str());
        dragUp(knob, 30);
        const double after = value(param.c_str());
        EXPECT_GT(after, before);
        if (!c.ruler) continue;
        const std::string path = std::string(kPanel) + ".eq-parametric." + c.ruler;
        auto* ruler = dynamic_cast<CRuler*>(root->findObject(CString(path.c_str())));
        ASSERT_NE(ruler, nullptr);
        host.windows.flushPaints();
        // Levels are stored linear and shown in dB.
        const double shown = c.ruler == std::string("ruler-spectrum") ? 20 * std::log10(after) : after;
        EXPECT_NEAR(c.isMax ? ruler->scale.maxValue : ruler->scale.minValue, shown, 1e-6);
    }
}

// The underlay selector names the group it shows, "Off" for none; a choice
// sets the group counted from 1.
TEST_F(SpectrumPanelTest, TheUnderlayShowsTheGroupsName) {
    const char* const underlay = "plugin.modMain.modTESK.spec-underlay-group";
    CButton* button = selectorButton("selectors.row1.underlay");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(text(button, "object-value-title"), "Off");
    CTextView* list = openList(button);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->wrapper->getParagraphCount(), 2);
    const std::string first = utf8(list->wrapper->getParagraph(1).displayText);
    choose(list, 1);
    EXPECT_DOUBLE_EQ(value(underlay), 1);
    EXPECT_EQ(text(button, "object-value-title"), first);
    EXPECT_NE(first, "1");
}

// Each knob shows its parameter's value under its caption, which names the
// unit, and follows the host.
TEST_F(SpectrumPanelTest, TheKnobsShowTheirValues) {
    const struct {
        const char* knob;
        const char* param;
        double fromHost;
        const char* shown;
        const char* caption;
    } cases[] = {
        {"knobs.slope", "slope", 3, "3.00", "Slope dB/oct"},
        {"knobs.range-low", "range-low", std::pow(10.0, -60.0 / 20), "-60.0", "Min dB"},
        {"knobs.range-high", "range-high", std::pow(10.0, -6.0 / 20), "-6.0", "Max dB"},
        {"knobs.freq-low", "freq-low", 50, "50.0", "Min Hz"},
        {"knobs.freq-high", "freq-high", 10000, "10.0k", "Max Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        const std::string path = std::string(kSettings) + c.knob;
        auto* readout = dynamic_cast<CReadOut*>(root->findObject(CString((path + ".value.readout").c_str())));
        ASSERT_NE(readout, nullptr);
        setValue((std::string(kSpectrumParams) + c.param).c_str(), c.fromHost);
        EXPECT_EQ(utf8(readout->getValueText()), c.shown);
        EXPECT_EQ(text(root->findObject(CString((path + ".caption").c_str())), "title"), c.caption);
    }
}

// "Analysis" opens the current group's analysis settings: each selector sets
// its parameter and shows the host's value; the overlap and averaging time
// fields show their values beside their units and step up with the wheel.
TEST_F(SpectrumPanelTest, TheAnalysisWindowSetsTheAnalysis) {
    const std::string button = std::string(kPanel) + ".caption-bar.analysis";
    ASSERT_EQ(click(button), "");
    CObject* window = popupOf(button);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window, "title"), "Spectrum Analysis");
    const std::string base = utf8(window->getFullName()) + ".c.";
    const struct {
        const char* selector;
        const char* param;
        int32_t choice;
        double fromHost;
        const char* title;
    } selectors[] = {
        {"block-size", "block-size", 8, 3, "512"},
        {"window", "window", 1, 2, "Hi-Res"},
        {"offset", "offset", 2, 1, "Normalize"},
    };
    for (const auto& c : selectors) {
        SCOPED_TRACE(c.selector);
        const std::string param = std::string(kSpectrumParams) + c.param;
        ASSERT_NO_FATAL_FAILURE(pick(c.selector, c.choice, base));
        EXPECT_DOUBLE_EQ(value(param.c_str()), c.choice);
        setValue(param.c_str(), c.fromHost);
        EXPECT_EQ(text(selectorButton(c.selector, base), "object-value-title"), c.title);
    }
    const struct {
        const char* field;
        const char* param;
        double fromHost;
        const char* shown;
        const char* unit;
    } fields[] = {
        {"overlap", "overlap", 0.75, "75.0", "%"},
        {"avgtime", "avgtime", 0.25, "250", "ms"},
    };
    for (const auto& c : fields) {
        SCOPED_TRACE(c.field);
        const std::string param = std::string(kSpectrumParams) + c.param;
        const std::string path = base + c.field + ".field.";
        auto* readout = dynamic_cast<CReadOut*>(root->findObject(CString((path + "readout").c_str())));
        ASSERT_NE(readout, nullptr);
        setValue(param.c_str(), c.fromHost);
        EXPECT_EQ(utf8(readout->getValueText()), c.shown);
        EXPECT_EQ(text(root->findObject(CString((path + "unit").c_str())), "title"), c.unit);
        CAttrMap wheel;
        wheel.setDouble(CString("delta"), 1.0);
        ASSERT_EQ(takeAll(readout->runEvent(CString("mouse-wheel"), &wheel)), "");
        settle();
        EXPECT_GT(value(param.c_str()), c.fromHost);
    }
}

// The caption row's "Align 0 dB" switches its parameter for the current
// group; "Reset" restarts the spectra and confirms with "OK".
TEST_F(SpectrumPanelTest, TheCaptionRowSwitchesAlignmentAndResets) {
    const std::string align = std::string(kSpectrumParams) + "align0db";
    const std::string caption = std::string(kPanel) + ".caption-bar.";
    ASSERT_EQ(click(caption + "align0db"), "");
    EXPECT_DOUBLE_EQ(value(align.c_str()), 1);
    ASSERT_EQ(click(caption + "align0db"), "");
    EXPECT_DOUBLE_EQ(value(align.c_str()), 0);

    ASSERT_EQ(click(caption + "reset"), "");
    EXPECT_EQ(text(root->findObject(CString((caption + "reset.label").c_str())), "title"), "OK");
}

// "Modes" opens the spectrum mode presets on the spectrum registry: a mode
// added there comes back when activated. "Presets..." of the channel routing
// window opens the routing presets on the routing registry.
TEST_F(SpectrumPanelTest, ThePresetButtonsOpenTheirManagers) {
    const std::string modes = std::string(kPanel) + ".caption-bar.mode-presets";
    ASSERT_EQ(click(modes), "");
    auto* manager = dynamic_cast<CPresetManager*>(popupOf(modes));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(text(manager, "title"), "Spectrum Mode Presets");
    EXPECT_EQ(text(manager, "param-registry"), "plugin.param-registry-spectrum");
    EXPECT_EQ(text(manager, "store-name"), "spectrum-presets-user");
    // The stored modes: one bank, made by the first add.
    auto stored = [&] { return manager->sharedBanks.count() > 0 ? manager->sharedBanks[0]->presets.count() : 0; };
    const int32_t before = stored();
    const std::string blockSize = std::string(kSpectrumParams) + "block-size";
    setValue(blockSize.c_str(), 3);
    ASSERT_EQ(click(manager->findObject(CString(".c.presets.buttons.add"))), "");
    settle();
    ASSERT_EQ(stored(), before + 1);
    // The added mode stays selected: activating it brings its block size back.
    setValue(blockSize.c_str(), 7);
    ASSERT_EQ(click(manager->findObject(CString(".c.presets.buttons.activate"))), "");
    settle();
    EXPECT_DOUBLE_EQ(value(blockSize.c_str()), 3);

    const std::string routingButton = "ui.main-window.c.status-line.button-channel-routing";
    ASSERT_EQ(click(routingButton), "");
    CObject* routing = popupOf(routingButton);
    ASSERT_NE(routing, nullptr);
    const std::string open = utf8(routing->getFullName()) + ".buttons.open-routing-presets";
    ASSERT_EQ(click(open), "");
    auto* routingPresets = dynamic_cast<CPresetManager*>(popupOf(open));
    ASSERT_NE(routingPresets, nullptr);
    EXPECT_EQ(text(routingPresets, "title"), "Routing Presets");
    EXPECT_EQ(text(routingPresets, "param-registry"), "plugin.param-registry-io");
}

// The rulers stand beside the graph area on the spectrum's own axes, ruling
// its zoomable content, and the curve editor's grids take their hairlines.
TEST_F(SpectrumPanelTest, TheRulersShowTheSpectrumsAxes) {
    const struct {
        const char* ruler;
        double min, max;
        std::vector<const char*> labels;
        const char* grid;
        const char* gridAttr;
    } cases[] = {{"ruler-freq", 20, 20000, {"20", "100", "1k", "10k", "20k"}, "graph-lines-freq", "ruler-freq"},
                 {"ruler-spectrum", -72, -18, {"-72", "-48", "-18"}, "graph-lines-gain", "ruler-gain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ruler);
        const std::string path = std::string(kPanel) + ".eq-parametric." + c.ruler;
        auto* ruler = dynamic_cast<CRuler*>(root->findObject(CString(path.c_str())));
        ASSERT_NE(ruler, nullptr);
        EXPECT_TRUE(ruler->getAttrBool("is-show-labels"));
        // The spectra's view in the graph area, which a zoom enlarges.
        const std::string ruled = std::string(kGraphArea) + ".spectrum-container";
        EXPECT_EQ(ruler->findObject(ruler->getAttrString("ruled-view")), root->findObject(CString(ruled.c_str())));
        CMinMax* range = rangeOf(path.c_str(), "min-max");
        ASSERT_NE(range, nullptr);
        EXPECT_NEAR(range->getMin(), c.min, 1e-6);
        EXPECT_NEAR(range->getMax(), c.max, 1e-6);
        // Labelled from end to end once drawn.
        host.windows.flushPaints();
        std::set<std::string> texts;
        for (const auto& label : ruler->scale.labels) texts.insert(utf8(label.text));
        for (const char* t : c.labels) EXPECT_EQ(texts.count(t), 1u) << t;
        // The curve editor's grid on this ruler's hairlines.
        const std::string gridPath = std::string(kGraphArea) + ".cs-container." + c.grid;
        CObject* grid = root->findObject(CString(gridPath.c_str()));
        ASSERT_NE(dynamic_cast<CGraphLogLines*>(grid), nullptr);
        EXPECT_EQ(grid->findObject(grid->getAttrString(c.gridAttr)), ruler);
    }
}

// The control surface over the spectra edits the equaliser curve: a band the
// host adds gets its handle, and an upward drag on it raises its gain.
TEST_F(SpectrumPanelTest, ADragOnABandsHandleRaisesItsGain) {
    const char* const gain = "plugin.modMain.modTESK.eq-params.gain";
    setValue("plugin.modMain.modTESK.eq-params.band-count", 1);
    setValue("plugin.modMain.modTESK.eq-params.index", 1);
    auto* surface = dynamic_cast<CControlSurface*>(root->findObject(kSurface));
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(placed(kSurface), nullptr);
    // The handles are placed when the surface is drawn.
    const CViewRect& r = surface->area->totalRect;
    host.windows.flushPaints();
    settle();
    ASSERT_EQ(surface->drawPoints.count(), 1);
    const double before = value(gain);
    dragUp(r.x + surface->drawPoints[0]->x, r.y + surface->drawPoints[0]->y, 20);
    EXPECT_GT(value(gain), before);
}

}  // namespace
