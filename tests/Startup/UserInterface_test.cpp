// The embedded interface description loaded into a new tree: its objects and
// the templates that view commands and their parameters are made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <list>
#include <set>

#include "DescSource.h"
#include "Startup/EditorFixture.h"
#include "UI/Controls/CQuickPresetSelector.h"

using namespace viewtest;
using namespace editortest;

namespace {

using Lines = std::vector<std::string>;

Lines lines(const CStringArray& a) {
    Lines out;
    for (int32_t i = 0; i < a.count(); ++i) out.push_back(utf8(a[i]));
    return out;
}

// Applies the palette value stored in the settings (the embedded default
// while the user has stored none), as the palette parameter would.
std::string applyStoredPalette(CDynamicPalette* palette) {
    CByteBuffer value;
    appDataLocal()->read(CString("uicolor-palette"), value, makeTag("adat"), false);
    if (value.size() <= 0) return "no stored palette value";
    return takeAll(palette->applyPaletteValueData(value.data(), value.size()));
}

// Counts of the dynamic colours below an object.
struct ColorCounts {
    int all = 0, aliases = 0, editable = 0, hoverable = 0, gradients = 0;
};

void countColors(CObject* o, ColorCounts& c) {
    for (int32_t i = 0; i < o->getChildCount(); ++i) {
        CObject* child = o->getChild(i);
        if (auto* color = dynamic_cast<CDynamicColor*>(child)) {
            ++c.all;
            if (color->isCopyParentColor()) ++c.aliases;
            if (color->isEditable()) ++c.editable;
            if (CDynamicColorData* d = color->getColorData()) {
                if (d->getHoverTable()) ++c.hoverable;
                if (d->getTableCount() == 16) ++c.gradients;
            }
        }
        countColors(child, c);
    }
}

TEST_F(UserInterfaceTest, HoldsTheWindowsSharedData) {
    EXPECT_NE(dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data")), nullptr);
}

TEST_F(UserInterfaceTest, CommandTemplateGivesEveryActionOffAndTargetsTheView) {
    CObject* c = make(main, "ui:view-command", "c", {});
    ASSERT_NE(dynamic_cast<CViewCommand*>(c), nullptr);
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {{"on-event", ""},
                {"condition-state-set", ""},
                {"condition-state-unset", ""},
                {"run-event", ""},
                {"run-event-target", "."},
                {"run-event-params", ""},
                {"run-event-forward-params", ""},
                {"is-run-event-bridged", ""},  // "false": the reader stores no empty or false values
                {"set-state", ""},
                {"unset-state", ""},
                {"toggle-state", ""},
                {"state-target", "."},
                {"set-attr", ""},
                {"set-attr-target", ""},
                {"set-attr-value", ""},
                {"toggle-attr", ""},
                {"toggle-attr-target", "."},
                {"reset-shared-attr", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.attr);
        EXPECT_EQ(utf8(c->getAttrString(r.attr)), r.value);
    }
    EXPECT_FALSE(c->getAttrBool("is-run-event-bridged"));
    // With the defaults, state and attribute actions act on the view.
    make(main, "ui:view-command", "flip",
         {{"on-event", "mouse-release"}, {"toggle-attr", "flag"}, {"set-state", "on"}});
    ASSERT_NE(main->ensureStateRecord(), nullptr);
    CAttrMap a;
    EXPECT_EQ(takeAll(main->runEvent("mouse-release", &a)), "");
    EXPECT_EQ(utf8(main->getAttrString("flag")), "1");
    EXPECT_TRUE(main->isStateActive("on"));
}

TEST_F(UserInterfaceTest, ParamTemplatesFeedTheRunEvent) {
    CObject* c = make(main, "ui:view-command", "c",
                      {{"on-event", "mouse-press"},
                       {"run-event", "probe"},
                       {"run-event-target", "win"},
                       {"run-event-params", ".params"}});
    CObject* params = make(c, "ui:run-event-params", "params", {});
    ASSERT_NE(params, nullptr);
    CObject* p = make(params, "ui:param", "p", {{"attr", "x"}, {"value", "42"}});
    ASSERT_NE(p, nullptr);

    CAttrMap a;
    EXPECT_EQ(takeAll(main->runEvent("mouse-press", &a)), "");
    EXPECT_EQ(journal(), (Lines{"win probe 42"}));
}

// The description's stored settings live in the global store: this binary
// reads a private preferences folder of its own, never the user's.
::testing::Environment* const gPrivatePrefs =
    ::testing::AddGlobalTestEnvironment(new qeltest::CPrivatePrefsEnvironment("tesk-user-interface"));

TEST_F(UserInterfaceTest, GlobalSettingsFollowTheStoredDefaults) {
    auto* settings = dynamic_cast<CGlobalSettings*>(root->findObject("ui.global-settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_NEAR(settings->dragFactor, 0.0021867, 1e-7);
    EXPECT_NEAR(settings->mouseWheelFactor, 0.0316228, 1e-7);
    EXPECT_NEAR(settings->shiftKeyFactor, 0.2581989, 1e-7);
    // Drags without a settings object use the same factors.
    EXPECT_DOUBLE_EQ(CGlobalSettings::dragFactorFor(nullptr), settings->dragFactor);
    EXPECT_DOUBLE_EQ(CGlobalSettings::wheelFactorFor(nullptr), settings->mouseWheelFactor);
    EXPECT_DOUBLE_EQ(CGlobalSettings::shiftFactorFor(nullptr), settings->shiftKeyFactor);
    EXPECT_EQ(CGlobalSettings::tabletModeFor(nullptr), settings->tabletMode);
    EXPECT_TRUE(settings->isCurveDragAddsPoints);
    EXPECT_FALSE(settings->isMouseWheelOnLists);
    EXPECT_FALSE(settings->radialKnobMode);
    EXPECT_TRUE(settings->showKnobLabels);
    EXPECT_FALSE(settings->showVirtualKeyboard);
    EXPECT_FALSE(settings->tabletMode);

    // Eleven of the stored settings of the global store (the look's four are
    // checked with the style), each keyed and attached by its name.
    struct Row {
        const char* name;
        const char* value;
    } rows[] = {{"drag-precision", "0.8"},       {"frames-per-second", "40"},      {"is-curve-drag-adds-points", ""},
                {"is-mouse-wheel-on-lists", ""}, {"mouse-wheel-precision", "0.5"}, {"radial-knob-mode", ""},
                {"shift-key-precision", "0.5"},  {"show-all-filter-shapes", ""},   {"show-knob-labels", ""},
                {"show-preset-selector", ""},    {"show-virtual-keyboard", ""},    {"tablet-mode", ""}};
    CObject* data = root->findObject("ui.global-data");
    ASSERT_NE(data, nullptr);
    // With the timers' "high-precision-timer" and the windows' "winpos-store".
    EXPECT_EQ(data->getChildCount(), 20);
    // The control surfaces' crosshair and colourised bands, both off.
    for (const char* name : {"cs-crosshair", "colorized-bands-enable"}) {
        auto* stored = dynamic_cast<CSharedAttribute*>(data->findChild(name));
        ASSERT_NE(stored, nullptr) << name;
        EXPECT_EQ(stored->getStore(), appDataGlobal()) << name;
        EXPECT_EQ(utf8(stored->getKey()), name);
        EXPECT_FALSE(stored->getAttrBool(name)) << name;
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* stored = dynamic_cast<CSharedAttribute*>(data->findChild(r.name));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->getStore(), appDataGlobal());
        EXPECT_EQ(utf8(stored->getKey()), r.name);
        EXPECT_EQ(utf8(stored->getAttributeName()), r.name);
        if (r.value[0]) {
            EXPECT_EQ(utf8(settings->getAttrString(r.name)), r.value);
        }
        EXPECT_EQ(settings->getAttrBool(r.name), stored->getAttrBool(r.name));
    }
    EXPECT_TRUE(settings->getAttrBool("show-knob-labels"));

    // Window positions are restored unless the user turned it off; the
    // interface scale lives in the product's group store under the key the
    // wrapper reads.
    auto* winpos = dynamic_cast<CSharedAttribute*>(data->findChild("winpos-store"));
    ASSERT_NE(winpos, nullptr);
    EXPECT_EQ(winpos->getStore(), appDataGlobal());
    EXPECT_TRUE(winpos->getAttrBool("winpos-store"));
    auto* scale = dynamic_cast<CSharedAttribute*>(root->findObject("ui.local-data.ui-scale"));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->getStore(), appDataGroup());
    EXPECT_EQ(utf8(scale->getKey()), "ui-scale");
    EXPECT_EQ(utf8(scale->getAttrString("scale")), "1.0");

    // The bindings are live.
    CObject* knob = data->findChild("radial-knob-mode");
    ASSERT_EQ(takeAll(knob->setAttribute("radial-knob-mode", "true", true)), "");
    EXPECT_TRUE(settings->radialKnobMode);
}

// The editor's main window opens inside the host's window at its default
// size; the shared data holds the closer and the opener; the window templates
// carry the renderer's timers.
TEST_F(UserInterfaceTest, MainWindowOpensInTheHostsWindow) {
    auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->isMainWindow());
    EXPECT_TRUE(renderer->isEmbedded());
    ASSERT_TRUE(renderer->isCreated());
    platform::CWindowParams params;
    bool shown = false;
    ASSERT_TRUE(host.windows.find(renderer->getNativeId(), &params, &shown, nullptr));
    EXPECT_EQ(params.kind, platform::CWindowParams::Kind::child);
    EXPECT_EQ(params.parent, host.window->id());
    EXPECT_EQ(params.width, 850);
    EXPECT_EQ(params.height, 620);
    EXPECT_TRUE(shown);

    CObject* mainWindow = root->findObject("ui.main-window");
    EXPECT_EQ(mainWindow->getAttrInt("min-window-width"), 840);
    EXPECT_EQ(mainWindow->getAttrInt("min-window-height"), 380);
    EXPECT_EQ(utf8(mainWindow->getAttrString("window")), "ui.main-window.window-renderer");
    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->getMainWindow(), renderer);
    EXPECT_NE(dynamic_cast<CWindowCloser*>(root->findObject("ui.window-shared-data.window-closer")), nullptr);
    EXPECT_NE(dynamic_cast<CWindowOpener*>(root->findObject("ui.window-shared-data.window-opener")), nullptr);
    EXPECT_NE(dynamic_cast<CWindowResizer*>(root->findObject("ui.main-window.window-renderer.window-resizer")),
              nullptr);

    // Render before the other timers of its period, auto-click among them;
    // the slow timers every 0.3 s; popups also get a deactivate timer.
    for (const char* tag : {"ui:window", "ui:popup-window"}) {
        SCOPED_TRACE(tag);
        CObject* w =
            make(root->findObject("ui"), tag, tag[3] == 'w' ? "own" : "popup", {{"width", "100"}, {"height", "50"}});
        ASSERT_NE(w, nullptr);
        auto* render = dynamic_cast<CUpdateTimer*>(w->findObject(".window-renderer.render-timer"));
        auto* click = dynamic_cast<CUpdateTimer*>(w->findObject(".window-renderer.auto-click-timer"));
        auto* actual = dynamic_cast<CIntervalTimer*>(w->findObject(".window-renderer.update-actual-pos-timer"));
        auto* cursor = dynamic_cast<CIntervalTimer*>(w->findObject(".window-renderer.cursor-timer"));
        ASSERT_TRUE(render && click && actual && cursor);
        EXPECT_EQ(render->getAttrInt("order-asc"), 1000);
        EXPECT_EQ(click->getAttrInt("order-asc"), 0);
        EXPECT_EQ(actual->getAttrDouble("interval"), 0.3);
        EXPECT_EQ(cursor->getAttrDouble("interval"), 0.3);
        const bool popup = tag[3] == 'p';
        EXPECT_EQ(w->getAttrBool("is-popup-window"), popup);
        EXPECT_EQ(w->findObject(".window-renderer.deactivate-timer") != nullptr, popup);
        EXPECT_TRUE(w->getAttrBool("is-window-position-storing-enabled"));
        w->destroy();
    }
}

// The main window's first content: the panels with their captions, laid out
// over the whole window, drawn in more than a few colours at the first paint.
TEST_F(UserInterfaceTest, MainWindowHoldsItsPanels) {
    auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(host.windows.flushPaints(), 1);
    EXPECT_EQ(renderer->getPaintCount(), 1);

    const std::string base = "ui.main-window.c";
    struct Panel {
        const char* name;
        double x, y, width, height;
    };
    const Panel panels[] = {
        {"", 0, 0, 850, 620},
        {".title-bar", 3, 3, 844, 32},  // 4 in from the edges, spread by the style's 1
        {".status-line", 0, 596, 850, 24},
        {".meters", 646, 38, 200, 554},
        {".spec-container", 4, 38, 638, 554},
        {".meters.meter-area", 652, 44, 188, 0},
        {".spec-container.eq-parametric.main-container.background", 34, 44, 548, 0},
    };
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name);
        auto* frame = dynamic_cast<CFrame*>(root->findObject((base + p.name).c_str()));
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->area, nullptr);
        const CViewRect r = frame->area->totalRect;
        EXPECT_EQ(r.x, p.x);
        EXPECT_EQ(r.width, p.width);
        // The inner frames sit below their captions, whose height is the font's.
        if (p.height > 0) {
            EXPECT_EQ(r.y, p.y);
            EXPECT_EQ(r.height, p.height);
        } else {
            EXPECT_GT(r.y, p.y);
            EXPECT_GT(r.height, 380.0);
        }
    }
    EXPECT_NE(dynamic_cast<CPicture*>(root->findObject((base + ".texture").c_str())), nullptr);
    EXPECT_NE(dynamic_cast<CGradientBase*>(root->findObject((base + ".title-bar.gradient").c_str())), nullptr);

    const std::pair<const char*, const char*> captions[] = {
        {".title-bar.product", "TESK Plus"},
        {".title-bar.version", "1.0.0"},
        {".title-bar.vendor", "Quelmar"},
        {".meters.caption", "Meters"},
        {".spec-container.caption-bar.caption", "Spectrum"},
    };
    for (const auto& [path, title] : captions) {
        SCOPED_TRACE(path);
        auto* caption = dynamic_cast<CCaption*>(root->findObject((base + path).c_str()));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(utf8(caption->getAttrString("title")), title);
        // Measured and laid out: a text's width, inside the window.
        ASSERT_NE(caption->area, nullptr);
        EXPECT_GT(caption->area->totalRect.width, 10.0);
        EXPECT_LT(caption->area->totalRect.x + caption->area->totalRect.width, 850.0);
    }

    const std::vector<uint8_t> frame = host.windows.frame(renderer->getNativeId());
    ASSERT_EQ(frame.size(), size_t(850) * 620 * 4);
    std::set<uint32_t> colours;
    for (size_t i = 0; i < frame.size(); i += 4)
        colours.insert(uint32_t(frame[i]) << 16 | uint32_t(frame[i + 1]) << 8 | frame[i + 2]);
    EXPECT_GT(colours.size(), 32u);
}

// The group selectors with their active-groups lists, the group
// controllers and their bridges, the interface scales and the value-list
// template. The plug-in side has no parameters: no group is listed.
TEST_F(UserInterfaceTest, GroupSelectorsControllersAndListsAreThere) {
    const std::pair<const char*, int32_t> selectors[] = {{"groupsel", 0}, {"groupsel0", 0}, {"groupsel-alt", -1}};
    for (const auto& [name, index] : selectors) {
        SCOPED_TRACE(name);
        auto* s = dynamic_cast<CParamGroupSelector*>(root->findObject((std::string("ui.") + name).c_str()));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getSelectedIndex(), index);
        auto* list = dynamic_cast<CValueListAudio*>(s->findObject(".active-groups-list"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getMode(), CValueListAudio::Mode::routingLabels);
        EXPECT_EQ(list->getItemCount(), 0);
    }
    EXPECT_EQ(utf8(root->findObject("ui.interface-client")->getAttrString("group-names-param")),
              "plugin.modMain.io-params.group-names");

    struct Controller {
        const char* name;
        const char* title;
        int32_t bridges;
    };
    const Controller controllers[] = {
        {"uicolor-controller", "UI color", 2},
        {"spectrum-controller", "Spectrum mode", 19},
        {"specstatic-controller", "Static spectrums", 5},
        {"eq-controller", "Equalizer", 5},
        {"impexp-controller", "Import/Export", 4},
        {"param-group-controller", "", 2 + 19 + 5},
        {"reset-param-group-controller", "", 1},
        {"spectrum-reset-controller", "", 1},
    };
    for (const Controller& c : controllers) {
        SCOPED_TRACE(c.name);
        auto* controller =
            dynamic_cast<CParamGroupController*>(root->findObject((std::string("ui.") + c.name).c_str()));
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(utf8(controller->getAttrString("title")), c.title);
        ASSERT_EQ(controller->getBridgeCount(), c.bridges);
        for (int32_t i = 0; i < c.bridges; ++i) EXPECT_NE(controller->getBridge(i), nullptr) << i;
    }

    auto* scales = dynamic_cast<CValueList*>(root->findObject("ui.ui-scale-titles"));
    ASSERT_NE(scales, nullptr);
    EXPECT_EQ(lines(scales->getTexts()),
              (Lines{"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"}));

    // The template's defaults: the client's starting count of two channels.
    auto* channels =
        dynamic_cast<CValueListAudio*>(make(root, "ui:value-list", "channels", {{"mode", "audio-channels"}}));
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(lines(channels->getTexts()), (Lines{"1", "2"}));
    for (const char* name : {"format-id", "ui-param-tag", "is-hide-reserve", "enum-min-index", "value-count"})
        EXPECT_TRUE(channels->hasAttr(name)) << name;
    EXPECT_EQ(utf8(channels->getAttrString("ui-param-tag")), "ui:ui-param");
    EXPECT_TRUE(channels->getAttrBool("is-hide-reserve"));
}

