// The grid of sectors of one window: per sector a blitter bitmap, the views
// that touch it by stacking number, a cache of its static layers and a dirty
// rectangle; for the map the set of dirty sectors and the window's dirty
// rectangle. Owned by the root view. Main thread only, except that the
// renderer's workers take sectors under the render lock while painting.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CSpinLock.h"
#include "Core/CString.h"
#include "Other/CLinearBitmap.h"
#include "Other/CLinearBitmapDC.h"
#include "UI/CViewArea.h"

namespace qel {

class CView;
class CViewBaseCtlEvents;

// A view that may draw in a sector and the rectangle it draws in (window
// pixels), as they were when the sector's index was last built.
struct CSectorViewEntry {
    CView* view = nullptr;
    CViewRect rect;
};

// A short list of rectangles (bitmap pixels) covering every one added: a
// rectangle joins a listed one when their bounds are no larger than the two
// apart, and once the list is full it joins the one it widens least.
class CBitmapRectList {
public:
    static constexpr int32_t kCapacity = 8;

    void add(const CBitmapRect& r);
    void clear() { m_count = 0; }
    int32_t count() const { return m_count; }
    const CBitmapRect& operator[](int32_t i) const { return m_rects[i]; }
    // The bounds of the list (empty: width and height 0).
    CBitmapRect bounds() const;

private:
    CBitmapRect m_rects[kCapacity];
    int32_t m_count = 0;
};

class CRenderSector : public CCheckedObject {
public:
    CRenderSector() = default;
    ~CRenderSector() override;
    CRenderSector(const CRenderSector&) = delete;
    CRenderSector& operator=(const CRenderSector&) = delete;

    // The bitmap views draw into and the current clip cut to it; false when
    // the clip leaves nothing of it.
    bool drawTarget(CLinearBitmap** bitmap, CBitmapRect* rect);

    int32_t createdCellWidth = 0;
    int32_t createdCellHeight = 0;
    int32_t column = 0;
    int32_t row = 0;
    CBitmapRect local;  // part of the cell inside the window (x, y = 0)
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t bitmapWidth = 0;
    int32_t bitmapHeight = 0;
    CBitmapRect clip;  // sector-local clip of the current draw
    CLinearBitmapDC blitter;
    CLinearBitmap* target = nullptr;  // what views draw into during a draw
    CString imageSetRange;
    CLinearBitmap layers[3];
    CIntMap<CPtrArray*> views;  // zIndex -> views (CViewBaseCtlEvents*) in insertion order
    // The views of `views` in the same order, with their rectangles, in one
    // dense array; built again by the renderer once marked stale (a view
    // added, removed or moved here).
    CArray<CSectorViewEntry> viewIndex;
    bool isViewIndexStale = true;
    CLinearBitmap cache;
    CPtrArray staticList;  // views whose pixels the cache holds
    CViewRect dirty;       // window coordinates
    // The parts of `dirty`, whole pixels in bitmap coordinates cut to `local`.
    CBitmapRectList dirtyRects;
    // Widens `dirty` and its list by `rect` (window coordinates).
    void addDirty(const CViewRect& rect);
    // Empties `dirty` and its list.
    void clearDirty();
    // Per paint: the part of the bitmap redrawn (the bounds of drawRects, the
    // rectangles redrawn one after the other), the views drawing into it in
    // stacking order and one clipped rectangle per view (bitmap coordinates).
    CBitmapRect drawArea;
    CBitmapRectList drawRects;
    CPtrArray drawList;  // CView*
    CArray<CBitmapRect> rectList;
    // The parts drawn since the last copy to the window (bitmap coordinates).
    CBitmapRectList drawnRects;
};

class CSectorMap : public CCheckedObject {
public:
    CSectorMap() = default;
    ~CSectorMap() override;
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Sizes the grid for a window of `width` x `height` device pixels.
    void init(CViewBaseCtlEvents* root, double width, double height, double pixelScale);
    // Flags the sectors under `rect` and drops their caches holding `view`.
    void markDirtyRect(const CViewRect& rect, CViewBaseCtlEvents* view);
    // The repaint path of a view's rectangle.
    void invalidateViewRect(const CViewRect& rect, CViewBaseCtlEvents* view);
    // Re-indexes a view whose clip rectangle moved from `before` to `now`.
    void updateView(CViewBaseCtlEvents* view, const CViewRect& before, const CViewRect& now);
    // The sectors under `rect` build their view index again (a view there
    // changed the rectangle it draws in).
    void markViewIndexStale(const CViewRect& rect);
    // Takes the view out of every sector under `rect`.
    void removeView(CViewBaseCtlEvents* view, const CViewRect& rect);
    // The topmost view under the point, or null.
    CViewBaseCtlEvents* hitTest(double x, double y, bool hintMode, bool skipClickThrough) const;
    // Columns and rows under the rectangle; an empty range is 0..-1.
    void sectorRange(const CViewRect& rect, int32_t* firstColumn, int32_t* lastColumn, int32_t* firstRow,
                     int32_t* lastRow) const;
    // Releases every sector, list and set.
    void clear();

    CRenderSector* sectorAt(int32_t column, int32_t row) const {
        return column >= 0 && column < columns && row >= 0 && row < rows
                   ? static_cast<CRenderSector*>(sectors[column + row * columns])
                   : nullptr;
    }
    static int32_t sectorKey(int32_t column, int32_t row) { return column | (row << 16); }

    double pixelScale = 1.0;
    int32_t cellWidth = 256;
    int32_t cellHeight = 128;
    int32_t columns = 0;
    int32_t rows = 0;
    double renderPixelScale = 1.0;
    int32_t step = 1;
    CBitmapRect alignedBounds;
    CPtrArray sectors;  // CRenderSector*, column + row x columns
    CSpinLock renderLock;
    CRenderSector* renderFirst = nullptr;
    CRenderSector* renderLast = nullptr;
    CViewRect dirty;
    CIntMap<uint8_t> dirtySectors;  // sector keys
    // Per paint: the sectors still to draw (taken from the end under
    // renderLock), the (view, sector) pairs to draw and the clipped area of
    // those pairs in pixels (less the views a sector restores from its
    // static-layer cache), then the paint's cost.
    CPtrArray renderList;
    int64_t renderCost = 0;
    int64_t renderViewCount = 0;
};

}  // namespace qel
