// Placement of the window object: alignment to the opener, popup flipping,
// centring, screen limits, stored positions, watching the opener window and
// the pointer's wrap-around. The rules themselves are in CWindowPlacement.
#include <cmath>

#include "Core/CAppData.h"
#include "Core/CLog.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {

// An opener view's area in its window and its root view's size, pixels.
struct COpenerInfo {
    CPlaceRect rect;
    // Both root sizes stay 0 when the root view has no area, even though readOpener() still
    // succeeds.
    double rootWidth = 0.0;
    double rootHeight = 0.0;
    double totalScale = 1.0;
};

// Returns false and leaves out untouched when the view is null or has no area yet. A view without
// a rootView counts as its own root, so its own area supplies the root size as well.
bool readOpener(const CView* view, COpenerInfo* out) {
    if (!view || !view->area) return false;
    const CViewRect& r = view->area->totalRect;
    out->rect = CPlaceRect{r.x, r.y, r.width, r.height};
    const CViewBasePlacement* root = view->rootView ? view->rootView : view;
    if (root->area) {
        out->rootWidth = root->area->value(kAreaWidth);
        out->rootHeight = root->area->value(kAreaHeight);
    }
    out->totalScale = view->area->totalScale();
    return true;
}

}  // namespace

// The window system's order is kept, because getMainScreenRect() and screenForOpening() take the
// first entry as their fallback.
std::vector<CPlaceRect> CWindowRenderer::getScreens() const {
    std::vector<CPlaceRect> out;
    for (const platform::CScreenArea& s : platform::windowSystem()->screens())
        out.push_back(CPlaceRect{s.x, s.y, s.width, s.height});
    return out;
}

// Gives the screen and content rectangles in one coordinate system by dividing the root size by
// the pixel scale: a root 1600 pixels wide at scale 2 is 800 wide on the screen. On false neither
// output has been written, so callers must test the result before using them.
bool CWindowRenderer::getScreenRects(CPlaceRect* screen, CPlaceRect* content) const {
    if (!m_window) return false;
    // Unread, the window's place is unknown: never taken for the origin.
    double x = m_actualX, y = m_actualY;
    // A failed lookup ends the call only when no position was ever known; otherwise the work goes
    // on from the last known place.
    if (!lookUpScreenPosition(&x, &y, false) && !m_isPositionKnown) return false;
    const double e = getPixelScale();
    *content = CPlaceRect{x, y, getRootWidth() / e, getRootHeight() / e};
    // The screen holding the window's centre, else the main one.
    const std::vector<CPlaceRect> screens = getScreens();
    const CPlaceRect* s = findScreen(screens, x + content->width / 2.0, y + content->height / 2.0);
    // The corner gets a chance when the centre lies on no screen, as with a window hanging far
    // over an edge.
    if (!s) s = findScreen(screens, x, y);
    if (s)
        *screen = *s;
    else
        getMainScreenRect(screen);
    return true;
}

// Unlike getScreenRects() this has no fallback to the main screen. A point off every screen gives
// false and leaves rect as it was, and the callers then give up their placement.
bool CWindowRenderer::getMonitorRect(double x, double y, CPlaceRect* rect, bool fullMonitor) const {
    if (fullMonitor) logWithName("!!! Full monitor rectangle is not implemented.");
    const std::vector<CPlaceRect> screens = getScreens();
    const CPlaceRect* s = findScreen(screens, x, y);
    if (!s) return false;
    *rect = *s;
    return true;
}

// An empty screen list gives a default rectangle, not an error, so callers go on calculating with
// it.
void CWindowRenderer::getMainScreenRect(CPlaceRect* rect) const {
    const std::vector<CPlaceRect> screens = getScreens();
    *rect = screens.empty() ? CPlaceRect() : screens.front();
}

// ---- alignment

