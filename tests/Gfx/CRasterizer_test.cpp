#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CCoverageBuffer.h"
#include "Other/CHairline.h"
#include "Other/CLinearBitmap.h"
#include "Other/CPathDraw.h"
#include "Other/CRasterizer.h"

using namespace qel;

namespace {

constexpr int32_t kMargin = CCoverageBuffer::kMargin;

void fill(CLinearBitmap& bitmap, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    for (int32_t i = 0; i < bitmap.width * bitmap.height; ++i) {
        uint8_t* p = bitmap.pixels + i * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
}

const uint8_t* pixel(const CLinearBitmap& bitmap, int32_t x, int32_t y) {
    return bitmap.pixels + y * bitmap.stride + x * 4;
}

std::vector<uint8_t> snapshot(const CLinearBitmap& bitmap) {
    return std::vector<uint8_t>(bitmap.pixels, bitmap.pixels + bitmap.stride * bitmap.height);
}

// A buffer for a width x height bitmap with every row empty and the coverage
// bytes filled with garbage, so that a byte the stamping forgets shows.
void emptyBuffer(CCoverageBuffer& buf, int32_t width, int32_t height) {
    buf.resize(width, height);
    std::memset(buf.buffer, 0xEE, static_cast<size_t>(buf.rowStride) * (height + 2 * kMargin));
    for (int32_t j = 0; j < buf.rowCount(); ++j) CCoverageBuffer::setRowStart(buf.row(j), -1);
}

bool allRowsEmpty(const CCoverageBuffer& buf) {
    for (int32_t j = 0; j < buf.rowCount(); ++j)
        if (CCoverageBuffer::rowStart(buf.row(j)) != -1) return false;
    return true;
}

// The run of coverage row j as bytes, empty when the row has none.
std::vector<int> run(const CCoverageBuffer& buf, int32_t j) {
    const int32_t start = CCoverageBuffer::rowStart(buf.row(j));
    if (start < 0) return {};
    const int32_t end = CCoverageBuffer::rowEnd(buf.row(j));
    return std::vector<int>(buf.bytes(j) + start, buf.bytes(j) + end);
}

CPathDraw brushLine(const std::vector<CPathPoint>& points, const CBrush* brush, const CColorRamp* ramp) {
    CPathDraw draw;
    draw.points = points.data();
    draw.count = static_cast<int32_t>(points.size());
    draw.brush = brush;
    draw.ramp = ramp;
    draw.colorIndex = 255;
    draw.opacity = 1.0;
    return draw;
}

CBitmapRect whole(const CLinearBitmap& bitmap) { return CBitmapRect{0, 0, bitmap.width, bitmap.height}; }

}  // namespace

TEST(RasterClipSegment, CohenSutherlandCases) {
    const CClipBox box{0.0, 0.0, 10.0, 10.0};
    struct Case {
        const char* name;
        double in[4];
        bool outside;
        double out[4];
    };
    const Case cases[] = {
        {"inside", {1, 2, 8, 9}, false, {1, 2, 8, 9}},
        {"on the boundary", {0, 0, 10, 10}, false, {0, 0, 10, 10}},
        {"both left", {-5, 1, -1, 9}, true, {}},
        {"both below", {1, 11, 9, 20}, true, {}},
        {"enters from the left", {-5, 5, 5, 5}, false, {0, 5, 5, 5}},
        {"leaves on the right", {5, 5, 15, 10}, false, {5, 5, 10, 7.5}},
        {"crosses top and bottom", {3, -5, 3, 15}, false, {3, 0, 3, 10}},
        {"through two corners", {-5, -5, 15, 15}, false, {0, 0, 10, 10}},
        // Outside left and above; the left edge brings it inside at once.
        {"corner region, left edge first", {-2, -1, 4, 5}, false, {0, 1, 4, 5}},
        // The left edge leaves it above, the top edge then brings it in.
        {"corner region, two steps", {-1, -4, 5, 2}, false, {3, 0, 5, 2}},
        // No shared bit at first, but after the left edge both ends are below.
        {"misses the corner", {-5, 8, 3, 20}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x0 = c.in[0], y0 = c.in[1], x1 = c.in[2], y1 = c.in[3];
        ASSERT_EQ(CRasterizer::clipSegment(box, x0, y0, x1, y1), c.outside);
        if (c.outside) continue;
        EXPECT_DOUBLE_EQ(x0, c.out[0]);
        EXPECT_DOUBLE_EQ(y0, c.out[1]);
        EXPECT_DOUBLE_EQ(x1, c.out[2]);
        EXPECT_DOUBLE_EQ(y1, c.out[3]);
    }
}

// A hand-made brush of size 4: every stamp row reads 10 200 60 5, so maxima
// and copies can be told apart. Without sub-positions its image is one stamp,
// too small for rows of 16 bytes to be read from it (the byte-wise merge);
// with 2 sub-position bits (the parameter) every stamp of the 16 x 16 image
// is the same one and rows of 16 bytes can be read (the 16-lane merge).
class RasterStamp : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        emptyBuffer(buf, 40, 4);
        const int32_t bits = GetParam() ? 2 : 0;
        const int32_t pitch = 4 << bits;
        stamp.resize(static_cast<size_t>(pitch) * pitch);
        for (size_t i = 0; i < stamp.size(); ++i) stamp[i] = kRow[i % 4];
        buf.stamps = stamp.data();
        buf.stampSize = 4;
        buf.stampPitch = pitch;
        buf.subpixelBits = bits;
        buf.subpixelMask = (1 << bits) - 1;
        buf.fractionShift = 20 - bits;
    }
    // A stamp at column x, row 2; lastStamp picks the image's last stamp
    // (the last sub-position on both axes), too near the image's end for the
    // 16-lane merge.
    void stampAt(int32_t x, bool lastStamp = false) {
        const int64_t sub = lastStamp ? int64_t{buf.subpixelMask} << buf.fractionShift : 0;
        CRasterizer::stampBrush(buf, (int64_t{x} << 20) + sub, (int64_t{2} << 20) + sub, 0, 0, 1);
    }

