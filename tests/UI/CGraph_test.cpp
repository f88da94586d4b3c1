// The filter-response graph: construction state and the handler tables, the
// frequency grid it asks for, which curves it builds (missing objects, a
// flat gain axis, no data, show-all, glued mode), fades between current
// bands, colourised fills, the draw routines and the two queries of the
// control surface; then the sample-rate marker.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "FilterResponseTestUtil.h"
#include "Other/CHairline.h"
#include "Other/CRasterizer.h"
#include "RulerTestUtil.h"
#include "UI/CFilterResponse.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CSampleRateMonitor.h"
#include "UI/Controls/CControlSurfaceExtern.h"
#include "UI/Controls/CGraph.h"
#include "UI/Controls/CGraphSampleRate.h"

using namespace rulertest;
using responsetest::CTestResponse;
using responsetest::ramp;

namespace {

// "test:graph": a graph on the test clock with a gain-axis handler that can
// fail.
class CTestGraph : public CGraph {
public:
    // Time moves only when a test writes the clock, which makes fade progress exact.
    double getTime() override { return viewtest::clock(); }
    CErrorTrace* onMinMaxGainUpdate() override {
        // Returns before the base handler runs, so the error is the only result of the event.
        if (failGainUpdate) return QEL_ERROR_OBJ(CString(), "gain update failed");
        return CGraph::onMinMaxGainUpdate();
    }
    bool failGainUpdate = false;
};

// "test:surface": a control surface whose answers the test sets; it counts
// the graph's rebuild notices and records the bands it was asked about.
class CTestSurface : public CControlSurfaceExtern {
public:
    bool isElementSelected(CUIParam*, int32_t) override { return true; }
    bool isColorizedBandsEnabled() override { return colorized; }
    double getBandPosition(int32_t band) override {
        // A band outside the list, including -1 or any band while the list is empty, is placed at
        // 0 instead of reading past the vector.
        return band >= 0 && band < int32_t(positions.size()) ? positions[band] : 0.0;
    }
    // Answers `changed`; when true, the lists change as the interface says.
    bool updateBandSelection(int32_t current, CArray<int32_t>& selected, CArray<int32_t>& previous) override {
        // Recorded before the early return, so a test can see that the surface was asked even when
        // it reported no change.
        asked.push_back(current);
        if (!changed) return false;
        // The old selection must be saved before the list is emptied; in the other order the bands
        // that have to fade out would be lost.
        previous.assign(selected);
        selected.resize(0);
        for (int32_t b : bands) selected.add(b);
        return true;
    }
    CErrorTrace* onCurvesUpdated() override {
        // Counted before a possible failure, so the count covers failed notices as well.
        ++curvesUpdated;
        return failCurves ? QEL_ERROR_OBJ(CString(), "curves not taken") : nullptr;
    }

    bool colorized = false;
    std::vector<double> positions;
    bool changed = false;
    std::vector<int32_t> bands;
    std::vector<int32_t> asked;
    int curvesUpdated = 0;
    bool failCurves = false;
};

// "test:rate-monitor": a sample-rate monitor whose rates the test sets.
class CTestRateMonitor : public CSampleRateMonitor {
public:
    // Stores both rates before sending the event, so a listener that reads them in its handler
    // sees the new pair.
    CErrorTrace* setRates(double sampleRate, double effective) {
        m_sampleRate = sampleRate;
        m_effectiveSampleRate = effective;
        return sendEvent("update", false);
    }
};

constexpr int32_t kW = 80;
constexpr int32_t kH = 49;

// The test classes and a logarithmic frequency axis "freq" of 20..20000.
class GraphFixture : public RulerTest {
protected:
    void SetUp() override {
        RulerTest::SetUp();
        // The static local runs the registration once per process, at the first test; later tests
        // only reuse the classes. The table is static as well, so its entries stay valid after the
        // lambda returns.
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:response", createObjectOf<CTestResponse>, CFilterResponse::registerHandlers},
                {"test:graph", createObjectOf<CTestGraph>, CGraph::registerHandlers},
                {"test:surface", createObjectOf<CTestSurface>, CView::registerHandlers},
                {"test:rate-monitor", createObjectOf<CTestRateMonitor>, CSampleRateMonitor::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        freq = make(top, "ui:min-max", "freq",
                    {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}});
    }
    CObject* freq = nullptr;
};

class GraphTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // Symmetric about 0 dB over 49 pixels, so a level sits at y = (12 - dB) / 24 * 49: 12 dB
        // is at 0, 6 dB at 12.25, 0 dB at 24.5 and -6 dB at 36.75. The curve tests below rest on
        // these numbers.
        gain = make(top, "ui:min-max", "gain", {{"min", "-12"}, {"max", "12"}, {"scale-power", "1"}});
        resp = response("resp");
        make(top, "ui:param-group-selector", "groupsel");
        make(top, "ui:update-timer", "fade-timer");
        // The surface exists in each test but takes part only when a graph is given the
        // control-surface attribute.
        surface = static_cast<CTestSurface*>(make(top, "test:surface", "surface"));
    }

    CTestResponse* response(const char* name) {
        return static_cast<CTestResponse*>(make(
            top, "test:response", name,
            {{"filter-count", "3"}, {"inactive-timeout", "0.35"}, {"combo-mode", "sum"}, {"combo-mode-peak", "max"}}));
    }

    // A graph with the description's attributes, over the given areas.
    CTestGraph* graph(Attrs extra = {}, const CViewRect& total = {0, 0, kW, kH},
                      const CViewRect& clip = {0, 0, kW, kH}) {
        CAttrMap map;
        const std::pair<const char*, const char*> common[] = {{"brush-size-current", "1.5"},
                                                              {"brush-size-summary", "1.8"},
                                                              {"brush-size-weighted", "1.5"},
                                                              {"colorized-bands-opacity", "0.5"},
                                                              {"colorized-bands-opacity-damping", "0.0"},
                                                              {"current-color", "Ruler"},
                                                              {"current-alt-color", "Ruler"},
                                                              {"summary-color", "Ruler"},
                                                              {"summary-alt-color", "Ruler"},
                                                              {"weighted-color", "Ruler"},
                                                              {"line-color", "Ruler"},
                                                              {"fade-time", "0.1"},
                                                              {"fade-timer", "^.fade-timer"},
                                                              {"filter-response", "^.resp"},
                                                              {"min-max-freq", "^.freq"},
                                                              {"min-max-gain", "^.gain"},
                                                              {"group-selector", "^.groupsel"}};
        for (const auto& a : common) map.setText(a.first, a.second);
        // The extra attributes are written after the common ones, so a test can replace a default,
        // for example point filter-response at an object that does not exist.
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        CLogCapture quiet;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("test:graph"), CString("graph"), false, &map)), "");
        auto* g = dynamic_cast<CTestGraph*>(c);
        if (g) {
            // The areas are set only now, after creation, so the attributes have already been
            // handled while the view had no size from the test.
            g->area->totalRect = total;
            g->area->clipRect = clip;
            EXPECT_EQ(takeAll(g->onViewAreaUpdate(total, clip)), "");
        }
        return g;
    }
    // Three bands: 0 flat, 1 at +6 dB, 2 rising from -6 to +6 dB; their sum.
    void fillBands(int32_t n = kW) {
        resp->bands[0] = ramp(n, 0, 0);
        resp->bands[1] = ramp(n, 6, 6);
        resp->bands[2] = ramp(n, -6, 6);
        // At the left edge 0 + 6 - 6 = 0 dB, at the right edge 0 + 6 + 6 = 12 dB. The summary is
        // set by hand, so a test that changes a band has to change it too if the sum matters.
        resp->summary = ramp(n, 0, 12);
    }
    bool prepare(CGraph* g) {
        // The state step comes first because the second one works on what it prepared. The result
        // says whether the frame has anything to draw.
        g->prepareDrawStates();
        return g->prepareDraw();
    }
    // The line records of the frame (those with a brush), in order.
    static std::vector<const CPathDraw*> lines(const CGraph* g) {
        // Fills carry no brush and are left out. The pointers lead into the graph's own record
        // array, so they should not be used after the next prepare.
        std::vector<const CPathDraw*> out;
        for (const CPathDraw& d : g->getDrawRecords())
            if (d.brush) out.push_back(&d);
        return out;
    }
    static std::vector<int32_t> bandKeys(const CGraph* g) {
        std::vector<int32_t> out;
        // Summary, weighted and alternative curves have the key -1; other keys are band numbers.
        for (const CGraphCurve* c : g->getCurves()) out.push_back(c->bandKey);
        return out;
    }

    static std::vector<int32_t> list(const CArray<int32_t>& a) { return std::vector<int32_t>(a.begin(), a.end()); }

    CObject* gain = nullptr;
    CTestResponse* resp = nullptr;
    CTestSurface* surface = nullptr;
};

TEST_F(GraphTest, AFreshGraphSelectsNothingAndPreparesEverythingOnce) {
    CTestGraph* g = graph();
    ASSERT_NE(g, nullptr);
    // The value -1 stands for no selection, since 0 is a valid band or group.
    EXPECT_EQ(g->getCurrentGraph(), -1);
    EXPECT_EQ(g->getPreviousGraph(), -1);
    EXPECT_EQ(g->getCurrentAltFilter(), -1);
    EXPECT_EQ(g->getCurrentAltGroup(), -1);
    EXPECT_EQ(g->getSummaryAltGroup(), -1);
    EXPECT_TRUE(g->needsFrequencyUpdate());
    EXPECT_TRUE(g->needsCurveRebuild());
    // Zero gain as a share of the axis: (0 + 12) / 24.
    EXPECT_DOUBLE_EQ(g->getZeroLevel(), 0.5);

    fillBands();
    EXPECT_TRUE(prepare(g));
    // Both requests are cleared by one prepared frame, so an unchanged graph does not compute its
    // grid and curves again.
    EXPECT_FALSE(g->needsFrequencyUpdate());
    EXPECT_FALSE(g->needsCurveRebuild());
    // One point per visible column, over the whole axis.
    EXPECT_EQ(resp->getPointCount(), kW);
    EXPECT_DOUBLE_EQ(resp->getLowFreq(), 20.0);
    EXPECT_NEAR(resp->getHighFreq(), 20000.0, 1e-9);
    EXPECT_EQ(surface->curvesUpdated, 0);  // no control surface bound
}

TEST_F(GraphTest, APartlyVisibleGraphAsksForItsVisibleColumns) {
    // The view is 160 wide and shows columns 40 to 120, a quarter to three quarters of the axis.
    // Three decades from 20 make that about 112.5 to 3557, with one point for each of the 80
    // visible columns.
    CTestGraph* g = graph({}, {0, 0, 160, kH}, {40, 0, 80, kH});
    prepare(g);
    EXPECT_EQ(resp->getPointCount(), 80);
    EXPECT_NEAR(resp->getLowFreq(), 20.0 * std::pow(1000.0, 0.25), 1e-9);
    EXPECT_NEAR(resp->getHighFreq(), 20.0 * std::pow(1000.0, 0.75), 1e-9);
}

TEST_F(GraphTest, AttributesRebuildOnlyWhenTheyChange) {
    struct Case {
        const char* attr;
        const char* value;
        // A pointer to the getter that reads the attribute back; it is null for the two switches,
        // where only the rebuild flag is checked.
        int32_t (CGraph::*read)() const;
    } cases[] = {
        {"current-alt-filter", "2", &CGraph::getCurrentAltFilter},
        {"current-alt-group", "1", &CGraph::getCurrentAltGroup},
        {"summary-alt-group", "0", &CGraph::getSummaryAltGroup},
        {"is-glued-mode", "true", nullptr},
        {"is-show-all-graphs", "true", nullptr},
    };
    CTestGraph* g = graph();
    fillBands();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        // Clears the flag left by creation or by the previous case, so that the next check sees
        // only this attribute. The graph is shared, so settings add up from case to case.
        prepare(g);
        ASSERT_FALSE(g->needsCurveRebuild());
        EXPECT_EQ(set(g, c.attr, c.value), "");
        EXPECT_TRUE(g->needsCurveRebuild());
        if (c.read) {
            EXPECT_EQ((g->*c.read)(), std::stoi(c.value));
        }
        prepare(g);
        // The same value a second time must not ask for a rebuild, which would recompute the
        // curves for nothing.
        EXPECT_EQ(set(g, c.attr, c.value), "");
        EXPECT_FALSE(g->needsCurveRebuild());
    }
}

TEST_F(GraphTest, AHandlerErrorComesBackThroughItsWrapper) {
    CTestGraph* g = graph();
    g->failGainUpdate = true;
    // The event is run directly so that the trace comes back to the test. The test then owns it
    // and has to free it at the end.
    CErrorTrace* e = g->runEvent(CString("min-max-gain-update"));
    ASSERT_NE(e, nullptr);
    // The override's own line, then the wrapper's: the class header, no object name.
    ASSERT_GE(e->lines.count(), 3);
    EXPECT_NE(utf8(e->lines[0]).find("gain update failed"), std::string::npos);
    const std::string wrapper = utf8(e->lines[2]);
    EXPECT_NE(wrapper.find("Sources/UI/Controls/CGraph.h("), std::string::npos) << wrapper;
    EXPECT_EQ(wrapper.find("//"), std::string::npos) << wrapper;
    int headerLines = 0;
    for (int32_t i = 0; i < e->lines.count(); ++i)
        headerLines += utf8(e->lines[i]).find("CGraph.h") != std::string::npos;
    // The wrapper may add its line once; a second one would mean the error was wrapped twice on
    // its way out.
    EXPECT_EQ(headerLines, 1);
    errorTraceFree(e);
}

TEST_F(GraphTest, BandModeChangedEndsOneBandsWeightedDisplay) {
    struct Case {
        const char* index;  // null: absent
        // An absent or unreadable index is taken as 0 and so resets the first item, while -1 and 3
        // lie outside the three items and reset none.
        int32_t reset;      // the item reset, -1 for none
    } cases[] = {{"1", 1}, {nullptr, 0}, {"-1", -1}, {"3", -1}, {"x", 0}};
    CTestGraph* g = graph();
    viewtest::clock() = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index ? c.index : "(absent)");
        for (int32_t i = 0; i < 3; ++i) {
            // Each case starts from the same weight and time, otherwise an item reset earlier
            // would still look reset.
            resp->getItem(i)->weight = 0.25;
            resp->getItem(i)->lastActive = 1.0;
        }
        CAttrMap attrs;
        if (c.index) attrs.setText("index", c.index);
        EXPECT_EQ(takeAll(g->runEvent(CString("band-mode-changed"), &attrs)), "");
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(resp->getItem(i)->weight, i == c.reset ? 1.0 : 0.25) << i;
            // The last activity is set back by the inactive timeout, 5.0 - 0.35 = 4.65, so the
            // item counts as having just run out instead of waiting another 0.35 s.
            EXPECT_DOUBLE_EQ(resp->getItem(i)->lastActive, i == c.reset ? 5.0 - 0.35 : 1.0) << i;
        }
    }
}

TEST_F(GraphTest, MissingObjectsOrAFlatGainAxisBuildNoCurves) {
    fillBands();
    struct Case {
        const char* attr;
        const char* value;
    } cases[] = {{"filter-response", "^.nothing"},
                 {"min-max-freq", "^.nothing"},
                 {"min-max-gain", "^.nothing"},
                 {"min-max-gain", "^.flat"}};
    // Minimum and maximum are equal, so the range by which gains are divided would be 0.
    make(top, "ui:min-max", "flat", {{"min", "3"}, {"max", "3"}, {"scale-power", "1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + c.value);
        CTestGraph* g = graph({{"current-graph", "1"}, {c.attr, c.value}});
        CLogCapture quiet;
        EXPECT_FALSE(prepare(g));
        EXPECT_EQ(g->getCurves().count(), 0);
        EXPECT_EQ(g->getDrawRecords().count(), 0);
        CPathPoint p;
        // With no curves the query returns the maximum distance it was given, which callers can
        // read as nothing found.
        EXPECT_EQ(g->findNearestCurvePoint({10, 10}, p, false, 12.0), 12.0);
        g->destroy();
    }
}

TEST_F(GraphTest, WithoutDataOnlyTheEmptyResponseLineIsDrawn) {
    // Items without curves: a line through the middle, or nothing.
    for (const char* shown : {"false", "true"}) {
        SCOPED_TRACE(shown);
        CTestGraph* g = graph({{"current-graph", "0"}, {"is-empty-filter-response-shown", shown}});
        const bool drawn = prepare(g);
        // The curves are built in both cases; the switch only decides whether they get a line to
        // draw.
        ASSERT_EQ(g->getCurves().count(), 2);  // band 0 and the summary
        if (std::string(shown) == "false") {
            EXPECT_FALSE(drawn);
        } else {
            EXPECT_TRUE(drawn);
            const CGraphCurve& c = *g->getCurves()[0];
            // Without data there are no columns to follow, so the curve is a straight line with
            // two end points at half height. It runs to x = 80, the view's edge, while per-column
            // curves end at 79.
            ASSERT_EQ(c.points.count(), 2);
            EXPECT_FALSE(c.isPerColumn);
            EXPECT_DOUBLE_EQ(c.points[0].y, kH / 2.0);
            EXPECT_DOUBLE_EQ(c.points[1].x, kW);
            ASSERT_EQ(lines(g).size(), 2u);
            EXPECT_EQ(lines(g)[0]->routine, &CRasterizer::drawPolyline);
        }
        g->destroy();
    }
}

TEST_F(GraphTest, CurvesFollowTheGainAxisColumnByColumn) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "2"}});
    ASSERT_TRUE(prepare(g));
    // Only the current band and the summary, the summary last.
    EXPECT_EQ(bandKeys(g), (std::vector<int32_t>{2, -1}));
    const CGraphCurve& band = *g->getCurves()[0];
    ASSERT_EQ(band.points.count(), kW);
    EXPECT_TRUE(band.isCurrent);
    EXPECT_DOUBLE_EQ(band.points[0].x, 0.0);
    EXPECT_DOUBLE_EQ(band.points[kW - 1].x, kW - 1.0);
    // Band 2 starts at -6 dB, which is y = 36.75, and ends at 6 dB, which is y = 12.25; y grows
    // downwards, so a higher gain has a smaller y.
    EXPECT_DOUBLE_EQ(band.points[0].y, (12.0 + 6.0) / 24.0 * kH);
    EXPECT_DOUBLE_EQ(band.points[kW - 1].y, (12.0 - 6.0) / 24.0 * kH);
    EXPECT_TRUE(g->getCurves()[1]->isSummary);
    // Per-column lines are drawn only in the columns of a sector.
    for (const CPathDraw* d : lines(g)) EXPECT_EQ(d->routine, &CRasterizer::drawColumnPolyline);
    EXPECT_EQ(lines(g).size(), 2u);

    // The summary's line on the canvas: 0 dB at the left edge, mid-height.
    paint(g);
    // The line's centre is at y = 24.5, so either of the two rows around the middle is accepted.
    // The band starts at 36.75, so row 5 has to be empty at the left edge.
    EXPECT_TRUE(painted(0, kH / 2) || painted(0, kH / 2 - 1));
    EXPECT_FALSE(painted(0, 5));
}

TEST_F(GraphTest, ShowAllDrawsOtherBandsAtHalfAndSkipsFlatOnes) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "2"}, {"is-show-all-graphs", "true"}});
    ASSERT_TRUE(prepare(g));
    EXPECT_EQ(bandKeys(g), (std::vector<int32_t>{0, 1, 2, -1}));
    // Flat does not mean merely level: band 1 is level at 6 dB and still gets a line below, while
    // band 0 at 0 dB gets none. The flat curve stays in the list.
    EXPECT_TRUE(g->getCurves()[0]->isFlat);
    const std::vector<const CPathDraw*> l = lines(g);
    ASSERT_EQ(l.size(), 3u);  // band 0 is flat
    // This is band 1, drawn at half strength because it is not the current band.
    EXPECT_DOUBLE_EQ(l[0]->opacity, 0.5);
    EXPECT_DOUBLE_EQ(l[1]->opacity, 1.0);
    EXPECT_DOUBLE_EQ(l[2]->opacity, 1.0);
    // The record points at the curve's own points and holds no copy, so the curves must outlive
    // the records of the frame.
    EXPECT_EQ(l[1]->points, g->getCurves()[2]->points.data());
}

// A level summary is drawn unless "is-flat-summary-hidden" says otherwise; a
// summary that is not level is drawn either way.
TEST_F(GraphTest, AFlatSummaryIsLeftOutOnlyWhenHidden) {
    const struct {
        double high;
        const char* hidden;
        size_t drawn;
    } cases[] = {{0.0, "false", 1}, {0.0, "true", 0}, {12.0, "true", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hidden) + " " + std::to_string(c.high));
        resp->summary = ramp(kW, 0, c.high);
        // No band is selected, so the summary is the only curve that can produce a line.
        CTestGraph* g = graph({{"is-flat-summary-hidden", c.hidden}});
        ASSERT_NE(g, nullptr);
        prepare(g);
        EXPECT_EQ(lines(g).size(), c.drawn);
        g->destroy();
    }
}

TEST_F(GraphTest, BandChangesFadeUnlessRightAfterAGroupChange) {
    fillBands();
    viewtest::clock() = 10.0;
    CTestGraph* g = graph({{"current-graph", "1"}});
    prepare(g);
    // Within 0.1 s of a group change the switch is immediate.
    ASSERT_EQ(takeAll(g->runEvent(CString("group-change"))), "");
    viewtest::clock() = 10.05;
    // Only 0.05 s have passed since the group change, less than the fade time of 0.1, so band 2
    // replaces band 1 at full strength.
    EXPECT_EQ(set(g, "current-graph", "2"), "");
    EXPECT_FALSE(g->isFading());
    EXPECT_DOUBLE_EQ(g->getFadeProgress(), 1.0);

    // Later the old band fades out and the new one in.
    viewtest::clock() = 11.0;
    EXPECT_EQ(set(g, "current-graph", "0"), "");
    EXPECT_TRUE(g->isFading());
    EXPECT_EQ(g->getPreviousGraph(), 2);
    viewtest::clock() = 11.05;
    // The timer event advances the progress: 0.05 s of 0.1 s gives 0.5.
    ASSERT_EQ(takeAll(g->runEvent(CString("fade-timer"))), "");
    EXPECT_NEAR(g->getFadeProgress(), 0.5, 1e-9);
    prepare(g);
    // While the fade runs the old band stays in the list. The order follows the band number, not
    // which band is current.
    EXPECT_EQ(bandKeys(g), (std::vector<int32_t>{0, 2, -1}));
    std::vector<const CPathDraw*> l = lines(g);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NEAR(l[0]->opacity, 0.5, 1e-9);  // band 0 from 0 to 1
    EXPECT_NEAR(l[1]->opacity, 0.5, 1e-9);  // band 2 from 1 to 0

    // 0.2 s are past the fade time, so this tick ends the fade and forgets the previous band.
    viewtest::clock() = 11.2;
    ASSERT_EQ(takeAll(g->runEvent(CString("fade-timer"))), "");
    EXPECT_FALSE(g->isFading());
    EXPECT_EQ(g->getPreviousGraph(), -1);
    EXPECT_EQ(g->getPreviousBands().count(), 0);
    // The curve list is not rebuilt at the end of a fade; the faded band is invisible.
    EXPECT_FALSE(g->needsCurveRebuild());
    prepare(g);
    // Band 2 still has a curve, but its opacity has reached 0 and it gets no line; band 0 and the
    // summary remain.
    EXPECT_EQ(lines(g).size(), 2u);

    // The same band again changes nothing.
    EXPECT_EQ(set(g, "current-graph", "0"), "");
    EXPECT_FALSE(g->needsCurveRebuild());
    EXPECT_FALSE(g->isFading());
}

TEST_F(GraphTest, AZeroFadeTimeEndsAtTheFirstTick) {
    fillBands();
    viewtest::clock() = 10.0;
    CTestGraph* g = graph({{"current-graph", "1"}, {"fade-time", "0"}});
    viewtest::clock() = 12.0;
    EXPECT_EQ(set(g, "current-graph", "2"), "");
    ASSERT_TRUE(g->isFading());
    // The clock has not moved since the switch, so elapsed time and fade time are both 0 and their
    // quotient has no value; the progress has to become 1 without it.
    ASSERT_EQ(takeAll(g->runEvent(CString("fade-timer"))), "");
    EXPECT_DOUBLE_EQ(g->getFadeProgress(), 1.0);
    viewtest::clock() = 12.01;
    ASSERT_EQ(takeAll(g->runEvent(CString("fade-timer"))), "");
    EXPECT_FALSE(g->isFading());
}

TEST_F(GraphTest, WeightedAndAlternativeCurvesComeFirst) {
    fillBands();
    resp->weighted[1] = ramp(kW, 3, 3);
    // A second response with levels of its own, 1 and 2 dB, so the alternative curves have their
    // own data source.
    CTestResponse* alt = response("alt");
    alt->bands[0] = ramp(kW, 1, 1);
    alt->summary = ramp(kW, 2, 2);
    CTestGraph* g = graph({{"current-graph", "1"},
                           {"is-use-weights", "true"},
                           {"filter-response-alt-current", "^.alt"},
                           {"filter-response-alt-summary", "^.alt"},
                           {"current-alt-group", "0"},
                           {"current-alt-filter", "0"},
                           {"summary-alt-group", "1"}});
    ASSERT_TRUE(prepare(g));
    const COwnedPtrArray<CGraphCurve>& c = g->getCurves();
    ASSERT_EQ(c.count(), 6);
    // Curves are drawn in list order, so the main summary comes last and lies on top of the
    // others.
    const int32_t slots[] = {CGraph::kCurrentAlt, CGraph::kSummaryAlt, CGraph::kSummary,
                             CGraph::kWeighted,   CGraph::kCurrent,    CGraph::kSummary};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(c[i]->colorSlot, slots[i]) << i;
    EXPECT_TRUE(c[0]->isAlt && c[1]->isAlt && c[1]->isSummary);
    // Alternative and weighted curves have no band key although they stem from a band, so a lookup
    // by band finds only the band's normal curve.
    EXPECT_EQ(c[0]->bandKey, -1);
    EXPECT_EQ(c[3]->bandKey, -1);
    // The weighted data is level at 3 dB, which gives y = 18.375; the unweighted band would be at
    // 12.25, so the check tells the two apart.
    EXPECT_DOUBLE_EQ(c[3]->points[0].y, (12.0 - 3.0) / 24.0 * kH);
    EXPECT_DOUBLE_EQ(c[5]->brushSize, 1.8);
}

TEST_F(GraphTest, GluedBandsHangFromTheSummary) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "1"}, {"is-glued-mode", "true"}});
    ASSERT_TRUE(prepare(g));
    const CGraphCurve& band = *g->getCurves()[0];
    ASSERT_EQ(band.basePoints.count(), kW);
    // Summary 12 dB at the right edge, band 6 dB: the band's line at 12 - 6.
    EXPECT_DOUBLE_EQ(band.basePoints[kW - 1].y, 0.0);
    EXPECT_DOUBLE_EQ(band.points[kW - 1].y, (12.0 - 6.0) / 24.0 * kH);
    // At the left edge the summary is 0 dB and the band 6 dB, so the line hangs at -6 dB, y =
    // 36.75.
    EXPECT_DOUBLE_EQ(band.points[0].y, (12.0 - (0.0 - 6.0)) / 24.0 * kH);
}

TEST_F(GraphTest, ARebuiltGraphMatchesAFreshOne) {
    // Curves are reused between rebuilds: nothing of an earlier curve (glued
    // base points, flags, opacities, longer point runs) may remain.
    fillBands();
    // The first state is the larger one: four curves, with base points and 80 columns. The second
    // has two curves, so anything not reset would be left over.
    CTestGraph* g = graph({{"current-graph", "1"}, {"is-glued-mode", "true"}, {"is-show-all-graphs", "true"}});
    ASSERT_TRUE(prepare(g));
    ASSERT_EQ(g->getCurves().count(), 4);
    // Half as many points as before, so a run that is not shortened would show in the point count.
    resp->bands[1] = ramp(kW / 2, 3, -3);
    EXPECT_EQ(set(g, "is-glued-mode", "false"), "");
    EXPECT_EQ(set(g, "is-show-all-graphs", "false"), "");
    ASSERT_TRUE(prepare(g));
    CTestGraph* fresh = graph({{"current-graph", "1"}});
    ASSERT_TRUE(prepare(fresh));
    const COwnedPtrArray<CGraphCurve>& a = g->getCurves();
    const COwnedPtrArray<CGraphCurve>& b = fresh->getCurves();
    ASSERT_EQ(a.count(), b.count());
    for (int32_t i = 0; i < a.count(); ++i) {
        SCOPED_TRACE(i);
        // Collects the plain fields into one comparable value. The points are left out because
        // they are compared one by one below; a new field of the curve has to be added here to be
        // covered.
        const auto fields = [](const CGraphCurve& c) {
            return std::make_tuple(c.startOpacity, c.endOpacity, c.brushSize, c.colorSlot, c.isAlt, c.isCurrent,
                                   c.isFlat, c.isColorized, c.isPerColumn, c.isSummary, c.bandKey);
        };
        EXPECT_EQ(fields(*a[i]), fields(*b[i]));
        EXPECT_EQ(a[i]->basePoints.count(), 0);
        // Must hold before the loop, which indexes both arrays with the same k.
        ASSERT_EQ(a[i]->points.count(), b[i]->points.count());
        for (int32_t k = 0; k < a[i]->points.count(); ++k) {
            // Exact equality is right here: both graphs compute from the same data and areas, so
            // any difference comes from reuse.
            EXPECT_EQ(a[i]->points[k].x, b[i]->points[k].x);
            EXPECT_EQ(a[i]->points[k].y, b[i]->points[k].y);
        }
    }
    fresh->destroy();
}

TEST_F(GraphTest, ColorizedBandsAreFilledWithTheirHue) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "1"}, {"control-surface", "^.surface"}});
    surface->colorized = true;
    // Positions are shares of the axis, one for each band, and turn into hues around the colour
    // circle: one third is green.
    surface->positions = {0.0, 1.0 / 3.0, 2.0 / 3.0};
    ASSERT_TRUE(prepare(g));
    EXPECT_EQ(surface->curvesUpdated, 1);
    const CArray<CPathDraw>& d = g->getDrawRecords();
    ASSERT_EQ(d.count(), 3);  // the band's fill, then both lines
    EXPECT_EQ(d[0].brush, nullptr);
    EXPECT_EQ(d[0].routine, &fillColumnGradient);
    EXPECT_DOUBLE_EQ(d[0].opacity, 0.5);
    // The gradient splits at half height, which is where 0 dB lies on this symmetric axis.
    EXPECT_DOUBLE_EQ(d[0].gradientSplit, 0.5);
    // Fill and line of a band share one colour ramp object, while the summary keeps a different
    // one.
    EXPECT_EQ(d[0].ramp, d[1].ramp);
    EXPECT_NE(d[1].ramp, d[2].ramp);
    // Band 1 sits a third along the axis: a green band.
    ASSERT_NE(d[0].ramp->entries, nullptr);
    // The ramp has four bytes an entry, so this is entry 255. Only the order of the channels is
    // tested, not the exact colour.
    const uint8_t* full = d[0].ramp->entries + 255 * 4;
    EXPECT_GT(full[1], full[0]);
    EXPECT_GT(full[1], full[2]);

    // Without colourised bands: the slot colours and no fill.
    surface->colorized = false;
    // Switching the surface's answer takes effect at the next prepared frame; nobody has to tell
    // the graph.
    prepare(g);
    EXPECT_EQ(g->getDrawRecords().count(), 2);
}

// With colourised bands the surface picks the highlighted bands; the graph
// rebuilds only when the surface reports a change.
TEST_F(GraphTest, ColorizedBandsHighlightTheSurfacesSelection) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "1"}, {"control-surface", "^.surface"}});
    // Prepared while colourised bands are still off, so band 1 is selected the normal way. This
    // frame is also the first of the two rebuild notices counted below.
    ASSERT_TRUE(prepare(g));
    surface->colorized = true;
    surface->changed = true;
    surface->bands = {0, 2};
    g->setCurrentGraph(2);
    EXPECT_EQ(surface->asked, std::vector<int32_t>{2});
    EXPECT_EQ(list(g->getCurrentBands()), (std::vector<int32_t>{0, 2}));
    // The surface moved the old selection, band 1, into the previous list, and this is what lets
    // it fade out.
    EXPECT_EQ(list(g->getPreviousBands()), std::vector<int32_t>{1});
    EXPECT_TRUE(g->needsCurveRebuild());
    ASSERT_TRUE(prepare(g));
    EXPECT_EQ(surface->curvesUpdated, 2);
    // Bands 0 and 2 are highlighted and band 1 is still there as the previous one, so all three
    // have curves beside the summary.
    EXPECT_EQ(bandKeys(g), (std::vector<int32_t>{0, 1, 2, -1}));
    // The summary has the key -1 and is the one curve that stays uncoloured.
    for (const CGraphCurve* c : g->getCurves()) EXPECT_EQ(c->isColorized, c->bandKey >= 0);

    // No change reported: the band becomes current, the lists stay, nothing is rebuilt.
    surface->changed = false;
    g->setCurrentGraph(0);
    EXPECT_EQ(g->getCurrentGraph(), 0);
    EXPECT_EQ(surface->asked, (std::vector<int32_t>{2, 0}));
    EXPECT_FALSE(g->needsCurveRebuild());
    EXPECT_EQ(list(g->getCurrentBands()), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(list(g->getPreviousBands()), std::vector<int32_t>{1});
}

TEST_F(GraphTest, ASurfaceErrorAfterARebuildIsLoggedAndTheFrameStillDrawn) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "1"}, {"control-surface", "^.surface"}});
    surface->failCurves = true;
    // Opened only after the graph exists, so messages from its creation are not among the captured
    // lines.
    CLogCapture log;
    // Preparing a frame has no error to return, so the surface's error goes to the log and the
    // frame goes on with its two lines.
    ASSERT_TRUE(prepare(g));
    EXPECT_EQ(surface->curvesUpdated, 1);
    EXPECT_TRUE(log.contains("curves not taken"));
    EXPECT_TRUE(log.contains("Sources/UI/Controls/CGraph.cpp")) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(lines(g).size(), 2u);
}

TEST_F(GraphTest, CurveValuesAreReadBetweenThePoints) {
    fillBands();
    CTestGraph* g = graph({{"current-graph", "1"}});
    bool found = false;
    // The default of -7 lies outside the range 0 to 1 of real answers, so it cannot be taken for a
    // curve value.
    EXPECT_DOUBLE_EQ(g->getCurveValueAt(-1, &found, 0.5, -7.0), -7.0);  // no curves yet
    EXPECT_FALSE(found);
    prepare(g);
    // The summary rises linearly over the gain range's upper half.
    struct Case {
        int32_t band;
        double x;
        bool found;
        double value;
    } cases[] = {{-1, 0.0, true, 0.5}, {-1, 0.5, true, 0.75},   {-1, 1.0, true, 1.0},  {-1, 0.3, true, 0.65},
                 {1, 0.4, true, 0.75}, {-1, 1.01, false, -7.0}, {2, 0.5, false, -7.0}, {-1, -0.5, true, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.band) + " at " + std::to_string(c.x));
        EXPECT_NEAR(g->getCurveValueAt(c.band, &found, c.x, -7.0), c.value, 1e-12);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(GraphTest, TheNearestPointLiesOnTheAskedCurves) {
    resp->bands[1] = ramp(kW, 6, 6);  // y = 12.25
    resp->summary = ramp(kW, 0, 0);   // y = 24.5
    CTestGraph* g = graph({{"current-graph", "1"}});
    prepare(g);
    CPathPoint p;
    // The summary only, however near the band.
    EXPECT_DOUBLE_EQ(g->findNearestCurvePoint({40, 12.25}, p, false, 20.0), 12.25);
    EXPECT_DOUBLE_EQ(p.x, 40.0);
    EXPECT_DOUBLE_EQ(p.y, 24.5);
    // Exactly at the maximum distance the point is not taken.
    EXPECT_DOUBLE_EQ(g->findNearestCurvePoint({40, 12.5}, p, false, 12.0), 12.0);
    EXPECT_DOUBLE_EQ(p.x, 0.0);
    EXPECT_DOUBLE_EQ(p.y, 0.0);
    // The current band; beyond its end the end point.
    EXPECT_DOUBLE_EQ(g->findNearestCurvePoint({20.5, 14.25}, p, true, 12.0), 2.0);
    EXPECT_DOUBLE_EQ(p.x, 20.5);
    // The curve ends at x = 79, so from x = 82 the nearest place is its last point, 3 pixels away.
    EXPECT_DOUBLE_EQ(g->findNearestCurvePoint({kW + 2.0, 12.25}, p, true, 12.0), 3.0);
    EXPECT_DOUBLE_EQ(p.x, kW - 1.0);
}

// ---- the sample-rate marker

class GraphSampleRateTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // Keeps messages logged while the monitor is created out of the test output.
        CLogCapture quiet;
        monitor = static_cast<CTestRateMonitor*>(make(top, "test:rate-monitor", "monitor"));
    }
    CGraphSampleRate* marker(Attrs extra = {}) {
        CAttrMap map;
        map.setText("sample-rate-color", "Ruler");
        map.setText("sample-rate-monitor", "^.monitor");
        map.setText("min-max-freq", "^.freq");
        // Written after the defaults, so a test can point one of them at a missing object.
        for (const auto& a : extra) map.setText(a.first, a.second);
        CObject* c = nullptr;
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:graph-sample-rate"), CString("marker"), false, &map)), "");
        auto* m = dynamic_cast<CGraphSampleRate*>(c);
        if (m) {
            const CViewRect r{0, 0, kW, kH};
            m->area->totalRect = r;
            m->area->clipRect = r;
            EXPECT_EQ(takeAll(m->onViewAreaUpdate(r, r)), "");
        }
        return m;
    }
    void rates(double sampleRate, double effective) {
        EXPECT_EQ(takeAll(monitor->setRates(sampleRate, effective)), "");
    }
    std::vector<int32_t> columns() const { return paintedColumnsOfRow(10); }

    CTestRateMonitor* monitor = nullptr;
};

TEST_F(GraphSampleRateTest, LinesAtHalfOfEachRateInsideTheAxis) {
    CGraphSampleRate* m = marker();
    ASSERT_NE(m, nullptr);
    CLogCapture quiet;
    paint(m);
    EXPECT_TRUE(columns().empty());  // no rate known yet

    struct Case {
        const char* max;
        double rate, effective;
        std::vector<int32_t> columns;
    } cases[] = {
        {"20000", 48000, 96000, {}},
        // 24000 on 20..30000: 79 x log(1200) / log(1500), snapped.
        {"30000", 48000, 96000, {int32_t(std::lround(79 * std::log(1200.0) / std::log(1500.0)))}},
        {"30000", 40000, 40000, {int32_t(std::lround(79 * std::log(1000.0) / std::log(1500.0)))}},
        {"30000",
         20000,
         48000,
         {int32_t(std::lround(79 * std::log(500.0) / std::log(1500.0))),
          int32_t(std::lround(79 * std::log(1200.0) / std::log(1500.0)))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.max) + " " + std::to_string(c.rate));
        // The axis is changed before the rates, so both are current when the marker is painted.
        ASSERT_EQ(set(freq, "max", c.max), "");
        rates(c.rate, c.effective);
        paint(m);
        EXPECT_EQ(columns(), c.columns);
    }
    // Leaving the axis empties a line; a wider axis brings it back.
    ASSERT_EQ(set(freq, "max", "20000"), "");
    // No new rates are sent here: the change of the axis alone has to move the lines. Half of
    // 20000 is still on the axis, half of 48000 is not.
    paint(m);
    EXPECT_EQ(columns().size(), 1u);  // 10000 stays
    ASSERT_EQ(set(freq, "max", "30000"), "");
    paint(m);
    // The 24000 line is back, so leaving the axis must not discard the rate behind it.
    EXPECT_EQ(columns().size(), 2u);
}

TEST_F(GraphSampleRateTest, WithoutMonitorOrAxisNoLineIsPlaced) {
    ASSERT_EQ(set(freq, "max", "30000"), "");
    // The rates are sent before any marker exists, so a new marker has to read them from the
    // monitor itself and cannot wait for the next update event.
    rates(48000, 48000);
    CGraphSampleRate* bound = marker();
    paint(bound);
    // A fully bound marker is checked first. It proves that this axis and rate do give a line, so
    // the empty rows below are due to the missing object.
    ASSERT_EQ(columns().size(), 1u);
    bound->destroy();
    for (const char* attr : {"sample-rate-monitor", "min-max-freq"}) {
        SCOPED_TRACE(attr);
        CGraphSampleRate* m = marker({{attr, "^.nothing"}});
        CLogCapture quiet;
        paint(m);
        EXPECT_TRUE(columns().empty());
        m->destroy();
    }
}

}  // namespace
