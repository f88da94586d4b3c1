/*
 * Draws a smooth curve as one height per column, where the first stroke to reach a column decides
 * its value. After init has tabulated the spline weights, render walks the segments between
 * neighbouring points, turns each sub-step into a pen move, and stroke fills the columns that move
 * covers. The output array itself records which columns are still open, by means of a huge marker
 * value that is replaced at the end.
 */
#include "Audio/Filters/CCurveRasterizer.h"

#include <cmath>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CMemPool.h"
#include "Core/CRounding.h"

namespace qel {

namespace {

constexpr double kEmpty = 1e30;
// Anything above this limit counts as unwritten, so curve heights have to stay below it.
constexpr double kEmptyAbove = 1e29;

// Column of an unrounded position, clamped to -1 .. columns: every column
// outside the array behaves alike.
int32_t columnOf(double u, int32_t columns) {
    const int64_t c = roundToInt64(u);
    if (c < 0) return -1;
    if (c > columns) return columns;
    return static_cast<int32_t>(c);
}

void stroke(double* out, int32_t columns, double e, double x0, double y0, double x1, double y1) {
    const double u0 = x0 * e;
    const double u1 = x1 * e;
    if (std::isnan(u0) || std::isnan(u1)) return;
    const int32_t c0 = columnOf(u0, columns);
    const int32_t c1 = columnOf(u1, columns);
    if (c0 == c1) {
        // A move inside one column has no usable slope; it leaves its end height if the column is
        // still open.
        if (c0 >= 0 && c0 < columns && out[c0] > kEmptyAbove) out[c0] = y1;
        return;
    }
    // Ordering the ends by column lets the loop run upwards for moves in either direction.
    const bool firstLow = c0 < c1;
    const double uLo = firstLow ? u0 : u1;
    const double uHi = firstLow ? u1 : u0;
    const double yLo = firstLow ? y0 : y1;
    const double yHi = firstLow ? y1 : y0;
    const int32_t from = firstLow ? c0 : c1;
    const int32_t to = firstLow ? c1 : c0;
    const double slope = (yHi - yLo) / (uHi - uLo);
    // The right-hand column is left out. With 11 columns, a move from x = 0.12, y = 0 to x = 0.38,
    // y = 1 spans positions 1.2 to 3.8 and writes columns 1, 2 and 3; column 3 gets 1.8 / 2.6 =
    // 0.692.
    for (int32_t c = from < 0 ? 0 : from; c < to && c < columns; ++c) {
        if (out[c] > kEmptyAbove) out[c] = yLo + (c - uLo) * slope;
    }
}

}  // namespace

CCurveRasterizer::~CCurveRasterizer() {
    if (m_weights) memFree(m_weights);
}

CErrorTrace* CCurveRasterizer::init(int32_t steps, double density) {
    if (m_weights) memFree(m_weights);
    m_weights = nullptr;
    // The count stays 0 until the table exists, so render never reads weights after a failed
    // allocation.
    m_steps = 0;
    m_density = density;
    if (steps < 1) return nullptr;
    m_weights = static_cast<double*>(memTryAlloc(sizeof(double) * 4 * static_cast<size_t>(steps)));
    if (!m_weights) {
        return QEL_ERROR("@qelstr_CCurveRasterizer_init_OutOfMemory Not enough memory for a weight table of %1 steps.",
                         CString::fromInt(steps));
    }
    m_steps = steps;
    // Row 0 for t = 0 is not stored, since the pen already stands there. The last row is 0, 0, 1,
    // 0 and lands exactly on the segment's end point; t = 0.5 gives -0.0625, 0.5625, 0.5625,
    // -0.0625.
    for (int32_t h = 1; h <= steps; ++h) {
        const double t = static_cast<double>(h) / steps;
        const double t2 = t * t;
        const double t3 = t2 * t;
        double* w = m_weights + 4 * (h - 1);
        w[0] = -0.5 * t3 + t2 - 0.5 * t;
        w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
        w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
        w[3] = 0.5 * t3 - 0.5 * t2;
    }
    return nullptr;
}

void CCurveRasterizer::render(const double* x, const double* y, int32_t count, double* out, int32_t columns,
                              double fill) const {
    if (!out || columns < 1) return;
    // Without points the columns become 0, not the fill value.
    if (count < 1 || !x || !y) {
        for (int32_t c = 0; c < columns; ++c) out[c] = 0.0;
        return;
    }
    if (count == 1) {
        for (int32_t c = 0; c < columns; ++c) out[c] = y[0];
        return;
    }
    for (int32_t c = 0; c < columns; ++c) out[c] = kEmpty;
    const double e = static_cast<double>(columns - 1);
    const int32_t f = m_steps;
    double penX = x[0];
    double penY = y[0];
    for (int32_t l = 0; l + 1 < count && f >= 1; ++l) {
        // The first and last segments lack an outer neighbour and use their own end point twice.
        const int32_t i0 = l > 0 ? l - 1 : 0;
        const int32_t i3 = l + 2 < count ? l + 2 : count - 1;
        const double dx = x[l + 1] - x[l];
        const double dy = y[l + 1] - y[l];
        // Longer segments get more sub-steps: density 0.5, 200 columns and length 0.1 ask for 10.
        const double n = static_cast<double>(roundToInt64(m_density * columns * std::sqrt(dx * dx + dy * dy)));
        // n <= 1: one sub-step at t = 1; n >= F: every row; else n rows
        // spread over the table.
        const bool spread = n > 1.0 && n < f;
        const int32_t subSteps = n <= 1.0 ? 1 : (spread ? static_cast<int32_t>(n) : f);
        for (int32_t k = 1; k <= subSteps; ++k) {
            // With a table of 16 rows and n = 5 the rows are 3, 6, 10, 13 and 16. In each of the
            // three cases the last row is f, so a segment ends on its control point and the next
            // one starts there.
            int32_t row = n <= 1.0 ? f : k;
            // round(k F / n), half away from zero, in integers
            if (spread) row = static_cast<int32_t>((2 * static_cast<int64_t>(k) * f + subSteps) / (2 * subSteps));
            const double* w = m_weights + 4 * (row - 1);
            const double nx = w[0] * x[i0] + w[1] * x[l] + w[2] * x[l + 1] + w[3] * x[i3];
            const double ny = w[0] * y[i0] + w[1] * y[l] + w[2] * y[l + 1] + w[3] * y[i3];
            stroke(out, columns, e, penX, penY, nx, ny);
            penX = nx;
            penY = ny;
        }
    }
    // Since strokes omit their right-hand column, a curve running to the right would otherwise
    // leave its final column open.
    const double uLast = x[count - 1] * e;
    if (!std::isnan(uLast)) {
        const int32_t c = columnOf(uLast, columns);
        if (c >= 0 && c < columns && out[c] > kEmptyAbove) out[c] = y[count - 1];
    }
    for (int32_t c = 0; c < columns; ++c) {
        if (out[c] > kEmptyAbove) out[c] = fill;
    }
}

}  // namespace qel
