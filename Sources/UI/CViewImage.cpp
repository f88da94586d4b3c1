// Image frames of a view's image set: prepared into slots of pooled layer
// entries (main thread, from prepareDraw), drawn plain or tiled into a sector,
// and the frame queries controls use for placement and colours.
#include <cmath>

#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "Other/CLinearBitmap.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

double totalScaleOf(const CView* view) { return view->area ? view->area->totalScale() : 1.0; }

// The frame's image with the range's first index added when useRange; null
// for a frame outside the set or a hole in it.
CImage* frameImage(const CView* view, int32_t frame, bool useRange) {
    const CImageSet* set = view->imageSet;
    if (!set) return nullptr;
    if (useRange) {
        const CViewStateRecord* record = view->getStateRecord();
        const CString name = record && !record->lookA.imageSetRange.isEmpty() ? record->lookA.imageSetRange
                                                                              : view->getAttrString("image-set-range");
        frame += set->findRange(name);
    }
    if (frame < 0 || frame >= set->images.count()) return nullptr;
    return set->images[frame];
}

CImageLayer* firstLayer(const CView* view, int32_t frame, bool useRange) {
    CImage* image = frameImage(view, frame, useRange);
    return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
}

// Drawn size of a layer's box at factor f, truncated towards zero.
int32_t layerExtent(const CImageLayer& layer, int32_t offset, int32_t length, double f) {
    return static_cast<int32_t>(layer.invScale * f * (static_cast<double>(offset) + length));
}

// The first tile position on one axis: the last one at or before the sector
// start that lies on position's grid of `step`.
int64_t firstTile(int64_t position, int64_t start, int64_t step) {
    int64_t p = position;
    if (start > position) {
        const int64_t d = start - position;
        p = position + d - d % step;
    }
    if (p > start) p -= (p - start + step - 1) / step * step;
    return p;
}

}  // namespace

void CView::releaseImageSlot(CViewImageSlot& slot) {
    for (int32_t i = 0; i < slot.entries.count(); ++i)
        if (windowSharedData) windowSharedData->releaseLayerEntry(static_cast<CLayerBlit*>(slot.entries[i]));
    slot.entries.setCount(0);
    slot.width = 0;
    slot.height = 0;
}

void CView::setImageSlotFromRange(CViewImageSlot& slot, int32_t frame, bool useRange, bool blend,
                                  const CColorRamp* overrideColor, double opacity) {
    // The entries of the last frame go back first, so the pool hands them out again.
    releaseImageSlot(slot);
    CImage* image = frameImage(this, frame, useRange);
    if (!image) return;
    const int32_t n = image->layers.count();
    if (n == 0) return;
    if (slot.entries.capacity() < n) slot.entries.setCapacity(n);
    slot.entries.setCount(n);

    if (colors) CViewColorSlot::resolveColors(colors);
    const bool disabled = effectiveDisabled && colors && colors->disabledColor;
    for (int32_t i = 0; i < n; ++i) {
        CImageLayer& layer = *image->layers[i];
        const CColorRamp* color;
        if (i == 0 && overrideColor)
            color = overrideColor;
        else if (disabled)
            color = colors->disabledColor;
        else
            // slotColor checks the index against one state's names and logs
            // "WRONG SLOT INDEX" outside them.
            color = colors ? colors->slotColor(layer.colorSlot) : nullptr;
        CLayerBlit* entry = nullptr;
        prepareImageLayer(&entry, layer, color, false, blend, opacity);
        slot.entries[i] = entry;
    }
    // Without a pool no entry exists: the slot stays empty.
    if (!windowSharedData) {
        slot.entries.setCount(0);
        return;
    }
    const CImageLayer& first = *image->layers[0];
    const double f = totalScaleOf(this);
    slot.width = layerExtent(first, first.offsetX, first.width, f);
    slot.height = layerExtent(first, first.offsetY, first.height, f);
}

void CView::prepareImageLayer(CLayerBlit** entry, CImageLayer& layer, const CColorRamp* color, bool isText, bool blend,
                              double opacity) {
    if (!entry) return;
    *entry = windowSharedData ? windowSharedData->acquireLayerEntry() : nullptr;
    if (!*entry) return;
    if (effectiveDisabled && colors) {
        const CColorRamp* disabledColor = isText ? colors->disabledTextColor : colors->disabledColor;
        if (disabledColor) color = disabledColor;
    }
    const double scale = totalScaleOf(this);
    opacity *= effectiveDrawOpacity;
    // Atlas layers are drawn from a copy at the view's scale, which the shared
    // data makes (queued during a paint's preparation).
    if (layer.page >= 0 && layer.provider && layer.provider->getTexturePage(layer.page))
        windowSharedData->requestScaledImage(*entry, layer, color, blend, opacity, scale);
    else
        CLinearBitmap::prepareScaledLayer(**entry, layer, color, blend, opacity, scale);
}

