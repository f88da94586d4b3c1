// Resets, preset entries: the CAudioParam operations beyond a plain change.
#include <algorithm>
#include <cstdio>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CLog.h"
#include "Core/CObject.h"

namespace qel {

namespace {

// Values and the items they name, owned while an update built from them is
// applied.
struct CRows {
    // Flat rows, one after the other. For string and raw blocks each value is an id into `data`
    // below, so the two members must stay together until the update is applied.
    CArray<double> values;
    CAudioParamData data;

    // Appends `count` rows of `elementSize` values; ids are copied from
    // `from` for string and raw blocks. Null rows append zeros.
    void append(const double* rows, int32_t count, int32_t elementSize, int32_t dataType, const CAudioParamData& from) {
        for (int32_t i = 0; i < count * elementSize; ++i) {
            double v = rows ? rows[i] : 0.0;
            // An id is only valid in the data block that issued it, so the item is copied over and
            // the row stores the new id.
            if (dataType != CAudioParamStorage::kNumber) v = data.copyItem(roundToId(v), from);
            values.add(v);
        }
    }
};

// The defaults are one flat array: 6 values with an element size of 2 are 3 rows. An element size
// of 0 gives no rows instead of a division by zero.
int32_t baseRowCount(const CAudioParamStorage& s) {
    const int32_t e = s.getElementSize();
    return e > 0 ? s.getDefaultCount() / e : 0;
}

// Base row i (row 0 beyond the rows); null without rows.
const double* baseRowOf(const CAudioParamStorage& s, int32_t i) {
    const int32_t rows = baseRowCount(s);
    if (rows < 1) return nullptr;
    // With 3 rows of size 2, row 2 starts at value 4, while row 5 or a negative row falls back to
    // value 0.
    return s.getDefaults() + static_cast<size_t>(i >= 0 && i < rows ? i : 0) * static_cast<size_t>(s.getElementSize());
}

// Element `element` of a group of a block, or null.
const double* elementOf(const CAudioParamStorage& s, int32_t group, int32_t element) {
    if (element < 0 || element >= s.getElementCount(group)) return nullptr;
    return s.getGroupValues(group) + static_cast<size_t>(element) * static_cast<size_t>(s.getElementSize());
}

// The format must be that of the block the rows come from, since the element size and data type
// tell how to read them. Values and data are left for useRows; `endsGroup` travels as the resize
// flag.
CAudioParamUpdate makeUpdate(void* source, const CAudioParamStorage& format, int32_t group, int32_t first,
                             int32_t count, bool endsGroup) {
    CAudioParamUpdate u;
    u.group = group;
    u.first = first;
    u.count = count;
    u.resize = endsGroup;
    u.source = source;
    u.elementSize = format.getElementSize();
    u.dataType = format.getDataType();
    u.singleGroup = format.isSingleGroup();
    u.singleElement = format.isSingleElement();
    return u;
}

// Points the update at the rows (copied first, so the update never reads the
// block it changes).
void useRows(CAudioParamUpdate& u, CRows& rows) {
    u.values = rows.values.count() > 0 ? rows.values.data() : nullptr;
    u.data = &rows.data;
}

void logUnexpected(const char* message, const CString& name) {
    // Kept in a local so that the pointer from c8() stays valid during the formatting below.
    const CString utf = name.toUtf8();
    char line[1280];
    std::snprintf(line, sizeof(line), "%.1023s%s%s", message, name.isEmpty() ? "" : " // ",
                  name.isEmpty() ? "" : utf.c8());
    logLine(line);
}

}  // namespace

// Sets values back to the parameter's own defaults through setValues. A negative group resets
// every group, element -1 one whole group, and any other element just that one, after filling the
// gap before it. `useFirstDefault` matters only for the single element.
void CAudioParam::resetValue(int32_t group, int32_t element, CAudioParamLock* parent,
                             const CAudioParamChangeContext& context, bool useFirstDefault) {
    CAudioParamLock lock(this, parent);
    // A negative group passes this test and means all groups; a group the block does not have is
    // left alone.
    if (!m_info || group >= m_storage.getGroupCount()) return;
    // Without defaults of their own the storage's format keeps the updates
    // acceptable to the block.
    const CAudioParamStorage& defFormat = m_defaults.isValid() ? m_defaults : m_storage;
    if (group < 0 || element == -1) {
        const int32_t from = group < 0 ? 0 : group;
        // Covers groups that only one side has: with 3 default groups and 1 stored group the loop
        // runs over 0 to 2. Without valid defaults each group gets an empty update that ends it.
        const int32_t to = group < 0 ? std::max(m_defaults.getGroupCount(), m_storage.getGroupCount()) : group + 1;
        for (int32_t i = from; i < to; ++i) {
            const int32_t count = m_defaults.isValid() ? m_defaults.getElementCount(i) : 0;
            CRows rows;
            rows.append(m_defaults.getGroupValues(i), count, defFormat.getElementSize(), defFormat.getDataType(),
                        m_defaults.getData());
            CAudioParamUpdate u = makeUpdate(this, defFormat, i, 0, count, true);
            useRows(u, rows);
            setValues(u, &lock, context);
        }
        return;
    }
    if (element < 0) return;
    const int32_t e = m_storage.getElementSize();
    // Fills the gap up to the wanted element with base rows, one update each. With 2 elements
    // stored and element 5 asked for, elements 2, 3 and 4 are added here and 5 is set below.
    for (int32_t i = m_storage.getElementCount(group); i < element; ++i) {
        CRows rows;
        rows.append(baseRowOf(m_storage, i), 1, e, m_storage.getDataType(), m_storage.getData());
        CAudioParamUpdate u = makeUpdate(this, m_storage, group, i, 1, false);
        useRows(u, rows);
        setValues(u, &lock, context);
    }
    // With `useFirstDefault` the element takes the default of group 0, element 0, whatever its own
    // position; the target group and element stay the same.
    const int32_t srcGroup = useFirstDefault ? 0 : group;
    const int32_t srcElement = useFirstDefault ? 0 : element;
    CRows rows;
    CAudioParamUpdate u;
    if (const double* def = m_defaults.isValid() ? elementOf(m_defaults, srcGroup, srcElement) : nullptr) {
        rows.append(def, 1, m_defaults.getElementSize(), m_defaults.getDataType(), m_defaults.getData());
        u = makeUpdate(this, m_defaults, group, element, 1, false);
    } else {
        // No default exists for this position, so the base row stands in, and the update takes the
        // storage's format to match that row.
        rows.append(baseRowOf(m_storage, srcElement), 1, e, m_storage.getDataType(), m_storage.getData());
        u = makeUpdate(this, m_storage, group, element, 1, false);
    }
    useRows(u, rows);
    setValues(u, &lock, context);
}

// Goes back to the base rows held by the storage, not to m_defaults as resetValue does. For the
// whole-block group the definition's default values supply rows as well. `endsGroup` counts only
// for a single element of an ordinary group.
void CAudioParam::resetToBase(int32_t group, int32_t element, bool endsGroup, CAudioParamLock* parent,
                              const CAudioParamChangeContext& context) {
    CAudioParamLock lock(this, parent);
    if (!m_info) return;
    const int32_t e = m_storage.getElementSize();
    const int32_t type = m_storage.getDataType();
    const int32_t n = baseRowCount(m_storage);
    const CAudioParamStorage& infoDefs = m_info->defaultValues;
    const int32_t defCount = infoDefs.getElementCount(0);
    auto apply = [&](CAudioParamUpdate& u, CRows& rows) {
        useRows(u, rows);
        setValues(u, &lock, context);
    };
    if (group < 0) {
        // At least one pass, so that a block without groups still receives the base rows as group
        // 0. The base rows belong to group 0 alone; each further group is emptied.
        const int32_t groups = std::max(1, m_storage.getGroupCount());
        for (int32_t i = 0; i < groups; ++i) {
            CRows rows;
            if (i == 0) rows.append(m_storage.getDefaults(), n, e, type, m_storage.getData());
            CAudioParamUpdate u = makeUpdate(this, m_storage, i, 0, i == 0 ? n : 0, true);
            apply(u, rows);
        }
        return;
    }
    CRows rows;
    if (element == -1) {
        CAudioParamUpdate u;
        if (group == 0) {
            rows.append(m_storage.getDefaults(), n, e, type, m_storage.getData());
            u = makeUpdate(this, m_storage, 0, 0, n, true);
        } else if (group == CAudioParamUpdate::kWholeBlock) {
            rows.append(infoDefs.getGroupValues(0), defCount, e, type, infoDefs.getData());
            u = makeUpdate(this, m_storage, group, 0, defCount, true);
        } else {
            u = makeUpdate(this, m_storage, group, 0, 0, true);
        }
        apply(u, rows);
        return;
    }
    if (group != CAudioParamUpdate::kWholeBlock) {
        if (element < 0) return;
        // An element of an ordinary group takes base row 0, whatever its index.
        rows.append(baseRowOf(m_storage, 0), 1, e, type, m_storage.getData());
        CAudioParamUpdate u = makeUpdate(this, m_storage, group, element, 1, endsGroup);
        apply(u, rows);
        return;
    }
    if (element < 1) {
        // When the definition has no default element, elementOf gives null and the row becomes
        // zeros.
        rows.append(elementOf(infoDefs, 0, 0), 1, e, type, infoDefs.getData());
        CAudioParamUpdate u = makeUpdate(this, m_storage, group, 0, 1, true);
        apply(u, rows);
        return;
    }
    // Past the first element, only the one right behind the n base rows is accepted: with n = 2
    // that is element 2. Any other is logged and changes nothing.
    if (element != n) {
        char message[1024];
        std::snprintf(message, sizeof(message), "Unexpected Element %i (expected %i), param '%s'.",
                      static_cast<int>(element), static_cast<int>(n), getName().toUtf8().c8());
        logUnexpected(message, getName());
        return;
    }
    rows.append(m_storage.getDefaults(), n, e, type, m_storage.getData());
    // The extra row is the definition's default at this index, or its first when it has too few:
    // with n = 2 and 2 defaults, element 2 takes default 0. The update then carries 3 rows.
    const double* extra = elementOf(infoDefs, 0, element < defCount ? element : 0);
    rows.append(extra, 1, e, type, infoDefs.getData());
    CAudioParamUpdate u = makeUpdate(this, m_storage, group, 0, n + 1, true);
    apply(u, rows);
}

// The entry carries the definition's name, not the record's. A failed write is logged and leaves
// `out` empty, so no partial entry remains; without a definition `out` is not touched.
void CAudioParam::saveValues(CByteBuffer& out, CAudioParamLock* parent, int32_t group) {
    CAudioParamLock lock(this, parent);
    if (!m_info) return;
    if (CErrorTrace* e = CAudioPreset::writeEntry(out, m_info->name, m_storage, group)) {
        errorTracePrintFree(e);
        out.resize(0);
    }
}

const CAudioParamInfo* CAudioParam::findDefinition(const CAudioParamDefRemap* remaps, int32_t count) const {
    return m_name ? findDefinitionFor(*m_name, remaps, count) : nullptr;
}

// Tries the remaps in order, and the first that leads to an existing definition wins; a matching
// prefix that leads nowhere lets the next one try. With prefix "a/" and replacement "b/", the name
// "a/gain" is looked up as "b/gain". The result points into the definition object, which keeps
// ownership.
const CAudioParamInfo* CAudioParam::findDefinitionFor(const CString& name, const CAudioParamDefRemap* remaps,
                                                      int32_t count) {
    CObject* shared = CObject::getSharedRoot();
    if (!shared) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const CString& prefix = remaps[i].prefix;
        if (prefix.length() > name.length() || name.substring(0, prefix.length()) != prefix) continue;
        const CString rest = name.substring(prefix.length());
        // The name is pasted into a path: an owner step would leave the
        // replacement's branch.
        if (rest.findChar('^') >= 0) continue;
        auto* def = dynamic_cast<CAudioParamDef*>(shared->findObject(remaps[i].replacement.concat(rest)));
        if (def) return &def->getInfo();
    }
    return nullptr;
}

