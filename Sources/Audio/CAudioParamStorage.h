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

class CAudioParamStorage;

// One change to a value block: elements first .. first + count - 1 of one
// group, or (group kWholeBlock) a new header with these values as defaults
// and group 0. Values and data are borrowed from the caller.
struct CAudioParamUpdate {
    static constexpr int32_t kWholeBlock = 9999;

    int32_t group = 0;
    int32_t first = 0;
    int32_t count = 0;
    // The group ends at first + count afterwards.
    bool resize = false;
    // Who made the change; handed on with it, never serialised.
    void* source = nullptr;
    int32_t elementSize = 0;
    int32_t dataType = 0;
    bool singleGroup = false;
    bool singleElement = false;
    // count x element size values (item ids of `data` for string and raw
    // blocks); null when there are none.
    const double* values = nullptr;
    const CAudioParamData* data = nullptr;

    // Group `group` becomes exactly these numbers (element size 1), with the
    // group flags of a block of that shape.
    static CAudioParamUpdate numbers(int32_t group, const double* values, int32_t count, bool singleGroup,
                                     bool singleElement) {
        CAudioParamUpdate u;
        u.group = group;
        u.count = count;
        u.resize = true;
        u.elementSize = 1;
        u.singleGroup = singleGroup;
        u.singleElement = singleElement;
        u.values = values;
        return u;
    }
    // Elements first .. first + count - 1 of `group` in the shape of `s`;
    // the group keeps the elements after them.
    static CAudioParamUpdate elementsOf(const CAudioParamStorage& s, int32_t group, int32_t first, const double* values,
                                        int32_t count, void* source);
};

// Owns what an update read from a stream points to; keep it while the update
// is used.
struct CAudioParamValueBuffer {
    CArray<double> values;
    CAudioParamData data;
};

class CAudioParamStorage {
public:
    enum DataType : int32_t { kNumber = 0, kString = 1, kRaw = 2 };
    // Bounds of what an update may address: group indexes (one bit each in a
    // listener's change mask) and elements of one group.
    static constexpr int32_t kMaxGroups = 32;
    static constexpr int32_t kMaxElements = 65536;
    // Largest element size a value block may announce.
    static constexpr int32_t kMaxElementSize = 4096;
    // Most values (elements x element size) one group may hold.
    static constexpr int32_t kMaxGroupValues = 1 << 20;

    CAudioParamStorage() = default;
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;
    ~CAudioParamStorage();

    // Frees every group, the items and the defaults, takes the header and
    // becomes valid.
    void reset(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement);
    // The same, keeping header and valid flag.
    void clear();

    // Becomes a copy of the other block: header, valid flag, groups, items
    // and defaults.
    void assign(const CAudioParamStorage& other);
    // Exchanges everything with the other block; allocates nothing.
    void swap(CAudioParamStorage& other);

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
    [[nodiscard]] CErrorTrace* parseDefValues(const CString& text, const CAudioParamInfo& info);
    // The default rows become a copy of group 0 (none without groups).
    void captureDefaults();
    // Replaces the defaults by n values. String and raw ids name items of
    // `data` (may be this block's own set); the defaults keep copies of
    // them. Ids naming no item get a fresh empty item.
    void setDefaultValues(const double* values, int32_t n, const CAudioParamData* data);
    // Applies an update. Refused (false, nothing changed): a header that
    // differs from a valid block's (any update but a whole-block one to an
    // invalid block), a group outside 0 .. kMaxGroups - 1 other than
    // kWholeBlock, a negative first or count, first + count above
    // kMaxElements or (first + count) x element size above kMaxGroupValues,
    // missing values, or a string/raw id naming no item of the
    // update's data. The update's values and data must not belong to this
    // block.
    bool applyChange(const CAudioParamUpdate& update);
    // Takes the info's header, its default group 0 as defaults, then each of
    // its default groups (only `group` unless -1) whole, cut to
    // lastElement + 1 elements unless lastElement is -1.
    void resetFromInfo(const CAudioParamInfo& info, int32_t group, int32_t lastElement);
    // Bounds every value to its value position (CAudioParamInfo::boundValue).
    void clampValues(const CAudioParamInfo& info);
    // The same for n values of elements of `elementSize` values.
    static void boundValues(const CAudioParamInfo& info, double* values, int32_t n, int32_t elementSize);

    // The parameter value record (version 1) of all groups (group -1) or of
    // one group written as the only group. Every string or raw value must
    // name an item of this block.
    [[nodiscard]] CErrorTrace* saveBlock(COutputStream& out, int32_t group) const;
    // Reads a parameter value record into this block, whose header is set.
    // Counts must fit the bytes left, groups and elements the bounds of
    // applyChange, and every stored id must name a stored item, once. The whole
    // record is read before anything changes: on failure the block keeps
    // its groups and values.
    [[nodiscard]] CErrorTrace* load(CInputStream& in);

    // The value block of an update: eight header words, then the values
    // (number) or ids 1 .. count followed by the items they name.
    [[nodiscard]] static CErrorTrace* save(const CAudioParamUpdate& update, COutputStream& out);
    // Reads a value block into `update`, whose values and data then live in
    // `buffer`. Refused: an unknown data type, an element size outside
    // 1 .. kMaxElementSize (exactly 1 for string and raw), a group, first or
    // count that applyChange would refuse, a whole string or raw block that
    // starts past element 0, counts beyond the bytes left, and ids naming no
    // item of the block or one named before.
    [[nodiscard]] static CErrorTrace* loadValues(CAudioParamValueBuffer& buffer, CInputStream& in,
                                                 CAudioParamUpdate& update, void* source);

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
    // The values of a group (element count x element size), or null.
    const double* getGroupValues(int32_t group) const {
        return group >= 0 && group < m_groups.count() ? m_groups[group]->data() : nullptr;
    }
    // True when the other block (or update) has the same header.
    bool sameHeader(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement) const {
        return m_elementSize == elementSize && m_dataType == dataType && m_singleGroup == singleGroup &&
               m_singleElement == singleElement;
    }
    int32_t getDefaultCount() const { return m_defaults.count(); }
    const double* getDefaults() const { return m_defaults.data(); }
    CAudioParamData& getData() { return m_data; }
    const CAudioParamData& getData() const { return m_data; }

private:
    using Values = CArray<double>;
    void removeGroupItems(int32_t group);
    void removeDefaultItems();
    // A fresh empty item of the block's type; its id.
    int32_t addEmptyItem();
    void freeGroups();
    // A copy of the default row of element i (row 0 when there are fewer
    // rows) appended to `values`; string and raw rows get item copies.
    void appendDefaultRow(Values& values, int32_t i);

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
