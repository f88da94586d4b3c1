// The ruler scale: stepping texts, value positions on linear, logarithmic and
// power axes, end, zero, stepped, evenly spaced and merged labels, and the
// hairline levels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "UI/Controls/CRulerScale.h"
#include "support/Utf8.h"

using namespace qel;

namespace {

std::vector<std::string> texts(const CRulerScale& s) {
    std::vector<std::string> out;
    for (const CRulerLabel& l : s.labels) out.push_back(qeltest::utf8(l.text));
    return out;
}

// A vertical ruler over `pixels` rows: the maximum at 0, the minimum at the bottom.
CRulerScale vertical(double minValue, double maxValue, double pixels, const char* stepping, const char* format) {
    CRulerScale s;
    s.minValue = minValue;
    s.maxValue = maxValue;
    s.from = 0;
    s.to = pixels - 1;
    s.windowStart = 0;
    s.windowEnd = pixels;
    s.labelFormat = format;
    s.labelSize = 13;
    s.labelSpacing = 1.6 * 13;
    EXPECT_TRUE(CRulerScale::parseStepping(CString(stepping), s.steps));
    return s;
}

const CRulerLabel* labelWithText(const CRulerScale& s, const char* text) {
    const CRulerLabel* found = nullptr;
    for (const CRulerLabel& l : s.labels)
        if (l.text.equals(text)) {
            EXPECT_EQ(found, nullptr) << "label " << text << " twice";
            found = &l;
        }
    return found;
}

TEST(RulerScale, ParsesSteppings) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<double> steps;  // step1, step2, step3 of each record
    } cases[] = {
        {"0.25/0.5", true, {0.25, 0.25, 0.5}},
        {"0.5/1/3 1/3/6  3/6/12", true, {0.5, 1, 3, 1, 3, 6, 3, 6, 12}},
        {"", true, {}},
        {"1/x/6", true, {1, 0, 6}},
        {"1", false, {}},
        {"1/2/3/4", false, {}},
        {"1/3/6 2", false, {}},
    };
    for (const Case& c : cases) {
        CArray<CRulerStep> steps;
        steps.add(CRulerStep{});
        EXPECT_EQ(CRulerScale::parseStepping(CString(c.text), steps), c.ok) << c.text;
        std::vector<double> got;
        for (int32_t i = 0; i < steps.count(); ++i) {
            got.push_back(steps[i].step1);
            got.push_back(steps[i].step2);
            got.push_back(steps[i].step3);
        }
        EXPECT_EQ(got, c.steps) << c.text;
    }

    CArray<CRulerStep> steps;
    ASSERT_TRUE(CRulerScale::parseStepping(CString("10%/25%/50"), steps));
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps[0].isPercent1, 1);
    EXPECT_EQ(steps[0].isPercent2, 1);
    EXPECT_EQ(steps[0].isPercent3, 0);
    EXPECT_DOUBLE_EQ(steps[0].fraction1, 0.1);
    EXPECT_DOUBLE_EQ(steps[0].fraction2, 0.25);
    EXPECT_DOUBLE_EQ(steps[0].step3, 50);
}

TEST(RulerScale, MapsValuesToPositions) {
    CRulerScale s;
    s.minValue = -60;
    s.maxValue = 0;
    s.from = 0;
    s.to = 120;
    struct Case {
        bool log, waveform;
        double power, from, to, minValue, maxValue;
        bool reverse, absolute;
        double value, position;
    } cases[] = {
        {false, false, 1, 0, 120, -60, 0, false, true, 0, 0},
        {false, false, 1, 0, 120, -60, 0, false, true, -30, 60},
        {false, false, 1, 0, 120, -60, 0, false, true, -90, 180},  // not clamped
        {false, false, 1, 0, 120, -60, 0, true, true, -15, 90},
        {false, false, 1, 0, 120, -60, 0, false, false, -15, 30},
        {false, false, 1, 120, 0, -60, 0, false, true, -15, 90},  // horizontal: maximum at the right
        {false, false, 1, 120, 0, -60, 0, false, false, -15, 90},
        {false, true, 1, 0, 120, -60, 0, false, true, -60, 60},
        {true, false, 1, 100, 0, 10, 1000, false, true, 100, 50},
        {true, false, 1, 100, 0, 0, 1000, false, true, 100, 0},  // a bound <= 0 maps to 0
        {false, false, 2, 0, 100, 0, 1, false, true, 0.5, 75},
        {false, false, 2, 0, 100, 0, 1, false, true, -0.5, 100},  // below 0 with a power: 0
        {false, false, 1, 0, 100, 5, 5, false, true, 7, 100},     // equal bounds: 0
    };
    for (const Case& c : cases) {
        s.isLog = c.log;
        s.isWaveform = c.waveform;
        s.power = c.power;
        s.from = c.from;
        s.to = c.to;
        s.minValue = c.minValue;
        s.maxValue = c.maxValue;
        EXPECT_NEAR(s.valueToPosition(c.reverse, c.absolute, c.value), c.position, 1e-9)
            << c.value << " log " << c.log << " power " << c.power << " from " << c.from;
    }
}

TEST(RulerScale, LinearScaleMarksEndsZeroAndSteps) {
    CRulerScale s = vertical(-60, 0, 600, "1/3/6", "%.0f");
    s.build(true);
    const std::vector<std::string> t = texts(s);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "0");
    EXPECT_EQ(t[1], "-60");
    // 600 rows: a label step of 3 is 30 pixels, more than 1.6 x 13.
    for (int v = -57; v <= -3; v += 3) {
        const CRulerLabel* l = labelWithText(s, std::to_string(v).c_str());
        ASSERT_NE(l, nullptr) << v;
        EXPECT_NEAR(l->position, s.valueToPosition(false, true, v), 1e-9);
    }
    EXPECT_EQ(t.size(), 2u + 19u);
    EXPECT_NE(labelWithText(s, "0"), nullptr);  // once

    // Level 3: both ends (the zero mark is the maximum); coarse marks every 6,
    // label marks at the odd multiples of 3, fine marks at the rest.
    EXPECT_EQ(s.hairlines[3].size(), 3u);
    EXPECT_EQ(s.hairlines[2].size(), 9u);
    EXPECT_EQ(s.hairlines[1].size(), 10u);
    // Fine marks stand where no coarse mark is.
    EXPECT_EQ(s.hairlines[0].size(), 50u);
    for (const CRulerHairline& h : s.hairlines[0]) EXPECT_EQ(h.isMinor, 1);
    for (int level = 1; level < 4; ++level)
        for (const CRulerHairline& h : s.hairlines[level]) EXPECT_EQ(h.isMinor, 0);
}

TEST(RulerScale, ChoosesTheFirstSteppingWithRoom) {
    // 120 rows for 60 dB: a label step of 3 is 6 pixels, of 6 is 12, of 12
    // is 24 > 1.6 x 13.
    CRulerScale s = vertical(-60, 0, 121, "0.5/1/3 1/3/6 3/6/12 6/12/24", "%.0f");
    s.build(true);
    EXPECT_NE(labelWithText(s, "-24"), nullptr);
    EXPECT_EQ(labelWithText(s, "-30"), nullptr);
    // Without any record with room, the last is taken.
    CRulerScale t = vertical(-60, 0, 31, "0.5/1/3 1/3/6", "%.0f");
    t.build(true);
    EXPECT_FALSE(t.hairlines[2].empty());
    for (const CRulerHairline& h : t.hairlines[2]) EXPECT_NEAR(std::remainder(h.position * 60 / 30, 6.0), 0.0, 1e-9);
}

TEST(RulerScale, ZeroLabelNeedsRoomFromBothEnds) {
    // -1..1 over 10 pixels: zero lies 4.5 pixels from each end, less than
    // half a label of 13.
    CRulerScale s = vertical(-1, 1, 10, "", "%.0f");
    s.build(true);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"1", "-1"}));
    ASSERT_EQ(s.hairlines[3].size(), 3u);
    EXPECT_NEAR(s.hairlines[3][2].position, 4.5, 1e-9);

    CRulerScale wide = vertical(-1, 1, 100, "", "%.0f");
    wide.build(true);
    EXPECT_EQ(texts(wide), (std::vector<std::string>{"1", "-1", "0"}));
}