CErrorTrace* CWindowRenderer::createWindow() {
    const double w = getRootWidth();
    const double h = getRootHeight();
    // Without a real size there is nothing to align, and the requested position is left as it was.
    if (w < 1.0 || h < 1.0) return nullptr;

    CAlignParams p;
    p.alignment = m_rootView->getAttrString("window-alignment");
    p.baseX = m_baseX;
    p.baseY = m_baseY;
    p.width = w;
    p.height = h;
    // Width and height go in as undivided root pixels, so both scales have to travel with them.
    p.pixelScale = getPixelScale();
    p.totalScale = getTotalScale();
    if (CWindowSharedData* shared = getSharedData()) {
        p.pointerX = shared->getInputState()->x;
        p.pointerY = shared->getInputState()->y;
    }
    const CString openerPath = m_rootView->getAttrString("opener");
    // An empty path, or a path to an object that is not a CView, gives null here. readOpener()
    // then fails and the alignment is worked out without an opener.
    const CView* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(m_rootView->findObject(openerPath));
    COpenerInfo info;
    if (readOpener(opener, &info)) {
        p.hasOpener = true;
        p.opener = info.rect;
        p.openerRootWidth = info.rootWidth;
        p.openerRootHeight = info.rootHeight;
        p.openerTotalScale = info.totalScale;
    }
    CPlacement out;
    if (CErrorTrace* e = alignWindow(p, &out)) return QEL_PASS_OBJ(e, getFullName());
    // Both axes go back to the base position first, so an axis for which alignWindow() has no
    // answer does not keep the value of an earlier placement.
    m_requestedX = m_baseX;
    m_requestedY = m_baseY;
    if (out.hasX) {
        if (CErrorTrace* e = setRequestedX(out.x, false)) return QEL_PASS_OBJ(e, getFullName());
    }
    if (out.hasY) {
        if (CErrorTrace* e = setRequestedY(out.y, false)) return QEL_PASS_OBJ(e, getFullName());
    }
    // Placement at the pointer is final: neither the popup flip nor the centring below may move
    // it.
    if (p.alignment.equals("cursor")) return nullptr;

    // This has to follow the setters above, since the flip starts from m_requestedY.
    if (CErrorTrace* e = alignPopupToOpener()) return QEL_PASS_OBJ(e, getFullName());
    // A main window that is not embedded ends up centred whatever the alignment gave, because this
    // comes last and replaces both axes. With a screen at x 0 that is 1920 wide and a root of 1600
    // pixels at scale 2, x becomes (1920 - 800) * 0.5 + 0 = 560.
    if (m_isMainWindow && !m_isEmbedded) {
        CPlaceRect s;
        getMainScreenRect(&s);
        const double e = getPixelScale();
        if (CErrorTrace* err = setRequestedX((s.width - w / e) * 0.5 + s.x, false))
            return QEL_PASS_OBJ(err, getFullName());
        if (CErrorTrace* err = setRequestedY((s.height - h / e) * 0.5 + s.y, false))
            return QEL_PASS_OBJ(err, getFullName());
    }
    return nullptr;
}

// Changes only the vertical position, and only for popups with one of the two bottom alignments. A
// missing opener, an unknown opener position or a size below one pixel leaves the requested place
// alone and is not an error.
CErrorTrace* CWindowRenderer::alignPopupToOpener() {
    if (!m_isPopupWindow) return nullptr;
    const CString a = m_rootView->getAttrString("window-alignment");
    if (!a.equals("bottom") && !a.equals("bottom-local-center")) return nullptr;
    const double e = getPixelScale();
    const double h = getRootHeight() / e;
    if (getRootWidth() / e < 1.0 || h < 1.0) return nullptr;
    const CString openerPath = m_rootView->getAttrString("opener");
    const CView* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(m_rootView->findObject(openerPath));
    auto* openerWindow = opener ? dynamic_cast<CWindowRenderer*>(opener->getWindow()) : nullptr;
    COpenerInfo info;
    if (!openerWindow || !readOpener(opener, &info)) return nullptr;
    CFlipParams p;
    // The limits come from the screen of the opener's window, not from wherever the popup itself
    // is at the moment.
    if (!openerWindow->getScreenRects(&p.screen, &p.content)) return nullptr;
    p.isManualCoords = m_rootView->getAttrBool("is-manual-coords");
    p.baseY = m_baseY;
    p.requestedY = m_requestedY;
    p.height = h;
    p.openerY = info.rect.y;
    p.openerHeight = info.rect.height;
    p.openerRootHeight = info.rootHeight;
    p.openerTotalScale = info.totalScale;
    p.ownVisualScale = getVisualScale();
    double y = 0.0;
    // False means the popup may stay at the y already requested.
    if (!flipPopup(p, &y)) return nullptr;
    CErrorTrace* err = setRequestedY(y, false);
    return QEL_PASS_OBJ(err, getFullName());
}

