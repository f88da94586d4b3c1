// One named colour of the interface palette ("ui:dynamic-color"): its
// parameters as attributes ("tone", "tone2", "tone3", "brightness",
// "contrast", "opacity", "hover-brightness"), the features the palette editor
// may change ("editable-features"), its names and its link to the palette
// named by "palette". The computed tables live in the palette's colour data
// of the colour's name; a copy-parent colour ("is-copy-parent-color") has none
// and shows the colour of the dynamic colour that owns it.
//
// A colour computes nothing until the palette activates it; from then on
// every change of a parameter rebuilds its tables when the values really
// changed, and the palette hears of each rebuild. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Other/CColor.h"

namespace qel {

class CDynamicColorData;
class CDynamicPalette;

class CDynamicColor : public CObject {
public:
    CDynamicColor() = default;
    // The colour data belongs to the palette.
    ~CDynamicColor() override;

    // Reads the attributes and registers the colour (and its data entry)
    // with the palette.
    [[nodiscard]] CErrorTrace* init() override;
    // The palette forgets the colour.
    void removeFromOwner() override;

    // --- handlers
    // "brightness", "contrast", "opacity", "tone", "tone2", "tone3".
    [[nodiscard]] virtual CErrorTrace* attrColorValue();
    // "hover-brightness" of a hoverable colour.
    [[nodiscard]] virtual CErrorTrace* attrHoverBrightness();

    // Reads the parameters, updates the enabled flag and the colour data and
    // tells the palette of a rebuild.
    [[nodiscard]] CErrorTrace* updateColor();

    // The table of a gradient position 0..1 (a position outside gives the
    // first table); null without colour data.
    CColorRamp* getGradientTable(double position);
    // The hover table, else the gradient table of the position.
    CColorRamp* getHoverTable(double position);

    // "Panel" -> "Panel_Hover", "Button_Active" -> "Button_ActiveHover".
    static CString makeHoverName(const CString& name);
    // Hexadecimal digits without prefix (either case) to 0x00RRGGBB; an
    // empty or invalid text gives -1.
    static int32_t parseColorHex(const CString& text);
    // Six lower-case digits; -1 gives the empty text.
    static CString formatColorHex(int32_t packed);

    // --- state
    CDynamicColorData* getColorData() const { return m_colorData; }
    CDynamicPalette* getPalette() const { return m_palette; }
    const CString& getColorName() const { return m_name; }
    const CString& getHoverName() const { return m_hoverName; }
    const CString& getCopyDefaultFrom() const { return m_copyDefaultFrom; }
    double getBrightnessMin() const { return m_brightnessMin; }
    double getBrightnessMax() const { return m_brightnessMax; }
    bool isCopyParentColor() const { return m_isCopyParentColor; }
    bool isActive() const { return m_isActive; }
    void setActive(bool active) { m_isActive = active; }
    bool isFromPaletteValue() const { return m_isFromPaletteValue; }
    void setFromPaletteValue(bool from) { m_isFromPaletteValue = from; }
    bool isBrightnessEditable() const { return m_isBrightnessEditable; }
    bool isContrastEditable() const { return m_isContrastEditable; }
    bool isSwitchable() const { return m_isSwitchable; }
    bool isOpacityEditable() const { return m_isOpacityEditable; }
    bool isToneEditable() const { return m_isToneEditable; }
    // One of brightness, contrast, opacity and tone is editable: the colour
    // is stored in the palette value and listed in the colour editor.
    bool isEditable() const {
        return m_isBrightnessEditable || m_isContrastEditable || m_isOpacityEditable || m_isToneEditable;
    }
    // "brightness" was above 0 at the last update.
    bool isEnabled() const { return m_isEnabled; }
    double getDefaultBrightness() const { return m_defaultBrightness; }
    double getDefaultContrast() const { return m_defaultContrast; }
    double getDefaultOpacity() const { return m_defaultOpacity; }
    int32_t getDefaultTone() const { return m_defaultTone; }
    int32_t getDefaultTone2() const { return m_defaultTone2; }
    int32_t getDefaultTone3() const { return m_defaultTone3; }

    // The palette replaced the data entry of the colour's name.
    void setColorData(CDynamicColorData* data) { m_colorData = data; }
    // The palette goes away first (a palette outside the colour's subtree):
    // its data goes with it, and the aliases below forget it too.
    void forgetPalette();

    static void registerHandlers(CClassInfo* info);

private:
    // The colour whose tables this one shows: itself, or the owner of a
    // copy-parent colour.
    CDynamicColor* tableOwner();

    CDynamicColorData* m_colorData = nullptr;
    CString m_name;
    CString m_hoverName;
    CString m_copyDefaultFrom;
    double m_brightnessMin = 0.0;
    double m_brightnessMax = 0.0;
    CDynamicPalette* m_palette = nullptr;
    bool m_isActive = false;
    bool m_isCopyParentColor = false;
    bool m_isBrightnessEditable = false;
    bool m_isContrastEditable = false;
    bool m_isSwitchable = false;
    bool m_isOpacityEditable = false;
    bool m_isToneEditable = false;
    bool m_isEnabled = false;
    bool m_isFromPaletteValue = false;
    double m_defaultBrightness = 0.0;
    double m_defaultContrast = 0.0;
    double m_defaultOpacity = 0.0;
    int32_t m_defaultTone = -1;
    int32_t m_defaultTone2 = -1;
    int32_t m_defaultTone3 = -1;
};

}  // namespace qel
