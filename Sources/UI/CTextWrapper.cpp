// Paragraphs, inline tags, line layout, vertical positions and the line index.
#include "UI/CTextWrapper.h"

#include <algorithm>
#include <cmath>

#include "Core/CRounding.h"
#include "Other/CFont.h"
#include "UI/CCaptionText.h"
#include "UI/CItemTexts.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qel {

namespace {

// Glyph shown for a character the font has no picture of.
constexpr int32_t kTextWrapperFallbackGlyph = 164;

// Gives null for an index out of range, an empty slot or an image without layers, so
// layoutParagraph can read layers[0] of what it gets through glyphOf without a check.
const CImage* usableImage(const CImageSet& set, int32_t index) {
    if (index < 0 || index >= set.images.count()) return nullptr;
    const CImage* image = set.images[index];
    return image && image->layers.count() > 0 ? image : nullptr;
}

// The glyph of a character in a font; codes below 32 have none.
const CImage* glyphOf(const CFont* font, uint32_t code) {
    if (!font || code < 32) return nullptr;
    // The range test comes before the cast, so a large code cannot turn into a negative index. A
    // slot without a usable picture also falls through to the fallback glyph.
    if (code < static_cast<uint32_t>(font->images.count()))
        if (const CImage* glyph = usableImage(*font, static_cast<int32_t>(code))) return glyph;
    return font->images.count() > kTextWrapperFallbackGlyph ? usableImage(*font, kTextWrapperFallbackGlyph) : nullptr;
}

// Style switches of the inline tags.
struct CTagStyle {
    bool bold = false;
    bool italic = false;
    bool colour1 = false;
    bool colour2 = false;
    bool superscript = false;

    // Superscript wins over bold and italic: with all three set, the superscript font is used.
    int32_t fontSlot() const {
        if (superscript) return CFontObject::kSuperscript;
        if (bold) return italic ? CFontObject::kBoldItalic : CFontObject::kBold;
        return italic ? CFontObject::kItalic : CFontObject::kRegular;
    }
};

enum class CTagKind { none, style, lineBreak, image };

// Applies a style tag or recognises a line break; the image tags are read
// by the caller.
CTagKind applyTag(const CString& tag, CTagStyle& style) {
    // A new switch needs a flag in CTagStyle and a row here; its closing form with a slash then
    // works too.
    static const struct {
        const char* name;
        bool CTagStyle::*flag;
    } kSwitches[] = {
        {"B", &CTagStyle::bold},     {"I", &CTagStyle::italic},        {"C1", &CTagStyle::colour1},
        {"C2", &CTagStyle::colour2}, {"SUP", &CTagStyle::superscript},
    };
    for (const auto& s : kSwitches) {
        if (tag.equals(s.name)) {
            style.*s.flag = true;
            return CTagKind::style;
        }
        // Flags are set and cleared, not counted, so in [B][B]x[/B]y the y is no longer bold.
        if (tag.length() > 1 && tag.at(0) == '/' && tag.substring(1).equals(s.name)) {
            style.*s.flag = false;
            return CTagKind::style;
        }
    }
    // The line break is no switch and has no closing form, so [/BR] gives none.
    if (tag.equals("BR")) return CTagKind::lineBreak;
    return CTagKind::none;
}

// The horizontal-rule image.
const CImage* ruleImage() { return CImageSetObject::findImage(CString("is.button"), CString("HR"), false); }

// Values of the debug dump: two decimals.
CString fixed2(double v) { return CString::fromFixed(static_cast<int64_t>(roundHalfAway(v * 100.0)), 2); }

}  // namespace

// Positions are computed doubles and compare with a tolerance; the index must match exactly.
bool CTextCaret::operator==(const CTextCaret& o) const {
    return nearlyEqual(y, o.y) && nearlyEqual(x, o.x) && index == o.index;
}

CTextWrapper::CTextWrapper(CTextWrapperOwner* textOwner) : owner(textOwner) {}

CTextWrapper::~CTextWrapper() = default;

double CTextWrapper::visualScale() const { return owner ? owner->getVisualScale() : 1.0; }

// An index out of range, such as -1 for no selection, gives the shared emptyParagraph, so callers
// need no check. They must not write to it, as later lookups would see the change.
CTextParagraph& CTextWrapper::paragraphAt(int32_t index) {
    return index >= 0 && index < paragraphs.count() ? *paragraphs[index] : emptyParagraph;
}

const CTextParagraph& CTextWrapper::getParagraph(int32_t index) const {
    return index >= 0 && index < paragraphs.count() ? *paragraphs[index] : emptyParagraph;
}

void CTextWrapper::requestRedraw(const CViewRect& rect) {
    if (!owner) return;
    owner->refreshHighlight();
    owner->redrawRect(rect);
}

// --- content

// Each paragraph is listed once, so it is laid out once per wrap.
void CTextWrapper::markDirty(int32_t index) {
    for (int32_t dirty : dirtyParagraphs)
        if (dirty == index) return;
    dirtyParagraphs.add(index);
}

// Sets both texts of a paragraph and lists it for layout. rawText keeps the whole text, prefix
// included; displayText is what is laid out.
void CTextWrapper::assignText(int32_t index, const CString& text) {
    CTextParagraph& p = *paragraphs[index];
    p.isNotAvailable = false;
    p.displayText = text;
    p.rawText = text;
    const CString& prefix = notAvailablePrefix();
    if (text.length() >= prefix.length() && text.substring(0, prefix.length()) == prefix) {
        p.isNotAvailable = true;
        p.displayText = text.substring(prefix.length());
    }
    // Cut after the prefix is taken off, so the limit counts shown characters only: with a limit
    // of 10, a text of 12 after the prefix keeps 10.
    if (maxParagraphLength > 0 && p.displayText.length() > maxParagraphLength)
        p.displayText = p.displayText.substring(0, maxParagraphLength);
    markDirty(index);
}

int32_t CTextWrapper::addParagraph(const CString& text) {
    const int32_t index = paragraphs.add(poolNew<CTextParagraph>());
    assignText(index, text);
    return index;
}

// Lines store the index of their paragraph, which findLine's callers rely on, so every shift in
// the list must be followed by this.
void CTextWrapper::renumberLines(int32_t from) {
    for (int32_t i = from; i < paragraphs.count(); ++i)
        for (CTextLine* line : paragraphs[i]->lines) line->paragraph = i;
}

void CTextWrapper::insertParagraph(int32_t index, const CString& text) {
    index = std::max(0, std::min(index, paragraphs.count()));
    paragraphs.insertAt(index, poolNew<CTextParagraph>());
    // Paragraphs waiting for layout keep their place in the list.
    for (int32_t& dirty : dirtyParagraphs)
        if (dirty >= index) ++dirty;
    // Must follow the shift above, because it lists the new index itself: with 2 and 5 waiting, an
    // insert at 3 leaves 2, 6 and 3. Done earlier, the new entry would be moved to 4.
    assignText(index, text);
    renumberLines(index + 1);
    positionsDirty = true;
}

bool CTextWrapper::setParagraphText(int32_t index, const CString& text) {
    if (index < 0 || index >= paragraphs.count()) return false;
    if (paragraphs[index]->displayText == text) return false;
    assignText(index, text);
    return true;
}

// Drops the paragraph and closes the gap in the waiting list and the line numbers. The line index
// still refers to the old lines until the next wrap, which positionsDirty brings about.
void CTextWrapper::removeParagraph(int32_t index) {
    if (index < 0 || index >= paragraphs.count()) return;
    paragraphs.removeAt(index);
    // Compacts in place; the write position never passes the read position. With 1, 4 and 6
    // waiting, removing 4 leaves 1 and 5.
    int32_t kept = 0;
    for (int32_t dirty : dirtyParagraphs)
        if (dirty != index) dirtyParagraphs[kept++] = dirty > index ? dirty - 1 : dirty;
    dirtyParagraphs.resize(kept);
    renumberLines(index);
    positionsDirty = true;
}

void CTextWrapper::clear() {
    // The index points at lines of the paragraphs, so it is emptied together with them.
    lineIndex.clear();
    paragraphs.clear();
    dirtyParagraphs.resize(0);
    positionsDirty = true;
    rewrapAll = true;
}

// --- settings

void CTextWrapper::setWidth(double value) {
    if (nearlyEqual(width, value)) return;
    width = value;
    rewrapAll = true;
}

void CTextWrapper::setAvailableHeight(double value) {
    if (nearlyEqual(availableHeight, value)) return;
    availableHeight = value;
    // The available height only matters for centring; text aligned to the top keeps its layout.
    if (!isTopAligned) rewrapAll = true;
}

void CTextWrapper::setTextWrapped(bool value) {
    if (isTextWrapped == value) return;
    isTextWrapped = value;
    rewrapAll = true;
}

void CTextWrapper::setTextAlignment(int32_t value) {
    if (textAlignment == value) return;
    textAlignment = value;
    rewrapAll = true;
}

void CTextWrapper::setTopAligned(bool value) {
    if (isTopAligned == value) return;
    isTopAligned = value;
    rewrapAll = true;
}

void CTextWrapper::setLineHeightModifier(double value) {
    if (nearlyEqual(lineHeightModifier, value)) return;
    lineHeightModifier = value;
    rewrapAll = true;
}

void CTextWrapper::setParagraphSpacing(double value) {
    if (nearlyEqual(paragraphSpacing, value)) return;
    paragraphSpacing = value;
    // Spacing is used only in rebuildPositions, so the lines themselves can stay.
    positionsDirty = true;
}

CErrorTrace* CTextWrapper::setFontObject(const CFontObject* fontObject) {
    if (!fontObject) return QEL_ERROR("@qelstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    for (int32_t slot = 0; slot < CFontObject::kStyleCount; ++slot) {
        const CFont* font = fontObject->getFont(slot);
        // A style without its own font uses the regular one. Only a changed pointer asks for a new
        // wrap, so setting the same fonts again costs nothing.
        if (!font) font = fontObject->getFont(CFontObject::kRegular);
        if (fonts[slot] == font) continue;
        fonts[slot] = font;
        rewrapAll = true;
    }
    return nullptr;
}

void CTextWrapper::setAcceptChars(const CString& text) {
    acceptChars.clear();
    for (int32_t i = 0; i < text.length(); ++i) {
        const uint32_t code = text.at(i);
        // Codes outside 1 to 0xDFFF are dropped. If nothing remains, the set is empty, which
        // isCharAccepted reads as no restriction.
        if (code >= 1 && code <= 0xDFFF) acceptChars.findOrInsert(static_cast<int32_t>(code))->value = true;
    }
}

bool CTextWrapper::isCharAccepted(int32_t code) const {
    if (code < 1 || code > 0xDFFF) return false;
    return acceptChars.isEmpty() || acceptChars.find(code) != nullptr;
}

// --- layout