// Works in two stages: first the requested position is recalculated, then the native window's
// frame is brought in line with it. The first stage also runs before the native window is created,
// so the position is ready by then.
CErrorTrace* CWindowRenderer::updateWindowPlacement() {
    const double w = getRootWidth();
    const double h = getRootHeight();
    if (!m_isInitialised || w < 1.0 || h < 1.0) return nullptr;
    const double e = getPixelScale();
    // Done ahead of the embedded test, so embedded windows get their sector map refreshed too.
    m_sectorMap->init(m_rootView, w, h, e);

    // The three ways of placing exclude each other: centring at the parent comes first, then
    // automatic alignment, then the popup flip alone. A window centred at its parent that has
    // since been moved on the screen gets none of them and keeps its place.
    if (!m_isEmbedded) {
        CWindowRenderer* parent = getParentWindow();
        if (parent && m_rootView->getAttrBool("is-window-centered-at-parent")) {
            // Centred until, shown, it is sent elsewhere.
            if (!m_isMovedOnScreen) {
                // The parent's position is asked for first, because the sums below read its actual
                // x and y.
                if (CErrorTrace* err = parent->getScreenRect(true)) return QEL_PASS_OBJ(err, getFullName());
                const double pe = parent->getPixelScale();
                // Each window is divided by its own pixel scale, as the two may differ. A parent
                // 1000 pixels wide at scale 2 with x 200 and a child 300 wide at scale 1 give (500
                // - 300) * 0.5 + 200 = 300.
                const double x = (parent->getRootWidth() / pe - w / e) * 0.5 + parent->getActualX();
                const double y = (parent->getRootHeight() / pe - h / e) * 0.5 + parent->getActualY();
                if (CErrorTrace* err = setRequestedX(x, false)) return QEL_PASS_OBJ(err, getFullName());
                if (CErrorTrace* err = setRequestedY(y, false)) return QEL_PASS_OBJ(err, getFullName());
            }
        } else if (m_rootView->getAttrBool("is-window-alignment-auto")) {
            if (CErrorTrace* err = createWindow()) return QEL_PASS_OBJ(err, getFullName());
        } else if (CErrorTrace* err = alignPopupToOpener()) {
            return QEL_PASS_OBJ(err, getFullName());
        }
    }

    if (!m_isCreated) return nullptr;
    // Until something has been painted the frame is applied at once, whatever changed in it.
    if (m_paintCount == 0) {
        applyWindowFrame();
        return nullptr;
    }
    int32_t r[4];
    getWindowFrameRect(r);
    // Entries 2 and 3 are tested first, so a change in them waits for the next frame even if
    // entries 0 and 1 changed as well. A change in the first two alone is applied straight away.
    if (r[2] != m_applied[2] || r[3] != m_applied[3])
        m_isFrameChangePending = true;  // the next frame applies it
    else if (r[0] != m_applied[0] || r[1] != m_applied[1])
        applyWindowFrame();
    return nullptr;
}

CErrorTrace* CWindowRenderer::constrainToScreen() {
    if (m_isEmbedded || !m_window) return nullptr;
    CPlaceRect screen, content;
    if (!getScreenRects(&screen, &content)) return nullptr;
    double x = 0.0, y = 0.0;
    // The qel:: prefix is needed, since the plain name would find this member function instead of
    // the free one. False means that the window needs no move.
    if (!qel::constrainToScreen(screen, content, &x, &y)) return nullptr;
    if (CErrorTrace* e = setRequestedX(x, false)) return QEL_PASS_OBJ(e, getFullName());
    CErrorTrace* e = setRequestedY(y, true);
    return QEL_PASS_OBJ(e, getFullName());
}

// Picks a screen by falling back step by step: the button's centre, the window's centre, the
// window's corner, the first screen. With at least one screen the result is not null. It can point
// into screens, so the caller's vector must outlive it.
const CPlaceRect* CWindowRenderer::screenForOpening(const std::vector<CPlaceRect>& screens, const CPlaceRect* button,
                                                    double x, double y, double width, double height) const {
    const CPlaceRect* s =
        button ? findScreen(screens, button->x + button->width / 2.0, button->y + button->height / 2.0) : nullptr;
    if (!s) s = findScreen(screens, x + width / 2.0, y + height / 2.0);
    if (!s) s = findScreen(screens, x, y);
    if (!s && !screens.empty()) s = &screens.front();
    return s;
}

