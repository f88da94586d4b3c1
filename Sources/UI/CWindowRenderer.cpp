/*
 * Ties one native window to the root view that owns it: opens it, keeps its scale, position and
 * size in step with the view, and closes it again. The root view's area, in pixels, and the
 * requested position, in points, give a frame; the last frame sent to the platform window is held,
 * so an unchanged one is not sent again. Positions also come back from the screen and are told
 * apart from places the program chose. The init steps must run before opening does anything, and
 * the opening steps depend on their order. Shared data links the window with the main window, the
 * open popup and the window list.
 */
#include "UI/CWindowRenderer.h"

#include <cmath>
#include <cstdio>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "Other/CParamInterface.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CGlobalSettings.h"
#include "UI/CIntervalTimer.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowContent.h"
#include "platform/MainLoop.h"

namespace qel {

namespace {

// NaN and infinities give 0. The limits are tested before the cast, because converting a double
// outside the int32 range is undefined: 3e9 gives 2147483647.
int32_t windowRendererRoundToInt(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = roundHalfAway(v);
    if (r <= double(INT32_MIN)) return INT32_MIN;
    if (r >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(r);
}

// A bridge is bound either to the main-thread role or to a concrete thread. For the role, holding
// the main-thread lock counts, whichever thread that is; otherwise the calling thread must be the
// bridge's own.
bool bridgeIsOurs(const CObject* host) {
    const platform::ThreadHandle thread = host->getBridgeThread();
    if (thread == platform::kMainThreadRole) return platform::holdsMainThreadLock();
    return thread == platform::threadSelf();
}

}  // namespace

CWindowRenderer::CWindowRenderer() = default;

CWindowRenderer::~CWindowRenderer() {
    // Normally gone with removeFromOwner already.
    destroyNativeWindow(false);
    // Reset after the native window is gone, because destroyNativeWindow still resolves the shared
    // data to bring the cursor back.
    m_globalSettings.reset();
    m_sharedData.reset();
}

CWindowSharedData* CWindowRenderer::getSharedData() { return m_sharedData.resolve(); }

// Pixels per point. A missing area or a scale that is not positive gives 1.0, so callers can
// divide by the result without a check.
double CWindowRenderer::getPixelScale() const {
    const CViewAreaScale* s = m_rootView && m_rootView->area ? m_rootView->area->scale : nullptr;
    return s && s->pixelScale > 0.0 ? s->pixelScale : 1.0;
}

double CWindowRenderer::getTotalScale() const {
    const CViewAreaScale* s = m_rootView && m_rootView->area ? m_rootView->area->scale : nullptr;
    return s && s->totalScale > 0.0 ? s->totalScale : 1.0;
}

// In device pixels. Without a root view or area the result is 0, which openWindow takes as
// "nothing to open yet".
double CWindowRenderer::getRootWidth() const {
    return m_rootView && m_rootView->area ? m_rootView->area->value(kAreaWidth) : 0.0;
}

double CWindowRenderer::getRootHeight() const {
    return m_rootView && m_rootView->area ? m_rootView->area->value(kAreaHeight) : 0.0;
}

// Goes from the root view to the view that holds it and on to that view's window. Null when the
// root view's owner is no view, which marks the outermost window.
CWindowRenderer* CWindowRenderer::getParentWindow() const {
    CView* holder = m_rootView ? dynamic_cast<CView*>(m_rootView->getOwner()) : nullptr;
    return holder ? dynamic_cast<CWindowRenderer*>(holder->getWindow()) : nullptr;
}

CWindowRenderer* CWindowRenderer::getTopWindow() {
    CWindowRenderer* top = this;
    // Bounded: a chain that loops ends somewhere.
    for (int32_t i = 0; i < 64; ++i) {
        CWindowRenderer* parent = top->getParentWindow();
        if (!parent || parent == this) break;
        top = parent;
    }
    return top;
}

// Starts from the last known position, which stays in place when the platform gives no answer. The
// size is turned into points: 600 pixels at a pixel scale of 2 are 300.
void CWindowRenderer::getScreenFrame(double* left, double* top, double* width, double* height) const {
    double x = m_actualX, y = m_actualY;
    lookUpScreenPosition(&x, &y, false);
    const double e = getPixelScale();
    *left = x;
    *top = y;
    *width = getRootWidth() / e;
    *height = getRootHeight() / e;
}

// ---- life cycle

CErrorTrace* CWindowRenderer::init() {
    // Links the window to its root view, the shared data and the event bridge, and reads the
    // attributes that decide its kind. No native window exists yet; openWindow makes it later.
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    char line[64];
    std::snprintf(line, sizeof(line), "Open window on: %.4f s", appSecondsSinceLoad());
    traceWithName(line);

    m_globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    m_sharedData.init(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    m_isMainWindow = getAttrBool("is-main-window");

    m_rootView = dynamic_cast<CView*>(getOwner());
    if (!m_rootView) return QEL_ERROR_OBJ(getFullName(), "@qelstr_CWindow_init_NoRootView Unable to find root view.");
    if (CErrorTrace* e = m_rootView->setAttribute(CString("window"), getFullName(), true))
        return QEL_PASS_OBJ(e, getFullName());
    // Scale values only: with isInit set, nothing is placed or redrawn, as there is no window to
    // move yet.
    if (CErrorTrace* e = updateVisualScale(true)) return QEL_PASS_OBJ(e, getFullName());

    m_sectorMap = m_rootView->sectorMap;
    if (!m_sectorMap)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CWindow_init_NoSectorMap Unable to find sector map.");

    CWindowSharedData* shared = m_sharedData.getChecked();
    if (!shared)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CWindow_init_NoSharedData Unable to find the window shared data.");
    // Set before the call, so that leaveWindowList also unregisters the window when addWindow
    // fails part of the way.
    m_isListed = true;
    if (CErrorTrace* e = shared->addWindow(this)) return QEL_PASS_OBJ(e, getFullName());

    // A bridge alone is not enough: it must also belong to the calling thread, or hold the
    // main-thread role while this thread has the lock.
    const CObject* host = findEventBridge();
    if (!host || !host->getEventBridge() || !bridgeIsOurs(host))
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");

    m_baseX = m_rootView->getAttrInt("window-x");
    m_baseY = m_rootView->getAttrInt("window-y");
    if (CErrorTrace* e = setAttrInt("x", static_cast<int32_t>(m_baseX), false)) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = setAttrInt("y", static_cast<int32_t>(m_baseY), false)) return QEL_PASS_OBJ(e, getFullName());

    m_isHelperWindow = m_rootView->getAttrBool("is-helper-window");
    m_isPopupWindow = m_rootView->getAttrBool("is-popup-window");
    if (m_isPopupWindow) {
        const CString openerPath = m_rootView->getAttrString("opener");
        // The popup is registered even when its opener is missing; the opener is then null.
        shared->setPopup(openerPath.isEmpty() ? nullptr : m_rootView->findObject(openerPath), this);
    }
    m_isPositionStored = m_rootView->getAttrBool("is-window-position-stored");
    m_isPositionStoredGlobally = m_rootView->getAttrBool("is-window-position-stored-globally");

    if (m_isMainWindow) {
        // The first frame shows current values: the audio side's queued
        // messages are delivered now.
        auto* client = dynamic_cast<CParamInterfaceClient*>(findObject(CString("ui.interface-client")));
        if (client && client->getConnector()) {
            if (CErrorTrace* e = client->getConnector()->pollBaseData()) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    return nullptr;
}

CErrorTrace* CWindowRenderer::createChilds() {
    if (CErrorTrace* e = CObject::createChilds()) return QEL_PASS_OBJ(e, getFullName());
    // The main window is announced only here. Until then getMainWindow does not return this
    // window, which is why updateVisualScale reads the window's own retina attribute during init.
    if (m_isMainWindow) {
        if (CWindowSharedData* shared = getSharedData()) shared->setMainWindow(this);
    }
    return nullptr;
}

// Looks up the child timers and keeps their full names for listenTimers. The auto-click and
// deactivate timers are needed only with a timeout or for a popup; a missing timer that is needed
// is an error.
CErrorTrace* CWindowRenderer::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // An empty name means "no such timer", and listenTimers skips it.
    m_autoClickTimer.clear();
    m_deactivateTimer.clear();
    if (m_rootView && m_rootView->getAttrDouble("auto-click-timeout") > 0.0) {
        CUpdateTimer* t = nullptr;
        if (CErrorTrace* e = findObjectChecked(&t, CString(".auto-click-timer"))) return QEL_PASS_OBJ(e, getFullName());
        m_autoClickTimer = t->getFullName();
    }
    if (m_isPopupWindow) {
        CUpdateTimer* t = nullptr;
        if (CErrorTrace* e = findObjectChecked(&t, CString(".deactivate-timer"))) return QEL_PASS_OBJ(e, getFullName());
        m_deactivateTimer = t->getFullName();
    }
    CUpdateTimer* render = nullptr;
    if (CErrorTrace* e = findObjectChecked(&render, CString(".render-timer"))) return QEL_PASS_OBJ(e, getFullName());
    m_renderTimer = render->getFullName();
    CIntervalTimer* actual = nullptr;
    if (CErrorTrace* e = findObjectChecked(&actual, CString(".update-actual-pos-timer")))
        return QEL_PASS_OBJ(e, getFullName());
    m_actualPosTimer = actual->getFullName();
    // Set last: openWindow returns without doing anything until all needed timers are known.
    m_isInitialised = true;
    return nullptr;
}

// The order matters: the position is stored while the window still exists, the tag and list
// entries go while the parent windows and shared data can still be reached, and the base class
// detaches the object last.
void CWindowRenderer::removeFromOwner() {
    errorTracePrintFree(storeWindowPosition());
    if (m_rootView) {
        const CString tag = m_rootView->getAttrString("window-tag");
        if (!tag.isEmpty()) {
            // The topmost root view keeps the tags of the open windows.
            CView* top = m_rootView;
            for (CWindowRenderer* w = this; w;) {
                top = w->getRootView();
                w = w->getParentWindow();
            }
            if (top) top->popupWindows.remove(tag);
        }
    }
    leaveWindowList();
    destroyNativeWindow(false);
    CObject::removeFromOwner();
}

void CWindowRenderer::leaveWindowList() {
    // The flag makes this run once per registration. A failure is logged and not returned, since
    // removal goes on regardless.
    if (!m_isListed) return;
    m_isListed = false;
    if (CWindowSharedData* shared = getSharedData()) {
        if (CErrorTrace* e = shared->removeWindow(this)) {
            logWithName("Unable to unregister the window");
            errorTracePrintFree(e);
        }
    }
}

// ---- scales

CErrorTrace* CWindowRenderer::updateVisualScale(bool isInit) {
    // Sets the two scales of the root view's area. The pixel scale e is device pixels per point;
    // the total scale is the user's scale times e: a user scale of 1.5 on a window with e = 2
    // gives 3. Without an area scale there is nothing to update.
    if (!m_rootView || !m_rootView->area || !m_rootView->area->scale) return nullptr;
    double v = getRoot() ? getRoot()->getAttrDouble("VisualScale") : 0.0;
    // A scale that is unset, 0 or not finite falls back to the application's stored one.
    if (v == 0.0 || !std::isfinite(v)) v = appDataUIScale();

    double b = 1.0;
    if (!isInit && m_window) {
        b = m_window->scale();
        // Written as a negated comparison so that NaN is caught too, along with zero and negative
        // scales.
        if (!(b > 0.01)) b = 1.0;
    }
    double e = b;
    CWindowSharedData* shared = getSharedData();
    CWindowRendererBase* main = shared ? shared->getMainWindow() : nullptr;
    // The main window's retina mode decides for all windows and overrides the scale that the
    // native window reports.
    if (main) {
        if (main->getAttrBool("is-retina-mode")) e = 2.0;
    } else if (m_isMainWindow && getAttrBool("is-retina-mode")) {
        e = 2.0;
    }
    const double t = v * e;

    CViewArea* area = m_rootView->area;
    CViewAreaScale* s = area->scale;
    // An unchanged pair ends here, which saves a new layout and redraw. During init it goes on, so
    // that the area receives its scales even if they equal the values already there.
    if (!isInit && s->pixelScale == e && s->totalScale == t) return nullptr;
    s->pixelScale = e;
    s->invPixelScale = 1.0 / e;
    s->totalScale = t;
    s->invTotalScale = 1.0 / t;
    area->setScale(t, e);
    if (isInit) return nullptr;

    // The placement comes after the view-area updates because the frame's size is read from the
    // root view's area.
    if (CErrorTrace* err = restoreWindowPosition()) return QEL_PASS_OBJ(err, getFullName());
    if (CErrorTrace* err = m_rootView->processViewAreaUpdates()) return QEL_PASS_OBJ(err, getFullName());
    if (CErrorTrace* err = updateWindowPlacement()) return QEL_PASS_OBJ(err, getFullName());
    m_rootView->requestRedraw();
    return nullptr;
}

// The main window hands its mode on to the other listed windows before it updates itself; a change
// on another window stays with that window.
CErrorTrace* CWindowRenderer::attrIsRetinaMode(CAttrValue*) {
    CWindowSharedData* shared = getSharedData();
    if (shared && shared->getMainWindow() == this) {
        const int32_t on = getAttrBool("is-retina-mode") ? 1 : 0;
        const CStringArray names = shared->windowRendererNames;
        for (int32_t i = 0; i < names.count(); ++i) {
            auto* w = dynamic_cast<CWindowRenderer*>(findObject(names[i]));
            // Names that no longer lead to a window are passed over, and the main window skips
            // itself so that it does not set its own attribute again.
            if (!w || w == this) continue;
            if (CErrorTrace* e = w->setAttrInt("is-retina-mode", on, true)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    CErrorTrace* e = updateVisualScale(false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::attrXY(CAttrValue*) {
    // Both coordinates are read again, whichever of them changed.
    m_requestedX = getAttrInt("x");
    m_requestedY = getAttrInt("y");
    // A shown window sent elsewhere (dragged, brought onto the screen) stays
    // there.
    if (m_paintCount > 0) m_isMovedOnScreen = true;
    CErrorTrace* e = updateWindowPlacement();
    return QEL_PASS_OBJ(e, getFullName());
}

// The member keeps the fraction while the attribute holds whole points: 10.4 is kept as 10.4 and
// written as 10. When attrXY runs, it replaces the member with the whole number.
CErrorTrace* CWindowRenderer::setRequestedX(double x, bool runNow) {
    m_requestedX = x;
    CErrorTrace* e = setAttrInt("x", windowRendererRoundToInt(x), runNow);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::setRequestedY(double y, bool runNow) {
    m_requestedY = y;
    CErrorTrace* e = setAttrInt("y", windowRendererRoundToInt(y), runNow);
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- opening

CErrorTrace* CWindowRenderer::onContentReady() {
    // openWindow can succeed without making a window, for instance while the view has no size,
    // hence the check of m_window below. Showing, raising and taking the focus come in that order,
    // and the screen check follows once the window is up.
    if (CErrorTrace* e = openWindow()) return QEL_PASS_OBJ(e, getFullName());
    if (m_window) {
        m_window->show(true);
        if (!m_isEmbedded) m_window->raise();
        // An open pop-up list takes the keys it needs (Escape, arrows) from
        // a host that holds the keyboard; it gives them back when it closes.
        if (m_isPopupWindow) m_window->takeFocus();
    }
    if (CErrorTrace* e = constrainToScreen()) return QEL_PASS_OBJ(e, getFullName());
    // Hover states are right from the start.
    CAttrMap attrs;
    // The shared pointer position stands in for a pointer move that the new window has not
    // received. Without shared data the coordinates are left out.
    if (CWindowSharedData* shared = getSharedData()) {
        attrs.setDouble("x", shared->getInputState()->x);
        attrs.setDouble("y", shared->getInputState()->y);
    }
    trackPointer(&attrs);
    return nullptr;
}

CErrorTrace* CWindowRenderer::openWindow() {
    // Not an error: the call may come before initChilds, after closing or while the root view is
    // still under one pixel, and simply does nothing.
    if (!m_isInitialised || m_isCloseDone || getRootWidth() < 1.0 || getRootHeight() < 1.0) return nullptr;
    // A window that is already open is only placed again, so repeated calls do not create a second
    // one.
    if (m_isCreated) {
        CErrorTrace* e = updateWindowPlacement();
        return QEL_PASS_OBJ(e, getFullName());
    }
    CWindowSharedData* shared = getSharedData();
    if (m_isPopupWindow && shared) {
        if (CErrorTrace* e = shared->setKeyFocusView(nullptr, false)) return QEL_PASS_OBJ(e, getFullName());
    }
    // The main window inside a host has no position of its own.
    CObject* root = getRoot();
    // Settled before any frame is computed, because getWindowFrameRect puts an embedded window at
    // 0, 0. createNativeWindow and createOwnWindow set it again by the route they take.
    m_isEmbedded =
        m_isMainWindow && root && (root->getAttrPointer("ParentWindow") || root->getAttrPointer("ContentView"));
    if (CErrorTrace* e = createWindow()) return QEL_PASS_OBJ(e, getFullName());
    // The stored position comes first and is then clamped to the screen; only after that is the
    // frame taken from it.
    if (CErrorTrace* e = restoreWindowPosition()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = clampRequestedToScreen()) return QEL_PASS_OBJ(e, getFullName());
    m_sectorMap->init(m_rootView, getRootWidth(), getRootHeight(), getPixelScale());
    // createNativeWindow reads its position and size from m_applied, so this must be filled first.
    getWindowFrameRect(m_applied);
    m_isPositionKnown = false;
    if (CErrorTrace* e = createNativeWindow()) return QEL_PASS_OBJ(e, getFullName());
    // The place it opened at counts as chosen by the program. Any read-back is forgotten, since it
    // belongs to an earlier native window.
    m_chosenX = m_applied[0];
    m_chosenY = m_applied[1];
    m_isPlaceChosen = true;
    m_hasReadBack = false;
    listenTimers();
    m_isCreated = true;
    CPlaceRect button;
    // Only whether there is an opener button matters here; the rectangle itself is dropped.
    m_isFramePlacementPending = getOpenerButtonRect(&button);
    return nullptr;
}

void CWindowRenderer::listenTimers() {
    // The two arrays pair up by index: each timer's tick arrives as the event at the same place.
    const CString* timers[] = {&m_autoClickTimer, &m_deactivateTimer, &m_renderTimer, &m_actualPosTimer};
    const char* events[] = {"auto-click-timer", "deactivate-timer", "render-timer", "update-actual-pos-timer"};
    for (int i = 0; i < 4; ++i)
        if (!timers[i]->isEmpty()) listenObject(*timers[i], CString("tick"), CString(events[i]));
}

void CWindowRenderer::unlistenTimers() {
    CString* timers[] = {&m_autoClickTimer, &m_deactivateTimer, &m_renderTimer};
    for (CString* t : timers) {
        if (!t->isEmpty()) unlistenObject(*t, CString("tick"));
        // With the names cleared, a second call does nothing.
        t->clear();
    }
}

// The frame in points as x, y, width, height. An embedded window sits at 0, 0 of its host. The
// size is rounded after the division: 801 pixels at a scale of 2 are 400.5 and become 401.
void CWindowRenderer::getWindowFrameRect(int32_t rect[4]) const {
    const double e = getPixelScale();
    rect[0] = m_isEmbedded ? 0 : windowRendererRoundToInt(m_requestedX);
    rect[1] = m_isEmbedded ? 0 : windowRendererRoundToInt(m_requestedY);
    rect[2] = windowRendererRoundToInt(getRootWidth() / e);
    rect[3] = windowRendererRoundToInt(getRootHeight() / e);
}

CErrorTrace* CWindowRenderer::createNativeWindow() {
    CObject* root = getRoot();
    // Stays 0 when the window is not embedded or the root gave only a content view; both cases go
    // on to createOwnWindow.
    const uint64_t host = m_isEmbedded && root
                              ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(root->getAttrPointer("ParentWindow")))
                              : 0;
    const int32_t w = m_applied[2];
    const int32_t h = m_applied[3];
    // Made before the window, which takes it as the listener of its events.
    m_content.reset(new CWindowContent(this));
    if (host != 0) {
        m_isEmbedded = true;
        m_hostWindow = host;
        m_applied[0] = m_applied[1] = 0;
        platform::CWindowParams params;
        params.kind = platform::CWindowParams::Kind::child;
        params.parent = host;
        params.width = w;
        params.height = h;
        params.acceptsDrops = getAttrBool("is-drop-files-enabled");
        std::string error;
        m_ownWindow = platform::windowSystem()->create(params, m_content.get(), error);
        if (!m_ownWindow) {
            m_isEmbedded = false;
            // destroyNativeWindow would return at once here, because m_isCreated is not set until
            // openWindow has finished. Failed steps therefore release the parts directly.
            releaseNativeWindow();
            return QEL_ERROR_OBJ(
                getFullName(), "@qelstr_CWindowRenderer_createNativeWindow_CreateError Unable to create the window: %1",
                CString(error.c_str()));
        }
        m_window = m_ownWindow.get();
    } else if (CErrorTrace* e = createOwnWindow(w, h)) {
        releaseNativeWindow();
        return QEL_PASS_OBJ(e, getFullName());
    }

    if (m_isPopupWindow || m_isHelperWindow) {
        // The timer outlives the native window, so one left from an earlier opening is used again.
        CObject* timer = findChild(CString("popup-position-timer"));
        if (!timer) {
            // Only an update timer ticks: any other class of "timer-tag" fails.
            CAttrMap attrs;
            attrs.setText("fps", "{*/^ fps}");
            CUpdateTimer* made = nullptr;
            if (CErrorTrace* e =
                    createChild(&made, getAttrString("timer-tag"), CString("popup-position-timer"), false, &attrs)) {
                releaseNativeWindow();
                return QEL_PASS_OBJ(e, getFullName());
            }
            timer = made;
        }
        m_popupPositionTimer = timer->getFullName();
        listenObject(m_popupPositionTimer, CString("tick"), CString("popup-position-timer"));
        // Run once now, so that the first position check does not wait for a tick.
        if (CErrorTrace* e = onPopupPositionTimer()) {
            releaseNativeWindow();
            return QEL_PASS_OBJ(e, getFullName());
        }
    }
    return nullptr;
}

// Uses the content view handed over by the root if the main window has one, else creates a window
// through the platform. A window handed over is borrowed: m_ownWindow stays empty, and
// releaseNativeWindow relies on that.
CErrorTrace* CWindowRenderer::createOwnWindow(int32_t width, int32_t height) {
    CObject* root = getRoot();
    auto* given =
        m_isMainWindow && root ? static_cast<platform::CNativeWindow*>(root->getAttrPointer("ContentView")) : nullptr;
    if (given) {
        // A window handed over ready; the caller keeps it.
        m_isEmbedded = true;
        m_window = given;
        m_window->setListener(m_content.get());
        if (!m_window->setBounds(0, 0, width, height)) logWithName("Content window size refused");
        return nullptr;
    }
    m_isEmbedded = false;
    // The main window keeps these values: top level, with no parent and not modal.
    platform::CWindowParams params;
    params.x = m_applied[0];
    params.y = m_applied[1];
    params.width = width;
    params.height = height;
    params.acceptsDrops = getAttrBool("is-drop-files-enabled");
    params.title = getAttrString("title").toUtf8().c8();
    params.kind = platform::CWindowParams::Kind::topLevel;
    if (!m_isMainWindow) {
        // Modal first: a modal popup is a modal dialog, not override-redirect.
        if (m_rootView->getAttrBool("is-modal-window"))
            params.isModal = true;
        else if (m_isPopupWindow || m_isHelperWindow)
            params.kind = platform::CWindowParams::Kind::popup;
        if (CWindowRenderer* parent = getParentWindow()) {
            // Transient for the parent window; for an embedded one that is
            // the host's window.
            params.parent = parent->isEmbedded() && parent->m_hostWindow ? parent->m_hostWindow : parent->getNativeId();
        }
    }
    std::string error;
    m_ownWindow = platform::windowSystem()->create(params, m_content.get(), error);
    if (!m_ownWindow)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CWindowRenderer_createNativeWindow_CreateError Unable to create the window: %1",
                             CString(error.c_str()));
    m_window = m_ownWindow.get();
    return nullptr;
}

// Does nothing unless openWindow completed, so it may be called again from removal and from the
// destructor.
void CWindowRenderer::destroyNativeWindow(bool stopTimers) {
    if (!m_isCreated) return;
    // The last position, for storing it once the window is gone.
    errorTracePrintFree(getScreenRect(true));
    // A cursor that was hidden while this window was open must not stay hidden after it.
    if (CWindowSharedData* shared = m_sharedData.resolve()) shared->showCursorForced();
    if (stopTimers) unlistenTimers();
    if (!m_isHelperWindow) releaseKeyFocusWindow(this);
    // The focus is given up while the native window still exists.
    if (m_window) m_window->releaseFocus();
    releaseNativeWindow();
    m_isCreated = false;
    m_isFrameChangePending = false;
    m_isFramePlacementPending = false;
    // attrXY tells a shown window by this count, so a reopened one starts as not yet shown.
    m_paintCount = 0;
}

void CWindowRenderer::releaseNativeWindow() {
    // The position timer stays (its tick may be running): it only stops.
    if (!m_popupPositionTimer.isEmpty()) {
        unlistenObject(m_popupPositionTimer, CString("tick"));
        m_popupPositionTimer.clear();
    }
    m_openerX = m_openerY = 0.0;
    // The content is told before the window goes and freed only after it, because the window still
    // holds it as its listener.
    if (m_content) m_content->setDontNeedDestroyQelWindow();
    if (m_ownWindow) {
        m_ownWindow.reset();
    } else if (m_window) {
        // Handed over by the caller: it stays, without our listener.
        m_window->setListener(nullptr);
    }
    m_content.reset();
    m_window = nullptr;
    m_hostWindow = 0;
}

// Sends the current frame to the native window if it differs from the last one sent.
void CWindowRenderer::applyWindowFrame() {
    m_isFrameChangePending = false;
    int32_t r[4];
    getWindowFrameRect(r);
    if (r[0] == m_applied[0] && r[1] == m_applied[1] && r[2] == m_applied[2] && r[3] == m_applied[3]) return;
    const bool sizeChanged = r[2] != m_applied[2] || r[3] != m_applied[3];
    // A new position counts as chosen only if it is not the one just read from the screen. If the
    // user drags the window to 40, 60 and getScreenRect takes that over, the frame changes but the
    // chosen place stays.
    if ((r[0] != m_applied[0] || r[1] != m_applied[1]) && !isReadBack(r[0], r[1])) {
        m_chosenX = r[0];
        m_chosenY = r[1];
        m_isPlaceChosen = true;
    }
    for (int i = 0; i < 4; ++i) m_applied[i] = r[i];
    if (!m_window) return;
    if (!m_window->setBounds(r[0], r[1], r[2], r[3])) logWithName("Window frame refused");
    // A pure move needs no repaint; a new size repaints the whole window.
    if (sizeChanged) m_window->invalidate(0, 0, r[2], r[3]);
}

// Asks the platform up to four times. With `confirm` it wants two equal answers in a row: 10, then
// 12, then 12 stops at the third. If they never agree, the last answer is taken. When no answer
// comes, x and y are left as they were, which getScreenFrame relies on.
bool CWindowRenderer::lookUpScreenPosition(double* x, double* y, bool confirm) const {
    if (!m_window) return false;
    constexpr int kAttempts = 4;
    bool answered = false;
    double lastX = 0.0, lastY = 0.0;
    for (int i = 0; i < kAttempts; ++i) {
        double ax = 0.0, ay = 0.0;
        if (!m_window->screenPosition(&ax, &ay)) continue;
        const bool agreed = answered && ax == lastX && ay == lastY;
        answered = true;
        lastX = ax;
        lastY = ay;
        if (!confirm || agreed) break;
    }
    if (!answered) return false;
    *x = lastX;
    *y = lastY;
    return true;
}

// With onlyUpdate, just the known position is refreshed. Otherwise the confirmed screen position
// also becomes the requested one, so that the next frame does not move the window back. No answer
// from the platform changes nothing and is not an error.
CErrorTrace* CWindowRenderer::getScreenRect(bool onlyUpdate) {
    double x = 0.0, y = 0.0;
    if (!lookUpScreenPosition(&x, &y, !onlyUpdate)) return nullptr;
    m_actualX = x;
    m_actualY = y;
    m_isPositionKnown = true;
    if (onlyUpdate) return nullptr;
    m_requestedX = x;
    m_requestedY = y;
    // Kept rounded, so that applyWindowFrame recognises this position as one that came from the
    // screen.
    m_readBack[0] = windowRendererRoundToInt(x);
    m_readBack[1] = windowRendererRoundToInt(y);
    m_hasReadBack = true;
    // The first failing attribute stops the chain and its error is returned.
    CErrorTrace* e = setAttrDouble("actual-x", x, false);
    if (!e) e = setAttrDouble("actual-y", y, false);
    if (!e) e = setAttrInt("x", windowRendererRoundToInt(x), false);
    if (!e) e = setAttrInt("y", windowRendererRoundToInt(y), false);
    return QEL_PASS_OBJ(e, getFullName());
}

bool CWindowRenderer::isReadBack(double x, double y) const {
    return m_hasReadBack && windowRendererRoundToInt(x) == m_readBack[0] &&
           windowRendererRoundToInt(y) == m_readBack[1];
}

// ---- events of this object

CErrorTrace* CWindowRenderer::onPopupChanged(CAttrMap* attrs) {
    CWindowSharedData* shared = getSharedData();
    if (!shared) return nullptr;
    // The popup's renderer is found through the "window" attribute of the named popup object. A
    // name that leads nowhere gives null, and setPopup is called all the same.
    CObject* opener = attrs ? findObject(attrs->getString("opener")) : nullptr;
    CObject* popup = attrs ? findObject(attrs->getString("popup")) : nullptr;
    CWindowRendererBase* window = nullptr;
    if (popup) window = dynamic_cast<CWindowRendererBase*>(popup->findObject(popup->getAttrString("window")));
    shared->setPopup(opener, window);
    return nullptr;
}

CErrorTrace* CWindowRenderer::onPopupClose() {
    CWindowSharedData* shared = getSharedData();
    CWindowRendererBase* popup = shared ? shared->getPopupWindow() : nullptr;
    if (!popup) return nullptr;
    // The popup is asked by event, so it goes through its own closing steps.
    CErrorTrace* e = popup->runEvent(CString("close-window"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onResetAutoClick() {
    CWindowSharedData* shared = getSharedData();
    const double now = shared ? shared->getTime() : 0.0;
    // Each reset moves the deadline to the present time plus the timeout: at 12.0 with a timeout
    // of 0.5 it is 12.5.
    m_autoClickDeadline = now + (m_rootView ? m_rootView->getAttrDouble("auto-click-timeout") : 0.0);
    return nullptr;
}

// The regular tick only refreshes the known position; the requested one stays untouched, unlike in
// onUpdateWindowOrigin.
CErrorTrace* CWindowRenderer::onUpdateActualPosTimer() {
    CErrorTrace* e = getScreenRect(true);
    return QEL_PASS_OBJ(e, getFullName());
}

// Takes the window's place on the screen over as the requested position.
CErrorTrace* CWindowRenderer::onUpdateWindowOrigin() {
    CErrorTrace* e = getScreenRect(false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onUpdatePixelSize() {
    m_isLayerSetupPending = true;
    CErrorTrace* e = updateVisualScale(false);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onUpdateWindowScale(CAttrMap* attrs) {
    // Mode 1 stores the position and mode 2 updates the scale. Missing attributes give mode 0,
    // which is refused like any other value.
    const int32_t mode = attrs ? attrs->getInt("mode") : 0;
    CErrorTrace* e = nullptr;
    if (mode == 1)
        e = storeWindowPosition();
    else if (mode == 2)
        e = updateVisualScale(false);
    else
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CWindowRenderer_onUpdateWindowScale_InvalidMode Invalid mode.");
    return QEL_PASS_OBJ(e, getFullName());
}

// ---- closing

CErrorTrace* CWindowRenderer::onCloseWindow() {
    CWindowSharedData* shared = getSharedData();
    // A window closer, if there is one, takes charge of the closing; otherwise the window closes
    // at once.
    CErrorTrace* e = shared && shared->findWindowCloser() ? shared->closeWindow(this) : onPerformCloseWindow();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onCloseApp() {
    // The plug-in never ends the host: only the main window's tree closes,
    // and only when it is not inside a host's window.
    CWindowSharedData* shared = getSharedData();
    CWindowRendererBase* main = shared ? shared->getMainWindow() : nullptr;
    if (!main || main->isEmbedded() || !main->getRootView()) return nullptr;
    CErrorTrace* e = main->getRootView()->runEvent(CString("close-window"));
    return QEL_PASS_OBJ(e, getFullName());
}

// The view to tell that its window has closed. Null for the main window, without an opener, or
// while another window of the same opener is still open.
CView* CWindowRenderer::openerWithoutOtherWindow() const {
    if (m_isMainWindow || !m_rootView) return nullptr;
    const CString openerPath = m_rootView->getAttrString("opener");
    auto* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(m_rootView->findObject(openerPath));
    if (!opener) return nullptr;
    // A newer window of the same opener is open already: it stays lit.
    const CString self = getFullName();
    const CString* local = opener->localPopupName;
    // An entry that names this window, or an object that no longer exists, does not count as
    // another open window.
    if (local && *local != self && findObject(*local)) return nullptr;
    CView* top = opener->getWindow() ? opener->getTopRootView() : nullptr;
    const CString* entry = top ? top->popupWindows.get(m_rootView->getAttrString("window-tag")) : nullptr;
    if (entry && *entry != self && findObject(*entry)) return nullptr;
    return opener;
}

CErrorTrace* CWindowRenderer::onPerformCloseWindow() {
    // Closing may be asked for more than once; after the first full run the rest do nothing.
    if (m_isCloseDone) return nullptr;
    // Hidden right away, because the destruction below may have to wait for the event pump.
    if (m_isCreated && m_window && !m_isEmbedded) m_window->show(false);
    CWindowSharedData* shared = getSharedData();
    if (shared && shared->isInEventPump()) {
        // Destroyed once the native event being dispatched has returned.
        m_isClosePending = true;
        postListenerEvent(getFullName(), CString("perform-close-window"), nullptr);
        return nullptr;
    }
    if (m_isPopupWindow && shared) {
        // The opener is told before setPopup clears it from the shared data.
        if (CObject* opener = shared->getPopupOpener()) {
            if (CErrorTrace* e = opener->runEvent(CString("popup-closed"))) return QEL_PASS_OBJ(e, getFullName());
        }
        shared->setPopup(nullptr, nullptr);
    } else if (CView* opener = openerWithoutOtherWindow()) {
        // A window of its own that a button opened: the button goes dark.
        if (CErrorTrace* e = opener->runEvent(CString("popup-closed"))) return QEL_PASS_OBJ(e, getFullName());
    }
    destroyNativeWindow(true);
    m_isClosePending = false;
    // Set before the root view is released: that view owns this object, so no member is touched
    // after the call.
    m_isCloseDone = true;
    if (m_rootView) m_rootView->releaseChildBridged();
    return nullptr;
}

}  // namespace qel
