/*
 * Puts the closing of a window to a vote among other windows. runQueue asks them in order, while
 * the two answer handlers store a vote through recordAnswer and let evaluate decide. An answer can
 * arrive while runQueue is still asking, so a queue may vanish in the middle of its loop and is
 * looked up by id again on each turn.
 */
#include "UI/CWindowCloser.h"

#include "UI/CView.h"

namespace qel {

int32_t CWindowCloser::createQueue(const CString& windowName) {
    const int32_t id = m_nextId++;
    CQueue* q = &m_queues.findOrInsert(id)->value;
    q->target = windowName;
    return id;
}

void CWindowCloser::addToQueue(int32_t queueId, const CString& rootViewName) {
    CQueue* q = &m_queues.findOrInsert(queueId)->value;
    // The three arrays share one index and must grow together: recordAnswer and evaluate use a
    // window's position for its flags.
    q->windows.add(rootViewName);
    q->answered.add(0);
    q->allowed.add(0);
}

CErrorTrace* CWindowCloser::runQueue(int32_t queueId) {
    const CString self = getFullName();
    for (int32_t i = 0;; ++i) {
        // The answers may change or drop the queue while a window is asked.
        CQueue* q = findQueue(queueId);
        if (!q) return nullptr;
        if (i >= q->windows.count()) break;
        const CString name = q->windows[i];
        CView* view = nullptr;
        if (CErrorTrace* e = findObjectChecked(&view, name)) return QEL_PASS_OBJ(e, self);
        CAttrMap attrs;
        attrs.setInt("queue-id", queueId);
        attrs.setString("window-closer", self);
        if (CErrorTrace* e = view->runEvent("pre-close-window", &attrs)) {
            // A window that cannot take part cancels the close.
            errorTraceFree(e);
            m_queues.remove(queueId);
            return nullptr;
        }
    }
    // An empty queue has no missing answer, so this closes its target at once.
    CErrorTrace* e = evaluate(queueId);
    return QEL_PASS_OBJ(e, self);
}

void CWindowCloser::recordAnswer(CAttrMap* attrs, bool allowed) {
    if (!attrs) return;
    CQueue* q = findQueue(attrs->getInt("queue-id"));
    if (!q) return;
    const CString window = attrs->getString("window");
    for (int32_t i = 0; i < q->windows.count(); ++i) {
        if (!(q->windows[i] == window)) continue;
        q->answered[i] = 1;
        q->allowed[i] = allowed ? 1 : 0;
        return;
    }
}

CErrorTrace* CWindowCloser::evaluate(int32_t queueId) {
    CQueue* q = findQueue(queueId);
    if (!q) return nullptr;
    bool denied = false;
    for (int32_t i = 0; i < q->windows.count(); ++i) {
        if (!q->answered[i]) return nullptr;
        if (!q->allowed[i]) denied = true;
    }
    // Every window has answered and one denied: the close is off.
    if (denied) {
        m_queues.remove(queueId);
        return nullptr;
    }
    CObject* target = nullptr;
    if (CErrorTrace* e = findObjectChecked(&target, q->target)) return QEL_PASS_OBJ(e, getFullName());
    const CString self = getFullName();
    // Removed before the event, so that an answer arriving during the close finds no queue and
    // cannot start a second one. q is invalid from here on.
    m_queues.remove(queueId);
    CErrorTrace* e = target->runEvent("perform-close-window");
    return QEL_PASS_OBJ(e, self);
}

CErrorTrace* CWindowCloser::onConfirmCloseWindow(CAttrMap* attrs) {
    recordAnswer(attrs, true);
    CErrorTrace* e = evaluate(attrs ? attrs->getInt("queue-id") : 0);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowCloser::onDenyCloseWindow(CAttrMap* attrs) {
    recordAnswer(attrs, false);
    const int32_t queueId = attrs ? attrs->getInt("queue-id") : 0;
    if (CQueue* q = findQueue(queueId)) {
        // With windows A, B and C, if A has confirmed and B denies, the loop reaches B and drops
        // the queue without C. If A is still silent, the loop stops at A and the queue stays.
        for (int32_t i = 0; i < q->windows.count() && q->answered[i]; ++i) {
            if (q->allowed[i]) continue;
            m_queues.remove(queueId);
            return nullptr;
        }
    }
    CErrorTrace* e = evaluate(queueId);
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel
