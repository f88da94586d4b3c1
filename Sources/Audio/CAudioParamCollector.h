// "audio:param-collector": the parameters of one plug-in instance by name. It
// carries interface changes to the audio thread (a pending change list taken
// at the start of every sub-block) and host updates back to the host (queued
// until the outermost parameter lock or batch ends), pools the listener
// records of the audio processes and announces every change to the
// listeners registered under the changed record.
// Lock order: a record's mutex, the notifier's mutex (listeners may look
// records up), mutex (under which registries are offered records: their
// pending-binding mutex and a record's registry-list mutex, taken last), then
// notifyLock / the environment's spin lock / poolLock (leaf locks, held for a
// few instructions).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChange.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

namespace platform {
class CMainLoop;
}

class CAppData;
class CAudioEnv;

// Receives host updates queued by the externalised parameters.
class CAudioParamHostTarget {
public:
    virtual ~CAudioParamHostTarget() = default;
    virtual void updateHostParam(int32_t index, double value) = 0;
};

// What the collector needs of a parameter registry: an adapter that the
// registries implement.
class CAudioParamRegistryBinding {
public:
    virtual ~CAudioParamRegistryBinding() = default;
    // The registry's "hierarchy" text with "." appended.
    virtual CString getHierarchyPrefix() const = 0;
    virtual bool isEnumerated() const = 0;
    // The registry's full object name.
    virtual CString getRegistryName() const = 0;
    // Binding step: true when the registry takes the parameter (its name is
    // longer than the hierarchy prefix and begins with it).
    virtual bool offerParam(CAudioParam* param) = 0;
    // Called once by bindAll after every known record was offered.
    virtual void finishBinding() = 0;
    // A linked number parameter changed: activates the preset that the new
    // value selects.
    virtual void onEnumParamChange(const CAudioParamUpdate& update, const CAudioParamChangeContext& context) = 0;
    // The parameter holding the current program's name, or null.
    virtual CAudioParam* getProgramNameParam() const { return nullptr; }
    // "is-global-param-storable": global parameters count as stored ones.
    virtual bool isGlobalParamStorable() const { return false; }
    // The mutex held while the registry reads or applies its bindings, or null.
    virtual std::recursive_mutex* getBindingMutex() { return nullptr; }
};

class CAudioParamCollector : public CObject, public CUpdateNotifier, public CAudioParamUndoTarget {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr int32_t kPoolBlock = 256;

    // A parameter kept in a settings store (see CAudioParamShared.h).
    class CSharedParam;

    CAudioParamCollector() = default;
    ~CAudioParamCollector() override;

    // CObject::init, then "env" must name the instance's CAudioEnv.
    [[nodiscard]] CErrorTrace* init() override;

    // The record of a name, created empty the first time. Never null.
    CAudioParam* findParam(const CString& name);
    // The first registry (deepest hierarchy first) of that full name, or null.
    CAudioParamRegistryBinding* findRegistry(const CString& fullName);
    void addRegistry(CAudioParamRegistryBinding* registry);
    void removeRegistry(CAudioParamRegistryBinding* registry);
    // Once, when the instance is complete: offers every record to the
    // registries, then lets each finish its binding. Records found later are
    // offered at once.
    void bindAll();

    // Ties the named parameter to `key` of `store` (shared with every instance
    // that does the same) and sets it from the store at once. The collector
    // owns the link until it is destroyed.
    void addSharedParam(const CString& name, CAppData* store, const CString& key);
    int32_t sharedParamCount();

    // findParam after following the remaps (chained to the end).
    CAudioParam* findParamRemapped(const CString& name);
    // The remap map holds a different name for `name`.
    bool isRemapped(const CString& name) const;
    // Remap entries are counted: every process that registers an old name
    // adds one (the entry takes the new name), and releases it when it goes.
    void addRemap(const CString& oldName, const CString& newName);
    // Lowers the count; the entry goes at 0. An unknown name does nothing.
    void releaseRemap(const CString& oldName);
    // The count of an old name, 0 when it has no entry (tests, diagnostics).
    int32_t remapCount(const CString& oldName) const;

