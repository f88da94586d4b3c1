// The process-wide table of 48 export slots through which plug-in instances
// show each other's analysis: each slot has at most one owning collector, the
// names under which collectors announce it, the importers' listen requests
// and the records its owner exported and has not yet handed out.
//
// Locks: `managerLock` guards `namesVersion` and every slot's `slotNames`; a
// slot's `dataLock` guards `ownerId`, `exportEntries` and the reference counts
// of the records in them; its `requestLock` guards `pendingRequests`. No
// operation holds two of these at once, and entries and records are freed
// after the lock is left. `requestCounts` has no lock: only the owner's audio
// thread uses it while it owns the slot.
#pragma once

#include <cstdint>
#include <mutex>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// One announcement of an export slot.
struct CAudioVizSlotName {
    int32_t announcerId = 0;
    CString announcedName;
};

// One exported record; holds one reference to it.
struct CAudioVizExportEntry {
    double postTime = 0.0;  // the owner's audio clock when posted
    CAudioVizData* record = nullptr;
    CArray<int32_t> consumers;  // collectors that took the record
    int32_t expected = 0;       // takers expected at posting
    CAudioVizExportEntry* nextEntry = nullptr;
    CAudioVizExportEntry* previousEntry = nullptr;
};

// The exported records of one name, oldest first.
struct CAudioVizExportList {
    CAudioVizExportEntry* head = nullptr;
    CAudioVizExportEntry* tail = nullptr;
};

using CAudioVizExportMap = CStringMap<CAudioVizExportList>;
using CAudioVizRequestMap = CStringMap<int32_t>;

struct CAudioVizExportSlot {
    CAudioVizExportSlot() = default;
    CAudioVizExportSlot(const CAudioVizExportSlot&) = delete;
    CAudioVizExportSlot& operator=(const CAudioVizExportSlot&) = delete;
    // Frees entries (releasing their records), names and maps; no lock held.
    ~CAudioVizExportSlot();

    std::recursive_mutex dataLock;
    std::recursive_mutex requestLock;
    CAudioVizRequestMap* pendingRequests = nullptr;  // net listener changes not yet taken by the owner
    CAudioVizRequestMap* requestCounts = nullptr;    // listeners of all importers, as merged by the owner
    int32_t ownerId = -1;                            // -1: free
    COwnedPtrArray<CAudioVizSlotName> slotNames;     // in order of arrival; the first is shown
    CAudioVizExportMap* exportEntries = nullptr;
    int32_t index = 0;  // 0 to 47
};

class CAudioVizSlotManager {
public:
    static constexpr int32_t kSlotCount = 48;
    // Seconds an exported record waits for its takers.
    static constexpr double kEntryLifetime = 0.75;

    // Collectors reach the process-wide manager through registerCollector;
    // other managers serve tests.
    CAudioVizSlotManager();
    ~CAudioVizSlotManager();
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    // Under the process-wide creation mutex: creates the process-wide manager
    // on first use, takes a reference to it, raises its idCounter and stores
    // the new value (1, 2, ...) in collectorId. Main thread.
    static CAudioVizSlotManager* registerCollector(int32_t* collectorId);
    // Drops a reference taken by registerCollector; the last one frees the
    // manager, so the next registration starts a new one. Main thread, once
    // the collector's slots are released.
    static void unregisterCollector();
    // Whether the process-wide manager exists (tests, diagnostics).
    static bool isProcessManagerAllocated();

    // Slot 0 to 47 (not checked).
    CAudioVizExportSlot* getSlot(int32_t index) { return &slots[index]; }
    // namesVersion, read under managerLock.
    int32_t getNamesVersion();

    // --- owner (any thread; the audio thread for posting and expiry)

    // The slot when it was free (it is now the collector's), else null.
    CAudioVizExportSlot* claimSlot(int32_t index, int32_t collectorId);
    // Frees the slot when the collector owns it, dropping its exported
    // records, withdraws the collector's first announcement of it and raises
    // namesVersion.
    void releaseSlot(int32_t index, int32_t collectorId);
    // Appends an entry that takes over the caller's reference to `record`.
    void postEntry(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record, int32_t expected,
                   double time);
    // Drops entries posted earlier than now - kEntryLifetime.
    void expireEntries(CAudioVizExportSlot* slot, double now);
    // Takes the slot's whole entry map out (null when it has none).
    CAudioVizExportMap* takeEntries(CAudioVizExportSlot* slot);
    // Releases every entry of a map taken out of the slot, then frees the
    // map. Null does nothing.
    void clearEntries(CAudioVizExportSlot* slot, CAudioVizExportMap* entries);
    // takeEntries, then clearEntries.
    void clearSlotEntries(CAudioVizExportSlot* slot) { clearEntries(slot, takeEntries(slot)); }
    // Drops the entry list of one name.
    void removeEntries(CAudioVizExportSlot* slot, const CString& name);
    // The pending requests, taken out of the slot (the caller frees the map
    // with poolDelete); null when there are none.
    CAudioVizRequestMap* takePendingRequests(CAudioVizExportSlot* slot);
    // The owner's merged counts, created on first use. Owner's audio thread
    // only, no lock.
    static CAudioVizRequestMap& getRequestCounts(CAudioVizExportSlot* slot);

    // --- importers (main thread)

    void addRequest(int32_t index, const CString& name);
    void removeRequest(int32_t index, const CString& name);
    // Appends to `out`, oldest first, a reference to each record of the name
    // that the importer has not taken yet; an entry leaves the list once
    // `expected` collectors took it. Returns the number appended.
    int32_t takeRecords(CAudioVizExportSlot* slot, const CString& name, int32_t importerId,
                        CPtrList<CAudioVizData>& out);
    // Releases every reference in `records` (taken from this slot), each
    // under the slot's dataLock, and empties the list.
    void releaseRecords(CAudioVizExportSlot* slot, CPtrList<CAudioVizData>& records);

    // --- names (any thread)

    // Makes the collector's announcements those of `names` (slot index ->
    // name); raises namesVersion when a shown name changed.
    void publishNames(const CIntMap<CString>& names, int32_t collectorId);
    // int32 count of announced slots, then per slot in increasing order its
    // index and shown name.
    [[nodiscard]] CErrorTrace* writeActiveSlots(COutputStream& out);

    std::recursive_mutex managerLock;
    int32_t namesVersion = 0;
    CAudioVizExportSlot slots[kSlotCount];
    int32_t idCounter = 0;

private:
    void addToRequest(int32_t index, const CString& name, int32_t delta);
    // Removes the collector's first announcement of the slot; true when the
    // shown name changed. Caller holds managerLock.
    static bool withdrawName(CAudioVizExportSlot& slot, int32_t collectorId);
};

}  // namespace qel
