// The one-line text field: set-up, parameter binding, layout and drawing.
#include "UI/Controls/CReadOutAlt.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "Other/CFont.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CTabGroup.h"
#include "UI/CUIParam.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CFontObject.h"

namespace qel {

namespace {

const char* const kReadOutAltSource = "Sources/UI/Controls/CReadOutAlt";

// The code point doubles as an index into the font's image array, so '?' is image 63.
constexpr uint32_t kStandInGlyph = '?';
constexpr uint32_t kDotGlyph = '.';
constexpr int32_t kStandInMinGlyphs = 64;
constexpr uint32_t kLastTextCode = 0xDFFF;

// Compares with a tolerance, so rounding noise from a new layout does not count as a move and
// causes no redraw.
bool sameRect(const CViewRect& a, const CViewRect& b) {
    return nearlyEqual(a.x, b.x) && nearlyEqual(a.y, b.y) && nearlyEqual(a.width, b.width) &&
           nearlyEqual(a.height, b.height);
}

// -1 for anything but the two named ends.
int8_t readOutAltParseAlignment(const CString& value, const char* end) {
    if (value.equals(end)) return 1;
    if (value.equals("center")) return 0;
    return -1;
}

}  // namespace

// charX holds the left boundary of each character plus the end of the text, so even an empty text
// has the one entry 0.
CReadOutAlt::CReadOutAlt() { charX.add(0.0); }

// The glyph entries belong to the pool they came from and have to go back to it before the list
// disappears.
CReadOutAlt::~CReadOutAlt() { releaseGlyphs(); }

// The result is always finite and above zero, with 1.0 as the fallback, because handleIdleUpdate
// divides by it.
double CReadOutAlt::visualScale() const {
    const double s = area ? area->totalScale() : 1.0;
    return s > 0.0 && std::isfinite(s) ? s : 1.0;
}

const CFont* CReadOutAlt::regularFont() const {
    return fontObject ? fontObject->getFont(CFontObject::kRegular) : nullptr;
}

// Returns the first layer of the character's own image. If the code lies past the array or its
// image has no layer, the '?' image takes its place: with 256 images, code 8364 gives image 63 and
// *isStandIn true. Null means that there is nothing to draw; callers then skip the character but
// keep its boundary. The font must not be null.
CImageLayer* CReadOutAlt::glyphOf(const CFont* font, uint32_t code, bool* isStandIn) const {
    *isStandIn = false;
    const int32_t count = font->images.count();
    if (code < static_cast<uint32_t>(count)) {
        const CImage* image = font->images[static_cast<int32_t>(code)];
        if (image && image->layers.count() > 0) return image->layers[0];
    }
    if (count < kStandInMinGlyphs) return nullptr;
    const CImage* standIn = font->images[static_cast<int32_t>(kStandInGlyph)];
    if (!standIn || standIn->layers.count() == 0) return nullptr;
    *isStandIn = true;
    return standIn->layers[0];
}

// --- set-up

CErrorTrace* CReadOutAlt::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    element = -1;
    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());

    // The slots are indices into clipRects and stay fixed from here on; moveSlotRect and
    // updateLayout only change the rectangles behind them.
    caretSlot = addClipRect();
    selectionSlot = addClipRect();
    textSlot = addClipRect();

    acceptChars.clear();
    const CString accept = getAttrString("accept-chars");
    // Drops codes outside 1..0xDFFF and repeats, so "0012" becomes "012". An attribute with no
    // usable character leaves the set empty, which filterText reads as no restriction.
    for (int32_t i = 0; i < accept.length(); ++i) {
        const uint32_t c = accept.at(i);
        if (c >= 1 && c <= kLastTextCode && acceptChars.findChar(c) < 0) acceptChars.appendCode(c);
    }
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    // Zero or a negative value means no limit, see setText.
    maxLength = getAttrInt("max-paragraph-length");
    wordBreakChars = getAttrString("word-break-chars");

    const CString bridge = getAttrString("bridge");
    const CString sharedAttribute = getAttrString("shared-attribute");
    // With neither attribute there is no parameter child. uiParam then stays null, and setElement
    // and commitText do nothing.
    if (!bridge.isEmpty() || !sharedAttribute.isEmpty()) {
        CAttrMap attrs;
        CUIParam::controlParamAttrs(this, &attrs);
        // The pointer is only needed for the call; the field keeps its parameter through
        // onRegisterUIParam.
        CObject* param = nullptr;
        if (CErrorTrace* e = createChild(&param, getAttrString("ui-param-tag"), CString("ui-param"), true, &attrs))
            return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    }
    // Fills tabGroupPath, which removeFromOwner needs to leave the same group again.
    CErrorTrace* e = joinTabGroup(this, getAttrString("tab-group"), &tabGroupPath);
    return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    // setElement ignores its value while there is no parameter, so the attribute is read once more
    // here, after the base set-up.
    if (CErrorTrace* e = setElement(getAttrInt("element")))
        return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    // A size other than "compact" is passed on unchanged, so width "80" sets "compact-width" to
    // "80". For "compact" itself, handleIdleUpdate works the size out from the text.
    for (const char* size : {"width", "height"}) {
        const CString value = getAttrString(size);
        if (value.equals("compact")) continue;
        CString compact("compact-");
        compact.appendC(size);
        if (CErrorTrace* e = setAttribute(compact, value, true))
            return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    }
    // A shared colour set is left alone, since a new base name would recolour its other users too.
    if (colors && !sharesColors) colors->setBaseName(0, getAttrString("text-color"));
    return nullptr;
}

