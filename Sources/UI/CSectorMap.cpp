/*
 * Divides the window into a grid of sectors, each with its own bitmap, dirty area and lists of the
 * views that touch it, keyed by z index. init builds the grid and fills the lists from the view
 * tree; updateView and removeView then keep them in step as views move or go. Changes are noted in
 * three places: the window's dirty rectangle, the sector's own and the dirtySectors table.
 * Everything finds its sectors through sectorRange, so a view must be taken out under the
 * rectangle and z index it was listed with. hitTest reads the same lists, from the last entry
 * back. The map owns its sectors and the sectors own their lists, but neither owns the views.
 */
#include "UI/CSectorMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Core/CErrorTrace.h"
#include "Core/CRounding.h"
#include "UI/CViewBaseCtlEvents.h"

namespace qel {

namespace {

const char* const kSectorMapSource = "Sources/UI/CSectorMap";

// Narrower edges count as empty.
constexpr double kEmptyEdge = 0.00001;
// Window sides are kept below this so that a row still fits the upper half of
// a sector key.
constexpr double kMaxSide = 4194304.0;
// Coordinates are clamped to this before they become integers.
constexpr double kMaxCoordinate = 1073741824.0;

// The negated comparisons make a rectangle with a NaN side count as empty, since a comparison with
// NaN is false.
bool isEmptyRect(const CViewRect& r) { return !(r.width >= kEmptyEdge) || !(r.height >= kEmptyEdge); }

// A finite double as an integer in the safe range; not a number gives 0.
int32_t toInt(double x) {
    if (!(x == x)) return 0;
    // Infinities are caught here too; casting a double outside the int32_t range is undefined.
    return static_cast<int32_t>(std::clamp(x, -kMaxCoordinate, kMaxCoordinate));
}

// Halves away from zero.
int32_t sectorMapRoundToInt(double x) { return toInt(roundHalfAway(x)); }

// For x of 0 or more and a positive step: 144 with step 15 gives 158 / 15 * 15 = 150.
int32_t roundUpTo(int32_t x, int32_t step) { return (x + step - 1) / step * step; }

// An empty target is replaced, not joined. A cleared dirty rectangle at 0, 0 united with one of 20
// x 10 at 100, 50 thus becomes that rectangle and does not stretch back to the origin.
void unite(CViewRect& target, const CViewRect& r) {
    if (isEmptyRect(target)) {
        target = r;
        return;
    }
    if (isEmptyRect(r)) return;
    // Both far edges are taken before target.x and target.y move, because the old width and height
    // count from the old corner.
    const double right = std::max(target.x + target.width, r.x + r.width);
    const double bottom = std::max(target.y + target.height, r.y + r.height);
    target.x = std::min(target.x, r.x);
    target.y = std::min(target.y, r.y);
    target.width = right - target.x;
    target.height = bottom - target.y;
}

// Column and row bounds, both ends included. The default has its last below its first, so loops
// over it run zero times.
struct CSectorRange {
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;

