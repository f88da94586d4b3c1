// Level-meter listeners (records into per-channel and per-band levels, bands,
// routing, groups, expiry, freezing), their owner (combo modes, listener
// collection) and the level meter base (sums, output texts, thresholds,
// freezing), built in stages as the description reader builds them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioVizData.h"
#include "StagedBuild.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CLevelMeterListenerOwner.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CVizExchange.h"
#include "ViewTestUtil.h"

using namespace viewtest;

namespace {

// The stream name listeners are built with and send() stamps on records by default. A record under
// another name is dropped, so tests pass a different name just to show that.
const char* const kViz = "plugin.modMain.modMeterOut";

// "test:level-meter-listener": a listener on the test clock.
class CTestListener : public CLevelMeterListener {
public:
    // One function-local clock shared by all test listeners. Tests advance it by hand, so
    // time-outs are exercised without sleeping; SetUp() puts it back because its value outlives a
    // test.
    static double& now() {
        static double t = 0.0;
        return t;
    }

protected:
    double getNow() override { return now(); }
};

// "test:listener-owner": an owner object that records what its listeners tell
// it ("levels", "band <l> <b> <t>", "channel <l> <c> <t>", "raw <l> <c> <level>
// <peak>", "count <l>", "groups").
class CTestOwner : public CObject, public CLevelMeterListenerOwner {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The base step runs first and its error ends the set-up; the listener-owner part is
    // initialised after it, with this object as the owner.
    CErrorTrace* initChilds() override {
        if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS(e);
        return QEL_PASS(CLevelMeterListenerOwner::init(this));
    }
    CErrorTrace* onLevelsUpdated() override {
        if (quiet) return nullptr;
        log.push_back("levels");
        return nullptr;
    }
    // Leaving before the text is built matters as much as not logging it: joining the strings
    // could allocate and would spoil the allocation count.
    void onBandLevelsChanged(int32_t l, int32_t b, double t) override {
        if (quiet) return;
        log.push_back("band " + std::to_string(l) + " " + std::to_string(b) + " " + num(t));
    }
    void onChannelLevelChanged(int32_t l, int32_t c, double t) override {
        if (quiet) return;
        log.push_back("channel " + std::to_string(l) + " " + std::to_string(c) + " " + num(t));
    }
    // Logs level and peak but leaves the record's time out. Unlike the level calls it does not
    // look at `quiet`, so a quiet owner still logs raw records, channel counts and group changes.
    void onRawRecord(int32_t l, int32_t c, double, double level, double peak) override {
        log.push_back("raw " + std::to_string(l) + " " + std::to_string(c) + " " + num(level) + " " + num(peak));
    }
    bool isRawData() override { return raw; }
    void onChannelCountChanged(int32_t l) override { log.push_back("count " + std::to_string(l)); }
    void onChannelGroupsChanged() override { log.push_back("groups"); }

    // "%g" drops trailing zeros, which the expected log texts depend on: 2.5 gives "2.5", 0.0
    // gives "0" and -1.0 gives "-1".
    static std::string num(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return b;
    }
    // Swapping hands out the entries and leaves the log empty, so each call returns just what
    // happened since the last one. Tests often discard a first result to get rid of the set-up's
    // entries.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
    // Answers isRawData(). Tests flip it on a finished owner to get linear values in place of
    // decibels.
    bool raw = false;
    // Nothing is recorded (no allocation).
    bool quiet = false;
};

// "test:freeze-button": a control whose "is-active" handler fails while
// `fail` is set.
class CFreezeButton : public CObject {
public:
    // The value passed in is not examined; the result depends on `fail` alone. That lets a test
    // make the release of the freeze button fail at a chosen moment.
    CErrorTrace* attrIsActive(CAttrValue*) { return fail ? QEL_ERROR("button refused") : nullptr; }
    // The base handlers are registered first, so the button keeps the common object behaviour and
    // adds one attribute to it.
    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CFreezeButton, "is-active", attrIsActive);
    }
    bool fail = false;
};

// "test:meter-base": a meter base whose "freeze" handler is overridden.
class CMeterWithOwnFreeze : public CLevelMeterBase {
public:
    // Does not call the base version, so a "freeze" event raises the counter and leaves the
    // listeners unfrozen. The last test checks both, which shows that a handler registered by the
    // base class still reaches an override.
    CErrorTrace* onFreeze(CAttrMap*) override {
        ++freezes;
        return nullptr;
    }
    int freezes = 0;
};

