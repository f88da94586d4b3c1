// Catmull-Rom curve through control points, rasterised to one height per
// pixel column.
#pragma once

#include <cstdint>

#include "Core/CErrorTrace.h"

namespace qel {

class CCurveRasterizer {
public:
    CCurveRasterizer() = default;
    CCurveRasterizer(const CCurveRasterizer&) = delete;
    CCurveRasterizer& operator=(const CCurveRasterizer&) = delete;
    ~CCurveRasterizer();

    // Stores the step count and density and rebuilds the weight table for
    // t = h / steps, h = 1 .. steps. With steps < 1, or when the table cannot
    // be allocated (an error is returned), the table stays empty.
    [[nodiscard]] CErrorTrace* init(int32_t steps, double density);

    // Draws the curve through `count` points (x normalised to 0..1 across the
    // columns) into out[0 .. columns - 1]; columns the curve does not reach
    // take `fill`.
    void render(const double* x, const double* y, int32_t count, double* out, int32_t columns, double fill) const;

    int32_t steps() const { return m_steps; }
    double density() const { return m_density; }
    // Row h (1 .. steps) of the weight table: w0, w1, w2, w3.
    const double* weights(int32_t h) const { return m_weights + 4 * (h - 1); }

private:
    int32_t m_steps = 0;
    double m_density = 0.0;
    double* m_weights = nullptr;  // m_steps rows of four, pooled
};

}  // namespace qel
