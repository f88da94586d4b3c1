// The spectrum view: its data name, records of its group and channels,
// imported channels, hold and group changes, expiry, display parameters, the
// geometry of the visible columns and the prepared fill and line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Audio/AllocCounter.h"
#include "Audio/CAudioVizData.h"
#include "Other/CBrush.h"
#include "Other/CHairline.h"
#include "Other/CRasterizer.h"
#include "RulerTestUtil.h"
#include "SectorTestUtil.h"
#include "StagedBuild.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CSpectrum.h"

using namespace rulertest;

namespace {

// Views are built with this name and send() uses it by default. A record under another name is
// ignored by the view.
const char* const kViz = "plugin.modMain.modSpectrum";

// "test:spectrum": a spectrum view on the test clock.
class CClockedSpectrum : public CSpectrum {
public:
    // One clock shared by all views of the class. It keeps its value from test to test, which is
    // why SetUp sets it back to 10.
    static double& now() {
        static double t = 0.0;
        return t;
    }

protected:
    double getNow() override { return now(); }
};

using AttrList = std::vector<std::pair<const char*, const char*>>;

// Builds the objects a view refers to by path, such as the swatch, the group selector and the
// frequency range, and then makes views on demand. Records are handed straight to receiveVizData,
// so no audio code runs.
class SpectrumTest : public RulerTest {
protected:
    void SetUp() override {
        RulerTest::SetUp();
        static bool registered = [] {
            static const CClassIdEntry table[] = {
                {"test:spectrum", createObjectOf<CClockedSpectrum>, CSpectrum::registerHandlers},
                {nullptr, nullptr, nullptr},
            };
            EXPECT_EQ(takeAll(registerClassTable(table)), "");
            return true;
        }();
        (void)registered;
        CClockedSpectrum::now() = 10.0;
        // The drawing test multiplies these opacities: a fill gets 0.5, and a secondary view
        // scales both fill and line by 0.25.
        ASSERT_EQ(makePaletteColor(palette, palette, "SpectrumFillOpacity", "ffffff", {{"opacity", "0.5"}}), "");
        ASSERT_EQ(makePaletteColor(palette, palette, "SpectrumSecondaryOpacity", "ffffff", {{"opacity", "0.25"}}), "");
        ASSERT_EQ(activatePalette(palette), "");
        CObject* ui = root->findChild("ui");
        exchange = static_cast<CVizExchange*>(make(ui, "ui:viz-exchange", "viz-exchange"));
        selector = static_cast<CParamGroupSelector*>(make(ui, "ui:param-group-selector", "groupsel"));
        // Group 0 is also the default group of send(), so records are accepted unless a test names
        // another group.
        ASSERT_EQ(set(selector, "group-index", "0"), "");
        CObject* swatch = make(ui, "ui:color-swatch", "swatch");
        make(swatch, "core:object", "color", {{"is-color", "true"}, {"index", "0"}, {"color", "Ruler"}});
        ASSERT_EQ(takeAll(swatch->initChilds()), "");
        // Three decades on a logarithmic axis, so the middle column of a view stands for 20 *
        // sqrt(1000), about 632 Hz.
        freq = make(top, "ui:min-max", "freq",
                    {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}});
    }

