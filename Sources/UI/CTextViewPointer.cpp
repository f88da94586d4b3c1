// Text view: hover, presses and releases, drag selection, the remove glyph,
// results and sub-lists, click-and-wait rename, the right button and the
// wheel.
#include <algorithm>
#include <cmath>

#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CVirtualKeyboard.h"

namespace qel {

namespace {

// Turns pointer input on a text view into hover, selection, removal and editing. Handlers shift
// the event position into text coordinates, pass it to the wrapper, which holds the hovered and
// selected paragraph, and compare its state before and after to decide what to send. A press sets
// flags such as isRemovePressed and isClickConsumed that the following release reads. An automatic
// click leaves its paragraph in autoClickedParagraph for the next release. A step that fails ends
// its handler with an error trace; null means success.
const char* const kTextViewPointerSource = "Sources/UI/CTextView";

// Halves away from zero.
int32_t roundToInt(double v) { return static_cast<int32_t>(std::round(v)); }

}  // namespace

// Adds the area's origin and takes off that of lastTotal: with the area at 100, lastTotal.x at 80
// and x at 5 the result is 25. Without an area the position passes unchanged.
double CTextView::textX(double x) const { return area ? x + area->value(kAreaX) - lastTotal.x : x; }

double CTextView::textY(double y) const { return area ? y + area->value(kAreaY) - lastTotal.y : y; }

// The wrapper's index can outlive its paragraph when the list shrinks, so one at or past the count
// reads as -1 here.
int32_t CTextView::hoveredParagraph() const {
    const int32_t hovered = wrapper->hoveredParagraph;
    return hovered < wrapper->getParagraphCount() ? hovered : -1;
}

// A view without a window has nobody to tell, which counts as success.
CErrorTrace* CTextView::runOnWindow(const char* event) {
    CObject* window = getWindow();
    if (!window) return nullptr;
    return errorTracePass(window->runEvent(CString(event)), kTextViewPointerSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onMouseEnter() {
    if (CErrorTrace* e = setState(CString("hover"), false))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    return errorTracePass(runCommand(CString("mouse-enter"), nullptr), kTextViewPointerSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onMouseExit() {
    if (CErrorTrace* e = unsetState(CString("hover"), false))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    if (CErrorTrace* e = runCommand(CString("mouse-exit"), nullptr))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    // Comes last, so a failing state change or command returns with the wrapper's hover still as
    // it was.
    wrapper->onPointerMove(false, -1.0, -1.0);
    return nullptr;
}

// Moves only the wrapper's pointer away; unlike onMouseExit it keeps the hover state and runs no
// command.
CErrorTrace* CTextView::onMouseTopExit() {
    wrapper->onPointerMove(false, -1.0, -1.0);
    return nullptr;
}

CErrorTrace* CTextView::onMouseMove(CAttrMap* attrs) {
    // A real move replaces the position that removeHoveredParagraph stored.
    pendingPointerX = pendingPointerY = 0.0;
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    const int32_t before = hoveredParagraph();
    // A drag needs both a press received by this view and the left button still down, so a button
    // pressed elsewhere and moved in here selects nothing.
    wrapper->onPointerMove(isPointerPressed && attrs && attrs->getBool("is-button-l"), textX(x), textY(y));
    if (hoveredParagraph() != before) {
        if (CErrorTrace* e = runOnWindow("reset-auto-click"))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    }
    updateRemoveGlyphHover(x, y);
    return errorTracePass(runCommand(CString("mouse-move"), attrs), kTextViewPointerSource, __LINE__, getFullName());
}

void CTextView::updateRemoveGlyphHover(double x, double y) {
    // Without a glyph both flags are dropped, or a later release would still act on a press on it.
    if (!removeGlyph) {
        isOverRemoveGlyph = isRemovePressed = false;
        return;
    }
    prepareRemoveGlyph(false);
    // The glyph is compared in the area's coordinates, so only the area's origin is added here,
    // not the shift by lastTotal that textX makes.
    const int32_t px = roundToInt((area ? area->value(kAreaX) : 0.0) + x);
    const int32_t py = roundToInt((area ? area->value(kAreaY) : 0.0) + y);
    // Widens the target by 4 scaled pixels on each side: at scale 1 a glyph at 200 with width 16
    // is hit from 196 to 219.
    const int32_t m = roundToInt(4.0 * getVisualScale());
    const bool over = px >= removeGlyphX - m && py >= removeGlyphY - m && px < removeGlyphX + removeGlyphWidth + m &&
                      py < removeGlyphY + removeGlyphHeight + m;
    // Redraws only when the pointer crosses the edge of the glyph, not on each move inside or
    // outside it.
    if (over == isOverRemoveGlyph) return;
    isOverRemoveGlyph = over;
    wrapper->redrawParagraph(wrapper->hoveredParagraph);
}

CErrorTrace* CTextView::onMousePress(CAttrMap* attrs) {
    bool isDouble = attrs && attrs->getBool("is-double-click");
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    // Tested again at the press itself, since the branches below depend on isOverRemoveGlyph and
    // the last move may be out of date.
    updateRemoveGlyphHover(x, y);
    // A double click on the glyph or on an unavailable paragraph counts as a single one. The
    // attribute is changed too, so that the mouse-press command below sees the same.
    if (isDouble && (isOverRemoveGlyph || wrapper->isNotAvailableAt(textY(y)))) {
        if (attrs) attrs->setInt(CString("is-double-click"), 0);
        isDouble = false;
    }
    isPointerPressed = true;
    // A press on the glyph ends here: the wrapper gets no press and no mouse-press command runs.
    // The removal itself waits for the release.
    if (isOverRemoveGlyph) {
        isRemovePressed = true;
        wrapper->redrawParagraph(wrapper->hoveredParagraph);
        return nullptr;
    }
    if (wrapper->isReadOnly) {
        if ((!isDouble && isEditBoxOnSingleClick) || (isDouble && isEditBoxOnDblClick)) {
            if (CErrorTrace* e = beginParagraphEdit(0, true))
                return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
        } else if (isDouble) {
            // Tells the release that ends this double click not to start the delayed rename.
            isClickConsumed = true;
            if (wrapper->selectedParagraph >= 0) {
                if (CErrorTrace* e = sendEvent(CString("paragraph-dbl-clicked"), false))
                    return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
            }
        }
    }
    wrapper->onPointerPress(isDouble, textX(x), textY(y));
    return errorTracePass(runCommand(CString("mouse-press"), attrs), kTextViewPointerSource, __LINE__, getFullName());
}

// Takes the hovered paragraph out of the value list and the wrapper, then restores the scroll
// position and remembers where the pointer was. With no list or no hovered paragraph it does
// nothing.
CErrorTrace* CTextView::removeHoveredParagraph(double x, double y) {
    isRemovePressed = false;
    const int32_t removed = wrapper->hoveredParagraph;
    CValueList* list = valueList.resolve();
    if (!list || removed < 0) return nullptr;
    // offset-y is a fraction of the text height, so the distance is taken in pixels while the old
    // height still holds.
    const double offset = getAttrDouble("offset-y") * wrapper->textHeight;
    CStringArray values = list->getValues();
    if (removed < values.count()) {
        values.removeAt(removed);
        const int32_t selected = wrapper->selectedParagraph;
        if (removed == selected)
            wrapper->setSelectedParagraph(-1);
        else if (removed < selected)
            wrapper->setSelectedParagraph(selected - 1);
    }
    wrapper->removeParagraph(removed);
    wrapper->hoveredParagraph = -1;
    if (CErrorTrace* e = list->setItems(values))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());

    // getTextSize wraps again, which gives the height without the removed paragraph.
    double height = 0.0, width = 0.0;
    wrapper->getTextSize(&width, &height);
    const CAttrValue* ratioValue = findAttr(CString("ratio-y"));
    const double visible = ratioValue && !ratioValue->isEmpty() ? getAttrDouble("ratio-y") : 1.0;
    // Turns the pixels back into a fraction of the new height, no further than the end of the
    // text: offset 300 of height 1000 gives 0.3, but with 0.8 visible it is held to 0.2. The inner
    // max keeps the upper bound from falling below the lower one, which std::clamp requires.
    const double ratio = height > 0.0 ? std::clamp(offset / height, 0.0, std::max(0.0, 1.0 - visible)) : 0.0;
    if (CErrorTrace* e = setAttrDouble("offset-y", ratio, true))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    if (CErrorTrace* e = updateScroller()) return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    pendingPointerX = (area ? area->value(kAreaX) : 0.0) + x;
    pendingPointerY = (area ? area->value(kAreaY) : 0.0) + y;
    return nullptr;
}

CErrorTrace* CTextView::reportResult(int32_t selected) {
    CObject* target = findObject(getAttrString("result-target"));
    bool opened = false;
    // The sub-list is tried even without a target. If one opens, nothing is reported, as the
    // choice is still to be made there.
    if (CErrorTrace* e = openSubList(selected, &opened))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    if (opened || !target) return nullptr;

    const CString indexAttr = getAttrString("result-target-index-attr");
    if (!indexAttr.isEmpty()) {
        if (CErrorTrace* e = target->setAttrInt(indexAttr, selected, true))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    }
    // The receiver is found in two steps: this view names an attribute, and that attribute of the
    // target names the object that gets popup-result.
    const CString redirectAttr = getAttrString("result-target-redirect-attr");
    CObject* redirect = redirectAttr.isEmpty() ? nullptr : findObject(target->getAttrString(redirectAttr));
    if (!redirect) return nullptr;
    CAttrMap result;
    CDynList* dynList = textSourceList.resolve();
    if (dynList) {
        if (CErrorTrace* e = dynList->getItemParams(dynListGroup, selected, &result))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    }
    // Without a dynamic list the id is -1, and the receiver has only the index and the text to go
    // by.
    result.setInt(CString("list-id"), dynList ? dynListGroup : -1);
    result.setInt(CString("index"), selected);
    // The source text is preferred; the paragraph's own text serves when the index has no source
    // text.
    result.setString(CString("text"),
                     selected >= 0 && selected < sourceTexts.count() ? sourceTexts[selected] : paragraphText(selected));
    CView* root = rootViewOf();
    result.setString(CString("source-popup"), root ? root->getFullName() : getFullName());
    return errorTracePass(redirect->runEvent(CString("popup-result"), &result), kTextViewPointerSource, __LINE__,
                          getFullName());
}

CErrorTrace* CTextView::onMouseRelease(CAttrMap* attrs) {
    isPointerPressed = false;
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    // Outside the lines, or on an unavailable paragraph, the release ends here without the
    // mouse-release command.
    if (wrapper->isNotAvailableAt(textY(y))) return nullptr;
    if (isRemovePressed)
        return errorTracePass(removeHoveredParagraph(x, y), kTextViewPointerSource, __LINE__, getFullName());

    // The current item's mark is no choice made: a click on it chooses it.
    const int32_t before = wrapper->selectedParagraph == markedParagraph ? -1 : wrapper->selectedParagraph;
    // The mark serves one release only; the next click on the same paragraph is compared as usual.
    markedParagraph = -1;
    wrapper->onPointerRelease(textX(x), textY(y));
    const int32_t after = wrapper->selectedParagraph;
    const int32_t hovered = hoveredParagraph();
    // A paragraph without a sub-list that the automatic click selected is
    // chosen by the click.
    CDynList* subLists = textSourceList.resolve();
    const bool autoChosen =
        after >= 0 && after == autoClickedParagraph && (!subLists || subLists->getSubListId(dynListGroup, after) == -1);
    autoClickedParagraph = -1;
    // True when the click fell on what was already chosen: this can close the window or start a
    // rename, while a changed selection does neither.
    const bool sameClick =
        before == after && !autoChosen && after >= 0 && hovered >= 0 && !wrapper->getParagraph(hovered).isNotAvailable;

    // Listeners hear of the new selection first, then the edit box closes, and only then is the
    // result reported.
    if (before != after || doSendSameResult || autoChosen) {
        if (CErrorTrace* e = sendEvent(CString("selected-paragraph-changed"), false))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
        if (CErrorTrace* e = closeEditBox()) return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
        if (CErrorTrace* e = reportResult(after))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    }
    if (sameClick && getAttrBool("is-selected-paragraph-click-cancels")) {
        CDynList* dynList = textSourceList.resolve();
        // An item with a sub-list stays open, since a click on it leads on to that list.
        if (!dynList || dynList->getSubListId(dynListGroup, after) == -1) {
            if (CErrorTrace* e = runEvent(CString("close-window")))
                return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
        }
    }
    // Each release that gets this far drops a rename still waiting from an earlier click. The
    // listener goes first because it is found by the timer's name.
    if (editDelayTimer) {
        unlistenObject(editDelayTimer->getFullName(), CString("tick"));
        editDelayTimer->destroy();
        editDelayTimer = nullptr;
    }
    if (isClickConsumed) {
        isClickConsumed = false;
    } else if (sameClick && isEditBoxOnClick) {
        // The rename waits for a timer, which leaves time for a second click to arrive and cancel
        // it.
        CAttrMap timerAttrs;
        timerAttrs.setString(CString("interval"), getAttrString("paragraph-click-edit-delay"));
        CObject* timer = nullptr;
        if (CErrorTrace* e =
                createChild(&timer, getAttrString("interval-timer-tag"), CString("editbox-timer"), false, &timerAttrs))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
        editDelayTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
    }
    return errorTracePass(runCommand(CString("mouse-release"), attrs), kTextViewPointerSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::openSubList(int32_t paragraph, bool* opened) {
    *opened = false;
    CDynList* dynList = textSourceList.resolve();
    if (!dynList) return nullptr;
    // This first toggle carries no attributes and is sent before it is known whether the item has
    // a sub-list.
    if (CErrorTrace* e = runEvent(CString("popup-toggle")))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    if (dynList->getSubListId(dynListGroup, wrapper->selectedParagraph) == -1) return nullptr;
    *opened = true;
    CAttrMap attrs;
    attrs.setString(CString("popup-tag"), CString("ui:window-app-popup-list"));
    attrs.setInt(CString("is-local-popup"), 1);
    attrs.setInt(CString("is-popup-window"), 0);
    attrs.setInt(CString("is-same-width"), 0);
    attrs.setText(CString("original-opener"), CString("{original-opener}"));
    attrs.setInt(CString("popup-dynamic-list-parent-id"), dynListGroup);
    attrs.setInt(CString("popup-dynamic-list-parent-item"), paragraph);
    attrs.setString(CString("popup-inner-border"), CString("LR6"));
    attrs.setString(CString("popup-result-target-redirect-attr"), CString("original-opener"));
    attrs.setString(CString("popup-text-alignment"), CString("left"));
    attrs.setInt(CString("shift-x"), -5);
    // The paragraph's top is in scaled pixels and the shift is not: top 60 at scale 2 gives 30.
    attrs.setDouble(CString("shift-y"), wrapper->getParagraph(paragraph).top / getVisualScale());
    attrs.setString(CString("window-alignment"), CString("right"));
    return errorTracePass(runEvent(CString("popup-toggle"), &attrs), kTextViewPointerSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onAutoClick(CAttrMap* attrs) {
    const int32_t before = wrapper->selectedParagraph;
    wrapper->onPointerRelease(textX(attrs ? attrs->getDouble("x") : 0.0), textY(attrs ? attrs->getDouble("y") : 0.0));
    // No change of selection means no new sub-list, and autoClickedParagraph keeps its value.
    if (wrapper->selectedParagraph == before) return nullptr;
    autoClickedParagraph = wrapper->selectedParagraph;
    bool opened = false;
    return errorTracePass(openSubList(wrapper->selectedParagraph, &opened), kTextViewPointerSource, __LINE__,
                          getFullName());
}

CErrorTrace* CTextView::onMouseReleaseR(CAttrMap* attrs) {
    // With this attribute a right release runs the whole left release first, its mouse-release
    // command included, and then its own command.
    if (getAttrBool("is-right-click-selects")) {
        if (CErrorTrace* e = onMouseRelease(attrs))
            return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    }
    return errorTracePass(runCommand(CString("mouse-release-r"), attrs), kTextViewPointerSource, __LINE__,
                          getFullName());
}

CErrorTrace* CTextView::onMouseWheel(CAttrMap* attrs) {
    // A wheel turn ends any edit in progress.
    setFocusKeepUntil(this, 0.0);
    if (CErrorTrace* e = runOnWindow("focus-lost"))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    // The edit has ended by now even if the view cannot scroll.
    if (!isScrollable || getState() < 3) return nullptr;
    if (CErrorTrace* e = forwardMouseWheelToScroller(attrs))
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    // Must come before the hover below, which needs the positions after the scroll.
    if (CErrorTrace* e = processViewAreaUpdates())
        return errorTracePass(e, kTextViewPointerSource, __LINE__, getFullName());
    // The hover follows the scrolled text.
    const double x = attrs ? attrs->getDouble("x") : 0.0, y = attrs ? attrs->getDouble("y") : 0.0;
    if (x >= 0.0 && y >= 0.0 && x < lastTotal.width && y < lastTotal.height)
        wrapper->onPointerMove(false, textX(x), textY(y));
    return nullptr;
}

}  // namespace qel
