/*
 * Merges the channels' spectrum records into one and turns the result into a line of points spaced
 * evenly in log frequency. build drives it all: mergeRecords has to run first, because it sets the
 * bin count, the sample rate, the dB values in merged and the linear values in m_linear that the
 * later stages read. With smoothing, buildSmoothedTable puts a log-spaced table in place of the
 * bins. Each point then interpolates between values or combines several, and on request the slope,
 * gain and offset are applied and dB become display rows.
 */
#include "UI/Controls/CSpectrumCurve.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

constexpr double kDbPerNeper = 8.685889638065037;  // 20 / ln 10
constexpr double kSpectrumCurveTwoPi = 6.283185307179586;

struct CSmoothingWindow {
    double width;  // octaves
    double upper;  // upper-edge factor
};

// Smoothing value s uses row s - 1, as 0 means off; a value of 4 selects a third of an octave. The
// order of the rows is therefore part of the setting's meaning.
constexpr CSmoothingWindow kSmoothing[CSpectrumCurve::kSmoothingCount] = {
    {1.0 / 6, 1.0},  {1.0 / 5, 1.0},  {1.0 / 4, 1.0},  {1.0 / 3, 1.01}, {1.0 / 2, 1.04},
    {2.0 / 3, 1.06}, {3.0 / 4, 1.09}, {1.0, 1.13},     {1.5, 1.19},     {2.0, 1.22},
    {2.5, 1.27},     {1.0 / 9, 1.0},  {1.0 / 12, 1.0}, {1.0 / 24, 1.0}, {1.0 / 48, 1.0}};

// Weights 0.5 - 0.5 cos(q pi / 6) of the dB average's twelve samples.
constexpr double kSampleWeights[12] = {0.0, 0.0669872981077807, 0.25, 0.5, 0.75, 0.9330127018922193,
                                       1.0, 0.9330127018922194, 0.75, 0.5, 0.25, 0.0669872981077807};

// Zero counts as positive. This does not matter in interpolate, where an equal pair makes the
// minimum 0 and so the product too.
double sign(double z) { return z < 0.0 ? -1.0 : 1.0; }

}  // namespace

// The small addend keeps the logarithm finite: silence gives -300 dB instead of minus infinity.
double CSpectrumCurve::toDb(double linear) { return std::log(std::fabs(linear) + 1e-15) * kDbPerNeper; }

// Equals 10 log10(blockSize / 2048): 0 dB at 2048, +3.01 dB at 4096 and -3.01 dB at 1024. With
// align0dB the block size has no influence.
double CSpectrumCurve::levelCorrection(int32_t blockSize, bool align0dB) {
    if (align0dB) return 3.01;
    // A record without block size gets no correction rather than -inf dB.
    return blockSize > 0 ? 20.0 * std::log10(1.0 / std::sqrt(2048.0 / blockSize)) : 0.0;
}

CSpectrumCurve::~CSpectrumCurve() { delete merged; }

void CSpectrumCurve::setChannelCount(int32_t n) {
    if (n < 0) n = 0;
    while (records.count() > n) records.removeAt(records.count() - 1);
    while (records.count() < n) records.add(new CAudioVizDataSpectrum());
    present.resize(n);
}

// The first present record sets the format, and records with another bin count or sample rate are
// skipped. Without usable data binCount stays 0, which makes build stop before it reads the old
// contents of m_linear.
void CSpectrumCurve::mergeRecords() {
    if (!merged) merged = new CAudioVizDataSpectrum();
    sampleRate = 0.0;
    binCount = 0;
    const int32_t k = std::min(records.count(), present.count());
    int32_t first = 0;
    while (first < k && !present[first]) ++first;
    if (first == k) {
        merged->values.refit(0);
        return;
    }
    const CAudioVizDataSpectrum& head = *records[first];
    sampleRate = head.sampleRate;
    merged->sampleRate = head.sampleRate;
    merged->blockSize = head.blockSize;
    merged->spectrumType = head.spectrumType;
    merged->window = head.window;
    merged->time = head.time;
    merged->typeTime = head.typeTime;
    const int32_t nb = head.values.count;
    if (nb <= 1 || (!merged->values.refit(nb) && !merged->values.setCount(nb))) {
        merged->values.refit(0);
        return;
    }
    binCount = nb;
    // True for types 1 and 3. Two channels at 0.2 and 0.4 then give 0.4; other types give the
    // mean, 0.3.
    const bool maximum = (head.spectrumType & ~2) == 1;
    double* out = merged->values.data;
    int32_t c = 0;
    for (int32_t s = first; s < k; ++s) {
        const CAudioVizDataSpectrum& r = *records[s];
        if (!present[s] || r.values.count != nb || r.sampleRate != sampleRate) continue;
        const double* in = r.values.data;
        if (c == 0) {
            std::copy(in, in + nb, out);
            c = 1;
        } else if (maximum) {
            for (int32_t j = 0; j < nb; ++j) out[j] = std::max(out[j], in[j]);
        } else {
            for (int32_t j = 0; j < nb; ++j) out[j] += in[j];
            ++c;
        }
    }
    m_linear.resize(nb);
    // c stays 1 when the maximum is taken, so the peaks are not scaled.
    const double scale = 1.0 / c;
    for (int32_t j = 0; j < nb; ++j) {
        const double v = out[j] * scale;
        m_linear[j] = v;
        out[j] = toDb(v);
    }
}

// A cubic between samples i and i + 1 that meets both exactly. x must lie in 0 to below m; at the
// ends the nearest sample stands in for missing neighbours.
double CSpectrumCurve::interpolate(const double* v, int32_t m, double x) {
    const int32_t i = static_cast<int32_t>(x);
    const double f = x - i;
    const double y0 = v[i];
    const double ym = i > 0 ? v[i - 1] : v[0];
    double y1, y2;
    if (i < m - 2) {
        y1 = v[i + 1];
        y2 = v[i + 2];
    } else {
        y1 = y2 = i + 1 < m ? v[i + 1] : v[i];
    }
    // A limited slope at y0. At a local peak or dip the signs cancel and it is 0, which curbs
    // overshoot; for samples 0, 1, 4 it is 2 x min(1, 3, 1) = 2.
    const double m0 =
        (sign(y0 - ym) + sign(y1 - y0)) * std::min({std::fabs(y0 - ym), std::fabs(y1 - y0), std::fabs(y1 - ym) / 4});
    const double m1 =
        (sign(y1 - y0) + sign(y2 - y1)) * std::min({std::fabs(y1 - y0), std::fabs(y2 - y1), std::fabs(y2 - y0) / 4});
    const double a1 = 0.25 * y1 - 0.15 * ym - 0.1 * y0 + m0 / 2;
    const double a2 = 0.3 * ym - 2.55 * y0 + 2.4 * y1 - 0.15 * y2 - m0 - m1 / 2;
    const double a3 = -0.15 * ym + 1.65 * y0 - 1.65 * y1 + 0.15 * y2 + (m0 + m1) / 2;
    return y0 + f * (a1 + f * (a2 + f * a3));
}

void CSpectrumCurve::updateSlopeTable(int32_t n, double d) {
    const int32_t blockSize = merged->blockSize;
    // The table is kept while its inputs are unchanged. The ratio d is not compared, because it
    // follows from the point count and the two frequencies; a new input would have to join this
    // key.
    if (m_slopeTable.count() == n && m_keySlope == slope && m_keyLowest == lowestFrequency &&
        m_keyHighest == highestFrequency && m_keyBlockSize == blockSize && m_keyAlign == align0dB)
        return;
    m_keySlope = slope;
    m_keyLowest = lowestFrequency;
    m_keyHighest = highestFrequency;
    m_keyBlockSize = blockSize;
    m_keyAlign = align0dB;
    const double e = levelCorrection(blockSize, align0dB);
    m_slopeTable.resize(n);
    double f = lowestFrequency;
    for (int32_t i = 0; i < n; ++i) {
        // The slope is in dB per octave around 1000 Hz: a slope of 3 adds 3 dB at 2000 Hz and
        // takes off 3 dB at 500 Hz.
        m_slopeTable[i] = slope * std::log2(f / 1000.0) + e;
        f *= d;
    }
}