    static constexpr uint8_t kRow[4] = {10, 200, 60, 5};
    CCoverageBuffer buf;
    std::vector<uint8_t> stamp;
};

TEST_P(RasterStamp, RowCasesKeepOneRunOfMaxima) {
    struct Case {
        const char* name;
        std::vector<int32_t> xs;
        int32_t start;
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"empty row copies", {10}, 10, {10, 200, 60, 5}},
        {"inside the run", {10, 10}, 10, {10, 200, 60, 5}},
        {"over the end", {10, 12}, 10, {10, 200, 60, 200, 60, 5}},
        {"past the end", {10, 16}, 10, {10, 200, 60, 5, 0, 0, 10, 200, 60, 5}},
        {"left of the start", {16, 10}, 10, {10, 200, 60, 5, 0, 0, 10, 200, 60, 5}},
        {"over the start", {12, 10}, 10, {10, 200, 60, 200, 60, 5}},
        {"touching the end", {10, 14}, 10, {10, 200, 60, 5, 10, 200, 60, 5}},
        {"gap then fill", {10, 20, 15}, 10, {10, 200, 60, 5, 0, 10, 200, 60, 5, 0, 10, 200, 60, 5}},
        {"far past the end", {10, 34}, 10, {10, 200, 60, 5, 0, 0, 0, 0, 0, 0, 0,  0,   0,  0,
                                            0,  0,   0,  0, 0, 0, 0, 0, 0, 0, 10, 200, 60, 5}},
        // Within 32 bytes of the row's end only the byte-wise merge fits.
        {"at the row's end", {56, 60, 62}, 56, {10, 200, 60, 5, 10, 200, 60, 200, 60, 5}},
        {"either side of the last 32 bytes", {40, 41}, 40, {10, 200, 200, 60, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBuffer(buf, 40, 4);
        for (int32_t x : c.xs) stampAt(x);
        for (int32_t j = 2; j < 6; ++j) {
            EXPECT_EQ(CCoverageBuffer::rowStart(buf.row(j)), c.start);
            EXPECT_EQ(run(buf, j), c.bytes);
        }
        EXPECT_EQ(CCoverageBuffer::rowStart(buf.row(1)), -1);
        EXPECT_EQ(CCoverageBuffer::rowStart(buf.row(6)), -1);
    }
}

TEST_P(RasterStamp, MergesAfterTheByteWiseMerge) {
    // The byte-wise merge leaves the bytes past the run as they were: the
    // stamp over the end clears them before it merges.
    stampAt(10, true);
    stampAt(12);
    for (int32_t j = 2; j < 6; ++j) EXPECT_EQ(run(buf, j), (std::vector<int>{10, 200, 60, 200, 60, 5}));
}

TEST_P(RasterStamp, StepsInFixedPoint) {
    // Three stamps 2.5 pixels apart: the integer positions are 10, 12 and 15.
    CRasterizer::stampBrush(buf, int64_t{10} << 20, int64_t{2} << 20, int64_t{5} << 19, 0, 3);
    EXPECT_EQ(run(buf, 2), (std::vector<int>{10, 200, 60, 200, 60, 10, 200, 60, 5}));
}

TEST_P(RasterStamp, StampsMissingTheBandAreSteppedOver) {
    // Four-row stamps at rows 0, 3, 6 and 9; the band [5, 7) meets the middle two.
    emptyBuffer(buf, 40, 20);
    CRasterizer::stampBrush(buf, int64_t{10} << 20, 0, 0, int64_t{3} << 20, 4, 5, 7);
    for (int32_t j = 0; j < buf.rowCount(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(run(buf, j), j >= 3 && j <= 9 ? (std::vector<int>{10, 200, 60, 5}) : std::vector<int>{});
    }
}

INSTANTIATE_TEST_SUITE_P(StampImages, RasterStamp, ::testing::Bool());

TEST(RasterPolyline, StampCounts) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(64, 64, true), nullptr);
    CCoverageBuffer* buf = CRasterizer::coverageFor(bitmap);
    ASSERT_NE(buf, nullptr);
    CBrush pen15;
    pen15.render(4, 1.5);

    struct Case {
        const char* name;
        std::vector<CPathPoint> points;
        int32_t stamps;
    };
    const Case cases[] = {
        {"one point", {{10, 10}}, 0},
        // floor(10 x 3.7 / 1.5) = 24, and the closing stamp.
        {"length 10", {{10, 10}, {20, 10}}, 25},
        {"length 10 diagonal", {{10, 10}, {16, 18}}, 25},
        {"two segments", {{10, 10}, {20, 10}, {20, 20}}, 49},
        // A first segment wholly outside is skipped. The next one is clipped
        // to the box edge 64 - 3 + 32 (buffer x; the points move by 15.75):
        // floor((93 - 35.75) x 3.7 / 1.5) = 141 stamps.
        {"first segment outside", {{500, 10}, {600, 10}, {20, 10}, {30, 10}}, 141 + 24 + 1},
        // A last segment wholly outside ends the path without a closing
        // stamp; the middle one is clipped as above.
        {"last segment outside", {{10, 10}, {20, 10}, {500, 10}, {600, 10}}, 24 + 141},
        {"wholly outside", {{500, 10}, {600, 10}}, 0},
        {"not finite", {{10, 10}, {NAN, 10}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            CRasterizer::rasterPolyline(*buf, c.points.data(), static_cast<int32_t>(c.points.size()), pen15, 0, 0),
            c.stamps);
        if (c.stamps == 0) {
            EXPECT_TRUE(allRowsEmpty(*buf));
        }
    }
}

TEST(RasterPolyline, ZeroLengthStampsTwiceInOnePlace) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(32, 32, true), nullptr);
    CCoverageBuffer* buf = CRasterizer::coverageFor(bitmap);
    ASSERT_NE(buf, nullptr);
    const CBrush* pen = CBrush::getCache(2.0);  // size 3, centre 0.5
    ASSERT_EQ(pen->getSize(), 3);

    // Stamp corner at (5.25 + 16 - 0.5, 7.5 + 16 - 0.5) = (20.75, 23): sub-position (12, 0).
    const CPathPoint points[2] = {{5.25, 7.5}, {5.25, 7.5}};
    EXPECT_EQ(CRasterizer::rasterPolyline(*buf, points, 2, *pen, 0, 0), 2);

    const int32_t side = pen->getSize() << pen->getSubpixelBits();
    for (int32_t j = 0; j < buf->rowCount(); ++j) {
        SCOPED_TRACE(j);
        if (j < 23 || j > 25) {
            EXPECT_TRUE(run(*buf, j).empty());
            continue;
        }
        ASSERT_EQ(CCoverageBuffer::rowStart(buf->row(j)), 20);
        const uint8_t* src = pen->getStamps() + (j - 23) * side + 12 * 3;
        EXPECT_EQ(run(*buf, j), std::vector<int>(src, src + 3));
    }

    // The next path starts from empty rows.
    const CPathPoint other[2] = {{20, 20}, {20, 20}};
    EXPECT_EQ(CRasterizer::rasterPolyline(*buf, other, 2, *pen, 0, 0), 2);
    EXPECT_TRUE(run(*buf, 24).empty());
}

