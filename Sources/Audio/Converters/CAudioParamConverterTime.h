// Times ("audio:cvt-time"): plain values in one unit, display values in
// another (display = plain / "scale"); quadratic, linear ("is-exact") or
// logarithmic ("is-log") normalised mapping; "is-precise" adds a decimal.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

class CAudioParamConverterTime : public CAudioParamConverter {
public:
    // Reads "is-log", "scale" (must be above 0 and finite), "is-exact", "is-precise".
    [[nodiscard]] CErrorTrace* init() override;
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // Compact texts of thousands of the display unit end in "*".
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
    double normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const override;
    double plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const override;
    double normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const override;
    double displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const override;

    double getScale() const { return m_scale; }

private:
    bool m_isLog = false;
    double m_scale = 0.0;
    bool m_isExact = false;
    int32_t m_precise = 0;
};

}  // namespace qel
