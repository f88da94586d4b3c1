// The ruler scale's texts from bridged UI params: label values shown as the
// scale param's display values, and evenly spaced labels named by the
// line-count param.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RangeTestUtil.h"
#include "UI/Controls/CRulerScale.h"

using namespace rangetest;

namespace {

class RulerParamTest : public CRangeFixture {
protected:
    void SetUp() override {
        CRangeFixture::SetUp();
        // Any owner of UI params; the scale only reads them.
        owner = makeChild(ui, "ui:min-max", "range");
        ASSERT_NE(owner, nullptr);
    }
    // A scale of `minValue`..`maxValue`.
    static CRulerScale scaleOf(double minValue, double maxValue, const char* format) {
        CRulerScale s;
        s.minValue = minValue;
        s.maxValue = maxValue;
        s.labelFormat = format;
        return s;
    }

    CObject* owner = nullptr;
};

TEST_F(RulerParamTest, ScaleParamShowsDisplayValues) {
    struct Case {
        const char* what;
        const char* bridge;
        double minValue, maxValue, power;
        bool isLog;
        double value;
        const char* text;
    } cases[] = {
        // "level" -12..12 over a scale of -60..0.
        {"maximum", "level-bridge", -60, 0, 1, false, 0, "12.0"},
        {"minimum", "level-bridge", -60, 0, 1, false, -60, "-12.0"},
        {"quarter", "level-bridge", -60, 0, 1, false, -45, "-6.0"},
        // The scale's power does not bend the display value.
        {"power", "level-bridge", -60, 0, 2, false, -30, "0.0"},
        // Logarithmic: the middle of 20..20000 lies at 20 x sqrt(1000).
        {"log", "level-bridge", 20, 20000, 1, true, 632.4555320336759, "0.0"},
        // "freq-high" 1000..30000: a logarithmic scale prints thousands as "k".
        {"kilo", "freq-high-bridge", 20, 20000, 1, true, 632.4555320336759, "15.5k"},
        {"linear thousands", "freq-high-bridge", 0, 1, 1, false, 0.5, "15500.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRulerScale s = scaleOf(c.minValue, c.maxValue, "%.1f");
        s.scaleParam = bridged(owner, "scale-param", c.bridge);
        s.power = c.power;
        s.isLog = c.isLog;
        EXPECT_EQ(qeltest::utf8(s.formatValue(c.value)), c.text);
        static_cast<CObject*>(s.scaleParam)->destroy();
    }
}

std::vector<std::pair<double, std::string>> placed(const CRulerScale& s) {
    std::vector<std::pair<double, std::string>> out;
    for (const CRulerLabel& l : s.labels) out.emplace_back(l.position, qeltest::utf8(l.text));
    return out;
}

TEST_F(RulerParamTest, LineCountParamNamesEvenlySpacedLabels) {
    // Positions 0 (maximum) to 100 (minimum), all visible.
    CRulerScale s = scaleOf(0, 1, "%.0f");
    s.lineCountParam = bridged(owner, "count-param", "level-bridge");
    s.to = 100;
    s.windowEnd = 100;
    s.lineCount = 5;
    s.build(true);
    // From the maximum's end: t = 1 at position 0 down to t = 0 at 100.
    const std::vector<std::pair<double, std::string>> whole{
        {100, "-12.00"}, {75, "-6.00"}, {50, "0.00"}, {25, "6.00"}, {0, "12.00"}};
    EXPECT_EQ(placed(s), whole);

    // Upper half visible: the second row's label names its own t (0.75).
    s.lineCount = 3;
    s.windowEnd = 50;
    s.build(true);
    const std::vector<std::pair<double, std::string>> upper{{50, "0.00"}, {0, "12.00"}, {25, "6.00"}};
    EXPECT_EQ(placed(s), upper);

    // Without a bridge the labels stay, with empty texts.
    s.lineCountParam = nullptr;
    s.build(true);
    ASSERT_EQ(s.labels.size(), 3u);
    for (const CRulerLabel& l : s.labels) EXPECT_TRUE(l.text.isEmpty());
}

}  // namespace
