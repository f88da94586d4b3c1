// The view: the most-derived class of the view chain and the base of every
// control. Binds the view to its window (shared data, root view, sector map),
// holds its colour record and clip rectangles, offers the window services that
// views ask for, reports errors through the error popup and dumps subtrees.
// Main thread only, except drawing (pooled workers, one sector each).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "UI/CViewBaseCtlEvents.h"

namespace qel {

class CImageSet;
class CRenderSector;
class CSectorMap;
class CWindowSharedData;
struct CColorRamp;
struct CInputState;
struct CViewColors;

// One clip rectangle of a view, in window pixels.
struct CViewClipRect : CCheckedObject {
    CViewClipRect* parent = nullptr;              // the rectangle it is clipped against
    int32_t x = 0, y = 0, width = 0, height = 0;  // effective
    int32_t requestedX = 0, requestedY = 0, requestedWidth = 0, requestedHeight = 0;  // requested

    // An edge to the nearest 1/128 first, then to the nearest whole pixel
    // (halves away from zero).
    static int32_t toPixel(double v);
    // Requested and effective rectangle := the pixel edges of `rect`, moved
    // by (dx, dy).
    void setFromRect(const CViewRect& rect, int32_t dx = 0, int32_t dy = 0);
    // The effective rectangle cut to the parent's; an empty result keeps the
    // position and has size 0.
    void intersectWithParent();
};

struct CLayerBlit;
struct CPathDraw;
class CImageLayer;

// The prepared layers of one image frame, drawn by drawImageSlot. Entries come
// from the window shared data's pool.
struct CViewImageSlot {
    int32_t width = 0;
    int32_t height = 0;
    CPtrArray entries;  // CLayerBlit*, one per layer of the frame
};

// The layer between the control events and the view; adds nothing.
class CViewBase : public CViewBaseCtlEvents {};

class CView : public CViewBase {
public:
    CView() = default;
    ~CView() override;

    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* createChilds() override;
    [[nodiscard]] CErrorTrace* initChilds() override;
    void removeFromOwner() override;
    // A root view takes its window off the window list first, so that no
    // update of the open windows meets the window while its views go.
    void detachAll() override;
    CView* handlerView() override { return this; }

    void markDirtyRect(const CViewRect& rect, CViewBasePlacement* view) override;
    [[nodiscard]] CErrorTrace* onHidden() override;
    double getTime() override;

    // Forwards to onViewAreaUpdate.
    [[nodiscard]] CErrorTrace* handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override { return nullptr; }

