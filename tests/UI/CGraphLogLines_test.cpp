// Grid lines: decades of a logarithmic axis, gain steps, hidden borders and
// a ruler's hairlines in place of its axis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RulerTestUtil.h"
#include "UI/Controls/CGraphLogLines.h"

using namespace rulertest;

namespace {

// The grid is laid out over 80 x 49 pixels, so its lines are placed over 79 column steps and 48
// row steps. On a gain axis of -24 to 24 one row is exactly 1 dB.
class GridLinesTest : public RulerTest {
protected:
    CGraphLogLines* grid(Attrs attrs) {
        CAttrMap map;
        map.setText("line-color", "Ruler");
        for (const auto& a : attrs) map.setText(a.first, a.second);
        CObject* c = nullptr;
        // Created directly from an attribute map, and cast dynamically so that an object of
        // another class comes back as null. A path such as ^.freq reaches a sibling under `top`.
        EXPECT_EQ(takeAll(top->createChild(&c, CString("ui:graph-log-lines"), CString("grid"), false, &map)), "");
        auto* g = dynamic_cast<CGraphLogLines*>(c);
        if (g) {
            const CViewRect r{0, 0, 80, 49};
            g->area->totalRect = r;
            g->area->clipRect = r;
            EXPECT_EQ(takeAll(g->onViewAreaUpdate(r, r)), "");
        }
        return g;
    }
    std::vector<int32_t> paintedColumns(int32_t y) const { return paintedColumnsOfRow(y); }
    int paintedRows(int32_t x) const {
        int n = 0;
        // Counts the painted pixels of one column; a horizontal line one pixel thick adds one.
        for (int32_t y = 0; y < kCanvasH; ++y) n += painted(x, y) ? 1 : 0;
        return n;
    }
};

TEST_F(GridLinesTest, DecadesOfALogarithmicAxis) {
    make(top, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}, {"scale-power", "1"}});
    CGraphLogLines* g = grid({{"min-max-freq", "^.freq"}});
    ASSERT_NE(g, nullptr);
    paint(g);
    // Two borders, 30..90, 100..900, 1000..9000 and 10000.
    const std::vector<int32_t> columns = paintedColumns(10);
    // The counts add up only while lines do not share a column. The closest neighbours, such as
    // 900 and 1000, are 79 * log(10/9) / log(1000) = 1.2 columns apart, so each keeps its own.
    EXPECT_EQ(columns.size(), 2u + 7u + 9u + 9u + 1u);
    EXPECT_EQ(columns.front(), 0);
    EXPECT_EQ(columns.back(), 79);
    EXPECT_EQ(columns[1], 5);  // 30: 79 x log(1.5) / log(1000), snapped

    // Hidden borders.
    g->destroy();
    g = grid({{"min-max-freq", "^.freq"}, {"is-hide-borderlines", "true"}});
    paint(g);
    EXPECT_EQ(paintedColumns(10).size(), 7u + 9u + 9u + 1u);
}

TEST_F(GridLinesTest, GainSteps) {
    struct Case {
        const char* min;
        const char* max;
        const char* step;
        bool hideBorders;
        int rows;
    } cases[] = {
        {"-24", "24", "3", false, 17}, {"-24", "24", "3", true, 15},  {"-1", "0", "3", false, 0},
        {"-24", "24", "0", false, 0},  {"-24", "24", "-3", false, 0},
    };
    for (const Case& c : cases) {
        CObject* gain = make(top, "ui:min-max", "gain", {{"min", c.min}, {"max", c.max}, {"scale-power", "1"}});
        CGraphLogLines* g = grid({{"min-max-gain", "^.gain"},
                                  {"gain-step", c.step},
                                  {"is-hide-borderlines", c.hideBorders ? "true" : "false"}});
        ASSERT_NE(g, nullptr);
        paint(g);
        EXPECT_EQ(paintedRows(40), c.rows) << c.min << ".." << c.max << " / " << c.step;
        // The grid goes before the axis it refers to, and both go before the next case creates
        // objects with the same names.
        g->destroy();
        gain->destroy();
    }
}

TEST_F(GridLinesTest, ARulerWinsOverItsAxis) {
    CRuler* r = ruler({{"ruler-stepping", ""}});
    layout(r, {0, 0, 80, 49}, {0, 0, 80, 49});
    make(top, "ui:min-max", "gain", {{"min", "-24"}, {"max", "24"}, {"scale-power", "1"}});
    // The gain step alone would give 17 rows, so the count of 2 below can only come from the
    // ruler.
    CGraphLogLines* g = grid({{"min-max-gain", "^.gain"}, {"gain-step", "3"}, {"ruler-gain", "^.ruler"}});
    paint(g);
    // The ruler's hairlines of -60..0: both ends and the zero mark at the top.
    EXPECT_EQ(paintedRows(40), 2);
    EXPECT_TRUE(painted(40, 0));
    EXPECT_TRUE(painted(40, 48));

    // A rebuilt ruler moves the lines at the next frame.
    ASSERT_EQ(set(range, "min", "-30"), "");
    layout(r, {0, 0, 80, 49}, {0, 0, 80, 30});
    paint(g);
    EXPECT_EQ(paintedRows(40), 1);
}

}  // namespace