// Does two jobs: it records where the window really is, then, once a frame can be measured,
// corrects the place so that the whole frame and not just the content fits beside the opener's
// button.
CErrorTrace* CWindowRenderer::onWindowPlaced() {
    double ax = 0.0, ay = 0.0;
    if (lookUpScreenPosition(&ax, &ay, true)) {
        m_actualX = ax;
        m_actualY = ay;
        m_isPositionKnown = true;
        // The manager's word on a move (the user's): kept, unless it is where
        // a read-back asked the window to be.
        if (!isReadBack(ax, ay)) {
            // storeWindowPosition() saves these values and not the actual position, so a place
            // that only came from a read-back is not stored.
            m_chosenX = ax;
            m_chosenY = ay;
            m_isPlaceChosen = true;
        }
    }
    // The flag stays set through the early returns up to the frame comparison, so each later call
    // tries again until a frame has been measured.
    if (!m_isFramePlacementPending || !m_window) return nullptr;
    double fx = 0.0, fy = 0.0, fw = 0.0, fh = 0.0, cx = 0.0, cy = 0.0;
    bool framed = false;
    // A failed read is repeated once; the loop ends at the first success.
    for (int i = 0; i < 2 && !framed; ++i) framed = m_window->frameRect(&fx, &fy, &fw, &fh);
    if (!framed || !lookUpScreenPosition(&cx, &cy, true)) return nullptr;
    const double e = getPixelScale();
    // A frame with exactly the content's place and size has no border to allow for. Content of 800
    // by 600 at (100, 130) inside a frame of 816 by 640 at (92, 100) passes this test.
    if (fx == cx && fy == cy && fw == getRootWidth() / e && fh == getRootHeight() / e) return nullptr;  // no frame yet
    // Cleared before the checks below, so the correction is tried a single time even when there is
    // no opener button or no move is needed.
    m_isFramePlacementPending = false;
    CPlaceRect button;
    if (!getOpenerButtonRect(&button)) return nullptr;
    const std::vector<CPlaceRect> screens = getScreens();
    const CPlaceRect* s = screenForOpening(screens, &button, fx, fy, fw, fh);
    if (!s) return nullptr;
    double x = fx, y = fy;
    placeBesideOpener(*s, button, fw, fh, &x, &y);
    if (x == fx && y == fy) return nullptr;
    // The content keeps its place in the frame.
    if (CErrorTrace* err = setRequestedX(x + cx - fx, false)) return QEL_PASS_OBJ(err, getFullName());
    // The offset cy - fy is added because the requested position is the content's: with the
    // frame's top at 100, the content's at 130 and a new frame top of 400, y 430 is requested.
    CErrorTrace* err = setRequestedY(y + cy - fy, true);
    return QEL_PASS_OBJ(err, getFullName());
}

// Gives the opener's area in screen coordinates, for ordinary windows with a bottom alignment.
// Popups are refused here since alignPopupToOpener() handles them, and main and helper windows are
// not placed beside a button.
bool CWindowRenderer::getOpenerButtonRect(CPlaceRect* rect) const {
    if (m_isMainWindow || m_isPopupWindow || m_isHelperWindow || !m_rootView) return false;
    const CString a = m_rootView->getAttrString("window-alignment");
    if (!a.equals("bottom") && !a.equals("bottom-local-center")) return false;
    const CString openerPath = m_rootView->getAttrString("opener");
    const CView* opener = openerPath.isEmpty() ? nullptr : dynamic_cast<CView*>(m_rootView->findObject(openerPath));
    auto* window = opener ? dynamic_cast<CWindowRenderer*>(opener->getWindow()) : nullptr;
    COpenerInfo info;
    if (!window || !readOpener(opener, &info)) return false;
    // The result is only a bool, so an error is printed and freed here instead of passed on; the
    // test below decides whether the position can be used.
    errorTracePrintFree(window->getScreenRect(true));
    if (!window->isPositionKnown()) return false;
    // The view's area is in the opener window's pixels, so that window's scale applies: a window
    // at x 100 with a view at x 60 and scale 2 gives 100 + 30 = 130.
    const double e = window->getPixelScale();
    *rect = CPlaceRect{window->getActualX() + info.rect.x / e, window->getActualY() + info.rect.y / e,
                       info.rect.width / e, info.rect.height / e};
    return true;
}

