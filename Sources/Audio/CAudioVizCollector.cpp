/*
 * Moves analysis records from the audio thread to a stream that the main side pulls, one queue per
 * named slot. postData exports a record, queues it or deletes it, depending on who listens;
 * writeVizData swaps the filled queues for empty ones and writes them out. The audio thread only
 * tries m_queueLock and parks a record in the m_held ring when that fails, and the next holder of
 * the lock empties the ring first. Listener changes travel the other way: they gather under the
 * environment's lock, take effect at a block start and switch the slot's enable parameter. Where
 * both locks are needed, m_slotMapLock is taken before m_queueLock.
 */
#include "Audio/CAudioVizCollector.h"

#include <cmath>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CMemPool.h"
#include "Core/CStream.h"
#include "platform/Thread.h"

namespace qel {

CAudioVizSlot::~CAudioVizSlot() {
    // Detached before anything is freed, because the writer reaches back into this slot through
    // m_slot.
    enableWriter.detachHostWriter();
    // Both pointers stay null in a slot that never had its storage prepared.
    for (RecordQueue* q : {queue, pulled}) {
        if (!q) continue;
        for (CAudioVizData* r : *q) delete r;
        poolDelete(q);
    }
}

void CAudioVizEnableWriter::set(double value) {
    // The value is kept apart from the parameter's own record, which changes only when
    // applyHostWrite runs on the main thread.
    if (m_slot->enableParam) postAudioWrite(value, m_slot->enableParam, 0, 0, value);
}

// Completes on the main thread what set() began: the value waiting in the writer is taken and
// stored as a normal parameter change, under the parameter's lock.
void CAudioVizEnableWriter::applyHostWrite() {
    double value = 0.0;
    bool audioHolds = false;
    CAudioParam* param = m_slot->enableParam;
    if (!param || !takeAudioWrite(value, audioHolds)) return;
    CAudioParamLock lock(param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    if (!info) return;
    CAudioParamChangeContext context;
    // The audio copy took the write as one value of a one-element group.
    const CAudioParamStorage& s = param->getStorage();
    // The mark is given only when the stored shape matches what the audio copy assumed, one value
    // in at most one element; otherwise the change goes through without it.
    if (audioHolds && s.getElementSize() == 1 && s.getElementCount(0) <= 1) context.audioHolds = param;
    CAudioParamUpdate u;
    u.group = 0;
    u.first = 0;
    u.count = 1;
    u.resize = true;
    u.source = static_cast<CObject*>(m_slot->collector);
    u.elementSize = 1;
    u.dataType = CAudioParamStorage::kNumber;
    u.singleGroup = info->isSingleGroup;
    u.singleElement = info->isSingleElement;
    u.values = &value;
    param->setValues(u, &lock, context);
}

CAudioVizCollector::CAudioVizCollector() {
    // An index of -1 stands for no export slot, since 0 is a valid one.
    for (int32_t& index : m_exportSlotIndex) index = -1;
    for (int32_t& index : m_wantedExportSlots) index = -1;
}

CAudioVizCollector::~CAudioVizCollector() {
    // The listeners keep a plain pointer to this collector, so they go before the members they
    // would reach.
    for (CAutoPtr<CNameParamListener>& l : m_nameListeners) l.reset();
    m_exportSlotListener.reset();
    m_imports.clear();
    if (m_pendingImports) poolDelete(m_pendingImports);
    // Comparing with != rather than < keeps the walk right when the counters have wrapped past the
    // 32-bit limit.
    for (uint32_t i = m_heldFirst.load(); i != m_heldEnd.load(); ++i) delete m_held[i % kHeldRecords].record.load();
    m_vizSlots.clear();
    if (m_pendingListens) poolDelete(m_pendingListens);
    m_slotMaker.detachHostWriter();
    for (CAudioVizRequestMap* held : m_heldRequests) poolDelete(held);
    // The last registered collector takes the process-wide slot table along.
    if (m_slotManager) CAudioVizSlotManager::unregisterCollector();
    platform::mutexRetire(m_collectorLock);
}

CErrorTrace* CAudioVizCollector::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&m_enableVizDef, "shared::audio.param-enable-viz"))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_env, "env", true)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_paramCollector, "param-collector", true))
        return QEL_PASS_OBJ(e, getFullName());
    // Without this attribute the collector works for its own listeners only, and a null
    // m_slotManager switches off the export branches everywhere else.
    if (getAttrString("export-slot-param").isEmpty()) {
        m_slotManager = nullptr;
        return nullptr;
    }
    return QEL_PASS_OBJ(registerExport(), getFullName());
}