    // Hands a change on towards the audio side: applied to the audio copy at
    // once when immediate, else queued (merged while not processing).
    // `result`: the record's values with the change applied (see
    // CAudioParamChange::captureResult), or null; `grows`: the change added
    // groups or elements.
    void queueChange(CAudioParam* param, const CAudioParamUpdate& update, bool immediate,
                     const CAudioParamStorage* result = nullptr, bool grows = false);
    // Takes over a whole list; `*list` becomes null when the pending list
    // took the list object itself. The caller frees what it still holds.
    void queueChangeList(CAudioParamChangeList** list);
    // Audio thread: takes the pending list under the environment's spin lock
    // (null when there is none). Called at the start of each sub-block.
    CAudioParamChangeList* takePendingChanges();
    // Audio thread: applies a taken list to the audio copies and raises the
    // listeners. Neither allocates nor locks.
    void applyPendingChanges(CAudioParamChangeList* list);
    // Audio thread: one sub-block start: take and apply the pending list,
    // then the host writes; the list goes back to the main side for freeing.
    // The lock is only tried: while another thread holds it, both wait for
    // the next sub-block.
    void beginSubBlock();
    // Audio thread, under the environment's spin lock held by the caller:
    // the pending list, taken (null when there is none).
    CAudioParamChangeList* takePendingLocked() {
        CAudioParamChangeList* list = m_pending;
        m_pending = nullptr;
        return list;
    }
    // Audio thread: the rest of a sub-block start whose lock was taken, with
    // the list taken under it.
    void applyTakenChanges(CAudioParamChangeList* taken);

    // Queued until the outermost lock or batch ends (any thread).
    void queueHostChange(CAudioParamHostTarget* target, int32_t index, double value);
    // Drops the queued updates of a target that goes away.
    void cancelHostChanges(CAudioParamHostTarget* target);
    // Ends one lock (kind 0) or one batch (kind 1); delivers the queued host
    // updates when neither a lock nor a batch remains.
    void flushNotifications(int32_t kind);
    // Raises the batch depth around a preset or bank operation; end it with
    // flushNotifications(1).
    void beginBatch();
    // Raised by every outermost CAudioParamLock before it locks.
    void beginLock();

    // Undo and redo: applies an update to the named record (created when
    // absent) without an undo record, collecting it; commitUndoChanges hands
    // what was collected to the audio side in one list. Under the undo
    // history's mutex.
    void applyUndoUpdate(const CString& paramName, const CAudioParamUpdate& update) override;
    void commitUndoChanges() override;

    // The pool holds at least n listener records afterwards.
    void growListenerPool(int32_t n);

    // ---- host values written on the audio thread
    // A host parameter whose audio-side writes the main side takes over
    // (CAudioExtParam, the wrapper's host records). Registered on the main
    // thread.
    class CHostWriter {
    public:
        virtual ~CHostWriter() = default;
        // Main thread: hands the latest audio-side value to the records.
        virtual void applyHostWrite() = 0;
        // Main thread: joins the collector's writers (once; another
        // collector replaces the first) / leaves them (safe when not joined).
        void attachHostWriter(CAudioParamCollector* collector);
        void detachHostWriter();
        CAudioParamCollector* hostCollector() const { return m_collector; }
        // The number of the latest write the audio copy took.
        std::atomic<uint32_t> audioApplied{0};
        // False once a later write (from either side) followed write `number`.
        bool isLatest(uint32_t number) const { return m_number.load(std::memory_order_acquire) == number; }
        // True when the latest write gave way to a later change the main side
        // made to the element: neither side takes it.
        bool gaveWay() const {
            return m_sequence.load(std::memory_order_acquire) < m_mainChange.load(std::memory_order_acquire);
        }
        // Where the latest write (from either side) stands among the writes
        // to every writer of the collector: later writes have larger
        // numbers; 0 before the first.
        uint64_t writeSequence() const { return m_sequence.load(std::memory_order_acquire); }
        // The same for the latest time the host sent the value, a repeat of
        // the value held included.
        uint64_t sentSequence() const { return m_sentSequence.load(std::memory_order_acquire); }
        // The number of the latest change the main side made to the element.
        uint64_t mainChange() const { return m_mainChange.load(std::memory_order_acquire); }
        // The host sent a value after the main side's change `change` (a
        // report of that change is stale).
        bool hostSentAfter(uint64_t change) const { return m_sentSequence.load() > change; }

