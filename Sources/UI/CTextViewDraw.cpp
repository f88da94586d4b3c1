// Text view: the per-frame preparation of the visible lines and their drawing.
#include <algorithm>
#include <cmath>

#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CTextView.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"

namespace qel {

namespace {

// Uses the clip rectangles' own conversion, so that glyphs and the bands behind them round in the
// same way.
int32_t snap(double v) { return CViewClipRect::toPixel(v); }

// The drawn size of an image's first layer in window pixels at `scale`.
void imageExtent(const CImage* image, double scale, int32_t* width, int32_t* height) {
    *width = *height = 0;
    // Without an image or a layer the size is 0 by 0.
    if (!image || image->layers.count() == 0) return;
    const CImageLayer* layer = image->layers[0];
    // The stored layer is brought to its nominal size by invScale and then to the window's scale.
    // At scale 2 with invScale 0.5, offset 1 and width 9 give 10 pixels; fractions are cut off.
    const double k = scale * layer->invScale;
    *width = static_cast<int32_t>((layer->offsetX + layer->width) * k);
    *height = static_cast<int32_t>((layer->offsetY + layer->height) * k);
}

}  // namespace

// Gives the pool entries held by the draw records back to the window's shared data. The line
// records themselves stay, emptied, for prepareDraw() to fill again. Pointers and counts are
// cleared in the same pass, so a second call releases nothing twice.
void CTextView::releaseDrawLayers() {
    CWindowSharedData* pool = windowSharedData;
    for (CTextLineDraw* line : drawLines) {
        for (CTextRunDraw& run : line->runs) {
            for (int32_t i = 0; i < run.layerCount; ++i)
                if (pool && run.layers[i]) pool->releaseLayerEntry(run.layers[i]);
            run.layerCount = 0;
        }
        line->runs.resize(0);
        if (pool && line->arrowLayer) pool->releaseLayerEntry(line->arrowLayer);
        line->arrowLayer = nullptr;
        line->hasArrow = false;
    }
    if (pool && removeGlyphLayer) pool->releaseLayerEntry(removeGlyphLayer);
    removeGlyphLayer = nullptr;
}

const CColorRamp* CTextView::entryColor(int32_t index) const {
    // Null means that no colour is named for the entry. Callers rely on this: draw() leaves out
    // the hover and selection bands when their colour is null.
    if (!colors || index >= colors->baseNames.count() || colors->baseNames[index].isEmpty()) return nullptr;
    return getSlotColor(colors, index);
}

// Picks a colour for each layer of the run's image and prepares it for blitting. A selected text
// run takes the selection's text colour, a styled run the colour named by its style, and other
// runs a numbered palette entry. `baseColor` receives the line's plain text colour, which
// prepareArrow() uses later.
void CTextView::prepareRun(CTextRunDraw& draw, const CTextRun& run, const CTextParagraph& paragraph, bool isSelected,
                           double opacity, const CColorRamp** baseColor) {
    // The record has a fixed array of kMaxLayers, so further layers of an image aren't drawn.
    draw.layerCount = run.image ? std::min(run.image->layers.count(), CTextRunDraw::kMaxLayers) : 0;
    for (int32_t i = 0; i < draw.layerCount; ++i) {
        CImageLayer& layer = *run.image->layers[i];
        const CColorRamp* color = nullptr;
        // Images that are neither plain nor glyphs keep their own colours within a selected
        // paragraph.
        if (isSelected && (run.isPlain || run.isGlyph)) {
            color = selectTextColor;
            *baseColor = color;
        } else if (run.styleIndex >= 0) {
            // A style index past the paragraph's list falls back to an empty style name instead of
            // reading beyond the list.
            color = styleColor(
                run.styleIndex < paragraph.imageStyles.count() ? paragraph.imageStyles[run.styleIndex] : CString(),
                layer.colorSlot);
        } else {
            color = entryColor(kTextColor + static_cast<int32_t>(run.colour));
            if (run.colour == 0) *baseColor = color;
        }
        // Cleared first, so that the slot can't carry a pointer from earlier use; null layers are
        // skipped both when drawing and when releasing.
        draw.layers[i] = nullptr;
        prepareImageLayer(&draw.layers[i], layer, color, run.isGlyph, false, opacity);
    }
}

// Looks up a style's colour by name and remembers it per style and layer slot, since the same few
// styles recur on many runs.
const CColorRamp* CTextView::styleColor(const CString& style, int32_t colorIndex) {
    CViewColorSlot::resolveColors(colors);
    if (!colors || !colors->palette) return nullptr;
    // The cached ramps belong to one palette in one resolved state. When either changes, the whole
    // cache is dropped, or the runs would keep stale colours.
    if (colors->resolveTime != m_styleColorStamp || colors->palette != m_styleColorPalette) {
        m_styleColors.clear();
        m_styleColorStamp = colors->resolveTime;
        m_styleColorPalette = colors->palette;
    }
    const CColorRamp** cached = nullptr;
    // A slot outside the cached range is still looked up by name, just not remembered.
    if (colorIndex >= 0 && colorIndex < CTextRunDraw::kMaxLayers) {
        cached = &m_styleColors.findOrInsert(style)->value.ramps[colorIndex];
        if (*cached) return *cached;
    }
    CString name = style;
    // Slot 0 uses the bare style name and the others add an index: style "a" with slot 2 asks for
    // "a[2]".
    if (colorIndex != 0) {
        name.appendC("[");
        name.append(CString::fromInt(colorIndex));
        name.appendC("]");
    }
    const CColorRamp* color = colors->palette->findColor(name, colors->gradientPhase);
    // An unknown name is asked again: its colour may be made later.
    if (cached && color != colors->palette->getDefaultColor()) *cached = color;
    return color;
}

// Rebuilds the records that draw() reads: first the old layers go back to the pool, then a pending
// pointer move and the wrapping are applied, and last the visible lines, their arrows and the
// remove glyph are prepared. draw() doesn't lay out anything itself, so it depends on this having
// run.
bool CTextView::prepareDraw() {
    releaseDrawLayers();
    if (!wrapper) return true;
    const double viewX = lastTotal.x, viewY = lastTotal.y;
    // A pending position of 0, 0 means that there is none. It is applied before anything is
    // prepared, so that the hovered paragraph is up to date when the remove glyph is placed.
    if (pendingPointerX != 0.0 || pendingPointerY != 0.0) {
        wrapper->onPointerMove(false, pendingPointerX - viewX, pendingPointerY - viewY);
        pendingPointerX = pendingPointerY = 0.0;
    }
    hoverColor = entryColor(kHoverColor);
    selectColor = entryColor(kSelectColor);
    selectTextColor = entryColor(kSelectTextColor);

    // The visible lines: from the greatest top not below the visible top.
    wrapper->wrap();
    // Line tops are relative to the view, so the visible band is brought into the same
    // coordinates: a clip at y 150 over a view at y 100 starts at 50.
    const double visibleTop = lastClip.y - viewY;
    const double visibleBottom = visibleTop + lastClip.height;
    int32_t count = 0;
    CTextLine* first = wrapper->lineFrom(visibleTop);
    // The count sizes drawLines to match the visible lines exactly. The loop below can therefore
    // walk records and lines side by side without testing `line` for null.
    for (const CTextLine* l = first; l && l->top < visibleBottom; l = l->next) ++count;
    while (drawLines.count() > count) drawLines.removeAt(drawLines.count() - 1);
    while (drawLines.count() < count) drawLines.add(poolNew<CTextLineDraw>());

    CDynList* dynList = dynListArrowImage ? textSourceList.resolve() : nullptr;
    const double visibleLeft = lastClip.x, visibleRight = lastClip.x + lastClip.width;
    const double columnRight = this->columnRight();
    const CTextLine* line = first;
    for (CTextLineDraw* record : drawLines) {
        const CTextParagraph& paragraph = wrapper->getParagraph(line->paragraph);
        const bool isSelected = line->paragraph == wrapper->selectedParagraph;
        const double opacity = paragraph.isNotAvailable ? disabledParagraphOpacity : 1.0;
        record->top = line->top;
        record->hasRule = false;
        // -1 is the answer for a paragraph without a sub-list. With no arrow image dynList is
        // null, so hasArrow also guarantees that prepareArrow() has an image.
        record->hasArrow = dynList && dynList->getSubListId(dynListGroup, line->paragraph) != -1;
        const CColorRamp* baseColor = nullptr;

        record->hasEllipsis = false;
        const double lineLeft = viewX + line->x + textShiftX;
        // Half a pixel of overrun is tolerated, so that rounding doesn't cut a line that fits. A
        // line that is too long but can't get an ellipsis is prepared in the ordinary way.
        if (lineLeft + line->width <= columnRight + 0.5 ||
            !prepareEllipsis(*record, *line, paragraph, lineLeft, columnRight, isSelected, opacity, &baseColor))
            prepareLine(*record, *line, paragraph, lineLeft, visibleLeft, visibleRight, isSelected, opacity,
                        &baseColor);
        // Follows the runs because they are what sets baseColor.
        if (record->hasArrow) prepareArrow(*record, *line, baseColor);
        line = line->next;
    }
    prepareRemoveGlyph(true);
    return true;
}

void CTextView::prepareLine(CTextLineDraw& record, const CTextLine& line, const CTextParagraph& paragraph, double x,
                            double visibleLeft, double visibleRight, bool isSelected, double opacity,
                            const CColorRamp** baseColor) {
    // The runs from the first reaching the visible left (or a rule) to
    // the one at which the pen reaches the visible right.
    bool isOpen = false;
    for (const CTextRun& run : line.runs) {
        // Tells draw() not to skip runs of this line for lying left of a sector.
        if (run.isRule) record.hasRule = true;
        // The pen has to pass over the hidden runs as well to know where the visible ones start.
        // With the visible left at 100, a run at 80 that is 25 wide reaches 105 and opens the
        // line.
        if (!isOpen && (x + run.advance >= visibleLeft || run.isRule)) isOpen = true;
        if (isOpen) addRun(record, run, line, x, paragraph, isSelected, opacity, baseColor);
        x += run.advance;
        if (run.isSpace) x += line.justifyExtra;
        // Tested after the run is added, so a run that straddles the right edge is still drawn.
        if (isOpen && x >= visibleRight) break;
    }
}

// Stores a run at pen position `x` twice over: left and right keep the exact values that draw()
// tests against a sector, while x and y are the whole pixels at which the layers are blitted.
void CTextView::addRun(CTextLineDraw& record, const CTextRun& run, const CTextLine& line, double x,
                       const CTextParagraph& paragraph, bool isSelected, double opacity, const CColorRamp** baseColor) {
    CTextRunDraw& draw = record.runs.add(CTextRunDraw());
    draw.left = x;
    draw.right = x + run.advance;
    draw.x = snap(x);
    // The view's top is snapped by itself before the sum, so its fraction doesn't enter the
    // rounding of each line.
    draw.y = snap(run.shiftY + line.top + snap(lastTotal.y) + line.baselineShift);
    prepareRun(draw, run, paragraph, isSelected, opacity, baseColor);
}

// The window x at which a long line must end. Infinity means no cut, and prepareDraw() then finds
// that every line fits. The wrapper must exist.
double CTextView::columnRight() const {
    if (!wrapper->isReadOnly || isTextWrapped || !isLongLineCut) return HUGE_VAL;
    double right = lastTotal.x + lastTotal.width - wrapper->rightInset;
    const auto* bar = dynamic_cast<const CView*>(findChild(CString("scroller-v")));
    // A visible scroll bar covers part of the text, so the line ends at its left edge if that
    // comes first. A view at 10, 200 wide with an inset of 5, ends at 205, or at 195 with a bar
    // there.
    if (bar && bar->area && bar->area->isVisible && bar->area->totalRect.width >= 1.0)
        right = std::min(right, bar->area->totalRect.x);
    return right;
}

// Prepares a line that is too long as its leading runs and three dots. It returns false before any
// run has been added, so the caller can still prepare the same record with prepareLine().
bool CTextView::prepareEllipsis(CTextLineDraw& record, const CTextLine& line, const CTextParagraph& paragraph, double x,
                                double right, bool isSelected, double opacity, const CColorRamp** baseColor) {
    const CFont* font = wrapper->fonts[CFontObject::kRegular];
    // The font's images are indexed by character code, so the list must reach past the dot's code.
    const CImage* dot = font && font->images.count() > '.' ? font->images['.'] : nullptr;
    if (!dot || dot->layers.count() == 0 || line.runs.count() == 0) return false;
    const CImageLayer& layer = *dot->layers[0];
    // A whole number of pixels keeps the gaps between the three dots equal after snapping. With
    // the right edge at 200 and an advance of 4, the text must end by 188.
    const double dotAdvance = std::floor(layer.advance * getVisualScale() * layer.invScale);
    const double limit = right - 3.0 * dotAdvance;
    // The dots sit on the baseline of the line's first glyph.
    double shiftY = line.runs[0].shiftY;
    for (const CTextRun& run : line.runs)
        if (run.isGlyph) {
            shiftY = run.shiftY;
            break;
        }
    // The runs that fit before the dots, without the spaces that end them.
    int32_t kept = 0;
    // Measures with a pen of its own, so that `x` still stands at the line's start for the loop
    // that adds the runs. If not even the first run fits, kept is 0 and the dots begin the line.
    for (double pen = x; kept < line.runs.count() && pen + line.runs[kept].advance <= limit; ++kept)
        pen += line.runs[kept].advance + (line.runs[kept].isSpace ? line.justifyExtra : 0.0);
    while (kept > 0 && line.runs[kept - 1].isSpace) --kept;
    for (int32_t i = 0; i < kept; ++i) {
        const CTextRun& run = line.runs[i];
        addRun(record, run, line, x, paragraph, isSelected, opacity, baseColor);
        x += run.advance + (run.isSpace ? line.justifyExtra : 0.0);
    }
    // The dots are an ordinary plain glyph run without a style, so prepareRun() colours them like
    // text, including in a selected paragraph.
    CTextRun dots{};
    dots.image = dot;
    dots.styleIndex = -1;
    dots.advance = dotAdvance;
    dots.isPlain = dots.isGlyph = true;
    dots.shiftY = shiftY;
    for (int32_t i = 0; i < 3; ++i, x += dotAdvance)
        addRun(record, dots, line, x, paragraph, isSelected, opacity, baseColor);
    record.hasEllipsis = true;
    return true;
}

void CTextView::prepareArrow(CTextLineDraw& record, const CTextLine& line, const CColorRamp* baseColor) {
    int32_t width = 0, height = 0;
    imageExtent(dynListArrowImage, getVisualScale(), &width, &height);
    record.arrowX = static_cast<int32_t>(std::round(lastTotal.x + lastTotal.width - width));
    record.arrowY = static_cast<int32_t>(
        std::round((line.height - height) * 0.5 + line.top + snap(lastTotal.y) + line.baselineShift));
    if (dynListArrowImage->layers.count() == 0) return;
    // A line whose runs set no plain text colour, such as one of styled images, gives its arrow
    // the hover colour.
    prepareImageLayer(&record.arrowLayer, *dynListArrowImage->layers[0], baseColor ? baseColor : hoverColor, false,
                      false, 1.0);
}

double CTextView::subListArrowRoom() {
    CDynList* dynList = dynListArrowImage && wrapper ? textSourceList.resolve() : nullptr;
    if (!dynList) return 0.0;
    // One paragraph with a sub-list is enough, since all arrows use the same image and need the
    // same room. An arrow 10 pixels wide at scale 2 takes 14.
    for (int32_t i = 0; i < wrapper->getParagraphCount(); ++i) {
        if (dynList->getSubListId(dynListGroup, i) == -1) continue;
        int32_t width = 0, height = 0;
        imageExtent(dynListArrowImage, getVisualScale(), &width, &height);
        return width + 2.0 * getVisualScale();
    }
    return 0.0;
}

// Places the remove glyph on the hovered paragraph. With `prepareLayer` false only its position
// and size are updated, and the layer stays as it is.
void CTextView::prepareRemoveGlyph(bool prepareLayer) {
    const int32_t hovered = wrapper ? wrapper->hoveredParagraph : -1;
    // hovered is -1 without a wrapper, so the test stops before the wrapper is used. The zero size
    // tells draw() that there is no glyph to blit and no text to hide under it.
    if (!removeGlyph || hovered < 0 || hovered >= wrapper->getParagraphCount()) {
        removeGlyphX = removeGlyphY = removeGlyphWidth = removeGlyphHeight = 0;
        return;
    }
    const bool isSelected = hovered == wrapper->selectedParagraph;
    const CViewClipRect* band = clipRects[isSelected ? selectRectSlot : hoverRectSlot];
    const double scale = getVisualScale();
    imageExtent(removeGlyph, scale, &removeGlyphWidth, &removeGlyphHeight);
    // Sits 4 units inside the right end of the band: a band from 0 to 200 and a glyph 12 wide give
    // 184 at scale 1.
    removeGlyphX = static_cast<int32_t>(band->x + band->width - removeGlyphWidth - 4.0 * scale);
    const CTextParagraph& p = wrapper->getParagraph(hovered);
    // Centred on the paragraph's lines: its top lies above the spacing that
    // precedes them, where the pointer hovers the paragraph before.
    const double top = p.lines.count() > 0 ? p.lines[0]->top : p.top;
    removeGlyphY = snap((std::trunc(p.height) - removeGlyphHeight) * 0.5 + std::trunc(top + snap(lastTotal.y)));
    if (!prepareLayer || removeGlyph->layers.count() == 0) return;
    // prepareDraw() has already released this entry, but a call that doesn't come after
    // releaseDrawLayers() may still hold one, which would be lost when overwritten.
    if (removeGlyphLayer && windowSharedData) windowSharedData->releaseLayerEntry(removeGlyphLayer);
    removeGlyphLayer = nullptr;
    prepareImageLayer(&removeGlyphLayer, *removeGlyph->layers[0],
                      entryColor(isSelected ? kSelectTextColor : kTextColor), false, false, 1.0);
}

// Draws the part of the view that falls in one sector, from back to front: selection and hover
// bands, lines with their arrows, highlight and caret, remove glyph. It reads what prepareDraw()
// left and changes none of it.
void CTextView::draw(CRenderSector* sector) {
    if (!sector || !wrapper) return;
    CBitmapRect clip = sector->clip;
    if (textRectSlot != 1 && textRectSlot >= 0 && textRectSlot < clipRects.count()) {
        const CViewClipRect* r = clipRects[textRectSlot];
        // Clip rectangles are in window pixels and the sector's bitmap starts at its origin, so
        // the origin is subtracted: a rectangle at 300 in a sector at 256 starts at 44.
        const int32_t left = std::max(clip.x, r->x - sector->originX);
        const int32_t top = std::max(clip.y, r->y - sector->originY);
        const int32_t right = std::min(clip.x + clip.width, r->x + r->width - sector->originX);
        const int32_t bottom = std::min(clip.y + clip.height, r->y + r->height - sector->originY);
        clip = {left, top, right - left, bottom - top};
    }
    if (clip.width <= 0 || clip.height <= 0) return;

    if (wrapper->selectedParagraph >= 0 && selectColor && !isDisabledInChain())
        fillClipRect(sector, selectRectSlot, selectColor, 255);
    if (hoverColor) fillClipRect(sector, hoverRectSlot, hoverColor, 255);

    CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
    const double viewY = lastTotal.y;
    // The clip is turned back into view coordinates for comparing with line tops, and into window
    // coordinates for comparing with run edges.
    const double sectorTop = sector->originY + clip.y - viewY;
    const double sectorBottom = sector->originY + clip.y + clip.height - viewY;
    const double sectorLeft = sector->originX + clip.x, sectorRight = sectorLeft + clip.width;
    const double hideLeft = removeGlyphX - 16.0 * getVisualScale();
    for (int32_t i = 0; i < drawLines.count(); ++i) {
        const CTextLineDraw* line = drawLines[i];
        // A line's end is judged by the next line's top, which needs the records in ascending
        // order. The last record has no successor and isn't skipped here.
        if (i + 1 < drawLines.count() && drawLines[i + 1]->top <= sectorTop) continue;
        if (line->top >= sectorBottom) break;
        for (const CTextRunDraw& run : line->runs) {
            if (run.right < sectorLeft && !line->hasRule) continue;
            // The runs of a line are stored from left to right, so the first one beyond the sector
            // ends the line.
            if (run.left >= sectorRight) break;
            // Text beneath the remove glyph, and up to 16 units to its left, is left out so that
            // it doesn't show through. The glyph's row is recognised by the run's pixel y.
            if (removeGlyphWidth >= 1 && run.y > removeGlyphY && run.y < removeGlyphY + removeGlyphHeight &&
                run.x > hideLeft)
                continue;
            for (int32_t k = 0; k < run.layerCount; ++k)
                if (run.layers[k])
                    CLinearBitmap::blitLayer(bitmap, *run.layers[k], run.x - sector->originX, run.y - sector->originY,
                                             clip);
        }
        if (line->hasArrow && line->arrowLayer)
            CLinearBitmap::blitLayer(bitmap, *line->arrowLayer, line->arrowX - sector->originX,
                                     line->arrowY - sector->originY, clip);
    }

    if (hasHighlightRects) {
        // A highlight is white at about a quarter strength, 64 of 255, scaled by the view's
        // opacity. It is laid over the text, which stays readable through it.
        const int32_t weight = opacityWeight(64.0 / 255.0 * effectiveDrawOpacity);
        const int32_t slots[4] = {textSelectionRectSlots[0], textSelectionRectSlots[1], textSelectionRectSlots[2],
                                  caretRectSlot};
        for (int32_t slot : slots) {
            const CViewClipRect* r = clipRects[slot];
            const int32_t left = std::max(clip.x, r->x - sector->originX);
            // The right end is inclusive while the bottom is exclusive. A caret at 10 with width 1
            // gives left 10 and right 10, which still draws one column; an empty rectangle has
            // left beyond right and is skipped.
            const int32_t right = std::min(clip.x + clip.width, r->x + r->width - sector->originX) - 1;
            const int32_t top = std::max(clip.y, r->y - sector->originY);
            const int32_t bottom = std::min(clip.y + clip.height, r->y + r->height - sector->originY);
            if (left > right) continue;
            for (int32_t y = top; y < bottom; ++y)
                CLinearBitmap::fillRun(bitmap, left, right, y, 255, 255, 255, weight);
        }
    }
    if (removeGlyphWidth > 0 && removeGlyphLayer)
        CLinearBitmap::blitLayer(bitmap, *removeGlyphLayer, removeGlyphX - sector->originX,
                                 removeGlyphY - sector->originY, clip);
}

}  // namespace qel