// Returns true when a definition is already bound or gets bound here, false when no remap leads to
// one; the record then stays as it was.
bool CAudioParam::bindDefinition(const CAudioParamDefRemap* remaps, int32_t count, CAudioParamLock* parent,
                                 const CAudioParamChangeContext& context) {
    if (!parent) {
        // Bound outside this record's lock: setInfo takes the mutex of a
        // registry the definition links before the record's.
        const CAudioParamInfo* info = nullptr;
        {
            CAudioParamLock lock(this, nullptr);
            if (m_info) return true;
            info = findDefinition(remaps, count);
        }
        if (!info) return false;
        setInfo(info, nullptr, context);
        return true;
    }
    // The caller already holds the record, so setInfo runs under that lock, and keeping a linked
    // registry's mutex ahead of it is up to the caller.
    CAudioParamLock lock(this, parent);
    if (m_info) return true;
    const CAudioParamInfo* info = findDefinition(remaps, count);
    if (!info) return false;
    setInfo(info, &lock, context);
    return true;
}

// Registries are not owned. Adding one twice has no effect, which is why removeUserRegistry can
// stop at the first match.
void CAudioParam::addUserRegistry(CAudioParamRegistryBinding* registry) {
    std::lock_guard<std::recursive_mutex> guard(m_userMutex);
    for (int32_t i = 0; i < m_userRegistries.count(); ++i)
        if (m_userRegistries[i] == registry) return;
    m_userRegistries.add(registry);
}

