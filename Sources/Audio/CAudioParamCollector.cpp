/*
 * Moves parameter changes between the main side and the audio thread, and keeps the name, remap
 * and registry tables that lead to the records. A main-side change becomes a record in a pending
 * list; a sub-block start takes that list, applies it to the audio copies and pushes the spent
 * list on a lock-free stack, which the main side empties. Host values written on the audio thread
 * go the other way: they are queued for the next sub-block start and also raise a mark that makes
 * the main-side drain ask the writers. Numbers from one shared counter decide which of a host
 * write and a main-side change is later. Updates for the host wait in a separate queue until the
 * lock and batch depths run out.
 */
#include "Audio/CAudioParamCollector.h"

#include <algorithm>
#include <cstdlib>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamShared.h"
#include "Core/CErrorTrace.h"
#include "platform/MainLoop.h"

namespace qel {

CAudioParamCollector::~CAudioParamCollector() {
    // The timer holds a bare pointer to this collector, so it goes before anything its drain would
    // touch.
    stopMainLoopDrain();
    freeUsedLists();
    // The shared parameters go first: they listen to this notifier and to
    // the stores, and point at the records.
    for (int32_t i = 0; i < m_sharedParams.count(); ++i) delete m_sharedParams[i];
    m_sharedParams.clear();
    if (m_hostChanges) poolDelete(m_hostChanges);
    // Listener records live inside these calloc blocks and are not freed one by one.
    for (int32_t i = 0; i < m_poolBlocks.count(); ++i) std::free(m_poolBlocks[i]);
    m_names.clear();
    if (m_pending) CAudioParamChangeList::destroy(m_pending);
    if (m_undoChanges) CAudioParamChangeList::destroy(m_undoChanges);
}

void CAudioParamCollector::applyUndoUpdate(const CString& paramName, const CAudioParamUpdate& update) {
    // The first update of an undo step makes the list; the later ones add to it until
    // commitUndoChanges takes it.
    if (!m_undoChanges) m_undoChanges = CAudioParamChangeList::create();
    CAudioParamChangeContext context;
    context.collect = m_undoChanges;
    findParam(paramName)->setValues(update, nullptr, context);
}

void CAudioParamCollector::commitUndoChanges() {
    CAudioParamChangeList* list = m_undoChanges;
    // Detached before queueing, so the next undo step starts with a list of its own.
    m_undoChanges = nullptr;
    if (!list) return;
    queueChangeList(&list);
    // Still set when a pending list already existed: the records have moved over and only the list
    // object is left to free.
    if (list) CAudioParamChangeList::destroy(list);
}

CErrorTrace* CAudioParamCollector::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS(e);
    e = findObjectByAttr(&m_env, "env", true);
    if (e) return QEL_PASS(e);
    m_bound = false;
    m_batchDepth = 0;
    return nullptr;
}

void CAudioParamCollector::addSharedParam(const CString& name, CAppData* store, const CString& key) {
    CSharedParam* shared = new CSharedParam();
    // Attached outside m_mutex: it takes the record's lock and reads the store.
    shared->attach(this, name, store, key);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_sharedParams.add(shared);
}

int32_t CAudioParamCollector::sharedParamCount() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_sharedParams.count();
}

CAudioParam* CAudioParamCollector::findParam(const CString& name) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto* node = m_names.findOrInsert(name);
    CAudioParam* p = &node->value;
    // A null collector marks a record that findOrInsert has just made. Its name points at the
    // map's own key, so it stays valid only as long as the node does.
    if (!p->m_collector) {
        p->m_name = &node->key;
        p->m_collector = this;
        // Before bindAll nothing is offered here; bindAll goes through every name collected so
        // far.
        if (m_bound) offerParam(p);
    }
    return p;
}

void CAudioParamCollector::offerParam(CAudioParam* param) {
    // m_registries is sorted by falling prefix length, so among enumerated registries the one with
    // the longest prefix gets the first chance to take the record.
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (m_registries[i]->isEnumerated() && m_registries[i]->offerParam(param)) return;
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (!m_registries[i]->isEnumerated()) m_registries[i]->offerParam(param);
}