    // --- the view's own operations, in handler-table order
    // Writes the subtree of `subject` (this view when null) to the log.
    [[nodiscard]] virtual CErrorTrace* debugDump(CObject* subject, int32_t depth, const CStringArray* extraLines);
    [[nodiscard]] virtual CErrorTrace* attrColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrDebugArea(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrImageSet(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrImageSetRange(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsGradientAnimated(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onCloseWindow();
    [[nodiscard]] virtual CErrorTrace* onDropFiles(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onDynamicPaletteUpdated();
    [[nodiscard]] virtual CErrorTrace* onGradientTimer();
    [[nodiscard]] virtual CErrorTrace* onMinimizeWindow();
    // Confirms the close that a window closer asks about ("queue-id",
    // "window-closer").
    [[nodiscard]] virtual CErrorTrace* onPreCloseWindow(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPopupClosed();
    [[nodiscard]] virtual CErrorTrace* onPopupCreated(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPopupToggle(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPopupResult(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onRequestViewAreaUpdates();
    [[nodiscard]] virtual CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip);
    // Paints into the sector; nothing here.
    virtual void draw(CRenderSector* sector);
    // Once per view per frame before drawing; false skips the view.
    virtual bool prepareDraw();
    // For a view on the dirty list without a whole-view request, before its
    // rectangles are read: true when the view named what changed through
    // requestRedrawRect (none: nothing to redraw); false leaves the marks.
    virtual bool addChangedRects();

    // --- window services (neutral values without a window)
    // The object named by the root view's "window", or null.
    CObject* getWindow() const;
    double getMouseScale() const;
    // Answers the window closer named by "window-closer" for the queue
    // "queue-id": "confirm-close-window" when confirm, else
    // "deny-close-window"; run on the closer, or posted to it as a listener
    // event when direct (its result ignored).
    [[nodiscard]] CErrorTrace* closeWindowRequest(CAttrMap* attrs, bool confirm, bool direct);
    // Runs "mouse-wheel" with the attributes on the vertical scroll bar
    // (".scroller-v.bar") of a scrollable view; nothing without one.
    [[nodiscard]] CErrorTrace* forwardMouseWheelToScroller(CAttrMap* attrs);
    // Pointer position in window pixels (true while the pointer is inside
    // the window), or relative to the view's clip (useClip) or total
    // rectangle (true within 0.01 of it); (-1, -1) and false without a
    // native window.
    bool getMousePosition(double* x, double* y, bool useClip, bool relative) const;
    // The window's origin on the screen, refreshed; (0, 0) without a native
    // window.
    void getWindowScreenOrigin(double* x, double* y) const;
    // The root view of the top-level window of this view's window, or null.
    CView* getTopRootView() const;
    void showCursor(bool show);
    // Moves the pointer to (x, y) in window pixels ("move-mouse-cursor" on
    // the window); errors are logged.
    void moveMouseCursor(double x, double y);
    // The same, relative to the view's total rectangle.
    void moveMouseCursorBy(double dx, double dy);
    CInputState* getInputState() const;
    // Listens to the window's "render" with the named handler.
    void listenWindowRender(const CString& handlerName);
    // Sends "update-scroller" to the view's listeners.
    [[nodiscard]] CErrorTrace* updateScroller();

    // Appends a zeroed clip rectangle (parent: entry 0) and returns its index.
    int32_t addClipRect();

    // Hands the error's text to showErrorMessage and frees the record; false
    // without an error.
    bool reportError(CErrorTrace* error, const CString& title, bool allowCopy);
    // Opens the error popup through this view's "popup-toggle".
    void showErrorMessage(const CString& message, const CString& title, bool allowCopy);
    // The handler "show-error-message": shows "title-message" under "title"
    // in the error popup, with the copy button. Services that report to a
    // view later (file dialogs) send it.
    [[nodiscard]] CErrorTrace* onShowErrorMessage(CAttrMap* attrs);

    // Selects the colour state to draw with (added to the record when new).
    void selectColorState(const CString& state);
    // A view below the root that keeps what its colours resolved to: the
    // palette's "dynamic-palette-updated" dirties its colour record too.
    void listenToPaletteUpdates();

    // Main thread, before the sectors are drawn: adds both looks' colour
    // states (and the empty one) to the record, selects lookA's and resolves
    // the record, so that drawing only selects states that exist.
    void prepareDrawStates();

    // --- drawing (the window's painting, pooled workers: one sector each)
    // Wraps draw with opacity, the morph cross-fade and the debug highlight.
    void drawView(CRenderSector* sector);
    // Clip rectangle `index` (2 or more) from a rectangle in view coordinates.
    CViewClipRect* clipRect(int32_t index, const CViewRect& rect);
    void resetClipRect(int32_t index);
    void setImageSlotFromRange(CViewImageSlot& slot, int32_t frame, bool useRange, bool blend,
                               const CColorRamp* overrideColor, double opacity);
    void prepareImageLayer(CLayerBlit** entry, CImageLayer& layer, const CColorRamp* color, bool isText, bool blend,
                           double opacity);
    // Gives the slot's entries back to the pool.
    void releaseImageSlot(CViewImageSlot& slot);
    void drawImageSlot(CRenderSector* sector, const CViewImageSlot& slot, int32_t x, int32_t y, int32_t clip,
                       bool tileX, bool tileY);
    void getAlignedImageCoords(int32_t frame, bool useRange, int32_t alignH, int32_t alignV, int32_t clip, int32_t* x,
                               int32_t* y);
    void getImageFrameSize(int32_t frame, bool useRange, int32_t* width, int32_t* height, bool scaled);
    void getFrameColor(int32_t frame, bool useRange, const CColorRamp** color, int32_t* flags);
    void fillClipRect(CRenderSector* sector, int32_t clip, const CColorRamp* color, int32_t rampIndex);
    void invertClipRect(CRenderSector* sector, int32_t clip);
    int32_t drawRulerTicks(CRenderSector* sector, const CViewRect& a, const CViewRect& b, const CColorRamp* color,
                           int32_t rampIndex, double opacity);
    void selectBlendFunction(CPathDraw& record, bool a, bool b, bool c, bool d, double k1, double k2, double k3);
    void blit(CRenderSector* sector, const CPathDraw& record);
    // Base colour `index` of the record's current state, resolved first. An
    // index outside one state's names is logged ("WRONG COLOR INDEX") and
    // gives the palette's default colour (null without a palette).
    static CColorRamp* getSlotColor(CViewColors* colors, int32_t index);

    // Binds the control-event layer's names, then the view's own.
    static void registerHandlers(CClassInfo* info);

    bool debugArea = false;
    CWindowSharedData* windowSharedData = nullptr;
    CSectorMap* sectorMap = nullptr;  // owned by a root view
    CPtrList<CViewClipRect, true> clipRects;
    CViewColors* colors = nullptr;  // owned unless sharesColors
    double gradientStartTime = 0.0;
    const CImageSet* imageSet = nullptr;
    bool isAutoRatioX = false;
    bool isAutoRatioY = false;
    bool sharesColors = false;
    bool effectiveDisabled = false;
    bool isGradientAnimated = false;
    bool drawThisFrame = false;
    bool wantsViewAreaUpdate = false;
    bool isWindowDraggable = false;
    CViewRect lastClip;
    CViewRect lastTotal;
    CStringMap<CString> popupWindows;
    CView* ownerView = nullptr;
    CString* localPopupName = nullptr;
    CView* rootViewOf() const { return static_cast<CView*>(rootView); }

    // The state steps, then the gradient animation, on the window's "render".
    [[nodiscard]] CErrorTrace* onTimer() override;

protected:
    bool needsRender() const override { return CViewBase::needsRender() || m_gradientTimerActive; }

private:
    bool m_gradientTimerActive = false;  // until the first step after the animation stopped
};

}  // namespace qel
