// "audio:fltgen-points": one linear-phase FIR section whose magnitude follows
// a list of points through a smooth curve. Each element of the point data
// holds a frequency in Hz and a gain as a linear factor (its first two
// values); the curve runs through the points in dB over log frequency
// (monotone cubic, so it never overshoots a point) and stays level beyond
// the first and the last. The taps sample that curve on a uniform grid of
// the sample rate and are shaped by a Hann window. Interface side only.
#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

namespace qel {

class CAudioFilterPointsGen : public CAudioFilterGen {
public:
    // A point of the curve: log of the frequency, gain in dB.
    struct CCurvePoint {
        double x = 0.0;
        double db = 0.0;
    };

    // Bounds of what a gain may reach, in dB.
    static constexpr double kMinDb = -120.0;
    static constexpr double kMaxDb = 120.0;
    // Grid size (a power of two) below 48 kHz, and the largest at any rate.
    static constexpr int32_t kBaseGrid = 4096;
    static constexpr int32_t kMaxGrid = 16384;

    // Reads "element-size" (at least 2) and "element-count" of `points` over
    // its point data; no section without points, data or a sample rate.
    void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                    double sampleRate) override;

    // The usable points of `count` elements of `size` values, sorted by
    // frequency, one per frequency (the later wins); false when none is left.
    static bool collectPoints(const double* data, int32_t count, int32_t size, CArray<CCurvePoint>& out);
    // Slopes of the monotone cubic through the points (dB per unit of x).
    static void curveSlopes(const CArray<CCurvePoint>& points, CArray<double>& slopes);
    // The curve's gain in dB at log frequency x.
    static double curveDb(const CArray<CCurvePoint>& points, const CArray<double>& slopes, double x);
    // The grid size used at a sample rate.
    static int32_t gridSize(double sampleRate);
    // The taps of the curve at a sample rate; one tap when every point has
    // the same gain.
    static void designTaps(const CArray<CCurvePoint>& points, double sampleRate, CArray<double>& taps);
};

}  // namespace qel
