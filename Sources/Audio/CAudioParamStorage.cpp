/*
 * Holds parameter values as groups of fixed-size elements, laid out in flat arrays of doubles. In
 * number blocks a double is the value; in string and raw blocks it is the id of an item in m_data,
 * and each group slot or default slot refers to a copy of its own, so items must be removed and
 * copied along with the slots. Changes arrive as CAudioParamUpdate records through applyChange,
 * which checks everything before it touches the block. The defaults fill gaps when a change starts
 * past the end of a group. Blocks and single updates each have their own stream format, and ids
 * are renumbered on saving.
 */
#include "Audio/CAudioParamStorage.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

// Copies the header from the storage, so that applyChange on a block with the same header accepts
// it. The values are referenced, not copied, and must outlive the update. The data set is not
// filled in here, though applyChange requires it for string and raw elements.
CAudioParamUpdate CAudioParamUpdate::elementsOf(const CAudioParamStorage& s, int32_t group, int32_t first,
                                                const double* values, int32_t count, void* source) {
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = count;
    u.source = source;
    u.elementSize = s.getElementSize();
    u.dataType = s.getDataType();
    u.singleGroup = s.isSingleGroup();
    u.singleElement = s.isSingleElement();
    u.values = values;
    return u;
}

CAudioParamStorage::~CAudioParamStorage() { freeGroups(); }

// Drops the rows without removing their items from m_data, so it is used just where m_data is
// cleared or destroyed as well.
void CAudioParamStorage::freeGroups() { m_groups.clear(); }

// Leaves an empty but valid block with the given header; groups, items and defaults are gone.
void CAudioParamStorage::reset(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement) {
    clear();
    m_elementSize = elementSize;
    m_dataType = dataType;
    m_singleGroup = singleGroup;
    m_singleElement = singleElement;
    m_valid = true;
}

// The header and the valid flag stay as they were.
void CAudioParamStorage::clear() {
    freeGroups();
    m_data.clear();
    m_defaults.clear();
}

void CAudioParamStorage::assign(const CAudioParamStorage& other) {
    // Without this check, clear would wipe the source before it is copied.
    if (&other == this) return;
    clear();
    m_elementSize = other.m_elementSize;
    m_dataType = other.m_dataType;
    m_singleGroup = other.m_singleGroup;
    m_singleElement = other.m_singleElement;
    m_valid = other.m_valid;
    // The rows and defaults are copied below with their ids unchanged, so the copied data set has
    // to keep the same ids.
    m_data.assign(other.m_data);
    for (int32_t g = 0; g < other.m_groups.count(); ++g) {
        Values* values = poolNew<Values>();
        values->assign(*other.m_groups[g]);
        m_groups.add(values);
    }
    m_defaults.assign(other.m_defaults);
}

// All parts change places together, because the ids in the groups and defaults mean something only
// next to their own m_data.
void CAudioParamStorage::swap(CAudioParamStorage& other) {
    std::swap(m_elementSize, other.m_elementSize);
    std::swap(m_dataType, other.m_dataType);
    std::swap(m_singleGroup, other.m_singleGroup);
    std::swap(m_singleElement, other.m_singleElement);
    std::swap(m_valid, other.m_valid);
    m_data.swap(other.m_data);
    m_groups.swap(other.m_groups);
    m_defaults.swap(other.m_defaults);
}

// Six values with an element size of 2 make 3 elements. An unknown group counts as empty, and the
// size check also keeps the division from dividing by zero.
int32_t CAudioParamStorage::getElementCount(int32_t group) const {
    if (group < 0 || group >= m_groups.count() || m_elementSize < 1) return 0;
    return m_groups[group]->count() / m_elementSize;
}

// Any position outside the block reads as 0.0. With an element size of 2, index 1 of element 2 is
// slot 2 * 2 + 1 = 5.
double CAudioParamStorage::getValue(int32_t group, int32_t element, int32_t index) const {
    if (index < 0 || index >= m_elementSize || element < 0 || element >= getElementCount(group)) return 0.0;
    return (*m_groups[group])[element * m_elementSize + index];
}

// Must run before the rows are dropped or overwritten, since their ids are the only way to find
// the items. The caller makes sure that the group exists.
void CAudioParamStorage::removeGroupItems(int32_t group) {
    if (m_dataType == kNumber) return;
    const Values& values = *m_groups[group];
    for (int32_t i = 0; i < values.count(); ++i) m_data.removeItem(roundToId(values[i]));
}

// A negative count is taken as 0. Groups go from the end, each after its items, and added groups
// start without elements.
void CAudioParamStorage::setGroupCount(int32_t n) {
    if (n < 0) n = 0;
    while (m_groups.count() > n) {
        removeGroupItems(m_groups.count() - 1);
        m_groups.removeAt(m_groups.count() - 1);
    }
    while (m_groups.count() < n) m_groups.add(poolNew<Values>());
}

// Grows the block to reach the slot: storing into element 2 with an element size of 2 makes the
// group 6 values long. An id that gets overwritten is not released; parseDefValues writes each
// slot just once.
bool CAudioParamStorage::storeValue(int32_t group, int32_t element, int32_t index, double value) {
    if (group < 0 || element < 0 || index < 0 || index >= m_elementSize) return false;
    if (group >= m_groups.count()) setGroupCount(group + 1);
    Values& values = *m_groups[group];
    const int32_t at = element * m_elementSize + index;
    if (at >= values.count()) values.resize((element + 1) * m_elementSize);
    values[at] = value;
    return true;
}

bool CAudioParamStorage::setValueFromText(const CString& text, int32_t group, int32_t element, int32_t index,
                                          const CAudioParamInfo& info) {
    // Checked before any item is added, so that a bad index leaves no unused item in m_data.
    if (index < 0 || index >= m_elementSize) return false;
    double value = 0;
    if (m_dataType == kString) {
        value = m_data.addString(text);
    } else if (m_dataType == kRaw) {
        // A raw default cannot be given as text: the text is ignored and an empty item takes the
        // slot.
        value = m_data.addEmptyRaw();
    } else {
        CAudioParamConverter* converter = info.getConverter(index);
        if (!converter) return false;
        bool ok = false;
        value = converter->textToClampedPlain(info, index, text, &ok);
        if (!ok) return false;
    }
    return storeValue(group, element, index, value);
}

// A comma starts the next element, a semicolon the next group and, with more than one value per
// element, a blank the next index. With an element size of 2, "1 2,3 4;5 6" gives group 0 the
// elements (1, 2) and (3, 4) and group 1 the element (5, 6). After an error the values parsed so
// far remain, without defaults.
CErrorTrace* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info) {
    reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    // With one value per element a blank is part of the text, so a default string may contain
    // blanks.
    const bool blankSplits = m_elementSize > 1;
    const int32_t n = text.length();
    int32_t group = 0, element = 0, index = 0, start = 0;
    for (int32_t i = 0; i <= n; ++i) {
        // An assumed semicolon after the last character closes the final element and group. Empty
        // text is therefore still parsed as one value.
        const uint32_t c = i < n ? text.at(i) : ';';
        if (c != ',' && c != ';' && !(c == ' ' && blankSplits)) continue;
        if (!setValueFromText(text.substring(start, i - start), group, element, index, info))
            return QEL_ERROR("@qelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
        start = i + 1;
        if (c == ' ') {
            ++index;
            continue;
        }
        // Catches elements that are too short: with an element size of 3, "1 2" ends at index 1,
        // and 2 is not 3. Too many values already fail in setValueFromText, whose index check
        // refuses them.
        if (index + 1 != m_elementSize)
            return QEL_ERROR(
                "@qelstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at pos %1.",
                CString::fromInt(i));
        index = 0;
        if (c == ',') {
            ++element;
        } else {
            ++group;
            element = 0;
        }
    }
    captureDefaults();
    return nullptr;
}

// Group 0 supplies the defaults for the whole block. setDefaultValues copies the items, so the
// defaults do not depend on the items of the group.
void CAudioParamStorage::captureDefaults() {
    if (m_groups.count() == 0) {
        setDefaultValues(nullptr, 0, nullptr);
        return;
    }
    setDefaultValues(m_groups[0]->data(), m_groups[0]->count(), &m_data);
}

// Meant for string and raw blocks only; the callers rule out numbers first, which would otherwise
// get a string item.
int32_t CAudioParamStorage::addEmptyItem() {
    return m_dataType == kRaw ? m_data.addEmptyRaw() : m_data.addString(CString());
}

// Leaves the old ids in m_defaults, so the caller has to replace them right after.
void CAudioParamStorage::removeDefaultItems() {
    if (m_dataType == kNumber) return;
    for (int32_t i = 0; i < m_defaults.count(); ++i) m_data.removeItem(roundToId(m_defaults[i]));
}

// Passing null or no values empties the defaults.
void CAudioParamStorage::setDefaultValues(const double* values, int32_t n, const CAudioParamData* data) {
    // The copies are made before the old default items go, so that the new
    // rows may come from this block's own set.
    Values fresh;
    if (values && n > 0) {
        fresh.resize(n);
        for (int32_t i = 0; i < n; ++i) {
            if (m_dataType == kNumber) {
                fresh[i] = values[i];
                continue;
            }
            // An id of 0 means that no copy was made. An empty item then takes its place, so that
            // each default slot still names an item of its own.
            int32_t id = data ? m_data.copyItem(roundToId(values[i]), *data) : 0;
            if (!id) id = addEmptyItem();
            fresh[i] = id;
        }
    }
    removeDefaultItems();
    m_defaults.assign(fresh);
}

// Appends element i, taken from the default row with the same number or from row 0 when there are
// fewer rows. With 4 default values and an element size of 2 there are 2 rows: element 1 takes row
// 1, element 5 takes row 0.
void CAudioParamStorage::appendDefaultRow(Values& values, int32_t i) {
    const int32_t rows = m_defaults.count() / m_elementSize;
    const int32_t at = values.count();
    values.resize(at + m_elementSize);
    if (rows == 0) {
        if (m_dataType != kNumber) values[at] = addEmptyItem();
        return;
    }
    const int32_t row = i < rows ? i : 0;
    for (int32_t j = 0; j < m_elementSize; ++j) {
        const double v = m_defaults[row * m_elementSize + j];
        if (m_dataType == kNumber) {
            values[at + j] = v;
            continue;
        }
        // The element gets its own copy, because removing the element later removes its item, and
        // the default must survive that.
        int32_t id = m_data.copyItem(roundToId(v), m_data);
        if (!id) id = addEmptyItem();
        values[at + j] = id;
    }
}

// Every check comes before the first change, so a false result leaves the block as it was. The
// values must not point into this block, since a reset or a reallocation below would invalidate
// them.
bool CAudioParamStorage::applyChange(const CAudioParamUpdate& u) {
    // The sum is widened to 64 bits because first + count could overflow int32 before it is
    // compared with the limit.
    if (u.first < 0 || u.count < 0 || u.elementSize < 1 || static_cast<int64_t>(u.first) + u.count > kMaxElements ||
        (static_cast<int64_t>(u.first) + u.count) * u.elementSize > kMaxGroupValues)
        return false;
    if (u.group == CAudioParamUpdate::kWholeBlock) {
        if (u.elementSize < 1 || u.elementSize > kMaxElementSize || u.dataType < kNumber || u.dataType > kRaw ||
            (u.dataType != kNumber && u.elementSize != 1))
            return false;
    } else {
        if (u.group < 0 || u.group >= kMaxGroups) return false;
        // A change to one group must match the current header; only a whole-block update may bring
        // a new one.
        if (!m_valid || !sameHeader(u.elementSize, u.dataType, u.singleGroup, u.singleElement)) return false;
    }
    const int32_t n = u.count * u.elementSize;
    if (n > 0 && !u.values) return false;
    if (u.dataType != kNumber && n > 0) {
        // The items must come from another set: the ones in m_data may be removed below before
        // they would be copied.
        if (!u.data || u.data == &m_data) return false;
        // Each id is looked up now, so that a missing item is found before old ones are removed.
        for (int32_t i = 0; i < n; ++i)
            if (!u.data->hasItem(roundToId(u.values[i]))) return false;
    }

    int32_t group = u.group;
    if (group == CAudioParamUpdate::kWholeBlock) {
        // A whole-block update replaces the header, makes its values the new defaults and then
        // stores them in group 0. The defaults have to be set first, as the gap rows are taken
        // from them.
        reset(u.elementSize, u.dataType, u.singleGroup, u.singleElement);
        setDefaultValues(u.values, n, u.data);
        group = 0;
    }
    if (group >= m_groups.count()) setGroupCount(group + 1);
    Values& values = *m_groups[group];
    const int32_t esize = m_elementSize;
    int32_t have = values.count() / esize;
    const int32_t end = u.first + u.count;
    // One allocation for the gap rows and the new elements.
    if (end * esize > values.capacity()) values.reserve(end * esize);
    // With 2 elements present and a change starting at 5, elements 2, 3 and 4 are filled from the
    // defaults, and have ends at 5.
    for (; have < u.first; ++have) appendDefaultRow(values, have);

    // Releases the items of elements that are replaced or cut off. With 6 elements, first 2 and
    // count 2, elements 2 and 3 lose their items; with resize set, elements 2 to 5 do, as the
    // group then ends at 4.
    if (m_dataType != kNumber) {
        const int32_t stop = u.resize || have < end ? have : end;
        for (int32_t i = u.first; i < stop; ++i) m_data.removeItem(roundToId(values[i]));
    }
    // Without resize a group never shrinks, and the elements behind the changed range stay.
    if (have < end || u.resize) values.resize(end * esize);

    if (m_dataType == kNumber) {
        if (n > 0) std::memcpy(values.data() + u.first * esize, u.values, sizeof(double) * static_cast<size_t>(n));
    } else {
        // The sender's ids are valid only in its own set, so the id of each new copy is stored.
        for (int32_t i = 0; i < u.count; ++i) values[u.first + i] = m_data.copyItem(roundToId(u.values[i]), *u.data);
    }
    return true;
}

// Builds the block from the parameter's defaults. A group of -1 takes all groups; another number
// takes that one, and the groups before it are created empty. A lastElement of -1 takes all
// elements, 0 or more takes up to and including that one, and anything lower takes none: of 4
// elements, lastElement 1 keeps 2. The info's default block must not be this one, since the reset
// comes first.
void CAudioParamStorage::resetFromInfo(const CAudioParamInfo& info, int32_t group, int32_t lastElement) {
    const CAudioParamStorage& defaults = info.defaultValues;
    reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    if (m_elementSize < 1) return;
    setDefaultValues(defaults.getGroupValues(0), defaults.getElementCount(0) * m_elementSize, &defaults.getData());
    for (int32_t g = 0; g < defaults.getGroupCount(); ++g) {
        if (group != -1 && g != group) continue;
        CAudioParamUpdate u;
        u.group = g;
        u.count = defaults.getElementCount(g);
        if (lastElement >= 0 && lastElement + 1 < u.count) u.count = lastElement + 1;
        if (lastElement < -1) u.count = 0;
        u.resize = true;
        u.elementSize = m_elementSize;
        u.dataType = m_dataType;
        u.singleGroup = m_singleGroup;
        u.singleElement = m_singleElement;
        u.values = defaults.getGroupValues(g);
        u.data = &defaults.getData();
        applyChange(u);
    }
}

// Covers the groups only; the default values are not bounded here.
void CAudioParamStorage::clampValues(const CAudioParamInfo& info) {
    if (m_elementSize < 1) return;
    for (int32_t g = 0; g < m_groups.count(); ++g)
        boundValues(info, m_groups[g]->data(), m_groups[g]->count(), m_elementSize);
}

void CAudioParamStorage::boundValues(const CAudioParamInfo& info, double* values, int32_t n, int32_t elementSize) {
    if (elementSize < 1) return;
    // Each position within an element has its own bounds: with an element size of 2, value 5 is
    // index 1. The array must therefore start at the beginning of an element.
    for (int32_t i = 0; i < n; ++i) values[i] = info.boundValue(i % elementSize, values[i]);
}

// A negative group saves all groups, otherwise just that one, without its number. A group that
// does not exist is saved as one with no elements. The header is version, element size, data type
// and group count, in the order load reads them.
CErrorTrace* CAudioParamStorage::saveBlock(COutputStream& out, int32_t group) const {
    int32_t first = 0, last = m_groups.count();
    if (group >= 0) {
        first = group;
        last = group + 1;
    }
    CErrorTrace* e = out.writeUInt32(1);
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(m_elementSize));
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(m_dataType));
    if (!e) e = out.writeUInt32(static_cast<uint32_t>(last - first));
    if (e) return QEL_PASS(e);
    if (m_dataType == kNumber) {
        for (int32_t g = first; g < last; ++g) {
            const int32_t count = getElementCount(g);
            e = out.writeUInt32(static_cast<uint32_t>(count));
            if (!e && count) e = out.write((*m_groups[g]).data(), count * m_elementSize * 8);
            if (e) return QEL_PASS(e);
        }
        return nullptr;
    }
    // The items in use go into a fresh set, numbered in the order of the walk.
    CAudioParamData fresh;
    // The ids are known only once the items have been copied, but load needs the item set first,
    // so the counts and ids wait in this buffer.
    CWriteSeqBuffer ids;
    for (int32_t g = first; g < last; ++g) {
        const int32_t count = getElementCount(g);
        e = ids.writeUInt32(static_cast<uint32_t>(count));
        if (e) return QEL_PASS(e);
        for (int32_t i = 0; i < count * m_elementSize; ++i) {
            const int32_t id = roundToId((*m_groups[g])[i]);
            // Copying item by item leaves out the defaults' items and any that no saved slot
            // refers to.
            const int32_t copied = fresh.copyItem(id, m_data);
            if (!copied)
                return QEL_ERROR("@qelstr_CAudioParamStorage_saveBlock_MissingItem Data item %1 not found.",
                                 CString::fromInt(id));
            e = ids.writeUInt32(static_cast<uint32_t>(copied));
            if (e) return QEL_PASS(e);
        }
    }
    e = fresh.save(out);
    if (!e) e = ids.writeTo(out);
    return QEL_PASS(e);
}

namespace {

[[nodiscard]] CErrorTrace* countError(int64_t count, int64_t left) {
    return QEL_ERROR("@qelstr_CAudioParamStorage_load_CountError Count %1 does not fit the %2 bytes left.",
                     CString::fromInt64(count), CString::fromInt64(left));
}

// Checks one stored id: it must name an item of the stored set, and only
// once (the writers number every value's copy anew). A second reference
// would copy the item again, so a small record could expand without bound.
[[nodiscard]] CErrorTrace* checkItemId(uint32_t id, const CAudioParamData& stored, CIntMap<bool>& seen) {
    // The range is checked while the id is still unsigned, so that a large one cannot turn
    // negative in the cast.
    if (id < 1 || id > static_cast<uint32_t>(INT32_MAX) || !stored.hasItem(static_cast<int32_t>(id)))
        return QEL_ERROR("@qelstr_CAudioParamStorage_load_BadItemId Data item id %1 names no stored item.",
                         CString::fromInt64(id));
    bool inserted = false;
    seen.findOrInsert(static_cast<int32_t>(id), &inserted);
    if (!inserted)
        return QEL_ERROR("@qelstr_CAudioParamStorage_load_RepeatedItemId Data item id %1 is referenced twice.",
                         CString::fromInt64(id));
    return nullptr;
}

}  // namespace

// The block must already have the header the record is expected to have, since a different element
// size or data type is refused. The defaults are not part of the record and stay as they are.
CErrorTrace* CAudioParamStorage::load(CInputStream& in) {
    uint32_t version = 0, elementSize = 0, dataType = 0, groupCount = 0;
    if (CErrorTrace* e = in.readUInt32(version)) return QEL_PASS(e);
    if (version != 1)
        return QEL_ERROR("@qelstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                         CString::fromInt64(version));
    CErrorTrace* e = in.readUInt32(elementSize);
    if (!e) e = in.readUInt32(dataType);
    if (e) return QEL_PASS(e);
    if (elementSize != static_cast<uint32_t>(m_elementSize) || dataType != static_cast<uint32_t>(m_dataType) ||
        m_elementSize < 1)
        return QEL_ERROR(
            "@qelstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, dtype=%2; should be: "
            "esize=%3, dtype=%4).",
            CString::fromInt64(elementSize), CString::fromInt64(dataType), CString::fromInt(m_elementSize),
            CString::fromInt(m_dataType));
    if ((e = in.readUInt32(groupCount))) return QEL_PASS(e);

    // Each group needs at least its element count. A stream of unknown size
    // is bounded by the largest record.
    int64_t left = kCompressedDataMaxBytes;
    const bool known = streamBytesLeft(in, left);
    // With 100 bytes left, at most 25 groups can follow, as each needs a 4-byte count.
    if (static_cast<int64_t>(groupCount) * 4 > left || groupCount > static_cast<uint32_t>(INT32_MAX))
        return countError(groupCount, left);
    if (groupCount > static_cast<uint32_t>(kMaxGroups))
        return QEL_ERROR("@qelstr_CAudioParamStorage_load_GroupCountError Invalid group count %1.",
                         CString::fromInt64(groupCount));

    // Everything is read into locals first; the block changes only when the
    // whole record was good.
    CAudioParamData stored;
    if (m_dataType != kNumber) {
        if ((e = stored.load(in))) return QEL_PASS(e);
    }
    COwnedPtrArray<Values> groups;
    // One map serves all groups, so an item used again in a different group is refused too.
    CIntMap<bool> seen;
    const int64_t valueBytes = m_dataType == kNumber ? 8 : 4;
    for (uint32_t g = 0; g < groupCount; ++g) {
        uint32_t count = 0;
        if ((e = in.readUInt32(count))) return QEL_PASS(e);
        const int64_t values = static_cast<int64_t>(count) * m_elementSize;
        if (known) streamBytesLeft(in, left);
        // Compared before the array is sized, so a count the stream cannot hold allocates nothing.
        // Ten number elements of size 2 need 160 bytes.
        if (values * valueBytes > left) return countError(count, left);
        if (count > static_cast<uint32_t>(kMaxElements) || values > kMaxGroupValues)
            return QEL_ERROR("@qelstr_CAudioParamStorage_load_ElementCountError Invalid element count %1.",
                             CString::fromInt64(count));
        Values* dest = poolNew<Values>();
        // Added before it is read into, so that the owning array frees it on an early return.
        groups.add(dest);
        dest->resize(static_cast<int32_t>(values));
        if (m_dataType == kNumber) {
            if (values && (e = in.read(dest->data(), static_cast<int32_t>(values * 8)))) return QEL_PASS(e);
            continue;
        }
        for (int64_t i = 0; i < values; ++i) {
            uint32_t id = 0;
            if ((e = in.readUInt32(id))) return QEL_PASS(e);
            if ((e = checkItemId(id, stored, seen))) return QEL_PASS(e);
            (*dest)[static_cast<int32_t>(i)] = id;
        }
    }

    // Nothing below returns an error. The old items go while the rows still hold their ids, and
    // the items of the defaults stay.
    for (int32_t g = 0; g < m_groups.count(); ++g) removeGroupItems(g);
    setGroupCount(static_cast<int32_t>(groupCount));
    for (int32_t g = 0; g < groups.count(); ++g) {
        Values& dest = *m_groups[g];
        dest.assign(*groups[g]);
        if (m_dataType == kNumber) continue;
        // The ids still refer to the loaded set, which ends with this call, so each is replaced by
        // the id of a copy in m_data.
        for (int32_t i = 0; i < dest.count(); ++i) dest[i] = m_data.copyItem(roundToId(dest[i]), stored);
    }
    return nullptr;
}

// --- value blocks

CErrorTrace* CAudioParamStorage::save(const CAudioParamUpdate& u, COutputStream& out) {
    // loadValues reads these eight words back in the same order. The source is not written, as it
    // has meaning only to the running program.
    const uint32_t words[8] = {static_cast<uint32_t>(u.group),
                               static_cast<uint32_t>(u.first),
                               static_cast<uint32_t>(u.count),
                               u.resize ? 1u : 0u,
                               static_cast<uint32_t>(u.elementSize),
                               static_cast<uint32_t>(u.dataType),
                               u.singleGroup ? 1u : 0u,
                               u.singleElement ? 1u : 0u};
    const int64_t n = u.count > 0 && u.elementSize > 0 ? static_cast<int64_t>(u.count) * u.elementSize : 0;
    // The byte count has to fit the int32 length that write is given.
    if (n * 8 > INT32_MAX || (n > 0 && !u.values) || (n > 0 && u.dataType != kNumber && !u.data))
        return QEL_ERROR("@qelstr_CAudioParamStorage_save_InvalidUpdate Invalid update (count %1, esize %2).",
                         CString::fromInt(u.count), CString::fromInt(u.elementSize));
    CErrorTrace* e = out.write(words, sizeof(words));
    if (e) return QEL_PASS(e);
    if (u.dataType == kNumber) {
        if (n) e = out.write(u.values, static_cast<int32_t>(n * 8));
        return QEL_PASS(e);
    }
    // Here the ids go straight to the stream ahead of their set, the reverse of saveBlock, and
    // loadValues expects that order.
    CAudioParamData fresh;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t id = roundToId(u.values[i]);
        const int32_t copied = fresh.copyItem(id, *u.data);
        if (!copied)
            return QEL_ERROR("@qelstr_CAudioParamStorage_save_MissingItem Data item %1 not found.",
                             CString::fromInt(id));
        if ((e = out.writeUInt32(static_cast<uint32_t>(copied)))) return QEL_PASS(e);
    }
    e = fresh.save(out);
    return QEL_PASS(e);
}

