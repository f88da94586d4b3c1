// Glyph rendering for the generated bitmap fonts: the ten fonts with their
// DejaVu faces and sizes, and FreeType's 8-bit coverage of each glyph at the
// layer scale (2 layer pixels per logical pixel).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FT_FaceRec_;

namespace qel {

// Fonts are drawn at twice their logical size.
constexpr double kFontLayerScale = 2.0;

// Styles in the order of a font object's entries.
enum class EFontStyle { Bold = 0, BoldItalic = 1, Italic = 2, Regular = 3, Superscript = 4 };
constexpr int kFontStyleCount = 5;
const char* fontStyleName(EFontStyle style);

// Superscript: the regular face at this fraction of the em size, with its
// baseline raised by kSuperscriptRise × em size (rounded to whole pixels).
constexpr double kSuperscriptScale = 0.6;
constexpr double kSuperscriptRise = 0.35;

// Logical pixels.
struct SFontMetrics {
    double ascent = 0;
    double descent = 0;
    double metricC = 0;
    double centreHeight = 0;
};

struct SFontSpec {
    const char* name;                                // resource name
    std::array<const char*, kFontStyleCount> faces;  // face file per style, EFontStyle order
    double emSize;                                   // layer pixels
    SFontMetrics metrics;
};

// The ten fonts.
const std::vector<SFontSpec>& fontSpecs();
const SFontSpec* findFontSpec(const std::string& name);

// The code points every font holds, ascending; 164 is the replacement glyph.
const std::vector<uint32_t>& fontCodePoints();

// Folder of the DejaVu faces.
extern const char* const kDejaVuDir;

// An opened face file. Rendering sets its size: one thread per face.
class CFontFace {
public:
    CFontFace();
    ~CFontFace();
    CFontFace(const CFontFace&) = delete;
    CFontFace& operator=(const CFontFace&) = delete;

    bool open(const std::string& path, std::string& error);
    bool hasCodePoint(uint32_t codePoint) const;
    const std::string& path() const { return m_path; }
    // Line box of the face at an em size, in the same pixels.
    double ascender(double emSize) const;
    double descender(double emSize) const;

    FT_FaceRec_* handle() const;

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
    std::string m_path;
};

// One glyph in layer pixels: the bitmap's top-left corner lies at
// (offsetX, offsetY) from the pen position on the baseline (y down).
struct SGlyphBitmap {
    uint32_t codePoint = 0;
    int width = 0;
    int height = 0;
    int offsetX = 0;
    int offsetY = 0;
    double advance = 0;
    std::vector<uint8_t> coverage;  // width × height, rows top down
};

// Unhinted, antialiased. A code point the face lacks is an error.
bool renderGlyph(const CFontFace& face, double sizeInLayerPixels, uint32_t codePoint, SGlyphBitmap& out,
                 std::string& error);

struct SRenderedFont {
    std::vector<SGlyphBitmap> glyphs;  // one per fontCodePoints() entry, in that order
    SFontMetrics metrics;              // the font's own values
    double faceAscent = 0;             // line box of the face at the em size, layer pixels
    double faceDescent = 0;
    int lift = 0;  // layer pixels the glyphs are raised by to put that box's descent within the font's
};

// Faces are read from `faceDir`.
bool renderFont(const SFontSpec& spec, EFontStyle style, SRenderedFont& out, std::string& error,
                const std::string& faceDir = kDejaVuDir);

}  // namespace qel
