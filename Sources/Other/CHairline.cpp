#include "Other/CHairline.h"

#include "Other/CRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel {

namespace {

// Keeps far-off coordinates in int range; such points are clipped anyway.
constexpr double kCoordLimit = 268435456.0;

// The drawing colour: a ramp entry (or white) with alpha 255.
struct CDrawColor {
    uint8_t bytes[4];

    explicit CDrawColor(const CPathDraw& draw) : CDrawColor(rampColor(draw.ramp, draw.colorIndex)) {}
    explicit CDrawColor(const uint8_t* c) : bytes{c[0], c[1], c[2], 255} {}
    CDrawColor(uint8_t red, uint8_t green, uint8_t blue) : bytes{red, green, blue, 255} {}
};

int32_t clampCoord(double v) {
    if (!(v > -kCoordLimit)) return static_cast<int32_t>(-kCoordLimit);
    if (v > kCoordLimit) return static_cast<int32_t>(kCoordLimit);
    return static_cast<int32_t>(v);
}

// The part of the clip that lies in the bitmap.
CBitmapRect boundedClip(const CLinearBitmap& bitmap, const CBitmapRect& clip) {
    const int32_t left = std::max(clip.x, 0);
    const int32_t top = std::max(clip.y, 0);
    const int32_t right = std::min<int64_t>(static_cast<int64_t>(clip.x) + clip.width, bitmap.width);
    const int32_t bottom = std::min<int64_t>(static_cast<int64_t>(clip.y) + clip.height, bitmap.height);
    CBitmapRect r;
    if (!bitmap.pixels || right <= left || bottom <= top) return r;
    r.x = left;
    r.y = top;
    r.width = right - left;
    r.height = bottom - top;
    return r;
}

uint8_t* pixelAt(CLinearBitmap& bitmap, int32_t x, int32_t y) {
    return bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.stride) + static_cast<size_t>(x) * 4;
}

// Bresenham walk shared by the two hairline painters. The end pixel is drawn
// only on the bitmap's first or last column (x-major) or row (y-major).
template <class Plot>
void walkLine(const CLinearBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) {
    const int32_t adx = std::abs(x1 - x0);
    const int32_t ady = std::abs(y1 - y0);
    const int32_t sx = x1 < x0 ? -1 : 1;
    const int32_t sy = y1 < y0 ? -1 : 1;
    if (adx >= ady) {
        const bool withEnd = x1 == 0 || x1 == bitmap.width - 1;
        const int32_t n = std::max(adx + (withEnd ? 1 : 0), 1);
        int32_t d = 2 * ady - adx;
        for (int32_t i = 0; i < n; ++i) {
            plot(x0, y0);
            if (d >= 0) {
                y0 += sy;
                d -= 2 * adx;
            }
            d += 2 * ady;
            x0 += sx;
        }
    } else {
        const bool withEnd = y1 == 0 || y1 == bitmap.height - 1;
        const int32_t n = ady + (withEnd ? 1 : 0);
        int32_t d = 2 * adx - ady;
        for (int32_t i = 0; i < n; ++i) {
            plot(x0, y0);
            if (d >= 0) {
                x0 += sx;
                d -= 2 * ady;
            }
            d += 2 * adx;
            y0 += sy;
        }
    }
}

// One column of a column curve: its bitmap column, the row of its point and
// the rows it covers (top to bottom inclusive, not yet clipped).
struct CColumn {
    int32_t x = 0;
    int32_t y = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

// Walks the columns of a curve with one point per column. Each column takes
// half of the step to the next point and the rest of the step from the
// previous one, so neighbouring columns meet without gaps.
class CColumnWalk {
public:
    CColumnWalk(const CPathPoint* points, int32_t first, int32_t column, int32_t offsetY)
        : m_points(points), m_index(first), m_first(first), m_offsetY(offsetY) {
        m_column.x = column;
        m_inheritTop = m_inheritBottom = rowOf(first);
    }