TEST(RasterBlend, CoverageWeights) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(8, 2, true), nullptr);
    CColorRamp ramp;
    CColor::buildRamp(ramp, 255, 255, 255);

    struct Case {
        int coverage;
        double opacity;
        double rampOpacity;
        int expected;  // every byte of a zero pixel moving toward white
    };
    const Case cases[] = {
        {2, 1.0, 1.0, 0},      // too faint: untouched
        {3, 1.0, 1.0, 3},      // (255 x 384 + 16384) >> 15
        {255, 1.0, 1.0, 254},  // full coverage still blends: weight 32640
        {255, 0.5, 1.0, 127},  // o = 64: (255 x 16320 + 16384) >> 15
        {255, 1.0, 0.5, 127},  // the ramp's opacity counts too
        {255, 2.0, 1.0, 254},  // o limited to 128
        {255, 0.003, 1.0, 0},  // o rounds to 0
        {100, 0.25, 1.0, 25},  // o = 32: (255 x 3200 + 16384) >> 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.coverage << " at " << c.opacity << " x " << c.rampOpacity);
        fill(bitmap, 0, 0, 0, 0);
        CCoverageBuffer* buf = CRasterizer::coverageFor(bitmap);
        ASSERT_NE(buf, nullptr);
        emptyBuffer(*buf, 8, 2);
        // Row 1, bitmap columns 2 and 3.
        uint8_t* row = buf->row(1 + kMargin);
        CCoverageBuffer::setRowStart(row, 2 + kMargin);
        CCoverageBuffer::setRowEnd(row, 4 + kMargin);
        buf->bytes(1 + kMargin)[2 + kMargin] = static_cast<uint8_t>(c.coverage);
        buf->bytes(1 + kMargin)[3 + kMargin] = static_cast<uint8_t>(c.coverage);
        ramp.opacity = c.rampOpacity;

        // The clip ends before column 3.
        CRasterizer::blendCoverageRows(*buf, bitmap, CBitmapRect{0, 0, 3, 2}, &ramp, 255, c.opacity);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(pixel(bitmap, 2, 1)[i], c.expected);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(pixel(bitmap, 3, 1)[i], 0);
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(bitmap, x, 1)[0], x == 2 ? c.expected : 0);
    }
}

