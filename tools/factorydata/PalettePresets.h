// The factory colour presets: each lists the attributes of editable palette colours that it
// changes from the description's defaults; "Gray" is the defaults themselves. Only tone,
// brightness, contrast and opacity of editable colours are named, within their editable
// features and brightness limits.
#pragma once

namespace qel {

// Holds the differences between the default palette and each colour preset as plain tables. A
// preset pairs a display name with a list of overrides, and the list ends at the first null colour
// instead of carrying a count. The palette writer of the factory data tool walks the presets in
// table order: it puts the default palette back, applies the list from top to bottom, one
// attribute per entry, and stores the resulting palette value. Lists therefore do not build on
// each other, and what a list leaves out keeps its default.
struct PaletteOverride {
    // Looked up by name in the loaded palette; a name that is missing there or belongs to a colour
    // that is not editable stops the run. A null here is what ends the walk.
    const char* color;
    // One of "tone", "brightness", "contrast" or "opacity". Any other word is refused, and so is
    // an attribute that the colour itself does not let be edited.
    const char* attr;
    // Passed on as text: six hex digits without a prefix for a tone, as in "363c46", and a decimal
    // number for the rest, as in "0.9" or "-12".
    const char* value;
};

// `overrides` ends with {nullptr, nullptr, nullptr}.
struct PalettePreset {
    // Becomes the preset's name in the stored list behind a fixed prefix: "Navy" is stored as
    // "QLUS:Navy".
    const char* name;
    // Points to one of the arrays below and owns nothing. Without the closing null entry the walk
    // would run past the end of the array.
    const PaletteOverride* overrides;
};

// Has the end mark alone, so no override is applied. The tool compares the resulting palette with
// the default one byte for byte and fails if they differ, so an entry that changes the palette
// cannot be added here.
inline const PaletteOverride kPaletteGray[] = {
    {nullptr, nullptr, nullptr},
};

// Leaves out Text, PanelText, SimpleFrame and ButtonText, which therefore keep their default tones
// on the tinted panels. The accents share two tones: 3d7fc0 for Selection and CSSelectBG, and
// 5aaee8 for Indicator, KnobHoverGlow and CSSelectLine.
inline const PaletteOverride kPaletteGrayBlue[] = {
    // panels and controls
    {"Panel", "tone", "363c46"},
    {"PanelBorder", "tone", "1f242c"},
    {"Action", "tone", "46505e"},
    {"Knob", "tone", "46505e"},
    {"Popup", "tone", "2e343d"},
    {"HintPanel", "tone", "2a3038"},
    {"EditBox", "tone", "262b33"},
    {"KnobLabels", "tone", "262b33"},
    {"Border", "tone", "1a1e24"},
    {"ScrollerBar", "tone", "55606e"},
    {"CSSliderBarPit", "tone", "181c22"},
    // lines
    {"RulerLabel", "tone", "48525f"},
    {"RulerLabelText", "tone", "97a2b0"},
    {"GraphLines", "tone", "4e5866"},
    // accents
    {"Selection", "tone", "3d7fc0"},
    {"CSSelectBG", "tone", "3d7fc0"},
    {"Indicator", "tone", "5aaee8"},
    {"KnobHoverGlow", "tone", "5aaee8"},
    {"CSSelectLine", "tone", "5aaee8"},
    {nullptr, nullptr, nullptr},
};

// Also tones ScrollerBarEdge and the four texts that "Gray Blue" leaves alone. Selection (4282c6)
// and CSSelectBG (4a8fd8) differ here, so a change to one is not meant to be copied blindly to the
// other.
inline const PaletteOverride kPaletteBlue[] = {
    // panels and controls
    {"Panel", "tone", "2c3e58"},
    {"PanelBorder", "tone", "17243a"},
    {"Action", "tone", "3a5274"},
    {"Knob", "tone", "3a5274"},
    {"Popup", "tone", "253650"},
    {"HintPanel", "tone", "22334b"},
    {"EditBox", "tone", "1f2d44"},
    {"KnobLabels", "tone", "1f2d44"},
    {"Border", "tone", "111b2b"},
    {"ScrollerBar", "tone", "4a6488"},
    {"ScrollerBarEdge", "tone", "5a76a0"},
    {"CSSliderBarPit", "tone", "142033"},
    // lines
    {"RulerLabel", "tone", "3f5576"},
    {"RulerLabelText", "tone", "93a8c4"},
    {"GraphLines", "tone", "5a6f8e"},
    // text
    {"Text", "tone", "e8eef6"},
    {"PanelText", "tone", "c8d4e4"},
    {"SimpleFrame", "tone", "c8d4e4"},
    {"ButtonText", "tone", "dfe8f4"},
    // accents
    {"Selection", "tone", "4282c6"},
    {"CSSelectBG", "tone", "4a8fd8"},
    {"Indicator", "tone", "7cc4f5"},
    {"KnobHoverGlow", "tone", "7cc4f5"},
    {"CSSelectLine", "tone", "7cc4f5"},
    {nullptr, nullptr, nullptr},
};

// A light palette with dark texts, so it also has to tone colours that the dark lists leave at
// their defaults, such as Disabled, CrosshairLine, GraphMatchLines, ScrollerButtonGlyph,
// CSReadoutText and DisabledText. Panel, Action and HintPanel come twice, once for the tone and
// once for the contrast; these are separate attributes, so both entries count. "Beige Soft"
// repeats these tones in a list of its own, and a change here does not reach it.
inline const PaletteOverride kPaletteBeige[] = {
    // panels and controls
    {"Panel", "tone", "ddd1b6"},
    {"PanelBorder", "tone", "948974"},
    {"Action", "tone", "ede1c6"},
    {"Knob", "tone", "ede1c6"},
    {"Popup", "tone", "e6dabe"},
    {"HintPanel", "tone", "cfc1a6"},
    {"EditBox", "tone", "fdf4de"},
    {"KnobLabels", "tone", "fdf4de"},
    {"Border", "tone", "4a4336"},
    {"ScrollerBar", "tone", "bfb297"},
    {"ScrollerBarEdge", "tone", "aca087"},
    {"CSSliderBarPit", "tone", "72684f"},
    {"Disabled", "tone", "c6baa0"},
    // lines
    {"RulerLabel", "tone", "b2a68b"},
    {"RulerLabelText", "tone", "4e4638"},
    {"GraphLines", "tone", "b2a68b"},
    {"CrosshairLine", "tone", "3a342a"},
    {"GraphMatchLines", "tone", "27231d"},
    // text
    {"ScrollerButtonGlyph", "tone", "4a4336"},
    {"Text", "tone", "27231d"},
    {"PanelText", "tone", "0a0806"},
    {"SimpleFrame", "tone", "0a0806"},
    {"ButtonText", "tone", "27231d"},
    {"CSReadoutText", "tone", "27231d"},
    {"DisabledText", "tone", "8c826e"},
    // accents
    {"Selection", "tone", "8a5a34"},
    {"Indicator", "tone", "b85a24"},
    {"KnobHoverGlow", "tone", "b85a24"},
    {"CSSelectBG", "tone", "a8683a"},
    {"CSSelectLine", "tone", "b85a24"},
    // Light panels, buttons and status line: a flat ramp keeps the dark shades of their images
    // near the tone, under the dark text; no shadow darkens the title bar under the A/B letters.
    // Near-black text, so that dimmed texts stand out too, also on the selection, which is dark
    // enough for the A letter.
    {"Panel", "contrast", "0.9"},
    {"Action", "contrast", "0.9"},
    {"HintPanel", "contrast", "0.9"},
    {"Shadow", "opacity", "0"},
    {"SelectionText", "tone", "0a0806"},
    {nullptr, nullptr, nullptr},
};

// Tones 21 colours; "Green", "Orange" and "Cyan" name the same 21. Text and ButtonText are not
// among them and keep their defaults, while PanelText and SimpleFrame share the tone dcc6c6.
inline const PaletteOverride kPaletteRed[] = {
    // panels and controls
    {"Panel", "tone", "4a2e2e"},
    {"PanelBorder", "tone", "2a1818"},
    {"Action", "tone", "633a3a"},
    {"Knob", "tone", "633a3a"},
    {"Popup", "tone", "402828"},
    {"HintPanel", "tone", "3c2626"},
    {"EditBox", "tone", "341f1f"},
    {"KnobLabels", "tone", "341f1f"},
    {"Border", "tone", "1f1212"},
    {"ScrollerBar", "tone", "744848"},
    {"CSSliderBarPit", "tone", "2a1616"},
    // lines
    {"RulerLabel", "tone", "6a4444"},
    {"RulerLabelText", "tone", "b89a9a"},
    {"GraphLines", "tone", "7a4e4e"},
    // text
    {"PanelText", "tone", "dcc6c6"},
    {"SimpleFrame", "tone", "dcc6c6"},
    // accents
    {"Selection", "tone", "c0443a"},
    {"CSSelectBG", "tone", "c0443a"},
    {"Indicator", "tone", "e8604a"},
    {"KnobHoverGlow", "tone", "e8604a"},
    {"CSSelectLine", "tone", "e8604a"},
    {nullptr, nullptr, nullptr},
};

// Follows the set of colours of "Red" entry by entry. Equal tones mark colours that go together:
// 3c5646 for Action and Knob, 223028 for EditBox and KnobLabels, 3c9a5c for Selection and
// CSSelectBG.
inline const PaletteOverride kPaletteGreen[] = {
    // panels and controls
    {"Panel", "tone", "2f4236"},
    {"PanelBorder", "tone", "18261d"},
    {"Action", "tone", "3c5646"},
    {"Knob", "tone", "3c5646"},
    {"Popup", "tone", "293a2f"},
    {"HintPanel", "tone", "27372d"},
    {"EditBox", "tone", "223028"},
    {"KnobLabels", "tone", "223028"},
    {"Border", "tone", "121c16"},
    {"ScrollerBar", "tone", "4c6a57"},
    {"CSSliderBarPit", "tone", "16221a"},
    // lines
    {"RulerLabel", "tone", "44604e"},
    {"RulerLabelText", "tone", "9ab8a4"},
    {"GraphLines", "tone", "4e6e5a"},
    // text
    {"PanelText", "tone", "c6d8cc"},
    {"SimpleFrame", "tone", "c6d8cc"},
    // accents
    {"Selection", "tone", "3c9a5c"},
    {"CSSelectBG", "tone", "3c9a5c"},
    {"Indicator", "tone", "6cd08a"},
    {"KnobHoverGlow", "tone", "6cd08a"},
    {"CSSelectLine", "tone", "6cd08a"},
    {nullptr, nullptr, nullptr},
};

// Uses the set of colours of "Red", but with a darker Selection (ba6a24) than CSSelectBG (d0782a),
// where "Red" and "Green" give both the same tone.
inline const PaletteOverride kPaletteOrange[] = {
    // panels and controls
    {"Panel", "tone", "4a3a2c"},
    {"PanelBorder", "tone", "2a2016"},
    {"Action", "tone", "64503a"},
    {"Knob", "tone", "64503a"},
    {"Popup", "tone", "403226"},
    {"HintPanel", "tone", "3c2f23"},
    {"EditBox", "tone", "33281d"},
    {"KnobLabels", "tone", "33281d"},
    {"Border", "tone", "1e1710"},
    {"ScrollerBar", "tone", "78604a"},
    {"CSSliderBarPit", "tone", "261d14"},
    // lines
    {"RulerLabel", "tone", "6a5640"},
    {"RulerLabelText", "tone", "c0a68a"},
    {"GraphLines", "tone", "7a6248"},
    // text
    {"PanelText", "tone", "e0d0be"},
    {"SimpleFrame", "tone", "e0d0be"},
    // accents
    {"Selection", "tone", "ba6a24"},
    {"CSSelectBG", "tone", "d0782a"},
    {"Indicator", "tone", "f0a040"},
    {"KnobHoverGlow", "tone", "f0a040"},
    {"CSSelectLine", "tone", "f0a040"},
    {nullptr, nullptr, nullptr},
};

// Adds Text and ButtonText to the set used by "Red", which makes 23 entries before the end mark.
// Selection and CSSelectBG share 9a6a3a.
inline const PaletteOverride kPaletteBrown[] = {
    // panels and controls
    {"Panel", "tone", "3f3228"},
    {"PanelBorder", "tone", "231b15"},
    {"Action", "tone", "54443a"},
    {"Knob", "tone", "54443a"},
    {"Popup", "tone", "372c23"},
    {"HintPanel", "tone", "33291f"},
    {"EditBox", "tone", "2c231b"},
    {"KnobLabels", "tone", "2c231b"},
    {"Border", "tone", "18120d"},
    {"ScrollerBar", "tone", "66544a"},
    {"CSSliderBarPit", "tone", "1f1812"},
    // lines
    {"RulerLabel", "tone", "5a4a3c"},
    {"RulerLabelText", "tone", "ad9c88"},
    {"GraphLines", "tone", "66564a"},
    // text
    {"Text", "tone", "efe4d6"},
    {"PanelText", "tone", "d6c8b6"},
    {"SimpleFrame", "tone", "d6c8b6"},
    {"ButtonText", "tone", "e8dccd"},
    // accents
    {"Selection", "tone", "9a6a3a"},
    {"CSSelectBG", "tone", "9a6a3a"},
    {"Indicator", "tone", "d09a5a"},
    {"KnobHoverGlow", "tone", "d09a5a"},
    {"CSSelectLine", "tone", "d09a5a"},
    {nullptr, nullptr, nullptr},
};

// The second light palette; it names the same colours and attributes as "Beige", 35 entries in
// all. It differs in kind at two places: Knob (eef0f2) has a tone of its own beside Action
// (f2f3f5), and the shadow keeps an opacity of 0.1 where "Beige" sets 0.
inline const PaletteOverride kPaletteWhite[] = {
    // panels and controls
    {"Panel", "tone", "e4e6e9"},
    {"PanelBorder", "tone", "a4a8ae"},
    {"Action", "tone", "f2f3f5"},
    {"Knob", "tone", "eef0f2"},
    {"Popup", "tone", "eceef0"},
    {"HintPanel", "tone", "d6d9dd"},
    {"EditBox", "tone", "ffffff"},
    {"KnobLabels", "tone", "ffffff"},
    {"Border", "tone", "6a6e74"},
    {"ScrollerBar", "tone", "b8bcc2"},
    {"ScrollerBarEdge", "tone", "a4a8ae"},
    {"CSSliderBarPit", "tone", "9a9ea4"},
    {"Disabled", "tone", "c8ccd0"},
    // lines
    {"RulerLabel", "tone", "b0b4ba"},
    {"RulerLabelText", "tone", "4a4e55"},
    {"GraphLines", "tone", "b8bcc2"},
    {"CrosshairLine", "tone", "2e3136"},
    {"GraphMatchLines", "tone", "1e2024"},
    // text
    {"ScrollerButtonGlyph", "tone", "4a4e55"},
    {"Text", "tone", "1e2024"},
    {"PanelText", "tone", "0a0b0c"},
    {"SimpleFrame", "tone", "0a0b0c"},
    {"ButtonText", "tone", "1e2024"},
    {"CSReadoutText", "tone", "1e2024"},
    {"DisabledText", "tone", "a0a4aa"},
    // accents
    {"Selection", "tone", "2a62b4"},
    {"Indicator", "tone", "2a86d0"},
    {"KnobHoverGlow", "tone", "2a86d0"},
    {"CSSelectBG", "tone", "3b7fd0"},
    {"CSSelectLine", "tone", "2a86d0"},
    // Light panels, buttons and status line: a flat ramp and a faint shadow keep the dark shades
    // of their images near the tone, under the dark text. Near-black text, so that dimmed texts
    // stand out too, also on the selection, which is dark enough for the A letter.
    {"Panel", "contrast", "0.9"},
    {"Action", "contrast", "0.9"},
    {"HintPanel", "contrast", "0.9"},
    {"Shadow", "opacity", "0.1"},
    {"SelectionText", "tone", "0a0b0c"},
    {nullptr, nullptr, nullptr},
};

// Uses the set of colours of "Red". As in "Orange", Selection (248a98) is darker than CSSelectBG
// (2aa0b0), while the three other accents share 4ad8e8.
inline const PaletteOverride kPaletteCyan[] = {
    // panels and controls
    {"Panel", "tone", "2c4246"},
    {"PanelBorder", "tone", "162628"},
    {"Action", "tone", "385a60"},
    {"Knob", "tone", "385a60"},
    {"Popup", "tone", "26393c"},
    {"HintPanel", "tone", "243538"},
    {"EditBox", "tone", "1f2f32"},
    {"KnobLabels", "tone", "1f2f32"},
    {"Border", "tone", "101c1e"},
    {"ScrollerBar", "tone", "466e74"},
    {"CSSliderBarPit", "tone", "142224"},
    // lines
    {"RulerLabel", "tone", "40626a"},
    {"RulerLabelText", "tone", "94bcc2"},
    {"GraphLines", "tone", "4a7076"},
    // text
    {"PanelText", "tone", "c4d8da"},
    {"SimpleFrame", "tone", "c4d8da"},
    // accents
    {"Selection", "tone", "248a98"},
    {"CSSelectBG", "tone", "2aa0b0"},
    {"Indicator", "tone", "4ad8e8"},
    {"KnobHoverGlow", "tone", "4ad8e8"},
    {"CSSelectLine", "tone", "4ad8e8"},
    {nullptr, nullptr, nullptr},
};

// Has no accent entries, so Selection, Indicator and the other accents stay as in "Gray"; of the
// texts it tones Text alone. The Border tone "000000" is a real black and not a blank: leaving the
// entry out would bring back the default tone.
inline const PaletteOverride kPaletteBlack[] = {
    // panels and controls
    {"Panel", "tone", "1a1b1d"},
    {"PanelBorder", "tone", "070708"},
    {"Action", "tone", "2a2c30"},
    {"Knob", "tone", "2a2c30"},
    {"Popup", "tone", "161719"},
    {"HintPanel", "tone", "141516"},
    {"EditBox", "tone", "0f1011"},
    {"KnobLabels", "tone", "0f1011"},
    {"Border", "tone", "000000"},
    {"ScrollerBar", "tone", "34373c"},
    {"ScrollerBarEdge", "tone", "42454b"},
    {"CSSliderBarPit", "tone", "050506"},
    // lines
    {"RulerLabel", "tone", "34373c"},
    {"RulerLabelText", "tone", "84888e"},
    {"GraphLines", "tone", "3a3d42"},
    // text
    {"Text", "tone", "d4d6d9"},
    {nullptr, nullptr, nullptr},
};

// Tones Text, PanelText and SimpleFrame but not ButtonText, which keeps its default. Unlike in
// "Orange" and "Cyan", Selection (4264bc) is here the lighter one beside CSSelectBG (3a5ab0).
inline const PaletteOverride kPaletteNavy[] = {
    // panels and controls
    {"Panel", "tone", "1f2638"},
    {"PanelBorder", "tone", "0e1320"},
    {"Action", "tone", "2c3650"},
    {"Knob", "tone", "2c3650"},
    {"Popup", "tone", "1b2132"},
    {"HintPanel", "tone", "192030"},
    {"EditBox", "tone", "161c2b"},
    {"KnobLabels", "tone", "161c2b"},
    {"Border", "tone", "0a0e18"},
    {"ScrollerBar", "tone", "3a466a"},
    {"CSSliderBarPit", "tone", "0c111c"},
    // lines
    {"RulerLabel", "tone", "2e3a58"},
    {"RulerLabelText", "tone", "8a96b8"},
    {"GraphLines", "tone", "364466"},
    // text
    {"Text", "tone", "e0e6f4"},
    {"PanelText", "tone", "c0c8dc"},
    {"SimpleFrame", "tone", "c0c8dc"},
    // accents
    {"Selection", "tone", "4264bc"},
    {"CSSelectBG", "tone", "3a5ab0"},
    {"Indicator", "tone", "6a8af0"},
    {"KnobHoverGlow", "tone", "6a8af0"},
    {"CSSelectLine", "tone", "6a8af0"},
    {nullptr, nullptr, nullptr},
};

// Mostly changes contrast and tones just five colours; Action, Knob, Popup and others keep their
// default tone and take a contrast of 0.35 alone. Text and Panel each come three times, for tone,
// contrast and brightness. The brightness entries pull the two apart, 25 up for Text and 12 down
// for Panel, to make up for the lowered contrast.
inline const PaletteOverride kPaletteGraySoft[] = {
    // panels and controls
    {"Panel", "tone", "35383d"},
    {"PanelBorder", "tone", "2e3034"},
    // text
    {"Text", "tone", "d0d2d6"},
    {"PanelText", "tone", "babdc2"},
    {"SimpleFrame", "tone", "babdc2"},
    // contrast
    {"Panel", "contrast", "0.35"},
    {"Action", "contrast", "0.35"},
    {"Knob", "contrast", "0.35"},
    {"Popup", "contrast", "0.35"},
    {"HintPanel", "contrast", "0.35"},
    {"EditBox", "contrast", "0.35"},
    {"ScrollerBar", "contrast", "0.35"},
    {"PanelBorder", "contrast", "0.4"},
    {"Border", "contrast", "0.4"},
    {"Text", "contrast", "0.45"},
    {"PanelText", "contrast", "0.45"},
    {"ButtonText", "contrast", "0.45"},
    // dimmed texts stand out from the panels
    {"Text", "brightness", "25"},
    {"Panel", "brightness", "-12"},
    {"HintPanel", "brightness", "-6"},
    {nullptr, nullptr, nullptr},
};

// Repeats the thirty tones of "Beige" in full, since a list starts from the defaults and cannot
// refer to another list; keep the two in step by hand. The softening is in the contrast entries:
// 0.35 for Knob, Popup, EditBox and ScrollerBar, 0.4 for the borders and 0.45 for the texts.
inline const PaletteOverride kPaletteBeigeSoft[] = {
    // panels and controls
    {"Panel", "tone", "ddd1b6"},
    {"PanelBorder", "tone", "948974"},
    {"Action", "tone", "ede1c6"},
    {"Knob", "tone", "ede1c6"},
    {"Popup", "tone", "e6dabe"},
    {"HintPanel", "tone", "cfc1a6"},
    {"EditBox", "tone", "fdf4de"},
    {"KnobLabels", "tone", "fdf4de"},
    {"Border", "tone", "4a4336"},
    {"ScrollerBar", "tone", "bfb297"},
    {"ScrollerBarEdge", "tone", "aca087"},
    {"CSSliderBarPit", "tone", "72684f"},
    {"Disabled", "tone", "c6baa0"},
    // lines
    {"RulerLabel", "tone", "b2a68b"},
    {"RulerLabelText", "tone", "4e4638"},
    {"GraphLines", "tone", "b2a68b"},
    {"CrosshairLine", "tone", "3a342a"},
    {"GraphMatchLines", "tone", "27231d"},
    // text
    {"ScrollerButtonGlyph", "tone", "4a4336"},
    {"Text", "tone", "27231d"},
    {"PanelText", "tone", "0a0806"},
    {"SimpleFrame", "tone", "0a0806"},
    {"ButtonText", "tone", "27231d"},
    {"CSReadoutText", "tone", "27231d"},
    {"DisabledText", "tone", "8c826e"},
    // accents
    {"Selection", "tone", "8a5a34"},
    {"Indicator", "tone", "b85a24"},
    {"KnobHoverGlow", "tone", "b85a24"},
    {"CSSelectBG", "tone", "a8683a"},
    {"CSSelectLine", "tone", "b85a24"},
    // contrast; light panels, buttons and status line, the shadow and the selection's text as in "Beige"
    {"Panel", "contrast", "0.9"},
    {"Action", "contrast", "0.9"},
    {"Knob", "contrast", "0.35"},
    {"Popup", "contrast", "0.35"},
    {"HintPanel", "contrast", "0.9"},
    {"EditBox", "contrast", "0.35"},
    {"ScrollerBar", "contrast", "0.35"},
    {"PanelBorder", "contrast", "0.4"},
    {"Border", "contrast", "0.4"},
    {"Text", "contrast", "0.45"},
    {"PanelText", "contrast", "0.45"},
    {"ButtonText", "contrast", "0.45"},
    {"Shadow", "opacity", "0"},
    {"SelectionText", "tone", "0a0806"},
    {nullptr, nullptr, nullptr},
};

// Names the same 23 colours as "Brown". Selection (c8558a) is darker than CSSelectBG (e0609a), and
// the three other accents share f58ac0.
inline const PaletteOverride kPaletteFemmePink[] = {
    // panels and controls
    {"Panel", "tone", "523444"},
    {"PanelBorder", "tone", "33202b"},
    {"Action", "tone", "74495f"},
    {"Knob", "tone", "74495f"},
    {"Popup", "tone", "4e3242"},
    {"HintPanel", "tone", "4a2f3f"},
    {"EditBox", "tone", "422a38"},
    {"KnobLabels", "tone", "422a38"},
    {"Border", "tone", "26161f"},
    {"ScrollerBar", "tone", "8a5a72"},
    {"CSSliderBarPit", "tone", "301c27"},
    // lines
    {"RulerLabel", "tone", "7a5268"},
    {"RulerLabelText", "tone", "d0a8bc"},
    {"GraphLines", "tone", "8a6078"},
    // text
    {"Text", "tone", "f8e8f0"},
    {"PanelText", "tone", "e8cada"},
    {"SimpleFrame", "tone", "e8cada"},
    {"ButtonText", "tone", "f4e0ea"},
    // accents
    {"Selection", "tone", "c8558a"},
    {"CSSelectBG", "tone", "e0609a"},
    {"Indicator", "tone", "f58ac0"},
    {"KnobHoverGlow", "tone", "f58ac0"},
    {"CSSelectLine", "tone", "f58ac0"},
    {nullptr, nullptr, nullptr},
};

// The order here is the order of the stored preset list, and "Gray" has to stay first because the
// tool checks the first result against the default palette. Keep the size equal to the number of
// rows: a larger size would add rows with a null name, from which the tool would then build a
// string.
inline const PalettePreset kPalettePresets[15] = {
    {"Gray", kPaletteGray},
    {"Gray Blue", kPaletteGrayBlue},
    {"Blue", kPaletteBlue},
    {"Beige", kPaletteBeige},
    {"Red", kPaletteRed},
    {"Green", kPaletteGreen},
    {"Orange", kPaletteOrange},
    {"Brown", kPaletteBrown},
    {"White", kPaletteWhite},
    {"Cyan", kPaletteCyan},
    {"Black", kPaletteBlack},
    {"Navy", kPaletteNavy},
    {"Gray Soft", kPaletteGraySoft},
    {"Beige Soft", kPaletteBeigeSoft},
    {"Femme Pink", kPaletteFemmePink},
};

}  // namespace qel