// The analysis exchange pulls through the interface client at the stored
// frame rate and resets silent listeners after one second.
TEST_F(UserInterfaceTest, VizExchangePullsThroughTheClient) {
    auto* exchange = dynamic_cast<CVizExchange*>(root->findObject("ui.viz-exchange"));
    ASSERT_NE(exchange, nullptr);
    auto* client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getVizProcessor(), exchange);
    EXPECT_EQ(utf8(exchange->getAttrString("timer-tag")), "ui:update-timer");
    EXPECT_NE(dynamic_cast<CUpdateTimer*>(exchange->findChild("timer")), nullptr);
    EXPECT_EQ(exchange->getInactivityTicks(), 40);
}

// The export and import slot lists of the spectrum menus, each on its slot
// parameter, with the spectrum colours.
TEST_F(UserInterfaceTest, TheSlotListsNameTheirSlotParameters) {
    const struct {
        const char* list;
        bool isImport;
        const char* bridge;
    } lists[] = {{"ui.dynlist-audio-export-slots", false, "ui.spec-export-slot-bridge"},
                 {"ui.dynlist-audio-import-slots", true, "ui.spec-import-slot-bridge"}};
    for (const auto& l : lists) {
        auto* list = dynamic_cast<CDynListAudioExportSlots*>(root->findObject(l.list));
        ASSERT_NE(list, nullptr) << l.list;
        EXPECT_EQ(list->isImport(), l.isImport);
        EXPECT_EQ(utf8(list->getAttrString("color-swatch")), "ui.color-swatch-spectrum");
        auto* param = dynamic_cast<CUIParam*>(list->findChild("ui-param-export-slot"));
        ASSERT_NE(param, nullptr) << l.list;
        ASSERT_NE(param->getBridge(), nullptr) << l.list;
        EXPECT_EQ(utf8(param->getBridge()->getFullName()), l.bridge);
    }
}

// The spectrum panel's container makes the live, secondary, alternative
// group's and static spectra from the spectrum template.
TEST_F(UserInterfaceTest, TheSpectrumContainerMakesItsViews) {
    auto* container = dynamic_cast<CSpectrumContainer*>(root->findObject(
        "ui.main-window.c.spec-container.eq-parametric.main-container.spectrum-container.switched-view"));
    ASSERT_NE(container, nullptr);
    const CSpectrumSlot& main = container->getMainSlot();
    ASSERT_NE(main.primaryView, nullptr);
    ASSERT_NE(main.secondaryView, nullptr);
    EXPECT_EQ(utf8(main.primaryView->getVizName()), "plugin.modMain.modSpectrum");
    EXPECT_EQ(utf8(main.secondaryView->getVizName()), "plugin.modMain.modSpectrum-sec");
    ASSERT_NE(container->getExtraSlot().primaryView, nullptr);
    EXPECT_EQ(utf8(container->getExtraSlot().primaryView->getAttrString("group-selector")), "ui.groupsel-alt");
    EXPECT_EQ(container->getImportSlotCount(), 5);
    ASSERT_EQ(container->getStaticSlotCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        ASSERT_NE(container->getStaticSpectrum(i), nullptr) << i;
        EXPECT_TRUE(container->getStaticSpectrum(i)->isStatic());
    }
}

// The palette starts on the embedded cache and takes the stored default
// value without computing a table; the colour editor's list holds the group
// titles and the editable colours; the swatches name their colours in order.
TEST_F(UserInterfaceTest, TheOutputMeterBaseListensToTheOutputMeter) {
    auto* base = dynamic_cast<CLevelMeterBase*>(root->findObject("ui.main-window.c.meters.meter-area.meter-out-base"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(base->acceptSingleBand, -1);
    EXPECT_EQ(base->comboMode, kComboSum);
    EXPECT_EQ(base->comboModePeak, kComboMax);
    EXPECT_EQ(utf8(base->getAttrString("sum-peak")), "-inf");
    EXPECT_EQ(utf8(base->formatLevel(-6.02)), "-6.0");
    ASSERT_EQ(base->getListenerCount(), 1);
    CLevelMeterListener* listener = base->getListener(0);
    EXPECT_EQ(listener->getOwnerIndex(), 0);
    EXPECT_EQ(utf8(listener->getVizName()), "plugin.modMain.modMeterOut");
    EXPECT_EQ(listener->getInitBandCount(), 1);
    EXPECT_EQ(listener->getBandCount(), 1);
    EXPECT_DOUBLE_EQ(listener->getInactiveTimeout(), 0.35);
    auto* timer = dynamic_cast<CIntervalTimer*>(listener->getUpdateTimer());
    ASSERT_NE(timer, nullptr);
    EXPECT_DOUBLE_EQ(timer->getInterval(), 0.35);
    auto* channels = dynamic_cast<CValueListAudio*>(base->findObject(".audio-channels-list"));
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(listener->getChannelList(), channels);
    auto* groups = dynamic_cast<CValueListAudio*>(listener->findObject(".group-per-channel-values"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->getMode(), CValueListAudio::Mode::routingLabels);
    EXPECT_NE(dynamic_cast<CValueList*>(base->findObject(".values")), nullptr);
}

TEST_F(UserInterfaceTest, PaletteStartsOnTheEmbeddedCacheWithoutComputing) {
    auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject("ui.palette"));
    ASSERT_NE(palette, nullptr);
    ColorCounts counts;
    countColors(palette, counts);
    EXPECT_EQ(counts.all, 277);
    EXPECT_EQ(counts.aliases, 116);
    EXPECT_EQ(counts.editable, 91);
    EXPECT_EQ(counts.hoverable, 38);
    EXPECT_EQ(counts.gradients, 2);
    EXPECT_EQ(palette->getColorDataCount(), 161);
    // The cached tables stand before any value is applied.
    CDynamicColorData* panelData = palette->findColorData(CString("Panel"));
    ASSERT_NE(panelData, nullptr);
    EXPECT_EQ(panelData->tone, palette->findColorObject(CString("Panel"))->getDefaultTone());
    ASSERT_NE(panelData->getTable(0)->entries, nullptr);

    root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
    ASSERT_EQ(applyStoredPalette(palette), "");
    EXPECT_FALSE(palette->isCacheDirty()) << "a colour was computed on the cached tables";
    CWriteSeqBuffer value;
    ASSERT_EQ(takeAll(palette->writePaletteValue(value)), "");
    EXPECT_EQ(value.getSize(), 9705) << "181 records";
    const CColorRamp* panel = palette->findColor(CString("Panel"), 0.0);
    ASSERT_NE(panel->entries, nullptr);
    EXPECT_NE(panel, palette->getDefaultColor());

    auto* list = dynamic_cast<CValueList*>(root->findObject("ui.palette.color-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getItemCount(), 100);
    int titles = 0;
    for (int32_t i = 0; i < list->getItemCount(); ++i)
        if (utf8(list->getTexts()[i]).rfind("[N/A]", 0) == 0) ++titles;
    EXPECT_EQ(titles, 9);

    const struct {
        const char* path;
        const char* prefix;
        int count;
    } swatches[] = {{"ui.color-swatch", "Custom", 8}, {"ui.color-swatch-spectrum", "CustomSpec", 16}};
    for (const auto& w : swatches) {
        SCOPED_TRACE(w.path);
        auto* swatch = dynamic_cast<CColorSwatch*>(root->findObject(w.path));
        ASSERT_NE(swatch, nullptr);
        for (int i = 0; i < w.count; ++i) {
            const CString* name = swatch->findColorName(i);
            ASSERT_NE(name, nullptr) << i;
            EXPECT_EQ(utf8(*name), w.prefix + std::to_string(i + 1));
            EXPECT_NE(palette->findColorObject(*name), nullptr) << utf8(*name);
        }
    }
}

TEST_F(UserInterfaceTest, StyleHoldsTheShippedLook) {
    auto* style = dynamic_cast<CStyle*>(root->findObject("ui.style"));
    ASSERT_NE(style, nullptr);
    // The look's stored settings and their defaults.
    struct Stored {
        const char* name;
        bool value;
    } stored[] = {{"ui-flat-meters", false}, {"ui-shadows", true}, {"ui-spotlight", true}, {"ui-textures", true}};
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.name);
        auto* setting = dynamic_cast<CSharedAttribute*>(
            root->findObject(CString((std::string("ui.global-data.") + s.name).c_str())));
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->getStore(), appDataGlobal());
        EXPECT_EQ(utf8(setting->getKey()), s.name);
        EXPECT_EQ(setting->getAttrBool(s.name), s.value);
        EXPECT_EQ(style->getAttrBool(s.name), s.value);
    }
    EXPECT_EQ(utf8(style->getAttrString("button-image-set")), "shared::is.button");

    // The shipped palette: flat panels on, both borders off; the initial
    // values of the description (0.66, 0.33, "RealisticPanel") are replaced.
    root->setEventBridge(new CSameThreadBridge(), platform::threadSelf());
    auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject("ui.palette"));
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(applyStoredPalette(palette), "");
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {
        {"title-frame-spread", "1"}, {"title-frame-caption-border", "B5.5"}, {"title-frame-spread-overlays", "-1"},
        {"meter-inner-border", "0"}, {"meter-inner-border-spread", "2"},     {"meter-inner-border-spread2", "4"},
        {"panel-color", "Panel"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.attr);
        EXPECT_EQ(utf8(style->getAttrString(r.attr)), r.value);
    }
    EXPECT_EQ(style->getAttrInt("is-global-light-hidden"), 0);
    EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), 0);
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), 0.0);
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"), 0.75);

    // The palette's switch colours reach the style as they change.
    CObject* larger = root->findObject("ui.palette.LargerPanelBorder");
    ASSERT_NE(larger, nullptr);
    ASSERT_EQ(takeAll(larger->setAttribute("brightness", "1", true)), "");
    EXPECT_EQ(utf8(style->getAttrString("title-frame-caption-border")), "B3");
    CObject* flat = root->findObject("ui.palette.FlatPanels");
    ASSERT_NE(flat, nullptr);
    ASSERT_EQ(takeAll(flat->setAttribute("brightness", "0", true)), "");
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), 0.66);
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"), 1.0);
    // Back to the shipped values: the cache the palette stores at removal
    // matches the defaults again.
    ASSERT_EQ(applyStoredPalette(palette), "");
}

