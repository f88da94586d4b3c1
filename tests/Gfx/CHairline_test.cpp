// One-pixel polylines, column curves and the gradient fills under and between
// column curves.
#include "Other/CHairline.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Other/CColor.h"

using namespace qel;

namespace {

using HairPixel = std::array<int, 4>;
using HairCell = std::pair<int, int>;  // (x, y)

// A bitmap filled with one pixel value, a ramp whose entry 255 is the drawing
// colour, and a record set up for it.
class HairlineTest : public ::testing::Test {
protected:
    void make(int width, int height, HairPixel fill) {
        ASSERT_EQ(bitmap.create(width, height, false), nullptr);
        for (int i = 0; i < width * height; ++i)
            for (int c = 0; c < 4; ++c) bitmap.pixels[i * 4 + c] = static_cast<uint8_t>(fill[c]);
        before.assign(bitmap.pixels, bitmap.pixels + width * height * 4);
    }
    void useColor(int r, int g, int b) {
        CColor::buildRamp(ramp, r, g, b);
        draw.ramp = &ramp;
        draw.colorIndex = 255;
    }
    void setPoints(std::vector<CPathPoint> p) {
        points = std::move(p);
        draw.points = points.data();
        draw.count = static_cast<int32_t>(points.size());
    }
    // Column curve: point i at x = x0 + i.
    void setColumns(double x0, const std::vector<double>& ys, std::vector<CPathPoint>& into) {
        into.clear();
        for (size_t i = 0; i < ys.size(); ++i) into.push_back({x0 + static_cast<double>(i), ys[i]});
        draw.count = static_cast<int32_t>(ys.size());
    }
    void setCurve(double x0, const std::vector<double>& ys) {
        setColumns(x0, ys, points);
        draw.points = points.data();
    }
    void setCurve2(double x0, const std::vector<double>& ys) {
        setColumns(x0, ys, points2);
        draw.points2 = points2.data();
        draw.twoCurves = true;
    }
    CBitmapRect full() const { return {0, 0, bitmap.width, bitmap.height}; }

    HairPixel at(int x, int y) const {
        const uint8_t* p = bitmap.pixels + y * bitmap.stride + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    HairPixel original(int x, int y) const {
        const uint8_t* p = before.data() + y * bitmap.stride + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    std::set<HairCell> changed() const {
        std::set<HairCell> out;
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                if (at(x, y) != original(x, y)) out.insert({x, y});
        return out;
    }
    // Rows of column x that changed.
    std::vector<int> changedRows(int x) const {
        std::vector<int> out;
        for (int y = 0; y < bitmap.height; ++y)
            if (at(x, y) != original(x, y)) out.push_back(y);
        return out;
    }
    void expectNothingOutside(const CBitmapRect& clip) const {
        for (const HairCell& c : changed()) {
            EXPECT_TRUE(c.first >= clip.x && c.first < clip.x + clip.width && c.second >= clip.y &&
                        c.second < clip.y + clip.height)
                << "pixel (" << c.first << ", " << c.second << ") outside the clip changed";
        }
    }

    CLinearBitmap bitmap;
    std::vector<uint8_t> before;
    CColorRamp ramp;
    CPathDraw draw;
    std::vector<CPathPoint> points;
    std::vector<CPathPoint> points2;
};

std::set<HairCell> row(int y, int x0, int x1) {
    std::set<HairCell> out;
    for (int x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int y = from; y <= to; ++y) out.push_back(y);
    return out;
}

// ---- drawHairline ----

TEST_F(HairlineTest, OpaqueLineLeavesTheClosingPixelsAlpha) {
    make(16, 8, {0, 0, 0, 0});
    useColor(200, 100, 40);
    setPoints({{0.2, 0.7}, {5.9, 0.1}});
    drawHairline(bitmap, draw, 0, 0, full());
    EXPECT_EQ(changed(), row(0, 0, 5));
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x, 0), (HairPixel{200, 100, 40, 255})) << x;
    EXPECT_EQ(at(5, 0), (HairPixel{200, 100, 40, 0}));
}

TEST_F(HairlineTest, TranslucentLineKeepsAlphaAndDrawsEachPixelOnce) {
    make(10, 10, {0, 0, 0, 7});
    useColor(200, 100, 40);
    draw.opacity = 0.5;
    // The joint (3, 0) and the end (3, 3) are blended once, not twice.
    setPoints({{0.5, 0.5}, {3.5, 0.5}, {3.5, 3.5}});
    drawHairline(bitmap, draw, 0, 0, full());
    std::set<HairCell> want = row(0, 0, 3);
    for (int y = 1; y <= 3; ++y) want.insert({3, y});
    EXPECT_EQ(changed(), want);
    for (const HairCell& c : want) EXPECT_EQ(at(c.first, c.second), (HairPixel{100, 50, 20, 7}));
}

TEST_F(HairlineTest, EndInLastColumnIsDrawnByTheSegmentAndAgainAsClosingPixel) {
    make(6, 3, {0, 0, 0, 0});
    useColor(200, 100, 40);
    draw.opacity = 0.5;
    setPoints({{0.2, 0.7}, {5.9, 0.1}});
    drawHairline(bitmap, draw, 0, 0, full());
    EXPECT_EQ(changed(), row(0, 0, 5));
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x, 0), (HairPixel{100, 50, 20, 0})) << x;
    EXPECT_EQ(at(5, 0), (HairPixel{150, 75, 30, 0}));  // blended twice
}

