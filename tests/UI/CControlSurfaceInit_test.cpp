// The control surface's initialisation, attribute and command events, band
// operations, point resets, held updates and freeform drawing, against a
// real parameter interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Filters/CCurveRasterizer.h"
#include "Audio/SharedDescription.h"
#include "ControlSurfaceTestUtil.h"
#include "Core/CEventBridge.h"
#include "UI/Controls/CSpectrumContainer.h"

// Each test creates a surface under the root view, drives it through attributes, events or direct
// calls, and then checks it from several sides: its own fields, the plugin's parameter values, the
// undo history and the events it sent. The fixture attaches a listener to the surface's future
// name during set-up, so that announcements made while the surface loads are recorded too. The
// helpers that build a surface with a layer leave the surface in a shared pointer, which the other
// helpers rely on. Changes travel through queued events, so most tests call drain() between an
// action and the parameter values they read.
extern const unsigned char tesk_desc_ui_views[];

using namespace surfacetest;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Each pair is a layer role and the parameter bound to it. The names differ for the band type: the
// roles filter-mode and prev-filter-mode sit on the parameters mode and prev-mode, which are the
// names that setAudio and audioValue take. Tests that need one more role copy the list and append
// to it.
const Params kBands = {{"count", "count"},
                       {"x", "x"},
                       {"y", "y"},
                       {"bw", "bw"},
                       {"filter-mode", "mode"},
                       {"prev-filter-mode", "prev-mode"}};

// "test:cs-listener": notes the surface events it follows.
class CSurfaceListener : public CObject {
public:
    // A missing attribute map or index is recorded as -99, so it cannot be mistaken for band 0 or
    // for the -1 that stands for no band.
    CErrorTrace* onBandModeChanged(CAttrMap* a) {
        events.push_back("band-mode-changed " + std::to_string(a ? a->getInt("index", -99) : -99));
        return nullptr;
    }
    CErrorTrace* onReady() {
        events.push_back("control-surface-ready");
        return nullptr;
    }
    CErrorTrace* onColorized() {
        events.push_back("colorized-bands-enable-changed");
        return nullptr;
    }
    // The base class binds its handlers first. The names bound here must match those in follow(),
    // or a followed event finds no handler and the tests see an empty list.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CSurfaceListener, "band-mode-changed", onBandModeChanged);
        QEL_BIND_EVENT(info, CSurfaceListener, "control-surface-ready", onReady);
        QEL_BIND_EVENT(info, CSurfaceListener, "colorized-bands-enable-changed", onColorized);
    }
    // Listening goes by full name and not by pointer, so it can be set up before the object
    // exists.
    void follow(const CString& fullName) {
        for (const char* e : {"band-mode-changed", "control-surface-ready", "colorized-bands-enable-changed"})
            listenObject(fullName, CString(e), CString(e));
    }
    // Swapping empties the record, so each call returns just the events since the previous one.
    // Tests also call it for that effect alone, to drop the announcements of their own
    // preparation.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

class ControlSurfaceInitTest : public CSurfaceFixture {
protected:
    void SetUp() override {
        CSurfaceFixture::SetUp();
        // The test framework builds a new fixture for each test, but the class table belongs to
        // the whole process. The static runs the registration once, and later tests reuse its
        // result. The row of nulls ends the table.
        static const bool registered = [] {
            const CClassIdEntry table[] = {classEntry<CSurfaceListener>("test:cs-listener"),
                                           {nullptr, nullptr, nullptr}};
            // takeAll turns an error trace into text, and an empty text means success. The same
            // convention holds wherever a test compares takeAll with "".
            return takeAll(registerClassTable(table)).empty();
        }();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // the listener class.
        ASSERT_TRUE(registered);
        // The views' templates ("ui:update-timer").
        audiotest::loadDescription(editorRoot, tesk_desc_ui_views);
        listener = static_cast<CSurfaceListener*>(makeChild(ui, "test:cs-listener", "listener"));
        // The surface is always "cs" under the root view.
        listener->follow(CString(utf8(top->getFullName()).append(".cs").c_str()));
    }
    // A surface with one band layer on linear ranges 0..20000 and -12..12.
    CTestLayer* bandLayer(Attrs surfaceAttrs = {}, const Params& params = kBands) {
        range("rx", "0", "20000", false);
        range("ry", "-12", "12", false);
        s = surface(surfaceAttrs);
        if (!s) return nullptr;
        return layer(s, "bands", {{"min-max-x", "ui.rx"}, {"min-max-y", "ui.ry"}, {"is-editable", "true"}}, params);
    }
    // Needs s to be set. The result is -1 when the surface's bridge is not a CUIEventBridge, so a
    // caller has to check for a value of at least 0 before comparing counts.
    int32_t queued() {
        auto* bridge = dynamic_cast<CUIEventBridge*>(s->findEventBridge()->getEventBridge());
        return bridge ? bridge->queuedCount() : -1;
    }
    // Reads one component of each element in the parameter's own storage, 0 for x and 1 for y. It
    // does not look at the surface's points, so a change made on the surface has to be drained
    // before it shows here.
    std::vector<double> xyValues(int32_t index) {
        std::vector<double> out;
        CAudioParam* p = collector->findParam(CString("plugin.modMain.xy"));
        for (int32_t e = 0; e < p->getStorage().getElementCount(0); ++e)
            out.push_back(p->getStorage().getValue(0, e, index));
        return out;
    }

    CSurfaceListener* listener = nullptr;
    // Set by bandLayer(), by xyLayer() or by the test itself. It is null until then, and queued()
    // dereferences it unchecked.
    CControlSurface* s = nullptr;
};

}  // namespace

// --- initialisation

TEST_F(ControlSurfaceInitTest, AutoBandTypesTakeCompleteGroupsOfThree) {
    // Numbers are taken three at a time and an incomplete rest is dropped: the seven numbers of
    // the first case give two rules and lose the 7, while "1,2" gives none. The second case has
    // uneven blanks after its commas, which must not matter.
    const struct {
        const char* text;
        std::vector<std::vector<int32_t>> rules;  // low, high, type
    } cases[] = {
        {"20, 200, 3, 200, 2000, 5, 7", {{20, 200, 3}, {200, 2000, 5}}},
        {"0,100,5,  100,7000,1,  7000,96000,6", {{0, 100, 5}, {100, 7000, 1}, {7000, 96000, 6}}},
        {"1,2", {}},
        {"", {}},
    };
    // The surfaces of earlier cases are not destroyed within the loop, so each one gets its own
    // name under the same parent.
    int n = 0;
    for (const auto& c : cases) {
        CAttrMap map;
        map.setText("add-band-auto-types", c.text);
        auto* cs = dynamic_cast<CControlSurface*>(
            linktest::make(top, "ui:control-surface", ("auto" + std::to_string(n++)).c_str(), &map));
        ASSERT_NE(cs, nullptr);
        // This is an assertion and not an expectation because the loop below indexes the list by
        // the expected count.
        ASSERT_EQ(cs->autoBandTypes.count(), static_cast<int32_t>(c.rules.size())) << c.text;
        for (size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(cs->autoBandTypes[i].low, c.rules[i][0]) << c.text;
            EXPECT_EQ(cs->autoBandTypes[i].high, c.rules[i][1]) << c.text;
            EXPECT_EQ(cs->autoBandTypes[i].type, c.rules[i][2]) << c.text;
        }
    }
}

TEST_F(ControlSurfaceInitTest, SimpleXYModeForcesColorisedBandsOffAndFreehandOn) {
    // Both requested values below are the opposite of what simple XY mode forces. The first case
    // shows them taking effect in normal mode, the second shows both being overridden: true
    // becomes false for the colours and false becomes true for freehand.
    const struct {
        const char* simpleXY;
        bool colorized, freehand;
    } cases[] = {{"false", true, false}, {"true", false, true}};
    int n = 0;
    for (const auto& c : cases) {
        CAttrMap map;
        map.setText("is-simple-xy-param-mode", c.simpleXY);
        map.setText("colorized-bands-enable", "true");
        map.setText("is-freehand-mode-allowed", "false");
        auto* cs = dynamic_cast<CControlSurface*>(
            linktest::make(top, "ui:control-surface", ("xy" + std::to_string(n++)).c_str(), &map));
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->colorizedBandsEnabled, c.colorized) << c.simpleXY;
        EXPECT_EQ(cs->freehandModeAllowed, c.freehand) << c.simpleXY;
        // A later change cannot switch the bands on either.
        ASSERT_EQ(takeAll(cs->setAttribute(CString("colorized-bands-enable"), CString("false"), true)), "");
        ASSERT_EQ(takeAll(cs->setAttribute(CString("colorized-bands-enable"), CString("true"), true)), "");
        EXPECT_EQ(cs->isColorizedBandsEnabled(), c.colorized) << c.simpleXY;
    }
}

TEST_F(ControlSurfaceInitTest, InitReadsFlagsPublishesCursorDefaultsAndBindsReferences) {
    range("rx", "0", "20000", false);
    // The ruler list has a leading blank and doubled blanks, and must still give exactly two
    // names. The two scroller references differ on purpose: "^" reaches the surface's parent,
    // while "ui" is expected to resolve to nothing, as is the container that does not exist.
    s = surface({{"graph", "ui.rx"},
                 {"ruler", " ui.ruler-a  ui.ruler-b "},
                 {"scroller-base-view-x", "^"},
                 {"scroller-base-view-y", "ui"},
                 {"spectrum-container", "ui.no-container"},
                 {"is-export-x", "true"},
                 {"is-gain-shown", "true"},
                 {"brush-size-segment", "1.8"},
                 {"max-point-number-shown", "4"},
                 {"is-crosshair-shown", "false"},
                 {"add-band-auto-types", "1,2,3"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(utf8(s->getAttrString("curpos-active-color")), "Default");
    EXPECT_EQ(utf8(s->getAttrString("curpos-alignment")), "bottom");
    EXPECT_EQ(s->getAttrInt("curpos-band-sel"), -1);
    for (const char* name :
         {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
        EXPECT_EQ(s->getAttrInt(name), 1) << name;
    // Only the x export was requested, so the y flag shows that the two axes are read separately.
    EXPECT_TRUE(s->exportX);
    EXPECT_FALSE(s->exportY);
    EXPECT_TRUE(s->gainShown);
    EXPECT_DOUBLE_EQ(s->brushSizeSegment, 1.8);
    EXPECT_EQ(s->maxPointNumberShown, 4);
    EXPECT_TRUE(s->changed);
    EXPECT_EQ(s->graph.resolve(), ui->findChild("rx"));
    // No attribute names the interface client or the palette, so the surface has to find both by
    // itself.
    EXPECT_EQ(s->interfaceClient.resolve(), client);
    EXPECT_NE(s->palette.resolve(), nullptr);
    ASSERT_EQ(s->rulers.count(), 2);
    EXPECT_EQ(utf8(s->rulers[1]->getTargetName()), "ui.ruler-b");
    EXPECT_EQ(s->scrollerBaseViewX.resolve(), top);
    EXPECT_EQ(s->scrollerBaseViewY.resolve(), nullptr);
    EXPECT_EQ(s->spectrumContainer.resolve(), nullptr);
    ASSERT_NE(s->selection(), nullptr);
    // The loaded surface told its listeners.
    EXPECT_EQ(listener->take(), (std::vector<std::string>{"control-surface-ready", "colorized-bands-enable-changed"}));
}

TEST_F(ControlSurfaceInitTest, ChangesInOnePassPostOneReadoutUpdate) {
    s = surface();
    ASSERT_NE(s, nullptr);
    // Loading the surface queues events and announces itself. Both are cleared here, so that the
    // counts below cover only the changes made by this test.
    drain();
    listener->take();
    // As after the read-out update that the posted event runs.
    s->exportPending = false;
    // Only the difference from this count matters. The first change finds exportPending clear,
    // sets it and posts one event; the second change and the palette event find it set and post
    // nothing, which gives before + 1.
    const int32_t before = queued();
    ASSERT_GE(before, 0);
    ASSERT_EQ(takeAll(s->setAttribute(CString("colorized-bands-enable"), CString("true"), true)), "");
    ASSERT_EQ(takeAll(s->setAttribute(CString("colorized-bands-enable"), CString("false"), true)), "");
    ASSERT_EQ(takeAll(s->runEvent(CString("dynamic-palette-updated"))), "");
    EXPECT_TRUE(s->exportPending);
    EXPECT_EQ(queued(), before + 1);
    // Once loaded, each change of the colourised bands is announced; the
    // same value again is no change.
    EXPECT_EQ(listener->take(),
              (std::vector<std::string>{"colorized-bands-enable-changed", "colorized-bands-enable-changed"}));
    ASSERT_EQ(takeAll(s->setAttribute(CString("colorized-bands-enable"), CString("false"), true)), "");
    EXPECT_TRUE(listener->take().empty());
    EXPECT_EQ(queued(), before + 1);
}

TEST_F(ControlSurfaceInitTest, UpdateFpsZeroDestroysTheTimer) {
    s = surface({{"timer-tag", "ui:update-timer"}});
    ASSERT_NE(s, nullptr);
    // The timer tag alone creates nothing. A timer appears only once a frame rate other than zero
    // is set.
    EXPECT_EQ(s->findChild("update-timer"), nullptr);
    ASSERT_EQ(takeAll(s->setAttribute(CString("update-fps"), CString("25"), true)), "");
    CObject* first = s->findChild("update-timer");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s->updateTimer.resolve(), first);
    EXPECT_EQ(first->getAttrInt("fps"), 25);
    ASSERT_EQ(takeAll(s->setAttribute(CString("update-fps"), CString("50"), true)), "");
    // Going from 25 to 50 keeps the same timer object and just changes its rate. Only a rate of 0
    // removes it.
    EXPECT_EQ(s->findChild("update-timer"), first);
    EXPECT_EQ(first->getAttrInt("fps"), 50);
    // The number is read while the first timer is alive. After its destruction the pointer must
    // not be used, and a new object could even get the same address, so the numbers are what tells
    // the two timers apart.
    const int32_t number = first->getObjectNumber();
    ASSERT_EQ(takeAll(s->setAttribute(CString("update-fps"), CString("0"), true)), "");
    EXPECT_EQ(s->findChild("update-timer"), nullptr);
    EXPECT_EQ(s->updateTimer.resolve(), nullptr);
    ASSERT_EQ(takeAll(s->setAttribute(CString("update-fps"), CString("30"), true)), "");
    CObject* second = s->findChild("update-timer");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->getObjectNumber(), number);
}

// Two layers carry a sel role: one bound to the interface parameter, the other to a simple
// parameter of its own. Only the first counts as bridged, and its picks are shared between
// selection sets, while the other layer's selection stays with the set it was made in.
TEST_F(ControlSurfaceInitTest, ANewSelectionSetKeepsThePickedPointsOfBridgedSelectionLayers) {
    Params params = kBands;
    params.push_back({"sel", "sel"});
    CTestLayer* bridged = bandLayer({}, params);
    ASSERT_NE(bridged, nullptr);
    CTestLayer* local = layer(s, "local", {{"is-editable", "true"}}, {{"count", "count"}, {"x", "x"}});
    simpleParam(local, "sel");
    drain();
    CControlSurfaceSelection* first = s->selection();
    // The second argument of add() says whether the point is picked or merely selected. Point 1 of
    // the bridged layer is picked and point 2 only selected, so the switch can be seen to carry
    // one and leave the other. The local point is picked as well, which shows that being picked is
    // not enough.
    first->add(CPointRef{bridged->index, 1}, true);
    first->add(CPointRef{bridged->index, 2}, false);
    first->add(CPointRef{local->index, 0}, true);
    // Storing the name has no effect by itself; selectSelectionSet() compares it with the current
    // set and does the switch.
    s->requestedSelectionName = CString("Group=1");
    ASSERT_EQ(takeAll(s->selectSelectionSet()), "");
    CControlSurfaceSelection* second = s->selection();
    ASSERT_NE(second, first);
    // Only the picked point of the bridged layer follows, into both lists.
    ASSERT_EQ(second->selected.count(), 1);
    EXPECT_EQ(second->selected[0], (CPointRef{bridged->index, 1}));
    ASSERT_EQ(second->picked.count(), 1);
    EXPECT_EQ(second->picked[0], (CPointRef{bridged->index, 1}));
    // The same name again changes nothing.
    ASSERT_EQ(takeAll(s->selectSelectionSet()), "");
    EXPECT_EQ(s->selection(), second);
    // Back in the first set the bridged layer follows the second's picks:
    // its unpicked point 2 is gone, the other layer's point stays.
    s->requestedSelectionName = CString();
    ASSERT_EQ(takeAll(s->selectSelectionSet()), "");
    EXPECT_EQ(s->selection(), first);
    EXPECT_TRUE(first->isSelected(CPointRef{bridged->index, 1}));
    EXPECT_FALSE(first->isSelected(CPointRef{bridged->index, 2}));
    EXPECT_TRUE(first->isSelected(CPointRef{local->index, 0}));
}

// --- band type and current band

TEST_F(ControlSurfaceInitTest, BandsToggleRememberingTheirType) {
    CTestLayer* l = bandLayer({{"add-band-auto-types", "20, 60, 3"}});
    ASSERT_NE(l, nullptr);
    listener->take();
    // Traced through both toggles: the type starts as 5, the first toggle stores 5 in prev-mode
    // and writes 0 to mode, and the second finds mode at 0 and brings the stored 5 back.
    const CPointRef band{l->index, 0};
    setAudio("mode", 0, 0, 5);
    const size_t steps = history().size();
    // Starts as true so that the false checked below proves that toggleBand wrote it.
    bool glued = true;
    ASSERT_EQ(takeAll(s->toggleBand(band, false, true, &glued)), "");
    drain();
    EXPECT_FALSE(glued);
    EXPECT_EQ(audioValue("mode", 0, 0), 0.0);
    EXPECT_EQ(audioValue("prev-mode", 0, 0), 5.0);
    ASSERT_EQ(history().size(), steps + 1);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test.
    // History entries may carry more text after the name.
    EXPECT_EQ(history().back().rfind("Filter type change", 0), 0u) << history().back();
    ASSERT_EQ(takeAll(s->toggleBand(band, false, true, &glued)), "");
    drain();
    EXPECT_EQ(audioValue("mode", 0, 0), 5.0);
    EXPECT_EQ(listener->take(), (std::vector<std::string>{"band-mode-changed 0", "band-mode-changed 0"}));
    // With onlyOn a band that is on stays as it is, unannounced.
    ASSERT_EQ(takeAll(s->toggleBand(band, true, true, &glued)), "");
    drain();
    EXPECT_EQ(audioValue("mode", 0, 0), 5.0);
    EXPECT_TRUE(listener->take().empty());
}

TEST_F(ControlSurfaceInitTest, ABandWithoutAStoredTypeTakesTheRuleOfItsX) {
    CTestLayer* l = bandLayer({{"add-band-auto-types", "20, 60, 3"}});
    ASSERT_NE(l, nullptr);
    // Both ends of a rule belong to it: 20 and 60 get type 3, and 61 already matches nothing. With
    // no rule the type remains 0, so the band stays off.
    const struct {
        double hz;
        double type;
    } cases[] = {{40.0, 3.0}, {20.0, 3.0}, {60.0, 3.0}, {61.0, 0.0}, {5000.0, 0.0}};
    for (const auto& c : cases) {
        setAudio("x", 0, 1, c.hz);
        // Both parameters are cleared in each round. A type left in prev-mode by the round before
        // would be restored, and the rule would not be consulted.
        setAudio("mode", 0, 1, 0);
        setAudio("prev-mode", 0, 1, 0);
        listener->take();
        ASSERT_EQ(takeAll(s->toggleBand(CPointRef{l->index, 1}, false, true, nullptr)), "");
        drain();
        EXPECT_EQ(audioValue("mode", 0, 1), c.type) << c.hz;
        // Announced also when the band stays off.
        EXPECT_EQ(listener->take(), (std::vector<std::string>{"band-mode-changed 1"})) << c.hz;
    }
}

TEST_F(ControlSurfaceInitTest, ALayerWithoutBothTypeRolesTogglesNothing) {
    // The prev-filter-mode role is left out. Without a place to remember the type, switching off
    // would lose it, so the toggle leaves the band at its type 1 and announces nothing, although
    // filter-mode itself is bound.
    CTestLayer* l = bandLayer({}, {{"count", "count"}, {"x", "x"}, {"filter-mode", "mode"}});
    ASSERT_NE(l, nullptr);
    listener->take();
    ASSERT_EQ(takeAll(s->toggleBand(CPointRef{l->index, 0}, false, true, nullptr)), "");
    drain();
    EXPECT_EQ(audioValue("mode", 0, 0), 1.0);
    EXPECT_TRUE(listener->take().empty());
}

TEST_F(ControlSurfaceInitTest, CurrentGraphPointIsTheHoveredBandWhileItIsOn) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    setAudio("mode", 0, 1, 0);
    // Band 1 is off, so it is reported only when forced. Forcing does not help for a ref that
    // names no band: point 5 lies past the three bands, and layer 3 does not exist, so both give
    // -1. A layer of 0 in the table stands for the band layer, whatever its index.
    const struct {
        CPointRef hovered;
        bool force;
        int32_t expected;
    } cases[] = {
        {{0, 1}, false, -1}, {{0, 1}, true, 1}, {{0, 2}, false, 2}, {{0, 5}, true, -1}, {{3, 0}, true, -1},
    };
    for (const auto& c : cases) {
        s->hovered = CPointRef{c.hovered.layer == 0 ? l->index : c.hovered.layer, c.hovered.point};
        ASSERT_EQ(takeAll(s->sendCurrentGraphPoint(c.force)), "");
        EXPECT_EQ(s->getAttrInt("current-graph-point"), c.expected) << c.hovered.point << " " << c.force;
    }
}

TEST_F(ControlSurfaceInitTest, TheFilterTypePopupOpensAtAPointWithATypeList) {
    // The list puts its "---" item before the types.
    makeChild(ui, "ui:value-list-manual", "types", {{"add-empty-value", "true"}});
    CTestLayer* l = bandLayer({{"popup-list-tag", "ui:window-app-popup-list"}});
    ASSERT_NE(l, nullptr);
    CTestLayer* bare = layer(s, "bare", {{"is-editable", "true"}}, {{"count", "count"}});
    l->data()->filterModeList = CString("ui.types");
    addHandle(s, l->index, 1, 50.0, 50.0);
    addHandle(s, bare->index, 0, 150.0, 50.0);
    // Point 0 is selected beforehand, so that a refused popup can be seen to leave the selection
    // alone, and a successful one to replace it with the point under the pointer.
    s->selection()->add(CPointRef{l->index, 0}, false);
    // No list, or no point under the pointer: nothing opens.
    for (double x : {150.0, 100.0}) {
        ASSERT_EQ(takeAll(s->openFilterTypePopup(x, 50.0)), "");
        EXPECT_FALSE(s->popupOpen) << x;
        EXPECT_EQ(s->selection()->selected.count(), 1) << x;
    }
    // Nor in slider mode.
    s->sliderMode = true;
    ASSERT_EQ(takeAll(s->openFilterTypePopup(50.0, 50.0)), "");
    EXPECT_FALSE(s->popupOpen);
    s->sliderMode = false;
    // The handle is at 50, so the pointer need not hit its centre exactly. The same position now
    // works because slider mode is off again.
    ASSERT_EQ(takeAll(s->openFilterTypePopup(52.0, 50.0)), "");
    EXPECT_TRUE(s->popupOpen);
    ASSERT_EQ(s->selection()->selected.count(), 1);
    EXPECT_EQ(s->selection()->selected[0], (CPointRef{l->index, 1}));
    CAttrMap attrs;
    s->filterTypePopupAttrs(l->data(), 52.0, 40.0, &attrs);
    EXPECT_EQ(utf8(attrs.getString("popup-tag")), "ui:window-app-popup-list");
    EXPECT_EQ(utf8(attrs.getString("popup-text-source")), "ui.types");
    EXPECT_EQ(utf8(attrs.getString("popup-inner-border")), "LR6");
    EXPECT_EQ(attrs.getInt("is-manual-coords"), 1);
    EXPECT_EQ(attrs.getInt("is-popup-toggle-always-create"), 1);
    EXPECT_DOUBLE_EQ(attrs.getDouble("shift-x"), 52.0);
    EXPECT_DOUBLE_EQ(attrs.getDouble("shift-y"), 40.0);
    // Band 1 is of type 2, the third item.
    EXPECT_EQ(attrs.getInt("selected-item", -1), 3);
    // With two points selected no item is marked.
    s->selection()->add(CPointRef{l->index, 2}, false);
    CAttrMap two;
    s->filterTypePopupAttrs(l->data(), 52.0, 40.0, &two);
    EXPECT_FALSE(two.has(CString("selected-item")));
}

// --- selection rectangle, resets, held updates

TEST_F(ControlSurfaceInitTest, TheSelectionRectangleIsWidenedUnlessDegenerate) {
    s = surface();
    ASSERT_NE(s, nullptr);
    // A normal rectangle grows by 7 on each side: 10 to 30 becomes 3 to 37, with 3 inside and 37
    // outside. A width or height of exactly 0 contains nothing, not even a point on its edge. A
    // width of 5e-6 is not empty but too small to be widened, so 10 is inside and 9 is not.
    const struct {
        double left, top, width, height, x, y;
        bool inside;
    } cases[] = {
        {10, 10, 20, 20, 3, 3, true},     {10, 10, 20, 20, 2.9, 10, false}, {10, 10, 20, 20, 36.9, 36.9, true},
        {10, 10, 20, 20, 37, 20, false},  {10, 10, 0, 20, 10, 15, false},   {10, 10, 5e-6, 20, 10, 15, true},
        {10, 10, 5e-6, 20, 9, 15, false}, {10, 10, 20, 0, 15, 10, false},
    };
    for (const auto& c : cases) {
        s->rubberBandRect = CViewRect{c.left, c.top, c.width, c.height};
        EXPECT_EQ(s->isInSelectionRect(c.x, c.y), c.inside) << c.width << " " << c.x << "," << c.y;
    }
}

TEST_F(ControlSurfaceInitTest, APointAndItsLinkedTwinResetToTheirDefaults) {
    // Slider mode is required here, since resetPointAt() does nothing without it, as the end of
    // the test shows.
    CTestLayer* l = bandLayer({{"is-slider-mode", "true"}});
    ASSERT_NE(l, nullptr);
    CTestLayer* twin = layer(s, "twin", {{"is-editable", "true"}}, {{"count", "count"}, {"dyn", "dyn"}});
    // The link is by layer name. The twin must exist under that name, and its point is found by
    // the index of the point being reset.
    l->data()->linkedLayer = CString("twin");
    setAudio("x", 0, 1, 5000);
    setAudio("x", 0, 2, 7000);
    setAudio("dyn", 0, 1, 0.9);
    setAudio("dyn", 0, 2, 0.9);
    // Two handles of equal distance from the pointer: the later drawn one.
    addHandle(s, l->index, 2, 46.0, 50.0);
    addHandle(s, l->index, 1, 54.0, 50.0);
    // This handle is far from the pointer, so the twin's value can only change through the link
    // and not through a hit of its own.
    addHandle(s, twin->index, 0, 200.0, 50.0);
    // Hovering is set to the point that is not reset, to show that the reset clears it regardless.
    s->hovered = CPointRef{l->index, 2};
    s->resetPointAt(true, 50.0, 50.0);
    drain();
    EXPECT_EQ(audioValue("x", 0, 1), 2000.0);
    EXPECT_EQ(audioValue("x", 0, 2), 7000.0);
    // The twin's point of the same index.
    EXPECT_EQ(audioValue("dyn", 0, 1), 0.5);
    EXPECT_EQ(audioValue("dyn", 0, 2), 0.9);
    EXPECT_TRUE(s->hovered.isNone());
    EXPECT_TRUE(s->redrawAllPending);
    // Out of slider mode nothing is reset.
    setAudio("x", 0, 1, 5000);
    s->sliderMode = false;
    s->resetPointAt(false, 55.0, 50.0);
    drain();
    EXPECT_EQ(audioValue("x", 0, 1), 5000.0);
    // A ref past the point count resets nothing.
    s->resetPoint(CPointRef{l->index, 4});
    drain();
    EXPECT_EQ(audioValue("x", 0, 4), 12000.0);
}

TEST_F(ControlSurfaceInitTest, ResetIsOneUndoStepNamedByTitleAndGroup) {
    // The title and group attributes shape the name of the undo step. Without a title the fixed
    // name is used and the group does not appear; with one, group 1 adds its name, Rear, in
    // brackets.
    const struct {
        const char* title;
        const char* group;
        std::string name;
    } cases[] = {{"", "1", "Control surface reset"}, {"Bands", "1", "Bands (Rear) reset"}};
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    for (const auto& c : cases) {
        // Two different parameters are moved off their defaults, so the single new history entry
        // checked below proves that the reset joins them into one step.
        setAudio("count", 0, 0, 5);
        setAudio("x", 0, 0, 300);
        const size_t steps = history().size();
        CAttrMap attrs;
        attrs.setText("title", c.title);
        attrs.setText("group", c.group);
        ASSERT_EQ(takeAll(s->runEvent(CString("reset"), &attrs)), "");
        drain();
        EXPECT_EQ(audioValue("count", 0, 0), 3.0) << c.title;
        EXPECT_EQ(audioValue("x", 0, 0), 1000.0) << c.title;
        ASSERT_EQ(history().size(), steps + 1) << c.title;
        EXPECT_EQ(history().back().rfind(c.name, 0), 0u) << history().back();
    }
}

TEST_F(ControlSurfaceInitTest, ASecondUnholdTimerDeliversTheFirstHeldUpdates) {
    CTestLayer* l = bandLayer({{"interval-timer-tag", "ui:interval-timer"}, {"unhold-time", "0.2"}});
    ASSERT_NE(l, nullptr);
    s->holdParamUpdates();
    // The value is held back: the point stays at 0.1, from its old 2000, until delivery moves it
    // to 10000 / 20000 = 0.5. Starting the first timer does not deliver it, but starting the
    // second does, before replacing the timer.
    setAudio("x", 0, 1, 10000);
    ASSERT_EQ(takeAll(s->startUnholdTimer()), "");
    CObject* first = s->findChild("unhold-timer");
    ASSERT_NE(first, nullptr);
    EXPECT_DOUBLE_EQ(first->getAttrDouble("interval"), 0.2);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.1);
    const int32_t number = first->getObjectNumber();
    ASSERT_EQ(takeAll(s->startUnholdTimer()), "");
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.5);
    CObject* second = s->findChild("unhold-timer");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->getObjectNumber(), number);
    // Its tick ends the hold: the timer goes, held updates arrive.
    s->holdParamUpdates();
    setAudio("x", 0, 1, 4000);
    // The tick is sent by hand, so the test does not have to wait for the 0.2 second interval.
    ASSERT_EQ(takeAll(second->sendEvent(CString("tick"), true)), "");
    drain();
    EXPECT_EQ(s->findChild("unhold-timer"), nullptr);
    EXPECT_DOUBLE_EQ(s->getPoint(l->data(), 1)->x, 0.2);
}

