// Editing in the text wrapper: caret, selection, keys, clipboard, undo and
// pointer handling.
#include <algorithm>

#include "Core/CSystem.h"
#include "UI/CKeyCodes.h"
#include "UI/CTextWrapper.h"

namespace qel {

namespace {

constexpr double kNoLine = -1000.0;
constexpr int32_t kNoLimit = 999999999;
constexpr int32_t kPageLines = 10;

// Of the control characters, only tab, line feed and carriage return.
bool isPastable(uint32_t code) {
    if (code == 9 || code == 10 || code == 13) return true;
    return code >= 32 && (code < 0x7F || code > 0x9F);
}

}  // namespace

CTextLine* CTextWrapper::caretLine(const CTextCaret& record) { return findLine(record.y, true); }

void CTextWrapper::redrawCaret(const CTextCaret& record) {
    const CTextLine* line = caretLine(record);
    if (line) requestRedraw(CViewRect{record.x, line->top, 2.0, line->height});
}

int32_t CTextWrapper::runEnd(int32_t paragraph, const CTextRun& run) const {
    const int32_t start = static_cast<int32_t>(run.charIndex);
    if (run.isGlyph) return start + 1;
    const CString& text = getParagraph(paragraph).displayText;
    const int32_t close = text.findChar(']', start);
    return close >= 0 ? close + 1 : start + 1;
}

// --- positions

void CTextWrapper::placeCaretAtX(CTextLine* line, CTextCaret& record, bool redraw, bool setRemembered, double x) {
    if (redraw) redrawCaret(record);
    if (!line) {
        record.y = kNoLine;
        return;
    }
    double pos = line->x;
    int32_t index = line->firstChar;
    const int32_t count = line->runs.count();
    int32_t k = 0;
    for (; k < count; ++k) {
        const CTextRun& run = line->runs[k];
        if (x < pos + run.advance / 2.0) break;
        pos += run.advance;
        if (x < pos) {
            ++k;
            break;
        }
        if (run.isSpace) pos += line->justifyExtra;
    }
    if (count > 0)
        index =
            k < count ? static_cast<int32_t>(line->runs[k].charIndex) : runEnd(line->paragraph, line->runs[count - 1]);
    record.y = line->top;
    record.index = index;
    record.x = std::max(0.0, pos);
    if (setRemembered) record.rememberedX = record.x;
    if (redraw) redrawCaret(record);
}

void CTextWrapper::placeCaretAtChar(int32_t paragraph, int32_t index, CTextCaret& record, bool redraw,
                                    bool setRemembered, bool preferRunStart) {
    if (redraw) redrawCaret(record);
    wrap();
    normalizePosition(paragraph, index);
    const CTextParagraph& p = paragraphAt(paragraph);
    double top = kNoLine;
    double pos = 0.0;
    bool found = false;
    for (const CTextLine* line : p.lines) {
        if (line->firstChar > index) break;
        top = line->top;
        pos = line->x;
        const int32_t count = line->runs.count();
        for (int32_t k = 0; k < count && !found; ++k) {
            const CTextRun& run = line->runs[k];
            // Preferring the start, the end of a paragraph stays after its last run.
            const bool isTarget = preferRunStart
                                      ? (k == count - 1 ? index < runEnd(paragraph, run)
                                                        : static_cast<int32_t>(line->runs[k + 1].charIndex) > index)
                                      : static_cast<int32_t>(run.charIndex) >= index;
            if (isTarget) {
                index = static_cast<int32_t>(run.charIndex);
                found = true;
            } else {
                pos += run.advance;
                if (run.isSpace) pos += line->justifyExtra;
            }
        }
        // A position inside the tag of a last image lies after the image.
        if (!found && count > 0) index = std::max(index, runEnd(paragraph, line->runs[count - 1]));
        if (found) break;
    }
    record.y = top;
    record.index = index;
    record.x = pos;
    if (setRemembered) record.rememberedX = pos;
    if (redraw) redrawCaret(record);
}

void CTextWrapper::normalizePosition(int32_t& paragraph, int32_t& index) const {
    const int32_t count = paragraphs.count();
    if (count == 0) {
        paragraph = 0;
        index = 0;
        return;
    }
    if (paragraph < 0) {
        paragraph = 0;
        index = 0;
    } else if (paragraph >= count) {
        paragraph = count - 1;
        index = paragraphs[paragraph]->displayText.length();
    }
    for (;;) {
        const int32_t length = paragraphs[paragraph]->displayText.length();
        if (index < 0) {
            if (paragraph == 0) {
                index = 0;
                return;
            }
            --paragraph;
            index += paragraphs[paragraph]->displayText.length() + 1;
        } else if (index > length) {
            if (paragraph == count - 1) {
                index = length;
                return;
            }
            index -= length + 1;
            ++paragraph;
        } else {
            return;
        }
    }
}

void CTextWrapper::orderPositions(int32_t& paragraph1, int32_t& index1, int32_t& paragraph2, int32_t& index2) const {
    normalizePosition(paragraph1, index1);
    normalizePosition(paragraph2, index2);
    if (paragraph2 < paragraph1 || (paragraph2 == paragraph1 && index2 < index1)) {
        std::swap(paragraph1, paragraph2);
        std::swap(index1, index2);
    }
}

CTextLine* CTextWrapper::stepLines(CTextLine* line, int32_t n) {
    for (; line && n > 0 && line->next; --n) line = line->next;
    for (; line && n < 0 && line->prev; ++n) line = line->prev;
    return line;
}

int32_t CTextWrapper::wordDistance(const CTextCaret& record, int32_t direction) {
    if (direction == 0) return 0;
    const CTextLine* line = caretLine(record);
    if (!line) return 0;
    direction = direction > 0 ? 1 : -1;
    int32_t paragraph = line->paragraph;
    int32_t index = record.index - (direction < 0 ? 1 : 0);
    normalizePosition(paragraph, index);
    for (int32_t count = 1;; ++count) {
        index += direction;
        normalizePosition(paragraph, index);
        const CString& text = paragraphs[paragraph]->displayText;
        // Reaching the text's start counts the step back to position 0.
        if (direction < 0 && index < 1) return count + 1;
        if (direction > 0 && index >= text.length() - 1) return count + 1;
        if (index < text.length() && text.at(index) == ' ') return count;
    }
}

// --- selection

void CTextWrapper::updateSelectionRects() {
    for (CViewRect& r : selectionRects) r = CViewRect();
    if (isReadOnly || isSelectionEmpty()) return;
    CTextLine* anchorLine = caretLine(selectionAnchor);
    CTextLine* endLine = caretLine(selectionEnd);
    if (!anchorLine || !endLine) return;
    const CTextCaret* first = &selectionAnchor;
    const CTextCaret* last = &selectionEnd;
    CTextLine* firstLine = anchorLine;
    CTextLine* lastLine = endLine;
    if (endLine->paragraph < anchorLine->paragraph ||
        (endLine->paragraph == anchorLine->paragraph && selectionEnd.index < selectionAnchor.index)) {
        std::swap(first, last);
        std::swap(firstLine, lastLine);
    }
    const double s = first->x, e = last->x;
    if (firstLine == lastLine) {
        selectionRects[0] = {s, firstLine->top, e - s + 1.0, firstLine->height};
        return;
    }
    selectionRects[0] = {s, firstLine->top, width - s, firstLine->height};
    selectionRects[2] = {0.0, lastLine->top, e + 1.0, lastLine->height};
    const double middleTop = firstLine->top + firstLine->height;
    const double middle = lastLine->top - middleTop;
    if (middle >= 0.0) selectionRects[1] = {0.0, middleTop, width, middle};
}

void CTextWrapper::redrawSelection() {
    for (const CViewRect& r : selectionRects) requestRedraw(r);
}

void CTextWrapper::collapseSelection(bool redraw) {
    if (redraw) redrawSelection();
    selectionAnchor = caret;
    selectionEnd = caret;
    updateSelectionRects();
    if (redraw) redrawSelection();
}

void CTextWrapper::extendSelection(const CTextCaret& record) {
    redrawSelection();
    selectionEnd = record;
    updateSelectionRects();
    redrawSelection();
}

void CTextWrapper::selectAll(bool moveCaret) {
    if (moveCaret) {
        // The first line of the text: with text centred vertically or a
        // fractional line top, none may lie at y 0.
        CTextCaret to;
        to.y = kNoLine;
        wrap();
        if (!lineIndex.isEmpty()) placeCaretAtX(lineIndex.first()->value, to, false, false, 9999.0);
        if (to != caret) {
            redrawCaret(caret);
            caret = to;
            caret.rememberedX = to.x;
            redrawCaret(caret);
            collapseSelection(true);
        }
    }
    redrawSelection();
    const int32_t last = std::max(0, paragraphs.count() - 1);
    placeCaretAtChar(0, 0, selectionAnchor, false, false, false);
    placeCaretAtChar(last, paragraphAt(last).displayText.length(), selectionEnd, false, false, false);
    updateSelectionRects();
    redrawSelection();
}

// --- editing

void CTextWrapper::insertChar(int32_t code, bool advance) {
    CString text;
    text.appendCode(static_cast<uint32_t>(code));
    insertText(text, advance);
}

void CTextWrapper::insertText(const CString& text, bool advance) {
    const CTextLine* line = caretLine(caret);
    if (!line || text.isEmpty()) return;
    const int32_t paragraph = line->paragraph;
    const CString& display = paragraphAt(paragraph).displayText;
    const int32_t limit = maxParagraphLength > 0 ? maxParagraphLength : kNoLimit;
    if (display.length() >= limit) return;
    const int32_t count = std::min(text.length(), limit - display.length());
    const int32_t at = std::max(0, std::min(caret.index, display.length()));
    CString updated = display.substring(0, at);
    updated.append(text.substring(0, count));
    updated.append(display.substring(at));
    m_isEditedSinceUndo = true;
    redrawParagraph(paragraph);
    setParagraphText(paragraph, updated);
    redrawParagraph(paragraph);
    placeCaretAtChar(paragraph, at + (advance ? count : 0), caret, true, true, false);
}

void CTextWrapper::deleteRange(int32_t paragraph1, int32_t index1, int32_t paragraph2, int32_t index2,
                               int32_t* outParagraph, int32_t* outIndex) {
    orderPositions(paragraph1, index1, paragraph2, index2);
    CString updated = paragraphAt(paragraph1).displayText.substring(0, index1);
    updated.append(paragraphAt(paragraph2).displayText.substring(index2));
    m_isEditedSinceUndo = true;
    redrawCaret(caret);
    redrawParagraph(paragraph1);
    for (int32_t p = paragraph2; p > paragraph1; --p) {
        redrawParagraph(p);
        removeParagraph(p);
    }
    setParagraphText(paragraph1, updated);
    redrawParagraph(paragraph1);
    *outParagraph = paragraph1;
    *outIndex = index1;
}

void CTextWrapper::deleteChars(const CTextCaret& record, int32_t n) {
    const CTextLine* line = caretLine(record);
    if (n == 0 || !line) return;
    int32_t paragraph = line->paragraph;
    int32_t index = record.index;
    deleteRange(paragraph, index, paragraph, index + n, &paragraph, &index);
    placeCaretAtChar(paragraph, index, caret, true, true, false);
    collapseSelection(true);
}

void CTextWrapper::deleteSelection(bool recordUndo) {
    if (recordUndo) pushUndo();
    redrawSelection();
    const CTextLine* anchorLine = caretLine(selectionAnchor);
    const CTextLine* endLine = caretLine(selectionEnd);
    if (anchorLine && endLine && !isSelectionEmpty()) {
        int32_t paragraph = 0, index = 0;
        deleteRange(anchorLine->paragraph, selectionAnchor.index, endLine->paragraph, selectionEnd.index, &paragraph,
                    &index);
        placeCaretAtChar(paragraph, index, caret, true, true, false);
    }
    selectionAnchor = caret;
    selectionEnd = caret;
    updateSelectionRects();
    redrawSelection();
}

void CTextWrapper::splitParagraph() {
    const CTextLine* line = caretLine(caret);
    if (!line) return;
    const int32_t paragraph = line->paragraph;
    const CString display = paragraphAt(paragraph).displayText;
    const int32_t at = std::max(0, std::min(caret.index, display.length()));
    m_isEditedSinceUndo = true;
    redrawParagraph(paragraph);
    insertParagraph(paragraph, CString());
    setParagraphText(paragraph, display.substring(0, at));
    setParagraphText(paragraph + 1, display.substring(at));
    redrawParagraph(paragraph);
    redrawParagraph(paragraph + 1);
    placeCaretAtChar(paragraph + 1, 0, caret, true, true, false);
}

// --- clipboard

void CTextWrapper::copy() {
    // A password never leaves its field.
    if (isPassword) return;
    const CTextLine* anchorLine = caretLine(selectionAnchor);
    const CTextLine* endLine = caretLine(selectionEnd);
    if (!anchorLine || !endLine || isSelectionEmpty()) return;
    int32_t p1 = anchorLine->paragraph, i1 = selectionAnchor.index;
    int32_t p2 = endLine->paragraph, i2 = selectionEnd.index;
    orderPositions(p1, i1, p2, i2);
    CString text;
    if (p1 == p2) {
        text = paragraphAt(p1).displayText.substring(i1, i2 - i1);
    } else {
        CString lineFeed;
        lineFeed.appendChar('\n');
        for (int32_t p = p1; p <= p2; ++p) {
            const CString& display = paragraphAt(p).displayText;
            const int32_t from = p == p1 ? i1 : 0;
            const int32_t to = p == p2 ? i2 : display.length();
            CString piece = display.substring(from, to - from);
            piece.replaceAll(lineFeed, CString("[BR]"));
            if (p > p1) text.appendC("\r\n");
            text.append(piece);
        }
    }
    CSystem::setClipboardText(text);
}

void CTextWrapper::paste() {
    CString clip;
    CSystem::getClipboardText(clip);
    // Only so much is taken, control characters but tab, LF and CR dropped,
    // and what the field accepts.
    CString text;
    const int32_t n = std::min(clip.length(), kMaxPasteLength);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t code = clip.at(i);
        if (!isPastable(code)) continue;
        if (!acceptChars.isEmpty() && !isCharAccepted(static_cast<int32_t>(code))) continue;
        text.appendCode(code);
    }
    CStringArray pieces;
    text.split('\n', pieces, false, true);
    CString carriageReturn, lineFeed;
    carriageReturn.appendChar('\r');
    lineFeed.appendChar('\n');
    for (int32_t k = 0; k < pieces.count(); ++k) {
        CString piece = pieces[k];
        piece.replaceAll(carriageReturn, CString());
        piece.replaceAll(CString("[BR]"), lineFeed);
        insertText(piece, true);
        if (k + 1 < pieces.count()) splitParagraph();
    }
    collapseSelection(true);
}