void CTextWrapper::layoutParagraph(int32_t index) {
    if (index < 0 || index >= paragraphs.count()) return;
    CTextParagraph& paragraph = *paragraphs[index];
    // Runs point into imageStyles by index, so the styles and the lines are cleared together.
    paragraph.imageStyles.clear();
    paragraph.lines.clear();
    positionsDirty = true;

    const double scale = visualScale();
    const double available = width - leftInset - rightInset;
    // Too narrow to wrap anything: the paragraph keeps no lines and adds no line height until the
    // width changes.
    if (isTextWrapped && available < 1.0) return;

    CString text = paragraph.displayText;
    // Each character becomes a star, so tags in a password are not read and no space is left to
    // wrap at.
    if (isPassword) {
        CString stars;
        for (int32_t i = 0; i < text.length(); ++i) stars.appendChar('*');
        text = stars;
    }
    // Added after the stars, so the prefix stays readable. It also counts in the character
    // positions of the runs.
    if (index == currentItem) text = activeParagraphPrefix.concat(text);

    // Modes other than 0 (centred) and 2 (right), justified text (3) included, start at the left
    // inset. At width 200 and scale 1 with no right inset, a line of 50 starts at 75 when centred
    // and at 148 on the right.
    auto alignedX = [&](double lineWidth) {
        switch (textAlignment) {
            case 0:
                return (width - lineWidth) / 2.0;
            case 2:
                return width - lineWidth - 2.0 * scale - rightInset;
            default:
                return leftInset;
        }
    };

    // An empty paragraph still gets one line without runs, so it keeps the height of a text line.
    if (text.isEmpty()) {
        CTextLine* line = poolNew<CTextLine>();
        line->naturalHeight = ascent + descent;
        line->paragraph = index;
        line->x = alignedX(0.0);
        paragraph.lines.add(line);
        return;
    }

    // Half the modifier goes above the text and half below, each rounded to whole pixels: 5 at
    // scale 1 gives 3 and 3. rebuildPositions computes the same margin, and the two must agree or
    // glyphs leave the middle of their lines.
    const double margin = roundHalfAway(lineHeightModifier * 0.5 * scale);
    const double textLineHeight = ascent + descent;
    const CImage* rule = nullptr;
    bool isRuleLooked = false;

    CArray<CTextRun> runs;
    double x = 0.0;
    // A separator starts at height 0, so its image alone sets the height.
    double lineHeight = text == separatorItem() ? 0.0 : textLineHeight;
    double baselineShift = 0.0;
    bool isRuleLine = false;
    int32_t spaces = 0;
    int32_t lineStart = 0;
    CTagStyle style;
    // The last space: where a wrapped line may end.
    int32_t breakPos = -1;
    double breakHeight = 0.0, breakShift = 0.0, breakX = 0.0;
    CTagStyle breakStyle;  // the styles at the break: the rest is read again
    bool prevMadeRun = false;

    // Closes the current line and resets the state for the next. The tag style is left alone, so
    // bold text stays bold across lines.
    auto endLine = [&](double lineWidth, bool isBroken, int32_t nextStart) {
        CTextLine* line = poolNew<CTextLine>();
        line->runs.swap(runs);
        line->naturalHeight = lineHeight;
        line->firstChar = lineStart;
        line->paragraph = index;
        line->baselineShift = baselineShift;
        line->width = lineWidth;
        if (!isRuleLine) {
            line->x = alignedX(lineWidth);
            // Only lines broken by wrapping are stretched, not the last one: with 200 available, a
            // width of 188 and 3 spaces, each space gains 4.
            if (textAlignment == 3 && isBroken && spaces >= 1) line->justifyExtra = (available - lineWidth) / spaces;
        }
        paragraph.lines.add(line);
        runs.resize(0);
        lineHeight = textLineHeight;
        baselineShift = 0.0;
        isRuleLine = false;
        spaces = 0;
        x = 0.0;
        lineStart = nextStart;
        breakPos = -1;
        prevMadeRun = false;
    };

    const int32_t n = text.length();
    int32_t i = 0;
    // Runs one step past the end, where a line feed is assumed, so the last line is closed like
    // the others. A text ending in a line break therefore gets an empty last line.
    while (i <= n) {
        const uint32_t code = i < n ? text.at(i) : 10;
        int32_t next = i + 1;
        bool isLineBreak = code == 10;
        const bool isSpace = code == 32;
        // Remembers the line as it stands before this space. Anything read later, such as a tall
        // image, may have to be undone if the line ends here.
        if (isSpace) {
            ++spaces;
            breakPos = i;
            breakHeight = lineHeight;
            breakShift = baselineShift;
            breakX = prevMadeRun ? x + 1.0 : x;
            breakStyle = style;
        }

        const CImage* image = nullptr;
        bool isGlyph = false;
        int32_t styleIndex = -1;
        bool isTag = false;
        // A bracket that opens no known tag, or an image tag without an image, stays ordinary text
        // and is read on character by character.
        if (code == '[') {
            const int32_t close = text.findChar(']', i + 1);
            if (close > i) {
                const CString tag = text.substring(i + 1, close - i - 1);
                const CTagKind kind = applyTag(tag, style);
                CImageTag imageTag;
                if (kind == CTagKind::lineBreak) {
                    isTag = true;
                    isLineBreak = true;
                } else if (kind == CTagKind::style) {
                    isTag = true;
                } else if (CCaptionText::parseImageTag(text, i, close, &imageTag) && imageTag.image) {
                    isTag = true;
                    image = imageTag.image;
                    if (!imageTag.style.isEmpty()) {
                        // An image read again after a break adds its style again, so runs must go
                        // by styleIndex and not by their order.
                        paragraph.imageStyles.add(imageTag.style);
                        styleIndex = paragraph.imageStyles.count() - 1;
                    }
                }
                if (isTag) next = close + 1;
            }
        }
        if (!isTag && !isLineBreak) {
            // Without a glyph the character makes no run and takes no width.
            image = glyphOf(fonts[style.fontSlot()], code);
            isGlyph = image != nullptr;
        }

        double advance = 0.0, imageHeight = 0.0, superShift = 0.0;
        bool isRule = false;
        if (image) {
            const CImageLayer& layer = *image->layers[0];
            const double s = scale * layer.invScale;
            if (isGlyph) {
                // The last glyph before a line feed or the end is rounded and others are cut down
                // to whole pixels: an advance of 7.6 counts 7 inside the line and 8 at its end.
                const bool beforeLineFeed = i + 1 >= n || text.at(i + 1) == 10;
                advance = beforeLineFeed ? roundHalfAway(layer.advance * s) : std::floor(layer.advance * s);
                if (style.superscript) superShift = -0.5 * fontHeight;
            } else {
                // The rule image is looked up once per layout, and only if an image tag occurs.
                if (!isRuleLooked) {
                    rule = ruleImage();
                    isRuleLooked = true;
                }
                isRule = image == rule;
                // A rule adds no width, so it neither widens the line nor forces a wrap by itself.
                advance = isRule ? 0.0 : std::trunc((layer.offsetX + layer.width) * s);
                imageHeight = (layer.offsetY + layer.height) * s;
                // A taller image raises the line and moves the baseline to keep the text centred
                // on it: with fontHeight 10, ascent 12 and an image of 24, the shift is 5 + 12 -
                // 12 = 5.
                if (imageHeight > lineHeight) {
                    lineHeight = imageHeight;
                    baselineShift = fontHeight / 2.0 + imageHeight / 2.0 - ascent;
                }
                if (isRule) {
                    baselineShift = 0.0;
                    isRuleLine = true;
                }
            }
        }

        // With advances of 10 and 35 available, "ab cd" overflows at the c (30 + 10). The line
        // keeps a and b with width 21, and reading resumes at the c.
        if (isTextWrapped && (image || isSpace) && x + advance > available) {
            int32_t keep = -1;
            if (isSpace) {
                keep = runs.count();
            } else {
                // Looks for the last space among the runs. A space that is the very first run does
                // not count, as breaking there would leave an empty line. A word with no space
                // before it runs past the edge.
                for (int32_t k = runs.count() - 1; k >= 1 && keep < 0; --k)
                    if (runs[k].isSpace) keep = k;
            }
            if (keep >= 0 && breakPos >= 0) {
                // The space itself is dropped and no longer counted, so justifying shares the rest
                // among the spaces that stay.
                runs.resize(keep);
                lineHeight = breakHeight;
                baselineShift = breakShift;
                --spaces;
                style = breakStyle;
                const int32_t resume = breakPos + 1;
                endLine(breakX, true, resume);
                i = resume;
                continue;
            }
        }

        if (isLineBreak) {
            endLine(x, false, next);
            if (i >= n) break;
            i = next;
            continue;
        }
        prevMadeRun = image != nullptr;
        if (image) {
            CTextRun run{};
            // The second colour wins when both are set.
            run.colour = style.colour2 ? 2u : style.colour1 ? 1u : 0u;
            run.image = image;
            run.styleIndex = styleIndex;
            run.advance = advance;
            run.isPlain = isGlyph || styleIndex < 0;
            run.isGlyph = isGlyph;
            run.isRule = isRule;
            run.isSpace = isSpace;
            // Counts in the text as laid out, with stars and prefix; for an image it is the place
            // of its opening bracket.
            run.charIndex = static_cast<uint32_t>(i);
            // Glyphs are placed by the baseline, a rule at the top margin, and other images
            // centred on the text. With margin 3, ascent 12.3 and descent 3.4 a glyph gets 3 + 16
            // - 4 = 15.
            if (isGlyph)
                run.shiftY = margin + superShift + std::ceil(ascent + descent) - std::ceil(descent);
            else if (isRule)
                run.shiftY = margin;
            else
                run.shiftY = margin + (ascent + descent) / 2.0 - imageHeight / 2.0;
            runs.add(run);
            x += advance;
        }
        i = next;
    }
}

// Brings lines and positions up to date and does little when nothing has changed, so the functions
// that read positions call it first.
void CTextWrapper::wrap() {
    // An empty list gets one empty paragraph, so there is a line to measure, unless the list may
    // be empty.
    if (paragraphs.count() == 0 && !allowNoParagraphs) addParagraph(CString());
    const CFont* regular = fonts[CFontObject::kRegular];
    const double scale = visualScale();
    // Metrics of another scale would size the lines unlike their glyphs.
    if (scale != metricsScale) rewrapAll = true;
    // Without a regular font there are no metrics, so rewrapAll stays set and the full layout
    // follows once a font arrives.
    if (rewrapAll && regular) {
        rewrapAll = false;
        metricsScale = scale;
        // debugDump repeats these three formulas; change them together.
        ascent = regular->ascent * scale * 0.9998;
        descent = regular->descent * scale;
        fontHeight = regular->centreHeight * scale;
        // The text height of an empty list follows the metrics too.
        positionsDirty = true;
        for (int32_t i = 0; i < paragraphs.count(); ++i) layoutParagraph(i);
    } else {
        // Layout may not add to the list it walks.
        for (int32_t k = 0; k < dirtyParagraphs.count(); ++k) layoutParagraph(dirtyParagraphs[k]);
    }
    dirtyParagraphs.resize(0);
    if (positionsDirty) rebuildPositions();
}

