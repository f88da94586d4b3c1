// Value converters: the mappings between normalised, plain and display
// values, the texts of every converter class and their attribute checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>

#include "Audio/CAudioParamData.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterNumber.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/ParamTestUtil.h"

using namespace qel;
using namespace paramtest;

namespace {

// An info with one value position and the given range, optionally a switch
// pair and state names.
struct TestInfo {
    // The bounds are taken in the order given, so a range may run downwards: with (10, 0) the
    // normalised value 0 stands for 10 and 1 stands for 0. The switch pair and the state names are
    // handed over as text and parsed by the info itself.
    TestInfo(double lo, double hi, const char* switchValue = "", const char* switchName = "",
             const char* stateNames = "") {
        info.elementSize = 1;
        info.minValues.add(lo);
        info.maxValues.add(hi);
        info.parseSwitchValues(switchValue, switchName);
        // A state list that fails to parse shows up here as a non-empty message. The check is an
        // EXPECT because the ASSERT macros return from the enclosing function with a value, which
        // a constructor cannot do.
        EXPECT_EQ(takeAll(info.parseStateNames(nullptr, stateNames)), "");
    }
    CAudioParamInfo info;
};

// A value's text from one converter in one mode.
struct TextCase {
    const char* converter;
    // Held by reference, so the ranges must be declared before the table and outlive it. Several
    // rows can then share one range.
    const TestInfo& range;
    int32_t mode;
    double value;
    const char* text;
};

// The array size is deduced, so a row added to a table is checked without a count to update. The
// items pointer goes unchanged to each valueToText call; it may be null when no row uses the
// "text" converter, whose expected texts are the strings in that list.
template <size_t N>
void expectTexts(const TextCase (&cases)[N], const CAudioParamData* items) {
    for (const TextCase& c : cases)
        EXPECT_EQ(utf8(converter(c.converter)->valueToText(c.range.info, 0, items, c.mode, c.value)), c.text)
            << c.converter << " mode " << c.mode << " of " << c.value;
}

// The enumerators print as 0 to 3 in the failure messages of the mapping test, so their order is
// what a reader decodes there.
enum Op { kToPlain, kToNorm, kToDisplay, kFromDisplay };

// Lets a table row name the direction of a mapping as data. The index 0 is the single value
// position that TestInfo sets up, and the default branch serves kFromDisplay, so every path
// returns a value.
double apply(const CAudioParamConverter* c, const CAudioParamInfo& info, Op op, double v) {
    switch (op) {
        case kToPlain:
            return c->normalizedToPlain(info, 0, v);
        case kToNorm:
            return c->plainToNormalized(info, 0, v);
        case kToDisplay:
            return c->normalizedToDisplay(info, 0, v);
        default:
            return c->displayToNormalized(info, 0, v);
    }
}

}  // namespace

TEST(ParamConverter, Mappings) {
    sharedRoot();
    // The range "down" has its minimum above its maximum, and "minusTen" is wholly negative up to
    // 0; they cover reversed direction and the rounding of negative values. The low end of "gain"
    // is written through dbToGain so that the display value -60 falls exactly on it.
    const TestInfo audio(20, 20000), thr(0.001, 4), down(10, 0), bw(0.1, 4), unit(0, 1), tlog(0.001, 1), ten(0, 10),
        minusTen(-10, 0), gain(dbToGain(-60), 1.0);
    struct Case {
        const char* converter;
        const TestInfo& range;
        Op op;
        double in;
        double out;
    };
    // Worked rows: linear 0.5 on 20 to 20000 is 20 + 0.5 x 19980 = 10010. Logarithmic 0.5 is 20 x
    // 1000^0.5, about 632.5; "freq-pow2" takes the root of the position first, so 0.25 lands on
    // that same point. "freq-thr" puts plain 1 at 0.75 and spreads 1 to 4 over the rest, so 2 is
    // 0.75 + 0.25 / 2 = 0.875. Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    // "bw" squares the position: 0.1 + 3.9 x 0.25 = 1.075. "time" squares it too, while
    // "time-exact" is linear.
    const Case cases[] = {
        // linear base (real): no clamping
        {"real", audio, kToPlain, 0.5, 10010},
        {"real", audio, kToNorm, 20000, 1},
        {"real", audio, kToPlain, 1.5, 29990},
        {"real", down, kFromDisplay, 12, 0},  // clamped to 10 first
        {"real", down, kFromDisplay, -3, 1},
        // logarithmic
        {"freq", audio, kToPlain, 0.5, std::sqrt(20.0 * 20000.0)},
        {"freq", audio, kToNorm, 20, 0},
        {"freq", audio, kToNorm, 20000, 1},
        {"freq-pow2", audio, kToPlain, 0.25, 20 * std::pow(1000.0, 0.5)},
        {"freq-pow2", audio, kToNorm, 20 * std::pow(1000.0, 0.5), 0.25},
        {"freq-thr", thr, kToPlain, 0.75, 1.0},
        {"freq-thr", thr, kToPlain, 1, 4},
        {"freq-thr", thr, kToPlain, 0, 0.001},
        {"freq-thr", thr, kToNorm, 2, 0.875},
        {"freq-thr", thr, kToNorm, 0.001, 0},
        {"freq-thr1", thr, kToPlain, 1, 4},  // the threshold's 0 / 0 gives the high end
        {"freq-thr1", thr, kToPlain, 0.5, std::sqrt(0.001)},
        // rounding
        {"enum", ten, kToPlain, 0.25, 3},
        {"enum", minusTen, kToPlain, 0.75, -3},
        {"enum", ten, kToNorm, 5, 0.5},
        // quadratic
        {"bw", bw, kToPlain, 0.5, 1.075},
        {"bw", bw, kToNorm, 1.075, 0.5},
        // display forms
        {"gain", gain, kToDisplay, 1, 0},
        {"gain", gain, kToDisplay, 0, -60},
        {"gain", gain, kFromDisplay, 10, 1},  // clamped
        {"gain", gain, kFromDisplay, -60, 0},
        {"percent", unit, kToDisplay, 0.5, 50},
        {"percent", unit, kFromDisplay, 150, 1},
        {"percent", unit, kFromDisplay, 25, 0.25},
        // time
        {"time", unit, kToPlain, 0.5, 0.25},
        {"time-exact", unit, kToPlain, 0.5, 0.5},
        {"time", unit, kToNorm, 0.25, 0.5},
        {"time-log", tlog, kToPlain, 0.5, std::sqrt(0.001)},
        {"time-log", tlog, kToNorm, std::sqrt(0.001), 0.5},
        {"time", unit, kFromDisplay, 2000, 1},
        {"time", unit, kToDisplay, 1, 1000},
    };
    for (const Case& c : cases) {
        const double got = apply(converter(c.converter), c.range.info, c.op, c.in);
        // The tolerance is absolute near zero and relative for large results: 1e-9 when 0 is
        // expected, about 1e-5 when 10010 is. Without the added 1, an expected 0 would allow no
        // error at all.
        EXPECT_NEAR(got, c.out, 1e-9 * (1 + std::fabs(c.out))) << c.converter << " op " << c.op << " of " << c.in;
    }
    // Exact where the mapping promises it.
    EXPECT_EQ(converter("freq-thr")->normalizedToPlain(thr.info, 0, 0.75), 1.0);
    EXPECT_EQ(converter("real")->normalizedToPlain(audio.info, 0, 0.5), 10010.0);
    // NaN must come through the clamping to the range as NaN and not turn into one of the ends. It
    // needs isnan because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(converter("real")->displayToNormalized(audio.info, 0, NAN)));
}

