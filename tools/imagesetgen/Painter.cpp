/*
 * Builds shapes and paints as closures and samples them at pixel centres to draw onto a
 * premultiplied float canvas. Combining, moving or turning a shape wraps one distance closure in
 * another, and nothing is rasterised until fill, erase or shadow runs it. fill blends in call
 * order, while shadow goes beneath whatever is already there. toLayerSource comes last: it divides
 * the alpha back out through pixel and rounds to bytes.
 */
#include "Painter.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Projects the point onto the segment and clamps the position t to its ends, which gives lines
// their round caps. A zero-length segment has no direction, so t stays 0 and the result is the
// distance to that point.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

SRgba mix(const SRgba& a, const SRgba& b, double t) {
    const float u = static_cast<float>(std::clamp(t, 0.0, 1.0));
    return SRgba{a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u};
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// One box pass of half-width k along rows (horizontal) or columns.
void boxPass(std::vector<SRgba>& px, int32_t w, int32_t h, int32_t k, bool horizontal) {
    const int32_t n = horizontal ? w : h, lines = horizontal ? h : w;
    // Results are collected here first, because writing them straight back would feed averaged
    // pixels into the sums of their neighbours.
    std::vector<SRgba> line(static_cast<size_t>(n));
    for (int32_t l = 0; l < lines; ++l) {
        auto at = [&](int32_t i) -> SRgba& {
            return horizontal ? px[static_cast<size_t>(l) * w + i] : px[static_cast<size_t>(i) * w + l];
        };
        for (int32_t i = 0; i < n; ++i) {
            SRgba sum;
            for (int32_t j = i - k; j <= i + k; ++j) {
                // Pixels off the edge count as transparent: they add nothing, yet the divisor
                // below stays 2k + 1. With k = 1 the first pixel of an opaque row ends up at 2/3.
                if (j < 0 || j >= n) continue;
                const SRgba& p = at(j);
                sum.r += p.r;
                sum.g += p.g;
                sum.b += p.b;
                sum.a += p.a;
            }
            const float inv = 1.0f / static_cast<float>(2 * k + 1);
            line[static_cast<size_t>(i)] = SRgba{sum.r * inv, sum.g * inv, sum.b * inv, sum.a * inv};
        }
        for (int32_t i = 0; i < n; ++i) at(i) = line[static_cast<size_t>(i)];
    }
}

}  // namespace

CShape rect(double x0, double y0, double x1, double y1) { return roundRect(x0, y0, x1, y1, 0.0); }

CShape roundRect(double x0, double y0, double x1, double y1, double radius) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double hw = std::abs(x1 - x0) / 2, hh = std::abs(y1 - y0) / 2;
    const double r = std::clamp(radius, 0.0, std::min(hw, hh));
    return [=](double x, double y) {
        // qx and qy measure from the inner rectangle of corner centres. For a 10 by 6 box with
        // radius 2, a sharp corner gives qx = qy = 2, so 2.83 - 2 = 0.83 outside; the middle gives
        // -3 and -1, so -1 - 2 = -3, the depth to the nearest side.
        const double qx = std::abs(x - cx) - (hw - r), qy = std::abs(y - cy) - (hh - r);
        const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        return outside + std::min(std::max(qx, qy), 0.0) - r;
    };
}

CShape circle(double cx, double cy, double radius) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - radius; };
}

CShape ring(double cx, double cy, double radius, double width) { return stroke(circle(cx, cy, radius), width); }

CShape line(double x0, double y0, double x1, double y1, double width) {
    return [=](double x, double y) { return segmentDistance(x, y, x0, y0, x1, y1) - width / 2; };
}

CShape polyline(const std::vector<SPoint>& points, double width) {
    return [=](double x, double y) {
        double d = 1e30;
        for (size_t i = 0; i + 1 < points.size(); ++i)
            d = std::min(d, segmentDistance(x, y, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y));
        // A single point draws a dot; an empty list keeps the huge distance and covers nothing.
        if (points.size() == 1) d = std::hypot(x - points[0].x, y - points[0].y);
        return d - width / 2;
    };
}

CShape polygon(const std::vector<SPoint>& points) {
    return [=](double x, double y) {
        if (points.size() < 3) return 1e30;
        double d = 1e30;
        bool inside = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const SPoint& a = points[i];
            const SPoint& b = points[j];
            d = std::min(d, segmentDistance(x, y, a.x, a.y, b.x, b.y));
            // Toggles for each edge crossed by a ray towards +x. The strict test on both ends
            // counts a shared vertex once and skips horizontal edges, so the division never sees a
            // zero height.
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        }
        return inside ? -d : d;
    };
}

CShape arc(double cx, double cy, double radius, double a0, double a1, double width) {
    std::vector<SPoint> points;
    // Chords span at most 4 degrees, so a 90 degree arc gets 23 of them.
    const int32_t steps = std::max(2, static_cast<int32_t>(std::ceil(std::abs(a1 - a0) / 4.0)));
    for (int32_t i = 0; i <= steps; ++i) {
        const double a = (a0 + (a1 - a0) * i / steps) * kPi / 180.0;
        // Sine for x and minus cosine for y put 0 degrees at the top and run clockwise, since y
        // grows downwards.
        points.push_back(SPoint{cx + radius * std::sin(a), cy - radius * std::cos(a)});
    }
    return polyline(points, width);
}

CShape stroke(CShape shape, double width) {
    return [=](double x, double y) { return std::abs(shape(x, y)) - width / 2; };
}

CShape unite(CShape a, CShape b) {
    return [=](double x, double y) { return std::min(a(x, y), b(x, y)); };
}

CShape intersect(CShape a, CShape b) {
    return [=](double x, double y) { return std::max(a(x, y), b(x, y)); };
}

CShape subtract(CShape a, CShape b) {
    return [=](double x, double y) { return std::max(a(x, y), -b(x, y)); };
}

CShape translate(CShape shape, double dx, double dy) {
    return [=](double x, double y) { return shape(x - dx, y - dy); };
}

CShape rotate(CShape shape, double cx, double cy, double degrees) {
    // The sample point is turned back instead of the shape forwards. At 90 degrees a point right
    // of the centre reads the shape above it, so the top appears on the right.
    const double c = std::cos(-degrees * kPi / 180.0), s = std::sin(-degrees * kPi / 180.0);
    return [=](double x, double y) {
        const double dx = x - cx, dy = y - cy;
        return shape(cx + dx * c - dy * s, cy + dx * s + dy * c);
    };
}

CPaint solid(SRgba color) {
    return [=](double, double) { return color; };
}

CPaint linearGradient(double x0, double y0, SRgba c0, double x1, double y1, SRgba c1) {
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    return [=](double x, double y) {
        const double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0.0;
        return mix(c0, c1, t);
    };
}

CPaint radialGradient(double cx, double cy, double radius, SRgba c0, SRgba c1) {
    return [=](double x, double y) { return mix(c0, c1, radius > 0 ? std::hypot(x - cx, y - cy) / radius : 1.0); };
}

float coverageAt(double distance) { return static_cast<float>(std::clamp(0.5 - distance, 0.0, 1.0)); }

// A scale that is not positive becomes 1, since drawing divides by it. m_px is sized from m_width
// and m_height, so they must stay declared before it.
CCanvas::CCanvas(int32_t width, int32_t height, double scale)
    : m_width(std::max(0, width)),
      m_height(std::max(0, height)),
      m_scale(scale > 0 ? scale : 1.0),
      m_px(static_cast<size_t>(m_width) * m_height) {}

