// The palette and its colours, the resolution of colour records into palette
// colours, and colour slots filling a view's slot names.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "ViewTestUtil.h"
#include "support/LogCapture.h"

using namespace viewtest;
using qeltest::CLogCapture;

namespace {

// Lets the tree's listeners run on this thread; nothing is ever posted.
class CSlotDirectBridge : public CObjectEventBridge {
public:
    // A null error trace means success, so an event that did come through here would be dropped
    // without failing the test.
    CErrorTrace* postEvent(const CAttrMap&) override { return nullptr; }
};

using AttrList = std::vector<std::pair<const char*, const char*>>;

// One colour object for buildPalette: its name under the palette and the attributes that add to or
// replace the defaults set there.
struct ColorDef {
    const char* name;
    AttrList attrs;
};

// 0xRRGGBB of a ramp's full-strength entry; -1 without entries.
int32_t rgbOf(const CColorRamp* c) {
    // A null ramp and a ramp without a table both give -1, which no packed colour can equal, so a
    // comparison fails instead of reading through null.
    if (!c || !c->entries) return -1;
    // Entries are four bytes each, so entry 255 starts at byte 1020.
    const uint8_t* e = c->entries + 255 * 4;
    // The first three bytes are packed and the fourth is left out: 0x3a, 0x3d and 0x42 become
    // 0x3a3d42.
    return e[0] << 16 | e[1] << 8 | e[2];
}

// The colours most tests resolve against.
const std::vector<ColorDef>& standardColors() {
    // "ButtonText", "Panel_Active" and "PanelGlyph" are absent on purpose: tests below expect the
    // default colour for them, so adding one of these names here breaks those tests.
    static const std::vector<ColorDef> defs = {
        {"Panel", {{"tone", "3a3d42"}}},
        {"PanelBorder", {{"tone", "26282c"}}},
        {"Button", {{"tone", "200000"}}},
        {"Button_Active", {{"tone", "300000"}}},
        {"Button_ActiveHover", {{"tone", "310000"}}},
        {"ButtonText_Active", {{"tone", "400000"}}},
        {"ScrollerButtonGlyph", {{"tone", "500000"}}},
        {"PanelBorder_Active", {{"tone", "510000"}}},
        {"Disabled", {{"tone", "600000"}}},
        {"DisabledText", {{"tone", "700000"}}},
    };
    return defs;
}

// A tree whose "ui.palette" is built as a description builds it (colours
// created before the palette's initChilds) and then given an empty palette
// value; the window "win" listens to "dynamic-palette-updated" through its
// "probe" handler.
class PaletteTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        // The bridge is bound to the current thread, so a palette update reaches the "probe"
        // handler during the call that causes it and updates() can be read right after.
        root->setEventBridge(new CSlotDirectBridge(), platform::threadSelf());
        // The palette does not exist yet at this point. Listening first means that the
        // announcement made while it is built is counted too.
        window->listenObject("ui.palette", "dynamic-palette-updated", "probe");
        ui = root->findObject("ui");
    }

    // The error text of building the palette `name` under "ui". Colours get
    // one table, contrast 0.5 and opacity 1 unless their attributes say
    // otherwise.
    std::string buildPalette(const std::vector<ColorDef>& defs, const char* name = "palette") {
        // The steps below run only while `err` is empty, so the caller gets the text of the first
        // failure, and "" means that the whole build succeeded.
        CObject* p = nullptr;
        std::string err = takeAll(ui->addChild(&p, CString("ui:dynamic-palette"), CString(name), false));
        if (!err.empty()) return err;
        CDynamicPalette* built = dynamic_cast<CDynamicPalette*>(p);
        if (!built) return "not a palette";
        // Only the first palette built becomes the fixture's. A later one, such as "palette2", has
        // to be looked up by its path, and color() does not see its colours.
        if (!palette) palette = built;
        // The path is relative to the palette and names the list child that is created a few steps
        // further down.
        err = takeAll(p->setAttribute(CString("color-list"), CString(".color-list"), false));
        if (err.empty()) err = takeAll(p->init());
        if (err.empty()) err = takeAll(p->createChilds());
        CObject* list = nullptr;
        if (err.empty())
            err = takeAll(p->createChild(&list, CString("ui:value-list-manual"), CString("color-list"), false));
        for (const ColorDef& d : defs) {
            if (!err.empty()) break;
            CAttrMap map;
            // The path is taken from the palette being built, so the colours of a second palette
            // refer to that one and not to "ui.palette".
            map.setText("palette", utf8(p->getFullName()).c_str());
            map.setText("gradient-size", "1");
            map.setText("contrast", "0.5");
            map.setText("opacity", "1");
            // Set after the defaults, so an equal key replaces them: {"opacity", "0.5"} wins over
            // "1", and an empty "palette" text wipes the path set above.
            for (const auto& a : d.attrs) map.setText(a.first, a.second);
            CObject* c = nullptr;
            err = takeAll(p->createChild(&c, CString("ui:dynamic-color"), CString(d.name), false, &map));
        }
        if (err.empty()) err = takeAll(p->initChilds());
        if (err.empty()) err = activatePalette(built);
        return err;
    }

    CDynamicColor* colorObject(const char* name) const { return paletteColor(palette, name); }
    // An unknown name is reported as a failure and gives null. Tests that read through the result,
    // as in color("Button")->version, therefore need a name that was built.
    CColorRamp* color(const char* name) const {
        CDynamicColor* c = colorObject(name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->getGradientTable(0.0) : nullptr;
    }
    // Counts since the journal was last cleared. The whole line is compared, including the space
    // at its end.
    static int32_t updates() {
        int32_t n = 0;
        for (const std::string& line : journal())
            if (line == "win probe ") ++n;
        return n;
    }

    // Both pointers are borrowed from the object tree; the fixture does not delete them.
    CObject* ui = nullptr;
    CDynamicPalette* palette = nullptr;
};

