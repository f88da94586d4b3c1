// The value-to-position scale of one axis and the marks it generates: labels
// (a position and a text) and hairlines in four levels (3 end and zero marks,
// 2 coarse step, 1 label step / logarithmic marks / first row of even labels,
// 0 fine step and later rows). A plain record held by value in every ruler;
// the ruler writes the inputs before each build. Positions are along the axis
// in the ruled view's total coordinates: `from` is the position of the
// maximum, `to` that of the minimum. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

class CUIParam;
class CValueList;

struct CRulerLabel {
    double position = 0.0;
    CString text;
};

struct CRulerHairline {
    double position;
    uint8_t isMinor;  // a mark of the fine step
};

// One stepping record: the fine, label and coarse steps; a step whose flag is
// set is the fraction of the value range instead.
struct CRulerStep {
    uint8_t isPercent1;
    uint8_t isPercent2;
    uint8_t isPercent3;
    double step1;
    double step2;
    double step3;
    double fraction1;
    double fraction2;
    double fraction3;
};

class CRulerScale {
public:
    static constexpr int32_t kLevelCount = 4;
    // Most marks one step may give in one build.
    static constexpr int32_t kMaxSteppedMarks = 10000;

    // Position of a value: absolute, or relative to the lower end of the
    // extent; `reverse` mirrors the normalised position.
    double valueToPosition(bool reverse, bool absolute, double value) const;
    // Rebuilds labels, hairlines and values from the inputs.
    void build(bool isVertical);
    // Label text of a value: a titles item, the scale param's display value,
    // or the number through labelFormat.
    CString formatValue(double value) const;
    // Entries "fine/label/coarse" (or "label/coarse", read as
    // "label/label/coarse") separated by spaces; "N%" is a fraction of the
    // range. False (and no steps) for an entry of other than 2 or 3 parts.
    static bool parseStepping(const CString& text, CArray<CRulerStep>& steps);

    // --- inputs
    double from = 0.0;
    double to = 0.0;
    bool isHideOverlappingLabels = true;
    bool isLabelsLinear = false;
    bool isLog = false;
    bool isWaveform = false;
    CString labelFormat;     // holds one real conversion, or is empty
    double labelSize = 0.0;  // layout units
    int32_t lineCount = 0;
    CUIParam* lineCountParam = nullptr;  // not owned
    CUIParam* scaleParam = nullptr;      // not owned
    CArray<CRulerStep> steps;
    double labelSpacing = 0.0;
    double power = 1.0;
    CValueList* valueList = nullptr;  // the titles, resolved by the ruler; not owned
    double minValue = 0.0;
    double maxValue = 1.0;
    double windowStart = 0.0;
    double windowEnd = 0.0;
    double visualScale = 1.0;

    // --- outputs of build
    std::array<std::vector<CRulerHairline>, kLevelCount> hairlines;
    std::vector<CRulerLabel> labels;
    std::vector<double> values;  // value of each end and stepped label
    double origin = 0.0;
    double range = 0.0;

private:
    // Normalised position; `withPower` applies the scale power.
    double normalized(double value, bool withPower) const;
    double applyPower(double e) const;
    // Position of a normalised position relative to the lower end.
    double relative(double e) const;
    double relativeOf(double value) const { return relative(normalized(value, true)); }
    CString numberText(double x) const;
    void addHairline(int32_t level, double position, bool isMinor);
    void addLabel(double position, double value);
    void addEndLabels();
    void addSteppedMarks(bool coarse, bool isVertical, const CRulerStep& record, bool fine);
    void placeStepped(double v, bool coarse, bool fine, int32_t level, bool isVertical, double rMin, double rMax,
                      double rZero, double& lastHairline, double& lastLabel);
    void addLineCountLabels();
    void addValueListLabels();
    void mergeEqualLabels(int32_t n);

    std::vector<CRulerLabel> m_pending;  // reused by addLineCountLabels and mergeEqualLabels
};

}  // namespace qel
