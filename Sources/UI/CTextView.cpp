/*
 * Shows paragraphs of text in a view: a CTextWrapper holds and lays out the text, and this code
 * feeds it and publishes the results as attributes. init must run first, because it creates the
 * wrapper that many attribute handlers use without a check; initChilds then takes the text from
 * the title, a dynamic list, a value list or the view's own paragraph texts. Source and title
 * changes go through updateTextSize, which writes the compact sizes and scroller ratios, while
 * onViewAreaUpdate carries insets, width and height from the layout back into the wrapper.
 */
#include "UI/CTextView.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "Core/CRounding.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CGlobalSettings.h"
#include "UI/CItemTexts.h"
#include "UI/CTabGroup.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaUpdateHandler.h"
#include "UI/CViewColors.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

namespace {

const char* const kTextViewSource = "Sources/UI/CTextView";
// Trace entries added by the static adapters below carry this path, so they can be told apart from
// those of the methods themselves.
const char* const kHeaderSource = "Sources/UI/Controls/../CTextView";

// Adapts a member function to the plain function pointer that bindAttr is given. The handler is a
// template argument, so each instantiation is a function of its own without state. The static_cast
// needs the object to be a CTextView, so bind these only for this class and classes derived from
// it.
template <CErrorTrace* (CTextView::*Handler)(CAttrValue*)>
CErrorTrace* callAttr(CObject* object, CAttrValue* v) {
    CErrorTrace* e = (static_cast<CTextView*>(object)->*Handler)(v);
    return errorTracePass(e, kHeaderSource, __LINE__, CString::empty());
}

CErrorTrace* callTextSourceUpdate(CObject* object) {
    CErrorTrace* e = static_cast<CTextView*>(object)->onTextSourceUpdate();
    return errorTracePass(e, kHeaderSource, __LINE__, CString::empty());
}

// The integer attribute, or `def` when it is absent or empty.
int32_t intAttrOr(const CObject* o, const char* name, int32_t def) {
    // Callers pass -1 as the default because 0 is a valid index, so a given 0 must stay distinct
    // from no value.
    const CAttrValue* v = o->findAttr(CString(name));
    return v && !v->isEmpty() ? o->getAttrInt(CString(name)) : def;
}

// Equal within the relative tolerance of the layout.

// The visible share of a content size: 1 for no content, clamped to 0..1,
// and 1 above 0.99.
double visibleRatio(double visible, double content) {
    // Content of 1 or less counts as none, which also keeps the division away from zero. 300
    // visible of 1200 gives 0.25; 995 of 1000 gives 0.995, which becomes 1, so a sliver of
    // overflow leaves nothing to scroll.
    double r = content > 1.0 ? visible / content : 1.0;
    if (r < 0.0) r = 0.0;
    if (r > 1.0) r = 1.0;
    if (r > 0.99) r = 1.0;
    return r;
}

}  // namespace

CTextView::CTextView() = default;

CTextView::~CTextView() {
    releaseDrawLayers();
    delete wrapper;
}

double CTextView::getVisualScale() const {
    // Callers divide by this result, so a zero, negative, infinite or NaN scale becomes 1.0; NaN
    // already fails the comparison with zero.
    const double s = area ? area->totalScale() : 1.0;
    return s > 0.0 && std::isfinite(s) ? s : 1.0;
}

void CTextView::redrawRect(const CViewRect& rect) { requestRedrawRect(rect); }

CString CTextView::cutAtSeparator(const CString& text) const {
    if (separatorChar.isEmpty()) return text;
    // The cut is at the last separator, which goes too: with "/" the text "a/b/c" becomes "a/b". A
    // text without the separator stays whole.
    const int32_t at = text.findLast(separatorChar);
    return at >= 0 ? text.substring(0, at) : text;
}

void CTextView::setColorEntry(int32_t index, const CString& name) {
    // The name is dropped silently when there is no colour table or the table is shared, so the
    // colour attributes change nothing through here in such a view.
    if (colors && !sharesColors) colors->setBaseName(index, name);
}

