/*
 * Turns pairs of frequency and gain into the taps of one symmetric FIR section. Control starts in
 * calcCoeffs, which reads the element layout; collectPoints cleans and sorts the pairs, and
 * designTaps samples the interpolated curve on a frequency grid and takes it back to time with a
 * cosine sum. The curve functions rely on strictly increasing x, and curveDb needs slopes computed
 * from the same points. If a step yields nothing, the section list stays as it was.
 */
#include "Audio/Filters/CAudioFilterPointsGen.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr double kAudioFilterPointsGenPi = 3.14159265358979323846;
constexpr double kDbToLn = 0.1151292546497023;  // ln(10) / 20
// Values an element may carry at most: beyond this the data is not a list
// of points.
constexpr int32_t kMaxElementSize = 4096;
constexpr int32_t kMaxPoints = 65536;

}  // namespace

bool CAudioFilterPointsGen::collectPoints(const double* data, int32_t count, int32_t size, CArray<CCurvePoint>& out) {
    out.resize(0);
    // Two values are read per element, hence the minimum size of 2; the data must hold count
    // elements of size values. The output is emptied before this check, so a false result never
    // leaves old points behind.
    if (!data || count <= 0 || count > kMaxPoints || size < 2 || size > kMaxElementSize) return false;
    for (int32_t i = 0; i < count; ++i) {
        const double f = data[int64_t(i) * size];
        const double g = data[int64_t(i) * size + 1];
        // The negated comparison also drops a NaN frequency. An infinite gain is let through,
        // because the clamp below brings it to kMaxDb.
        if (!(f > 0.0) || !std::isfinite(f) || std::isnan(g)) continue;
        // A gain of 0.5 becomes -0.6931 / 0.11513 = -6.02 dB. Zero and negative gains have no
        // logarithm and take kMinDb.
        const double db = g > 0.0 ? std::clamp(std::log(g) / kDbToLn, kMinDb, kMaxDb) : kMinDb;
        out.add(CCurvePoint{std::log(f), db});
    }
    // The sort has to be stable: points of equal frequency keep their input order, which is what
    // lets the later one win below.
    std::stable_sort(out.begin(), out.end(), [](const CCurvePoint& a, const CCurvePoint& b) { return a.x < b.x; });
    // Compacts in place; the write index never passes the read index. Afterwards x is strictly
    // increasing, so the secants never divide by zero.
    int32_t kept = 0;
    for (int32_t i = 0; i < out.count(); ++i) {
        if (kept > 0 && out[kept - 1].x == out[i].x)
            out[kept - 1] = out[i];
        else
            out[kept++] = out[i];
    }
    out.resize(kept);
    return kept > 0;
}

void CAudioFilterPointsGen::curveSlopes(const CArray<CCurvePoint>& points, CArray<double>& slopes) {
    const int32_t n = points.count();
    slopes.resize(n);
    if (n < 2) {
        if (n == 1) slopes[0] = 0.0;
        return;
    }
    // Fritsch-Carlson: the secants' weighted harmonic mean inside, zero at
    // a turn, one-sided at the ends.
    const auto secant = [&](int32_t i) { return (points[i + 1].db - points[i].db) / (points[i + 1].x - points[i].x); };
    slopes[0] = secant(0);
    slopes[n - 1] = secant(n - 2);
    for (int32_t i = 1; i < n - 1; ++i) {
        const double d0 = secant(i - 1), d1 = secant(i);
        // A flat or turning neighbourhood gets slope zero, which also keeps zero secants out of
        // the divisions below.
        if (d0 * d1 <= 0.0) {
            slopes[i] = 0.0;
            continue;
        }
        const double h0 = points[i].x - points[i - 1].x, h1 = points[i + 1].x - points[i].x;
        // The wider interval's secant gets the smaller share only through these crossed weights.
        // With equal spacing and secants 2 and 6 the slope is 6 / (3/2 + 3/6) = 3, below the
        // arithmetic mean of 4.
        const double w0 = 2.0 * h1 + h0, w1 = h1 + 2.0 * h0;
        slopes[i] = (w0 + w1) / (w0 / d0 + w1 / d1);
    }
    for (int32_t i : {0, n - 1}) {
        const double d = secant(i == 0 ? 0 : n - 2);
        if (slopes[i] * d <= 0.0) slopes[i] = 0.0;
        if (std::fabs(slopes[i]) > 3.0 * std::fabs(d)) slopes[i] = 3.0 * d;
    }
}

