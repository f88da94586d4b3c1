// Enumerations ("audio:cvt-enum"): integer plain values shown as state names
// (its own "state-names" first, then the info's) and read back from names,
// short names, booleans or integers. Text ("audio:cvt-text"): string
// parameters, whose values are ids of string items.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

class CAudioParamConverterEnum : public CAudioParamConverterRound {
public:
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // The name at round(value) - round(min): mode 1 the first 3 characters of
    // the short name, mode 2 the short name, others the full name; "Reserve"
    // ("Rsv") past the lists; the integer when there are no names at all.
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;

    // "is-boolean": "true"/"1" and "false"/"0" are read as 1 and 0.
    [[nodiscard]] virtual CErrorTrace* attrIsBoolean(CAttrValue* value);
    // "state-names": names split at ";", each "name|short" or "name".
    [[nodiscard]] virtual CErrorTrace* attrStateNames(CAttrValue* value);

    // Binds "release-child-bridged", "is-boolean" and "state-names".
    static void registerHandlers(CClassInfo* info);

    bool isBoolean() const { return m_isBoolean; }
    const CStringArray& getNames() const { return m_names; }
    const CStringArray& getShortNames() const { return m_shortNames; }

private:
    bool lookupName(const CAudioParamInfo& info, const CString& text, double offset, double& value) const;

    bool m_isBoolean = false;
    CStringArray m_names;
    CStringArray m_shortNames;
};

class CAudioParamConverterText : public CAudioParamConverter {
public:
    // Any text gives 0 with ok true.
    double textToClampedPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToPlain(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // The string item whose id is the rounded value; empty without one.
    CString valueToText(const CAudioParamInfo& info, int32_t index, const CAudioParamData* items, int32_t mode,
                        double value) const override;
};

}  // namespace qel