TEST_F(UserInterfaceTimerTest, TimerTemplatesShareOneHighPrecisionTimerPerPeriod) {
    for (const char* tag : {"ui:update-timer", "ui:update-timer-group", "core:timer", "ui:interval-timer"})
        EXPECT_TRUE(root->hasTemplate(tag)) << tag;

    auto* stored = dynamic_cast<CSharedAttribute*>(root->findObject("ui.global-data.high-precision-timer"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getStore(), appDataGlobal());
    EXPECT_EQ(utf8(stored->getKey()), "high-precision-timer");
    EXPECT_TRUE(stored->getAttrBool("high-precision-timer"));
    EXPECT_EQ(utf8(root->findObject("ui.global-data.frames-per-second")->getAttrString("frames-per-second")), "40");

    auto* a = dynamic_cast<CUpdateTimer*>(make(main, "ui:update-timer", "a", {{"fps", "40"}}));
    auto* b = dynamic_cast<CUpdateTimer*>(make(main, "ui:update-timer", "b", {{"interval", "0.025"}}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto* group = dynamic_cast<CUpdateTimerGroup*>(root->findObject("ui.window-shared-data.group-timer"));
    ASSERT_NE(group, nullptr);
    // With the client connector's and the analysis exchange's timers, the
    // main window's render and auto-click timers and the spectrum panel's
    // curve editor's (the two graphs' fade timers and the control
    // surface's) and the repeat timers of the spectrum's two scroll bars at
    // the stored 40 frames per second.
    EXPECT_EQ(group->getMemberCount(), 11);
    EXPECT_EQ(utf8(group->getAttrString("timer-tag")), "core:timer");
    auto* system = dynamic_cast<CTimerQueued*>(group->findChild("system-timer"));
    ASSERT_NE(system, nullptr);
    EXPECT_DOUBLE_EQ(system->getInterval(), 0.025);
    // Beside it the system timer of the rulers' hover timers (0.1 s).
    EXPECT_EQ(loop.timerCount(), 2);
    // The precision follows the stored setting live.
    EXPECT_TRUE(system->getAttrBool("is-high-precision"));
    ASSERT_EQ(takeAll(stored->setAttribute("high-precision-timer", "false", true)), "");
    EXPECT_FALSE(system->getAttrBool("is-high-precision"));
    ASSERT_EQ(takeAll(stored->setAttribute("high-precision-timer", "true", true)), "");

    auto* interval = dynamic_cast<CIntervalTimer*>(make(main, "ui:interval-timer", "slow", {{"interval", "0.3"}}));
    ASSERT_NE(interval, nullptr);
    EXPECT_DOUBLE_EQ(interval->getInterval(), 0.3);

    a->destroy();
    b->destroy();
    EXPECT_EQ(group->getMemberCount(), 9);
    EXPECT_EQ(loop.timerCount(), 2);
}

// A popup that waits for an older window opens once that window is gone: the
// opener's polling timer ticks on its own (a window's interval timer would
// wait for a render that the shared data never sees).
TEST_F(UserInterfaceTimerTest, AWaitingPopupOpensOnceTheOlderWindowIsGone) {
    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
    ASSERT_NE(shared, nullptr);
    CObject* opener = root->findObject("ui.window-shared-data.window-opener");
    ASSERT_NE(opener, nullptr);
    CObject* older = make(root->findObject("ui"), "core:object", "older", {});
    ASSERT_NE(older, nullptr);
    CAttrMap attrs;
    attrs.setText("width", "100");
    attrs.setText("height", "40");
    ASSERT_EQ(takeAll(shared->openPopup(CString("ui.main-window"), CString("ui:popup-window"), CString("pop"), &attrs,
                                        older->getFullName(), false)),
              "");
    auto* polling = dynamic_cast<CUpdateTimer*>(opener->findChild("update-timer"));
    ASSERT_NE(polling, nullptr);
    loop.advance(0.5);
    EXPECT_EQ(root->findObject("ui.main-window.pop"), nullptr);  // still waiting

    older->destroy();
    loop.advance(0.25);
    CObject* popup = root->findObject("ui.main-window.pop");
    ASSERT_NE(popup, nullptr);
    auto* renderer = dynamic_cast<CWindowRenderer*>(popup->findChild("window-renderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->isCreated());
    EXPECT_EQ(opener->findChild("update-timer"), nullptr);  // nothing waits any more
}

// A view's error goes to the description's error window, a modal window
// that shows the title and the message; the next error replaces it.
TEST_F(UserInterfaceTimerTest, ErrorsOpenTheErrorWindow) {
    EXPECT_EQ(host.windows.flushPaints(), 1);
    auto* view = dynamic_cast<CView*>(
        make(root->findObject("ui.main-window"), "ui:view", "failing", {{"width", "80"}, {"height", "20"}}));
    ASSERT_NE(view, nullptr);
    const int before = host.windows.liveCount();
    view->showErrorMessage(CString("Disk full"), CString("Saving"), true);
    loop.advance(0.05);
    CObject* window = root->findObject("ui.main-window.failing.popup-1");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->getAttrBool("is-modal-window"));
    EXPECT_EQ(utf8(window->getAttrString("window-tag")), "ui:win-error-message");
    EXPECT_EQ(utf8(root->findObject("ui.main-window.failing.popup-1.window-title.title")->getAttrString("title")),
              "Saving");
    EXPECT_EQ(utf8(root->findObject("ui.main-window.failing.popup-1.c.frame.message")->getAttrString("title")),
              "Disk full");
    auto* renderer = dynamic_cast<CWindowRenderer*>(window->findChild("window-renderer"));
    ASSERT_TRUE(renderer && renderer->isCreated());
    EXPECT_EQ(host.windows.liveCount(), before + 1);

    view->showErrorMessage(CString("Disk still full"), CString(), true);
    for (int i = 0; i < 10; ++i) loop.advance(0.25);
    EXPECT_EQ(root->findObject("ui.main-window.failing.popup-1"), nullptr);
    CObject* next = root->findObject("ui.main-window.failing.popup-2.c.frame.message");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(utf8(next->getAttrString("title")), "Disk still full");
    EXPECT_EQ(host.windows.liveCount(), before + 1);
}

// The error window is a draggable modal window whose "Copy to clipboard"
// copies the message, not the title; "Close" closes it.
TEST_F(UserInterfaceTimerTest, TheErrorWindowCopiesItsMessageAndCloses) {
    EXPECT_EQ(host.windows.flushPaints(), 1);
    auto* view = dynamic_cast<CView*>(
        make(root->findObject("ui.main-window"), "ui:view", "failing", {{"width", "80"}, {"height", "20"}}));
    ASSERT_NE(view, nullptr);
    view->showErrorMessage(CString("Disk full"), CString("Saving"), true);
    loop.advance(0.05);
    auto* window = dynamic_cast<CWinErrorMessage*>(root->findObject("ui.main-window.failing.popup-1"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindowDraggable);
    CObject* copy = window->findObject(".c.frame.buttons.copy-to-clipboard");
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->getAttrBool("is-hidden"));
    CSystem::setClipboardText(CString("before"));
    CAttrMap release;
    ASSERT_EQ(takeAll(copy->runEvent(CString("mouse-release"), &release)), "");
    CString copied;
    CSystem::getClipboardText(copied);
    EXPECT_EQ(utf8(copied), "Disk full");

    CObject* close = window->findObject(".c.frame.buttons.close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(utf8(close->getAttrString("title")), "Close");
    ASSERT_EQ(takeAll(close->runEvent(CString("mouse-release"), &release)), "");
    for (int i = 0; i < 10; ++i) loop.advance(0.25);
    EXPECT_EQ(root->findObject("ui.main-window.failing.popup-1"), nullptr);

    // Without copying allowed the button is hidden.
    view->showErrorMessage(CString("Disk full"), CString("Saving"), false);
    loop.advance(0.05);
    CObject* hidden = root->findObject("ui.main-window.failing.popup-2.c.frame.buttons.copy-to-clipboard");
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->getAttrBool("is-hidden"));
}

// The progress window opened over the main window: its place, its title,
// the bars' widths, and "pause" and "cancel" arriving while an update pumps
// events.
class ProgressWindowTest : public UserInterfaceTimerTest {
protected:
    void SetUp() override {
        UserInterfaceTimerTest::SetUp();
        opener = dynamic_cast<CView*>(
            make(root->findObject("ui.main-window"), "ui:view", "loader", {{"width", "80"}, {"height", "20"}}));
        ASSERT_NE(opener, nullptr);
        mainWindow = root->findObject("ui.main-window.window-renderer");
        ASSERT_NE(mainWindow, nullptr);
    }
    CProgressBar* openBar(bool pause = false, bool overall = false) {
        CProgressBar* bar = nullptr;
        EXPECT_EQ(takeAll(CProgressBar::open(opener, &bar, CString("Loading PCM sound file"), pause, overall)), "");
        return bar;
    }
    // Runs `event` on the window from the main loop after `delay` seconds.
    void eventLater(CProgressBar* bar, const char* event, double delay) {
        later.push_back({bar, event});
        uint64_t id = 0;
        ASSERT_EQ(loop.addTimer(delay, 1000.0, &runLater, &later.back(), &id), 0);
        timers.push_back(id);
    }
    void TearDown() override {
        for (uint64_t id : timers) loop.removeTimer(id);
        UserInterfaceTimerTest::TearDown();
    }
    struct Later {
        CProgressBar* bar;
        const char* event;
        bool done = false;
    };
    static void runLater(void* data) {
        auto* l = static_cast<Later*>(data);
        if (l->done) return;
        l->done = true;
        if (l->event == std::string("destroy")) {
            l->bar->destroy();
            return;
        }
        EXPECT_EQ(takeAll(l->bar->runEvent(CString(l->event))), "");
    }

    CView* opener = nullptr;
    CObject* mainWindow = nullptr;
    std::list<Later> later;
    std::vector<uint64_t> timers;
};

TEST_F(ProgressWindowTest, OpensAtTheOpenersWindowWithItsTitleAndSetsTheBars) {
    ASSERT_EQ(takeAll(mainWindow->setAttribute("actual-x", "140", false)), "");
    ASSERT_EQ(takeAll(mainWindow->setAttribute("actual-y", "90", false)), "");
    CProgressBar* bar = openBar(false, true);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(utf8(bar->getFullName()), "ui.main-window.loader.progress-bar");
    EXPECT_EQ(utf8(bar->getAttrString("title")), "Loading PCM sound file");
    EXPECT_EQ(utf8(bar->getAttrString("opener")), "ui.main-window.loader");
    EXPECT_DOUBLE_EQ(bar->getAttrDouble("window-x"), 140.0);
    EXPECT_DOUBLE_EQ(bar->getAttrDouble("window-y"), 90.0);
    EXPECT_TRUE(bar->getAttrBool("is-modal-window"));
    EXPECT_TRUE(bar->isWindowDraggable);
    EXPECT_FALSE(bar->findObject(".c.main.buttons.pause")->getAttrBool("is-visible"));
    EXPECT_TRUE(bar->findObject(".c.main.overall-progress")->getAttrBool("is-visible"));
    auto* renderer = dynamic_cast<CWindowRenderer*>(bar->findChild("window-renderer"));
    ASSERT_TRUE(renderer && renderer->isCreated());

    const struct {
        double fraction;
        const char* width;
    } cases[] = {{0.25, "25.0000%"}, {1.0, "100.0000%"}, {1.0 / 3.0, "33.3333%"}, {0.0, "0.0000%"}, {0.5, "50.0000%"}};
    CObject* current = bar->findObject(".c.main.current-bar.bar.filled");
    CObject* overall = bar->findObject(".c.main.overall-progress.overall-bar.bar.filled");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_EQ(takeAll(bar->setProgress(c.fraction)), "");
        EXPECT_EQ(utf8(current->getAttrString("width")), c.width);
        ASSERT_EQ(takeAll(bar->setOverallProgress(c.fraction)), "");
        EXPECT_EQ(utf8(overall->getAttrString("width")), c.width);
    }
    EXPECT_FALSE(bar->isCancelled);

    ASSERT_EQ(takeAll(bar->setCurrentCaption(CString("Reading"))), "");
    EXPECT_EQ(utf8(bar->findObject(".c.main.label")->getAttrString("title")), "Reading");

    // Closing tears the window down later; the shared record tells.
    const std::shared_ptr<CProgressClosed> closed = bar->closedFlag;
    ASSERT_EQ(takeAll(bar->close()), "");
    for (int i = 0; i < 5; ++i) loop.advance(0.05);
    EXPECT_EQ(root->findObject("ui.main-window.loader.progress-bar"), nullptr);
    EXPECT_TRUE(closed->isClosed);
}

TEST_F(ProgressWindowTest, APausedUpdateWaitsUntilCancelAndTwoPausesKeepRunning) {
    CProgressBar* bar = openBar(true, false);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->findObject(".c.main.buttons.pause")->getAttrBool("is-visible"));
    // The buttons run the window's events.
    CAttrMap release;
    ASSERT_EQ(takeAll(bar->findObject(".c.main.buttons.pause")->runEvent(CString("mouse-release"), &release)), "");
    EXPECT_TRUE(bar->isPaused);
    ASSERT_EQ(takeAll(bar->findObject(".c.main.buttons.pause")->runEvent(CString("mouse-release"), &release)), "");
    EXPECT_FALSE(bar->isPaused);
    ASSERT_EQ(takeAll(bar->setProgress(0.1)), "");
    EXPECT_FALSE(bar->isCancelled);

    ASSERT_EQ(takeAll(bar->runEvent(CString("pause"))), "");
    const double start = loop.now();
    eventLater(bar, "cancel", 0.5);
    ASSERT_EQ(takeAll(bar->setProgress(0.2)), "");
    EXPECT_GE(loop.now() - start, 0.5);
    EXPECT_TRUE(bar->isCancelled);
    EXPECT_FALSE(bar->isPaused);
    // A cancelled window stays open until its caller closes it.
    EXPECT_NE(root->findObject("ui.main-window.loader.progress-bar"), nullptr);
    ASSERT_EQ(takeAll(bar->findObject(".c.main.buttons.cancel")->runEvent(CString("mouse-release"), &release)), "");
}

// A window torn down while an update runs events: the update returns
// without touching it, and the caller learns it from the shared record.
TEST_F(ProgressWindowTest, ATearDownDuringAnUpdateIsSeenThroughTheSharedRecord) {
    CProgressBar* bar = openBar(true, false);
    ASSERT_NE(bar, nullptr);
    const std::shared_ptr<CProgressClosed> closed = bar->closedFlag;
    ASSERT_EQ(takeAll(bar->runEvent(CString("pause"))), "");
    eventLater(bar, "destroy", 0.2);
    ASSERT_EQ(takeAll(bar->setProgress(0.3)), "");
    EXPECT_TRUE(closed->isClosed);
    EXPECT_EQ(root->findObject("ui.main-window.loader.progress-bar"), nullptr);
}

TEST_F(ProgressWindowTest, AnOpenerWithoutAWindowNameFailsAndCreatesNothing) {
    auto* lone = dynamic_cast<CView*>(make(root, "ui:view", "lone", {{"is-root-view", "true"}, {"window", ""}}));
    ASSERT_NE(lone, nullptr);
    CProgressBar* bar = nullptr;
    const std::string error = takeAll(CProgressBar::open(lone, &bar, CString("t"), false, false));
    EXPECT_NE(error.find("Object name attribute 'window' cannot be empty."), std::string::npos) << error;
    EXPECT_EQ(bar, nullptr);
    EXPECT_EQ(lone->getChildCount(), 0);

    // A window object that is no window renderer.
    ASSERT_EQ(takeAll(lone->setAttribute("window", "ui", false)), "");
    const std::string wrong = takeAll(CProgressBar::open(lone, &bar, CString("t"), false, false));
    EXPECT_NE(wrong.find("of incompatible type"), std::string::npos) << wrong;
    EXPECT_EQ(lone->getChildCount(), 0);
}

const char* const kAB = "ui.main-window.c.title-bar.button-ab";
const char* const kABCopy = "ui.main-window.c.title-bar.ab-copy";
const char* const kMeterType = "plugin.modMain.modTESK.outmeter-type";
const char* const kTruePeak = "plugin.modMain.modTESK.true-peak";

// The main view is a window body that never moves the window.
TEST_F(LiveEditorTest, TheMainViewIsAWindowBodyThatStaysPut) {
    auto* body = dynamic_cast<CWinDrag*>(root->findObject("ui.main-window"));
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->isWindowDraggable);
    EXPECT_EQ(body->windowTarget.resolve(), root->findObject("ui.main-window.window-renderer"));
    CAttrMap attrs;
    ASSERT_EQ(takeAll(body->runEvent(CString("mouse-press"), &attrs)), "");
    EXPECT_FALSE(body->isDragging);
}

// A/B swaps the whole state and shows it; the copy button copies the active
// state onto the other one.
TEST_F(LiveEditorTest, ABSwapsTheStatesAndTheCopyButtonCopiesTheActiveOne) {
    settle();
    auto* ab = dynamic_cast<CButtonAB*>(root->findObject(kAB));
    ASSERT_NE(ab, nullptr);
    ASSERT_NE(ab->area, nullptr);
    EXPECT_GT(ab->area->totalRect.width, 0.0);
    setValue(kMeterType, 2);

    const struct {
        const char* button;
        double before;  // set in the state the click leaves
        bool isA;       // after the click
        double after;
    } steps[] = {
        {kAB, NAN, false, 2},      // B starts as a copy of A
        {kAB, 5, true, 2},         // A holds its own value
        {kAB, NAN, false, 5},      // B kept the value set in it
        {kABCopy, NAN, false, 5},  // the copy leaves the active state as it is
        {kAB, NAN, true, 5},       // and A now holds B's value
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.button) + " to " + (s.isA ? "A" : "B"));
        if (!std::isnan(s.before)) setValue(kMeterType, s.before);
        ASSERT_EQ(run(s.button, "mouse-release"), "");
        EXPECT_EQ(ab->isStateA, s.isA);
        EXPECT_EQ(value("plugin.modMain.ab-state"), s.isA ? 0.0 : 1.0);
        EXPECT_EQ(value(kMeterType), s.after);
        // The active letter is drawn in "Selection", its text too (by the
        // palette's absolute name: a relative one follows the caption's colour).
        EXPECT_EQ(text(ab->labelA, "color"), s.isA ? "Selection" : "ButtonAB");
        EXPECT_EQ(text(ab->labelB, "color"), s.isA ? "ButtonAB" : "Selection");
        EXPECT_EQ(text(ab->labelA, "text-color"), s.isA ? "/Selection" : "/ButtonAB");
        EXPECT_EQ(text(ab->labelB, "text-color"), s.isA ? "/ButtonAB" : "/Selection");
        auto* copy = dynamic_cast<CViewBaseState*>(root->findObject(kABCopy));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->isStateActive(CString("b-state")), !s.isA);
        EXPECT_EQ(text(copy, "title-a"), s.isA ? "A" : "B");
    }
}

// Copy and reset of the current group and the statistics reset: each acts
// on its controller's parameters and confirms with "OK".
TEST_F(LiveEditorTest, GroupCopyResetAndStatisticsResetActAndConfirm) {
    // The confirmations end on the window's frames, which start with its first paint.
    EXPECT_EQ(host.windows.flushPaints(), 1);
    settle();
    const char* const bar = "ui.main-window.c.status-line.group-bar.";
    const std::string copy = std::string(bar) + "copy";
    const std::string reset = std::string(bar) + "reset";
    const char* const statsReset = "ui.main-window.c.meters.stats-bar.param-reset-button";

    // The button shows "OK" in its label right after it acted.
    const auto confirmed = [&](const std::string& path) {
        auto* b = dynamic_cast<CButtonOK*>(root->findObject(path.c_str()));
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->isOkTitleShown);
        EXPECT_EQ(text(b->findObject(".label"), "title"), "OK");
    };

    setValue(kTruePeak, 0, 1);
    setValue(kMeterType, 4, 1);
    CAttrMap result;
    result.setString("text", "Group 2;2");
    ASSERT_EQ(run(copy.c_str(), "popup-result", &result), "");
    EXPECT_EQ(value(kTruePeak), 0.0);
    EXPECT_EQ(value(kMeterType), 4.0);
    confirmed(copy);

    ASSERT_EQ(run(reset.c_str(), "mouse-release"), "");
    EXPECT_EQ(value(kTruePeak), 1.0);
    EXPECT_EQ(value(kMeterType), 0.0);
    EXPECT_EQ(value(kMeterType, 1), 4.0);
    confirmed(reset);

    setValue("plugin.modMain.modTESK.stats-reset", 1);
    ASSERT_EQ(run(statsReset, "mouse-release"), "");
    EXPECT_EQ(value("plugin.modMain.modTESK.stats-reset"), 0.0);
    confirmed(statsReset);

    loop.advance(1.0);
    for (const auto& [path, title] :
         {std::pair<std::string, const char*>{copy, "Copy"}, {reset, "Reset"}, {std::string(statsReset), "Reset"}}) {
        SCOPED_TRACE(path);
        CObject* b = root->findObject(path.c_str());
        EXPECT_EQ(text(b, "title"), title);
        EXPECT_EQ(text(b, "width"), "compact");
    }
}

// The group "Copy" button in the real editor: a press opens the list of the
// active groups (the current one not available); a choice copies that group
// onto the current one and confirms with "OK".
TEST_F(LiveEditorTest, GroupCopyButtonOpensTheGroupListAndCopiesTheChoice) {
    EXPECT_EQ(host.windows.flushPaints(), 1);
    settle();
    const char* const copy = "ui.main-window.c.status-line.group-bar.copy";
    auto* button = dynamic_cast<CButtonOK*>(root->findObject(copy));
    ASSERT_NE(button, nullptr);
    setValue(kTruePeak, 0, 1);
    setValue(kMeterType, 4, 1);

    CTextView* list = openList(button);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(text(button, "is-active"), "true");
    ASSERT_GE(list->wrapper->getParagraphCount(), 2);
    // Items name their groups in order, numbered from 1; the list shows the
    // names without the numbers.
    ASSERT_EQ(list->sourceTexts.count(), list->wrapper->getParagraphCount());
    for (int32_t i = 0; i < list->sourceTexts.count(); ++i) {
        const std::string item = utf8(list->sourceTexts[i]);
        const std::string suffix = ";" + std::to_string(i + 1);
        EXPECT_EQ(item.substr(item.size() - std::min(item.size(), suffix.size())), suffix) << item;
        const std::string shown = utf8(list->paragraphText(i));
        EXPECT_FALSE(shown.empty()) << item;
        EXPECT_EQ(shown.find(';'), std::string::npos) << item;
        EXPECT_NE(item.find(shown + ";"), std::string::npos) << item;
    }
    // The current group (the first) is listed but not available: choosing it
    // copies nothing, confirms nothing and keeps the list open.
    EXPECT_TRUE(list->wrapper->getParagraph(0).isNotAvailable);
    EXPECT_FALSE(list->wrapper->getParagraph(1).isNotAvailable);
    choose(list, 0);
    EXPECT_EQ(value(kTruePeak), 1.0);
    EXPECT_EQ(value(kMeterType), 0.0);
    EXPECT_FALSE(button->isOkTitleShown);
    ASSERT_NE(openPopup(button), nullptr);

    // The second group onto the first; the list closes.
    choose(list, 1);
    EXPECT_EQ(value(kTruePeak), 0.0);
    EXPECT_EQ(value(kMeterType), 4.0);
    EXPECT_TRUE(button->isOkTitleShown);
    EXPECT_EQ(text(button->findObject(".label"), "title"), "OK");
    EXPECT_EQ(openPopup(button), nullptr);
    EXPECT_EQ(text(button, "is-active"), "false");

    // A second press closes a list that is open.
    ASSERT_NE(openList(button), nullptr);
    EXPECT_EQ(openList(button), nullptr);
    EXPECT_EQ(text(button, "is-active"), "false");
}

// The services of the description: the snapshot saver of the spectrum panel
// and the openers of the maker's and the product's pages.
TEST_F(UserInterfaceTest, HoldsTheSnapshotSaverAndTheURLOpeners) {
    auto* saver = dynamic_cast<CSnapshotSaver*>(root->findObject("ui.main-window.snapshot-saver"));
    ASSERT_NE(saver, nullptr);
    EXPECT_NE(root->findObject(saver->getAttrString("source-view")), nullptr);
    const std::pair<const char*, const char*> openers[] = {
        {"ui.vendor-url-opener", "https://www.example.com/"},
        {"ui.product-url-opener", "https://www.example.com/tesk-plus/"}};
    for (const auto& [path, url] : openers) {
        auto* opener = dynamic_cast<CURLOpener*>(root->findObject(path));
        ASSERT_NE(opener, nullptr) << path;
        EXPECT_EQ(utf8(opener->getAttrString("url")), url);
    }
}

// Windows of the description close through its window closer: an own window
// asked with "close-window" or closed by the window manager goes, its native
// window with it; a window opened inside it whose view denies keeps both.
TEST_F(UserInterfaceTimerTest, OwnWindowsCloseThroughTheCloserUnlessAViewDenies) {
    CObject* ui = root->findObject("ui");
    auto open = [&](const char* name) {
        CObject* w = make(ui, "ui:window", name, {{"width", "200"}, {"height", "100"}});
        auto* renderer = w ? dynamic_cast<CWindowRenderer*>(w->findChild("window-renderer")) : nullptr;
        EXPECT_TRUE(renderer && renderer->isCreated()) << name;
        return renderer;
    };
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) loop.advance(0.05);
    };
    const int before = host.windows.liveCount();

    ASSERT_NE(open("asked"), nullptr);
    EXPECT_EQ(host.windows.liveCount(), before + 1);
    ASSERT_EQ(takeAll(root->findObject("ui.asked")->runEvent("close-window")), "");
    settle();
    EXPECT_EQ(root->findObject("ui.asked"), nullptr);
    EXPECT_EQ(host.windows.liveCount(), before);

    CWindowRenderer* managed = open("managed");
    ASSERT_NE(managed, nullptr);
    ASSERT_TRUE(host.windows.closeFromSystem(managed->getNativeId()));
    settle();
    EXPECT_EQ(root->findObject("ui.managed"), nullptr);
    EXPECT_EQ(host.windows.liveCount(), before);

    // A window inside the own window whose root view denies.
    CWindowRenderer* kept = open("kept");
    ASSERT_NE(kept, nullptr);
    const char* guard =
        "<description><test:close-guard name='guard' is-root-view='true' placement='full' width='60' height='30'"
        " window-alignment='bottom' opener='' auto-click-timeout='-1'>"
        "<ui:window-renderer name='window-renderer' is-main-window='false' fps='40' timer-tag='ui:update-timer'>"
        "<ui:update-timer name='render-timer' fps='40' order-asc='1000'/>"
        "<ui:interval-timer name='update-actual-pos-timer' interval='0.3'/>"
        "</ui:window-renderer></test:close-guard></description>";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(compileDescriptionText(guard, "guard.xml", bytes, error)) << error;
    CObject* keptRoot = root->findObject("ui.kept");
    // Only the new children run their life cycle: the window's own ran already.
    ASSERT_EQ(takeAll(keptRoot->loadXMLDataFromMemory(bytes.data(), uint32_t(bytes.size()), false, false)), "");
    auto* guardWindow = dynamic_cast<CWindowRenderer*>(root->findObject("ui.kept.guard.window-renderer"));
    ASSERT_TRUE(guardWindow && guardWindow->isCreated());
    EXPECT_EQ(host.windows.liveCount(), before + 2);
    CCloseGuard::asked() = 0;
    ASSERT_EQ(takeAll(keptRoot->runEvent("close-window")), "");
    ASSERT_TRUE(host.windows.closeFromSystem(kept->getNativeId()));
    settle();
    EXPECT_EQ(CCloseGuard::asked(), 2);
    EXPECT_EQ(root->findObject("ui.kept"), keptRoot);
    EXPECT_TRUE(kept->isCreated());
    EXPECT_EQ(host.windows.liveCount(), before + 2);

    // Without the guard the same close goes through.
    root->findObject("ui.kept.guard")->destroy();
    settle();
    ASSERT_EQ(takeAll(keptRoot->runEvent("close-window")), "");
    settle();
    EXPECT_EQ(root->findObject("ui.kept"), nullptr);
    EXPECT_EQ(host.windows.liveCount(), before);
}

// A popup of the description opened from a view of the main window goes
// away at a press outside it, which tells its opener.
TEST_F(UserInterfaceTimerTest, APopupClosedByAPressOutsideGoesAway) {
    auto* shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(host.windows.flushPaints(), 1);
    CObject* opener =
        make(root->findObject("ui.main-window"), "ui:view", "opener", {{"width", "80"}, {"height", "20"}});
    ASSERT_NE(opener, nullptr);
    CAttrMap attrs;
    attrs.setText("width", "100");
    attrs.setText("height", "40");
    attrs.setString("opener", opener->getFullName());
    ASSERT_EQ(takeAll(shared->openPopup(opener->getFullName(), CString("ui:popup-window"), CString("pop"), &attrs,
                                        CString(), false)),
              "");
    loop.advance(0.05);
    CObject* popup = root->findObject("ui.main-window.opener.pop");
    ASSERT_NE(popup, nullptr);
    auto* popupWindow = dynamic_cast<CWindowRenderer*>(popup->findChild("window-renderer"));
    ASSERT_TRUE(popupWindow && popupWindow->isCreated());
    EXPECT_EQ(shared->getPopupWindow(), popupWindow);
    const int withPopup = host.windows.liveCount();

    // A press in the main window far from the popup.
    auto* mainWindow = dynamic_cast<CWindowRenderer*>(root->findObject("ui.main-window.window-renderer"));
    ASSERT_NE(mainWindow, nullptr);
    platform::CWindowEvent press;
    press.type = platform::CWindowEvent::Type::buttonDown;
    press.button = platform::kButtonLeft;
    press.isButtonL = true;
    press.x = 700;
    press.y = 500;
    ASSERT_TRUE(host.windows.send(mainWindow->getNativeId(), press, 1.0));
    for (int i = 0; i < 3; ++i) loop.advance(0.05);
    EXPECT_EQ(root->findObject("ui.main-window.opener.pop"), nullptr);
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_EQ(host.windows.liveCount(), withPopup - 1);
}

// A value control's drag engine made from its template: an inline,
// click-through child that edits vertically at the user's speed and throttles
// nothing, its reset taking the owner's choice.
TEST_F(UserInterfaceTest, TheUIParamControllerTemplateCarriesItsDefaults) {
    CObject* view = make(root, "ui:view", "knobs", {{"is-root-view", "true"}, {"window", "no-window"}});
    CObject* knob = make(view, "ui:view", "knob", {{"use-first-element-reset", "true"}});
    auto* c = dynamic_cast<CUIParamController*>(make(knob, "ui:ui-param-controller", "ui-param-controller", {}));
    ASSERT_NE(c, nullptr);
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {{"placement", "inline"},
                {"width", "compact"},
                {"height", "compact"},
                {"interface-client", "ui.interface-client"},
                {"timer-tag", "ui:update-timer"},
                {"update-fps", "0"}};
    for (const Row& r : rows) EXPECT_EQ(utf8(c->getAttrString(r.attr)), r.value) << r.attr;
    EXPECT_TRUE(c->getAttrBool("is-click-through"));
    EXPECT_TRUE(c->getAttrBool("is-vertical"));
    EXPECT_FALSE(c->getAttrBool("is-param-min-max-enabled"));
    EXPECT_TRUE(c->getAttrBool("use-first-element-reset"));
    EXPECT_DOUBLE_EQ(c->getAttrDouble("sensitivity"), 1.0);
    EXPECT_EQ(c->getUpdateTimer(), nullptr);
}

