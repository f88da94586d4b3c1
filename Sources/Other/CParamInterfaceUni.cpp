/*
 * Links the audio and interface sides inside one process. The base connector keeps its clients by
 * index and queues messages for them under m_queueLock; sendToClient waits for that lock, while
 * trySendToClient gives up if it is taken. A client connector registers in init, runs its own
 * messages on the base directly in sendToBase, and empties its queue when its timer ticks.
 */
#include "Other/CParamInterfaceUni.h"

#include "Core/CMemPool.h"

namespace qel {

// ---------------------------------------------------------------------------
// Base connector

void CParamInterfaceBaseConnectorUni::sendToClient(int32_t clientIndex, CParamMessage& message) {
    CSpinLockGuard lock(m_queueLock);
    sendLocked(clientIndex, message);
}

bool CParamInterfaceBaseConnectorUni::trySendToClient(int32_t clientIndex, CParamMessage& message) {
    CSpinTryGuard lock(m_queueLock);
    if (!lock.owns()) return false;
    // An empty message counts as delivered without being queued.
    if (message.size() <= 0) return true;
    // Every receiver needs room and a spare entry (and the copies of a
    // broadcast inline bytes), or none gets the message.
    int32_t receivers = 0;
    for (auto* n = m_clients.first(); n; n = m_clients.next(n)) {
        if (clientIndex != kParamMessageAllClients && n->key != clientIndex) continue;
        if (!hasRoomLocked(n->key)) return false;
        ++receivers;
    }
    // A broadcast to three clients takes three spare entries and an inline message, since two
    // copies are made. A single receiver gets the message itself, so it need not be inline. An
    // unregistered index gives 0 receivers, and the call returns true.
    if (spareCountLocked() < receivers || (receivers > 1 && !message.isInline())) return false;
    sendLocked(clientIndex, message, true);
    return true;
}

void CParamInterfaceBaseConnectorUni::sendLocked(int32_t clientIndex, CParamMessage& message, bool spare) {
    if (clientIndex == kParamMessageAllClients) {
        // With clients 0, 2 and 5, the first two get copies and 5 the original, which goes last
        // because the copies are taken from it.
        auto* last = m_clients.last();
        if (!last) return;
        for (auto* n = m_clients.first(); n != last; n = m_clients.next(n)) {
            CParamMessage copy;
            copy.copyFrom(message);
            pushLocked(n->key, copy, spare);
        }
        pushLocked(last->key, message, spare);
        return;
    }
    if (!m_clients.find(clientIndex)) return;
    pushLocked(clientIndex, message, spare);
}

int32_t CParamInterfaceBaseConnectorUni::addClient(CParamInterfaceClientConnectorUni* client) {
    CSpinLockGuard lock(m_queueLock);
    ++m_clientCounter;
    m_clients.findOrInsert(m_clientCounter)->value = client;
    keepRoomLocked(m_clientCounter);
    return m_clientCounter;
}

void CParamInterfaceBaseConnectorUni::removeClient(int32_t clientIndex) {
    CSpinLockGuard lock(m_queueLock);
    // Once the index is out of the map, sendLocked drops messages for it, so the queue discarded
    // next is not filled again.
    m_clients.remove(clientIndex);
    dropQueueLocked(clientIndex);
}

// ---------------------------------------------------------------------------
// Client connector

CErrorTrace* CParamInterfaceClientConnectorUni::init() {
    if (CErrorTrace* e = CParamInterfaceClientConnector::init()) return QEL_PASS_OBJ(e, getFullName());
    CObject* start = getRoot();
    if (start) {
        if (CObject* instanceRoot = static_cast<CObject*>(start->getAttrPointer("BaseConnectorRootPtr")))
            start = instanceRoot;
    } else {
        start = this;
    }
    CParamInterfaceBaseConnectorUni* base = nullptr;
    if (CErrorTrace* e = start->findObjectChecked(&base, getAttrString("base-connector")))
        return QEL_PASS_OBJ(e, getFullName());
    m_baseConnector = base;
    m_clientIndex = base->addClient(this);
    return nullptr;
}

void CParamInterfaceClientConnectorUni::removeFromOwner() {
    if (m_baseConnector) m_baseConnector->removeClient(m_clientIndex);
    m_baseConnector = nullptr;
    CObject::removeFromOwner();
}

bool CParamInterfaceClientConnectorUni::sendToBase(const CParamMessage& message) {
    if (!m_baseConnector) return false;
    // A local reader keeps a send made from within a handler from disturbing this one. It points
    // at the message's own bytes, which have to last until processClientData returns.
    CParamMessageReader reader;
    reader.point(message.data(), message.size(), 0);
    CErrorTrace* e = m_baseConnector->processClientData(reader);
    if (!e) return true;
    errorTraceFree(e);
    return false;
}

CErrorTrace* CParamInterfaceClientConnectorUni::pollBaseData() {
    if (!m_baseConnector) return nullptr;
    // The loop tests the base pointer on each turn because a delivered message may lead to
    // removeFromOwner, which clears it.
    CParamMessage message;
    while (m_baseConnector && m_baseConnector->popClientData(m_clientIndex, message)) deliverBaseData(message);
    return nullptr;
}

CErrorTrace* CParamInterfaceClientConnectorUni::attrFps(CAttrValue* value) {
    const double fps = value->getDouble();
    if (m_timer) {
        CErrorTrace* e = m_timer->setAttrDouble("fps", fps, true);
        return QEL_PASS_OBJ(e, getFullName());
    }
    CAttrMap attrs;
    attrs.setDouble("fps", fps);
    CObject* timer = nullptr;
    if (CErrorTrace* e = createChild(&timer, getAttrString("timer-tag"), "timer", false, &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    // Set only after creation succeeded, so after a failure the next fps value tries again.
    m_timer = timer;
    listenObject(timer->getFullName(), "tick", "timer");
    return nullptr;
}

CErrorTrace* CParamInterfaceClientConnectorUni::onTimer() {
    CErrorTrace* e = pollBaseData();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel
