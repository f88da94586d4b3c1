/*
 * Records parameter group values around user actions and plays them back through a target to move
 * between history positions. A record is filled by recordBefore ahead of a group's first change
 * and by recordAfter once values have changed; the second call does nothing without the first.
 * addEntry then takes ownership of the record and either merges it, appends it or destroys it.
 * setHistoryPos walks the entries one by one and lets each write its before or after values.
 * String and raw values are ids into the snapshot's own item set, so ids and items have to be
 * copied and removed together.
 */
#include "Audio/CAudioParamUndo.h"

namespace qel {

namespace {

// Copies a group's values into `dest`; string and raw ids become ids of
// copies in `data`. Returns the element count.
int32_t copyGroup(const CAudioParamStorage& storage, int32_t group, CArray<double>& dest, CAudioParamData& data) {
    // The array holds count x element size doubles: 3 elements of size 2 copy 6 values, yet 3 is
    // returned. A missing or empty group leaves `dest` empty and returns 0.
    dest.clear();
    const int32_t count = storage.getElementCount(group);
    const int32_t n = count * storage.getElementSize();
    const double* values = storage.getGroupValues(group);
    if (n <= 0 || !values) return 0;
    dest.resize(n);
    for (int32_t i = 0; i < n; ++i) {
        if (storage.getDataType() == CAudioParamStorage::kNumber)
            dest[i] = values[i];
        else
            dest[i] = data.copyItem(roundToId(values[i]), storage.getData());
    }
    return count;
}

// Must run while `values` still holds its ids, since they are the only link to the items. The
// array itself is left for the caller to clear or overwrite.
void removeItems(CAudioParamUndoSnapshot& s, const CArray<double>& values) {
    if (s.dataType == CAudioParamStorage::kNumber) return;
    for (int32_t i = 0; i < values.count(); ++i) s.data.removeItem(roundToId(values[i]));
}

CAudioParamUndoSnapshot* findSnapshot(CAudioParamUndoData::CParamEntry& entry, int32_t group) {
    for (CAudioParamUndoSnapshot* s : entry.snapshots)
        if (s->group == group) return s;
    return nullptr;
}

}  // namespace

// --- one record

void CAudioParamUndoData::recordBefore(const CString& paramName, int32_t group, const CAudioParamStorage& storage,
                                       bool empty) {
    CAutoPtr<CParamEntry>& entry = m_params.findOrInsert(paramName)->value;
    if (!entry) entry.reset(poolNew<CParamEntry>());
    // The first snapshot of a group wins. If one action moves a value from 1 to 2 and then to 3,
    // the before value stays 1.
    if (findSnapshot(*entry, group)) return;
    CAudioParamUndoSnapshot* s = poolNew<CAudioParamUndoSnapshot>();
    s->group = group;
    s->elementSize = storage.getElementSize();
    s->dataType = storage.getDataType();
    s->singleGroup = storage.isSingleGroup();
    s->singleElement = storage.isSingleElement();
    // When nothing is copied, beforeCount stays 0, and undoing later resizes the group to no
    // elements.
    if (!empty && storage.isValid()) s->beforeCount = copyGroup(storage, group, s->before, s->data);
    entry->snapshots.add(s);
}

void CAudioParamUndoData::recordAfter(const CString& paramName, int32_t group, const CAudioParamStorage& storage,
                                      bool empty) {
    CAutoPtr<CParamEntry>* entry = m_params.get(paramName);
    if (!entry || !*entry) return;
    CAudioParamUndoSnapshot* s = findSnapshot(**entry, group);
    // Before and after values share one set of header fields in the snapshot, so values of a
    // differently shaped block could not be described by it. The earlier after values then stay as
    // they were.
    if (!s || !storage.sameHeader(s->elementSize, s->dataType, s->singleGroup, s->singleElement)) return;
    removeItems(*s, s->after);
    s->after.clear();
    s->afterCount = 0;
    if (!empty && storage.isValid()) s->afterCount = copyGroup(storage, group, s->after, s->data);
}

// Works in two passes: everything is compared first and only then changed, so a false return
// leaves this record untouched. The before values are kept, which turns 1 to 2 followed by 2 to 3
// into a single step from 1 to 3.
bool CAudioParamUndoData::mergeFrom(const CAudioParamUndoData& newer) {
    // Equal counts plus every key of this map being found in the other mean that both hold the
    // same parameters.
    if (m_params.count() != newer.m_params.count()) return false;
    for (auto& node : m_params) {
        const CAutoPtr<CParamEntry>* other = newer.m_params.get(node.key);
        if (!other || !*other) return false;
        const CParamEntry& a = *node.value;
        const CParamEntry& b = **other;
        if (a.snapshots.count() != b.snapshots.count()) return false;
        // Snapshots are paired by index, so records that touched groups 0 and 1 in opposite orders
        // do not merge.
        for (int32_t i = 0; i < a.snapshots.count(); ++i) {
            const CAudioParamUndoSnapshot& x = *a.snapshots[i];
            const CAudioParamUndoSnapshot& y = *b.snapshots[i];
            if (x.group != y.group || x.afterCount != y.afterCount || x.elementSize != y.elementSize ||
                x.dataType != y.dataType || x.singleGroup != y.singleGroup || x.singleElement != y.singleElement)
                return false;
        }
    }
    for (auto& node : m_params) {
        const CParamEntry& b = **newer.m_params.get(node.key);
        for (int32_t i = 0; i < node.value->snapshots.count(); ++i) {
            CAudioParamUndoSnapshot& x = *node.value->snapshots[i];
            const CAudioParamUndoSnapshot& y = *b.snapshots[i];
            // The old items have to go before the assignment below overwrites their ids. The
            // assigned ids still name items of the newer record until the loop replaces each with
            // the id of a copy in this snapshot.
            removeItems(x, x.after);
            x.after.assign(y.after);
            x.afterCount = y.afterCount;
            if (x.dataType == CAudioParamStorage::kNumber) continue;
            for (int32_t k = 0; k < x.after.count(); ++k) x.after[k] = x.data.copyItem(roundToId(y.after[k]), y.data);
        }
    }
    return true;
}

void CAudioParamUndoData::apply(CAudioParamUndoTarget& target, bool after) {
    for (auto& node : m_params) {
        for (CAudioParamUndoSnapshot* s : node.value->snapshots) {
            // The update only borrows the snapshot's arrays and items, so they must outlive the
            // call to the target. With resize set and first 0, the group ends at exactly the
            // recorded count, which may be 0.
            CAudioParamUpdate u;
            u.group = s->group;
            u.first = 0;
            u.count = after ? s->afterCount : s->beforeCount;
            u.resize = true;
            u.source = this;
            u.elementSize = s->elementSize;
            u.dataType = s->dataType;
            u.singleGroup = s->singleGroup;
            u.singleElement = s->singleElement;
            u.values = u.count ? (after ? s->after.data() : s->before.data()) : nullptr;
            u.data = &s->data;
            target.applyUndoUpdate(node.key, u);
        }
    }
    // One commit after all parameters hands the whole entry to the audio side together.
    target.commitUndoChanges();
}

void CAudioParamUndoData::getEditSets(CPtrList<EditSet>& out) const {
    // The sets remain inside their entries, so the pointers hold only while this record keeps
    // those entries.
    for (auto& node : m_params) out.add(&node.value->edits);
}

bool CAudioParamUndoData::addEdit(const CString& paramName, int32_t code, CAudioParam* param) {
    CAutoPtr<CParamEntry>& entry = m_params.findOrInsert(paramName)->value;
    if (!entry) entry.reset(poolNew<CParamEntry>());
    bool inserted = false;
    // The parameter pointer is stored even if the code was already present; only the return value
    // tells the cases apart. Group 1, element 2 has the code 1 | 2 << 8 = 513.
    entry->edits.findOrInsert(code, &inserted)->value = param;
    return inserted;
}

// Open edits alone do not count, so addEntry discards a record that has only those.
bool CAudioParamUndoData::hasSnapshots() const {
    for (auto& node : m_params)
        if (node.value->snapshots.count() > 0) return true;
    return false;
}

void CAudioParamUndoData::copyFrom(const CAudioParamUndoData& other) {
    // Copying a record onto itself would otherwise clear the parameters about to be read.
    if (this == &other) return;
    name = other.name;
    merge = other.merge;
    mergeId = other.mergeId;
    m_params.clear();
    for (auto& node : other.m_params) {
        CAutoPtr<CParamEntry>& entry = m_params.findOrInsert(node.key)->value;
        entry.reset(poolNew<CParamEntry>());
        if (!node.value) continue;
        for (const CAudioParamUndoSnapshot* from : node.value->snapshots) {
            CAudioParamUndoSnapshot* s = poolNew<CAudioParamUndoSnapshot>();
            s->group = from->group;
            s->elementSize = from->elementSize;
            s->dataType = from->dataType;
            s->singleGroup = from->singleGroup;
            s->singleElement = from->singleElement;
            s->beforeCount = from->beforeCount;
            s->afterCount = from->afterCount;
            s->before.assign(from->before);
            s->after.assign(from->after);
            // Same ids, so the copied values name the copied items.
            s->data.assign(from->data);
            entry->snapshots.add(s);
        }
        for (auto& edit : node.value->edits) entry->edits.findOrInsert(edit.key)->value = edit.value;
    }
}

// --- the history

CAudioParamUndo::~CAudioParamUndo() = default;

CErrorTrace* CAudioParamUndo::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    const int32_t max = getAttrInt("undo-count-max");
    // A value of 3 becomes 4, while 50 is kept.
    m_maxEntries = max < kMinEntries ? kMinEntries : max;
    return nullptr;
}