// --- the palette

TEST_F(PaletteTest, ColoursAreRampsOfTheirToneAndOpacity) {
    // Each colour has a single table, so looking it up at 0.7 gives the same ramp that color()
    // reads at 0.0.
    ASSERT_EQ(buildPalette({{"Text", {{"tone", "d9dbde"}, {"opacity", "0.5"}}}, {"Plain", {}}}), "");
    CColorRamp* text = palette->findColor("Text", 0.7);
    EXPECT_EQ(text, color("Text"));
    EXPECT_EQ(rgbOf(text), 0xd9dbde);
    // Opacity is kept beside the entries and not multiplied into them: the tone is still d9dbde
    // although the opacity is one half.
    EXPECT_DOUBLE_EQ(text->opacity, 0.5);
    // Without a tone the colour is white.
    EXPECT_EQ(rgbOf(palette->findColor("Plain", 0.0)), 0xffffff);
    EXPECT_DOUBLE_EQ(palette->findColor("Plain", 0.0)->opacity, 1.0);
}

TEST_F(PaletteTest, MissingNameIsLoggedAndGivesTheDefaultColour) {
    ASSERT_EQ(buildPalette({{"Panel", {{"tone", "3a3d42"}}}}), "");
    // Capturing starts after the build, so the exact comparison below sees the lines of this
    // lookup alone.
    CLogCapture log;
    CColorRamp* c = palette->findColor("Nope_Active", 0.0);
    EXPECT_EQ(c, palette->getDefaultColor());
    EXPECT_EQ(rgbOf(c), 0x454545);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Nope_Active' // ui.palette"});
    // Names that are no colour name.
    for (const char* name : {"", "Panel#0", "Panel.x"}) EXPECT_EQ(palette->findColor(name, 0.0), c) << name;
}