// SetUp() calls this for each test, but the initialiser of the static local runs once per process,
// so the tags are registered a single time.
void ensureMeterClasses() {
    static bool done = [] {
        // The classes that bind no attributes of their own reuse the registration function of
        // their base, so they answer to the same attributes and events as the real classes. The
        // row of nulls closes the table.
        static const CClassIdEntry table[] = {
            {"test:level-meter-listener", createObjectOf<CTestListener>, CLevelMeterListener::registerHandlers},
            {"test:listener-owner", createObjectOf<CTestOwner>, CObject::registerHandlers},
            {"test:freeze-button", createObjectOf<CFreezeButton>, CFreezeButton::registerHandlers},
            {"test:meter-base", createObjectOf<CMeterWithOwnFreeze>, CLevelMeterBase::registerHandlers},
            {nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(takeAll(registerClassTable(table)), "");
        return true;
    }();
    (void)done;
}

using AttrList = std::vector<std::pair<const char*, const char*>>;

// Fixture with an exchange and a group selector under "ui". The helpers build listeners, owners
// and meters below it, and send() then feeds a listener directly, without passing through the
// exchange.
class LevelMeterTest : public UIViewTreeTest {
protected:
    // Order matters: the base creates the tree that `root` points into, and the test tags must be
    // registered before a test builds objects from them.
    void SetUp() override {
        UIViewTreeTest::SetUp();
        ensureMeterClasses();
        // The clock is static and keeps what an earlier test added to it, so it restarts at a
        // known value here.
        CTestListener::now() = 10.0;
        ui = root->findChild("ui");
        // The exchange listeners register with; no client behind it here.
        exchange = static_cast<CVizExchange*>(make(ui, "ui:viz-exchange", "viz-exchange"));
        // Made before the listeners, whose "group-selector" attribute names it by path. Group 0 is
        // selected because send() uses group 0 by default; a record of group 1 is then a foreign
        // one.
        selector = static_cast<CParamGroupSelector*>(make(ui, "ui:param-group-selector", "groupsel"));
        ASSERT_EQ(set(selector, "group-index", "0"), "");
    }

    // Built in stages as the description reader builds it; the error text.
    std::string build(CObject* owner, const char* tag, const char* name, const AttrList& attrs, CObject** out,
                      const std::function<void(CObject*)>& children = nullptr) {
        // The callback is wrapped because calling an empty std::function throws; without children
        // the build simply adds none.
        return stagedtest::buildStaged(owner, tag, name, attrs, out, [&](CObject* o) {
            if (children) children(o);
        });
    }
    // A listener child as the description gives it, plus `extra`.
    CTestListener* listener(CObject* owner, const char* name = "listener", const AttrList& extra = {}) {
        AttrList attrs = {{"viz-name", kViz},
                          {"group-selector", "ui.groupsel"},
                          {"init-band-count", "1"},
                          {"interval-timer-tag", "ui:interval-timer"}};
        // Extras go after the defaults, so an attribute can occur twice. Tests that pass another
        // "group-selector" rely on the later value winning.
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed build is
        // reported here and the test carries on.
        EXPECT_EQ(build(owner, "test:level-meter-listener", name, attrs, &o), "");
        return static_cast<CTestListener*>(o);
    }
    // Without a `children` callback the owner gets one default listener. A callback replaces that
    // listener instead of adding to it, so it must create the listeners the test needs.
    CTestOwner* owner(const AttrList& extra = {}, const std::function<void(CObject*)>& children = nullptr) {
        AttrList attrs = {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        EXPECT_EQ(build(
                      ui, "test:listener-owner", "owner", attrs, &o,
                      children ? children : [this](CObject* o) { listener(o); }),
                  "");
        return static_cast<CTestOwner*>(o);
    }
    // A meter base "main.meter" with one listener and the output list "ui.values".
    CLevelMeterBase* meter(const AttrList& extra = {}, const std::function<void(CObject*)>& more = nullptr) {
        // The list comes first because the meter's "out-value-list" refers to it by path. It sits
        // under "ui", not under the meter, so destroying the meter leaves it behind; a test that
        // builds a second meter has to destroy both.
        values = static_cast<CValueList*>(make(ui, "ui:value-list-manual", "values"));
        AttrList attrs = {
            {"group-selector", "ui.groupsel"}, {"accept-single-band", "-1"}, {"combo-mode", "sum"},
            {"combo-mode-peak", "max"},        {"out-format", "%0.1f"},      {"out-value-list", "ui.values"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        CObject* o = nullptr;
        EXPECT_EQ(build(top, "ui:level-meter-base", "meter", attrs, &o,
                        [&](CObject* m) {
                            // `more` runs before the default listener is added. A listener it
                            // creates therefore gets index 0 and the default one moves to index 1.
                            if (more) more(m);
                            listener(m);
                        }),
                  "");
        // Here `o` is a CObject pointer to a class that also has a listener-owner side; the
        // checked cast gives null if the object is not a meter.
        return dynamic_cast<CLevelMeterBase*>(o);
    }
    // Builds a record and hands it straight to the listener. The record is a local, so the pointer
    // is good only for the duration of the call. Its time is fixed at 2.5, the last number in the
    // "channel" and "band" log entries.
    static void send(CLevelMeterListener* l, int32_t channel, int32_t band, double level, double peak,
                     int32_t group = 0, const char* name = kViz) {
        CAudioVizDataMeter r;
        r.channel = channel;
        r.stackIndex = band;
        r.group = group;
        r.time = 2.5;
        r.primaryValue = level;
        r.secondaryValue = peak;
        l->receiveVizData(CString(name), &r);
    }
    // Expected decibels of a linear level. The added 1e-15 keeps the logarithm finite at zero: 20
    // * log10(1e-15) is -300, the same floor the tests expect for a channel without a value. For
    // 0.5 it gives about -6.02.
    static double db(double x) { return 20.0 * std::log10(std::fabs(x) + 1e-15); }
    // Reads the exported channel texts in row order. Needs `values`, so meter() must have run
    // first.
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < values->getItemCount(); ++i) out.push_back(utf8(values->getTexts()[i]));
        return out;
    }
    CObject* ui = nullptr;
    CParamGroupSelector* selector = nullptr;
    CVizExchange* exchange = nullptr;
    // Null until meter() creates it; each call of meter() points it at a new list.
    CValueList* values = nullptr;
};

}  // namespace

// --- owner and combo modes

TEST(LevelMeterCombo, ValuesCombineUnderEachMode) {
    // For 0.5 and 0.25 the modes give 0.75 as sum, 0.375 as average and sqrt(0.15625), about
    // 0.395, as rms. The other two arrays lie beyond the limits of max and min: values under -1e15
    // still give a maximum of -1e15, and values over 1e15 a minimum of 1e15.
    const double two[] = {0.5, 0.25};
    const double low[] = {-2e15, -3e15};
    const double high[] = {2e15, 3e15};
    struct Case {
        const double* values;
        int32_t n;
        int32_t mode;
        double expected;
    } cases[] = {
        {two, 2, kComboSum, 0.75},  {two, 2, kComboAvg, 0.375}, {two, 2, kComboRms, std::sqrt((0.25 + 0.0625) / 2)},
        {two, 2, kComboMax, 0.5},   {two, 2, kComboMin, 0.25},  {low, 2, kComboMax, -1e15},
        {high, 2, kComboMin, 1e15},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so an output left untouched would be noticed.
        double out = -1.0;
        EXPECT_TRUE(combineValues(c.values, c.n, c.mode, out)) << c.mode;
        EXPECT_NEAR(out, c.expected, 1e-12) << c.mode;
    }
    // With no values the function returns false but still writes 0, replacing the -1 put in here.
    double out = -1.0;
    EXPECT_FALSE(combineValues(two, 0, kComboMax, out));
    EXPECT_EQ(out, 0.0);
}

// Names match case-sensitively, and the two attributes have separate error texts. The accepted
// cases have no listener child, so the owner part alone does not insist on one; the meter does.
TEST_F(LevelMeterTest, ComboModesAreTheFiveLowerCaseNames) {
    struct Case {
        const char* mode;
        const char* peak;
        const char* error;
    } cases[] = {
        {"sum", "max", ""},
        {"avg", "rms", ""},
        {"Sum", "max", "Invalid combo mode."},
        {"average", "max", "Invalid combo mode."},
        {"", "max", "Invalid combo mode."},
        {"rms", "RMS", "Invalid peak combo mode."},
    };
    int n = 0;
    for (const Case& c : cases) {
        CObject* o = nullptr;
        // Every case builds under the same parent, so each object gets its own name, "o0" to "o5".
        const std::string name = "o" + std::to_string(n++);
        const std::string error =
            build(ui, "test:listener-owner", name.c_str(), {{"combo-mode", c.mode}, {"combo-mode-peak", c.peak}}, &o);
        if (*c.error) {
            // Only the first line is the message proper. The lines after it carry the source
            // location, which is why the file name is looked for in the whole text.
            EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.mode << " " << c.peak;
            EXPECT_NE(error.find("CLevelMeterListenerOwner.cpp"), std::string::npos);
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

// The plain object between "a" and "b" takes no index, so the listeners get 0, 1 and 2. The one
// nested inside "box" is not a direct child: it is not collected and keeps index -1.
TEST_F(LevelMeterTest, DirectListenerChildrenAreIndexedInChildOrder) {
    CTestListener* grandchild = nullptr;
    std::vector<CTestListener*> direct;
    CTestOwner* o = owner({}, [&](CObject* m) {
        direct.push_back(listener(m, "a"));
        make(m, "core:object", "other");
        direct.push_back(listener(m, "b"));
        CObject* box = make(m, "core:object", "box");
        // Its own set-up fails (its parent owns no listeners); it stays in the tree.
        CObject* deep = nullptr;
        EXPECT_NE(build(box, "test:level-meter-listener", "deep", {{"viz-name", kViz}}, &deep), "");
        grandchild = static_cast<CTestListener*>(deep);
        direct.push_back(listener(m, "c"));
    });
    // Fatal on purpose: with fewer than three listeners the loop below would ask for an index that
    // does not exist.
    ASSERT_EQ(o->getListenerCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o->getListener(i), direct[i]);
        EXPECT_EQ(direct[i]->getOwnerIndex(), i);
    }
    EXPECT_EQ(grandchild->getOwnerIndex(), -1);
}

// --- listener

TEST_F(LevelMeterTest, ListenerSetUpNeedsANameAndAnOwner) {
    CObject* o = nullptr;
    // Each build lacks one thing only: the first has a proper owner but no stream name, the second
    // has the name but sits under "ui", which is not a listener owner.
    CTestOwner* own = owner();
    std::string error = build(own, "ui:level-meter-listener", "nameless", {{"group-selector", "ui.groupsel"}}, &o);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Visual object name is not defined.");
    error = build(ui, "ui:level-meter-listener", "orphan", {{"viz-name", kViz}}, &o);
    EXPECT_NE(error.find("Incompatible type of object"), std::string::npos) << error;
}

TEST_F(LevelMeterTest, RecordsBecomeChannelAndBandLevels) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    o->take();
    // Channel 3 without a channel list grows the count to 4.
    send(l, 3, 0, 0.5, 0.9);
    EXPECT_EQ(l->getChannelCount(), 4);
    double v = 0.0;
    // Growing the count to 4 also creates channels 0 to 2. They have received no record, so the
    // call returns false and still writes the -300 floor into the output.
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_FALSE(l->getChannelLevel(c, false, v));
        EXPECT_EQ(v, -300.0);
    }
    EXPECT_TRUE(l->getChannelLevel(3, true, v));
    EXPECT_NEAR(v, db(0.9), 1e-9);
    // The order is part of the contract: the new count comes first, then the channel, the band,
    // and last the note that levels were updated. An owner can thus resize before it is handed a
    // channel index.
    EXPECT_EQ(o->take(), (std::vector<std::string>{"count 0", "channel 0 3 2.5", "band 0 0 2.5", "levels"}));
    // A second record replaces the first; a second band sums with "sum".
    send(l, 3, 0, 0.5, 0.2);
    // Channel 3 now holds 0.5 in band 0 and 0.25 in band 1. Level uses "sum": 0.75, or -2.5 dB.
    // Peak uses "max" over 0.2 and 0.1, so it is 0.2; the earlier peak of 0.9 has been replaced,
    // not held.
    send(l, 3, 1, 0.25, 0.1);
    EXPECT_EQ(l->getBandCount(), 2);
    EXPECT_TRUE(l->getChannelLevel(3, false, v));
    EXPECT_NEAR(v, db(0.75), 1e-9);
    EXPECT_NEAR(v, -2.5, 0.01);
    EXPECT_TRUE(l->getChannelLevel(3, true, v));
    EXPECT_NEAR(v, db(0.2), 1e-9);
    EXPECT_NEAR(l->getBandValue()[1], 0.25, 1e-12);
    EXPECT_FALSE(l->getChannelLevel(-1, false, v));
    EXPECT_EQ(v, -300.0);
    // Linear values when the owner asks for raw data.
    o->raw = true;
    // The same record is sent again after the switch so that the channel is combined anew: 0.5 +
    // 0.25 reads as 0.75 and no longer as -2.5.
    send(l, 3, 1, 0.25, 0.1);
    EXPECT_TRUE(l->getChannelLevel(3, false, v));
    EXPECT_NEAR(v, 0.75, 1e-12);
}

// Four kinds of input are refused in turn: another stream name, another record type under the
// right name, a null record, and a record of a group that is not selected.
TEST_F(LevelMeterTest, RecordsOfOtherStreamsKindsAndGroupsAreDropped) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    send(l, 0, 0, 0.5, 0.5, 0, "plugin.modMain.other");
    CAudioVizDataSpectrum spectrum;
    l->receiveVizData(CString(kViz), &spectrum);
    l->receiveVizData(CString(kViz), nullptr);
    send(l, 0, 0, 0.5, 0.5, 1);
    // The count is tested before the index because refused records need not have created a channel
    // at all.
    EXPECT_EQ(l->getChannelActive().count() > 0 && l->getChannelActive()[0], false);
    // Other groups count when the owner shows all channels.
    o->showAllChannels = true;
    send(l, 0, 0, 0.5, 0.5, 1);
    double v = 0.0;
    EXPECT_TRUE(l->getChannelLevel(0, false, v));
}

// The listener's own setting wins over the owner's showAllChannels: group 1 is still dropped,
// while the selected group 0 passes.
TEST_F(LevelMeterTest, OtherGroupsStayOutWhenTheListenerIgnoresThem) {
    CTestOwner* o = owner({}, [this](CObject* m) { listener(m, "l", {{"is-ignore-all-channel-meters", "true"}}); });
    o->showAllChannels = true;
    CLevelMeterListener* l = o->getListener(0);
    send(l, 0, 0, 0.5, 0.5, 1);
    double v = 0.0;
    EXPECT_FALSE(l->getChannelLevel(0, false, v));
    send(l, 0, 0, 0.5, 0.5, 0);
    EXPECT_TRUE(l->getChannelLevel(0, false, v));
}

// A selector path that leads nowhere does not fail the build, unlike a missing routing list. The
// listener then behaves as if group 0 were selected.
TEST_F(LevelMeterTest, WithoutItsSelectorAListenerFiltersAsForTheFirstGroup) {
    CTestOwner* o = owner({}, [this](CObject* m) { listener(m, "l", {{"group-selector", "ui.nothing"}}); });
    CLevelMeterListener* l = o->getListener(0);
    send(l, 0, 0, 0.5, 0.5, 1);
    EXPECT_EQ(l->getChannelCount(), 0);
    send(l, 0, 0, 0.5, 0.5, 0);
    double v = 0.0;
    EXPECT_TRUE(l->getChannelLevel(0, false, v));
}

TEST_F(LevelMeterTest, SteadyRecordsAllocateNothing) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    // Must be set before the warm-up, as the owner's growing log would otherwise count as
    // allocations of the listener.
    o->quiet = true;
    // Warm-up: 3 channels with 12 bands each, so the channel and band arrays reach their final
    // size before counting starts.
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t b = 0; b < 12; ++b) send(l, c, b, 0.1 * (c + 1), 0.2);
    const int64_t before = alloccount::count();
    // The channel stays below 3 and the band below 12, so each of these records lands on a pair
    // the warm-up has already filled.
    for (int32_t i = 0; i < 100; ++i) send(l, i % 3, i % 12, 0.3, 0.4);
    EXPECT_EQ(alloccount::count() - before, 0);
    EXPECT_EQ(l->getBandCount(), 12);
    // A new channel does take its band arrays.
    send(l, 5, 0, 0.3, 0.4);
    EXPECT_GT(alloccount::count() - before, 0);
}

