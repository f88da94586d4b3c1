// Event bridges: the objects that carry named events to the thread that owns
// a subtree, and the bridge of the interface (the main-thread role).
#pragma once

#include <atomic>

#include "Core/CAttrMap.h"
#include "Core/CErrorTrace.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"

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

// The bridge to the interface: event sets posted from any thread are queued
// and run, in order, by the process's main loop. Deliveries hold the
// main-thread lock.
class CUIEventBridge : public CObjectEventBridge {
public:
    // `host` receives the events; it owns the bridge.
    explicit CUIEventBridge(CObjectEventBridgeHandler* host);
    // Takes the main-thread lock, so a delivery running on another thread
    // ends first; events still queued are dropped and a wake-up already
    // posted to the loop finds nothing to do.
    ~CUIEventBridge() override;

    // Any thread: queues a copy of the set and wakes the main loop.
    [[nodiscard]] CErrorTrace* postEvent(const CAttrMap& attrs) override;
    // Takes the main-thread lock and hands the sets queued so far to the
    // host's onEvent, in order; an error is printed and freed.
    void runPostedEvents();

    // Sets queued and not yet run.
    int32_t queuedCount() const;

private:
    struct CQueue;
    CQueue* m_queue;  // shared with the wake-ups posted to the loop
};

// Class "ui:ui-event-bridge": hosts a CUIEventBridge bound to the main-thread
// role, and so becomes the bridge host of its subtree.
class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    CStdEventBridge();
    // Drops the bridge while this object is still whole.
    ~CStdEventBridge() override;
};

}  // namespace qel