// --- freeform drawing

class ControlSurfaceFreeformTest : public ControlSurfaceInitTest {
protected:
    // The layer has no minimum and maximum ranges, and curve values are used as normalised numbers
    // from 0 to 1. It is the first layer of its surface, which writeCurve() depends on when it
    // asks for layer 0.
    CTestLayer* xyLayer(Attrs layerAttrs = {{"is-editable", "true"}}) {
        s = surface({{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
        if (!s) return nullptr;
        // The mode parameter rides on "sel", one value per group.
        return layer(s, "curve", layerAttrs, {{"xy", "xy"}, {"freeform-drawing", "sel"}});
    }
    // Replaces the whole row of elements, including their number, so an empty list leaves the
    // parameter without any. Needs a surface made by xyLayer(). The final drain lets the layer
    // take over the new points before the test goes on.
    void writeCurve(const std::vector<std::pair<double, double>>& points) {
        std::vector<CUIParamValues> records;
        for (const auto& p : points) {
            CUIParamValues v;
            v[0] = p.first;
            v[1] = p.second;
            records.push_back(v);
        }
        s->getLayer(0)->params[kRoleXY]->setNormalizedElements(0, static_cast<int32_t>(records.size()), records.data(),
                                                               true, -1);
        drain();
    }
};

TEST_F(ControlSurfaceFreeformTest, SwitchingOnResamplesTheCurveEvenlyAsOneStep) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    writeCurve({{0.0, 0.2}, {0.3, 0.8}, {0.6, 0.4}, {1.0, 0.6}});
    const size_t steps = history().size();
    ASSERT_EQ(takeAll(s->runEvent(CString("toggle-freeform-drawing"), nullptr)), "");
    drain();
    EXPECT_EQ(l->data()->freeformOn, 1);
    EXPECT_EQ(audioValue("sel", 0, 0), 1.0);
    const std::vector<double> x = xyValues(0), y = xyValues(1);
    // The four written points become 60, the count this layer has when nothing else is set. Their
    // x values are spread evenly, i / 59, so the first is exactly 0 and the last exactly 1.
    ASSERT_EQ(x.size(), 60u);
    // The heights are the curve rasterised into 60 columns at density 0.5.
    const double cx[] = {0.0, 0.3, 0.6, 1.0}, cy[] = {0.2, 0.8, 0.4, 0.6};
    double expected[60] = {};
    CCurveRasterizer rasterizer;
    ASSERT_EQ(takeAll(rasterizer.init(60, 0.5)), "");
    rasterizer.render(cx, cy, 4, expected, 60, 0.0);
    for (int i = 0; i < 60; ++i) {
        EXPECT_NEAR(x[i], i / 59.0, 1e-12) << i;
        EXPECT_NEAR(y[i], expected[i], 1e-12) << i;
    }
    EXPECT_NEAR(y[59], 0.6, 1e-9);
    // Point 18 sits at about x = 0.305, just past the second control point.
    EXPECT_NEAR(y[18], 0.8, 0.02);
    // The switch changes both the curve and the mode parameter, yet one undo has to take back
    // both, so only one entry is allowed.
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("Freeform drawing mode toggle", 0), 0u) << history().back();
    // The same state again: nothing, no step.
    ASSERT_EQ(takeAll(s->toggleFreeformDrawing(l->index, true)), "");
    drain();
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_EQ(xyValues(0).size(), 60u);
}

// A simple-xy parameter without elements shows the parameter's default
// curve; the first moved point writes the whole curve back.
TEST_F(ControlSurfaceFreeformTest, AnEmptyXYParameterShowsTheDefaultCurveUntilAPointMoves) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    writeCurve({});
    CLayerData* d = l->data();
    // The points come from the default curve while the storage is empty, so pointCount and the
    // parameter's element count differ in this state.
    ASSERT_EQ(d->pointCount, 3);
    EXPECT_TRUE(s->simpleXYDefaultCurve);
    EXPECT_TRUE(xyValues(0).empty());
    const double xs[] = {0.0, 0.5, 1.0}, ys[] = {0.5, 0.25, 0.5};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(s->getPoint(d, i)->x, xs[i], 1e-12) << i;
        EXPECT_NEAR(s->getPoint(d, i)->y, ys[i], 1e-12) << i;
    }

    CPointData* p = s->getPoint(d, 1);
    p->y = p->rawY = 0.75;
    // Flagging only marks the point as moved; the parameter is written by flushPositionChanges().
    // Just point 1 is flagged, but all three must be written, because an empty parameter has no
    // neighbours for a single point to join.
    s->flagPointChanged(CPointRef{l->index, 1});
    ASSERT_EQ(takeAll(s->flushPositionChanges()), "");
    drain();
    EXPECT_FALSE(s->simpleXYDefaultCurve);
    EXPECT_EQ(xyValues(0), (std::vector<double>{0.0, 0.5, 1.0}));
    const std::vector<double> y = xyValues(1);
    ASSERT_EQ(y.size(), 3u);
    EXPECT_NEAR(y[0], 0.5, 1e-9);
    EXPECT_NEAR(y[1], 0.75, 1e-9);
    EXPECT_NEAR(y[2], 0.5, 1e-9);
}

TEST_F(ControlSurfaceFreeformTest, PointsOutsideTheControlPointsGetZero) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    writeCurve({{0.25, 0.5}, {0.75, 0.5}});
    ASSERT_EQ(takeAll(s->toggleFreeformDrawing(l->index, true)), "");
    drain();
    const std::vector<double> y = xyValues(1);
    ASSERT_EQ(y.size(), 60u);
    // The control points span 0.25 to 0.75. Points 0 and 59 lie at x = 0 and x = 1, outside that
    // span, so they get 0 and do not continue the nearest height. Point 30 lies at 30 / 59, about
    // 0.508, on the flat part at 0.5.
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[59], 0.0);
    EXPECT_NEAR(y[30], 0.5, 1e-9);
}

TEST_F(ControlSurfaceFreeformTest, SwitchingOffThinsTheRowToThePointsThatBendIt) {
    // A point goes when it lies on the line between its neighbours. Sixty points on one slope
    // shrink to the two ends, and so does the middle of 0, 0.5, 1. Raising that middle to 0.6 over
    // ends at 0 makes a bend, so it stays.
    const struct {
        std::vector<std::pair<double, double>> points;
        std::vector<double> kept;  // x of the remaining points
    } cases[] = {
        {[] {
             std::vector<std::pair<double, double>> line;
             for (int i = 0; i < 60; ++i) line.push_back({i / 59.0, 0.1 + 0.5 * i / 59.0});
             return line;
         }(),
         {0.0, 1.0}},
        {{{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}, {0.0, 1.0}},
        {{{0.0, 0.0}, {0.5, 0.6}, {1.0, 0.0}}, {0.0, 0.5, 1.0}},
        // A pair at the same place never removes the point between them.
        {{{0.2, 0.2}, {0.5, 0.2}, {0.2, 0.2}}, {0.2, 0.5, 0.2}},
    };
    for (const auto& c : cases) {
        CTestLayer* l = xyLayer();
        ASSERT_NE(l, nullptr);
        writeCurve(c.points);
        // Writing the mode parameter directly turns the mode on without resampling, so the points
        // given by the case are exactly those that the switch-off has to thin.
        setAudio("sel", 0, 0, 1);
        ASSERT_EQ(l->data()->freeformOn, 1);
        ASSERT_EQ(takeAll(s->runEvent(CString("disable-freeform-drawing"))), "");
        drain();
        EXPECT_EQ(l->data()->freeformOn, 0);
        const std::vector<double> x = xyValues(0);
        ASSERT_EQ(x.size(), c.kept.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.kept[i], 1e-12) << i;
        EXPECT_EQ(history().back().rfind("Freeform drawing mode toggle", 0), 0u) << history().back();
        // Each round builds a surface with the same name, so the old one has to be gone first. The
        // drain runs what its destruction left in the queue.
        s->destroy();
        drain();
    }
}

TEST_F(ControlSurfaceFreeformTest, ACountBelowTwoMakesTwoPoints) {
    CTestLayer* l = xyLayer();
    ASSERT_NE(l, nullptr);
    // Even spacing divides by the count minus one, as i / 59 does for 60 points, so fewer than two
    // points cannot span 0 to 1. A count of 0 is raised to 2, which leaves just the ends of the
    // curve with their heights 0.3 and 0.7.
    l->data()->freeformPointCount = 0;
    writeCurve({{0.0, 0.3}, {1.0, 0.7}});
    ASSERT_EQ(takeAll(s->toggleFreeformDrawing(l->index, true)), "");
    drain();
    EXPECT_EQ(xyValues(0), (std::vector<double>{0.0, 1.0}));
    const std::vector<double> y = xyValues(1);
    ASSERT_EQ(y.size(), 2u);
    EXPECT_NEAR(y[0], 0.3, 1e-9);
    EXPECT_NEAR(y[1], 0.7, 1e-9);
}

TEST_F(ControlSurfaceFreeformTest, LayersWithoutAnXYParameterStayUnswitched) {
    CTestLayer* l = bandLayer();
    ASSERT_NE(l, nullptr);
    const size_t steps = history().size();
    ASSERT_EQ(takeAll(s->runEvent(CString("toggle-freeform-drawing"), nullptr)), "");
    // Index 7 names no layer. The call must return without an error and without a history entry,
    // just as for the band layer that has no xy role.
    ASSERT_EQ(takeAll(s->toggleFreeformDrawing(7, true)), "");
    drain();
    EXPECT_EQ(l->data()->freeformOn, 0);
    EXPECT_EQ(history().size(), steps);
    // No current layer: the events do nothing.
    s->currentLayer = 3;
    ASSERT_EQ(takeAll(s->runEvent(CString("toggle-freeform-drawing"), nullptr)), "");
    ASSERT_EQ(takeAll(s->runEvent(CString("disable-freeform-drawing"))), "");
    EXPECT_EQ(history().size(), steps);
}
