// A single line of text in one bitmap font, with inline images given by
// "[IMG=set#name]" and "[IMG=set#name:colour]" tags and superscript text
// between "[SUP]" and "[/SUP]" (as the text wrapper reads them), aligned in a
// box and drawn with an optional outline. Views embed it as a value member: they
// measure it when text, font or scale change, lay it out once per frame and
// blit its runs into the render sector. The text is parsed when measured; the
// layout passes only place the parsed items. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace qel {

class CFont;
class CImage;
class CImageLayer;
class CImageSet;
class CRenderSector;
class CView;
class CWindowSharedData;
struct CColorRamp;
struct CLayerBlit;

// One prepared glyph or image of the last layout, at whole window pixels.
struct CCaptionRun {
    int32_t x = 0;
    int32_t y = 0;
    CLayerBlit* image = nullptr;  // from the window shared data's pool
};

// The parts of an inline image tag "[IMG=set#name:style]".
struct CImageTag {
    CString setPath;
    CString imageName;
    CString style;                  // empty: none
    bool hasName = false;           // the reference holds a "#"
    const CImage* image = nullptr;  // the named image, else the set's first; null: no such set
};

class CCaptionText {
public:
    CCaptionText() = default;
    // Gives the runs' entries back to the pool they came from.
    ~CCaptionText();
    CCaptionText(const CCaptionText&) = delete;
    CCaptionText& operator=(const CCaptionText&) = delete;

    // Parses the text again (logging its bad tags once) and writes its extent
    // at `scale` into width and height (and the out-parameters, which may be
    // null); 0 x 0 without a font or text. With fineLast the advance of a last
    // glyph counts to 1/1000 pixel, else it is rounded to a whole one; every
    // other glyph's is floored.
    void measure(double* outWidth, double* outHeight, bool fineLast);
    // Rebuilds the runs from the last measurement: the outline passes first
    // (4 straight, then nearest(scale) diagonal), the text itself last. The
    // text is parsed only when text, font or scale differ from the last parse.
    // False without a font. Without an owner or its shared data nothing is
    // prepared.
    bool layout();
    // Blits every run into the sector's target (its blitter when none is set),
    // clipped to the sector's clip.
    void draw(CRenderSector* sector) const;
    // Reads the item at *pos of the text and leaves *pos on its last
    // character. *layer is what to draw (null: nothing), *colorName the tint
    // of an image ("Text" unless given; empty for a glyph). A malformed tag is
    // logged ("Errors in caption: <text>") and skipped. True for an image tag.
    bool parseItem(const CImageSet& fontSet, int32_t* pos, CImageLayer** layer, CString* colorName) const;
    // Reads the tag between the "[" at open and the "]" at close of text:
    // after "IMG=", the parts split at ":" (empty ones dropped) are the
    // reference and the style; the reference split at "#" the same way gives
    // set path and image name. False when the tag does not begin with "IMG=".
    static bool parseImageTag(const CString& text, int32_t open, int32_t close, CImageTag* tag);
    // Gives the runs' entries back and empties the runs (storage kept).
    void releaseRuns();
    // The text as the last layout shows it: the whole text, or with
    // isEllipsis the part before the cut followed by "...".
    CString shownText() const;

    uint32_t colorIndex = 0;                 // text colour: base colour of the owner's record
    int32_t shadowColorIndex = -1;           // outline colour; negative: no outline
    const CFont* font = nullptr;             // not owned; null shows nothing
    const CFont* superscriptFont = nullptr;  // not owned; null: superscript text in font
    double rightGap = 0.0;                   // interface units, right alignment only
    CString text;
    uint32_t alignH = 0;  // 0 centre, 1 right, else left
    uint32_t alignV = 0;  // 0 centre, 1 bottom, else top
    double width = 0.0;   // of the last measure
    double height = 0.0;
    double x = 0.0;  // the box, window pixels
    double y = 0.0;
    double boxWidth = 0.0;
    double boxHeight = 0.0;
    double rightInset = 0.0;  // pixels
    double scale = 1.0;       // the window's total scale
    // A text wider than its box ends at the last word that fits, followed by
    // three "." glyphs (inside a word only when no whole word fits).
    bool isEllipsis = false;
    CArray<CCaptionRun> runs;
    CView* owner = nullptr;  // not owned: colours, shared data, disabled state

private:
    // One drawable item of the parsed text, sized at the parsed scale.
    struct CItem {
        CImageLayer* layer;
        double advance;     // pen step of a layout pass, pixels
        double extentY;     // an image's height with its offset, pixels
        int32_t colorName;  // an image's tint in m_colorNames; -1: the text colour
        bool isImage;
        bool atEnd;    // a glyph at the text's last position
        bool isSpace;  // a space glyph
        bool isSuperscript;
        int32_t end;  // the text position after the item
    };

    // Reads text into m_items for font and scale.
    void parse();
    bool isParsed() const;
    // With isEllipsis, how many items fit the box before the dots.
    void fitToBox();
    void runPass(const CColorRamp* outline, bool isOutline, double dx, double dy);
    void appendRun(CImageLayer& layer, const CColorRamp* color, int32_t runX, int32_t runY);

    CWindowSharedData* m_entryPool = nullptr;  // where the runs' entries came from
    CArray<CItem> m_items;                     // of the last parse
    CStringArray m_colorNames;                 // the items' tints, each once
    CString m_parsedText;                      // what m_items were read from
    const CFont* m_parsedFont = nullptr;
    const CFont* m_parsedSuperscriptFont = nullptr;
    double m_parsedScale = 0.0;
    uint64_t m_parsedResets = 0;  // CImageSet::resetCount() then: a reset set may have freed the layers
    bool m_isParsed = false;
    // Of the last layout: the items drawn, then m_dotCount dots.
    int32_t m_shownCount = 0;
    int32_t m_dotCount = 0;
    double m_shownWidth = 0.0;  // pixels, the dots included
    CImageLayer* m_dotLayer = nullptr;
    double m_dotAdvance = 0.0;
};

}  // namespace qel