// A switch is on when its brightness is above zero. 60 and 0.01 turn it on, so the value is not
// cut to an integer first; 0, -5 and a missing attribute leave it off.
TEST_F(PaletteTest, SwitchesFollowBrightness) {
    ASSERT_EQ(buildPalette({{"Absent", {}},
                            {"FlatPanels", {{"brightness", "60"}}},
                            {"LargerPanelBorder", {{"brightness", "0"}}},
                            {"MeterInnerBorder", {{"brightness", "-5"}}},
                            {"Small", {{"brightness", "0.01"}}}}),
              "");
    EXPECT_FALSE(colorObject("Absent")->isEnabled());
    EXPECT_TRUE(colorObject("FlatPanels")->isEnabled());
    EXPECT_FALSE(colorObject("LargerPanelBorder")->isEnabled());
    EXPECT_FALSE(colorObject("MeterInnerBorder")->isEnabled());
    EXPECT_TRUE(colorObject("Small")->isEnabled());
}

TEST_F(PaletteTest, AnnouncesTheValueAndEveryRebuild) {
    ASSERT_EQ(buildPalette({{"Button", {{"tone", "200000"}, {"brightness", "10"}}}}), "");
    EXPECT_EQ(updates(), 1);

    CDynamicColor* button = colorObject("Button");
    // Copied as a number before the change, because the rebuild may update the very ramp that
    // color() returns.
    const int32_t version = color("Button")->version;
    EXPECT_EQ(set(button, "tone", "000080"), "");
    EXPECT_EQ(rgbOf(palette->findColor("Button", 0.0)), rgbOf(color("Button")));
    // Only growth is required, not a step of exactly one.
    EXPECT_GT(color("Button")->version, version);
    EXPECT_EQ(updates(), 2);

    EXPECT_EQ(set(button, "brightness", "0"), "");
    EXPECT_FALSE(button->isEnabled());
    // The colour is switched off by now, yet a change of its opacity still rebuilds and announces
    // it.
    EXPECT_EQ(set(button, "opacity", "0.25"), "");
    EXPECT_DOUBLE_EQ(color("Button")->opacity, 0.25);
    // One update each for the build, the tone, the brightness and the opacity.
    EXPECT_EQ(updates(), 4);
}

TEST_F(PaletteTest, UnchangedValuesRebuildAndAnnounceNothing) {
    ASSERT_EQ(buildPalette({{"Button", {{"tone", "200000"}}}}), "");
    const int32_t version = color("Button")->version;
    EXPECT_EQ(set(colorObject("Button"), "tone", "200000"), "");
    // The build stored "1" and this writes "1.0". The texts differ but the number does not, and
    // that must not count as a change.
    EXPECT_EQ(set(colorObject("Button"), "opacity", "1.0"), "");
    EXPECT_EQ(color("Button")->version, version);
    EXPECT_EQ(updates(), 1);
}

// Each case breaks one attribute of a single colour and expects the build to stop with that
// colour's own message.
TEST_F(PaletteTest, InvalidColoursFailWithTheirText) {
    struct Case {
        AttrList attrs;
        const char* message;
    };
    const Case cases[] = {
        {{{"editable-features", "t c"}}, "Invalid characters in editable-features attribute."},
        {{{"gradient-size", "0"}}, "Gradient size not defined."},
        {{{"is-copy-parent-color", "true"}}, "Parent dynamic color not found."},
        {{{"palette", ""}}, "Object name attribute 'palette' cannot be empty."},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        // Gives every case its own path, palette0 to palette3, which the location check below
        // searches for.
        const std::string name = "palette" + std::to_string(n++);
        const std::string err = buildPalette({{"Bad", c.attrs}}, name.c_str());
        // rfind with position 0 can match only at the start, so this is a prefix test. The added
        // line break makes the message match in full and not just as the beginning of a longer
        // one.
        EXPECT_EQ(err.rfind(std::string(c.message) + "\n", 0), 0u) << err;
        // The trace must name the colour itself, for example "// ui.palette1.Bad", and not just
        // the palette that was being built.
        EXPECT_NE(err.find("// ui." + name + ".Bad"), std::string::npos) << err;
    }
}

// --- resolution of colour records