void CCanvas::fill(const CShape& shape, const CPaint& paint, float opacity) {
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            // Samples the pixel centre in shape units, then scales the distance back to canvas
            // pixels, so the soft edge is one pixel wide at any scale. At scale 2, pixel 3 samples
            // 1.75.
            const double ux = (x + 0.5) / m_scale, uy = (y + 0.5) / m_scale;
            const float c = coverageAt(shape(ux, uy) * m_scale) * opacity;
            if (c <= 0) continue;
            const SRgba s = paint(ux, uy);
            const float a = std::clamp(s.a, 0.0f, 1.0f) * c;
            SRgba& d = m_px[static_cast<size_t>(y) * m_width + x];
            // The paint is straight alpha, so it is multiplied by a on the way in. Half-covering
            // white over opaque black gives 0.5 grey with alpha still 1.
            d.r = s.r * a + d.r * (1 - a);
            d.g = s.g * a + d.g * (1 - a);
            d.b = s.b * a + d.b * (1 - a);
            d.a = a + d.a * (1 - a);
        }
}

void CCanvas::erase(const CShape& shape) {
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            const float keep = 1.0f - coverageAt(shape((x + 0.5) / m_scale, (y + 0.5) / m_scale) * m_scale);
            SRgba& d = m_px[static_cast<size_t>(y) * m_width + x];
            d = SRgba{d.r * keep, d.g * keep, d.b * keep, d.a * keep};
        }
}

void CCanvas::shadow(const CShape& shape, double radius, double dx, double dy, SRgba color) {
    CCanvas under(m_width, m_height, m_scale);
    under.fill(translate(shape, dx, dy), color);
    under.blur(radius * m_scale);
    for (size_t i = 0; i < m_px.size(); ++i) {
        SRgba& d = m_px[i];
        const SRgba& u = under.m_px[i];
        // The share of the pixel still open; under an opaque pixel the shadow adds nothing.
        const float k = 1 - d.a;
        d = SRgba{d.r + u.r * k, d.g + u.g * k, d.b + u.b * k, d.a + u.a * k};
    }
}

void CCanvas::blur(double radius) {
    // k is at least 1, so even a zero radius softens. A radius of 8 gives k = 4, and three passes
    // spread a pixel up to 12 each way.
    const int32_t k = std::max(1, static_cast<int32_t>(std::lround(radius / 2)));
    for (int32_t pass = 0; pass < 3; ++pass) {
        boxPass(m_px, m_width, m_height, k, true);
        boxPass(m_px, m_width, m_height, k, false);
    }
}

SRgba CCanvas::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return SRgba{};
    const SRgba& p = m_px[static_cast<size_t>(y) * m_width + x];
    if (p.a <= 0) return SRgba{};
    return SRgba{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

CCanvas CCanvas::crop(int32_t x, int32_t y, int32_t w, int32_t h) const {
    // On a canvas 20 wide, x = -3 with w = 10 keeps columns 0 to 6; a region wholly outside gives
    // an empty canvas.
    const int32_t x0 = std::clamp(x, 0, m_width), y0 = std::clamp(y, 0, m_height);
    const int32_t x1 = std::clamp(x + std::max(0, w), x0, m_width), y1 = std::clamp(y + std::max(0, h), y0, m_height);
    CCanvas out(x1 - x0, y1 - y0, m_scale);
    for (int32_t j = y0; j < y1; ++j)
        for (int32_t i = x0; i < x1; ++i)
            out.m_px[static_cast<size_t>(j - y0) * out.m_width + (i - x0)] = m_px[static_cast<size_t>(j) * m_width + i];
    return out;
}

std::vector<uint8_t> CCanvas::toLayerSource(int32_t bytesPerPixel) const {
    std::vector<uint8_t> out(static_cast<size_t>(m_width) * m_height * 4);
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            const SRgba p = pixel(x, y);
            uint8_t* o = out.data() + (static_cast<size_t>(y) * m_width + x) * 4;
            o[3] = toByte(p.a);
            if (bytesPerPixel == 4) {
                // Blue, green, red: a drawn layer turns them into red, green, blue.
                o[0] = toByte(p.b);
                o[1] = toByte(p.g);
                o[2] = toByte(p.r);
            } else if (bytesPerPixel == 2) {
                // Fully transparent pixels get white rather than the black that pixel returns for
                // them; bytes 1 and 2 stay 0.
                o[0] = toByte(p.a > 0 ? (p.r + p.g + p.b) / 3 : 1.0f);
            }
        }
    return out;
}

}  // namespace qel
