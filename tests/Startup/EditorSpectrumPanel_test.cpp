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
#include "UI/CSnapshotSaver.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CGraphLogLines.h"
#include "UI/Controls/CKnob.h"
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
    // The button of the selector `name` of the settings strip.
    CButton* selectorButton(const char* name) {
        const std::string path = std::string(kSettings) + name + ".selector.object0";
        return dynamic_cast<CButton*>(root->findObject(CString(path.c_str())));
    }
    // A press on the selector's button, then item `index` of its pop-up list.
    void pick(const char* selector, int32_t index) {
        CButton* button = selectorButton(selector);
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