void CAudioParamCollector::rebuildRegistries() {
    m_registries.clear();
    // Walks the length buckets from the largest key down: a prefix "a.b." (length 4) comes before
    // "a." (length 2). Registries of equal length keep the order in which they were added.
    for (auto* n = m_registriesByDepth.last(); n; n = m_registriesByDepth.prev(n))
        for (int32_t i = 0; i < n->value->count(); ++i) m_registries.add((*n->value)[i]);
}

CAudioParamRegistryBinding* CAudioParamCollector::findRegistry(const CString& fullName) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (int32_t i = 0; i < m_registries.count(); ++i)
        if (m_registries[i]->getRegistryName() == fullName) return m_registries[i];
    return nullptr;
}

void CAudioParamCollector::addRegistry(CAudioParamRegistryBinding* registry) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The bucket key is the prefix length, and removeRegistry looks the registry up by the same
    // length, so the prefix must not change length while the registry is joined.
    auto* node = m_registriesByDepth.findOrInsert(registry->getHierarchyPrefix().length());
    if (!node->value) node->value.reset(poolNew<RegistryArray>());
    node->value->add(registry);
    rebuildRegistries();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistryBinding* registry) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CAutoPtr<RegistryArray>* list = m_registriesByDepth.get(registry->getHierarchyPrefix().length());
    if (!list || !*list) return;
    for (int32_t i = 0; i < (*list)->count(); ++i) {
        if ((**list)[i] == registry) {
            (*list)->removeAt(i);
            break;
        }
    }
    rebuildRegistries();
}

void CAudioParamCollector::bindAll() {
    CArray<CAudioParamRegistryBinding*> registries;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_bound) return;
        // Set under the same lock as the offers: a record is either in m_names by now and offered
        // below, or found later and offered by findParam.
        m_bound = true;
        for (auto& node : m_names) offerParam(&node.value);
        // A copy, because m_registries may be rebuilt by another thread once the mutex is
        // released.
        registries.assign(m_registries);
    }
    // Outside the collector's mutex: registries take their own mutexes
    // first and may ask the collector for parameters.
    for (int32_t i = 0; i < registries.count(); ++i) registries[i]->finishBinding();
}

CAudioParam* CAudioParamCollector::findParamRemapped(const CString& name) {
    CString current = name;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // A remap cycle would never end: stop after as many steps as entries.
        for (int32_t steps = 0; steps <= m_remaps.count(); ++steps) {
            // With A to B and B to C, the lookups are A, B and C, and the third finds no entry:
            // two entries need three steps, hence the <= in the loop. With A to B and B to A, the
            // three steps end at B.
            const CRemap* to = m_remaps.get(current);
            if (!to || to->newName == current) break;
            current = to->newName;
        }
    }
    return findParam(current);
}

bool CAudioParamCollector::isRemapped(const CString& name) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const CRemap* to = m_remaps.get(name);
    return to && !(to->newName == name);
}

void CAudioParamCollector::addRemap(const CString& oldName, const CString& newName) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CRemap& entry = m_remaps.findOrInsert(oldName)->value;
    // The latest target wins for every holder of the old name, and it stays when only one of them
    // releases the entry.
    entry.newName = newName;
    ++entry.count;
}

void CAudioParamCollector::releaseRemap(const CString& oldName) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto* node = m_remaps.find(oldName);
    if (!node) return;
    if (--node->value.count <= 0) m_remaps.remove(node);
}

int32_t CAudioParamCollector::remapCount(const CString& oldName) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const CRemap* entry = m_remaps.get(oldName);
    return entry ? entry->count : 0;
}

CSpinLock& CAudioParamCollector::pendingLock() { return m_env ? m_env->spinLock : m_ownPendingLock; }

// Without an environment the collector counts as not processing, so changes may merge.
bool CAudioParamCollector::isProcessingLocked() const { return m_env && m_env->isProcessing; }