void CAudioParam::removeUserRegistry(CAudioParamRegistryBinding* registry) {
    std::lock_guard<std::recursive_mutex> guard(m_userMutex);
    for (int32_t i = 0; i < m_userRegistries.count(); ++i)
        if (m_userRegistries[i] == registry) {
            m_userRegistries.removeAt(i);
            return;
        }
}

// After an edit, sets the program name of the registries using this parameter to "User". It works
// in two steps: collect the name records under m_userMutex, then lock and change them one at a
// time.
void CAudioParam::setUserProgramNames(CAudioParamLock* /*lock*/, int32_t group, CAudioParamUndoData* undoData) {
    // The name records are locked after m_userMutex is let go: a registry
    // adds itself under the collector's mutex, which a notification of a
    // name record may take. Records live as long as the collector.
    CArray<CAudioParam*> nameParams;
    {
        std::lock_guard<std::recursive_mutex> guard(m_userMutex);
        const CAudioParamInfo* edited = m_info;
        for (int32_t i = 0; i < m_userRegistries.count(); ++i) {
            CAudioParamRegistryBinding* registry = m_userRegistries[i];
            CAudioParam* nameParam = registry->getProgramNameParam();
            if (!nameParam) continue;
            // Only an edit that a preset would store changes the name: a storable parameter, or a
            // global one where the registry stores globals.
            if (edited && (edited->isStorable || (registry->isGlobalParamStorable() && edited->isGlobal)))
                nameParams.add(nameParam);
        }
    }
    for (int32_t i = 0; i < nameParams.count(); ++i) {
        CAudioParam* nameParam = nameParams[i];
        CAudioParamLock nameLock(nameParam, nullptr);
        const CAudioParamInfo* info = nameParam->getInfo();
        if (!info || info->dataType != CAudioParamStorage::kString) continue;
        // Further edits stop here, so a name that already reads "User" gets no new update or undo
        // record.
        if (nameParam->getString(group, 0) == CString("User")) continue;
        CAudioParamData data;
        const double id = data.addString("User");
        CAudioParamUpdate u;
        u.group = group;
        u.first = 0;
        u.count = 1;
        u.resize = false;
        u.source = this;
        u.elementSize = info->elementSize;
        u.dataType = info->dataType;
        u.singleGroup = info->isSingleGroup;
        u.singleElement = info->isSingleElement;
        u.values = &id;
        u.data = &data;
        // Only the undo record is taken over from the edit, so the name change is recorded with
        // the edit that caused it.
        CAudioParamChangeContext context;
        context.undoData = undoData;
        nameParam->setValues(u, &nameLock, context);
    }
}