TEST(RulerScale, LogarithmicScaleLabelsDecades) {
    CRulerScale s;
    s.isLog = true;
    s.minValue = 20;
    s.maxValue = 20000;
    s.from = 999;  // horizontal: the maximum at the right
    s.to = 0;
    s.windowEnd = 1000;
    s.labelFormat = "%.0f";
    s.labelSize = 13;
    s.labelSpacing = 1.6 * 13;
    ASSERT_TRUE(CRulerScale::parseStepping(CString("1/3/6"), s.steps));
    s.build(false);

    EXPECT_EQ(texts(s)[0], "20k");
    EXPECT_EQ(texts(s)[1], "20");
    EXPECT_NE(labelWithText(s, "10k"), nullptr);
    EXPECT_NE(labelWithText(s, "1k"), nullptr);
    EXPECT_NE(labelWithText(s, "100"), nullptr);
    EXPECT_NE(labelWithText(s, "30"), nullptr);
    EXPECT_EQ(labelWithText(s, "20k") - &s.labels[0], 0);
    // Every mark of a logarithmic scale is on level 1; no zero mark.
    EXPECT_TRUE(s.hairlines[0].empty());
    EXPECT_TRUE(s.hairlines[2].empty());
    EXPECT_TRUE(s.hairlines[3].empty());
    // Placed labels keep a label's size from each other and from both ends.
    for (size_t i = 2; i < s.labels.size(); ++i) {
        for (size_t j = 0; j < s.labels.size(); ++j)
            if (j != i) {
                EXPECT_GT(std::fabs(s.labels[i].position - s.labels[j].position), 13.0) << texts(s)[i];
            }
        EXPECT_NEAR(s.labels[i].position, s.valueToPosition(false, true, s.values[i]), 1e-9);
    }
}

TEST(RulerScale, EqualTextsMergeToTheNearestValue) {
    // A label step of 0.5 with "%.0f": 2.5, 2 and 1.5 all print 2; 0.5 prints
    // as the end label 0.
    CRulerScale s = vertical(0, 3, 301, "0.5/0.5/10", "%.0f");
    s.labelSize = 10;
    s.labelSpacing = 16;
    s.build(true);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"3", "0", "2", "1"}));
    EXPECT_NEAR(s.labels[2].position, s.valueToPosition(false, true, 2), 1e-9);

    // A format with decimals keeps every label.
    CRulerScale d = vertical(0, 3, 301, "0.5/0.5/10", "%.1f");
    d.labelSize = 10;
    d.labelSpacing = 16;
    d.build(true);
    EXPECT_EQ(texts(d), (std::vector<std::string>{"3.0", "0.0", "2.5", "2.0", "1.5", "1.0", "0.5"}));
}

TEST(RulerScale, NumberTexts) {
    CRulerScale s;
    s.minValue = -1;
    s.maxValue = 1;
    struct Case {
        bool log;
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {false, "%.0f", -0.2, "0"},
        {false, "%.2f", 0.126, "0.13"},
        {true, "%.1f", 1500, "1.5k"},
        {true, "%.0f", -0.2, "0"},
        {false, "%.0f dB", -3, "-3 dB"},
        {true, "%.0f", 999.9, "1000"},
        {false, "", 5, ""},
        {false, "%d", 5, ""},
    };
    for (const Case& c : cases) {
        s.isLog = c.log;
        s.labelFormat = c.format;
        EXPECT_EQ(qeltest::utf8(s.formatValue(c.value)), c.text) << c.format << " " << c.value;
    }
    // Texts are cut to what 64 bytes hold.
    s.isLog = false;
    s.labelFormat = "%.90f";
    EXPECT_EQ(s.formatValue(1).length(), 63);
}

