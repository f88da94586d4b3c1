#include "Audio/CAudioParamStorage.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CWriteSeqBuffer.h"

namespace qel {

CAudioParamStorage::~CAudioParamStorage() { freeGroups(); }

void CAudioParamStorage::freeGroups() { m_groups.clear(); }

void CAudioParamStorage::reset(int32_t elementSize, int32_t dataType, bool singleGroup, bool singleElement) {
    clear();
    m_elementSize = elementSize;
    m_dataType = dataType;
    m_singleGroup = singleGroup;
    m_singleElement = singleElement;
    m_valid = true;
}

void CAudioParamStorage::clear() {
    freeGroups();
    m_data.clear();
    m_defaults.clear();
}

int32_t CAudioParamStorage::getElementCount(int32_t group) const {
    if (group < 0 || group >= m_groups.count() || m_elementSize < 1) return 0;
    return m_groups[group]->count() / m_elementSize;
}

double CAudioParamStorage::getValue(int32_t group, int32_t element, int32_t index) const {
    if (index < 0 || index >= m_elementSize || element < 0 || element >= getElementCount(group)) return 0.0;
    return (*m_groups[group])[element * m_elementSize + index];
}

void CAudioParamStorage::removeGroupItems(int32_t group) {
    if (m_dataType == kNumber) return;
    const Values& values = *m_groups[group];
    for (int32_t i = 0; i < values.count(); ++i) m_data.removeItem(roundToId(values[i]));
}

void CAudioParamStorage::setGroupCount(int32_t n) {
    if (n < 0) n = 0;
    while (m_groups.count() > n) {
        removeGroupItems(m_groups.count() - 1);
        m_groups.removeAt(m_groups.count() - 1);
    }
    while (m_groups.count() < n) m_groups.add(poolNew<Values>());
}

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
    if (index < 0 || index >= m_elementSize) return false;
    double value = 0;
    if (m_dataType == kString) {
        value = m_data.addString(text);
    } else if (m_dataType == kRaw) {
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

CErrorTrace* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info) {
    reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    const bool blankSplits = m_elementSize > 1;
    const int32_t n = text.length();
    int32_t group = 0, element = 0, index = 0, start = 0;
    for (int32_t i = 0; i <= n; ++i) {
        const uint32_t c = i < n ? text.at(i) : ';';
        if (c != ',' && c != ';' && !(c == ' ' && blankSplits)) continue;
        if (!setValueFromText(text.substring(start, i - start), group, element, index, info))
            return QEL_ERROR("@qelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
        start = i + 1;
        if (c == ' ') {
            ++index;
            continue;
        }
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

void CAudioParamStorage::captureDefaults() {
    m_defaults.clear();
    if (m_groups.count() == 0) return;
    m_defaults.assign(*m_groups[0]);
}

void CAudioParamStorage::clampValues(const CAudioParamInfo& info) {
    if (m_elementSize < 1) return;
    for (int32_t g = 0; g < m_groups.count(); ++g) {
        Values& values = *m_groups[g];
        for (int32_t i = 0; i < values.count(); ++i) {
            const int32_t index = i % m_elementSize;
            double lo = info.getMin(index), hi = info.getMax(index);
            if (lo > hi) std::swap(lo, hi);
            if (values[i] < lo) values[i] = lo;
            if (values[i] > hi) values[i] = hi;
        }
    }
}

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
    CWriteSeqBuffer ids;
    for (int32_t g = first; g < last; ++g) {
        const int32_t count = getElementCount(g);
        ids.writeUInt32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count * m_elementSize; ++i) {
            const int32_t id = roundToId((*m_groups[g])[i]);
            const int32_t copied = fresh.copyItem(id, m_data);
            if (!copied)
                return QEL_ERROR("@qelstr_CAudioParamStorage_saveBlock_MissingItem Data item %1 not found.",
                                 CString::fromInt(id));
            ids.writeUInt32(static_cast<uint32_t>(copied));
        }
    }
    e = fresh.save(out);
    if (!e) e = ids.writeTo(out);
    return QEL_PASS(e);
}

namespace {

CErrorTrace* countError(int64_t count, int64_t left) {
    return QEL_ERROR("@qelstr_CAudioParamStorage_load_CountError Count %1 does not fit the %2 bytes left.",
                     CString::fromInt64(count), CString::fromInt64(left));
}

}  // namespace

CErrorTrace* CAudioParamStorage::load(CInputStream& in) {
    if (m_dataType != kNumber) {
        for (int32_t g = 0; g < m_groups.count(); ++g) {
            removeGroupItems(g);
            m_groups[g]->clear();
        }
    }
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

    // Each group needs at least its element count. Groups are added as they
    // are read; a stream of unknown size is bounded by the largest record.
    int64_t left = kCompressedDataMaxBytes;
    const bool known = streamBytesLeft(in, left);
    if (static_cast<int64_t>(groupCount) * 4 > left || groupCount > static_cast<uint32_t>(INT32_MAX))
        return countError(groupCount, left);
    if (static_cast<uint32_t>(m_groups.count()) > groupCount) setGroupCount(static_cast<int32_t>(groupCount));

    CAudioParamData stored;
    if (m_dataType != kNumber) {
        if ((e = stored.load(in))) return QEL_PASS(e);
    }
    const int64_t valueBytes = m_dataType == kNumber ? 8 : 4;
    for (uint32_t g = 0; g < groupCount; ++g) {
        uint32_t count = 0;
        if ((e = in.readUInt32(count))) return QEL_PASS(e);
        const int64_t values = static_cast<int64_t>(count) * m_elementSize;
        if (known) streamBytesLeft(in, left);
        if (values * valueBytes > left || values > INT32_MAX / 8) return countError(count, left);
        if (g == static_cast<uint32_t>(m_groups.count())) m_groups.add(poolNew<Values>());
        Values& dest = *m_groups[static_cast<int32_t>(g)];
        dest.clear();
        if (m_dataType == kNumber) {
            dest.resize(static_cast<int32_t>(values));
            if (values && (e = in.read(dest.data(), static_cast<int32_t>(values * 8)))) return QEL_PASS(e);
            continue;
        }
        for (int64_t i = 0; i < values; ++i) {
            uint32_t id = 0;
            if ((e = in.readUInt32(id))) return QEL_PASS(e);
            const int32_t copied =
                id <= static_cast<uint32_t>(INT32_MAX) ? m_data.copyItem(static_cast<int32_t>(id), stored) : 0;
            if (!copied)
                return QEL_ERROR("@qelstr_CAudioParamStorage_load_BadItemId Data item id %1 names no stored item.",
                                 CString::fromInt64(id));
            dest.add(copied);
        }
    }
    return nullptr;
}

}  // namespace qel