namespace {

// Distance in units of the last place (both values finite, same sign).
int64_t ulpDistance(double got, double want) {
    // Copying the bytes with memcpy is the well-defined way to read a double as an integer; a
    // pointer cast would break the aliasing rules.
    int64_t a = 0, b = 0;
    std::memcpy(&a, &got, 8);
    std::memcpy(&b, &want, 8);
    // For doubles of one sign the bit patterns, read as integers, rise with the magnitude, and
    // neighbours differ by 1. The result is therefore a signed count of steps, and 0 means
    // identical bits. With opposite signs the difference would be no distance and could overflow.
    return a - b;
}

}  // namespace

// A tolerance would hide a result that misses a range end by one step, which can easily happen
// when a value goes through a logarithm and back. This test therefore demands identical bits at
// the ends and at selected points in between.
TEST(ParamConverter, LogMappingsAreExactWhereTheResultIsRepresentable) {
    sharedRoot();
    // Bounds such as 0.001 or 0.1 have no exact binary form. The comparison still works because
    // the range and the expected column are written with the same literals and so hold the same
    // nearest double.
    const TestInfo audio(20, 20000), thr(0.001, 4), milli(0.001, 1), wide(1e-4, 10), hundredth(0.01, 100),
        tenth(0.1, 10), decade(10, 1000), micro(1e-5, 1), quarter(0.25, 4), one16(1, 16), two8(2, 8), half2(0.5, 2);
    struct Case {
        const char* converter;
        const TestInfo& range;
        double x;
        double plain;  // the exact result, compared bit for bit
    };
    // The middles follow from low x (high / low)^x: 0.25 to 4 at 0.5 gives the root of 0.25 x 4,
    // which is 1; 1 to 16 at 0.25 gives 16^0.25 = 2; 2 to 8 at 0.5 gives the root of 16, which is
    // 4.
    const Case cases[] = {
        // Both ends of every range.
        {"freq", audio, 0, 20},
        {"freq", audio, 1, 20000},
        {"freq", milli, 0, 0.001},
        {"freq", milli, 1, 1},
        {"freq", wide, 0, 1e-4},
        {"freq", wide, 1, 10},
        {"freq", hundredth, 0, 0.01},
        {"freq", hundredth, 1, 100},
        {"freq", tenth, 0, 0.1},
        {"freq", tenth, 1, 10},
        {"freq", decade, 0, 10},
        {"freq", decade, 1, 1000},
        {"freq", micro, 0, 1e-5},
        {"freq", micro, 1, 1},
        {"freq-pow2", audio, 0, 20},
        {"freq-pow2", audio, 1, 20000},
        {"time-log", milli, 0, 0.001},
        {"time-log", milli, 1, 1},
        {"time-log", audio, 0, 20},
        {"time-log", audio, 1, 20000},
        // The threshold point is the plain value 1; the ends stay exact.
        {"freq-thr", thr, 0.75, 1},
        {"freq-thr", thr, 0, 0.001},
        {"freq-thr", thr, 1, 4},
        {"freq-thr1", thr, 0, 0.001},
        {"freq-thr1", thr, 1, 4},
        // Geometric middles that are doubles, and the one the formula rounds correctly.
        {"freq", quarter, 0.5, 1},
        {"freq", one16, 0.5, 4},
        {"freq", one16, 0.25, 2},
        {"freq", two8, 0.5, 4},
        {"freq", half2, 0.5, 1},
        {"freq", milli, 0.5, std::sqrt(0.001)},
        {"time-log", milli, 0.5, std::sqrt(0.001)},
        {"time-log", quarter, 0.5, 1},
    };
    for (const Case& c : cases) {
        const double got = converter(c.converter)->normalizedToPlain(c.range.info, 0, c.x);
        // Comparing the distance with 0 makes a failure report how many steps the result is off.
        // Seventeen significant digits are enough to tell any two doubles apart in the message.
        EXPECT_EQ(ulpDistance(got, c.plain), 0)
            << c.converter << " [" << c.range.info.getMin(0) << ", " << c.range.info.getMax(0) << "] at " << c.x
            << " gives " << std::setprecision(17) << got;
    }
}

// Formatting through an integer would overflow or be undefined for these inputs, so each converter
// has to write large, infinite and NaN values some other way.
TEST(ParamConverter, TextsOfValuesBeyondTheIntegerRange) {
    sharedRoot();
    // "abcd" has state names and "plain" has none. For infinity or NaN the first must give its
    // reserve text, the second the number's own text.
    const TestInfo any(0, 100000), abcd(1, 4, "", "", "A;B;C;D"), plain(0, 20);
    const double inf = HUGE_VAL, nan = std::nan("");
    // The scaling is part of the test: 1e18 as a percentage is 1e20, 1e22 in "freq" is 1e19
    // followed by "k", and 1e20 in "time-sec" mode 1 is 1e17 followed by "*". The value
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer. A gain of
    // 1e-300 is 20 x -300 = -6000 dB, still finite, whereas 0 and negative gains read "-inf".
    const TextCase cases[] = {
        // No gain at all is minus infinity decibels in every mode.
        {"gain", any, 0, 0, "-inf"},
        {"gain", any, 1, 0, "-inf"},
        {"gain", any, 2, 0, "-inf"},
        {"gain", any, 3, 0, "-inf"},
        {"gain", any, 0, -1, "-inf"},
        {"gain", any, 0, inf, "inf"},
        {"gain", any, 1, inf, "inf"},
        {"gain", any, 0, nan, "nan"},
        {"gain", any, 0, 1e-300, "-6000.0"},
        {"real", any, 0, inf, "inf"},
        {"real", any, 1, -inf, "-inf"},
        {"real", any, 0, nan, "nan"},
        {"real", any, 1, nan, "nan"},
        {"real", any, 0, 1e20, "100000000000000000000.00"},
        {"real", any, 1, -1e20, "-100000000000000000000"},
        {"real0", any, 0, 9223372036854775808.0, "9223372036854775808"},
        {"real0", any, 0, -9223372036854775808.0, "-9223372036854775808"},
        {"real0", any, 0, -1e19, "-10000000000000000000"},
        {"percent", any, 0, 1e18, "100000000000000000000.0"},
        {"percent", any, 1, 1e18, "100000000000000000000"},
        {"percent", any, 0, nan, "nan"},
        {"percent", any, 1, -inf, "-inf"},
        {"bw", any, 3, 1e17, "100000000000000000.000"},
        {"bw", any, 0, -inf, "-inf"},
        {"freq", any, 0, inf, "inf"},
        {"freq", any, 1, inf, "inf"},
        {"freq", any, 2, -inf, "-inf"},
        {"freq", any, 1, -inf, "-inf"},
        {"freq", any, 0, nan, "nan"},
        {"freq", any, 1, nan, "nan"},
        {"freq", any, 3, nan, "nan"},
        {"freq", any, 0, 1e22, "10000000000000000000.0k"},
        {"freq", any, 1, 1e22, "10000000000000000000k"},
        {"freq", any, 0, -1e21, "-1000000000000000000000.0"},
        {"time-sec", any, 0, inf, "inf"},
        {"time-sec", any, 1, inf, "inf"},
        {"time-sec", any, 1, -inf, "-inf"},
        {"time-sec", any, 0, nan, "nan"},
        {"time-sec", any, 1, nan, "nan"},
        {"time-sec", any, 0, 1e20, "100000000000000000000"},
        {"time-sec", any, 1, 1e20, "100000000000000000*"},
        {"enum", plain, 0, 1e19, "10000000000000000000"},
        {"enum", plain, 0, -inf, "-inf"},
        {"enum", plain, 0, nan, "nan"},
        {"enum", abcd, 0, -inf, "Reserve"},
        {"enum", abcd, 1, inf, "Rsv"},
        {"enum", abcd, 0, nan, "Reserve"},
        {"enum", abcd, 0, -9e18, "Reserve"},
    };
    // No row here uses the "text" converter, so no item list is passed.
    expectTexts(cases, nullptr);
}

TEST(ParamConverter, EnumBaseBeyond32Bits) {
    sharedRoot();
    // A range start outside 32 bits must not wrap when names are counted from it.
    const TestInfo big(5e9, 5e9 + 3, "", "", "A;B;C;D");
    // The flag starts false, so the first parse has to set it. It is then true when the failing
    // parse begins, so that call has to clear it.
    bool ok = false;
    // Names match without regard to case and count from the range's minimum: "c" is at index 2 and
    // gives 5e9 + 2. An unknown name falls back to the minimum, 5e9.
    EXPECT_EQ(converter("enum")->textToClampedPlain(big.info, 0, "c", &ok), 5e9 + 2);
    EXPECT_TRUE(ok);
    EXPECT_EQ(converter("enum")->textToClampedPlain(big.info, 0, "z", &ok), 5e9);
    EXPECT_FALSE(ok);
    EXPECT_EQ(utf8(converter("enum")->valueToText(big.info, 0, nullptr, 0, 5e9 + 1)), "B");
}

TEST(ParamConverter, Texts) {
    sharedRoot();
    // The "text" converter counts these items from 1: value 2 gives "second", 1.4 rounds to 1 and
    // gives "first", and 3, past the end, gives an empty text.
    CAudioParamData items;
    items.addString("first");
    items.addString("second");
    // "freqOff" and "pctOff" show a word at their switch value. "four" has a range wider than its
    // four names, so values inside the range can still lack a name.
    const TestInfo any(0, 100000), freqOff(20, 20000, "20", "Off"), pctOff(0, 1, "0", "Off"),
        abcd(1, 4, "", "", "A;B;C;D"), four(0, 13, "", "", "A;B;C;D"), plain(0, 20);
    // The number of decimals depends on the rounded value, not the raw one: 999.96 would round to
    // 1000 and so becomes "1.00k", while 999.4 stays "999". The switch text also covers close
    // neighbours: 20.09 reads "Off" but 20.2 is a number. Times are divided by the scale, so
    // 0.0025 shows as 2.50; in mode 1 a result of 2500 is shortened to "2.5*", the star marking
    // thousands.
    const TextCase cases[] = {
        {"freq", any, 0, 999.96, "1.00k"},
        {"freq", any, 0, 999.4, "999"},
        {"freq", any, 0, 20, "20.0"},
        {"freq", any, 0, 440, "440"},
        {"freq", any, 0, 1500, "1.50k"},
        {"freq", any, 2, 12000, "12.0k"},
        {"freq", any, 1, 5, "5.0"},
        {"freq", any, 1, 440, "440"},
        {"freq", any, 1, 1500, "1.5k"},
        {"freq", any, 1, 12000, "12k"},
        {"freq", any, 3, 440, "440.00"},
        {"freq", freqOff, 0, 20.09, "Off"},
        {"freq", freqOff, 0, 20.2, "20.2"},
        {"gain", any, 0, 0.5, "-6.0"},
        {"gain", any, 1, 0.5, "-6.0"},
        {"gain", any, 3, 0.5, "-6.02"},
        {"gain", any, 1, 10, "20"},
        {"gain", any, 1, 1, "0"},
        {"percent", any, 0, 0.25, "25.0"},
        {"percent", any, 1, 0.25, "25"},
        {"percent", pctOff, 0, 0, "Off"},
        {"real", any, 0, 1.234, "1.23"},
        {"real", any, 1, 1.234, "1.2"},
        {"real", any, 1, 12.6, "13"},
        {"real0", any, 0, 2.5, "3"},
        {"real0", any, 0, -2.5, "-3"},
        {"bw", any, 0, 1.5, "1.50"},
        {"bw", any, 3, 1.5, "1.500"},
        {"time", any, 0, 0.0025, "2.50"},
        {"time", any, 1, 0.0025, "2.5"},
        {"time", any, 0, 0.0451, "45.1"},
        {"time", any, 1, 0.0451, "45"},
        {"time", any, 0, 0.75, "750"},
        {"time", any, 1, 0.75, "750"},
        {"time", any, 0, 2.5, "2500"},
        {"time", any, 1, 2.5, "2.5*"},
        {"time", any, 1, 0, "0"},
        {"time-sec", any, 1, 12345, "12*"},
        {"time-sec", any, 0, 2.5, "2.50"},
        {"time-precise", any, 0, 0.0451, "45.10"},
        {"time-precise", any, 0, 0.75, "750.0"},
        {"time-exact", any, 0, 0.75, "750.00"},
        {"enum-enable", any, 0, 1, "On"},
        {"enum-enable", any, 1, 1, "On"},
        {"enum-enable", any, 2, 0, "Off"},
        {"enum-ms", any, 0, 0, "Stereo"},
        {"enum-ms", any, 2, 0, "ST"},
        {"enum-ms", any, 1, 1, "MSM"},
        {"enum-ms", any, 2, 2, "Mid-Sid"},
        {"enum", abcd, 0, 3, "C"},
        {"enum", four, 0, 9, "Reserve"},
        {"enum", four, 1, 9, "Rsv"},
        {"enum", four, 1, -1, "Rsv"},
        {"enum", plain, 0, 7.4, "7"},
        {"text", any, 0, 2, "second"},
        {"text", any, 0, 1.4, "first"},
        {"text", any, 0, 3, ""},
    };
    expectTexts(cases, &items);
}

TEST(ParamConverter, Parsing) {
    sharedRoot();
    // In "pctMax" the switch is written as 2, outside the range 0 to 1, yet the text "Max" is
    // expected to give 1 from both parsing functions.
    const TestInfo gain(dbToGain(-60), 1), freqOff(20, 20000, "20", "Off"), pctMax(0, 1, "2", "Max"),
        abcd(1, 4, "", "", "A;B;C;D"), plain(0, 20), unit(0, 1), any(-1e9, 1e9);
    struct Case {
        const char* converter;
        const TestInfo& range;
        // The choice matters for numbers out of range and for failures: "5" on 20 to 20000 gives
        // 20 clamped and 5 otherwise.
        bool clamped;  // textToClampedPlain, else textToPlain
        const char* text;
        double value;
        bool ok;
    };
    // Unreadable text gives the range minimum when clamped, and otherwise a default of the
    // converter's own: 1.0 for "gain", 0.001 for "bw", 0 for "real". A comma is read as the
    // decimal point. Number converters reject inner or leading blanks, but "enum-enable" trims
    // them. For "enum" the clamped function adds the minimum to the name's index, so "c" on 1 to 4
    // is 3, while the unclamped one returns the bare index 2. "text" accepts anything as 0.
    const Case cases[] = {
        {"gain", gain, true, "-6", dbToGain(-6), true},
        {"gain", gain, true, "-6,5", dbToGain(-6.5), true},
        {"gain", gain, true, "12", 1, true},
        {"gain", gain, true, "loud", dbToGain(-60), false},
        {"gain", gain, false, "loud", 1.0, false},
        {"freq", freqOff, true, "2k", 2000, true},
        {"freq", freqOff, true, "2K", 2000, true},
        {"freq", freqOff, true, "2 k", 20, false},
        {"freq", freqOff, true, " 440", 20, false},
        {"freq", freqOff, true, "Off", 20, true},
        {"freq", freqOff, true, "5", 20, true},
        {"freq", freqOff, false, "5", 5, true},
        {"freq", freqOff, false, "xk", 0, false},
        {"percent", pctMax, true, "50", 0.5, true},
        {"percent", pctMax, true, "Max", 1, true},
        {"percent", pctMax, false, "Max", 1, true},
        {"percent", pctMax, false, "250", 2.5, true},
        {"percent", pctMax, false, "x", 0, false},
        {"real", plain, true, "25", 20, true},
        {"real", plain, false, "x", 0, false},
        {"bw", unit, true, "x", 0, false},
        {"bw", unit, false, "x", 0.001, false},
        {"time", unit, true, "750", 0.75, true},
        {"time", unit, true, "x", 0, false},
        {"time", unit, false, "2000", 2, true},
        {"time", unit, false, "x", 0, false},
        {"enum-enable", unit, true, "on", 1, true},
        {"enum-enable", unit, true, " ON \t", 1, true},
        {"enum-enable", unit, true, "1", 1, true},
        {"enum-enable", unit, true, "true", 1, true},
        {"enum-enable", unit, true, "False", 0, true},
        {"enum-enable", unit, true, "maybe", 0, false},
        {"enum-ms", any, false, "mid-side mono", 1, true},
        {"enum-ms", any, false, "MSMONO", 1, true},
        {"enum-ms", any, false, "st", 0, true},
        {"enum-ms", any, false, "Mid-Side Monophonic", 2, true},  // first 7 characters against short names
        {"enum", abcd, true, "c", 3, true},
        {"enum", abcd, false, "c", 2, true},
        {"enum", abcd, true, "z", 1, false},
        {"enum", plain, true, "12", 12, true},
        {"enum", plain, true, "30", 20, true},
        {"enum", plain, false, "30", 30, true},
        {"enum", plain, false, "z", 0, false},
        {"text", any, true, "anything", 0, true},
        {"text", any, false, "", 0, true},
    };
    for (const Case& c : cases) {
        const CAudioParamConverter* cv = converter(c.converter);
        // Starting from the opposite of the expected flag makes a converter that never writes it
        // fail the check below.
        bool ok = !c.ok;
        const double v = c.clamped ? cv->textToClampedPlain(c.range.info, 0, c.text, &ok)
                                   : cv->textToPlain(c.range.info, 0, c.text, &ok);
        // The 1 added to the magnitude leaves room for rounding in the scaling even where the
        // expected value is 0.
        EXPECT_NEAR(v, c.value, 1e-12 * (1 + std::fabs(c.value))) << c.converter << " '" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << c.converter << " '" << c.text << "'";
    }
}