class ResolveTest : public PaletteTest {
protected:
    void SetUp() override {
        PaletteTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on both
        // records being set up.
        ASSERT_EQ(buildPalette(standardColors()), "");
        rootRec.reset(new CViewColors("main"));
        // The root record is its own root. `rec` gets no palette here: it has to reach it through
        // its root record, which is what most tests below exercise.
        rootRec->rootColors = rootRec.get();
        rootRec->palette = palette;
        rec.reset(new CViewColors("main.v"));
        rec->rootColors = rootRec.get();
        rec->colorName = "Panel";
    }

    // The cast is unchecked, so the table must be one of the colour tables and the index must lie
    // within its count.
    static CColorRamp* at(const CPtrArray& table, int32_t i) { return static_cast<CColorRamp*>(table[i]); }

    // Members are destroyed in reverse order, so `rec` goes before the root record it points to.
    std::unique_ptr<CViewColors> rootRec;
    std::unique_ptr<CViewColors> rec;
};

TEST_F(ResolveTest, NewRecordHoldsOneEmptyNameOfEachKind) {
    CViewColors r("main.v");
    EXPECT_EQ(utf8(r.viewName), "main.v");
    EXPECT_TRUE(r.colorName.isEmpty());
    // With one empty name of each kind, index 0 is valid from the start and stands for the plain
    // colour name in the plain state.
    ASSERT_EQ(r.baseNames.count(), 1);
    ASSERT_EQ(r.slotNames.count(), 1);
    ASSERT_EQ(r.stateNames.count(), 1);
    EXPECT_TRUE(r.baseNames[0].isEmpty() && r.slotNames[0].isEmpty() && r.stateNames[0].isEmpty());
    EXPECT_EQ(utf8(r.disabledName), "Disabled");
    EXPECT_EQ(utf8(r.disabledTextName), "DisabledText");
    // A new record starts dirty, so its first read resolves it.
    EXPECT_TRUE(r.dirty);
    EXPECT_EQ(r.currentState, 0);
}

TEST_F(ResolveTest, StateIndexAppendsNewStatesOnly) {
    rec->dirty = false;
    // The empty state is already entry 0. Nothing is appended, so the tables stay valid and the
    // record stays clean.
    EXPECT_EQ(rec->stateIndex(""), 0);
    EXPECT_FALSE(rec->dirty);
    // A new state needs another row in the colour tables, hence the dirty mark.
    EXPECT_EQ(rec->stateIndex("Active"), 1);
    EXPECT_TRUE(rec->dirty);
    rec->dirty = false;
    EXPECT_EQ(rec->stateIndex("Hover"), 2);
    EXPECT_EQ(rec->stateIndex("Active"), 1);
    EXPECT_EQ(rec->stateNames.count(), 3);
}

TEST_F(ResolveTest, TablesHoldEveryNameInEveryState) {
    rec->colorName = "Button";
    rec->baseNames.add("Text");
    rec->slotNames[0] = "/PanelBorder";
    rec->stateIndex("Active");
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_FALSE(rec->dirty);
    EXPECT_EQ(rec->palette, palette);
    // entry = name index + state index x number of names
    ASSERT_EQ(rec->baseColors.count(), 4);
    EXPECT_EQ(at(rec->baseColors, 0), color("Button"));
    EXPECT_EQ(at(rec->baseColors, 1), palette->getDefaultColor());  // "ButtonText"
    EXPECT_EQ(at(rec->baseColors, 2), color("Button_Active"));
    EXPECT_EQ(at(rec->baseColors, 3), color("ButtonText_Active"));
    ASSERT_EQ(rec->slotColors.count(), 2);
    // The leading slash drops "Button" from the name. The state is still appended: with one slot
    // name, state 1 is at 0 + 1 x 1 = 1.
    EXPECT_EQ(at(rec->slotColors, 0), color("PanelBorder"));
    EXPECT_EQ(at(rec->slotColors, 1), color("PanelBorder_Active"));
}

TEST_F(ResolveTest, FullNamesJoinColourNameNameAndState) {
    struct Case {
        const char* colorName;
        const char* slot;
        const char* state;
        const char* palette;
    };
    // The name is the colour name, the slot name, then an underscore and the state if there is
    // one. A slot name with a leading slash replaces the colour name but keeps the state.
    const Case cases[] = {
        {"Button", "", "ActiveHover", "Button_ActiveHover"},
        {"Button", "Text", "Active", "ButtonText_Active"},
        {"ScrollerButton", "Glyph", "", "ScrollerButtonGlyph"},
        {"ScrollerButton", "/PanelBorder", "", "PanelBorder"},
        {"Button", "/PanelBorder", "Active", "PanelBorder_Active"},
    };
    for (const Case& c : cases) {
        // A fresh record per case, because states added by an earlier case would stay in the list.
        CViewColors r("main.v");
        r.rootColors = rootRec.get();
        r.colorName = c.colorName;
        r.slotNames[0] = c.slot;
        r.currentState = r.stateIndex(c.state);
        EXPECT_EQ(r.slotColor(0), color(c.palette)) << c.palette;
    }
}

TEST_F(ResolveTest, MissingNamesAreLoggedWithTheirFullName) {
    rec->colorName = "Knob";
    rec->stateIndex("Active");
    CLogCapture log;
    CViewColorSlot::resolveColors(rec.get());
    // Looked for with contains, since the base name and the slot name are both empty here and ask
    // for the same two names.
    EXPECT_TRUE(log.contains("Color not found: 'Knob' // ui.palette"));
    EXPECT_TRUE(log.contains("Color not found: 'Knob_Active' // ui.palette"));
    EXPECT_EQ(at(rec->baseColors, 1), palette->getDefaultColor());
}

TEST_F(ResolveTest, RawBaseNamesTakeTheRawColourInEveryState) {
    CColorRamp raw;
    rec->colorName = "Button";
    rec->baseNames.add("RAW");
    // Raw colours run parallel to the base names: null for the empty name at 0, the ramp for "RAW"
    // at 1. The one ramp serves both states, at entries 1 and 3.
    rec->rawColors.add(nullptr);
    rec->rawColors.add(&raw);
    rec->slotNames[0] = "RAW";
    rec->stateIndex("Active");
    CLogCapture log;
    CViewColorSlot::resolveColors(rec.get());
    ASSERT_EQ(rec->baseColors.count(), 4);
    EXPECT_EQ(at(rec->baseColors, 1), &raw);
    EXPECT_EQ(at(rec->baseColors, 3), &raw);
    // Only the slot name "RAW" is looked up (slot names have no raw colours).
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Color not found: 'ButtonRAW' // ui.palette"), 1);
    // A count of exactly one shows that the base name "RAW" caused no lookup; otherwise each name
    // would be logged twice.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Color not found: 'ButtonRAW_Active' // ui.palette"), 1);
}

TEST_F(ResolveTest, DisabledColoursUseTheirOwnNames) {
    rec->colorName = "Button";
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(rec->disabledColor, color("Disabled"));
    EXPECT_EQ(rec->disabledTextColor, color("DisabledText"));

    // "disabled-color" sets both names; they are not joined to the colour name.
    rec->disabledName = "PanelBorder";
    rec->disabledTextName = "PanelBorder";
    // Writing the name fields directly does not mark the record, so without this line the next
    // call would keep the old colours.
    rec->dirty = true;
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(rec->disabledColor, color("PanelBorder"));
    EXPECT_EQ(rec->disabledTextColor, color("PanelBorder"));
}

TEST_F(ResolveTest, CleanRecordIsNotLookedUpAgain) {
    rec->colorName = "Knob";  // every lookup logs
    const double before = appSecondsSinceLoad();
    CViewColorSlot::resolveColors(rec.get());
    const double resolved = rec->resolveTime;
    EXPECT_GE(resolved, before);
    EXPECT_LE(resolved, appSecondsSinceLoad());

    // "Knob" is missing from the palette, so an empty log proves that no lookup took place.
    CLogCapture log;
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(rec->resolveTime, resolved);

    // A replaced palette resolves again although the record is clean.
    ASSERT_EQ(buildPalette({{"Knob", {{"tone", "abcdef"}}}}, "palette2"), "");
    auto* other = dynamic_cast<CDynamicPalette*>(root->findObject("ui.palette2"));
    ASSERT_NE(other, nullptr);
    // Only the root record changes. The resolve has to notice that its palette differs from the
    // one `rec` last used.
    rootRec->palette = other;
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(rec->palette, other);
    EXPECT_EQ(rgbOf(at(rec->baseColors, 0)), 0xabcdef);
}