// Fills m entries whose bin positions start at g0 and grow by the factor r. Each is a weighted
// average over a window that widens with frequency.
void CSpectrumCurve::buildSmoothedTable(int32_t index, int32_t m, double g0, double r) {
    const CSmoothingWindow& w = kSmoothing[index - 1];
    const double k = std::pow(2.0, -1.5 * w.width);
    const int32_t nb = binCount;
    const double* db = merged->values.data;
    const double* lin = m_linear.data();
    // Beyond the last bin: (2 x the last four values - the four before) / 4;
    // records of fewer than eight bins repeat their first bin.
    double extrapolated = 0.0;
    for (int32_t q = 1; q <= 8; ++q) extrapolated += (q <= 4 ? 2.0 : -1.0) * lin[std::max(nb - q, 0)];
    extrapolated /= 4.0;
    m_smoothed.resize(m);
    double g = g0;
    for (int32_t e = 0; e < m; ++e, g *= r) {
        // For a width of one octave k is 0.354, so at bin 100 the window runs from 35.4 to 100 +
        // 64.6 x 1.13 = 173.
        const double lo = g * k;
        const double hi = g + (g - lo) * w.upper;
        const double t = hi - lo;
        const double j0 = std::ceil(lo);
        // The window starts beyond the last bin, so the entry gets the level toDb gives for
        // silence.
        if (j0 >= nb) {
            m_smoothed[e] = -300.0;
            continue;
        }
        double a = 0.0, b = 0.0;
        // Wide windows average the linear bins themselves. The weights start at 0 at lo, peak in
        // the middle and return to 0 at hi.
        if (t > 5.0) {
            // Hann weights by the recurrence cos(x + u) = 2 cos(u) cos(x) - cos(x - u).
            const double u = kSpectrumCurveTwoPi / t;
            const double twoCos = 2.0 * std::cos(u);
            const double x0 = u * (j0 - lo);
            double cPrev = std::cos(x0 - u), cCur = std::cos(x0);
            const int64_t last = static_cast<int64_t>(std::floor(hi));
            double sum = 0.0, weights = 0.0;
            for (int64_t j = static_cast<int64_t>(j0); j <= std::max(last, static_cast<int64_t>(j0)); ++j) {
                const double wj = 0.5 - 0.5 * cCur;
                sum += wj * (j < nb ? lin[j] : extrapolated);
                weights += wj;
                const double cNext = twoCos * cCur - cPrev;
                cPrev = cCur;
                cCur = cNext;
            }
            a = toDb(sum / (1e-300 + weights));
        }
        // Narrow windows hold too few bins for that, so twelve interpolated dB values are averaged
        // instead.
        if (t < 10.0) {
            const double step = t / 12.0;
            double sum = 0.0, weights = 0.0;
            for (int32_t q = 0; q < 12; ++q) {
                const double pos = lo + q * step;
                if (std::floor(pos) >= nb) break;
                sum += kSampleWeights[q] * interpolate(db, nb, pos);
                weights += kSampleWeights[q];
                if (lo + (q + 1) * step >= hi) break;
            }
            b = sum / (1e-300 + weights);
        }
        // Between 5 and 10 bins the two results are blended, so the curve has no step where the
        // method changes: at 7.5 each counts half.
        if (t >= 10.0)
            m_smoothed[e] = a;
        else if (t <= 5.0)
            m_smoothed[e] = b;
        else
            m_smoothed[e] = a * (t / 5.0 - 1.0) + b * (2.0 - t / 5.0);
    }
}