// The record is built first, then put in the list under the lock. The loop runs at most twice: a
// first pass that finds no list leaves the lock to make one, and the second installs it or uses a
// list that another thread has queued meanwhile.
void CAudioParamCollector::queueChange(CAudioParam* param, const CAudioParamUpdate& update, bool immediate,
                                       const CAudioParamStorage* result, bool grows) {
    // Spent lists are also freed here, so they do not pile up when no drain timer runs.
    freeUsedLists();
    // An immediate change goes straight into the audio copy on the calling thread, past the
    // pending list and its lock.
    if (immediate) {
        applyToAudio(param, update);
        return;
    }
    // Built before the lock so the audio thread never waits for it.
    CAudioParamChange* change = CAudioParamChange::create(param, update);
    if (result) change->captureResult(*result, grows);
    CAudioParamChangeList* fresh = nullptr;
    for (;;) {
        CAudioParamChange* merged = nullptr;
        {
            CSpinLockGuard guard(pendingLock());
            if (!m_pending && fresh) {
                m_pending = fresh;
                fresh = nullptr;
            }
            if (m_pending) {
                // A growing change keeps its own record, because a merge would drop the result
                // that spares the audio side the growth. When the merge succeeds, the older record
                // holds the update and the new one is left over.
                if (!isProcessingLocked() && !change->grows && m_pending->mergeLast(param, update))
                    merged = change;
                else
                    m_pending->pushBack(change);
                // Clearing the pointer ends the loop; the record now belongs to the list or is
                // held in `merged`.
                change = nullptr;
            }
        }
        // Freed after the guard's scope has ended, so the audio thread's tryLock does not fail on
        // account of the freeing.
        if (merged) CAudioParamChange::destroy(merged);
        if (!change) break;
        // No list yet: made outside the lock, then tried again.
        fresh = CAudioParamChangeList::create();
    }
    // Left over when another thread's list appeared between the two passes.
    if (fresh) CAudioParamChangeList::destroy(fresh);
}

void CAudioParamCollector::queueChangeList(CAudioParamChangeList** list) {
    freeUsedLists();
    if (!list || !*list) return;
    CSpinLockGuard guard(pendingLock());
    // With no pending list the object itself is handed over and the caller's pointer is nulled.
    // Otherwise only the records move, and the caller keeps an empty list to free.
    if (!m_pending) {
        m_pending = *list;
        *list = nullptr;
    } else if (!isProcessingLocked()) {
        // Merging is left for the times when no processing runs; during processing the records are
        // linked on unchanged.
        m_pending->append(**list);
    } else {
        m_pending->splice(**list);
    }
}

CAudioParamChangeList* CAudioParamCollector::takePendingChanges() {
    CSpinLockGuard guard(pendingLock());
    CAudioParamChangeList* list = m_pending;
    m_pending = nullptr;
    return list;
}

void CAudioParamCollector::applyToAudio(CAudioParam* param, const CAudioParamUpdate& update,
                                        CAudioParamStorage* result) {
    // After the swap `*result` holds the replaced values. They leave with the change record, so
    // their memory is freed on the main side.
    if (result)
        param->m_audioStorage.swap(*result);
    else
        param->m_audioStorage.applyChange(update);
    const bool whole = update.group == CAudioParamUpdate::kWholeBlock;
    // The mask has 32 bits and higher groups wrap round: groups 1 and 33 both raise bit 1. A
    // whole-block change raises every bit.
    const uint32_t groupMask = whole ? 0xffffffffu : 1u << (static_cast<uint32_t>(update.group) & 31u);
    for (CAudioParamListenerRecord* r = param->m_listenersHead; r; r = r->next) {
        bool concerned = whole;
        if (!concerned) {
            // A listener with group -1 follows every group. A single-group update of group 0
            // concerns listeners of all groups.
            const bool group = update.group == r->group || r->group == -1 || (update.singleGroup && update.group == 0);
            // An update with first 4 and count 2 reaches listeners of elements 4 and 5, but not 3
            // or 6. With `resize` it reaches 6 and everything above as well, since elements past
            // the range may have come or gone.
            const bool element =
                r->element == -1 || (update.singleElement && update.first == 0) ||
                (r->element >= update.first && (update.resize || r->element < update.first + update.count));
            concerned = group && element;
        }
        if (!concerned) continue;
        *r->changed = 1;
        // Combined, not replaced: two groups changed in one sub-block must both
        // reach the process, which clears the word when it has read it.
        *r->mask |= groupMask;
    }
}

void CAudioParamCollector::applyPendingChanges(CAudioParamChangeList* list) {
    if (!list) return;
    // Applied from head to tail, so a later change of the same values wins.
    for (CAudioParamChange* c = list->head; c; c = c->next) applyToAudio(c->param, c->update, c->result);
}

void CAudioParamCollector::beginSubBlock() {
    // Held by the main side: the list and the host writes after it wait,
    // in their order, for the next sub-block.
    CSpinLock& lock = pendingLock();
    if (!lock.tryLock()) return;
    CAudioParamChangeList* taken = takePendingLocked();
    // Released before applying, so the main side waits for no more than the exchange of a pointer.
    lock.unlock();
    applyTakenChanges(taken);
}

// A null list still leaves the host writes to be applied.
void CAudioParamCollector::applyTakenChanges(CAudioParamChangeList* taken) {
    if (CAudioParamChangeList* list = taken) {
        applyPendingChanges(list);
        // Freed on the main side: the records may hold large buffers and items.
        CAudioParamChangeList* top = m_usedLists.load(std::memory_order_relaxed);
        do {
            // A failed exchange reloads `top`, so the link is set again before the next try. The
            // release order lets freeUsedLists see the link and the records as they were left
            // here.
            list->nextUsed = top;
        } while (!m_usedLists.compare_exchange_weak(top, list, std::memory_order_release, std::memory_order_relaxed));
    }
    // Host writes come after the pending list: they are the later changes.
    for (int32_t i = 0; i < m_audioWriteCount; ++i) {
        // Writes are applied in the order they were queued. A skipped one leaves audioApplied
        // alone, which tells takeAudioWrite that the audio copy does not hold that value.
        const CAudioHostWrite& w = m_audioWrites[i];
        // A main-side write or change made since then is the later value.
        if (w.writer && (!w.writer->isLatest(w.number) || w.writer->gaveWay())) continue;
        const CAudioParamStorage& s = w.param->m_audioStorage;
        // The audio copy may not have this element, or not as a number; such a write gets there
        // only through the main side's change.
        if (!s.isValid() || s.getDataType() != CAudioParamStorage::kNumber || w.group < 0 ||
            w.group >= s.getGroupCount() || w.element < 0 || w.element >= s.getElementCount(w.group))
            continue;
        const int32_t e = s.getElementSize();
        // The row is built in a fixed stack buffer, as the audio thread must not allocate.
        if (e > kHostWriteValues) continue;
        double values[kHostWriteValues];
        const int32_t rows = s.getDefaultCount() / e;
        // An element without a default row of its own uses row 0. With element size 2 and 6
        // defaults there are 3 rows: element 1 starts from defaults 2 and 3, element 5 from
        // defaults 0 and 1. Value 0 is then replaced by the written one.
        const int32_t row = w.element < rows ? w.element : 0;
        for (int32_t k = 0; k < e; ++k)
            values[k] = rows > 0 ? s.getDefaults()[size_t(row) * size_t(e) + size_t(k)] : 0.0;
        values[0] = w.plain;
        applyToAudio(w.param, CAudioParamUpdate::elementsOf(s, w.group, w.element, values, 1, nullptr));
        // Stored after the copy has changed, so a main side that reads this number knows the value
        // has arrived.
        if (w.writer) w.writer->audioApplied.store(w.number, std::memory_order_release);
    }
    // Skipped writes are dropped too; none is tried again at a later sub-block.
    m_audioWriteCount = 0;
}

// ---- host values written on the audio thread

void CAudioParamCollector::addHostWriter(CHostWriter* writer) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_hostWriters.add(writer);
}

void CAudioParamCollector::removeHostWriter(CHostWriter* writer) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (int32_t i = 0; i < m_hostWriters.count(); ++i) {
        if (m_hostWriters[i] == writer) {
            m_hostWriters.removeAt(i);
            return;
        }
    }
}

void CAudioParamCollector::CHostWriter::attachHostWriter(CAudioParamCollector* collector) {
    if (collector == m_collector) return;
    // A writer belongs to one collector at a time, so it leaves the old one first; a null
    // collector only detaches it.
    detachHostWriter();
    if (collector) collector->addHostWriter(this);
    m_collector = collector;
}

void CAudioParamCollector::CHostWriter::detachHostWriter() {
    if (m_collector) m_collector->removeHostWriter(this);
    m_collector = nullptr;
}

void CAudioParamCollector::CHostWriter::postAudioWrite(double value, CAudioParam* param, int32_t group, int32_t element,
                                                       double plain) {
    if (!m_collector) return;
    // The value and its numbers are stored before m_pending is raised with release order, so the
    // drain that sees the flag also sees them. Numbers start at 1, which keeps audioApplied's
    // initial 0 apart from any write.
    m_value.store(value, std::memory_order_relaxed);
    takeSequence(true);
    const uint32_t number = m_number.fetch_add(1, std::memory_order_acq_rel) + 1;
    m_pending.store(true, std::memory_order_release);
    m_collector->queueAudioHostWrite(this, number, param, group, element, plain);
}

void CAudioParamCollector::CHostWriter::noteAudioRepeat(double value) {
    if (!m_collector) return;
    m_value.store(value, std::memory_order_relaxed);
    // Moves only the number of the last value sent. m_sequence stays, so a write that gave way to
    // a main-side change is not revived by a repeat.
    takeSequence(false);
}

void CAudioParamCollector::CHostWriter::noteMainWrite(double value) {
    m_value.store(value, std::memory_order_relaxed);
    takeSequence(true);
    // The new number makes isLatest fail for audio writes still queued, so the next sub-block
    // start skips them. m_pending is left as it is.
    m_number.fetch_add(1, std::memory_order_acq_rel);
}

void CAudioParamCollector::CHostWriter::noteMainChange() {
    if (!m_collector) return;
    // A change the drain makes for a host write stands where that write
    // stands; any other is made now.
    uint64_t sequence = m_collector->m_applyingSequence;
    // If a host write took 7 and a main-side change then takes 8, gaveWay sees 7 < 8 and the write
    // is dropped. During the drain of write 7 the change is also numbered 7, so neither that write
    // nor a later write 8 gives way to it.
    if (sequence == 0) sequence = m_collector->m_writeSequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    // The number only rises: a drained write with an old number must not hide a newer main-side
    // change.
    if (sequence > m_mainChange.load(std::memory_order_relaxed))
        m_mainChange.store(sequence, std::memory_order_release);
}

void CAudioParamCollector::CHostWriter::takeSequence(bool write) {
    if (!m_collector) return;
    // One counter serves all writers of the collector, so their numbers can be compared; the first
    // is 1 and 0 means none.
    const uint64_t sequence = m_collector->m_writeSequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (write) m_sequence.store(sequence, std::memory_order_release);
    // Sequentially consistent: ordered before a value the binding shows after it.
    m_sentSequence.store(sequence);
}

bool CAudioParamCollector::CHostWriter::takeAudioWrite(double& value, bool& audioHolds) {
    // Clearing the flag first hands a write out at most once. Several posts between two drains
    // come out as one, with the latest value.
    if (!m_pending.exchange(false, std::memory_order_acquire)) return false;
    const uint32_t number = m_number.load(std::memory_order_acquire);
    // The flag is already down here, so a write that gave way is gone for good.
    if (gaveWay()) return false;
    value = m_value.load(std::memory_order_relaxed);
    audioHolds = audioApplied.load(std::memory_order_acquire) == number;
    return true;
}

void CAudioParamCollector::queueAudioHostWrite(CHostWriter* writer, uint32_t number, CAudioParam* param, int32_t group,
                                               int32_t element, double plain) {
    if (param && m_audioWriteCount < kHostWriteCapacity)
        m_audioWrites[m_audioWriteCount++] = {writer, number, param, group, element, plain};
    // Marked even when nothing was queued, with a null param or a full queue, because the drain is
    // then the only way the value travels.
    m_hostWritesMarked.store(true, std::memory_order_release);
}

void CAudioParamCollector::drainAudioSide() {
    // The mark is cleared before the writers are read, so a post made during the drain raises it
    // again for the next one.
    if (m_hostWritesMarked.exchange(false, std::memory_order_acq_rel)) {
        // The writers are called outside m_mutex: they take record locks.
        struct CTurn {
            uint64_t sequence;
            CHostWriter* writer;
        };
        CArray<CTurn> turns;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            // Each sequence is read once into the copy. The audio thread may post while the sort
            // runs, and changing keys would break its ordering.
            turns.resize(m_hostWriters.count());
            for (int32_t i = 0; i < m_hostWriters.count(); ++i)
                turns[i] = CTurn{m_hostWriters[i]->writeSequence(), m_hostWriters[i]};
        }
        // In the order the host made the writes: a program it chose comes
        // after the values it sent before and before those it sent after.
        std::stable_sort(turns.data(), turns.data() + turns.count(),
                         [](const CTurn& a, const CTurn& b) { return a.sequence < b.sequence; });
        for (int32_t i = 0; i < turns.count(); ++i) {
            // noteMainChange gives changes made inside applyHostWrite this number instead of a new
            // one, so they do not overrule host writes made after it.
            m_applyingSequence = turns[i].sequence;
            turns[i].writer->applyHostWrite();
        }
        m_applyingSequence = 0;
    }
    freeUsedLists();
}

void CAudioParamCollector::freeUsedLists() {
    // Takes the whole stack in one exchange, so lists pushed from now on start a new one and no
    // single node is popped against the audio thread.
    CAudioParamChangeList* list = m_usedLists.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        // Read before destroy, which frees the object holding the link.
        CAudioParamChangeList* next = list->nextUsed;
        CAudioParamChangeList::destroy(list);
        list = next;
    }
}

void CAudioParamCollector::onDrainTimer(void* collector) {
    static_cast<CAudioParamCollector*>(collector)->drainAudioSide();
}

void CAudioParamCollector::startMainLoopDrain() {
    if (m_drainLoop) return;
    platform::CMainLoop& loop = platform::mainLoop();
    // m_drainLoop is set only when the timer was added, so after a failure isDraining stays false
    // and a later call tries again.
    if (loop.addTimer(kDrainPeriod, kDrainPeriod, &onDrainTimer, this, &m_drainTimer) == 0) m_drainLoop = &loop;
}

void CAudioParamCollector::stopMainLoopDrain() {
    if (!m_drainLoop) return;
    m_drainLoop->removeTimer(m_drainTimer);
    m_drainLoop = nullptr;
    m_drainTimer = 0;
}

void CAudioParamCollector::queueHostChange(CAudioParamHostTarget* target, int32_t index, double value) {
    CSpinLockGuard guard(m_notifyLock);
    // The array is made on demand: a flush takes the old one away whole, and updates queued during
    // delivery go into a new one.
    if (!m_hostChanges) m_hostChanges = poolNew<CArray<CHostChange>>();
    m_hostChanges->add(CHostChange{target, index, value});
}

void CAudioParamCollector::cancelHostChanges(CAudioParamHostTarget* target) {
    CSpinLockGuard guard(m_notifyLock);
    if (!m_hostChanges) return;
    // Runs backwards, as removing an entry moves those after it down by one.
    for (int32_t i = m_hostChanges->count() - 1; i >= 0; --i)
        if ((*m_hostChanges)[i].target == target) m_hostChanges->removeAt(i);
}

// The depth is lowered only once the queue is found empty. While updates are delivered the old
// depth still counts, so a lock taken and ended inside updateHostParam goes from 1 to 2 and back
// to 1 and delivers nothing itself; what it queued is picked up by the next pass here.
void CAudioParamCollector::flushNotifications(int32_t kind) {
    CArray<CHostChange>* taken = nullptr;
    for (;;) {
        if (taken) {
            for (int32_t i = 0; i < taken->count(); ++i) {
                const CHostChange& h = (*taken)[i];
                if (h.target) h.target->updateHostParam(h.index, h.value);
            }
            // Delivery runs with m_notifyLock free, so a target may queue further updates.
            poolDelete(taken);
            taken = nullptr;
        }
        CSpinLockGuard guard(m_notifyLock);
        // Kind 0 takes one from the lock depth and kind 1 one from the batch depth. With lock
        // depth 1 and batch depth 1, ending the lock gives 0 and 1, and the updates wait for the
        // batch to end.
        const int32_t lockDepth = m_lockDepth - 1 + kind;
        const int32_t batchDepth = m_batchDepth - kind;
        if (lockDepth <= 0 && batchDepth <= 0 && m_hostChanges) {
            taken = m_hostChanges;
            m_hostChanges = nullptr;
            // Leaving the pass releases the guard before the taken updates are delivered.
            continue;
        }
        m_lockDepth = lockDepth;
        m_batchDepth = batchDepth;
        return;
    }
}

void CAudioParamCollector::beginBatch() {
    CSpinLockGuard guard(m_notifyLock);
    ++m_batchDepth;
}

void CAudioParamCollector::beginLock() {
    CSpinLockGuard guard(m_notifyLock);
    ++m_lockDepth;
}

int32_t CAudioParamCollector::getLockDepth() {
    CSpinLockGuard guard(m_notifyLock);
    return m_lockDepth;
}

int32_t CAudioParamCollector::getBatchDepth() {
    CSpinLockGuard guard(m_notifyLock);
    return m_batchDepth;
}

int32_t CAudioParamCollector::pendingCount() {
    CSpinLockGuard guard(pendingLock());
    return m_pending ? m_pending->count() : 0;
}

void CAudioParamCollector::growListenerPool(int32_t n) {
    for (;;) {
        {
            CSpinLockGuard guard(m_poolLock);
            // m_poolCount counts every record ever made, those in use included, not the free ones.
            // Asking for 300 from an empty pool adds two blocks of 256.
            if (m_poolCount >= n) return;
        }
        // Allocated outside the spin lock; linked under it.
        auto* block =
            static_cast<CAudioParamListenerRecord*>(std::calloc(kPoolBlock, sizeof(CAudioParamListenerRecord)));
        CSpinLockGuard guard(m_poolLock);
        m_poolBlocks.add(block);
        // Linked from the back, so block[0] ends up at the head and the earlier free records
        // follow the last one of the block.
        for (int32_t i = kPoolBlock - 1; i >= 0; --i) {
            block[i].next = m_freeRecords;
            m_freeRecords = &block[i];
        }
        m_poolCount += kPoolBlock;
    }
}

CAudioParamListenerRecord* CAudioParamCollector::takeListenerRecord() {
    for (;;) {
        int32_t want = 0;
        {
            CSpinLockGuard guard(m_poolLock);
            if (CAudioParamListenerRecord* r = m_freeRecords) {
                m_freeRecords = r->next;
                // The record still has its old `next`, and a reused one its last user's fields;
                // only a fresh one is otherwise zero. The caller has to fill it in.
                return r;
            }
            // One more than the count seen forces a new block, unless another thread has added one
            // meanwhile; either way the loop tries again.
            want = m_poolCount + 1;
        }
        growListenerPool(want);
    }
}

void CAudioParamCollector::releaseListenerRecord(CAudioParamListenerRecord* r) {
    // Only goes back to the free list; the blocks stay allocated until the collector is destroyed.
    CSpinLockGuard guard(m_poolLock);
    r->next = m_freeRecords;
    m_freeRecords = r;
}

}  // namespace qel