    // A view as the description builds it, with the channel list `channels`
    // ("1,2": the tags of channel indices 0 and 1) and the UI params `params`.
    std::string build(const AttrList& extra, CSpectrum** out, const char* channels = "1,2",
                      const AttrList& params = {}) {
        AttrList attrs = {{"viz-name", kViz},
                          {"group-selector", "ui.groupsel"},
                          {"color-swatch", "ui.swatch"},
                          {"min-max", "^.range"},
                          {"min-max-freq", "^.freq"},
                          {"inactive-timeout", "1.0"},
                          {"interval-timer-tag", "ui:interval-timer"},
                          {"export-slot", "-1"},
                          {"export-group", "-1"}};
        // An attribute in extra takes the place of the default with the same name, and an unknown
        // one is appended. The names are compared as strings, since equal literals need not have
        // equal addresses.
        for (const auto& e : extra) {
            bool replaced = false;
            for (auto& a : attrs)
                if (std::string(a.first) == e.first) a.second = e.second, replaced = true;
            if (!replaced) attrs.push_back(e);
        }
        CObject* o = nullptr;
        const std::string error = stagedtest::buildStaged(top, "test:spectrum", "spectrum", attrs, &o, [&](CObject* v) {
            // The lists are children of the view, and list, names and group are overwritten by
            // each build. After a second build, setList on them reaches the newer view and not the
            // older one.
            list = static_cast<CValueList*>(make(v, "ui:value-list-manual", "audio-channel-list"));
            setList(list, channels);
            names = static_cast<CValueList*>(make(v, "ui:value-list-manual", "audio-channel-names"));
            setList(names, "L,R");
            group = static_cast<CValueList*>(make(v, "ui:value-list-manual", "audio-group-name"));
            setList(group, "Main");
            // Each parameter is limited to -9 to 9, so the values in the tests have to stay within
            // that range to arrive unchanged.
            for (const auto& p : params)
                make(v, "ui:ui-param", p.first,
                     {{"is-simple-attr", "true"},
                      {"simple-min-value", "-9"},
                      {"simple-max-value", "9"},
                      {"shared-attribute-value", p.second}});
        });
        *out = dynamic_cast<CSpectrum*>(o);
        return error;
    }
    // Builds and places a view of 80 columns and 49 rows. ASSERT cannot be used in a function that
    // returns a value, so a failed build is recorded here and the tests check the pointer
    // themselves.
    CSpectrum* spectrum(const AttrList& extra = {}, const char* channels = "1,2", const AttrList& params = {}) {
        CSpectrum* s = nullptr;
        EXPECT_EQ(build(extra, &s, channels, params), "");
        if (s) place(s, {0, 0, 80, 49}, {0, 0, 80, 49});
        return s;
    }
    static void setList(CValueList* l, const char* items) {
        CStringArray a;
        CString(items).split(',', a, false, true);
        EXPECT_EQ(takeAll(l->setItems(a)), "");
    }
    static void place(CSpectrum* s, const CViewRect& total, const CViewRect& clip) {
        // Plays the part of the layout: the rectangles are stored in the area and also passed to
        // the handler, so both agree when the curve is next built.
        s->area->totalRect = total;
        s->area->clipRect = clip;
        EXPECT_EQ(takeAll(s->onViewAreaUpdate(total, clip)), "");
    }
    // A record of 1,025 bins at 48 kHz, every bin `level` (linear).
    static void send(CSpectrum* s, int32_t channel, int32_t group = 0, int32_t slot = -1, double level = 0.1,
                     const char* name = kViz) {
        // The record lives on the stack and is gone when send() returns, so a view that keeps the
        // data has to copy it. A slot of -1 marks the view's own data, other slots are for
        // imports.
        CAudioVizDataSpectrum r;
        r.channel = channel;
        r.group = group;
        r.exportSlot = slot;
        r.sampleRate = 48000.0;
        r.blockSize = 2048;
        ASSERT_TRUE(r.values.setCount(1025));
        for (int32_t j = 0; j < 1025; ++j) r.values[j] = level;
        s->receiveVizData(CString(name), &r);
    }
    // One entry for each channel of the curve, 1 where a record is held and 0 where not. Its
    // length therefore also shows how many channels the curve has.
    static std::vector<int> present(CSpectrum* s) {
        std::vector<int> out;
        for (int32_t c = 0; c < s->getCurve()->present.count(); ++c) out.push_back(s->getCurve()->present[c]);
        return out;
    }

    CVizExchange* exchange = nullptr;
    CParamGroupSelector* selector = nullptr;
    CObject* freq = nullptr;
    CValueList* list = nullptr;
    CValueList* names = nullptr;
    CValueList* group = nullptr;
};

}  // namespace

// --- the data name, the timer and the lists

TEST_F(SpectrumTest, TheDataNameMustMatchTheKindOfView) {
    // All four combinations are covered: a live view needs a name and a static view must not have
    // one.
    struct Case {
        const char* isStatic;
        const char* name;
        const char* error;
    } cases[] = {
        {"true", kViz, "Visual object name is defined for static spectrum."},
        {"false", "", "Visual object name is not defined."},
        {"true", "", ""},
        {"false", kViz, ""},
    };
    for (const Case& c : cases) {
        CSpectrum* s = nullptr;
        CLogCapture quiet;
        const std::string error = build({{"is-static", c.isStatic}, {"viz-name", c.name}}, &s);
        EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.isStatic << " '" << c.name << "'";
        if (*c.error) {
            // The trace also names the source file that raised the error, which tells this check
            // apart from a failure elsewhere in the build.
            EXPECT_NE(error.find("CSpectrum.cpp"), std::string::npos);
        }
        // A build that returned an error may still have handed out an object, so it is removed
        // before the next case makes another with the same name.
        if (s) s->destroy();
    }
}

TEST_F(SpectrumTest, TheUpdateTimerNeedsATimeOutAboveOneHundredth) {
    // The limit itself counts as too small: 0.01 gives no timer. A static view has none even with
    // a time-out of 1.0.
    struct Case {
        const char* timeout;
        const char* isStatic;
        const char* name;
        bool timer;
    } cases[] = {{"1.0", "false", kViz, true},
                 {"0", "false", kViz, false},
                 {"0.01", "false", kViz, false},
                 {"1.0", "true", "", false}};
    for (const Case& c : cases) {
        CSpectrum* s = spectrum({{"inactive-timeout", c.timeout}, {"is-static", c.isStatic}, {"viz-name", c.name}});
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getUpdateTimer() != nullptr, c.timer) << c.timeout << " " << c.isStatic;
        s->destroy();
    }
}

