// The style object: derived values from the look switches and the palette's
// switch colours, their live sources, the window redraw and its failures; the
// colour lookup by index.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AreaTestUtil.h"
#include "UI/CDynamicPalette.h"
#include "UI/CStyle.h"
#include "UI/CView.h"
#include "UI/CViewAreaEngine.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

using Lines = std::vector<std::string>;

// "test:picky": takes "border" like a view would, refusing every value
// while `refuse` is set.
class CPickyView : public CObject {
public:
    // A non-null trace is the refusal. It travels back through the binding to whoever set the
    // bound attribute.
    CErrorTrace* attrBorder(CAttrValue*) { return refuse ? QEL_ERROR("border refused") : nullptr; }
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CPickyView, "border", attrBorder);
    }
    // Starts as false so that the object can be created with a live binding; a test sets it
    // afterwards to make the next write fail.
    bool refuse = false;
};

// What the style holds after a computation.
struct Values {
    const char* spread;
    const char* captionBorder;
    const char* spreadOverlays;
    const char* meterBorder;
    const char* meterSpread;
    const char* meterSpread2;
    // 1 when the "ui-spotlight" setting is false, otherwise 0.
    int32_t lightHidden;
    // 1 when the "ui-shadows" setting is false, otherwise 0.
    int32_t shadowHidden;
    // 0 with flat panels. Without them it is 0.66 while the spotlight is on and 1.0 while it is
    // off.
    double gradientOpacity;
    // With flat panels 0.75 or 0, without them 1.0 or 0.33, the first of each pair when textures
    // are on.
    double textureOpacity;
    // "RealisticPanel" needs both flat panels and textures to be off; otherwise it is "Panel".
    const char* panelColor;
};

// With the default settings and the switch colours of a shipped look.
const Values kDefaultLook = {"1", "B5.5", "-1", "0", "2", "4", 0, 0, 0.0, 0.75, "Panel"};

// The tree of UIViewTreeTest with the palette's switch colours (FlatPanels
// 60, the borders -5) and stand-ins of the stored settings under
// "ui.global-data" (all "true"); the style is made by makeStyle.
class StyleTest : public UIViewTreeTest {
protected:
    void SetUp() override {
        UIViewTreeTest::SetUp();
        // The class table is registered once for the whole process, while SetUp runs for every
        // test; the static's initialiser takes care of that.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:picky", createObjectOf<CPickyView>, CPickyView::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        ui = root->findObject("ui");
        ASSERT_EQ(makePaletteColor(palette, palette, "FlatPanels", "454545", {{"brightness", "60"}}), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "LargerPanelBorder", "454545", {{"brightness", "-5"}}), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "MeterInnerBorder", "454545", {{"brightness", "-5"}}), "");
        // Activated after the three switch colours were added, and before any style can read them.
        ASSERT_EQ(activatePalette(palette), "");
        // Each setting is a child object carrying an attribute of its own name, so
        // "ui.global-data.ui-shadows" holds "ui-shadows". The bindings in makeStyle and the lookup
        // in setSetting both rely on this layout.
        CObject* data = make(ui, "core:object", "global-data");
        for (const char* name : {"ui-shadows", "ui-spotlight", "ui-textures"})
            make(data, "core:object", name, {{name, "true"}});
        shared = dynamic_cast<CWindowSharedData*>(root->findObject("ui.window-shared-data"));
        ASSERT_NE(shared, nullptr);
    }

    // Kept out of SetUp so that a test can first change colours, settings or renderer names and
    // see what creation itself computes. The three settings are bound live, so later changes to
    // them reach the style without another call.
    CStyle* makeStyle() {
        style = dynamic_cast<CStyle*>(make(ui, "ui:style", "style",
                                           {{"ui-shadows", "{*/ui.global-data.ui-shadows ui-shadows}"},
                                            {"ui-spotlight", "{*/ui.global-data.ui-spotlight ui-spotlight}"},
                                            {"ui-textures", "{*/ui.global-data.ui-textures ui-textures}"}}));
        EXPECT_NE(style, nullptr);
        return style;
    }
    // Sets a stored setting's stand-in ("true" / "false"); the error text.
    std::string setSetting(const char* name, const char* value) {
        CObject* stored = root->findObject(CString((std::string("ui.global-data.") + name).c_str()));
        EXPECT_NE(stored, nullptr) << name;
        // A missing object gives a non-empty text, so a caller that expects "" stops there as
        // well.
        return stored ? set(stored, name, value) : "no setting";
    }
    // Works with or without a style: it only changes the palette's colour, and an existing style
    // then recomputes through the palette's update.
    std::string setBrightness(const char* color, const char* value) {
        CObject* c = palette->findChild(color);
        EXPECT_NE(c, nullptr) << color;
        return c ? set(c, "brightness", value) : "no colour";
    }

    // Text attributes are compared literally, so "1" and "1.0" would differ; the opacities are
    // compared as doubles.
    void expectValues(const Values& v) const {
        EXPECT_EQ(text(style, "title-frame-spread"), v.spread);
        EXPECT_EQ(text(style, "title-frame-caption-border"), v.captionBorder);
        EXPECT_EQ(text(style, "title-frame-spread-overlays"), v.spreadOverlays);
        EXPECT_EQ(text(style, "meter-inner-border"), v.meterBorder);
        EXPECT_EQ(text(style, "meter-inner-border-spread"), v.meterSpread);
        EXPECT_EQ(text(style, "meter-inner-border-spread2"), v.meterSpread2);
        EXPECT_EQ(style->getAttrInt("is-global-light-hidden"), v.lightHidden);
        EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), v.shadowHidden);
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), v.gradientOpacity);
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"), v.textureOpacity);
        EXPECT_EQ(text(style, "panel-color"), v.panelColor);
    }

    CObject* ui = nullptr;
    CWindowSharedData* shared = nullptr;
    CStyle* style = nullptr;
};