// Works on the requested position, not the actual one, so it needs no native window. Main and
// embedded windows are left alone.
CErrorTrace* CWindowRenderer::clampRequestedToScreen() {
    if (m_isMainWindow || m_isEmbedded) return nullptr;
    const double e = getPixelScale();
    const double w = getRootWidth() / e;
    const double h = getRootHeight() / e;
    const std::vector<CPlaceRect> screens = getScreens();
    CPlaceRect button;
    const bool hasButton = getOpenerButtonRect(&button);
    // With a button its screen is tried first, so the window opens on its opener's monitor even if
    // the requested place lies on another.
    const CPlaceRect* s = screenForOpening(screens, hasButton ? &button : nullptr, m_requestedX, m_requestedY, w, h);
    if (!s) return nullptr;
    double x = m_requestedX, y = m_requestedY;
    if (hasButton)
        placeBesideOpener(*s, button, w, h, &x, &y);
    else
        clampToScreen(*s, w, h, &x, &y);
    // An axis that the limits did not change is not requested again.
    if (x != m_requestedX) {
        if (CErrorTrace* err = setRequestedX(x, false)) return QEL_PASS_OBJ(err, getFullName());
    }
    if (y != m_requestedY) {
        if (CErrorTrace* err = setRequestedY(y, false)) return QEL_PASS_OBJ(err, getFullName());
    }
    return nullptr;
}

// ---- stored positions

CErrorTrace* CWindowRenderer::storeWindowPosition() {
    if (!m_isPositionStored || !m_isPointerSeen || !m_rootView) return nullptr;
    CWindowRenderer* parent = getParentWindow();
    const CString parentId = parent ? parent->getRootView()->getAttrString("window-position-id") : CString();
    // restoreWindowPosition() must build its key from the same three values, or it would not find
    // what is written here.
    const CString key = storedPositionKey(parent != nullptr, parentId, m_rootView->getAttrString("window-position-id"));
    // Only a place the plug-in chose or the user moved the window to is
    // kept: the stored one stays otherwise.
    if (!m_isPlaceChosen) {
        logWithName("Unable to read the window position");
        return nullptr;
    }
    double x = m_chosenX;
    double y = m_chosenY;
    if (parent) {
        errorTracePrintFree(parent->getScreenRect(true));
        if (!parent->isPositionKnown()) {
            logWithName("Unable to read the parent window position");
            return nullptr;
        }
        // A child's place is kept relative to its parent and free of the visual scale, so it
        // follows the parent. A child at x 500 with the parent at 200 and scale 1.5 is stored as
        // 200; restored at scale 2 with the parent still at 200 it lands at 600.
        const double v = parent->getVisualScale();
        x = (x - parent->getActualX()) / v;
        y = (y - parent->getActualY()) / v;
    }
    appDataWriteString(appDataStore(m_isPositionStoredGlobally), key, formatStoredPosition(x, y), this);
    return nullptr;
}

