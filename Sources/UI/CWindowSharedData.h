// The data that the windows of one interface tree share ("ui:window-shared-data",
// at "ui.window-shared-data"): the window list with modal blocking, the main
// window and the popup, key focus, the pressed and captured views, hover and
// hints, the input state with the list of active drags, counted pointer
// hiding, the interface clock, an event pump, the pool of layer draw entries
// and the update-timer groups, one per period. Windows and views are kept as
// full names and looked up at each use. Main thread only, except the pool,
// which drawing workers share.
#pragma once

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Core/CTarget.h"
#include "Other/CLinearBitmap.h"
#include "UI/CInputState.h"

namespace qel {

class CImageLayer;
class CUpdateTimer;
class CUpdateTimerGroup;
class CView;
class CViewBasePlacement;
struct CColorRamp;

// What the shared data asks of a window object; the window renderer derives
// from it.
class CWindowRendererBase : public CObject {
public:
    virtual CView* getRootView() const = 0;
    // The window's frame on the screen, in global points.
    virtual void getScreenFrame(double* left, double* top, double* width, double* height) const = 0;
    // Created inside a host's parent view.
    virtual bool isEmbedded() const = 0;
    // Its close has been performed.
    virtual bool isCloseDone() const = 0;
};

// The window closer ("ui:window-closer"): closes queued windows in order.
class CWindowCloserBase : public CObject {
public:
    // A new queue for closing on behalf of `windowName`; its id.
    virtual int32_t createQueue(const CString& windowName) = 0;
    virtual void addToQueue(int32_t queueId, const CString& rootViewName) = 0;
    [[nodiscard]] virtual CErrorTrace* runQueue(int32_t queueId) = 0;
};

// The window opener ("ui:window-opener"): opens popups, waiting for an older
// window to go first when asked.
class CWindowOpenerBase : public CObject {
public:
    [[nodiscard]] virtual CErrorTrace* open(const CString& target, const CString& tag, const CString& childName,
                                            const CAttrMap* attrs, const CString& waitFor, bool showError) = 0;
};

class CWindowSharedData : public CObject {
public:
    // Entries of the layer-entry pool per chunk.
    static constexpr int32_t kLayerEntryChunk = 2048;

    CWindowSharedData();
    ~CWindowSharedData() override;

    // Binds the window closer and opener (children ".window-closer" and
    // ".window-opener", looked up at use), then reads the clock.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // Seconds since the library was loaded, as of the last updateClock: one
    // frame sees one time.
    double getTime() const { return m_clock; }
    void updateClock();
    CInputState* getInputState() { return &m_inputState; }
    // Active drags (CHIDInfoUpdateHandler*), updated when the pointer moves.
    CPtrArray& getDrags() { return m_drags; }

    // Counted hiding: the pointer hides on the first hide and shows again
    // when every hide was matched by a show; a show without a hide is logged
    // and counted (the next hide balances it). The window service hides it.
    void showCursor(bool show);
    // Shows a hidden pointer and clears the count (a window going away).
    void showCursorForced();

    // --- windows
    // Registers a window (full name) and recomputes the blocking.
    [[nodiscard]] CErrorTrace* addWindow(CWindowRendererBase* window);
    // Drops a closed window and recomputes the blocking. When it was the main
    // window, the main window is cleared; the plug-in never ends the
    // application, inside a host or not.
    [[nodiscard]] CErrorTrace* removeWindow(CWindowRendererBase* window);
    void setMainWindow(CWindowRendererBase* window);
    CWindowRendererBase* getMainWindow() const;
    // Either may be null.
    void setPopup(CObject* opener, CWindowRendererBase* popup);
    CWindowRendererBase* getPopupWindow() const;
    CObject* getPopupOpener() const;
    CView* getPopupRootView() const;
    // Hands a popup request to the window opener unchanged.
    [[nodiscard]] CErrorTrace* openPopup(const CString& target, const CString& tag, const CString& childName,
                                         const CAttrMap* attrs, const CString& waitFor, bool showError);
    // Closes the window with the windows inside its view tree: the modal
    // ones first, then the others, newest first.
    [[nodiscard]] CErrorTrace* closeWindow(CWindowRendererBase* window);
    // Sets "is-blocked" on every window's root view: the newest modal window
    // blocks every window outside its own view tree. Windows that are gone
    // are dropped from the list (logged). Then the hint and hover are reset.
    [[nodiscard]] CErrorTrace* updateBlocking();
    // Runs "update-window-scale" with `mode` on every registered window that
    // is not closing, in registration order; the first failure ends it.
    [[nodiscard]] CErrorTrace* updateWindowScales(int32_t mode);