TEST(RulerScale, EvenlySpacedLabels) {
    CRulerScale s = vertical(0, 1, 101, "", "%.0f");
    s.lineCount = 5;
    s.build(true);
    ASSERT_EQ(s.labels.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.labels[i].position, 100 - 25 * i, 1e-9);
    EXPECT_EQ(s.hairlines[1].size(), 5u);
    EXPECT_TRUE(s.hairlines[0].empty());

    // Only the upper half visible: the midpoints fill it in a second row.
    s.lineCount = 3;
    s.windowEnd = 50;
    s.build(true);
    EXPECT_EQ(s.hairlines[1].size(), 2u);  // t = 0.5 and 1
    EXPECT_EQ(s.hairlines[0].size(), 1u);  // t = 0.75
    EXPECT_EQ(s.labels.size(), 3u);

    // A window no row reaches gives up with nothing.
    s.windowStart = 500;
    s.windowEnd = 600;
    s.build(true);
    EXPECT_TRUE(s.labels.empty());
}

TEST(RulerScale, WaveformMirrorsAboutTheMiddle) {
    CRulerScale s = vertical(0, 1, 201, "0.1/0.5/1", "%.1f");
    s.isWaveform = true;
    s.build(true);
    // Maximum at both ends, minimum in the middle, 0.5 twice.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"1.0", "1.0", "0.0", "0.5", "0.5"}));
    EXPECT_NEAR(s.labels[0].position, 0, 1e-9);
    EXPECT_NEAR(s.labels[1].position, 200, 1e-9);
    EXPECT_NEAR(s.labels[2].position, 100, 1e-9);
    EXPECT_NEAR(s.labels[3].position + s.labels[4].position, 200, 1e-9);
}

TEST(RulerScale, DegenerateInputsEndWithoutLooping) {
    CRulerScale s = vertical(0, 0, 100, "1/3/6", "%.0f");
    s.build(true);
    EXPECT_TRUE(s.labels.empty());

    CRulerScale flat = vertical(-60, 0, 1, "1/3/6", "%.0f");
    flat.build(true);
    EXPECT_EQ(texts(flat), (std::vector<std::string>{"0"}));

    // Steps of 0 (unreadable parts) or pointing away from the minimum place
    // nothing but the end marks.
    for (const char* stepping : {"x/y/z", "-1/-3/-6"}) {
        CRulerScale t = vertical(-60, 0, 600, stepping, "%.0f");
        t.build(true);
        EXPECT_EQ(texts(t), (std::vector<std::string>{"0", "-60"})) << stepping;
    }
    // A descending axis steps upwards.
    CRulerScale down = vertical(0, -60, 600, "1/3/6", "%.0f");
    down.build(true);
    EXPECT_NE(labelWithText(down, "-30"), nullptr);
}

// A step that would give more than kMaxSteppedMarks marks places none of its
// level; the other levels keep theirs, and every build ends at once.
TEST(RulerScale, TinyStepsPlaceNoMarksOfTheirLevel) {
    const struct {
        const char* what;
        double minValue, maxValue;
        const char* stepping;
        bool fine, label, coarse;  // marks expected on levels 0, 1 and 2
    } cases[] = {
        {"sane", -48, 18, "1/1/3", true, true, true},
        {"fine step of 1e-15", -48, 18, "1e-15/1/3", false, true, true},
        {"fine step of 1e-6", -48, 18, "0.000001/1/3", false, true, true},
        {"all steps of 1e-15", -48, 18, "1e-15/1e-15/1e-15", false, false, false},
        {"8192 fine marks", -48, 16, "0.0078125/1/4", true, true, true},
        {"16384 fine marks", -48, 16, "0.00390625/1/4", false, true, true},
        {"descending, fine step of 1e-9", 18, -48, "1e-9/1/3", false, true, true},
        // Steps below the spacing of the values themselves: v - step == v.
        {"lost in rounding", 1e20, 1e20 + 1048576, "1000/2000/4000", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRulerScale s = vertical(c.minValue, c.maxValue, 600, c.stepping, "%.0f");
        const auto start = std::chrono::steady_clock::now();
        s.build(true);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
        EXPECT_EQ(!s.hairlines[0].empty(), c.fine);
        EXPECT_EQ(!s.hairlines[1].empty(), c.label);
        EXPECT_EQ(!s.hairlines[2].empty(), c.coarse);
        EXPECT_LE(s.labels.size(), 600u);
    }
}

}  // namespace
