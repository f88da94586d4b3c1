// The data that the windows of one interface tree share ("ui:window-shared-data",
// at "ui.window-shared-data"): the interface time, the input state with the
// list of active drags, counted pointer hiding, the popup counter, the
// look-up of the view under the pointer, the pool of layer draw entries and
// the update-timer groups, one per period. Main thread only, except the pool,
// which drawing workers share.
#pragma once

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSpinLock.h"
#include "Other/CLinearBitmap.h"
#include "UI/CInputState.h"

namespace qel {

class CImageLayer;
class CUpdateTimer;
class CUpdateTimerGroup;
class CView;
class CViewBasePlacement;
struct CColorRamp;

class CWindowSharedData : public CObject {
public:
    // Entries of the layer-entry pool per chunk.
    static constexpr int32_t kLayerEntryChunk = 2048;

    CWindowSharedData();
    ~CWindowSharedData() override;

    // Seconds of interface time (the monotonic clock since creation).
    double getTime() const;
    CInputState* getInputState() { return &m_inputState; }
    // Active drags (CHIDInfoUpdateHandler*), updated when the pointer moves.
    CPtrArray& getDrags() { return m_drags; }
    // Counted hiding: the pointer hides on the first hide and shows again
    // when every hide was matched by a show; a show without a hide is logged
    // and counted (the next hide balances it).
    void hideCursor(bool show);
    int32_t popupCounter = 0;
    // Full names of the window renderers of the tree, filled by the renderers.
    CStringArray windowRendererNames;

    // The view under the pointer in `window`, or null (no native window, a
    // blocked window or a point outside the root view).
    CView* findMouseView(CObject* window, bool hintMode, bool skipClickThrough);
    // Makes `view` (null: none) the topmost view under the pointer. Views
    // that left the hovered chain get "mouse-exit", views that joined it
    // (and are not disabled) "mouse-enter", the hovered views below the top
    // "mouse-top-exit"; a new top view gets "mouse-enter-top", the old one
    // "mouse-exit-top". The first failing event ends the update. A call made
    // from inside those events is run once the update is done.
    [[nodiscard]] CErrorTrace* updateMouseTopView(CViewBasePlacement* view);
    // The topmost hovered view, or null (also when it is gone).
    CViewBasePlacement* getMouseTopView() const;

    // A layer draw entry from the pool: the last freed one first, else a new
    // chunk of kLayerEntryChunk entries is added. The holder gives it back
    // with releaseLayerEntry before the shared data goes. Any thread.
    CLayerBlit* acquireLayerEntry();
    // Returns an entry to the pool (null: nothing). Never allocates.
    void releaseLayerEntry(CLayerBlit* entry);
    // Prepares `entry` for `layer` (see CLinearBitmap::prepareScaledLayer). A
    // layer held in an atlas page is drawn from its own-pixel version at the
    // total scale, made once and kept by the layer. Any thread.
    static void acquireColorEntry(CLayerBlit* entry, CImageLayer& layer, const CColorRamp* color, bool blend,
                                  double opacity, double totalScale);
    int32_t layerEntryChunkCount() const { return m_entryChunks.count(); }
    // Entries taken and not given back.
    int32_t layerEntriesInUse() const { return m_entriesInUse; }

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

    CInputState m_inputState;
    CPtrArray m_drags;
    CStringArray m_hoverViews;  // full names, the top view first
    CString m_pendingTopView;
    bool m_isUpdatingTopView = false;
    bool m_isTopViewPending = false;
    double m_startTime = 0.0;
    CSpinLock m_entryLock;
    CPtrArray m_entryChunks;  // CLayerBlit[kLayerEntryChunk] each
    CPtrArray m_freeEntries;  // CLayerBlit*, the next to give out last; room for every entry
    int32_t m_entriesInUse = 0;
    CIntMap<CUpdateTimerGroup*> m_timerGroups;  // period in ms -> group (a child)
};

}  // namespace qel