    // The view under the pointer in `window` (the popup when the pointer is
    // over it), or null: no window, a blocked window or a point outside the
    // root view's inner border.
    CView* findMouseView(CObject* window, bool hintMode, bool skipClickThrough);
    // Makes `view` (null: none) the topmost view under the pointer. Views
    // that left the hovered chain get "mouse-exit", views that joined it
    // (and are not disabled) "mouse-enter", the hovered views below the top
    // "mouse-top-exit"; then, when the top changed, the old top gets
    // "mouse-exit-top" and the new one "mouse-enter-top". The first failing
    // event ends the update. A call made from inside those events is run
    // once the update is done.
    [[nodiscard]] CErrorTrace* updateMouseTopView(CViewBasePlacement* view);
    // The topmost hovered view, or null (also when it is gone).
    CViewBasePlacement* getMouseTopView() const;

    // --- hints: the window's status object shows the hint of the hint view
    // Makes `view` the hint view; the window is the view's own when not given.
    [[nodiscard]] CErrorTrace* changeHintView(CView* view, CWindowRendererBase* window);
    // Writes the hint text to "title" of the hint window's status object.
    [[nodiscard]] CErrorTrace* setHintView();
    CView* getHintView() const;

    // --- key focus, pressed and captured views
    // Moves the key focus: the old view gets "blur", the new one (when it is
    // focusable and enabled) "focus" with "is-tab".
    [[nodiscard]] CErrorTrace* setKeyFocusView(CView* view, bool isTab);
    CView* getKeyFocusView() const;
    CWindowRendererBase* getKeyFocusWindow() const;
    void setPressedView(CObject* view) { m_pressedView = view ? view->getFullName() : CString(); }
    CView* getPressedView() const;
    void setCaptureView(CObject* view) { m_captureView = view ? view->getFullName() : CString(); }
    CView* getCaptureView() const;

    // Runs up to `maxEvents` passes of the main loop, the first waiting for
    // work when `wait`. True while some registered window is not closed;
    // false also when a wait found nothing. A call from inside a pass
    // returns true at once.
    bool runModalLoop(bool wait, int32_t maxEvents);
    // True while runModalLoop runs a pass.
    bool isInEventPump() const { return m_isInEventPump; }
    // The window closer (".window-closer"), or null; a missing one is not logged.
    CWindowCloserBase* findWindowCloser() const;

    int32_t popupCounter = 0;
    // Full names of the registered window renderers, in registration order.
    CStringArray windowRendererNames;
    bool isRightClickSimulated = false;
    int32_t pressedButton = '?';  // 'L', 'R' or '?' for none

    // A layer draw entry from the pool: the last freed one first, else a new
    // chunk of kLayerEntryChunk entries is added. The holder gives it back
    // with releaseLayerEntry before the shared data goes. Any thread.
    CLayerBlit* acquireLayerEntry();
    // Returns an entry to the pool (null: nothing). Never allocates.
    void releaseLayerEntry(CLayerBlit* entry);
    int32_t layerEntryChunkCount() const { return m_entryChunks.count(); }
    // Entries taken and not given back.
    int32_t layerEntriesInUse() const { return m_entriesInUse; }

    // --- view preparation jobs
    // Between beginPreparePass and runPrepareThreads (one paint's view
    // preparation) scaled layer copies are queued and made in one pass;
    // outside a pass a request is completed at once. Main thread.
    void beginPreparePass() { m_isPreparePassOpen = true; }
    bool isPreparePassOpen() const { return m_isPreparePassOpen; }
    // Fills `entry` for `layer` drawn at `scale` from the layer's scaled copy
    // at that scale. A copy made before is used at once; otherwise, inside a
    // pass, the request waits for runPrepareThreads. Main thread.
    void requestScaledImage(CLayerBlit* entry, CImageLayer& layer, const CColorRamp* color, bool absoluteOpacity,
                            double opacity, double scale);
    // Makes every queued scaled copy once, on up to `jobLimit` pooled workers
    // beside the calling thread when the estimated work pays, completes the
    // waiting entries and closes the pass. A worker that cannot be started
    // is logged; the others and the caller take over its layers. Main thread.
    void runPrepareThreads(int32_t jobLimit);
    // Extra jobs worth starting for the queued cost: one per 800,000 units
    // (35 per destination pixel, 14 per weighted pixel), rounded half away
    // from zero and clamped to the int32 range.
    static int32_t estimatePrepareJobs(int64_t pixelCost, int64_t weightedCost);
    // Requests waiting for the next pass, over all scales.
    int32_t pendingPrepareCount() const;
    // Distinct scales requested so far.
    int32_t prepareScaleCount() const { return m_scaleBatches.count(); }