// The resulting update points into the buffer, which must stay alive and unchanged while the
// update is used. On an error the update is not touched, but the buffer may already hold new
// content.
CErrorTrace* CAudioParamStorage::loadValues(CAudioParamValueBuffer& buffer, CInputStream& in, CAudioParamUpdate& update,
                                            void* source) {
    uint32_t w[8];
    if (CErrorTrace* e = in.read(w, sizeof(w))) return QEL_PASS(e);
    CAudioParamUpdate u;
    u.group = static_cast<int32_t>(w[0]);
    u.first = static_cast<int32_t>(w[1]);
    u.count = static_cast<int32_t>(w[2]);
    u.resize = w[3] != 0;
    u.elementSize = static_cast<int32_t>(w[4]);
    u.dataType = static_cast<int32_t>(w[5]);
    u.singleGroup = w[6] != 0;
    u.singleElement = w[7] != 0;
    u.source = source;
    const bool groupOk = u.group == CAudioParamUpdate::kWholeBlock || (u.group >= 0 && u.group < kMaxGroups);
    // The type is compared as the unsigned word, so a value that would be negative as int32 is
    // refused as well.
    const bool typeOk = w[5] <= kRaw && u.elementSize >= 1 && u.elementSize <= kMaxElementSize &&
                        (u.dataType == kNumber || u.elementSize == 1);
    // A whole string or raw block starting past element 0 would fill the gap
    // with copies of its own items, one per element.
    const bool gapOk = u.group != CAudioParamUpdate::kWholeBlock || u.dataType == kNumber || u.first == 0;
    if (!groupOk || !typeOk || !gapOk || u.first < 0 || u.count < 0 ||
        static_cast<int64_t>(u.first) + u.count > kMaxElements ||
        (static_cast<int64_t>(u.first) + u.count) * u.elementSize > kMaxGroupValues)
        return QEL_ERROR(
            "@qelstr_CAudioParamStorage_loadValues_HeaderError Invalid value block (group %1, first %2, count %3, "
            "esize %4, dtype %5).",
            CString::fromInt(u.group), CString::fromInt(u.first), CString::fromInt(u.count),
            CString::fromInt(u.elementSize), CString::fromInt64(w[5]));

    const int64_t n = static_cast<int64_t>(u.count) * u.elementSize;
    int64_t left = kCompressedDataMaxBytes;
    streamBytesLeft(in, left);
    // Numbers take 8 bytes each in the stream and ids 4, but both end up as doubles, so the second
    // limit uses 8 for either.
    if (n * (u.dataType == kNumber ? 8 : 4) > left || n * 8 > INT32_MAX) return countError(u.count, left);

    buffer.values.clear();
    buffer.data.clear();
    buffer.values.resize(static_cast<int32_t>(n));
    CErrorTrace* e = nullptr;
    if (u.dataType == kNumber) {
        if (n) e = in.read(buffer.values.data(), static_cast<int32_t>(n * 8));
        if (e) return QEL_PASS(e);
    } else {
        CArray<uint32_t> ids;
        ids.resize(static_cast<int32_t>(n));
        if (n) e = in.read(ids.data(), static_cast<int32_t>(n * 4));
        if (!e) e = buffer.data.load(in);
        if (e) return QEL_PASS(e);
        CIntMap<bool> seen;
        for (int32_t i = 0; i < ids.count(); ++i) {
            // Checked only now because the item set follows the ids in the stream.
            if ((e = checkItemId(ids[i], buffer.data, seen))) return QEL_PASS(e);
            buffer.values[i] = ids[i];
        }
    }
    u.values = n ? buffer.values.data() : nullptr;
    u.data = &buffer.data;
    update = u;
    return nullptr;
}

}  // namespace qel