TEST_F(ResolveTest, WithoutPaletteTablesAreKeptUntilTheRootHasOne) {
    rootRec->palette = nullptr;
    CColorRamp old;
    // A marker entry: if it is still there afterwards, the failed resolve did not touch the table.
    rec->baseColors.add(&old);
    CLogCapture log;
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(log.lines, std::vector<std::string>{"PALETTE IS NULL"});
    ASSERT_EQ(rec->baseColors.count(), 1);
    EXPECT_EQ(at(rec->baseColors, 0), &old);
    EXPECT_EQ(rec->slotColors.count(), 0);

    // A change makes the next read try again, with the same result.
    rec->stateIndex("Active");
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"PALETTE IS NULL", "PALETTE IS NULL"}));
    EXPECT_EQ(rec->baseColors.count(), 1);

    rootRec->palette = palette;
    CViewColorSlot::resolveColors(rec.get());
    // One name in two states gives two entries, and the marker is gone.
    ASSERT_EQ(rec->baseColors.count(), 2);
    EXPECT_EQ(at(rec->baseColors, 0), color("Panel"));
    EXPECT_EQ(rec->slotColors.count(), 2);
}

TEST_F(ResolveTest, WithoutRootRecordNothingIsResolved) {
    rec->rootColors = nullptr;
    CLogCapture log;
    CViewColorSlot::resolveColors(rec.get());
    EXPECT_EQ(log.lines, std::vector<std::string>{"RootColors IS NULL"});
    // The record stays dirty, so it is resolved once it has a root record.
    EXPECT_TRUE(rec->dirty);
    EXPECT_EQ(rec->baseColors.count(), 0);
}

TEST_F(ResolveTest, ReadersResolveFirst) {
    rec->colorName = "Button";
    // Nothing calls resolveColors in this test; the readers have to do it.
    rec->currentState = rec->stateIndex("Active");
    EXPECT_EQ(rec->baseColor(0), color("Button_Active"));
    EXPECT_EQ(rec->slotColor(0), color("Button_Active"));
    // The tables already hold each state, so changing the current state only selects another row.
    rec->currentState = 0;
    EXPECT_EQ(rec->baseColor(0), color("Button"));
}

// A record drawn in several colour names keeps each name's tables: frame
// after frame nothing resolves again until the record changes; a palette
// update the renderer resolved while another name was selected reaches the
// tables kept for every name.
TEST_F(ResolveTest, EachSelectedNameKeepsItsTablesUntilTheRecordChanges) {
    struct Look {
        const char* name;
        const char* state;
        const char* color;  // the palette colour read; null: the default
    };
    // Plays one frame: selects each look in turn and reads its colour straight away, as a view
    // drawn in several colour names does.
    const auto frame = [&](const std::vector<Look>& looks) {
        for (const Look& l : looks) {
            SCOPED_TRACE(std::string(l.name) + "_" + l.state);
            rec->selectLook(CString(l.name), CString(l.state));
            EXPECT_EQ(utf8(rec->colorName), l.name);
            EXPECT_EQ(rec->baseColor(0), l.color ? color(l.color) : palette->getDefaultColor());
        }
    };
    const std::vector<Look> before = {
        {"Button", "", "Button"}, {"Panel", "Active", nullptr}, {"Button", "Active", "Button_Active"}};
    CLogCapture log;  // "Panel_Active" is missing at first
    frame(before);
    // The first frame adds the state "Active" at its second look, after "Button" was resolved
    // without it. The second frame lets the tables settle before the count is taken.
    frame(before);
    const int32_t settled = rec->resolveCount;
    for (int n = 0; n < 3; ++n) frame(before);
    EXPECT_EQ(rec->resolveCount, settled);

    ASSERT_EQ(makePaletteColor(palette, palette, "Panel_Active", "123456"), "");
    ASSERT_EQ(activatePalette(palette), "");
    rec->dirty = true;  // as the view's "dynamic-palette-updated" does
    // The last look of a frame is "Button", so this resolves while "Panel" is not selected. The
    // frames below check that the tables kept for "Panel" see the new colour too.
    CViewColorSlot::resolveColors(rec.get());
    const std::vector<Look> after = {
        {"Button", "", "Button"}, {"Panel", "Active", "Panel_Active"}, {"Button", "Active", "Button_Active"}};
    frame(after);
    frame(after);
    const int32_t again = rec->resolveCount;
    frame(after);
    EXPECT_EQ(rec->resolveCount, again);
}