TEST_F(LevelMeterTest, BandsFollowTheAcceptedBandAndTheFixedCount) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    // With band 2 accepted, a record of band 1 is dropped before it can create a channel. Band 2
    // itself is stored at index 0, so the band count stays 1 and does not grow to 3.
    o->acceptSingleBand = 2;
    send(l, 0, 1, 0.3, 0.3);
    EXPECT_EQ(l->getChannelCount(), 0);
    send(l, 0, 2, 0.4, 0.4);
    EXPECT_EQ(l->getBandCount(), 1);
    EXPECT_NEAR(l->getBandValue()[0], 0.4, 1e-12);

    // -1 accepts every band again. The count is then fixed at 3, so a record of band 5 cannot grow
    // it, and the initial band count follows to 3.
    o->acceptSingleBand = -1;
    l->setBandCount(3, true);
    send(l, 0, 5, 0.5, 0.5);
    EXPECT_EQ(l->getBandCount(), 3);
    EXPECT_EQ(l->getInitBandCount(), 3);
    // A reset lifts the fixed count. The same record of band 5 now grows the bands to 6, with
    // index 5 active.
    l->resetViz();
    EXPECT_FALSE(l->isBandCountFixed());
    send(l, 0, 5, 0.5, 0.5);
    EXPECT_EQ(l->getBandCount(), 6);
    EXPECT_TRUE(l->getBandActive()[5]);
}

