/*
 * Renders the glyphs of the generated fonts with FreeType. renderFont opens the face file that the
 * SFontSpec names for a style, then calls renderGlyph for every entry of fontCodePoints and shifts
 * the results onto the font's baseline. CFontFace owns the FreeType library and face; renderGlyph
 * borrows the face through handle() and sets its size on each call, so a face must be open first
 * and must not be shared between threads. Errors come back as false plus a message.
 */
#include "FontGlyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qel {

const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// The text is part of the output file names and symbols as well as of error messages, so changing
// a string renames generated files.
const char* fontStyleName(EFontStyle style) {
    switch (style) {
        case EFontStyle::Bold:
            return "bold";
        case EFontStyle::BoldItalic:
            return "bold-italic";
        case EFontStyle::Italic:
            return "italic";
        case EFontStyle::Regular:
            return "regular";
        case EFontStyle::Superscript:
            return "superscript";
    }
    return "";
}

namespace {

using FaceFiles = std::array<const char*, kFontStyleCount>;

// EFontStyle order: bold, bold-italic, italic, regular, superscript (the
// regular face, smaller and raised).
const FaceFiles kCondensed = {"DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed-BoldOblique.ttf",
                              "DejaVuSansCondensed-Oblique.ttf", "DejaVuSansCondensed.ttf", "DejaVuSansCondensed.ttf"};
// The bold cut of base: bold throughout, there is no heavier face.
const FaceFiles kCondensedBold = {"DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed-BoldOblique.ttf",
                                  "DejaVuSansCondensed-BoldOblique.ttf", "DejaVuSansCondensed-Bold.ttf",
                                  "DejaVuSansCondensed-Bold.ttf"};

// The em size makes the face's line box (ascender + descender, 2384 of 2048
// units in every DejaVu Sans face) as high as the font's ascent + descent at
// the layer scale, to 1/64 pixel; the glyphs are then lifted so that the
// face's descent lies within the font's.
const std::vector<SFontSpec> kFonts = {
    {"base_b", kCondensedBold, 30.5, {14.5, 3.25, 3.0, 10.5}},
    {"base", kCondensed, 30.5, {14.5, 3.25, 3.0, 10.5}},
    {"compact", kCondensed, 29.421875, {13.75, 3.375, 2.375, 10.5}},
    {"compact-small", kCondensed, 21.046875, {9.875, 2.375, 1.75, 7.5}},
    {"micro", kCondensed, 30.5, {15.5, 2.25, 2.5, 11.5}},
    {"micro-lg", kCondensed, 56.484375, {28.875, 4.0, 4.625, 22.0}},
    {"micro-sm2", kCondensed, 21.46875, {10.375, 2.125, 1.625, 8.0}},
    {"micro-sm", kCondensed, 27.484375, {12.375, 3.625, 2.0, 9.0}},
    {"small", kCondensed, 21.046875, {9.875, 2.375, 1.75, 7.5}},
    {"title", kCondensed, 36.71875, {16.625, 4.75, 3.5, 12.5}},
};

struct SCodeRange {
    uint32_t first;
    uint32_t last;
};

// Both ends of a range are included, and the ranges ascend without overlap, which keeps
// fontCodePoints ascending and free of duplicates. They add up to 190 code points; 215 and 247 are
// left out on purpose of the split ranges.
const SCodeRange kCodeRanges[] = {
    {32, 126},  {161, 161}, {164, 164}, {170, 170}, {181, 181}, {183, 183},   {186, 186}, {191, 214},
    {216, 246}, {248, 255}, {305, 305}, {321, 322}, {338, 339}, {352, 353},   {376, 376}, {381, 382},
    {402, 402}, {731, 731}, {915, 915}, {920, 920}, {931, 931}, {934, 934},   {937, 937}, {945, 945},
    {948, 949}, {956, 956}, {960, 960}, {963, 964}, {966, 966}, {8710, 8710},
};

// FreeType sizes count 1/64 pixel: 30.5 becomes 1952. A superscript at 18.3 becomes 1171.2,
// rounded to 1171.
FT_F26Dot6 to26Dot6(double v) { return static_cast<FT_F26Dot6>(std::lround(v * 64.0)); }

// FT_Error_String can return null, so the number is always appended. The buffer holds the fixed
// text plus the longest int.
std::string ftError(const char* what, FT_Error err) {
    const char* s = FT_Error_String(err);
    char buf[32];
    std::snprintf(buf, sizeof buf, " (FreeType error %d)", err);
    return std::string(what) + (s ? std::string(": ") + s : std::string()) + buf;
}

}  // namespace

const std::vector<SFontSpec>& fontSpecs() { return kFonts; }

// Returns a pointer into kFonts, which the caller must not free, or null for an unknown name.
const SFontSpec* findFontSpec(const std::string& name) {
    for (const SFontSpec& spec : kFonts)
        if (name == spec.name) return &spec;
    return nullptr;
}

const std::vector<uint32_t>& fontCodePoints() {
    static const std::vector<uint32_t> points = [] {
        std::vector<uint32_t> v;
        for (const SCodeRange& r : kCodeRanges)
            for (uint32_t c = r.first; c <= r.last; ++c) v.push_back(c);
        return v;
    }();
    return points;
}

struct CFontFace::SImpl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face goes before the library, because FT_Done_FreeType also destroys the faces that
    // belong to it. The null tests cover an open that failed halfway.
    ~SImpl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

CFontFace::CFontFace() = default;
CFontFace::~CFontFace() = default;

// Drops the old face first, so a failed call leaves nothing open. The new one stays in a local
// until every check has passed; until then an early return frees it.
bool CFontFace::open(const std::string& path, std::string& error) {
    m_impl.reset();
    m_path = path;
    auto impl = std::make_unique<SImpl>();
    if (FT_Error err = FT_Init_FreeType(&impl->library)) {
        error = ftError("Cannot start FreeType", err);
        return false;
    }
    if (FT_Error err = FT_New_Face(impl->library, path.c_str(), 0, &impl->face)) {
        error = ftError(("Cannot open face " + path).c_str(), err);
        return false;
    }
    // ascender and descender divide by units_per_EM, so zero is refused here.
    if (!FT_IS_SCALABLE(impl->face) || impl->face->units_per_EM == 0) {
        error = "Face " + path + " is not scalable";
        return false;
    }
    if (FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE)) {
        error = "Face " + path + " has no Unicode character map";
        return false;
    }
    m_impl = std::move(impl);
    return true;
}

FT_FaceRec_* CFontFace::handle() const { return m_impl ? m_impl->face : nullptr; }

bool CFontFace::hasCodePoint(uint32_t codePoint) const {
    return m_impl && FT_Get_Char_Index(m_impl->face, codePoint) != 0;
}

double CFontFace::ascender(double emSize) const {
    return m_impl ? m_impl->face->ascender * emSize / m_impl->face->units_per_EM : 0.0;
}

// FreeType gives the descender as a negative number below the baseline; the sign is turned so that
// callers get a positive depth.
double CFontFace::descender(double emSize) const {
    return m_impl ? -m_impl->face->descender * emSize / m_impl->face->units_per_EM : 0.0;
}

bool renderGlyph(const CFontFace& face, double sizeInLayerPixels, uint32_t codePoint, SGlyphBitmap& out,
                 std::string& error) {
    out = SGlyphBitmap();
    out.codePoint = codePoint;
    FT_Face ft = face.handle();
    if (!ft) {
        error = "No face open";
        return false;
    }
    const FT_F26Dot6 size = to26Dot6(sizeInLayerPixels);
    // Written as a negated comparison so that NaN fails too. The upper limit, 1 << 20 in 1/64
    // pixels, is 16384 pixels.
    if (!(sizeInLayerPixels > 0) || size <= 0 || size > (FT_F26Dot6(1) << 20)) {
        error = "Bad glyph size " + std::to_string(sizeInLayerPixels);
        return false;
    }
    // Index 0 is FreeType's missing glyph; without this test an empty box would be rendered
    // silently.
    const FT_UInt index = FT_Get_Char_Index(ft, codePoint);
    if (index == 0) {
        error = "Face " + face.path() + " has no glyph for code point " + std::to_string(codePoint);
        return false;
    }
    // At 72 dpi one point is one pixel, so the size passes through as layer pixels.
    if (FT_Error err = FT_Set_Char_Size(ft, size, size, 72, 72)) {
        error = ftError("Cannot set the size", err);
        return false;
    }
    // Unhinted keeps the advance fractional.
    if (FT_Error err = FT_Load_Glyph(ft, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) {
        error = ftError(("Cannot load code point " + std::to_string(codePoint)).c_str(), err);
        return false;
    }
    if (FT_Error err = FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL)) {
        error = ftError(("Cannot render code point " + std::to_string(codePoint)).c_str(), err);
        return false;
    }
    const FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // The copy below takes one byte per pixel and relies on this format.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256) {
        error = "Code point " + std::to_string(codePoint) + " did not render to 8-bit coverage";
        return false;
    }
    out.width = static_cast<int>(bm.width);
    out.height = static_cast<int>(bm.rows);
    out.offsetX = slot->bitmap_left;
    // bitmap_top counts upwards from the baseline while offsetY counts downwards: a top of 20
    // gives -20.
    out.offsetY = -slot->bitmap_top;
    out.advance = slot->advance.x / 64.0;
    out.coverage.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        // Rows are pitch bytes apart, which need not equal the width.
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        std::copy(row, row + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(y) * out.width);
    }
    return true;
}

bool renderFont(const SFontSpec& spec, EFontStyle style, SRenderedFont& out, std::string& error,
                const std::string& faceDir) {
    out = SRenderedFont();
    const int s = static_cast<int>(style);
    if (s < 0 || s >= kFontStyleCount) {
        error = "Bad font style";
        return false;
    }
    CFontFace face;
    if (!face.open(faceDir + "/" + spec.faces[s], error)) return false;
    const bool sup = style == EFontStyle::Superscript;
    // Only the glyph size shrinks for superscript. The metrics, the face box and the lift use the
    // full em size, so all styles of a font share one line height.
    const double size = sup ? spec.emSize * kSuperscriptScale : spec.emSize;
    out.metrics = spec.metrics;
    out.faceAscent = face.ascender(spec.emSize);
    out.faceDescent = face.descender(spec.emSize);
    // The face's descent below the font's is lifted into it, to whole layer
    // pixels: an underscore and the tails of g, p and y stay in the line box.
    out.lift = std::max(0, static_cast<int>(std::lround(out.faceDescent - kFontLayerScale * spec.metrics.descent)));
    // For base the superscript part is 30.5 x 0.35 = 10.675, rounded to 11 pixels, on top of the
    // lift. With y pointing down, raising means subtracting from offsetY.
    const int rise = out.lift + (sup ? static_cast<int>(std::lround(spec.emSize * kSuperscriptRise)) : 0);
    const std::vector<uint32_t>& points = fontCodePoints();
    out.glyphs.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (!renderGlyph(face, size, points[i], out.glyphs[i], error)) {
            error = std::string(spec.name) + " " + fontStyleName(style) + ": " + error;
            out.glyphs.clear();
            return false;
        }
        out.glyphs[i].offsetY -= rise;
    }
    return true;
}

}  // namespace qel