TEST(RasterBlend, ColourOfTheRamp) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(4, 4, true), nullptr);
    fill(bitmap, 0, 0, 0, 0);
    CColorRamp ramp;
    CColor::buildRamp(ramp, 200, 100, 50);
    CCoverageBuffer* buf = CRasterizer::coverageFor(bitmap);
    ASSERT_NE(buf, nullptr);

    struct Case {
        int32_t index;
        uint8_t expected[4];
    };
    const Case cases[] = {{255, {199, 100, 50, 254}}, {300, {254, 254, 254, 254}}, {-1, {254, 254, 254, 254}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        fill(bitmap, 0, 0, 0, 0);
        emptyBuffer(*buf, 4, 4);
        uint8_t* row = buf->row(kMargin);
        CCoverageBuffer::setRowStart(row, kMargin);
        CCoverageBuffer::setRowEnd(row, kMargin + 1);
        buf->bytes(kMargin)[kMargin] = 255;
        CRasterizer::blendCoverageRows(*buf, bitmap, whole(bitmap), &ramp, c.index, 1.0);
        EXPECT_EQ(std::vector<int>(pixel(bitmap, 0, 0), pixel(bitmap, 0, 0) + 4),
                  std::vector<int>(c.expected, c.expected + 4));
    }
}

TEST(RasterDraw, PathOutsideTheBitmapChangesNothing) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(32, 24, true), nullptr);
    fill(bitmap, 1, 2, 3, 4);
    const std::vector<uint8_t> before = snapshot(bitmap);
    CBrush pen;
    pen.render(4, 3.0);

    const std::vector<std::vector<CPathPoint>> paths = {
        {{100, 5}, {140, 20}},           // far right
        {{34.5, -10}, {35.5, 40}},       // right, in the buffer's margin
        {{-4, 5}, {-4, 20}, {-4.5, 6}},  // left, in the margin
        {{5, 5}},                        // one point
    };
    for (const auto& points : paths) {
        const CPathDraw draw = brushLine(points, &pen, nullptr);
        CRasterizer::drawPolyline(bitmap, draw, 0, 0, whole(bitmap));
        EXPECT_EQ(snapshot(bitmap), before);
    }
    // No brush: nothing.
    const std::vector<CPathPoint> inside = {{2, 2}, {20, 20}};
    CRasterizer::drawPolyline(bitmap, brushLine(inside, nullptr, nullptr), 0, 0, whole(bitmap));
    EXPECT_EQ(snapshot(bitmap), before);
    // Clipped away: nothing.
    CRasterizer::drawPolyline(bitmap, brushLine(inside, &pen, nullptr), 0, 0, CBitmapRect{25, 0, 7, 24});
    EXPECT_EQ(snapshot(bitmap), before);
}