TEST_F(HairlineTest, BresenhamSteps) {
    struct Case {
        CPathPoint a, b;
        std::set<HairCell> want;
    };
    const Case cases[] = {
        // x-major, minor axis steps when d >= 0
        {{0.5, 0.5}, {4.5, 2.5}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // y-major, drawn upward from the start
        {{1.5, 6.5}, {2.5, 0.5}, {{1, 6}, {1, 5}, {1, 4}, {2, 3}, {2, 2}, {2, 1}, {2, 0}}},
        // right to left
        {{4.5, 1.5}, {1.5, 1.5}, {{4, 1}, {3, 1}, {2, 1}, {1, 1}}},
        // zero length: one pixel
        {{2.5, 2.5}, {2.7, 2.2}, {{2, 2}}},
    };
    for (const Case& c : cases) {
        make(10, 10, {0, 0, 0, 0});
        setPoints({c.a, c.b});
        drawHairline(bitmap, draw, 0, 0, full());
        EXPECT_EQ(changed(), c.want) << "(" << c.a.x << ", " << c.a.y << ") -> (" << c.b.x << ", " << c.b.y << ")";
    }
}

TEST_F(HairlineTest, OffsetsMoveThePoints) {
    make(10, 10, {0, 0, 0, 0});
    setPoints({{0.5, 0.5}, {2.5, 0.5}});
    drawHairline(bitmap, draw, 4, 3, full());
    EXPECT_EQ(changed(), row(3, 4, 6));
    EXPECT_EQ(at(4, 3), (HairPixel{255, 255, 255, 255}));  // no ramp: white
}

TEST_F(HairlineTest, ClipsOnEverySide) {
    const CBitmapRect clip{3, 2, 5, 4};  // columns 3..7, rows 2..5
    make(12, 10, {10, 20, 30, 40});
    setPoints({{-5.0, 3.5}, {20.0, 3.5}});
    drawHairline(bitmap, draw, 0, 0, clip);
    EXPECT_EQ(changed(), row(3, 3, 7));

    make(12, 10, {10, 20, 30, 40});
    setPoints({{5.5, -10.0}, {5.5, 30.0}});
    drawHairline(bitmap, draw, 0, 0, clip);
    EXPECT_EQ(changed(), (std::set<HairCell>{{5, 2}, {5, 3}, {5, 4}, {5, 5}}));

    // A star through the clip, reaching far out on every side.
    make(12, 10, {10, 20, 30, 40});
    setPoints({{-40.0, -30.0}, {50.0, 40.0}, {5.0, -50.0}, {-20.0, 25.0}, {60.0, 4.0}});
    drawHairline(bitmap, draw, 0, 0, clip);
    expectNothingOutside(clip);
    EXPECT_FALSE(changed().empty());

    // A clip larger than the bitmap is cut to it.
    make(12, 10, {10, 20, 30, 40});
    setPoints({{-40.0, 4.5}, {50.0, 4.5}});
    drawHairline(bitmap, draw, 0, 0, {-5, -5, 30, 30});
    EXPECT_EQ(changed(), row(4, 0, 11));
}

TEST_F(HairlineTest, RejectedLastSegmentDrawsNoClosingPixel) {
    make(20, 4, {0, 0, 0, 0});
    const CBitmapRect clip{0, 0, 8, 4};
    setPoints({{0.5, 0.5}, {15.0, 0.5}});
    drawHairline(bitmap, draw, 0, 0, clip);
    EXPECT_EQ(changed(), row(0, 0, 7));

    make(20, 4, {0, 0, 0, 0});
    setPoints({{0.5, 0.5}, {15.0, 0.5}, {15.0, 3.5}});
    drawHairline(bitmap, draw, 0, 0, clip);
    EXPECT_EQ(changed(), row(0, 0, 6));
}

TEST_F(HairlineTest, NothingForFewPointsOrOutsideOrNonFinite) {
    make(10, 10, {1, 2, 3, 4});
    setPoints({{1.0, 1.0}});
    drawHairline(bitmap, draw, 0, 0, full());
    setPoints({{-5.0, -5.0}, {-1.0, 20.0}});
    drawHairline(bitmap, draw, 0, 0, full());
    setPoints({{1.0, 1.0}, {std::nan(""), 5.0}});
    drawHairline(bitmap, draw, 0, 0, full());
    drawHairline(bitmap, draw, 0, 0, {0, 0, 0, 10});
    EXPECT_TRUE(changed().empty());
}

// ---- weights at or below 128 draw nothing, in every routine ----

TEST_F(HairlineTest, WeightsAtOrBelow128DrawNothing) {
    using Routine = void (*)(CLinearBitmap&, const CPathDraw&, int32_t, int32_t, const CBitmapRect&);
    const Routine routines[] = {drawHairline, drawColumnHairline, fillColumnGradient};
    for (Routine routine : routines) {
        for (const int weight : {0, 128, 129}) {
            make(8, 8, {255, 255, 255, 255});
            useColor(0, 0, 0);
            draw.opacity = weight / 32768.0;
            draw.gradientEdge = draw.gradientCenter = 1.0;
            draw.viewHeight = 8.0;
            setCurve(0.5, {2.5, 2.5, 2.5, 2.5});
            routine(bitmap, draw, 0, 0, full());
            EXPECT_EQ(changed().empty(), weight <= 128) << "weight " << weight;
        }
    }
}

// ---- drawColumnHairline ----

TEST_F(HairlineTest, ColumnRunsMeetHalfWay) {
    struct Case {
        std::vector<double> ys;
        std::vector<std::pair<int, int>> rows;  // first and last row per column
    };
    const Case cases[] = {
        {{10, 14}, {{10, 11}, {12, 14}}},
        {{14, 10}, {{13, 14}, {10, 12}}},
        {{11, 10}, {{11, 11}, {10, 10}}},
        {{5, 5, 8}, {{5, 5}, {5, 6}, {7, 8}}},
        {{3, 9, 3}, {{3, 5}, {6, 9}, {3, 6}}},
        {{9.5, 9.4, -1.7}, {{10, 10}, {5, 9}, {-1, 4}}},  // rows are trunc(y + 0.5): 10, 9, -1
    };
    for (const Case& c : cases) {
        make(6, 20, {0, 0, 0, 0});
        setCurve(1.7, c.ys);
        drawColumnHairline(bitmap, draw, 1, 2, full());  // rows move down by 2
        for (int x = 0; x < 6; ++x) {
            const int i = x - 2;  // floor(1.7) + offset 1
            const std::vector<int> want = i >= 0 && i < static_cast<int>(c.rows.size())
                                              ? range(c.rows[i].first + 2, c.rows[i].second + 2)
                                              : std::vector<int>{};
            EXPECT_EQ(changedRows(x), want) << "column " << x << " of case starting at y " << c.ys[0];
        }
    }
}

TEST_F(HairlineTest, ColumnHairlineStoresOrBlendsAllFourBytes) {
    make(2, 4, {0, 0, 0, 0});
    useColor(200, 100, 40);
    setCurve(0.0, {1.0, 1.0});
    drawColumnHairline(bitmap, draw, 0, 0, full());
    EXPECT_EQ(at(0, 1), (HairPixel{200, 100, 40, 255}));

    make(2, 4, {0, 0, 0, 0});
    draw.opacity = 0.5;
    drawColumnHairline(bitmap, draw, 0, 0, full());
    EXPECT_EQ(at(1, 1), (HairPixel{100, 50, 20, 128}));
}

// Drawing with a clip changes exactly the clip's part of the full drawing.
// Curves run off the bitmap on both sides and cross the clip's top and bottom.
TEST_F(HairlineTest, ClippedColumnRoutinesMatchTheFullDrawingInsideTheClip) {
    struct Case {
        const char* name;
        void (*routine)(CLinearBitmap&, const CPathDraw&, int32_t, int32_t, const CBitmapRect&);
        bool weights, softTop, twoCurves;
        double opacity;
    };
    const Case cases[] = {
        {"column hairline", drawColumnHairline, false, false, false, 1.0},
        {"column hairline translucent", drawColumnHairline, false, false, false, 0.6},
        {"fill colour", fillColumnGradient, false, false, false, 1.0},
        {"fill colour soft top", fillColumnGradient, false, true, false, 0.7},
        {"fill weights", fillColumnGradient, true, false, false, 0.8},
        {"fill weights soft top", fillColumnGradient, true, true, false, 1.0},
        {"fill two curves colour", fillColumnGradient, false, false, true, 0.9},
    };
    std::vector<double> ys, ys2;
    for (int i = 0; i < 40; ++i) {
        ys.push_back(i % 7 == 0 ? -3.0 : 3.0 + (i * 5) % 17);
        ys2.push_back(20.0 - (i * 3) % 11);
    }
    const CBitmapRect clip{5, 4, 11, 9};
    for (const Case& c : cases) {
        draw = CPathDraw();
        useColor(200, 100, 40);
        draw.opacity = c.opacity;
        draw.gradientWeights = c.weights;
        draw.softTop = c.softTop;
        draw.viewHeight = 20.0;
        draw.viewTop = 1.0;
        draw.gradientSplit = 0.4;
        draw.gradientEdge = 0.3;
        draw.gradientCenter = 1.2;
        setCurve(0.25, ys);
        if (c.twoCurves) setCurve2(0.25, ys2);

        make(24, 22, {30, 60, 90, 120});
        c.routine(bitmap, draw, -10, 0, full());
        const std::vector<uint8_t> whole(bitmap.pixels, bitmap.pixels + bitmap.height * bitmap.stride);

        make(24, 22, {30, 60, 90, 120});
        c.routine(bitmap, draw, -10, 0, clip);
        expectNothingOutside(clip);
        for (int y = clip.y; y < clip.y + clip.height; ++y)
            for (int x = clip.x; x < clip.x + clip.width; ++x)
                ASSERT_EQ(0, std::memcmp(bitmap.pixels + y * bitmap.stride + x * 4,
                                         whole.data() + y * bitmap.stride + x * 4, 4))
                    << c.name << ": pixel (" << x << ", " << y << ")";
        EXPECT_FALSE(changed().empty()) << c.name;
    }
}

TEST_F(HairlineTest, ColumnCurveBeyondTheClipDrawsNothing) {
    make(20, 10, {0, 0, 0, 0});
    const CBitmapRect clip{5, 0, 5, 10};
    // Starts one column past the clip, or ends one column before it.
    setCurve(11.0, {2, 3, 4});
    drawColumnHairline(bitmap, draw, 0, 0, clip);
    fillColumnGradient(bitmap, draw, 0, 0, clip);
    setCurve(0.0, {2, 3, 4, 5});
    drawColumnHairline(bitmap, draw, 0, 0, clip);
    fillColumnGradient(bitmap, draw, 0, 0, clip);
    EXPECT_TRUE(changed().empty());

    // The point at column clip.x - 1 still shapes the first visible column.
    setCurve(0.0, {0, 0, 0, 0, 2, 9});
    drawColumnHairline(bitmap, draw, 0, 0, clip);
    EXPECT_EQ(changed(), (std::set<HairCell>{{5, 6}, {5, 7}, {5, 8}, {5, 9}}));
}

// ---- fillColumnGradient ----

TEST_F(HairlineTest, SpectrumFillBrightensTheTopAndDarkensTheBottom) {
    // Split 1: intensity 1.35 at the view's top (row 0) down to 0.85 at its
    // bottom (row 10) and below.
    make(3, 12, {1, 2, 3, 4});
    useColor(200, 100, 40);
    draw.viewHeight = 10.0;
    draw.gradientSplit = 1.0;
    draw.gradientEdge = 1.35;
    draw.gradientCenter = 0.85;
    setCurve(0.0, {0.0, 0.0, 0.0});
    fillColumnGradient(bitmap, draw, 0, 0, full());
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(changedRows(x), range(1, 11)) << x;
        EXPECT_EQ(at(x, 1), (HairPixel{255, 130, 52, 255}));  // 1.30, red saturates
        EXPECT_EQ(at(x, 5), (HairPixel{220, 110, 44, 255}));  // 1.10
        EXPECT_EQ(at(x, 10), (HairPixel{170, 85, 34, 255}));  // 0.85 at the split
        EXPECT_EQ(at(x, 11), (HairPixel{170, 85, 34, 255}));  // flat below it
    }
}

