// The window object ("ui:window-renderer"): binds the view tree of one root
// view to a native window. The main editor window is a child of the host's
// window ("ParentWindow" on the tree root) or a window handed over ready
// ("ContentView"); every other window is a window of its own: popups and
// helper windows override-redirect, modal dialogs and other windows
// transient for their parent window. The object keeps the window's scales,
// places it (alignment to its opener, screen limits, stored positions),
// applies its frame and closes it. Positions are in points, y down from the
// top of the screen; view areas in device pixels. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/CTarget.h"
#include "UI/CWindowPlacement.h"
#include "UI/CWindowSharedData.h"
#include "platform/Blit.h"
#include "platform/Window.h"

namespace qel {

class CGlobalSettings;
class CRenderSector;
class CSectorMap;
class CView;
class CWindowContent;
class CWorkerThread;
class CWorkerThreadPool;

class CWindowRenderer : public CWindowRendererBase {
public:
    CWindowRenderer();
    ~CWindowRenderer() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Registers the main window with the shared data.
    [[nodiscard]] CErrorTrace* createChilds() override;
    // Finds the timer children.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Stores the position, unregisters the window and destroys the native one.
    void removeFromOwner() override;
    // Takes the window off the shared data's window list (once; errors are
    // logged), which its root view does before its views go.
    void leaveWindowList();

    CView* getRootView() const override { return m_rootView; }
    // The actual position and the root view's size in points.
    void getScreenFrame(double* left, double* top, double* width, double* height) const override;
    bool isEmbedded() const override { return m_isEmbedded; }
    // Closed, or its close waits for the event pump to return.
    bool isCloseDone() const override { return m_isCloseDone || m_isClosePending; }

    // --- attribute handlers
    // Forces pixel scale 2; on the main window for every window of the tree.
    [[nodiscard]] virtual CErrorTrace* attrIsRetinaMode(CAttrValue* value);
    // "x" and "y": reads both, then re-places the window.
    [[nodiscard]] virtual CErrorTrace* attrXY(CAttrValue* value);

    // --- event handlers, in event-name order
    [[nodiscard]] virtual CErrorTrace* onActivateWindow();
    [[nodiscard]] virtual CErrorTrace* onAutoClickTimer();
    [[nodiscard]] virtual CErrorTrace* onChangeKeyFocus(CAttrMap* attrs);
    // Closes the main window's tree when it is not inside a host; the
    // application itself never ends.
    [[nodiscard]] virtual CErrorTrace* onCloseApp();
    // Through the window closer when the shared data has one, else at once.
    [[nodiscard]] virtual CErrorTrace* onCloseWindow();
    [[nodiscard]] virtual CErrorTrace* onConstrainWindow();
    // Opens the native window once the root view has a size.
    [[nodiscard]] virtual CErrorTrace* onContentReady();
    [[nodiscard]] virtual CErrorTrace* onDeactivateTimer();
    [[nodiscard]] virtual CErrorTrace* onDeactivateWindow();
    [[nodiscard]] virtual CErrorTrace* onDropFiles(CAttrMap* attrs);
    // "escape-key", Escape with no field of this window focused: runs
    // "escape-window" on the root view, except in the main window and while
    // the window is blocked.
    [[nodiscard]] CErrorTrace* onEscapeKey();
    // "command-key", a key with Control while no field of ours has the key
    // focus: undo and redo run "undo-clicked" and "redo-clicked" on the view
    // the root view's "window-history-path" names; other keys do nothing.
    [[nodiscard]] CErrorTrace* onCommandKey(CAttrMap* attrs);
    // Drops the key focus unless the time is not past focusKeepUntil.
    [[nodiscard]] virtual CErrorTrace* onFocusLost();
    [[nodiscard]] virtual CErrorTrace* onKeyPress(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onKeyRelease(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMinimizeWindow();
    [[nodiscard]] virtual CErrorTrace* onMouseButton(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseExit();
    // Takes the pointer position ("x", "y" on the screen; the pointer has
    // been seen over the window), then moves a captured or pressed view,
    // the hover and the hint.
    [[nodiscard]] virtual CErrorTrace* onMouseMove(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseWheel(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseXButton(CAttrMap* attrs);
    // Warps the pointer to "x", "y" on the screen.
    [[nodiscard]] virtual CErrorTrace* onMoveMouseCursor(CAttrMap* attrs);
    // The first paint applies the frame; every paint reads the clock.
    [[nodiscard]] virtual CErrorTrace* onPaint(CAttrMap* attrs);
    // Hides the window and destroys it (later when the event pump runs),
    // then asks the root view's owner to release the root view.
    [[nodiscard]] virtual CErrorTrace* onPerformCloseWindow();
    [[nodiscard]] virtual CErrorTrace* onPopupChanged(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPopupClose();
    // Closes the window when the window it belongs to has moved.
    [[nodiscard]] virtual CErrorTrace* onPopupPositionTimer();
    // Applies a frame change that waited for the next frame.
    [[nodiscard]] virtual CErrorTrace* onRenderTimer();
    [[nodiscard]] virtual CErrorTrace* onResetAutoClick();
    [[nodiscard]] virtual CErrorTrace* onUpdateActualPosTimer();
    [[nodiscard]] virtual CErrorTrace* onUpdatePixelSize();
    [[nodiscard]] virtual CErrorTrace* onUpdateWindowBounds(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onUpdateWindowOrigin();
    // "mode" 1 stores the position, 2 applies a new visual scale.
    [[nodiscard]] virtual CErrorTrace* onUpdateWindowScale(CAttrMap* attrs);
    // Moves the pointer to the far side of its screen near an edge.
    [[nodiscard]] virtual CErrorTrace* onWrapAroundMouseCursor();
    // The window manager placed the native window: the first time it has
    // framed a window that opened under its button, the frame too is kept
    // clear of the button and on the screen.
    [[nodiscard]] CErrorTrace* onWindowPlaced();

    // --- scales and the native window
    // Recomputes the pixel scale e and the total scale T; outside init also
    // re-places and redraws the window when either changed.
    [[nodiscard]] CErrorTrace* updateVisualScale(bool isInit);
    [[nodiscard]] CErrorTrace* openWindow();
    // Pushes the window's rectangle to the native window.
    void applyWindowFrame();
    // x, y, width, height in points; (0, 0) for an embedded window.
    void getWindowFrameRect(int32_t rect[4]) const;
    // Reads the actual position; unless onlyUpdate also makes it the
    // requested position ("actual-x", "actual-y", "x", "y"), then only once
    // two answers agree. A position that cannot be read keeps the last one.
    [[nodiscard]] CErrorTrace* getScreenRect(bool onlyUpdate);
    // The native window's position on the screen: a look-up that fails is
    // asked again; with `confirm` until two answers agree (a late one shows
    // where the window was). False, nothing written, when none answered.
    bool lookUpScreenPosition(double* x, double* y, bool confirm) const;
    // The actual position was read since the native window was made.
    bool isPositionKnown() const { return m_isPositionKnown; }
    // (x, y) is the last position read back into a request, rounded.
    bool isReadBack(double x, double y) const;

    // --- placement
    // The alignment step: the requested position from "window-alignment".
    [[nodiscard]] CErrorTrace* createWindow();
    // Opens a bottom-aligned popup above its opener near the screen bottom.
    [[nodiscard]] CErrorTrace* alignPopupToOpener();
    [[nodiscard]] CErrorTrace* updateWindowPlacement();
    // Keeps an own window on its screen.
    [[nodiscard]] CErrorTrace* constrainToScreen();
    [[nodiscard]] CErrorTrace* storeWindowPosition();
    [[nodiscard]] CErrorTrace* restoreWindowPosition();
    // Moves the requested position of an own window that is not open yet
    // wholly into the visible area of the screen it would open on; one that
    // opens under its button also clear of that button.
    [[nodiscard]] CErrorTrace* clampRequestedToScreen();
    // The rectangle on the screen of the button under which this own window
    // opens (a "bottom" or "bottom-local-center" one); false for others.
    bool getOpenerButtonRect(CPlaceRect* rect) const;
    // The screen an own window opens on: the one holding its button's centre
    // (when it has one), else the one it would mostly lie on, else the main
    // one; null without screens.
    const CPlaceRect* screenForOpening(const std::vector<CPlaceRect>& screens, const CPlaceRect* button, double x,
                                       double y, double width, double height) const;
    // The view that opened this own window, unless it has opened another
    // window of the same kind since; null for none.
    CView* openerWithoutOtherWindow() const;
    // The visible area of the window's screen and its content on the screen;
    // false without a native window.
    bool getScreenRects(CPlaceRect* screen, CPlaceRect* content) const;
    // The visible area of the first screen holding the point; false when none.
    bool getMonitorRect(double x, double y, CPlaceRect* rect, bool fullMonitor) const;
    // The main screen's visible area (zero without a screen).
    void getMainScreenRect(CPlaceRect* rect) const;

    // --- state
    platform::CNativeWindow* getNativeWindow() const { return m_window; }
    uint64_t getNativeId() const { return m_window ? m_window->id() : 0; }
    bool isCreated() const { return m_isCreated; }
    bool isMainWindow() const { return m_isMainWindow; }
    bool isPopupWindow() const { return m_isPopupWindow; }
    bool isHelperWindow() const { return m_isHelperWindow; }
    bool isPointerSeen() const { return m_isPointerSeen; }
    bool isFrameChangePending() const { return m_isFrameChangePending; }
    bool isLayerSetupPending() const { return m_isLayerSetupPending; }
    int32_t getPaintCount() const { return m_paintCount; }
    double getRequestedX() const { return m_requestedX; }
    double getRequestedY() const { return m_requestedY; }
    double getActualX() const { return m_actualX; }
    double getActualY() const { return m_actualY; }
    double getPixelScale() const;
    double getTotalScale() const;
    // The window of the view that owns this window's root view, or null.
    CWindowRenderer* getParentWindow() const;
    // The window at the top of the chain of parent windows (this one when
    // it has none).
    CWindowRenderer* getTopWindow();
    // The shared data, or null.
    CWindowSharedData* getSharedData();

    // --- painting (CWindowRendererPaint.cpp)
    // Pending layout, then the views' redraw marks into the sector grid.
    [[nodiscard]] CErrorTrace* processViewAreaUpdates();
    // Fills the sector's draw and rectangle lists; each view is prepared at
    // most once per paint.
    void collectSectorViews(CRenderSector* sector);
    // Draws one pending sector; true while more remain. Any thread.
    bool renderNextSector();
    // Draws the sector's draw list into its bitmap, restoring and rebuilding
    // the cache of its leading static views. Any thread.
    void drawSector(CRenderSector* sector);
    // The grid's dirty bounds widened to whole points, in pixels, cut to the
    // window (empty: width and height 0).
    CBitmapRect getDirtyBounds() const;
    // Asks the native window to paint `rect` (pixels, scaled by fx and fy).
    void invalidateNativeRect(const CBitmapRect& rect, int32_t fx, int32_t fy);
    // Extra worker jobs of the last paint that drew (0: the interface thread alone).
    int32_t getPaintJobCount() const { return m_paintJobs; }
    // The processor count behind the job limit; 0 returns to the machine's.
    static void setProcessorCount(int32_t processors);
    // The job limit of a paint: min(ceil(0.37 x processors), 9) - 1.
    static int32_t getPaintJobLimit();

    // --- input dispatch (CWindowRendererInput.cpp)
    // One wheel step forwarded by the host: the button and modifier flags
    // from the system, the last pointer position, then the road of a native
    // step ("mouse-wheel"). An error is printed; always true.
    bool makeMouseEventParams(bool negative);
    // Translates the record's "keycode" (command keys with Control) and runs
    // "key-press" or "key-release" on the key-focus view only.
    [[nodiscard]] CErrorTrace* dispatchKey(CAttrMap* attrs, bool isPress);
    // A pointer move reached a view of this window since the pointer left it.
    bool isHoverDelivered() const { return m_isHoverDelivered; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CWindowRenderer, "is-retina-mode", attrIsRetinaMode);
        QEL_BIND_ATTR(info, CWindowRenderer, "x", attrXY);
        info->bindAttr("y", *info->attrHandlers.get(CString("x")));
        QEL_BIND_EVENT(info, CWindowRenderer, "activate-window", onActivateWindow);
        QEL_BIND_EVENT(info, CWindowRenderer, "auto-click-timer", onAutoClickTimer);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "change-key-focus", onChangeKeyFocus);
        QEL_BIND_EVENT(info, CWindowRenderer, "close-app", onCloseApp);
        QEL_BIND_EVENT(info, CWindowRenderer, "close-window", onCloseWindow);
        QEL_BIND_EVENT(info, CWindowRenderer, "constrain-window", onConstrainWindow);
        QEL_BIND_EVENT(info, CWindowRenderer, "content-ready", onContentReady);
        QEL_BIND_EVENT(info, CWindowRenderer, "deactivate-timer", onDeactivateTimer);
        QEL_BIND_EVENT(info, CWindowRenderer, "deactivate-window", onDeactivateWindow);
        QEL_BIND_EVENT(info, CWindowRenderer, "escape-key", onEscapeKey);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "command-key", onCommandKey);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "drop-files", onDropFiles);
        QEL_BIND_EVENT(info, CWindowRenderer, "focus-lost", onFocusLost);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "key-press", onKeyPress);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "key-release", onKeyRelease);
        QEL_BIND_EVENT(info, CWindowRenderer, "minimize-window", onMinimizeWindow);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "mouse-button", onMouseButton);
        QEL_BIND_EVENT(info, CWindowRenderer, "mouse-exit", onMouseExit);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "mouse-move", onMouseMove);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "mouse-wheel", onMouseWheel);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "mouse-xbutton", onMouseXButton);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "move-mouse-cursor", onMoveMouseCursor);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "paint", onPaint);
        QEL_BIND_EVENT(info, CWindowRenderer, "perform-close-window", onPerformCloseWindow);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "popup-changed", onPopupChanged);
        QEL_BIND_EVENT(info, CWindowRenderer, "popup-close", onPopupClose);
        QEL_BIND_EVENT(info, CWindowRenderer, "popup-position-timer", onPopupPositionTimer);
        QEL_BIND_EVENT(info, CWindowRenderer, "render-timer", onRenderTimer);
        QEL_BIND_EVENT(info, CWindowRenderer, "reset-auto-click", onResetAutoClick);
        QEL_BIND_EVENT(info, CWindowRenderer, "update-actual-pos-timer", onUpdateActualPosTimer);
        QEL_BIND_EVENT(info, CWindowRenderer, "update-pixel-size", onUpdatePixelSize);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "update-window-bounds", onUpdateWindowBounds);
        QEL_BIND_EVENT(info, CWindowRenderer, "update-window-origin", onUpdateWindowOrigin);
        QEL_BIND_EVENT_ATTRS(info, CWindowRenderer, "update-window-scale", onUpdateWindowScale);
        QEL_BIND_EVENT(info, CWindowRenderer, "wrap-around-mouse-cursor", onWrapAroundMouseCursor);
        QEL_BIND_EVENT(info, CWindowRenderer, "window-placed", onWindowPlaced);
    }

    // Window time until which "focus-lost" keeps the key focus (a field that
    // opens an on-screen keyboard sets it; 0 = none).
    double focusKeepUntil = 0.0;

private:
    [[nodiscard]] CErrorTrace* createNativeWindow();
    [[nodiscard]] CErrorTrace* createOwnWindow(int32_t width, int32_t height);
    void destroyNativeWindow(bool stopTimers);
    // Stops the position timer's listening and drops the native window and
    // its content, also after an opening that failed half way.
    void releaseNativeWindow();
    void listenTimers();
    void unlistenTimers();
    // Root view size in pixels (0 without an area).
    double getRootWidth() const;
    double getRootHeight() const;
    double getVisualScale() const { return getTotalScale() / getPixelScale(); }
    // The pointer position from a mouse record into the shared input state.
    void trackPointer(CAttrMap* attrs);
    // Sets "x" and "y" as integers (handlers deferred unless runNow).
    [[nodiscard]] CErrorTrace* setRequestedX(double x, bool runNow);
    [[nodiscard]] CErrorTrace* setRequestedY(double y, bool runNow);
    std::vector<CPlaceRect> getScreens() const;

    // --- painting state
protected:
    // Takes a pooled worker for a paint job (on failure the job stays ours).
    [[nodiscard]] virtual CErrorTrace* acquirePaintWorker(CWorkerThreadPool* group, CWorkerThread* job);
    // Draws the pending sectors, with `jobs` extra workers; an error leaves
    // the sectors not drawn in the pending list.
    [[nodiscard]] virtual CErrorTrace* drawPendingSectors(int32_t jobs);

