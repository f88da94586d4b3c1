// The ruler view: registration and handler errors, the marks rebuilt on a
// layout pass, the visible hairlines and their drawing, the labels in the
// label area, hover rules and the channel hint.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FontTestUtil.h"
#include "RulerTestUtil.h"
#include "WindowTestUtil.h"
#include "platform/Window.h"

using namespace rulertest;

namespace {

// --- registration and handlers

TEST_F(RulerTest, CreationErrorsNameTheHandlerHeader) {
    struct Case {
        Attrs attrs;
        const char* message;
        bool namesHeader;
    } cases[] = {
        {{{"hairline-lengths", "4 5 6"}}, "Invalid 'hairline-lengths' value.", false},
        {{{"hairline-lengths", "4 5 6 8 9"}}, "Invalid 'hairline-lengths' value.", false},
        {{{"ruler-stepping", "1/3/6 1/2/3/4"}}, "Invalid ruler-stepping format.", true},
        {{{"label-format", "%d"}}, "label-format", true},
        {{{"label-format", "%.0f %s"}}, "label-format", true},
        {{{"font-name", ""}}, "Attribute 'font-name' is empty", true},
        {{{"font-name", "shared::nothing"}}, "Font 'shared::nothing' not found.", true},
    };
    for (const Case& c : cases) {
        const std::string error = rulerError(c.attrs);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find("Sources/UI/Controls/CRuler.h") != std::string::npos, c.namesHeader) << error;
    }
    EXPECT_EQ(rulerError({{"ruler-stepping", "0.25/0.5"}, {"label-format", "%.2f dB"}}), "");
}

TEST_F(RulerTest, UnchangedNumbersQueueNoRedraw) {
    CRuler* r = ruler({}, "test:counted-ruler");
    ASSERT_NE(r, nullptr);
    auto* counted = static_cast<CCountedRuler*>(r);
    const int before = counted->shiftCalls;
    for (const char* name : {"label-shift", "label-size"}) {
        for (const char* value : {"3.0", "13.0"}) {
            r->clearRedrawMarks();
            ASSERT_EQ(set(r, name, std::string(name) == "label-shift" ? "3.0000000000000004" : "13.000000000000002"),
                      "");
            EXPECT_FALSE(r->redrawAll) << name;
            (void)value;
        }
        r->clearRedrawMarks();
        ASSERT_EQ(set(r, name, "7"), "");
        EXPECT_TRUE(r->redrawAll) << name;
    }
    // The subclass's handler is reached through the registered wrapper.
    EXPECT_EQ(counted->shiftCalls, before + 3);
}

// --- UI params

std::vector<double> stepList(const CRuler* r) {
    std::vector<double> out;
    for (int32_t i = 0; i < r->scale.steps.count(); ++i) {
        const CRulerStep& s = r->scale.steps[i];
        out.insert(out.end(), {s.step1, s.step2, s.step3});
    }
    return out;
}

TEST_F(RulerTest, SteppingParamOverridesTheAttributeWhileValid) {
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    CObject* stepping = make(r, "ui:ui-param", "ui-param-ruler-stepping", {{"is-simple-attr", "true"}});
    struct Case {
        const char* text;
        std::vector<double> steps;
    } cases[] = {
        {"2/4/8", {2, 4, 8}},
        {"0.25/0.5 1/2/4", {0.25, 0.25, 0.5, 1, 2, 4}},
        // Empty or malformed: the attribute's steps come back.
        {"", {1, 3, 6}},
        {"1/2/3/4", {1, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        r->clearRedrawMarks();
        ASSERT_EQ(set(stepping, "shared-attribute-value", c.text), "");
        EXPECT_EQ(stepList(r), c.steps);
        EXPECT_TRUE(r->redrawAll);
    }
    // Neither valid: reported.
    EXPECT_NE(set(r, "ruler-stepping", "1/2/3/4").find("Invalid ruler-stepping format."), std::string::npos);
    const std::string error = set(stepping, "shared-attribute-value", "x/y/z/w");
    EXPECT_NE(error.find("Invalid ruler-stepping format."), std::string::npos) << error;
    EXPECT_TRUE(stepList(r).empty());
}

TEST_F(RulerTest, ScaleParamChangesQueueARedrawAndAreBoundAtLayout) {
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    auto* param = static_cast<CUIParam*>(make(r, "ui:ui-param", "ui-param-ruler-scale", {{"is-simple-attr", "true"}}));
    r->clearRedrawMarks();
    ASSERT_EQ(set(param, "shared-attribute-value", "0.5"), "");
    EXPECT_TRUE(r->redrawAll);
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(r->scale.scaleParam, param);
}

// --- layout and hairlines

TEST_F(RulerTest, LayoutBuildsVisibleHairlinesAndAnnounces) {
    CRuler* r = ruler();
    ASSERT_NE(r, nullptr);
    auto* counter = static_cast<CHairlineCounter*>(make(top, "test:hairline-counter", "counter"));
    counter->listenObject(r->getFullName(), "hairlines-update", "count");

    // 121 rows for -60..0: 2 pixels a dB.
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(counter->count, 1);
    EXPECT_TRUE(r->isVertical);
    std::vector<double> positions;
    r->getHairlinePositions(positions);
    // Every visible mark but the fine (minor) ones, level by level.
    EXPECT_EQ(r->pixelHairlines[2].size(), 9u);  // -6 .. -54
    EXPECT_FALSE(r->pixelHairlines[0].empty());
    EXPECT_TRUE(r->hairlinePositions[0].empty());
    EXPECT_EQ(positions.size(),
              r->pixelHairlines[1].size() + r->pixelHairlines[2].size() + r->pixelHairlines[3].size());
    EXPECT_EQ(positions.front(), r->hairlinePositions[1].front());
    ASSERT_EQ(r->pixelHairlines[3].size(), 3u);
    EXPECT_EQ(r->pixelHairlines[3][0].x, 30);
    EXPECT_EQ(r->pixelHairlines[3][0].y, 0);
    EXPECT_EQ(r->pixelHairlines[3][1].y, 120);

    // A new range rebuilds on the next pass.
    ASSERT_EQ(set(range, "min", "-30"), "");
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(counter->count, 2);
    EXPECT_DOUBLE_EQ(r->scale.minValue, -30);
}

TEST_F(RulerTest, HairlineOnTheVisibleEdgeIsKept) {
    CRuler* r = ruler({{"ruler-stepping", ""}});
    ASSERT_NE(r, nullptr);
    // The minimum lies at row 100: on the lower edge of a visible part of
    // 100 rows, one row outside a part of 99.
    layout(r, {30, 0, 40, 101}, {30, 0, 40, 100});
    std::vector<double> positions;
    r->getHairlinePositions(positions);
    EXPECT_EQ(std::set<double>(positions.begin(), positions.end()), (std::set<double>{0, 100}));
    layout(r, {30, 0, 40, 101}, {30, 0, 40, 99});
    r->getHairlinePositions(positions);
    // The maximum's mark and the zero mark remain.
    EXPECT_EQ(positions, (std::vector<double>{0, 0}));
    EXPECT_EQ(r->pixelHairlines[3].size(), 2u);
}

TEST_F(RulerTest, DrawsHairlinesOutwardsFromTheEdge) {
    struct Case {
        bool inward;
        std::vector<int32_t> level3, level1;  // painted columns of a level-3 and a level-1 row
    } cases[] = {
        // Gap 3; lengths 8 and 5 at scale 1; a left ruler draws leftwards of x = 30.
        {true, {19, 20, 21, 22, 23, 24, 25, 26}, {22, 23, 24, 25, 26}},
        {false, {19, 20, 21, 22, 23, 24, 25, 26}, {19, 20, 21, 22, 23}},
    };
    for (const Case& c : cases) {
        CRuler* r = ruler({{"is-hairline-inward", c.inward ? "true" : "false"}});
        ASSERT_NE(r, nullptr);
        layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
        paint(r);
        EXPECT_EQ(paintedColumnsOfRow(0), c.level3) << c.inward;
        EXPECT_EQ(paintedColumnsOfRow(6), c.level1) << c.inward;  // -3 dB
        r->destroy();
    }
    // Without hairlines the renderer skips the ruler.
    CRuler* off = ruler({{"is-show-hairlines", "false"}});
    EXPECT_FALSE(off->prepareDraw());
}

// --- labels

TEST_F(RulerTest, LabelsFillTheLabelArea) {
    CRuler* r = ruler({{"ruler-stepping", "3/6/12"}});
    ASSERT_NE(r, nullptr);
    ASSERT_NE(labelArea, nullptr);
    // Visible rows 0..60 of 121: labels below them get empty texts.
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 60});
    ASSERT_EQ(labelArea->itemCount(), int32_t(r->scale.labels.size()));
    std::vector<std::string> shown;
    for (int32_t i = 0; i < labelArea->itemCount(); ++i)
        if (!labelArea->item(i).text.isEmpty()) shown.push_back(utf8(labelArea->item(i).text));
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "-12", "-24"}));
    // Left of the ruled view by shift + ruler size, centred on the mark.
    const CCaptionText& top0 = labelArea->item(0);
    EXPECT_DOUBLE_EQ(top0.x, 30 - 23);
    EXPECT_DOUBLE_EQ(top0.y, -6);
    EXPECT_DOUBLE_EQ(top0.boxWidth, 20);
    EXPECT_DOUBLE_EQ(top0.boxHeight, 13);

    // Without labels the area empties.
    ASSERT_EQ(set(r, "is-show-labels", "false"), "");
    CRuler* quiet = ruler({{"is-show-labels", "false"}});
    layout(quiet, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(labelArea->itemCount(), 0);
    EXPECT_TRUE(labelArea->prepareDraw());
}

TEST_F(RulerTest, LabelsOnTheVisibleEdgeShow) {
    // The label -24 lies at row 48: on the lower edge of 48 visible rows,
    // one row outside 47.
    for (double rows : {48.0, 47.0}) {
        CRuler* r = ruler({{"ruler-stepping", "3/6/12"}});
        layout(r, {30, 0, 40, 121}, {30, 0, 40, rows});
        bool shown = false;
        for (int32_t i = 0; i < labelArea->itemCount(); ++i) shown |= labelArea->item(i).text.equals("-24");
        EXPECT_EQ(shown, rows == 48.0) << rows;
        r->destroy();
    }
}

TEST_F(RulerTest, LabelAlignment) {
    struct Case {
        const char* align;
        uint32_t alignH;  // of the caption texts: 0 centre, 1 right, 2 left
    } cases[] = {{"left", 2}, {"right", 1}, {"center", 0}, {"Left", 0}};
    for (const Case& c : cases) {
        CRuler* r = ruler({{"label-text-align", c.align}});
        layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
        ASSERT_GT(labelArea->itemCount(), 0);
        EXPECT_EQ(labelArea->item(0).alignH, c.alignH) << c.align;
        EXPECT_EQ(labelArea->item(0).alignV, 0u);  // centred beside a vertical axis
        r->destroy();
    }
}

TEST_F(RulerTest, MaxedRulerHidesEndLabelsAndShowsReadoutsWhileEditing) {
    CRuler* r = ruler({{"is-maxed", "true"},
                       {"ruler-stepping", "3/6/12"},
                       {"readout-max", ".readout-max"},
                       {"readout-min", ".readout-min"}});
    CView* readoutMax = uiView(r, "readout-max");
    CView* readoutMin = uiView(r, "readout-min");
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    // Labels inside the ruled view: the boxes of the two ends stick out of it
    // by 6 of 13 rows and are hidden.
    std::vector<std::string> shown;
    for (int32_t i = 0; i < labelArea->itemCount(); ++i)
        if (!labelArea->item(i).text.isEmpty()) shown.push_back(utf8(labelArea->item(i).text));
    EXPECT_EQ(shown, (std::vector<std::string>{"-12", "-24", "-36", "-48"}));
    EXPECT_DOUBLE_EQ(labelArea->item(2).x, 30 + 3);
    EXPECT_EQ(readoutMax->opacity, 0.0);
    EXPECT_EQ(readoutMin->opacity, 0.0);

    ASSERT_EQ(takeAll(r->onReadoutEditboxShown()), "");
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(readoutMax->opacity, 1.0);
    EXPECT_EQ(readoutMin->opacity, 1.0);
    ASSERT_EQ(takeAll(r->onReadoutEditboxHidden()), "");
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    EXPECT_EQ(readoutMax->opacity, 0.0);
}

TEST_F(RulerTest, TitlesGiveTheLabelTexts) {
    CObject* routing = make(top, "test:routing-list", "routing");
    CRuler* r = ruler({{"titles", "^.routing"}, {"is-labels-linear", "true"}});
    layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
    // One label per item from the maximum's end, without hairlines.
    ASSERT_EQ(r->scale.labels.size(), 2u);
    EXPECT_EQ(utf8(r->scale.labels[0].text), "L");
    EXPECT_DOUBLE_EQ(r->scale.labels[0].position, 0);
    EXPECT_EQ(utf8(r->scale.labels[1].text), "{R}");
    EXPECT_DOUBLE_EQ(r->scale.labels[1].position, 120);
    for (const auto& level : r->scale.hairlines) EXPECT_TRUE(level.empty());
    // A value between the items takes the nearer one.
    EXPECT_EQ(utf8(r->scale.formatValue(-20)), "{R}");
    EXPECT_EQ(utf8(r->scale.formatValue(-40)), "L");

    // A change of the list queues a redraw.
    r->clearRedrawMarks();
    ASSERT_EQ(takeAll(routing->sendEvent(CString("values-changed"), false)), "");
    EXPECT_TRUE(r->redrawAll);
}

TEST_F(RulerTest, ChannelLabelsUseLongFormsWhileEveryOneFits) {
    fonttest::ensureTestFonts();
    // Glyph advances: A 4, B 3, C 2.6; a text is as wide as the sum of its
    // advances, each rounded down but the last, which is rounded.
    struct Case {
        const char* what;
        const char* placement;
        const char* names;
        const char* labelSize;
        bool useInChannelLabels;
        std::vector<std::string> texts;
    } cases[] = {
        {"fits its box", "bottom", "AB;a,B;b", "7", true, {"AB", "B"}},
        {"one too wide", "bottom", "AB;a,B;b", "6", true, {"a", "b"}},
        {"rounded per glyph", "bottom", "CCC;c,A;a", "7", true, {"CCC", "A"}},
        {"not channel labels", "bottom", "AB;a,B;b", "7", false, {"a", "b"}},
        {"long form on a vertical ruler", "left", "AB;a,B;b", "40", true, {"a", "b"}},
        {"single characters on a vertical ruler", "left", "A;a,B;b", "40", true, {"A", "B"}},
        {"no short form", "bottom", "AB,B;b", "7", true, {"AB", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObject* names = make(top, "test:named-list", "names", {{"names", c.names}});
        CRuler* r = ruler({{"placement", c.placement},
                           {"titles", "^.names"},
                           {"is-labels-linear", "true"},
                           {"font-name", "shared::font.test"},
                           {"label-size", c.labelSize},
                           {"is-use-in-channel-labels", c.useInChannelLabels ? "true" : "false"}});
        ASSERT_NE(r, nullptr);
        layout(r, {30, 0, 40, 121}, {30, 0, 40, 121});
        std::vector<std::string> shown;
        for (int32_t i = 0; i < labelArea->itemCount(); ++i) shown.push_back(utf8(labelArea->item(i).text));
        EXPECT_EQ(shown, c.texts);
        r->destroy();
        names->destroy();
    }
}

// --- hover and hint

TEST_F(RulerTest, MaxedRulersIgnoreMouseEnterAndExit) {
    CRuler* plain = ruler();
    ASSERT_EQ(takeAll(plain->onMouseEnter()), "");
    EXPECT_TRUE(plain->isHovered);
    ASSERT_EQ(takeAll(plain->onMouseExit()), "");
    EXPECT_FALSE(plain->isHovered);
    plain->destroy();

    CRuler* maxed = ruler({{"is-maxed", "true"}});
    ASSERT_EQ(takeAll(maxed->onMouseEnter()), "");
    EXPECT_FALSE(maxed->isHovered);
}

TEST_F(RulerTest, HintListsRoutingLabelsLiterally) {
    const char* hint = "Channels on the level meter: %s";
    CRuler* none =
        ruler({{"is-export-channels-to-hint", "true"}, {"hint", hint}, {"audio-routing-labels", "^.nothing"}});
    EXPECT_EQ(text(none, "hint"), "Channels on the level meter: N/A");
    none->destroy();

    make(top, "test:routing-list", "routing");
    CRuler* r = ruler({{"is-export-channels-to-hint", "true"}, {"hint", hint}, {"audio-routing-labels", "^.routing"}});
    EXPECT_EQ(text(r, "hint"), "Channels on the level meter: L, {R}");
}

// A maxed ruler in a headless window at (100, 50) whose read-outs lie at
// (10, 10) and (10, 60), 30 x 12 pixels, with a hover threshold of 2.
class RulerHoverTest : public RulerTest {
protected:
    static void SetUpTestSuite() { viewtest::installSuiteLoop(); }
    static void TearDownTestSuite() { viewtest::removeSuiteLoop(); }
    void SetUp() override {
        RulerTest::SetUp();
        platform::windowSystemSetService(&system);
        system.setScreens({platform::CScreenArea{0, 0, 1600, 1000}});
        win = windowtest::openHeadlessWindow(root, "ui:view", "editor", 100, 50, "200", "100");
        ASSERT_NE(win, nullptr);
        r = ruler({{"is-maxed", "true"},
                   {"readout-max", ".readout-max"},
                   {"readout-min", ".readout-min"},
                   {"maxed-readout-hover-threshold", "2"}},
                  "ui:ruler", win->getRootView());
        ASSERT_NE(r, nullptr);
        readoutMax = uiView(r, "readout-max");
        readoutMin = uiView(r, "readout-min");
    }
    void TearDown() override {
        RulerTest::TearDown();
        root = nullptr;
        platform::windowSystemSetService(nullptr);
    }
    // The pointer at a window point, then one tick of the hover polling.
    void pollAt(double x, double y) {
        send(platform::CWindowEvent::Type::pointerMove, 100 + x, 50 + y);
        poll();
    }
    void poll() {
        readoutMax->area->totalRect = {10, 10, 30, 12};
        readoutMin->area->totalRect = {10, 60, 30, 12};
        ASSERT_EQ(takeAll(r->runEvent(CString("hover-update-timer"), nullptr)), "");
    }
    void send(platform::CWindowEvent::Type type, double x, double y) {
        platform::CWindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        ASSERT_TRUE(system.send(win->getNativeId(), e, ++time));
    }

    platform::CHeadlessWindowSystem system;
    CWindowRenderer* win = nullptr;
    CRuler* r = nullptr;
    CView* readoutMax = nullptr;
    CView* readoutMin = nullptr;
    double time = 0.0;
};

TEST_F(RulerHoverTest, PollingFollowsThePointerNearTheReadouts) {
    // Suspended until the window has set up its layers in its first paint.
    pollAt(20, 15);
    EXPECT_FALSE(r->isHovered);
    {
        CLogCapture quiet;
        ASSERT_EQ(takeAll(win->runEvent(CString("paint"), nullptr)), "");
    }
    ASSERT_FALSE(win->isLayerSetupPending());

    struct Case {
        double x, y;
        bool hovered;
    } cases[] = {
        {20, 15, true},  {8, 8, true},   {7, 15, false}, {42, 24, true},  {43, 15, false},
        {20, 40, false}, {20, 65, true}, {20, 74, true}, {20, 75, false}, {150, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        r->clearRedrawMarks();
        const bool before = r->isHovered;
        pollAt(c.x, c.y);
        EXPECT_EQ(r->isHovered, c.hovered);
        // Only a change queues a redraw.
        EXPECT_EQ(r->redrawAll, c.hovered != before);
    }
    // A pointer that left the window hovers nothing.
    pollAt(20, 15);
    send(platform::CWindowEvent::Type::pointerLeave, 0, 0);
    poll();
    EXPECT_FALSE(r->isHovered);
}

}  // namespace
