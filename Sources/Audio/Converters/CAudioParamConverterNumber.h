// The number converters: bandwidth ("audio:cvt-bw"), frequency
// ("audio:cvt-freq"), gain ("audio:cvt-gain"), percent ("audio:cvt-percent")
// and plain real numbers ("audio:cvt-real"). Text is parsed with the string's
// number syntax (whole text, "." or "," separator, no blanks).
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

// Decibels of a linear gain and back; both directions share the constant.
constexpr double kGainDbFactor = 8.685889638065037;

// Quadratic mapping: plain = lo + (hi - lo) x^2.
class CAudioParamConverterBW : public CAudioParamConverter {
public:
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // Unparsable text gives 0.001.
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
    double normalizedToPlain(const CAudioParamInfo& info, int32_t index, double x) const override;
    double plainToNormalized(const CAudioParamInfo& info, int32_t index, double v) const override;
};

// Hertz on the logarithmic mapping; "k" or "K" after the number means
// thousands; the info's first switch name stands for its value.
class CAudioParamConverterFreq : public CAudioParamConverterLog {
public:
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
};

// Linear gain factors shown and typed in decibels; "decimals" (0 to 10).
class CAudioParamConverterGain : public CAudioParamConverterLog {
public:
    [[nodiscard]] CErrorTrace* init() override;
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // Unparsable text gives 1.0 (0 dB).
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
    double normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const override;
    double displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const override;

    int32_t getDecimals() const { return m_decimals; }

private:
    int32_t m_decimals = 0;
};

// Ratios shown and typed in percent; the info's first switch name stands
// for its value.
class CAudioParamConverterPercent : public CAudioParamConverter {
public:
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
    double normalizedToDisplay(const CAudioParamInfo& info, int32_t index, double x) const override;
    double displayToNormalized(const CAudioParamInfo& info, int32_t index, double d) const override;
};

// Plain numbers with "decimals" (0 to 10).
class CAudioParamConverterReal : public CAudioParamConverter {
public:
    [[nodiscard]] CErrorTrace* init() override;
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;

    int32_t getDecimals() const { return m_decimals; }

private:
    int32_t m_decimals = 0;
};

}  // namespace qel