CErrorTrace* CTextView::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    disabledParagraphOpacity = getAttrDouble("disabled-paragraph-opacity");
    separatorChar = getAttrString("separator-char");
    textRectSlot = 1;
    isAcceptEnter = getAttrBool("is-accept-enter");
    isEditBoxOnDblClick = getAttrBool("is-editbox-on-dblclick");
    // Double click wins: when it opens the edit box, the single-click and click flags are off
    // whatever their attributes say.
    isEditBoxOnSingleClick = !isEditBoxOnDblClick && getAttrBool("is-editbox-on-singleclick");
    isEditBoxOnClick = !isEditBoxOnDblClick && getAttrBool("is-editbox-on-click");
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");
    doSendSameResult = getAttrBool("do-send-same-result");
    doUpdateWhenFocused = getAttrBool("do-update-when-focused");
    const int32_t maxLength = getAttrInt("max-paragraph-length");
    // A negative length becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    maxParagraphLength = maxLength > 0 ? static_cast<uint32_t>(maxLength) : 0;

    if (CErrorTrace* e = joinTabGroup()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());

    // The slots are reserved once and their indices kept; updateHighlightRects fills or resets
    // them and adds none.
    caretRectSlot = addClipRect();
    hoverRectSlot = addClipRect();
    selectRectSlot = addClipRect();
    for (int32_t& slot : textSelectionRectSlots) slot = addClipRect();

    // The view owns the wrapper, so one left from an earlier init is deleted before the pointer is
    // replaced. The settings go in before initChilds adds any text.
    delete wrapper;
    wrapper = new CTextWrapper(this);
    wrapper->isPassword = getAttrBool("is-password");
    wrapper->isReadOnly = getAttrBool("is-read-only");
    wrapper->setAcceptChars(getAttrString("accept-chars"));
    wrapper->activeParagraphPrefix = getAttrString("active-paragraph-prefix");
    wrapper->allowNoParagraphs = getAttrBool("allow-no-paragraphs");
    // The view keeps its own copy of the wrap flag: attrIsTextWrapped compares against it and
    // updateTextSize reads it.
    isTextWrapped = getAttrBool("is-text-wrapped");
    wrapper->setTextWrapped(isTextWrapped);
    wrapper->maxParagraphLength = static_cast<int32_t>(maxParagraphLength);
    selectionRects = wrapper->selectionRects;

    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);

    // Only a view with removable paragraphs needs the glyph, and for it a missing image set or
    // glyph makes init fail.
    if (!getAttrBool("is-paragraph-removable")) return nullptr;
    if (CErrorTrace* e = loadRemoveGlyph()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    return nullptr;
}

CErrorTrace* CTextView::joinTabGroup() {
    // The qel:: qualifier is needed, since the plain name would find this member function, which
    // takes no arguments. tabGroupPath is kept for removeFromOwner, which leaves the group by it.
    CErrorTrace* e = qel::joinTabGroup(this, getAttrString("tab-group"), &tabGroupPath);
    return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::loadRemoveGlyph() {
    CImageSetObject* setObject = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&setObject, CString("remove-paragraph-image-set"), false))
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    if (!setObject)
        return errorTraceAdd(nullptr, kTextViewSource, __LINE__, getFullName(),
                             "@qelstr_CTextView_init_BadRemoveParagraphImageSet Image set not found");
    const CImageSet* set = setObject->getImageSet();
    // Cleared first so that a glyph from an earlier call cannot pass the check at the end. A null
    // set and an index out of range then both end in the same error.
    removeGlyph = nullptr;
    if (set) {
        const int32_t index = set->findRange(getAttrString("remove-paragraph-glyph"));
        if (index >= 0 && index < set->images.count()) removeGlyph = set->images[index];
    }
    if (!removeGlyph)
        return errorTraceAdd(nullptr, kTextViewSource, __LINE__, getFullName(),
                             "@qelstr_CTextView_init_BadRemoveGlyph Glyph not found");
    return nullptr;
}

