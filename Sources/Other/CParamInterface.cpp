/*
 * Carries parameter messages both ways between a base object and its clients. Messages for the
 * base run at once in processClientData; beside that, the base connector keeps a first-in,
 * first-out queue per client index, filled by pushLocked and emptied by popClientData. The client
 * connector collects messages in one pending queue and runs them as a batch when its event
 * arrives. The spin locks guard only the queues, while the recursive mutexes are held as messages
 * run, so that the receiving object cannot be swapped by another thread meanwhile.
 */
#include "Other/CParamInterface.h"

#include "Core/CMemPool.h"

namespace qel {

// ---------------------------------------------------------------------------
// Base connector

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector() { m_queues.clear(); }

void CParamInterfaceBaseConnector::setBaseObject(CParamMessageEnd* base) {
    std::lock_guard<std::recursive_mutex> lock(m_baseLock);
    m_baseObject = base;
}

// Takes m_baseLock first and the base object's message mutex second; onProcessBaseData nests its
// client lock the same way. The run is given the reader's current position, not 0.
CErrorTrace* CParamInterfaceBaseConnector::processClientData(const CParamMessageReader& reader) {
    std::lock_guard<std::recursive_mutex> baseLock(m_baseLock);
    if (!m_baseObject)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CParamInterfaceBaseConnector_processClientData_NoBase No base object defined.");
    std::lock_guard<std::recursive_mutex> messageLock(m_baseObject->getMessageMutex());
    CErrorTrace* e = runParamMessage(m_baseObject->getMessageReceiver(), m_baseObject->getMessageReader(),
                                     reader.data(), reader.size(), reader.position());
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// Takes no lock itself: the caller must hold m_queueLock, under which popClientData changes the
// same queues and spares. With spare set, the client's queue must already exist and m_spares must
// hold an entry, as neither is created on that path.
void CParamInterfaceBaseConnector::pushLocked(int32_t clientIndex, CParamMessage& message, bool spare) {
    // Empty messages are never queued, so a size of 0 from peekClientDataSize means that nothing
    // is waiting.
    if (message.size() <= 0) return;
    if (spare) {
        CParamMessage* entry = m_spares.at(m_spares.count() - 1);
        // The base-class removeAt takes the pointer out without destroying the message, which then
        // passes to the client's queue.
        static_cast<CPtrArray&>(m_spares).removeAt(m_spares.count() - 1);
        *entry = std::move(message);
        (*m_queues.get(clientIndex))->add(entry);
        return;
    }
    CAutoPtr<CParamMessageQueue>& queue = m_queues.findOrInsert(clientIndex)->value;
    if (!queue) queue.reset(poolNew<CParamMessageQueue>());
    CParamMessage* entry = poolNew<CParamMessage>();
    *entry = std::move(message);
    queue->add(entry);
    keepRoomLocked(clientIndex);
}

// Looks at the queue only, not at m_spares; a client without a queue has no room.
bool CParamInterfaceBaseConnector::hasRoomLocked(int32_t clientIndex) const {
    const CAutoPtr<CParamMessageQueue>* queue = m_queues.get(clientIndex);
    return queue && *queue && (*queue)->count() < (*queue)->capacity();
}

// Creates the client's queue if needed and grows it when fewer than kSpareMessages slots are free.
// The queue is inserted before the spares are counted, so a new client raises the target: two
// queues call for 2 x kSpareMessages spares, shared between them.
void CParamInterfaceBaseConnector::keepRoomLocked(int32_t clientIndex) {
    CAutoPtr<CParamMessageQueue>& queue = m_queues.findOrInsert(clientIndex)->value;
    if (!queue) queue.reset(poolNew<CParamMessageQueue>());
    if (queue->capacity() - queue->count() < kSpareMessages)
        queue->setCapacity(arrayGrowCapacity(queue->capacity(), queue->count() + kSpareMessages));
    while (m_spares.count() < kSpareMessages * m_queues.count()) m_spares.add(poolNew<CParamMessage>());
}

void CParamInterfaceBaseConnector::dropQueueLocked(int32_t clientIndex) { m_queues.remove(clientIndex); }

// Clears the message first, so a false return leaves it empty.
bool CParamInterfaceBaseConnector::popClientData(int32_t clientIndex, CParamMessage& message) {
    message.clear();
    CParamMessage* entry = nullptr;
    {
        CSpinLockGuard lock(m_queueLock);
        CAutoPtr<CParamMessageQueue>* queue = m_queues.get(clientIndex);
        if (!queue || !*queue || (*queue)->count() == 0) return false;
        entry = (*queue)->at(0);
        // Taken out without destroying it; the rest shift down.
        static_cast<CPtrArray&>(**queue).removeAt(0);
        message = std::move(*entry);
        // Empty now: a spare again while spares are missing.
        if (m_spares.count() < kSpareMessages * m_queues.count()) {
            // The entry now belongs to m_spares; the pointer is set to null so that the delete
            // below does not free it. That delete comes after the spin lock is released, which
            // keeps the locked section short.
            m_spares.add(entry);
            entry = nullptr;
        }
    }
    poolDelete(entry);
    return true;
}

int32_t CParamInterfaceBaseConnector::peekClientDataSize(int32_t clientIndex) {
    CSpinLockGuard lock(m_queueLock);
    CAutoPtr<CParamMessageQueue>* queue = m_queues.get(clientIndex);
    if (!queue || !*queue || (*queue)->count() == 0) return 0;
    return (*queue)->at(0)->size();
}

// ---------------------------------------------------------------------------
// Client connector

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() {
    if (m_pending) poolDelete(m_pending);
}

// The first event name is the one that deliverBaseData sends after queueing a message.
CErrorTrace* CParamInterfaceClientConnector::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    listenObject(getFullName(), "process-base-data-proxy", "process-base-data");
    return nullptr;
}

CErrorTrace* CParamInterfaceClientConnector::pollBaseData() { return nullptr; }

int32_t CParamInterfaceClientConnector::attachClient(CParamMessageEnd* client) {
    std::lock_guard<std::recursive_mutex> lock(m_clientLock);
    m_clientObject = client;
    return m_clientIndex;
}

// Waits while another thread runs a batch, since onProcessBaseData holds m_clientLock throughout.
void CParamInterfaceClientConnector::detachClient() {
    std::lock_guard<std::recursive_mutex> lock(m_clientLock);
    m_clientObject = nullptr;
}

void CParamInterfaceClientConnector::deliverBaseData(CParamMessage& message) {
    {
        CSpinLockGuard lock(m_pendingLock);
        if (!m_pending) m_pending = poolNew<CParamMessageQueue>();
        CParamMessage* entry = poolNew<CParamMessage>();
        *entry = std::move(message);
        m_pending->add(entry);
    }
    // Sent after the spin lock is released, because onProcessBaseData takes that lock too. If
    // sending fails, the error is printed and the message stays pending for the next batch.
    errorTracePrintFree(sendEvent("process-base-data-proxy", false));
}

CErrorTrace* CParamInterfaceClientConnector::onProcessBaseData() {
    CParamMessageQueue* batch = nullptr;
    {
        CSpinLockGuard lock(m_pendingLock);
        // Takes the whole queue in one step, so messages delivered during the run start a new one.
        // After three deliveries the first run may take all three, and later runs then find null
        // and return without error.
        batch = m_pending;
        m_pending = nullptr;
    }
    if (!batch) return nullptr;
    CErrorTrace* e = nullptr;
    {
        std::lock_guard<std::recursive_mutex> clientLock(m_clientLock);
        // Without a client the batch is still deleted below, so its messages are lost and the
        // caller gets the error.
        if (!m_clientObject) {
            e = QEL_ERROR_OBJ(getFullName(),
                              "@qelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClient No client object "
                              "defined.");
        } else {
            std::lock_guard<std::recursive_mutex> messageLock(m_clientObject->getMessageMutex());
            // A message that fails is logged; the ones after it still run.
            for (CParamMessage* m : *batch) {
                CErrorTrace* failed = runParamMessage(m_clientObject->getMessageReceiver(),
                                                      m_clientObject->getMessageReader(), m->data(), m->size(), 0);
                if (failed) errorTracePrintFree(QEL_PASS_OBJ(failed, getFullName()));
            }
        }
    }
    poolDelete(batch);
    return e;
}

}  // namespace qel
