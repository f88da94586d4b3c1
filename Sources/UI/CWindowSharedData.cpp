/*
 * Keeps the state that the windows of one tree share and runs the events that follow when it
 * changes. Windows and views are stored as full names and resolved again through the find helpers,
 * so an object that is gone reads as null instead of leaving a stale pointer. Adding or removing a
 * window leads into updateBlocking, which marks the root views behind a modal window and then
 * clears hint and hover. Hover, hint and focus changes store the new state first and send events
 * afterwards, so handlers already see the result. The layer-entry pool has its own spin lock; the
 * other state here is used without one.
 */
#include "UI/CWindowSharedData.h"

#include <chrono>
#include <new>
#include <thread>

#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Other/CImageLayer.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"
#include "platform/MainLoop.h"
#include "platform/Window.h"

namespace qel {

namespace {

void setNativeCursorVisible(bool visible) { platform::windowSystem()->setCursorVisible(visible); }

// Null becomes the empty name, which the find helpers below read as "no object".
CString nameOf(const CObject* o) { return o ? o->getFullName() : CString(); }

}  // namespace

CWindowSharedData::CWindowSharedData() = default;

CWindowSharedData::~CWindowSharedData() {
    // Each chunk is a single memAlloc block, and m_freeEntries only points into these blocks, so
    // its entries are not freed one by one.
    for (int32_t i = m_entryChunks.count() - 1; i >= 0; --i) memFree(m_entryChunks[i]);
}

CErrorTrace* CWindowSharedData::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_windowCloser.init(this, CString(".window-closer"), CString(), nullptr, CString());
    m_windowCloser.setReportMissing(true);
    m_windowOpener.init(this, CString(".window-opener"), CString(), nullptr, CString());
    m_windowOpener.setReportMissing(true);
    // Without this first reading getTime would return 0.0 until someone calls updateClock.
    updateClock();
    return nullptr;
}

void CWindowSharedData::updateClock() { m_clock = appSecondsSinceLoad(); }

// Calls may nest: hide, hide, show, show takes the count through 1, 2, 1, 0, and the native
// pointer is switched at the first and the last call. isCursorHidden remembers the native state so
// that the calls in between do not repeat the switch.
void CWindowSharedData::showCursor(bool show) {
    CInputState& s = m_inputState;
    if (show) {
        if (s.cursorHideCount <= 0) logWithName("ERROR: Number of cursor hide/show calls mismatch");
        // The count drops even after the logged mismatch: from 0 it goes to -1, and the next hide
        // brings it back to 0 without hiding the pointer.
        --s.cursorHideCount;
    } else {
        ++s.cursorHideCount;
    }
    if (s.cursorHideCount == 0 && s.isCursorHidden) {
        setNativeCursorVisible(true);
        s.isCursorHidden = false;
    } else if (s.cursorHideCount > 0 && !s.isCursorHidden) {
        setNativeCursorVisible(false);
        s.isCursorHidden = true;
    }
}

void CWindowSharedData::showCursorForced() {
    CInputState& s = m_inputState;
    // A negative count is left as it is, since no hide is outstanding then.
    if (s.cursorHideCount <= 0) return;
    logWithName("Cursor is hidden in showCursorForced()");
    setNativeCursorVisible(true);
    s.cursorHideCount = 0;
    s.isCursorHidden = false;
}

// ---- windows

CWindowRendererBase* CWindowSharedData::findWindow(const CString& fullName) const {
    if (fullName.isEmpty()) return nullptr;
    // The cast also yields null when the name now belongs to an object of another kind.
    return dynamic_cast<CWindowRendererBase*>(findObject(fullName));
}

CView* CWindowSharedData::findFullView(const CString& fullName) const {
    if (fullName.isEmpty()) return nullptr;
    return dynamic_cast<CView*>(findObject(fullName));
}

// After the call `out` and windowRendererNames have the same length and order, so an index into
// one is valid for the other.
void CWindowSharedData::collectWindows(CPtrArray& out) {
    out.setCount(0);
    for (int32_t i = 0; i < windowRendererNames.count();) {
        CWindowRendererBase* w = nullptr;
        if (CErrorTrace* e = findObjectChecked(&w, windowRendererNames[i])) {
            // A window destroyed without leaving the list: forget it, so that
            // it does not stop every later recomputation.
            logWithName("Window list: dropped a window that is gone");
            errorTracePrintFree(e);
            // The next name moves into slot i, so i must not advance here; otherwise that window
            // would be skipped.
            windowRendererNames.removeAt(i);
            continue;
        }
        out.add(w);
        ++i;
    }
}

