/*
 * Keeps parameter changes as self-contained records and queues them in linked lists, folding a
 * newer change into an older one where both fit one contiguous range. A record copies the values
 * into its own buffer, along with the items that non-number values refer to, so it does not depend
 * on the caller's update afterwards. mergeLast looks for a record to fold a single update into,
 * append does this for a whole second list, and splice joins lists without merging. A refused
 * merge changes nothing, so the change can still be queued separately.
 */
#include "Audio/CAudioParamChange.h"

#include <cstring>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CMemPool.h"

namespace qel {

namespace {

// Values of the other types are item ids stored as doubles, so they must be copied and released
// together with their items.
bool hasItems(const CAudioParamUpdate& u) { return u.dataType != CAudioParamStorage::kNumber; }

// The group is not compared here: callers pair changes of the same parameter and group before
// merging.
bool sameFormat(const CAudioParamUpdate& a, const CAudioParamUpdate& b) {
    return a.elementSize == b.elementSize && a.dataType == b.dataType && a.singleGroup == b.singleGroup &&
           a.singleElement == b.singleElement;
}

}  // namespace

// The copied update still points at the caller's values and items, so both pointers are replaced
// first. A count of 0 or less gives an empty change that keeps its group and format.
CAudioParamChange::CAudioParamChange(CAudioParam* p, const CAudioParamUpdate& u) : param(p), update(u) {
    buffer = inlineBuffer;
    update.values = nullptr;
    update.data = &items;
    if (update.count < 1) {
        update.count = update.count < 0 ? 0 : update.count;
        return;
    }
    const int32_t n = update.count * update.elementSize;
    reserve(n, 0);
    update.count = 0;
    copyIn(0, u);
    update.count = u.count;
    syncUpdate();
}

CAudioParamChange::~CAudioParamChange() {
    if (buffer != inlineBuffer) memFree(buffer);
    if (result) poolDelete(result);
}

// A number change of one group that adds nothing needs no copy of the full values. Once set, grows
// stays set on later calls.
void CAudioParamChange::captureResult(const CAudioParamStorage& values, bool grown) {
    if (!grown && update.group != CAudioParamUpdate::kWholeBlock && !hasItems(update)) return;
    if (!result) result = poolNew<CAudioParamStorage>();
    result->assign(values);
    grows = grows || grown;
}

CAudioParamChange* CAudioParamChange::create(CAudioParam* p, const CAudioParamUpdate& u) {
    return poolNew<CAudioParamChange>(p, u);
}

void CAudioParamChange::destroy(CAudioParamChange* change) { poolDelete(change); }

// Both arguments count doubles, not elements. Only the first `keep` values survive a move to a
// larger block.
void CAudioParamChange::reserve(int32_t n, int32_t keep) {
    if (n <= capacity) return;
    double* fresh = static_cast<double*>(memAlloc(sizeof(double) * static_cast<size_t>(n)));
    if (keep > 0) std::memcpy(fresh, buffer, sizeof(double) * static_cast<size_t>(keep));
    if (buffer != inlineBuffer) memFree(buffer);
    buffer = fresh;
    capacity = n;
}

// Takes element positions within the record, end excluded. Must run before the range is
// overwritten, because the ids are read from the buffer.
void CAudioParamChange::releaseItems(int32_t from, int32_t to) {
    if (!hasItems(update)) return;
    const int32_t e = update.elementSize;
    for (int32_t i = from * e; i < to * e; ++i) items.removeItem(roundToId(buffer[i]));
}

// Missing values become zeros. Items are copied into the record's own store under new ids, or get
// id 0 without a source store. Ids already in the target range are not released here.
void CAudioParamChange::copyIn(int32_t at, const CAudioParamUpdate& u) {
    const int32_t n = u.count * u.elementSize;
    double* dst = buffer + at * update.elementSize;
    if (!u.values) {
        std::memset(dst, 0, sizeof(double) * static_cast<size_t>(n));
        return;
    }
    if (!hasItems(u)) {
        std::memcpy(dst, u.values, sizeof(double) * static_cast<size_t>(n));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        dst[i] = u.data ? static_cast<double>(items.copyItem(roundToId(u.values[i]), *u.data)) : 0.0;
}

// Needed after a merge because the buffer may have moved. An empty change shows null values.
void CAudioParamChange::syncUpdate() {
    update.values = update.count > 0 ? buffer : nullptr;
    update.data = &items;
}

bool CAudioParamChange::merge(const CAudioParamUpdate& u) {
    // The audio side could only copy the merged change in by growing.
    if (grows) return false;
    if (!mergeValues(u)) return false;
    if (result) {
        // The merged change is copied in: the captured values are behind it.
        poolDelete(result);
        result = nullptr;
    }
    return true;
}

// Newer values win. The ranges f to f + c and g to g + n must overlap or touch, since a gap would
// have no values, unless a resize replaces the whole record. Each refusal comes before the first
// modification.
bool CAudioParamChange::mergeValues(const CAudioParamUpdate& u) {
    if (!sameFormat(update, u) || u.count < 0) return false;
    const int32_t f = update.first, c = update.count, g = u.first, n = u.count, e = update.elementSize;
    if (g <= f) {
        // A resize starting at or before the record ends the group at g + n, so older elements
        // beyond that are dropped too.
        if (u.resize || f + c <= g + n) {
            // The update covers the whole record.
            if (!u.resize && f > g + n) return false;
            releaseItems(0, c);
            reserve(n * e, 0);
            update.first = g;
            update.count = 0;
            copyIn(0, u);
            update.count = n;
            if (u.resize) update.resize = true;
            update.source = u.source;
            syncUpdate();
            return true;
        }
        if (f > g + n) return false;
        // The update covers the record's head; the record's tail stays.
        const int32_t covered = g + n - f;
        // Example: a record of elements 4 to 7 and an update of 2 to 4 give covered 1 and total 6.
        // The three kept elements move to position 3, behind the update's.
        const int32_t total = f + c - g;
        releaseItems(0, covered);
        double* fresh = static_cast<double*>(memAlloc(sizeof(double) * static_cast<size_t>(total * e)));
        std::memcpy(fresh + n * e, buffer + covered * e, sizeof(double) * static_cast<size_t>((c - covered) * e));
        if (buffer != inlineBuffer) memFree(buffer);
        if (total * e <= kInlineValues) {
            std::memcpy(inlineBuffer, fresh, sizeof(double) * static_cast<size_t>(total * e));
            memFree(fresh);
            buffer = inlineBuffer;
            capacity = kInlineValues;
        } else {
            buffer = fresh;
            capacity = total * e;
        }
        copyIn(0, u);
        update.first = g;
        update.count = total;
        update.source = u.source;
        syncUpdate();
        return true;
    }
    if (g > f + c) return false;
    const int32_t d = g - f;
    releaseItems(d, d + n < c ? d + n : c);
    if (u.resize && d + n < c) {
        // The group now ends at the update's end: the cut elements go.
        releaseItems(d + n, c);
    }
    // Example with f 0, c 4, g 2, n 1: a plain update keeps 4 elements, a resize leaves 3.
    const int32_t newCount = u.resize ? d + n : (d + n > c ? d + n : c);
    reserve(newCount * e, c * e);
    copyIn(d, u);
    update.count = newCount;
    if (u.resize) update.resize = true;
    update.source = u.source;
    syncUpdate();
    return true;
}

CAudioParamChangeList* CAudioParamChangeList::create() { return poolNew<CAudioParamChangeList>(); }

void CAudioParamChangeList::destroy(CAudioParamChangeList* list) { poolDelete(list); }

int32_t CAudioParamChangeList::count() const {
    int32_t n = 0;
    for (CAudioParamChange* c = head; c; c = c->next) ++n;
    return n;
}

// The change may still point into a former list, so next is cleared. An empty list is recognised
// by head alone.
void CAudioParamChangeList::pushBack(CAudioParamChange* change) {
    change->next = nullptr;
    if (head)
        tail->next = change;
    else
        head = change;
    tail = change;
}

// Picks the newest record of the same parameter and group. A later record replacing all groups
// cancels that choice, as it would overwrite values merged in ahead of it. Merged values take the
// older record's place in the queue.
bool CAudioParamChangeList::mergeLast(CAudioParam* param, const CAudioParamUpdate& u) {
    if (u.group == CAudioParamUpdate::kWholeBlock) return false;
    CAudioParamChange* candidate = nullptr;
    for (CAudioParamChange* c = head; c; c = c->next) {
        if (c->param != param) continue;
        if (c->update.group == u.group)
            candidate = c;
        else if (c->replacesAllGroups())
            candidate = nullptr;
    }
    return candidate && candidate->merge(u);
}

namespace {

using GroupMap = CIntMap<CAudioParamChange*>;
using ParamMap = CIntMap<CAutoPtr<GroupMap>, uintptr_t>;

// Records the newest record of its parameter and group; a record that
// replaces every group forgets the other groups of its parameter.
void noteRecord(ParamMap& map, CAudioParamChange* c) {
    auto* node = map.findOrInsert(reinterpret_cast<uintptr_t>(c->param));
    if (!node->value) node->value.reset(poolNew<GroupMap>());
    if (c->replacesAllGroups()) node->value->clear();
    // Entered after the clear, so a record that replaces all groups but names one can still be
    // merged into.
    if (c->update.group != CAudioParamUpdate::kWholeBlock) node->value->findOrInsert(c->update.group)->value = c;
}

}  // namespace

// Leaves `other` empty. The map finds merge partners by mergeLast's rule without walking the list
// for each record. An empty target takes the chain as it is.
void CAudioParamChangeList::append(CAudioParamChangeList& other) {
    if (!other.head) return;
    if (!head) {
        head = other.head;
        tail = other.tail;
        other.head = other.tail = nullptr;
        return;
    }
    ParamMap map;
    for (CAudioParamChange* c = head; c; c = c->next) noteRecord(map, c);
    CAudioParamChange* c = other.head;
    other.head = other.tail = nullptr;
    while (c) {
        CAudioParamChange* next = c->next;
        CAudioParamChange** entry = nullptr;
        if (c->update.group != CAudioParamUpdate::kWholeBlock) {
            if (CAutoPtr<GroupMap>* groups = map.get(reinterpret_cast<uintptr_t>(c->param)))
                if (*groups) entry = (*groups)->get(c->update.group);
        }
        // Merging copies values and items, so c can then be destroyed. A growing record stays
        // separate and becomes the newest of its group.
        if (entry && !c->grows && (*entry)->merge(c->update)) {
            CAudioParamChange::destroy(c);
        } else {
            noteRecord(map, c);
            pushBack(c);
        }
        c = next;
    }
}

// Keeps the order and every record separate, without walking either list.
void CAudioParamChangeList::splice(CAudioParamChangeList& other) {
    if (!other.head) return;
    if (head)
        tail->next = other.head;
    else
        head = other.head;
    tail = other.tail;
    other.head = other.tail = nullptr;
}

void CAudioParamChangeList::clear() {
    CAudioParamChange* c = head;
    head = tail = nullptr;
    while (c) {
        // Read before the record that holds it is destroyed.
        CAudioParamChange* next = c->next;
        CAudioParamChange::destroy(c);
        c = next;
    }
}

}  // namespace qel
