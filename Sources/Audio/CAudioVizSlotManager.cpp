#include "Audio/CAudioVizSlotManager.h"

#include "Core/CCheckedObject.h"
#include "platform/Thread.h"

namespace qel {

namespace {

using CLockHold = std::lock_guard<std::recursive_mutex>;

std::mutex g_creationMutex;
CAudioVizSlotManager* g_manager = nullptr;
int32_t g_collectorCount = 0;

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
            last = chain->record && chain->record->dropRef();
        }
        if (last) delete chain->record;
        poolDelete(chain);
        chain = next;
    }
}

bool hasConsumer(const CArray<int32_t>& consumers, int32_t id) {
    for (int32_t c : consumers)
        if (c == id) return true;
    return false;
}

}  // namespace

// --- slot

CAudioVizExportSlot::~CAudioVizExportSlot() {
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
    poolDelete(pendingRequests);
    poolDelete(requestCounts);
    platform::mutexRetire(requestLock);
    platform::mutexRetire(dataLock);
}

// --- manager

CAudioVizSlotManager::CAudioVizSlotManager() {
    for (int32_t i = 0; i < kSlotCount; ++i) slots[i].index = i;
}

CAudioVizSlotManager::~CAudioVizSlotManager() { platform::mutexRetire(managerLock); }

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

int32_t CAudioVizSlotManager::getNamesVersion() {
    CLockHold hold(managerLock);
    return namesVersion;
}

CAudioVizExportSlot* CAudioVizSlotManager::claimSlot(int32_t index, int32_t collectorId) {
    CAudioVizExportSlot* slot = &slots[index];
    CLockHold hold(slot->dataLock);
    if (slot->ownerId != -1) return nullptr;
    slot->ownerId = collectorId;
    return slot;
}

void CAudioVizSlotManager::releaseSlot(int32_t index, int32_t collectorId) {
    CAudioVizExportSlot* slot = &slots[index];
    CAudioVizExportMap* taken = nullptr;
    {
        CLockHold hold(slot->dataLock);
        if (slot->ownerId != collectorId) return;
        slot->ownerId = -1;
        taken = slot->exportEntries;
        slot->exportEntries = nullptr;
    }
    clearEntries(slot, taken);
    CLockHold hold(managerLock);
    withdrawName(*slot, collectorId);
    // A freed slot is news even when its owner's name went earlier:
    // instances waiting to claim it retry when the version moves.
    ++namesVersion;
}

void CAudioVizSlotManager::postEntry(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record,
                                     int32_t expected, double time) {
    CAudioVizExportEntry* e = poolNew<CAudioVizExportEntry>();
    e->postTime = time;
    e->record = record;
    e->expected = expected;
    CLockHold hold(slot->dataLock);
    if (!slot->exportEntries) slot->exportEntries = poolNew<CAudioVizExportMap>();
    CAudioVizExportList& list = slot->exportEntries->findOrInsert(name)->value;
    e->previousEntry = list.tail;
    if (list.tail)
        list.tail->nextEntry = e;
    else
        list.head = e;
    list.tail = e;
}

void CAudioVizSlotManager::expireEntries(CAudioVizExportSlot* slot, double now) {
    const double limit = now - kEntryLifetime;
    CAudioVizExportEntry* chain = nullptr;
    {
        CLockHold hold(slot->dataLock);
        if (!slot->exportEntries) return;
        for (auto& node : *slot->exportEntries) {
            CAudioVizExportList& list = node.value;
            while (list.head && list.head->postTime < limit) {
                CAudioVizExportEntry* e = list.head;
                unlinkEntry(list, e);
                e->nextEntry = chain;
                chain = e;
            }
        }
    }
    freeEntryChain(slot, chain);
}

CAudioVizExportMap* CAudioVizSlotManager::takeEntries(CAudioVizExportSlot* slot) {
    CLockHold hold(slot->dataLock);
    CAudioVizExportMap* taken = slot->exportEntries;
    slot->exportEntries = nullptr;
    return taken;
}

void CAudioVizSlotManager::clearEntries(CAudioVizExportSlot* slot, CAudioVizExportMap* entries) {
    if (!entries) return;
    CAudioVizExportEntry* chain = nullptr;
    for (auto& node : *entries) chain = chainList(node.value, chain);
    freeEntryChain(slot, chain);
    poolDelete(entries);
}

void CAudioVizSlotManager::removeEntries(CAudioVizExportSlot* slot, const CString& name) {
    CAudioVizExportEntry* chain = nullptr;
    {
        CLockHold hold(slot->dataLock);
        if (!slot->exportEntries) return;
        CAudioVizExportMap::Node* node = slot->exportEntries->find(name);
        if (!node) return;
        chain = chainList(node->value, nullptr);
        slot->exportEntries->remove(node);
    }
    freeEntryChain(slot, chain);
}

CAudioVizRequestMap* CAudioVizSlotManager::takePendingRequests(CAudioVizExportSlot* slot) {
    CAudioVizRequestMap* taken = nullptr;
    {
        CLockHold hold(slot->requestLock);
        taken = slot->pendingRequests;
        slot->pendingRequests = nullptr;
    }
    if (taken && taken->isEmpty()) {
        poolDelete(taken);
        taken = nullptr;
    }
    return taken;
}

CAudioVizRequestMap& CAudioVizSlotManager::getRequestCounts(CAudioVizExportSlot* slot) {
    if (!slot->requestCounts) slot->requestCounts = poolNew<CAudioVizRequestMap>();
    return *slot->requestCounts;
}

void CAudioVizSlotManager::addRequest(int32_t index, const CString& name) { addToRequest(index, name, 1); }

void CAudioVizSlotManager::removeRequest(int32_t index, const CString& name) { addToRequest(index, name, -1); }

void CAudioVizSlotManager::addToRequest(int32_t index, const CString& name, int32_t delta) {
    CAudioVizExportSlot* slot = &slots[index];
    CLockHold hold(slot->requestLock);
    if (!slot->pendingRequests) slot->pendingRequests = poolNew<CAudioVizRequestMap>();
    CAudioVizRequestMap::Node* node = slot->pendingRequests->findOrInsert(name);
    node->value += delta;
    if (node->value == 0) slot->pendingRequests->remove(node);
}

int32_t CAudioVizSlotManager::takeRecords(CAudioVizExportSlot* slot, const CString& name, int32_t importerId,
                                          CPtrList<CAudioVizData>& out) {
    int32_t taken = 0;
    CAudioVizExportEntry* chain = nullptr;
    {
        CLockHold hold(slot->dataLock);
        CAudioVizExportList* list = slot->exportEntries ? slot->exportEntries->get(name) : nullptr;
        CAudioVizExportEntry* next = nullptr;
        for (CAudioVizExportEntry* e = list ? list->head : nullptr; e; e = next) {
            next = e->nextEntry;
            if (hasConsumer(e->consumers, importerId)) continue;
            e->record->addRef();
            out.add(e->record);
            ++taken;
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

bool CAudioVizSlotManager::withdrawName(CAudioVizExportSlot& slot, int32_t collectorId) {
    for (int32_t i = 0; i < slot.slotNames.count(); ++i) {
        if (slot.slotNames[i]->announcerId != collectorId) continue;
        slot.slotNames.removeAt(i);
        return i == 0 || slot.slotNames.count() == 0;
    }
    return false;
}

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
    if (changed) ++namesVersion;
}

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
