// "audio:viz-collector": the audio-side store of one instance's analysis
// records. Modules post records to named slots on the audio thread; each
// slot's "<name>-enable" parameter follows whether the slot has listeners;
// editors pull every queued record with "viz-data". Channel groups publish
// their records through the process-wide export slots, and the editors'
// listeners of an export slot import what another instance publishes there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizCollector;
class CAudioVizData;
class CAudioVizSlotManager;
struct CAudioVizExportSlot;
class COutputStream;

struct CAudioVizSlot;

// Sets a slot's "-enable" parameter from the audio thread without its lock:
// the audio copy takes the value at the next sub-block start, the main
// side's drain hands it to the record.
class CAudioVizEnableWriter : public CAudioParamCollector::CHostWriter {
public:
    explicit CAudioVizEnableWriter(CAudioVizSlot* slot) : m_slot(slot) {}
    // Audio thread.
    void set(double value);
    // Main thread.
    void applyHostWrite() override;

private:
    CAudioVizSlot* m_slot;
};

// One named stream of records; never removed while its collector lives, so a
// pointer to it is a stable handle. Counts change on the audio thread only.
struct CAudioVizSlot {
    static constexpr int32_t kGroups = 8;
    using RecordQueue = CArray<CAudioVizData*>;

    CAudioVizSlot() = default;
    CAudioVizSlot(const CAudioVizSlot&) = delete;
    CAudioVizSlot& operator=(const CAudioVizSlot&) = delete;
    // Deletes the queued records.
    ~CAudioVizSlot();

    // Audio thread: false when no listener would see a record posted now.
    bool isListened() const { return listenerCount > 0; }

    CAudioVizCollector* collector = nullptr;
    // This instance's listeners plus those of importing instances.
    int32_t listenerCount = 0;
    int32_t exportListenerCount = 0;
    int32_t groupExportListenerCount[kGroups] = {};
    const CString* name = nullptr;
    // "<name>-enable", made with the slot so that the audio thread only
    // sets it (through enableWriter).
    CAudioParam* enableParam = nullptr;
    CAudioVizEnableWriter enableWriter{this};
    // Records queued for the next pull, and the queue the last pull emptied;
    // both made on the main thread with the first listener at the full
    // capacity and swapped by a pull under the collector's queue lock.
    RecordQueue* queue = nullptr;
    RecordQueue* pulled = nullptr;
    // Values in each record the slot's producers post now (0: none above the
    // inline size); the main side keeps arrays of that size ready.
    std::atomic<int32_t> recordValues{0};
};

class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr int32_t kGroups = CAudioVizSlot::kGroups;
    // Records kept per slot until a pull; the oldest goes first.
    static constexpr int32_t kMaxQueuedRecords = 1024;
    // Records of all slots kept while a pull holds the queues; the oldest
    // goes first.
    static constexpr int32_t kHeldRecords = 64;
    // Bounds of a pull rate, in pulls per second.
    static constexpr double kMinPullRate = 1.0;
    static constexpr double kMaxPullRate = 144.0;

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Detaches the parameter listeners and releases the owned export slots.
    void detachAll() override;

    // Main thread: the slot of that name, created when new.
    CAudioVizSlot* acquireSlot(const CString& name);
    // Main thread: one listener more or less, applied at the next block start.
    void listenSlot(CAudioVizSlot* slot);
    void unlistenSlot(CAudioVizSlot* slot);
    // Main thread: an editor's listener of export slot `exportSlot` (0 to 47)
    // for records of `vizName`.
    void listenExportSlot(int32_t exportSlot, const CString& vizName);
    void unlistenExportSlot(int32_t exportSlot, const CString& vizName);

    // Audio thread: takes the record; queued, exported or deleted.
    void postData(CAudioVizSlot* slot, CAudioVizData* record);
    // Audio thread: the oldest record queued for the slot, out of the queue
    // (null when none): a producer without ready storage reuses it.
    CAudioVizData* takeOldestRecord(CAudioVizSlot* slot);
    // The lock a pull holds while it takes the queued records (tests hold
    // it to stand for a pull that the system interrupted).
    CSpinLock& queueLock() { return m_queueLock; }
    // The lock of the slot map, which the main side holds while it adds a
    // slot or walks the slots in a pull (tests hold it the same way).
    CSpinLock& slotMapLock() { return m_slotMapLock; }
    struct CPendingListen {
        CAudioVizSlot* slot;
        int32_t delta;
    };
    using PendingListens = CArray<CPendingListen>;
    // Audio thread, start of each block: export slot upkeep, then the
    // pending listener changes.
    void processRequests(const PendingListens* pending, bool exportParamChanged);
    // Audio thread, first chunk of a block: under the environment's lock the
    // chunk's end time, the requested frame rate taken into use, the export
    // parameter flag and the pending listen list taken; then
    // processRequests.
    void beginBlock(int32_t firstChunkLength);
    // The two halves of beginBlock, for a caller that takes more under the
    // same lock: what is taken under it, then what follows outside it (with
    // nothing taken when the lock was held).
    struct CBlockStart {
        PendingListens* pending = nullptr;
        bool exportChanged = false;
    };
    void takeBlockStart(int32_t firstChunkLength, CBlockStart& taken);
    void finishBlockStart(CBlockStart& taken);
    // Processing stops: queued and exported records are dropped. Without
    // `wait` (audio thread), false and nothing dropped while the main side
    // holds the slot map or the queues.
    bool flushRequests(bool wait = true);

    // Main thread: the "viz-data" body (audio time, groups of records, 0);
    // `rate` (clamped to kMinPullRate..kMaxPullRate) becomes the requested
    // frame rate.
    [[nodiscard]] CErrorTrace* writeVizData(COutputStream& out, double rate);
    // The "export-slot-names" body.
    [[nodiscard]] CErrorTrace* writeExportSlotNames(COutputStream& out);

    // The instance's collector, "viz-collector" beside its environment;
    // null when there is none. Modules find theirs here in init.
    static CAudioVizCollector* findForEnv(CAudioEnv* env);

    CAudioEnv* getEnv() const { return m_env; }
    CAudioParamCollector* getParamCollector() const { return m_paramCollector; }
    int32_t getCollectorId() const { return m_collectorId; }
    // The process-wide export slots; null without export.
    CAudioVizSlotManager* getSlotManager() const { return m_slotManager; }
    // The export slot index a group exports to (-1: none) and whether this
    // instance owns it (tests, diagnostics; audio thread).
    int32_t getExportSlotIndex(int32_t group) const { return m_exportSlotIndex[group]; }
    bool ownsExportSlot(int32_t group) const { return m_exportSlots[group] != nullptr; }
    // Records queued for a slot (tests, diagnostics).
    int32_t queuedCount(CAudioVizSlot* slot);
    // Records the main side keeps ready for a slot at least: what every
    // channel posts between two pulls, with room to spare.
    static constexpr int32_t kSpareRecords = 64;

    static void registerHandlers(CClassInfo* info) { CObject::registerHandlers(info); }

