// The look of the interface tree ("ui:style" at "ui.style"): turns the look
// switches (its attributes "ui-shadows", "ui-spotlight", "ui-textures" and the
// palette's switch colours "FlatPanels", "LargerPanelBorder",
// "MeterInnerBorder") into derived style attributes that views bind to, then
// redraws every window. Main thread only.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qel {

class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

class CStyle : public CObject {
public:
    CStyle() = default;
    ~CStyle() override;

    // Binds the references and listens to the palette; computes nothing.
    [[nodiscard]] CErrorTrace* init() override;

    // Each recomputes the style values; the argument is not read.
    [[nodiscard]] virtual CErrorTrace* attrUiFlatPanels(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrUiShadows(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrUiSpotlight(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrUiTextures(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onPaletteUpdated(CAttrMap* attrs);

    // Sets the eleven derived attributes (with notification) and requests a
    // full redraw of each window's root view. The first failing set stops it;
    // the later attributes keep their values.
    [[nodiscard]] CErrorTrace* updateStyleValues();

    static void registerHandlers(CClassInfo* info);

    // Switch colours: a missing one counts as flat panels on, borders off.
    CTarget<CDynamicColor*> flatPanelsColor;
    CTarget<CDynamicColor*> largerPanelBorderColor;
    CTarget<CDynamicColor*> meterInnerBorderColor;
    CTarget<CDynamicPalette*> palette;  // only listened to
    CTarget<CWindowSharedData*> windowSharedData;
};

}  // namespace qel