TEST_F(ResolveTest, ReadsOutsideTheTablesGiveTheDefaultColour) {
    rec->colorName = "Button";
    CLogCapture log;
    // There is one base name and one state, so index 1 is just past the end.
    EXPECT_EQ(rec->baseColor(1), palette->getDefaultColor());
    EXPECT_EQ(rec->baseColor(-1), palette->getDefaultColor());
    EXPECT_EQ(rec->slotColor(1), palette->getDefaultColor());
    EXPECT_TRUE(log.contains("WRONG SLOT INDEX 1 (state 0) // "));

    // A new state while the root record is gone: the tables stay short.
    rec->rootColors = nullptr;
    rec->currentState = rec->stateIndex("Hover");
    // State 1 would be entry 0 + 1 x 1 = 1 of a table with one entry. The record was resolved with
    // a palette before, so there is still a default colour to give.
    EXPECT_EQ(rec->baseColor(0), palette->getDefaultColor());
    EXPECT_EQ(rec->slotColor(0), palette->getDefaultColor());
}

TEST_F(ResolveTest, ReadsWithoutAnyPaletteGiveNoColour) {
    rootRec->palette = nullptr;
    rec->currentState = rec->stateIndex("Active");
    CLogCapture log;
    // No palette was ever resolved here, so there is no default colour to fall back on and callers
    // must expect null.
    EXPECT_EQ(rec->baseColor(0), nullptr);
    EXPECT_EQ(rec->slotColor(0), nullptr);
    EXPECT_TRUE(log.contains("PALETTE IS NULL"));
}

// --- colour slot objects

// A palette, the root view "vroot" ("ui:view", without a window) and its
// child view "panel".
class SlotTest : public PaletteTest {
protected:
    void SetUp() override {
        PaletteTest::SetUp();
        ASSERT_EQ(buildPalette(standardColors()), "");
        vroot = dynamic_cast<CView*>(make(root, "ui:view", "vroot", {{"is-root-view", "true"}}));
        ASSERT_NE(vroot, nullptr);
        panel = dynamic_cast<CView*>(make(vroot, "ui:view", "panel"));
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->colors, nullptr);
    }

    // Gives null when the object was not created or has another class, so tests that use the
    // result check it first.
    CViewColorSlot* slot(CObject* owner, const char* name, Attrs attrs) {
        return dynamic_cast<CViewColorSlot*>(make(owner, "ui:view-color-slot", name, attrs));
    }
    static std::vector<std::string> slotNames(const CView* v) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < v->colors->slotNames.count(); ++i) out.push_back(utf8(v->colors->slotNames[i]));
        return out;
    }

    CView* vroot = nullptr;
    CView* panel = nullptr;
};

