/*
 * Checks the painter by drawing shapes on small canvases and reading single pixels back, so each
 * expected number can be worked out by hand. Probe rows cover the coverage of single shapes;
 * further tests cover scale, gradients, compositing, erasing, shadows, cropping and the bytes
 * handed on as layer source. Pixel (x, y) is judged at its centre, (x + 0.5, y + 0.5), which is
 * why many shapes are centred on 10.5.
 */
#include "Painter.h"

#include <gtest/gtest.h>

#include <string>

using namespace qel;

namespace {

struct SProbe {
    const char* what;
    CShape shape;
    double x;  // pixel column and row
    double y;
    float coverage;
};

// A 20 x 20 canvas at scale 1; probes at pixel centres.
float coverageOf(const CShape& shape, int32_t x, int32_t y) {
    // A fresh canvas for each probe and an opaque paint make the pixel's alpha equal to the
    // shape's coverage alone.
    CCanvas c(20, 20);
    c.fill(shape, grey(1.0f));
    return c.pixel(x, y).a;
}

}  // namespace

TEST(Painter, PrimitiveCoverageAtProbes) {
    // Half coverage comes from an edge through a pixel's centre: the circle of radius 5 about 10.5
    // ends at 15.5, the middle of column 15. The arc rows fix 0 degrees as pointing up, and the
    // rotate rows fix positive angles as clockwise, since the bar above the pivot ends up right of
    // it.
    const SProbe probes[] = {
        {"rect inside", rect(2, 2, 10, 10), 5, 5, 1.0f},
        {"rect outside", rect(2, 2, 10, 10), 12, 5, 0.0f},
        {"rect half pixel edge", rect(2, 2, 10.5, 10), 10, 5, 0.5f},
        {"round rect corner cut", roundRect(0, 0, 16, 16, 6), 0, 0, 0.0f},
        {"round rect edge middle", roundRect(0, 0, 16, 16, 6), 0, 8, 1.0f},
        {"circle centre", circle(10, 10, 5), 10, 10, 1.0f},
        {"circle on outline", circle(10.5, 10.5, 5), 15, 10, 0.5f},
        {"circle beyond", circle(10, 10, 5), 17, 10, 0.0f},
        {"ring hole", ring(10, 10, 6, 2), 10, 10, 0.0f},
        {"ring band", ring(10.5, 10.5, 6, 2), 16, 10, 1.0f},
        {"line body", line(2, 10.5, 18, 10.5, 3), 10, 10, 1.0f},
        {"line beside", line(2, 10.5, 18, 10.5, 3), 10, 13, 0.0f},
        {"line round cap", line(5, 10.5, 15, 10.5, 4), 3, 10, 1.0f},
        {"triangle inside", polygon({{2, 18}, {18, 18}, {10, 2}}), 10, 14, 1.0f},
        {"triangle beside apex", polygon({{2, 18}, {18, 18}, {10, 2}}), 3, 4, 0.0f},
        {"reversed winding", polygon({{10, 2}, {18, 18}, {2, 18}}), 10, 14, 1.0f},
        {"arc on its path", arc(10.5, 10.5, 6, -90, 90, 2), 10, 4, 1.0f},
        {"arc off its span", arc(10.5, 10.5, 6, -90, 90, 2), 10, 16, 0.0f},
        {"subtract hole", subtract(rect(0, 0, 20, 20), circle(10, 10, 3)), 10, 10, 0.0f},
        {"subtract keeps rest", subtract(rect(0, 0, 20, 20), circle(10, 10, 3)), 2, 2, 1.0f},
        {"rotate quarter turn", rotate(rect(9, 0, 11, 10), 10, 10, 90), 15, 10, 1.0f},
        {"rotate leaves old place", rotate(rect(9, 0, 11, 10), 10, 10, 90), 10, 3, 0.0f},
    };
    for (const SProbe& p : probes)
        EXPECT_NEAR(coverageOf(p.shape, static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)), p.coverage, 0.02f)
            << p.what;
}

TEST(Painter, ScaleMapsShapeUnitsToPixels) {
    // At scale 2 a 5-unit circle covers 10 pixels from the centre.
    CCanvas c(40, 40, 2.0);
    c.fill(circle(10, 10, 5), grey(1.0f));
    EXPECT_FLOAT_EQ(c.pixel(20, 11).a, 1.0f);
    // Column 28 has its centre 8.5 pixels from the middle at 20, inside the 10 pixel radius;
    // column 31 is 11.5 away, outside it.
    EXPECT_FLOAT_EQ(c.pixel(28, 20).a, 1.0f);
    EXPECT_FLOAT_EQ(c.pixel(31, 20).a, 0.0f);
}

TEST(Painter, PaintsAndComposites) {
    CCanvas c(10, 1);
    // The gradient is sampled at pixel centres, so column 0 gives 0.5 / 10 = 0.05 and column 9
    // gives 9.5 / 10 = 0.95, not the end colours.
    c.fill(rect(0, 0, 10, 1), linearGradient(0, 0, grey(0.0f), 10, 0, grey(1.0f)));
    EXPECT_NEAR(c.pixel(0, 0).r, 0.05f, 1e-4f);
    EXPECT_NEAR(c.pixel(9, 0).r, 0.95f, 1e-4f);

    // Half-transparent white over opaque black: grey, opaque.
    CCanvas over(1, 1);
    over.fill(rect(0, 0, 1, 1), grey(0.0f));
    over.fill(rect(0, 0, 1, 1), grey(1.0f, 0.5f));
    EXPECT_NEAR(over.pixel(0, 0).r, 0.5f, 1e-4f);
    EXPECT_NEAR(over.pixel(0, 0).a, 1.0f, 1e-4f);

    CCanvas r(21, 21);
    r.fill(rect(0, 0, 21, 21), radialGradient(10.5, 10.5, 10, grey(1.0f), grey(0.0f)));
    EXPECT_GT(r.pixel(10, 10).r, 0.9f);
    EXPECT_NEAR(r.pixel(0, 10).r, 0.0f, 1e-4f);

    // Erasing takes alpha away, where filling with black would leave the pixel opaque.
    r.erase(circle(10.5, 10.5, 3));
    EXPECT_FLOAT_EQ(r.pixel(10, 10).a, 0.0f);
}

TEST(Painter, ShadowSpreadsUnderTheDrawing) {
    CCanvas c(40, 40);
    c.fill(rect(15, 15, 25, 25), grey(1.0f));
    c.shadow(rect(15, 15, 25, 25), 4, 0, 3, grey(0.0f, 1.0f));
    EXPECT_FLOAT_EQ(c.pixel(20, 20).r, 1.0f);  // the drawing stays on top
    // Row 27 lies 2.5 pixels below the square and row 13 only 1.5 above it, so an unmoved shadow
    // could not be stronger below.
    const float below = c.pixel(20, 27).a, above = c.pixel(20, 13).a;
    EXPECT_GT(below, 0.1f);
    EXPECT_LT(below, 1.0f);
    EXPECT_GT(below, above);  // moved down
    EXPECT_FLOAT_EQ(c.pixel(2, 2).a, 0.0f);
}

TEST(Painter, CropAndLayerSource) {
    CCanvas c(4, 2);
    c.fill(rect(2, 0, 4, 2), SRgba{1.0f, 0.6f, 0.0f, 0.4f});
    // Canvas column 1 becomes the part's column 0, and the asked width of 10 shrinks to the 3
    // columns left.
    const CCanvas part = c.crop(1, 0, 10, 2);  // clipped to the canvas
    ASSERT_EQ(part.width(), 3);
    ASSERT_EQ(part.height(), 2);

    const std::vector<uint8_t> one = part.toLayerSource(1), two = part.toLayerSource(2), four = part.toLayerSource(4);
    ASSERT_EQ(one.size(), 3u * 2 * 4);
    EXPECT_EQ(one[3], 0);        // column 1: empty
    EXPECT_EQ(one[4 + 3], 102);  // alpha in byte 3
    // The level is the plain mean (255 + 153 + 0) / 3 = 136, not scaled by the alpha of 0.4.
    EXPECT_EQ(two[4 + 0], 136);  // level: the grey of the colour
    EXPECT_EQ(two[4 + 3], 102);
    // Blue, green, red, alpha: the order a drawn layer turns into red, green, blue.
    EXPECT_EQ(std::vector<uint8_t>(four.begin() + 4, four.begin() + 8), (std::vector<uint8_t>{0, 153, 255, 102}));
}