// --- undo

void CTextWrapper::pushUndo() {
    // A password is never kept.
    if (isPassword) return;
    auto* record = poolNew<CTextUndoRecord>();
    record->caret = caret;
    record->lineNumber = -1;
    if (const CTextLine* line = caretLine(caret)) {
        record->lineNumber = 0;
        for (const CTextLine* l = line->prev; l; l = l->prev) ++record->lineNumber;
    }
    for (const CTextParagraph* p : paragraphs) record->texts.add(p->displayText);
    ++undoPosition;
    while (undoHistory.count() > undoPosition) undoHistory.removeAt(undoHistory.count() - 1);
    undoHistory.add(record);
    m_isEditedSinceUndo = false;
}

void CTextWrapper::restoreUndo(const CTextUndoRecord& record) {
    clear();
    for (int32_t i = 0; i < record.texts.count(); ++i) addParagraph(record.texts[i]);
    wrap();
    caret = record.caret;
    const CTextLine* line = lineIndex.isEmpty() ? nullptr : lineIndex.first()->value;
    for (int32_t k = 0; line && k < record.lineNumber; ++k) line = line->next;
    caret.y = line ? line->top : kNoLine;
    selectionAnchor = caret;
    selectionEnd = caret;
    updateSelectionRects();
    redrawSelection();
    if (owner) owner->redrawAll();
    m_isEditedSinceUndo = false;
}