    protected:
        // Audio thread: `value` becomes the latest write; the element's
        // audio copy takes `plain` at the next sub-block start (a null
        // param leaves it to the main side). Nothing without a collector.
        void postAudioWrite(double value, CAudioParam* param, int32_t group, int32_t element, double plain);
        // Audio thread: the host sent `value` again, which the element holds
        // already: nothing is written, but the write counts as made now.
        void noteAudioRepeat(double value);
        // Main thread: a write made there supersedes an audio-side one still
        // pending, whose drain then hands `value` on instead.
        void noteMainWrite(double value);
        // Main thread: the element took a change the main side made (not one
        // of this writer's): the writes made before it give way to it.
        void noteMainChange();
        // Main thread: the latest audio-side write not yet applied, if any
        // (none when it gave way); `audioHolds`: the audio copy took it
        // already.
        bool takeAudioWrite(double& value, bool& audioHolds);
        // The value of the latest write, from either side.
        double latestWrite() const { return m_value.load(std::memory_order_relaxed); }

    private:
        // The next number of the collector for the value sent, and for the
        // write when `write`.
        void takeSequence(bool write);

        CAudioParamCollector* m_collector = nullptr;
        std::atomic<double> m_value{0.0};
        std::atomic<bool> m_pending{false};
        std::atomic<uint32_t> m_number{0};
        std::atomic<uint64_t> m_sequence{0};
        // Writes below this number gave way to a main-side change.
        std::atomic<uint64_t> m_mainChange{0};
        std::atomic<uint64_t> m_sentSequence{0};
    };
    // A writer whose post, on the audio thread (neither allocating nor
    // locking), asks the main loop's next drain to run the owner's `Call`.
    template <class Owner, void (Owner::*Call)()>
    class CDrainCall : public CHostWriter {
    public:
        explicit CDrainCall(Owner* owner) : m_owner(owner) {}
        void post() { postAudioWrite(1.0, nullptr, 0, 0, 0.0); }
        void applyHostWrite() override {
            double value = 0.0;
            bool audioHolds = false;
            if (takeAudioWrite(value, audioHolds)) (m_owner->*Call)();
        }

    private:
        Owner* m_owner;
    };
    static constexpr int32_t kHostWriteCapacity = 1024;
    // Largest element size a host write reaches on the audio side.
    static constexpr int32_t kHostWriteValues = 16;
    // Seconds between two main-loop drains.
    static constexpr double kDrainPeriod = 0.01;
    // Audio thread: one element of a number record takes `plain` in its
    // audio copy (the other values of the element from its default row) at
    // the next sub-block start, after the pending list; the writer's
    // audioApplied becomes `number` then. The next drain asks the writers
    // for their values (a null param only asks). Neither allocates nor
    // locks; a write that finds the queue full or the element missing from
    // the audio copy reaches the audio side through the main side only.
    void queueAudioHostWrite(CHostWriter* writer, uint32_t number, CAudioParam* param, int32_t group, int32_t element,
                             double plain);
    // Main thread: every marked writer applies its value (setValues, so the
    // linked list, the listeners and the shared stores follow), in the order
    // of their writes, then the change lists the audio side gave back are
    // freed.
    void drainAudioSide();
    // Main thread: drainAudioSide runs from a timer of the main loop until
    // the collector goes or stopMainLoopDrain.
    void startMainLoopDrain();
    void stopMainLoopDrain();
    bool isDraining() const { return m_drainLoop != nullptr; }