// --- derived values

TEST_F(StyleTest, CreationComputesTheDefaultLook) {
    CLogCapture log;
    ASSERT_NE(makeStyle(), nullptr);
    expectValues(kDefaultLook);
    EXPECT_EQ(log.lines, Lines{});
}

TEST_F(StyleTest, ValuesFollowEverySwitch) {
    struct Case {
        const char* flat;  // brightness of the switch colours
        // Above 0 it changes the three title frame values from "1", "B5.5", "-1" to "0", "B3",
        // "-2"; 0 and -5 both count as off.
        const char* larger;
        // Above 0 it raises the three meter values by one, from "0", "2", "4" to "1", "3", "5".
        const char* meter;
        const char* shadows;  // stored settings
        const char* spotlight;
        const char* textures;
        Values out;
    };
    // The fourth row shows how small a brightness is enough: 0.01 already turns the meter border
    // on. Its flat panels without textures give the opacities 0.0 and 0.0, while the last row,
    // with the same settings but no flat panels, gives 1.0 and 0.33.
    const Case cases[] = {
        {"60", "-5", "-5", "true", "true", "true", kDefaultLook},
        // Brightness exactly 0 is off.
        {"0",
         "-5",
         "-5",
         "true",
         "true",
         "false",
         {"1", "B5.5", "-1", "0", "2", "4", 0, 0, 0.66, 0.33, "RealisticPanel"}},
        {"0", "0", "0", "false", "false", "true", {"1", "B5.5", "-1", "0", "2", "4", 1, 1, 1.0, 1.0, "Panel"}},
        {"60", "1", "0.01", "true", "false", "false", {"0", "B3", "-2", "1", "3", "5", 1, 0, 0.0, 0.0, "Panel"}},
        {"0",
         "-5",
         "-5",
         "true",
         "false",
         "false",
         {"1", "B5.5", "-1", "0", "2", "4", 1, 0, 1.0, 0.33, "RealisticPanel"}},
    };
    ASSERT_NE(makeStyle(), nullptr);
    int32_t n = 0;
    // One style lives through all rows, so every row also has to undo what the previous one left.
    // The values are compared only after all six changes, because those in between mix two rows.
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        // Each change recomputes: colours through the palette's update, the
        // settings through their live bindings.
        ASSERT_EQ(setBrightness("FlatPanels", c.flat), "");
        ASSERT_EQ(setBrightness("LargerPanelBorder", c.larger), "");
        ASSERT_EQ(setBrightness("MeterInnerBorder", c.meter), "");
        ASSERT_EQ(setSetting("ui-shadows", c.shadows), "");
        ASSERT_EQ(setSetting("ui-spotlight", c.spotlight), "");
        ASSERT_EQ(setSetting("ui-textures", c.textures), "");
        expectValues(c.out);
    }
}

TEST_F(StyleTest, StoredSettingIsFollowedLive) {
    ASSERT_NE(makeStyle(), nullptr);
    ASSERT_EQ(setSetting("ui-textures", "false"), "");
    EXPECT_FALSE(style->getAttrBool("ui-textures"));
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"), 0.0);
    ASSERT_EQ(setSetting("ui-shadows", "false"), "");
    EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), 1);
    ASSERT_EQ(setSetting("ui-textures", "true"), "");
    // Shadows are still off from the step before, so shadowHidden stays 1 while everything else is
    // back at the default look.
    expectValues({"1", "B5.5", "-1", "0", "2", "4", 0, 1, 0.0, 0.75, "Panel"});
}