private:
    // Hands sector pixels to the native window.
    class CScreenTarget : public platform::CBlitTarget {
    public:
        bool blit(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y) override {
            return window && window->blit(pixels, stride, width, height, x, y);
        }
        void beginFrame() override {
            if (window) window->beginFrame();
        }
        bool endFrame() override { return window && window->endFrame(); }
        platform::CNativeWindow* window = nullptr;
    };
    // Sectors left in the pending list become dirty again.
    void remarkPendingSectors();
    // The paint `frame` was at most a few paints ago.
    bool isRecentFrame(int32_t frame) const;
    // The view asked for redraws a few paints apart, the last a few paints ago.
    bool isRedrawnLately(const CView* view) const;
    // Copies the sectors under the painted rectangle to the native window.
    void copyToScreen(CAttrMap* attrs);

    CScreenTarget m_screenTarget;
    int32_t m_paintJobs = 0;
    int32_t m_frameSerial = 0;  // ties prepareDraw to one paint; never reset

    // --- input state
    bool m_isHoverDelivered = false;

    CTarget<CGlobalSettings*> m_globalSettings;
    CTarget<CWindowSharedData*> m_sharedData;
    CView* m_rootView = nullptr;
    CSectorMap* m_sectorMap = nullptr;

    std::unique_ptr<CWindowContent> m_content;
    std::unique_ptr<platform::CNativeWindow> m_ownWindow;  // made by us (own or embedded)
    platform::CNativeWindow* m_window = nullptr;           // the window in use
    uint64_t m_hostWindow = 0;

    bool m_isMainWindow = false;
    bool m_isHelperWindow = false;
    bool m_isPopupWindow = false;
    bool m_isPositionStored = false;
    bool m_isPositionStoredGlobally = false;
    bool m_isInitialised = false;  // initChilds has run
    bool m_isEmbedded = false;
    bool m_isCreated = false;
    bool m_isClosePending = false;
    bool m_isCloseDone = false;
    bool m_isListed = false;  // on the shared data's window list
    bool m_isLayerSetupPending = true;
    bool m_isFrameChangePending = false;
    bool m_isFramePlacementPending = false;  // until the window manager first frames the window
    bool m_isPointerSeen = false;
    bool m_isPositionKnown = false;  // m_actualX and m_actualY were read from the native window
    bool m_isMovedOnScreen = false;  // asked to go elsewhere once shown: no longer centred over the parent
    // The place to store: where the plug-in last put the window, or where the
    // window manager told it moved to; never a place read back into a request.
    double m_chosenX = 0.0;
    double m_chosenY = 0.0;
    bool m_isPlaceChosen = false;
    int32_t m_readBack[2] = {0, 0};  // the last position read back into a request
    bool m_hasReadBack = false;
    int32_t m_paintCount = 0;
    int32_t m_applied[4] = {0, 0, 0, 0};
    double m_requestedX = 0.0;
    double m_requestedY = 0.0;
    double m_baseX = 0.0;
    double m_baseY = 0.0;
    double m_actualX = 0.0;
    double m_actualY = 0.0;
    double m_openerX = 0.0;  // the watched window's position; (0, 0) = none yet
    double m_openerY = 0.0;
    double m_autoClickDeadline = 0.0;

    // Full names of the timer children found by initChilds (empty: none).
    CString m_autoClickTimer;
    CString m_deactivateTimer;
    CString m_renderTimer;
    CString m_actualPosTimer;
    CString m_popupPositionTimer;
};

}  // namespace qel