TEST_F(SpectrumTest, ChannelNamesAndGroupNameFollowTheirLists) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(utf8(s->getChannelNames()), "L+R");
    EXPECT_EQ(utf8(s->getGroupName()), "Main");
    // The view was built with "L,R", so one shorter list shows that the joined text is made anew
    // and not just extended.
    setList(names, "C");
    setList(group, "Side");
    EXPECT_EQ(utf8(s->getChannelNames()), "C");
    EXPECT_EQ(utf8(s->getGroupName()), "Side");
    // An empty group list keeps the last name.
    setList(names, "");
    setList(group, "");
    EXPECT_EQ(utf8(s->getChannelNames()), "");
    EXPECT_EQ(utf8(s->getGroupName()), "Side");
}

// --- records

TEST_F(SpectrumTest, OwnRecordsNeedTheGroupAndAChannelTag) {
    // A tag is the channel index plus one, so the list "3" takes channel 2 and stores it at
    // position 0, the tag's place in the list. A wrong group, a wrong name or a channel of -1
    // leaves the flags at 0.
    struct Case {
        const char* channels;
        int32_t channel;
        int32_t group;
        const char* name;
        std::vector<int> present;
    } cases[] = {
        {"3", 2, 0, kViz, {1}},      {"3", 0, 0, kViz, {0}},         {"1,2", 1, 0, kViz, {0, 1}},
        {"1,2", 1, 1, kViz, {0, 0}}, {"1,2", 0, 0, "other", {0, 0}}, {"1,2", -1, 0, kViz, {0, 0}},
        {"", 0, 0, kViz, {}},
    };
    for (const Case& c : cases) {
        CSpectrum* s = spectrum({}, c.channels);
        ASSERT_NE(s, nullptr);
        send(s, c.channel, c.group, -1, 0.1, c.name);
        EXPECT_EQ(present(s), c.present) << c.channels << " channel " << c.channel << " group " << c.group;
        EXPECT_EQ(s->hasData(), false);  // not merged before the next build
        s->destroy();
    }
}

// Sixteen internal channels: past "9" the tags go on with ":" to "@", so the
// tenth to sixteenth channels are found too (the list in reverse order).
TEST_F(SpectrumTest, TheTagsOfSixteenChannelsGoOnPastNine) {
    // Tags count up in character order from "1" for index 0, which makes ":" index 9 and "@" index
    // 15. With the list reversed, index 15 stands at position 0.
    CSpectrum* s = spectrum({}, "@,?,>,=,<,;,:,9,8,7,6,5,4,3,2,1");
    ASSERT_NE(s, nullptr);
    // Channel 16 is sent as well, although no tag in the list stands for it, to show that it lands
    // nowhere.
    for (int32_t c = 9; c <= 16; ++c) send(s, c);
    std::vector<int> expected(16, 0);
    // Channel c is expected at position 15 - c, so channels 9 to 15 fill the positions 6 down to
    // 0.
    for (int32_t c = 9; c < 16; ++c) expected[size_t(15 - c)] = 1;
    EXPECT_EQ(present(s), expected);
}

TEST_F(SpectrumTest, ImportedRecordsNameTheirChannelWithinSixteen) {
    // An imported channel is stored under its own index, and the count grows to one more than
    // that: channel 3 gives 4 channels. Channel 16 and channel -1 are outside the range, and the
    // slots 1 and -1 do not match the view's slot 2.
    struct Case {
        int32_t channel;
        int32_t slot;
        int32_t count;
    } cases[] = {{3, 2, 4}, {15, 2, 16}, {16, 2, 0}, {-1, 2, 0}, {3, 1, 0}, {3, -1, 0}};
    for (const Case& c : cases) {
        CSpectrum* s = spectrum({{"export-slot", "2"}, {"is-imported", "true"}}, "");
        ASSERT_NE(s, nullptr);
        // Group 5 differs from the selected group 0, so the accepted cases also show that an
        // imported view does not compare the group.
        send(s, c.channel, 5, c.slot);
        EXPECT_EQ(s->getCurve()->getChannelCount(), c.count) << c.channel << " slot " << c.slot;
        if (c.count > 0) {
            // Checked for accepted records alone, because with no channels the index would lie
            // outside the array.
            EXPECT_EQ(s->getCurve()->present[c.channel], 1);
        }
        s->destroy();
    }
}

