// The generated font files: which typeface and style goes into which resource,
// and the font data set built from a rendered font.
#pragma once

#include <string>
#include <vector>

#include "FontGlyphs.h"

namespace qel {

class CFont;

// Blank layer pixels around every glyph bitmap, room for the scaler's kernel.
constexpr int kGlyphPadding = 3;

// Resource names are kFontResourcePrefix + file.
extern const char* const kFontResourcePrefix;

struct SFontOutput {
    std::string file;    // "base.fnt"
    std::string symbol;  // blob symbol, "tesk_res_font_base"
    const SFontSpec* spec;
    EFontStyle style;
};

// Every file the build embeds: the regular style of each typeface under its
// own name ("base.fnt"), the bold of base as "base_b.fnt", the other styles as
// "<name>-<style>.fnt".
const std::vector<SFontOutput>& fontOutputs();

// One image per glyph, numbered by code point, with one 1-byte coverage layer
// at the layer scale in the font's atlas (colour slot 0); the font's metrics.
bool buildFontDataSet(const SRenderedFont& rendered, CFont& out, std::string& error);

}  // namespace qel