CErrorTrace* CWindowSharedData::addWindow(CWindowRendererBase* window) {
    if (!window) return QEL_ERROR_OBJ(getFullName(), "No window to register.");
    windowRendererNames.add(window->getFullName());
    CErrorTrace* e = updateBlocking();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::removeWindow(CWindowRendererBase* window) {
    // A null window gives an empty name; the blocking is still recomputed then.
    const CString name = nameOf(window);
    const int32_t i = windowRendererNames.indexOf(name);
    if (i >= 0) windowRendererNames.removeAt(i);
    if (CErrorTrace* e = updateBlocking()) return QEL_PASS_OBJ(e, getFullName());
    // The main window is looked up by name, so this matches only while the window can still be
    // found under its full name. It is reached only when updateBlocking succeeded.
    if (window && getMainWindow() == window) m_mainWindow.clear();
    return nullptr;
}

void CWindowSharedData::setMainWindow(CWindowRendererBase* window) { m_mainWindow = nameOf(window); }

CWindowRendererBase* CWindowSharedData::getMainWindow() const { return findWindow(m_mainWindow); }

void CWindowSharedData::setPopup(CObject* opener, CWindowRendererBase* popup) {
    m_popupOpener = nameOf(opener);
    m_popupWindow = nameOf(popup);
}

CWindowRendererBase* CWindowSharedData::getPopupWindow() const { return findWindow(m_popupWindow); }

CObject* CWindowSharedData::getPopupOpener() const {
    return m_popupOpener.isEmpty() ? nullptr : findObject(m_popupOpener);
}

CView* CWindowSharedData::getPopupRootView() const {
    CWindowRendererBase* popup = getPopupWindow();
    return popup ? popup->getRootView() : nullptr;
}

CErrorTrace* CWindowSharedData::openPopup(const CString& target, const CString& tag, const CString& childName,
                                          const CAttrMap* attrs, const CString& waitFor, bool showError) {
    CWindowOpenerBase* opener = m_windowOpener.getChecked();
    if (!opener) return QEL_ERROR_OBJ(getFullName(), "No window opener.");
    CErrorTrace* e = opener->open(target, tag, childName, attrs, waitFor, showError);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::updateBlocking() {
    CPtrArray windows;
    collectWindows(windows);
    int32_t modal = -1;
    for (int32_t i = 0; i < windows.count(); ++i) {
        CView* root = static_cast<CWindowRendererBase*>(windows[i])->getRootView();
        // Later windows overwrite earlier ones, so the modal window registered last wins. With A,
        // B (modal) and C (modal), modal ends as 2, and A and B are blocked unless their roots lie
        // inside C's root.
        if (root && root->getAttrBool("is-modal-window")) modal = i;
    }
    CString modalRoot;
    if (modal >= 0) modalRoot = nameOf(static_cast<CWindowRendererBase*>(windows[modal])->getRootView());
    for (int32_t i = 0; i < windows.count(); ++i) {
        CView* root = static_cast<CWindowRendererBase*>(windows[i])->getRootView();
        // A window without a root view has nowhere to keep the flag and is passed over.
        if (!root) continue;
        // Without a modal window modalRoot is empty, but the first test already fails, so each
        // root is set to "false" and earlier blocking is lifted.
        const bool blocked = modal >= 0 && i != modal && !root->isDescendantOf(modalRoot);
        CErrorTrace* e = root->setAttribute(CString("is-blocked"), CString(blocked ? "true" : "false"), true);
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    // With both arguments null, changeHintView falls back to the window that showed the last hint
    // and empties its text there.
    if (CErrorTrace* e = changeHintView(nullptr, nullptr)) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = updateMouseTopView(nullptr);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::updateWindowScales(int32_t mode) {
    // The loop runs over a copy, so a handler that opens or closes a window cannot shift the
    // positions still to be visited.
    const CStringArray names = windowRendererNames;
    for (int32_t i = 0; i < names.count(); ++i) {
        CWindowRendererBase* window = nullptr;
        // Unlike collectWindows, a name that no longer resolves ends the run with an error here
        // and stays in the list.
        if (CErrorTrace* e = findObjectChecked(&window, names[i])) return QEL_PASS_OBJ(e, getFullName());
        if (window->isCloseDone()) continue;
        CAttrMap attrs;
        attrs.setInt(CString("mode"), mode);
        if (CErrorTrace* e = window->runEvent(CString("update-window-scale"), &attrs))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CWindowCloserBase* CWindowSharedData::findWindowCloser() const {
    // Looked up directly rather than through m_windowCloser, which is set to report a missing
    // target.
    return dynamic_cast<CWindowCloserBase*>(findObject(CString(".window-closer")));
}

CErrorTrace* CWindowSharedData::closeWindow(CWindowRendererBase* window) {
    if (!window) return QEL_ERROR_OBJ(getFullName(), "No window to close.");
    CWindowCloserBase* closer = m_windowCloser.getChecked();
    if (!closer) return QEL_ERROR_OBJ(getFullName(), "No window closer.");
    // Without a root view this name is empty, so the loops below add nothing and an empty queue is
    // run.
    const CString root = nameOf(window->getRootView());
    CPtrArray windows;
    collectWindows(windows);
    const int32_t queue = closer->createQueue(window->getFullName());
    // The modal windows of the tree close first, then the others, newest first.
    for (const bool modalPass : {true, false}) {
        // Walking backwards gives newest first. For main, dialog (modal) and panel, with the last
        // two inside main's tree, the queue becomes dialog, panel, main: the window itself passes
        // the "same" test and, being oldest, comes last unless it is modal.
        for (int32_t i = windows.count() - 1; i >= 0; --i) {
            CView* r = static_cast<CWindowRendererBase*>(windows[i])->getRootView();
            if (!r || root.isEmpty() || !r->isSameOrDescendantOf(root)) continue;
            if (r->getAttrBool("is-modal-window") == modalPass) closer->addToQueue(queue, r->getFullName());
        }
    }
    CErrorTrace* e = closer->runQueue(queue);
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- the view under the pointer

CView* CWindowSharedData::findMouseView(CObject* window, bool hintMode, bool skipClickThrough) {
    const double x = m_inputState.x;
    const double y = m_inputState.y;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
    CWindowRendererBase* target = getPopupWindow();
    if (target) {
        target->getScreenFrame(&left, &top, &width, &height);
        // Left and top edges belong to the popup, right and bottom edges do not. Outside the popup
        // the search falls back to the window passed in.
        if (!(x >= left && x < left + width && y >= top && y < top + height)) target = nullptr;
    }
    if (!target) {
        target = dynamic_cast<CWindowRendererBase*>(window);
        if (!target || target->getAttrBool("is-blocked")) return nullptr;
        target->getScreenFrame(&left, &top, &width, &height);
    }
    CView* root = target->getRootView();
    if (!root || !root->area || !root->sectorMap) return nullptr;
    const CViewArea* area = root->area;
    // A scale of zero or less is replaced by 1 because the border values are divided by it.
    const double s = area->pixelScale() > 0.0 ? area->pixelScale() : 1.0;
    // The area's values are pixels while the pointer and the frame are in points. At scale 2 an
    // inner left of 4 is 2 points: with the window at 100, x must be above 102, and x = 110 is
    // tested in the sector map at pixel 20.
    const double l = area->value(kAreaInnerLeft) / s;
    const double t = area->value(kAreaInnerTop) / s;
    const double r = area->value(kAreaInnerRight) / s;
    const double b = area->value(kAreaInnerBottom) / s;
    if (!(x > left + l && y > top + t && x < left + width - r && y < top + height - b)) return nullptr;
    return dynamic_cast<CView*>(root->sectorMap->hitTest((x - left) * s, (y - top) * s, hintMode, skipClickThrough));
}

CViewBasePlacement* CWindowSharedData::findView(const CString& fullName) const {
    if (fullName.isEmpty()) return nullptr;
    return CViewBasePlacement::asView(findObject(fullName));
}

CViewBasePlacement* CWindowSharedData::getMouseTopView() const {
    return m_hoverViews.count() > 0 ? findView(m_hoverViews[0]) : nullptr;
}

CErrorTrace* CWindowSharedData::updateMouseTopView(CViewBasePlacement* view) {
    if (m_isUpdatingTopView) {
        // Asked from inside the events of a running update: the last request wins.
        m_isTopViewPending = true;
        // The name is kept rather than the pointer, since the events still to run may remove the
        // view. An empty name later resolves to null and clears the hover.
        m_pendingTopView = view ? view->getFullName() : CString();
        return nullptr;
    }
    if (!view && m_hoverViews.count() == 0) return nullptr;
    // The same top view sends nothing, and the stored chain is not rebuilt.
    if (view && m_hoverViews.count() > 0 && findView(m_hoverViews[0]) == view) return nullptr;

    m_isUpdatingTopView = true;
    CErrorTrace* e = runHoverEvents(view);
    // Cleared before the error is looked at; left set, it would turn later calls into pending
    // requests that nobody runs.
    m_isUpdatingTopView = false;
    if (e) {
        // A failed update also discards the request made during it.
        m_isTopViewPending = false;
        m_pendingTopView.clear();
        return QEL_PASS_OBJ(e, getFullName());
    }
    if (!m_isTopViewPending) return nullptr;
    // Flag and name are reset before the repeated call, so that a request made by its events is
    // recorded afresh and not wiped afterwards.
    m_isTopViewPending = false;
    CViewBasePlacement* pending = findView(m_pendingTopView);
    m_pendingTopView.clear();
    e = updateMouseTopView(pending);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::runHoverEvents(CViewBasePlacement* view) {
    // Saved now because m_hoverViews is replaced before "mouse-exit-top" is sent.
    const CString oldTop = m_hoverViews.count() > 0 ? m_hoverViews[0] : CString();
    const bool topChanged = getMouseTopView() != view;

    // The new chain, from the top view up through its parent views.
    CStringArray chain, entered;
    for (CViewBasePlacement* v = view; v; v = v->parentView) {
        const CString name = v->getFullName();
        // A disabled view still takes its place in the chain; it is only left out of `entered`.
        chain.add(name);
        const int32_t i = m_hoverViews.indexOf(name);
        if (i >= 0)
            m_hoverViews.removeAt(i);
        else if (!v->isDisabledInChain())
            entered.add(name);
    }
    // Names shared with the new chain were taken out above, so what remains has been left. Going
    // from b to c, both inside p, turns [b, p] into left = [b], entered = [c] and chain = [c, p].
    CStringArray left = m_hoverViews;
    // Stored before any event runs, so a handler that asks getMouseTopView gets the new top.
    m_hoverViews = chain;

    // Views are looked up again before each event: an event may remove views.
    const auto send = [this](const CString& name, const char* event) -> CErrorTrace* {
        CViewBasePlacement* v = findView(name);
        if (!v) return nullptr;
        CErrorTrace* e = v->runEvent(event);
        return QEL_PASS(e);
    };
    for (int32_t i = 0; i < left.count(); ++i)
        if (CErrorTrace* e = send(left[i], "mouse-exit")) return e;
    for (int32_t i = 0; i < entered.count(); ++i)
        if (CErrorTrace* e = send(entered[i], "mouse-enter")) return e;
    // Starts at 1 because index 0 is the new top view, which gets "mouse-enter-top" instead.
    for (int32_t i = 1; i < chain.count(); ++i)
        if (CErrorTrace* e = send(chain[i], "mouse-top-exit")) return e;
    if (topChanged) {
        // Comes after "mouse-exit", so an old top that left the chain gets both. With no old top
        // the name is empty and `send` does nothing.
        if (CErrorTrace* e = send(oldTop, "mouse-exit-top")) return e;
        if (chain.count() > 0)
            if (CErrorTrace* e = send(chain[0], "mouse-enter-top")) return e;
    }
    return nullptr;
}

// ---- hints

CView* CWindowSharedData::getHintView() const { return findFullView(m_hintView); }

CErrorTrace* CWindowSharedData::changeHintView(CView* view, CWindowRendererBase* window) {
    if (getHintView() == view) return nullptr;
    m_hintView = nameOf(view);
    if (!window && view) window = dynamic_cast<CWindowRendererBase*>(view->getWindow());
    // The order of choice is the given window, the view's own window, then the last hint window.
    // The last one is what lets a null view clear the text shown earlier.
    if (!window) window = findWindow(m_hintWindow);
    if (!window) return nullptr;
    m_hintWindow = window->getFullName();
    CErrorTrace* e = setHintView();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowSharedData::setHintView() {
    CWindowRendererBase* window = findWindow(m_hintWindow);
    if (!window) return nullptr;
    CView* root = window->getRootView();
    CString path(".");
    // The attribute holds the path without its leading dot: "status" is looked up as ".status"
    // from the root view.
    if (root) path.append(root->getAttrString("window-status-path"));
    CObject* status = root ? root->findObject(path) : nullptr;
    // A path that leads back to the root itself is refused, so the root's own "title" is not
    // overwritten with a hint.
    if (!status || status == root)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
    CString text;
    // Climbs the owner views until one has a non-empty hint. Without a hint view the text stays
    // empty, which clears the status title.
    for (CView* v = getHintView(); v && text.isEmpty(); v = v->ownerView) text = v->getAttrString("hint");
    CErrorTrace* e = status->setAttributeLiteral(CString("title"), text, true);
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- key focus, pressed and captured views

CView* CWindowSharedData::getKeyFocusView() const { return findFullView(m_keyFocusView); }
CWindowRendererBase* CWindowSharedData::getKeyFocusWindow() const { return findWindow(m_keyFocusWindow); }
CView* CWindowSharedData::getPressedView() const { return findFullView(m_pressedView); }
CView* CWindowSharedData::getCaptureView() const { return findFullView(m_captureView); }

CErrorTrace* CWindowSharedData::setKeyFocusView(CView* view, bool isTab) {
    CView* old = getKeyFocusView();
    if (old == view) {
        // Pressed again, the field being edited takes back the keyboard a
        // host may have taken meanwhile.
        CObject* window = view ? view->getWindow() : nullptr;
        // The qualified call reaches the namespace function that tells which window has the
        // keyboard; unqualified, the member of the same name would be found.
        if (window && qel::getKeyFocusWindow() == window) setKeyFocusWindow(window);
        return nullptr;
    }
    CObject* oldWindow = old ? old->getWindow() : nullptr;
    CObject* newWindow = view ? view->getWindow() : nullptr;

    bool blurOld = false;
    // The old view gets "blur" only while its window is still registered, so a window already
    // removed from the list receives no late event.
    if (old && !m_keyFocusWindow.isEmpty() && windowRendererNames.indexOf(m_keyFocusWindow) >= 0) {
        // Decided before the focus moves, but sent only after the new focus is stored. A disabled
        // view gets no "blur", yet its window still releases the keyboard.
        blurOld = !old->isDisabledInChain();
        if (oldWindow) releaseKeyFocusWindow(oldWindow);
    }
    bool focusNew = false;
    if (view && view->isFocusable && !view->isDisabledInChain()) {
        m_keyFocusView = view->getFullName();
        if (newWindow) setKeyFocusWindow(newWindow);
        focusNew = true;
    } else {
        // A view that cannot take the focus still takes it away from the old one, leaving no focus
        // view.
        m_keyFocusView.clear();
    }
    // Recorded even when the view itself was refused, so getKeyFocusWindow can return a window
    // while getKeyFocusView returns null.
    m_keyFocusWindow = nameOf(newWindow);

    // If "blur" fails, "focus" is not sent, although the stored focus has already moved.
    if (blurOld)
        if (CErrorTrace* e = old->runEvent(CString("blur"))) return QEL_PASS_OBJ(e, getFullName());
    if (focusNew) {
        CAttrMap attrs;
        attrs.findOrAdd(CString("is-tab"))->setBool(isTab);
        if (CErrorTrace* e = view->runEvent(CString("focus"), &attrs)) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

// ---- event pump

bool CWindowSharedData::runModalLoop(bool wait, int32_t maxEvents) {
    if (m_isInEventPump) return true;
    // With maxEvents of zero or less no pass runs and the call only answers whether a window is
    // still open.
    if (maxEvents > 0) {
        platform::CMainLoop& loop = platform::mainLoop();
        m_isInEventPump = true;
        int32_t passes = 0;
        bool found = true;
        if (wait) {
            // Waits for the first pass that runs something: the loop's timers
            // and watched descriptors, or work posted from other threads. A
            // manual clock moves on to the next timer instead of sleeping.
            for (;;) {
                if (loop.runOnePass() > 0) break;
                const double due = loop.nextDue();
                if (loop.wakeFd() < 0) {
                    // A negative due time means no timer is set. With a manual clock nothing could
                    // then end the wait, so it gives up.
                    if (due < 0.0) {
                        found = false;
                        break;
                    }
                    loop.jump(due);
                } else {
                    // Sleeps at most 10 ms so that work posted from other threads is noticed soon:
                    // a timer due in 0.004 s gives 4 ms, one due in 0.5 s or none at all gives 10
                    // ms.
                    const double slice = due < 0.0 || due > 0.01 ? 0.01 : due;
                    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
                }
            }
            // The pass that ended the wait counts towards maxEvents: with 3, up to two more
            // follow.
            passes = 1;
        }
        while (found && passes < maxEvents && loop.runOnePass() > 0) ++passes;
        m_isInEventPump = false;
        if (!found) return false;
    }
    // Checked after the passes, since their events may have closed or removed windows.
    for (int32_t i = 0; i < windowRendererNames.count(); ++i) {
        CWindowRendererBase* w = findWindow(windowRendererNames[i]);
        if (w && !w->isCloseDone()) return true;
    }
    return false;
}

// ---- layer entries

CLayerBlit* CWindowSharedData::acquireLayerEntry() {
    // Held while the pool grows too, so two threads that find it empty do not both add a chunk.
    CSpinLockGuard guard(m_entryLock);
    if (m_freeEntries.count() == 0) {
        auto* chunk = static_cast<CLayerBlit*>(memAlloc(sizeof(CLayerBlit) * kLayerEntryChunk));
        // The chunk is raw memory; constructing the entries here is what allows releaseLayerEntry
        // to assign to them later.
        for (int32_t i = 0; i < kLayerEntryChunk; ++i) new (chunk + i) CLayerBlit();
        m_entryChunks.add(chunk);
        // Room for every entry, so that releasing never allocates.
        m_freeEntries.setCapacity(m_entryChunks.count() * kLayerEntryChunk);
        // Added from the back because entries are taken from the end: chunk + 0 is handed out
        // first, then chunk + 1.
        for (int32_t i = kLayerEntryChunk - 1; i >= 0; --i) m_freeEntries.add(chunk + i);
    }
    const int32_t last = m_freeEntries.count() - 1;
    auto* entry = static_cast<CLayerBlit*>(m_freeEntries[last]);
    m_freeEntries.setCount(last);
    ++m_entriesInUse;
    return entry;
}

void CWindowSharedData::releaseLayerEntry(CLayerBlit* entry) {
    if (!entry) return;
    *entry = CLayerBlit();
    // Taken only after the entry was reset; until it is back in the list it belongs to the caller
    // alone, so the lock stays short.
    CSpinLockGuard guard(m_entryLock);
    m_freeEntries.add(entry);
    --m_entriesInUse;
}

CUpdateTimerGroup* CWindowSharedData::findUpdateTimerGroup(int32_t ms) const {
    CUpdateTimerGroup* const* group = m_timerGroups.get(ms);
    return group ? *group : nullptr;
}

CErrorTrace* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer) {
    // The period is the key to the group, so the timer must report the same interval when it is
    // removed, or its group will not be found.
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) {
        CAttrMap attrs;
        attrs.setInt("interval", ms);
        CErrorTrace* e = createChild(&group, "ui:update-timer-group", "group-timer", false, &attrs);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        // Entered only after the group was created, so a failure leaves no entry behind. The map
        // holds a plain pointer to the child; removeChild takes it out when the group goes.
        m_timerGroups.findOrInsert(ms)->value = group;
    }
    group->addTimer(timer);
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
    const int32_t ms = timer->getIntervalMs();
    CUpdateTimerGroup* group = findUpdateTimerGroup(ms);
    if (!group) return;
    group->removeTimer(timer);
    if (group->getMemberCount() > 0) return;
    // The entry goes before the group is destroyed, so no lookup can return a group on its way
    // out.
    m_timerGroups.remove(ms);
    group->destroy();
}

void CWindowSharedData::removeChild(CObject* child) {
    // Searched by value because only the child pointer is known here; for a child that is no timer
    // group the loop changes nothing.
    for (auto* n = m_timerGroups.first(); n; n = decltype(m_timerGroups)::next(n)) {
        if (n->value != child) continue;
        m_timerGroups.remove(n);
        // Stops at once: the node just removed must not be used to step to the next one.
        break;
    }
    CObject::removeChild(child);
}

}  // namespace qel
