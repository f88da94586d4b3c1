/*
 * Keeps a queue of popup requests and opens each one once the window it waits for is gone. open
 * files a request and runs onUpdateTimer, the same pass that the timer's tick triggers later. A
 * pass empties the queue, opens or drops requests through openRequest, merges the rest with those
 * that arrived meanwhile, and lets updateTimer match the timer to the result. Events run during a
 * pass can call open again or destroy views, so objects are looked up by name after them.
 */
#include "UI/CWindowOpener.h"

#include "Core/CApplication.h"
#include "UI/CView.h"

namespace qel {

namespace {

// What the description gives the opener.
constexpr double kDefaultWaitTimeout = 5.0;
constexpr double kDefaultUpdateInterval = 0.2;
const char* const kDefaultTimerTag = "ui:interval-timer";

}  // namespace

void CWindowOpener::moveRequests(COwnedPtrArray<CRequest>& from, COwnedPtrArray<CRequest>& to) {
    for (CRequest* r : from) to.add(r);
    from.setCount(0);
}

double CWindowOpener::getClock() const { return appSecondsSinceLoad(); }

double CWindowOpener::getAttrDoubleOr(const char* name, double def) const {
    // An attribute set to 0 counts as given; only a missing one yields the default.
    return hasAttr(name) ? getAttrDouble(name) : def;
}

int32_t CWindowOpener::findRequest(const COwnedPtrArray<CRequest>& list, const CString& target,
                                   const CString& tag) const {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i]->target == target && list[i]->tag == tag) return i;
    return -1;
}

CErrorTrace* CWindowOpener::open(const CString& target, const CString& tag, const CString& childName,
                                 const CAttrMap* attrs, const CString& waitFor, bool showError) {
    const int32_t at = findRequest(m_requests, target, tag);
    // Target and tag identify a request. A repeated one is overwritten in place, so the queue does
    // not gain a second entry for the pair.
    CRequest* r = at >= 0 ? m_requests[at] : m_requests[m_requests.add(poolNew<CRequest>())];
    r->target = target;
    r->tag = tag;
    r->childName = childName;
    if (attrs)
        r->attrs.assign(*attrs);
    else
        r->attrs.clear();
    r->showError = showError;
    r->waitFor = waitFor;
    // A repeated request starts its waiting time afresh.
    r->requestTime = getClock();
    r->waitTimeout = getAttrDoubleOr("wait-timeout", kDefaultWaitTimeout);
    // The pass covers the whole queue, so the error returned may stem from another request than
    // the one just filed.
    CErrorTrace* e = onUpdateTimer();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowOpener::onUpdateTimer() {
    // The queue is taken out for the pass: an opening may queue new requests.
    COwnedPtrArray<CRequest> pending;
    moveRequests(m_requests, pending);
    COwnedPtrArray<CRequest> waiting;
    CErrorTrace* error = nullptr;
    const double now = getClock();
    int32_t i = 0;
    // The increment still runs after a failure, so i then points past the failed request. That one
    // stays in pending and is freed with it.
    for (; i < pending.count() && !error; ++i) {
        CRequest* r = pending[i];
        if (!r->waitFor.isEmpty() && findObject(r->waitFor)) {
            // The limit counts only while the older window exists. With a timeout of 5, a request
            // made at 10.0 still waits at 15.0 and is dropped at 15.2, but if the window is gone
            // by 15.2 the popup opens.
            if (now - r->requestTime > r->waitTimeout) continue;  // dropped
            waiting.add(r);
            // The slot is cleared because waiting owns the request now; pending would free it a
            // second time.
            pending.data()[i] = nullptr;
            continue;
        }
        error = openRequest(*r);
    }
    for (; i < pending.count(); ++i) {
        waiting.add(pending[i]);
        pending.data()[i] = nullptr;
    }
    // Requests queued during the pass are newer than those that wait on.
    for (int32_t k = 0; k < m_requests.count(); ++k) {
        CRequest* r = m_requests[k];
        const int32_t at = findRequest(waiting, r->target, r->tag);
        if (at >= 0) {
            // The slot is overwritten as a raw pointer, so the older request has to be freed by
            // hand.
            poolDelete(waiting[at]);
            waiting.data()[at] = r;
        } else {
            waiting.add(r);
        }
        m_requests.data()[k] = nullptr;
    }
    m_requests.setCount(0);
    moveRequests(waiting, m_requests);
    // A nested pass saw only its own requests and may have made or destroyed the timer, so it is
    // settled here, with the full queue back in place.
    CErrorTrace* e = updateTimer();
    if (error) {
        errorTracePrintFree(e);
        return QEL_PASS_OBJ(error, getFullName());
    }
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowOpener::openRequest(const CRequest& request) {
    CObject* owner = findObject(request.target);
    if (!dynamic_cast<CView*>(owner)) return nullptr;
    CObject* popup = nullptr;
    CErrorTrace* e = owner->createChild(&popup, request.tag, request.childName, false, &request.attrs);
    // The creation may have changed the tree: the target is looked up again.
    CView* target = dynamic_cast<CView*>(findObject(request.target));
    if (e) {
        // If the target vanished during the creation, there is no view to show the error and it
        // goes to the caller instead.
        if (request.showError && target) {
            target->reportError(e, CString(), true);
            return nullptr;
        }
        return QEL_PASS_OBJ(e, getFullName());
    }
    if (!target || !popup) return nullptr;
    // Read before any event runs, since a handler may destroy the popup.
    const CString popupName = popup->getFullName();
    const CString popupWindow = popup->getAttrString("window");
    bool isLocal = popup->getAttrBool("is-local-popup");
    if (popup->getAttrBool("is-popup-window")) {
        isLocal = true;
        if (CObject* window = target->getWindow()) {
            CAttrMap changed;
            changed.setString("opener", request.target);
            changed.setString("popup", popupName);
            if (CErrorTrace* e2 = window->runEvent("popup-changed", &changed)) return QEL_PASS_OBJ(e2, getFullName());
        }
        target = dynamic_cast<CView*>(findObject(request.target));
        if (!target) return nullptr;
    }
    CAttrMap created;
    created.setInt("is-local-popup", isLocal ? 1 : 0);
    created.setString("window", popupWindow);
    created.setString("window-tag", request.tag);
    e = target->runEvent("popup-created", &created);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowOpener::updateTimer() {
    CObject* timer = getTimer();
    if (m_requests.count() > 0 && !timer) {
        CString tag = getAttrString("interval-timer-tag");
        if (tag.isEmpty()) tag = kDefaultTimerTag;
        CAttrMap attrs;
        attrs.setDouble("interval", getAttrDoubleOr("update-interval", kDefaultUpdateInterval));
        if (CErrorTrace* e = createChild(&timer, tag, kTimerName, false, &attrs)) return QEL_PASS_OBJ(e, getFullName());
        // The tick comes back as this object's "update-timer" event, which registerHandlers binds
        // to onUpdateTimer.
        listenObject(timer->getFullName(), "tick", "update-timer");
    } else if (m_requests.count() == 0 && timer) {
        unlistenObject(timer->getFullName(), "tick");
        timer->destroy();
    }
    return nullptr;
}

}  // namespace qel