CErrorTrace* CTextView::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    // A scrollable view stamps its vertical scroller strip from the template
    // "scroller-v-tag" names. The text keeps clear of the strip, whose width
    // its bar sets ("shown"): the link needs the strip to exist.
    const CString stripTag = isScrollable ? getAttrString("scroller-v-tag") : CString();
    // A child already named "scroller-v" is kept, and no second strip is made.
    if (!stripTag.isEmpty() && !findChild(CString("scroller-v"))) {
        CObject* strip = nullptr;
        if (CErrorTrace* e = createChild(&strip, stripTag, CString("scroller-v"), true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    if (isScrollable && dynamic_cast<CView*>(findChild(CString("scroller-v")))) {
        if (CErrorTrace* e = setAttribute(CString("scroller-width"), CString("{*/.scroller-v width}"), true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    // setColorEntry ignores a name while there is no colour table, so a text colour that arrived
    // that early is applied by this second read.
    setColorEntry(kTextColor, getAttrString("text-color"));
    setColorEntry(kTextColor + 1, getAttrString("text-color1"));
    setColorEntry(kTextColor + 2, getAttrString("text-color2"));

    // A title takes precedence: with one set, neither kind of source is bound here and the text
    // stays as attrTitle put it. Otherwise "text-source" is tried as a dynamic list first and as a
    // value list only when that does not resolve.
    if (getAttrString("title").isEmpty()) {
        wrapper->clear();
        textSourceList.init(this, CString(), CString(), nullptr, CString("text-source"));
        if (textSourceList.resolve()) {
            // Both must be set before updateTextSource, because readDynListTexts picks the
            // sub-list by them.
            dynListParentId = getAttrInt("dynamic-list-parent-id");
            dynListParentItem = getAttrInt("dynamic-list-parent-item");
            textSourceList.listen(CString("dynamic-list-updated"), CString("text-source-update"));
            dynListArrowImage = CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false);
            if (CErrorTrace* e = updateTextSource()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        } else if (CErrorTrace* e = initValueListSource()) {
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        }
    }

    const int32_t maxItems = getAttrInt("max-item-count");
    if (maxItems > 0) {
        const double lineHeight = wrapper->ascent + wrapper->descent;
        const double scale = getVisualScale();
        const double spacing = wrapper->paragraphSpacing * scale;
        // Room for maxItems + 1 lines and maxItems gaps. The sum is in scaled units and the
        // attribute is not, hence the division. With 5 items, a line height of 20, a paragraph
        // spacing of 4 and a scale of 2 it is (6 * 20 + 5 * 8) / 2 = 80.
        const double height = ((maxItems + 1) * lineHeight + maxItems * spacing) / scale;
        if (CErrorTrace* e = setAttrDouble("max-text-height", height, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }

    wrapper->setSelectedParagraph(initialSelection());
    // Until revealUntil passes, each updateTextSize scrolls to this paragraph again, since early
    // changes of size would otherwise move it out of sight.
    revealParagraph = wrapper->selectedParagraph;
    revealUntil = getTime() + 1.0;
    if (area && area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    return nullptr;
}

int32_t CTextView::initialSelection() {
    const int32_t given = intAttrOr(this, "selected-paragraph", -1);
    if (given >= 0) return given;
    // Without one given, a list's current item shows selected, unless it
    // opens a sub-list (a click on it must open that).
    const int32_t current = wrapper->currentItem;
    CDynList* list = current >= 0 ? textSourceList.resolve() : nullptr;
    // getSubListId gives -1 for an item that opens no sub-list, and only then is the current item
    // marked. Without a current item or a dynamic list the result is -1. A selection given by
    // attribute has already returned above and leaves markedParagraph untouched.
    markedParagraph = list && list->getSubListId(dynListGroup, current) == -1 ? current : -1;
    return markedParagraph;
}

CErrorTrace* CTextView::initValueListSource() {
    valueList.init(this, CString(), CString(), nullptr, CString("text-source"));
    valueList.setReportMissing(getAttrBool("is-text-source-forced"));
    valueList.listen(CString("values-changed"), CString("text-source-update"));
    // A forced source that is missing is looked up with reporting on, but a null result is no
    // failure here in either case: the view falls back to its own paragraph texts.
    const bool resolved = getAttrBool("is-text-source-forced") ? valueList.getChecked() : valueList.resolve();
    if (resolved) return errorTracePass(updateTextSource(), kTextViewSource, __LINE__, getFullName());
    // The fallback ends in updateTextSize and not in updateTextSource, so it sends no
    // "text-source-updated" and leaves "is-disabled" alone.
    CStringArray texts;
    collectParagraphTexts(this, texts);
    for (int32_t i = 0; i < texts.count(); ++i) wrapper->addParagraph(texts[i]);
    return errorTracePass(updateTextSize(), kTextViewSource, __LINE__, getFullName());
}

int32_t CTextView::readDynListTexts(CDynList* list, CStringArray& texts) {
    // The group is kept in a member because initialSelection later asks the list about the same
    // one.
    dynListGroup = list->getSubListId(dynListParentId, dynListParentItem);
    sourceTexts.clear();
    // A disabled flag never outlives the fill that set it.
    list->clearItemInfos(dynListGroup);
    list->isDisplay = false;
    // The fill must come before the isItemDisabled queries below, as it sets the flags they read.
    // sourceTexts keeps the uncut texts, index for index with the ones shown.
    list->fillItemTexts(dynListGroup, sourceTexts);
    for (int32_t i = 0; i < sourceTexts.count(); ++i) {
        const CString text = cutAtSeparator(sourceTexts[i]);
        texts.add(list->isItemDisabled(dynListGroup, i) ? CValueList::flagUnavailable(text, 0) : text);
    }
    return list->getSelectedItem(dynListGroup);
}

// Brings the paragraphs in line with the bound source while changing as few as it can: surplus
// ones go from the end, equal ones stay, the rest are changed in place or appended. Going from the
// texts A, B, C to A, X removes C, keeps A and turns B into X.
CErrorTrace* CTextView::updateTextSource() {
    isNoItems = false;
    CStringArray texts;
    int32_t currentItem = -1;
    CDynList* dynList = textSourceList.resolve();
    // The value list is looked up only when there is no dynamic list, so a dynamic list wins.
    CValueList* list = dynList ? nullptr : valueList.resolve();
    if (dynList) {
        currentItem = readDynListTexts(dynList, texts);
    } else if (list) {
        sourceTexts = list->getValues();
        const int32_t single = intAttrOr(this, "text-source-single-value", -1);
        // A negative index shows the whole list. An index past the end gives one empty paragraph
        // and not none, so the view does not fall into the no-items state below.
        if (single < 0) {
            for (int32_t i = 0; i < sourceTexts.count(); ++i) texts.add(cutAtSeparator(sourceTexts[i]));
        } else {
            texts.add(single < sourceTexts.count() ? cutAtSeparator(sourceTexts[single]) : CString());
        }
    }

    // An empty source disables the view, and the next one with items enables it again.
    // "is-disabled" is written on each update, so a value set elsewhere lasts only until the next
    // one.
    if (texts.count() == 0) {
        if (CErrorTrace* e = setAttrInt("is-disabled", 1, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        wrapper->clear();
        isNoItems = true;
    } else if (CErrorTrace* e = setAttrInt("is-disabled", 0, true)) {
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }

    while (wrapper->getParagraphCount() > texts.count()) wrapper->removeParagraph(wrapper->getParagraphCount() - 1);
    // Taken after the trim, so it is at most texts.count(): indices below it are changed in place,
    // the others appended. A placeholder left from an empty source counts as paragraph 0 and is
    // overwritten by the first text.
    const int32_t oldCount = wrapper->getParagraphCount();
    for (int32_t j = 0; j < texts.count(); ++j) {
        if (j < oldCount) {
            // The wrapper compares display texts: a paragraph whose "[N/A]"
            // alone changed is replaced as a whole.
            if (texts[j] != wrapper->getParagraph(j).rawText && !wrapper->setParagraphText(j, texts[j])) {
                wrapper->removeParagraph(j);
                wrapper->insertParagraph(j, texts[j]);
            }
        } else {
            wrapper->addParagraph(texts[j]);
        }
    }
    // The placeholder is added after the trim, which would take it out again because texts is
    // empty in this case.
    if (isNoItems) wrapper->addParagraph(getAttrString("no-items-title"));
    // A value list gives no current item, so -1 leaves the wrapper's as it was.
    if (currentItem >= 0) wrapper->setCurrentItem(currentItem);

    // The sizes come before the highlight rectangles, which are taken from the positions of the
    // laid-out paragraphs.
    if (CErrorTrace* e = updateTextSize()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    updateHighlightRects();
    requestRedraw();
    return errorTracePass(sendEvent("text-source-updated", false), kTextViewSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onTextSourceUpdate() { return updateTextSource(); }

CErrorTrace* CTextView::notifyTextChanged() {
    return errorTracePass(sendEvent("text-changed", false), kTextViewSource, __LINE__, getFullName());
}

void CTextView::removeFromOwner() {
    // Leaves the group while the view still has its owner, because the list is looked up through
    // the root view and the entry by the view's full name. An empty path finds no list and does
    // nothing.
    leaveTabGroup(this, tabGroupPath);
    CView::removeFromOwner();
}

CErrorTrace* CTextView::debugDump(CObject* subject, int32_t depth, const CStringArray* extraLines) {
    CStringArray lines;
    // The caller's lines are copied, so the wrapper's lines are added to a local array and the
    // caller's stays unchanged.
    if (extraLines) lines = *extraLines;
    if (wrapper) wrapper->debugDump(lines);
    return errorTracePass(CView::debugDump(subject, depth, &lines), kTextViewSource, __LINE__, getFullName());
}

// --- attributes

CErrorTrace* CTextView::attrFontName(CAttrValue* v) {
    const CString path = v->getString();
    if (path.isEmpty())
        return errorTraceAdd(nullptr, kTextViewSource, __LINE__, getFullName(),
                             "@qelstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    // Naming the current font again returns early, which spares the lookup and a new measurement.
    if (path == fontName) return nullptr;
    const CFontObject* fonts = dynamic_cast<const CFontObject*>(findObject(path));
    if (!fonts)
        return errorTraceAdd(nullptr, kTextViewSource, __LINE__, getFullName(),
                             "@qelstr_CTextView_attrFontName_NoFont Font '%1' not found.", path);
    // Kept only once found: a name that failed is looked up again.
    fontName = path;
    if (CErrorTrace* e = wrapper->setFontObject(fonts))
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    return errorTracePass(updateTextSize(), kTextViewSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::attrIsParagraphHoverable(CAttrValue* v) {
    wrapper->isParagraphHoverable = v->getBool();
    return nullptr;
}

CErrorTrace* CTextView::attrIsParagraphSelectable(CAttrValue* v) {
    wrapper->isParagraphSelectable = v->getBool();
    return nullptr;
}

CErrorTrace* CTextView::attrIsTextWrapped(CAttrValue* v) {
    const bool wrapped = v->getBool();
    if (wrapped == isTextWrapped) return nullptr;
    isTextWrapped = wrapped;
    wrapper->setTextWrapped(wrapped);
    return nullptr;
}

CErrorTrace* CTextView::attrLineHeightModifier(CAttrValue* v) {
    wrapper->setLineHeightModifier(v->getDouble());
    return nullptr;
}

CErrorTrace* CTextView::attrMaxTextHeight(CAttrValue* v) {
    // The limit takes effect in onViewAreaUpdate, which ignores a value of 1 or less.
    maxTextHeight = v->getDouble();
    queueAreaUpdate();
    return nullptr;
}

CErrorTrace* CTextView::attrParagraphHoverColor(CAttrValue* v) {
    // Like the other colour handlers, this stores a name under its table index and asks for a
    // redraw; text sizes do not depend on colour, so nothing is measured again.
    setColorEntry(kHoverColor, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrParagraphSelectColor(CAttrValue* v) {
    setColorEntry(kSelectColor, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrParagraphSelectTextColor(CAttrValue* v) {
    setColorEntry(kSelectTextColor, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrParagraphSpacing(CAttrValue* v) {
    wrapper->setParagraphSpacing(v->getDouble());
    return nullptr;
}

CErrorTrace* CTextView::attrTextAlignment(CAttrValue* v) {
    const CString text = v->getString();
    // Any text other than the three names below, the empty one included, gives code 0. An
    // unchanged code returns without a redraw.
    int32_t code = 0;
    if (text.equals("left"))
        code = 1;
    else if (text.equals("right"))
        code = 2;
    else if (text.equals("justify"))
        code = 3;
    if (code == wrapper->textAlignment) return nullptr;
    wrapper->setTextAlignment(code);
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrTextAlignmentV(CAttrValue* v) {
    // Just "top" turns top alignment on; every other value turns it off.
    const bool top = v->getString().equals("top");
    if (top == wrapper->isTopAligned) return nullptr;
    wrapper->setTopAligned(top);
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrTextColor(CAttrValue* v) {
    setColorEntry(kTextColor, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrTextColor1(CAttrValue* v) {
    setColorEntry(kTextColor + 1, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrTextColor2(CAttrValue* v) {
    setColorEntry(kTextColor + 2, v->getString());
    requestRedraw();
    return nullptr;
}

CErrorTrace* CTextView::attrTitle(CAttrValue* v) {
    // A focused view may hold text the user is editing, so a new title is ignored then unless
    // "do-update-when-focused" allows it.
    if (isFocused && !doUpdateWhenFocused) return nullptr;
    const CString text = v->getString();
    if (wrapper->getParagraphCount() <= 1 && text == wrapper->getParagraph(0).rawText) return nullptr;
    title = text;
    wrapper->clear();
    wrapper->addParagraph(title);
    if (CErrorTrace* e = updateTextSize()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    requestRedraw();
    // The old paragraphs are gone, and any selection in them, so a focused view gets its whole new
    // text selected.
    if (isFocused) wrapper->selectAll(true);
    return errorTracePass(sendEvent("title-changed", false), kTextViewSource, __LINE__, getFullName());
}

// --- size and scrolling

CErrorTrace* CTextView::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    if (!area || !wrapper) return nullptr;
    const double left = area->value(kAreaInnerLeft), right = area->value(kAreaInnerRight);
    const double top = area->value(kAreaInnerTop), bottom = area->value(kAreaInnerBottom);
    // Insets are part of the wrapper's layout, so a real change has to invalidate it. The
    // tolerance keeps rounding noise from forcing a new layout on every pass.
    if (!nearlyEqual(left, wrapper->leftInset) || !nearlyEqual(right, wrapper->rightInset) ||
        !nearlyEqual(top, wrapper->topInset) || !nearlyEqual(bottom, wrapper->bottomInset)) {
        wrapper->leftInset = left;
        wrapper->rightInset = right;
        wrapper->topInset = top;
        wrapper->bottomInset = bottom;
        wrapper->invalidateLayout();
    }
    double textWidth = 0.0, textHeight = 0.0;
    wrapper->getTextSize(&textWidth, &textHeight);

    // lastTextHeight holds the text height already dealt with, so the area update queued below
    // does not set the height again for the same text.
    if (maxTextHeight > 1.0 && !nearlyEqual(textHeight, lastTextHeight)) {
        lastTextHeight = textHeight;
        const double h = textHeight / getVisualScale();
        // The height follows the text until it passes the limit by 8. With a limit of 200, a text
        // of 150 gives 150.3 and one of 205 gives 205.3, while one of 240 is held at 200 and has
        // to scroll.
        const double height = maxTextHeight + 8.0 > h ? h + 0.3 : maxTextHeight;
        if (CErrorTrace* e = setAttrDouble("height", height, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        if (area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    }
    // A new width can rewrap the text and so change its height, hence another pass. This settles
    // by itself: once the wrapper's width matches, nothing more is queued. The available height
    // below works the same way.
    if (!nearlyEqual(total.width, wrapper->width)) {
        wrapper->setWidth(total.width);
        if (area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    }
    if (!nearlyEqual(total.height, wrapper->availableHeight)) {
        wrapper->setAvailableHeight(total.height);
        if (area->engine) CViewArea::queueIdleUpdate(area->engine, area);
    }
    updateHighlightRects();
    // Opening waits for this point because the view has an area only now. The flag is cleared
    // before the call, so an area update caused by the opening does not open the box twice; the
    // keyboard below follows the same rule.
    if (isEditBoxPending) {
        isEditBoxPending = false;
        if (CErrorTrace* e = openEditBox()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    if (isKeyboardPending) {
        isKeyboardPending = false;
        if (CErrorTrace* e = openVirtualKeyboard()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    return nullptr;
}

void CTextView::setParagraphBand(int32_t slot, int32_t paragraph) {
    // An index of -1, or one past the end after paragraphs were removed, clears the slot, so
    // callers can pass "none" without a check.
    if (paragraph < 0 || paragraph >= wrapper->getParagraphCount()) {
        resetClipRect(slot);
        return;
    }
    const CTextParagraph& p = wrapper->getParagraph(paragraph);
    // The band covers the lines: the spacing before them is not its own.
    clipRect(slot, CViewRect{0.0, p.linesTop, lastTotal.width, p.height});
}

void CTextView::updateHighlightRects() {
    if (!wrapper) return;
    const int32_t selected = wrapper->selectedParagraph;
    const int32_t hovered = wrapper->hoveredParagraph;
    // A paragraph both hovered and selected shows the select band alone.
    setParagraphBand(hoverRectSlot, hovered != selected ? hovered : -1);
    setParagraphBand(selectRectSlot, selected);
    bool anyShown = false;
    for (int32_t i = 0; i < 3; ++i) {
        const CViewRect& r = wrapper->selectionRects[i];
        clipRect(textSelectionRectSlots[i], r);
        anyShown = anyShown || (r.width >= kViewRectEmpty && r.height >= kViewRectEmpty);
    }
    // The caret spans the full height of the line found at its y position; when no line is found,
    // or it is not shown, its slot is cleared.
    const CTextLine* line = wrapper->caretShown ? wrapper->findLine(wrapper->caret.y, true) : nullptr;
    if (line) {
        const CViewRect caret{wrapper->caret.x, line->top, 2.0, line->height};
        clipRect(caretRectSlot, caret);
        anyShown = anyShown || caret.height >= kViewRectEmpty;
    } else {
        resetClipRect(caretRectSlot);
    }
    // Raised here and not lowered by this method, even when nothing is shown any more. The hover
    // and select bands do not count towards it.
    if (anyShown) hasHighlightRects = true;
}

// Publishes the natural size of the text for the layout, then refreshes what depends on it:
// scrollers, caret and the early reveal. "compact-width" is written only for unwrapped text, since
// wrapped text gets its width from the layout and would otherwise feed back into it.
CErrorTrace* CTextView::updateTextSize() {
    if (!wrapper) return nullptr;
    double width = 0.0, height = 0.0;
    wrapper->getTextSize(&width, &height);
    const double scale = getVisualScale();
    if (!isTextWrapped) {
        // Leaves room for the caret, which updateHighlightRects makes 2.0 wide, after the longest
        // line.
        if (!wrapper->isReadOnly) width += 2.0;
        // The arrows of items with a sub-list draw at the right edge: room for
        // them, so that they cover no text.
        width += subListArrowRoom();
        if (CErrorTrace* e = setAttrDouble("compact-width", width / scale, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    // Rounded up before the division, so the text covers whole scaled units: 40.2 at scale 2
    // becomes 41 / 2 = 20.5.
    if (CErrorTrace* e = setAttrDouble("compact-height", std::ceil(height) / scale, true))
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    if (CErrorTrace* e = updateScrollers()) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    wrapper->refreshCaret();
    if (getTime() < revealUntil) {
        if (CErrorTrace* e = scrollToParagraph(1)) return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    return nullptr;
}

CErrorTrace* CTextView::updateScrollers() {
    // The clip height is a divisor below, so a view that is not laid out yet, or is clipped away,
    // is left out.
    if (!isScrollable || !area || !wrapper || lastClip.height < 1.0) return nullptr;
    const double left = area->value(kAreaInnerLeft), right = area->value(kAreaInnerRight);
    const double top = area->value(kAreaInnerTop), bottom = area->value(kAreaInnerBottom);
    const double contentWidth = std::round(left + right + wrapper->textWidth);
    const double contentHeight = std::round(top + bottom + wrapper->textHeight);

    struct Axis {
        double visible, content;
        const char* offset;
        const char* ratio;
    };
    const Axis axes[] = {{lastClip.width, contentWidth, "offset-x", "ratio-x"},
                         {lastClip.height, contentHeight, "offset-y", "ratio-y"}};
    for (const Axis& a : axes) {
        const double ratio = visibleRatio(a.visible, a.content);
        // Offsets and ratios are shares of the content, so the largest valid offset is 1 - ratio.
        // With 300 visible of 1200 the ratio is 0.25, and an offset of 0.9 left from a longer text
        // is pulled back to 0.75.
        if (getAttrDouble(a.offset) > 1.0 - ratio) {
            if (CErrorTrace* e = setAttrDouble(a.offset, 1.0 - ratio, true))
                return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        }
        if (CErrorTrace* e = setAttrDouble(a.ratio, ratio, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }

    if (CView* bar = findScrollBar()) {
        // One scroll step is a line plus half the line height modifier above and below it, as a
        // share of the visible height. A modifier of 4 at scale 1 gives r = 2; with ascent +
        // descent = 16 and a clip height of 200 the step is 20 / 200 = 0.1.
        const double r = std::round(wrapper->lineHeightModifier * 0.5 * getVisualScale());
        const double step = (2.0 * r + std::ceil(wrapper->ascent + wrapper->descent)) / lastClip.height;
        if (CErrorTrace* e = bar->setAttrDouble("scroll-step-size", step, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    }
    return errorTracePass(updateScroller(), kTextViewSource, __LINE__, getFullName());
}

CView* CTextView::findScrollBar() const {
    if (!isScrollable) return nullptr;
    return dynamic_cast<CView*>(findObject(CString(".scroller-v.bar")));
}

// Scrolls so that revealParagraph comes to the middle of the visible part, then updates the
// scroller. With a mode other than 0 a paragraph at the very top is left where it is. Does nothing
// without a paragraph to reveal or before the first layout.
CErrorTrace* CTextView::scrollToParagraph(int32_t mode) {
    if (revealParagraph < 0 || lastTotal.height < 1.0 || !wrapper) return nullptr;
    const CAttrValue* ratioValue = findAttr(CString("ratio-y"));
    // An absent ratio counts as 1, everything visible, which limits the offset to 0.
    const double ratio = ratioValue && !ratioValue->isEmpty() ? getAttrDouble("ratio-y") : 1.0;
    // An index past the last paragraph scrolls to the end of the text.
    if (revealParagraph >= wrapper->getParagraphCount()) {
        if (CErrorTrace* e = setAttrDouble("offset-y", 1.0 - ratio, true))
            return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
        return errorTracePass(updateScroller(), kTextViewSource, __LINE__, getFullName());
    }
    const double p = wrapper->getParagraph(revealParagraph).top;
    const double n =
        revealParagraph + 1 < wrapper->getParagraphCount() ? wrapper->getParagraph(revealParagraph + 1).top : 0.0;
    if (mode != 0 && p <= 1.0) return nullptr;
    // The last paragraph has no successor, so n is 0 and its own top serves as the centre. With p
    // = 400 and n = 420 the centre is 410; a clip height of 200 and a text height of 1000 then
    // give (410 - 100) / 1000 = 0.31, which is limited to the range from 0 to 1 - ratio.
    const double centre = (p + (n >= 1.0 ? n : p)) / 2.0;
    const double textHeight = wrapper->textHeight;
    double offset = textHeight > 0.0 ? (centre - lastClip.height / 2.0) / textHeight : 0.0;
    if (offset > 1.0 - ratio) offset = 1.0 - ratio;
    if (offset < 0.0) offset = 0.0;
    if (CErrorTrace* e = setAttrDouble("offset-y", offset, true))
        return errorTracePass(e, kTextViewSource, __LINE__, getFullName());
    return errorTracePass(updateScroller(), kTextViewSource, __LINE__, getFullName());
}

void CTextView::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    info->bindAttr("font-name", &callAttr<&CTextView::attrFontName>);
    info->bindAttr("is-paragraph-hoverable", &callAttr<&CTextView::attrIsParagraphHoverable>);
    info->bindAttr("is-paragraph-selectable", &callAttr<&CTextView::attrIsParagraphSelectable>);
    info->bindAttr("is-text-wrapped", &callAttr<&CTextView::attrIsTextWrapped>);
    info->bindAttr("line-height-modifier", &callAttr<&CTextView::attrLineHeightModifier>);
    info->bindAttr("max-text-height", &callAttr<&CTextView::attrMaxTextHeight>);
    info->bindAttr("paragraph-hover-color", &callAttr<&CTextView::attrParagraphHoverColor>);
    info->bindAttr("paragraph-select-color", &callAttr<&CTextView::attrParagraphSelectColor>);
    info->bindAttr("paragraph-select-text-color", &callAttr<&CTextView::attrParagraphSelectTextColor>);
    info->bindAttr("paragraph-spacing", &callAttr<&CTextView::attrParagraphSpacing>);
    info->bindAttr("text-alignment", &callAttr<&CTextView::attrTextAlignment>);
    info->bindAttr("text-alignment-v", &callAttr<&CTextView::attrTextAlignmentV>);
    info->bindAttr("text-color", &callAttr<&CTextView::attrTextColor>);
    info->bindAttr("text-color1", &callAttr<&CTextView::attrTextColor1>);
    info->bindAttr("text-color2", &callAttr<&CTextView::attrTextColor2>);
    info->bindAttr("title", &callAttr<&CTextView::attrTitle>);
    // The listeners bound in initChilds and initValueListSource map "dynamic-list-updated" and
    // "values-changed" to this one event, so either kind of source ends in updateTextSource.
    info->bindEvent("text-source-update", &callTextSourceUpdate);
    QEL_BIND_EVENT(info, CTextView, "copy", onCopy);
    QEL_BIND_EVENT(info, CTextView, "cursor-timer", onCursorTimer);
    QEL_BIND_EVENT_ATTRS(info, CTextView, "editbox-text-changed", onEditboxTextChanged);
    QEL_BIND_EVENT(info, CTextView, "editbox-timer", onEditboxTimer);
    QEL_BIND_EVENT(info, CTextView, "paste", onPaste);
    QEL_BIND_EVENT_ATTRS(info, CTextView, "auto-click", onAutoClick);
    QEL_BIND_EVENT_ATTRS(info, CTextView, "virtual-keyboard-press", onVirtualKeyboardPress);
}

}  // namespace qel