// A read-out made from its template carries the read-out's class defaults
// and makes its parameter and controller; a value list named where a dynamic
// list is wanted is wrapped by the template "ui:dynlist-value-list"; the
// release notes list reads the shared data.
TEST_F(UserInterfaceTest, ReadOutAndListTemplatesCarryTheirDefaults) {
    CObject* view = make(root, "ui:view", "knobs", {{"is-root-view", "true"}, {"window", "no-window"}});
    auto* r = dynamic_cast<CReadOut*>(
        make(view, "ui:readout", "readout", {{"bridge", "ui.groupsel-bridge"}, {"needs-ui-param-controller", "true"}}));
    ASSERT_NE(r, nullptr);
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {{"text-alignment", "center"},
                {"text-alignment-v", "center"},
                {"editbox-text-alignment-v", "center"},
                {"paragraph-index", "-1"},
                {"element", "0"},
                {"update-fps", "0"},
                {"ui-param-tag", "ui:ui-param"},
                {"ui-param-controller-tag", "ui:ui-param-controller"}};
    for (const Row& row : rows) EXPECT_EQ(utf8(r->getAttrString(row.attr)), row.value) << row.attr;
    for (const char* on : {"is-dynamic", "is-intercepting", "is-vertical-controller"})
        EXPECT_TRUE(r->getAttrBool(on)) << on;
    for (const char* off : {"is-decorative", "is-ui-param-controller-drag-disabled"})
        EXPECT_FALSE(r->getAttrBool(off)) << off;
    ASSERT_NE(r->getValueParam(), nullptr);
    EXPECT_EQ(utf8(r->getValueParam()->getAttrString("bridge")), "ui.groupsel-bridge");
    ASSERT_NE(r->getController(), nullptr);
    EXPECT_EQ(utf8(r->getController()->getAttrString("interface-client")), "ui.interface-client");
    EXPECT_EQ(r->getElement(), 0);

    // On a shared attribute: the parameter reads the named attribute.
    auto* scale = dynamic_cast<CReadOut*>(
        make(view, "ui:readout", "scale",
             {{"shared-attribute", "ui.local-data.ui-scale"}, {"shared-attribute-name", "scale"}, {"element", "0"}}));
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(scale->getValueParam(), nullptr);
    EXPECT_EQ(utf8(scale->getAttrString("title")), "1.0");
    EXPECT_FALSE(scale->isDisabled);

    // A ruler's label read-out: read-only, over the neighbouring views.
    CObject* ruler =
        make(view, "ui:view", "ruler", {{"font-name", "shared::font.micro-sm"}, {"label-text-align", "left"}});
    auto* label = dynamic_cast<CReadOut*>(make(ruler, "ui:ruler-readout", "label", {{"title", "-6"}}));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->getAttrBool("is-read-only"));
    EXPECT_EQ(utf8(label->getAttrString("placement")), "window-overlay");
    EXPECT_EQ(utf8(label->getAttrString("font-name")), "shared::font.micro-sm");
    EXPECT_EQ(utf8(label->getAttrString("text-alignment")), "left");
    EXPECT_EQ(label->getValueParam(), nullptr);
    EXPECT_EQ(utf8(label->getAttrString("title")), "-6");

    CObject* owner = make(root, "core:object", "owner",
                          {{"item-list", "ui.ui-scale-titles"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}});
    CTarget<CDynListObject*> list;
    ASSERT_EQ(takeAll(bindDynListTarget(owner, list, CString("item-list"), CString(), true)), "");
    ASSERT_EQ(owner->getChildCount(), 1);
    auto* wrapper = dynamic_cast<CDynListValueList*>(list.resolve());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(utf8(wrapper->getItemText(0, 6, false)), "175%;1.75");
    EXPECT_EQ(wrapper->getMappedValue(0, 6), 6);
    list.reset();

    auto* notes = dynamic_cast<CDynListWhatsNew*>(root->findObject("ui.dynlist-whats-new"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(utf8(notes->getItemText(0, 0, false)).rfind("[B]Version ", 0), 0u);
}

// The multi-change display made from its template sits over its control,
// hidden until shown, with its list, its state and its items view; an item
// made from its template shows the group's name and value.
TEST_F(UserInterfaceTest, TheMultiChangeDisplayTemplatesCarryTheirParts) {
    CObject* view = make(root, "ui:view", "knobs", {{"is-root-view", "true"}, {"window", "no-window"}});
    CObject* knob = make(view, "ui:view", "knob", {{"element", "2"}});
    make(knob, "ui:ui-param-controller", "ui-param-controller", {});
    auto* d = dynamic_cast<CMultiChangeDisplay*>(make(knob, "ui:multichange-display", "multichange-display", {}));
    ASSERT_NE(d, nullptr);
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {{"element", "2"},
                {"owner-path", "^"},
                {"ui-param-controller-path", "^ui-param-controller"},
                {"multichange-item-tag", "ui:multichange-display-item"},
                {"placement", "overlay"},
                {"image-set", "shared::is.multichange"},
                {"z-index", "topmost 20"}};
    for (const Row& r : rows) EXPECT_EQ(utf8(d->getAttrString(r.attr)), r.value) << r.attr;
    EXPECT_DOUBLE_EQ(d->getAttrDouble("opacity"), 0.0);
    EXPECT_DOUBLE_EQ(d->getAttrDouble("offset-y"), -50.0);
    EXPECT_NE(dynamic_cast<CValueList*>(d->findChild("active-audio-groups")), nullptr);
    EXPECT_NE(dynamic_cast<CViewState*>(d->findChild("show")), nullptr);
    EXPECT_NE(dynamic_cast<CView*>(d->findChild("items")), nullptr);
    EXPECT_FALSE(d->isShown());

    CObject* item = make(d->findChild("items"), "ui:multichange-display-item", "item", {});
    ASSERT_NE(dynamic_cast<CView*>(item), nullptr);
    ASSERT_EQ(takeAll(item->setAttribute(CString("group-name"), CString("Rear"), true)), "");
    ASSERT_EQ(takeAll(item->setAttribute(CString("value"), CString("3.00"), true)), "");
    EXPECT_EQ(utf8(item->findChild("group-name")->getAttrString("title")), "Rear");
    EXPECT_EQ(utf8(item->findChild("value")->getAttrString("title")), "3.00");
    EXPECT_EQ(utf8(item->findChild("value")->getAttrString("min-width")), "36");
}

// Both knob containers made from their templates hold a knob with its
// parameter, drag engine and multi-change display, the large one beside its
// min/max captions and list; the knob reads the kind's values.
TEST_F(UserInterfaceTest, TheKnobContainersCarryTheirParts) {
    CObject* view = make(root, "ui:view", "knobs", {{"is-root-view", "true"}, {"window", "no-window"}});
    struct Row {
        const char* tag;
        const char* imageSet;
        double centerY, inner, outer;
        bool labels, pointerColor, minMax;
    } rows[] = {{"ui:knob-large", "shared::is.knob2", 0.4, 0.20, 0.38, false, true, true},
                {"ui:knob-small", "shared::is.knob4", 0.4527027027027027, 0.27, 0.44, true, false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        CObject* box = make(view, r.tag, "knob", {{"bridge", "ui.globmeter-rmstime-bridge"}, {"element", "0"}});
        ASSERT_NE(box, nullptr);
        auto* k = dynamic_cast<CKnob*>(box->findChild("knob-base"));
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(utf8(k->getAttrString("image-set")), r.imageSet);
        EXPECT_DOUBLE_EQ(k->centerYFraction, r.centerY);
        EXPECT_DOUBLE_EQ(k->innerRadiusFraction, r.inner);
        EXPECT_DOUBLE_EQ(k->outerRadiusFraction, r.outer);
        EXPECT_DOUBLE_EQ(k->zoneStart, 0.89);
        EXPECT_DOUBLE_EQ(k->zoneEnd, 0.60);
        EXPECT_EQ(k->labelsEnabled, r.labels);
        EXPECT_EQ(k->usePointerColor, r.pointerColor);
        EXPECT_EQ(k->element, 0);
        EXPECT_NE(k->controller, nullptr);
        EXPECT_NE(k->multiChangeDisplay.resolve(), nullptr);
        EXPECT_EQ(utf8(k->findChild("ui-param")->getAttrString("bridge")), "ui.globmeter-rmstime-bridge");
        EXPECT_EQ(utf8(k->getAttrString("knob-labels-tag")), "ui:knob-labels");
        EXPECT_EQ(k->minCaption.resolve() != nullptr, r.minMax);
        EXPECT_EQ(k->labelValues.resolve() != nullptr, r.minMax);
        box->destroy();
    }
}

// Rulers and grid lines made from the description's templates carry the
// values every ruler and grid of the interface shares.
TEST_F(UserInterfaceTest, RulerAndGridTemplatesCarryTheCommonValues) {
    // Views need a root view of the view classes (here without a window).
    CObject* view = make(root, "ui:view", "rulers", {{"is-root-view", "true"}, {"window", "no-window"}});
    make(view, "ui:view", "ruled", {});
    auto* ruler = dynamic_cast<CRuler*>(
        make(view, "ui:ruler", "ruler",
             {{"ruled-view", "^.ruled"}, {"min-max", "ui.min-max-gain"}, {"placement", "left"}, {"ruler-size", "20"}}));
    ASSERT_NE(ruler, nullptr);
    struct Row {
        const char* attr;
        const char* value;
    } rows[] = {{"font-name", "shared::font.micro-sm"},
                {"label-format", "%.0f"},
                {"label-shift", "3.0"},
                {"label-size", "13.0"},
                {"hairline-lengths", "4 5 6 8"},
                {"ruler-stepping", "0.5/1/3 1/3/6 3/6/12"},
                {"hover-update-timer", ".hover-update-timer"},
                {"label-area-path", ".label-area"},
                {"label-readout-tag", "ui:ruler-readout"},
                {"label-text-align", "center"},
                {"readout-max-title", ".readout-max.readout"},
                {"color", "RulerLabel"},
                {"accept-chars", "0123456789.,-"},
                {"group-selector", "ui.groupsel"},
                {"label-unclip-level", "1"}};
    for (const Row& r : rows) EXPECT_EQ(utf8(ruler->getAttrString(r.attr)), r.value) << r.attr;
    EXPECT_TRUE(ruler->getAttrBool("is-hide-overlapping-labels"));
    EXPECT_TRUE(ruler->getAttrBool("is-show-hairlines"));
    EXPECT_NE(ruler->font, nullptr);
    EXPECT_EQ(ruler->scale.steps.count(), 3);
    EXPECT_DOUBLE_EQ(ruler->scale.labelSpacing, 1.6 * 13);

    CObject* labels = ruler->findChild("label-area");
    ASSERT_NE(dynamic_cast<CRulerArea*>(labels), nullptr);
    EXPECT_EQ(utf8(labels->getAttrString("font-name")), "shared::font.micro-sm");
    EXPECT_EQ(utf8(labels->getAttrString("placement")), "window-overlay");
    EXPECT_TRUE(labels->getAttrBool("is-decorative"));
    auto* timer = dynamic_cast<CUpdateTimer*>(ruler->findChild("hover-update-timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(utf8(timer->getAttrString("interval")), "0.1");

    CObject* grid = make(view, "ui:graph-log-lines", "grid", {{"ruler-gain", "^.ruler"}});
    ASSERT_NE(dynamic_cast<CGraphLogLines*>(grid), nullptr);
    EXPECT_EQ(utf8(grid->getAttrString("gain-step")), "3");
    EXPECT_EQ(utf8(grid->getAttrString("line-color")), "/GraphLines");
    EXPECT_EQ(utf8(grid->getAttrString("z-index")), "-1 ^^");

    // The graph follows the stored show-all setting (off by default) and
    // fades on its own timer.
    auto* graph = dynamic_cast<CGraph*>(make(view, "ui:graph", "graph", {}));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(utf8(graph->getAttrString("brush-size-summary")), "1.8");
    EXPECT_EQ(utf8(graph->getAttrString("current-color")), "/GraphCurrentLines");
    EXPECT_EQ(utf8(graph->getAttrString("fade-time")), "0.1");
    EXPECT_FALSE(graph->getAttrBool("is-show-all-graphs"));
    EXPECT_EQ(graph->getCurrentGraph(), -1);
    EXPECT_NE(dynamic_cast<CUpdateTimer*>(graph->findChild("fade-timer")), nullptr);
    auto* marker = dynamic_cast<CGraphSampleRate*>(make(view, "ui:graph-sample-rate", "marker", {}));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(utf8(marker->getAttrString("sample-rate-color")), "/MaxFrequencyLine");
}

// The curve editor from its template: the graph, the marker and the grids
// over the control surface, their axes, rulers and glued mode named through
// "eq-full-name", their surface, responses and monitor beside them, and the
// graph's "summary-alt-group" following the alternative group selector.
TEST_F(UserInterfaceTest, TheCurveEditorLaysTheGraphAndMarkerOverItsSurface) {
    CObject* view = make(root, "ui:view", "eqview", {{"is-root-view", "true"}, {"window", "no-window"}});
    CObject* eq = make(view, "ui:view", "eq", {{"is-glued-mode", "true"}});
    auto* freq = dynamic_cast<CMinMax*>(
        make(eq, "ui:min-max", "min-max-freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}}));
    auto* gain = dynamic_cast<CMinMax*>(make(eq, "ui:min-max", "min-max-gain", {{"min", "-12"}, {"max", "12"}}));
    ASSERT_NE(freq, nullptr);
    ASSERT_NE(gain, nullptr);
    const std::string eqName = utf8(eq->getFullName());
    CObject* editor = make(view, "ui:curve-editor", "curve-editor", {{"eq-full-name", eqName.c_str()}});
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(utf8(editor->getAttrString("placement")), "overlay");

    auto* surface = dynamic_cast<CControlSurface*>(editor->findChild("control-surface"));
    auto* graph = dynamic_cast<CGraph*>(editor->findChild("graph"));
    auto* marker = dynamic_cast<CGraphSampleRate*>(editor->findChild("graph-sample-rate"));
    auto* monitor = dynamic_cast<CSampleRateMonitor*>(editor->findChild("sample-rate-monitor"));
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(monitor, nullptr);
    auto* matchGraph = dynamic_cast<CGraph*>(editor->findChild("graph-match"));
    auto* matchResponse = dynamic_cast<CFilterResponse*>(editor->findChild("filter-response-match"));
    ASSERT_NE(matchGraph, nullptr);
    ASSERT_NE(matchResponse, nullptr);
    EXPECT_EQ(matchResponse->getSplineCount(), 1);
    EXPECT_TRUE(matchGraph->getAttrString("control-surface").isEmpty());
    // Each reference names the object it must reach.
    const struct {
        CObject* owner;
        const char* attr;
        CObject* target;
    } refs[] = {
        {graph, "control-surface", surface},
        {graph, "filter-response", editor->findChild("filter-response")},
        {graph, "filter-response-alt-summary", editor->findChild("filter-response-alt-summary")},
        {graph, "min-max-freq", freq},
        {graph, "min-max-gain", gain},
        {graph, "fade-timer", graph->findChild("fade-timer")},
        {graph, "group-selector", root->findObject("ui.groupsel")},
        {surface, "graph", graph},
        {marker, "sample-rate-monitor", monitor},
        {marker, "min-max-freq", freq},
        // The matched EQ curve's graph and response.
        {matchGraph, "filter-response", matchResponse},
        {matchGraph, "min-max-freq", freq},
        {matchGraph, "min-max-gain", gain},
        {matchResponse, "sample-rate-monitor", monitor},
        {matchResponse, "gen-array-points", root->findObject("shared::audio.pointsfilter")},
    };
    for (const auto& r : refs) {
        SCOPED_TRACE(std::string(utf8(r.owner->getName())) + " " + r.attr);
        ASSERT_NE(r.target, nullptr);
        EXPECT_EQ(r.owner->findObject(r.owner->getAttrString(r.attr)), r.target);
    }
    const std::string rulerFreq = eqName + ".ruler-freq", rulerGain = eqName + ".ruler-spectrum";
    const struct {
        CObject* view;
        const char* attr;
        const char* value;
    } rows[] = {
        {graph, "brush-size-current", "1.5"},
        {graph, "brush-size-summary", "1.8"},
        {graph, "colorized-bands-opacity", "0.5"},
        {graph, "colorized-bands-color-modifier", "CSPointMod"},
        {graph, "line-color", "/GraphLines"},
        {graph, "fade-time", "0.1"},
        {graph, "placement", "overlay"},
        {graph, "width", "100%"},
        {graph, "is-click-through", "true"},
        {marker, "sample-rate-color", "/MaxFrequencyLine"},
        {marker, "placement", "overlay"},
        {marker, "height", "100%"},
        {marker, "is-decorative", "true"},
        {editor->findChild("graph-lines-freq"), "ruler-freq", rulerFreq.c_str()},
        {editor->findChild("graph-lines-gain"), "ruler-gain", rulerGain.c_str()},
        {editor->findChild("graph-lines-gain"), "z-index", "-1 ^^"},
    };
    for (const auto& r : rows) {
        ASSERT_NE(r.view, nullptr) << r.attr;
        EXPECT_EQ(utf8(r.view->getAttrString(r.attr)), r.value) << utf8(r.view->getName()) << " " << r.attr;
    }
    EXPECT_NE(dynamic_cast<CGraphLogLines*>(editor->findChild("graph-lines-freq")), nullptr);
    EXPECT_NE(dynamic_cast<CFilterResponse*>(editor->findChild("filter-response")), nullptr);

    // The glued mode follows the object "eq-full-name" names.
    EXPECT_TRUE(graph->getAttrBool("is-glued-mode"));
    ASSERT_EQ(takeAll(eq->setAttribute(CString("is-glued-mode"), CString("false"), true)), "");
    EXPECT_FALSE(graph->getAttrBool("is-glued-mode"));
    // "summary-alt-group" follows the alternative group selector.
    EXPECT_EQ(graph->getSummaryAltGroup(), -1);
    CObject* alt = root->findObject("ui.groupsel-alt");
    ASSERT_NE(alt, nullptr);
    for (const char* group : {"2", "0", "-1"}) {
        ASSERT_EQ(takeAll(alt->setAttribute(CString("group-index"), CString(group), true)), "");
        EXPECT_EQ(graph->getSummaryAltGroup(), std::stoi(group));
    }
}

}  // namespace

// The interface's end of the message link and the parameter bridges, loaded
// into a tree without an instance: nothing complains, every bridge finds the
// client, and each names a parameter of the instance.
TEST(UserInterfaceLoad, HoldsTheClientAndOneBridgePerParameter) {
    ensureInterfaceClasses();
    platform::CMainThreadGuard role;
    CPluginSide side;
    CHostWindow host;
    qeltest::CLogCapture log;
    std::string errors;
    CObject* root = loadEditorTree(side.root, host, &errors);
    ASSERT_EQ(errors, "");
    Lines complaints;
    for (const std::string& line : log.lines)
        if (line.rfind("loadXMLData ", 0) != 0 && line.rfind("Open window on: ", 0) != 0 &&
            line.rfind("Dynamic palette init time ", 0) != 0)
            complaints.push_back(line);
    EXPECT_EQ(complaints, Lines{});

    auto* client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    CObject* ui = root->findObject("ui");
    ASSERT_NE(ui, nullptr);
    int bridges = 0;
    for (int32_t i = 0; i < ui->getChildCount(); ++i) {
        auto* bridge = dynamic_cast<CParamBridge*>(ui->getChild(i));
        if (!bridge) continue;
        ++bridges;
        SCOPED_TRACE(utf8(bridge->getFullName()));
        EXPECT_EQ(bridge->getInterfaceClient(), client);
        EXPECT_NE(bridge->getListenerId(), -1);
    }
    EXPECT_EQ(bridges, 94);
    root->destroy();
}

// The value ranges, the sample-rate monitor and the plug-in control of the
// description, on a plug-in side without parameters.
TEST_F(UserInterfaceTest, HoldsTheRangesTheMonitorAndThePluginControl) {
    struct Case {
        const char* name;
        bool isLog;
        double min, max;
    };
    // The frequency range follows its parameters, inactive without them.
    const Case cases[] = {{"ui.min-max-freq", true, 0.0, 0.0},
                          {"ui.min-max-gain", false, -12.0, 12.0},
                          {"ui.meter-min-max-corr", false, -1.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* range = dynamic_cast<CMinMax*>(root->findObject(c.name));
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->isLog(), c.isLog);
        EXPECT_EQ(range->getMin(), c.min);
        EXPECT_EQ(range->getMax(), c.max);
        EXPECT_EQ(range->getScalePower(), 1.0);
    }
    auto* freqLow = dynamic_cast<CUIParam*>(root->findObject("ui.min-max-freq.ui-param-min"));
    auto* freqHigh = dynamic_cast<CUIParam*>(root->findObject("ui.min-max-freq.ui-param-max"));
    ASSERT_NE(freqLow, nullptr);
    ASSERT_NE(freqHigh, nullptr);
    EXPECT_EQ(utf8(freqLow->getBridge()->getFullName()), "ui.spectrum-freq-low-bridge");
    EXPECT_EQ(utf8(freqHigh->getBridge()->getFullName()), "ui.spectrum-freq-high-bridge");

    auto* client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    auto* monitor = dynamic_cast<CSampleRateMonitor*>(root->findObject("ui.sample-rate-monitor"));
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->getSampleRate(), client->getSampleRate());
    EXPECT_EQ(monitor->getEffectiveSampleRate(), client->getSampleRate());
    auto* control = dynamic_cast<CPluginControl*>(root->findObject("ui.plugin-control"));
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isRegistered());
}

TEST_F(UserInterfaceTest, EachEqualiserGraphHasItsTwoFilterResponses) {
    const char* const names[] = {"ui.eq-graph-1.filter-response", "ui.eq-graph-1.filter-response-alt-summary",
                                 "ui.eq-graph-2.filter-response", "ui.eq-graph-2.filter-response-alt-summary"};
    const struct {
        const char *param, *bridge, *genname;
    } params[] = {{"freq-param", "ui.eq-freq-bridge", "freq"},
                  {"gain-param", "ui.eq-gain-bridge", "gain"},
                  {"bw-param", "ui.eq-bw-bridge", "bw"},
                  {"filter-count-param", "ui.eq-band-count-bridge", ""},
                  {"filter-type-param", "ui.eq-index-bridge", ""}};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto* r = dynamic_cast<CFilterResponse*>(root->findObject(name));
        ASSERT_NE(r, nullptr);
        for (const auto& p : params) {
            auto* u = dynamic_cast<CUIParam*>(r->findChild(CString(p.param)));
            ASSERT_NE(u, nullptr) << p.param;
            ASSERT_NE(u->getBridge(), nullptr) << p.param;
            EXPECT_EQ(utf8(u->getBridge()->getFullName()), p.bridge);
            EXPECT_EQ(utf8(u->getAttrString("genname")), p.genname);
        }
        auto* genArray = dynamic_cast<CAudioFilterGenArray*>(r->findObject(r->getAttrString("gen-array")));
        ASSERT_NE(genArray, nullptr);
        EXPECT_EQ(genArray->getCount(), 2);
        EXPECT_NE(dynamic_cast<CSampleRateMonitor*>(r->findObject(r->getAttrString("sample-rate-monitor"))), nullptr);
        EXPECT_EQ(r->getSplineCount(), 0);
        EXPECT_EQ(r->getListenerCount(), 0);
        EXPECT_EQ(r->getAttrDouble("inactive-timeout"), 0.35);
        // No band until the band count says so ("band-count" starts at 0).
        EXPECT_EQ(r->getItemCount(), 0);
    }
}

// A control surface made from its template holds the layer "group-main" on
// the equaliser's band bridges and ranges, with the filter types of the
// type bridge, and sweeps with type 1 over the groups that have channels.
TEST_F(UserInterfaceTest, AControlSurfaceHoldsTheBandLayer) {
    CObject* view = make(root, "ui:view", "eq", {{"is-root-view", "true"}, {"window", "no-window"}});
    auto* s = dynamic_cast<CControlSurface*>(make(view, "ui:control-surface", "control-surface", {}));
    ASSERT_NE(s, nullptr);
    auto* layer = dynamic_cast<CControlSurfaceLayer*>(s->findChild("group-main"));
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(s->findLayerByName(CString("group-main")), layer->getLayerIndex());
    CLayerData* d = s->getLayer(layer->getLayerIndex());
    ASSERT_NE(d, nullptr);
    const struct {
        int32_t role;
        const char* bridge;  // null: unbound
    } roles[] = {{kRoleCount, "ui.eq-band-count-bridge"},
                 {kRoleX, "ui.eq-freq-bridge"},
                 {kRoleY, "ui.eq-gain-bridge"},
                 {kRoleBw, "ui.eq-bw-bridge"},
                 {kRoleFilterMode, "ui.eq-index-bridge"},
                 {kRoleXY, nullptr},
                 {kRoleDyn, nullptr},
                 {kRoleSel, nullptr},
                 {kRoleHover, nullptr},
                 {kRolePrevFilterMode, nullptr}};
    for (const auto& r : roles) {
        SCOPED_TRACE(layerRoleName(r.role));
        CUIParam* p = d->params[r.role];
        if (!r.bridge) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->getBridge(), nullptr);
        EXPECT_EQ(utf8(p->getBridge()->getFullName()), r.bridge);
    }
    EXPECT_NE(d->params[kRoleReset], nullptr);
    EXPECT_EQ(layer->getCountParam(), d->params[kRoleCount]);
    EXPECT_EQ(d->rangeX.resolve(), root->findObject("ui.min-max-freq"));
    EXPECT_EQ(d->rangeY.resolve(), root->findObject("ui.min-max-gain"));
    EXPECT_EQ(d->rangeYAlt.resolve(), root->findObject("ui.min-max-spectrum"));
    EXPECT_NE(d->rangeX.resolve(), nullptr);
    EXPECT_EQ(d->editable, 1);
    EXPECT_EQ(d->vertical, 1);
    EXPECT_EQ(d->visible, 1);
    EXPECT_EQ(d->templatePoint.color, 1);
    auto* types = dynamic_cast<CValueListAudio*>(root->findObject(d->filterModeList));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->getOwner(), layer);
    EXPECT_EQ(utf8(types->getAttrString("bridge")), "ui.eq-index-bridge");
    EXPECT_EQ(s->sweep.filterType, 1);
    auto* groups = dynamic_cast<CValueListAudio*>(s->sweep.audioGroups.resolve());
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->getOwner(), s);
    EXPECT_EQ(utf8(groups->getAttrString("routing-label-mode")), "active-groups-with-channels");
    EXPECT_EQ(utf8(s->getAttrString("label-units-x")), "^x-descr");
    EXPECT_EQ(utf8(s->getAttrString("label-units-y")), "^y-descr");
}

// A control surface made from its template reads the description's values,
// follows the stored settings and starts its update timer at their frame
// rate; its templates for timers and the popup list exist.
TEST_F(UserInterfaceTest, AControlSurfaceReadsItsSettingsFromTheDescription) {
    CObject* view = make(root, "ui:view", "eq", {{"is-root-view", "true"}, {"window", "no-window"}});
    auto* s = dynamic_cast<CControlSurface*>(make(view, "ui:control-surface", "control-surface", {}));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->autoBandTypes.count(), 3);
    EXPECT_EQ(s->autoBandTypes[1].low, 100);
    EXPECT_EQ(s->autoBandTypes[1].high, 7000);
    EXPECT_EQ(s->autoBandTypes[1].type, 1);
    EXPECT_DOUBLE_EQ(s->maxDistToSegment, 6.0);
    EXPECT_DOUBLE_EQ(s->minDistToSegmentVertex, 11.0);
    EXPECT_DOUBLE_EQ(s->brushSizeHoveredSegment, 2.5);
    EXPECT_TRUE(s->exportX && s->exportY && s->exportBw && s->readoutPositionFixed && s->zoomingEnabled);
    EXPECT_FALSE(s->exportDyn || s->simpleXYMode || s->sliderMode || s->snapAddBandToCurrent);
    // Both stored settings start off.
    EXPECT_FALSE(s->crosshairShown);
    EXPECT_FALSE(s->isColorizedBandsEnabled());
    EXPECT_EQ(s->interfaceClient.resolve(), root->findObject("ui.interface-client"));
    EXPECT_NE(s->interfaceClient.resolve(), nullptr);
    EXPECT_EQ(s->scrollerBaseViewY.resolve(), view);
    EXPECT_EQ(s->getAttrInt("current-graph-point"), -1);
    EXPECT_DOUBLE_EQ(s->getAttrDouble("unhold-time"), 0.2);
    for (const char* attr : {"timer-tag", "interval-timer-tag", "popup-list-tag"}) {
        const CString tag = s->getAttrString(attr);
        EXPECT_TRUE(root->hasTemplate(tag)) << attr << " " << utf8(tag);
    }
    CObject* timer = s->updateTimer.resolve();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->getAttrInt("fps"), 40);
    // Switching the crosshair on in the settings reaches the surface.
    auto* crosshair = dynamic_cast<CSharedAttribute*>(root->findObject("ui.global-data.cs-crosshair"));
    ASSERT_NE(crosshair, nullptr);
    ASSERT_EQ(takeAll(crosshair->setAttribute(CString("cs-crosshair"), CString("true"), true)), "");
    EXPECT_TRUE(s->crosshairShown);
    ASSERT_EQ(takeAll(crosshair->setAttribute(CString("cs-crosshair"), CString("false"), true)), "");
}

