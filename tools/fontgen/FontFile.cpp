/*
 * Lists the font files to generate and turns one rendered font into a CFont data set. fontOutputs
 * pairs each file name with its symbol, SFontSpec and style; a caller renders that pair with
 * renderFont and passes the result to buildFontDataSet, which pads the bitmaps, wraps each in an
 * image with one layer and stores it under its code point. The list is built once and shared.
 */
#include "FontFile.h"

#include <algorithm>

#include "Other/CFont.h"

namespace qel {

const char* const kFontResourcePrefix = "../../../Gfx/Fonts/";

const std::vector<SFontOutput>& fontOutputs() {
    static const std::vector<SFontOutput> outputs = [] {
        std::vector<SFontOutput> v;
        auto symbolOf = [](std::string file) {
            // Cuts four characters, so the name must end in the extension: "compact-small.fnt"
            // becomes "tesk_res_font_compact_small".
            file.resize(file.size() - 4);  // ".fnt"
            std::replace(file.begin(), file.end(), '-', '_');
            return "tesk_res_font_" + file;
        };
        auto add = [&](const std::string& file, const SFontSpec* spec, EFontStyle style) {
            v.push_back({file, symbolOf(file), spec, style});
        };
        for (const SFontSpec& spec : fontSpecs()) {
            const std::string name = spec.name;
            add(name + ".fnt", &spec, EFontStyle::Regular);
            // This leaves one file for base_b, four for base and five for each of the other eight
            // fonts, 45 in all.
            if (name == "base_b") continue;  // only ever the bold of base
            for (EFontStyle style :
                 {EFontStyle::Bold, EFontStyle::Italic, EFontStyle::BoldItalic, EFontStyle::Superscript}) {
                if (name == "base" && style == EFontStyle::Bold) continue;  // base_b.fnt
                add(name + "-" + fontStyleName(style) + ".fnt", &spec, style);
            }
        }
        return v;
    }();
    return outputs;
}

bool buildFontDataSet(const SRenderedFont& rendered, CFont& out, std::string& error) {
    out.reset();
    std::vector<uint8_t> padded;
    for (const SGlyphBitmap& g : rendered.glyphs) {
        // The signs are tested first, since a negative size cast to size_t would turn into a huge
        // one.
        if (g.width < 0 || g.height < 0 || g.coverage.size() != static_cast<size_t>(g.width) * g.height) {
            error = "Glyph " + std::to_string(g.codePoint) + " has a bad bitmap";
            return false;
        }
        // Blank glyphs keep a small empty bitmap so that every glyph has a place in the atlas.
        const bool blank = g.width == 0 || g.height == 0;
        // A 10 x 12 glyph gets a 16 x 18 layer, and its offset moves back by 3 so that the ink
        // stays in place.
        const int w = blank ? kGlyphPadding : g.width + 2 * kGlyphPadding;
        const int h = blank ? kGlyphPadding : g.height + 2 * kGlyphPadding;
        const int x = blank ? 0 : g.offsetX - kGlyphPadding;
        const int y = blank ? -kGlyphPadding : g.offsetY - kGlyphPadding;
        if (w > 32767 || h > 32767 || x < -32768 || y < -32768) {
            error = "Glyph " + std::to_string(g.codePoint) + " is too large";
            return false;
        }
        padded.assign(static_cast<size_t>(w) * h, 0);
        if (!blank)
            for (int row = 0; row < g.height; ++row)
                std::copy_n(g.coverage.begin() + static_cast<ptrdiff_t>(row) * g.width, g.width,
                            padded.begin() + static_cast<ptrdiff_t>(row + kGlyphPadding) * w + kGlyphPadding);
        auto* image = new CImage(&out);
        auto* layer = poolNew<CImageLayer>(&out);
        image->layers.add(layer);
        layer->setData(0, padded.data(), w, h, 8, g.advance, kFontLayerScale, x, y, 0, 0, 0, 1, true, 0, -1);
        out.setImage(static_cast<int32_t>(g.codePoint), image);
    }
    out.ascent = rendered.metrics.ascent;
    out.descent = rendered.metrics.descent;
    out.metricC = rendered.metrics.metricC;
    out.centreHeight = rendered.metrics.centreHeight;
    return true;
}

}  // namespace qel
