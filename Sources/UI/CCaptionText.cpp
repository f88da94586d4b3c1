/*
 * Lays out and draws one line of text that may hold inline images and superscript parts. The text
 * is first parsed into items, each with a layer and an advance; measure sums them to width and
 * height, and layout cuts them to the box and turns them into positioned runs, first for the
 * outline and then for the text itself. draw only blits the runs, so a change shows after the next
 * layout. Layout takes width and height as measure left them. The runs hold entries of a shared
 * pool and must be released to that pool.
 */
#include "UI/CCaptionText.h"

#include <cmath>

#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "Other/CFont.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

namespace {

// Glyph shown for a character the font has no picture of.
constexpr int32_t kFallbackGlyph = 164;

// In a font the index is the character code. An index outside the set, an empty place and an image
// without layers all give null.
CImageLayer* firstLayer(const CImageSet& set, int64_t index) {
    if (index < 0 || index >= set.images.count()) return nullptr;
    const CImage* image = set.images[static_cast<int32_t>(index)];
    return image && image->layers.count() > 0 ? image->layers[0] : nullptr;
}

// Position snapped to 1/128 pixel, then to a whole pixel.

bool isTextColor(const CString& name) { return name.equals("Text"); }

// 1 for a "[SUP]" at `at` of `text`, -1 for a "[/SUP]", else 0.
int32_t superscriptTag(const CString& text, int32_t at) {
    if (text.at(at) != '[') return 0;
    if (text.length() - at >= 5 && text.substring(at, 5).equals("[SUP]")) return 1;
    if (text.length() - at >= 6 && text.substring(at, 6).equals("[/SUP]")) return -1;
    return 0;
}

// The image of the set at `path`; a name the set lacks gives the set's first
// image, its lowest number that holds one (the look-up's own fallback is
// entry 0, which sets numbered from 1 leave empty).
const CImage* findTagImage(const CString& path, const CString& name) {
    if (const CImage* image = CImageSetObject::findImage(path, name, true)) return image;
    const CObject* shared = CObject::getSharedRoot();
    const auto* object = shared ? dynamic_cast<const CImageSetObject*>(shared->findObject(path)) : nullptr;
    if (!object || !object->getImageSet()) return nullptr;
    // The walk goes up from index 0, so the first non-null entry is the lowest number in use.
    for (const CImage* image : object->getImageSet()->images)
        if (image) return image;
    return nullptr;
}

}  // namespace

CCaptionText::~CCaptionText() { releaseRuns(); }

// Gives the entries back to the pool remembered by the last layout, which may differ from the
// owner's present one. That pool must still exist when this runs, also from the destructor.
void CCaptionText::releaseRuns() {
    if (m_entryPool)
        for (const CCaptionRun& run : runs) m_entryPool->releaseLayerEntry(run.image);
    runs.resize(0);
}

// Reads one item at *pos and leaves *pos on its last character, so the caller's loop step reaches
// the next item. In "A[IMG=set#a:Red]B" the tag moves it from 1 to 15. Returns true for an image
// tag; a false result with a null layer means nothing can be shown.
bool CCaptionText::parseItem(const CImageSet& fontSet, int32_t* pos, CImageLayer** layer, CString* colorName) const {
    const int32_t p = *pos;
    const int32_t n = text.length();
    *layer = nullptr;
    colorName->clear();
    if (p < 0 || p >= n) return false;

    if (text.at(p) != '[') {
        CImageLayer* glyph = firstLayer(fontSet, text.at(p));
        *layer = glyph ? glyph : firstLayer(fontSet, kFallbackGlyph);
        return false;
    }

    // The tag ends at its own "]": a "#" or ":" after it belongs to the text
    // that follows.
    const int32_t close = text.findChar(']', p + 1);
    CImageTag tag;
    // A bad tag is logged and skipped up to its "]". Without any "]" the rest of the text is
    // dropped, because *pos goes to the last character.
    if (close < 0 || !parseImageTag(text, p, close, &tag) || !tag.hasName) {
        CString line("Errors in caption: ");
        line.append(text);
        logLine(line.toUtf8().c8());
        *pos = close >= 0 ? close : n - 1;
        return false;
    }
    *colorName = tag.style.isEmpty() ? CString("Text") : tag.style;
    if (tag.image && tag.image->layers.count() > 0) *layer = tag.image->layers[0];
    *pos = close;
    return true;
}

// Returns true for anything that begins with "[IMG=", even if nothing usable follows, so callers
// must also look at hasName and image. "[IMG=icons#lock:Red]" gives the set path "icons", the name
// "lock" and the style "Red".
bool CCaptionText::parseImageTag(const CString& text, int32_t open, int32_t close, CImageTag* tag) {
    *tag = CImageTag();
    if (close - open < 5 || !text.substring(open + 1, 4).equals("IMG=")) return false;
    CStringArray parts;
    text.substring(open + 5, close - open - 5).split(':', parts, false, true);
    if (parts.count() == 0) return true;
    if (parts.count() > 1) tag->style = parts[1];
    // "set#name", "#name" (no set) or "set" alone.
    const int32_t hash = parts[0].findChar('#');
    tag->hasName = hash >= 0;
    tag->setPath = tag->hasName ? parts[0].substring(0, hash) : parts[0];
    if (tag->hasName) tag->imageName = parts[0].substring(hash + 1);
    tag->image = findTagImage(tag->setPath, tag->imageName);
    return true;
}

void CCaptionText::parse() {
    m_items.resize(0);
    m_shownCount = 0;
    m_dotCount = 0;
    m_colorNames.clear();
    // These copies are the key that isParsed compares. A new input that affects the items must be
    // added in both places, or layout will go on using stale items.
    m_parsedText = text;
    m_parsedFont = font;
    m_parsedSuperscriptFont = superscriptFont;
    m_parsedScale = scale;
    // Items keep plain pointers to layers of the image sets. A changed count makes isParsed fail,
    // so layout parses again before it uses them.
    m_parsedResets = CImageSet::resetCount();
    m_isParsed = true;
    if (!font) return;
    const int32_t n = text.length();
    CString colorName;
    bool isSuperscript = false;
    for (int32_t p = 0; p < n; ++p) {
        // Tested before parseItem, which would log these tags as errors. The jump to "]" together
        // with the loop step passes the whole tag: a "[SUP]" at 3 continues at 8.
        if (const int32_t tag = superscriptTag(text, p); tag != 0) {
            isSuperscript = tag > 0;
            p = text.findChar(']', p);
            continue;
        }
        CImageLayer* layer = nullptr;
        const int32_t start = p;
        const CFont& itemFont = isSuperscript && superscriptFont ? *superscriptFont : *font;
        const bool isImage = parseItem(itemFont, &p, &layer, &colorName);
        if (!layer) continue;
        const double s = scale * layer->invScale;
        // atEnd is set only for a glyph that is the last character of the text, so after
        // "AB[/SUP]" no item has it. The last value is the end of the item in the text, with p
        // already moved past a tag; shownText cuts there.
        CItem item{layer,
                   0.0,
                   0.0,
                   -1,
                   isImage,
                   !isImage && start == n - 1,
                   !isImage && text.at(start) == ' ',
                   !isImage && isSuperscript,
                   p + 1};
        if (isImage) {
            item.advance = roundHalfAway((layer->offsetX + layer->width) * s);
            item.extentY = (layer->offsetY + layer->height) * s;
            if (!isTextColor(colorName)) {
                // Each distinct colour name is stored once and items refer to it by index; -1
                // stands for the normal text colour.
                item.colorName = m_colorNames.indexOf(colorName);
                if (item.colorName < 0) {
                    m_colorNames.add(colorName);
                    item.colorName = m_colorNames.count() - 1;
                }
            }
        } else {
            const double advance = layer->advance * s;
            // Advances are whole, so glyphs keep even pixel steps: 7.6 counts as 7 inside the text
            // and as 8 at its end.
            item.advance = item.atEnd ? roundHalfAway(advance) : std::floor(advance);
        }
        m_items.add(item);
    }
    // Whole until the next layout fits it.
    m_shownCount = m_items.count();
    m_dotCount = 0;
}

bool CCaptionText::isParsed() const {
    return m_isParsed && m_parsedFont == font && m_parsedSuperscriptFont == superscriptFont && m_parsedScale == scale &&
           m_parsedResets == CImageSet::resetCount() && m_parsedText.length() == text.length() && m_parsedText == text;
}

// Always parses afresh, then sets width and height, which fitToBox and runPass read later.
void CCaptionText::measure(double* outWidth, double* outHeight, bool fineLast) {
    parse();
    width = 0.0;
    height = 0.0;
    if (font && !text.isEmpty()) {
        const double f = fineLast ? 1000.0 : 1.0;
        height = (font->ascent + font->descent) * scale;
        for (const CItem& item : m_items) {
            if (item.isImage) {
                width += item.advance;
                height = std::max(height, item.extentY);
            } else if (item.atEnd) {
                const double s = scale * item.layer->invScale;
                // With fineLast the last glyph is rounded to a thousandth instead of a whole
                // pixel: 7.6234 adds 7.623, not 8.
                width += roundHalfAway(f * item.layer->advance * s) / f;
            } else {
                width += item.advance;
            }
        }
    }
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
}

bool CCaptionText::layout() {
    if (!font) return false;
    releaseRuns();
    m_entryPool = owner ? owner->windowSharedData : nullptr;
    // The pool comes from owner, so past this line owner is known to be non-null. An empty text
    // counts as success with no runs.
    if (text.isEmpty() || !m_entryPool) return true;
    if (!isParsed()) parse();
    fitToBox();

    if (shadowColorIndex >= 0) {
        const CColorRamp* outline = CView::getSlotColor(owner->colors, shadowColorIndex);
        static const double kStraight[4][2] = {{-1.0, 0.0}, {0.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}};
        // The outline is the text drawn one pixel off in four directions, then along a diagonal.
        // At scale 2 the diagonal offsets are 0.75 and 1.5; a scale below 0.5 gives no diagonal
        // pass. The text pass must come last, since draw paints the runs in order.
        for (const auto& d : kStraight) runPass(outline, true, d[0], d[1]);
        const int32_t k = static_cast<int32_t>(roundHalfAway(scale));
        for (int32_t i = 1; i <= k; ++i) {
            const double d = scale * 0.75 * i / k;
            runPass(outline, true, d, d);
        }
    }
    runPass(nullptr, false, 0.0, 0.0);
    return true;
}

void CCaptionText::fitToBox() {
    m_shownCount = m_items.count();
    m_dotCount = 0;
    m_shownWidth = width;
    if (!isEllipsis) return;
    double total = 0.0;
    for (const CItem& item : m_items) total += item.advance;
    const double room = boxWidth - (alignH == 1 ? rightGap * scale + rightInset : 0.0);
    if (total <= room) return;
    m_dotLayer = firstLayer(*font, '.');
    // Without a "." in the font the text stays uncut, even if it is wider than the box.
    if (!m_dotLayer) return;
    m_dotAdvance = std::floor(m_dotLayer->advance * scale * m_dotLayer->invScale);
    const double dots = 3.0 * m_dotAdvance;
    // The last word end (a space after a non-space) and the last item after
    // which the dots still fit.
    int32_t wordEnd = 0, itemEnd = 0;
    double wordWidth = 0.0, itemWidth = 0.0, pen = 0.0;
    // Take room 50, dots of 4 and "ab cd ef" with 8 for each item, 64 in total. The space at 2 is
    // a word end, as 16 + 12 fits. "c" fits too, but "d" would need 52, so the loop ends. The word
    // end wins over the item end: "ab..." with a width of 28. If not even one item fits, only the
    // dots remain.
    for (int32_t i = 0; i < m_items.count(); ++i) {
        const CItem& item = m_items[i];
        if (item.isSpace && i > 0 && !m_items[i - 1].isSpace && pen + dots <= room) {
            wordEnd = i;
            wordWidth = pen;
        }
        if (pen + item.advance + dots > room) break;
        pen += item.advance;
        itemEnd = i + 1;
        itemWidth = pen;
    }
    m_shownCount = wordEnd > 0 ? wordEnd : itemEnd;
    m_dotCount = 3;
    m_shownWidth = (wordEnd > 0 ? wordWidth : itemWidth) + dots;
}

// Returns the text as written, so the tags of shown items are still in it. An uncut text comes
// back whole.
CString CCaptionText::shownText() const {
    if (m_dotCount == 0) return text;
    CString shown = m_shownCount > 0 ? m_parsedText.substring(0, m_items[m_shownCount - 1].end) : CString();
    for (int32_t i = 0; i < m_dotCount; ++i) shown.appendChar('.');
    return shown;
}

void CCaptionText::runPass(const CColorRamp* outline, bool isOutline, double dx, double dy) {
    double x0 = x;
    if (alignH == 1) {
        x0 = x + (boxWidth - m_shownWidth) - rightGap * scale - rightInset;
    } else if (alignH == 0) {
        // A centred text wider than its box starts at the left edge instead of sticking out on
        // both sides.
        x0 = x + std::max(0.0, (boxWidth - m_shownWidth) * 0.5);
    }
    double y0 = y;
    if (alignV == 1) {
        y0 = y + boxHeight - height;
    } else if (alignV == 0) {
        y0 = y + (boxHeight - height) * 0.5;
    }

    const double ascent = font->ascent * scale;
    const double descent = font->descent * scale;
    // Centres the font's own height in height, which a tall image may have raised. With height 30,
    // ascent 15 and descent 5, the baseline lies 5 + 15 = 20 below y0.
    const double baseline = y0 + dy + ascent + (height - ascent - descent) * 0.5;
    const int32_t glyphY = CViewClipRect::toPixel(baseline);
    // Raised by half the font's centre height, as the text wrapper does.
    const int32_t superscriptY = CViewClipRect::toPixel(baseline - 0.5 * font->centreHeight * scale);

    CViewColors* colors = owner->colors;
    const CColorRamp* textColor = isOutline ? outline : CView::getSlotColor(colors, static_cast<int32_t>(colorIndex));
    // dx moves every item, but dy enters only the baseline, so images shift sideways alone in the
    // outline passes.
    double pen = x0 + dx;
    for (int32_t i = 0; i < m_shownCount; ++i) {
        const CItem& item = m_items[i];
        // Images sit centred on the box whatever the alignment and pass.
        const int32_t runY = item.isImage         ? CViewClipRect::toPixel(y + boxHeight * 0.5 - item.extentY * 0.5)
                             : item.isSuperscript ? superscriptY
                                                  : glyphY;
        const CColorRamp* color = textColor;
        if (!isOutline && item.colorName >= 0)
            color = colors && colors->palette
                        ? colors->palette->findColor(m_colorNames[item.colorName], colors->gradientPhase)
                        : nullptr;
        appendRun(*item.layer, color, CViewClipRect::toPixel(pen), runY);
        pen += item.advance;
    }
    for (int32_t i = 0; i < m_dotCount; ++i) {
        appendRun(*m_dotLayer, textColor, CViewClipRect::toPixel(pen), glyphY);
        pen += m_dotAdvance;
    }
}

void CCaptionText::appendRun(CImageLayer& layer, const CColorRamp* color, int32_t runX, int32_t runY) {
    CLayerBlit* entry = nullptr;
    owner->prepareImageLayer(&entry, layer, color, true, false, 1.0);
    // An item without an entry gets no run. runPass still adds its advance, so the items after it
    // keep their places.
    if (!entry) return;
    CCaptionRun& run = runs.add(CCaptionRun());
    run.x = runX;
    run.y = runY;
    run.image = entry;
}

void CCaptionText::draw(CRenderSector* sector) const {
    if (!sector) return;
    // Run positions share the coordinates of the sector's origin, which is subtracted below: a run
    // at 130 in a sector from 128 lands at 2.
    CLinearBitmap& bitmap = sector->target ? *sector->target : sector->blitter;
    for (const CCaptionRun& run : runs)
        if (run.image)
            CLinearBitmap::blitLayer(bitmap, *run.image, run.x - sector->originX, run.y - sector->originY,
                                     sector->clip);
}

}  // namespace qel