double CAudioFilterPointsGen::curveDb(const CArray<CCurvePoint>& points, const CArray<double>& slopes, double x) {
    const int32_t n = points.count();
    if (n == 0) return 0.0;
    // Besides keeping the curve level outside the points, these two returns guarantee that i below
    // lies in 0 .. n - 2, so points[i + 1] exists.
    if (x <= points[0].x) return points[0].db;
    if (x >= points[n - 1].x) return points[n - 1].db;
    const CCurvePoint* at =
        std::upper_bound(points.begin(), points.end(), x, [](double v, const CCurvePoint& p) { return v < p.x; });
    const int32_t i = int32_t(at - points.begin()) - 1;
    const double h = points[i + 1].x - points[i].x;
    const double t = (x - points[i].x) / h;
    const double t2 = t * t, t3 = t2 * t;
    // Cubic Hermite form. The slopes are per unit of x while t runs from 0 to 1, hence the factor
    // h on both slope terms.
    return (2.0 * t3 - 3.0 * t2 + 1.0) * points[i].db + (t3 - 2.0 * t2 + t) * h * slopes[i] +
           (-2.0 * t3 + 3.0 * t2) * points[i + 1].db + (t3 - t2) * h * slopes[i + 1];
}

int32_t CAudioFilterPointsGen::gridSize(double sampleRate) {
    // Doubling with the rate keeps the bin spacing from growing: 96 kHz gives 8192 and 192 kHz
    // gives 16384. The size has to stay a power of two for the index mask in designTaps.
    int32_t m = kBaseGrid;
    while (m < kMaxGrid && sampleRate > 48000.0 * (m / kBaseGrid)) m *= 2;
    return m;
}

void CAudioFilterPointsGen::designTaps(const CArray<CCurvePoint>& points, double sampleRate, CArray<double>& taps) {
    taps.resize(0);
    if (points.count() == 0 || !(sampleRate > 0.0)) return;
    bool level = true;
    for (const CCurvePoint& p : points) level = level && p.db == points[0].db;
    // A single tap already has a flat response, so the long cosine sum is skipped.
    if (level) {
        taps.add(std::exp(points[0].db * kDbToLn));
        return;
    }
    CArray<double> slopes;
    curveSlopes(points, slopes);
    const int32_t m = gridSize(sampleRate);
    const int32_t half = m / 2;
    // The linear gain at the grid's bins 0 .. m/2; bin 0 takes the lowest point's.
    CArray<double> gain;
    gain.resize(half + 1);
    gain[0] = std::exp(points[0].db * kDbToLn);
    // Bin k stands for sampleRate * k / m Hz. At 48 kHz with m = 4096 the bins are 11.71875 Hz
    // apart and bin 2048 is 24 kHz, half the rate.
    for (int32_t k = 1; k <= half; ++k)
        gain[k] = std::exp(curveDb(points, slopes, std::log(sampleRate * k / m)) * kDbToLn);
    CArray<double> cosine;
    cosine.resize(m);
    // One period is tabulated because the sum below needs about half * half cosines.
    for (int32_t i = 0; i < m; ++i) cosine[i] = std::cos(2.0 * kAudioFilterPointsGenPi * i / m);
    // The zero-phase response of the real, even spectrum, centred and windowed.
    taps.resize(m - 1);
    for (int32_t n = 0; n < half; ++n) {
        // Bin 0 and bin m/2 occur once in the full spectrum, the latter with alternating sign; the
        // bins between have a mirror image and count twice.
        double sum = gain[0] + ((n & 1) ? -gain[half] : gain[half]);
        // The mask is a modulo by m: k = 3 and n = 2000 give 6000 & 4095 = 1904.
        for (int32_t k = 1; k < half; ++k) sum += 2.0 * gain[k] * cosine[(int64_t(k) * n) & (m - 1)];
        const double window = 0.5 + 0.5 * cosine[n];
        const double h = sum / m * window;
        // Writing both sides makes the taps symmetric around index half - 1. For m = 4096 that is
        // 4095 taps with the centre at 2047, where n = 0 writes the same tap twice.
        taps[half - 1 + n] = h;
        taps[half - 1 - n] = h;
    }
}

void CAudioFilterPointsGen::calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext*,
                                       double sampleRate) {
    double size = 0.0, count = 0.0;
    if (!points.find(CString("element-size"), size) || !points.find(CString("element-count"), count)) return;
    // Written so that NaN fails too, before the values are cast to integers; a fractional size is
    // then truncated.
    if (!(size >= 2.0 && size <= kMaxElementSize && count >= 1.0 && count <= kMaxPoints)) return;
    CArray<CCurvePoint> curve;
    if (!collectPoints(points.pointData, int32_t(count), int32_t(size), curve)) return;
    CArray<double> taps;
    designTaps(curve, sampleRate, taps);
    if (taps.count() == 0) return;
    // Appended only once taps exist, so a failed design adds no empty section.
    CAudioFilterSection* s = appendEmptySection(list);
    s->numerator.resize(taps.count());
    std::copy(taps.begin(), taps.end(), s->numerator.begin());
}

}  // namespace qel
