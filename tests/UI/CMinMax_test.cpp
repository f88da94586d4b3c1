// Value ranges and UI-parameter converters: the value-position mapping, the
// bounds from attributes or from followed UI parameters with their events,
// and the values a converter writes.
#include "UI/CMinMax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RangeTestUtil.h"
#include "UI/CUIParamConverter.h"

using namespace qel;
using namespace rangetest;
using qeltest::takeAll;
using Events = std::vector<std::string>;

namespace {

// Builds ranges and converters as children of the fixture's ui object, then reads back what they
// compute, send or write. The range tests create an object from text attributes, attach parameters
// to named bridges where needed, and compare the bounds with the event names gathered in
// counter->events. The converter tests put a value on a bridge through one parameter, create a
// sink object and a converter aimed at it, and attach the converter's own parameter last, since
// attaching it triggers the write. That order matters: the sink and the value must exist before
// the final step.
class MinMaxTest : public CRangeFixture {
protected:
    // The static_cast is unchecked, so the type string "ui:min-max" and the returned class have to
    // stay paired.
    CMinMax* range(const char* name, Attrs attrs) {
        return static_cast<CMinMax*>(makeChild(ui, "ui:min-max", name, attrs));
    }
    static std::string set(CObject* o, const char* name, const char* text) {
        return takeAll(o->setAttribute(CString(name), CString(text), true));
    }
};

}  // namespace

TEST_F(MinMaxTest, MapsValuesAndPositionsBothWays) {
    struct Case {
        const char *isLog, *min, *max, *power;
        double value, position;
    };
    // A logarithmic position is log(value/min) / log(max/min): 632.4555 is 20 * sqrt(1000),
    // halfway between 20 and 20000. A linear position is the normalised value raised to the power,
    // so 0.5 with power 2 gives 0.25, and 0.25 with power 0.5 gives 0.5. The way back uses the
    // inverse power.
    const Case cases[] = {
        {"true", "20", "20000", "1", 632.4555320336759, 0.5},
        {"true", "20", "20000", "1", 112.46826503806982, 0.25},
        {"false", "0", "1", "2", 0.5, 0.25},
        {"false", "-12", "12", "1", 6.0, 0.75},
        {"false", "0", "1", "0.5", 0.25, 0.5},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isLog) + " " + c.min + ".." + c.max + " ^" + c.power);
        CMinMax* r = range(("r" + std::to_string(n++)).c_str(),
                           {{"is-log", c.isLog}, {"min", c.min}, {"max", c.max}, {"scale-power", c.power}});
        EXPECT_NEAR(r->valueToPosition(c.value), c.position, 1e-12);
        // The tolerance scales with the value because results run from below 1 to several hundred;
        // the constant term keeps it above zero for a value of 0.
        EXPECT_NEAR(r->positionToValue(c.position), c.value, 1e-9 * std::fabs(c.value) + 1e-12);
    }
}

TEST_F(MinMaxTest, DegenerateRangesMapToTheStart) {
    // A logarithmic range with a bound not above 0, and an empty linear one.
    CMinMax* log = range("log", {{"is-log", "true"}, {"min", "0"}, {"max", "100"}, {"scale-power", "1"}});
    EXPECT_EQ(log->valueToPosition(50.0), 0.0);
    // A linear 0..100 range would give 70 here, so the result shows that the logarithmic case does
    // not fall back to linear mapping.
    EXPECT_EQ(log->positionToValue(0.7), 0.0);
    CMinMax* flat = range("flat", {{"min", "3"}, {"max", "3"}, {"scale-power", "1"}});
    EXPECT_EQ(flat->valueToPosition(5.0), 0.0);
    // With no width to divide by, any position has to lead back to the single value 3.
    EXPECT_EQ(flat->positionToValue(0.5), 3.0);
    // With a power, values below the minimum stay at 0.
    CMinMax* powered = range("powered", {{"min", "0"}, {"max", "1"}, {"scale-power", "2"}});
    // Squaring -0.5 directly would give 0.25, a position inside the range, so the negative
    // fraction must be cut off before the power is applied.
    EXPECT_EQ(powered->valueToPosition(-0.5), 0.0);
}

TEST_F(MinMaxTest, AttributesSendAnUpdateOnlyWhenTheyChange) {
    // The listeners are registered by path before the object exists; otherwise the updates sent
    // while its attributes are set during creation would be missed.
    counter->listenObject("ui.gain", "min-max-update", "count");
    counter->listenObject("ui.gain", "min-max-ready", "count");
    CMinMax* r = range("gain", {{"min", "-12"}, {"max", "12"}, {"scale-power", "1"}});
    // "min", "max" and "scale-power" each left 0, then the children were built.
    EXPECT_EQ(counter->events, (Events{"min-max-update", "min-max-update", "min-max-update", "min-max-ready"}));
    EXPECT_EQ(r->getMin(), -12.0);
    EXPECT_EQ(r->getMax(), 12.0);
    EXPECT_FALSE(r->isLog());
    counter->events.clear();
    // "-12.0" differs from "-12" as text but not as a number, and no event follows, so the
    // comparison is made on the parsed value.
    ASSERT_EQ(set(r, "min", "-12.0"), "");
    ASSERT_EQ(set(r, "scale-power", "1"), "");
    EXPECT_EQ(counter->events, Events{});
    ASSERT_EQ(set(r, "min", "-24"), "");
    EXPECT_EQ(counter->events, Events{"min-max-update"});
    EXPECT_EQ(r->getMin(), -24.0);
}

TEST_F(MinMaxTest, BoundsFollowTheirParametersWhileBothAreActive) {
    CMinMax* r = range("freq", {{"is-log", "true"}, {"min", "20"}, {"max", "20000"}, {"scale-power", "1"}});
    bridged(r, "ui-param-min", "freq-low-bridge");
    CUIParam* high = bridged(r, "ui-param-max", "freq-high-bridge");
    EXPECT_DOUBLE_EQ(r->getMin(), 20.0);
    EXPECT_DOUBLE_EQ(r->getMax(), 20000.0);
    // Counting starts only after both parameters are attached, which keeps setup events out of the
    // exact lists below.
    count(r, "min-max-update");

    // A change of a followed value through another UI parameter.
    CObject* other = makeChild(ui, "ui:min-max", "other", {{"scale-power", "1"}});
    // This writer belongs to a different range, so the new value can reach r only through the
    // shared bridge. The minimum becomes 50 while the "min" attribute still says 20.
    setPlain(bridged(other, "writer", "freq-low-bridge"), 50.0);
    EXPECT_DOUBLE_EQ(r->getMin(), 50.0);
    EXPECT_EQ(counter->events, Events{"min-max-update"});

    // An inactive bound makes the range 0..0, with one update; back again.
    counter->events.clear();
    // Element -1 makes the parameter inactive. Only the upper one is switched off, yet both bounds
    // drop to 0, although the lower parameter still holds 50.
    ASSERT_EQ(set(high, "element", "-1"), "");
    EXPECT_EQ(r->getMin(), 0.0);
    EXPECT_EQ(r->getMax(), 0.0);
    EXPECT_EQ(counter->events, Events{"min-max-update"});
    ASSERT_EQ(set(high, "element", "0"), "");
    EXPECT_DOUBLE_EQ(r->getMin(), 50.0);
    EXPECT_DOUBLE_EQ(r->getMax(), 20000.0);
}

// The parameters take over only as a pair. With just the lower one present, the range stays at
// -1..1, and making that one inactive does not collapse it to 0..0 as it does when both are
// attached.
TEST_F(MinMaxTest, OneBoundParameterAloneLeavesTheAttributesInCharge) {
    CMinMax* r = range("half", {{"min", "-1"}, {"max", "1"}, {"scale-power", "1"}});
    CUIParam* low = bridged(r, "ui-param-min", "freq-low-bridge");
    EXPECT_EQ(r->getMin(), -1.0);
    EXPECT_EQ(r->getMax(), 1.0);
    ASSERT_EQ(set(low, "element", "-1"), "");
    EXPECT_EQ(r->getMin(), -1.0);
    EXPECT_EQ(r->getMax(), 1.0);
}

TEST_F(MinMaxTest, ARangeParameterGivesItsWholeDisplayRange) {
    CMinMax* r = range("level", {{"min", "0"}, {"max", "1"}, {"scale-power", "1"}});
    CUIParam* p = bridged(r, "ui-param-param-min-max", "level-bridge");
    EXPECT_DOUBLE_EQ(r->getMin(), -12.0);
    EXPECT_DOUBLE_EQ(r->getMax(), 12.0);
    // An inactive range parameter yields 0..0 rather than a return to the attributes, which would
    // have given a maximum of 1.
    ASSERT_EQ(set(p, "element", "-1"), "");
    EXPECT_EQ(r->getMin(), 0.0);
    EXPECT_EQ(r->getMax(), 0.0);
}

// ---------------------------------------------------------------------------
// Converters

TEST_F(MinMaxTest, ConvertersWriteTheValueWithItsIncrement) {
    struct Case {
        const char *isInteger, *ignoreNegative, *incr;
        double value;
        const char* written;
    };
    // Integer results round halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The
    // increment is added, so 2.5 with 1 gives 4. When negatives are ignored, 0.4 with -3 comes out
    // below zero and nothing is written, while 3.2 with -3 gives 0, which still counts as
    // writable.
    const Case cases[] = {
        {"true", "false", "1", 2.5, "4"}, {"true", "false", "0", -2.5, "-3"},  {"true", "true", "-3", 0.4, "untouched"},
        {"true", "false", "0", 2.5, "3"}, {"true", "false", "-1", 0.0, "-1"},  {"false", "false", "0.5", 0.25, "0.75"},
        {"true", "true", "-3", 3.2, "0"}, {"false", "false", "0.5", 2.5, "3"}, {"false", "false", "0", -1.25, "-1.25"},
    };
    CObject* writer = makeChild(ui, "ui:min-max", "writer-owner", {{"scale-power", "1"}});
    CUIParam* level = bridged(writer, "writer", "level-bridge");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isInteger) + " " + c.incr + " " + std::to_string(c.value));
        setPlain(level, c.value);
        const std::string name = "sink" + std::to_string(n++);
        // The non-numeric starting text makes a skipped write distinguishable from a written 0.
        CObject* sink = makeChild(ui, "core:object", name.c_str(), {{"value", "untouched"}});
        CObject* cvt = makeChild(ui, "ui:ui-param-converter", ("cvt" + name).c_str(),
                                 {{"target", ("^" + name).c_str()},
                                  {"attr", "value"},
                                  {"incr", c.incr},
                                  {"is-integer", c.isInteger},
                                  {"is-ignore-negative", c.ignoreNegative}});
        bridged(cvt, "ui-param", "level-bridge");
        bool ok = false;
        // Numbers are compared as numbers, so their text form does not matter. If a number is
        // written where "untouched" is expected, std::stod throws and the test fails; if the sink
        // is left alone where a number is expected, the text comparison fails.
        const double written = sink->getAttrString("value").toDouble(&ok);
        if (ok)
            EXPECT_DOUBLE_EQ(written, std::stod(c.written));
        else
            EXPECT_EQ(qeltest::utf8(sink->getAttrString("value")), c.written);
    }
}

// A text converter writes the value's text, in place of each "%s" of its
// format when it has one.
TEST_F(MinMaxTest, TextConvertersWriteTheValueTextIntoTheirFormat) {
    CObject* writer = makeChild(ui, "ui:min-max", "text-owner", {{"scale-power", "1"}});
    CUIParam* level = bridged(writer, "writer", "level-bridge");
    setPlain(level, 2.5);
    CString text;
    // The expected text comes from the parameter itself, so the test does not depend on how 2.5 is
    // formatted.
    level->getValueText(0, text);
    const std::string value = qeltest::utf8(text);
    // Without some value text, the expected strings could not show that a placeholder was
    // replaced.
    ASSERT_FALSE(value.empty());
    const std::pair<const char*, std::string> cases[] = {
        {"", value}, {"Level %s.", "Level " + value + "."}, {"%s or %s", value + " or " + value}};
    int n = 0;
    for (const auto& [format, written] : cases) {
        SCOPED_TRACE(format);
        const std::string name = "text-sink" + std::to_string(n++);
        CObject* sink = makeChild(ui, "core:object", name.c_str(), {{"value", "untouched"}});
        CObject* cvt = makeChild(
            ui, "ui:ui-param-converter", ("cvt" + name).c_str(),
            {{"target", ("^" + name).c_str()}, {"attr", "value"}, {"is-text", "true"}, {"text-format", format}});
        bridged(cvt, "ui-param", "level-bridge");
        EXPECT_EQ(qeltest::utf8(sink->getAttrString("value")), written);
    }
}

TEST_F(MinMaxTest, AConverterWithoutTargetFails) {
    CObject* cvt = makeChild(ui, "ui:ui-param-converter", "cvt", {{"attr", "value"}, {"is-integer", "true"}});
    // The converter can be created without a target; the error appears once a parameter is added
    // beneath it, and its message has to name the missing attribute.
    const std::string error = makeError(cvt, "ui:ui-param", "ui-param", {{"bridge", "ui.level-bridge"}});
    EXPECT_NE(error.find("target"), std::string::npos) << error;
}

TEST_F(MinMaxTest, AnInactiveParameterIsWrittenAsItsIncrement) {
    CObject* sink = makeChild(ui, "core:object", "sink");
    CObject* cvt = makeChild(ui, "ui:ui-param-converter", "cvt",
                             {{"target", "^sink"}, {"attr", "value"}, {"incr", "2"}, {"is-integer", "true"}});
    // The inactive parameter counts as 0, so 0 + 2 is written as "2". The write is not skipped.
    bridged(cvt, "ui-param", "level-bridge", "-1");
    EXPECT_EQ(qeltest::utf8(sink->getAttrString("value")), "2");
}