// Stacks the lines from top to bottom, links them across paragraphs and rebuilds the index by
// height. The offset for centring needs the total height, so it is added in a second pass.
void CTextWrapper::rebuildPositions() {
    positionsDirty = false;
    lineIndex.clear();
    textWidth = 0.0;
    const double scale = visualScale();
    const double margin = roundHalfAway(lineHeightModifier * 0.5 * scale);
    struct CSlot {
        double top;
        CTextLine* line;
    };
    CArray<CSlot> slots;
    double y = 0.0;
    CTextLine* prev = nullptr;
    for (int32_t i = 0; i < paragraphs.count(); ++i) {
        CTextParagraph& paragraph = *paragraphs[i];
        // top lies above the spacing and linesTop below it: after a paragraph ending at 22, a
        // spacing of 4 gives 22 and 26. The height counts the lines alone.
        paragraph.top = y;
        paragraph.height = 0.0;
        if (i > 0) y += paragraphSpacing * scale;
        paragraph.linesTop = y;
        for (CTextLine* line : paragraph.lines) {
            line->prev = prev;
            line->next = nullptr;
            if (prev) prev->next = line;
            prev = line;
            const double natural = line->naturalHeight + 2.0 * margin;
            // Each line takes whole pixels and its content is centred in them: 15.7 with margins
            // of 3 needs 21.7, so it gets 22 and starts 0.15 lower.
            const double h = std::ceil(natural);
            line->top = y + (h - natural) / 2.0;
            line->height = h;
            slots.add({y, line});
            y += h;
            paragraph.height += h;
            textWidth = std::max(textWidth, line->width);
        }
    }
    // Text without any line still reports the height of one.
    textHeight = slots.count() > 0 ? y : ascent + descent;
    const double offset = !isTopAligned && paragraphs.count() > 0 ? (availableHeight - textHeight) / 2.0 : 0.0;
    if (offset != 0.0) {
        for (CTextParagraph* paragraph : paragraphs) {
            paragraph->top += offset;
            paragraph->linesTop += offset;
            for (CTextLine* line : paragraph->lines) line->top += offset;
        }
    }
    // Keys are the slot tops, not the slightly lower line tops. Slots with the same top share one
    // entry, and the later line wins.
    for (const CSlot& slot : slots) lineIndex.findOrInsert(slot.top + offset)->value = slot.line;
}

