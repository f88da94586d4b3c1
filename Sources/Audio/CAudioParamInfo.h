// The fixed description of one parameter, built from its "audio:param"
// definition (or loaded from its message form on the interface side): value
// positions with converters and ranges, state names, the named switch value,
// flags and default values. Filled once, then read without a lock from any
// thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CObject;
class CAudioParamConverter;

class CAudioParamInfo {
public:
    // Reads a settings item for a preset-list reference ("@name": local
    // store, "@/name": global store) into `data` (the content of its 'alst'
    // block; 0 bytes when the item is empty).
    using PresetListReader = CErrorTrace* (*)(bool global, const CString& name, CByteBuffer& data);

    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;

    // Resolves every converter name from the shared root object; fewer
    // converters than the element size fail.
    [[nodiscard]] CErrorTrace* parseConverterNames();
    // Ranges per value position, each piece read by its converter's
    // textToPlain; string and raw parameters get 0 to kNonNumberMax.
    [[nodiscard]] CErrorTrace* parseMinMaxValues(const CString& minText, const CString& maxText);
    // Appends state names and short names from a plain list or a
    // preset-list reference; `def` only names the definition in errors.
    [[nodiscard]] CErrorTrace* parseStateNames(const CObject* def, const CString& text);
    // Switch values from a "," list (the first bad number drops them all)
    // and their names.
    void parseSwitchValues(const CString& values, const CString& names);

    // The message form of the record.
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const;
    // Reads the message form; counts must fit the bytes left. A failure
    // leaves the record incomplete.
    [[nodiscard]] CErrorTrace* load(CInputStream& in);
    // Creates the record when `info` is null, then loads it; on failure the
    // record is destroyed and `info` set to null.
    [[nodiscard]] static CErrorTrace* loadShared(CAudioParamInfo*& info, CInputStream& in);

    // The first switch value when `text` is the first switch name.
    bool getSwitchValue(const CString& text, double& value) const;
    // The first switch name when `value` lies within 0.5 % of the first
    // switch value, or within 0.005 of it.
    bool getSwitchName(double value, CString& name) const;

    // Range of a value position: value at normalised 0 and at 1. Positions
    // without a range read 0 and 1.
    double getMin(int32_t index) const { return index >= 0 && index < minValues.count() ? minValues[index] : 0.0; }
    double getMax(int32_t index) const { return index >= 0 && index < maxValues.count() ? maxValues[index] : 1.0; }
    // A value read from outside, made fit for a value position: NaN becomes
    // 0, the value is clamped into the range, and a discrete position's value
    // is rounded half away from zero.
    double boundValue(int32_t index, double v) const;
    // The converter of a value position, or null.
    CAudioParamConverter* getConverter(int32_t index) const {
        return index >= 0 && index < converters.count() ? static_cast<CAudioParamConverter*>(converters[index])
                                                        : nullptr;
    }

    // Installed by the application; null reads every item as empty.
    static void setPresetListReader(PresetListReader reader);

    int32_t elementSize = 0;
    int32_t dataType = CAudioParamStorage::kNumber;
    bool isSingleGroup = false;
    bool isSingleElement = false;
    bool isGlobal = false;
    bool isStorable = false;
    bool isPersistent = false;
    CString visualName;
    CString name;
    CString registryName;
    CStringArray converterNames;
    CPtrArray converters;  // CAudioParamConverter pointers, not owned
    CArray<double> maxValues;
    CArray<double> minValues;
    CStringArray stateNames;
    CStringArray shortStateNames;
    CArray<double> switchValues;
    CStringArray switchNames;
    CAudioParamStorage defaultValues;

private:
    void addStateName(const CString& name, const CString& shortSource);
    [[nodiscard]] CErrorTrace* parsePresetListNames(const CString& text);
};

}  // namespace qel