TEST_F(SlotTest, SlotPastTheEndGrowsTheList) {
    // Cleared by hand, so that the check below shows that the slot itself marked the record.
    panel->colors->dirty = false;
    CViewColorSlot* s = slot(panel, "s", {{"slot-index", "2"}, {"color", "Glyph"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getView(), panel);
    // Index 2 needs three entries, and those in front of it are filled with empty names.
    EXPECT_EQ(slotNames(panel), (std::vector<std::string>{"", "", "Glyph"}));
    EXPECT_TRUE(panel->colors->dirty);
    // The empty entry between resolves to the view's colour name.
    EXPECT_EQ(panel->colors->slotColor(1), color("Panel"));
    EXPECT_EQ(panel->colors->slotColor(2), palette->getDefaultColor());  // "PanelGlyph"
}

TEST_F(SlotTest, LaterSlotOfTheSameIndexWins) {
    slot(panel, "a", {{"slot-index", "1"}, {"color", "Glyph"}});
    slot(panel, "b", {{"slot-index", "1"}, {"color", "Border"}});
    // The second slot overwrites entry 1 and appends nothing.
    EXPECT_EQ(slotNames(panel), (std::vector<std::string>{"", "Border"}));
}

TEST_F(SlotTest, SameNameLeavesTheRecordClean) {
    slot(panel, "a", {{"color", "Glyph"}});
    panel->colors->dirty = false;
    // Without a slot index both slots write entry 0, and writing the same name again is no change.
    slot(panel, "b", {{"color", "Glyph"}});
    EXPECT_FALSE(panel->colors->dirty);
}

TEST_F(SlotTest, AbsolutePathsResolveToTheSameColour) {
    CView* other = dynamic_cast<CView*>(make(vroot, "ui:view", "other"));
    ASSERT_NE(other, nullptr);
    slot(panel, "a", {{"slot-index", "1"}, {"color", "/PanelBorder"}, {"is-color-abs-path", "false"}});
    slot(other, "b", {{"slot-index", "1"}, {"color", "PanelBorder"}, {"is-color-abs-path", "true"}});
    // The flag is turned into the slash form when the name is stored, so both spellings resolve
    // the same way.
    EXPECT_EQ(utf8(other->colors->slotNames[1]), "/PanelBorder");
    EXPECT_EQ(panel->colors->slotColor(1), color("PanelBorder"));
    EXPECT_EQ(other->colors->slotColor(1), color("PanelBorder"));
}

TEST_F(SlotTest, RemovedSlotLeavesItsName) {
    CViewColorSlot* s = slot(panel, "s", {{"color", "Glyph"}});
    ASSERT_NE(s, nullptr);
    s->destroy();
    EXPECT_EQ(panel->getChildCount(), 0);
    // The view's list holds the name itself, so it outlives the slot object.
    EXPECT_EQ(slotNames(panel), std::vector<std::string>{"Glyph"});
}

TEST_F(SlotTest, SlotIndexOutsideZeroTo255Fails) {
    for (const char* index : {"-1", "256", "two"}) {
        const std::string err = makeError(panel, "ui:view-color-slot", "s", {{"slot-index", index}, {"color", "X"}});
        // The message repeats the attribute's text as it was written, which also works for "two",
        // which is no number.
        EXPECT_EQ(err.rfind("Invalid slot index " + std::string(index) + ".\n", 0), 0u) << err;
        EXPECT_NE(err.find("// vroot.panel.s"), std::string::npos) << err;
    }
    // The rejected slots left the list as it was, with its one empty entry.
    EXPECT_EQ(slotNames(panel), std::vector<std::string>{""});

    ASSERT_NE(slot(panel, "last", {{"slot-index", "255"}, {"color", "X"}}), nullptr);
    // 255 is the largest index allowed, which makes 256 the longest list that slots can produce.
    EXPECT_EQ(panel->colors->slotNames.count(), 256);
}

TEST_F(SlotTest, OwnerMustBeAView) {
    // "main" has the lower view layers only; "ui" is a plain object.
    for (CObject* owner : {static_cast<CObject*>(main), ui}) {
        const std::string err = makeError(owner, "ui:view-color-slot", "s", {{"color", "X"}});
        EXPECT_EQ(err.rfind("Parent object is not a view.\n", 0), 0u) << err;
        // The location is the path the slot would have had, even though its owner refused it.
        EXPECT_NE(err.find("// " + utf8(owner->getFullName()) + ".s"), std::string::npos) << err;
    }
}

}  // namespace
