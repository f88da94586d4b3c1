/*
 * Carries analysis records from the collector that owns a slot to importers on the main side, and
 * request counts back the other way. The owner pushes entries onto the slot's lock-free posted
 * stack; an entry without a record is a marker that removes older ones. The main side takes the
 * whole stack under dataLock, files its entries by name in exportEntries and hands out counted
 * references. Requests travel as a map of changes swapped through one atomic pointer. One
 * process-wide manager holds the slots and lives while collectors are registered.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Core/CCheckedObject.h"
#include "platform/Thread.h"

namespace qel {

namespace {

using CLockHold = std::lock_guard<std::recursive_mutex>;

// Guards the manager pointer and the collector count together, so creation and the last unregister
// cannot overlap.
std::mutex g_creationMutex;
CAudioVizSlotManager* g_manager = nullptr;
int32_t g_collectorCount = 0;

// The entry must be in this list. Its links are cleared, so a caller walking the list has to save
// nextEntry first.
void unlinkEntry(CAudioVizExportList& list, CAudioVizExportEntry* e) {
    if (e->previousEntry)
        e->previousEntry->nextEntry = e->nextEntry;
    else
        list.head = e->nextEntry;
    if (e->nextEntry)
        e->nextEntry->previousEntry = e->previousEntry;
    else
        list.tail = e->previousEntry;
    e->nextEntry = nullptr;
    e->previousEntry = nullptr;
}

// Moves every entry of the list to the front of `chain` (linked by nextEntry).
CAudioVizExportEntry* chainList(CAudioVizExportList& list, CAudioVizExportEntry* chain) {
    // Taking from the head turns the order round: a list A, B in front of chain X becomes B, A, X.
    while (CAudioVizExportEntry* e = list.head) {
        unlinkEntry(list, e);
        e->nextEntry = chain;
        chain = e;
    }
    return chain;
}

// Frees unlinked entries; each record reference is released under the slot's
// dataLock and the record deleted after it is left.
void freeEntryChain(CAudioVizExportSlot* slot, CAudioVizExportEntry* chain) {
    while (chain) {
        CAudioVizExportEntry* next = chain->nextEntry;
        bool last = false;
        {
            CLockHold hold(slot->dataLock);
            // Markers have no record and leave `last` false. It is also false while an importer
            // still holds a reference; that importer then deletes the record.
            last = chain->record && chain->record->dropRef();
        }
        if (last) delete chain->record;
        poolDelete(chain);
        chain = next;
    }
}

// Frees entries that never reached the main side: their records were never
// shared, so no lock guards their reference counts.
void freeUnshared(CAudioVizExportEntry* chain) {
    while (chain) {
        CAudioVizExportEntry* next = chain->nextEntry;
        CAudioVizData::release(chain->record);
        poolDelete(chain);
        chain = next;
    }
}

// Pushes a chain of entries (linked by nextEntry, `last` its end) onto the
// posted stack. Only whole stacks are ever taken off, so a push cannot see a
// recycled head.
void pushPosted(CAudioVizExportSlot* slot, CAudioVizExportEntry* first, CAudioVizExportEntry* last) {
    CAudioVizExportEntry* head = slot->posted.load(std::memory_order_relaxed);
    // A failed exchange loads the current head into `head`, so the link is set anew each round.
    // Release order on success makes the entry's fields visible to the side that takes the stack
    // with acquire.
    do {
        last->nextEntry = head;
    } while (!slot->posted.compare_exchange_weak(head, first, std::memory_order_release, std::memory_order_relaxed));
}

// A marker with a name removes that name only. An entry that has a record is never a marker, even
// when its name is empty.
bool dropsEveryName(const CAudioVizExportEntry* e) { return !e->record && e->name.isEmpty(); }

// Adding at the tail keeps the oldest entry at the head, which the expiry loop in collectPosted
// relies on.
void appendEntry(CAudioVizExportList& list, CAudioVizExportEntry* e) {
    e->nextEntry = nullptr;
    e->previousEntry = list.tail;
    if (list.tail)
        list.tail->nextEntry = e;
    else
        list.head = e;
    list.tail = e;
}

bool hasConsumer(const CArray<int32_t>& consumers, int32_t id) {
    for (int32_t c : consumers)
        if (c == id) return true;
    return false;
}

}  // namespace

// --- slot

CAudioVizExportSlot::~CAudioVizExportSlot() {
    // Neither slot lock is taken in this destructor, so no other thread may still be using the
    // slot.
    freeUnshared(posted.exchange(nullptr));
    if (exportEntries) {
        CAudioVizExportEntry* chain = nullptr;
        for (auto& node : *exportEntries) chain = chainList(node.value, chain);
        while (chain) {
            CAudioVizExportEntry* next = chain->nextEntry;
            CAudioVizData::release(chain->record);
            poolDelete(chain);
            chain = next;
        }
        poolDelete(exportEntries);
    }
    poolDelete(pendingRequests.exchange(nullptr));
    poolDelete(requestCounts);
    platform::mutexRetire(requestLock);
    platform::mutexRetire(dataLock);
}

// --- manager

CAudioVizSlotManager::CAudioVizSlotManager() {
    for (int32_t i = 0; i < kSlotCount; ++i) slots[i].index = i;
}

CAudioVizSlotManager::~CAudioVizSlotManager() { platform::mutexRetire(managerLock); }

// The first registration creates the manager, and the pointer stays valid until the matching
// number of unregisterCollector calls. An id is used up even when collectorId is null.
CAudioVizSlotManager* CAudioVizSlotManager::registerCollector(int32_t* collectorId) {
    std::lock_guard<std::mutex> hold(g_creationMutex);
    if (!g_manager) g_manager = poolNew<CAudioVizSlotManager>();
    ++g_collectorCount;
    const int32_t id = ++g_manager->idCounter;
    if (collectorId) *collectorId = id;
    return g_manager;
}

void CAudioVizSlotManager::unregisterCollector() {
    CAudioVizSlotManager* last = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_creationMutex);
        if (g_collectorCount <= 0) return;
        if (--g_collectorCount == 0) {
            // The pointer is taken out under the mutex and the manager destroyed after it is left;
            // a registration in between makes a new manager.
            last = g_manager;
            g_manager = nullptr;
        }
    }
    poolDelete(last);
}

bool CAudioVizSlotManager::isProcessManagerAllocated() {
    std::lock_guard<std::mutex> hold(g_creationMutex);
    return g_manager != nullptr;
}

// Only a slot whose owner is -1 can be claimed, so of several collectors trying at once one wins.
// A second claim by the current owner also gives null. The index must be within the slot array.
CAudioVizExportSlot* CAudioVizSlotManager::claimSlot(int32_t index, int32_t collectorId) {
    CAudioVizExportSlot* slot = &slots[index];
    int32_t free = -1;
    return slot->ownerId.compare_exchange_strong(free, collectorId, std::memory_order_acq_rel) ? slot : nullptr;
}

// Gives up the slot without dataLock or managerLock. What the main side holds goes when it next
// collects the marker, and an announced name stays until publishNames or releaseSlot withdraws it.
void CAudioVizSlotManager::leaveSlot(int32_t index, int32_t collectorId) {
    CAudioVizExportSlot* slot = &slots[index];
    if (slot->ownerId.load(std::memory_order_acquire) != collectorId) return;
    // The marker goes ahead of whatever the next owner posts.
    discardEntries(slot);
    slot->ownerId.store(-1, std::memory_order_release);
    // A freed slot is news even when its owner's name went earlier:
    // instances waiting to claim it retry when the version moves.
    namesVersion.fetch_add(1, std::memory_order_acq_rel);
}

void CAudioVizSlotManager::releaseSlot(int32_t index, int32_t collectorId) {
    CAudioVizExportSlot* slot = &slots[index];
    if (slot->ownerId.load(std::memory_order_acquire) != collectorId) return;
    discardEntries(slot);
    clearSlotEntries(slot);
    slot->ownerId.store(-1, std::memory_order_release);
    CLockHold hold(managerLock);
    // The result is not needed: the version moves even when no visible name went, because the slot
    // itself became free.
    withdrawName(*slot, collectorId);
    namesVersion.fetch_add(1, std::memory_order_acq_rel);
}

// The entry takes over the caller's reference to the record. `expected` is the number of importers
// to serve before the entry goes; with 1 or less the first one finishes it. A null record would
// make the entry a marker.
void CAudioVizSlotManager::postEntry(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record,
                                     int32_t expected, double time) {
    CAudioVizExportEntry* e = poolNew<CAudioVizExportEntry>();
    e->postTime = time;
    e->record = record;
    e->name = name;
    e->expected = expected;
    pushPosted(slot, e, e);
}

void CAudioVizSlotManager::removeEntries(CAudioVizExportSlot* slot, const CString& name) {
    CAudioVizExportEntry* marker = poolNew<CAudioVizExportEntry>();
    // The last time given to expireEntries lets a named marker age like a posted entry.
    marker->postTime = slot->ownerClock.load(std::memory_order_relaxed);
    marker->name = name;
    pushPosted(slot, marker, marker);
}

void CAudioVizSlotManager::discardEntries(CAudioVizExportSlot* slot) {
    // What was never taken goes at once, an older marker with it; the new
    // marker drops what the main side holds.
    freeUnshared(slot->posted.exchange(nullptr, std::memory_order_acquire));
    // Left without record and name, so dropsEveryName recognises it.
    CAudioVizExportEntry* marker = poolNew<CAudioVizExportEntry>();
    pushPosted(slot, marker, marker);
}

// Keeps the posted stack from growing while the main side does not collect. The clock is stored
// even when the stack is empty, since collectPosted measures the age of filed entries against it.
void CAudioVizSlotManager::expireEntries(CAudioVizExportSlot* slot, double now) {
    slot->ownerClock.store(now, std::memory_order_release);
    CAudioVizExportEntry* chain = slot->posted.exchange(nullptr, std::memory_order_acquire);
    if (!chain) return;
    // Newest first: keep what is young enough, in order; a marker for every
    // name stays and makes everything older moot.
    const double limit = now - kEntryLifetime;
    CAudioVizExportEntry* keptFirst = nullptr;
    CAudioVizExportEntry* keptLast = nullptr;
    CAudioVizExportEntry* dropped = nullptr;
    for (CAudioVizExportEntry* e = chain; e;) {
        CAudioVizExportEntry* next = e->nextEntry;
        const bool all = dropsEveryName(e);
        // An entry exactly at the limit stays: with a limit of 10.0, one posted at 10.0 is kept
        // and one at 9.9 dropped.
        if (all || !(e->postTime < limit)) {
            e->nextEntry = nullptr;
            if (keptLast)
                keptLast->nextEntry = e;
            else
                keptFirst = e;
            keptLast = e;
        } else {
            e->nextEntry = dropped;
            dropped = e;
        }
        if (all) {
            // Whatever follows the marker is older, so it goes whatever its age. From a stack C,
            // marker, B, A with C young enough, C and the marker are kept while B and A are freed.
            freeUnshared(next);
            break;
        }
        e = next;
    }
    // The kept chain goes on top of anything pushed meanwhile, so the order holds only if posting
    // and expiring happen on one thread.
    if (keptFirst) pushPosted(slot, keptFirst, keptLast);
    freeUnshared(dropped);
}

// The caller holds dataLock and passes the returned chain to freeEntryChain after leaving it, so
// that records are not deleted under the lock.
CAudioVizExportEntry* CAudioVizSlotManager::collectPosted(CAudioVizExportSlot* slot) {
    CAudioVizExportEntry* dropped = nullptr;
    // Oldest first.
    CAudioVizExportEntry* chain = nullptr;
    // Reversing the stack applies markers in posting order. For A, a marker, then B under one
    // name, A is filed, the marker drops it, and B is filed afterwards and survives.
    for (CAudioVizExportEntry* e = slot->posted.exchange(nullptr, std::memory_order_acquire); e;) {
        CAudioVizExportEntry* next = e->nextEntry;
        e->nextEntry = chain;
        chain = e;
        e = next;
    }
    while (CAudioVizExportEntry* e = chain) {
        chain = e->nextEntry;
        if (e->record) {
            if (!slot->exportEntries) slot->exportEntries = poolNew<CAudioVizExportMap>();
            appendEntry(slot->exportEntries->findOrInsert(e->name)->value, e);
            continue;
        }
        if (slot->exportEntries) {
            if (dropsEveryName(e)) {
                // The lists are emptied but their nodes stay in the map; lookups treat an empty
                // list like a missing name.
                for (auto& node : *slot->exportEntries) dropped = chainList(node.value, dropped);
            } else if (CAudioVizExportMap::Node* node = slot->exportEntries->find(e->name)) {
                dropped = chainList(node->value, dropped);
                slot->exportEntries->remove(node);
            }
        }
        e->nextEntry = dropped;
        dropped = e;
    }
    if (!slot->exportEntries) return dropped;
    // Age follows the owner's clock, so filed entries stop expiring while the owner does not call
    // expireEntries.
    const double limit = slot->ownerClock.load(std::memory_order_acquire) - kEntryLifetime;
    for (auto& node : *slot->exportEntries) {
        CAudioVizExportList& list = node.value;
        // Stops at the first entry young enough, which assumes that times within a name do not go
        // backwards.
        while (list.head && list.head->postTime < limit) {
            CAudioVizExportEntry* e = list.head;
            unlinkEntry(list, e);
            e->nextEntry = dropped;
            dropped = e;
        }
    }
    return dropped;
}

// Hands the whole map to the caller, who ends it with clearEntries; null when nothing was ever
// filed since the last take. The next record posted starts a new map.
CAudioVizExportMap* CAudioVizSlotManager::takeEntries(CAudioVizExportSlot* slot) {
    CAudioVizExportEntry* dropped = nullptr;
    CAudioVizExportMap* taken = nullptr;
    {
        CLockHold hold(slot->dataLock);
        dropped = collectPosted(slot);
        taken = slot->exportEntries;
        slot->exportEntries = nullptr;
    }
    freeEntryChain(slot, dropped);
    return taken;
}

void CAudioVizSlotManager::clearEntries(CAudioVizExportSlot* slot, CAudioVizExportMap* entries) {
    if (!entries) return;
    CAudioVizExportEntry* chain = nullptr;
    for (auto& node : *entries) chain = chainList(node.value, chain);
    freeEntryChain(slot, chain);
    poolDelete(entries);
}

// Returns the changes gathered since the last take, not totals, and the caller owns the map. Null
// is the one answer for no changes.
CAudioVizRequestMap* CAudioVizSlotManager::takePendingRequests(CAudioVizExportSlot* slot) {
    CAudioVizRequestMap* taken = slot->pendingRequests.exchange(nullptr, std::memory_order_acquire);
    if (taken && taken->isEmpty()) {
        poolDelete(taken);
        taken = nullptr;
    }
    return taken;
}

// Made on first use and owned by the slot. No lock is taken, so only one thread at a time may use
// the map.
CAudioVizRequestMap& CAudioVizSlotManager::getRequestCounts(CAudioVizExportSlot* slot) {
    if (!slot->requestCounts) slot->requestCounts = poolNew<CAudioVizRequestMap>();
    return *slot->requestCounts;
}

void CAudioVizSlotManager::addRequest(int32_t index, const CString& name) { addToRequest(index, name, 1); }

void CAudioVizSlotManager::removeRequest(int32_t index, const CString& name) { addToRequest(index, name, -1); }

void CAudioVizSlotManager::addToRequest(int32_t index, const CString& name, int32_t delta) {
    CAudioVizExportSlot* slot = &slots[index];
    // Keeps two requesters apart. Without it both could find the slot empty, and the later store
    // would overwrite the other's map and lose its changes.
    CLockHold hold(slot->requestLock);
    // The map is changed only while it is out of the slot: the owner may
    // take it at any moment.
    CAudioVizRequestMap* pending = slot->pendingRequests.exchange(nullptr, std::memory_order_acquire);
    if (!pending) pending = poolNew<CAudioVizRequestMap>();
    CAudioVizRequestMap::Node* node = pending->findOrInsert(name);
    node->value += delta;
    // Opposite changes cancel: +1 and -1 before the owner takes the map leave nothing to deliver.
    // If the +1 was already taken, the -1 travels alone as a negative value.
    if (node->value == 0) pending->remove(node);
    if (pending->isEmpty())
        poolDelete(pending);
    else
        slot->pendingRequests.store(pending, std::memory_order_release);
}

// Gives an importer each record of the name once. The references added to `out` must go back
// through releaseRecords with the same slot, whose dataLock guards their counts.
int32_t CAudioVizSlotManager::takeRecords(CAudioVizExportSlot* slot, const CString& name, int32_t importerId,
                                          CPtrList<CAudioVizData>& out) {
    int32_t taken = 0;
    CAudioVizExportEntry* chain = nullptr;
    {
        CLockHold hold(slot->dataLock);
        chain = collectPosted(slot);
        CAudioVizExportList* list = slot->exportEntries ? slot->exportEntries->get(name) : nullptr;
        CAudioVizExportEntry* next = nullptr;
        for (CAudioVizExportEntry* e = list ? list->head : nullptr; e; e = next) {
            next = e->nextEntry;
            if (hasConsumer(e->consumers, importerId)) continue;
            e->record->addRef();
            out.add(e->record);
            ++taken;
            // With `expected` 2, the first importer is noted as a consumer (0 + 1 < 2). For the
            // second, 1 + 1 < 2 fails, so the entry is unlinked and freed; both importers keep
            // their own references.
            if (e->consumers.count() + 1 < e->expected) {
                e->consumers.add(importerId);
            } else {
                unlinkEntry(*list, e);
                e->nextEntry = chain;
                chain = e;
            }
        }
    }
    freeEntryChain(slot, chain);
    return taken;
}

// The lock is taken per record and left before the delete, so destroying a record does not hold up
// the slot's other users.
void CAudioVizSlotManager::releaseRecords(CAudioVizExportSlot* slot, CPtrList<CAudioVizData>& records) {
    for (CAudioVizData* r : records) {
        bool last = false;
        {
            CLockHold hold(slot->dataLock);
            last = r->dropRef();
        }
        if (last) delete r;
    }
    records.clear();
}

// Not a plain query: it files posted entries and expires old ones first. Entries that some
// importers have already taken still count.
int32_t CAudioVizSlotManager::entryCount(CAudioVizExportSlot* slot, const CString& name) {
    int32_t n = 0;
    CAudioVizExportEntry* dropped = nullptr;
    {
        CLockHold hold(slot->dataLock);
        dropped = collectPosted(slot);
        CAudioVizExportList* list = slot->exportEntries ? slot->exportEntries->get(name) : nullptr;
        for (CAudioVizExportEntry* e = list ? list->head : nullptr; e; e = e->nextEntry) ++n;
    }
    freeEntryChain(slot, dropped);
    return n;
}

// The caller holds managerLock. True means the visible name, the first in the list, went: with
// names from collectors 3 and 7, withdrawing 3 gives true and withdrawing 7 gives false.
bool CAudioVizSlotManager::withdrawName(CAudioVizExportSlot& slot, int32_t collectorId) {
    for (int32_t i = 0; i < slot.slotNames.count(); ++i) {
        if (slot.slotNames[i]->announcerId != collectorId) continue;
        slot.slotNames.removeAt(i);
        return i == 0 || slot.slotNames.count() == 0;
    }
    return false;
}

// `names` is the collector's complete set: a slot missing from it loses this collector's name.
// Keys outside the slot range are skipped.
void CAudioVizSlotManager::publishNames(const CIntMap<CString>& names, int32_t collectorId) {
    CLockHold hold(managerLock);
    bool changed = false;
    for (CAudioVizExportSlot& slot : slots) {
        if (slot.slotNames.count() == 0 || names.find(slot.index)) continue;
        if (withdrawName(slot, collectorId)) changed = true;
    }
    for (auto& node : names) {
        if (node.key < 0 || node.key >= kSlotCount) continue;
        CAudioVizExportSlot& slot = slots[node.key];
        int32_t found = -1;
        for (int32_t i = 0; i < slot.slotNames.count() && found < 0; ++i)
            if (slot.slotNames[i]->announcerId == collectorId) found = i;
        if (found >= 0) {
            CAudioVizSlotName* entry = slot.slotNames[found];
            if (entry->announcedName != node.value) {
                entry->announcedName = node.value;
                // Only the first name is written by writeActiveSlots, so a change further back
                // does not move the version.
                if (found == 0) changed = true;
            }
        } else {
            if (slot.slotNames.count() == 0) changed = true;
            CAudioVizSlotName* entry = poolNew<CAudioVizSlotName>();
            entry->announcerId = collectorId;
            entry->announcedName = node.value;
            slot.slotNames.add(entry);
        }
    }
    if (changed) namesVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Writes the number of named slots, then index and first name for each. With slots 2 and 5 named,
// that is 2, then 2 and its name, then 5 and its name. One hold of managerLock covers both passes,
// so the count matches what follows; after an error the output may be partial.
CErrorTrace* CAudioVizSlotManager::writeActiveSlots(COutputStream& out) {
    CLockHold hold(managerLock);
    int32_t count = 0;
    for (const CAudioVizExportSlot& slot : slots)
        if (slot.slotNames.count() > 0) ++count;
    CErrorTrace* e = out.writeInt32(count);
    for (const CAudioVizExportSlot& slot : slots) {
        if (e) break;
        if (slot.slotNames.count() == 0) continue;
        e = out.writeInt32(slot.index);
        if (!e) e = out.writeString(slot.slotNames[0]->announcedName);
    }
    return QEL_PASS(e);
}

}  // namespace qel