    // The column of point index; `last` is the last point used.
    const CColumn& next(int32_t last) {
        const int32_t c = rowOf(m_index);
        const int32_t m = m_index < last ? rowOf(m_index + 1) : c;
        int32_t ownTop = c, ownBottom = c;
        int32_t nextTop = c, nextBottom = c;
        if (m < c) {
            const int32_t n = c - m + 1, h = n >> 1;
            ownTop = c - h + 1;
            nextTop = m;
            nextBottom = c - h;
        } else if (m > c) {
            const int32_t n = m - c + 1, h = n >> 1;
            ownBottom = c + h - 1;
            nextTop = c + h;
            nextBottom = m;
        }
        if (m_index > m_first) ++m_column.x;
        m_column.y = c;
        m_column.top = std::min(ownTop, m_inheritTop);
        m_column.bottom = std::max(ownBottom, m_inheritBottom);
        m_inheritTop = nextTop;
        m_inheritBottom = nextBottom;
        ++m_index;
        return m_column;
    }

private:
    int32_t rowOf(int32_t i) const { return clampCoord(std::trunc(m_points[i].y + 0.5)) + m_offsetY; }

    const CPathPoint* m_points;
    int32_t m_index;
    int32_t m_first;
    int32_t m_offsetY;
    int32_t m_inheritTop = 0;
    int32_t m_inheritBottom = 0;
    CColumn m_column;
};

// The points of a column curve that matter for the clip: one column of margin
// on each side. False when fewer than 2 remain.
struct CColumnRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t column = 0;  // bitmap column of point `first`

    bool set(const CPathDraw& draw, int32_t offsetX, const CBitmapRect& clip) {
        if (!draw.points || draw.count < 2) return false;
        const double x0 = draw.points[0].x;
        if (!std::isfinite(x0)) return false;
        const double c0 = std::floor(x0) + offsetX;
        const double leftLimit = static_cast<double>(clip.x) - 1.0;
        const double drop = c0 < leftLimit ? leftLimit - c0 : 0.0;
        if (drop > draw.count - 2) return false;
        first = static_cast<int32_t>(drop);
        const double cf = std::floor(draw.points[first].x) + offsetX;
        if (!(cf <= static_cast<double>(clip.x) + clip.width)) return false;
        column = clampCoord(cf);
        last = static_cast<int32_t>(std::min<int64_t>(draw.count - 1, int64_t(first) + (clip.x + clip.width - column)));
        return last > first;
    }
};

}  // namespace

void hairlineOpaque(CLinearBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t red, uint8_t green,
                    uint8_t blue) {
    const CDrawColor c(red, green, blue);
    walkLine(bitmap, x0, y0, x1, y1, [&](int32_t x, int32_t y) { std::memcpy(pixelAt(bitmap, x, y), c.bytes, 4); });
}

void hairlineBlend(CLinearBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t red, uint8_t green,
                   uint8_t blue, int32_t o) {
    const CDrawColor c(red, green, blue);
    walkLine(bitmap, x0, y0, x1, y1,
             [&](int32_t x, int32_t y) { blendColorBytes(pixelAt(bitmap, x, y), c.bytes, o, 15); });
}

void drawHairline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                  const CBitmapRect& clip) {
    const CBitmapRect area = boundedClip(bitmap, clip);
    const int32_t o = opacityWeight(draw.opacity);
    if (!draw.points || draw.count < 2 || area.width <= 0 || o <= kInvisibleWeight) return;
    const CClipBox box{area.x + 0.00001, area.y + 0.00001, area.x + area.width - 0.00001,
                       area.y + area.height - 0.00001};
    const CDrawColor c(draw);
    const int32_t right = area.x + area.width, bottom = area.y + area.height;
    bool lastDrawn = false;
    int32_t endX = 0, endY = 0;
    for (int32_t i = 0; i + 1 < draw.count; ++i) {
        double x0 = draw.points[i].x + offsetX, y0 = draw.points[i].y + offsetY;
        double x1 = draw.points[i + 1].x + offsetX, y1 = draw.points[i + 1].y + offsetY;
        lastDrawn = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
                    !CRasterizer::clipSegment(box, x0, y0, x1, y1);
        if (!lastDrawn) continue;
        // Clipped ends lie in the box; the clamp only guards rounding far out.
        const auto column = [&](double x) { return std::clamp(clampCoord(std::floor(x)), area.x, right - 1); };
        const auto row = [&](double y) { return std::clamp(clampCoord(std::floor(y)), area.y, bottom - 1); };
        const int32_t ix0 = column(x0), iy0 = row(y0);
        endX = column(x1);
        endY = row(y1);
        if (o >= kOpaqueWeight)
            hairlineOpaque(bitmap, ix0, iy0, endX, endY, c.bytes[0], c.bytes[1], c.bytes[2]);
        else
            hairlineBlend(bitmap, ix0, iy0, endX, endY, c.bytes[0], c.bytes[1], c.bytes[2], o);
    }
    if (!lastDrawn) return;
    uint8_t* p = pixelAt(bitmap, endX, endY);
    if (o >= kOpaqueWeight)
        std::memcpy(p, c.bytes, 3);
    else
        blendColorBytes(p, c.bytes, o, 15);
}

void drawColumnHairline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                        const CBitmapRect& clip) {
    const CBitmapRect area = boundedClip(bitmap, clip);
    const int32_t o = opacityWeight(draw.opacity);
    CColumnRange range;
    if (area.width <= 0 || o <= kInvisibleWeight || !range.set(draw, offsetX, area)) return;
    const CDrawColor c(draw);
    const int32_t right = area.x + area.width, bottom = area.y + area.height;
    CColumnWalk walk(draw.points, range.first, range.column, offsetY);
    for (int32_t i = range.first; i <= range.last; ++i) {
        const CColumn& col = walk.next(range.last);
        if (col.x >= right) break;
        if (col.x < area.x) continue;
        const int32_t y0 = std::max(col.top, area.y), y1 = std::min(col.bottom, bottom - 1);
        for (int32_t y = y0; y <= y1; ++y) {
            uint8_t* p = pixelAt(bitmap, col.x, y);
            if (o >= kOpaqueWeight)
                std::memcpy(p, c.bytes, 4);
            else
                blendPixel(p, c.bytes, o);
        }
    }
}

namespace {

// Shared state of one gradient fill.
struct CGradientFill {
    CLinearBitmap& bitmap;
    const CPathDraw& draw;
    CBitmapRect area;
    CDrawColor color;
    int32_t weight;  // O, 0..32767
    int32_t split;   // P, bitmap row of the split (clamped to the clip)
    const uint32_t* table;

    int32_t bottom() const { return area.y + area.height; }
    const uint8_t* entry(int32_t y) const { return reinterpret_cast<const uint8_t*>(table + (y - area.y)); }

    // Colour table: the row's colour with weight O (stored at full weight).
    void fillColor(int32_t x, int32_t from, int32_t to) {
        from = std::max(from, area.y);
        to = std::min(to, bottom() - 1);
        for (int32_t y = from; y <= to; ++y) {
            uint8_t* p = pixelAt(bitmap, x, y);
            if (weight >= kOpaqueWeight)
                std::memcpy(p, entry(y), 4);
            else
                blendPixel(p, entry(y), weight);
        }
    }

    // Colour table, one curve: each column from its first row (firstRows,
    // per column of the area; UINT32_MAX: none) to the bottom, as fillColor
    // fills it, drawn row by row in runs of columns, which blend faster.
    void fillRows(const uint32_t* firstRows) {
        uint32_t top = UINT32_MAX, last = 0;
        for (int32_t i = 0; i < area.width; ++i) {
            top = std::min(top, firstRows[i]);
            last = std::max(last, firstRows[i]);
        }
        for (int32_t y = static_cast<int32_t>(std::min<uint32_t>(top, bottom())); y < bottom(); ++y) {
            const uint8_t* c = entry(y);
            const uint32_t row = static_cast<uint32_t>(y);
            // From the last first row on, every column is filled: one run.
            if (row >= last) {
                CLinearBitmap::fillRun(bitmap, area.x, area.x + area.width - 1, y, c[0], c[1], c[2], weight);
                continue;
            }
            for (int32_t i = 0; i < area.width;) {
                if (firstRows[i] > row) {
                    ++i;
                    continue;
                }
                int32_t end = i + 1;
                while (end < area.width && firstRows[end] <= row) ++end;
                CLinearBitmap::fillRun(bitmap, area.x + i, area.x + end - 1, y, c[0], c[1], c[2], weight);
                i = end;
            }
        }
    }

    // Weight table: (colour, 255) with the row's weight.
    void fillWeights(int32_t x, int32_t from, int32_t to) {
        from = std::max(from, area.y);
        to = std::min(to, bottom() - 1);
        for (int32_t y = from; y <= to; ++y)
            blendPixel(pixelAt(bitmap, x, y), color.bytes, static_cast<int32_t>(table[y - area.y]));
    }

    // The fade over the curve's own rows; returns its first and last row.
    void softTop(int32_t x, const CColumn& col, int32_t& first, int32_t& last) {
        const int32_t rows = col.bottom - col.top + 2;
        first = col.y < split ? col.top - 1 : col.top;
        last = first + rows - 1;
        const int32_t q = draw.gradientWeights ? 32767 : weight;
        const int32_t step = q / rows;
        const bool upward = first < split;
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t y = first + r;
            if (y < area.y || y >= bottom()) continue;
            const int32_t w = upward ? r * step : q - r * step;
            uint8_t* p = pixelAt(bitmap, x, y);
            if (draw.gradientWeights)
                blendPixel(p, color.bytes, static_cast<int32_t>((int64_t(table[y - area.y]) * w) >> 15));
            else
                blendPixel(p, entry(y), w);
        }
    }

    // Two curves, weight table: a linear run of weights between the curves.
    void fillBetween(int32_t x, int32_t from, int32_t to, bool secondIsUpper) {
        const double start = secondIsUpper ? draw.gradientEdge : draw.gradientCenter;
        const double end = secondIsUpper ? draw.gradientCenter : draw.gradientEdge;
        const int32_t drawFrom = std::max(from, area.y), drawTo = std::min(to, bottom() - 1);
        if (drawTo < drawFrom) return;
        const int32_t rows = to - from + 1;
        const double step = (end - start) / (rows - 1 >= 2 ? rows - 1 : 1);
        const auto weightAt = [&](int32_t y) {
            const double v = std::round((start + step * (y - from)) * weight);
            return static_cast<int32_t>(std::clamp(v, 0.0, 32767.0));
        };
        const int32_t w0 = weightAt(drawFrom);
        const int32_t w1 = weightAt(drawTo + 1);
        const int32_t drawn = drawTo - drawFrom + 1;
        const int32_t dw = drawn > 1 ? (w1 - w0) / (drawn - 1) : 0;
        for (int32_t y = drawFrom, w = w0; y <= drawTo; ++y, w += dw)
            blendPixel(pixelAt(bitmap, x, y), color.bytes, std::clamp(w, 0, 32767));
    }
};

// Grows the scratch table by the array's own rule until it holds n entries.
uint32_t* scratchRows(CArray<uint32_t>& scratch, int32_t n) {
    if (scratch.capacity() < n) scratch.reserve(arrayGrowCapacity(scratch.capacity(), n - 1));
    scratch.resize(n);
    return scratch.data();
}

}  // namespace

void fillColumnGradient(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                        const CBitmapRect& clip) {
    const CBitmapRect area = boundedClip(bitmap, clip);
    const int32_t o = std::min(opacityWeight(draw.opacity), 32767);
    CColumnRange range;
    if (area.width <= 0 || o <= kInvisibleWeight || !range.set(draw, offsetX, area)) return;
    if (draw.twoCurves && !draw.points2) return;

    // Intensity per clip row: gradientEdge at the view's top and bottom,
    // gradientCenter at the split row, linear in between.
    const double h = draw.viewHeight, f = draw.gradientSplit;
    const double ie = draw.gradientEdge, ic = draw.gradientCenter;
    const double k1 = f > 0.0 && h * f != 0.0 ? (ic - ie) / (h * f) : 0.0;
    const double k2 = f < 1.0 && (1.0 - f) * h != 0.0 ? (ie - ic) / ((1.0 - f) * h) : 0.0;
    const double splitRow = std::round(static_cast<double>(offsetY) - clip.y + draw.viewTop + h * f);
    const int32_t s = clampCoord(std::isnan(splitRow) ? 0.0 : splitRow);
    const int32_t upperRows = std::min(std::max(s, 0), clip.height);
    double intensity = ic - (s >= 0 ? k1 : k2) * s;
    const CDrawColor c(draw);
    // Rows count from clip.y; the table ends where the bitmap cuts the clip.
    // After it, the first filled row of each column of the area.
    const int32_t rows = area.y + area.height - clip.y;
    uint32_t* table = scratchRows(bitmap.scratch, rows + area.width);
    uint32_t* firstRows = table + rows;
    std::fill(firstRows, firstRows + area.width, UINT32_MAX);
    for (int32_t r = 0; r < rows; ++r) {
        if (draw.gradientWeights) {
            const double w = std::round(intensity * draw.opacity * 32768.0);
            table[r] = static_cast<uint32_t>(std::clamp(std::isnan(w) ? 0.0 : w, 0.0, 32767.0));
        } else {
            const auto scaled = [&](uint8_t v) {
                const double x = std::round(v * intensity);
                return static_cast<uint8_t>(std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 255.0));
            };
            const uint8_t px[4] = {scaled(c.bytes[0]), scaled(c.bytes[1]), scaled(c.bytes[2]), 255};
            std::memcpy(table + r, px, 4);
        }
        intensity += r < upperRows ? k1 : k2;
    }

    CGradientFill fill{bitmap, draw, area, c, o, clip.y + upperRows, table + (area.y - clip.y)};
    const int32_t right = area.x + area.width;
    CColumnWalk walk(draw.points, range.first, range.column, offsetY);
    CColumnWalk walk2(draw.twoCurves ? draw.points2 : draw.points, range.first, range.column, offsetY);
    for (int32_t i = range.first; i <= range.last; ++i) {
        const CColumn& col = walk.next(range.last);
        const CColumn& col2 = draw.twoCurves ? walk2.next(range.last) : col;
        if (col.x >= right) break;
        if (col.x < area.x) continue;
        if (draw.twoCurves) {
            const bool secondIsUpper = col2.top < col.top;
            const CColumn& upper = secondIsUpper ? col2 : col;
            const CColumn& lower = secondIsUpper ? col : col2;
            const int32_t from = upper.top + 1, to = lower.bottom;
            if (draw.gradientWeights)
                fill.fillBetween(col.x, from, to, secondIsUpper);
            else
                fill.fillColor(col.x, from, to);
            continue;
        }
        // Below the curve's rows, or below the fade when there is one.
        int32_t softFirst = col.top, softLast = col.bottom;
        if (draw.softTop) fill.softTop(col.x, col, softFirst, softLast);
        if (!draw.gradientWeights)
            firstRows[col.x - area.x] = static_cast<uint32_t>(std::max(softLast + 1, area.y));
        else if (col.y < fill.split)
            fill.fillWeights(col.x, softLast + 1, fill.split);
        else
            fill.fillWeights(col.x, fill.split, draw.softTop ? softFirst - 1 : col.top);
    }
    // Only the colour fill of one curve set first rows.
    if (!draw.gradientWeights) fill.fillRows(firstRows);
}

}  // namespace qel