void CAudioParamUndo::addEntry(CAudioParamUndoData* record) {
    if (!record) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!record->hasSnapshots()) {
            delete record;
            return;
        }
        if (m_position > 0 && record->merge) {
            CAudioParamUndoData* below = m_history[m_position - 1];
            // mergeFrom comes last because it changes the entry below; the flag and id must have
            // matched by then. After a merge the position stays and the new record is no longer
            // needed.
            if (below->merge && below->mergeId == record->mergeId && below->mergeFrom(*record)) {
                delete record;
                return;
            }
        }
        while (m_history.count() > m_position) m_history.removeAt(m_history.count() - 1);
        // The redo branch is already cut, so the position equals the count here. With a maximum of
        // 4 and 4 entries, the oldest is removed, leaving count and position at 3 before the
        // append makes both 4.
        if (m_history.count() >= m_maxEntries) {
            while (m_history.count() >= m_maxEntries) m_history.removeAt(0);
            m_position = m_history.count();
        }
        m_history.add(record);
        m_position = m_history.count();
        onHistoryChanged();
    }
}

// The position is the number of entries in effect: 0 means all undone, the count means all
// applied. Going from 3 to 1 writes the before values of entries 2 and then 1; going back writes
// the after values of entries 1 and then 2. Without a target only the position moves.
void CAudioParamUndo::setHistoryPos(int32_t position, bool notify) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (position < 0 || m_history.count() == 0 || position > m_history.count() || position == m_position) return;
    while (m_position < position) {
        if (m_target) m_history[m_position]->applyAfter(*m_target);
        ++m_position;
    }
    while (m_position > position) {
        // The last applied entry sits one below the position, so the step down comes first.
        --m_position;
        if (m_target) m_history[m_position]->applyBefore(*m_target);
    }
    if (notify) onHistoryChanged();
}

void CAudioParamUndo::swapHistory(CAudioParamUndoHistory** store, CAudioParamUndoHistory** load) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Emptying the load slot first is what lets both arguments be the same slot: `*store` is
        // then null further down, so the history just taken is not freed a second time.
        CAudioParamUndoHistory* taken = *load;
        *load = nullptr;
        CAudioParamUndoHistory* kept = nullptr;
        if (m_history.count() > 0) {
            kept = poolNew<CAudioParamUndoHistory>();
            for (int32_t i = 0; i < m_history.count(); ++i) kept->entries.add(m_history[i]);
            kept->position = m_position;
            // The entries moved; the live array only lets go of them.
            m_history.setCount(0);
        }
        m_position = 0;
        if (taken) {
            for (int32_t i = 0; i < taken->entries.count(); ++i) m_history.add(taken->entries[i]);
            m_position = taken->position;
            // Both arrays own their entries, so the taken one must let go before it is deleted, or
            // the live entries would be destroyed with it.
            taken->entries.setCount(0);
            poolDelete(taken);
        }
        if (*store) poolDelete(*store);
        *store = kept;
    }
    // Runs after this function's lock is released, though a caller that already holds the
    // recursive mutex still holds it.
    onHistoryChanged();
}

void CAudioParamUndo::clearHistory() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_history.clear();
        m_position = 0;
    }
    onHistoryChanged();
}

// The copy is complete before the slot's old content is freed, and the live history is only read.
void CAudioParamUndo::saveHistoryCopy(CAudioParamUndoHistory** slot) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CAudioParamUndoHistory* copy = nullptr;
    if (m_history.count() > 0) {
        copy = poolNew<CAudioParamUndoHistory>();
        for (int32_t i = 0; i < m_history.count(); ++i) {
            CAudioParamUndoData* entry = new CAudioParamUndoData();
            entry->copyFrom(*m_history[i]);
            copy->entries.add(entry);
        }
        copy->position = m_position;
    }
    if (*slot) poolDelete(*slot);
    *slot = copy;
}

// Row i names the state at position i, so there is one row more than entries. With 3 entries at
// position 2, row 2 is the name of entry 1, the last one applied.
int32_t CAudioParamUndo::getHistoryNames(CStringArray& names) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    names.clear();
    names.addC("Undo history start");
    for (int32_t i = 0; i < m_history.count(); ++i) names.add(m_history[i]->name);
    return m_position;
}

}  // namespace qel
