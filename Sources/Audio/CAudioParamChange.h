// Self-contained copies of parameter changes on their way to the audio side,
// and the singly linked lists that carry them. Records and lists carry no
// lock: a list shared between threads is changed only under its owner's lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"

namespace qel {

class CAudioParam;

// One change of one parameter; owns its values and the items they name.
// Taken from the pools (create/destroy).
struct CAudioParamChange {
    static constexpr int32_t kInlineValues = 8;

    // Copies the update: its values, and for string and raw changes copies of
    // the items they name (new ids of `items`).
    CAudioParamChange(CAudioParam* param, const CAudioParamUpdate& update);
    ~CAudioParamChange();
    CAudioParamChange(const CAudioParamChange&) = delete;
    CAudioParamChange& operator=(const CAudioParamChange&) = delete;

    static CAudioParamChange* create(CAudioParam* param, const CAudioParamUpdate& update);
    static void destroy(CAudioParamChange* change);

    // Merges a later update of the same parameter and group when the element
    // ranges overlap or touch and the formats agree; false leaves the record
    // unchanged. A merge drops `result`; a record that grows never merges.
    bool merge(const CAudioParamUpdate& u);
    // Main side, under the record's lock, right after the change was applied
    // to `values` (the record's own): string, raw and whole-block changes,
    // and changes that added groups or elements (`grown`), keep a copy of
    // them as `result`, so the audio side never grows its copy.
    void captureResult(const CAudioParamStorage& values, bool grown = false);

    CAudioParam* param = nullptr;
    // `values` points at this record's buffer, `data` at `items`.
    CAudioParamUpdate update;
    int32_t capacity = kInlineValues;
    double* buffer = nullptr;
    double inlineBuffer[kInlineValues];
    CAudioParamData items;
    // The record's values once the change is applied, built on the main side
    // where copying the change in would allocate: the audio side swaps them
    // into its copy, and the values it replaced leave with this record. Null:
    // the change is copied in. Owned.
    CAudioParamStorage* result = nullptr;
    // `result` was taken because the change grows the values.
    bool grows = false;
    // Applying the record sets every group: a whole block, or a swap of `result`.
    bool replacesAllGroups() const { return update.group == CAudioParamUpdate::kWholeBlock || result; }
    CAudioParamChange* next = nullptr;

private:
    bool mergeValues(const CAudioParamUpdate& u);
    // Room for n values; keeps the first `keep` values.
    void reserve(int32_t n, int32_t keep);
    // Removes the items named by elements [from, to) (string and raw only).
    void releaseItems(int32_t from, int32_t to);
    // Writes n elements of u from element `at` on (items copied).
    void copyIn(int32_t at, const CAudioParamUpdate& u);
    void syncUpdate();
};

// Owns its records. An empty list has a null head.
struct CAudioParamChangeList {
    CAudioParamChangeList() = default;
    ~CAudioParamChangeList() { clear(); }
    CAudioParamChangeList(const CAudioParamChangeList&) = delete;
    CAudioParamChangeList& operator=(const CAudioParamChangeList&) = delete;

    static CAudioParamChangeList* create();
    static void destroy(CAudioParamChangeList* list);

    bool isEmpty() const { return head == nullptr; }
    int32_t count() const;
    void pushBack(CAudioParamChange* change);
    // Merges u into the last record of that parameter and group after the
    // parameter's last whole-block record; false for a whole-block update or
    // when there is no such record or it does not merge.
    bool mergeLast(CAudioParam* param, const CAudioParamUpdate& u);
    // Moves every record of `other` here, merging where mergeLast's rule
    // allows.
    void append(CAudioParamChangeList& other);
    // Moves every record of `other` to the tail unchanged.
    void splice(CAudioParamChangeList& other);
    // Frees every record.
    void clear();

    CAudioParamChange* head = nullptr;
    CAudioParamChange* tail = nullptr;
    // Link of a list handed back by the audio side for freeing.
    CAudioParamChangeList* nextUsed = nullptr;
};

}  // namespace qel