TEST_F(StyleTest, MissingSwitchColoursCountAsFlatPanelsWithoutBorders) {
    // On values that a missing colour must not keep.
    ASSERT_EQ(setBrightness("FlatPanels", "0"), "");
    ASSERT_EQ(setBrightness("LargerPanelBorder", "1"), "");
    ASSERT_EQ(setBrightness("MeterInnerBorder", "1"), "");
    for (const char* name : {"FlatPanels", "LargerPanelBorder", "MeterInnerBorder"})
        palette->findChild(name)->destroy();
    // Textures are off so that the result tells flat from not flat: flat gives opacity 0.0 and
    // "Panel", the other 0.33 and "RealisticPanel".
    ASSERT_EQ(setSetting("ui-textures", "false"), "");
    CLogCapture log;
    ASSERT_NE(makeStyle(), nullptr);
    expectValues({"1", "B5.5", "-1", "0", "2", "4", 0, 0, 0.0, 0.0, "Panel"});
    EXPECT_EQ(log.lines, Lines{});
}

TEST_F(StyleTest, FlatPanelsTriggerRecomputesWithoutBeingRead) {
    ASSERT_NE(makeStyle(), nullptr);
    // Writing a derived attribute does not recompute it, so the stale text stays until one of the
    // sources changes.
    ASSERT_EQ(set(style, "panel-color", "stale"), "");
    ASSERT_EQ(set(style, "overlay-texture-opacity", "0.5"), "");
    // "false" does not turn flat panels off: the colour decides.
    ASSERT_EQ(set(style, "ui-flat-panels", "false"), "");
    expectValues(kDefaultLook);
}

// --- the computation's failures and the redraw

TEST_F(StyleTest, FailingSetStopsTheComputation) {
    ASSERT_NE(makeStyle(), nullptr);
    // Binds "border" to one of the style's derived values. From then on, setting that value inside
    // the computation also sets the border here, and a refusal comes back as the error of that
    // set.
    auto* picky =
        dynamic_cast<CPickyView*>(make(ui, "test:picky", "picky", {{"border", "{*/ui.style meter-inner-border}"}}));
    ASSERT_NE(picky, nullptr);
    // One attribute that is computed before "meter-inner-border" and two that come after it, so
    // the stale texts show how far the computation got.
    for (const char* name : {"title-frame-spread", "meter-inner-border-spread", "panel-color"})
        ASSERT_EQ(set(style, name, "stale"), "");
    picky->refuse = true;

    // Starts the computation. The border is set to "0" as before, yet the refusal still arrives,
    // so the bound view is told even when the value is the same.
    const std::string err = set(style, "ui-flat-panels", "1");
    EXPECT_EQ(err.rfind("border refused\n", 0), 0u) << err;
    // The trace also names the style's source and the style object, which shows that the error
    // passed through the computation instead of being dropped.
    EXPECT_NE(err.find("CStyle.cpp( "), std::string::npos) << err;
    EXPECT_NE(err.find(" // ui.style\n"), std::string::npos) << err;
    // Set before the failing one; left as they were after it.
    EXPECT_EQ(text(style, "title-frame-spread"), "1");
    EXPECT_EQ(text(style, "meter-inner-border-spread"), "stale");
    EXPECT_EQ(text(style, "panel-color"), "stale");
}

TEST_F(StyleTest, RedrawsTheRootViewsOfListedRenderers) {
    make(top, "core:object", "renderer");
    CObject* other = make(root, "core:object", "other");
    make(other, "core:object", "renderer");
    // A renderer owned by a view, one owned by a plain object, a name that
    // finds nothing.
    for (const char* name : {"main.renderer", "other.renderer", "gone"}) shared->windowRendererNames.add(name);
    ASSERT_NE(makeStyle(), nullptr);
    CViewAreaEngine* engine = top->area->engine;
    // Take what creation queued.
    if (CViewAreaList* list = engine->detachList(CViewAreaEngine::kListDirty)) CViewAreaEngine::releaseList(list);
    // Cleared as well, so that redrawAll can only come from the setting change.
    top->clearRedrawMarks();

    ASSERT_EQ(setSetting("ui-spotlight", "false"), "");
    EXPECT_TRUE(top->redrawAll);
    // Exactly one entry: the renderer owned by the plain object and the name that finds nothing
    // add none, and neither makes the change fail.
    EXPECT_EQ(areatest::listCount(engine, CViewAreaEngine::kListDirty), 1);
}

TEST_F(StyleTest, WithoutRenderersNothingIsRedrawn) {
    ASSERT_NE(makeStyle(), nullptr);
    top->clearRedrawMarks();
    // No renderer names were added, so the values are recomputed but there is no root view to
    // mark.
    ASSERT_EQ(setSetting("ui-spotlight", "false"), "");
    EXPECT_FALSE(top->redrawAll);
}

TEST(StyleTreeTest, MissingSharedDataIsReportedAndValuesStillSet) {
    ensureViewTestSetup();
    CObject* tree = new CObject();
    // A bare tree without the fixture's palette, settings or shared data. The root is initialised
    // before it gets children.
    tree->initRoot(new CNotifyServer());
    CObject* ui = nullptr;
    ASSERT_EQ(takeAll(tree->createChild(&ui, CString("core:object"), CString("ui"), false)), "");
    CLogCapture log;
    CStyle* style = nullptr;
    ASSERT_EQ(takeAll(ui->createChild(&style, CString("ui:style"), CString("style"), false)), "");
    // Drops whatever creation logged, so the comparison below sees the messages of a single
    // computation.
    log.lines.clear();
    // The missing object is only logged: the set returns no error and the derived values are in
    // place. With no switch colours to read, the panels count as flat, hence "Panel".
    EXPECT_EQ(takeAll(style->setAttribute("ui-textures", "true", true)), "");
    EXPECT_EQ(utf8(style->getAttrString("panel-color")), "Panel");
    EXPECT_EQ(log.lines,
              (Lines{"Target object not found: ui.window-shared-data (attr: )", "Owner: ui.style",
                     "NULL pointer usage detected!", "Owner: ui.style", "ObjectName: ui.window-shared-data"}));
    // No fixture owns this tree, so the test destroys it itself.
    tree->destroy();
}

// --- colour lookup by index

// A record of two base names ("Button", "ButtonText") in the states "" and
// "Active", resolved against the palette.
class SlotColorTest : public StyleTest {
protected:
    void SetUp() override {
        StyleTest::SetUp();
        for (const char* name :
             {"Button", "ButtonText", "Button_Active", "ButtonText_Active", "Disabled", "DisabledText"})
            ASSERT_EQ(makePaletteColor(palette, palette, name, "808080"), "");
        // The palette was activated before these colours existed, so it is activated again to take
        // them in.
        ASSERT_EQ(activatePalette(palette), "");
        rec.reset(new CViewColors("main.v"));
        // The record acts as its own root, which lets it resolve colours without a view tree
        // around it.
        rec->rootColors = rec.get();
        rec->palette = palette;
        rec->colorName = "Button";
        // Appended to colorName: index 0 is "Button" and index 1 is "ButtonText".
        rec->baseNames.add("Text");
        // Called for its effect: "Active" becomes state 1, and its entries take the suffix, as in
        // "ButtonText_Active".
        rec->stateIndex("Active");
    }
    // Gives the ramp object itself, so the tests compare pointers and would notice an equal colour
    // taken from the wrong entry.
    CColorRamp* color(const char* name) const {
        CDynamicColor* c = paletteColor(palette, name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->getGradientTable(0.0) : nullptr;
    }

    std::unique_ptr<CViewColors> rec;
};

TEST_F(SlotColorTest, IndexPicksTheNameInTheCurrentState) {
    EXPECT_EQ(CView::getSlotColor(rec.get(), 0), color("Button"));
    EXPECT_EQ(CView::getSlotColor(rec.get(), 1), color("ButtonText"));
    rec->currentState = 1;
    EXPECT_EQ(CView::getSlotColor(rec.get(), 0), color("Button_Active"));
    EXPECT_EQ(CView::getSlotColor(rec.get(), 1), color("ButtonText_Active"));
}

TEST_F(SlotColorTest, IndexOutsideOneStateIsLoggedAndGivesTheDefault) {
    struct Case {
        int32_t state;
        int32_t index;
    };
    // -1 in state 1 and 2 in state 0 land on another state's entry unless
    // checked before the state's offset.
    const Case cases[] = {{0, -1}, {0, 2}, {1, -1}, {1, 2}, {0, 1000}, {1, INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.index));
        rec->currentState = c.state;
        // A new capture for each case, so the comparison also proves that exactly one line was
        // logged.
        CLogCapture log;
        EXPECT_EQ(CView::getSlotColor(rec.get(), c.index), palette->getDefaultColor());
        EXPECT_EQ(log.lines, Lines{"WRONG COLOR INDEX " + std::to_string(c.index)});
    }
}

TEST_F(SlotColorTest, WithoutPaletteTheAnswerIsNull) {
    rec->palette = nullptr;
    rec->rootColors = nullptr;  // nothing can resolve
    CLogCapture log;
    // Index 0 is valid in the other tests, but here nothing was resolved, so it is reported as
    // wrong. Without a palette there is no default colour to fall back on, which leaves null.
    EXPECT_EQ(CView::getSlotColor(rec.get(), 0), nullptr);
    EXPECT_EQ(log.lines, (Lines{"RootColors IS NULL", "WRONG COLOR INDEX 0"}));
}

}  // namespace