TEST(RasterDraw, DiagonalIsSymmetricAndUnbroken) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(40, 40, true), nullptr);
    fill(bitmap, 0, 0, 0, 255);
    const CBrush* pen = CBrush::getCache(2.0);
    const std::vector<CPathPoint> points = {{5.5, 5.5}, {30.5, 30.5}};
    // Offsets move the path; the clip is the whole bitmap.
    std::vector<CPathPoint> moved = points;
    for (CPathPoint& p : moved) {
        p.x -= 3;
        p.y += 2;
    }
    CRasterizer::drawPolyline(bitmap, brushLine(moved, pen, nullptr), 3, -2, whole(bitmap));

    for (int32_t y = 0; y < 40; ++y) {
        SCOPED_TRACE(y);
        for (int32_t x = 0; x < 40; ++x) {
            const int a = pixel(bitmap, x, y)[0];
            const int b = pixel(bitmap, y, x)[0];
            // The stamps sample rows at 40 lines but columns exactly, so a
            // transposed pixel may differ by a level or two.
            EXPECT_LE(std::abs(a - b), 2) << "at " << x;
            if (std::abs(x - y) >= 3) {
                EXPECT_EQ(a, 0) << "at " << x;
            }
        }
        // Along the line every row has its centre pixel lit and one lit run.
        if (y >= 6 && y <= 30) {
            EXPECT_GE(pixel(bitmap, y, y)[0], 200);
            int32_t runs = 0;
            for (int32_t x = 0; x < 40; ++x)
                if (pixel(bitmap, x, y)[0] > 0 && (x == 0 || pixel(bitmap, x - 1, y)[0] == 0)) ++runs;
            EXPECT_EQ(runs, 1);
        }
    }
    // Colour bytes only ever approach white; alpha was 255 and stays.
    for (int32_t i = 0; i < 40 * 40; ++i) EXPECT_EQ(bitmap.pixels[i * 4 + 3], 255);
}