TEST_F(SpectrumTest, ARecordIsCopiedAndHasDataAfterTheBuild) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    send(s, 1);
    const CAudioVizDataSpectrum& r = *s->getCurve()->records[1];
    EXPECT_EQ(r.values.count, 1025);
    EXPECT_EQ(r.values[1024], 0.1);
    EXPECT_EQ(r.blockSize, 2048);
    // Merging happens here: receiving a record marks its channel as present, but hasData() follows
    // the last build of the curve.
    EXPECT_TRUE(s->prepareDraw());
    EXPECT_TRUE(s->hasData());
    EXPECT_EQ(s->getStaticRecord(), nullptr);
    // A changed channel list clears the channels.
    setList(list, "1");
    EXPECT_EQ(present(s), std::vector<int>{0});
    // The new list cleared the flags at once, yet hasData() changes when the curve is built again.
    s->prepareDraw();
    EXPECT_FALSE(s->hasData());
}

// A static view is filled from outside: sent records are ignored, while a channel made directly on
// the curve is what getStaticRecord() returns.
TEST_F(SpectrumTest, StaticViewsListenToNothingAndLendChannelZero) {
    CSpectrum* s = spectrum({{"is-static", "true"}, {"viz-name", ""}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getStaticRecord(), nullptr);
    send(s, 0);
    EXPECT_EQ(s->getCurve()->getChannelCount(), 0);
    s->getCurve()->setChannelCount(1);
    // The addresses are compared, so this also shows that the caller gets the curve's own record
    // and not a copy.
    EXPECT_EQ(s->getStaticRecord(), s->getCurve()->records[0]);
}

// --- hold, group changes and expiry

TEST_F(SpectrumTest, HoldIgnoresRecordsAndDefersTheReset) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    CObject* button = make(top, "ui:button-base", "hold", {{"is-active", "1"}});
    ASSERT_NE(button, nullptr);
    send(s, 0);
    // The attributes name the button by path and give its state. The state "false" is the one that
    // holds, and "true" releases.
    CAttrMap freeze;
    freeze.setText("source", "main.hold");
    freeze.setText("state", "false");
    ASSERT_EQ(takeAll(s->onFreeze(&freeze)), "");
    EXPECT_TRUE(s->isHeld());
    send(s, 1);
    // Called while held, so the reset has to wait. The flags afterwards show two things: channel 1
    // was not taken, and channel 0 was not cleared.
    s->resetViz();
    EXPECT_EQ(present(s), (std::vector<int>{1, 0}));

    freeze.setText("state", "true");
    // Releasing carries out the reset that was put off, which clears channel 0 without another
    // call.
    ASSERT_EQ(takeAll(s->onFreeze(&freeze)), "");
    EXPECT_FALSE(s->isHeld());
    EXPECT_EQ(present(s), (std::vector<int>{0, 0}));

    // A group change releases the button and clears the curve.
    freeze.setText("state", "false");
    ASSERT_EQ(takeAll(s->onFreeze(&freeze)), "");
    // Still held from the line before, so this record is dropped as well.
    send(s, 0);
    EXPECT_EQ(present(s), (std::vector<int>{0, 0}));
    ASSERT_EQ(takeAll(s->onGroupChange()), "");
    EXPECT_FALSE(s->isHeld());
    // The view switches the button itself off, so its displayed state matches the view that runs
    // again.
    EXPECT_EQ(text(button, "is-active"), "0");
    send(s, 0);
    EXPECT_EQ(present(s), (std::vector<int>{1, 0}));

    // An unreadable state holds.
    freeze.setText("state", "maybe");
    ASSERT_EQ(takeAll(s->onFreeze(&freeze)), "");
    EXPECT_TRUE(s->isHeld());
}

// A hold button that is missing, or no button, is an error: the first keeps
// the button known before, the second forgets it, and neither holds.
TEST_F(SpectrumTest, AHoldButtonMustBeAButton) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    CObject* button = make(top, "ui:button-base", "hold", {{"is-active", "1"}});
    make(top, "core:object", "plain", {{"is-active", "1"}});
    const struct {
        const char *source, *error, *activeAfterGroupChange;
    } cases[] = {
        {"main.nothing", "Unable to find object 'main.nothing'", "0"},
        {"main.plain", "Incompatible type of object 'main.plain'", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        CAttrMap freeze;
        freeze.setText("source", "main.hold");
        // The first event makes the good button known to the view without holding, so the effect
        // of the second, faulty event can be seen on its own.
        freeze.setText("state", "true");
        ASSERT_EQ(takeAll(s->onFreeze(&freeze)), "");
        freeze.setText("source", c.source);
        freeze.setText("state", "false");
        CLogCapture quiet;
        const std::string error = takeAll(s->onFreeze(&freeze));
        // The message is cut at the first bracket, which leaves the part that names the object.
        EXPECT_EQ(error.substr(0, error.find(" (")), c.error);
        EXPECT_FALSE(s->isHeld());
        // Switched on again, so that "0" after the group change proves the view still knows the
        // button, and "1" that it has forgotten it.
        ASSERT_EQ(takeAll(button->setAttribute("is-active", "1", true)), "");
        ASSERT_EQ(takeAll(s->onGroupChange()), "");
        EXPECT_EQ(text(button, "is-active"), c.activeAfterGroupChange);
    }
}