void CReadOutAlt::removeFromOwner() {
    leaveTabGroup(this, tabGroupPath);
    CView::removeFromOwner();
}

// --- parameter

CErrorTrace* CReadOutAlt::setElement(int32_t e) {
    // Without a parameter the element is not stored, so it stays -1 and a later call with the same
    // number still takes effect.
    if (!uiParam || e == element) return nullptr;
    element = e;
    if (CErrorTrace* err = applyDisabledState()) return errorTracePass(err, kReadOutAltSource, __LINE__, getFullName());
    // The range is a dummy: onUIParamUpdate ignores its arguments and reads the current element
    // again.
    return errorTracePass(onUIParamUpdate(uiParam, 0, 0), kReadOutAltSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::applyDisabledState() {
    const bool disabled = uiParam && !uiParam->updateActivity();
    return errorTracePass(setDisabled(disabled), kReadOutAltSource, __LINE__, getFullName());
}

void CReadOutAlt::onRegisterUIParam(CUIParam* param) { uiParam = param; }

void CReadOutAlt::onUIParamActivate(CUIParam* param) {
    // This callback returns nothing, so an error cannot travel further and is printed and freed
    // here.
    if (param == uiParam) errorTracePrintFree(applyDisabledState());
}

void CReadOutAlt::onUIParamDeactivate(CUIParam* param) {
    if (param == uiParam) errorTracePrintFree(applyDisabledState());
}

// The default also stands in when there is no parameter or the element is negative.
CString CReadOutAlt::parameterText() {
    CString value;
    if (uiParam && element >= 0) uiParam->getValueText(element, value, 0, -1, 0);
    if (value.isEmpty()) value = getAttrString("default-value");
    return value;
}

// The text takes the route of any other title: the attribute handler attrTitle passes it to
// setText, so the accepted characters and the length limit apply to parameter texts as well.
CErrorTrace* CReadOutAlt::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    // Parameter texts are never brace-expanded.
    CErrorTrace* e = setAttributeLiteral(CString("title"), parameterText(), true);
    return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
}

void CReadOutAlt::commitText() {
    // No element, nothing to write.
    if (!uiParam || element < 0) return;
    // Read straight from the parameter and not through parameterText. If the element is empty and
    // the field shows the default "0", the two differ and "0" is written.
    CString current;
    uiParam->getValueText(element, current, 0, -1, 0);
    const CString value = text.isEmpty() ? getAttrString("default-value") : text;
    // Leaving early keeps an unchanged text from opening an edit on the parameter.
    if (current == value) return;
    // beginEdit and endEdit must stay paired around the write, so that it counts as one edit.
    uiParam->beginEdit(false, -1, nullptr, false);
    uiParam->setValueText(element, value, 0);
    uiParam->endEdit(false);
}

// --- text

CString CReadOutAlt::filterText(const CString& source) const {
    CString out;
    for (int32_t i = 0; i < source.length(); ++i) {
        const uint32_t c = source.at(i);
        if (c < 1 || c > kLastTextCode) continue;
        if (!acceptChars.isEmpty() && acceptChars.findChar(c) < 0) continue;
        out.appendCode(c);
    }
    return out;
}

CErrorTrace* CReadOutAlt::publishTitle() {
    return errorTracePass(setAttributeLiteral(CString("title"), text, true), kReadOutAltSource, __LINE__,
                          getFullName());
}

CErrorTrace* CReadOutAlt::setText(const CString& newText) {
    CString next = filterText(newText);
    // The cut comes after the filter, so only accepted characters count: with digits accepted and
    // a limit of 3, "1a2b34" becomes "1234" and then "123".
    if (maxLength > 0 && next.length() > maxLength) next = next.substring(0, maxLength);
    if (next == text) return nullptr;
    // Must be stored before publishTitle. Setting "title" calls attrTitle and so this method
    // again; the nested call finds the text equal and returns, which ends the recursion.
    text = next;
    // Caret and selection stay inside the text.
    const int32_t n = text.length();
    // The lower bound is -1 and not 0, so "no caret" and "no selection" survive the clamp.
    caret = std::clamp(caret, -1, n);
    selAnchor = std::clamp(selAnchor, -1, n);
    selEnd = std::clamp(selEnd, -1, n);
    if (CErrorTrace* e = publishTitle()) return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    if (CErrorTrace* e = handleIdleUpdate()) return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

void CReadOutAlt::setCaret(int32_t newCaret, int32_t anchor, int32_t end, bool adjustScroll) {
    const int32_t n = text.length();
    const int32_t oldCaret = caret;
    caret = std::clamp(newCaret, -1, n);
    selAnchor = std::clamp(anchor, -1, n);
    selEnd = std::clamp(end, -1, n);
    // A caret that has moved shows at once, whatever its blink phase was.
    if (caret != oldCaret) caretVisible = caretHold = 1;
    if (adjustScroll && scrollX != 0.0) {
        // An overflowing text is aligned by its right end, so inserting 8 pixels at the caret
        // moves textX 8 to the left. Adding the caret's own advance of 8 to scrollX cancels this,
        // and the characters before the caret stay where they were.
        scrollX += charAt(caret) - charAt(oldCaret);
        requestRedraw();
    }
    // The caret goes first, because updateCaretRect settles scrollX and updateSelectionRect places
    // its rectangle with it.
    updateCaretRect(false);
    updateSelectionRect();
}

// --- layout

void CReadOutAlt::updateLayout() {
    const CFont* font = regularFont();
    const double s = visualScale();
    charX.resize(0);
    if (!font) {
        charX.add(0.0);
        textWidth = lineHeight = textX = textTop = baselineY = 0.0;
        resetClipRect(textSlot);
        updateCaretRect(false);
        updateSelectionRect();
        return;
    }
    lineHeight = (font->ascent + font->descent) * s;
    const int32_t n = text.length();
    double x = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        charX.add(x);
        bool standIn = false;
        const CImageLayer* layer = glyphOf(font, text.at(i), &standIn);
        // The boundary is already stored, so a character without a glyph has zero width and charX
        // still matches the text index by index.
        if (!layer) continue;
        const double advance = layer->advance * layer->invScale * s;
        // Whole steps keep each boundary on a whole pixel. Three advances of 7.6 give the
        // boundaries 0, 7, 14 and 22: the first two are floored, the last is rounded.
        x += i == n - 1 ? roundHalfAway(advance) : std::floor(advance);
    }
    charX.add(x);
    textWidth = x;

    const double left = area ? area->value(kAreaInnerLeft) : 0.0;
    const double top = area ? area->value(kAreaInnerTop) : 0.0;
    const double w = lastTotal.width - left - (area ? area->value(kAreaInnerRight) : 0.0);
    const double h = lastTotal.height - top - (area ? area->value(kAreaInnerBottom) : 0.0);
    int8_t alignment = alignH;
    // A text that is too wide ignores the chosen alignment and shows its end. updateCaretRect and
    // prepareDraw take a nonzero overflowLeft as the sign of this state.
    if (textWidth > w) {
        alignment = 1;
        overflowLeft = left;
    } else {
        overflowLeft = 0.0;
    }
    // Right alignment keeps 2 * s free, the width of the caret bar, as room for a caret behind the
    // last character. With left 4, w 50, textWidth 60 and scale 1, textX is -8 and the text ends
    // at 52, two pixels before the box's edge at 54.
    if (alignment < 0)
        textX = left;
    else if (alignment == 0)
        textX = left + (w - textWidth) / 2.0;
    else
        textX = left + w - textWidth - 2.0 * s;
    if (alignV < 0)
        textTop = top;
    else if (alignV == 0)
        textTop = top + (h - lineHeight) / 2.0;
    else
        textTop = top + h - lineHeight;
    baselineY = textTop + font->ascent * s;

    clipRect(textSlot, CViewRect{left, top, w, h});
    updateCaretRect(false);
    updateSelectionRect();
}

void CReadOutAlt::moveSlotRect(int32_t slot, CViewRect* stored, const CViewRect& next, bool force) {
    if (sameRect(*stored, next)) {
        if (force) requestRedrawRect(next);
        return;
    }
    // The old place is requested before *stored is overwritten; otherwise the previous caret or
    // selection would stay on screen.
    requestRedrawRect(*stored);
    *stored = next;
    if (next.width > 0.0 && next.height > 0.0)
        clipRect(slot, next);
    else
        resetClipRect(slot);
    requestRedrawRect(next);
}

void CReadOutAlt::updateCaretRect(bool force) {
    double s = 0.0;
    CViewRect rect;
    // Without a caret, s stays 0 and the rectangle empty, so the scroll is reset and the slot
    // cleared.
    if (caret >= 0) {
        const int32_t n = text.length();
        const double x0 = textX;
        const double cx = x0 + charAt(caret);
        const double nx = caret < n ? x0 + charAt(caret + 1) : x0 + textWidth;
        const double end = x0 + textWidth;
        const double bar = 2.0 * visualScale();
        s = overflowLeft != 0.0 ? scrollX : 0.0;
        // Scrolls right until a caret left of the box is visible. With textX -8, overflowLeft 4
        // and the caret at 0, cx is -8 and s becomes 12.
        if (s + cx < overflowLeft) s = overflowLeft - cx;
        // Keeps a scrolled text from starting right of the box's left edge, which would leave a
        // gap before it.
        if (overflowLeft != 0.0 && overflowLeft < s + x0) s = overflowLeft - x0;
        // For an overflowing text, end + bar is the right edge of the inner box, so this limit
        // keeps the whole character after the caret inside it. At the end of the text nx equals cx
        // and only the bar needs room.
        const double limit = end - (nx - cx) + bar;
        if (limit < s + cx) s = limit - cx;
        rect = CViewRect{s + cx - 1.0, textTop, bar, lineHeight};
        if (rect.x < overflowLeft - bar) rect = CViewRect();
    }
    // A scroll moves every glyph, so the whole view is redrawn and not just the caret's rectangle.
    if (!nearlyEqual(s, scrollX)) {
        scrollX = s;
        requestRedraw();
    }
    moveSlotRect(caretSlot, &caretRect, rect, force);
}

void CReadOutAlt::updateSelectionRect() {
    CViewRect rect;
    if (hasSelection()) {
        const double x0 = textX + scrollX;
        // The anchor may lie on either side of the end, as after a selection made backwards, hence
        // min and max.
        const double left = std::max(x0 + charAt(std::min(selAnchor, selEnd)), overflowLeft);
        const double right = x0 + charAt(std::max(selAnchor, selEnd));
        rect = CViewRect{left, textTop, right - left, lineHeight};
        if (rect.width >= 1e-5 && lineHeight >= 1e-5 && area) {
            const double boxLeft = std::round(area->value(kAreaInnerLeft));
            const double boxTop = std::round(area->value(kAreaInnerTop));
            const double boxRight = std::round(lastTotal.width - area->value(kAreaInnerRight));
            const double boxBottom = std::round(lastTotal.height - area->value(kAreaInnerBottom));
            if (boxRight - boxLeft < 1e-5 || boxBottom - boxTop < 1e-5) {
                rect = CViewRect();
            } else {
                // Cuts the rectangle to the rounded inner box, since draw inverts whatever lies
                // under it. If nothing is left, the empty rectangle clears the slot.
                const double l = std::max(rect.x, boxLeft), t = std::max(rect.y, boxTop);
                const double r = std::min(rect.x + rect.width, boxRight);
                const double b = std::min(rect.y + rect.height, boxBottom);
                rect = r > l && b > t ? CViewRect{l, t, r - l, b - t} : CViewRect();
            }
        }
    }
    moveSlotRect(selectionSlot, &selectionRect, rect, false);
}

CErrorTrace* CReadOutAlt::handleIdleUpdate() {
    updateLayout();
    const double s = visualScale();
    if (getAttrString("width").equals("compact")) {
        // The size attributes are unscaled, so the pixel size is divided by the scale. The height
        // is rounded up in pixels first: 22.5 at scale 1.5 gives 23 / 1.5, about 15.33.
        if (CErrorTrace* e = setAttrDouble("compact-width", textWidth / s, true))
            return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    }
    if (getAttrString("height").equals("compact")) {
        if (CErrorTrace* e = setAttrDouble("compact-height", std::ceil(lineHeight) / s, true))
            return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    }
    return nullptr;
}

CErrorTrace* CReadOutAlt::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    const double s = visualScale();
    // Advances are rounded in pixels, so the compact size depends on the scale and has to be
    // worked out again. That is queued for the idle update; the layout itself follows right below.
    if (!nearlyEqual(s, lastVisualScale)) {
        lastVisualScale = s;
        if (area && area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    }
    updateLayout();
    // Caret and selection are placed again from nothing.
    const int32_t keptCaret = caret, keptAnchor = selAnchor, keptEnd = selEnd;
    // updateCaretRect starts from the old scrollX. Clearing the caret first brings the scroll back
    // to 0, so the new position depends only on the new area.
    caret = selAnchor = selEnd = -1;
    updateCaretRect(false);
    updateSelectionRect();
    const int32_t n = text.length();
    caret = std::clamp(keptCaret, -1, n);
    selAnchor = std::clamp(keptAnchor, -1, n);
    selEnd = std::clamp(keptEnd, -1, n);
    updateCaretRect(false);
    updateSelectionRect();
    // Opened last, when the text and the caret already have their new places.
    if (!isKeyboardPending) return nullptr;
    return errorTracePass(openVirtualKeyboard(), kReadOutAltSource, __LINE__, getFullName());
}

// --- drawing

void CReadOutAlt::releaseGlyphs() {
    if (m_glyphPool)
        for (const CReadOutGlyph& g : glyphs) m_glyphPool->releaseLayerEntry(g.layer);
    glyphs.resize(0);
}

bool CReadOutAlt::prepareDraw() {
    selectColorState(isFocused || isHovered ? CString("Hover") : CString());
    const CFont* font = regularFont();
    if (!font) return true;
    // The old entries must go back before m_glyphPool changes, or they would be released to the
    // wrong pool.
    releaseGlyphs();
    m_glyphPool = windowSharedData;
    const CColorRamp* color = getSlotColor(colors, 0);
    const double ax = lastTotal.x, ay = lastTotal.y;
    const double s = visualScale();

    double limit = overflowLeft;
    double dot = 0.0;
    const CImageLayer* dotLayer = nullptr;
    // Without focus, the hidden start of a long text is marked by three dots. If the font has no
    // '.' of its own, there are no dots and the limit stays at the box's edge.
    if (!isFocused && overflowLeft != 0.0) {
        bool standIn = false;
        dotLayer = glyphOf(font, kDotGlyph, &standIn);
        if (dotLayer && !standIn) {
            dot = std::floor(dotLayer->advance * dotLayer->invScale * s);
            limit = overflowLeft + 3.0 * dot;
        } else {
            dotLayer = nullptr;
        }
    }

    // Turns a position within the view into whole window pixels. A layer that yields no entry is
    // left out, so the list holds no null entries.
    const auto add = [&](CImageLayer* layer, double x, double opacity) {
        CLayerBlit* entry = nullptr;
        prepareImageLayer(&entry, *layer, color, true, false, opacity);
        if (entry)
            glyphs.add(CReadOutGlyph{CViewClipRect::toPixel(ax + x), CViewClipRect::toPixel(baselineY + ay), entry});
    };
    bool hasFirst = false;
    double firstX = 0.0;
    for (int32_t j = 0; j < text.length(); ++j) {
        const double x = textX + scrollX + charAt(j);
        // Without focus, a glyph that starts before the limit is dropped whole. With focus all are
        // kept, and draw cuts them at the text slot.
        if (!isFocused && x < limit) continue;
        bool standIn = false;
        CImageLayer* layer = glyphOf(font, text.at(j), &standIn);
        if (!layer) continue;
        add(layer, x, standIn ? 0.5 : 1.0);
        // Leading spaces are passed over so that the dots stand right next to a visible character.
        if (!hasFirst && text.at(j) != ' ') {
            hasFirst = true;
            firstX = x;
        }
    }
    // The dots run leftwards from the first visible glyph. With overflowLeft 4 and dot 3 the limit
    // is 13; a first glyph at 15 puts them at 12, 9 and 6, still inside the box.
    if (dotLayer && hasFirst)
        for (int32_t k = 1; k <= 3; ++k) add(const_cast<CImageLayer*>(dotLayer), firstX - k * dot, 1.0);
    return true;
}

// Only paints what prepareDraw and the layout left behind: the glyph list and the slot rectangles.
void CReadOutAlt::draw(CRenderSector* sector) {
    if (!sector || textSlot < 0 || textSlot >= clipRects.count()) return;
    const CViewClipRect* r = clipRects[textSlot];
    const CBitmapRect& c = sector->clip;
    // Slots are in window pixels and the sector's clip is relative to its origin. A slot from 110
    // to 170 in a sector at 100 with clip 0 to 64 gives 10 to 64.
    const int32_t left = std::max(c.x, r->x - sector->originX);
    const int32_t top = std::max(c.y, r->y - sector->originY);
    const int32_t right = std::min(c.x + c.width, r->x + r->width - sector->originX);
    const int32_t bottom = std::min(c.y + c.height, r->y + r->height - sector->originY);
    if (right > left && bottom > top) {
        const CBitmapRect clip{left, top, right - left, bottom - top};
        CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
        for (const CReadOutGlyph& g : glyphs)
            if (g.layer) CLinearBitmap::blitLayer(bitmap, *g.layer, g.x - sector->originX, g.y - sector->originY, clip);
    }
    // Selection and caret exclude each other, and both come after the glyphs because they invert
    // the finished pixels.
    if (!isFocused) return;
    if (hasSelection())
        invertClipRect(sector, selectionSlot);
    else if (caret >= 0 && caretVisible)
        invertClipRect(sector, caretSlot);
}

// --- attributes

CErrorTrace* CReadOutAlt::attrElement(CAttrValue* v) {
    return errorTracePass(setElement(v->getInt(0)), kReadOutAltSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::attrFontName(CAttrValue* v) {
    const CString path = v->getString();
    if (path.isEmpty())
        return errorTraceAdd(nullptr, kReadOutAltSource, __LINE__, getFullName(),
                             "@qelstr_CReadOutAlt_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // A missing object and one of another type both give null here and so the same error; the
    // current font is kept.
    CFontObject* fonts = dynamic_cast<CFontObject*>(findObject(path));
    if (!fonts)
        return errorTraceAdd(nullptr, kReadOutAltSource, __LINE__, getFullName(),
                             "@qelstr_CReadOutAlt_attrFontName_NoFont Font '%1' not found.", path);
    if (fonts == fontObject) return nullptr;
    fontObject = fonts;
    // A new font changes the advances and the line height, so the compact sizes are published
    // again along with the layout.
    if (CErrorTrace* e = handleIdleUpdate()) return errorTracePass(e, kReadOutAltSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CReadOutAlt::attrTextAlignment(CAttrValue* v) {
    const int8_t a = readOutAltParseAlignment(v->getString(), "right");
    if (a == alignH) return nullptr;
    alignH = a;
    // Alignment moves the text but does not change its size, so the layout is enough and the
    // compact sizes stay valid.
    updateLayout();
    requestRedraw();
    return nullptr;
}

CErrorTrace* CReadOutAlt::attrTextAlignmentV(CAttrValue* v) {
    const int8_t a = readOutAltParseAlignment(v->getString(), "bottom");
    if (a == alignV) return nullptr;
    alignV = a;
    updateLayout();
    requestRedraw();
    return nullptr;
}

CErrorTrace* CReadOutAlt::attrTextColor(CAttrValue* v) {
    if (colors && !sharesColors) colors->setBaseName(0, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CReadOutAlt::attrTitle(CAttrValue* v) {
    // Both outside titles and the one set by publishTitle arrive here; setText tells them apart by
    // comparing with the stored text.
    return errorTracePass(setText(v->getString()), kReadOutAltSource, __LINE__, getFullName());
}

void CReadOutAlt::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CReadOutAlt, "element", attrElement);
    QEL_BIND_ATTR(info, CReadOutAlt, "font-name", attrFontName);
    QEL_BIND_ATTR(info, CReadOutAlt, "text-alignment", attrTextAlignment);
    QEL_BIND_ATTR(info, CReadOutAlt, "text-alignment-v", attrTextAlignmentV);
    QEL_BIND_ATTR(info, CReadOutAlt, "text-color", attrTextColor);
    QEL_BIND_ATTR(info, CReadOutAlt, "title", attrTitle);
    QEL_BIND_EVENT(info, CReadOutAlt, "copy", onCopy);
    QEL_BIND_EVENT(info, CReadOutAlt, "cursor-timer", onCursorTimer);
    QEL_BIND_EVENT(info, CReadOutAlt, "paste", onPaste);
    // Bound with attributes because the handler reads the pressed key from them; the other three
    // events take no arguments.
    QEL_BIND_EVENT_ATTRS(info, CReadOutAlt, "virtual-keyboard-press", onVirtualKeyboardPress);
}

}  // namespace qel
