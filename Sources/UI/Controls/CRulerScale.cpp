/*
 * Turns a value range into axis marks: hairlines on four levels and labels with text and position.
 * Each build starts from empty lists and sets range and origin, which its helpers read, then takes
 * one of three routes: evenly spaced lines, one label per list item, or end marks followed by a
 * coarse, a middle and a fine pass of stepped marks. On the stepped route, relativeOf gives a
 * distance along the axis, origin makes it a position, and placeStepped decides whether there is
 * room. labels and values grow in step there until mergeEqualLabels replaces the labels.
 * parseStepping produces records of the kind build picks from by pixel spacing.
 */
#include "UI/Controls/CRulerScale.h"

#include <algorithm>
#include <cmath>

#include "Core/CRealFormat.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

constexpr double kRulerScaleEps = 0x1p-52;
// Rows of evenly spaced labels tried before giving up.
constexpr int32_t kMaxLineCountRows = 16;
// Label texts are cut to what a 64-byte buffer holds.
constexpr int32_t kLabelTextMax = 63;

// Compares the difference with a tiny part of itself, so any nonzero finite difference counts,
// however small; only equality (or NaN) gives false. It guards the division in formatValue.
bool rulerScaleDiffers(double a, double b) { return std::fabs(a - b) > std::fabs(a - b) * kRulerScaleEps; }

}  // namespace

// A power of 1 passes e through unchanged, negative values included. Any other power maps negative
// e to 0, because pow of a negative base with a fractional exponent is NaN.
double CRulerScale::applyPower(double e) const {
    if (std::fabs(power - 1.0) > std::fabs(power) * kRulerScaleEps + kRulerScaleEps)
        return e >= 0.0 ? std::pow(e, power) : 0.0;
    return e;
}

// Fraction of the way from minValue to maxValue, not clamped. On a log scale equal ratios take
// equal space: with 20 to 20000, 200 gives log 10 / log 1000 = 1/3. Limits that are not both
// positive give 0 there, as does an empty linear range.
double CRulerScale::normalized(double v, bool withPower) const {
    double e = 0.0;
    if (isLog) {
        if (minValue > 0.0 && maxValue > 0.0) e = std::log(v / minValue) / std::log(maxValue / minValue);
    } else if (std::fabs(maxValue - minValue) > kRulerScaleEps * std::fabs(maxValue - minValue)) {
        e = (v - minValue) / (maxValue - minValue);
    }
    return withPower ? applyPower(e) : e;
}

// Distance from the lower end of the axis, to be added to origin. From 0 to 200, e = 0.75 gives
// 200 * 0.25 = 50; from 200 to 0, h is -200 and the result is 150. Both ways the maximum lands on
// `from`.
double CRulerScale::relative(double e) const {
    const double h = (to - from) * (isWaveform ? 0.5 : 1.0);
    return from < to ? h * (1.0 - e) : -h * e;
}

double CRulerScale::valueToPosition(bool reverse, bool absolute, double value) const {
    double e = normalized(value, true);
    if (reverse) e = 1.0 - e;
    if (!absolute) return relative(e);
    const double h = (to - from) * (isWaveform ? 0.5 : 1.0);
    return from + h * (1.0 - e);
}

CString CRulerScale::numberText(double x) const {
    bool kilo = false;
    // Log scales shorten thousands: 2000 is formatted as 2 and gets a k. The limit just below 1000
    // also catches a 1000 that rounding left slightly short.
    if (isLog && x > 999.9) {
        x *= 0.001;
        kilo = true;
    }
    CString text;
    // A format the ruler refused never reaches the scale; an empty one prints
    // nothing (formatReal refuses it).
    if (CErrorTrace* e = formatReal(labelFormat, x, text)) {
        errorTraceFree(e);
        return CString();
    }
    if (text.length() > kLabelTextMax) text.setLength(kLabelTextMax, true);
    // A small negative value such as -0.2 prints as "-0" when the format has no decimals.
    if (text.equals("-0")) return CString("0");
    if (kilo) text.appendChar('k');
    return text;
}

// With a value list the value picks the nearest item: five items over 0 to 100 give 50 the index
// round(4 * 0.5) = 2. With a parameter, the fraction goes in without the power, since the power
// only bends positions and must not change the number shown.
CString CRulerScale::formatValue(double v) const {
    if (valueList) {
        const int32_t n = valueList->getItemCount();
        double f = 0.0;
        if (rulerScaleDiffers(maxValue, minValue)) f = std::clamp((v - minValue) / (maxValue - minValue), 0.0, 1.0);
        const int32_t i = roundToInt32((n - 1) * f);
        if (i < 0 || i >= n) return CString();
        return valueList->getTexts()[i];
    }
    if (scaleParam) return numberText(scaleParam->toDisplayValue(0, normalized(v, false)));
    return numberText(v);
}

void CRulerScale::addHairline(int32_t level, double position, bool isMinor) {
    hairlines[level].push_back(CRulerHairline{position, uint8_t(isMinor ? 1 : 0)});
}

// Keeps values[i] the source of labels[i]; mergeEqualLabels looks values up by label index.
void CRulerScale::addLabel(double position, double value) {
    values.push_back(value);
    labels.push_back(CRulerLabel{position, formatValue(value)});
}

void CRulerScale::build(bool isVertical) {
    for (auto& level : hairlines) level.clear();
    labels.clear();
    values.clear();

    range = to - from;
    origin = range > 0.0 ? from : to;
    // A waveform uses half the axis for the range and mirrors its marks into the other half.
    if (isWaveform) range *= 0.5;

    if (minValue == 0.0 && maxValue == 0.0) return;
    // An axis without length has room for one label, the maximum.
    if (range == 0.0) {
        labels.push_back(CRulerLabel{from, formatValue(maxValue)});
        return;
    }
    if (lineCount >= 2) {
        addLineCountLabels();
        return;
    }
    if (isLabelsLinear) {
        addValueListLabels();
        return;
    }
    addEndLabels();
    if (steps.count() == 0) return;

    const double span = maxValue - minValue;
    // Percent steps are resolved again on each build, so they follow a changed range: 10% of -60
    // to 0 becomes 6.
    for (int32_t i = 0; i < steps.count(); ++i) {
        CRulerStep& s = steps[i];
        if (s.isPercent1) s.step1 = s.fraction1 * span;
        if (s.isPercent2) s.step2 = s.fraction2 * span;
        if (s.isPercent3) s.step3 = s.fraction3 * span;
    }

    // Takes the first record whose middle step, measured down from the maximum, is wider than the
    // threshold, else the last one, so records should run from fine to coarse. For 0 to 100 on 200
    // pixels with power 1 and a threshold of 15, a step of 5 spans 10 pixels and fails, while 10
    // spans 20 and is chosen.
    const double threshold = visualScale * labelSpacing;
    const double top = relativeOf(maxValue);
    int32_t chosen = steps.count() - 1;
    for (int32_t i = 0; i < steps.count(); ++i) {
        if (std::fabs(top - relativeOf(maxValue - steps[i].step2)) > threshold) {
            chosen = i;
            break;
        }
    }
    const CRulerStep record = steps[chosen];

    // Counts the end and zero labels, which stay in front; merging and mirroring treat only the
    // labels after them.
    const int32_t n = int32_t(values.size());
    // Coarse marks go first because the later passes test against them when overlapping labels are
    // hidden.
    addSteppedMarks(true, isVertical, record, false);
    addSteppedMarks(false, isVertical, record, false);
    addSteppedMarks(false, isVertical, record, true);

    // Formats without decimals can print neighbouring steps alike. Merging has to come before
    // mirroring, or the mirrored copies would be taken for duplicates and dropped.
    if (!labelFormat.matchWildcard(CString("*.*")) || labelFormat.matchWildcard(CString("*.0f"))) mergeEqualLabels(n);

    if (isWaveform) {
        // The end is fixed beforehand because the loop appends to the list it reads. From 0 to
        // 200, a label at 30 gets a twin at 170.
        const size_t end = labels.size();
        for (size_t i = size_t(n); i < end; ++i) {
            CRulerLabel mirrored{to - labels[i].position + from, labels[i].text};
            labels.push_back(mirrored);
        }
    }
}

void CRulerScale::addEndLabels() {
    const int32_t level = isLog ? 1 : 3;
    addHairline(level, from, false);
    addLabel(from, maxValue);
    if (isWaveform) {
        addHairline(level, to, false);
        addLabel(to, maxValue);
    }
    addHairline(level, from + range, false);
    addLabel(from + range, minValue);
    if (isLog) return;
    // The zero mark is only for ranges that contain 0; a limit of exactly 0 counts.
    if (std::min(minValue, maxValue) > 0.0 || std::max(minValue, maxValue) < 0.0) return;

    // The fraction at which 0 lies: for -60 to 20 it is 60 / 80 = 0.75 before the power.
    const double e0 = applyPower(maxValue == minValue ? 0.0 : -minValue / (maxValue - minValue));
    const double rZero = relative(e0);
    const double z = origin + rZero;
    addHairline(3, z, false);
    const double half = 0.5 * labelSize * visualScale;
    // The zero line is drawn regardless, but its text needs more than half a label size to both
    // end labels.
    if (std::fabs(rZero - relativeOf(minValue)) > half && std::fabs(rZero - relativeOf(maxValue)) > half)
        addLabel(z, 0.0);
    if (isWaveform) addHairline(3, to - z + from, false);
}

void CRulerScale::placeStepped(double v, bool coarse, bool fine, int32_t level, bool isVertical, double rMin,
                               double rMax, double rZero, double& lastHairline, double& lastLabel) {
    // The ends and zero already have their marks from addEndLabels.
    if (nearlyEqual(v, minValue) || nearlyEqual(v, maxValue) || nearlyEqual(v, 0.0)) return;
    if (v < std::min(minValue, maxValue) || v > std::max(minValue, maxValue)) return;
    const double p = relativeOf(v);
    const double at = origin + p;

    // Pixel gaps: over 2 to the last hairline of this pass, over 3 to the zero and end lines.
    // lastHairline moves only when a line is really added, so a dropped one does not block its
    // successor.
    if (std::fabs(lastHairline - p) > 2 && std::fabs(rZero - p) > 3 && std::fabs(rMin - p) > 3 &&
        std::fabs(rMax - p) > 3) {
        bool duplicate = false;
        if (isHideOverlappingLabels && !coarse)
            for (const CRulerHairline& q : hairlines[2])
                if (std::fabs(q.position + 1 - at) < 2) {
                    duplicate = true;
                    break;
                }
        if (isVertical && at > from + range) duplicate = true;
        if (!duplicate) {
            addHairline(level, at, fine);
            if (isWaveform) addHairline(level, to - at + from, fine);
            lastHairline = p;
        }
    }

    // Fine marks never carry text. For the others the label is judged apart from the hairline, so
    // either can appear without the other.
    if (fine) return;
    const double t = visualScale * labelSize;
    if (std::fabs(lastLabel - p) > t && std::fabs(rMin - p) > t && std::fabs(rMax - p) > t &&
        std::fabs(rZero - p) > t) {
        // lastLabel knows only the current pass; labels of earlier passes are checked here.
        if (isHideOverlappingLabels && !coarse)
            for (const CRulerLabel& label : labels)
                if (std::fabs(label.position - at) < t) return;
        addLabel(at, v);
        lastLabel = p;
    }
}

void CRulerScale::addSteppedMarks(bool coarse, bool isVertical, const CRulerStep& record, bool fine) {
    const bool descending = maxValue < minValue;
    double step = coarse ? record.step3 : fine ? record.step1 : record.step2;
    if (descending) step = -step;
    const int32_t level = isLog ? 1 : coarse ? 2 : fine ? 0 : 1;

    const double rMin = relativeOf(minValue);
    const double rMax = relativeOf(maxValue);
    const bool hasZero = std::min(minValue, maxValue) <= 0.0 && 0.0 <= std::max(minValue, maxValue);
    // Without a zero in the range, a far-off position lets each distance test against it pass.
    const double rZero = hasZero ? relativeOf(0.0) : -1e20;
    // Twice the range is at least a full range away from any mark, so the first one is not held
    // back by a predecessor.
    double lastHairline = 2 * range;
    double lastLabel = 2 * range;

    if (isLog) {
        // Log marks ignore the step sizes, though build gets here only if there is at least one
        // record. The order must stay descending, since the walk detects the first candidate below
        // the maximum by its predecessor lying above it.
        static const double kCandidates[] = {
            // m x 10^4, m = 100 .. 1, then 9d .. d for the lower decades; 1 is not a mark
            1e6,  99e4, 98e4, 97e4, 96e4, 95e4, 94e4, 93e4, 92e4, 91e4, 90e4, 89e4, 88e4, 87e4, 86e4, 85e4, 84e4,
            83e4, 82e4, 81e4, 80e4, 79e4, 78e4, 77e4, 76e4, 75e4, 74e4, 73e4, 72e4, 71e4, 70e4, 69e4, 68e4, 67e4,
            66e4, 65e4, 64e4, 63e4, 62e4, 61e4, 60e4, 59e4, 58e4, 57e4, 56e4, 55e4, 54e4, 53e4, 52e4, 51e4, 50e4,
            49e4, 48e4, 47e4, 46e4, 45e4, 44e4, 43e4, 42e4, 41e4, 40e4, 39e4, 38e4, 37e4, 36e4, 35e4, 34e4, 33e4,
            32e4, 31e4, 30e4, 29e4, 28e4, 27e4, 26e4, 25e4, 24e4, 23e4, 22e4, 21e4, 20e4, 19e4, 18e4, 17e4, 16e4,
            15e4, 14e4, 13e4, 12e4, 11e4, 10e4, 9e4,  8e4,  7e4,  6e4,  5e4,  4e4,  3e4,  2e4,  1e4,  9e3,  8e3,
            7e3,  6e3,  5e3,  4e3,  3e3,  2e3,  1e3,  900,  800,  700,  600,  500,  400,  300,  200,  100,  90,
            80,   70,   60,   50,   40,   30,   20,   10,   9,    8,    7,    6,    5,    4,    3,    2};
        const double nearTop = visualScale * labelSize;
        bool previousAbove = false;
        for (double v : kCandidates) {
            // With a maximum of 20500, the candidate 20000 follows 30000 and is skipped if it is
            // within a label size of the top. placeStepped would refuse only its label; this drops
            // the hairline too.
            const bool skip = previousAbove && v < maxValue && std::fabs(rMax - relativeOf(v)) <= nearTop;
            previousAbove = v > maxValue;
            if (!skip) placeStepped(v, coarse, fine, level, isVertical, rMin, rMax, rZero, lastHairline, lastLabel);
        }
        return;
    }

    // A step of 0 (an unreadable part) or one pointing away from the minimum
    // would never reach it.
    if (!(descending ? step < 0.0 : step > 0.0)) return;
    // A step too small for the range (more than kMaxSteppedMarks marks)
    // places no marks of its level.
    const double marks = (maxValue - minValue) / step;
    if (!(marks <= kMaxSteppedMarks)) return;
    auto reached = [&](double v) { return nearlyEqual(v, minValue) || (descending ? v > minValue : v < minValue); };
    auto aboveMax = [&](double v) { return descending ? v < maxValue : v > maxValue; };
    // Starting from a multiple of the step keeps marks on round values instead of offsets from the
    // maximum. For 20 and a step of 6 the start is (3 + 2) * 6 = 30; 24 is passed over and 18 is
    // the first mark placed. A last step beyond the minimum is rejected by placeStepped.
    double v = (roundHalfAway(maxValue / step) + 2) * step;
    // The walk starts at most three steps above the maximum; the budget also
    // ends it where a step is lost in rounding against large values.
    for (int32_t budget = int32_t(marks) + 8; !reached(v);) {
        v -= step;
        while (aboveMax(v)) {
            if (reached(v) || --budget < 0) return;
            v -= step;
        }
        if (--budget < 0) return;
        placeStepped(v, coarse, fine, level, isVertical, rMin, rMax, rZero, lastHairline, lastLabel);
    }
}

void CRulerScale::addLineCountLabels() {
    bool first = true;
    double start = 0.0;
    // build calls this only for two lines or more, so the divisor is at least 1.
    double step = 1.0 / (lineCount - 1);
    CParamBridge* bridge = lineCountParam ? lineCountParam->getBridge() : nullptr;
    const int32_t index = bridge && bridge->getValueCount() == 2 ? 1 : 0;

    for (int32_t row = 0; row < kMaxLineCountRows && int32_t(labels.size()) < lineCount; ++row) {
        m_pending.clear();
        // The margin above 1 keeps the last line when repeated adding overshoots slightly.
        for (double t = start; t < 1.0001; t += step) {
            const double position = (1.0 - t) * range + from;
            if (position < windowStart - 0.1 || position > windowEnd + 0.1) continue;
            CRulerLabel label{position, CString()};
            if (bridge) bridge->formatNormalizedValue(label.text, index, 0, t);
            m_pending.push_back(label);
            // A row that would exceed lineCount is discarded whole, so the spacing stays even.
            if (int32_t(labels.size() + m_pending.size()) > lineCount) return;
        }
        for (const CRulerLabel& label : m_pending) {
            labels.push_back(label);
            addHairline(first ? 1 : 0, label.position, false);
        }
        // Later rows fill the midpoints when the window hides part of the first. Five lines start
        // at 0, 0.25 and so on; the next row starts at 0.125 with step 0.25, the one after at
        // 0.0625 with step 0.125.
        if (first)
            start = step * 0.5;
        else {
            start *= 0.5;
            step *= 0.5;
        }
        first = false;
    }
}

