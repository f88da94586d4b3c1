// The collector's side of the process-wide export slots: claiming the slots
// that the groups' export-slot parameter selects, exporting records, merging
// the importers' requests, importing records for this instance's editors and
// announcing the slot names.
#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CMemPool.h"

namespace qel {

namespace {

const char* const kGroupNamesParam = "plugin.modMain.io-params.group-names";
const char* const kInstanceNameParam = "plugin.modMain.instance-name";
const char* const kTrackNameParam = "plugin.modMain.host-track-name";

// The value of channel group g: element g of a single-group parameter, else
// element 0 of value group g; the default row where the group has no value
// of its own; 0 without a definition. Halves round away from zero.
int32_t wholeValue(CAudioParam* param, int32_t g) {
    // A missing parameter counts as 0, which readExportSlotIndexes turns into "no slot" and the
    // option fields show as 0.
    if (!param) return 0;
    CAudioParamLock lock(param, nullptr);
    if (!param->getInfo()) return 0;
    const CAudioParamStorage& s = param->getStorage();
    const bool elements = s.isSingleGroup();
    const int32_t group = elements ? 0 : g;
    const int32_t element = elements ? g : 0;
    double v = 0.0;
    // In a single-group parameter g selects the element, otherwise it selects the group and the
    // element stays 0. With two elements and g = 3 the test fails and the defaults below are used.
    if (element < s.getElementCount(group)) {
        v = s.getValue(group, element, 0);
    } else {
        const int32_t size = s.getElementSize();
        const int32_t rows = size > 0 ? s.getDefaultCount() / size : 0;
        // Defaults lie in rows of size values. For size 2 and eight defaults there are 4 rows, so
        // element 3 reads index 6; with a single row it falls back to index 0.
        if (rows > 0) v = s.getDefaults()[static_cast<size_t>(element < rows ? element : 0) * size];
    }
    return static_cast<int32_t>(std::lround(v));
}

// A text element of a string parameter, with every backquote made an
// apostrophe so that no name can forge the option fields of an
// announcement.
CString plainText(CAudioParam* param, int32_t element) {
    if (!param) return CString();
    CString text;
    {
        // The lock spans just the read; the replacement works on the local text after the lock is
        // gone.
        CAudioParamLock lock(param, nullptr);
        text = param->getString(0, element);
    }
    text.replaceAll("`", "'");
    return text;
}

}  // namespace

// Passes a change of the slot parameter on in two ways: the wanted indexes go to assignExportSlots
// through the shared array, while the announcement is queued instead of being published from
// inside the callback.
void CAudioVizCollector::CExportSlotParamListener::update(const CUpdateRecord*) {
    m_collector->publishWantedExportSlots();
    m_collector->requestNamesUpdate();
}

void CAudioVizCollector::publishWantedExportSlots() {
    int32_t indexes[kGroups];
    // Read into a local array before the spin lock is taken, because reading takes the parameter's
    // own lock. The spin lock then covers a short copy, which matters as assignExportSlots gives
    // up when it finds it held.
    readExportSlotIndexes(indexes);
    CSpinLockGuard lock(m_env->spinLock);
    for (int32_t g = 0; g < kGroups; ++g) m_wantedExportSlots[g] = indexes[g];
    m_exportParamChanged = true;
}

void CAudioVizCollector::CNamesUpdate::updateHostParam(int32_t, double) {
    // Cleared before the work, not after it: a request that arrives while the names are being
    // built then queues another run instead of being swallowed.
    m_collector->m_namesUpdateQueued = false;
    m_collector->updateExportSlotNames();
}

void CAudioVizCollector::requestNamesUpdate() {
    // Only the caller that turns the flag from false to true queues the update, so several
    // requests before the next run end in one announcement.
    if (!m_namesUpdateQueued.exchange(true)) m_paramCollector->queueHostChange(&m_namesUpdate, 0, 0.0);
}

// ---------------------------------------------------------------------------
// Set-up and tear-down

CErrorTrace* CAudioVizCollector::registerExport() {
    // Comes first because it fills m_collectorId and m_slotManager, and updateExportSlotNames at
    // the end returns early without the manager.
    m_slotManager = CAudioVizSlotManager::registerCollector(&m_collectorId);
    m_seenNamesVersion = -1;
    m_seenClaimVersion = -1;
    // An attribute left empty gives a null parameter instead of a lookup; wholeValue and plainText
    // both accept null.
    auto param = [this](const CString& path) { return path.isEmpty() ? nullptr : m_paramCollector->findParam(path); };
    m_exportSlotParam = param(getAttrString("export-slot-param"));
    m_exportSlotListener.reset(new CExportSlotParamListener(this));
    m_exportSlotListener->listen(m_paramCollector, m_exportSlotParam);
    // Publishes the starting value by hand. Since the listener is already attached, a change made
    // during this read is not lost between the two.
    publishWantedExportSlots();
    m_groupNamesParam = param(kGroupNamesParam);
    m_instanceNameParam = param(kInstanceNameParam);
    m_trackNameParam = param(kTrackNameParam);
    m_exportOpt1Param = param(getAttrString("export-opt-param1"));
    m_exportOpt2Param = param(getAttrString("export-opt-param2"));
    CAudioParam* const watched[5] = {m_groupNamesParam, m_instanceNameParam, m_trackNameParam, m_exportOpt1Param,
                                     m_exportOpt2Param};
    for (int32_t i = 0; i < 5; ++i) {
        // Listener i belongs to watched[i]. It is created even when the parameter is absent, but
        // attached only when there is one to watch.
        m_nameListeners[i].reset(new CNameParamListener(this));
        if (watched[i]) m_nameListeners[i]->listen(m_paramCollector, watched[i]);
    }
    m_slotMaker.attachHostWriter(m_paramCollector);
    updateExportSlotNames();
    return nullptr;
}

void CAudioVizCollector::detachAll() {
    // The listeners go before the queued update is cancelled. In the other order a parameter
    // change could queue a new update right after the cancel.
    if (m_exportSlotListener) m_exportSlotListener->listen(nullptr, nullptr);
    for (CAutoPtr<CNameParamListener>& l : m_nameListeners)
        if (l) l->listen(nullptr, nullptr);
    if (m_paramCollector) m_paramCollector->cancelHostChanges(&m_namesUpdate);
    {
        CSpinLockGuard lock(m_slotMapLock);
        for (auto& node : m_vizSlots) node.value->enableWriter.detachHostWriter();
    }
    m_slotMaker.detachHostWriter();
    if (m_slotManager) {
        for (int32_t g = 0; g < kGroups; ++g) {
            // The handed pointer can refer to the held map that is deleted a few lines below, so
            // it is dropped first. The slot maker was detached above for the same reason.
            m_slotsToMake[g].store(nullptr, std::memory_order_relaxed);
            m_countsDue[g] = false;
            if (CAudioVizRequestMap* held = m_heldRequests[g]) {
                // The next owner takes the changes with the counts.
                if (m_exportSlots[g]) mergeCounts(m_exportSlots[g], *held);
                poolDelete(held);
                m_heldRequests[g] = nullptr;
            }
            if (!m_exportSlots[g]) continue;
            m_slotManager->releaseSlot(m_exportSlotIndex[g], m_collectorId);
            m_exportSlots[g] = nullptr;
        }
        m_ownedSlotCount = 0;
        // An instance that goes leaves no announcement behind, owned or not.
        m_slotManager->publishNames(CIntMap<CString>(), m_collectorId);
    }
    CObject::detachAll();
}

// ---------------------------------------------------------------------------
// Names

void CAudioVizCollector::readExportSlotIndexes(int32_t indexes[kGroups]) {
    for (int32_t g = 0; g < kGroups; ++g) {
        const int32_t v = wholeValue(m_exportSlotParam, g);
        indexes[g] = v >= 1 && v <= CAudioVizSlotManager::kSlotCount ? v - 1 : -1;
    }
}

// Builds the announcement from the parameter, not from m_exportSlots, so a group whose claim has
// not succeeded is passed to the manager as well. Groups without a slot are left out, and the
// published map may be empty.
void CAudioVizCollector::updateExportSlotNames() {
    if (!m_slotManager) return;
    int32_t indexes[kGroups];
    readExportSlotIndexes(indexes);
    int32_t opt1[kGroups], opt2[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        opt1[g] = wholeValue(m_exportOpt1Param, g);
        opt2[g] = wholeValue(m_exportOpt2Param, g);
    }
    CString instance = plainText(m_instanceNameParam, 0);
    // The track name stands in for an empty instance name; if both are empty the text simply has
    // nothing before the bracket.
    if (instance.isEmpty()) instance = plainText(m_trackNameParam, 0);

    CIntMap<CString> names;
    for (int32_t g = 0; g < kGroups; ++g) {
        if (indexes[g] < 0) continue;
        // Index 2 with instance "Bass", group "Low" and options 1 and 0 gives "3: Bass
        // (Low)`opt1=1`opt2=0". As plainText removed backquotes from the names, the first one in
        // the text starts the options.
        CString text = CString::fromInt(indexes[g] + 1);
        text.appendC(": ");
        text.append(instance);
        text.appendC(" (");
        text.append(plainText(m_groupNamesParam, g));
        text.appendC(")`opt1=");
        text.append(CString::fromInt(opt1[g]));
        text.appendC("`opt2=");
        text.append(CString::fromInt(opt2[g]));
        // Keyed by slot: when two groups select the same one, the text of the higher group
        // replaces the earlier text.
        names.findOrInsert(indexes[g])->value = text;
    }
    m_slotManager->publishNames(names, m_collectorId);
}

// ---------------------------------------------------------------------------
// Export (audio thread)

bool CAudioVizCollector::applyRequests(int32_t g, CAudioVizRequestMap& requests, int32_t sign, bool merge) {
    // A pending hand-over means makeHandedSlots may be walking a map of this group. The lock is
    // only tried, so the audio thread does not wait for the other side.
    if (m_slotsToMake[g].load(std::memory_order_acquire) || !m_slotMapLock.tryLock()) return false;
    for (auto& node : requests) {
        if (node.value == 0 || m_vizSlots.find(node.key)) continue;
        m_slotMapLock.unlock();
        // Hands over the whole map, not the single missing name. The map has to stay alive and
        // unchanged until makeHandedSlots sets the pointer back to null.
        m_slotsToMake[g].store(&requests, std::memory_order_release);
        m_slotMaker.post();
        return false;
    }
    CAudioVizExportSlot* slot = m_exportSlots[g];
    CAudioVizRequestMap& counts = CAudioVizSlotManager::getRequestCounts(slot);
    for (auto& node : requests) {
        if (node.value == 0) continue;
        // The lookup cannot fail: the first loop found all names with a nonzero count, and the
        // lock has been held since.
        CAudioVizSlot* vizSlot = m_vizSlots.find(node.key)->value.get();
        // In the calls without merge, requests is the slot's counts map itself, so it must not be
        // altered while it is being walked.
        if (merge) {
            auto* count = counts.findOrInsert(node.key);
            count->value += node.value;
            // A sum of zero removes the entry: 2 with a change of -2 leaves no row behind.
            if (count->value == 0) counts.remove(count);
        }
        changeListenerCount(vizSlot, sign * node.value, g);
        // Nobody listens to this name any more, so its entries in the export slot are dropped.
        if (merge && vizSlot->exportListenerCount == 0) m_slotManager->removeEntries(slot, node.key);
    }
    m_slotMapLock.unlock();
    return true;
}

// Keeps changes with the slot when this collector gives it up. Unlike applyRequests it touches no
// listener counts, as those of the leaving owner must not grow any more.
void CAudioVizCollector::mergeCounts(CAudioVizExportSlot* slot, const CAudioVizRequestMap& changes) {
    CAudioVizRequestMap& counts = CAudioVizSlotManager::getRequestCounts(slot);
    for (auto& node : changes) {
        if (node.value == 0) continue;
        auto* count = counts.findOrInsert(node.key);
        count->value += node.value;
        if (count->value == 0) counts.remove(count);
    }
}

// The other half of the hand-over in applyRequests: acquires a slot for the names of each map that
// is waiting.
void CAudioVizCollector::makeHandedSlots() {
    for (std::atomic<CAudioVizRequestMap*>& handed : m_slotsToMake) {
        CAudioVizRequestMap* names = handed.load(std::memory_order_acquire);
        if (!names) continue;
        for (auto& node : *names) acquireSlot(node.key);
        // Cleared after the last name, since null tells applyRequests that the map is free again.
        // The release store pairs with its acquire load, so the work done here is visible to it.
        handed.store(nullptr, std::memory_order_release);
    }
}

// Moves the groups from the slots they hold to the wanted ones. False asks for another call;
// groups already moved stay moved, and the repeated call passes over them because their index
// matches.
bool CAudioVizCollector::assignExportSlots() {
    // The main side read the parameter; its record's lock is not taken here.
    int32_t wanted[kGroups];
    {
        CSpinTryGuard lock(m_env->spinLock);
        if (!lock.owns()) return false;
        for (int32_t g = 0; g < kGroups; ++g) wanted[g] = m_wantedExportSlots[g];
    }
    m_claimRetry = false;
    for (int32_t g = 0; g < kGroups; ++g) {
        // An equal index alone is not enough: after a failed claim the index matches but the slot
        // is null, and the claim has to be tried again.
        if (wanted[g] == m_exportSlotIndex[g] && (m_exportSlots[g] || wanted[g] == -1)) continue;
        if (CAudioVizExportSlot* owned = m_exportSlots[g]) {
            // The counts go from the slots they were added to; held by the
            // other side, the groups from here on wait for the next block.
            if (!m_countsDue[g] && !applyRequests(g, CAudioVizSlotManager::getRequestCounts(owned), -1, false))
                return false;
            // Also catches a hand-over begun by upkeepExportSlots. Deleting the held map below
            // would otherwise pull it away from makeHandedSlots.
            if (m_slotsToMake[g].load(std::memory_order_acquire)) return false;
            m_countsDue[g] = false;
            if (CAudioVizRequestMap* held = m_heldRequests[g]) {
                // The next owner takes the changes with the counts.
                mergeCounts(owned, *held);
                poolDelete(held);
                m_heldRequests[g] = nullptr;
            }
            --m_ownedSlotCount;
            // The main side's names update, queued with the change of the
            // parameter, withdraws the announcement.
            m_slotManager->leaveSlot(m_exportSlotIndex[g], m_collectorId);
            m_exportSlots[g] = nullptr;
        }
        m_exportSlotIndex[g] = wanted[g];
        if (wanted[g] < 0) continue;
        CAudioVizExportSlot* slot = m_slotManager->claimSlot(wanted[g], m_collectorId);
        if (!slot) {
            // Owned elsewhere: tried again once the shown names change.
            m_claimRetry = true;
            continue;
        }
        m_exportSlots[g] = slot;
        ++m_ownedSlotCount;
        // Added by upkeepExportSlots, right after.
        m_countsDue[g] = true;
    }
    return true;
}

// Runs the regular work for the slots this collector owns: expiring entries, then bringing the
// listener counts up to date. Whatever cannot be applied now is kept for the next call.
void CAudioVizCollector::upkeepExportSlots() {
    for (int32_t g = 0; g < kGroups; ++g) {
        CAudioVizExportSlot* slot = m_exportSlots[g];
        if (!slot) continue;
        m_slotManager->expireEntries(slot, m_env->clock);
        // In order: the counts of a claim, then the importers' changes.
        if (m_countsDue[g]) {
            if (!applyRequests(g, CAudioVizSlotManager::getRequestCounts(slot), 1, false)) continue;
            m_countsDue[g] = false;
        }
        // Changes that waited, then those that came meanwhile.
        for (int32_t pass = 0; pass < 2; ++pass) {
            // Ownership of the taken map moves to m_heldRequests until it has been applied
            // completely. While one is held no newer one is taken, which keeps the changes in
            // order.
            if (!m_heldRequests[g]) m_heldRequests[g] = m_slotManager->takePendingRequests(slot);
            if (!m_heldRequests[g] || !applyRequests(g, *m_heldRequests[g], 1, true)) break;
            poolDelete(m_heldRequests[g]);
            m_heldRequests[g] = nullptr;
        }
    }
}

// Posts a record to the export slot of its group, which must be owned, as neither group nor slot
// is checked. With keepOriginal a clone is posted and the record stays as it was; otherwise the
// record itself is altered and handed on. If the clone fails, nothing is posted.
void CAudioVizCollector::exportRecord(CAudioVizSlot* slot, CAudioVizData* record, bool keepOriginal) {
    const int32_t g = record->group;
    CAudioVizData* exported = keepOriginal ? CAudioVizData::clone(*record) : record;
    if (!exported) return;
    exported->exportSlot = m_exportSlotIndex[g];
    exported->time = 0.0;
    m_slotManager->postEntry(m_exportSlots[g], *slot->name, exported, slot->groupExportListenerCount[g], m_env->clock);
}

// ---------------------------------------------------------------------------
// Import (main thread)

void CAudioVizCollector::listenExportSlot(int32_t exportSlot, const CString& vizName) {
    changeImport(exportSlot, vizName, 1);
}

void CAudioVizCollector::unlistenExportSlot(int32_t exportSlot, const CString& vizName) {
    changeImport(exportSlot, vizName, -1);
}

// Tells the manager about the request at once, but only notes it for this instance in
// m_pendingImports; mergePendingImports moves it into m_imports later, under the collector's lock.
void CAudioVizCollector::changeImport(int32_t exportSlot, const CString& vizName, int32_t delta) {
    if (!m_slotManager || exportSlot < 0 || exportSlot >= CAudioVizSlotManager::kSlotCount) return;
    if (delta > 0)
        m_slotManager->addRequest(exportSlot, vizName);
    else
        m_slotManager->removeRequest(exportSlot, vizName);
    CSpinLockGuard lock(m_importRequestLock);
    if (!m_pendingImports) m_pendingImports = poolNew<ImportMap>();
    CAutoPtr<ImportList>& list = m_pendingImports->findOrInsert(vizName)->value;
    if (!list) list.reset(poolNew<ImportList>());
    for (int32_t i = 0; i < list->count(); ++i)
        if ((*list)[i].exportSlot == exportSlot) {
            (*list)[i].count += delta;
            return;
        }
    // A first change of -1 is noted too, since the count it lowers may already be in m_imports.
    list->add(CImportCount{exportSlot, delta});
}

void CAudioVizCollector::mergePendingImports() {
    ImportMap* pending = nullptr;
    {
        CSpinLockGuard lock(m_importRequestLock);
        // The map is swapped out under the lock and merged outside it, so changeImport waits for a
        // pointer exchange at most. Later changes start a new map.
        pending = m_pendingImports;
        m_pendingImports = nullptr;
    }
    if (!pending) return;
    for (auto& node : *pending) {
        if (!node.value) continue;
        CAutoPtr<ImportList>& list = m_imports.findOrInsert(node.key)->value;
        if (!list) list.reset(poolNew<ImportList>());
        for (const CImportCount& change : *node.value) {
            if (change.count == 0) continue;
            int32_t at = -1;
            for (int32_t i = 0; i < list->count(); ++i)
                if ((*list)[i].exportSlot == change.exportSlot) at = i;
            if (at >= 0) {
                (*list)[at].count += change.count;
                // A count of 1 with a change of -1 ends the import. A negative change without an
                // entry has nothing to lower and is dropped.
                if ((*list)[at].count <= 0) list->removeAt(at);
            } else if (change.count > 0) {
                list->add(change);
            }
        }
        // Names without imports leave the map, so writeImports finds a non-empty list at each
        // node. The reference list must not be used after this.
        if (list->count() == 0) m_imports.remove(node.key);
    }
    poolDelete(pending);
}

// Writes the records taken for the imports in the group layout that readVizDataBody reads, one
// record per group; the leading time and the closing count are left to the caller. The result
// tells whether the slot names changed since the last call, not whether the writing worked. Needs
// registerExport to have run.
bool CAudioVizCollector::writeImports(COutputStream& out) {
    std::lock_guard<std::recursive_mutex> lock(m_collectorLock);
    const int32_t version = m_slotManager->getNamesVersion();
    const bool namesChanged = version != m_seenNamesVersion;
    m_seenNamesVersion = version;
    mergePendingImports();
    for (auto& node : m_imports) {
        bool failed = false;
        for (const CImportCount& import : *node.value) {
            CAudioVizExportSlot* slot = m_slotManager->getSlot(import.exportSlot);
            CPtrList<CAudioVizData> taken;
            m_slotManager->takeRecords(slot, node.key, m_collectorId, taken);
            for (int32_t i = 0; !failed && i < taken.count(); ++i) {
                CErrorTrace* e = out.writeInt32(1);
                if (!e) e = out.writeString(node.key);
                if (!e) e = taken[i]->writeFramed(out);
                if (e) {
                    errorTraceFree(e);
                    // Stops further writing for this name, while the loop over its slots goes on
                    // so that taken records are still released.
                    failed = true;
                }
            }
            m_slotManager->releaseRecords(slot, taken);
        }
    }
    return namesChanged;
}

}  // namespace qel