private:
    // Marks the export-slot parameter changed, then re-announces the names.
    class CExportSlotParamListener : public CUpdateListener {
    public:
        explicit CExportSlotParamListener(CAudioVizCollector* collector) : m_collector(collector) {}
        void update(const CUpdateRecord* record) override;

    private:
        CAudioVizCollector* m_collector;
    };
    // Re-announces the names after a change of a parameter they show.
    class CNameParamListener : public CUpdateListener {
    public:
        explicit CNameParamListener(CAudioVizCollector* collector) : m_collector(collector) {}
        void update(const CUpdateRecord*) override { m_collector->requestNamesUpdate(); }

    private:
        CAudioVizCollector* m_collector;
    };
    // Runs the re-announcement once no parameter lock is held: it reads
    // other parameters, whose locks must not be taken inside a change.
    class CNamesUpdate : public CAudioParamHostTarget {
    public:
        explicit CNamesUpdate(CAudioVizCollector* collector) : m_collector(collector) {}
        void updateHostParam(int32_t, double) override;

    private:
        CAudioVizCollector* m_collector;
    };
    using RecordQueue = CAudioVizSlot::RecordQueue;
    struct CImportCount {
        int32_t exportSlot;
        int32_t count;
    };
    using ImportList = CArray<CImportCount>;
    using ImportMap = CStringMap<CAutoPtr<ImportList>>;

    void changeListenerCount(CAudioVizSlot* slot, int32_t delta, int32_t group);
    void setEnableParam(CAudioVizSlot* slot, double value);
    // Audio thread: the record joins its slot's queue; while the main side
    // holds the queues (a pull) it waits among the held records instead,
    // for whoever takes the queues next (a post, a block start or a pull):
    // the audio thread never spins on the main side.
    void queueRecord(CAudioVizSlot* slot, CAudioVizData* record);
    // Audio thread: the record joins the held ones; when they are full the
    // oldest goes.
    void holdRecord(CAudioVizSlot* slot, CAudioVizData* record);
    // Under m_queueLock, any thread: the held records, oldest first, at the
    // ends of their queues; the records that drops into `dropped` (room for
    // kHeldRecords more).
    void queueHeld(CAudioVizData** dropped, int32_t& count);
    // Under m_queueLock: the record at the end of the slot's queue; the
    // record it drops (or the record itself without a queue) into `dropped`.
    static void addToQueue(CAudioVizSlot* slot, CAudioVizData* record, CAudioVizData** dropped, int32_t& count);
    // Audio thread: the held records to their queues, when the lock is free.
    void queueHeldRecords();
    // Audio thread: the records of the slots that lost their last listener
    // go, when the queues' lock is free.
    void emptyUnheardQueues();
    // Deletes the records of a queue and empties it (keeps its capacity).
    static void emptyQueue(RecordQueue* queue);
    // Main thread: the slot's queues and the value storage of `records` records
    // (the record objects are reserved apart, for all slots).
    void prepareSlotStorage(CAudioVizSlot* slot, int32_t records);
    // Main thread: pool blocks of every record kind, at least `records`.
    static void reserveRecordObjects(int32_t records);
    [[nodiscard]] CErrorTrace* writeSlotQueue(COutputStream& out, const CAudioVizSlot* slot, RecordQueue& queue);

    // Export and import.
    [[nodiscard]] CErrorTrace* registerExport();
    void updateExportSlotNames();
    // Queues one updateExportSlotNames behind the parameter locks held now.
    void requestNamesUpdate();
    // Audio thread: false when the environment's lock was held (tried again
    // at the next block).
    bool assignExportSlots();
    void upkeepExportSlots();
    void exportRecord(CAudioVizSlot* slot, CAudioVizData* record, bool keepOriginal);
    // Audio thread: `requests` (listener counts by slot name), times sign,
    // applied to the named slots for group g; with `merge` they are
    // importers' changes, which join the owned export slot's counts. The
    // slot map's lock is only tried: false, nothing applied, while it is
    // held or while a name has no slot here yet, whose making the main
    // side's drain is asked for (m_slotsToMake).
    bool applyRequests(int32_t g, CAudioVizRequestMap& requests, int32_t sign, bool merge);
    // Adds importers' changes to an export slot's counts, no slot touched.
    static void mergeCounts(CAudioVizExportSlot* slot, const CAudioVizRequestMap& changes);
    void changeImport(int32_t exportSlot, const CString& vizName, int32_t delta);
    void mergePendingImports();
    // The imported records, each as a group of its own; true when the
    // export-slot names changed since the last pull.
    bool writeImports(COutputStream& out);
    void readExportSlotIndexes(int32_t indexes[kGroups]);
    // Main thread: the export slots the parameter asks for, handed to the
    // audio thread's next block start.
    void publishWantedExportSlots();

    CAudioVizSlotManager* m_slotManager = nullptr;
    std::recursive_mutex m_collectorLock;
    int32_t m_seenNamesVersion = -1;
    int32_t m_seenClaimVersion = -1;
    CAudioParamDef* m_enableVizDef = nullptr;
    int32_t m_exportSlotIndex[kGroups];
    CAudioVizExportSlot* m_exportSlots[kGroups] = {};
    int32_t m_ownedSlotCount = 0;
    bool m_exportParamChanged = true;
    // Under the environment's spin lock.
    int32_t m_wantedExportSlots[kGroups];
    int32_t m_collectorId = 0;
    bool m_claimRetry = false;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_paramCollector = nullptr;
    PendingListens* m_pendingListens = nullptr;
    CSpinLock m_slotMapLock;
    CStringMap<CAutoPtr<CAudioVizSlot>> m_vizSlots;
    // Guards every slot's queue and pulled pointers and the queue contents.
    CSpinLock m_queueLock;
    // Records that found the queues held, a ring: the audio thread adds at
    // m_heldEnd (and drops the oldest when full); whoever holds m_queueLock
    // takes from m_heldFirst. Indexes count up and wrap.
    struct CHeldRecord {
        std::atomic<CAudioVizSlot*> slot{nullptr};
        std::atomic<CAudioVizData*> record{nullptr};
    };
    CHeldRecord m_held[kHeldRecords];
    std::atomic<uint32_t> m_heldFirst{0};
    std::atomic<uint32_t> m_heldEnd{0};
    // Audio thread only: slots without listeners whose queues still hold records.
    CAudioVizSlot* m_unheard[kHeldRecords] = {};
    int32_t m_unheardCount = 0;
    bool m_assignRetry = false;
    CSpinLock m_importRequestLock;
    ImportMap* m_pendingImports = nullptr;
    ImportMap m_imports;
    CAutoPtr<CExportSlotParamListener> m_exportSlotListener;
    CAudioParam* m_exportSlotParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParam* m_instanceNameParam = nullptr;
    CAudioParam* m_trackNameParam = nullptr;
    CAudioParam* m_exportOpt1Param = nullptr;
    CAudioParam* m_exportOpt2Param = nullptr;
    CAutoPtr<CNameParamListener> m_nameListeners[5];
    CNamesUpdate m_namesUpdate{this};
    std::atomic<bool> m_namesUpdateQueued{false};

    // Main thread, the drain: makes the slots of the names handed over and
    // hands the maps back.
    void makeHandedSlots();
    CAudioParamCollector::CDrainCall<CAudioVizCollector, &CAudioVizCollector::makeHandedSlots> m_slotMaker{this};
    // Audio thread: importers' changes taken from an owned export slot and
    // not applied yet, and whether the slot's counts wait to be added for a
    // group that claimed it.
    CAudioVizRequestMap* m_heldRequests[kGroups] = {};
    bool m_countsDue[kGroups] = {};
    // Per group, a map whose names have no slot here: the audio thread hands
    // it over and leaves it alone until the main side, having made the
    // slots, hands it back (null).
    std::atomic<CAudioVizRequestMap*> m_slotsToMake[kGroups] = {};
};

}  // namespace qel
