// The text engine of a text view: paragraphs with inline tags ([B], [I],
// [C1], [C2], [SUP], [BR], [IMG=set#name:style]) laid out in bitmap fonts,
// wrapped and aligned into lines, indexed by vertical position, and edited
// with caret, selection, clipboard and undo. It never draws: the owner draws
// its line and run records and is told which rectangles to redraw. All
// positions are window pixels. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "UI/CViewArea.h"

namespace qel {

class CFont;
class CFontObject;
class CImage;

// What the wrapper needs of the view that owns it.
class CTextWrapperOwner {
public:
    // Window pixels per interface unit.
    virtual double getVisualScale() const = 0;
    // Brings the owner's highlight rectangles up to date with the wrapper.
    virtual void refreshHighlight() = 0;
    // Redraws a rectangle in the wrapper's coordinates.
    virtual void redrawRect(const CViewRect& rect) = 0;
    // Redraws the whole view.
    virtual void redrawAll() = 0;

protected:
    ~CTextWrapperOwner() = default;
};

// A glyph or an inline image of a line.
struct CTextRun {
    uint32_t colour;      // 0 text colour, 1 colour 1, 2 colour 2
    const CImage* image;  // glyph or inline image (not owned)
    int32_t styleIndex;   // into the paragraph's imageStyles, -1 none
    double advance;       // horizontal space taken
    bool isPlain;         // drawn in the text colours
    bool isGlyph;         // false: an inline image
    bool isRule;          // the horizontal-rule image
    bool isSpace;         // the character is a space
    uint32_t charIndex;   // of the character, or of an image tag's "["
    double shiftY;        // offset of the run's top from the line top
};

struct CTextLine {
    CArray<CTextRun> runs;
    double height = 0.0;         // set by wrap
    double naturalHeight = 0.0;  // before the line-height modifier
    CTextLine* next = nullptr;   // across paragraphs
    int32_t firstChar = 0;       // in the laid-out text
    int32_t paragraph = 0;
    CTextLine* prev = nullptr;
    double x = 0.0;              // left edge of the first run
    double top = 0.0;            // set by wrap
    double baselineShift = 0.0;  // added to every run's shiftY
    double width = 0.0;          // of the content
    double justifyExtra = 0.0;   // after every space run
};

struct CTextParagraph {
    CStringArray imageStyles;  // style names of the inline images
    double height = 0.0;       // sum of its line heights
    bool isNotAvailable = false;
    COwnedPtrArray<CTextLine> lines;
    double top = 0.0;
    double linesTop = 0.0;  // where its lines start, below the paragraph spacing
    CString displayText;    // laid out: raw text without the "[N/A]" prefix, cut to the limit
    CString rawText;
};

// A caret, a selection end or a position handed between operations.
struct CTextCaret {
    double y = -1.0;  // top of its line; -1 never placed, -1000 placed without a line
    int32_t index = 0;
    double x = 0.0;
    double rememberedX = 0.0;  // kept while moving up and down

    bool operator==(const CTextCaret& o) const;
    bool operator!=(const CTextCaret& o) const { return !(*this == o); }
};

struct CTextUndoRecord {
    CTextCaret caret;
    int32_t lineNumber = 0;  // lines before the caret's line, -1 none
    CStringArray texts;      // every paragraph's display text
};

class CTextWrapper {
public:
    explicit CTextWrapper(CTextWrapperOwner* owner);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // True when the "[" at `open` begins a tag that layout reads as mark-up
    // (a style switch, a line break or an image tag).
    static bool opensTag(const CString& text, int32_t open);