TEST(ParamConverter, AttributesFromTheDescription) {
    EXPECT_EQ(utf8(converter("gain")->getLabel()), "dB");
    EXPECT_EQ(utf8(converter("percent")->getLabel()), "%");
    EXPECT_TRUE(converter("enum")->isDiscrete());
    EXPECT_FALSE(converter("freq")->isDiscrete());
    // These casts are unchecked. They hold only as long as each name stands for a converter of the
    // class it is cast to.
    EXPECT_EQ(static_cast<CAudioParamConverterGain*>(converter("gain"))->getDecimals(), 1);
    EXPECT_EQ(static_cast<CAudioParamConverterTime*>(converter("time"))->getScale(), 0.001);
    auto* enable = static_cast<CAudioParamConverterEnum*>(converter("enum-enable"));
    EXPECT_TRUE(enable->isBoolean());
    EXPECT_EQ(enable->getNames().count(), 2);
    auto* ms = static_cast<CAudioParamConverterEnum*>(converter("enum-ms"));
    // This one is an ASSERT because the lines below index the list and must not run on a shorter
    // one.
    ASSERT_EQ(ms->getShortNames().count(), 3);
    EXPECT_EQ(utf8(ms->getNames()[1]), "Mid-Side Mono");
    EXPECT_EQ(utf8(ms->getShortNames()[1]), "MSMONO");
    // Seven characters long, which is why parsing a longer text such as "Mid-Side Monophonic" can
    // find it by its first seven characters.
    EXPECT_EQ(utf8(ms->getShortNames()[2]), "Mid-Sid");
}

using ParamConverterInit = ParamDefTest;

// Each row builds a fresh converter, sets its attributes and then runs init, which either accepts
// them or returns the expected message.
TEST_F(ParamConverterInit, AttributeChecks) {
    struct Case {
        const char* classId;
        // Pairs of attribute name and value text, applied in this order. An empty list tests what
        // init makes of missing attributes.
        std::vector<std::pair<const char*, const char*>> attrs;
        std::string error;
        double power;  // checked for "audio:cvt-freq" when no error
        double threshold;
    };
    // A missing power is 1.0 and a missing threshold is -1. Text that does not parse fully, such
    // as "2.5 " with its trailing blank, leaves the power at 1.0 without an error, whereas
    // unreadable decimals on "audio:cvt-real" are an error. A missing time scale counts as 0 and
    // is refused. Messages differ in form: the scale is printed as a number with four decimals,
    // the others as the text that was given.
    const Case cases[] = {
        {"audio:cvt-freq", {{"scale-power", "0"}}, "Invalid 'scale-power' attribute value 0 specified.", 0, 0},
        {"audio:cvt-freq", {{"scale-power", "-2"}}, "Invalid 'scale-power' attribute value -2 specified.", 0, 0},
        {"audio:cvt-freq", {{"scale-power", "0.5"}}, "", 0.5, -1},
        {"audio:cvt-freq", {{"scale-power", "2,5"}}, "", 2.5, -1},
        {"audio:cvt-freq", {{"scale-power", "2.5 "}}, "", 1.0, -1},
        {"audio:cvt-freq", {}, "", 1.0, -1},
        {"audio:cvt-freq", {{"scale-threshold", "1"}}, "", 1.0, 1},
        {"audio:cvt-freq", {{"scale-threshold", "-1"}}, "", 1.0, -1},
        {"audio:cvt-freq",
         {{"scale-threshold", "1.01"}},
         "Invalid 'scale-threshold' attribute value 1.01 specified.",
         0,
         0},
        {"audio:cvt-gain", {{"scale-power", "0"}}, "Invalid 'scale-power' attribute value 0 specified.", 0, 0},
        {"audio:cvt-gain", {{"decimals", "11"}}, "Invalid 'decimals' attribute value 11 specified.", 0, 0},
        {"audio:cvt-gain", {{"decimals", "10"}}, "", 1.0, -1},
        {"audio:cvt-real", {{"decimals", "11"}}, "Invalid decimals 11 specified.", 0, 0},
        {"audio:cvt-real", {{"decimals", "-1"}}, "Invalid decimals -1 specified.", 0, 0},
        {"audio:cvt-real", {{"decimals", "two"}}, "Invalid decimals two specified.", 0, 0},
        {"audio:cvt-time", {{"scale", "-1"}}, "Invalid scale -1.0000 specified.", 0, 0},
        {"audio:cvt-time", {}, "Invalid scale 0.0000 specified.", 0, 0},
        // An infinite scale would read the text "0" as 0 x inf, NaN.
        {"audio:cvt-time", {{"scale", "1e999"}}, "Invalid scale inf specified.", 0, 0},
        {"audio:cvt-time", {{"scale", "0.5"}}, "", 0, 0},
    };
    // The counter gives each child a distinct name under the shared root and identifies the row in
    // failure messages.
    int n = 0;
    for (const Case& c : cases) {
        CObject* o = nullptr;
        // The steps before init are ASSERTs because the row cannot go on without an object, and a
        // refused attribute would make the later result meaningless.
        ASSERT_EQ(takeAll(root->addChild(&o, c.classId, CString(("c" + std::to_string(++n)).c_str()), false)), "");
        for (auto& a : c.attrs) ASSERT_EQ(takeAll(o->setAttribute(a.first, a.second, false)), "");
        EXPECT_EQ(takeMessage(o->init()), c.error) << c.classId << " #" << n;
        // Power and threshold exist here only for the logarithmic class, so the cast below must
        // not be reached by other classes. The numbers in the rows for "audio:cvt-gain" and the
        // others are therefore never compared.
        if (!c.error.empty() || std::string(c.classId) != "audio:cvt-freq") continue;
        auto* log = static_cast<CAudioParamConverterLog*>(o);
        // Exact equality is fine, since 0.5, 1 and 2.5 are all representable as doubles.
        EXPECT_EQ(log->getPower(), c.power) << n;
        EXPECT_EQ(log->getThreshold(), c.threshold) << n;
    }
}