CAudioVizCollector* CAudioVizCollector::findForEnv(CAudioEnv* env) {
    return env ? dynamic_cast<CAudioVizCollector*>(env->findObject("^viz-collector")) : nullptr;
}

// ---------------------------------------------------------------------------
// Slots and listeners

CAudioVizSlot* CAudioVizCollector::acquireSlot(const CString& name) {
    CAudioVizSlot* slot = nullptr;
    bool created = false;
    {
        // The lock covers just the map insertion; the parameter work below, which takes a
        // parameter lock, stays outside the spin lock.
        CSpinLockGuard lock(m_slotMapLock);
        auto* node = m_vizSlots.findOrInsert(name, &created);
        if (created) {
            node->value.reset(poolNew<CAudioVizSlot>());
            node->value->collector = this;
            // Points at the key inside the map node, so the name lives exactly as long as the node
            // that owns the slot.
            node->value->name = &node->key;
        }
        slot = node->value.get();
    }
    if (created && m_paramCollector) {
        // The enable parameter exists before the audio thread first sets it.
        CString enableName = name;
        // A slot named "meter" gets the parameter "meter-enable".
        enableName.appendC("-enable");
        CAudioParam* param = m_paramCollector->findParam(enableName);
        CAudioParamLock lock(param, nullptr);
        // A parameter that already has its info keeps it.
        if (!param->getInfo() && m_enableVizDef)
            param->setInfo(&m_enableVizDef->getInfo(), &lock, CAudioParamChangeContext());
        slot->enableParam = param;
        // Attached last, when the parameter that the writer needs is in place.
        slot->enableWriter.attachHostWriter(m_paramCollector);
    }
    return slot;
}

void CAudioVizCollector::prepareSlotStorage(CAudioVizSlot* slot, int32_t records) {
    // Read without the lock because only main-thread code sets or swaps these pointers. The queues
    // are allocated and reserved before the lock is taken, so that it covers no more than the two
    // assignments.
    if (!slot->queue) {
        // Full capacity, so that the audio thread never grows a queue.
        RecordQueue* queue = poolNew<RecordQueue>();
        RecordQueue* pulled = poolNew<RecordQueue>();
        queue->reserve(kMaxQueuedRecords);
        pulled->reserve(kMaxQueuedRecords);
        CSpinLockGuard lock(m_queueLock);
        slot->queue = queue;
        slot->pulled = pulled;
    }
    // Records up to the inline size carry their values themselves and need nothing here. Above it
    // each record needs one array: 6000 values take 48000 bytes, reserved from the pool or, beyond
    // kMemPoolMaxBlock, from the cache.
    const size_t bytes = sizeof(double) * static_cast<size_t>(slot->recordValues.load(std::memory_order_relaxed));
    if (bytes > sizeof(double) * CAudioVizDataSpectrum::kInlineValues) {
        if (bytes <= kMemPoolMaxBlock)
            memPoolReserve(bytes, records);
        else
            memCacheReserve(bytes, records);
    }
}

void CAudioVizCollector::reserveRecordObjects(int32_t records) {
    memCacheReserve(CAudioVizData::kRecordBlock, records);
}

