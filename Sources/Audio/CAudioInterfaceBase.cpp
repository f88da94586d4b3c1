/*
 * Answers the requests of interface clients about visualisation data, channel counts and sample
 * rate, and keeps track of who listens to which visualisation slot. A request reaches one of the
 * on... handlers through the events bound in registerHandlers; the handler reads its arguments
 * from m_messageReader in a fixed order and mostly hands over to an update function that writes a
 * message and sends it. m_listenTable maps listener ids to what they subscribed to, so that a
 * later unlisten or detachAll can undo exactly that at the collector. The collector is found in
 * init, and the data provider may be missing, in which case fixed values are sent.
 */
#include "Audio/CAudioInterfaceBase.h"

#include <mutex>

#include "Audio/CAudioVizCollector.h"

namespace qel {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

CAudioInterfaceBase::~CAudioInterfaceBase() {
    // The listener holds a plain pointer to this object as its owner, so it goes first, while the
    // object is still whole.
    m_exportSlotNameListener.reset();
    m_listenTable.clear();
}

CErrorTrace* CAudioInterfaceBase::init() {
    if (CErrorTrace* e = CParamInterfaceBase::init()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectByAttr(&m_vizCollector, "viz-collector", true))
        return QEL_PASS_OBJ(e, getFullName());
    // A listener left from an earlier init is dropped before the new one is made. The new one gets
    // its owner before it starts to listen, because update does nothing without an owner.
    m_exportSlotNameListener.reset();
    CExportSlotNameListener* listener = new CExportSlotNameListener();
    listener->setOwner(this);
    m_exportSlotNameListener.reset(listener);
    listener->listen(m_vizCollector, nullptr);
    return nullptr;
}

void CAudioInterfaceBase::detachAll() {
    // The name listener is silenced first, so no slot-name message is set off while the
    // subscriptions are being undone.
    if (m_exportSlotNameListener) m_exportSlotNameListener->listen(nullptr, nullptr);
    // Once: the entries stay, so a second detach must not count them again.
    if (!m_vizDetached)
        for (auto& node : m_listenTable) unlistenEntry(node.value);
    m_vizDetached = true;
    CParamInterfaceBase::detachAll();
}

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    if (m_dataProvider) m_dataProvider->beginParamEdit(param, group, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    if (m_dataProvider) m_dataProvider->endParamEdit(param, group, element);
}

int32_t CAudioInterfaceBase::vizListenerCount() {
    Lock lock(getMutex());
    return m_listenTable.count();
}

void CAudioInterfaceBase::unlistenEntry(const CListenEntry& entry) {
    if (!m_vizCollector) return;
    // Must mirror the branch taken in onListenViz: a subscription by name is undone through the
    // stored slot number, one to an export slot through its number and name together.
    if (entry.exportSlot == -1)
        m_vizCollector->unlistenSlot(entry.vizSlot);
    else
        m_vizCollector->unlistenExportSlot(entry.exportSlot, entry.vizName);
}

// ---------------------------------------------------------------------------
// Replies

bool CAudioInterfaceBase::sendEmpty(const char* name, int32_t clientIndex, bool wait) {
    CParamMessageWriter w(name);
    return send(clientIndex, w, wait);
}

bool CAudioInterfaceBase::clearClient(bool wait) { return sendEmpty("clear-client", kParamMessageAllClients, wait); }

bool CAudioInterfaceBase::startViz(int32_t clientIndex, bool wait) { return sendEmpty("start-viz", clientIndex, wait); }

bool CAudioInterfaceBase::stopViz(int32_t clientIndex, bool wait) { return sendEmpty("stop-viz", clientIndex, wait); }

void CAudioInterfaceBase::updateInternalChannelCount(int32_t clientIndex) {
    CParamMessageWriter w("update-internal-channel-count");
    w.writeInt(m_dataProvider ? m_dataProvider->getInternalChannelCount() : 1);
    send(clientIndex, w);
}

void CAudioInterfaceBase::updateGroupCount(int32_t clientIndex) {
    CParamMessageWriter w("update-group-count");
    w.writeInt(m_dataProvider ? m_dataProvider->getGroupCount() : 1);
    send(clientIndex, w);
}

void CAudioInterfaceBase::updateIOChannelCounts(int32_t clientIndex) {
    CParamMessageWriter w("update-io-channel-counts");
    CAudioInterfaceDataProvider* p = m_dataProvider;
    // Without a provider the message still carries its three numbers, 1, 1 and 0, so its layout
    // stays the same.
    w.writeInt(p ? p->getInputChannelCount() : 1);
    w.writeInt(p ? p->getOutputChannelCount() : 1);
    w.writeInt(p ? p->getSidechainChannelCount() : 0);
    send(clientIndex, w);
}

void CAudioInterfaceBase::updateSampleRate(int32_t clientIndex) {
    // Counts leave in increasing order.
    Lock lock(getMessageMutex());
    CParamMessageWriter w("update-sample-rate");
    // The message mutex is held from this increment through the send; otherwise two threads could
    // take counts 4 and 5 and send 5 first.
    w.writeInt(++m_sampleRateUpdateCount);
    w.writeDouble(m_dataProvider ? m_dataProvider->getSampleRate() : 44100.0);
    send(clientIndex, w);
}

void CAudioInterfaceBase::exportSlotNames(int32_t clientIndex) {
    CParamMessageWriter w("export-slot-names");
    // An error from the collector is handed to logWriteError and does not stop the reply. Without
    // a collector the message goes out with no names in it.
    if (m_vizCollector) CParamMessageWriter::logWriteError(m_vizCollector->writeExportSlotNames(w.stream()));
    send(clientIndex, w);
}

void CAudioInterfaceBase::CExportSlotNameListener::update(const CUpdateRecord*) {
    if (m_owner) m_owner->exportSlotNames(kParamMessageAllClients);
}

// ---------------------------------------------------------------------------
// Requests

CErrorTrace* CAudioInterfaceBase::onListenViz() {
    int32_t exportSlot = 0, listenerId = 0;
    CString vizName;
    // The reads are chained: after the first error the rest are skipped, and that error is the one
    // returned. No state has changed by then.
    CErrorTrace* e = m_messageReader.readInt32(exportSlot);
    if (!e) e = m_messageReader.readString(vizName);
    if (!e) e = m_messageReader.readInt32(listenerId);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    if (exportSlot < -1 || exportSlot >= kExportSlotCount)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAudioInterfaceBase_onListenViz_BadSlot Invalid export slot %1.",
                             CString::fromInt(exportSlot));
    // Without a collector the request succeeds but leaves no entry, so a later unlisten for this
    // id finds nothing and succeeds too.
    if (!m_vizCollector) return nullptr;

    Lock lock(getMutex());
    bool inserted = false;
    auto* node = m_listenTable.findOrInsert(listenerId, &inserted);
    // A listener id holds one subscription, and a repeat is ignored even if it names another slot.
    // If id 7 listens to slot 2 and then asks for slot 3, the entry stays at 2, and the single
    // unlisten for 7 balances the single listen made.
    if (!inserted) return nullptr;
    CListenEntry& entry = node->value;
    entry.owner = this;
    entry.exportSlot = exportSlot;
    entry.listenerId = listenerId;
    if (exportSlot == -1) {
        // The slot number is kept in the entry because unlistenEntry needs it; the name is not
        // stored in this case.
        entry.vizSlot = m_vizCollector->acquireSlot(vizName);
        m_vizCollector->listenSlot(entry.vizSlot);
    } else {
        entry.vizName = vizName;
        m_vizCollector->listenExportSlot(exportSlot, vizName);
    }
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onUnlistenViz() {
    int32_t listenerId = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(listenerId)) return QEL_PASS_OBJ(e, getFullName());
    Lock lock(getMutex());
    auto* node = m_listenTable.find(listenerId);
    if (!node) return nullptr;
    // The entry is still needed to tell the collector what to release, so the node is removed
    // afterwards.
    unlistenEntry(node->value);
    m_listenTable.remove(node);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestVizData() {
    int32_t clientIndex = 0;
    double rate = 0.0;
    CErrorTrace* e = m_messageReader.readInt32(clientIndex);
    if (!e) e = m_messageReader.readDouble(rate);
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CParamMessageWriter w("viz-data");
    if (m_vizCollector) CParamMessageWriter::logWriteError(m_vizCollector->writeVizData(w.stream(), rate));
    // Sent even when there was nothing to write, so a client that asked gets its "viz-data"
    // message in any case.
    send(clientIndex, w);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestExportSlotNames() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    exportSlotNames(clientIndex);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestInternalChannelCount() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    updateInternalChannelCount(clientIndex);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestGroupCount() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    updateGroupCount(clientIndex);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestIOChannelCounts() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    updateIOChannelCounts(clientIndex);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onRequestSampleRate() {
    int32_t clientIndex = 0;
    if (CErrorTrace* e = m_messageReader.readInt32(clientIndex)) return QEL_PASS_OBJ(e, getFullName());
    updateSampleRate(clientIndex);
    return nullptr;
}

CErrorTrace* CAudioInterfaceBase::onImportChannelLabels() {
    // Nothing is sent back from here; the work is left to the provider, and without one the
    // request simply succeeds.
    if (m_dataProvider) m_dataProvider->updateChannelNames();
    return nullptr;
}

// ---------------------------------------------------------------------------

void CAudioInterfaceBase::registerHandlers(CClassInfo* info) {
    // The parent's events are bound first, then the nine of this class. The strings are what a
    // client sends, so renaming one here means changing the sender as well.
    CParamInterfaceBase::registerHandlers(info);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "listen-viz", onListenViz);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "unlisten-viz", onUnlistenViz);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-viz-data", onRequestVizData);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-export-slot-names", onRequestExportSlotNames);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-internal-channel-count", onRequestInternalChannelCount);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-group-count", onRequestGroupCount);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-io-channel-counts", onRequestIOChannelCounts);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "request-sample-rate", onRequestSampleRate);
    QEL_BIND_EVENT(info, CAudioInterfaceBase, "import-channel-labels", onImportChannelLabels);
}

}  // namespace qel
