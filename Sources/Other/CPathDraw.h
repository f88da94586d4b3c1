// The record through which a view hands a path to the rasteriser: points,
// colour, opacity, brush and the gradient of filled areas.
#pragma once

#include <cstdint>

#include "Other/CLinearBitmap.h"

namespace qel {

class CBrush;
class CColorRamp;
struct CPathDraw;

struct CPathPoint {
    double x = 0.0;
    double y = 0.0;
};

// The point of the segment from a to b nearest to q: q's perpendicular foot,
// or the end beyond which it falls (a for a segment of length 0).
inline CPathPoint nearestOnSegment(const CPathPoint& a, const CPathPoint& b, const CPathPoint& q) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double along = (q.x - a.x) * dx + (q.y - a.y) * dy;
    const double length2 = dx * dx + dy * dy;
    if (!(along > 0.0)) return a;
    if (along >= length2) return b;
    return {a.x + dx * along / length2, a.y + dy * along / length2};
}

// A drawing routine: (bitmap, record, offsetX, offsetY, clip). A point (x, y)
// of the record lies at bitmap position (x + offsetX, y + offsetY); only the
// clip rectangle may change.
using PathDrawFunction = void (*)(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                                  const CBitmapRect& clip);

struct CPathDraw {
    PathDrawFunction routine = nullptr;  // chosen by selectPathRoutine
    const CPathPoint* points = nullptr;
    const CPathPoint* points2 = nullptr;  // second curve of a two-curve fill
    int32_t count = 0;                    // points in each curve
    const CColorRamp* ramp = nullptr;
    double opacity = 1.0;
    double viewHeight = 0.0;        // height of the view's area, pixels (gradient fills)
    double viewTop = 0.0;           // top of the view's area, pixels
    double gradientEdge = 0.0;      // intensity at the top and bottom of the view
    double gradientCenter = 0.0;    // intensity at the split row
    double gradientSplit = 0.0;     // split row as a fraction of viewHeight from viewTop
    bool gradientWeights = false;   // false: the gradient scales the colour; true: the opacity
    const CBrush* brush = nullptr;  // pen of antialiased lines, or null
    int32_t colorIndex = 0;
    bool softTop = false;    // fade the curve's own column cells
    bool twoCurves = false;  // fill between points and points2
};

}  // namespace qel