// A text view made from its template in the description's base font: the
// height limit of "max-item-count" covers one line more than the items.
TEST_F(UserInterfaceTest, ATextViewLimitsItsHeightByTheLinesOfItsFont) {
    CObject* view = make(root, "ui:view", "texts", {{"is-root-view", "true"}, {"window", "no-window"}});
    auto* v = dynamic_cast<CTextView*>(
        make(view, "ui:textview", "list", {{"title", "AB"}, {"max-item-count", "5"}, {"paragraph-spacing", "3"}}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(utf8(v->fontName), "shared::font.base");
    auto* fonts = dynamic_cast<CFontObject*>(root->findObject("shared::font.base"));
    ASSERT_NE(fonts, nullptr);
    const CFont* regular = fonts->getFont(CFontObject::kRegular);
    ASSERT_NE(regular, nullptr);
    const double scale = v->getVisualScale();
    const double line = regular->ascent * scale * 0.9998 + regular->descent * scale;
    EXPECT_NEAR(v->wrapper->ascent + v->wrapper->descent, line, 1e-9);
    // Six lines and five spacings of 3, in interface units.
    EXPECT_NEAR(v->getAttrDouble("max-text-height"), (6 * line + 5 * 3.0 * scale) / scale, 1e-9);
    EXPECT_NEAR(v->maxTextHeight, 6 * (14.5 * 0.9998 + 3.25) + 15.0, 1e-9);
}

// The preset manager window of the description: both lists and the eleven
// buttons; a right-click on the bank "add" button inserts a bank, the bank
// "delete" button asks first and its "OK" deletes, and a failed file load
// opens the message window.
TEST_F(UserInterfaceTimerTest, ThePresetManagerWindowConfirmsAndReportsThroughPopups) {
    EXPECT_EQ(host.windows.flushPaints(), 1);
    CPresetBankList banks;
    CAudioPresetBank* drums = poolNew<CAudioPresetBank>();
    drums->name = "Drums";
    banks.add(drums);
    CWriteSeqBuffer raw;
    ASSERT_EQ(takeAll(banks.save(raw)), "");
    CByteBuffer data;
    raw.moveTo(data);
    ASSERT_TRUE(appDataLocal()->write("shared-banks", data, nullptr, kPresetListTag));

    auto* opener = dynamic_cast<CView*>(
        make(root->findObject("ui.main-window"), "ui:view", "opener", {{"width", "80"}, {"height", "20"}}));
    ASSERT_NE(opener, nullptr);
    CAttrMap open;
    open.setString("popup-tag", "ui:win-preset-manager");
    ASSERT_EQ(takeAll(opener->runEvent(CString("popup-toggle"), &open)), "");
    loop.advance(0.05);
    auto* m = dynamic_cast<CPresetManager*>(root->findObject("ui.main-window.opener.popup-1"));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->bankList, nullptr);
    ASSERT_NE(m->presetList, nullptr);
    for (CView* b : m->buttons) EXPECT_NE(b, nullptr);
    auto bankRows = [&]() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < m->bankList->wrapper->getParagraphCount(); ++i)
            out.push_back(utf8(m->bankList->wrapper->getParagraph(i).rawText));
        return out;
    };
    EXPECT_EQ(bankRows(), (std::vector<std::string>{"Session Bank", "Factory ROM", "Drums"}));

    CAttrMap release;
    m->bankList->wrapper->setSelectedParagraph(1);
    ASSERT_EQ(takeAll(m->buttons[CPresetManager::kBankAdd]->runEvent(CString("mouse-release-r"), &release)), "");
    loop.advance(0.05);
    EXPECT_EQ(bankRows(), (std::vector<std::string>{"Session Bank", "Factory ROM", "Bank", "Drums"}));
    EXPECT_EQ(m->bankList->wrapper->selectedParagraph, 2);

    CView* remove = m->buttons[CPresetManager::kBankDelete];
    ASSERT_EQ(takeAll(remove->runEvent(CString("mouse-release"), &release)), "");
    loop.advance(0.05);
    CObject* confirm = nullptr;
    for (int32_t i = 0; i < remove->getChildCount() && !confirm; ++i)
        if (remove->getChild(i)->getAttrBool("is-root-view")) confirm = remove->getChild(i);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(utf8(confirm->findObject(".window-title.title")->getAttrString("title")), "Delete bank?");
    EXPECT_EQ(utf8(confirm->findObject(".c.message")->getAttrString("title")),
              "Are you sure you want to delete selected bank?");
    ASSERT_EQ(takeAll(confirm->findObject(".c.buttons.ok")->runEvent(CString("mouse-release"), &release)), "");
    for (int i = 0; i < 4; ++i) loop.advance(0.25);
    EXPECT_EQ(bankRows(), (std::vector<std::string>{"Session Bank", "Factory ROM", "Drums"}));

    CAttrMap missing;
    missing.setString("path", "/nonexistent-folder/");
    missing.setString("filename", "x.cbf");
    ASSERT_EQ(takeAll(m->runEvent(CString("perform-bank-load"), &missing)), "");
    loop.advance(0.05);
    CObject* message = nullptr;
    for (int32_t i = 0; i < m->getChildCount() && !message; ++i)
        if (m->getChild(i)->getAttrBool("is-root-view")) message = m->getChild(i);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(utf8(message->findObject(".window-title.title")->getAttrString("title")), "Bank file load");
    EXPECT_EQ(utf8(message->findObject(".c.message")->getAttrString("title")), "Unsupported file or file read error.");
}

// The static spectrum editor opened by its button: a CSV table and a sound
// file chosen in the (scripted) dialog each fill a slot as one undo step,
// and a load whose progress window is cancelled changes nothing.
class StaticEditorTest : public LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        platform::processSetService(&programs);
    }
    void TearDown() override {
        if (timer) loop.removeTimer(timer);
        platform::processSetService(nullptr);
        LiveEditorTest::TearDown();
    }
    // A 16-bit stereo WAVE file of `frames` frames of a ramp.
    static void writeWave(const std::string& path, uint32_t frames) {
        const auto le = [](uint32_t v, int bytes) {
            std::string out;
            for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
            return out;
        };
        std::string samples;
        for (uint32_t i = 0; i < frames * 2; ++i) samples += le(uint32_t(int16_t((i * 37) % 20000 - 10000)), 2);
        std::ofstream(path, std::ios::binary)
            << "RIFF" << le(36 + uint32_t(samples.size()), 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(2, 2)
            << le(48000, 4) << le(48000 * 4, 4) << le(4, 2) << le(16, 2) << "data" << le(uint32_t(samples.size()), 4)
            << samples;
    }
    // "Load" of `slot` answered with `path` by the dialog.
    std::string load(int32_t slot, const std::string& path) {
        platform::CScriptedProcessService::CAnswer a;
        a.output = path + "\n";
        programs.script("zenity", a);
        programs.script("kdialog", a);
        CAttrMap attrs;
        attrs.setInt("slot-index", slot);
        const std::string e = takeAll(editor->runEvent(CString("load-snapshot"), &attrs));
        for (int i = 0; i < 4; ++i) settle();
        return e;
    }
    size_t dataSize(int32_t slot) {
        const CByteBuffer* item = data->getDataItem(slot, 0);
        return item ? size_t(item->size()) : 0;
    }
    std::string name(int32_t slot) {
        CString t;
        names->getValueText(slot, t);
        return utf8(t);
    }
    size_t steps() { return size_t(client->getUndoHistory().count()); }
    // Opens the editor with its button in the spectrum panel's caption bar.
    void openEditor() {
        EXPECT_EQ(host.windows.flushPaints(), 1);
        settle();
        const char* const button = "ui.main-window.c.spec-container.caption-bar.static-editor";
        CAttrMap at;
        ASSERT_EQ(run(button, "mouse-release", &at), "");
        CObject* b = root->findObject(button);
        ASSERT_NE(b, nullptr);
        for (int32_t i = 0; i < b->getChildCount() && !editor; ++i)
            editor = dynamic_cast<CSpectrumStaticEditor*>(b->getChild(i));
    }
    // The shape `index` named `name` into `slot`, as the drop-down's result does.
    std::string predef(int32_t slot, int32_t index, const char* name) {
        CAttrMap attrs;
        attrs.setInt("button-index", slot);
        attrs.setInt("index", index);
        attrs.setString("text", name);
        const std::string e = takeAll(editor->runEvent(CString("predef-snapshot"), &attrs));
        settle();
        return e;
    }
    // The object at `path` below the row of `slot`.
    CObject* inRow(int32_t slot, const char* path) {
        return editor->findObject(CString((".rows.view" + std::to_string(slot) + path).c_str()));
    }
    // Element `slot` of a static spectrum parameter.
    double slotValue(const char* name, int32_t slot) {
        CAudioParam* p = param((std::string("plugin.modMain.modTESK.specstatic-params.") + name).c_str());
        if (!p) return NAN;
        CAudioParamLock lock(p, nullptr);
        return p->getStorage().getValue(0, slot, 0);
    }
    // At the progress window's first update: its "Cancel", or the editor's
    // "close-window".
    static void onUpdate(void* self) {
        auto* t = static_cast<StaticEditorTest*>(self);
        CObject* bar = t->editor->findChild(CString("progress-bar"));
        if (!bar) return;
        ++t->updates;
        CObject* target = t->closeEditor ? static_cast<CObject*>(t->editor) : bar;
        EXPECT_EQ(takeAll(target->runEvent(CString(t->closeEditor ? "close-window" : "cancel"))), "");
    }
    // Loads `file` into `slot` without the dialog, `onUpdate` due at once.
    std::string loadWithUpdate(int32_t slot, const std::string& folder, const char* file) {
        if (timer) loop.removeTimer(timer);
        EXPECT_EQ(loop.addTimer(0.0, 1000.0, &onUpdate, this, &timer), 0);
        CAttrMap attrs;
        attrs.setInt("slot-index", slot);
        attrs.setString("path", (folder + "/").c_str());
        attrs.setString("filename", file);
        return takeAll(editor->runEvent(CString("perform-spectrum-load"), &attrs));
    }

    platform::CScriptedProcessService programs;
    CSpectrumStaticEditor* editor = nullptr;
    CUIParam* data = nullptr;
    CUIParam* names = nullptr;
    CAudioInterfaceClient* client = nullptr;
    uint64_t timer = 0;
    int updates = 0;
    bool closeEditor = false;
};

TEST_F(StaticEditorTest, LoadsATableAndASoundFileAndACancelledLoadChangesNothing) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(text(editor, "title"), "Static Spectrums Editor");
    EXPECT_TRUE(editor->isUIParamActive());
    data = dynamic_cast<CUIParam*>(editor->findChild(CString("ui-param-specstatic-data")));
    names = dynamic_cast<CUIParam*>(editor->findChild(CString("ui-param-specstatic-name")));
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_TRUE(data && names && client);
    for (int32_t slot = 0; slot < 5; ++slot)
        EXPECT_EQ(text(editor->findObject(CString((".rows.view" + std::to_string(slot)).c_str())), "is-inactive"), "1")
            << slot;

    qeltest::CTempFolder folder("tesk-static-live");
    std::string csv;
    for (int i = 0; i < 20; ++i) csv += std::to_string(i * 1000) + ";-" + std::to_string(i) + "\n";
    std::ofstream(folder.file("Table (1).CSV")) << csv;
    writeWave(folder.file("Voice.WAV"), 20000);
    writeWave(folder.file("Long.wav"), 2000000);

    const struct {
        const char* file;
        int32_t slot;
        const char* named;
        const char* summary;
    } cases[] = {
        {"Table (1).CSV", 1, "Table", "S.Rate: 38000, Blk: 2048, Win: Hann, Type: RT Avg, Time: 0.000 s, Chn: "},
        {"Voice.WAV", 2, "Voice", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const size_t before = steps();
        ASSERT_EQ(load(c.slot, folder.file(c.file)), "");
        EXPECT_GT(dataSize(c.slot), 0u);
        EXPECT_EQ(name(c.slot), c.named);
        EXPECT_EQ(steps(), before + 1);
        CObject* row = editor->findObject(CString((".rows.view" + std::to_string(c.slot)).c_str()));
        EXPECT_EQ(text(row, "is-inactive"), "0");
        const std::string summary = text(row->findObject(CString(".info")), "title");
        if (c.summary) {
            EXPECT_EQ(summary.substr(0, std::string(c.summary).size()), c.summary);
        }
        EXPECT_NE(summary.find("S.Rate: "), std::string::npos) << summary;
        EXPECT_EQ(editor->findChild(CString("progress-bar")), nullptr);
    }
    EXPECT_NE(text(editor->findObject(CString(".rows.view2.info")), "title").find("S.Rate: 48000, Blk: "),
              std::string::npos);

    // The progress window's "Cancel" at its first update.
    const size_t before = steps();
    ASSERT_EQ(loadWithUpdate(3, folder.path(), "Long.wav"), "");
    settle();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(dataSize(3), 0u);
    EXPECT_EQ(name(3), "Unnamed Spectrum");
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(editor->findChild(CString("progress-bar")), nullptr);
    for (int32_t i = 0; i < editor->getChildCount(); ++i)
        EXPECT_FALSE(editor->getChild(i)->getAttrBool("is-root-view")) << utf8(editor->getChild(i)->getName());

    // Closing the editor while a file is analysed: the load ends first, then
    // the window goes.
    closeEditor = true;
    const std::string editorName = utf8(editor->getFullName());
    ASSERT_EQ(loadWithUpdate(4, folder.path(), "Long.wav"), "");
    EXPECT_EQ(updates, 2);
    EXPECT_GT(dataSize(4), 0u);
    EXPECT_EQ(name(4), "Long");
    for (int i = 0; i < 4; ++i) settle();
    EXPECT_EQ(root->findObject(CString(editorName.c_str())), nullptr);
    editor = nullptr;
}

// Each row's colour selector shows the slot's colour and offers the
// spectrum colours; a choice is the slot's colour, as one undo step. It is
// disabled while its slot is empty.
TEST_F(StaticEditorTest, TheColourSelectorOfARowWritesItsSlotsColour) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    const auto chip = [](int32_t index) { return "[IMG=is.button#Color:CustomSpec" + std::to_string(index + 1) + "]"; };
    double initial[5];
    for (int32_t slot = 0; slot < 5; ++slot) initial[slot] = slotValue("color", slot);
    for (int32_t slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        auto* array = dynamic_cast<CControlArray*>(inRow(slot, ".line2.spec-color-selector"));
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->getObjectCount(), 1);
        auto* button = dynamic_cast<CButton*>(array->getObject(0));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isDisabledInChain());
        EXPECT_EQ(text(button, "object-value-title"), "");

        // A shape in the slot: the selector shows the slot's colour.
        ASSERT_EQ(predef(slot, 0, "White Noise (0dB/oct)"), "");
        EXPECT_FALSE(button->isDisabledInChain());
        const int32_t before = int32_t(slotValue("color", slot));
        EXPECT_EQ(text(button, "object-value-title"), chip(before));

        CTextView* list = openList(button);
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->sourceTexts.count(), 14);
        for (int32_t i = 0; i < list->sourceTexts.count(); ++i) EXPECT_EQ(utf8(list->sourceTexts[i]), chip(i)) << i;
        const int32_t chosen = (before + 3 + slot) % 14;
        const size_t steps = this->steps();
        choose(list, chosen);
        EXPECT_EQ(slotValue("color", slot), double(chosen));
        EXPECT_EQ(this->steps(), steps + 1);
        EXPECT_EQ(text(button, "object-value-title"), chip(chosen));
        EXPECT_EQ(openPopup(button), nullptr);
        // The other slots keep their colours.
        for (int32_t other = slot + 1; other < 5; ++other)
            EXPECT_EQ(slotValue("color", other), initial[other]) << other;
    }
}

// Each row's shift slider shows the slot's shift text as a level from -42
// to 42 dB: a text changed elsewhere moves it, a drag writes the level back
// as text in one undo step, a double click puts the default back.
TEST_F(StaticEditorTest, TheShiftSliderOfARowEditsTheSlotsShiftText) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    auto* bridge = dynamic_cast<CParamBridge*>(root->findObject("ui.specstatic-shift-bridge"));
    ASSERT_TRUE(client && bridge);
    auto* window = dynamic_cast<CView*>(editor);
    ASSERT_EQ(takeAll(window->processViewAreaUpdates()), "");
    const auto shift = [&](int32_t slot) {
        CString t;
        bridge->formatValueText(0, slot, 0, t, 0);
        return utf8(t);
    };
    for (int32_t slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        auto* slider = dynamic_cast<CSimpleSlider*>(inRow(slot, ".line2.shift"));
        ASSERT_NE(slider, nullptr);
        ASSERT_NE(slider->area, nullptr);
        EXPECT_TRUE(slider->isDisabledInChain());
        ASSERT_EQ(predef(slot, 1, "Pink Noise (-3dB/oct)"), "");
        EXPECT_FALSE(slider->isDisabledInChain());

        // Texts set elsewhere: a number is the level, anything else 0.
        const std::pair<const char*, double> texts[] = {{"21", 0.75}, {"-42", 0.0}, {"abc", 0.5}, {"-10.5", 0.375}};
        for (const auto& [t, position] : texts) {
            bridge->setValueText(0, slot, 0, CString(t));
            settle();
            EXPECT_DOUBLE_EQ(slider->value, position) << t;
        }

        // A drag to the right from the handle: a higher level, one step,
        // and the slider stands where the text says.
        ASSERT_EQ(takeAll(window->processViewAreaUpdates()), "");
        slider->prepareDraw();
        const CSimpleSlider::CPoint start = slider->handlePos;
        // The pointer `dx` pixels right of `from`.
        const auto at = [&](CSimpleSlider::CPoint from, double dx) {
            CInputState* input = slider->getInputState();
            input->x = input->lastX = from.x + dx;
            input->y = input->lastY = from.y;
            CAttrMap a;
            a.setDouble("x", from.x + dx - slider->area->totalRect.x);
            a.setDouble("y", from.y - slider->area->totalRect.y);
            return a;
        };
        const size_t steps = this->steps();
        CAttrMap press = at(start, 0.0);
        ASSERT_EQ(takeAll(slider->runEvent(CString("mouse-press"), &press)), "");
        for (double dx : {10.0, 20.0, 30.0}) {
            CAttrMap move = at(start, dx);
            move.setText("is-button-l", "true");
            ASSERT_EQ(takeAll(slider->runEvent(CString("mouse-move"), &move)), "");
            settle();
        }
        CAttrMap release = at(start, 30.0);
        ASSERT_EQ(takeAll(slider->runEvent(CString("mouse-release"), &release)), "");
        settle();
        const double level = std::stod(shift(slot));
        EXPECT_GT(level, -10.5);
        EXPECT_LE(level, 42.0);
        EXPECT_EQ(this->steps(), steps + 1);
        EXPECT_NEAR(slider->value, (level + 42.0) / 84.0, 1e-9);

        // Undo: the text and the slider go back.
        ASSERT_EQ(click(std::string("ui.main-window.c.title-bar.history.button-undo")), "");
        EXPECT_EQ(shift(slot), "-10.5");
        EXPECT_DOUBLE_EQ(slider->value, 0.375);

        // A double click on the handle: the default text.
        slider->prepareDraw();
        CAttrMap twice = at(slider->handlePos, 0.0);
        twice.setText("is-double-click", "true");
        ASSERT_EQ(takeAll(slider->runEvent(CString("mouse-press"), &twice)), "");
        settle();
        EXPECT_EQ(shift(slot), "0");
        EXPECT_DOUBLE_EQ(slider->value, 0.5);
        for (int32_t other = slot + 1; other < 5; ++other) EXPECT_EQ(shift(other), "0") << other;
    }
}

// The visibility box and the 'Apply To' and 'Reference' marks of each row:
// a click toggles the slot's element of their parameter as one undo step; a
// change made elsewhere shows on the box.
TEST_F(StaticEditorTest, TheMarksAndTheVisibilityBoxOfARowToggleTheirSlotsElement) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_NE(client, nullptr);
    const struct {
        const char* box;
        const char* param;
    } boxes[] = {{".line.enable", "enable"}, {".line2.apply-to", "source"}, {".line2.reference", "target"}};
    for (const auto& b : boxes) {
        auto* bridge = dynamic_cast<CParamBridge*>(
            root->findObject((std::string("ui.specstatic-") + b.param + "-bridge").c_str()));
        ASSERT_NE(bridge, nullptr) << b.param;
        for (int32_t slot = 0; slot < 5; ++slot) {
            SCOPED_TRACE(std::string(b.box) + " " + std::to_string(slot));
            auto* box = dynamic_cast<CButton*>(inRow(slot, b.box));
            ASSERT_NE(box, nullptr);
            double others[5];
            for (int32_t i = 0; i < 5; ++i) others[i] = slotValue(b.param, i);
            for (int click = 0; click < 2; ++click) {
                const double before = slotValue(b.param, slot);
                EXPECT_EQ(box->isActive, before >= 0.5);
                const size_t steps = this->steps();
                CAttrMap at;
                at.setDouble(CString("x"), 2.0);
                at.setDouble(CString("y"), 2.0);
                ASSERT_EQ(takeAll(box->runEvent(CString("mouse-press"), &at)), "");
                ASSERT_EQ(takeAll(box->runEvent(CString("mouse-release"), &at)), "");
                settle();
                EXPECT_EQ(slotValue(b.param, slot), 1.0 - before);
                EXPECT_EQ(box->isActive, before < 0.5);
                EXPECT_EQ(this->steps(), steps + 1);
            }
            for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(slotValue(b.param, i), others[i]) << i;

            // Set elsewhere: the box follows.
            for (double v : {1.0, 0.0}) {
                bridge->setValues(0, slot, &v, 1);
                settle();
                EXPECT_EQ(box->isActive, v >= 0.5) << v;
            }
        }
    }
}

// The "Predef" drop-down of each row lists the eight shapes; a choice stores
// that shape in the row's slot under the shape's name as one undo step, shows
// the slot and fills the row's summary.
TEST_F(StaticEditorTest, ThePredefDropDownStoresTheChosenShapeUnderItsName) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    data = dynamic_cast<CUIParam*>(editor->findChild(CString("ui-param-specstatic-data")));
    names = dynamic_cast<CUIParam*>(editor->findChild(CString("ui-param-specstatic-name")));
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_TRUE(data && names && client);
    const char* const shapes[] = {"White Noise (0dB/oct)",
                                  "Pink Noise (-3dB/oct)",
                                  "Brown Noise (-6dB/oct)",
                                  "Beige Noise (-4.5dB/oct)",
                                  "A-weighting",
                                  "B-weighting",
                                  "C-weighting",
                                  "Combined (-4.5dB/oct)"};
    std::vector<std::vector<uint8_t>> stored;
    for (int32_t slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        auto* button = dynamic_cast<CButton*>(inRow(slot, ".line.predef"));
        ASSERT_NE(button, nullptr);
        CTextView* list = openList(button);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->sourceTexts.count(), 8);
        for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(utf8(list->sourceTexts[i]), shapes[i]) << i;

        const int32_t shape = (slot * 3 + 1) % 8;
        const size_t before = steps();
        choose(list, shape);
        EXPECT_EQ(openPopup(button), nullptr);
        ASSERT_GT(dataSize(slot), 0u);
        EXPECT_EQ(name(slot), shapes[shape]);
        EXPECT_EQ(slotValue("enable", slot), 1.0);
        ASSERT_EQ(steps(), before + 1);
        EXPECT_EQ(utf8(client->getUndoHistory()[int32_t(before)]), "Static spectrum predef");
        EXPECT_EQ(text(inRow(slot, ""), "is-inactive"), "0");
        EXPECT_EQ(text(inRow(slot, ".info"), "title").rfind("S.Rate: ", 0), 0u);
        const CByteBuffer* item = data->getDataItem(slot, 0);
        stored.emplace_back(item->data(), item->data() + item->size());
        // Slots not chosen yet stay empty.
        for (int32_t other = slot + 1; other < 5; ++other) EXPECT_EQ(dataSize(other), 0u) << other;
    }
    // Each slot holds its own shape.
    for (size_t a = 0; a < stored.size(); ++a)
        for (size_t b = a + 1; b < stored.size(); ++b) EXPECT_NE(stored[a], stored[b]) << a << " " << b;
}

// The name field of each row: the slot's element of the names, disabled
// while the row is, and a typed name goes to that slot alone.
TEST_F(StaticEditorTest, TheNameFieldOfARowEditsItsSlotsName) {
    openEditor();
    ASSERT_NE(editor, nullptr);
    names = dynamic_cast<CUIParam*>(editor->findChild(CString("ui-param-specstatic-name")));
    client = dynamic_cast<CAudioInterfaceClient*>(root->findObject("ui.interface-client"));
    ASSERT_TRUE(names && client);
    for (int32_t slot = 0; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        auto* field = dynamic_cast<CReadOutAlt*>(inRow(slot, ".line.name.field"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getAttrInt(CString("element")), slot);
        EXPECT_TRUE(field->isDisabledInChain());
        ASSERT_EQ(predef(slot, 0, "White Noise (0dB/oct)"), "");
        EXPECT_FALSE(field->isDisabledInChain());
        EXPECT_EQ(text(field, "title"), "White Noise (0dB/oct)");

        const size_t before = steps();
        const std::string typed = "Mix " + std::to_string(slot);
        ASSERT_EQ(takeAll(field->setText(CString(typed.c_str()))), "");
        field->commitText();
        settle();
        EXPECT_EQ(name(slot), typed);
        EXPECT_EQ(steps(), before + 1);
        for (int32_t other = 0; other < slot; ++other) EXPECT_EQ(name(other), "Mix " + std::to_string(other));
    }
}

// The colour editor opened by its button on a live default instance: the
// picker edits one palette colour, which the palette stores in its parameter.
class ColorEditorTest : public LiveEditorTest {
protected:
    void SetUp() override {
        LiveEditorTest::SetUp();
        if (HasFatalFailure()) return;
        settle();
        button = make(root->findObject("ui.main-window"), "ui:uicolor-editor-button", "colors", {});
        ASSERT_NE(button, nullptr);
        CAttrMap release;
        ASSERT_EQ(takeAll(button->runEvent(CString("mouse-release"), &release)), "");
        settle();
        editor = root->findObject("ui.main-window.colors.popup-1");
        ASSERT_NE(editor, nullptr);
        picker = dynamic_cast<CColorPicker*>(editor->findObject(".c.color-picker"));
        ASSERT_NE(picker, nullptr);
        list = dynamic_cast<CValueList*>(root->findObject("ui.palette.color-list"));
        ASSERT_NE(list, nullptr);
        initial = stored();
    }
    // The palette goes back to its value before the test: the settings
    // store shares it with the next test's instance.
    void TearDown() override {
        if (palette() && !initial.empty()) {
            CByteBuffer bytes(static_cast<int32_t>(initial.size()));
            std::copy(initial.begin(), initial.end(), bytes.data());
            palette()->getPaletteParam()->setDataItem(0, 0, bytes);
            settle();
        }
        LiveEditorTest::TearDown();
    }

    // Selects the list item at `index` as a click on the list does.
    std::string selectIndex(int32_t index) {
        CTextView* view = picker->colorListObject.resolve();
        if (!view || !view->wrapper) return "no list view";
        view->wrapper->setSelectedParagraph(index);
        const std::string e = takeAll(view->sendEvent(CString("selected-paragraph-changed"), false));
        settle();
        return e;
    }
    // Selects the colour's item.
    std::string select(const char* name) {
        const std::string end = std::string(";") + name;
        for (int32_t i = 0; i < list->getItemCount(); ++i) {
            const std::string t = utf8(list->getTexts()[i]);
            if (t.size() > end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0) return selectIndex(i);
        }
        return std::string("no item for ") + name;
    }
    CDynamicColor* color(const char* name) const {
        return dynamic_cast<CDynamicColor*>(root->findObject((std::string("ui.palette.") + name).c_str()));
    }
    // A pointer event at (x, y) layout units from the top left of `view`.
    std::string pointer(const char* event, CView* view, double x, double y) {
        if (!view || !view->area || !picker->area) return "no area";
        CAttrMap a;
        a.setDouble("x", view->area->totalRect.x - picker->area->totalRect.x + x);
        a.setDouble("y", view->area->totalRect.y - picker->area->totalRect.y + y);
        return takeAll(picker->runEvent(CString(event), &a));
    }
    // One tick of the picker's timer, then the messages delivered.
    std::string tick() {
        CAttrMap none;
        const std::string e = takeAll(picker->runEvent(CString("update-timer"), &none));
        settle();
        return e;
    }
    // Moves a slider as its control does.
    std::string slide(CUIParam* param, double v) {
        if (!param) return "no parameter";
        std::string e = takeAll(param->setAttrDouble(CString("shared-attribute-value"), v, true));
        e += takeAll(param->sendEvent(CString("value-changed"), false));
        return e;
    }
    // The palette value as its parameter holds it.
    std::vector<uint8_t> stored() const {
        const CByteBuffer* b = palette()->getPaletteParam()->getDataItem(0, 0);
        return b ? std::vector<uint8_t>(b->data(), b->data() + b->size()) : std::vector<uint8_t>();
    }
    CDynamicPalette* palette() const { return dynamic_cast<CDynamicPalette*>(root->findObject("ui.palette")); }
    // How often the colour's table was rebuilt.
    int32_t rebuilds(const char* name) const {
        CDynamicColorData* d = palette()->findColorData(CString(name));
        return d && d->getTable(0) ? d->getTable(0)->version : -1;
    }
    // A selector's place inside its picture, in layout units.
    static double left(CView* selector) { return selector->area->value(kAreaOuterLeft); }
    static double top(CView* selector) { return selector->area->value(kAreaOuterTop); }

    CObject* button = nullptr;
    CObject* editor = nullptr;
    CColorPicker* picker = nullptr;
    CValueList* list = nullptr;
    std::vector<uint8_t> initial;
};

TEST_F(ColorEditorTest, TheSettingsButtonOpensTheEditorWithThePickerBound) {
    EXPECT_EQ(utf8(button->getAttrString("hint")), "Open [B]UI Color Editor[/B] window.");
    EXPECT_EQ(utf8(editor->getAttrString("title")), "UI Color Editor");
    EXPECT_NE(dynamic_cast<CPresetManager*>(editor), nullptr);
    EXPECT_EQ(utf8(editor->findObject(".c.presets.title")->getAttrString("title")), "UI Color Presets");
    EXPECT_EQ(utf8(editor->getAttrString("store-name")), "uicolor-presets-user");
    EXPECT_EQ(utf8(editor->getAttrString("store-name-read-only")), "uicolor-presets");

    const std::pair<const char*, CObject*> refs[] = {
        {"brightness-slider.slider.ui-param", picker->brightnessParam.resolve()},
        {"contrast-slider.slider.ui-param", picker->contrastParam.resolve()},
        {"opacity-slider.slider.ui-param", picker->opacityParam.resolve()},
        {"tone-editor.editbox.readout", picker->colorReadout.resolve()},
        {"enabled-checkbox.checkbox.button", picker->enabledCheckbox.resolve()},
        {"brightness-slider", picker->editGroupBrightness.resolve()},
        {"contrast-slider", picker->editGroupContrast.resolve()},
        {"enabled-checkbox", picker->editGroupEnabled.resolve()},
        {"opacity-slider", picker->editGroupOpacity.resolve()},
        {"tone-editor", picker->editGroupTone.resolve()},
    };
    for (const auto& [path, target] : refs) {
        SCOPED_TRACE(path);
        EXPECT_NE(target, nullptr);
        EXPECT_EQ(target, picker->findObject((std::string(".color-editor.color-frame.") + path).c_str()));
    }
    EXPECT_NE(picker->colorFill.resolve(), nullptr);
    EXPECT_EQ(picker->colorList.resolve(), list);
    EXPECT_NE(picker->colorListObject.resolve(), nullptr);
    EXPECT_NE(picker->grad.resolve(), nullptr);
    EXPECT_NE(picker->gradSelector.resolve(), nullptr);
    EXPECT_NE(picker->spec.resolve(), nullptr);
    EXPECT_NE(picker->specSelector.resolve(), nullptr);
    ASSERT_NE(picker->updateTimer.resolve(), nullptr);
    EXPECT_DOUBLE_EQ(picker->updateTimer.resolve()->getAttrDouble(CString("interval")), 0.065);
    // The sliders are horizontal, local values 0..1.
    for (const char* slider : {"brightness-slider", "contrast-slider", "opacity-slider"}) {
        auto* controller = dynamic_cast<CUIParamController*>(picker->findObject(
            (std::string(".color-editor.color-frame.") + slider + ".slider.ui-param-controller").c_str()));
        ASSERT_NE(controller, nullptr) << slider;
        EXPECT_FALSE(controller->isVertical()) << slider;
    }
    EXPECT_TRUE(picker->contrastParam.resolve()->getAttrBool(CString("is-simple-attr")));
    EXPECT_DOUBLE_EQ(picker->opacityParam.resolve()->getAttrDouble(CString("simple-def-value")), 1.0);
    // The list's item 1 (the first colour under its group title) is loaded.
    const std::string item = utf8(list->getTexts()[1]);
    const CDynamicColor* first = picker->editedColor.resolve();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(item.substr(item.find(';') + 1), utf8(first->getName()));
}

TEST_F(ColorEditorTest, ADragOnTheSquareWritesTheToneOnceAtTheNextTick) {
    ASSERT_EQ(select("PanelBorder"), "");
    CDynamicColor* border = color("PanelBorder");
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(utf8(picker->colorReadout.resolve()->getAttrString(CString("title"))), "232528");
    // Selecting writes nothing back.
    const std::vector<uint8_t> before = stored();
    const int32_t built = rebuilds("PanelBorder");
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(rebuilds("PanelBorder"), built);

    CView* grad = picker->grad.resolve();
    CView* selector = picker->gradSelector.resolve();
    ASSERT_EQ(pointer("mouse-press", grad, 128, 128), "");
    EXPECT_TRUE(picker->isDraggingGrad);
    // Outside the square the position is clamped to its edges.
    const struct {
        double x, y;
        double saturation, value;
        double left, top;
    } moves[] = {
        {64, -40, 0.25, 1.0, 49, -15},
        {64, 300, 0.25, 0.0, 49, 241},
        {-40, 64, 0.0, 0.75, -15, 49},
        {300, 64, 1.0, 0.75, 241, 49},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
        ASSERT_EQ(pointer("mouse-move", grad, m.x, m.y), "");
        settle();
        EXPECT_DOUBLE_EQ(picker->saturation, m.saturation);
        EXPECT_DOUBLE_EQ(picker->value, m.value);
        EXPECT_DOUBLE_EQ(left(selector), m.left);
        EXPECT_DOUBLE_EQ(top(selector), m.top);
    }
    ASSERT_EQ(pointer("mouse-release", grad, 300, 64), "");
    EXPECT_FALSE(picker->isDraggingGrad);
    // Nothing reached the colour yet: the moves only set the pending flag.
    EXPECT_EQ(utf8(border->getAttrString(CString("tone"))), "232528");
    EXPECT_TRUE(picker->isToneChanged);

    // Hue of "232528", saturation 1, value 0.75: the tick writes it once,
    // and the palette stores it.
    ASSERT_EQ(tick(), "");
    const std::string tone = utf8(border->getAttrString(CString("tone")));
    EXPECT_EQ(tone, utf8(picker->colorReadout.resolve()->getAttrString(CString("title"))));
    EXPECT_NE(tone, "232528");
    EXPECT_EQ(tone.substr(0, 2), "00") << "the hue of 232528 is blue-green";
    EXPECT_EQ(rebuilds("PanelBorder"), built + 1);
    const std::vector<uint8_t> after = stored();
    EXPECT_NE(after, before);
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(rebuilds("PanelBorder"), built + 1);
    EXPECT_EQ(stored(), after);

    // A press outside both pictures starts no drag.
    ASSERT_EQ(pointer("mouse-press", grad, -60, -60), "");
    EXPECT_FALSE(picker->isDraggingGrad);
    EXPECT_FALSE(picker->isDraggingSpec);
}

TEST_F(ColorEditorTest, HueBarEndsAreRedAndToneTextFollowsHueSaturationAndValue) {
    ASSERT_EQ(select("PanelBorder"), "");
    CView* spec = picker->spec.resolve();
    CColorFill* fill = picker->colorFill.resolve();
    ASSERT_NE(fill, nullptr);
    const struct {
        double y;
        double top;  // of the bar's selector
        int rgb[3];  // of the fill
    } bar[] = {{-30, -256, {255, 0, 0}}, {0, -256, {255, 0, 0}}, {128, -128, {0, 255, 255}}, {400, 0, {255, 0, 0}}};
    for (const auto& b : bar) {
        SCOPED_TRACE(b.y);
        ASSERT_EQ(pointer("mouse-press", spec, 16, 100), "");
        EXPECT_TRUE(picker->isDraggingSpec);
        ASSERT_EQ(pointer("mouse-move", spec, 16, b.y), "");
        ASSERT_EQ(pointer("mouse-release", spec, 16, b.y), "");
        settle();
        EXPECT_DOUBLE_EQ(top(picker->specSelector.resolve()), b.top);
        ASSERT_NE(fill->fillColor.entries, nullptr);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(fill->fillColor.entries[255 * 4 + c], b.rgb[c]) << c;
    }

    // The tone text of bar height (layout units), saturation and value.
    const struct {
        double barY, saturation, value;
        const char* text;
    } tones[] = {{256, 1, 1, "ff0000"}, {0, 1, 1, "ff0000"},   {128, 1, 1, "00ffff"},   {256, 0, 1, "ffffff"},
                 {100, 0, 1, "ffffff"}, {256, 1, 0, "000000"}, {100, 0.3, 0, "000000"}, {128, 0.5, 1, "80ffff"}};
    for (const auto& t : tones) {
        SCOPED_TRACE(t.text);
        picker->setHueFromPos(t.barY);
        picker->setGradFromPos(t.saturation * 256, (1 - t.value) * 256);
        picker->isToneChanged = true;
        ASSERT_EQ(takeAll(picker->writeToneText()), "");
        EXPECT_FALSE(picker->isToneChanged);
        EXPECT_EQ(utf8(picker->colorReadout.resolve()->getAttrString(CString("title"))), t.text);
    }
}

TEST_F(ColorEditorTest, TheColoursFeaturesChooseThePicturesAndRows) {
    const struct {
        const char* name;
        int pictures;                                      // opacity of the square and the bar
        int brightness, contrast, enabled, opacity, tone;  // row opacities
        int brightnessHidden, enabledHidden;
    } cases[] = {
        {"UnderlaySliderOpacity", 0, 0, 0, 0, 1, 0, 0, 1},
        {"FlatPanels", 0, 1, 0, 1, 0, 0, 1, 0},
        {"PanelBorder", 1, 0, 1, 0, 0, 1, 0, 1},
        {"Selection", 1, 1, 1, 1, 1, 1, 0, 1},
    };
    const auto attr = [](CObject* o, const char* name) { return o ? o->getAttrInt(CString(name)) : -1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(select(c.name), "");
        EXPECT_EQ(picker->editedColor.resolve(), color(c.name));
        EXPECT_EQ(attr(picker->grad.resolve(), "opacity"), c.pictures);
        EXPECT_EQ(attr(picker->spec.resolve(), "opacity"), c.pictures);
        EXPECT_EQ(attr(picker->gradSelector.resolve(), "is-hidden"), 1 - c.pictures);
        EXPECT_EQ(attr(picker->specSelector.resolve(), "is-hidden"), 1 - c.pictures);
        EXPECT_EQ(attr(picker->editGroupBrightness.resolve(), "opacity"), c.brightness);
        EXPECT_EQ(attr(picker->editGroupContrast.resolve(), "opacity"), c.contrast);
        EXPECT_EQ(attr(picker->editGroupEnabled.resolve(), "opacity"), c.enabled);
        EXPECT_EQ(attr(picker->editGroupOpacity.resolve(), "opacity"), c.opacity);
        EXPECT_EQ(attr(picker->editGroupTone.resolve(), "opacity"), c.tone);
        EXPECT_EQ(attr(picker->editGroupBrightness.resolve(), "is-hidden"), c.brightnessHidden);
        EXPECT_EQ(attr(picker->editGroupEnabled.resolve(), "is-hidden"), c.enabledHidden);
    }
    // Without the tone feature a press on the square does nothing.
    ASSERT_EQ(select("UnderlaySliderOpacity"), "");
    ASSERT_EQ(pointer("mouse-press", picker->grad.resolve(), 100, 100), "");
    EXPECT_FALSE(picker->isDraggingGrad);
    EXPECT_FALSE(picker->isToneChanged);
}

TEST_F(ColorEditorTest, AnOnOffColourShowsItsStateAndWritesItsLimits) {
    CDynamicColor* flat = color("FlatPanels");
    ASSERT_NE(flat, nullptr);
    ASSERT_EQ(select("FlatPanels"), "");
    CButton* box = picker->enabledCheckbox.resolve();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isActive);
    EXPECT_TRUE(box->getOwner()->getAttrBool(CString("checked")));
    const std::vector<uint8_t> before = stored();
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(stored(), before) << "selecting wrote the colour back";
    EXPECT_DOUBLE_EQ(flat->getAttrDouble(CString("brightness")), 60.0);

    // The checkbox toggles through its command; each tick writes one limit.
    const struct {
        bool active;
        double brightness;
    } clicks[] = {{false, -5.0}, {true, 60.0}};
    int32_t n = rebuilds("FlatPanels");
    for (const auto& c : clicks) {
        CAttrMap release;
        ASSERT_EQ(takeAll(box->runEvent(CString("mouse-release"), &release)), "");
        EXPECT_EQ(box->isActive, c.active);
        EXPECT_TRUE(picker->isEnabledChanged);
        EXPECT_DOUBLE_EQ(flat->getAttrDouble(CString("brightness")), c.active ? -5.0 : 60.0) << "before the tick";
        ASSERT_EQ(tick(), "");
        EXPECT_DOUBLE_EQ(flat->getAttrDouble(CString("brightness")), c.brightness);
        EXPECT_EQ(rebuilds("FlatPanels"), ++n);
    }
}

