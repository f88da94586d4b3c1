// Text view: key focus, caret, keys, tab groups and the in-place edit box.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CLog.h"
#include "UI/CGlobalSettings.h"
#include "UI/CKeyCodes.h"
#include "UI/CTabGroup.h"
#include "UI/CTextView.h"
#include "UI/CTextViewScroll.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CVirtualKeyboard.h"
#include "UI/CWindowRenderer.h"

namespace qel {

namespace {

const char* const kTextViewEditSource = "Sources/UI/CTextView";

// A number as the layout reads it, rounded to 1/10000.
CString fixed4(double v) {
    char text[48];
    std::snprintf(text, sizeof(text), "%.4f", std::round(v * 10000.0) / 10000.0);
    return CString(text);
}

}  // namespace

// Gives the new scroll offset for a navigation key. Offset, ratio and row are all fractions of the
// content's height, with ratio being the visible share. -1 marks a key that doesn't scroll, which
// can't be mistaken for a result because results are clamped to 0 or more.
double listKeyOffset(int32_t code, double offset, double ratio, double row) {
    // A page is the visible part less one row, so that one row stays in sight, but never less than
    // a row. With ratio 0.25 and row 0.05 a page is 0.2.
    const double page = std::max(row, ratio - row);
    double target = 0.0;
    switch (code) {
        case kKeyUp:
            target = offset - row;
            break;
        case kKeyDown:
            target = offset + row;
            break;
        case kKeyPageUp:
            target = offset - page;
            break;
        case kKeyPageDown:
            target = offset + page;
            break;
        case kKeyHome:
            target = 0.0;
            break;
        case kKeyEnd:
            // Past the end on purpose: the clamp below brings it back to the last full page, 0.75
            // for a ratio of 0.25.
            target = 1.0;
            break;
        default:
            return -1.0;
    }
    // The inner maximum keeps the upper bound from falling below 0 when the content is shorter
    // than the view, since std::clamp needs ordered bounds.
    return std::clamp(target, 0.0, std::max(0.0, 1.0 - ratio));
}

void CTextView::queueAreaUpdate() {
    // A view without an area or engine queues nothing. Callers set their pending flag first and
    // then queue the area, instead of opening a keyboard or edit box inside the event itself.
    if (!area || !area->engine) return;
    area->forceNotify = true;
    CViewArea::queueUpdate(area->engine, area);
}

CString CTextView::paragraphText(int32_t index) {
    if (!wrapper) return CString();
    wrapper->wrap();
    return wrapper->getParagraph(index).displayText;
}

// Asks the window to move the key focus, as the window and not the view decides who holds it. An
// empty name is how callers let the focus go. `isTab` travels along as "is-tab", which onFocus()
// takes as a wish to select the text.
CErrorTrace* CTextView::setKeyFocus(const CString& viewName, bool isTab) {
    CObject* window = getWindow();
    if (!window) return nullptr;
    CAttrMap attrs;
    attrs.setString(CString("key-focus-view"), viewName);
    attrs.setInt(CString("is-tab"), isTab ? 1 : 0);
    return errorTracePass(window->runEvent(CString("change-key-focus"), &attrs), kTextViewEditSource, __LINE__,
                          getFullName());
}

// --- focus

CErrorTrace* CTextView::onFocus(CAttrMap* attrs) {
    isFocused = true;
    // Kept in raw form so that onBlur() can put the text back after Escape.
    textAtFocus = wrapper->getParagraphCount() > 0 ? wrapper->getParagraph(0).rawText : CString();
    // A read-only view (a list) shows no caret.
    CView* root = wrapper->isReadOnly ? nullptr : rootViewOf();
    if (root) {
        CString timer = root->getFullName();
        timer.append(CString(".window-renderer.cursor-timer"));
        listenObject(timer, CString("tick"), CString("cursor-timer"));
    }
    // Pending layout is worked off before the caret is shown, so that the caret is placed on
    // current geometry.
    if (CErrorTrace* e = processViewAreaUpdates())
        return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    const bool select = isSelectAllOnFocus || (attrs && attrs->getBool("is-tab"));
    if (!wrapper->isReadOnly) wrapper->showCaret(select, isSelectAllOnFocus);
    CGlobalSettings* settings = globalSettings.resolve();
    if (isVirtualKeyboardAllowed && settings && settings->showVirtualKeyboard) {
        isKeyboardPending = true;
        // The focus is held for a time while the keyboard is pending; onKeyPress() ends the hold
        // early by setting it to 0.
        setFocusKeepUntil(this, getTime() + kKeyboardFocusKeep);
        requestRedraw();
        queueAreaUpdate();
    }
    return errorTracePass(runCommand(CString("focus"), attrs), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onBlur() {
    CGlobalSettings* settings = globalSettings.resolve();
    if (isVirtualKeyboardAllowed && settings && settings->showVirtualKeyboard) {
        if (CErrorTrace* e = runEvent(CString("popup-toggle")))
            return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    }
    isFocused = false;
    wrapper->removeCaret();
    if (CView* root = rootViewOf()) {
        CString timer = root->getFullName();
        timer.append(CString(".window-renderer.cursor-timer"));
        unlistenObject(timer, CString("tick"));
    }
    // Read before the "blur" command runs, so that nothing the command does can change whether the
    // edit counts as cancelled.
    const bool cancelled = wrapper->escapePressed;
    if (CErrorTrace* e = runCommand(CString("blur"), nullptr))
        return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    // The text at focus comes back as it was, braces and all.
    CErrorTrace* e = cancelled ? setAttributeLiteral(CString("title"), textAtFocus, true) : notifyTextChanged();
    if (e) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    CAttrMap report;
    // Taken after the text was restored or accepted, so it is the final text. These are the values
    // that onEditboxTextChanged() reads in the view that opened an edit box.
    report.setString(CString("text"), paragraphText(0));
    report.setInt(CString("paragraph-index"), getAttrInt("paragraph-index"));
    report.setInt(CString("is-cancelled"), cancelled ? 1 : 0);
    return errorTracePass(sendEvent(CString("editbox-text-changed"), &report, false), kTextViewEditSource, __LINE__,
                          getFullName());
}

CErrorTrace* CTextView::onCursorTimer() {
    wrapper->blinkCaret();
    return nullptr;
}

// --- keys

CErrorTrace* CTextView::onKeyPress(CAttrMap* attrs) {
    const bool ctrl = attrs && attrs->getBool("is-ctrl");
    const bool shift = attrs && attrs->getBool("is-shift");
    const int32_t code = attrs ? attrs->getInt(CString("keycode")) : 0;
    // Enter gives up the focus, and the text is then accepted through onBlur(). This and Tab are
    // tested before the read-only case, so both work in lists too.
    if (isAcceptEnter && code == kKeyEnter)
        return errorTracePass(setKeyFocus(CString(), false), kTextViewEditSource, __LINE__, getFullName());
    if (code == kKeyTab && !ctrl)
        return errorTracePass(focusNextInTabGroup(shift), kTextViewEditSource, __LINE__, getFullName());
    if (wrapper->isReadOnly) {
        // A list keeps no caret: Escape is the window's, navigation keys scroll.
        if (code == kKeyEscape)
            return errorTracePass(runOnWindow("escape-key"), kTextViewEditSource, __LINE__, getFullName());
        return errorTracePass(scrollByKey(code), kTextViewEditSource, __LINE__, getFullName());
    }
    bool notHandled = false;
    wrapper->processKey(code, ctrl, shift, &notHandled);
    // Runs whether or not the key was handled, because the wrapper may have changed the text.
    if (CErrorTrace* e = updateTextSize()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    if (!notHandled) return nullptr;
    // A key the text had no use for ends any focus hold and is reported to the window as lost
    // focus.
    setFocusKeepUntil(this, 0.0);
    CObject* window = getWindow();
    if (!window) return nullptr;
    return errorTracePass(window->runEvent(CString("focus-lost")), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::scrollByKey(int32_t code) {
    if (!isScrollable || lastClip.height < 1.0) return nullptr;
    const int32_t rows = wrapper->getParagraphCount();
    const CAttrValue* ratioValue = findAttr(CString("ratio-y"));
    // A view without a ratio counts as fully visible. Its offsets are then clamped to 0, so the
    // keys leave it at the top.
    const double ratio = ratioValue && !ratioValue->isEmpty() ? getAttrDouble("ratio-y") : 1.0;
    // Written as a negation so that a NaN ratio is refused as well as zero and negative ones.
    if (rows < 1 || !(ratio > 0.0)) return nullptr;
    // The layout's content is the visible height over the ratio.
    const double row = wrapper->textHeight / rows * ratio / lastClip.height;
    const double offset = listKeyOffset(code, getAttrDouble("offset-y"), ratio, row);
    if (offset < 0.0) return nullptr;
    if (CErrorTrace* e = setAttrDouble("offset-y", offset, true))
        return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    return errorTracePass(updateScroller(), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::focusNextInTabGroup(bool backwards) {
    CTextView* owner = dynamic_cast<CTextView*>(findObject(getAttrString("temp-editbox-owner")));
    // A temporary edit box stands in for its owner in the tab order, so the search starts from the
    // owner's group. An empty name marks an ordinary view, whatever findObject() returned for it.
    if (!owner || getAttrString("temp-editbox-owner").isEmpty()) owner = this;
    CView* found = findTabGroupNeighbour(owner, owner->tabGroupPath, backwards, this);
    // Alone in its group, an edited field keeps its text and lets go.
    if (!found)
        return wrapper->isReadOnly
                   ? nullptr
                   : errorTracePass(setKeyFocus(CString(), false), kTextViewEditSource, __LINE__, getFullName());
    CTextView* text = dynamic_cast<CTextView*>(found);
    // A read-only neighbour that is edited by clicking is opened for editing instead of just being
    // focused, so Tab moves from one such field to the next.
    if (text && text->wrapper->isReadOnly && (text->isEditBoxOnDblClick || text->isEditBoxOnSingleClick))
        return errorTracePass(text->beginParagraphEdit(0, true), kTextViewEditSource, __LINE__, getFullName());
    return errorTracePass(setKeyFocus(found->getFullName(), true), kTextViewEditSource, __LINE__, getFullName());
}

// --- in-place editing

CErrorTrace* CTextView::beginParagraphEdit(int32_t paragraph, bool renameCheck) {
    const CString event = getAttrString("editbox-can-rename-event");
    // With such an event set, the target gets the event and this call starts no edit; a target
    // that can't be found means no edit either. A call with renameCheck false goes straight on.
    if (renameCheck && !event.isEmpty()) {
        CObject* target = findObject(getAttrString("editbox-can-rename-target"));
        if (!target) return nullptr;
        return errorTracePass(target->runEvent(event), kTextViewEditSource, __LINE__, getFullName());
    }
    // A negative index is allowed and makes openEditBox() use the selected paragraph.
    editRequestParagraph = paragraph;
    isEditBoxPending = true;
    requestRedraw();
    queueAreaUpdate();
    return nullptr;
}

CErrorTrace* CTextView::openEditBox() {
    // At most one box is open at a time. Closing also resets editParagraph to -1, so the new index
    // has to be stored after it.
    if (CErrorTrace* e = closeEditBox()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    const int32_t index = editRequestParagraph >= 0 ? editRequestParagraph : wrapper->selectedParagraph;
    revealParagraph = index;
    if (CErrorTrace* e = scrollToParagraph(0)) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    editParagraph = index;

    const CString self = getFullName();
    const CString text = paragraphText(index);
    CAttrMap attrs;
    attrs.setString(CString("accept-chars"), getAttrString("accept-chars"));
    const CString keyboardTag = getAttrString("virtual-keyboard-tag");
    attrs.setString(CString("virtual-keyboard-tag"),
                    keyboardTag.isEmpty() ? CString("ui:virtual-keyboard") : keyboardTag);
    attrs.setInt(CString("max-paragraph-length"), static_cast<int32_t>(maxParagraphLength));
    attrs.setInt(CString("paragraph-index"), index);
    attrs.setString(CString("placement"), getAttrString("editbox-placement"));
    attrs.setString(CString("placement-match"), self);
    attrs.setString(CString("readout-placement"), getAttrString("editbox-readout-placement"));
    attrs.setString(CString("readout-placement-match"), self);
    attrs.setString(CString("tab-group"), getAttrString("tab-group"));
    // "inherit" passes on the view's own alignment, and any other value goes to the box as it is;
    // the vertical one works the same way.
    const CString alignment = getAttrString("editbox-text-alignment");
    attrs.setString(CString("text-alignment"),
                    alignment.equals("inherit") ? getAttrString("text-alignment") : alignment);
    const CString alignmentV = getAttrString("editbox-text-alignment-v");
    attrs.setString(CString("text-alignment-v"),
                    alignmentV.equals("inherit") ? getAttrString("text-alignment-v") : alignmentV);
    // focusNextInTabGroup() uses this name to continue from the owner when Tab is pressed in the
    // box.
    attrs.setString(CString("temp-editbox-owner"), self);
    // Empty at creation; the text follows through setAttributeLiteral(), which doesn't interpret
    // braces in it.
    attrs.setString(CString("title"), CString());
    attrs.setInt(CString("z-index"), zIndex + 10000);
    if (getAttrBool("is-editbox-full")) {
        attrs.setString(CString("width"), CString("100%"));
        attrs.setString(CString("height"), CString("100%"));
    } else {
        const double scale = getVisualScale();
        CString border("L");
        border.append(fixed4(area ? area->value(kAreaInnerLeft) : 0.0));
        border.append(CString(" T"));
        // The paragraph's top is in pixels and the layout multiplies by the scale again, so it is
        // divided out here. An inner left of 4 and a top of 30 at scale 1.5 give "L4.0000
        // T20.0000".
        border.append(fixed4(wrapper->getParagraph(index).top / scale));
        attrs.setString(CString("outer-border"), border);
        attrs.setString(CString("width"), CString("100%"));
        attrs.setString(CString("height"), CString("compact"));
    }

    CObject* box = nullptr;
    if (CErrorTrace* e = createChild(&box, getAttrString("editbox-popup-tag"), CString("temp-editbox"), true, &attrs))
        return errorTracePass(e, kTextViewEditSource, __LINE__, self);
    editBoxName = box->getFullName();
    CString readoutName = editBoxName;
    readoutName.append(CString(".readout"));
    // The paragraph's text is handed over as it stands, braces and all.
    if (CErrorTrace* e = box->setAttributeLiteral(CString("title"), text, true))
        return errorTracePass(e, kTextViewEditSource, __LINE__, self);
    // A box without a readout still opens; the listener and the focus request below go by name.
    if (CObject* readout = findObject(readoutName)) {
        if (CErrorTrace* e = readout->setAttributeLiteral(CString("title"), text, true))
            return errorTracePass(e, kTextViewEditSource, __LINE__, self);
    }
    listenObject(readoutName, CString("editbox-text-changed"), CString("editbox-text-changed"));
    if (CErrorTrace* e = setKeyFocus(readoutName, true)) return errorTracePass(e, kTextViewEditSource, __LINE__, self);

    // A position outside the view, so that no paragraph stays hovered beneath the box.
    wrapper->onPointerMove(false, -1.0, -1.0);
    requestRedraw();
    return errorTracePass(sendEvent(CString("editbox-shown"), false), kTextViewEditSource, __LINE__, self);
}

CErrorTrace* CTextView::closeEditBox() {
    if (CObject* box = editBoxName.isEmpty() ? nullptr : findObject(editBoxName)) {
        CString readoutName = editBoxName;
        readoutName.append(CString(".readout"));
        // Unlistened before the release, so that a text change reported while the box goes away
        // doesn't come back to onEditboxTextChanged().
        unlistenObject(readoutName, CString("editbox-text-changed"));
        box->releaseChildBridged();
    }
    editBoxName.clear();
    editParagraph = -1;
    requestRedraw();
    // A failing listener must not stop the closing, so its error is printed and freed here. The
    // event goes out even if no box was open, and so also at the start of each openEditBox().
    errorTracePrintFree(sendEvent(CString("editbox-hidden"), false));
    return nullptr;
}

CErrorTrace* CTextView::onEditboxTextChanged(CAttrMap* attrs) {
    isClickConsumed = true;
    // The box goes first, for cancelled edits too. The new text comes from `attrs` and doesn't
    // depend on the box.
    if (CErrorTrace* e = closeEditBox()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    if (attrs && attrs->getBool("is-cancelled")) return nullptr;
    CString text = attrs ? attrs->getString(CString("text")) : CString();
    // Clearing the field yields the configured replacement instead of an empty paragraph.
    if (text.isEmpty()) text = getAttrString("editbox-empty-value");
    const int32_t index =
        isEditBoxOnDblClick || isEditBoxOnSingleClick ? 0 : (attrs ? attrs->getInt(CString("paragraph-index")) : 0);
    // Unchanged text ends here, so listeners hear of real changes only.
    if (text == paragraphText(index)) return nullptr;
    wrapper->setParagraphText(index, text);
    if (CErrorTrace* e = updateTextSize()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    if (CErrorTrace* e = notifyTextChanged()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    requestRedraw();
    if (CErrorTrace* e = updateScroller()) return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    CAttrMap report;
    report.setInt(CString("paragraph-index"), index);
    return errorTracePass(sendEvent(CString("paragraph-text-changed"), &report, false), kTextViewEditSource, __LINE__,
                          getFullName());
}

CErrorTrace* CTextView::onEditboxTimer() {
    // The timer serves as a single delay: its first tick removes it. The edit then starts for the
    // selected paragraph, which is what -1 stands for.
    if (editDelayTimer) {
        unlistenObject(editDelayTimer->getFullName(), CString("tick"));
        editDelayTimer->releaseChildBridged();
        editDelayTimer = nullptr;
    }
    return errorTracePass(beginParagraphEdit(-1, true), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onCopy() {
    // Copies the whole text, not the user's selection, and collapses the selection so that none is
    // left showing.
    wrapper->selectAll(false);
    wrapper->copy();
    wrapper->collapseSelection(true);
    return nullptr;
}

CErrorTrace* CTextView::onPaste() {
    // Pasting replaces the whole text: it is selected and deleted first, and the caret exists just
    // for the time of the operation.
    wrapper->showCaret(true, true);
    wrapper->deleteSelection(true);
    wrapper->paste();
    wrapper->removeCaret();
    return errorTracePass(notifyTextChanged(), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::validateSelection(bool doSend) {
    const int32_t selected = wrapper->selectedParagraph;
    wrapper->wrap();
    const int32_t count = wrapper->getParagraphCount();
    // Keeps the selection within the paragraphs. With 5 of them, -1 becomes 0, 7 becomes 4 and 2
    // stays; with none it is -1.
    const int32_t target = count == 0 ? -1 : selected < 0 ? 0 : (selected < count - 1 ? selected : count - 1);
    if (target == selected && !wrapper->getParagraph(target).isNotAvailable) return nullptr;
    if (doSend) {
        if (CErrorTrace* e = sendEvent(CString("selected-paragraph-changed"), false))
            return errorTracePass(e, kTextViewEditSource, __LINE__, getFullName());
    }
    wrapper->setSelectedParagraph(target);
    return nullptr;
}

// --- on-screen keyboard

CErrorTrace* CTextView::openVirtualKeyboard() {
    // The qualifier is needed: the bare name would find this method, which takes no argument, and
    // hide the free function.
    return errorTracePass(qel::openVirtualKeyboard(this), kTextViewEditSource, __LINE__, getFullName());
}

CErrorTrace* CTextView::onVirtualKeyboardPress(CAttrMap* attrs) {
    return errorTracePass(pressVirtualKeyboardKey(this, attrs), kTextViewEditSource, __LINE__, getFullName());
}

}  // namespace qel
