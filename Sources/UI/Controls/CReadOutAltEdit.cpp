// The one-line text field: focus, caret, pointer, keys, undo, tab group and
// the on-screen keyboard.
#include <algorithm>

#include "Core/CSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CKeyCodes.h"
#include "UI/CTabGroup.h"
#include "UI/CViewArea.h"
#include "UI/CVirtualKeyboard.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CReadOutAlt.h"

namespace qel {

namespace {

const char* const kReadOutAltEditSource = "Sources/UI/Controls/CReadOutAlt";

}  // namespace

// Builds the path of the blink timer from the root view's full name, so fields under one root
// listen to the same timer. Without a root the path lacks its prefix, which is why onFocus and
// onBlur test rootViewOf() before using it.
CString CReadOutAlt::cursorTimerName() const {
    const CView* root = rootViewOf();
    CString name = root ? root->getFullName() : CString();
    name.append(CString(".window-renderer.cursor-timer"));
    return name;
}

bool CReadOutAlt::showsVirtualKeyboard() {
    const CGlobalSettings* settings = globalSettings.resolve();
    return isVirtualKeyboardAllowed && settings && settings->showVirtualKeyboard;
}

// --- focus

CErrorTrace* CReadOutAlt::onFocus(CAttrMap* attrs) {
    // Kept for onBlur, which compares it with the final text to decide whether an edit has to be
    // reported.
    focusText = text;
    isFocused = true;
    const bool isTab = attrs && attrs->getBool("is-tab");
    if (isTab || isSelectAllOnFocus) {
        const int32_t n = text.length();
        if (caret != n) caretVisible = caretHold = 1;
        caret = selEnd = n;
        selAnchor = 0;
        updateCaretRect(false);
        updateSelectionRect();
        // Focus that did not come by tab may come from a mouse press. The flag makes onMousePress
        // and onMouseMove leave the selection alone until onMouseRelease clears it.
        if (!isTab) isClickSelectAll = true;
    }
    // Undo does not reach back past the moment of focus. The first key press stores the starting
    // text through isSnapshotPending, so a field that is merely visited records nothing.
    history.clear();
    isSnapshotPending = true;
    requestRedraw();
    if (rootViewOf()) listenObject(cursorTimerName(), CString("tick"), CString("cursor-timer"));
    if (showsVirtualKeyboard()) {
        // The keyboard is marked as wanted here, and openVirtualKeyboard clears the mark. The
        // focus hold runs for kKeyboardFocusKeep from now; releaseFocus ends it by setting the
        // time to 0.
        isKeyboardPending = true;
        setFocusKeepUntil(this, getTime() + kKeyboardFocusKeep);
        if (area && area->engine) {
            area->forceNotify = true;
            CViewArea::queueUpdate(area->engine, area);
        }
    }
    return errorTracePass(runCommand(CString("focus"), attrs), kReadOutAltEditSource, __LINE__, getFullName());
}

// The blur command runs while caret and selection still hold their last values; afterwards they
// become -1, which stands for no caret. The change event goes out only if the text differs from
// the text at focus, so typing and then undoing reports nothing.
CErrorTrace* CReadOutAlt::onBlur() {
    if (showsVirtualKeyboard()) {
        if (CErrorTrace* e = runEvent(CString("popup-toggle")))
            return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    }
    isFocused = false;
    requestRedraw();
    if (rootViewOf()) unlistenObject(cursorTimerName(), CString("tick"));
    if (CErrorTrace* e = runCommand(CString("blur"), nullptr))
        return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    caret = selAnchor = selEnd = -1;
    updateCaretRect(false);
    updateSelectionRect();
    if (CErrorTrace* e = publishTitle()) return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    if (text == focusText) return nullptr;
    focusText = text;
    commitText();
    CAttrMap report;
    report.setString(CString("text"), text);
    report.setInt(CString("paragraph-index"), 0);
    report.setInt(CString("is-cancelled"), 0);
    return errorTracePass(sendEvent(CString("editbox-text-changed"), &report, false), kReadOutAltEditSource, __LINE__,
                          getFullName());
}

CErrorTrace* CReadOutAlt::onCursorTimer() {
    // A caret that has just jumped stays visible for one more tick: that tick uses up the hold
    // instead of toggling.
    if (caretHold) {
        caretHold = 0;
        return nullptr;
    }
    caretVisible = caretVisible ? 0 : 1;
    updateCaretRect(true);
    return nullptr;
}

// --- pointer

CErrorTrace* CReadOutAlt::onMouseEnter() {
    isHovered = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CReadOutAlt::onMouseExit() {
    isHovered = false;
    requestRedraw();
    return nullptr;
}

// Turns a pointer position into a caret index. The first 60 percent of a character's width belongs
// to the index before it: with edges at 10 and 20, x below 16 gives that index and 16 or more the
// next one. Left of the text gives 0, past the last character the text length.
int32_t CReadOutAlt::indexAtX(double x) const {
    const double left = textX + scrollX;
    if (x < left) return 0;
    const int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i)
        if (x < left + charAt(i) + 0.6 * (charAt(i + 1) - charAt(i))) return i;
    return n;
}

CErrorTrace* CReadOutAlt::onMousePress(CAttrMap* attrs) {
    isPressed = true;
    if (!isClickSelectAll) {
        const int32_t n = text.length();
        if (attrs && attrs->getBool("is-double-click")) {
            setCaret(n, 0, n, false);
        } else {
            const int32_t at = indexAtX(attrs ? attrs->getDouble("x") : 0.0);
            setCaret(at, at, at, false);
        }
    }
    isUndoPushPending = true;
    return nullptr;
}

CErrorTrace* CReadOutAlt::onMouseMove(CAttrMap* attrs) {
    if (!isFocused || !isPressed || isClickSelectAll) return nullptr;
    const int32_t at = indexAtX(attrs ? attrs->getDouble("x") : 0.0);
    // The anchor stays where the press put it. Dragging to its left leaves selAnchor greater than
    // selEnd, so code that needs the range takes the min and max of the two.
    setCaret(at, selAnchor, at, false);
    return nullptr;
}

CErrorTrace* CReadOutAlt::onMouseRelease(CAttrMap*) {
    isPressed = false;
    isClickSelectAll = false;
    return nullptr;
}

// --- undo

void CReadOutAlt::pushHistory() {
    // Writes behind the current position and cuts off what followed, so a step stored after some
    // undos discards the steps that could be redone.
    const int32_t at = history.position + 1;
    history.carets.resize(at + 1);
    history.texts.resize(at + 1);
    history.carets[at] = caret;
    history.texts[at] = text;
    history.position = at;
}

// Walks the stored texts until one differs from the shown text, so one undo gives a visible
// change. Undo from the newest entry stores the current text first, or redo could not return to
// it. With "a" stored and "ab" shown, undo stores "ab", shows "a" and sets the position to 0; redo
// then finds "ab" at 1.
CErrorTrace* CReadOutAlt::stepHistory(int32_t direction) {
    if (direction < 0 && history.position == history.count() - 1) pushHistory();
    for (int32_t index = history.position + direction; index >= 0 && index < history.count(); index += direction) {
        if (history.texts[index] == text) continue;
        if (CErrorTrace* e = setText(history.texts[index]))
            return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
        setCaret(history.carets[index], -1, -1, false);
        history.position = index;
        return nullptr;
    }
    return nullptr;
}

// --- keys

int32_t CReadOutAlt::findWordBoundary(int32_t position, int32_t direction) const {
    const int32_t n = text.length();
    const auto isBreak = [&](int32_t i) { return wordBreakChars.findChar(text.at(i)) >= 0; };
    // A word starts at a non-break character that is first or follows a break. With a space as
    // break character, "ab cd" has starts at 0 and 3: backwards from 4 gives 3, backwards from 3
    // gives 0, forwards from 1 gives 3, and forwards from 4 gives 5, the length.
    const auto isStart = [&](int32_t i) { return !isBreak(i) && (i == 0 || isBreak(i - 1)); };
    int32_t k = -1;
    for (int32_t i = std::min(position, n - 1); i >= 0 && k < 0; --i)
        if (isStart(i)) k = i;
    if (k < 0) return 0;
    if (direction < 0) {
        if (k < position) return k;
        for (int32_t i = k - 1; i >= 0; --i)
            if (isStart(i)) return i;
        return 0;
    }
    for (int32_t i = k + 1; i < n; ++i)
        if (isStart(i)) return i;
    return n;
}

// Replaces the selection or inserts at the caret, and leaves the caret behind the new text. An
// empty t deletes the selection, which is how the cut key uses it. History is left to the caller.
CErrorTrace* CReadOutAlt::insertText(const CString& t) {
    const int32_t n = text.length();
    if (!hasSelection()) {
        // A field without a caret types at the end.
        const int32_t at = caret < 0 || caret > n ? n : caret;
        CString next = text.substring(0, at);
        next.append(t);
        next.append(text.substring(at));
        if (CErrorTrace* e = setText(next)) return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
        setCaret(at + t.length(), -1, -1, true);
        return nullptr;
    }
    const int32_t lo = std::min(selAnchor, selEnd), hi = std::max(selAnchor, selEnd);
    CString next = text.substring(0, lo);
    next.append(t);
    next.append(text.substring(hi));
    if (CErrorTrace* e = setText(next)) return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    setCaret(lo + t.length(), -1, -1, false);
    return nullptr;
}

CErrorTrace* CReadOutAlt::typeChar(uint32_t c) {
    // A maxLength of 0 or less sets no limit, and an empty acceptChars lets any character through.
    if (maxLength > 0 && text.length() >= maxLength) return nullptr;
    if (!acceptChars.isEmpty() && acceptChars.findChar(c) < 0) return nullptr;
    // Undo works in words: a break character marks that a step is due, and the next other
    // character stores the text before it is inserted. With a space as break character, typing "ab
    // cd" stores "ab " when c arrives, so undo takes away "cd".
    if (wordBreakChars.findChar(c) >= 0) {
        isUndoPushPending = true;
    } else if (isUndoPushPending) {
        isUndoPushPending = false;
        pushHistory();
    }
    CString t;
    t.appendCode(c);
    return errorTracePass(insertText(t), kReadOutAltEditSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::onKeyPress(CAttrMap* attrs) {
    const int32_t code = attrs ? attrs->getInt(CString("keycode")) : 0;
    if (code < 1) return nullptr;
    // Taken before the first key since focus has any effect, so historySnapshot holds the text to
    // which Escape returns.
    if (isSnapshotPending) {
        isSnapshotPending = false;
        pushHistory();
        historySnapshot.assign(history);
    }
    if (code <= kKeyLastChar)
        return errorTracePass(typeChar(static_cast<uint32_t>(code)), kReadOutAltEditSource, __LINE__, getFullName());
    return errorTracePass(handleEditKey(code, attrs && attrs->getBool("is-ctrl"), attrs && attrs->getBool("is-shift")),
                          kReadOutAltEditSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::handleEditKey(int32_t code, bool ctrl, bool shift) {
    const int32_t n = text.length();
    const int32_t lo = std::min(selAnchor, selEnd), hi = std::max(selAnchor, selEnd);
    // A field without a caret edits at the end.
    const int32_t at = caret < 0 ? n : caret;
    // Stays -1 for keys that do not navigate; the others set it, and the shared code at the end
    // moves the caret or extends the selection.
    int32_t target = -1;
    CErrorTrace* e = nullptr;
    switch (code) {
        case kKeyEscape:
            // Puts the steps back to their state at the first key; stepHistory then stores the
            // current text behind them and goes back to the start. In an unchanged field the walk
            // finds nothing to restore, and focus is simply released.
            history.assign(historySnapshot);
            if ((e = stepHistory(-1))) break;
            e = releaseFocus();
            break;
        case kKeyDelete:
        case kKeyBackspace:
            if (hasSelection()) {
                pushHistory();
                isUndoPushPending = true;
                CString next = text.substring(0, lo);
                next.append(text.substring(hi));
                if (!(e = setText(next))) setCaret(lo, -1, -1, false);
            } else if (code == kKeyBackspace && at > 0) {
                int32_t c = at - 1;
                if (ctrl) {
                    pushHistory();
                    isUndoPushPending = true;
                    c = findWordBoundary(at - 1, -1);
                }
                CString next = text.substring(0, c);
                next.append(text.substring(at));
                if (!(e = setText(next))) setCaret(c, -1, -1, false);
            } else if (code == kKeyDelete && at < n) {
                int32_t c = at + 1;
                if (ctrl) {
                    pushHistory();
                    isUndoPushPending = true;
                    c = findWordBoundary(at + 1, +1);
                }
                CString next = text.substring(0, at);
                next.append(text.substring(c));
                e = setText(next);
            }
            break;
        case kKeyTab:
            e = moveFocusInTabGroup(shift);
            break;
        case kKeyEnter:
            e = releaseFocus();
            break;
        case kKeyHome:
        case kKeyPageUp:
        case kKeyUp:
            target = 0;
            break;
        case kKeyEnd:
        case kKeyPageDown:
        case kKeyDown:
            target = n;
            break;
        case kKeyLeft:
        case kKeyRight: {
            const int32_t direction = code == kKeyLeft ? -1 : 1;
            // With shift, or without a selection, the caret moves by a character or a word.
            // Otherwise the selection collapses to the edge on the arrow's side: with 2 to 5
            // selected, left gives 2 and right gives 5.
            if (shift || !hasSelection())
                target = ctrl ? findWordBoundary(caret, direction) : caret + direction;
            else
                target = direction < 0 ? lo : hi;
            target = std::clamp(target, 0, n);
            break;
        }
        case kKeySelectAll:
            setCaret(n, 0, n, false);
            break;
        case kKeyCut:
        case kKeyCopy:
            if (!hasSelection()) break;
            CSystem::setClipboardText(text.substring(lo, hi - lo));
            if (code == kKeyCut) {
                pushHistory();
                e = insertText(CString());
            }
            break;
        case kKeyPaste: {
            CString clip;
            CSystem::getClipboardText(clip);
            const CString t = filterText(clip);
            // Clipboard text that the filter empties leaves the selection and the undo steps as
            // they are.
            if (t.isEmpty()) break;
            pushHistory();
            e = insertText(t);
            break;
        }
        case kKeyUndo:
            e = stepHistory(-1);
            break;
        case kKeyRedo:
            e = stepHistory(+1);
            break;
        default:
            break;
    }
    if (e) return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    if (target < 0) return nullptr;
    // With shift an existing anchor is kept; without a selection the old caret becomes the anchor.
    // From caret 2, pressing shift and right twice selects 2 to 3, then 2 to 4.
    if (shift)
        setCaret(target, hasSelection() ? selAnchor : caret, target, false);
    else
        setCaret(target, -1, -1, false);
    return nullptr;
}

// --- focus moves

CErrorTrace* CReadOutAlt::releaseFocus() {
    CObject* window = getWindow();
    setFocusKeepUntil(this, 0.0);
    if (!window) return nullptr;
    return errorTracePass(window->runEvent(CString("focus-lost")), kReadOutAltEditSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::moveFocusInTabGroup(bool backwards) {
    CView* next = findTabGroupNeighbour(this, tabGroupPath, backwards, this);
    // Alone in its group, the field keeps its text and lets go.
    if (!next) return errorTracePass(releaseFocus(), kReadOutAltEditSource, __LINE__, getFullName());
    CObject* window = getWindow();
    if (!window) return nullptr;
    CAttrMap attrs;
    // The window is told which view takes the keys; is-tab is the flag that onFocus reads to
    // select the whole text.
    attrs.setString(CString("key-focus-view"), next->getFullName());
    attrs.setInt(CString("is-tab"), 1);
    return errorTracePass(window->runEvent(CString("change-key-focus"), &attrs), kReadOutAltEditSource, __LINE__,
                          getFullName());
}

// --- clipboard events

CErrorTrace* CReadOutAlt::onCopy() {
    CSystem::setClipboardText(text);
    return nullptr;
}

CErrorTrace* CReadOutAlt::onPaste() {
    CString clip;
    CSystem::getClipboardText(clip);
    // Replaces the whole text and commits at once, while the paste key filters the text and
    // inserts it at the caret.
    if (CErrorTrace* e = setText(clip)) return errorTracePass(e, kReadOutAltEditSource, __LINE__, getFullName());
    setCaret(-1, -1, -1, false);
    commitText();
    return nullptr;
}

// --- on-screen keyboard

CErrorTrace* CReadOutAlt::openVirtualKeyboard() {
    isKeyboardPending = false;
    // The qel:: prefix reaches the free function; without it the member of the same name would
    // hide it.
    return errorTracePass(qel::openVirtualKeyboard(this), kReadOutAltEditSource, __LINE__, getFullName());
}

CErrorTrace* CReadOutAlt::onVirtualKeyboardPress(CAttrMap* attrs) {
    return errorTracePass(pressVirtualKeyboardKey(this, attrs), kReadOutAltEditSource, __LINE__, getFullName());
}

}  // namespace qel