CErrorTrace* CWindowRenderer::restoreWindowPosition() {
    if (!m_isPositionStored || !m_rootView || !m_rootView->getAttrBool("is-window-position-storing-enabled"))
        return nullptr;
    CWindowRenderer* parent = getParentWindow();
    const CString parentId = parent ? parent->getRootView()->getAttrString("window-position-id") : CString();
    // A missing parent ID is only logged and skips the restore, while a missing ID of the window
    // itself is returned as an error below.
    if (parent && parentId.isEmpty()) {
        logWithName("Parent window position ID is empty.");
        return nullptr;
    }
    const CString ownId = m_rootView->getAttrString("window-position-id");
    if (ownId.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    const CString key = storedPositionKey(parent != nullptr, parentId, ownId);
    const CString value = appDataReadString(appDataStore(m_isPositionStoredGlobally), key, CString());
    if (value.isEmpty()) return nullptr;

    CPlaceRect screen;
    if (parent) {
        if (CErrorTrace* e = parent->getScreenRect(true)) return QEL_PASS_OBJ(e, getFullName());
        if (!parent->isPositionKnown()) return nullptr;
        // The parent's corner chooses the screen, so the clamping below keeps the child on its
        // parent's monitor.
        if (!getMonitorRect(parent->getActualX(), parent->getActualY(), &screen, false)) return nullptr;
    }
    int32_t px = 0, py = 0;
    if (!parseStoredPosition(value, &px, &py)) return nullptr;
    double x = px;
    double y = py;
    if (parent) {
        const double v = parent->getVisualScale();
        x = x * v + parent->getActualX();
        y = y * v + parent->getActualY();
    } else if (!getMonitorRect(x, y, &screen, false)) {
        // Without a parent the stored point itself must lie on a present screen. If that monitor
        // has been disconnected, the position is ignored and the window keeps its current
        // placement.
        return nullptr;
    }
    const double e = getPixelScale();
    // The stored corner may be valid while the window's present size no longer fits there, so the
    // size is taken into account again.
    clampToScreen(screen, getRootWidth() / e, getRootHeight() / e, &x, &y);
    if (CErrorTrace* err = setRequestedX(x, false)) return QEL_PASS_OBJ(err, getFullName());
    CErrorTrace* err = setRequestedY(y, true);
    return QEL_PASS_OBJ(err, getFullName());
}

// ---- events

CErrorTrace* CWindowRenderer::onUpdateWindowBounds(CAttrMap* attrs) {
    // The placement goes first, so the screen limits are applied to its outcome. They are applied
    // only for events marked is-winsize, which CWindowResizer sets after changing the size.
    if (CErrorTrace* e = updateWindowPlacement()) return QEL_PASS_OBJ(e, getFullName());
    if (!attrs || !attrs->getBool("is-winsize")) return nullptr;
    CErrorTrace* e = constrainToScreen();
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onConstrainWindow() {
    CErrorTrace* e = constrainToScreen();
    return QEL_PASS_OBJ(e, getFullName());
}

// Closes a popup or helper window once the window it depends on has moved: the opener's window for
// a popup, the parent for a helper. Other windows have no reference, so the tick does nothing for
// them.
CErrorTrace* CWindowRenderer::onPopupPositionTimer() {
    CWindowRenderer* reference = nullptr;
    if (m_isPopupWindow) {
        CWindowSharedData* shared = getSharedData();
        const auto* opener = shared ? dynamic_cast<CView*>(shared->getPopupOpener()) : nullptr;
        reference = opener ? dynamic_cast<CWindowRenderer*>(opener->getWindow()) : nullptr;
    } else if (m_isHelperWindow) {
        reference = getParentWindow();
    }
    if (!reference || !reference->isCreated() || !reference->getNativeWindow()) return nullptr;
    double x = 0.0, y = 0.0;
    if (!reference->lookUpScreenPosition(&x, &y, false)) return nullptr;
    // Zero in both fields stands for no reading yet, so the first position found becomes the
    // baseline and nothing closes on that tick.
    if (m_openerX == 0.0 && m_openerY == 0.0) {
        m_openerX = x;
        m_openerY = y;
        return nullptr;
    }
    if (x == m_openerX && y == m_openerY) return nullptr;
    // The window it belongs to moved: it closes.
    if (m_isHelperWindow) {
        // The parent hears of the lost focus before the helper closes. An error from it is
        // returned at once, and the close event is then not run.
        if (CErrorTrace* e = reference->runEvent(CString("focus-lost"))) return QEL_PASS_OBJ(e, getFullName());
    }
    CErrorTrace* e = runEvent(CString("close-window"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowRenderer::onWrapAroundMouseCursor() {
    CWindowSharedData* shared = getSharedData();
    if (!shared) return nullptr;
    const double mx = shared->getInputState()->x;
    const double my = shared->getInputState()->y;
    CPlaceRect screen;
    // A pointer that is on no screen has no edges to wrap between, so nothing happens.
    if (!getMonitorRect(mx, my, &screen, false)) return nullptr;
    double x = 0.0, y = 0.0;
    if (!wrapPointer(screen, mx, my, &x, &y)) return nullptr;
    CAttrMap attrs;
    attrs.setDouble("x", x);
    attrs.setDouble("y", y);
    attrs.setInt("is-skip-update", 1);
    attrs.setInt("is-wrap-around", 1);
    // The pointer is moved through the event and not directly, with the two flags marking the move
    // as a wrap-around for whoever handles it.
    CErrorTrace* e = runEvent(CString("move-mouse-cursor"), &attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel
