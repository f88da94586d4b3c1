// The filter-response calculator on a real parameter interface: the grid and
// the curve length, band curves against their sections, the item count,
// which changes flag which curves, the summary, level weights from a
// listener, the listener owner's set-up, spline items and missing objects.
#include "UI/CFilterResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "RangeTestUtil.h"
#include "StagedBuild.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CWindowSharedData.h"
#include "support/LogCapture.h"

using namespace qel;
using namespace rangetest;
using Events = std::vector<std::string>;

namespace {

// The name joins two places: send() addresses its records to it and the weight test gives it to
// the listener as "viz-name". If the two differ, the records no longer match that listener.
const char* const kViz = "plugin.modMain.modMeterOut";

// "test:section-gen": with "shape" "fir" one FIR section 0.5 + 0.5 z^-1;
// with "odd-first" a section of no evaluated shape, then the first order
// section (0.5 + 0.5 z^-1) / (1 - 0.5 z^-1).
class CTestSectionGen : public CAudioFilterGen {
public:
    // Points, context and rate are ignored, so the sections depend on the "shape" attribute alone
    // and the expected curves can be written in closed form.
    void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints&, CDCDAWContext*, double) override {
        if (getAttrString("shape").equals("fir")) {
            add(list, {0.5, 0.5}, {});
        } else {
            add(list, {1.0, 2.0, 3.0}, {0.1});
            // The denominator list leaves out the leading 1, so {-0.5} stands for 1 - 0.5 z^-1. An
            // empty list, as in the FIR section, is a denominator of 1.
            add(list, {0.5, 0.5}, {-0.5});
        }
    }
    static void registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }

private:
    static void add(CAudioFilterSectionList& list, std::initializer_list<double> b, std::initializer_list<double> a) {
        auto* s = poolNew<CAudioFilterSection>();
        for (double v : b) s->numerator.add(v);
        for (double v : a) s->denominator.add(v);
        list.sections.add(s);
        // The list carries its own count beside the array, and readers such as bandPower() loop up
        // to that count. It has to be brought up to date after every added section.
        list.count = list.sections.count();
    }
};

// The equaliser parameters of "modMain": a band count and three bands.
void addEqParams(CObject* main) {
    // Each comma-separated default is one band's value. Band 0 is type 1 at 1000 Hz with gain 2
    // and width 1, band 1 is type 0 at 2000 Hz, and band 2 is type 1 at 8000 Hz with gain 0.5 and
    // width 2. Many expectations below rest on these numbers.
    const struct {
        const char *name, *min, *max, *def, *single;
    } params[] = {
        {"band-count", "0", "32", "3", "true"},
        {"index", "0", "5", "1,0,1", "false"},
        {"freq", "10", "30000", "1000,2000,8000", "false"},
        {"gain", "0", "10", "2,1,0.5", "false"},
        {"bw", "0.01", "7", "1,1,2", "false"},
    };
    // An EQ curve: (frequency, linear gain) per element.
    uiparamtest::makeChild(main, "audio:param", "curve",
                           {{"element-size", "2"},
                            {"converter", uiparamtest::kRealConverter},
                            {"converter2", uiparamtest::kRealConverter},
                            {"min-values", "10 0"},
                            {"max-values", "30000 100"},
                            {"def-values", "100 1,1000 4,10000 1"},
                            {"is-storable", "true"}});
    for (const auto& p : params)
        uiparamtest::makeChild(main, "audio:param", p.name,
                               {{"element-size", "1"},
                                {"converter", uiparamtest::kRealConverter},
                                {"min-values", p.min},
                                {"max-values", p.max},
                                {"def-values", p.def},
                                {"is-single-element", p.single},
                                {"is-storable", "true"}});
}

// A parameter added to addEqParams() has to be named here too, since buildInstance() gets this
// list and not the definitions.
const char* const kEqParamNames[] = {
    "plugin.modMain.band-count", "plugin.modMain.index", "plugin.modMain.freq",
    "plugin.modMain.gain",       "plugin.modMain.bw",    "plugin.modMain.io-params.group-names",
    "plugin.modMain.curve",
};

// The shared "audio.bpfilter" as the product has it (0 bypass, 1 band pass)
// and "audio.testfilter" (the two test generators).
void buildShared(CObject* shared) {
    uiparamtest::buildDefinitions(shared, addEqParams, "Front,Rear");
    CObject* audio = shared->findChild(CString("audio"));
    CObject* flt = uiparamtest::makeChild(audio, "core:object", "flt");
    uiparamtest::makeChild(flt, "audio:fltgen-bypass", "bypass");
    uiparamtest::makeChild(flt, "audio:fltgen-orlim", "bp2_orlimA", {{"type", "3"}});
    uiparamtest::makeChild(flt, "test:section-gen", "fir", {{"shape", "fir"}});
    uiparamtest::makeChild(flt, "test:section-gen", "odd-first", {{"shape", "odd-first"}});
    uiparamtest::makeChild(flt, "audio:fltgen-points", "points");
    // Items before the array's child initialisation, as the reader builds it.
    const auto array = [audio](const char* name, std::vector<const char*> gens) {
        CObject* a = nullptr;
        // buildStaged() returns an error text, so the empty string is the pass. The items are made
        // in its callback, the stage the comment above asks for.
        EXPECT_EQ(stagedtest::buildStaged(
                      audio, "audio:fltgen-array", name, {}, &a,
                      [&](CObject* o) {
                          // The position in the vector becomes the item's "index", which is the
                          // number a band's filter type selects. Reordering the names passed to
                          // this helper changes what each type means.
                          for (size_t i = 0; i < gens.size(); ++i)
                              uiparamtest::makeChild(o, "audio:fltgen-array-item", ("item" + std::to_string(i)).c_str(),
                                                     {{"index", std::to_string(i).c_str()}, {"fltgen", gens[i]}});
                      }),
                  "");
    };
    array("bpfilter", {"shared::audio.flt.bypass", "shared::audio.flt.bp2_orlimA"});
    array("testfilter", {"shared::audio.flt.fir", "shared::audio.flt.odd-first"});
    array("pointsfilter", {"shared::audio.flt.points"});
}

using Children = std::function<void(CObject*)>;

// Sets up both ends of the link: a plugin instance holding the parameters, and an editor tree with
// bridges to them. Tests then build one or more responses under "ui" and watch them through the
// counter.
class FilterResponseTest : public CRangeFixture {
protected:
    void SetUp() override {
        // The test classes are registered and the shared tree is described before the base SetUp()
        // runs, because buildShared() makes "test:section-gen" objects by class name.
        uiparamtest::registerWithSharedRoot({uiparamtest::classEntry<CEventCounter>("test:event-counter"),
                                             uiparamtest::classEntry<CTestSectionGen>("test:section-gen")},
                                            buildShared);
        CLinkFixture::SetUp();
        uiparamtest::buildInstance(plugin, "QLFR", kEqParamNames);
        ui = openEditorTree(&editorRoot);
        client = uiparamtest::openClient(ui);
        // The bridges are named "eq-" + parameter + "-bridge", and bandParams() and the spline
        // tests refer to them by that pattern.
        for (const char* p : {"band-count", "index", "freq", "gain", "bw", "curve"})
            makeChild(
                ui, "ui:param-bridge", (std::string("eq-") + p + "-bridge").c_str(),
                {{"param", (std::string("plugin.modMain.") + p).c_str()}, {"interface-client", "ui.interface-client"}});
        // A bridge whose parameter the audio side does not know.
        makeChild(ui, "ui:param-bridge", "eq-nothing-bridge",
                  {{"param", "plugin.modMain.nothing"}, {"interface-client", "ui.interface-client"}});
        shared = static_cast<CWindowSharedData*>(makeChild(ui, "ui:window-shared-data", "window-shared-data"));
        makeChild(ui, "ui:sample-rate-monitor", "sample-rate-monitor", {{"interface-client", "ui.interface-client"}});
        makeChild(ui, "ui:viz-exchange", "viz-exchange");
        makeChild(ui, "ui:param-group-selector", "groupsel", {{"group-index", "0"}});
        counter = static_cast<CEventCounter*>(makeChild(ui, "test:event-counter", "counter"));
        loop.advance(0.05);
        // The rate is sent after the monitor exists. 48000 Hz is the rate behind every expected
        // curve whose test sends no other one.
        ASSERT_EQ(sendSampleRate(48000.0), "");
    }

    // The product's UI parameters of one response.
    static void bandParams(CObject* r) {
        // The count is bound apart from the other parameters, so a test can leave it out and let
        // the "filter-count" attribute decide the number of items.
        bridged(r, "filter-count-param", "eq-band-count-bridge");
        bandParamsWithoutCount(r);
    }
    static void bandParamsWithoutCount(CObject* r) {
        bridged(r, "filter-type-param", "eq-index-bridge");
        // "genname" is the name under which a value reaches the generator. bandPower() uses the
        // same three names when it calls the generator directly.
        for (const char* g : {"freq", "gain", "bw"})
            makeChild(r, "ui:ui-param", (std::string(g) + "-param").c_str(),
                      {{"bridge", (std::string("ui.eq-") + g + "-bridge").c_str()}, {"genname", g}});
    }
    // A response "ui.<name>" built as the reader builds it; its "update"
    // events are counted.
    CFilterResponse* response(const char* name = "response", const stagedtest::StagedAttrs& extra = {},
                              const Children& children = bandParams) {
        stagedtest::StagedAttrs attrs = {{"gen-array", "shared::audio.bpfilter"},
                                         {"sample-rate-monitor", "^sample-rate-monitor"},
                                         {"inactive-timeout", "0.35"},
                                         {"filter-count", "1"},
                                         {"combo-mode", "sum"},
                                         {"combo-mode-peak", "max"}};
        // Extra attributes go after the defaults, so a name given twice ends with the test's
        // value. The tests that swap "gen-array" or "filter-count" depend on this order.
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        EXPECT_EQ(stagedtest::buildStaged(ui, "ui:filter-response", name, attrs, &o, children), "");
        // Counting begins once the object is built, so events sent during the build do not show up
        // in counter->events.
        counter->listenObject(o->getFullName(), "update", "count");
        return static_cast<CFilterResponse*>(o);
    }
    CUIParam* param(CFilterResponse* r, const char* name) {
        return static_cast<CUIParam*>(r->findChild(CString(name)));
    }
    static std::vector<double> values(const CArray<double>* a) {
        // A null array and an empty one both give an empty vector. Tests that must tell them apart
        // look at the pointer itself.
        return a ? std::vector<double>(a->data(), a->data() + a->count()) : std::vector<double>();
    }
    // |H|^2 of the band-pass generator's sections for (freq, gain, bw) at w.
    double bandPower(double freq, double gain, double bw, double rate, double w) {
        // The map gives each name its position in v, so the numbers 0, 1 and 2 must keep the order
        // of the values below.
        CStringMap<int32_t> names;
        names.findOrInsert(CString("freq"))->value = 0;
        names.findOrInsert(CString("gain"))->value = 1;
        names.findOrInsert(CString("bw"))->value = 2;
        const double v[] = {freq, gain, bw};
        auto* array = static_cast<CAudioFilterGenArray*>(ui->findObject(CString("shared::audio.bpfilter")));
        CAudioFilterSectionList list;
        // Item 1 is the band pass in "audio.bpfilter". The expected power comes from the
        // generator's own sections, so this checks how the response evaluates them, not the filter
        // design.
        array->getItem(1)->calcCoeffs(list, CAudioFilterPoints{&names, 3, v}, nullptr, rate);
        // Sections run in series, so their powers multiply, and a list without sections gives 1,
        // which is 0 dB.
        double p = 1.0;
        for (int32_t j = 0; j < list.count; ++j) {
            auto* s = static_cast<CAudioFilterSection*>(list.sections[j]);
            const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
            // Three numerator and two denominator values are read without a check, so this helper
            // suits second order sections only, not those of CTestSectionGen.
            const std::complex<double> b = s->numerator[0] + s->numerator[1] * z1 + s->numerator[2] * z2;
            const std::complex<double> a = 1.0 + s->denominator[0] * z1 + s->denominator[1] * z2;
            p *= std::norm(b / a);
        }
        // The sections came from calcCoeffs() and the local list is about to go, so they are
        // handed back here, after the last use of s.
        releaseFilterSections(list.sections, list.sections.count(), 0);
        return p;
    }
    // A meter record of band `band` for the listener.
    static void send(CLevelMeterListener* l, int32_t band, double level, double time) {
        // Both values carry the same level, so the result does not depend on which of the two a
        // reader picks.
        CAudioVizDataMeter r;
        r.stackIndex = band;
        r.time = time;
        r.primaryValue = level;
        r.secondaryValue = level;
        l->receiveVizData(CString(kViz), &r);
    }

    // The editor tree owns the object. The last test destroys it and sets this pointer to null so
    // that nothing uses it afterwards.
    CWindowSharedData* shared = nullptr;
};

}  // namespace

// --- the grid

TEST_F(FilterResponseTest, CurvesNeedAGridOfTwoPointsOrMore) {
    CFilterResponse* r = response();
    ASSERT_EQ(r->getItemCount(), 3);
    // Before any grid is set a band curve is null while the summary is an existing, empty array.
    // Callers have to handle both forms of "nothing to draw".
    EXPECT_EQ(r->getFilterResponse(0), nullptr);
    ASSERT_NE(r->getSummaryResponse(), nullptr);
    EXPECT_EQ(r->getSummaryResponse()->count(), 0);
    counter->events.clear();
    // A negative count counts as 0: the stored grid, nothing sent.
    r->setFrequencyGrid(-4, 0.1, 1.0);
    EXPECT_EQ(counter->events, Events{});
    r->setFrequencyGrid(1, 20.0, 20000.0);
    // One point is a new grid and is announced, although it is still too short to give a curve.
    EXPECT_EQ(counter->events, Events{"update"});
    EXPECT_EQ(r->getFilterResponse(0), nullptr);
    EXPECT_EQ(r->getSummaryResponse()->count(), 0);
    r->setFrequencyGrid(200, 20.0, 20000.0);
    EXPECT_EQ(r->getFilterResponse(0)->count(), 200);
    counter->events.clear();
    r->setFrequencyGrid(200, 20.0, 20000.0);
    EXPECT_EQ(counter->events, Events{});
    // The read a few lines above had cleaned the item, so a flag here could only come from setting
    // the same grid again.
    EXPECT_FALSE(r->getItem(0)->dirty);
}

TEST_F(FilterResponseTest, CurvesStopBelowHalfTheRate) {
    struct Case {
        double rate, low, high;
        int32_t points, length;
    };
    // The length is the number of grid points strictly below half the rate. For 44100 Hz and 200
    // points from 20 to 40000 Hz, 22050 Hz falls at index 199 * ln(1102.5) / ln(2000) = 183.4, so
    // points 0 to 183 remain: 184. At 1000 Hz a grid that starts exactly at 500 Hz already has
    // none.
    const Case cases[] = {
        {44100.0, 20.0, 40000.0, 200, 184}, {44100.0, 20.0, 20000.0, 200, 200}, {48000.0, 20.0, 40000.0, 200, 186},
        {1000.0, 600.0, 900.0, 50, 0},      {1000.0, 500.0, 900.0, 50, 0},
    };
    CFilterResponse* r = response();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.low) + " " + std::to_string(c.high));
        ASSERT_EQ(sendSampleRate(c.rate), "");
        r->setFrequencyGrid(c.points, c.low, c.high);
        // Band 1 is the bypass: flat wherever the curve reaches.
        const std::vector<double> flat = values(r->getFilterResponse(1));
        EXPECT_EQ(int32_t(flat.size()), c.length);
        // The cut depends on grid and rate alone, so a band-pass curve is as long as the bypass
        // curve.
        EXPECT_EQ(values(r->getFilterResponse(0)).size(), flat.size());
        for (double db : flat) EXPECT_EQ(db, 0.0);
        // Exact comparison is right here: with no section applied the power stays at its starting
        // value of 1 and is not the result of rounding arithmetic.
        for (int32_t k = 0; k < r->getItem(1)->power.count(); ++k) EXPECT_EQ(r->getItem(1)->power[k], 1.0);
    }
}

TEST_F(FilterResponseTest, WithoutARateTheCurvesUse44100) {
    // A monitor whose client is missing has a negative rate.
    qeltest::CLogCapture log;
    makeChild(ui, "ui:sample-rate-monitor", "no-rate", {{"interface-client", "ui.nothing"}});
    CFilterResponse* r = response("response", {{"sample-rate-monitor", "^no-rate"}});
    r->setFrequencyGrid(200, 20.0, 40000.0);
    // 184 is the length that 44100 Hz gives for this grid. The 48000 Hz sent in SetUp() would give
    // 186, so the number shows which rate was used.
    EXPECT_EQ(values(r->getFilterResponse(1)).size(), 184u);
}

// --- band curves

TEST_F(FilterResponseTest, BandCurvesFollowTheirSectionsAndHitTheCentre) {
    CFilterResponse* r = response();
    const int32_t n = 301;
    const double low = 20.0, high = 20000.0, rate = 48000.0;
    r->setFrequencyGrid(n, low, high);
    // The grid is spaced evenly in the logarithm: n points span n - 1 steps, and each frequency is
    // the one before times this ratio.
    const double ratio = std::exp(std::log(high / low) / (n - 1));
    const struct {
        int32_t item;
        double freq, gain, bw;
    } bands[] = {{0, 1000.0, 2.0, 1.0}, {2, 8000.0, 0.5, 2.0}};
    for (const auto& b : bands) {
        SCOPED_TRACE(b.item);
        const std::vector<double> db = values(r->getFilterResponse(b.item));
        ASSERT_EQ(int32_t(db.size()), n);
        // The band's frequency as a fractional grid index. For 1000 Hz it is 300 * ln(50) /
        // ln(1000) = 169.9, so point 170 is nearest; for 8000 Hz it is 260.2, so point 260.
        const double k = (n - 1) * std::log(b.freq / low) / std::log(high / low);
        const int32_t centre = int32_t(std::lround(k));
        ASSERT_GT(std::fabs(k - centre), 0.01);  // the centre lies between two points
        double w = 2.0 * M_PI * low / rate;
        for (int32_t i = 0; i < n; ++i, w *= ratio) {
            // The point nearest to the band's frequency is evaluated at that frequency itself, so
            // a narrow peak keeps its full height even when it falls between two points. The other
            // points stay on the grid.
            const double at = i == centre ? 2.0 * M_PI * b.freq / rate : w;
            const double p = bandPower(b.freq, b.gain, b.bw, rate, at);
            // The tolerance scales with the expected power, which keeps the check equally strict
            // where the curve is far below or above 1. A failed ASSERT stops at the first bad
            // point.
            ASSERT_NEAR(r->getItem(b.item)->power[i], p, 1e-9 * p) << i;
            ASSERT_NEAR(db[size_t(i)], 10.0 * std::log10(p), 1e-7) << i;
        }
    }
}

TEST_F(FilterResponseTest, FilterTypesChooseTheGenerator) {
    struct Case {
        double type;
        bool empty, flat;
    };
    // 1.4 still selects item 1, so the type is turned into a whole number. The array has items 0
    // and 1 only, and types 2 and 5 find no generator, which gives an empty curve and not a flat
    // one.
    const Case cases[] = {
        {0.0, false, true}, {1.0, false, false}, {1.4, false, false}, {2.0, true, false}, {5.0, true, false}};
    CFilterResponse* r = response();
    r->setFrequencyGrid(100, 20.0, 20000.0);
    CUIParam* type = param(r, "filter-type-param");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        setPlain(type, c.type, 0);
        const std::vector<double> db = values(r->getFilterResponse(0));
        EXPECT_EQ(db.empty(), c.empty);
        if (!db.empty()) {
            // Type 0 must be exactly 0 dB at every point, and the band pass must differ from 0 dB
            // at one point at least.
            EXPECT_EQ(db == std::vector<double>(db.size(), 0.0), c.flat);
        }
    }
}

TEST_F(FilterResponseTest, FirSectionsGoThroughTheWorkers) {
    CFilterResponse* r = response("response", {{"gen-array", "shared::audio.testfilter"}});
    // Band 0 has type 1 by default, which is "odd-first" in this array. Type 0 selects the FIR
    // generator.
    setPlain(param(r, "filter-type-param"), 0.0, 0);
    r->setFrequencyGrid(64, 20.0, 20000.0);
    const std::vector<double> db = values(r->getFilterResponse(0));
    ASSERT_EQ(db.size(), 64u);
    const double ratio = std::exp(std::log(1000.0) / 63);
    double w = 2.0 * M_PI * 20.0 / 48000.0;
    // The nearest point is still moved to band 0's 1000 Hz, though this generator ignores the
    // frequency. The index is 63 * ln(50) / ln(1000) = 35.7, so point 36.
    const int32_t centre = int32_t(std::lround(63 * std::log(1000.0 / 20.0) / std::log(1000.0)));
    for (int32_t i = 0; i < 64; ++i, w *= ratio) {
        const double at = i == centre ? 2.0 * M_PI * 1000.0 / 48000.0 : w;
        // The magnitude of 0.5 + 0.5 z^-1 is cos(w / 2), which gives the expected decibels without
        // going through any section code.
        EXPECT_NEAR(db[size_t(i)], 20.0 * std::log10(std::cos(at / 2)), 1e-9) << i;
    }
}

TEST_F(FilterResponseTest, ASectionOfAnotherShapeLeavesTheCurveFlatForTheNext) {
    CFilterResponse* r = response("response", {{"gen-array", "shared::audio.testfilter"}});
    setPlain(param(r, "filter-type-param"), 1.0, 0);
    // Band 0's centre (1000 Hz) lies past the grid's end.
    r->setFrequencyGrid(40, 20.0, 500.0);
    const std::vector<double> db = values(r->getFilterResponse(0));
    ASSERT_EQ(db.size(), 40u);
    const double ratio = std::exp(std::log(25.0) / 39);
    double w = 2.0 * M_PI * 20.0 / 48000.0;
    for (int32_t i = 0; i < 40; ++i, w *= ratio) {
        const std::complex<double> z1 = std::polar(1.0, -w);
        // Only the second section appears here. The first one, with three numerator values and one
        // denominator value, must leave the power at 1 for the next section to multiply.
        const double p = std::norm((0.5 + 0.5 * z1) / (1.0 - 0.5 * z1));
        EXPECT_NEAR(r->getItem(0)->power[i], p, 1e-12 * p) << i;
        EXPECT_NEAR(db[size_t(i)], 10.0 * std::log10(p), 1e-9) << i;
    }
}

// --- items

TEST_F(FilterResponseTest, TheItemCountFollowsTheCountParameterOrTheAttribute) {
    struct Case {
        const char* attr;
        bool withParam;
        double count;
        int32_t items;
    };
    // Without the parameter the attribute counts and is raised to at least 1, so "0" and "-3" give
    // one item. With the parameter the attribute is ignored, 2.5 becomes 3, and 0 does give no
    // items.
    const Case cases[] = {
        {"0", false, 0, 1},  {"1", false, 0, 1},  {"-3", false, 0, 1}, {"4", false, 0, 4},
        {"1", true, 2.5, 3}, {"1", true, 0.0, 0}, {"1", true, 7.0, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + (c.withParam ? " param" : ""));
        // Each case builds its own response under a new name, as all of them stay under "ui" until
        // the test ends.
        CFilterResponse* r = response(("r" + std::to_string(n++)).c_str(), {{"filter-count", c.attr}},
                                      c.withParam ? bandParams : bandParamsWithoutCount);
        if (c.withParam) setPlain(param(r, "filter-count-param"), c.count);
        EXPECT_EQ(r->getItemCount(), c.items);
    }
}

TEST_F(FilterResponseTest, AnInactiveNamedParameterRemovesEveryItem) {
    CFilterResponse* r = response();
    ASSERT_EQ(r->getItemCount(), 3);
    counter->events.clear();
    // The element alone flags curves; the recount finds the parameter inactive.
    ASSERT_EQ(qeltest::takeAll(param(r, "gain-param")->setAttribute("element", "-1", true)), "");
    EXPECT_EQ(r->getItemCount(), 3);
    counter->events.clear();
    r->updateFilterCount();
    EXPECT_EQ(r->getItemCount(), 0);
    // With no items the summary is null, unlike the empty array it returns when items exist but
    // have no grid.
    EXPECT_EQ(r->getSummaryResponse(), nullptr);
    EXPECT_EQ(counter->events, Events{"update"});
    ASSERT_EQ(qeltest::takeAll(param(r, "gain-param")->setAttribute("element", "0", true)), "");
    r->updateFilterCount();
    EXPECT_EQ(r->getItemCount(), 3);
    // The recount with the same count sends nothing.
    counter->events.clear();
    r->updateFilterCount();
    EXPECT_EQ(counter->events, Events{});
}

TEST_F(FilterResponseTest, ChangesFlagTheItemsTheyTouch) {
    CFilterResponse* r = response();
    r->setFrequencyGrid(50, 20.0, 20000.0);
    // One digit per item, item 0 first, so "010" means that only band 1 is waiting to be
    // recalculated.
    auto flags = [&] {
        std::string s;
        for (int32_t i = 0; i < r->getItemCount(); ++i) s += r->getItem(i)->dirty ? '1' : '0';
        return s;
    };
    // Reading the summary brings all band curves up to date, which clears their flags and gives
    // the next case a clean start.
    auto readAll = [&] { ASSERT_NE(r->getSummaryResponse(), nullptr); };
    readAll();
    EXPECT_EQ(flags(), "000");
    counter->events.clear();
    // A parameter the object does not hold.
    CUIParam* stranger = param(response("other"), "freq-param");
    ASSERT_EQ(qeltest::takeAll(r->onUIParamUpdate(stranger, 0, 0)), "");
    EXPECT_EQ(counter->events, Events{});
    EXPECT_EQ(flags(), "000");
    struct Case {
        const char* param;
        int32_t first, count;
        const char* flagged;
    };
    // The numbers are the first element and the count. Elements 1 to 5 are cut to the bands that
    // exist, giving "011"; a count of 0 flags every band whatever the first element is; element 7
    // lies past the last band and flags none.
    const Case cases[] = {{"freq-param", 1, 1, "010"},
                          {"gain-param", 1, 5, "011"},
                          {"filter-type-param", 2, 0, "111"},
                          {"bw-param", 0, 2, "110"},
                          {"bw-param", 7, 1, "000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.first));
        ASSERT_EQ(qeltest::takeAll(r->onUIParamUpdate(param(r, c.param), c.first, c.count)), "");
        EXPECT_EQ(flags(), c.flagged);
        // One event per call, also in the case that flags no band.
        EXPECT_EQ(counter->events, Events{"update"});
        counter->events.clear();
        readAll();
    }
    // A new value reaches the curve when it is read.
    const std::vector<double> before = values(r->getFilterResponse(2));
    // Element 2 is band 2's gain, so only that band is flagged. The curve is recalculated by the
    // read that follows, not by the change itself.
    setPlain(param(r, "gain-param"), 3.0, 2);
    EXPECT_EQ(flags(), "001");
    EXPECT_NE(values(r->getFilterResponse(2)), before);
    // The rate changes every curve.
    ASSERT_EQ(sendSampleRate(96000.0), "");
    EXPECT_EQ(flags(), "111");
}

TEST_F(FilterResponseTest, TheSummaryAddsTheBandCurves) {
    CFilterResponse* r = response();
    r->setFrequencyGrid(120, 20.0, 20000.0);
    const std::vector<double> summary = values(r->getSummaryResponse());
    ASSERT_EQ(summary.size(), 120u);
    for (size_t k = 0; k < summary.size(); ++k) {
        double sum = 0.0;
        // The summary adds decibels, which is the same as multiplying the powers of bands in
        // series.
        for (int32_t i = 0; i < 3; ++i) sum += values(r->getFilterResponse(i))[k];
        EXPECT_NEAR(summary[k], sum, 1e-9);
    }
    // An empty band 1 is left out; an empty band 0 empties the summary.
    setPlain(param(r, "filter-type-param"), 5.0, 1);
    // One grid point stands for the curve here, as the full sum has been checked above.
    EXPECT_NEAR(values(r->getSummaryResponse())[7],
                values(r->getFilterResponse(0))[7] + values(r->getFilterResponse(2))[7], 1e-9);
    setPlain(param(r, "filter-type-param"), 5.0, 0);
    EXPECT_EQ(r->getSummaryResponse()->count(), 0);
}

// --- level weights

TEST_F(FilterResponseTest, ListenerLevelsWeightTheBandCurves) {
    CFilterResponse* r = response("response", {}, [](CObject* o) {
        bandParams(o);
        makeChild(o, "ui:level-meter-listener", "listener",
                  {{"viz-name", kViz}, {"group-selector", "ui.groupsel"}, {"init-band-count", "1"}});
    });
    // The listener was made among the response's children, and the response has collected it by
    // the end of the build.
    ASSERT_EQ(r->getListenerCount(), 1);
    CLevelMeterListener* l = r->getListener(0);
    r->setFrequencyGrid(80, 20.0, 20000.0);
    counter->events.clear();
    send(l, 0, 0.5, 10.0);
    EXPECT_FALSE(counter->events.empty());
    // Band 0's level becomes item 0's weight unchanged.
    EXPECT_EQ(r->getItem(0)->weight, 0.5);
    const std::vector<double> weighted = values(r->getWeightedResponse(0));
    const CArray<double>& power = r->getItem(0)->power;
    ASSERT_EQ(int32_t(weighted.size()), power.count());
    // The weight w mixes the band's amplitude with the flat level 1: w * amplitude + (1 - w). At w
    // = 0.5 an amplitude of 2 gives 1.5, about 3.5 dB, where the plain curve shows 6 dB. The mix
    // is made on amplitudes, hence the square root of the power.
    for (int32_t k = 0; k < power.count(); ++k)
        EXPECT_NEAR(weighted[size_t(k)], 20.0 * std::log10(0.5 * std::sqrt(power[k]) + 0.5), 1e-9);
    // Older data is ignored and sends nothing.
    counter->events.clear();
    // Time 9 lies before the 10 of the last record, which alone decides that the new level is
    // dropped.
    send(l, 0, 0.25, 9.0);
    EXPECT_EQ(counter->events, Events{});
    EXPECT_EQ(r->getItem(0)->weight, 0.5);
    // A weight of 0.99 or more gives the plain curve.
    send(l, 0, 0.995, 11.0);
    // The pointers are compared: the plain array itself is returned, not a copy with equal values.
    EXPECT_EQ(r->getWeightedResponse(0), r->getFilterResponse(0));
    // The graph ends the band's display.
    r->getItem(0)->lastActive = shared->getTime() - 0.35 - 0.001;
    EXPECT_EQ(r->getWeightedResponse(0), nullptr);
    // A reset weighs every band 1.
    send(l, 0, 0.1, 12.0);
    counter->events.clear();
    r->onBandLevelsChanged(0, -1, -1.0);
    EXPECT_EQ(counter->events, Events{"update"});
    // Band -1 with level -1.0 is the reset, and it reaches every item, not just the one that had
    // received data.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(r->getItem(i)->weight, 1.0);
    EXPECT_EQ(r->getWeightedResponse(0), r->getFilterResponse(0));
}

// --- the listener owner

TEST_F(FilterResponseTest, TheOwnerSetUpReadsComboModesAndCollectsListeners) {
    CFilterResponse* r = response();
    EXPECT_EQ(r->getListenerCount(), 0);
    EXPECT_TRUE(r->isRawData());
    EXPECT_EQ(r->acceptSingleBand, -1);
    struct Case {
        const char *attr, *value, *error;
    };
    // Each bad value follows a good one for the same attribute, so the build fails only if the
    // later value is the one read. The mode is matched as written: capitals in one case and a
    // trailing blank in the other are not forgiven.
    const Case cases[] = {{"combo-mode", "RMS", "Invalid combo mode."},
                          {"combo-mode-peak", "avg ", "Invalid peak combo mode."}};
    int n = 0;
    for (const Case& c : cases) {
        CObject* o = nullptr;
        const std::string e = stagedtest::buildStaged(ui, "ui:filter-response", ("bad" + std::to_string(n++)).c_str(),
                                                      {{"gen-array", "shared::audio.bpfilter"},
                                                       {"sample-rate-monitor", "^sample-rate-monitor"},
                                                       {"combo-mode", "sum"},
                                                       {"combo-mode-peak", "max"},
                                                       {c.attr, c.value}},
                                                      &o, bandParams);
        // The message is searched for inside the returned text, so whatever the build adds around
        // it does not matter.
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
}

// --- spline items and missing objects

TEST_F(FilterResponseTest, ASplineParameterAfterARegularOneIsLoggedAndKept) {
    qeltest::CLogCapture log;
    // The blanks around the name are deliberate: the list must still match the parameter whose
    // "genname" is "pts". That parameter is made after the band parameters, which is the order
    // being complained about.
    CFilterResponse* r = response("response", {{"spline-filters", " pts  "}}, [](CObject* o) {
        bandParams(o);
        makeChild(o, "ui:ui-param", "pts-param",
                  {{"bridge", "ui.eq-freq-bridge"}, {"genname", "pts"}, {"is-spline", "true"}});
    });
    EXPECT_TRUE(log.contains("Invalid filter 'pts' precedence. // ui.response"));
    EXPECT_EQ(r->getSplineCount(), 1);
    // Three bands and one spline item. The misplaced parameter is logged but still counted, and
    // its updates still send events.
    EXPECT_EQ(r->getItemCount(), 4);
    counter->events.clear();
    ASSERT_EQ(qeltest::takeAll(r->onUIParamUpdate(param(r, "pts-param"), 0, 0)), "");
    EXPECT_EQ(counter->events, Events{"update"});
}

// A spline item is drawn by item 0 of "gen-array-points" from the points of
// its parameter; without the parameter's information or the array it stays
// empty, and a generator without sections makes it level.
TEST_F(FilterResponseTest, SplineItemsNeedTheirPointsAndGenerator) {
    struct Case {
        const char *bridge, *points;
        bool logsMissingArray, isLevel;
    };
    // The last case uses the array whose item 0 is the bypass. It yields no sections, so the item
    // is level at 0 dB, whereas the first two cases give no curve at all.
    const Case cases[] = {
        {"ui.eq-nothing-bridge", "", false, false},  // no parameter information
        {"ui.eq-freq-bridge", "", true, false},
        {"ui.eq-freq-bridge", "shared::audio.bpfilter", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridge);
        qeltest::CLogCapture log;
        CFilterResponse* r = response(("s" + std::to_string(n++)).c_str(),
                                      {{"spline-filters", "pts"}, {"gen-array-points", c.points}}, [&](CObject* o) {
                                          // The spline parameter is made before the regular ones,
                                          // which keeps the precedence message out of the log. The
                                          // last check of the loop depends on this order.
                                          makeChild(o, "ui:ui-param", "pts-param",
                                                    {{"bridge", c.bridge}, {"genname", "pts"}, {"is-spline", "true"}});
                                          bandParams(o);
                                      });
        r->setFrequencyGrid(50, 20.0, 20000.0);
        // Spline items come before the regular ones, so item 0 is the spline item here.
        const std::vector<double> curve = values(r->getFilterResponse(0));
        EXPECT_EQ(curve, c.isLevel ? std::vector<double>(50, 0.0) : std::vector<double>());
        EXPECT_EQ(log.contains("CFilterResponse :: GenArrayPoints is NULL"), c.logsMissingArray);
        EXPECT_FALSE(log.contains("precedence"));
    }
}

// The points generator draws an EQ curve's control points: the curve passes
// through their gains, follows a change of the points, and is the summary
// when the regular item has no filter type.
TEST_F(FilterResponseTest, ASplineItemFollowsItsPoints) {
    CFilterResponse* r = response(
        "curve", {{"spline-filters", "curve"}, {"gen-array-points", "shared::audio.pointsfilter"}}, [](CObject* o) {
            makeChild(o, "ui:ui-param", "curve-param",
                      {{"bridge", "ui.eq-curve-bridge"},
                       {"group-selector", "ui.groupsel"},
                       {"genname", "curve"},
                       {"is-spline", "true"}});
        });
    // One spline item, plus one regular item from the "filter-count" attribute, as no count
    // parameter is given.
    ASSERT_EQ(r->getItemCount(), 2);
    // 61 points from 10 Hz: 100, 1000 and 10000 Hz on the grid.
    r->setFrequencyGrid(61, 10.0, 10000.0);
    const auto at = [&](int32_t i) { return values(r->getFilterResponse(0)).at(size_t(i)); };
    EXPECT_NEAR(at(20), 0.0, 0.2);
    // The gains are linear, so the middle point's gain of 4 is about 12 dB, and the gains of 1 at
    // both ends are 0 dB.
    EXPECT_NEAR(at(40), 20.0 * std::log10(4.0), 0.2);
    EXPECT_NEAR(at(60), 0.0, 0.2);
    EXPECT_EQ(r->getFilterResponse(1), nullptr);
    EXPECT_EQ(values(r->getSummaryResponse()), values(r->getFilterResponse(0)));

    // A new gain at 1 kHz flags the item; the curve follows.
    CUIParam* p = param(r, "curve-param");
    // Element 1 is the middle control point, holding the pair (1000, 4). Index 1 within it is the
    // gain, and the frequency is written back unchanged.
    CUIParamValues v = p->getValues(1);
    v[1] = 0.5;
    counter->events.clear();
    p->setValues(1, -1, v);
    // Once for the change, once more when the audio side confirms it.
    EXPECT_EQ(counter->events, (Events{"update", "update"}));
    // The flag is checked before the curve is read, because reading recalculates the item and
    // clears it.
    EXPECT_TRUE(r->getItem(0)->dirty);
    EXPECT_NEAR(at(40), 20.0 * std::log10(0.5), 0.2);
}

TEST_F(FilterResponseTest, MissingObjectsLeaveOrClearTheCurves) {
    // Neither name leads to an object. The build still succeeds, and the missing objects only
    // matter once a curve is asked for.
    CFilterResponse* r = response("response", {{"gen-array", "ui.no-array"}, {"sample-rate-monitor", "^no-monitor"}});
    qeltest::CLogCapture log;
    r->setFrequencyGrid(50, 20.0, 20000.0);
    EXPECT_EQ(r->getFilterResponse(0), nullptr);
    EXPECT_TRUE(log.contains("CFilterResponse :: GenArray is NULL // ui.response"));
    ASSERT_EQ(qeltest::takeAll(r->setAttribute("gen-array", "shared::audio.bpfilter", true)), "");
    // With the array in place the items are flagged again, so the next read tries to calculate and
    // meets the second missing object, the sample rate monitor.
    r->invalidateAll();
    EXPECT_EQ(r->getFilterResponse(0), nullptr);
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
    // Without the window data listener data is dropped.
    CFilterResponse* lone = response("lone");
    // The response is built while the window data still exists, and the data is destroyed
    // afterwards, so a reference that was good at build time has to be checked again on use.
    shared->destroy();
    shared = nullptr;
    counter->events.clear();
    lone->onBandLevelsChanged(0, 0, 1.0);
    EXPECT_EQ(counter->events, Events{});
    // The time stays at 0, which shows that the item was left untouched and that it was not only
    // the event that was held back.
    EXPECT_EQ(lone->getItem(0)->lastDataTime, 0.0);
}