double CTextWrapper::getTextSize(double* outWidth, double* outHeight) {
    wrap();
    if (outWidth) *outWidth = textWidth;
    if (outHeight) *outHeight = textHeight;
    return textWidth;
}

// Finds the line at a height, or null. Between two paragraphs the nearest line above is found, but
// its bottom lies before y, so the result is null.
CTextLine* CTextWrapper::findLine(double y, bool includeSeparators) {
    wrap();
    // A single line catches everything above its bottom edge, negative heights included, and is
    // returned even if it is a separator.
    if (lineIndex.count() == 1) {
        CTextLine* line = lineIndex.first()->value;
        return y < line->top + line->height ? line : nullptr;
    }
    if (y < 0.0) return nullptr;
    CTextLine* line = lineFrom(y);
    if (!line) return nullptr;
    if (!(line->top <= y && y < line->top + line->height)) return nullptr;
    if (!includeSeparators && paragraphAt(line->paragraph).displayText == separatorItem()) return nullptr;
    return line;
}

// Walks down the tree, keeping the last key not above y. A y above all keys gives the first line,
// and an empty index gives null. It does not wrap, so the index must be current.
CTextLine* CTextWrapper::lineFrom(double y) {
    // The greatest slot top at or above y.
    auto* node = lineIndex.root();
    decltype(node) found = nullptr;
    while (node) {
        if (node->key <= y) {
            found = node;
            node = static_cast<decltype(node)>(node->right);
        } else {
            node = static_cast<decltype(node)>(node->left);
        }
    }
    if (!found) found = lineIndex.first();
    return found ? found->value : nullptr;
}

// Where findLine gives no line the answer is also true, so a click beside the text is treated like
// one on an unavailable paragraph.
bool CTextWrapper::isNotAvailableAt(double y) {
    const CTextLine* line = findLine(y, false);
    return !line || paragraphAt(line->paragraph).isNotAvailable;
}

// --- display state

CViewRect CTextWrapper::paragraphRect(int32_t index) {
    // Positions may be out of date, so wrap comes before the paragraph is read.
    wrap();
    const CTextParagraph& p = paragraphAt(index);
    return CViewRect{-4.0, p.top, width + 8.0, p.height + 1.0};
}

void CTextWrapper::redrawParagraph(int32_t index) { requestRedraw(paragraphRect(index)); }

void CTextWrapper::setCurrentItem(int32_t index) {
    if (index == currentItem) return;
    auto listOnce = [this](int32_t i) {
        for (int32_t dirty : dirtyParagraphs)
            if (dirty == i) return;
        markDirty(i);
    };
    // layoutParagraph adds the prefix to the current item only, so the old one must lose it and
    // the new one get it. An index of -1 may be listed too; the layout skips it.
    listOnce(currentItem);
    currentItem = index;
    listOnce(index);
    if (owner) owner->redrawAll();
}