TEST_F(HairlineTest, GradientRisesToTheSplitRowAndFallsAfterIt) {
    // View rows 2..12, split at 2 + 10 x 0.5 = 7; edge 0, centre 1.
    make(1, 16, {9, 9, 9, 9});
    useColor(200, 100, 50);
    draw.viewTop = 2.0;
    draw.viewHeight = 10.0;
    draw.gradientSplit = 0.5;
    draw.gradientEdge = 0.0;
    draw.gradientCenter = 1.0;
    setCurve(0.0, {-5.0, -5.0});
    fillColumnGradient(bitmap, draw, 0, 0, full());
    EXPECT_EQ(changedRows(0), range(0, 15));
    EXPECT_EQ(at(0, 2), (HairPixel{0, 0, 0, 255}));  // view top
    EXPECT_EQ(at(0, 4), (HairPixel{80, 40, 20, 255}));
    EXPECT_EQ(at(0, 7), (HairPixel{200, 100, 50, 255}));  // split row
    EXPECT_EQ(at(0, 9), (HairPixel{120, 60, 30, 255}));
    EXPECT_EQ(at(0, 12), (HairPixel{0, 0, 0, 255}));  // view bottom
    EXPECT_EQ(at(0, 15), (HairPixel{0, 0, 0, 255}));  // below the view: clamped at 0

    // The same view seen through a clip that starts lower: the rows keep their values.
    make(1, 16, {9, 9, 9, 9});
    fillColumnGradient(bitmap, draw, 0, 0, {0, 6, 1, 4});
    EXPECT_EQ(changedRows(0), range(6, 9));
    EXPECT_EQ(at(0, 7), (HairPixel{200, 100, 50, 255}));
    EXPECT_EQ(at(0, 9), (HairPixel{120, 60, 30, 255}));
}

TEST_F(HairlineTest, TranslucentColourFillBlendsTheRowColour) {
    make(1, 6, {0, 0, 0, 0});
    useColor(200, 100, 40);
    draw.opacity = 0.5;
    draw.viewHeight = 6.0;
    draw.gradientEdge = draw.gradientCenter = 1.0;
    setCurve(0.0, {1.0, 1.0});
    fillColumnGradient(bitmap, draw, 0, 0, full());
    EXPECT_EQ(changedRows(0), range(2, 5));
    EXPECT_EQ(at(0, 3), (HairPixel{100, 50, 20, 128}));
}

TEST_F(HairlineTest, WeightFillRunsBetweenTheCurveAndTheSplitRow) {
    // View rows 0..10, split row 5; edge 0, centre 1: the weight of row r is
    // round(I x 32768) with I = 0.2 r up to the split and falling after it.
    make(4, 12, {0, 0, 0, 255});
    draw.gradientWeights = true;
    draw.viewHeight = 10.0;
    draw.gradientSplit = 0.5;
    draw.gradientEdge = 0.0;
    draw.gradientCenter = 1.0;
    setCurve(0.0, {2, 2, 9, 9});
    fillColumnGradient(bitmap, draw, 0, 0, full());
    const auto grey = [&](int x) {
        std::vector<int> out;
        for (const int y : changedRows(x)) {
            EXPECT_EQ(at(x, y)[3], 255);
            out.push_back(at(x, y)[0]);
        }
        return out;
    };
    EXPECT_EQ(changedRows(0), range(3, 5));  // point above the split: below the curve down to it
    EXPECT_EQ(grey(0), (std::vector<int>{153, 204, 255}));
    EXPECT_EQ(changedRows(1), std::vector<int>{});  // curve rows 2..5 reach the split
    EXPECT_EQ(changedRows(2), range(5, 6));         // point below: from the split down to the curve's top (6)
    EXPECT_EQ(changedRows(3), range(5, 9));
    EXPECT_EQ(grey(3), (std::vector<int>{255, 204, 153, 102, 51}));
}

TEST_F(HairlineTest, SoftTopFadesTheCurveRows) {
    struct Case {
        const char* name;
        bool weights;
        double split;                          // fraction of the view height 10
        std::vector<int> rows;                 // the rows that change
        std::vector<std::pair<int, int>> red;  // (row, red)
    };
    const Case cases[] = {
        // Point (row 4) above the split: rows 3..4 fade up from 0, the fill starts at 5.
        {"above", false, 1.0, range(4, 9), {{3, 0}, {4, 100}, {5, 200}}},
        // Point below the split (row 0): rows 4..5 fade down from full, the fill starts at 6.
        {"below", false, 0.0, range(4, 9), {{4, 200}, {5, 100}, {6, 200}}},
        // Weight table of 0.5 x 32768: the fade scales the row weight; the
        // fill runs down to the split row (the bitmap's bottom) ...
        {"weights above", true, 1.0, range(4, 9), {{3, 0}, {4, 50}, {5, 100}, {9, 100}}},
        // ... or from the split row (0) to the fade.
        {"weights below", true, 0.0, range(0, 5), {{0, 100}, {3, 100}, {4, 100}, {5, 50}, {6, 0}}},
    };
    for (const Case& c : cases) {
        make(1, 10, {0, 0, 0, 0});
        useColor(200, 100, 40);
        draw.softTop = true;
        draw.viewHeight = 10.0;
        draw.gradientSplit = c.split;
        draw.gradientWeights = c.weights;
        draw.gradientEdge = draw.gradientCenter = c.weights ? 0.5 : 1.0;
        setCurve(0.0, {4.0, 4.0});
        fillColumnGradient(bitmap, draw, 0, 0, full());
        EXPECT_EQ(changedRows(0), c.rows) << c.name;
        for (const auto& [y, red] : c.red) EXPECT_EQ(at(0, y)[0], red) << c.name << " row " << y;
    }
}

TEST_F(HairlineTest, TwoCurveFillStaysBetweenTheCurves) {
    for (const bool swapped : {false, true}) {
        make(3, 12, {0, 0, 0, 0});
        useColor(200, 100, 40);
        draw.viewHeight = 12.0;
        draw.gradientEdge = draw.gradientCenter = 1.0;
        setCurve(0.0, swapped ? std::vector<double>{8, 8, 8} : std::vector<double>{3, 3, 3});
        setCurve2(0.0, swapped ? std::vector<double>{3, 3, 3} : std::vector<double>{8, 8, 8});
        fillColumnGradient(bitmap, draw, 0, 0, full());
        for (int x = 0; x < 3; ++x) EXPECT_EQ(changedRows(x), range(4, 8)) << "swapped " << swapped;
        EXPECT_EQ(at(1, 6), (HairPixel{200, 100, 40, 255}));
    }
}

TEST_F(HairlineTest, TwoCurveWeightsRunFromCentreToEdge) {
    struct Case {
        bool secondIsUpper;
        std::vector<int> grey;  // rows 4..8
    };
    // Opacity 0.8 (O = 26214), edge 0.5, centre 1. First curve upper: centre
    // at the top to edge at the bottom. The weights step in integers toward
    // the weight of the row after the range.
    const Case cases[] = {{false, {204, 172, 140, 108, 76}}, {true, {102, 134, 166, 198, 229}}};
    for (const Case& c : cases) {
        make(1, 12, {0, 0, 0, 255});
        draw.gradientWeights = true;
        draw.opacity = 0.8;
        draw.gradientEdge = 0.5;
        draw.gradientCenter = 1.0;
        draw.viewHeight = 12.0;
        setCurve(0.0, c.secondIsUpper ? std::vector<double>{8, 8} : std::vector<double>{3, 3});
        setCurve2(0.0, c.secondIsUpper ? std::vector<double>{3, 3} : std::vector<double>{8, 8});
        fillColumnGradient(bitmap, draw, 0, 0, full());
        std::vector<int> grey;
        for (int y = 4; y <= 8; ++y) grey.push_back(at(0, y)[0]);
        EXPECT_EQ(grey, c.grey) << "second upper " << c.secondIsUpper;
        for (const int y : {0, 1, 2, 3, 9, 10, 11}) EXPECT_EQ(at(0, y), original(0, y)) << y;
    }
}

TEST_F(HairlineTest, GradientTableLivesInScratch) {
    make(2, 40, {0, 0, 0, 0});
    draw.viewHeight = 40.0;
    draw.gradientEdge = draw.gradientCenter = 1.0;
    setCurve(0.0, {1.0, 1.0});
    fillColumnGradient(bitmap, draw, 0, 0, full());
    EXPECT_GE(bitmap.scratch.count(), 40);
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(bitmap.scratch.data() + 10);
    EXPECT_EQ((HairPixel{entry[0], entry[1], entry[2], entry[3]}), (HairPixel{255, 255, 255, 255}));
}

}  // namespace