// Reads the entry into a throwaway block and returns the read error, if any. The format comes from
// `info`, so this also works before the parameter has a definition of its own.
CErrorTrace* CAudioParam::checkValues(const CByteBuffer& item, const CAudioParamInfo& info) const {
    CAudioParamStorage temp;
    temp.reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    CErrorTrace* e = CAudioPreset::readEntry(item, temp, nullptr);
    return QEL_PASS_OBJ(e, getName());
}

// Loads one preset entry in one of three ways: into the defaults, over the whole block (group -1),
// or into one group or element, which uses only group 0 of the entry. Without a definition it does
// nothing and reports no error.
CErrorTrace* CAudioParam::loadValues(const CByteBuffer& item, CAudioParamLock* parent, bool toDefaults,
                                     const CAudioParamChangeContext& context, int32_t group, int32_t element,
                                     bool endsGroup) {
    CAudioParamLock lock(this, parent);
    if (!m_info) return nullptr;
    const CAudioParamInfo& info = *m_info;
    // Every entry is read whole into a block of its own first: a failed read
    // leaves the parameter as it was.
    CAudioParamStorage temp;
    temp.reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
    if (CErrorTrace* e = CAudioPreset::readEntry(item, temp, &info)) return QEL_PASS_OBJ(e, getName());

    // The whole entry becomes the defaults; group, element and context are ignored and the current
    // values stay.
    if (toDefaults) {
        if (!m_defaults.isValid())
            m_defaults.reset(info.elementSize, info.dataType, info.isSingleGroup, info.isSingleElement);
        if (CErrorTrace* e = CAudioPreset::readEntry(item, m_defaults, &info)) return QEL_PASS_OBJ(e, getName());
        return nullptr;
    }

    // The entry is read straight into the storage without setValues, so the undo records and
    // change notices are made by hand here.
    if (group == -1) {
        const int32_t before = m_storage.getGroupCount();
        // A group that grows reaches the audio side as the whole values, made
        // here: the audio copy is never grown there.
        int32_t beforeCounts[CAudioParamStorage::kMaxGroups];
        for (int32_t i = 0; i < before && i < CAudioParamStorage::kMaxGroups; ++i)
            beforeCounts[i] = m_storage.getElementCount(i);
        CAudioParamUndoData* undo = context.undoData;
        // Must come before the read below, which overwrites the old values.
        if (undo)
            for (int32_t i = 0; i < before; ++i) undo->recordBefore(getName(), i, m_storage, false);
        if (CErrorTrace* e = CAudioPreset::readEntry(item, m_storage, &info)) return QEL_PASS_OBJ(e, getName());
        const int32_t after = m_storage.getGroupCount();
        // The last argument marks a group missing on that side. Going from 1 group to 3, groups 1
        // and 2 are recorded as missing before; going from 3 to 1, they are recorded as missing
        // after.
        if (undo) {
            for (int32_t i = before; i < after; ++i) undo->recordBefore(getName(), i, m_storage, true);
            for (int32_t i = 0; i < after; ++i) undo->recordAfter(getName(), i, m_storage, false);
            for (int32_t i = after; i < before; ++i) undo->recordAfter(getName(), i, m_storage, true);
        }
        for (int32_t i = 0; i < after; ++i) {
            CAudioParamUpdate u = makeUpdate(this, m_storage, i, 0, m_storage.getElementCount(i), true);
            // The storage already holds the new values, so the update may point into it without
            // the copy that useRows needs.
            u.values = m_storage.getGroupValues(i);
            u.data = &m_storage.getData();
            // The last argument is true for a new or grown group: 2 elements becoming 4 sets it, 4
            // becoming 2 does not. Testing `i >= before` first keeps unset entries of beforeCounts
            // from being read.
            afterChange(u, &lock, context, i >= before || u.count > beforeCounts[i]);
        }
        // Groups that the entry no longer has are reported as empty.
        for (int32_t i = after; i < before; ++i) {
            CAudioParamUpdate u = makeUpdate(this, m_storage, i, 0, 0, true);
            afterChange(u, &lock, context);
        }
        return nullptr;
    }

    const int32_t count0 = temp.getElementCount(0);
    // An entry without values means the base state, for the same group and element. The lock is
    // handed on as the parent.
    if (temp.getGroupCount() == 0 || count0 == 0) {
        resetToBase(group, element, endsGroup, &lock, context);
        return nullptr;
    }
    const int32_t e = temp.getElementSize();
    const int32_t type = temp.getDataType();
    CRows rows;
    CAudioParamUpdate u;
    if (element == -1) {
        rows.append(temp.getGroupValues(0), count0, e, type, temp.getData());
        u = makeUpdate(this, temp, group, 0, count0, true);
    } else if (group != CAudioParamUpdate::kWholeBlock) {
        // A single element takes the first element of the entry, whatever its target index.
        rows.append(temp.getGroupValues(0), 1, e, type, temp.getData());
        u = makeUpdate(this, temp, group, element, 1, endsGroup);
    } else if (element < 1) {
        rows.append(temp.getGroupValues(0), 1, e, type, temp.getData());
        u = makeUpdate(this, temp, group, 0, 1, true);
    } else {
        const int32_t n = baseRowCount(m_storage);
        // As in resetToBase, only the element right behind the base rows fits. A mismatch is
        // logged but returns no error, so the caller's pass goes on.
        if (element != n) {
            char message[1024];
            std::snprintf(message, sizeof(message), "Unexpected LoadElement %i (expected %i).",
                          static_cast<int>(element), static_cast<int>(n));
            logUnexpected(message, getName());
            return nullptr;
        }
        // Base rows first, then the entry's element: with n = 3 and element 3 the update replaces
        // the block with 4 rows.
        rows.append(m_storage.getDefaults(), n, m_storage.getElementSize(), m_storage.getDataType(),
                    m_storage.getData());
        rows.append(temp.getGroupValues(0), 1, e, type, temp.getData());
        u = makeUpdate(this, temp, group, 0, n + 1, true);
    }
    useRows(u, rows);
    setValues(u, &lock, context);
    return nullptr;
}

}  // namespace qel