void CRulerScale::addValueListLabels() {
    const int32_t n = valueList ? valueList->getItemCount() : 0;
    if (n == 0) return;
    if (n == 1) {
        labels.push_back(CRulerLabel{from + 0.5 * range, formatValue(minValue)});
        return;
    }
    const double t0 = visualScale * labelSize;
    double last = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double t = double(i) / (n - 1);
        // Runs the other way from the stepped marks: the first item, at the minimum, sits at
        // `from`.
        const double position = from + range * t;
        // First and last items always show. With 11 items on 100 pixels and a label size of 25,
        // the labels land at 0, 30, 60 and 100; 90 is too close to the end.
        if (i == 0 || i == n - 1 || !isHideOverlappingLabels ||
            (std::fabs(last - position) >= t0 && std::fabs(range * t) >= t0 && std::fabs(range - range * t) >= t0)) {
            labels.push_back(CRulerLabel{position, formatValue(minValue + (maxValue - minValue) * t)});
            last = position;
        }
    }
}

// Leaves one label per text after the first n, and none for a text those n already show. Each
// handled text is cleared in the list, so the loop passes over its repeats as empty.
void CRulerScale::mergeEqualLabels(int32_t n) {
    m_pending.clear();
    const int32_t count = int32_t(labels.size());
    for (int32_t i = 0; i < n && i < count; ++i) m_pending.push_back(labels[i]);
    for (int32_t i = n; i < count; ++i) {
        if (labels[i].text.isEmpty()) continue;
        // A copy, because the clearing loop below empties the label it came from.
        const CString text = labels[i].text;
        bool dropped = false;
        for (int32_t j = 0; j < n && j < count; ++j)
            if (labels[j].text == text) dropped = true;
        if (!dropped) {
            bool ok = false;
            double number = text.toDouble(&ok);
            // For values of 0 or more the distance to -999 is at least 999 and never beats
            // bestDistance, so a text that is not a number keeps its first position.
            if (!ok) number = -999.0;
            int32_t best = i;
            double bestDistance = 999.0;
            for (int32_t j = i; j < count; ++j) {
                if (labels[j].text != text || j >= int32_t(values.size())) continue;
                // The label whose value is nearest to the printed number wins: of 1.25, 1 and
                // 0.75, all printed as "1", the one at 1 stays.
                const double d = std::fabs(values[j] - number);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = j;
                }
            }
            m_pending.push_back(CRulerLabel{labels[best].position, text});
        }
        for (int32_t j = i; j < count; ++j)
            if (labels[j].text == text) labels[j].text.clear();
    }
    labels.swap(m_pending);
}

// Reads entries such as "1/5/10 10%/50%" into fine, middle and coarse steps; the second repeats
// 10% for fine and middle. A percent part fills only the fraction, and build derives the step from
// it. One entry with a wrong number of parts empties the whole list.
bool CRulerScale::parseStepping(const CString& text, CArray<CRulerStep>& steps) {
    steps.resize(0);
    CStringArray entries;
    text.split(' ', entries, false, true);
    CStringArray parts;
    for (int32_t i = 0; i < entries.count(); ++i) {
        entries[i].split('/', parts, false, true);
        if (parts.count() != 2 && parts.count() != 3) {
            steps.resize(0);
            return false;
        }
        CRulerStep step{};
        uint8_t* flags[3] = {&step.isPercent1, &step.isPercent2, &step.isPercent3};
        double* values[3] = {&step.step1, &step.step2, &step.step3};
        double* fractions[3] = {&step.fraction1, &step.fraction2, &step.fraction3};
        // b/c reads as b/b/c
        const int32_t shift = 3 - parts.count();
        for (int32_t k = 0; k < 3; ++k) {
            const CString& part = parts[k < shift ? 0 : k - shift];
            if (part.length() > 0 && part.at(part.length() - 1) == '%') {
                *flags[k] = 1;
                *fractions[k] = part.substring(0, part.length() - 1).toDouble() * 0.01;
            } else {
                *values[k] = part.toDouble();
            }
        }
        steps.add(step);
    }
    return true;
}

}  // namespace qel