    bool isEmpty() const { return lastColumn < firstColumn || lastRow < firstRow; }
    bool holds(int32_t column, int32_t row) const {
        return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
    }
    bool holds(const CSectorRange& o) const {
        return !isEmpty() && o.firstColumn >= firstColumn && o.lastColumn <= lastColumn && o.firstRow >= firstRow &&
               o.lastRow <= lastRow;
    }
};

CSectorRange rangeOf(const CSectorMap& map, const CViewRect& rect) {
    CSectorRange r;
    map.sectorRange(rect, &r.firstColumn, &r.lastColumn, &r.firstRow, &r.lastRow);
    return r;
}

const CString& hintName() {
    static const CString name("hint");
    return name;
}

bool hasHint(const CViewBasePlacement* view) { return !view->getAttrString(hintName()).isEmpty(); }

// The table is keyed by column and row, so flagging a sector repeatedly leaves one entry.
void flag(CSectorMap& map, const CRenderSector* sector) {
    map.dirtySectors.findOrInsert(CSectorMap::sectorKey(sector->column, sector->row))->value = 1;
}

// The cache of the sector no longer matches when it holds the view.
void dropCache(CRenderSector* sector, const CViewBaseCtlEvents* view) {
    // The list is emptied whole, not shortened by one view. A null view leaves it alone.
    if (view && sector->staticList.indexOf(view) >= 0) sector->staticList.setCount(0);
}

// Creates the list on first use. The index is marked stale here because callers fetch the list in
// order to add to it.
CPtrArray* listOf(CRenderSector* sector, int32_t zIndex) {
    auto* node = sector->views.findOrInsert(zIndex);
    if (!node->value) node->value = poolNew<CPtrArray>();
    sector->isViewIndexStale = true;
    return node->value;
}

// Frees the lists but not the views in them. The sector's destructor relies on this, as the map
// holds plain pointers.
void clearViews(CRenderSector* sector) {
    for (auto& node : sector->views) poolDelete(node.value);
    sector->views.clear();
    sector->isViewIndexStale = true;
}

// A list that becomes empty stays in the map under its z index until clearViews frees it.
void removeFromList(CRenderSector* sector, CPtrArray* list, const CViewBaseCtlEvents* view) {
    const int32_t i = list->indexOf(view);
    if (i < 0) return;
    list->removeAt(i);
    sector->isViewIndexStale = true;
}

// Adds a parent before its children, so within one z index the children stand later and hitTest,
// going backwards, meets them first. A hidden view is not listed, yet its children are still
// visited; a child without a parentView is skipped with all below it. Nothing checks for
// duplicates, so the sector's lists must be empty beforehand.
void collectViews(const CSectorMap& map, CViewBaseCtlEvents* view, CRenderSector* sector) {
    const CViewArea* area = view->area;
    if (area && area->isVisible && rangeOf(map, area->clipRect).holds(sector->column, sector->row))
        listOf(sector, view->zIndex)->add(view);
    for (int32_t i = 0; i < view->getChildCount(); ++i) {
        auto* child = dynamic_cast<CViewBaseCtlEvents*>(view->getChild(i));
        if (child && child->parentView) collectViews(map, child, sector);
    }
}

// In 64 bits, as the product of two int32_t sides can overflow.
int64_t areaOf(const CBitmapRect& r) { return int64_t{r.width} * r.height; }

bool isEmptyBitmapRect(const CBitmapRect& r) { return r.width <= 0 || r.height <= 0; }

CBitmapRect boundsOf(const CBitmapRect& a, const CBitmapRect& b) {
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return CBitmapRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Keeps at most kCapacity rectangles that together cover everything added. Two are joined when
// their bounding box is no larger than the sum of their areas: 10 x 10 squares at 0, 0 and 10, 0
// give 200 against 200 and are joined, while those at 0, 0 and 10, 10 give 400 against 200 and
// stay apart.
void CBitmapRectList::add(const CBitmapRect& rect) {
    if (isEmptyBitmapRect(rect)) return;
    CBitmapRect r = rect;
    // Joined rectangles may join others in turn.
    for (int32_t i = 0; i < m_count;) {
        const CBitmapRect b = boundsOf(m_rects[i], r);
        if (areaOf(b) > areaOf(m_rects[i]) + areaOf(r)) {
            ++i;
            continue;
        }
        r = b;
        // The last entry fills the gap, as order does not matter. The scan restarts because the
        // grown r may now join entries it passed before; each join removes one entry, so this
        // ends.
        m_rects[i] = m_rects[--m_count];
        i = 0;
    }
    // With no free place, r absorbs the entry whose area grows least. That frees one place, so the
    // body runs once. The result may cover clean pixels but loses no dirty ones.
    while (m_count == kCapacity) {
        int32_t best = 0;
        int64_t bestGrowth = INT64_MAX;
        for (int32_t i = 0; i < m_count; ++i) {
            const int64_t growth = areaOf(boundsOf(m_rects[i], r)) - areaOf(m_rects[i]);
            if (growth < bestGrowth) {
                bestGrowth = growth;
                best = i;
            }
        }
        r = boundsOf(m_rects[best], r);
        m_rects[best] = m_rects[--m_count];
    }
    m_rects[m_count++] = r;
}

CBitmapRect CBitmapRectList::bounds() const {
    if (m_count == 0) return CBitmapRect{};
    CBitmapRect b = m_rects[0];
    for (int32_t i = 1; i < m_count; ++i) b = boundsOf(b, m_rects[i]);
    return b;
}

CRenderSector::~CRenderSector() { clearViews(this); }

// Records the rectangle twice: `dirty` grows by all of it in window coordinates, while dirtyRects
// gets only the part inside this sector, relative to its origin.
void CRenderSector::addDirty(const CViewRect& rect) {
    if (isEmptyRect(rect)) return;
    unite(dirty, rect);
    // Edges are rounded outwards so that partly covered pixels are included. With originX 240, a
    // rectangle from 250.4 to 253.6 becomes 10 to 14.
    const int32_t x0 = std::max(toInt(std::floor(rect.x)) - originX, local.x);
    const int32_t y0 = std::max(toInt(std::floor(rect.y)) - originY, local.y);
    const int32_t x1 = std::min(toInt(std::ceil(rect.x + rect.width)) - originX, local.x + local.width);
    const int32_t y1 = std::min(toInt(std::ceil(rect.y + rect.height)) - originY, local.y + local.height);
    if (x1 > x0 && y1 > y0) dirtyRects.add(CBitmapRect{x0, y0, x1 - x0, y1 - y0});
}

void CRenderSector::clearDirty() {
    dirty = CViewRect{};
    dirtyRects.clear();
}

// Prefers `target` over the sector's own bitmap. On false both outputs are left as they were, so
// the caller must check the result before using them.
bool CRenderSector::drawTarget(CLinearBitmap** bitmap, CBitmapRect* rect) {
    CLinearBitmap* b = target ? target : &blitter;
    if (!b->pixels) return false;
    const int32_t x0 = std::max(clip.x, 0);
    const int32_t x1 = std::min(clip.x + clip.width, b->width);
    const int32_t y0 = std::max(clip.y, 0);
    const int32_t y1 = std::min(clip.y + clip.height, b->height);
    if (x1 <= x0 || y1 <= y0) return false;
    *bitmap = b;
    *rect = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

CSectorMap::~CSectorMap() { clear(); }

// The right and bottom edges are exclusive: with cells 240 wide, a rectangle from 230 to 240 lies
// in column 0 alone, one from 230 to 250 in columns 0 and 1. A rectangle wholly outside the grid
// is clamped to the nearest edge sectors and does not come out empty.
void CSectorMap::sectorRange(const CViewRect& rect, int32_t* firstColumn, int32_t* lastColumn, int32_t* firstRow,
                             int32_t* lastRow) const {
    *firstColumn = 0;
    *lastColumn = -1;
    *firstRow = 0;
    *lastRow = -1;
    // The outputs already describe an empty range, so callers can loop over them without a check.
    if (isEmptyRect(rect) || columns <= 0 || rows <= 0) return;
    *firstColumn = std::clamp(toInt(std::floor(rect.x)) / cellWidth, 0, columns - 1);
    *lastColumn = std::clamp((toInt(std::ceil(rect.x + rect.width)) - 1) / cellWidth, 0, columns - 1);
    *firstRow = std::clamp(toInt(std::floor(rect.y)) / cellHeight, 0, rows - 1);
    *lastRow = std::clamp((toInt(std::ceil(rect.y + rect.height)) - 1) / cellHeight, 0, rows - 1);
}

void CSectorMap::init(CViewBaseCtlEvents* root, double width, double height, double scale) {
    // Written as a negation so that NaN falls back to 1 as well.
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    pixelScale = scale;
    // The scale in percent, less one or two factors of ten: 1.0 gives 1, 1.5 gives 15 and 1.25
    // stays 125. For a scale of whole percents, a multiple of the step divided by the scale is
    // whole again, as 15 / 1.5 = 10.
    int32_t newStep = sectorMapRoundToInt(100.0 * scale);
    if (newStep % 100 == 0)
        newStep /= 100;
    else if (newStep % 10 == 0)
        newStep /= 10;
    // A tiny scale rounds to 0, which roundUpTo would divide by.
    newStep = std::max(newStep, 1);

    // Cells are longer along the window's longer side. At scale 1.5 a wide window gets cells of
    // 240 x 150.
    const bool tall = height > width;
    const int32_t newCellWidth = roundUpTo(tall ? 144 : 240, newStep);
    const int32_t newCellHeight = roundUpTo(tall ? 240 : 144, newStep);
    const int32_t w = sectorMapRoundToInt(std::clamp(width, 0.0, kMaxSide));
    const int32_t h = sectorMapRoundToInt(std::clamp(height, 0.0, kMaxSide));
    const int32_t newColumns = (w + newCellWidth - 1) / newCellWidth;
    const int32_t newRows = (h + newCellHeight - 1) / newCellHeight;

    renderPixelScale = scale;
    step = newStep;
    alignedBounds = CBitmapRect{0, 0, roundUpTo(w, newStep), roundUpTo(h, newStep)};

    // With an unchanged grid the sectors, bitmaps and view lists stay, and only the last column
    // and row can differ in size. A width of 1000 with cells of 240 makes 5 columns, the last 40
    // wide; at 1010 there are still 5 and the last is 50.
    if (newCellWidth == cellWidth && newCellHeight == cellHeight && newColumns == columns && newRows == rows) {
        if (columns == 0 || rows == 0) return;
        const int32_t lastWidth = w - (columns - 1) * cellWidth;
        // The top sector speaks for its whole column, since all of its sectors share one width.
        if (lastWidth != sectorAt(columns - 1, 0)->local.width) {
            for (int32_t row = 0; row < rows; ++row) {
                CRenderSector* s = sectorAt(columns - 1, row);
                s->local.width = lastWidth;
                s->staticList.setCount(0);
                unite(dirty,
                      CViewRect{double(s->originX), double(s->originY), double(lastWidth), double(s->local.height)});
                flag(*this, s);
            }
        }
        const int32_t lastHeight = h - (rows - 1) * cellHeight;
        if (lastHeight != sectorAt(columns - 1, rows - 1)->local.height) {
            for (int32_t column = 0; column < columns; ++column) {
                CRenderSector* s = sectorAt(column, rows - 1);
                s->local.height = lastHeight;
                s->staticList.setCount(0);
                unite(dirty,
                      CViewRect{double(s->originX), double(s->originY), double(s->local.width), double(lastHeight)});
                flag(*this, s);
            }
        }
        const CRenderSector* first = sectorAt(0, 0);
        // One sector is enough to compare, as scale and step are set alike on all of them.
        if (first->blitter.scale != scale || first->blitter.step != step) {
            for (int32_t i = 0; i < sectors.count(); ++i) {
                auto* s = static_cast<CRenderSector*>(sectors[i]);
                s->blitter.scale = scale;
                s->blitter.step = step;
            }
        }
        return;
    }

    // Sectors of the same cell size are reused at their column and row.
    const bool reuse = newCellWidth == cellWidth && newCellHeight == cellHeight;
    // Takes over the old sectors while `sectors` is refilled. Until the end of init they are
    // reachable only through this list.
    CPtrArray old;
    for (int32_t i = 0; i < sectors.count(); ++i) old.add(sectors[i]);
    sectors.setCount(0);
    const int32_t oldColumns = columns;
    const int32_t oldRows = rows;
    if (!reuse) {
        for (int32_t i = 0; i < old.count(); ++i) delete static_cast<CRenderSector*>(old[i]);
        old.setCount(0);
    }

    // Cell size and counts must be set before the loop, because collectViews goes through
    // sectorRange, which reads them.
    cellWidth = newCellWidth;
    cellHeight = newCellHeight;
    columns = newColumns;
    rows = newRows;
    dirty = CViewRect{0.0, 0.0, width, height};
    // Old keys may name sectors that no longer exist; the loop flags each new one.
    dirtySectors.clear();
    sectors.setCapacity(columns * rows);

    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            CRenderSector* s = nullptr;
            if (old.count() > 0 && column < oldColumns && row < oldRows) {
                // Old sectors lie row by row, hence the old column count in the index. The slot is
                // cleared so that the final loop does not delete a sector now in use.
                void*& slot = old[column + row * oldColumns];
                s = static_cast<CRenderSector*>(slot);
                slot = nullptr;
            }
            if (!s) {
                s = new CRenderSector;
                s->createdCellWidth = cellWidth;
                s->createdCellHeight = cellHeight;
                // A failed bitmap is only logged. The sector still joins the grid, which keeps the
                // row-by-row order complete, and drawTarget returns false for a bitmap without
                // pixels.
                errorTracePrintFree(errorTracePass(s->blitter.create(cellWidth, cellHeight, true), kSectorMapSource,
                                                   __LINE__, CString::empty()));
            }
            s->column = column;
            s->row = row;
            s->local = CBitmapRect{0, 0, std::min(cellWidth, w - column * cellWidth),
                                   std::min(cellHeight, h - row * cellHeight)};
            s->originX = column * cellWidth;
            s->originY = row * cellHeight;
            s->bitmapWidth = cellWidth;
            s->bitmapHeight = cellHeight;
            s->blitter.scale = scale;
            s->blitter.step = step;
            s->blitter.area = CBitmapRect{s->originX, s->originY, cellWidth, cellHeight};
            s->staticList.setCount(0);
            // A reused sector still has its former lists; without this, collectViews would add the
            // same views a second time.
            clearViews(s);
            if (root) collectViews(*this, root, s);
            sectors.add(s);
            flag(*this, s);
        }
    }
    // Deletes what the new grid had no place for; reused slots are null, which delete ignores.
    for (int32_t i = 0; i < old.count(); ++i) delete static_cast<CRenderSector*>(old[i]);
}

// Flags sectors and drops caches holding the view, but records no dirty rectangle, unlike
// invalidateViewRect.
void CSectorMap::markDirtyRect(const CViewRect& rect, CViewBaseCtlEvents* view) {
    const CSectorRange range = rangeOf(*this, rect);
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            CRenderSector* s = sectorAt(column, row);
            dropCache(s, view);
            flag(*this, s);
        }
}

void CSectorMap::invalidateViewRect(const CViewRect& rect, CViewBaseCtlEvents* view) {
    if (isEmptyRect(rect)) return;
    unite(dirty, rect);
    // A dynamic view's repaint leaves the cached lists alone. With a null view nothing is dropped
    // either, because dropCache ignores it.
    const bool keepCache = view && view->isDynamic;
    const CSectorRange range = rangeOf(*this, rect);
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            CRenderSector* s = sectorAt(column, row);
            if (!keepCache) dropCache(s, view);
            s->addDirty(rect);
            flag(*this, s);
        }
}