// The limits themselves are refused, so the highest indices that can be used are kMaxBands - 1 and
// kMaxChannels - 1. The largest int32 value is tried as well because adding 1 to it to get a count
// would overflow.
TEST_F(LevelMeterTest, RecordsPastTheLimitsChangeNothing) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    o->take();
    const int32_t bad[][2] = {{0, -1},
                              {0, CLevelMeterListener::kMaxBands},
                              {CLevelMeterListener::kMaxChannels, 0},
                              {2147483647, 0},
                              {0, 2147483647}};
    for (const auto& b : bad) send(l, b[0], b[1], 0.5, 0.5);
    EXPECT_EQ(l->getChannelCount(), 0);
    // The one band comes from "init-band-count", not from a record.
    EXPECT_EQ(l->getBandCount(), 1);
    EXPECT_EQ(o->take(), std::vector<std::string>{});
}

// A channel's tag is its index plus one, and the row holding that tag is the index it is stored
// under. Channel 2 has tag "3" and lands in row 1; channel 1 has tag "2", which is not listed, so
// it is dropped, as is channel -1.
TEST_F(LevelMeterTest, RoutedChannelsAreFoundByTheirTags) {
    CValueList* channels = static_cast<CValueList*>(make(ui, "ui:value-list-manual", "channels"));
    CStringArray tags;
    tags.add(CString("1"));
    tags.add(CString("3"));
    ASSERT_EQ(takeAll(channels->setItems(tags)), "");
    CTestOwner* o = owner({{"use-channel-routing", "true"}, {"audio-channels-list", "ui.channels"}});
    CLevelMeterListener* l = o->getListener(0);
    EXPECT_EQ(l->getChannelList(), channels);
    // The count follows the list right after set-up, before a record has arrived.
    EXPECT_EQ(l->getChannelCount(), 2);
    send(l, 2, 0, 0.5, 0.5);
    send(l, 1, 0, 0.7, 0.7);
    send(l, -1, 0, 0.7, 0.7);
    double v = 0.0;
    EXPECT_FALSE(l->getChannelLevel(0, false, v));
    EXPECT_TRUE(l->getChannelLevel(1, false, v));
    EXPECT_NEAR(v, db(0.5), 1e-9);
    // A change of the list resets: its count, every channel inactive.
    tags.add(CString("2"));
    ASSERT_EQ(takeAll(channels->setItems(tags)), "");
    EXPECT_EQ(l->getChannelCount(), 3);
    EXPECT_FALSE(l->getChannelActive()[1]);
    EXPECT_EQ(l->getBandCount(), 1);
    EXPECT_EQ(l->getBandValue()[0], 0.0);
}

// Sixteen internal channels: past "9" the tags go on with ":" to "@", so the
// tenth to sixteenth channels show too (the list in reverse order).
TEST_F(LevelMeterTest, TheTagsOfSixteenChannelsGoOnPastNine) {
    CValueList* channels = static_cast<CValueList*>(make(ui, "ui:value-list-manual", "channels"));
    // A tag is the character '1' plus the channel index, so channel 9 has ':' and channel 15 has
    // '@'. As the list runs backwards, channel c is found in row 15 - c.
    const char tags[] = "@?>=<;:987654321";
    CStringArray items;
    for (int32_t i = 0; i < 16; ++i) items.add(CString(std::string(1, tags[i]).c_str()));
    ASSERT_EQ(takeAll(channels->setItems(items)), "");
    CTestOwner* o = owner({{"use-channel-routing", "true"}, {"audio-channels-list", "ui.channels"}});
    CLevelMeterListener* l = o->getListener(0);
    ASSERT_EQ(l->getChannelCount(), 16);
    // Each channel gets its own level, from 0.01 to 0.16, so a record stored in the wrong row
    // would show up as a wrong value.
    for (int32_t c = 0; c < 16; ++c) send(l, c, 0, 0.01 * (c + 1), 0.5);
    for (int32_t c = 0; c < 16; ++c) {
        double v = 0.0;
        EXPECT_TRUE(l->getChannelLevel(15 - c, false, v)) << c;
        EXPECT_NEAR(v, db(0.01 * (c + 1)), 1e-9) << c;
    }
}

// With routing on, a list path that leads nowhere is an error, and it ends the owner's set-up.
TEST_F(LevelMeterTest, AMissingRoutingListFailsTheSetUp) {
    CObject* o = nullptr;
    const std::string error = build(ui, "test:listener-owner", "o",
                                    {{"combo-mode", "sum"},
                                     {"combo-mode-peak", "max"},
                                     {"use-channel-routing", "true"},
                                     {"audio-channels-list", "ui.nothing"}},
                                    &o, [this](CObject* m) { listener(m); });
    EXPECT_NE(error.find("refers to a non-existent object"), std::string::npos) << error;
}

TEST_F(LevelMeterTest, TheGroupListClearsChannelsOfOtherGroups) {
    CTestOwner* o = owner({}, [this](CObject* m) {
        CObject* l = nullptr;
        EXPECT_EQ(build(m, "test:level-meter-listener", "listener",
                        {{"viz-name", kViz}, {"group-selector", "ui.groupsel"}, {"init-band-count", "1"}}, &l,
                        [this](CObject* l) { make(l, "ui:value-list-manual", "group-per-channel-values"); }),
                  "");
    });
    CLevelMeterListener* l = o->getListener(0);
    // Needed for the second record below: it belongs to group 1 while group 0 is selected, and
    // would otherwise be dropped.
    o->showAllChannels = true;
    send(l, 0, 0, 0.5, 0.5, 0);
    send(l, 1, 0, 0.5, 0.5, 1);
    o->take();
    auto* list = static_cast<CValueList*>(l->findChild("group-per-channel-values"));
    CStringArray groups;
    // "x" and "-1" are not usable groups and are skipped without leaving a gap, so five rows give
    // the three groups 0, 1, 1. Channel 1 therefore belongs to group 1.
    for (const char* g : {"0", "x", "1", "-1", "1"}) groups.add(CString(g));
    ASSERT_EQ(takeAll(list->setItems(groups)), "");
    EXPECT_EQ(l->getGroupPerChannel().count(), 3);
    EXPECT_EQ(l->getGroupPerChannel()[1], 1);
    // Showing all channels keeps them.
    EXPECT_EQ(o->take(), std::vector<std::string>{"groups"});
    EXPECT_TRUE(l->getChannelActive()[1]);
    o->showAllChannels = false;
    // Setting the same rows again still counts as a change. Now that group 0 alone is shown,
    // channel 1 of group 1 is cleared, and the owner is told with band index -1 instead of a
    // single band.
    ASSERT_EQ(takeAll(list->setItems(groups)), "");
    EXPECT_EQ(o->take(), (std::vector<std::string>{"groups", "band 0 -1 0"}));
    EXPECT_TRUE(l->getChannelActive()[0]);
    EXPECT_FALSE(l->getChannelActive()[1]);
}

TEST_F(LevelMeterTest, BandsAndChannelsExpireAfterTheTimeOut) {
    CTestOwner* o = owner({}, [this](CObject* m) { listener(m, "listener", {{"inactive-timeout", "0.35"}}); });
    CLevelMeterListener* l = o->getListener(0);
    ASSERT_NE(l->getUpdateTimer(), nullptr);
    EXPECT_EQ(utf8(l->getUpdateTimer()->getName()), "update-timer");
    // Channel 0 is recorded at 10.0 and channel 1 at 10.2; the check follows at 10.4. Channel 0 is
    // then 0.4 s old, over the 0.35 limit, and channel 1 only 0.2 s. Both use band 0, which the
    // second record refreshed, so no band expires and the owner hears nothing.
    send(l, 0, 0, 0.5, 0.5);
    CTestListener::now() += 0.2;
    send(l, 1, 0, 0.5, 0.5);
    CTestListener::now() += 0.2;
    o->take();
    // Running the event by hand stands for a tick of the update timer.
    ASSERT_EQ(takeAll(l->runEvent(CString("update-timer"))), "");
    EXPECT_EQ(o->take(), std::vector<std::string>{});
    EXPECT_FALSE(l->getChannelActive()[0]);
    EXPECT_TRUE(l->getChannelActive()[1]);
    // Every band gone: the owner hears it, channel values stay.
    CTestListener::now() += 0.2;
    // Frozen before the tick, so that the reset which follows the last channel's expiry does not
    // wipe the value checked below. Expiry itself still goes on while frozen.
    l->setFrozen(true);
    ASSERT_EQ(takeAll(l->runEvent(CString("update-timer"))), "");
    EXPECT_EQ(o->take(), (std::vector<std::string>{"band 0 -1 -1", "levels"}));
    EXPECT_NEAR(l->getChannelValueDb()[1], db(0.5), 1e-9);
    // Frozen, the reset after the last channel expired is ignored.
    EXPECT_FALSE(l->getChannelActive()[1]);
    EXPECT_EQ(l->getBandCount(), 1);
    l->setFrozen(false);
    EXPECT_EQ(o->take(), (std::vector<std::string>{"channel 0 -1 0", "band 0 -1 -1", "levels"}));

    // 0.01 s or less: no timer, nothing expires.
    CTestOwner* quiet = nullptr;
    CObject* q = nullptr;
    ASSERT_EQ(build(ui, "test:listener-owner", "quiet", {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}}, &q,
                    [this](CObject* m) {
                        listener(m, "listener", {{"inactive-timeout", "0.01"}});
                    }),
              "");
    quiet = static_cast<CTestOwner*>(q);
    EXPECT_EQ(quiet->getListener(0)->getUpdateTimer(), nullptr);
    send(quiet->getListener(0), 0, 0, 0.5, 0.5);
    CTestListener::now() += 100.0;
    // Even with the event run by hand 100 s later the channel stays active, so it is the setting
    // that prevents expiry and not just the missing timer.
    ASSERT_EQ(takeAll(quiet->getListener(0)->runEvent(CString("update-timer"))), "");
    EXPECT_TRUE(quiet->getListener(0)->getChannelActive()[0]);
}

