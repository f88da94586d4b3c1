/*
 * Keeps a caption's text in step with its attributes, font and placement. The attribute handlers
 * store a change in m_text or in the view's colours and ask for a redraw; a new title or font is
 * measured first by updateCompactSize. onViewAreaUpdate supplies the box and the scale, and a
 * changed scale leads to another measure in the idle pass. For drawing, prepareDraw must come
 * first, because it fetches the fonts and lays out the text that draw hands to the sector.
 */
#include "UI/Controls/CCaption.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Resources/CFontObject.h"

namespace qel {

namespace {

const char* const kCaptionSource = "Sources/UI/Controls/CCaption";

// Alignment codes of the caption text: 0 centre, 1 right or bottom; anything
// else (stored as -1) is left or top.
constexpr uint32_t kAlignStart = static_cast<uint32_t>(-1);
constexpr uint32_t kAlignCentre = 0;
constexpr uint32_t kAlignEnd = 1;

uint32_t parseAlignment(const CString& text, const char* end) {
    // The caller passes the end word of its axis, "right" or "bottom", so one parser serves both.
    // Any other word, such as "left", "top" or an empty text, falls through to the start code.
    if (text.equals(end)) return kAlignEnd;
    if (text.equals("center")) return kAlignCentre;
    return kAlignStart;
}

template <CErrorTrace* (CCaption::*Handler)(CAttrValue*)>
CErrorTrace* callAttr(CObject* object, CAttrValue* v) {
    // The handler is a template argument, so each instance is a plain function that bindAttr can
    // take. The cast is unchecked: bind these only for CCaption and classes derived from it.
    CErrorTrace* e = (static_cast<CCaption*>(object)->*Handler)(v);
    return errorTracePass(e, kCaptionSource, __LINE__, CString::empty());
}

}  // namespace

CCaption::CCaption() {
    // Stays in place until initChilds chooses slot 0.
    m_text.colorIndex = static_cast<uint32_t>(-1);
    m_text.alignH = kAlignStart;
    m_text.alignV = kAlignStart;
    // No scale before the view is placed.
    m_text.scale = 0.0;
}

CCaption::~CCaption() = default;

CErrorTrace* CCaption::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    m_text.owner = this;
    m_text.rightGap = getAttrDouble("right-side-gap");
    m_text.isEllipsis = getAttrBool("is-ellipsis");
    // Texts set before the first placement measure at the window's scale.
    if (area) m_text.scale = area->totalScale();
    return nullptr;
}

CErrorTrace* CCaption::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    const CString width = getAttrString("width");
    // A fixed size is copied as it stands, so a width of "120" makes "compact-width" "120" too. A
    // "compact" size is left to updateCompactSize, which writes the measured value.
    if (!width.equals("compact")) {
        if (CErrorTrace* e = setAttribute("compact-width", width, true))
            return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    }
    const CString height = getAttrString("height");
    if (!height.equals("compact")) {
        if (CErrorTrace* e = setAttribute("compact-height", height, true))
            return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    }
    // A colour record shared with another view is that view's to set.
    CViewColors* own = sharesColors ? nullptr : colors;
    if (own) own->setBaseName(0, getAttrString("text-color"));
    // The slots are chosen even when the colours are shared; the text then uses whatever the other
    // view put into them.
    m_text.colorIndex = 0;
    const CString shadow = getAttrString("shadow-color");
    if (!shadow.isEmpty()) {
        if (own) own->setBaseName(1, shadow);
        m_text.shadowColorIndex = 1;
    }
    return nullptr;
}

CErrorTrace* CCaption::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    if (!area) return nullptr;
    // The box is the area inside the inner borders; the right border is
    // outside it already, so nothing more is inset.
    const double left = area->value(kAreaInnerLeft), top = area->value(kAreaInnerTop);
    const double right = area->value(kAreaInnerRight), bottom = area->value(kAreaInnerBottom);
    m_text.x = total.x + left;
    m_text.y = total.y + top;
    // With a total width of 200, a left border of 4 and a right border of 6, the text starts 4
    // pixels in and its box is 190 wide.
    m_text.boxWidth = total.width - left - right;
    m_text.boxHeight = total.height - top - bottom;
    m_text.rightInset = 0.0;

    const double scale = area->totalScale();
    // The constructor's scale of 0 differs from a real one, so the first placement also queues a
    // measure unless init already took the window's scale.
    if (!areaValuesEqual(scale, m_text.scale)) {
        m_text.scale = scale;
        // The size follows after the layout pass that is running.
        CViewArea::queueIdleUpdate(area->engine, area);
    }
    return nullptr;
}

bool CCaption::prepareDraw() {
    refreshFont();
    return m_text.layout();
}

// The font object may have made its fonts again since the last use.
void CCaption::refreshFont() {
    // Without a font object the text keeps the fonts it has.
    if (!m_fontObject) return;
    m_text.font = m_fontObject->getFont(CFontObject::kRegular);
    m_text.superscriptFont = m_fontObject->getFont(CFontObject::kSuperscript);
}

void CCaption::draw(CRenderSector* sector) { m_text.draw(sector); }

void CCaption::measure(double* width, double* height, bool fineLast) {
    refreshFont();
    m_text.measure(width, height, fineLast);
}

CErrorTrace* CCaption::updateCompactSize() {
    refreshFont();
    double width = 0.0, height = 0.0;
    m_text.measure(&width, &height, false);
    // Without a scale nothing converts to interface units yet; the first
    // placement brings one.
    const double scale = m_text.scale;
    // The negated test also catches a scale that is not a number, and isfinite keeps out infinity;
    // the divisions below need both.
    if (!(scale > 0.0) || !std::isfinite(scale)) return nullptr;
    // Only a size that is still "compact" is written, so a fixed width or height is not
    // overwritten by the measure. A text of 150 pixels at scale 1.5 gives 100 units.
    if (getAttrString("width").equals("compact")) {
        if (CErrorTrace* e = setAttrDouble("compact-width", width / scale, true))
            return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    }
    if (getAttrString("height").equals("compact")) {
        // The height is rounded up to whole pixels before the division: 17.2 pixels become 18,
        // which at scale 1.5 is 12 units.
        if (CErrorTrace* e = setAttrDouble("compact-height", std::ceil(height) / scale, true))
            return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    }
    return nullptr;
}

CErrorTrace* CCaption::attrFontName(CAttrValue* v) {
    const CString path = v->getString();
    if (path.isEmpty())
        return errorTraceAdd(nullptr, kCaptionSource, __LINE__, getFullName(),
                             "@qelstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // The cast gives null for a missing object and for one of another class, so both end in the
    // same error.
    CFontObject* fonts = dynamic_cast<CFontObject*>(findObject(path));
    if (!fonts)
        return errorTraceAdd(nullptr, kCaptionSource, __LINE__, getFullName(),
                             "@qelstr_CCaption_attrFontName_NoFont Font '%1' not found.", path);
    // Fonts made again inside the same object need no work here, because refreshFont fetches them
    // at each measure and draw.
    if (fonts == m_fontObject) return nullptr;
    m_fontObject = fonts;
    refreshFont();
    if (CErrorTrace* e = updateCompactSize()) return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CCaption::attrTextAlignment(CAttrValue* v) {
    const uint32_t a = parseAlignment(v->getString(), "right");
    if (a == m_text.alignH) return nullptr;
    // Alignment moves the text inside its box without changing its size, so a redraw is enough and
    // nothing is measured.
    m_text.alignH = a;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CCaption::attrTextAlignmentV(CAttrValue* v) {
    const uint32_t a = parseAlignment(v->getString(), "bottom");
    if (a == m_text.alignV) return nullptr;
    m_text.alignV = a;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CCaption::attrTextColor(CAttrValue* v) {
    if (colors && !sharesColors) colors->setBaseName(0, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CCaption::attrTitle(CAttrValue* v) {
    const CString title = v->getString();
    // Setting the same title again neither measures nor sends "title-changed", so listeners hear
    // of real changes only.
    if (title == m_text.text) return nullptr;
    // Must be stored before the measure, which reads the text from m_text.
    m_text.text = title;
    if (CErrorTrace* e = updateCompactSize()) return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
    requestRedraw();
    // Sent last, when the compact size has been published, so a listener that reads the size gets
    // that of the new title.
    CErrorTrace* e = sendEvent("title-changed", false);
    return errorTracePass(e, kCaptionSource, __LINE__, getFullName());
}

void CCaption::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    info->bindAttr("font-name", &callAttr<&CCaption::attrFontName>);
    info->bindAttr("text-alignment", &callAttr<&CCaption::attrTextAlignment>);
    info->bindAttr("text-alignment-v", &callAttr<&CCaption::attrTextAlignmentV>);
    info->bindAttr("text-color", &callAttr<&CCaption::attrTextColor>);
    info->bindAttr("title", &callAttr<&CCaption::attrTitle>);
}

}  // namespace qel