    CAudioEnv* getEnv() const { return m_env; }
    int32_t getLockDepth();
    int32_t getBatchDepth();
    // Pending records (tests, diagnostics); takes the environment's lock.
    int32_t pendingCount();

private:
    // Through CHostWriter::attachHostWriter / detachHostWriter only.
    void addHostWriter(CHostWriter* writer);
    void removeHostWriter(CHostWriter* writer);
    friend class CAudioParam;
    // Changes of the undo step being applied.
    CAudioParamChangeList* m_undoChanges = nullptr;
    struct CRemap {
        CString newName;
        int32_t count = 0;
    };
    struct CHostChange {
        CAudioParamHostTarget* target;
        int32_t index;
        double value;
    };

    CAudioParamListenerRecord* takeListenerRecord();
    void releaseListenerRecord(CAudioParamListenerRecord* record);
    // Applies one change to its record's audio copy and raises the listeners
    // that it concerns. With `result` the copy and `*result` are exchanged
    // instead (nothing allocated).
    static void applyToAudio(CAudioParam* param, const CAudioParamUpdate& update, CAudioParamStorage* result = nullptr);
    // The environment's spin lock (the collector's own before init).
    CSpinLock& pendingLock();
    // Enumerated registries first (the first taker ends it), else every
    // other registry. Under m_mutex.
    void offerParam(CAudioParam* param);
    void rebuildRegistries();
    // Under pendingLock.
    bool isProcessingLocked() const;

    bool m_bound = false;
    CAudioEnv* m_env = nullptr;
    CAudioParamChangeList* m_pending = nullptr;
    mutable std::recursive_mutex m_mutex;
    CStringMap<CAudioParam> m_names;
    using RegistryArray = CArray<CAudioParamRegistryBinding*>;
    CIntMap<CAutoPtr<RegistryArray>> m_registriesByDepth;
    RegistryArray m_registries;
    CSpinLock m_poolLock;
    CArray<CAudioParamListenerRecord*> m_poolBlocks;
    int32_t m_poolCount = 0;
    CAudioParamListenerRecord* m_freeRecords = nullptr;
    CArray<CHostChange>* m_hostChanges = nullptr;
    int32_t m_batchDepth = 0;
    int32_t m_lockDepth = 0;
    CSpinLock m_notifyLock;
    CStringMap<CRemap> m_remaps;  // old name -> new name, count
    CSpinLock m_ownPendingLock;
    CArray<CSharedParam*> m_sharedParams;  // owned

    // Host values written on the audio thread.
    struct CAudioHostWrite {
        CHostWriter* writer;
        uint32_t number;
        CAudioParam* param;
        int32_t group;
        int32_t element;
        double plain;
    };
    static void onDrainTimer(void* collector);
    // Main thread: frees the lists the audio side gave back.
    void freeUsedLists();
    // Audio thread only: applied and emptied by beginSubBlock.
    CAudioHostWrite m_audioWrites[kHostWriteCapacity];
    int32_t m_audioWriteCount = 0;
    // Set on the audio thread, cleared by drainAudioSide.
    std::atomic<bool> m_hostWritesMarked{false};
    // The last number a host write took (either side).
    std::atomic<uint64_t> m_writeSequence{0};
    // Main thread: the number of the host write being applied by the drain;
    // 0 outside.
    uint64_t m_applyingSequence = 0;
    // Under m_mutex.
    CArray<CHostWriter*> m_hostWriters;
    // Lists the audio side is done with, freed on the main thread: a
    // lock-free stack linked through CAudioParamChangeList::nextUsed.
    std::atomic<CAudioParamChangeList*> m_usedLists{nullptr};
    platform::CMainLoop* m_drainLoop = nullptr;
    uint64_t m_drainTimer = 0;
};

}  // namespace qel