TEST(RasterDraw, ColumnPolylineDropsPointsByIndex) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(200, 60, true), nullptr);
    CBrush pen;
    pen.render(4, 3.0);  // size 4, centre 1
    ASSERT_EQ(pen.getSize(), 4);

    // Columns 96 to 124 (clip 100..119 widened by the stamp size) lie on row
    // 30; all others on row 5, which must stay untouched if they are dropped.
    std::vector<CPathPoint> points(200);
    for (int32_t i = 0; i < 200; ++i) points[i] = CPathPoint{-1000.0, i >= 96 && i <= 124 ? 30.0 : 5.0};
    points[0].x = 0.0;  // only the first point's x counts
    CPathDraw draw = brushLine(points, &pen, nullptr);
    CRasterizer::drawColumnPolyline(bitmap, draw, 0, 0, CBitmapRect{100, 0, 20, 60});

    const CCoverageBuffer* buf = bitmap.rasterizer;
    ASSERT_NE(buf, nullptr);
    for (int32_t j = 0; j < 20 + kMargin; ++j) EXPECT_TRUE(run(*buf, j).empty()) << j;
    // Stamp corners from 96 + 16 - 1 to 124 + 16 - 1.
    EXPECT_EQ(CCoverageBuffer::rowStart(buf->row(30 + kMargin)), 96 + kMargin - 1);
    EXPECT_EQ(CCoverageBuffer::rowEnd(buf->row(30 + kMargin)), 124 + kMargin - 1 + 4);
    EXPECT_GT(pixel(bitmap, 110, 30)[0], 200);
    EXPECT_EQ(pixel(bitmap, 95, 30)[0], 0);  // outside the clip

    // An offset of 10 moves the limits to columns 86 and 114 of the curve.
    for (int32_t i = 0; i < 200; ++i) points[i].y = i >= 86 && i <= 114 ? 30.0 : 5.0;
    CRasterizer::drawColumnPolyline(bitmap, draw, 10, 0, CBitmapRect{100, 0, 20, 60});
    EXPECT_TRUE(run(*buf, 5 + kMargin).empty());
    EXPECT_EQ(CCoverageBuffer::rowStart(buf->row(30 + kMargin)), 96 + kMargin - 1);
}

// A curve jumping up and down, drawn through clips of a few rows each, gives
// inside each clip the pixels of one draw through the whole bitmap and leaves
// every other pixel alone.
TEST(RasterDraw, ColumnPolylineThroughABandOfRowsDrawsWhatAWholeDrawDraws) {
    CLinearBitmap whole, part;
    ASSERT_EQ(whole.create(120, 80, true), nullptr);
    ASSERT_EQ(part.create(120, 80, true), nullptr);
    CBrush pen;
    pen.render(4, 3.0);
    std::vector<CPathPoint> points(120);
    for (int32_t i = 0; i < 120; ++i) points[i] = CPathPoint{0.0, i % 7 < 3 ? 70.0 - i * 0.4 : 4.0 + (i % 5) * 3.3};
    const CPathDraw draw = brushLine(points, &pen, nullptr);
    const auto paint = [](CLinearBitmap& b) {
        for (int32_t y = 0; y < b.height; ++y)
            for (int32_t x = 0; x < b.width; ++x)
                std::memset(b.pixels + y * b.stride + x * 4, static_cast<uint8_t>(x * 3 + y * 5), 4);
    };
    paint(whole);
    CRasterizer::drawColumnPolyline(whole, draw, 2, 1, CBitmapRect{0, 0, 120, 80});

    const CBitmapRect clips[] = {{0, 3, 120, 4}, {10, 20, 40, 5}, {30, 45, 60, 1}, {0, 66, 120, 14}, {5, 72, 50, 1}};
    for (const CBitmapRect& c : clips) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.width) + " " +
                     std::to_string(c.height));
        paint(part);
        const std::vector<uint8_t> before = snapshot(part);
        CRasterizer::drawColumnPolyline(part, draw, 2, 1, c);
        int32_t changed = 0;
        for (int32_t y = 0; y < 80; ++y)
            for (int32_t x = 0; x < 120; ++x) {
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const uint8_t* expected = inside ? pixel(whole, x, y) : before.data() + y * part.stride + x * 4;
                ASSERT_EQ(std::memcmp(pixel(part, x, y), expected, 4), 0) << x << " " << y;
                changed += inside && std::memcmp(pixel(part, x, y), before.data() + y * part.stride + x * 4, 4) != 0;
            }
        EXPECT_GT(changed, 0) << "the curve crosses every clip";
    }
}