    // --- content
    int32_t addParagraph(const CString& text);
    // Before index (clamped to the list).
    void insertParagraph(int32_t index, const CString& text);
    // False when index is outside the list or the text equals the display text.
    bool setParagraphText(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    void clear();
    int32_t getParagraphCount() const { return paragraphs.count(); }
    // The paragraph, or the empty paragraph for an index outside the list.
    const CTextParagraph& getParagraph(int32_t index) const;

    // --- settings (each flags only a change)
    void setWidth(double value);
    void setAvailableHeight(double value);
    void setTextWrapped(bool value);
    void setTextAlignment(int32_t value);
    void setTopAligned(bool value);
    void setLineHeightModifier(double value);
    void setParagraphSpacing(double value);
    void invalidateLayout() { rewrapAll = true; }
    [[nodiscard]] CErrorTrace* setFontObject(const CFontObject* fontObject);
    void setAcceptChars(const CString& text);
    bool isCharAccepted(int32_t code) const;

    // --- layout and queries
    void wrap();
    double getTextSize(double* outWidth, double* outHeight);
    // The line at y, or null; separator lines only with includeSeparators.
    CTextLine* findLine(double y, bool includeSeparators);
    // The line of the greatest slot top at or above y, else the first line;
    // null without lines. No layout runs.
    CTextLine* lineFrom(double y);
    bool isNotAvailableAt(double y);
    void layoutParagraph(int32_t index);

    // --- display state
    void setCurrentItem(int32_t index);
    bool setSelectedParagraph(int32_t index);
    void redrawParagraph(int32_t index);
    void debugDump(CStringArray& out);

    // --- editing
    void showCaret(bool selectAll, bool pending);
    void removeCaret();
    void blinkCaret();
    void processKey(int32_t code, bool isCtrl, bool isShift, bool* notHandled);
    void selectAll(bool moveCaret);
    void copy();
    void paste();
    void deleteSelection(bool recordUndo);
    void collapseSelection(bool redraw);
    void onPointerMove(bool isButtonL, double x, double y);
    void onPointerPress(bool isDoubleClick, double x, double y);
    void onPointerRelease(double x, double y);
    CTextLine* refreshCaret();

    void placeCaretAtX(CTextLine* line, CTextCaret& record, bool redraw, bool setRemembered, double x);
    void placeCaretAtChar(int32_t paragraph, int32_t index, CTextCaret& record, bool redraw, bool setRemembered,
                          bool preferRunStart);
    void normalizePosition(int32_t& paragraph, int32_t& index) const;
    void orderPositions(int32_t& paragraph1, int32_t& index1, int32_t& paragraph2, int32_t& index2) const;
    int32_t wordDistance(const CTextCaret& record, int32_t direction);
    static CTextLine* stepLines(CTextLine* line, int32_t n);
    void extendSelection(const CTextCaret& record);
    void updateSelectionRects();
    void redrawSelection();
    void redrawCaret(const CTextCaret& record);
    void insertChar(int32_t code, bool advance);
    void insertText(const CString& text, bool advance);
    void deleteChars(const CTextCaret& record, int32_t n);
    void deleteRange(int32_t paragraph1, int32_t index1, int32_t paragraph2, int32_t index2, int32_t* outParagraph,
                     int32_t* outIndex);
    void splitParagraph();
    void pushUndo();
    void restoreUndo(const CTextUndoRecord& record);
    void undo();
    void redo();
    bool isSelectionEmpty() const { return selectionAnchor == selectionEnd; }
    // The paragraph rectangle: x -4, the paragraph's top, width + 8, height + 1.
    CViewRect paragraphRect(int32_t index);

    // Most characters a paste takes from the clipboard.
    static constexpr int32_t kMaxPasteLength = 65536;

    // --- layout state
    double leftInset = 0.0;
    double rightInset = 0.0;
    double topInset = 0.0;
    double bottomInset = 0.0;
    CIntMap<CTextLine*, double> lineIndex;  // slot top -> line
    int32_t maxParagraphLength = 0;         // 0 or less: no limit
    CTextWrapperOwner* owner = nullptr;     // not owned
    int32_t currentItem = -1;
    CString activeParagraphPrefix;
    double availableHeight = 0.0;
    CTextParagraph emptyParagraph;
    const CFont* fonts[5] = {};  // bold, bold-italic, italic, regular, superscript (not owned)
    bool positionsDirty = false;
    bool allowNoParagraphs = false;
    bool isPassword = false;
    bool isTextWrapped = false;
    double lineHeightModifier = 0.0;  // pixels at visual scale 1
    double ascent = 0.0;
    double descent = 0.0;
    double fontHeight = 0.0;
    double metricsScale = 0.0;  // the visual scale of the three above
    bool rewrapAll = false;
    double paragraphSpacing = 0.0;  // pixels at visual scale 1
    COwnedPtrArray<CTextParagraph> paragraphs;
    int32_t textAlignment = 0;  // 0 centred, 1 left, 2 right, 3 justified
    bool isTopAligned = true;
    double textHeight = 0.0;
    double textWidth = 0.0;
    CArray<int32_t> dirtyParagraphs;
    double width = 0.0;

    // --- editing state
    CTextCaret caret;
    bool caretShown = false;
    bool skipNextBlink = false;
    COwnedPtrArray<CTextUndoRecord> undoHistory;
    int32_t undoPosition = -1;
    int32_t hoveredParagraph = -1;
    bool escapePressed = false;
    CIntMap<bool, int32_t> acceptChars;  // empty: all
    bool selectAllPending = false;
    bool isParagraphHoverable = false;
    bool isParagraphSelectable = false;
    bool isReadOnly = false;
    CViewRect selectionRects[3];
    int32_t selectedParagraph = -1;
    CTextCaret selectionAnchor;
    CTextCaret selectionEnd;

private:
    void assignText(int32_t index, const CString& text);
    void renumberLines(int32_t from);
    void markDirty(int32_t index);
    void rebuildPositions();
    double visualScale() const;
    CTextParagraph& paragraphAt(int32_t index);
    CTextLine* caretLine(const CTextCaret& record);
    void requestRedraw(const CViewRect& rect);
    // The character index just after a run: an image tag counts as one.
    int32_t runEnd(int32_t paragraph, const CTextRun& run) const;
    void moveTo(bool isShift);

    // The text changed since the last undo record was taken or restored.
    bool m_isEditedSinceUndo = false;
};

}  // namespace qel
