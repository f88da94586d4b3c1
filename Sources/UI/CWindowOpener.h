// The window opener ("ui:window-opener", a child of the windows' shared data):
// opens popup windows for views. A request names the view that will own the
// popup, the popup's tag and, optionally, an older window that has to be gone
// first. Without one the popup opens at once; otherwise the request waits, for
// at most "wait-timeout" seconds, and is polled by an interval timer (the child
// "update-timer", made from "interval-timer-tag" with "update-interval") that
// exists only while requests wait. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CWindowSharedData.h"

namespace qel {

class CWindowOpener : public CWindowOpenerBase {
public:
    CWindowOpener() = default;
    ~CWindowOpener() override = default;

    // Queues the request, replacing a waiting one with the same target and
    // tag, then runs one pass at once.
    [[nodiscard]] CErrorTrace* open(const CString& target, const CString& tag, const CString& childName,
                                    const CAttrMap* attrs, const CString& waitFor, bool showError) override;

    // One pass over the queue: requests whose older window is gone open,
    // those that waited too long are dropped, the others wait on. The timer
    // follows the queue. A failed opening ends the pass with its error; the
    // request is consumed, the requests not yet looked at wait on.
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();

    // Seconds on the monotonic clock.
    virtual double getClock() const;

    int32_t getRequestCount() const { return m_requests.count(); }
    // The polling timer, or null.
    CObject* getTimer() const { return findChild(kTimerName); }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT(info, CWindowOpener, "update-timer", onUpdateTimer);
    }

private:
    static constexpr const char* kTimerName = "update-timer";

    struct CRequest {
        CString target;  // full name of the view that owns the popup
        CString tag;
        CString childName;
        CAttrMap attrs;
        bool showError = false;
        CString waitFor;  // empty: nothing to wait for
        double requestTime = 0.0;
        double waitTimeout = 0.0;
    };

    // Creates the popup's root view under the target and tells the opener
    // window and the target. A target that is not a view drops the request.
    [[nodiscard]] CErrorTrace* openRequest(const CRequest& request);
    // Creates the timer while requests wait and destroys it when none do.
    [[nodiscard]] CErrorTrace* updateTimer();
    double getAttrDoubleOr(const char* name, double def) const;
    // A request with that target and tag, or -1.
    int32_t findRequest(const COwnedPtrArray<CRequest>& list, const CString& target, const CString& tag) const;

    // Appends the requests of `from` to `to`, which owns them from then on.
    static void moveRequests(COwnedPtrArray<CRequest>& from, COwnedPtrArray<CRequest>& to);

    COwnedPtrArray<CRequest> m_requests;
};

}  // namespace qel
