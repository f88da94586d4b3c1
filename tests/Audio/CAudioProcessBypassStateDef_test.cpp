// Bypass-state definitions ("audio:process-bypass-state"): range texts, the
// definition's attributes and the evaluation of a state.
#include "Audio/CAudioProcessBypassStateDef.h"

#include <gtest/gtest.h>

#include <vector>

#include "ProcessDefTestUtil.h"

using namespace qel;
using namespace processtest;

namespace {

// Bounds are stored as whole numbers of steps, not as the values written: with the default step of
// 0.01 the bound 1 becomes 100 and -1.25 becomes -125, while with step 0.5 the bound 0.5 becomes
// 1. A star makes a side unbounded, and the bracket still sets the inclusive flag of that side.
TEST(StateRange, ParsesBoundsAndStep) {
    struct Case {
        const char* text;
        int32_t lower;
        bool lowerUnbounded, lowerInclusive;
        int32_t upper;
        bool upperUnbounded, upperInclusive;
        double step;
    } cases[] = {
        {"[0;1]", 0, false, true, 100, false, true, 0.01},
        {"(0;1]", 0, false, false, 100, false, true, 0.01},
        {"[0;1)", 0, false, true, 100, false, false, 0.01},
        {"[*;*]", 0, true, true, 0, true, true, 0.01},
        {"[0;1;0.5]", 0, false, true, 2, false, true, 0.5},
        {"(0.5;*;0.5)", 1, false, false, 0, true, false, 0.5},
        {"[ -1.25 ;\t2\r\n]", -125, false, true, 200, false, true, 0.01},
        // Empty parts are dropped before counting.
        {"[0;;1]", 0, false, true, 100, false, true, 0.01},
        {"[1;1]", 100, false, true, 100, false, true, 0.01},
        {"[*;-3]", 0, true, true, -300, false, true, 0.01},
        {"[5;*]", 500, false, true, 0, true, true, 0.01},
    };
    for (const Case& c : cases) {
        CAudioStateRange r;
        ASSERT_TRUE(CAudioProcessBypassStateDef::parseRange(r, c.text)) << c.text;
        EXPECT_TRUE(r.valid) << c.text;
        EXPECT_EQ(r.lowerUnbounded, c.lowerUnbounded) << c.text;
        // An unbounded side has no meaningful bound, so the number in the table is a filler and is
        // not compared.
        if (!c.lowerUnbounded) {
            EXPECT_EQ(r.lower, c.lower) << c.text;
        }
        EXPECT_EQ(r.lowerInclusive, c.lowerInclusive) << c.text;
        EXPECT_EQ(r.upperUnbounded, c.upperUnbounded) << c.text;
        if (!c.upperUnbounded) {
            EXPECT_EQ(r.upper, c.upper) << c.text;
        }
        EXPECT_EQ(r.upperInclusive, c.upperInclusive) << c.text;
        EXPECT_DOUBLE_EQ(r.step, c.step) << c.text;
    }
}

TEST(StateRange, RejectsMalformedTexts) {
    // The step has to be checked by itself and not through the bounds: "[1;0;-1]" divides to -1
    // and 0, which are in order, and "[*;*;0]" has no bound whose division could fail. The
    // overflow cases check the quotient: -3e7 fits int32, but divided by 0.001 it is -3e10.
    const char* texts[] = {
        "[1;0]",            // lower above upper
        "[0,1]",            // one part
        "[;1]",             // one part after dropping the empty one
        "[0;1",             // no closing bracket
        "0;1]",             // no opening bracket
        "{0;1}",            // wrong brackets
        "[0;]",             // too short
        "[0;1;2;3]",        // four parts
        "[a;1]",            // lower not a number
        "[0;b]",            // upper not a number
        "[0;1;x]",          // step not a number
        "[0;1;*]",          // step not a number
        "[0;1;0]",          // step of zero
        "[0;1;-0.5]",       // negative step
        "[0;1;0.0]",        // step of zero written as a decimal
        "[1;0;-1]",         // a negative step turns the bounds
        "[*;*;0]",          // no bound to divide, still a step of zero
        "[0;1e300;0.001]",  // upper / step beyond int32
        "[-3e7;0;0.001]",   // lower / step beyond int32
        "[0;1e400]",        // not a finite number
        "",
    };
    for (const char* text : texts) {
        CAudioStateRange r;
        EXPECT_FALSE(CAudioProcessBypassStateDef::parseRange(r, text)) << text;
        // A failed parse must leave valid false, since that flag tells a usable range from an
        // absent one.
        EXPECT_FALSE(r.valid) << text;
    }
}

// The value is divided by the step and rounded before it is compared with the stored bounds. For
// "(0.5;*;0.5)" the lower bound is 1, exclusive: 0.74 gives 1.48, rounds to 1 and is outside,
// while 0.75 gives 1.5, rounds to 2 and is inside. Values such as -1e9 with step 0.01 go far
// beyond int32 and must still compare correctly against an open side.
TEST(StateRange, ContainsRoundsToTheStep) {
    struct Case {
        const char* text;
        double value;
        bool inside;
    } cases[] = {
        {"[0;1]", 1.004, true},   // rounds to 100
        {"[0;1]", 1.006, false},  // rounds to 101
        {"[0;1]", -0.004, true},      {"[0;1]", -0.006, false},    {"(0;1]", 0.004, false}, {"(0;1]", 0.006, true},
        {"[0;1)", 0.996, false},      {"[0;1)", 0.994, true},      {"[*;*]", -1e300, true}, {"[*;*]", 1e300, true},
        {"(0.5;*;0.5)", 0.74, false}, {"(0.5;*;0.5)", 0.75, true}, {"[*;0]", 1.0, false},   {"[*;0]", -1e9, true},
    };
    for (const Case& c : cases) {
        CAudioStateRange r;
        ASSERT_TRUE(CAudioProcessBypassStateDef::parseRange(r, c.text)) << c.text;
        EXPECT_EQ(r.contains(c.value), c.inside) << c.text << " " << c.value;
    }
}

using BypassStateDefTest = InstanceTest;

TEST_F(BypassStateDefTest, InitReadsAttributes) {
    auto* def = make<CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"id", "30"},
                                                                                 {"param", "^modSpectrum-enable"},
                                                                                 {"value", "2.5"},
                                                                                 {"and-param", "modSpectrum.disable"},
                                                                                 {"and-range", "[0;1;0.5]"},
                                                                                 {"is-inverted", "true"}});
    ASSERT_NE(def, nullptr);
    // An empty text means that init succeeded; the fields are filled by init, so it has to run
    // before they are read.
    EXPECT_EQ(takeAll(def->init()), "");
    EXPECT_EQ(def->id, 30);
    EXPECT_EQ(utf8(def->param), "^modSpectrum-enable");
    EXPECT_DOUBLE_EQ(def->value, 2.5);
    // Without a "range" attribute the range stays invalid, and that makes "value" the one to
    // compare with.
    EXPECT_FALSE(def->range.valid);
    EXPECT_EQ(utf8(def->andParam), "modSpectrum.disable");
    EXPECT_TRUE(def->andRange.valid);
    // The bound 1 divided by the step 0.5 is stored as 2.
    EXPECT_EQ(def->andRange.upper, 2);
    EXPECT_DOUBLE_EQ(def->andValue, 0);
    EXPECT_TRUE(def->isInverted);

    // With a range, "value" is not read.
    auto* ranged = make<CAudioProcessBypassStateDef>("audio:process-bypass-state",
                                                     {{"param", "p"}, {"range", "[1;2]"}, {"value", "7"}});
    EXPECT_EQ(takeAll(ranged->init()), "");
    // The 7 is ignored because a range is present, so the field keeps its 0; the mixed case of the
    // evaluation tests depends on this.
    EXPECT_DOUBLE_EQ(ranged->value, 0);
    EXPECT_TRUE(ranged->range.valid);
    // Attributes that are absent read as 0, false or an empty name, and none of them makes init
    // fail.
    EXPECT_EQ(ranged->id, 0);
    EXPECT_FALSE(ranged->isInverted);
    EXPECT_TRUE(ranged->andParam.isEmpty());
}

TEST_F(BypassStateDefTest, InvalidDefinitionsFail) {
    struct Case {
        Attrs attrs;
        const char* message;
    } cases[] = {
        {{{"range", "[0;1]"}}, "Invalid parameter name specified."},
        {{{"param", ""}}, "Invalid parameter name specified."},
        {{{"param", "p"}, {"range", "[1;0]"}}, "Invalid 'range' attribute value '[1;0]' specified."},
        {{{"param", "p"}, {"range", "[0;1;0]"}}, "Invalid 'range' attribute value '[0;1;0]' specified."},
        {{{"param", "p"}, {"range", "[0;1"}, {"and-range", "bad"}},
         "Invalid 'range' attribute value '[0;1' specified."},
        {{{"param", "p"}, {"and-range", "[0,1]"}}, "Invalid 'and-range' attribute value '[0,1]' specified."},
        {{{"param", "p"}, {"and-range", "[0;1;-1]"}}, "Invalid 'and-range' attribute value '[0;1;-1]' specified."},
    };
    for (const Case& c : cases) {
        auto* def = make<CAudioProcessBypassStateDef>("audio:process-bypass-state", c.attrs);
        ASSERT_NE(def, nullptr);
        // Just the message is compared. Where both ranges are malformed it names "range", so the
        // first range is checked before the second; a missing parameter name and an empty one give
        // the same message.
        EXPECT_EQ(takeMessage(def->init()), c.message);
    }
}

// Evaluation of a state whose parameter(s) hold the given values.
class BypassEvaluationTest : public InstanceTest {
protected:
    // Builds a new definition and storages for each call and evaluates them before returning,
    // since the state just points to them. Both storages are single-group, so first and second
    // list the elements of one group and stackIndex picks the one to read. The init check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    bool holds(const Attrs& attrs, const std::vector<double>& first, const std::vector<double>& second = {},
               int32_t stackIndex = 0) {
        auto* def = make<CAudioProcessBypassStateDef>("audio:process-bypass-state", attrs);
        EXPECT_EQ(takeAll(def->init()), "");
        CAudioParamStorage a, b;
        fillStorage(a, true, false, {first});
        fillStorage(b, true, false, {second});
        CAudioProcessBypassState state;
        state.definition = def;
        state.storage = &a;
        // The second storage is attached only when the definition names a second parameter.
        if (!def->andParam.isEmpty()) state.andStorage = &b;
        return evaluateBypassState(state, stackIndex);
    }
};

// A plain value is compared with a tolerance: 0.95 and 1.05 count as 1.0, while 0.89 and 1.11 do
// not. A range rounds to its step instead, so 1.004 is inside "[0;1]" and 1.006 is not. Inversion
// flips the finished result, which is why an inverted "[*;*]" holds for no value.
TEST_F(BypassEvaluationTest, SingleCondition) {
    struct Case {
        Attrs attrs;
        double v;
        bool holds;
    } cases[] = {
        {{{"param", "p"}, {"value", "1.0"}}, 0.95, true},
        {{{"param", "p"}, {"value", "1.0"}}, 1.05, true},
        {{{"param", "p"}, {"value", "1.0"}}, 1.11, false},
        {{{"param", "p"}, {"value", "1.0"}}, 0.89, false},
        {{{"param", "p"}, {"value", "1.0"}, {"is-inverted", "true"}}, 0.95, false},
        {{{"param", "p"}, {"value", "1.0"}, {"is-inverted", "true"}}, 0.89, true},
        {{{"param", "p"}}, 0.0, true},  // "value" absent reads 0
        {{{"param", "p"}, {"range", "[0;1]"}}, 1.004, true},
        {{{"param", "p"}, {"range", "[0;1]"}}, 1.006, false},
        {{{"param", "p"}, {"range", "(0;1]"}}, 0.004, false},
        {{{"param", "p"}, {"range", "[*;*]"}}, 12345.0, true},
        {{{"param", "p"}, {"range", "[*;*]"}, {"is-inverted", "1"}}, 12345.0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds(c.attrs, {c.v}), c.holds) << c.v;
}

TEST_F(BypassEvaluationTest, SecondCondition) {
    const Attrs values = {{"param", "p"}, {"value", "1"}, {"and-param", "q"}, {"and-value", "0"}};
    const Attrs ranges = {{"param", "p"}, {"range", "[1;*]"}, {"and-param", "q"}, {"and-range", "[*;0]"}};
    // Only one range given: both sides compare as values ("value" of the
    // ranged side stays 0).
    const Attrs mixed = {{"param", "p"}, {"range", "[1;*]"}, {"value", "1"}, {"and-param", "q"}, {"and-value", "0"}};
    // In the range rows 0.01 rounds to step 1 and lies above the upper bound 0, and 0.99 rounds to
    // 99 and lies below the lower bound 100. In the mixed rows x is compared with 0, not with the
    // written 1, so 0 holds and 1 does not.
    struct Case {
        const Attrs* attrs;
        double x, y;
        bool holds;
    } cases[] = {
        {&values, 1.0, 0.0, true},  {&values, 1.0, 1.0, false},  {&values, 0.0, 0.0, false},
        {&ranges, 5.0, -2.0, true}, {&ranges, 5.0, 0.01, false}, {&ranges, 0.99, -2.0, false},
        {&mixed, 0.0, 0.0, true},   {&mixed, 1.0, 0.0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds(*c.attrs, {c.x}, {c.y}), c.holds) << c.x << " " << c.y;

    // Inversion applies to the two conditions taken together. For (1, 1) the first holds and the
    // second fails, so the inverted state holds; inverting each condition by itself would give
    // false there.
    Attrs inverted = values;
    inverted.push_back({"is-inverted", "true"});
    EXPECT_FALSE(holds(inverted, {1.0}, {0.0}));
    EXPECT_TRUE(holds(inverted, {1.0}, {1.0}));
}

TEST_F(BypassEvaluationTest, MatchRangesNeedsBoth) {
    auto* def = make<CAudioProcessBypassStateDef>(
        "audio:process-bypass-state", {{"param", "p"}, {"range", "[0;1]"}, {"and-param", "q"}, {"and-range", "[2;3]"}});
    ASSERT_EQ(takeAll(def->init()), "");
    // The ranges are paired with the arguments in order: 1.5 is outside the first range and 3.5
    // outside the second, and either one is enough to fail.
    EXPECT_TRUE(def->matchRanges(0.5, 2.5));
    EXPECT_FALSE(def->matchRanges(1.5, 2.5));
    EXPECT_FALSE(def->matchRanges(0.5, 3.5));
}

TEST_F(BypassEvaluationTest, ValueReading) {
    // The state holds when the value read is 0, so in the checks below true means that a 0 was
    // read and false that one of the 5s was.
    auto* def = make<CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"value", "0"}});
    ASSERT_EQ(takeAll(def->init()), "");
    auto holdsWith = [&](const CAudioParamStorage* s, int32_t group, int32_t stackIndex) {
        CAudioProcessBypassState state;
        state.definition = def;
        state.groupIndex = group;
        state.storage = s;
        return evaluateBypassState(state, stackIndex);
    };
    // Not valid (or missing) reads as 0.
    CAudioParamStorage invalid;
    // Neither an invalid storage nor a null one stops the evaluation; both compare as 0 and so
    // match the definition's value.
    EXPECT_TRUE(holdsWith(&invalid, 0, 0));
    EXPECT_TRUE(holdsWith(nullptr, 0, 0));

    // Group and element: the record's group and the stack index, unless the
    // parameter is single-group / single-element.
    CAudioParamStorage multi;
    // The two flags are single-group and single-element, then come the groups and the defaults.
    // Group 0 has two elements and group 1 has three; the 0 in group 1 sits at element 1, and the
    // one default that is 0 is number 3.
    fillStorage(multi, false, false, {{5, 5}, {5, 0, 5}}, {5, 5, 5, 0});
    EXPECT_FALSE(holdsWith(&multi, 0, 1));
    EXPECT_TRUE(holdsWith(&multi, 1, 1));
    // Element 2 of group 1 exists and holds 5, so the defaults are not consulted.
    EXPECT_FALSE(holdsWith(&multi, 1, 2));
    // Missing element or group: default number i, else default 0.
    EXPECT_TRUE(holdsWith(&multi, 0, 3));
    // Group 6 does not exist, so default number 3 is read, which is 0; for element 2 it is a 5.
    EXPECT_TRUE(holdsWith(&multi, 6, 3));
    EXPECT_FALSE(holdsWith(&multi, 6, 2));
    // There is no default number 9, so default 0 is used, a 5. Had the reading fallen back to a
    // plain 0, the state would hold.
    EXPECT_FALSE(holdsWith(&multi, 6, 9));

    CAudioParamStorage singleGroup;
    // Group 3 is not looked up here: a single-group parameter reads its one group, and the stack
    // index still picks the element, 0 at index 1 and 5 at index 0.
    fillStorage(singleGroup, true, false, {{5, 0}});
    EXPECT_TRUE(holdsWith(&singleGroup, 3, 1));
    EXPECT_FALSE(holdsWith(&singleGroup, 3, 0));

    CAudioParamStorage singleElement;
    // The reverse case: stack index 4 is ignored and element 0 is read, while the group still
    // counts, giving 0 in group 0 and 5 in group 1.
    fillStorage(singleElement, false, true, {{0}, {5}});
    EXPECT_TRUE(holdsWith(&singleElement, 0, 4));
    EXPECT_FALSE(holdsWith(&singleElement, 1, 4));
}

}  // namespace