TEST_F(ColorEditorTest, TypedToneTextIsWrittenAtOnceAndLiterally) {
    CDynamicColor* border = color("PanelBorder");
    ASSERT_EQ(select("PanelBorder"), "");
    CReadOut* readout = picker->colorReadout.resolve();
    ASSERT_NE(readout, nullptr);
    const auto type = [&](const char* text) {
        std::string e = takeAll(readout->setAttributeLiteral(CString("title"), CString(text), true));
        return e + takeAll(readout->sendEvent(CString("text-changed"), false));
    };
    ASSERT_EQ(type("3971b8"), "");
    EXPECT_EQ(utf8(border->getAttrString(CString("tone"))), "3971b8");
    // Braces are text, never an expression: the text names no colour, so
    // the tone does not become the one the expression would give.
    const std::string other = utf8(color("Selection")->getAttrString(CString("tone")));
    ASSERT_EQ(type("{*/ui.palette.Selection tone}"), "");
    EXPECT_NE(utf8(border->getAttrString(CString("tone"))), other);

    // A colour without the tone feature keeps its tone.
    CDynamicColor* underlay = color("UnderlaySliderOpacity");
    ASSERT_EQ(select("UnderlaySliderOpacity"), "");
    const std::string tone = utf8(underlay->getAttrString(CString("tone")));
    ASSERT_EQ(type("3971b8"), "");
    EXPECT_EQ(utf8(underlay->getAttrString(CString("tone"))), tone);
}

TEST_F(ColorEditorTest, ASelectionWithoutAColourChangesNothing) {
    ASSERT_EQ(select("PanelBorder"), "");
    const std::string text = utf8(picker->colorReadout.resolve()->getAttrString(CString("title")));
    int32_t title = -1;
    for (int32_t i = 0; i < list->getItemCount() && title < 0; ++i)
        if (utf8(list->getTexts()[i]).find(';') == std::string::npos) title = i;
    ASSERT_GE(title, 0);
    for (int32_t index : {-1, title, list->getItemCount()}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(selectIndex(index), "");
        EXPECT_EQ(picker->editedColor.resolve(), color("PanelBorder"));
        EXPECT_EQ(utf8(picker->colorReadout.resolve()->getAttrString(CString("title"))), text);
    }
}

TEST_F(ColorEditorTest, SliderMovesWithinATickWriteEachFeatureOnce) {
    CDynamicColor* selection = color("Selection");
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(select("Selection"), "");
    const int32_t before = rebuilds("Selection");
    CUIParam* contrast = picker->contrastParam.resolve();
    CUIParam* opacity = picker->opacityParam.resolve();
    CUIParam* brightness = picker->brightnessParam.resolve();
    for (double v : {0.2, 0.3, 0.4}) ASSERT_EQ(slide(contrast, v), "");
    for (double v : {0.9, 0.8}) ASSERT_EQ(slide(opacity, v), "");
    for (double v : {0.6, 0.75}) ASSERT_EQ(slide(brightness, v), "");
    EXPECT_EQ(rebuilds("Selection"), before);
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(rebuilds("Selection"), before + 3);
    EXPECT_NEAR(selection->getAttrDouble(CString("contrast")), 0.6, 1e-9);
    EXPECT_NEAR(selection->getAttrDouble(CString("opacity")), 0.8, 1e-9);
    // -25 + 0.75 x 50 = 12.5, rounded half away from zero.
    EXPECT_DOUBLE_EQ(selection->getAttrDouble(CString("brightness")), 13.0);
    ASSERT_EQ(tick(), "");
    EXPECT_EQ(rebuilds("Selection"), before + 3);
}

TEST_F(ColorEditorTest, APaletteChangeFromOutsideReloadsTheColour) {
    CDynamicColor* border = color("PanelBorder");
    ASSERT_EQ(select("PanelBorder"), "");
    std::vector<uint8_t> before = stored();
    ASSERT_FALSE(before.empty());
    CReadOut* readout = picker->colorReadout.resolve();
    ASSERT_EQ(takeAll(readout->setAttributeLiteral(CString("title"), CString("3971b8"), true)), "");
    ASSERT_EQ(takeAll(readout->sendEvent(CString("text-changed"), false)), "");
    settle();
    ASSERT_EQ(utf8(border->getAttrString(CString("tone"))), "3971b8");
    ASSERT_NE(stored(), before);
    // The earlier palette comes back through the parameter, as a preset or
    // another instance brings it.
    CByteBuffer bytes(static_cast<int32_t>(before.size()));
    std::copy(before.begin(), before.end(), bytes.data());
    palette()->getPaletteParam()->setDataItem(0, 0, bytes);
    settle();
    EXPECT_EQ(utf8(border->getAttrString(CString("tone"))), "232528");
    EXPECT_EQ(utf8(readout->getAttrString(CString("title"))), "232528");
}

TEST_F(ColorEditorTest, EqualBrightnessLimitsPutTheSliderAtZero) {
    // A colour without brightness limits (both read 0), listed last.
    CObject* palette = root->findObject("ui.palette");
    ASSERT_NE(make(palette, "ui:dynamic-color", "Probe",
                   {{"palette", "ui.palette"},
                    {"editable-features", "tb"},
                    {"tone", "102030"},
                    {"brightness", "7"},
                    {"gradient-size", "1"}}),
              nullptr);
    CStringArray items = list->getTexts();
    items.add(CString("Probe;Probe"));
    ASSERT_EQ(takeAll(list->setItems(items)), "");
    settle();
    ASSERT_EQ(selectIndex(items.count() - 1), "");
    ASSERT_EQ(picker->editedColor.resolve(), color("Probe"));
    EXPECT_EQ(picker->brightnessParam.resolve()->getAttrDouble(CString("shared-attribute-value")), 0.0);
    EXPECT_FALSE(picker->isBrightnessChanged);
}

TEST_F(ColorEditorTest, SelectingAColourWritesNothingBack) {
    // Values the controls cannot show exactly: a brightness beyond the
    // limits, an on/off colour between its two states.
    const struct {
        const char* name;
        const char* attr;
        double value;
    } cases[] = {
        {"Selection", "brightness", 40.0}, {"PanelBorder", "contrast", 0.3}, {"LargerPanelBorder", "brightness", 20.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDynamicColor* target = color(c.name);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(takeAll(target->setAttrDouble(CString(c.attr), c.value, true)), "");
        settle();
        const std::vector<uint8_t> before = stored();
        const int32_t built = rebuilds(c.name);
        ASSERT_EQ(select(c.name), "");
        ASSERT_EQ(tick(), "");
        EXPECT_DOUBLE_EQ(target->getAttrDouble(CString(c.attr)), c.value);
        EXPECT_EQ(rebuilds(c.name), built);
        EXPECT_EQ(stored(), before);
    }
}

// The colour presets list the shipped schemes, read-only, before the
// user's. A shipped scheme cannot be deleted; a scheme added and then
// deleted through "Delete" and its "OK" changes only the user's list; the
// shipped list stays as it was when the store reads its files again, as the
// next session does; the title bar's selector lists both.
TEST_F(ColorEditorTest, ThePresetButtonsChangeOnlyTheUsersSchemes) {
    auto* m = dynamic_cast<CPresetManager*>(editor);
    ASSERT_NE(m, nullptr);
    auto item = [](const char* name, bool reread) {
        CByteBuffer data;
        appDataGlobal()->read(CString(name), data, kPresetListTag, reread);
        return std::vector<uint8_t>(data.data(), data.data() + data.size());
    };
    auto firstList = [&item](const char* name) {
        const std::vector<uint8_t> bytes = item(name, true);
        CByteBuffer data(static_cast<int32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), data.data());
        CAutoPtr<CAudioPresetBank> bank;
        EXPECT_EQ(takeAll(presetListLoadFirst(data, bank)), "");
        Lines names;
        if (bank)
            for (const CAudioPreset* p : bank->presets) names.push_back(utf8(presetShortName(p->name)));
        return names;
    };
    auto rows = [m]() {
        Lines out;
        for (int32_t i = 0; i < m->presetList->wrapper->getParagraphCount(); ++i)
            out.push_back(utf8(m->presetList->wrapper->getParagraph(i).rawText));
        return out;
    };
    auto selectRow = [&](int32_t row) {
        m->presetList->wrapper->setSelectedParagraph(row);
        EXPECT_EQ(takeAll(m->presetList->sendEvent(CString("selected-paragraph-changed"), false)), "");
        settle();
    };
    auto selectorTexts = [this]() {
        auto* selector =
            dynamic_cast<CQuickPresetSelector*>(root->findObject("ui.main-window.c.title-bar.color-scheme"));
        CStringArray texts;
        if (selector) selector->fillItemTexts(0, texts);
        return lines(texts);
    };
    const std::vector<uint8_t> shipped = item("uicolor-presets", false);
    const Lines schemes = firstList("uicolor-presets");
    ASSERT_EQ(schemes.size(), 15u);
    EXPECT_EQ(rows(), schemes);
    EXPECT_EQ(selectorTexts(), schemes);

    // A shipped scheme: no "Delete", and its event changes nothing.
    selectRow(3);
    EXPECT_TRUE(m->buttons[CPresetManager::kPresetDelete]->isDisabled);
    EXPECT_TRUE(m->buttons[CPresetManager::kPresetReplace]->isDisabled);
    EXPECT_FALSE(m->buttons[CPresetManager::kPresetActivate]->isDisabled);
    ASSERT_EQ(takeAll(m->runEvent(CString("preset-delete"))), "");
    settle();
    EXPECT_EQ(rows(), schemes);

    // "Add" stores the current scheme among the user's, after the shipped.
    CAttrMap release;
    ASSERT_EQ(takeAll(m->buttons[CPresetManager::kPresetAdd]->runEvent(CString("mouse-release"), &release)), "");
    for (int i = 0; i < 4; ++i) settle();
    const Lines user = firstList("uicolor-presets-user");
    ASSERT_EQ(user.size(), 1u);
    Lines both = schemes;
    both.push_back(user[0]);
    EXPECT_EQ(rows(), both);
    EXPECT_EQ(m->presetList->wrapper->selectedParagraph, 15);
    Lines listed = selectorTexts();
    ASSERT_EQ(listed.size(), 17u);
    EXPECT_EQ(Lines(listed.begin(), listed.begin() + 15), schemes);
    EXPECT_EQ(listed.back(), user[0]);

    // A second scheme of the user's shows "Sort".
    auto* sort = dynamic_cast<CView*>(m->findObject(CString(".c.presets.more.sort")));
    ASSERT_NE(sort, nullptr);
    EXPECT_TRUE(sort->getAttrBool("is-hidden"));
    ASSERT_EQ(takeAll(m->buttons[CPresetManager::kPresetAdd]->runEvent(CString("mouse-release"), &release)), "");
    for (int i = 0; i < 4; ++i) settle();
    ASSERT_EQ(rows().size(), 17u);
    EXPECT_FALSE(sort->getAttrBool("is-hidden"));

    // "Delete" and "OK" on each of the user's schemes.
    CView* remove = m->buttons[CPresetManager::kPresetDelete];
    for (int32_t left = 16; left >= 15; --left) {
        SCOPED_TRACE(left);
        selectRow(15);
        ASSERT_FALSE(remove->isDisabled);
        ASSERT_EQ(takeAll(remove->runEvent(CString("mouse-release"), &release)), "");
        settle();
        CObject* confirm = nullptr;
        for (int32_t i = remove->getChildCount() - 1; i >= 0 && !confirm; --i)
            if (remove->getChild(i)->getAttrBool("is-root-view")) confirm = remove->getChild(i);
        ASSERT_NE(confirm, nullptr);
        ASSERT_EQ(takeAll(confirm->findObject(".c.buttons.ok")->runEvent(CString("mouse-release"), &release)), "");
        for (int i = 0; i < 4; ++i) settle();
        EXPECT_EQ(rows().size(), static_cast<size_t>(left));
    }
    EXPECT_EQ(rows(), schemes);
    EXPECT_EQ(firstList("uicolor-presets-user"), Lines{});
    EXPECT_EQ(selectorTexts(), schemes);

    // Read again from the files: the shipped list is whole.
    EXPECT_EQ(item("uicolor-presets", true), shipped);
    EXPECT_EQ(firstList("uicolor-presets"), schemes);
}