    // Puts the timer into the group of its period, creating the group (a
    // child "group-timer", "ui:update-timer-group") for a new period.
    [[nodiscard]] CErrorTrace* addUpdateTimer(CUpdateTimer* timer);
    // Takes the timer out of the group of its period; a group left empty is
    // destroyed with its system timer.
    void removeUpdateTimer(CUpdateTimer* timer);
    // The group of a period in milliseconds, or null.
    CUpdateTimerGroup* findUpdateTimerGroup(int32_t ms) const;
    int32_t getUpdateTimerGroupCount() const { return m_timerGroups.count(); }

    // Forgets a group destroyed from outside (the tree going down).
    void removeChild(CObject* child) override;

private:
    [[nodiscard]] CErrorTrace* runHoverEvents(CViewBasePlacement* view);
    CViewBasePlacement* findView(const CString& fullName) const;
    CView* findFullView(const CString& fullName) const;
    CWindowRendererBase* findWindow(const CString& fullName) const;
    // The registered windows that still resolve, in order; the others are
    // dropped from the list with a log line.
    void collectWindows(CPtrArray& out);

    CInputState m_inputState;
    CPtrArray m_drags;
    CStringArray m_hoverViews;  // full names, the top view first
    CString m_pendingTopView;
    bool m_isUpdatingTopView = false;
    bool m_isTopViewPending = false;
    CString m_pressedView;
    CString m_keyFocusView;
    CString m_keyFocusWindow;
    CString m_hintView;
    CString m_hintWindow;
    CString m_captureView;
    CString m_mainWindow;
    CString m_popupOpener;
    CString m_popupWindow;
    bool m_isInEventPump = false;
    double m_clock = 0.0;
    CTarget<CWindowCloserBase*> m_windowCloser;
    CTarget<CWindowOpenerBase*> m_windowOpener;
    CSpinLock m_entryLock;
    CPtrArray m_entryChunks;  // CLayerBlit[kLayerEntryChunk] each
    CPtrArray m_freeEntries;  // CLayerBlit*, the next to give out last; room for every entry
    int32_t m_entriesInUse = 0;
    CIntMap<CUpdateTimerGroup*> m_timerGroups;  // period in ms -> group (a child)

    // --- view preparation state
    class CPrepareThread;
    // One waiting request: the entry and the arguments to fill it with.
    struct CPrepareItem {
        CImageLayer* layer;
        CLayerBlit* entry;
        const CColorRamp* color;
        double opacity;
        int32_t index;  // position in the batch's queue
        bool absoluteOpacity;
    };
    // The requests of one scale (compared exactly).
    struct CScaleBatch {
        double scale = 1.0;
        CIntMap<bool, const CImageLayer*> done;  // layers whose copy at this scale exists
        CArray<CPrepareItem> pending;            // keeps its storage between passes
        int32_t next = 0;                        // first item not yet taken during a pass
        int64_t pixelCost = 0;
        int64_t weightedCost = 0;
    };
    // The batch of `scale` and its index, appended when new.
    CScaleBatch* findScaleBatch(double scale, int32_t* index);
    // Drops requests whose entry went back to the pool or was queued again,
    // then orders the rest by layer.
    void sortPendingItems(CScaleBatch* batch, int32_t batchIndex);
    // Makes the copy of the next waiting layer and fills its entries; true
    // while layers remain. Any thread during a pass.
    bool prepareNextImage(CScaleBatch* batch);

    CSpinLock m_prepareLock;                     // the batches' done maps and next items during a pass
    COwnedPtrArray<CScaleBatch> m_scaleBatches;  // in order of first request
    bool m_isPreparePassOpen = false;
};

}  // namespace qel