// A listener registers with the exchange: its clear resets the listener,
// nothing expires while its data is stopped, and a removed listener is no
// longer reached.
TEST_F(LevelMeterTest, ListenersFollowTheExchange) {
    CTestOwner* o = owner({}, [this](CObject* m) { listener(m, "listener", {{"inactive-timeout", "0.35"}}); });
    CLevelMeterListener* l = o->getListener(0);
    send(l, 0, 0, 0.5, 0.5);
    ASSERT_TRUE(l->getChannelActive()[0]);
    exchange->clearClient();
    EXPECT_FALSE(l->getChannelActive()[0]);

    send(l, 0, 0, 0.5, 0.5);
    exchange->stopViz();
    // One second is well over the 0.35 s time-out, so it is the stopped exchange alone that keeps
    // the channel active at the first tick.
    CTestListener::now() += 1.0;
    ASSERT_EQ(takeAll(l->runEvent(CString("update-timer"))), "");
    EXPECT_TRUE(l->getChannelActive()[0]);
    // The clock does not move between the two ticks. Once data runs again the age still counts
    // from the last record, so the channel expires at once.
    exchange->startViz();
    ASSERT_EQ(takeAll(l->runEvent(CString("update-timer"))), "");
    EXPECT_FALSE(l->getChannelActive()[0]);

    // Gone with its owner, the listener is no longer reached (the clear would
    // touch freed memory otherwise).
    o->destroy();
    exchange->clearClient();
}

TEST_F(LevelMeterTest, FrozenListenersIgnoreRecordsAndResets) {
    CTestOwner* o = owner();
    CLevelMeterListener* l = o->getListener(0);
    send(l, 0, 0, 0.5, 0.5);
    // While frozen both the louder record and the reset are ignored, without a word to the owner,
    // and the level of 0.5 stays readable. After the release the held level is gone and the band
    // reads 0.
    l->setFrozen(true);
    o->take();
    send(l, 0, 0, 0.9, 0.9);
    l->resetViz();
    EXPECT_EQ(o->take(), std::vector<std::string>{});
    double v = 0.0;
    EXPECT_TRUE(l->getChannelLevel(0, false, v));
    EXPECT_NEAR(v, db(0.5), 1e-9);
    l->setFrozen(false);
    EXPECT_FALSE(l->getChannelLevel(0, false, v));
    EXPECT_EQ(l->getBandValue()[0], 0.0);
}

// In raw mode the channel count still grows, but level and peak go to the owner as they are: no
// channel turns active and no band value is stored. A reset reaches the owner as a record of
// channel -1 with zero level and peak.
TEST_F(LevelMeterTest, RawModeHandsRecordsToTheOwner) {
    CTestOwner* o = owner({}, [this](CObject* m) { listener(m, "listener", {{"is-raw-mode", "true"}}); });
    CLevelMeterListener* l = o->getListener(0);
    o->take();
    send(l, 1, 0, 0.25, 0.5);
    EXPECT_EQ(o->take(), (std::vector<std::string>{"count 0", "raw 0 1 0.25 0.5"}));
    EXPECT_FALSE(l->getChannelActive()[1]);
    EXPECT_EQ(l->getBandValue()[0], 0.0);
    l->resetViz();
    EXPECT_EQ(o->take(), (std::vector<std::string>{"raw 0 -1 0 0"}));
}

// --- level meter base

TEST_F(LevelMeterTest, TheMeterNeedsAListenerAndARealFormat) {
    CObject* o = nullptr;
    std::string error =
        build(top, "ui:level-meter-base", "bare",
              {{"group-selector", "ui.groupsel"}, {"combo-mode", "sum"}, {"combo-mode-peak", "max"}}, &o);
    EXPECT_EQ(error.substr(0, error.find('\n')), "At least one listener object is required.");
    // The read-outs need exactly one floating-point conversion. In printf terms "%d" and "%s"
    // would take a double for another type, "%n" would write through its argument, and a second
    // "%f" would have no value to print.
    for (const char* format : {"%d", "%0.1f %f", "%s", "%n"}) {
        // There is neither a listener nor a combo mode here, yet the format error is the one
        // returned, so the format is checked before those.
        error =
            build(top, "ui:level-meter-base", "fmt", {{"group-selector", "ui.groupsel"}, {"out-format", format}}, &o);
        EXPECT_EQ(error.substr(0, error.find('\n')),
                  std::string("Invalid out-format '") + format + "': exactly one floating-point conversion expected.");
        // Frees the name "fmt" for the next round, even though the build has failed.
        o->destroy();
    }
}

TEST_F(LevelMeterTest, ChannelsAreSummedIntoTheReadOuts) {
    CLevelMeterBase* m = meter();
    EXPECT_EQ(m->getSumPeak(), -300.0);
    CLevelMeterListener* l = m->getListener(0);
    // No active channel.
    l->resetViz();
    EXPECT_EQ(text(m, "sum-peak"), "-inf");
    EXPECT_EQ(text(m, "sum-value"), "-inf");
    send(l, 0, 0, 0.5, 0.5);
    send(l, 1, 0, 0.25, 0.8);
    // "sum" adds the bands inside a channel, but the channels themselves are averaged: (0.5 +
    // 0.25) / 2 is 0.375, or -8.5 dB. The peak is the larger of 0.5 and 0.8. The list gets one
    // text per channel, -6.0 and -12.0.
    EXPECT_EQ(text(m, "sum-value"), "-8.5");
    EXPECT_EQ(text(m, "sum-peak"), utf8(m->formatLevel(db(0.8))));
    EXPECT_EQ(items(), (std::vector<std::string>{"-6.0", "-12.0"}));
}

// "no-channel-peak" is the peak read while no channel has a value (the
// statistics' crest factor of silence, a ratio of 1); channels with values
// replace it.
TEST_F(LevelMeterTest, WithoutChannelsThePeakIsTheGivenOne) {
    // The attribute is a linear ratio, so 1 reads as 0.0 dB. It replaces the peak only; the sum
    // still reads "-inf" without channels.
    CLevelMeterBase* m = meter({{"no-channel-peak", "1"}});
    CLevelMeterListener* l = m->getListener(0);
    l->resetViz();
    EXPECT_EQ(text(m, "sum-peak"), "0.0");
    EXPECT_EQ(text(m, "sum-value"), "-inf");
    send(l, 0, 0, 0.5, 0.5);
    EXPECT_EQ(text(m, "sum-peak"), "-6.0");
    l->resetViz();
    EXPECT_EQ(text(m, "sum-peak"), "0.0");
}

TEST_F(LevelMeterTest, SurroundWeightsAndTheLfeChannel) {
    CValueList* names = nullptr;
    CLevelMeterBase* m =
        meter({{"is-surround-combo", "true"},
               {"combo-mode", "rms"},
               {"use-channel-routing", "true"},
               {"audio-channels-names", ".names"}},
              [&](CObject* m) { names = static_cast<CValueList*>(make(m, "ui:value-list-manual", "names")); });
    CStringArray n;
    for (const char* s : {"l", "ls", "lfe"}) n.add(CString(s));
    ASSERT_EQ(takeAll(names->setItems(n)), "");
    CLevelMeterListener* l = m->getListener(0);
    // A plain rms of 0.5 and 0.25 would give -8.1 dB; -7.7 shows that "ls" counts for more than
    // "l". The "lfe" channel is left out of both read-outs, since its level of 1.0 would have
    // raised the peak to 0.0.
    send(l, 0, 0, 0.5, 0.5);
    send(l, 1, 0, 0.25, 0.25);
    send(l, 2, 0, 1.0, 1.0);
    EXPECT_EQ(text(m, "sum-value"), "-7.7");
    EXPECT_EQ(text(m, "sum-peak"), "-6.0");
}

// The statistics read-outs: "ui-param-value-gain" takes the records' gain
// out of the summed value (not the peak), and "ui-param-power-sum" makes the
// "rms" combo add the channels' powers (loudness of the channels together);
// either change sums the held levels again.
TEST_F(LevelMeterTest, TheSumCanLoseAGainAndAddPowers) {
    CLevelMeterBase* m = meter({{"combo-mode", "rms"}}, [&](CObject* m) {
        make(m, "ui:ui-param", "ui-param-value-gain",
             {{"is-simple-attr", "true"},
              {"simple-min-value", "0"},
              {"simple-max-value", "10"},
              {"shared-attribute-value", "1"}});
        make(m, "ui:ui-param", "ui-param-power-sum", {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}});
    });
    CLevelMeterListener* l = m->getListener(0);
    send(l, 0, 0, 0.5, 0.8);
    send(l, 1, 0, 0.25, 1.6);
    // No records are sent between the cases, so each text comes from the two held levels. Dividing
    // by a gain of 2 takes off 6.02 dB: -8.1 becomes -14.1 and -5.1 becomes -11.1. A gain of 0 is
    // ignored and not divided by.
    const struct {
        const char* gain;
        const char* powerSum;
        const char* value;
    } kCases[] = {
        {"1", "0", "-8.1"},                       // sqrt((0.25 + 0.0625) / 2)
        {"1", "1", "-5.1"},                       // sqrt(0.25 + 0.0625)
        {"2", "1", "-11.1"},                      // the same less 6.02 dB
        {"2", "0", "-14.1"}, {"0", "0", "-8.1"},  // no gain to take out
    };
    for (const auto& c : kCases) {
        ASSERT_EQ(set(m->findChild("ui-param-value-gain"), "shared-attribute-value", c.gain), "");
        ASSERT_EQ(set(m->findChild("ui-param-power-sum"), "shared-attribute-value", c.powerSum), "");
        EXPECT_EQ(text(m, "sum-value"), c.value) << c.gain << " " << c.powerSum;
        // The larger peak is 1.6, or 4.08 dB, and it stays the same in each case whatever the
        // gain.
        EXPECT_EQ(text(m, "sum-peak"), "4.1") << "the peak lost the gain";
    }
}

TEST_F(LevelMeterTest, RawSumsAndLevelTexts) {
    CLevelMeterBase* m = meter({{"is-raw-data", "true"}});
    // With raw data the sum of no channels is 0.0 and not "-inf", as the value is not in decibels.
    m->getListener(0)->resetViz();
    EXPECT_EQ(text(m, "sum-value"), "0.0");
    // The switch to "-inf" lies between -222.1 and -222.2. -0.04 would print as "-0.0", so the
    // sign is dropped, while -0.05 rounds to -0.1 and keeps it. 1e300 has 301 digits before the
    // point; its text is cut, so only the length is compared.
    const std::pair<double, const char*> cases[] = {
        {-222.1, "-222.1"}, {-222.2, "-inf"}, {-0.04, "0.0"}, {-0.05, "-0.1"}, {1e300, ""},
    };
    for (const auto& c : cases) {
        const std::string s = utf8(m->formatLevel(c.first));
        if (*c.second)
            EXPECT_EQ(s, c.second);
        else
            EXPECT_EQ(s.size(), size_t(CLevelMeterBase::kMaxOutChars));
    }
}

TEST_F(LevelMeterTest, InactiveChannelsExportAChannelOfTheirGroup) {
    CLevelMeterBase* m = meter({}, nullptr);
    CLevelMeterListener* l = m->getListener(0);
    CObject* list = make(l, "ui:value-list-manual", "group-per-channel-values");
    (void)list;
    // The group list made after set-up is found on its first change.
    CStringArray g;
    for (const char* s : {"0", "0", "1"}) g.add(CString(s));
    ASSERT_EQ(takeAll(static_cast<CValueList*>(list)->setItems(g)), "");
    // Runs the list's update event directly, so the groups are certain to be read before the
    // records arrive.
    ASSERT_EQ(takeAll(l->runEvent(CString("group-per-channel-list-update"))), "");
    ASSERT_EQ(l->getGroupPerChannel().count(), 3);
    send(l, 1, 0, 0.5, 0.5);
    l->setChannelCount(4);
    send(l, 1, 0, 0.5, 0.5);
    // Only channel 1 is active. Channel 0 shares its group 0 and shows its -6.0 too; channel 2 is
    // in group 1, which has no active channel, and channel 3 has no entry in the group list, so
    // both rows stay blank.
    EXPECT_EQ(items(), (std::vector<std::string>{"-6.0", "-6.0", "", ""}));
}

TEST_F(LevelMeterTest, FreezeAndGroupChanges) {
    CLevelMeterBase* m = meter();
    CLevelMeterListener* l = m->getListener(0);
    auto* button = static_cast<CFreezeButton*>(make(ui, "test:freeze-button", "freeze"));
    // "state" is the button's state before the click takes effect, so "false" freezes and "true"
    // releases. A missing or unreadable state freezes.
    struct Case {
        const char* state;  // null: absent
        bool frozen;
    } cases[] = {{"false", true}, {"true", false}, {nullptr, true}, {"maybe", true}};
    for (const Case& c : cases) {
        // Starts from the opposite state, so the event has to change something for the case to
        // pass.
        l->setFrozen(!c.frozen);
        CAttrMap a;
        a.setText("source", "ui.freeze");
        if (c.state) a.setText("state", c.state);
        ASSERT_EQ(takeAll(m->runEvent(CString("freeze"), &a)), "");
        EXPECT_EQ(l->isFrozen(), c.frozen) << (c.state ? c.state : "absent");
    }
    // The button named as "source" by the freeze events is the one released later: selecting
    // another group sets its "is-active" back to 0 and unfreezes the listeners.
    ASSERT_EQ(set(button, "is-active", "1"), "");
    ASSERT_EQ(set(selector, "group-index", "1"), "");
    EXPECT_EQ(button->getAttrInt("is-active"), 0);
    EXPECT_FALSE(l->isFrozen());
    // A failing release keeps the listeners frozen and comes back through
    // the handler wrapper with the header's location line, no object name.
    l->setFrozen(true);
    // The release of the button comes before the unfreezing, so when the button refuses, the error
    // is returned and the listeners stay frozen.
    button->fail = true;
    const std::string error = takeAll(m->runEvent(CString("group-change")));
    EXPECT_NE(error.find("button refused"), std::string::npos);
    const size_t at = error.find("CLevelMeterBase.h");
    ASSERT_NE(at, std::string::npos) << error;
    // Cuts out the one trace line that starts at the header's name; an object name would follow "
    // // " on that line.
    const std::string line = error.substr(at, error.find('\n', at) - at);
    EXPECT_EQ(line.find(" // "), std::string::npos) << error;
    EXPECT_TRUE(l->isFrozen());
    button->fail = false;
}

TEST_F(LevelMeterTest, ShowAllChannelsFollowsItsParameterUnlessAlwaysOn) {
    for (const char* always : {"false", "true"}) {
        CLevelMeterBase* m = meter({{"is-always-show-all-channels", always}}, [&](CObject* m) {
            make(m, "ui:ui-param", "ui-param-show-all-channels",
                 {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}});
        });
        EXPECT_EQ(m->isShowAllChannels(), std::string(always) == "true");
        CObject* param = m->findChild("ui-param-show-all-channels");
        // The parameter moves to 1 in the first round and has to switch the display on. In the
        // second it is 0, and the display stays on because of the attribute.
        ASSERT_EQ(set(param, "shared-attribute-value", std::string(always) == "true" ? "0" : "1"), "");
        EXPECT_TRUE(m->isShowAllChannels()) << always;
        // The next round builds "meter" and "values" again, so both old objects must go first; the
        // list is not a child of the meter.
        m->destroy();
        values->destroy();
    }
}

TEST_F(LevelMeterTest, ThresholdsNeedABridgeAndTheEnablingParameter) {
    const auto withParams = [&](const char* enabled) {
        // Captures by copy because the returned function runs after withParams() has ended, when a
        // reference to `enabled` would dangle.
        return [=](CObject* m) {
            make(m, "ui:ui-param", "ui-param-threshold",
                 {{"is-simple-attr", "true"},
                  {"simple-min-value", "-60"},
                  {"simple-max-value", "0"},
                  {"shared-attribute-value", "-6"}});
            make(m, "ui:ui-param", "ui-param-threshold-enabled",
                 {{"is-simple-attr", "true"}, {"shared-attribute-value", enabled}});
            // Added before the default listener, so this one has index 0. Its group list is filled
            // with two rows of group 0 while the build is still going on.
            CObject* l = nullptr;
            EXPECT_EQ(build(m, "test:level-meter-listener", "grouped",
                            {{"viz-name", kViz}, {"group-selector", "ui.groupsel"}}, &l,
                            [this](CObject* l) {
                                auto* g = static_cast<CValueList*>(
                                    make(l, "ui:value-list-manual", "group-per-channel-values"));
                                CStringArray a;
                                a.add(CString("0"));
                                a.add(CString("0"));
                                EXPECT_EQ(takeAll(g->setItems(a)), "");
                            }),
                      "");
        };
    };
    // Without "threshold-bridge" the table stays empty.
    CLevelMeterBase* m = meter({}, withParams("1"));
    EXPECT_EQ(m->getThresholds().count(), 0);
    m->destroy();
    values->destroy();
    // With a bridge and the enabling parameter at 1 the table has two entries, and the inverse
    // setting makes index 1 the current one. Turning the parameter off empties the table at once.
    m = meter({{"threshold-bridge", "x"}, {"is-threshold-inverse", "true"}}, withParams("1"));
    ASSERT_EQ(m->getThresholds().count(), 2);
    EXPECT_EQ(m->getCurrentThresholdIndex(), 1);
    CObject* enabled = m->findChild("ui-param-threshold-enabled");
    ASSERT_EQ(set(enabled, "shared-attribute-value", "0"), "");
    EXPECT_EQ(m->getThresholds().count(), 0);
}

// --- class registration

TEST_F(LevelMeterTest, FreshObjectsAndOverriddenHandlers) {
    const CCreatorEntry* entry = findCreator(CString("ui:level-meter-listener"));
    ASSERT_NE(entry, nullptr);
    // Made by the bare creator, without attributes or set-up, so these are the constructor's
    // values. The object was never put into the tree, which is why it is deleted directly and not
    // destroyed.
    CObject* fresh = entry->creator();
    EXPECT_EQ(static_cast<CLevelMeterListener*>(fresh)->getOwnerIndex(), -1);
    delete fresh;
    entry = findCreator(CString("ui:level-meter-base"));
    ASSERT_NE(entry, nullptr);
    fresh = entry->creator();
    EXPECT_EQ(static_cast<CLevelMeterBase*>(fresh)->getSumPeak(), -300.0);
    EXPECT_EQ(static_cast<CLevelMeterBase*>(fresh)->getSumValue(), -300.0);
    EXPECT_EQ(static_cast<CLevelMeterBase*>(fresh)->acceptSingleBand, -1);
    delete fresh;

    CObject* o = nullptr;
    ASSERT_EQ(build(top, "test:meter-base", "own",
                    {{"group-selector", "ui.groupsel"}, {"combo-mode", "sum"}, {"combo-mode-peak", "max"}}, &o,
                    [this](CObject* m) { listener(m); }),
              "");
    CAttrMap a;
    ASSERT_EQ(takeAll(o->runEvent(CString("freeze"), &a)), "");
    EXPECT_EQ(static_cast<CMeterWithOwnFreeze*>(o)->freezes, 1);
    EXPECT_FALSE(static_cast<CLevelMeterBase*>(o)->getListener(0)->isFrozen());
    // "accept-single-band" reaches its handler.
    ASSERT_EQ(set(o, "accept-single-band", "2"), "");
    EXPECT_EQ(static_cast<CLevelMeterBase*>(o)->acceptSingleBand, 2);
}
