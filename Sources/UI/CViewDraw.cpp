// Drawing of a view into one sector: the opacity layer, the morph cross-fade,
// the debug highlight, clip rectangles, fills, inversion, tick lines and the
// curve routines. Runs on the painting's worker threads, several of which may
// draw one view in different looks: the colour state is selected for the
// drawing thread only, never written to the shared colour record.
#include <algorithm>
#include <cmath>

#include "Core/CRounding.h"
#include "Other/CLinearBitmap.h"
#include "Other/CPathDraw.h"
#include "Other/CRasterizer.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

// Clip rectangles narrower or lower than this draw nothing.
constexpr double kMinClipSize = 0.1;
// Views below this opacity draw nothing; below kLayerOpacity they go through
// the opacity layer.
constexpr double kMinOpacity = 0.005;
constexpr double kLayerOpacity = 0.99;
// A look whose morph weight is at or below this is not drawn.
constexpr double kMinLookWeight = 0.01;

CLinearBitmap& currentTarget(CRenderSector* sector) { return sector->target ? *sector->target : sector->blitter; }

CViewRect toViewRect(const CBitmapRect& r) {
    return CViewRect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                     static_cast<double>(r.height)};
}

// Draws the view with its colour reads on this thread in `state`. Drawing
// never appends a state: the painting's preparation (prepareDrawStates) added
// every state drawn; one it did not keeps the record's current state.
void drawInState(CView* view, CRenderSector* sector, const CString& state) {
    CViewColors* colors = view->sharesColors ? nullptr : view->colors;
    const int32_t index = colors ? colors->stateNames.indexOf(state) : -1;
    if (index < 0) {
        view->draw(sector);
        return;
    }
    const CViewColors::DrawState previous = CViewColors::selectDrawState(colors, index);
    view->draw(sector);
    CViewColors::restoreDrawState(previous);
}

}  // namespace

void CView::prepareDrawStates() {
    if (!colors) return;
    if (!sharesColors) {
        const CViewStateRecord* record = getStateRecord();
        const int32_t empty = colors->stateIndex(CString());
        if (record) {
            colors->currentState = colors->stateIndex(record->lookA.colorState);
            colors->stateIndex(record->lookB.colorState);
        } else {
            colors->currentState = empty;
        }
    }
    CViewColorSlot::resolveColors(colors);
}

// Draws one look of a morph into `layer` over `dest` and blends it back with
// `weight`.
static void drawLook(CView* view, CRenderSector* sector, CLinearBitmap& dest, CLinearBitmap& layer,
                     const CViewStateLook& look, double weight) {
    CLinearBitmap::copyFrom(layer, dest, sector->clip);
    sector->target = &layer;
    sector->imageSetRange = look.imageSetRange;
    if (weight <= kMinLookWeight) return;
    drawInState(view, sector, look.colorState);
    CLinearBitmap::drawScaledLayer(dest, layer, sector->clip, weight);
}

void CView::drawView(CRenderSector* sector) {
    if (!sector || !area) return;
    if (area->clipRect.width <= kMinClipSize || area->clipRect.height <= kMinClipSize) return;
    const double opacity = effectiveOpacity;
    if (!(opacity >= kMinOpacity)) return;

    CLinearBitmap* const entryTarget = sector->target;
    CLinearBitmap& orig = currentTarget(sector);
    CLinearBitmap& opacityLayer = sector->layers[0];
    const bool layered = opacity < kLayerOpacity;
    if (layered) CLinearBitmap::copyFrom(opacityLayer, orig, sector->clip);
    CLinearBitmap& dest = layered ? opacityLayer : orig;
    sector->target = &dest;

    const CViewStateRecord* record = getStateRecord();
    if (record && record->morphRunning) {
        const double blend = record->blend;
        drawLook(this, sector, dest, sector->layers[1], record->lookA, 1.0 - blend);
        drawLook(this, sector, dest, sector->layers[2], record->lookB, blend);
    } else {
        sector->imageSetRange = record ? record->lookA.imageSetRange : CString();
        drawInState(this, sector, record ? record->lookA.colorState : CString());
    }
    sector->target = entryTarget;

    if (debugArea && clipRects.count() > 1) {
        const CViewClipRect* r = clipRects[1];
        CViewRect part;
        const CViewRect rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                             static_cast<double>(r->height)};
        if (intersectStateRect(rect, sector->originX, sector->originY, toViewRect(sector->clip), &part)) {
            const CBitmapRect cell{static_cast<int32_t>(part.x), static_cast<int32_t>(part.y),
                                   static_cast<int32_t>(part.width), static_cast<int32_t>(part.height)};
            CLinearBitmap::xorRect(orig, cell, 255, 255, 255, 64);
        }
    }
    if (layered) CLinearBitmap::drawScaledLayer(orig, opacityLayer, sector->clip, opacity);
}

