// The text view ("ui:textview"): paragraphs with inline tags laid out by an
// owned text wrapper. The text comes from "title", from the dynamic list or
// value list named by "text-source", or from the "ui:textview-p" children of
// the view. The view sizes itself to its text ("compact-width",
// "compact-height", "max-text-height"), publishes its scroll ratios when
// scrollable, keeps a paragraph in view and joins the value list of its
// "tab-group". Items that open a sub-list show an arrow. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CDynListObject.h"
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

namespace qel {

class CDynamicPalette;
class CGlobalSettings;
class CImage;
class CValueList;
struct CColorRamp;
struct CLayerBlit;

// One visible run of a frame: its extent and the prepared layers of its image.
struct CTextRunDraw {
    static constexpr int32_t kMaxLayers = 8;
    double left = 0.0;
    double right = 0.0;
    int32_t x = 0;
    int32_t y = 0;
    CLayerBlit* layers[kMaxLayers] = {};  // from the window shared data's pool
    int32_t layerCount = 0;
};

// One visible line of a frame.
struct CTextLineDraw {
    double top = 0.0;      // relative to the view
    bool hasRule = false;  // its runs are drawn even when they end left of the sector
    CArray<CTextRunDraw> runs;
    bool hasArrow = false;     // the paragraph's item opens a sub-list
    bool hasEllipsis = false;  // cut at its column's right edge, its last three runs dots
    int32_t arrowX = 0;
    int32_t arrowY = 0;
    CLayerBlit* arrowLayer = nullptr;  // from the window shared data's pool
};

class CTextView : public CView, public CTextWrapperOwner {
public:
    // Colour entries of the view's colour record; 4 and 5 are "text-color1"
    // and "text-color2".
    static constexpr int32_t kHoverColor = 0;
    static constexpr int32_t kSelectColor = 1;
    static constexpr int32_t kSelectTextColor = 2;
    static constexpr int32_t kTextColor = 3;

    CTextView();
    ~CTextView() override;

    // Reads the set-up attributes, joins the tab group, adds the six
    // rectangle slots and creates the wrapper.
    [[nodiscard]] CErrorTrace* init() override;
    // Colours, the text from its source, "max-item-count",
    // "selected-paragraph", and an idle update for the size.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Leaves the tab group first.
    void removeFromOwner() override;
    [[nodiscard]] CErrorTrace* debugDump(CObject* subject, int32_t depth, const CStringArray* extraLines) override;
    // Hands the borders and size to the wrapper; "max-text-height" limits
    // the view's "height".
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override { return updateTextSize(); }
    // Prepares the visible lines and runs with their colours; always true.
    bool prepareDraw() override;
    // Bands, text, selection and caret, and the remove glyph, clipped to the
    // text rectangle slot. Reads only what prepareDraw prepared.
    void draw(CRenderSector* sector) override;

    [[nodiscard]] virtual CErrorTrace* attrFontName(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsParagraphHoverable(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsParagraphSelectable(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsTextWrapped(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrLineHeightModifier(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMaxTextHeight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrParagraphHoverColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrParagraphSelectColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrParagraphSelectTextColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrParagraphSpacing(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignment(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextAlignmentV(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextColor(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextColor1(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTextColor2(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTitle(CAttrValue* v);

    // --- focus, keys and in-place editing
    // Listens to the caret timer, shows the caret and asks for the on-screen
    // keyboard; runs the "focus" commands.
    [[nodiscard]] CErrorTrace* onFocus(CAttrMap* attrs) override;
    // Closes the keyboard, drops the caret, restores the text at focus after
    // Escape or reports the edit; sends "editbox-text-changed".
    [[nodiscard]] CErrorTrace* onBlur() override;
    // Enter ends the edit, Tab moves along the tab group, the rest goes to
    // the wrapper; Escape drops the window's key focus.
    [[nodiscard]] CErrorTrace* onKeyPress(CAttrMap* attrs) override;
    [[nodiscard]] virtual CErrorTrace* onCopy();
    [[nodiscard]] virtual CErrorTrace* onCursorTimer();
    // The edit box's read-out was blurred: commits its text to the paragraph
    // unless cancelled.
    [[nodiscard]] virtual CErrorTrace* onEditboxTextChanged(CAttrMap* attrs);
    // The click-edit delay ran out: the rename of the selected paragraph.
    [[nodiscard]] virtual CErrorTrace* onEditboxTimer();
    // The clipboard text replaces the whole text.
    [[nodiscard]] virtual CErrorTrace* onPaste();
    // A key of the on-screen keyboard: the same "key-press" as the real one;
    // "CAPS" toggles the caps button.
    [[nodiscard]] virtual CErrorTrace* onVirtualKeyboardPress(CAttrMap* attrs);

    // --- pointer, hover and selection
    // Sets "hover", then the "mouse-enter" commands.
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    // Unsets "hover", runs the commands and clears the hovered paragraph.
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseTopExit() override;
    // Hover, drag selection, the auto-click reset and the remove glyph.
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    // Selects, reports the result or opens a sub-list, removes by the glyph
    // and starts the click-and-wait rename.
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    // Ends an edit in progress, then scrolls.
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    [[nodiscard]] virtual CErrorTrace* onAutoClick(CAttrMap* attrs);
    // "text-source-update": runs updateTextSource.
    [[nodiscard]] virtual CErrorTrace* onTextSourceUpdate();
    // An edit ended: sends "text-changed".
    [[nodiscard]] virtual CErrorTrace* notifyTextChanged();
    // Size, scroll and reveal after the text changed.
    [[nodiscard]] virtual CErrorTrace* updateTextSize();

    // Reads the paragraphs again from the dynamic list or value list (or shows
    // "no-items-title" when it is empty) and sends "text-source-updated".
    [[nodiscard]] CErrorTrace* updateTextSource();
    // "change-key-focus" on the window object; nothing without one.
    [[nodiscard]] CErrorTrace* setKeyFocus(const CString& viewName, bool isTab);
    [[nodiscard]] CErrorTrace* focusNextInTabGroup(bool backwards);
    // Requests an edit box for the paragraph (-1 the selected one) at the next
    // view-area update; with the rename check "editbox-can-rename-event"
    // decides instead.
    [[nodiscard]] CErrorTrace* beginParagraphEdit(int32_t paragraph, bool renameCheck);
    [[nodiscard]] CErrorTrace* openEditBox();
    [[nodiscard]] CErrorTrace* closeEditBox();
    // Brings the selected paragraph into the paragraph list.
    [[nodiscard]] CErrorTrace* validateSelection(bool sendEvent);
    // Closes the window's last keyboard and opens this view's.
    [[nodiscard]] CErrorTrace* openVirtualKeyboard();
    // Whether the pointer at (x, y) in view pixels is over the remove glyph.
    void updateRemoveGlyphHover(double x, double y);
    // Opens the sub-list of the paragraph's item when it has one.
    [[nodiscard]] CErrorTrace* openSubList(int32_t paragraph, bool* opened);
    // A pointer position (from the view's place in the layout) in the laid-out
    // text's coordinates, which a scrolled view draws shifted.
    double textX(double x) const;
    double textY(double y) const;
    // The hovered paragraph, -1 past the end.
    int32_t hoveredParagraph() const;
    // Has the next layout pass run onViewAreaUpdate.
    void queueAreaUpdate();
    // The laid-out text of a paragraph, empty past the end.
    CString paragraphText(int32_t index);

    // "ratio-x"/"ratio-y" and the clamped offsets of a scrollable view.
    [[nodiscard]] CErrorTrace* updateScrollers();
    // Brings revealParagraph to the middle of the visible height; mode 1
    // leaves a paragraph at the top alone.
    [[nodiscard]] CErrorTrace* scrollToParagraph(int32_t mode);
    // A navigation key on a scrollable list moves "offset-y" (listKeyOffset).
    [[nodiscard]] CErrorTrace* scrollByKey(int32_t code);
    // The vertical scroll bar ".scroller-v.bar" of a scrollable view, or null.
    CView* findScrollBar() const;
    // Hover and selection bands, the text selection and the caret from the
    // wrapper into their rectangle slots.
    void updateHighlightRects();
    // The remove glyph's rectangle on the hovered paragraph, and its layer
    // when prepareLayer is set.
    void prepareRemoveGlyph(bool prepareLayer);

    // --- CTextWrapperOwner
    double getVisualScale() const override;
    void refreshHighlight() override { updateHighlightRects(); }
    void redrawRect(const CViewRect& rect) override;
    void redrawAll() override { requestRedraw(); }

    // The view's bindings, then the text view's attributes and events.
    static void registerHandlers(CClassInfo* info);

    int32_t textRectSlot = 1;
    CTextWrapper* wrapper = nullptr;  // owned
    double textShiftX = 0.0;
    int32_t caretRectSlot = 0;
    double disabledParagraphOpacity = 0.0;
    bool doSendSameResult = false;
    bool doUpdateWhenFocused = false;
    CTarget<CDynList*> textSourceList;
    const CImage* dynListArrowImage = nullptr;  // "DynListArrow" of "is.button"
    int32_t dynListGroup = 0;
    int32_t dynListParentId = 0;
    int32_t dynListParentItem = 0;
    CString editBoxName;
    int32_t editRequestParagraph = -1;
    CObject* editDelayTimer = nullptr;
    int32_t editParagraph = -1;
    // The paragraph the last automatic click selected, until a release: a
    // click on it then chooses it.
    int32_t autoClickedParagraph = -1;
    // The list's current item, selected at set-up as its mark (no selection
    // was given), until a release: a click on it chooses it.
    int32_t markedParagraph = -1;
    double pendingPointerX = 0.0;
    double pendingPointerY = 0.0;
    CString fontName;
    CTarget<CGlobalSettings*> globalSettings;
    bool hasHighlightRects = false;
    int32_t hoverRectSlot = 0;
    bool isAcceptEnter = false;
    bool isEditBoxOnClick = false;
    bool isClickConsumed = false;
    bool isEditBoxOnDblClick = false;
    bool isEditBoxOnSingleClick = false;
    bool isFocused = false;
    bool isPointerPressed = false;
    bool isNoItems = false;
    bool isOverRemoveGlyph = false;
    bool isRemovePressed = false;
    bool isSelectAllOnFocus = false;
    bool isTextWrapped = false;
    bool isLongLineCut = true;  // a read-only line too long for its column ends with dots
    bool isVirtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    uint32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    bool isEditBoxPending = false;
    bool isKeyboardPending = false;
    CString textAtFocus;
    const CImage* removeGlyph = nullptr;
    int32_t revealParagraph = -1;
    double revealUntil = 0.0;
    const CViewRect* selectionRects = nullptr;  // the wrapper's three
    int32_t selectRectSlot = 0;
    int32_t textSelectionRectSlots[3] = {};
    CString separatorChar;
    CString tabGroupPath;
    CTarget<CValueList*> valueList;
    CStringArray sourceTexts;
    CString title;
    const CColorRamp* hoverColor = nullptr;
    const CColorRamp* selectColor = nullptr;
    const CColorRamp* selectTextColor = nullptr;
    CLayerBlit* removeGlyphLayer = nullptr;
    int32_t removeGlyphX = 0;
    int32_t removeGlyphY = 0;
    int32_t removeGlyphWidth = 0;
    int32_t removeGlyphHeight = 0;
    COwnedPtrArray<CTextLineDraw> drawLines;

private:
    // Runs an event without attributes on the window object, if any.
    [[nodiscard]] CErrorTrace* runOnWindow(const char* event);
    // The release on the remove glyph: the hovered paragraph leaves the
    // value list; the scroll position stays in pixels.
    [[nodiscard]] CErrorTrace* removeHoveredParagraph(double x, double y);
    // The selection to the result target (or a sub-list).
    [[nodiscard]] CErrorTrace* reportResult(int32_t selected);
    [[nodiscard]] CErrorTrace* joinTabGroup();
    [[nodiscard]] CErrorTrace* loadRemoveGlyph();
    // The value list named by "text-source", or else the paragraph children.
    [[nodiscard]] CErrorTrace* initValueListSource();
    // The paragraph selected at set-up: "selected-paragraph", else the text
    // source's current item (then also markedParagraph).
    int32_t initialSelection();
    // The texts of the list's group, cut and flagged; returns its current item.
    int32_t readDynListTexts(CDynList* list, CStringArray& texts);
    void setColorEntry(int32_t index, const CString& name);
    // Slot := the band of the paragraph across the view, or empty for none.
    void setParagraphBand(int32_t slot, int32_t paragraph);
    // Gives every prepared layer back to the pool.
    void releaseDrawLayers();
    // Colour entry `index` of the current state, null when it names nothing.
    const CColorRamp* entryColor(int32_t index) const;
    // `baseColor` takes the colour of a run drawn in the selection text
    // colour or in "text-color".
    void prepareRun(CTextRunDraw& draw, const CTextRun& run, const CTextParagraph& paragraph, bool isSelected,
                    double opacity, const CColorRamp** baseColor);
    // The sub-list arrow at the right of a visible line.
    void prepareArrow(CTextLineDraw& record, const CTextLine& line, const CColorRamp* baseColor);
    // Pixels the sub-list arrows take at the right edge (with a gap before
    // them), 0 when no item has a sub-list.
    double subListArrowRoom();
    // The window x at which the lines of a read-only list that is not
    // wrapped end: its inner right edge or the left edge of its shown
    // vertical scroll bar; no limit for other text views and those that
    // scroll a long line instead (`isLongLineCut` false).
    double columnRight() const;
    // The runs of `line` from `x` that fit left of `right` with three dots
    // after them, and the dots; false, with nothing prepared, when the font
    // has no dot.
    bool prepareEllipsis(CTextLineDraw& record, const CTextLine& line, const CTextParagraph& paragraph, double x,
                         double right, bool isSelected, double opacity, const CColorRamp** baseColor);
    // A draw record of `run` at `x` on `line`, prepared.
    void addRun(CTextLineDraw& record, const CTextRun& run, const CTextLine& line, double x,
                const CTextParagraph& paragraph, bool isSelected, double opacity, const CColorRamp** baseColor);
    // The runs of `line` from `x`, from the first reaching the visible left
    // (or a rule) to the one at which the pen reaches the visible right.
    void prepareLine(CTextLineDraw& record, const CTextLine& line, const CTextParagraph& paragraph, double x,
                     double visibleLeft, double visibleRight, bool isSelected, double opacity,
                     const CColorRamp** baseColor);
    // The source text cut before the last separator.
    CString cutAtSeparator(const CString& text) const;
    // The palette colour of an image style for a layer's colour index,
    // looked up once per style and index while the colours stay resolved.
    const CColorRamp* styleColor(const CString& style, int32_t colorIndex);

    struct CStyleColors {
        const CColorRamp* ramps[CTextRunDraw::kMaxLayers] = {};
    };
    CStringMap<CStyleColors> m_styleColors;
    // The colour record's resolve time and palette the cache belongs to.
    double m_styleColorStamp = -1.0;
    const CDynamicPalette* m_styleColorPalette = nullptr;
};

}  // namespace qel
