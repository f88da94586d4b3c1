// The undo history of one plug-in instance: entries of the values that user
// actions changed, per parameter group before and after the action. Undo
// writes the "before" values of the entries above the new position back,
// redo the "after" values. Main thread; the history's recursive mutex guards
// it (the message endpoint derived from it shares that mutex).
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

// What applying an entry needs of the parameter collector.
class CAudioParamUndoTarget {
public:
    virtual ~CAudioParamUndoTarget() = default;
    // Applies an update to the parameter of that full name (created when
    // absent) without an open undo record, collecting its change for the
    // audio side.
    virtual void applyUndoUpdate(const CString& paramName, const CAudioParamUpdate& update) = 0;
    // Hands the changes collected since the last call to the audio side in
    // one step.
    virtual void commitUndoChanges() = 0;
};

// One group's values before and after an action.
struct CAudioParamUndoSnapshot {
    int32_t group = 0;
    int32_t elementSize = 0;
    int32_t dataType = 0;
    bool singleGroup = false;
    bool singleElement = false;
    int32_t beforeCount = 0;
    int32_t afterCount = 0;
    CArray<double> before;
    CArray<double> after;
    // Copies of the items that both value arrays name.
    CAudioParamData data;
};

class CAudioParam;

class CAudioParamUndoData : public CCheckedObject {
public:
    // Open host edits of one parameter: edit code (group | element << 8) to
    // the parameter, in ascending code order.
    using EditSet = CIntMap<CAudioParam*>;
    struct CParamEntry {
        COwnedPtrArray<CAudioParamUndoSnapshot> snapshots;  // in the order first touched
        EditSet edits;
    };
    static constexpr int32_t editCode(int32_t group, int32_t element) { return group | (element << 8); }
    using ParamMap = CStringMap<CAutoPtr<CParamEntry>>;

    // Remembers the group's values before the first change of this action to
    // it (none when `empty`, the block is invalid or the group is missing).
    void recordBefore(const CString& paramName, int32_t group, const CAudioParamStorage& storage, bool empty);
    // Replaces the remembered "after" values of a group recorded before;
    // nothing when there is no such snapshot or the header differs.
    void recordAfter(const CString& paramName, int32_t group, const CAudioParamStorage& storage, bool empty);
    // Takes the newer record's after values when both hold the same
    // parameters with matching snapshots; false (nothing changed) otherwise.
    bool mergeFrom(const CAudioParamUndoData& newer);
    void applyBefore(CAudioParamUndoTarget& target) { apply(target, false); }
    void applyAfter(CAudioParamUndoTarget& target) { apply(target, true); }
    // Appends the edit sets of every parameter, in parameter-name order.
    void getEditSets(CPtrList<EditSet>& out) const;
    // Adds an edit code to the parameter's set; false when it was there.
    bool addEdit(const CString& paramName, int32_t code, CAudioParam* param);
    bool hasSnapshots() const;
    // Replaces this record's contents with a deep copy of `other`: name,
    // merge flag and id, every parameter's snapshots (items under the same
    // ids) and open edits. The copy shares nothing with `other`.
    void copyFrom(const CAudioParamUndoData& other);

    const ParamMap& params() const { return m_params; }

    CString name;
    bool merge = false;
    int32_t mergeId = 0;

private:
    void apply(CAudioParamUndoTarget& target, bool after);

    ParamMap m_params;
};

// A history kept aside from the live one (a program slot's, the A/B
// shadow's): owned entries and the position within them.
struct CAudioParamUndoHistory {
    COwnedPtrArray<CAudioParamUndoData> entries;
    int32_t position = 0;
};

class CAudioParamUndo : public CObject {
public:
    static constexpr int32_t kMinEntries = 4;

    ~CAudioParamUndo() override;

    // CObject::init, then "undo-count-max" (below kMinEntries or absent:
    // kMinEntries).
    [[nodiscard]] CErrorTrace* init() override;

    // The collector through which entries are applied (not owned).
    void setTarget(CAudioParamUndoTarget* target) { m_target = target; }
    // Takes ownership of a record and enters it: a record without snapshots
    // is destroyed; a mergeable one merges into the entry below the
    // position; otherwise the redo branch is cut, the oldest entry dropped at
    // the maximum and the record appended.
    void addEntry(CAudioParamUndoData* record);
    // Undoes or redoes until the position is `position`; nothing for a
    // negative position, one above the count or the current one.
    void setHistoryPos(int32_t position, bool notify);
    // "Undo history start" and every entry's name; returns the position.
    int32_t getHistoryNames(CStringArray& names);
    // After an entry was added or a notified position change.
    virtual void onHistoryChanged() {}
    // Takes `*load` (null: an empty history) and leaves it null, stores the
    // live history in `*store` (freeing what it held; null when the live
    // history is empty), makes the taken one live, then onHistoryChanged.
    // With store == load the live and the kept history change places.
    void swapHistory(CAudioParamUndoHistory** store, CAudioParamUndoHistory** load);
    // Frees the live history's entries, position 0, then onHistoryChanged.
    void clearHistory();
    // Replaces `*slot` (freeing what it held) with a deep copy of the live
    // history, entries and position; null when the live history is empty.
    void saveHistoryCopy(CAudioParamUndoHistory** slot);

    int32_t getMaxEntries() const { return m_maxEntries; }
    int32_t getEntryCount() const { return m_history.count(); }
    int32_t getPosition() const { return m_position; }
    std::recursive_mutex& getMutex() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
    CAudioParamUndoTarget* m_target = nullptr;
    int32_t m_maxEntries = kMinEntries;
    COwnedPtrArray<CAudioParamUndoData> m_history;
    int32_t m_position = 0;
};

}  // namespace qel
