// Value converters: map one value position of a parameter's element between
// the normalised form (0 to 1), the plain (stored) form, the display form and
// text. A converter holds no range: every operation reads the range of the
// value position from the parameter's info, so one object serves many
// parameters. Converters live in the shared tree, are configured once by
// their attributes and are then read concurrently (audio and main thread);
// conversions take no lock and allocate nothing except valueToText.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParamData;

// Formats of valueToText.
enum CAudioParamTextMode : int32_t {
    kTextNormal = 0,   // the interface's read-outs
    kTextCompact = 1,  // small read-outs and labels
    kTextShort = 2,    // the host's parameter display
    kTextPrecise = 3,
};

// v rounded half away from zero to d decimals (0 to 10): round(v x 10^d) /
// 10^d with exactly d decimals ("0.5", "-2.50"), exact beyond the int64
// range too. Infinities read "inf" and "-inf", NaN "nan".
CString decimalText(double v, int32_t d);
// decimalText with no decimals.
CString integerText(double v);
// a (b / a)^u, computed as a x exp(u ln(b / a)): exactly a at u = 0 and b at
// u = 1.
double logSpan(double a, double b, double u);

class CAudioParamConverter : public CObject {
public:
    // Reads "label" and "is-discrete".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // Text in display units to a plain value clamped into the range; text
    // that does not parse gives the position's min and ok false.
    virtual double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text,
                                      bool* ok) const = 0;
    // Text to a plain value, not clamped; unparsable text gives the class's
    // neutral value and ok false.
    virtual double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const = 0;
    // A plain value as text without the label; `items` is the parameter's
    // data item set (may be null).
    virtual CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                                double value) const = 0;
    // Linear: lo + x (hi - lo); no clamping.
    virtual double normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const;
    // Linear: (v - lo) / (hi - lo); no clamping.
    virtual double plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const;
    virtual double normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const;
    // Clamps the display value into the range (NaN passes), then normalises.
    virtual double displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const;

    const CString& getLabel() const { return m_label; }
    // The value moves in whole steps.
    bool isDiscrete() const { return m_isDiscrete; }

protected:
    // v clamped between the position's min and max, whichever is larger.
    static double clampToRange(const CAudioParamInfo& info, int32_t index, double v);

private:
    CString m_label;
    bool m_isDiscrete = false;
};

// Logarithmic mapping with an optional power ("scale-power") and an
// optional linear-in-log part below a threshold ("scale-threshold"), where
// the plain value 1 sits. Both ends of the range must be above 0.
class CAudioParamConverterLog : public CAudioParamConverter {
public:
    [[nodiscard]] CErrorTrace* init() override;
    double normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const override;
    double plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const override;

    double getPower() const { return m_power; }
    double getThreshold() const { return m_threshold; }

private:
    double m_power = 1.0;
    double m_threshold = -1.0;
    bool m_powerIsOne = true;
};

// Linear mapping whose plain values are rounded half away from zero.
class CAudioParamConverterRound : public CAudioParamConverter {
public:
    double normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const override;
};

}  // namespace qel