TEST(RasterDraw, ColumnPolylineOutsideDrawsNothing) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(200, 40, true), nullptr);
    fill(bitmap, 9, 9, 9, 9);
    const std::vector<uint8_t> before = snapshot(bitmap);
    CBrush pen;
    pen.render(4, 3.0);
    const CBitmapRect clip{100, 0, 20, 40};

    struct Case {
        const char* name;
        double firstX;
        int32_t count;
    };
    const Case cases[] = {
        {"ends left of the clip", 0.0, 90},
        {"one point left in reach", 0.0, 97},  // only column 96 is kept
        {"starts right of the clip", 125.0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CPathPoint> points(static_cast<size_t>(c.count), CPathPoint{0.0, 20.0});
        points[0].x = c.firstX;
        CRasterizer::drawColumnPolyline(bitmap, brushLine(points, &pen, nullptr), 0, 0, clip);
        EXPECT_EQ(snapshot(bitmap), before);
    }
}

TEST(RasterDraw, CoverageBufferFollowsTheBitmapSize) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.create(20, 10, true), nullptr);
    EXPECT_EQ(bitmap.rasterizer, nullptr);
    CBrush pen;
    pen.render(4, 2.0);
    const std::vector<CPathPoint> points = {{2, 2}, {18, 8}};
    CRasterizer::drawPolyline(bitmap, brushLine(points, &pen, nullptr), 0, 0, whole(bitmap));
    ASSERT_NE(bitmap.rasterizer, nullptr);
    const CCoverageBuffer* first = bitmap.rasterizer;
    EXPECT_EQ(first->width, 20);
    EXPECT_EQ(first->height, 10);
    EXPECT_EQ(first->rowStride, 60);
    EXPECT_EQ(first->rowCount(), 42);

    ASSERT_EQ(bitmap.create(30, 12, true), nullptr);
    CRasterizer::drawPolyline(bitmap, brushLine(points, &pen, nullptr), 0, 0, whole(bitmap));
    EXPECT_EQ(bitmap.rasterizer->width, 30);
    EXPECT_EQ(bitmap.rasterizer->height, 12);
    EXPECT_EQ(bitmap.rasterizer->rowStride, 70);
    EXPECT_GT(pixel(bitmap, 10, 5)[0], 0);
}

TEST(RasterSelect, RoutineOfTheFlags) {
    CBrush pen;
    pen.render(4, 2.0);
    const CPathPoint points[3] = {{0, 0}, {1, 1}, {2, 2}};
    struct Case {
        bool first, columns, gradient;
        int32_t count;
        bool brush;
        PathDrawFunction expected;
    };
    const Case cases[] = {
        {false, false, false, 3, true, &CRasterizer::drawPolyline},
        {false, true, true, 3, true, &CRasterizer::drawColumnPolyline},
        {false, false, false, 3, false, nullptr},
        {false, false, false, 1, true, nullptr},
        {true, false, true, 3, false, &drawHairline},
        {true, true, false, 2, false, &drawColumnHairline},
        {true, true, true, 2, true, &fillColumnGradient},
        {true, true, true, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << c.columns << c.gradient << " " << c.count << c.brush);
        CPathDraw draw;
        draw.points = points;
        draw.count = c.count;
        draw.brush = c.brush ? &pen : nullptr;
        draw.routine = &CRasterizer::drawPolyline;  // replaced in every case
        EXPECT_EQ(CRasterizer::selectPathRoutine(c.first, c.columns, c.gradient, draw), c.expected);
        EXPECT_EQ(draw.routine, c.expected);
    }
}
