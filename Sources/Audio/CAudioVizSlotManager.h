// The process-wide table of 48 export slots through which plug-in instances
// show each other's analysis: each slot has at most one owning collector, the
// names under which collectors announce it, the importers' listen requests
// and the records its owner exported and has not yet handed out.
//
// The owner's audio thread takes no lock here. It claims and frees a slot by
// compare-and-swap on `ownerId`, hands its requests over by swapping
// `pendingRequests` out, and pushes exported entries and drop markers onto
// the slot's `posted` stack, which the importers' main side takes whole
// (never one entry at a time, so no ABA) into `exportEntries`.
//
// Main-side locks: `managerLock` guards the writers of `namesVersion` and
// every slot's `slotNames`; a slot's `dataLock` guards `exportEntries` and
// the reference counts of the records in them; its `requestLock` serialises
// the importers' changes of `pendingRequests`. No operation holds two of
// these at once, and entries and records are freed after the lock is left.
// `requestCounts` has no lock: only the owner's audio thread uses it while it
// owns the slot.
#pragma once

#include <atomic>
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

// One exported record, holding one reference to it; without a record, a
// marker that drops the entries of its name (of every name when the name is
// empty) posted before it.
struct CAudioVizExportEntry {
    double postTime = 0.0;  // the owner's audio clock when posted
    CAudioVizData* record = nullptr;
    CString name;               // the list the entry joins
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
    // Net listener changes not yet taken by the owner, who swaps the map out.
    std::atomic<CAudioVizRequestMap*> pendingRequests{nullptr};
    CAudioVizRequestMap* requestCounts = nullptr;  // listeners of all importers, as merged by the owner
    std::atomic<int32_t> ownerId{-1};              // -1: free
    COwnedPtrArray<CAudioVizSlotName> slotNames;   // in order of arrival; the first is shown
    CAudioVizExportMap* exportEntries = nullptr;   // taken over from `posted`, oldest first
    // Entries and markers the owner posted since the main side last took
    // them, newest first.
    std::atomic<CAudioVizExportEntry*> posted{nullptr};
    // The owner's audio clock at its last block start: entries older by more
    // than kEntryLifetime go.
    std::atomic<double> ownerClock{0.0};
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
    // Any thread, no lock.
    int32_t getNamesVersion() const { return namesVersion.load(std::memory_order_acquire); }

    // --- owner's audio thread (no lock, no system call)

    // The slot when it was free (it is now the collector's), else null.
    CAudioVizExportSlot* claimSlot(int32_t index, int32_t collectorId);
    // Frees the slot when the collector owns it, dropping its exported
    // records, and raises namesVersion. The announcement stays: the
    // collector's main side withdraws it.
    void leaveSlot(int32_t index, int32_t collectorId);
    // Appends an entry that takes over the caller's reference to `record`.
    void postEntry(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record, int32_t expected,
                   double time);
    // Publishes the owner's clock and drops entries posted earlier than
    // now - kEntryLifetime.
    void expireEntries(CAudioVizExportSlot* slot, double now);
    // Drops the entries of one name.
    void removeEntries(CAudioVizExportSlot* slot, const CString& name);
    // Drops every entry (any thread).
    void discardEntries(CAudioVizExportSlot* slot);
    // The pending requests, taken out of the slot (the caller frees the map
    // with poolDelete); null when there are none.
    CAudioVizRequestMap* takePendingRequests(CAudioVizExportSlot* slot);

    // --- owner's main side

    // leaveSlot, with the exported records released at once and the
    // collector's first announcement of the slot withdrawn.
    void releaseSlot(int32_t index, int32_t collectorId);
    // Takes the slot's whole entry map out (null when it has none).
    CAudioVizExportMap* takeEntries(CAudioVizExportSlot* slot);
    // Releases every entry of a map taken out of the slot, then frees the
    // map. Null does nothing.
    void clearEntries(CAudioVizExportSlot* slot, CAudioVizExportMap* entries);
    // takeEntries, then clearEntries.
    void clearSlotEntries(CAudioVizExportSlot* slot) { clearEntries(slot, takeEntries(slot)); }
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
    // The entries of a name that wait for takers (tests, diagnostics).
    int32_t entryCount(CAudioVizExportSlot* slot, const CString& name);

    // --- names (any thread)

    // Makes the collector's announcements those of `names` (slot index ->
    // name); raises namesVersion when a shown name changed.
    void publishNames(const CIntMap<CString>& names, int32_t collectorId);
    // int32 count of announced slots, then per slot in increasing order its
    // index and shown name.
    [[nodiscard]] CErrorTrace* writeActiveSlots(COutputStream& out);

    std::recursive_mutex managerLock;
    std::atomic<int32_t> namesVersion{0};
    CAudioVizExportSlot slots[kSlotCount];
    int32_t idCounter = 0;

private:
    void addToRequest(int32_t index, const CString& name, int32_t delta);
    // Moves the posted entries into `exportEntries`, applies the markers and
    // drops what expired by the owner's clock; returns the dropped entries,
    // to be freed once dataLock is left. Caller holds dataLock.
    static CAudioVizExportEntry* collectPosted(CAudioVizExportSlot* slot);
    // Removes the collector's first announcement of the slot; true when the
    // shown name changed. Caller holds managerLock.
    static bool withdrawName(CAudioVizExportSlot& slot, int32_t collectorId);
};

}  // namespace qel