// The time-out is 1.0 second. At 11.0 channel 0 is exactly 1.0 old and stays, so the age has to
// exceed the limit. At 11.1 it goes, while channel 1, sent at 10.6, is 0.5 old and stays.
TEST_F(SpectrumTest, SilentChannelsExpireAfterTheTimeOut) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    send(s, 0);
    CClockedSpectrum::now() = 10.6;
    send(s, 1);
    CClockedSpectrum::now() = 11.0;
    ASSERT_EQ(takeAll(s->onUpdateTimer()), "");
    EXPECT_EQ(present(s), (std::vector<int>{1, 1}));
    CClockedSpectrum::now() = 11.1;
    ASSERT_EQ(takeAll(s->onUpdateTimer()), "");
    EXPECT_EQ(present(s), (std::vector<int>{0, 1}));

    // Not after "stop-viz".
    exchange->stopViz();
    CClockedSpectrum::now() = 12.0;
    // Channel 1 is 1.4 seconds old by now and would expire if the exchange were running. After
    // startViz the same time is enough to remove it.
    ASSERT_EQ(takeAll(s->onUpdateTimer()), "");
    EXPECT_EQ(present(s), (std::vector<int>{0, 1}));
    exchange->startViz();
    ASSERT_EQ(takeAll(s->onUpdateTimer()), "");
    EXPECT_EQ(present(s), (std::vector<int>{0, 0}));
}

// --- display parameters and geometry

TEST_F(SpectrumTest, DisplayParamsReachTheCurve) {
    CSpectrum* s = spectrum({}, "1,2",
                            {{"ui-param-slope", "4.5"},
                             {"ui-param-smoothing", "2.5"},
                             {"ui-param-offset", "1.4"},
                             {"ui-param-align0db", "0.5"},
                             {"ui-param-antialias", "0.6"},
                             {"ui-param-filled-display", "0.4"}});
    ASSERT_NE(s, nullptr);
    const CSpectrumCurve& c = *s->getCurve();
    // The values are chosen around one half to show how each parameter is read: 0.5 and 0.6 switch
    // a flag on and 0.4 leaves it off, while 1.4 becomes mode 1.
    EXPECT_EQ(c.slope, 4.5);
    EXPECT_EQ(c.smoothing, 3);  // half away from zero
    EXPECT_EQ(c.offsetMode, 1u);
    EXPECT_TRUE(c.align0dB);
    EXPECT_TRUE(s->isAntialias());
    EXPECT_FALSE(s->isFilled());

    // A slope change below the relative precision of a double leaves the
    // built curve alone.
    send(s, 0);
    ASSERT_TRUE(s->prepareDraw());
    const double y = c.points[10].y;
    // The next double after 4.5 is the smallest change that can be expressed, and 17 significant
    // digits carry it through the text without loss.
    const double tiny = std::nextafter(4.5, 5.0);
    ASSERT_NE(tiny, 4.5);
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", tiny);
    ASSERT_EQ(set(s->findChild("ui-param-slope"), "shared-attribute-value", text), "");
    // The curve keeps exactly 4.5, so the tiny change is not even stored. The clear change to -4.5
    // is stored, and the point moves at the next build.
    EXPECT_EQ(c.slope, 4.5);
    ASSERT_EQ(set(s->findChild("ui-param-slope"), "shared-attribute-value", "-4.5"), "");
    EXPECT_EQ(c.slope, -4.5);
    s->prepareDraw();
    EXPECT_NE(c.points[10].y, y);

    // A gain shift of +6 dB lifts the curve by 6 dB of rows (48 rows over 60 dB).
    const double before = c.points[10].y;
    // Each dB is 48 / 60 = 0.8 rows. Rows count downwards, so 6 dB more takes 4.8 off y.
    ASSERT_EQ(set(s, "gain-shift", "6"), "");
    EXPECT_EQ(c.gainShift, 6.0);
    s->prepareDraw();
    EXPECT_NEAR(c.points[10].y, before - 6.0 * 0.8, 1e-9);
}

TEST_F(SpectrumTest, ImportedFillFollowsIsFilledWhileImportFillingIsOn) {
    // With import filling on, is-filled decides and the parameter has no effect, before or after
    // it changes. With it off the parameter decides, and the unreadable "maybe" gives the same
    // results as "false".
    struct Case {
        const char* importFilling;
        const char* isFilled;
        const char* param;
        bool filled;
        bool filledAfterParamChange;
    } cases[] = {
        {"true", "true", "0", true, true},    {"true", "false", "1", false, false}, {"false", "true", "0", false, true},
        {"false", "false", "1", true, false}, {"maybe", "true", "0", false, true},
    };
    for (const Case& c : cases) {
        CSpectrum* s = spectrum({{"is-imported", "true"},
                                 {"export-slot", "2"},
                                 {"is-filled", c.isFilled},
                                 {"is-import-spectrum-filling", c.importFilling}},
                                "", {{"ui-param-filled-display", c.param}});
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->isFilled(), c.filled) << c.importFilling << " " << c.isFilled << " " << c.param;
        // Turns the parameter to its opposite, so a view that follows it must change and one that
        // follows is-filled must not.
        ASSERT_EQ(set(s->findChild("ui-param-filled-display"), "shared-attribute-value", *c.param == '1' ? "0" : "1"),
                  "");
        EXPECT_EQ(s->isFilled(), c.filledAfterParamChange) << c.importFilling << " " << c.isFilled << " " << c.param;
        s->destroy();
    }
}

TEST_F(SpectrumTest, GeometryCoversTheVisibleColumns) {
    // The second case shows the right half of 600 columns, so its lowest frequency is that of
    // column 300, 20 * sqrt(1000) = 632.46. A minimum of 0 has no place on a logarithmic axis and
    // gives a range of 0 to 0, still with 600 points. A width of 0.5 holds no whole column.
    struct Case {
        const char* min;
        CViewRect total;
        CViewRect clip;
        double lowest;
        double highest;
        int32_t points;
    } cases[] = {
        {"20", {0, 0, 600, 49}, {0, 0, 600, 49}, 20.0, 20000.0, 600},
        {"20", {0, 0, 600, 49}, {300, 0, 300, 49}, 632.4555320336759, 20000.0, 300},
        {"0", {0, 0, 600, 49}, {0, 0, 600, 49}, 0.0, 0.0, 600},
        {"20", {0, 0, 0.5, 49}, {0, 0, 0.5, 49}, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        // The range object is shared by the views of all cases, so the minimum is set before each
        // view is built.
        ASSERT_EQ(set(freq, "min", c.min), "");
        CSpectrum* s = spectrum();
        ASSERT_NE(s, nullptr);
        place(s, c.total, c.clip);
        // Geometry needs no record, so it is computed directly here instead of through
        // prepareDraw().
        s->updateCurveGeometry();
        const CSpectrumCurve& k = *s->getCurve();
        EXPECT_NEAR(k.lowestFrequency, c.lowest, 1e-9) << c.clip.x << " " << c.clip.width;
        EXPECT_NEAR(k.highestFrequency, c.highest, 1e-9) << c.clip.x << " " << c.clip.width;
        EXPECT_EQ(k.pointCount, c.points);
        EXPECT_EQ(k.dbBottom, -60.0);
        EXPECT_EQ(k.dbTop, 0.0);
        EXPECT_EQ(k.xOrigin, c.clip.x);
        EXPECT_EQ(k.topRow, 0.0);
        // A height of 49 has the rows 0 to 48, so the distance from top to bottom is 48.
        EXPECT_EQ(k.bottomRow, 48.0);
        s->destroy();
    }
}

// --- drawing

TEST_F(SpectrumTest, AFilledCurveDrawsAGradientAndALine) {
    struct Case {
        const char* antialias;
        const char* secondary;
    } cases[] = {{"0", "false"}, {"1", "false"}, {"0", "true"}};
    for (const Case& c : cases) {
        CSpectrum* s = spectrum({{"is-secondary", c.secondary}}, "1,2",
                                {{"ui-param-antialias", c.antialias}, {"ui-param-filled-display", "1"}});
        ASSERT_NE(s, nullptr);
        send(s, 0);
        paint(s);
        // The fill comes first and the line second, so the line lies on top of the gradient.
        ASSERT_EQ(s->getDrawCount(), 2);
        const CPathDraw& fill = s->getDrawRecord(0);
        const CPathDraw& line = s->getDrawRecord(1);
        const bool pen = *c.antialias == '1';
        EXPECT_EQ(fill.routine, &fillColumnGradient);
        EXPECT_EQ(fill.softTop, pen);
        EXPECT_EQ(fill.gradientEdge, 1.35);
        EXPECT_EQ(fill.gradientCenter, 0.85);
        EXPECT_EQ(fill.count, 80);
        const double secondary = *c.secondary == 't' ? 0.25 : 1.0;
        // For the secondary case this is 0.5 * 0.25 = 0.125. The line has no opacity of its own
        // and gets just the secondary factor.
        EXPECT_DOUBLE_EQ(fill.opacity, 0.5 * secondary);
        EXPECT_DOUBLE_EQ(line.opacity, secondary);
        // The brush is compared by address with the cached one for 1.5, and the hairline variant
        // goes without a brush.
        EXPECT_EQ(line.brush, pen ? CBrush::getCache(1.5) : nullptr);
        EXPECT_EQ(line.routine, pen ? &CRasterizer::drawColumnPolyline : &drawColumnHairline);
        // -20 dB on a -60..0 axis over rows 0..48, with the slope of 0.
        EXPECT_NEAR(s->getCurve()->points[0].y, 16.0, 1e-9);
        // The curve runs along row 16, so rows 17 and 47 lie in the fill, while row 10 above it
        // has to stay empty.
        EXPECT_TRUE(painted(40, 17));
        EXPECT_TRUE(painted(40, 47));
        EXPECT_FALSE(painted(40, 10));
        s->destroy();
    }
}

TEST_F(SpectrumTest, ANarrowOrEmptyViewDrawsNothing) {
    CSpectrum* s = spectrum();
    ASSERT_NE(s, nullptr);
    send(s, 0);
    // One column cannot form a line, so the view draws nothing although it holds a record.
    place(s, {0, 0, 1, 49}, {0, 0, 1, 49});
    paint(s);
    EXPECT_EQ(s->getDrawCount(), 0);
    EXPECT_TRUE(paintedColumnsOfRow(30).empty());

    // An area change to an empty rectangle does not rebuild the curve by
    // itself: the points of the last build stay.
    place(s, {0, 0, 80, 49}, {0, 0, 80, 49});
    ASSERT_TRUE(s->prepareDraw());
    place(s, {0, 0, 0, 0}, {0, 0, 0, 0});
    // The data has not changed since the last build, and the empty area alone gives no reason for
    // another, so the 80 points are still there.
    EXPECT_TRUE(s->prepareDraw());
    EXPECT_EQ(s->getCurve()->points.count(), 80);
    EXPECT_EQ(s->getCurve()->pointCount, 80);

    // Without data nothing is drawn either.
    s->resetViz();
    place(s, {0, 0, 80, 49}, {0, 0, 80, 49});
    paint(s);
    EXPECT_EQ(s->getDrawCount(), 0);
}

// Sectors are drawn by several threads at the same time, so whatever draw() needs has to exist
// beforehand and the curve must not be changed while they run.
TEST_F(SpectrumTest, SectorsDrawAtOnceWithoutAllocating) {
    CSpectrum* s = spectrum({}, "1,2", {{"ui-param-antialias", "1"}, {"ui-param-filled-display", "1"}});
    ASSERT_NE(s, nullptr);
    send(s, 0);
    // The order matters: the states first, then the curve, and then the sectors, which just read
    // what both have prepared.
    s->prepareDrawStates();
    ASSERT_TRUE(s->prepareDraw());
    // One canvas per sector: the columns 0..39 and 40..79; the first draw
    // makes the coverage buffer and the row table.
    sectortest::CTwoSectors two;
    ASSERT_EQ(two.create(40, kCanvasH), "");
    // This first round on the test's own thread lets the buffers be made outside the part where
    // allocations are counted.
    for (CRenderSector& sector : two.sectors) s->draw(&sector);
    const std::array<int64_t, 2> allocations = sectortest::drawOnWorkers(s, two, 20);
    EXPECT_EQ(allocations[0], 0);
    EXPECT_EQ(allocations[1], 0);
    // Both halves of the curve were drawn.
    for (int32_t k = 0; k < 2; ++k) {
        int painted = 0;
        // Counts the painted pixels of one column in each sector's canvas. The fill reaches from
        // the curve down, so more than 10 rows are expected in both halves.
        for (int32_t y = 0; y < kCanvasH; ++y) painted += two.pixel(k, 20, y) != 0;
        EXPECT_GT(painted, 10) << k;
    }
}

// --- redrawing what new data moved

namespace {

// A record of 1,025 bins at 48 kHz: a wavy floor, raised `gain` times over
// the bins from `from` to `to`.
void sendShape(CSpectrum* s, int32_t channel, double gain, int32_t from, int32_t to) {
    CAudioVizDataSpectrum r;
    r.channel = channel;
    r.sampleRate = 48000.0;
    r.blockSize = 2048;
    ASSERT_TRUE(r.values.setCount(1025));
    // A range whose end lies before its start, such as 0 to -1, matches no bin and gives the plain
    // shape.
    for (int32_t j = 0; j < 1025; ++j)
        r.values[j] = (0.01 + 0.2 * std::fabs(std::sin(j / 40.0))) * (j >= from && j <= to ? gain : 1.0);
    s->receiveVizData(CString(kViz), &r);
}

}  // namespace

TEST_F(SpectrumTest, NewDataRedrawsTheColumnsItMovedAsAWholeRedrawWould) {
    // Bins are 48000 / 2048 = 23.4 Hz apart, so bins 300 to 360 are about 7030 to 8440 Hz and
    // cover a few columns near 68 of 80. The cases also vary the line and fill style, lower the
    // level instead of raising it, and reach the last bin.
    struct Case {
        const char* antialias;
        const char* filled;
        double gain;
        int32_t from, to;  // bins changed
    } cases[] = {
        {"1", "1", 3.0, 300, 360}, {"0", "1", 3.0, 300, 360},  {"1", "0", 3.0, 300, 360},
        {"1", "1", 0.2, 40, 45},   {"1", "1", 8.0, 700, 1024},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.antialias) + c.filled + " " + std::to_string(c.from);
        CSpectrum* s =
            spectrum({}, "1,2", {{"ui-param-antialias", c.antialias}, {"ui-param-filled-display", c.filled}});
        ASSERT_NE(s, nullptr);
        // The first curve is drawn whole, as the renderer draws it.
        sendShape(s, 0, 1.0, 0, -1);
        EXPECT_TRUE(s->redrawAll) << label;
        paint(s);
        // Marks are cleared as after a finished frame. Without this the request for a whole redraw
        // would still stand, and no rectangles would be worked out for the next record.
        s->clearRedrawMarks();

        sendShape(s, 0, c.gain, c.from, c.to);
        ASSERT_FALSE(s->redrawAll) << label;
        // A result of true means that the change could be expressed as rectangles; false means
        // that the whole view has to be drawn.
        ASSERT_TRUE(s->addChangedRects()) << label;
        ASSERT_GT(s->dirtyRects.count(), 0) << label;
        // The rectangles' background restored, the view drawn into them.
        double covered = 0.0;
        s->prepareDrawStates();
        ASSERT_TRUE(s->prepareDraw()) << label;
        for (int32_t i = 0; i < s->dirtyRects.count(); ++i) {
            const CViewRect& r = s->dirtyRects[i];
            covered += r.width * r.height;
            // Rounding outwards covers each pixel that a rectangle touches in part, so none of the
            // old curve is left at its edges.
            const int32_t x0 = int32_t(std::floor(r.x)), y0 = int32_t(std::floor(r.y));
            const int32_t x1 = int32_t(std::ceil(r.x + r.width)), y1 = int32_t(std::ceil(r.y + r.height));
            for (int32_t y = y0; y < y1; ++y) CLinearBitmap::fillRun(canvas, x0, x1 - 1, y, 0, 0, 0, kOpaqueWeight);
            // The clip confines drawing to the rectangle. Pixels outside still hold the first
            // curve, and the comparison below finds them if a rectangle was too small.
            sector.clip = {x0, y0, x1 - x0, y1 - y0};
            s->drawView(&sector);
        }
        // paint() uses the same sector, so the clip has to cover the whole canvas again.
        sector.clip = {0, 0, kCanvasW, kCanvasH};
        s->clearRedrawMarks();
        // Less than the view was redrawn.
        EXPECT_LT(covered, 0.75 * 80 * 49) << label;
        const std::vector<uint8_t> narrow(canvas.pixels, canvas.pixels + size_t(canvas.stride) * kCanvasH);
        paint(s);
        const std::vector<uint8_t> whole(canvas.pixels, canvas.pixels + size_t(canvas.stride) * kCanvasH);
        int32_t differing = 0;
        // A single differing byte is a failure: the partial redraw must give the very same pixels
        // as a full one.
        for (size_t i = 0; i < whole.size(); ++i) differing += narrow[i] != whole[i];
        EXPECT_EQ(differing, 0) << label;
        s->destroy();
    }
}

TEST_F(SpectrumTest, NewDataAfterAMoveOrAnotherRequestRedrawsTheWholeView) {
    // The three rounds are unchanged data (0), a changed area (1) and a separate redraw request
    // (2). Each starts from a drawn and cleared view, so the whole redraw in the last two comes
    // from that one step.
    for (int k = 0; k < 3; ++k) {
        CSpectrum* s = spectrum({}, "1,2", {{"ui-param-antialias", "1"}, {"ui-param-filled-display", "1"}});
        ASSERT_NE(s, nullptr);
        sendShape(s, 0, 1.0, 0, -1);
        paint(s);
        s->clearRedrawMarks();
        if (k == 1) place(s, {0, 0, 70, 49}, {0, 0, 70, 49});
        sendShape(s, 0, 3.0, 300, 360);
        // The request comes after the record here, so it has to override a change that could have
        // been narrowed.
        if (k == 2) s->requestRedraw();
        // Unchanged data names no rectangle; the other two keep the whole view.
        if (k == 0) {
            // Sending the same shape again before the first check brings the view up to date, and
            // clearing the marks then makes the next identical record the sole input of the check.
            sendShape(s, 0, 3.0, 300, 360);
            ASSERT_TRUE(s->addChangedRects());
            s->clearRedrawMarks();
            sendShape(s, 0, 3.0, 300, 360);
            EXPECT_TRUE(s->addChangedRects()) << k;
            EXPECT_EQ(s->dirtyRects.count(), 0) << k;
        } else {
            EXPECT_FALSE(s->addChangedRects()) << k;
            EXPECT_TRUE(s->redrawAll) << k;
            EXPECT_EQ(s->dirtyRects.count(), 0) << k;
        }
        s->destroy();
    }
}