// Moves the view's listing from the sectors under `before` to those under `now`. If it goes from
// columns 0 and 1 to columns 1 and 2, column 2 gains an entry, column 1 keeps its own and column 0
// loses it. Without a view only the window's dirty rectangle grows.
void CSectorMap::updateView(CViewBaseCtlEvents* view, const CViewRect& before, const CViewRect& now) {
    unite(dirty, before);
    unite(dirty, now);
    if (!view) return;
    const CSectorRange oldRange = rangeOf(*this, before);
    const CSectorRange newRange = rangeOf(*this, now);
    const bool moved = !viewRectsEqual(before, now);

    if (!newRange.isEmpty() && !oldRange.holds(newRange)) {
        for (int32_t row = newRange.firstRow; row <= newRange.lastRow; ++row)
            for (int32_t column = newRange.firstColumn; column <= newRange.lastColumn; ++column) {
                if (oldRange.holds(column, row)) continue;
                CRenderSector* s = sectorAt(column, row);
                s->addDirty(now);
                CPtrArray* list = listOf(s, view->zIndex);
                // The view may already be listed here, and a second entry would survive
                // removeFromList, which takes out one.
                if (list->indexOf(view) < 0) list->add(view);
                flag(*this, s);
            }
    }
    for (int32_t row = oldRange.firstRow; row <= oldRange.lastRow; ++row)
        for (int32_t column = oldRange.firstColumn; column <= oldRange.lastColumn; ++column) {
            CRenderSector* s = sectorAt(column, row);
            s->addDirty(before);
            flag(*this, s);
            if (newRange.holds(column, row)) {
                // The list is unchanged, but the view's rectangle within the sector is not.
                if (moved) s->isViewIndexStale = true;
                continue;
            }
            CPtrArray** list = s->views.get(view->zIndex);
            if (!list) continue;
            if (!view->isDynamic) dropCache(s, view);
            removeFromList(s, *list, view);
        }
}

// Leaves lists, caches and dirty state untouched.
void CSectorMap::markViewIndexStale(const CViewRect& rect) {
    const CSectorRange range = rangeOf(*this, rect);
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column)
            sectorAt(column, row)->isViewIndexStale = true;
}

// Call this while view->zIndex is still the one the view was listed under, since both loops look
// up only that list. Without a view only the window's dirty rectangle grows.
void CSectorMap::removeView(CViewBaseCtlEvents* view, const CViewRect& rect) {
    unite(dirty, rect);
    if (!view) return;
    const CSectorRange range = rangeOf(*this, rect);
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row)
        for (int32_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            CRenderSector* s = sectorAt(column, row);
            CPtrArray** list = s->views.get(view->zIndex);
            if (!list) continue;
            if (!view->isDynamic && s->staticList.indexOf(view) >= 0)
                s->staticList.setCount(0);
            else
                s->addDirty(rect);
            flag(*this, s);
            removeFromList(s, *list, view);
        }
    // A view indexed under a rectangle it no longer reports (hidden, then the
    // window resized) must not stay listed once it is gone.
    for (int32_t i = 0; i < sectors.count(); ++i) {
        auto* s = static_cast<CRenderSector*>(sectors[i]);
        CPtrArray** list = s->views.get(view->zIndex);
        const bool listed = list && (*list)->indexOf(view) >= 0;
        const bool cached = s->staticList.indexOf(view) >= 0;
        // Covers all sectors whatever `rect` says, so those without a trace of the view are passed
        // over unflagged.
        if (!listed && !cached) continue;
        if (cached) s->staticList.setCount(0);
        if (listed) removeFromList(s, *list, view);
        flag(*this, s);
    }
}

