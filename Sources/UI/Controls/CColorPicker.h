// Colouring helpers of the interface: a view that paints its whole area with
// one colour ("ui:color-fill"), RGB to HSV conversion, the toning of band
// colours by a palette colour through a per-band cache, and the editor of one
// palette colour ("ui:color-picker").
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CView.h"

namespace qel {

class CButton;
class CDynamicColor;
class CIntervalTimer;
class CPicture;
class CReadOut;
class CTextView;
class CUIParam;
class CValueList;

// Paints its own area with entry 255 of fillColor (white while the ramp has no
// entries) at the view's opacity times the ramp's. Drawing only reads the
// ramp, so sectors may be drawn on several workers at once; the owner rebuilds
// it on the main thread between frames.
class CColorFill : public CView {
public:
    CColorFill() = default;

    void draw(CRenderSector* sector) override;

    CColorRamp fillColor;
};

// One band's toned ramp and what it was computed from. A new cache always
// computes on its first use.
struct CColorToneCache {
    CColorToneCache() = default;
    CColorToneCache(const CColorToneCache&) = delete;
    CColorToneCache& operator=(const CColorToneCache&) = delete;

    // Black to the toned colour, at the tone's opacity.
    CColorRamp colour;
    // The tone used last (not owned) and its version then.
    const CColorRamp* source = nullptr;
    int32_t sourceRevision = -1;
    bool isNormalised = false;
    // The input used last, before normalisation.
    double input[3] = {-1.0, -1.0, -1.0};
};

// Hue, saturation and value (each 0..1) of an RGB colour (each 0..1). Grey
// has hue and saturation 0.
void rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value);

// Builds cache.colour for the input colour (RGB, clamped to 0..1): with `normalise` the
// input is first scaled to full perceived brightness (black stays black);
// with a tone the result keeps only the input's hue, turned by the tone's hue,
// and takes the tone's saturation, value and opacity. Without a tone the
// input itself is the colour, opaque. Returns at once when the input, the
// tone, its version and the flag are those of the last call.
void applyColorTone(CColorToneCache& cache, double red, double green, double blue, const CColorRamp* tone,
                    bool normalise);

// Edits one colour of "ui.palette", chosen in a list of the editable colours:
// hue on a vertical bar, saturation and value on a square over a fill of the
// pure hue, the tone as web colour text, contrast, opacity and brightness
// sliders and an on/off checkbox, each shown only when the colour lets it be
// edited. Pointer and slider edits only set pending flags; the timer writes
// them into the colour at most once per tick. Typed tone text is written at
// once. The square and the bar are 256 layout units long. Main thread only.
class CColorPicker : public CView {
public:
    using CObject::operator new;
    using CObject::operator delete;

    static constexpr double kSide = 256.0;
    // The square's selector is placed this far up and left of the point.
    static constexpr double kSelectorOffset = 15.0;

    CColorPicker() = default;
    ~CColorPicker() override;

    // Every pending flag set, so the first tick writes the controls back.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds the references, places both selectors at the top left, listens
    // and loads the selected colour.
    [[nodiscard]] CErrorTrace* initChilds() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onBrightnessUpdate();
    // Typed tone text goes into the colour at once, literally.
    [[nodiscard]] virtual CErrorTrace* onColorReadoutChanged();
    [[nodiscard]] virtual CErrorTrace* onColorIndexUpdate();
    [[nodiscard]] virtual CErrorTrace* onContrastUpdate();
    [[nodiscard]] virtual CErrorTrace* onEnabledUpdate();
    [[nodiscard]] virtual CErrorTrace* onOpacityUpdate();
    [[nodiscard]] virtual CErrorTrace* onPaletteUpdatedFromParam();
    // Writes the pending edits into the colour.
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer();

    // Binds the colour of the list's selected item and shows its values and
    // features; clears every pending flag, so a selection writes nothing.
    [[nodiscard]] CErrorTrace* loadSelectedColor();
    // Square position (device pixels from its top left) to saturation and
    // value; moves the square's selector.
    void setGradFromPos(double x, double y);
    // Hue bar height (device pixels from its top) to the hue: rebuilds the
    // fill and moves the bar's selector.
    void setHueFromPos(double y);
    // The tone of hue, saturation and value into the read-out, when the
    // colour's tone is editable.
    [[nodiscard]] CErrorTrace* writeToneText();
    // The read-out's hexadecimal text to hue, saturation and value; other
    // text changes nothing.
    void loadHsvFromReadout();

    static void registerHandlers(CClassInfo* info);

    CTarget<CUIParam*> brightnessParam;
    CTarget<CColorFill*> colorFill;
    CTarget<CValueList*> colorList;
    CTarget<CTextView*> colorListObject;
    CTarget<CReadOut*> colorReadout;
    CTarget<CUIParam*> contrastParam;
    CTarget<CView*> editGroupBrightness;
    CTarget<CView*> editGroupContrast;
    CTarget<CView*> editGroupEnabled;
    CTarget<CView*> editGroupOpacity;
    CTarget<CView*> editGroupTone;
    CTarget<CButton*> enabledCheckbox;
    CTarget<CPicture*> grad;
    CTarget<CPicture*> gradSelector;
    double saturation = 0.0;
    double value = 0.0;  // 1 at the top of the square
    bool isWritingTone = false;
    bool isDraggingGrad = false;
    bool isDraggingSpec = false;
    CTarget<CUIParam*> opacityParam;
    bool isBrightnessChanged = false;
    bool isContrastChanged = false;
    bool isEnabledChanged = false;
    bool isOpacityChanged = false;
    bool isToneChanged = false;
    CTarget<CPicture*> spec;
    CColor hueColor;  // the pure colour of the current hue
    CTarget<CPicture*> specSelector;
    CTarget<CDynamicColor*> editedColor;   // "ui.palette." + the colour's name
    CTarget<CIntervalTimer*> updateTimer;  // only listened to

private:
    // Device pixels per layout unit.
    double pixelScale() const;
    // The colour being edited; logs "target null" when it does not resolve.
    CDynamicColor* timerTarget();
    // The timer's steps; toneWritten tells whether the tone went into the colour.
    [[nodiscard]] CErrorTrace* applyPendingEdits(bool& toneWritten);

    bool isApplyingEdits = false;  // the timer is writing into the colour
    bool isReloadPending = false;  // the palette's echo came meanwhile
};

}  // namespace qel
