// One value block of a parameter: groups (one per channel group, or one) of
// elements, each element `element size` doubles; string and raw blocks hold
// item ids of their own data item set. Also the default rows (the elements of
// group 0 when the defaults were captured). No lock: the owner's lock guards
// it.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamInfo;

class CAudioParamStorage {
public:
    enum DataType : int32_t { kNumber = 0, kString = 1, kRaw = 2 };

    CAudioParamStorage() = default;
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;
    ~CAudioParamStorage();

    // Frees every group, the items and the defaults, takes the header and
    // becomes valid.
    void reset(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement);
    // The same, keeping header and valid flag.
    void clear();

    // Growing adds empty groups; shrinking drops the last groups and the
    // items of their elements.
    void setGroupCount(int32_t n);
    // Stores one value, appending its group and element when they are the
    // next ones (gaps are filled with zeros). False for a value index outside
    // the element or a negative place.
    bool storeValue(int32_t group, int32_t element, int32_t index, double value);
    // One piece of a default-values text (number: the converter of `index`
    // parses it, clamped; string: a new string item; raw: a new empty raw
    // item). False when the piece cannot be stored.
    bool setValueFromText(const CString& text, int32_t group, int32_t element, int32_t index,
                          const CAudioParamInfo& info);
    // Takes the header from the info, then parses a default-values text:
    // groups split by ";", elements by ",", values by a blank when the
    // element size is above 1. Ends with captureDefaults.
    CErrorTrace* parseDefValues(const CString& text, const CAudioParamInfo& info);
    // The default rows become a copy of group 0 (none without groups).
    void captureDefaults();
    // Clamps every value into the range of its value position.
    void clampValues(const CAudioParamInfo& info);

    // The parameter value record (version 1) of all groups (group -1) or of
    // one group written as the only group. Every string or raw value must
    // name an item of this block.
    CErrorTrace* saveBlock(COutputStream& out, int32_t group) const;
    // Reads a parameter value record into this block, whose header is set.
    // String and raw blocks lose their elements first. Counts must fit the
    // bytes left and every stored id must name a stored item. A failure may
    // leave a partly read block.
    CErrorTrace* load(CInputStream& in);

    bool isValid() const { return m_valid; }
    int32_t getElementSize() const { return m_elementSize; }
    int32_t getDataType() const { return m_dataType; }
    bool isSingleGroup() const { return m_singleGroup; }
    bool isSingleElement() const { return m_singleElement; }
    int32_t getGroupCount() const { return m_groups.count(); }
    // 0 for a group that does not exist.
    int32_t getElementCount(int32_t group) const;
    // Value `index` of an element; 0 when it does not exist.
    double getValue(int32_t group, int32_t element, int32_t index) const;
    int32_t getDefaultCount() const { return m_defaults.count(); }
    const double* getDefaults() const { return m_defaults.data(); }
    CAudioParamData& getData() { return m_data; }
    const CAudioParamData& getData() const { return m_data; }

private:
    using Values = CArray<double>;
    void removeGroupItems(int32_t group);
    void freeGroups();

    int32_t m_elementSize = 0;
    int32_t m_dataType = kNumber;
    bool m_singleGroup = false;
    bool m_singleElement = false;
    CAudioParamData m_data;
    CPtrList<Values, true> m_groups;  // element count x element size values each
    bool m_valid = false;
    Values m_defaults;
};

}  // namespace qel