// Returns the frontmost visible view at the point, or null. In hint mode it returns instead the
// nearest view with a hint, starting from the view hit and going up its owners.
CViewBaseCtlEvents* CSectorMap::hitTest(double x, double y, bool hintMode, bool skipClickThrough) const {
    if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
    const int32_t roundedX = sectorMapRoundToInt(x);
    const int32_t roundedY = sectorMapRoundToInt(y);
    // Division truncates towards zero, so -5 / 240 is column 0 and such a point is left to the
    // clip test. Only a point at least a whole cell outside ends here.
    if (roundedX / cellWidth < 0 || roundedY / cellHeight < 0) return nullptr;
    const CRenderSector* sector = sectorAt(roundedX / cellWidth, roundedY / cellHeight);
    if (!sector) return nullptr;

    for (auto* node = sector->views.last(); node; node = CIntMap<CPtrArray*>::prev(node)) {
        const CPtrArray* list = node->value;
        for (int32_t i = list->count() - 1; i >= 0; --i) {
            auto* view = static_cast<CViewBaseCtlEvents*>((*list)[i]);
            const CViewArea* area = view->area;
            if (!area || !area->isVisible) continue;
            // Decorative views let the point through, except in hint mode when they carry a hint
            // themselves.
            if (view->isDecorative && (!hintMode || !hasHint(view))) continue;
            if (skipClickThrough && view->isClickThrough) continue;
            const CViewRect& clip = area->clipRect;
            // Left and top edges belong to the view, right and bottom do not, so at x = 240 a view
            // ending there misses and its neighbour starting there is hit.
            if (!(x >= clip.x && x < clip.x + clip.width && y >= clip.y && y < clip.y + clip.height)) continue;
            // In hint mode a view without a hint on its owner chain does not end the search; views
            // behind it are tried next.
            if (!hintMode) return view;
            // The nearest view up the owner chain that has a hint.
            for (CViewBasePlacement* owner = view; owner; owner = owner->parentView)
                if (hasHint(owner))
                    if (auto* found = dynamic_cast<CViewBaseCtlEvents*>(owner)) return found;
        }
    }
    return nullptr;
}

// The render list and its end pointers are reset together with the sectors. Cell sizes stay, but
// with no columns or rows sectorRange gives empty ranges, and the next init for a window with an
// area builds new sectors.
void CSectorMap::clear() {
    for (int32_t i = 0; i < sectors.count(); ++i) delete static_cast<CRenderSector*>(sectors[i]);
    sectors.clear();
    renderList.clear();
    dirtySectors.clear();
    renderFirst = nullptr;
    renderLast = nullptr;
    columns = 0;
    rows = 0;
}

}  // namespace qel
