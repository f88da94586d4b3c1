// The window closer ("ui:window-closer", a child of the windows' shared data):
// runs the close of a window as a queue of questions. Every window of the
// queue gets "pre-close-window" ("queue-id", "window-closer") on its root view
// and answers, at once or later, with "confirm-close-window" or
// "deny-close-window" ("queue-id", "window"). Once every window has confirmed,
// the window object being closed gets "perform-close-window"; one denial
// cancels the close. Main thread only; answers from elsewhere come through the
// event bridge.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "UI/CWindowSharedData.h"

namespace qel {

class CWindowCloser : public CWindowCloserBase {
public:
    CWindowCloser() = default;
    ~CWindowCloser() override = default;

    // A new empty queue closing `windowName` (a window object's full name);
    // ids count up from 1.
    int32_t createQueue(const CString& windowName) override;
    // Appends a root view's full name, unanswered; an unknown id gets a new
    // queue without a window to close.
    void addToQueue(int32_t queueId, const CString& rootViewName) override;
    // Asks every window, then closes when all have confirmed. A root view
    // that cannot be found is an error and keeps the queue; one that fails
    // "pre-close-window" drops the queue silently.
    [[nodiscard]] CErrorTrace* runQueue(int32_t queueId) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onConfirmCloseWindow(CAttrMap* attrs);
    // A denial answered before any window still to answer drops the queue.
    [[nodiscard]] virtual CErrorTrace* onDenyCloseWindow(CAttrMap* attrs);

    bool hasQueue(int32_t queueId) const { return m_queues.find(queueId) != nullptr; }
    int32_t getQueueCount() const { return m_queues.count(); }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CWindowCloser, "confirm-close-window", onConfirmCloseWindow);
        QEL_BIND_EVENT_ATTRS(info, CWindowCloser, "deny-close-window", onDenyCloseWindow);
    }

private:
    struct CQueue {
        CStringArray windows;      // root views to ask, in order
        CArray<uint8_t> answered;  // per window
        CArray<uint8_t> allowed;   // per window: the answer was a confirmation
        CString target;            // the window object to close
    };

    CQueue* findQueue(int32_t queueId) const { return m_queues.get(queueId); }
    // Marks the first entry named "window" of the queue "queue-id" as answered.
    void recordAnswer(CAttrMap* attrs, bool allowed);
    // Closes the target when every window has confirmed; drops the queue
    // when every window has answered and one denied; null otherwise.
    [[nodiscard]] CErrorTrace* evaluate(int32_t queueId);

    int32_t m_nextId = 1;
    CIntMap<CQueue> m_queues;
};

}  // namespace qel
