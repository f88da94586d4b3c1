// A small antialiased painter for the generated image sets: shapes are signed
// distance functions, filled with a colour or gradient onto a float RGBA
// canvas (premultiplied), which blurs for soft shadows and converts to the
// 32-bit rows that image layers take.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qel {

struct SRgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

// Straight-alpha grey.
inline SRgba grey(float level, float alpha = 1.0f) { return SRgba{level, level, level, alpha}; }

struct SPoint {
    double x = 0;
    double y = 0;
};

// Signed distance of a point to the shape's outline, negative inside; in the
// units of the shape's coordinates.
using CShape = std::function<double(double x, double y)>;
// Straight-alpha colour at a point.
using CPaint = std::function<SRgba(double x, double y)>;

CShape rect(double x0, double y0, double x1, double y1);
CShape roundRect(double x0, double y0, double x1, double y1, double radius);
CShape circle(double cx, double cy, double radius);
// Band of `width` centred on the circle.
CShape ring(double cx, double cy, double radius, double width);
// Segment with round caps, `width` across.
CShape line(double x0, double y0, double x1, double y1, double width);
CShape polyline(const std::vector<SPoint>& points, double width);
// Closed polygon, either winding; self-intersections fill even-odd.
CShape polygon(const std::vector<SPoint>& points);
// Arc of a circle from angle a0 to a1 (degrees, clockwise from 12 o'clock), `width` across.
CShape arc(double cx, double cy, double radius, double a0, double a1, double width);
// The outline of a shape as a band of `width`.
CShape stroke(CShape shape, double width);
CShape unite(CShape a, CShape b);
CShape intersect(CShape a, CShape b);
CShape subtract(CShape a, CShape b);
CShape translate(CShape shape, double dx, double dy);
// Turned by `degrees` clockwise about (cx, cy).
CShape rotate(CShape shape, double cx, double cy, double degrees);

CPaint solid(SRgba color);
// c0 at (x0, y0), c1 at (x1, y1), constant beyond.
CPaint linearGradient(double x0, double y0, SRgba c0, double x1, double y1, SRgba c1);
// c0 at the centre, c1 at `radius` and beyond.
CPaint radialGradient(double cx, double cy, double radius, SRgba c0, SRgba c1);

// Coverage of a pixel whose centre lies `distance` pixels from an outline
// (negative inside): a one-pixel ramp.
float coverageAt(double distance);

class CCanvas {
public:
    // `scale` canvas pixels per shape unit.
    CCanvas(int32_t width, int32_t height, double scale = 1.0);

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    double scale() const { return m_scale; }

    // Source-over the shape in the paint, its coverage times `opacity`.
    void fill(const CShape& shape, const CPaint& paint, float opacity = 1.0f);
    void fill(const CShape& shape, SRgba color, float opacity = 1.0f) { fill(shape, solid(color), opacity); }
    // Removes the shape from what is drawn.
    void erase(const CShape& shape);
    // The shape blurred by `radius` shape units, moved by (dx, dy), under what is drawn.
    void shadow(const CShape& shape, double radius, double dx, double dy, SRgba color);
    // Three box passes of about `radius` canvas pixels each way.
    void blur(double radius);

    // Straight-alpha colour of a pixel; zero outside.
    SRgba pixel(int32_t x, int32_t y) const;
    // The region (clipped to the canvas) as a new canvas of the same scale.
    CCanvas crop(int32_t x, int32_t y, int32_t w, int32_t h) const;
    // 32-bit rows as layer data takes them: alpha in byte 3; byte 0 the level
    // (grey) for 2-byte layers; blue, green, red, alpha for 4-byte layers.
    std::vector<uint8_t> toLayerSource(int32_t bytesPerPixel) const;

private:
    int32_t m_width;
    int32_t m_height;
    double m_scale;
    std::vector<SRgba> m_px;  // premultiplied, rows top first
};

}  // namespace qel