CViewClipRect* CView::clipRect(int32_t index, const CViewRect& rect) {
    if (index < 2 || index >= clipRects.count()) return nullptr;
    CViewClipRect* r = clipRects[index];
    const int32_t originX = area ? CViewClipRect::toPixel(area->totalRect.x) : 0;
    const int32_t originY = area ? CViewClipRect::toPixel(area->totalRect.y) : 0;
    r->setFromRect(rect, originX, originY);
    r->intersectWithParent();
    return r;
}

void CView::resetClipRect(int32_t index) {
    if (index < 2 || index >= clipRects.count()) return;
    CViewClipRect* r = clipRects[index];
    r->x = r->y = r->width = r->height = 0;
    r->requestedX = r->requestedY = r->requestedWidth = r->requestedHeight = 0;
}

// The part of clip rectangle `clip` inside the sector, sector-local; clip 1
// stands for the sector's own clip.
static bool sectorPart(const CView* view, CRenderSector* sector, int32_t clip, bool oneIsSector, CBitmapRect* out) {
    if (clip == 1 && oneIsSector) {
        *out = sector->clip;
        return out->width > 0 && out->height > 0;
    }
    if (clip < 0 || clip >= view->clipRects.count()) return false;
    const CViewClipRect* r = view->clipRects[clip];
    const CViewRect rect{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                         static_cast<double>(r->height)};
    CViewRect part;
    if (!CViewBaseState::intersectStateRect(rect, sector->originX, sector->originY, toViewRect(sector->clip), &part))
        return false;
    *out = CBitmapRect{static_cast<int32_t>(part.x), static_cast<int32_t>(part.y), static_cast<int32_t>(part.width),
                       static_cast<int32_t>(part.height)};
    return true;
}

void CView::fillClipRect(CRenderSector* sector, int32_t clip, const CColorRamp* color, int32_t rampIndex) {
    CBitmapRect rect;
    if (!sector || !sectorPart(this, sector, clip, true, &rect)) return;
    // The preparation resolved the record; an unresolved one keeps the colour.
    if (effectiveDisabled && colors && colors->disabledColor) color = colors->disabledColor;
    CLinearBitmap::blendRunScaled(currentTarget(sector), rect, color, rampIndex, effectiveDrawOpacity);
}

void CView::invertClipRect(CRenderSector* sector, int32_t clip) {
    CBitmapRect rect;
    if (!sector || !sectorPart(this, sector, clip, false, &rect)) return;
    CLinearBitmap::xorRect(currentTarget(sector), rect, 255, 255, 255, 64);
}

int32_t CView::drawRulerTicks(CRenderSector* sector, const CViewRect& a, const CViewRect& b, const CColorRamp* color,
                              int32_t rampIndex, double opacity) {
    const int32_t weight = opacityWeight(opacity * (color ? color->opacity : 1.0));
    if (weight <= kInvisibleWeight || !sector) return weight;
    const CBitmapRect& c = sector->clip;
    const uint8_t* rgb = rampColor(color, rampIndex);
    CLinearBitmap& bitmap = currentTarget(sector);
    if (a.x == b.x) {
        const int32_t x = static_cast<int32_t>(a.x - sector->originX);
        if (x < c.x || x >= c.x + c.width) return weight;
        const int32_t y0 = std::max(static_cast<int32_t>(std::min(a.y, b.y) - sector->originY), c.y);
        const int32_t y1 = std::min(static_cast<int32_t>(std::max(a.y, b.y) - sector->originY), c.y + c.height - 1);
        CLinearBitmap::fillRunOpaque(bitmap, x, y0, y1, rgb[0], rgb[1], rgb[2], weight);
    } else {
        const int32_t y = static_cast<int32_t>(a.y - sector->originY);
        if (y < c.y || y >= c.y + c.height) return weight;
        const int32_t x0 = std::max(static_cast<int32_t>(std::min(a.x, b.x) - sector->originX), c.x);
        const int32_t x1 = std::min(static_cast<int32_t>(std::max(a.x, b.x) - sector->originX), c.x + c.width - 1);
        CLinearBitmap::fillRun(bitmap, x0, x1, y, rgb[0], rgb[1], rgb[2], weight);
    }
    return weight;
}

void CView::selectBlendFunction(CPathDraw& record, bool a, bool b, bool c, bool d, double k1, double k2, double k3) {
    if (record.count >= 2) {
        record.opacity *= effectiveDrawOpacity;
        if (a && b && c) {
            record.viewHeight = area ? area->totalRect.height : 0.0;
            record.viewTop = area ? area->totalRect.y : 0.0;
            record.gradientEdge = k1;
            record.gradientCenter = k2;
            record.gradientSplit = k3;
            record.gradientWeights = d;
        }
    }
    CRasterizer::selectPathRoutine(a, b, c, record);
}

void CView::blit(CRenderSector* sector, const CPathDraw& record) {
    if (!sector || !record.routine) return;
    record.routine(currentTarget(sector), record, -sector->originX, -sector->originY, sector->clip);
}

}  // namespace qel
