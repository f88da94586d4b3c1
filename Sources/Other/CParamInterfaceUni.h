// Same-process connectors (class ids "other:param-interface-base-connector-uni"
// and "other:param-interface-client-connector-uni"): a client message runs on
// the base at once, on the sending thread; base messages wait in the client's
// queue until the client connector's timer drains it on the main thread.
#pragma once

#include <cstdint>

#include "Other/CParamInterface.h"

namespace qel {

class CParamInterfaceClientConnectorUni;

class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
    // Broadcast: every client but the last (ascending index) gets a copy, the
    // last the message itself. A single client that is not registered: dropped.
    void sendToClient(int32_t clientIndex, CParamMessage& message) override;
    bool trySendToClient(int32_t clientIndex, CParamMessage& message) override;

    // The next client index: 0, 1, 2, ..., never reused.
    int32_t addClient(CParamInterfaceClientConnectorUni* client);
    // Forgets the client and discards its queued messages.
    void removeClient(int32_t clientIndex);

private:
    // The queue lock is held; with `spare` the entries are spare ones.
    void sendLocked(int32_t clientIndex, CParamMessage& message, bool spare = false);

    int32_t m_clientCounter = -1;
    CIntMap<CParamInterfaceClientConnectorUni*> m_clients;
};

class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
    // Finds the base connector at "base-connector" (from the instance root
    // that the tree root's "BaseConnectorRootPtr" names, else from this tree's
    // root) and registers with it. On failure the connector stays unregistered
    // and its sends and polls do nothing.
    [[nodiscard]] CErrorTrace* init() override;
    // Unregisters from the base connector first.
    void removeFromOwner() override;
    bool sendToBase(const CParamMessage& message) override;
    // Delivers the queued messages, including those queued meanwhile.
    [[nodiscard]] CErrorTrace* pollBaseData() override;

    // Retunes the timer, or creates the child "timer" of class "timer-tag"
    // and listens to its "tick".
    [[nodiscard]] virtual CErrorTrace* attrFps(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onTimer();

    bool isRegistered() const { return m_baseConnector != nullptr; }

    static void registerHandlers(CClassInfo* info) {
        CParamInterfaceClientConnector::registerHandlers(info);
        QEL_BIND_ATTR(info, CParamInterfaceClientConnectorUni, "fps", attrFps);
        QEL_BIND_EVENT(info, CParamInterfaceClientConnectorUni, "timer", onTimer);
    }

private:
    CParamInterfaceBaseConnectorUni* m_baseConnector = nullptr;
    CObject* m_timer = nullptr;
};

}  // namespace qel
