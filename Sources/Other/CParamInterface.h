// The transport between the audio side of an instance and its editors: the
// base connector (audio side) keeps one queue of messages per client and runs
// client messages on the base; the client connector sends to the base and
// runs the messages delivered to it on the client.
#pragma once

#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Other/CParamMessage.h"

namespace qel {

// What both message ends share: the object whose event handlers the messages
// run, the mutex under which one message runs and the reader its handlers
// read their fields from.
class CParamMessageEnd {
public:
    virtual ~CParamMessageEnd() = default;
    virtual CObject* getMessageReceiver() = 0;
    std::recursive_mutex& getMessageMutex() { return m_messageMutex; }
    CParamMessageReader& getMessageReader() { return m_messageReader; }

protected:
    std::recursive_mutex m_messageMutex;
    CParamMessageReader m_messageReader;
};

using CParamMessageQueue = CPtrList<CParamMessage, true>;

class CParamInterfaceBaseConnector : public CObject {
public:
    // Messages that trySendToClient queues for a client between two pops at
    // least: the room and the entries are made ahead on the main side.
    static constexpr int32_t kSpareMessages = 32;

    ~CParamInterfaceBaseConnector() override;

    // Queues the message for one client, or for every client with
    // kParamMessageAllClients. The message is moved (left empty) or, when no
    // client took it, untouched.
    virtual void sendToClient(int32_t clientIndex, CParamMessage& message) = 0;
    // The same without waiting and without allocating (the audio thread):
    // false, nothing queued, while another thread holds the queues or a
    // receiver's queue has no room or no spare entry is left.
    virtual bool trySendToClient(int32_t clientIndex, CParamMessage& message) = 0;
    // Runs one client message on the base object, under the base lock and
    // then the base's message mutex. The reader is not moved.
    [[nodiscard]] virtual CErrorTrace* processClientData(const CParamMessageReader& reader);

    // Under the base lock; null detaches.
    void setBaseObject(CParamMessageEnd* base);
    // Moves the client's oldest message into `message` (emptied first).
    bool popClientData(int32_t clientIndex, CParamMessage& message);
    // Byte count of the client's oldest message, 0 when there is none.
    int32_t peekClientDataSize(int32_t clientIndex);
    // The lock of the client queues (tests hold it to stand for a thread
    // that the system interrupted inside).
    CSpinLock& queueLock() { return m_queueLock; }

protected:
    // The queue lock is held. A message of 0 bytes is not queued. With
    // `spare` the entry is a spare one and nothing is allocated (hasRoomLocked
    // said so).
    void pushLocked(int32_t clientIndex, CParamMessage& message, bool spare = false);
    // The queue lock is held: whether the client's queue takes one more
    // message without growing.
    bool hasRoomLocked(int32_t clientIndex) const;
    // The queue lock is held: spare entries that a push without allocation takes.
    int32_t spareCountLocked() const { return m_spares.count(); }
    // The queue lock is held, main side: the client's queue made, with room
    // for kSpareMessages more, and kSpareMessages spare entries per queue.
    void keepRoomLocked(int32_t clientIndex);
    // The queue lock is held. Frees the client's queue and its messages.
    void dropQueueLocked(int32_t clientIndex);

    CSpinLock m_queueLock;
    CIntMap<CAutoPtr<CParamMessageQueue>> m_queues;
    // Empty entries for the pushes without allocation; pops give theirs back.
    CParamMessageQueue m_spares;
    std::recursive_mutex m_baseLock;
    CParamMessageEnd* m_baseObject = nullptr;
};

class CParamInterfaceClientConnector : public CObject {
public:
    ~CParamInterfaceClientConnector() override;

    // Also listens to its own "process-base-data-proxy" with "process-base-data".
    [[nodiscard]] CErrorTrace* init() override;

    // True when the base ran the message without error; the message stays
    // with the caller.
    virtual bool sendToBase(const CParamMessage& message) = 0;
    // Nothing to poll here.
    [[nodiscard]] virtual CErrorTrace* pollBaseData();
    // Runs the pending batch on the client, in arrival order; a message that
    // fails is logged and the rest still run. Fails only without a client.
    [[nodiscard]] virtual CErrorTrace* onProcessBaseData();

    // Under the client lock; returns the connector's client index.
    int32_t attachClient(CParamMessageEnd* client);
    void detachClient();
    // Adds the message (moved) to the pending batch and sends
    // "process-base-data-proxy"; an error of the run is logged.
    void deliverBaseData(CParamMessage& message);

    int32_t getClientIndex() const { return m_clientIndex; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CParamInterfaceClientConnector, "process-base-data", onProcessBaseData);
    }

protected:
    int32_t m_clientIndex = 0;
    std::recursive_mutex m_clientLock;
    CParamMessageEnd* m_clientObject = nullptr;
    CSpinLock m_pendingLock;
    CParamMessageQueue* m_pending = nullptr;
};

}  // namespace qel
