// Event bridges: the objects that carry named events to the thread that owns
// a subtree, and the bridge of the interface (the main-thread role).
#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CObject.h"

namespace qel {

// The delivery end of a bridge: an object hosting one receives its posted
// event sets here, on the bridge's thread.
class CObjectEventBridgeHandler : public CObject {
public:
    // Runs "listener-proc" on the object named "listener" when that object
    // still exists with the object number "listener-id"; otherwise the event
    // is dropped (the listener was destroyed, or its name was reused).
    [[nodiscard]] virtual CErrorTrace* onEvent(CAttrMap* attrs);
};

// The bridge to the interface: every posted event set is kept under an event
// id of its own and run by one main-loop call carrying that id. Deliveries
// hold the main-thread lock. One process-wide spin lock guards the registry
// of bridges, their pending events and the id counter.
class CUIEventBridge : public CObjectEventBridge {
public:
    // `host` receives the events; it owns the bridge.
    explicit CUIEventBridge(CObjectEventBridgeHandler* host);
    // Takes the main-thread lock, so a delivery running on another thread
    // ends first; the pending events are dropped and the loop calls already
    // posted find nothing. Then stops the idle pooled workers.
    ~CUIEventBridge() override;

    // Any thread: copies the set, keeps it under a new id and posts one
    // main-loop call for it. Never fails.
    [[nodiscard]] CErrorTrace* postEvent(const CAttrMap& attrs) override;
    // Main thread: takes the event of `id` out and hands it to the host's
    // onEvent; its error comes back with the bridge's location line. An id
    // that is no longer pending runs nothing. The host may destroy the bridge.
    [[nodiscard]] CErrorTrace* runPostedEvents(int32_t id);
    // Takes the main-thread lock and runs the events pending when the call
    // began, in posting order; errors are printed and freed. The loop calls
    // posted for them then find nothing.
    void runPostedEvents();
    // Drops the pending events unrun.
    void dropPostedEvents();

    // Events posted and not yet run or dropped.
    int32_t queuedCount() const;

    struct CRecord;

private:
    friend struct CBridgeRegistry;

    static void deliver(void* key);

    CObjectEventBridgeHandler* m_host;
    // Guarded by the registry's lock.
    CUIEventBridge* m_prev = nullptr;
    CUIEventBridge* m_next = nullptr;
    CRecord* m_head = nullptr;  // pending events in posting order
    CRecord* m_tail = nullptr;
    int32_t m_count = 0;
    uint32_t m_serial = 0;
    bool m_registered = false;
};

// Class "ui:ui-event-bridge": hosts a CUIEventBridge bound to the main-thread
// role, and so becomes the bridge host of its subtree.
class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    CStdEventBridge();
    // Drops the bridge while this object is still whole.
    ~CStdEventBridge() override;

    // Drops the events still queued for the bridge, then the registrations.
    void detachAll() override;
};

}  // namespace qel
