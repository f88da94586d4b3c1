// The one-line text field ("ui:readout-alt"): shows the text of one element
// ("element") of its UI parameter "ui-param" (made on "bridge" or
// "shared-attribute"), draws it glyph by glyph in the regular style of its
// font and edits it in place: caret and selection by mouse and keys,
// word-wise undo, clipboard keys, Tab through its tab group and the
// on-screen keyboard. The text goes back to the parameter on blur. Main
// thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CFont;
class CFontObject;
class CGlobalSettings;
class CImageLayer;
class CUIParam;
struct CLayerBlit;

// One glyph of the current frame at whole window pixels; the entry comes
// from the window shared data's per-frame pool.
struct CReadOutGlyph {
    int32_t x = 0;
    int32_t y = 0;
    CLayerBlit* layer = nullptr;
};

// Undo states of one edit: caret and text per entry, `position` the current
// one (-1: empty).
struct CReadOutHistory {
    CArray<int32_t> carets;
    CStringArray texts;
    int32_t position = -1;

    int32_t count() const { return carets.count(); }
    void clear() {
        carets.resize(0);
        texts.resize(0);
        position = -1;
    }
    void assign(const CReadOutHistory& o) {
        carets.assign(o.carets);
        texts.assign(o.texts);
        position = o.position;
    }
};

class CReadOutAlt : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator delete;
    using CObject::operator new;

    CReadOutAlt();
    ~CReadOutAlt() override;

    // The parameter child "ui-param", the three rectangle slots (caret,
    // selection, text), the editing set-up and the tab group.
    [[nodiscard]] CErrorTrace* init() override;
    // "element", the fixed compact sizes and the text colour.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Leaves the tab group first.
    void removeFromOwner() override;

    // --- editing (focus, pointer, keys)
    [[nodiscard]] CErrorTrace* onBlur() override;
    [[nodiscard]] CErrorTrace* onFocus(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onKeyPress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;

    // Lays the text out again, recomputes caret and selection from scratch
    // and opens a pending keyboard.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Glyphs, selection and caret, clipped to the text slot.
    void draw(CRenderSector* sector) override;
    // Rebuilds the glyph list from the per-frame pool; always true.
    bool prepareDraw() override;
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override;

    // --- CUIParamUpdateHandler
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    // Shows the element's text, or "default-value" while it is empty.
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrFontName(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignment(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignmentV(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTitle(CAttrValue* v);
    // The whole text to the clipboard.
    [[nodiscard]] virtual CErrorTrace* onCopy();
    // The caret blink.
    [[nodiscard]] virtual CErrorTrace* onCursorTimer();
    // The clipboard text replaces the text and goes to the parameter.
    [[nodiscard]] virtual CErrorTrace* onPaste();
    // A key of the on-screen keyboard as a "key-press"; "CAPS" toggles the
    // caps button.
    [[nodiscard]] virtual CErrorTrace* onVirtualKeyboardPress(CAttrMap* attrs);

    [[nodiscard]] CErrorTrace* setElement(int32_t e);
    // Disabled exactly while the parameter exists and is inactive.
    [[nodiscard]] CErrorTrace* applyDisabledState();
    // Filtered and cut to the length limit; publishes "title" and the
    // compact size when the text changed.
    [[nodiscard]] CErrorTrace* setText(const CString& newText);
    // The characters of source in 1..0xDFFF that are accepted.
    CString filterText(const CString& source) const;
    // Writes the text (or "default-value" for none) to the element when it
    // differs, as one edit of the parameter.
    void commitText();
    // Clamps and stores caret and selection; adjustScroll keeps a scrolled
    // text moving with the caret.
    void setCaret(int32_t newCaret, int32_t anchor, int32_t end, bool adjustScroll);
    // Glyph advances into charX, text position and the caret and selection.
    void updateLayout();
    // Keeps the caret in view and places its rectangle; force redraws an
    // unchanged one.
    void updateCaretRect(bool force);
    void updateSelectionRect();

    // --- editing operations
    int32_t indexAtX(double x) const;
    int32_t findWordBoundary(int32_t position, int32_t direction) const;
    void pushHistory();
    [[nodiscard]] CErrorTrace* stepHistory(int32_t direction);
    [[nodiscard]] CErrorTrace* insertText(const CString& t);
    [[nodiscard]] CErrorTrace* releaseFocus();
    [[nodiscard]] CErrorTrace* moveFocusInTabGroup(bool backwards);
    [[nodiscard]] CErrorTrace* openVirtualKeyboard();

    // The boundary before character i (0 for -1, the last one past the end).
    double charAt(int32_t i) const {
        if (i < 0 || charX.count() == 0) return 0.0;
        return i < charX.count() ? charX[i] : charX[charX.count() - 1];
    }
    bool hasSelection() const { return selAnchor >= 0 && selEnd >= 0 && selAnchor != selEnd; }
    double visualScale() const;

    // The view's bindings, then the read-out's attributes and events.
    static void registerHandlers(CClassInfo* info);

    CUIParam* uiParam = nullptr;  // the child "ui-param"
    int32_t element = -1;
    CString text;
    CString focusText;
    CString acceptChars;  // every accepted code point once; empty: all
    CString wordBreakChars;
    int32_t maxLength = -1;
    bool isSelectAllOnFocus = false;
    bool isVirtualKeyboardAllowed = false;
    CFontObject* fontObject = nullptr;  // not owned
    int8_t alignH = -1;
    int8_t alignV = -1;
    CArray<double> charX;
    double textWidth = 0.0;
    double lineHeight = 0.0;
    double textX = 0.0;
    double textTop = 0.0;
    double baselineY = 0.0;
    double overflowLeft = 0.0;
    double scrollX = 0.0;
    double lastVisualScale = 0.0;
    int32_t caret = -1;
    int32_t selAnchor = -1;
    int32_t selEnd = -1;
    CViewRect caretRect;
    CViewRect selectionRect;
    uint8_t caretVisible = 1;
    uint8_t caretHold = 0;
    bool isFocused = false;
    bool isHovered = false;
    bool isPressed = false;
    bool isKeyboardPending = false;
    bool isClickSelectAll = false;
    bool isUndoPushPending = false;
    bool isSnapshotPending = false;
    CReadOutHistory history;
    CReadOutHistory historySnapshot;
    CString tabGroupPath;
    int32_t textSlot = 0;
    int32_t caretSlot = 0;
    int32_t selectionSlot = 0;
    CArray<CReadOutGlyph> glyphs;
    CTarget<CGlobalSettings*> globalSettings;

private:
    // The glyph of a code point, the "?" stand-in (*isStandIn) or null.
    CImageLayer* glyphOf(const CFont* font, uint32_t code, bool* isStandIn) const;
    const CFont* regularFont() const;
    // The text as the parameter gives it, or "default-value" for none.
    CString parameterText();
    // Sets "title" to the text; the handler finds it unchanged.
    [[nodiscard]] CErrorTrace* publishTitle();
    void releaseGlyphs();
    // Redraws old and new rectangle of a slot when it changed (or force).
    void moveSlotRect(int32_t slot, CViewRect* stored, const CViewRect& next, bool force);
    [[nodiscard]] CErrorTrace* handleEditKey(int32_t code, bool ctrl, bool shift);
    [[nodiscard]] CErrorTrace* typeChar(uint32_t c);
    bool showsVirtualKeyboard();
    // The cursor timer's full name.
    CString cursorTimerName() const;

    CWindowSharedData* m_glyphPool = nullptr;  // where the glyph entries came from
};

}  // namespace qel