// Returns true only if the selection changed. With 2 selected, asking for an unavailable 5 keeps 2
// and returns false; if 2 has become unavailable as well, the selection is cleared to -1.
bool CTextWrapper::setSelectedParagraph(int32_t index) {
    if (paragraphAt(index).isNotAvailable)
        index = paragraphAt(selectedParagraph).isNotAvailable ? -1 : selectedParagraph;
    if (!isParagraphSelectable || index == selectedParagraph) return false;
    // Both paragraphs are redrawn: the old one to lose its mark, the new one to show it.
    redrawParagraph(selectedParagraph);
    selectedParagraph = index;
    redrawParagraph(index);
    return true;
}

void CTextWrapper::debugDump(CStringArray& out) {
    const CFont* regular = fonts[CFontObject::kRegular];
    if (!regular) return;
    const double scale = visualScale();
    auto line = [&out](const char* head, const CString& value) { out.add(CString(head).concat(value)); };
    // Worked out from the font, because the stored metrics may be out of date until the wrap
    // below.
    line("FontAscent ", fixed2(regular->ascent * scale * 0.9998));
    line("FontDescent ", fixed2(regular->descent * scale));
    line("FontHeight ", fixed2(regular->centreHeight * scale));
    // Shows the height really added, both halves after rounding: a modifier of 5 at scale 1 is
    // listed as 6.00, with the original 5.00 beside it.
    CString modifier = fixed2(2.0 * roundHalfAway(lineHeightModifier * 0.5 * scale));
    modifier.appendC(" (original ");
    modifier.append(fixed2(lineHeightModifier));
    modifier.appendC(", winscale ");
    modifier.append(fixed2(scale));
    modifier.appendC(")");
    line("LineHeightModifier ", modifier);
    wrap();
    CString size = fixed2(textWidth);
    size.appendC(" x ");
    size.append(fixed2(textHeight));
    line("TextSize ", size);
    line("AvailableHeight ", fixed2(availableHeight));
    line("AlignOffsetY ", fixed2(isTopAligned ? 0.0 : (availableHeight - textHeight) / 2.0));
    for (int32_t i = 0; i < paragraphs.count(); ++i) {
        const CString p = CString("Paragraph[").concat(CString::fromInt(i)).concat("]");
        out.add(p.concat(".StartY ").concat(fixed2(paragraphs[i]->top)));
        for (int32_t j = 0; j < paragraphs[i]->lines.count(); ++j) {
            const CTextLine& l = *paragraphs[i]->lines[j];
            const CString name = p.concat(".Line[").concat(CString::fromInt(j)).concat("]");
            out.add(name.concat(".StartY ").concat(fixed2(l.top)));
            out.add(name.concat(".Height ").concat(fixed2(l.height)));
            for (int32_t k = 0; k < l.runs.count(); ++k)
                out.add(name.concat(".Char[")
                            .concat(CString::fromInt(k))
                            .concat("].ShiftY ")
                            .concat(fixed2(l.runs[k].shiftY)));
        }
    }
}

// Tells whether the bracket at this place begins a tag. It needs a closing bracket, so "[B]"
// passes and "[B" does not.
bool CTextWrapper::opensTag(const CString& text, int32_t open) {
    if (open < 0 || open >= text.length() || text.at(open) != '[') return false;
    const int32_t close = text.findChar(']', open + 1);
    if (close < 0) return false;
    // applyTag writes to the style it is given, so a throwaway one is used for the test.
    CTagStyle scratch;
    if (applyTag(text.substring(open + 1, close - open - 1), scratch) != CTagKind::none) return true;
    CImageTag imageTag;
    return CCaptionText::parseImageTag(text, open, close, &imageTag);
}

}  // namespace qel
