// Antialiased brush lines: a round brush is stamped along each segment into
// the bitmap's coverage buffer (stamps merged by byte maximum, one covered run
// per row), then the covered pixels are blended with the colour. Also picks
// the drawing routine of a path record.
#pragma once

#include <cstdint>

#include "Other/CLinearBitmap.h"
#include "Other/CPathDraw.h"

namespace qel {

class CBrush;
class CCoverageBuffer;

// Box of a segment clip: xmin, ymin, xmax, ymax.
struct CClipBox {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
};

class CRasterizer {
public:
    // Stamps per pen diameter of path length.
    static constexpr double kStampsPerWidth = 3.7;
    // Fixed-point bits of stamp positions.
    static constexpr int32_t kFixedBits = 20;
    // Coverage bytes at or below this leave the pixel alone.
    static constexpr int32_t kMinCoverage = 2;

    // Picks the routine of the record and stores it in draw.routine; null
    // (nothing to draw) with fewer than 2 points, or for a brush line without
    // a brush. firstFlag chooses the integer routines (hairlines, column
    // curves, gradient fills) over brush lines; columnsFlag a curve with one
    // point per pixel column; gradientFlag the gradient fill under it.
    static PathDrawFunction selectPathRoutine(bool firstFlag, bool columnsFlag, bool gradientFlag, CPathDraw& draw);

    // Brush line through all points of the record.
    static void drawPolyline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                             const CBitmapRect& clip);
    // Brush line through a curve with one point per pixel column (point i at
    // x of point 0 + i); points well outside the clip's columns are dropped
    // by index first.
    static void drawColumnPolyline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                                   const CBitmapRect& clip);

    // The bitmap's coverage buffer, made or resized to the bitmap's size.
    // Null for an empty bitmap.
    static CCoverageBuffer* coverageFor(CLinearBitmap& bitmap);

    // Resets the rows of `buffer` and stamps the brush along the path (point
    // (x, y) at bitmap position (x + offsetX, y + offsetY)). Returns the
    // number of stamps placed.
    static int32_t rasterPolyline(CCoverageBuffer& buffer, const CPathPoint* points, int32_t count, const CBrush& brush,
                                  int32_t offsetX, int32_t offsetY);
    // Blends the covered pixels of the clip toward the ramp colour with weight
    // coverage x round(opacity x 128 x ramp opacity).
    static void blendCoverageRows(const CCoverageBuffer& buffer, CLinearBitmap& bitmap, const CBitmapRect& clip,
                                  const CColorRamp* ramp, int32_t colorIndex, double opacity);

    // n stamps from (x, y) stepping (dx, dy), all in 1/2^20 pixels, top-left
    // corners in buffer coordinates. Stamps covering no buffer row of
    // [bandTop, bandBottom) are stepped over.
    static void stampBrush(CCoverageBuffer& buffer, int64_t x, int64_t y, int64_t dx, int64_t dy, int32_t n,
                           int32_t bandTop = INT32_MIN, int32_t bandBottom = INT32_MAX);

    // Cohen-Sutherland clip of the segment to the box, in place. True when the
    // segment lies wholly outside.
    static bool clipSegment(const CClipBox& box, double& x0, double& y0, double& x1, double& y1);
};

}  // namespace qel