void CTextWrapper::undo() {
    // After an undo or redo the current text is the record after the
    // position; typing since then starts from it.
    int32_t base = undoPosition;
    if (m_isEditedSinceUndo && undoPosition + 1 < undoHistory.count()) base = undoPosition + 1;
    if (base < 0) return;
    // The state being left is recorded first, so redo can give it back.
    if (m_isEditedSinceUndo) {
        undoPosition = base;
        pushUndo();
        undoPosition = base;
    }
    restoreUndo(*undoHistory[undoPosition]);
    --undoPosition;
}

void CTextWrapper::redo() {
    // Text typed since the last undo would be lost.
    if (m_isEditedSinceUndo || undoPosition + 2 > undoHistory.count() - 1) return;
    ++undoPosition;
    restoreUndo(*undoHistory[undoPosition + 1]);
}

// --- keys

void CTextWrapper::moveTo(bool isShift) {
    if (isShift)
        extendSelection(caret);
    else
        collapseSelection(true);
}

void CTextWrapper::processKey(int32_t code, bool isCtrl, bool isShift, bool* notHandled) {
    caretShown = true;
    skipNextBlink = true;
    if (notHandled) *notHandled = false;
    if (code < 1 || isReadOnly) return;
    if (code <= kKeyLastChar && !isCharAccepted(code)) return;
    if (code > kKeyLast) return;
    CTextLine* line = caretLine(caret);
    if (!line) return;

    if (code == kKeyUndo) {
        undo();
        return;
    }
    if (code == kKeyRedo) {
        redo();
        return;
    }
    if (isSelectionEmpty()) collapseSelection(true);
    // Found again: a pending layout may have replaced the lines.
    line = caretLine(caret);
    if (!line) return;

    if (code <= kKeyLastChar) {
        if (code == ' ') pushUndo();
        deleteSelection(false);
        insertChar(code, true);
        collapseSelection(true);
        return;
    }

    switch (code) {
        case kKeyEscape:
            escapePressed = true;
            if (notHandled) *notHandled = true;
            collapseSelection(true);
            break;
        case kKeyDelete:
        case kKeyBackspace: {
            pushUndo();
            if (!isSelectionEmpty()) {
                deleteSelection(false);
                break;
            }
            const int32_t direction = code == kKeyDelete ? 1 : -1;
            deleteChars(caret, isCtrl ? direction * wordDistance(caret, direction) : direction);
            break;
        }
        case kKeyTab:
            deleteSelection(true);
            insertText(CString("    "), true);
            collapseSelection(true);
            break;
        case kKeyEnter:
            deleteSelection(true);
            if (isCtrl)
                insertChar(10, true);
            else
                splitParagraph();
            collapseSelection(true);
            break;
        case kKeyHome:
        case kKeyEnd: {
            CTextLine* target = line;
            if (isCtrl && !lineIndex.isEmpty())
                target = code == kKeyHome ? lineIndex.first()->value : lineIndex.last()->value;
            placeCaretAtX(target, caret, true, true, code == kKeyHome ? 0.0 : width);
            moveTo(isShift);
            break;
        }
        case kKeyLeft:
        case kKeyRight: {
            const int32_t direction = code == kKeyRight ? 1 : -1;
            const int32_t step = isCtrl ? direction * wordDistance(caret, direction) : direction;
            placeCaretAtChar(line->paragraph, caret.index + step, caret, true, true, direction < 0);
            caretShown = true;
            moveTo(isShift);
            break;
        }
        case kKeyUp:
        case kKeyDown:
        case kKeyPageUp:
        case kKeyPageDown: {
            const bool isUp = code == kKeyUp || code == kKeyPageUp;
            const int32_t lines = code == kKeyUp || code == kKeyDown ? 1 : kPageLines;
            if (isUp && !line->prev) {
                placeCaretAtX(line, caret, true, true, 0.0);
            } else if (!isUp && !line->next) {
                placeCaretAtX(line, caret, true, true, width);
            } else {
                placeCaretAtX(stepLines(line, isUp ? -lines : lines), caret, true, false, caret.rememberedX);
            }
            moveTo(isShift);
            break;
        }
        case kKeySelectAll:
            selectAll(true);
            break;
        case kKeyCut:
            // A password is neither copied nor lost.
            if (isPassword) break;
            copy();
            deleteSelection(true);
            break;
        case kKeyCopy:
            copy();
            break;
        case kKeyPaste:
            deleteSelection(true);
            paste();
            if (owner) owner->redrawAll();
            break;
        default:
            break;
    }
}

// --- caret visibility

void CTextWrapper::showCaret(bool selectAllText, bool pending) {
    caretShown = true;
    skipNextBlink = true;
    escapePressed = false;
    redrawCaret(caret);
    if (selectAllText && !isReadOnly) {
        selectAllPending = pending;
        selectAll(true);
    }
}

void CTextWrapper::removeCaret() {
    caretShown = false;
    skipNextBlink = false;
    redrawCaret(caret);
    caret = CTextCaret();
    collapseSelection(true);
}

void CTextWrapper::blinkCaret() {
    if (skipNextBlink) {
        skipNextBlink = false;
        return;
    }
    caretShown = !caretShown;
    redrawCaret(caret);
}

CTextLine* CTextWrapper::refreshCaret() {
    CTextLine* line = caretLine(caret);
    if (!line) return nullptr;
    redrawCaret(caret);
    placeCaretAtChar(line->paragraph, caret.index, caret, true, true, false);
    redrawCaret(caret);
    return caretLine(caret);
}

// --- pointer

void CTextWrapper::onPointerMove(bool isButtonL, double x, double y) {
    wrap();
    CTextLine* line = findLine(y, false);
    if (x < 0.0 || x > width) line = nullptr;
    if (isParagraphHoverable) {
        int32_t hovered = -1;
        if (line && !paragraphAt(line->paragraph).isNotAvailable) hovered = line->paragraph;
        if (hovered != hoveredParagraph) {
            const int32_t old = hoveredParagraph;
            hoveredParagraph = hovered;
            redrawParagraph(old);
            redrawParagraph(hovered);
        }
    }
    if (isButtonL && !selectAllPending) {
        if (CTextLine* under = findLine(y, false)) {
            CTextCaret to = selectionEnd;
            placeCaretAtX(under, to, false, false, x);
            extendSelection(to);
        }
    }
}

void CTextWrapper::onPointerPress(bool isDoubleClick, double x, double y) {
    CTextLine* line = findLine(y, false);
    if (!line || paragraphAt(line->paragraph).isNotAvailable) return;
    if (!isReadOnly) {
        if (isDoubleClick) {
            selectAll(true);
        } else {
            placeCaretAtX(line, caret, true, true, x);
            collapseSelection(true);
        }
    }
    if (selectAllPending) selectAll(true);
}

void CTextWrapper::onPointerRelease(double x, double y) {
    (void)x;
    const CTextLine* line = findLine(y, false);
    if (line && !paragraphAt(line->paragraph).isNotAvailable) setSelectedParagraph(line->paragraph);
    if (selectAllPending) {
        selectAllPending = false;
        selectAll(true);
    }
}

}  // namespace qel