void CView::drawImageSlot(CRenderSector* sector, const CViewImageSlot& slot, int32_t x, int32_t y, int32_t clip,
                          bool tileX, bool tileY) {
    if (!sector || slot.entries.count() == 0) return;
    CBitmapRect cut = sector->clip;
    if (clip != 1) {
        if (clip < 0 || clip >= clipRects.count()) return;
        const CViewClipRect* r = clipRects[clip];
        const CViewRect rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                             static_cast<double>(r->height)};
        const CViewRect sectorClip{static_cast<double>(sector->clip.x), static_cast<double>(sector->clip.y),
                                   static_cast<double>(sector->clip.width), static_cast<double>(sector->clip.height)};
        CViewRect part;
        if (!intersectStateRect(rect, sector->originX, sector->originY, sectorClip, &part)) return;
        cut = CBitmapRect{static_cast<int32_t>(part.x), static_cast<int32_t>(part.y), static_cast<int32_t>(part.width),
                          static_cast<int32_t>(part.height)};
    }
    // A step of 0 (or a box reaching left of its origin) has no tiling.
    if ((tileX && slot.width <= 0) || (tileY && slot.height <= 0)) return;

    CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
    const int64_t startX = sector->originX, endX = startX + sector->bitmapWidth;
    const int64_t startY = sector->originY, endY = startY + sector->bitmapHeight;
    const int64_t x0 = tileX ? firstTile(x, startX, slot.width) : x;
    const int64_t y0 = tileY ? firstTile(y, startY, slot.height) : y;
    for (int64_t ty = y0;; ty += slot.height) {
        for (int64_t tx = x0;; tx += slot.width) {
            for (int32_t i = 0; i < slot.entries.count(); ++i)
                CLinearBitmap::blitLayer(bitmap, *static_cast<const CLayerBlit*>(slot.entries[i]),
                                         static_cast<int32_t>(tx - startX), static_cast<int32_t>(ty - startY), cut);
            if (!tileX || tx + slot.width >= endX) break;
        }
        if (!tileY || ty + slot.height >= endY) break;
    }
}

void CView::getAlignedImageCoords(int32_t frame, bool useRange, int32_t alignH, int32_t alignV, int32_t clip,
                                  int32_t* x, int32_t* y) {
    if (clip == 0) {
        CString line("getAlignedImageCoords CLIP 0");
        const CString name = getFullName();
        if (!name.isEmpty()) {
            line.appendC(" // ");
            line.append(name);
        }
        logLine(line.toUtf8().c8());
    }
    const CImageLayer* layer = firstLayer(this, frame, useRange);
    if (!layer || clip < 0 || clip >= clipRects.count()) return;
    const CViewClipRect* r = clipRects[clip];
    const double f = totalScaleOf(this);
    int32_t ax = r->requestedX;
    int32_t ay = r->requestedY;
    const int32_t freeW = r->requestedWidth - layerExtent(*layer, layer->offsetX, layer->width, f);
    const int32_t freeH = r->requestedHeight - layerExtent(*layer, layer->offsetY, layer->height, f);
    if (alignH == 1)
        ax += freeW;
    else if (alignH == 0)
        ax += static_cast<int32_t>(roundHalfAway(freeW * 0.5));
    if (alignV == 1)
        ay += freeH;
    else if (alignV == 0)
        ay += static_cast<int32_t>(roundHalfAway(freeH * 0.5));
    if (x) *x = ax;
    if (y) *y = ay;
}

void CView::getImageFrameSize(int32_t frame, bool useRange, int32_t* width, int32_t* height, bool scaled) {
    const CImageLayer* layer = firstLayer(this, frame, useRange);
    const double f = scaled ? totalScaleOf(this) : 1.0;
    if (width) *width = layer ? layerExtent(*layer, layer->offsetX, layer->width, f) : 0;
    if (height) *height = layer ? layerExtent(*layer, layer->offsetY, layer->height, f) : 0;
}

void CView::getFrameColor(int32_t frame, bool useRange, const CColorRamp** color, int32_t* flags) {
    const CImageLayer* layer = firstLayer(this, frame, useRange);
    if (color) *color = layer ? getSlotColor(colors, layer->colorSlot) : nullptr;
    if (flags) *flags = layer ? layer->alignFlags : 0;
}

}  // namespace qel