void CSpectrumCurve::build(bool peakPerPixel, bool mapToDisplay) {
    mergeRecords();
    const double fmin = lowestFrequency, fmax = highestFrequency, rate = sampleRate;
    const int32_t n = pointCount, nb = binCount;
    // Cleared before the checks, so an unusable range or missing data leaves no old curve behind.
    points.resize(0);
    // The negated comparison also rejects NaN, and n of at least 2 keeps n - 1 from being 0 in the
    // divisions below.
    if (2.0 * fmin > rate || !(fmin > 0.0) || fmin >= fmax || n < 2 || nb <= 1) return;

    const double c = std::log(fmax / fmin);
    // The frequency ratio between neighbouring points: 301 points from 20 to 20000 Hz give about
    // 1.023.
    const double d = std::exp(c / (n - 1));
    if (mapToDisplay) updateSlopeTable(n, d);

    // Averaging runs over linear values, so it is left to smoothing off.
    const int32_t s = (peakPerPixel && smoothing >= 1 && smoothing <= kSmoothingCount) ? smoothing : 0;
    // Bin k of a block of 2·(nb - 1) samples stands for k·rate / (2·(nb - 1)).
    const double g0 = fmin * 2.0 * (nb - 1) / rate;
    const double* src;
    const double* avg;
    int32_t m;
    double end, g, left, h = 0.0;
    // Raw bins are evenly spaced in frequency, so positions grow by the factor d. The smoothed
    // table is already log-spaced, so there they advance by the constant step h.
    if (s == 0) {
        src = merged->values.data;
        avg = m_linear.data();
        m = nb;
        end = nb - 1;
        g = g0;
        left = g0 / std::sqrt(d);
    } else {
        const double w = kSmoothing[s - 1].width;
        // This amounts to 16 / sqrt(width) entries per octave: 16 for one octave and 32 for a
        // quarter.
        m = static_cast<int32_t>(std::ceil(c * 23.083120654223414 / std::sqrt(w) + 1.0));
        const double p = (m - 1) / std::log2(fmax / fmin);
        const double r = std::pow(2.0, 1.0 / p);
        buildSmoothedTable(s, m, g0, r);
        src = avg = m_smoothed.data();
        h = (m - 1.0) / (n - 1.0);
        end = std::log(rate / 2.0 / fmin) / std::log(r);
        g = 0.0;
        left = -h / 2.0;
    }

    if (points.capacity() < n) points.reserve(n);
    bool aggregate = false;
    for (int32_t i = 0; i < n; ++i) {
        // Stops at half the sample rate, so there may be fewer points than pointCount.
        if (end <= g) break;
        const double right = s == 0 ? left * d : left + h;
        double value;
        // A point narrower than one entry is interpolated. Once one is wider, the rest of the
        // curve stays with combining entries.
        if (!aggregate && right - left < 1.0) {
            value = interpolate(src, m, g);
        } else {
            aggregate = true;
            // Both edges are rounded alike and each point starts where the last one ended, so
            // neighbours neither share an entry nor leave one out.
            const int32_t a = std::clamp(static_cast<int32_t>(std::floor(left + 0.5)), 0, m - 1);
            const int32_t b = std::min(static_cast<int32_t>(std::floor(right + 0.5)), m);
            if (peakPerPixel) {
                value = src[a];
                for (int32_t j = a + 1; j < b; ++j) value = std::max(value, src[j]);
            } else if (b <= a) {
                value = avg[a];
            } else {
                double sum = 0.0;
                for (int32_t j = a; j < b; ++j) sum += avg[j];
                value = toDb(sum / (b - a));
            }
        }
        points.add(CPathPoint{i + xOrigin, value});
        left = right;
        g = s == 0 ? g * d : g + h;
    }

    if (!mapToDisplay) return;
    // dbTop lands on topRow and dbBottom on bottomRow. With rows 0 to 200 and 0 to -100 dB, scale
    // is -2 and origin 0, so -50 dB falls on row 100.
    const double span = dbTop - dbBottom;
    const double inv = span == 0.0 ? 1.0 : 1.0 / span;
    const double scale = -(bottomRow - topRow) * inv;
    const double origin = topRow + (bottomRow - topRow) * (1.0 + dbBottom * inv);
    const int32_t count = points.count();
    if (count == 0) return;
    double lowest = 0.0, total = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double y = (points[i].y + m_slopeTable[i]) * scale + origin;
        points[i].y = y;
        // The smallest row, which is the loudest point, as rows grow while the level falls.
        lowest = i == 0 ? y : std::min(lowest, y);
        total += y;
    }
    // The gain is turned from dB into rows. Mode 1 also moves the loudest point to topRow and mode
    // 2 the mean to the middle row; the gain comes on top of either.
    double shift = gainShift * scale;
    if (offsetMode == 1)
        shift += topRow - lowest;
    else if (offsetMode == 2)
        shift += (bottomRow - topRow) / 2.0 + topRow - total / count;
    if (shift != 0.0)
        for (int32_t i = 0; i < count; ++i) points[i].y += shift;
}

}  // namespace qel