void CAudioVizCollector::listenSlot(CAudioVizSlot* slot) {
    // Storage comes before the request, so that the queues exist by the time the audio thread
    // counts the listener and lets records in.
    prepareSlotStorage(slot, kSpareRecords);
    reserveRecordObjects(kSpareRecords);
    CSpinLockGuard lock(m_env->spinLock);
    if (!m_pendingListens) m_pendingListens = poolNew<PendingListens>();
    for (int32_t i = 0; i < m_pendingListens->count(); ++i)
        if ((*m_pendingListens)[i].slot == slot) {
            // Changes to one slot merge into one entry: two listens and one unlisten before the
            // next block leave a delta of 1.
            ++(*m_pendingListens)[i].delta;
            return;
        }
    m_pendingListens->add(CPendingListen{slot, 1});
}

void CAudioVizCollector::unlistenSlot(CAudioVizSlot* slot) {
    CSpinLockGuard lock(m_env->spinLock);
    if (!m_pendingListens) m_pendingListens = poolNew<PendingListens>();
    for (int32_t i = 0; i < m_pendingListens->count(); ++i)
        if ((*m_pendingListens)[i].slot == slot) {
            // May bring the delta to 0, which changeListenerCount treats as no change, so a
            // listener that came and went between two blocks never toggles the parameter.
            --(*m_pendingListens)[i].delta;
            return;
        }
    m_pendingListens->add(CPendingListen{slot, -1});
}

// Applies one merged change and writes the enable parameter only when the total leaves or reaches
// zero: going from 0 to 2 switches it on, from 2 to 1 writes nothing, from 1 to 0 switches it off.
// A group of 0 to 7 marks importers, which count in the total and in the export counts; -1 marks
// this instance's own listeners.
void CAudioVizCollector::changeListenerCount(CAudioVizSlot* slot, int32_t delta, int32_t group) {
    const int32_t old = slot->listenerCount;
    const bool switchesOn = delta > 0 && old == 0;
    const bool switchesOff = delta != 0 && old + delta == 0;
    slot->listenerCount += delta;
    if (group >= 0 && group < kGroups) {
        slot->exportListenerCount += delta;
        slot->groupExportListenerCount[group] += delta;
    }
    if (slot->listenerCount < 0) slot->listenerCount = 0;
    if (!switchesOn && !switchesOff) return;

    if (slot->listenerCount == 0 && m_unheardCount < kHeldRecords) {
        // The queues stay for the next listener; their records go, at the
        // next block start when a pull holds the queues now.
        m_unheard[m_unheardCount++] = slot;
        emptyUnheardQueues();
    }
    setEnableParam(slot, switchesOn ? 1.0 : 0.0);
}

void CAudioVizCollector::setEnableParam(CAudioVizSlot* slot, double value) { slot->enableWriter.set(value); }

// ---------------------------------------------------------------------------
// Records

void CAudioVizCollector::postData(CAudioVizSlot* slot, CAudioVizData* record) {
    // Ownership of the record has already passed here, so it is deleted even when there is no slot
    // to take it.
    if (!slot || !record) {
        delete record;
        return;
    }
    const int32_t g = record->group;
    // The total includes the importers, so a difference means someone in this instance listens: 3
    // listeners with 2 importers leave 1 local.
    const bool local = slot->listenerCount != slot->exportListenerCount;
    bool exported = false;
    if (m_slotManager && g >= 0 && g < kGroups && slot->groupExportListenerCount[g] >= 1 && m_exportSlots[g]) {
        // With local listeners the original is kept for the queue below; without them the export
        // takes it over, and it must not be deleted here.
        exportRecord(slot, record, local);
        exported = !local;
    }
    if (!local) {
        if (!exported) delete record;
        return;
    }
    queueRecord(slot, record);
}

// Needs m_queueLock. Dropped records are handed back instead of deleted, so that callers can
// delete them after unlocking and hold the lock for less time.
void CAudioVizCollector::addToQueue(CAudioVizSlot* slot, CAudioVizData* record, CAudioVizData** dropped,
                                    int32_t& count) {
    RecordQueue* queue = slot->queue;
    if (!queue) {
        dropped[count++] = record;
        return;
    }
    // The queue was made at full capacity: nothing grows here.
    if (queue->count() >= kMaxQueuedRecords) {
        // At 1024 queued records the first is taken out before the new one goes in, so the count
        // never passes the reserved capacity.
        dropped[count++] = (*queue)[0];
        queue->removeAt(0);
    }
    queue->add(record);
}

// Only the audio thread adds to the ring, so the end index needs no compare-and-swap; the first
// index does, because a thread holding m_queueLock may advance it at the same moment.
void CAudioVizCollector::holdRecord(CAudioVizSlot* slot, CAudioVizData* record) {
    const uint32_t end = m_heldEnd.load(std::memory_order_relaxed);
    uint32_t first = m_heldFirst.load(std::memory_order_acquire);
    while (end - first >= uint32_t(kHeldRecords)) {
        // Full: the oldest goes, unless a pull took it meanwhile.
        CAudioVizData* oldest = m_held[first % kHeldRecords].record.load(std::memory_order_relaxed);
        // The record is deleted only after the exchange succeeds, since until then a pull could
        // still claim it. A failed exchange reloads first, and the loop checks again whether there
        // is room.
        if (m_heldFirst.compare_exchange_weak(first, first + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            delete oldest;
            ++first;
        }
    }
    // The counters run freely and are reduced only here. As 64 divides 2 to the power of 32, the
    // ring position stays continuous when they wrap.
    CHeldRecord& held = m_held[end % kHeldRecords];
    held.slot.store(slot, std::memory_order_relaxed);
    held.record.store(record, std::memory_order_relaxed);
    // The release store publishes the entry: a reader that sees the new end also sees the slot and
    // record written before it.
    m_heldEnd.store(end + 1, std::memory_order_release);
}

void CAudioVizCollector::queueHeld(CAudioVizData** dropped, int32_t& count) {
    uint32_t first = m_heldFirst.load(std::memory_order_acquire);
    const uint32_t end = m_heldEnd.load(std::memory_order_acquire);
    // The audio thread may drop the oldest meanwhile: an entry is ours once
    // the index moved past it.
    while (int32_t(end - first) > 0) {
        const CHeldRecord& held = m_held[first % kHeldRecords];
        CAudioVizSlot* slot = held.slot.load(std::memory_order_relaxed);
        CAudioVizData* record = held.record.load(std::memory_order_relaxed);
        if (m_heldFirst.compare_exchange_weak(first, first + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            addToQueue(slot, record, dropped, count);
            ++first;
        }
    }
}

void CAudioVizCollector::queueRecord(CAudioVizSlot* slot, CAudioVizData* record) {
    record->exportSlot = -1;
    if (!m_queueLock.tryLock()) {
        holdRecord(slot, record);
        return;
    }
    // Each record added displaces at most one, so 64 held records and the new one need room for
    // 65.
    CAudioVizData* dropped[kHeldRecords + 1];
    int32_t count = 0;
    // Held records are older than this one and go first, which keeps each slot's queue in the
    // order of posting.
    queueHeld(dropped, count);
    addToQueue(slot, record, dropped, count);
    m_queueLock.unlock();
    for (int32_t i = 0; i < count; ++i) delete dropped[i];
}

void CAudioVizCollector::emptyUnheardQueues() {
    // When the lock is taken the list stays as it is, and finishBlockStart tries again at the next
    // block.
    if (m_unheardCount == 0 || !m_queueLock.tryLock()) return;
    // A slot heard again meanwhile keeps its records.
    for (int32_t i = 0; i < m_unheardCount; ++i)
        if (m_unheard[i]->listenerCount == 0) emptyQueue(m_unheard[i]->queue);
    m_unheardCount = 0;
    m_queueLock.unlock();
}

void CAudioVizCollector::queueHeldRecords() {
    // A cheap look before the lock. Only this thread moves the end, and an outdated first index
    // costs no more than a needless attempt.
    if (m_heldFirst.load(std::memory_order_relaxed) == m_heldEnd.load(std::memory_order_relaxed) ||
        !m_queueLock.tryLock())
        return;
    CAudioVizData* dropped[kHeldRecords];
    int32_t count = 0;
    queueHeld(dropped, count);
    m_queueLock.unlock();
    for (int32_t i = 0; i < count; ++i) delete dropped[i];
}

CAudioVizData* CAudioVizCollector::takeOldestRecord(CAudioVizSlot* slot) {
    // Held by the main side: no record this time rather than a wait.
    if (!m_queueLock.tryLock()) return nullptr;
    RecordQueue* queue = slot->queue;
    CAudioVizData* oldest = nullptr;
    if (queue && queue->count() > 0) {
        // The caller becomes the owner of the record.
        oldest = (*queue)[0];
        queue->removeAt(0);
    }
    m_queueLock.unlock();
    return oldest;
}

int32_t CAudioVizCollector::queuedCount(CAudioVizSlot* slot) {
    // Spins for the lock, unlike the audio-side methods, and does not count records still waiting
    // in the ring.
    CSpinLockGuard lock(m_queueLock);
    return slot->queue ? slot->queue->count() : 0;
}

void CAudioVizCollector::emptyQueue(RecordQueue* queue) {
    if (!queue) return;
    for (CAudioVizData* r : *queue) delete r;
    queue->resize(0);
}

// ---------------------------------------------------------------------------
// Block start and end

void CAudioVizCollector::beginBlock(int32_t firstChunkLength) {
    CBlockStart taken;
    // Held by the other side: the time, the rate and the requests wait for
    // the next block.
    if (CSpinTryGuard lock(m_env->spinLock); lock.owns()) takeBlockStart(firstChunkLength, taken);
    finishBlockStart(taken);
}

void CAudioVizCollector::takeBlockStart(int32_t firstChunkLength, CBlockStart& taken) {
    m_env->chunkEndTime = m_env->clock + firstChunkLength / m_env->sampleRate;
    m_env->vizFrameRate = m_env->vizFrameRateRequested;
    if (m_slotManager) {
        taken.exportChanged = m_exportParamChanged;
        // Cleared under the same lock that it is read under, so a later change raises it again for
        // the next block.
        m_exportParamChanged = false;
    }
    // Only the pointer changes hands; the next listen or unlisten starts a new list.
    taken.pending = m_pendingListens;
    m_pendingListens = nullptr;
}

void CAudioVizCollector::finishBlockStart(CBlockStart& taken) {
    // Requests come first because they can leave slots without listeners, whose queues the next
    // step then empties.
    processRequests(taken.pending, taken.exportChanged);
    if (taken.pending) poolDelete(taken.pending);
    taken.pending = nullptr;
    emptyUnheardQueues();
    queueHeldRecords();
}

void CAudioVizCollector::processRequests(const PendingListens* pending, bool exportParamChanged) {
    if (m_slotManager) {
        // A pending claim is tried again only after the names version has moved, not at every
        // block.
        if (m_claimRetry) {
            const int32_t version = m_slotManager->getNamesVersion();
            if (version != m_seenClaimVersion) exportParamChanged = true;
            m_seenClaimVersion = version;
        }
        // The change flag was already consumed at the block start, so m_assignRetry carries a
        // failed assignment over to the next block.
        if (exportParamChanged || m_assignRetry) m_assignRetry = !assignExportSlots();
        upkeepExportSlots();
    }
    if (!pending) return;
    for (int32_t i = 0; i < pending->count(); ++i) changeListenerCount((*pending)[i].slot, (*pending)[i].delta, -1);
}

bool CAudioVizCollector::flushRequests(bool wait) {
    // Both locks are held before anything is dropped, so a refused call changes nothing; if the
    // second lock fails, the first is given back.
    if (wait) {
        m_slotMapLock.lock();
        m_queueLock.lock();
    } else if (!m_slotMapLock.tryLock()) {
        return false;
    } else if (!m_queueLock.tryLock()) {
        m_slotMapLock.unlock();
        return false;
    }
    // The held records go with the queues.
    CAudioVizData* dropped[kHeldRecords];
    int32_t count = 0;
    queueHeld(dropped, count);
    // Only the filling queues are emptied. The pulled ones belong to the main thread, which may be
    // writing them out without a lock.
    for (auto& node : m_vizSlots) emptyQueue(node.value->queue);
    m_queueLock.unlock();
    m_slotMapLock.unlock();
    for (int32_t i = 0; i < count; ++i) delete dropped[i];
    m_unheardCount = 0;
    if (m_slotManager)
        for (int32_t g = 0; g < kGroups; ++g)
            if (m_exportSlots[g]) m_slotManager->discardEntries(m_exportSlots[g]);
    return true;
}

// ---------------------------------------------------------------------------
// Pulls

CErrorTrace* CAudioVizCollector::writeSlotQueue(COutputStream& out, const CAudioVizSlot* slot, RecordQueue& queue) {
    // One group is the record count, the slot name and then the framed records; the first error
    // ends the writing.
    CErrorTrace* e = out.writeInt32(queue.count());
    if (!e) e = out.writeString(*slot->name);
    for (int32_t i = 0; !e && i < queue.count(); ++i) e = queue[i]->writeFramed(out);
    return QEL_PASS(e);
}

CErrorTrace* CAudioVizCollector::writeVizData(COutputStream& out, double rate) {
    // NaN fails both comparisons and ends at the minimum.
    if (!(rate >= kMinPullRate)) rate = kMinPullRate;
    if (rate > kMaxPullRate) rate = kMaxPullRate;
    double time = 0.0;
    {
        CSpinLockGuard lock(m_env->spinLock);
        time = m_env->chunkEndTime;
        // Only a request: the audio thread adopts the rate at its next block start.
        m_env->vizFrameRateRequested = rate;
    }
    // The queued records change sides, with those the audio thread held
    // while the queues were taken (with no later block they would wait for
    // good); the audio thread goes on with the queues the last pull emptied.
    CAudioVizData* dropped[kHeldRecords];
    int32_t droppedCount = 0;
    {
        CSpinLockGuard mapLock(m_slotMapLock);
        CSpinLockGuard lock(m_queueLock);
        queueHeld(dropped, droppedCount);
        for (auto& node : m_vizSlots) {
            CAudioVizSlot* slot = node.value.get();
            // The pulled queue is empty here, because the loop below clears it on each pull. A
            // slot with nothing queued is not swapped and gets skipped below.
            if (slot->queue && slot->queue->count() > 0) std::swap(slot->queue, slot->pulled);
        }
    }
    for (int32_t i = 0; i < droppedCount; ++i) delete dropped[i];
    // Only the main thread adds slots: the map is read here without its lock.
    CErrorTrace* e = out.writeDouble(time);
    int32_t pulledRecords = 0;
    for (auto& node : m_vizSlots) {
        CAudioVizSlot* slot = node.value.get();
        RecordQueue* pulled = slot->pulled;
        if (!pulled || pulled->count() == 0) continue;
        if (!e) e = writeSlotQueue(out, slot, *pulled);
        const int32_t records = pulled->count();
        pulledRecords += records;
        // Runs even after a write error: a queue left filled would go back to the audio thread at
        // the next swap, with old records in it.
        emptyQueue(pulled);
        // Room for twice what came since the last pull.
        prepareSlotStorage(slot, records * 2 > kSpareRecords ? records * 2 : kSpareRecords);
    }
    // The slots share the record objects' pools: room for twice what all of
    // them sent since the last pull.
    reserveRecordObjects(2 * pulledRecords + kSpareRecords);
    bool namesChanged = false;
    if (!e && m_slotManager) namesChanged = writeImports(out);
    // A group count of 0 ends the body; groups with records never start with 0, since empty queues
    // are skipped.
    if (!e) e = out.writeInt32(0);
    // Listeners are told only once the whole body has been written without an error.
    if (!e && namesChanged) CUpdateNotifier::notify(nullptr);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CAudioVizCollector::writeExportSlotNames(COutputStream& out) {
    // Without export the body is a single 0.
    CErrorTrace* e = m_slotManager ? m_slotManager->writeActiveSlots(out) : out.writeInt32(0);
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel
