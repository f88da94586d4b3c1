// The interface's palette ("ui:dynamic-palette" at "ui.palette") and its
// colours ("ui:dynamic-color"): named colours with an opacity and a 256-entry
// ramp, looked up by name; "dynamic-palette-updated" after each recomputation.
//
// A minimal palette: named flat colours, one variant each, built from a
// "color" ("#RRGGBB"), an "opacity" (1 when absent) and a "brightness" (1 when
// absent; above 0 switches the colour on). The full palette replaces it.
#pragma once

#include "Core/CObject.h"
#include "Other/CColor.h"

namespace qel {

class CDynamicPalette;

class CDynamicColor : public CObject {
public:
    CDynamicColor() = default;
    ~CDynamicColor() override;

    [[nodiscard]] CErrorTrace* init() override;

    CColorRamp* getColor() { return &m_color; }
    // "brightness" above 0.
    bool isOn() const { return m_isOn; }

    // Rebuilds the ramp and the on-flag from the attributes.
    [[nodiscard]] CErrorTrace* updateColor();
    // Handler of "color", "opacity" and "brightness": rebuilds, then lets an
    // initialised owner palette announce the change.
    [[nodiscard]] CErrorTrace* attrColorValue();

    static void registerHandlers(CClassInfo* info);

private:
    CColorRamp m_color;
    bool m_isOn = false;
};

class CDynamicPalette : public CObject {
public:
    CDynamicPalette();
    ~CDynamicPalette() override;

    // Builds every colour, then sends "dynamic-palette-updated".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // The named colour; variant position 0..1 picks a precomputed variant. A
    // name the palette lacks is logged and gives the default colour.
    CColorRamp* findColor(const CString& name, double position);
    CColorRamp* getDefaultColor() { return &m_defaultColor; }

    // A colour changed: sends "dynamic-palette-updated" once the palette is
    // initialised.
    [[nodiscard]] CErrorTrace* onColorChanged();

    static void registerHandlers(CClassInfo* info);

private:
    CColorRamp m_defaultColor;
};

}  // namespace qel
