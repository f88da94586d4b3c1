// Path routines that need no coverage buffer: one-pixel polylines, curves with
// one point per pixel column, and the gradient areas under one column curve or
// between two. All take the PathDrawFunction arguments of CPathDraw.h and use
// the record's opacity alone (the ramp's opacity is not applied).
#pragma once

#include <cstdint>

#include "Other/CLinearBitmap.h"
#include "Other/CPathDraw.h"

namespace qel {

// One-pixel polyline through the record's points, clipped to `clip`.
void drawHairline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                  const CBitmapRect& clip);

// Bresenham line from (x0, y0) to (x1, y1), both inside the bitmap. The end
// pixel is drawn only when it lies in the first or last column (x-major) or row
// (y-major). hairlineOpaque stores (colour, 255); hairlineBlend moves the
// colour bytes by floor((colour - value) * o / 32768) and keeps alpha.
void hairlineOpaque(CLinearBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t red, uint8_t green,
                    uint8_t blue);
void hairlineBlend(CLinearBitmap& bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t red, uint8_t green,
                   uint8_t blue, int32_t o);

// One-pixel curve with one point per column: each column is a vertical run
// meeting its neighbours half-way.
void drawColumnHairline(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                        const CBitmapRect& clip);

// Area below the column curve `points` (or between `points` and `points2` with
// twoCurves), filled with a vertical gradient of brightness or, with
// gradientWeights, of opacity. Keeps its per-row table in bitmap.scratch.
void fillColumnGradient(CLinearBitmap& bitmap, const CPathDraw& draw, int32_t offsetX, int32_t offsetY,
                        const CBitmapRect& clip);

}  // namespace qel
