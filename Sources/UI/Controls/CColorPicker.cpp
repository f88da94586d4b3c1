/*
 * Edits one palette colour through pointer positions, sliders and a hex text. The selected list
 * item names the colour, and loadSelectedColor copies its values into the controls. Drags and
 * slider events after that only raise change flags, and each tick of the update timer writes the
 * flagged values to the colour. Those writes come back as palette events, so onUpdateTimer holds
 * the reload until its writes are done. The free functions convert between colour models, and
 * applyColorTone builds a tinted ramp that it caches by its inputs.
 */
#include "UI/Controls/CColorPicker.h"

#include <cmath>
#include <cstdio>

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CDynamicColor.h"
#include "UI/CIntervalTimer.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"

namespace qel {

namespace {

// 0..1; anything that is not a number gives 0.
double colorPickerClampUnit(double x) {
    // The test is negated because comparisons with NaN are false; written as x <= 0.0 it would let
    // NaN through.
    if (!(x > 0.0)) return 0.0;
    return x > 1.0 ? 1.0 : x;
}

// Expects 0..1 and gives 0..255; 0.5 is 127.5 and rounds to 128.
int32_t toChannel(double x) { return static_cast<int32_t>(roundHalfAway(x * 255.0)); }

// Scales the colour (components 0..1) so that its perceived brightness
// becomes 1, clamping the components to 0..1. Black stays black.
void normaliseBrightness(double c[3]) {
    const double sum = 0.299 * std::pow(c[0], 2.2) + 0.587 * std::pow(c[1], 2.2) + 0.114 * std::pow(c[2], 2.2);
    // The exponent is 1 / 2.2 and undoes the power in the sum. A grey of 0.5 gives l = 0.5 and
    // becomes 1 in each component. Pure red gives about 0.58, and its component of 1.73 is clamped
    // back to 1.
    const double l = std::pow(sum, 0.45454545454545453);
    if (!(l > 0.0)) return;
    for (int i = 0; i < 3; ++i) c[i] = colorPickerClampUnit(c[i] / l);
}

void hsvToRgb(double h, double s, double v, double c[3]) {
    // The hue 0..1 is split into six sectors: i is the sector and f the position in it. For h =
    // 0.5 with s and v at 1, i is 3 and f is 0, so p is 0 and q is 1, and the result (p, q, v) is
    // (0, 1, 1), cyan.
    const double scaled = 6.0 * h;
    const double i = std::floor(scaled);
    const double f = scaled - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - f * s);
    const double t = v * (1.0 - (1.0 - f) * s);
    const auto set = [c](double r, double g, double b) {
        c[0] = r;
        c[1] = g;
        c[2] = b;
    };
    // The remainder folds a hue of exactly 1 back onto sector 0: 6 % 6 is 0 and f is 0, the same
    // red as for hue 0.
    switch (static_cast<int32_t>(i) % 6) {
        case 0:
            set(v, t, p);
            break;
        case 1:
            set(q, v, p);
            break;
        case 2:
            set(p, v, t);
            break;
        case 3:
            set(p, q, v);
            break;
        case 4:
            set(t, p, v);
            break;
        default:
            set(v, p, q);
            break;
    }
}

}  // namespace

void CColorFill::draw(CRenderSector* sector) { fillClipRect(sector, 0, &fillColor, 255); }

// The hue steps are taken with this factor, not a division by 6.
constexpr double kSixth = 0.16666666666666666;

void rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value) {
    const double max = std::fmax(red, std::fmax(green, blue));
    const double min = std::fmin(red, std::fmin(green, blue));
    value = max;
    const double delta = max - min;
    // Greys have no hue, and leaving here keeps the divisions by delta away from zero. Black
    // leaves here as well, so max is above zero below for components in 0..1.
    if (delta == 0.0) {
        hue = 0.0;
        saturation = 0.0;
        return;
    }
    saturation = delta / max;
    // Each term tells how far its component lies below the maximum. For (1, 0.5, 0) delta is 1,
    // dGreen is about 0.583 and dBlue about 0.667; red is the maximum, so the hue is the
    // difference, 0.083, or 30 degrees.
    const double dRed = ((max - red) * kSixth + delta / 2.0) / delta;
    const double dGreen = ((max - green) * kSixth + delta / 2.0) / delta;
    const double dBlue = ((max - blue) * kSixth + delta / 2.0) / delta;
    if (nearlyEqual(red, max))
        hue = dBlue - dGreen;
    else if (nearlyEqual(green, max))
        hue = 1.0 / 3.0 + dRed - dBlue;
    else if (nearlyEqual(blue, max))
        hue = 2.0 / 3.0 + dGreen - dRed;
    // The hue is a circle. A red with more blue than green, such as (1, 0, 0.5), comes out at
    // -0.083 and wraps to 0.917.
    if (hue < 0.0) hue += 1.0;
    if (hue > 1.0) hue -= 1.0;
}

void applyColorTone(CColorToneCache& cache, double red, double green, double blue, const CColorRamp* tone,
                    bool normalise) {
    // A ramp can change while its address stays the same, so the cache also compares its version.
    // No tone counts as version 0.
    const int32_t revision = tone ? tone->version : 0;
    if (tone == cache.source && revision == cache.sourceRevision && normalise == cache.isNormalised &&
        nearlyEqual(red, cache.input[0]) && nearlyEqual(green, cache.input[1]) && nearlyEqual(blue, cache.input[2]))
        return;

    // Components outside 0..1 (or not numbers) are clamped first.
    double c[3] = {colorPickerClampUnit(red), colorPickerClampUnit(green), colorPickerClampUnit(blue)};
    if (normalise) normaliseBrightness(c);
    double opacity = 1.0;
    if (tone) {
        double toneRgb[3] = {1.0, 1.0, 1.0};
        if (tone->entries) {
            // The tone's colour is read from entry 255 of its table, at byte 1020 with 4 bytes an
            // entry. A tone without a table counts as white.
            const uint8_t* full = tone->entries + 255 * 4;
            for (int i = 0; i < 3; ++i) toneRgb[i] = full[i] / 255.0;
        }
        double toneHue = 0.0, toneSaturation = 0.0, toneValue = 0.0;
        rgbToHsv(toneRgb[0], toneRgb[1], toneRgb[2], toneHue, toneSaturation, toneValue);
        double hue = 0.0, saturation = 0.0, value = 0.0;
        rgbToHsv(c[0], c[1], c[2], hue, saturation, value);
        // The tone's hue is added to that of the input colour, while saturation and value come
        // from the tone alone. Hues of 0.9 and 0.3 make 1.2, which wraps to 0.2; both are at most
        // 1, so one subtraction is enough.
        hue += toneHue;
        if (hue > 1.0) hue -= 1.0;
        hsvToRgb(hue, toneSaturation, toneValue, c);
        opacity = tone->opacity;
    }
    CColor::buildRamp(cache.colour, toChannel(c[0]), toChannel(c[1]), toChannel(c[2]));
    cache.colour.opacity = opacity;

    // The key for the next call. The tone pointer is only compared, not read through the cache.
    cache.source = tone;
    cache.sourceRevision = revision;
    cache.isNormalised = normalise;
    // The inputs are kept as passed, before clamping, because the test at the top compares them
    // with unclamped values.
    cache.input[0] = red;
    cache.input[1] = green;
    cache.input[2] = blue;
}

// --- colour picker

namespace {

// The attribute in which the brightness, contrast and opacity parameters hold their slider value.
const CString kSharedValue("shared-attribute-value");

// The event's pointer position relative to `view`, in device pixels; true
// when it lies inside the view (0.01 pixel tolerance).
bool pointerIn(const CView* picker, const CView* view, const CAttrMap* attrs, double& x, double& y) {
    const CAttrValue* ex = attrs ? attrs->find(CString("x")) : nullptr;
    const CAttrValue* ey = attrs ? attrs->find(CString("y")) : nullptr;
    // A missing coordinate is put far outside any view, so the inside test fails and a drag clamps
    // it to the edge.
    x = ex ? ex->getDouble() : -1e9;
    y = ey ? ey->getDouble() : -1e9;
    if (!view || !view->area || !picker->area) return false;
    const CViewRect& own = picker->area->totalRect;
    const CViewRect& rect = view->area->totalRect;
    // Moves the origin from the picker to the view: with the picker at 100 and the view at 120, an
    // event at 30 lies at 10 in the view. The result is stored even when the pointer is outside,
    // which the drags in onMouseMove rely on.
    x += own.x - rect.x;
    y += own.y - rect.y;
    return x > -0.01 && x < rect.width + 0.01 && y > -0.01 && y < rect.height + 0.01;
}

}  // namespace

CColorPicker::~CColorPicker() {
    updateTimer.reset();
    editedColor.reset();
    specSelector.reset();
    spec.reset();
    opacityParam.reset();
    gradSelector.reset();
    grad.reset();
    enabledCheckbox.reset();
    editGroupTone.reset();
    editGroupOpacity.reset();
    editGroupEnabled.reset();
    editGroupContrast.reset();
    editGroupBrightness.reset();
    contrastParam.reset();
    colorReadout.reset();
    colorListObject.reset();
    colorList.reset();
    colorFill.reset();
    brightnessParam.reset();
}

double CColorPicker::pixelScale() const {
    const CViewArea* root = rootViewOf() ? rootViewOf()->area : nullptr;
    // Falls back to 1 whenever there is no positive scale, because the position setters divide by
    // this value.
    return root && root->scale && root->scale->pixelScale > 0.0 ? root->scale->pixelScale : 1.0;
}

CErrorTrace* CColorPicker::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    isWritingTone = false;
    isDraggingGrad = false;
    isDraggingSpec = false;
    // Every control counts as changed until loadSelectedColor has filled them all from a colour
    // and lowers the flags.
    isBrightnessChanged = isContrastChanged = isEnabledChanged = isOpacityChanged = isToneChanged = true;
    return nullptr;
}

CErrorTrace* CColorPicker::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    // These targets are given the name of one of the picker's attributes, in the last argument;
    // editedColor is given an object's name instead, in loadSelectedColor.
    const auto bind = [this](auto& ref, const char* attr) {
        ref.init(this, CString(), CString(), nullptr, CString(attr));
        ref.setReportMissing(true);
    };
    bind(colorFill, "color-fill");
    bind(colorList, "color-list");
    bind(colorListObject, "color-list-object");
    bind(colorReadout, "color-readout");
    bind(grad, "grad");
    bind(gradSelector, "grad-selector");
    bind(spec, "spec");
    bind(specSelector, "spec-selector");
    bind(updateTimer, "update-timer");
    bind(brightnessParam, "brightness-param");
    bind(contrastParam, "contrast-param");
    bind(enabledCheckbox, "enabled-checkbox");
    bind(opacityParam, "opacity-param");
    bind(editGroupBrightness, "edit-group-brightness");
    bind(editGroupContrast, "edit-group-contrast");
    bind(editGroupEnabled, "edit-group-enabled");
    bind(editGroupOpacity, "edit-group-opacity");
    bind(editGroupTone, "edit-group-tone");

    // Starts at the top left of the square, saturation 0 and value 1, and at the top of the hue
    // bar. The setters move the selector pictures, so the targets must be bound before this.
    setGradFromPos(0.0, 0.0);
    setHueFromPos(0.0);

    // Each child's change is turned into an event of the picker itself, which registerHandlers
    // binds to a method.
    colorListObject.listen(CString("selected-paragraph-changed"), CString("color-index-update"));
    brightnessParam.listen(CString("value-changed"), CString("brightness-update"));
    colorReadout.listen(CString("text-changed"), CString("color-readout-changed"));
    contrastParam.listen(CString("value-changed"), CString("contrast-update"));
    enabledCheckbox.listen(CString("state-changed"), CString("enabled-update"));
    opacityParam.listen(CString("value-changed"), CString("opacity-update"));
    updateTimer.listen(CString("tick"), CString("update-timer"));
    if (CErrorTrace* e = onColorIndexUpdate()) return QEL_PASS_OBJ(e, getFullName());
    listenObject(resolveName(CString("ui.palette")), CString("palette-updated-from-param"),
                 CString("palette-updated-from-param"));
    return nullptr;
}

// --- positions

void CColorPicker::setGradFromPos(double x, double y) {
    const double k = pixelScale();
    // The position is in device pixels and the square is kSide * k wide, so at a scale of 2 an x
    // of kSide gives a saturation of 0.5. Clamping holds a drag beyond the edge at the edge. The
    // value runs upwards, from 0 at the bottom to 1 at the top.
    saturation = colorPickerClampUnit(x / (kSide * k));
    value = 1.0 - colorPickerClampUnit(y / (kSide * k));
    if (CPicture* selector = gradSelector.resolve()) {
        if (!selector->area) return;
        // Placed from the clamped saturation, not from x, so the selector stays with the square
        // when the pointer leaves it.
        selector->area->setMetric9((kSide * saturation - kSelectorOffset) * k);
        selector->area->setMetric11((kSide * (1.0 - value) - kSelectorOffset) * k);
    }
}

void CColorPicker::setHueFromPos(double y) {
    const double k = pixelScale();
    // The hue is 1 at the top of the bar and 0 at the bottom. The selector's top goes to -kSide *
    // hue, so its middle lies at kSide * (1 - hue), the pointer's own row: a y of three quarters
    // gives hue 0.25 and moves the picture up by a quarter of the side.
    const double hue = 1.0 - colorPickerClampUnit(y / (kSide * k));
    hueColor.setHue(hue);
    if (CColorFill* fill = colorFill.resolve()) {
        // The fill takes the pure hue, without the chosen saturation and value.
        CColor::buildAdjustTable(fill->fillColor, toChannel(hueColor.red), toChannel(hueColor.green),
                                 toChannel(hueColor.blue), 0.5, 1.0, 0.0);
        fill->requestRedraw();
    }
    // The selector is twice the bar's height: its middle row marks the hue.
    if (CPicture* selector = specSelector.resolve())
        if (selector->area) selector->area->setMetric11(-kSide * hue * k);
}

CErrorTrace* CColorPicker::writeToneText() {
    CDynamicColor* color = editedColor.resolve();
    // A colour with a fixed tone leaves the readout untouched.
    if (!color || !color->isToneEditable()) return nullptr;
    CReadOut* readout = colorReadout.getChecked();
    if (!readout) return nullptr;
    const double rgb[3] = {hueColor.red, hueColor.green, hueColor.blue};
    int32_t channel[3];
    // Mixes the pure hue with white by the missing saturation, then darkens by the value. Red at
    // saturation 0.5 and value 0.8 gives 0.8, 0.4 and 0.4, which are the channels 204, 102 and 102
    // and the text "cc6666".
    for (int i = 0; i < 3; ++i)
        channel[i] = toChannel(value * colorPickerClampUnit(rgb[i] + (1.0 - rgb[i]) * (1.0 - saturation)));
    // Six hex digits and the end mark fit, because the clamped factors keep each channel within
    // 0..255.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", channel[0], channel[1], channel[2]);
    if (CErrorTrace* e = readout->setAttributeLiteral(CString("title"), CString(text), true))
        return QEL_PASS_OBJ(e, getFullName());
    // Lowered only when the text has reached the readout; a return before this leaves the tone
    // pending for a later tick.
    isToneChanged = false;
    return nullptr;
}

void CColorPicker::loadHsvFromReadout() {
    // The hex text holds less than the pointer's position. At value 0 it is "000000", and reading
    // that back would throw the hue and the saturation to 0 in the middle of a drag.
    if (isWritingTone) return;
    CReadOut* readout = colorReadout.getChecked();
    if (!readout) return;
    const int32_t n = CDynamicColor::parseColorHex(readout->getAttrString(CString("title")));
    // A text that does not parse leaves the selectors where they are.
    if (n < 0) return;
    double h = 0.0, s = 0.0, v = 0.0;
    // The number packs red, green and blue from high to low byte: 0x336699 gives 51, 102 and 153.
    rgbToHsv(((n >> 16) & 255) / 255.0, ((n >> 8) & 255) / 255.0, (n & 255) / 255.0, h, s, v);
    const double k = pixelScale();
    // The setters take device pixels, so the values are scaled up here and divided again there.
    // Hue and value are turned over because both grow upwards.
    setHueFromPos((1.0 - h) * kSide * k);
    setGradFromPos(s * kSide * k, (1.0 - v) * kSide * k);
}

// --- pointer

CErrorTrace* CColorPicker::onMousePress(CAttrMap* attrs) {
    CDynamicColor* color = editedColor.getChecked();
    const bool toneEditable = color && color->isToneEditable();
    double x = 0.0, y = 0.0;
    if (pointerIn(this, grad.resolve(), attrs, x, y)) {
        // A press on the square ends here even when the tone is fixed: no drag starts and the base
        // class does not see it. The hue bar does the same.
        if (!toneEditable) return nullptr;
        isDraggingGrad = true;
        setGradFromPos(x, y);
        // Only the flag is raised, so many moves between two ticks lead to one write of the
        // colour.
        isToneChanged = true;
        return nullptr;
    }
    if (pointerIn(this, spec.resolve(), attrs, x, y)) {
        if (!toneEditable) return nullptr;
        isDraggingSpec = true;
        setHueFromPos(y);
        isToneChanged = true;
        return nullptr;
    }
    return QEL_PASS_OBJ(CView::onMousePress(attrs), getFullName());
}

CErrorTrace* CColorPicker::onMouseMove(CAttrMap* attrs) {
    double x = 0.0, y = 0.0;
    if (isDraggingGrad) {
        // The inside test is ignored on purpose: the drag goes on when the pointer leaves the
        // square, and setGradFromPos clamps the position.
        pointerIn(this, grad.resolve(), attrs, x, y);
        setGradFromPos(x, y);
        isToneChanged = true;
        return nullptr;
    }
    if (isDraggingSpec) {
        CDynamicColor* color = editedColor.getChecked();
        if (color && color->isToneEditable()) {
            pointerIn(this, spec.resolve(), attrs, x, y);
            setHueFromPos(y);
            isToneChanged = true;
        }
        return nullptr;
    }
    return QEL_PASS_OBJ(CView::onMouseMove(attrs), getFullName());
}

CErrorTrace* CColorPicker::onMouseRelease(CAttrMap* attrs) {
    // Ends either drag wherever the pointer is. An edit still flagged is written by the next tick.
    isDraggingGrad = false;
    isDraggingSpec = false;
    return QEL_PASS_OBJ(CView::onMouseRelease(attrs), getFullName());
}

// --- handlers

CErrorTrace* CColorPicker::onBrightnessUpdate() {
    // This handler and the three after it only note the change; the tick reads the control's value
    // when it writes, so the last of several changes counts.
    isBrightnessChanged = true;
    return nullptr;
}

CErrorTrace* CColorPicker::onContrastUpdate() {
    isContrastChanged = true;
    return nullptr;
}

CErrorTrace* CColorPicker::onEnabledUpdate() {
    isEnabledChanged = true;
    return nullptr;
}

CErrorTrace* CColorPicker::onOpacityUpdate() {
    isOpacityChanged = true;
    return nullptr;
}

CErrorTrace* CColorPicker::onColorReadoutChanged() {
    CDynamicColor* color = editedColor.getChecked();
    CReadOut* readout = colorReadout.getChecked();
    // The readout's text goes to the colour at once, without a flag or the timer.
    if (!color || !readout || !color->isToneEditable()) return nullptr;
    // Literally: typed braces are never expanded as expressions.
    if (CErrorTrace* e = color->setAttributeLiteral(CString("tone"), readout->getAttrString(CString("title")), true))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CColorPicker::onColorIndexUpdate() { return QEL_PASS_OBJ(loadSelectedColor(), getFullName()); }

CErrorTrace* CColorPicker::onPaletteUpdatedFromParam() {
    // The echo of the tick's own writes is loaded once the tick is done.
    if (isApplyingEdits) {
        isReloadPending = true;
        return nullptr;
    }
    return QEL_PASS_OBJ(loadSelectedColor(), getFullName());
}

CErrorTrace* CColorPicker::loadSelectedColor() {
    CTextView* listView = colorListObject.getChecked();
    CValueList* list = colorList.getChecked();
    if (!listView || !list) return nullptr;
    // A view without a wrapper counts as no selection.
    const int32_t index = listView->wrapper ? listView->wrapper->selectedParagraph : -1;
    CString item;
    if (index >= 0 && index < list->getItemCount()) item = list->getTexts()[index];
    CStringArray fields;
    item.split(';', fields, true, true);
    // An item must have exactly two parts, and the second names the colour: "Accent;accent" leads
    // to "ui.palette.accent". Any other form leaves the picker on its present colour.
    if (fields.count() != 2) return nullptr;

    CString name("ui.palette.");
    name.append(fields[1]);
    // From here on the pointer handlers and the timer work on the new colour too.
    editedColor.init(this, name, CString(), nullptr, CString());
    CDynamicColor* color = editedColor.getChecked();
    CReadOut* readout = colorReadout.getChecked();
    CUIParam* brightness = brightnessParam.getChecked();
    CButton* checkbox = enabledCheckbox.getChecked();
    CUIParam* contrast = contrastParam.getChecked();
    CUIParam* opacity = opacityParam.getChecked();
    CPicture *gradView = grad.getChecked(), *gradSel = gradSelector.getChecked();
    CPicture *specView = spec.getChecked(), *specSel = specSelector.getChecked();
    CView *rowBrightness = editGroupBrightness.getChecked(), *rowContrast = editGroupContrast.getChecked();
    CView *rowEnabled = editGroupEnabled.getChecked(), *rowOpacity = editGroupOpacity.getChecked();
    CView* rowTone = editGroupTone.getChecked();
    // Nothing is written until all controls are found, so the picker is not filled halfway and the
    // change flags stay as they were.
    if (!color || !readout || !brightness || !checkbox || !contrast || !opacity || !gradView || !gradSel || !specView ||
        !specSel || !rowBrightness || !rowContrast || !rowEnabled || !rowOpacity || !rowTone)
        return nullptr;

    // The brightness is placed between the colour's own limits: 50 in a range of -100 to 100 puts
    // the slider at 0.75.
    const double min = color->getBrightnessMin(), max = color->getBrightnessMax();
    // Equal limits (both absent) leave no range to place the value in.
    const double level =
        max == min ? 0.0 : colorPickerClampUnit((color->getAttrDouble(CString("brightness")) - min) / (max - min));
    const bool tone = color->isToneEditable();
    const bool hasBrightness = color->isBrightnessEditable();
    const bool switchable = color->isSwitchable();
    // The first error skips all further writes and returns below, before the change flags are
    // lowered.
    CErrorTrace* e = readout->setAttributeLiteral(CString("title"), color->getAttrString(CString("tone")), true);
    if (!e) e = brightness->setAttrDouble(kSharedValue, level, true);
    if (!e) e = checkbox->setAttrInt(CString("is-active"), color->isEnabled() ? 1 : 0, true);
    if (!e && checkbox->getOwner())
        e = checkbox->getOwner()->setAttrInt(CString("checked"), color->isEnabled() ? 1 : 0, true);
    // The contrast slider runs backwards: a contrast of 0.3 shows as 0.7, and applyPendingEdits
    // turns it back.
    if (!e) e = contrast->setAttrDouble(kSharedValue, 1.0 - color->getAttrDouble(CString("contrast")), true);
    if (!e) e = opacity->setAttrDouble(kSharedValue, color->getAttrDouble(CString("opacity")), true);
    const CString kOpacity("opacity"), kHidden("is-hidden");
    // Controls for a property that cannot be edited are made transparent; hiding is used for the
    // selectors and for the choice between slider and checkbox.
    if (!e) e = gradView->setAttrInt(kOpacity, tone ? 1 : 0, true);
    if (!e) e = specView->setAttrInt(kOpacity, tone ? 1 : 0, true);
    if (!e) e = gradSel->setAttrInt(kHidden, tone ? 0 : 1, true);
    if (!e) e = specSel->setAttrInt(kHidden, tone ? 0 : 1, true);
    if (!e) e = rowBrightness->setAttrInt(kOpacity, hasBrightness ? 1 : 0, true);
    if (!e) e = rowContrast->setAttrInt(kOpacity, color->isContrastEditable() ? 1 : 0, true);
    // The checkbox depends on the brightness being editable, because switching writes one of the
    // two brightness limits.
    if (!e) e = rowEnabled->setAttrInt(kOpacity, hasBrightness ? 1 : 0, true);
    if (!e) e = rowOpacity->setAttrInt(kOpacity, color->isOpacityEditable() ? 1 : 0, true);
    if (!e) e = rowTone->setAttrInt(kOpacity, tone ? 1 : 0, true);
    // An on/off colour shows the checkbox in the brightness slider's place.
    if (!e) e = rowBrightness->setAttrInt(kHidden, switchable ? 1 : 0, true);
    if (!e) e = rowEnabled->setAttrInt(kHidden, switchable ? 0 : 1, true);
    if (e) return QEL_PASS_OBJ(e, getFullName());

    // Must follow the write of the readout, whose text the selectors are placed from. It does
    // nothing while isWritingTone is set.
    loadHsvFromReadout();
    // The controls now show the colour: nothing is pending, so the selection
    // writes nothing back (no change and no undo step).
    isBrightnessChanged = isContrastChanged = isEnabledChanged = isOpacityChanged = isToneChanged = false;
    return nullptr;
}

CDynamicColor* CColorPicker::timerTarget() {
    // A null result is logged here, and applyPendingEdits then ends its pass without an error.
    CDynamicColor* color = editedColor.resolve();
    if (!color) {
        CString line("target null // ");
        line.append(getFullName());
        logLine(line.toNarrow().c8());
    }
    return color;
}

CErrorTrace* CColorPicker::onUpdateTimer() {
    // Each write comes back from the palette at once; reloading then would
    // reset the controls whose edits the later steps still have to write.
    isApplyingEdits = true;
    bool toneWritten = false;
    CErrorTrace* e = applyPendingEdits(toneWritten);
    // Lowered before the error is looked at, so a failed tick does not hold back later reloads.
    isApplyingEdits = false;
    if (!e && isReloadPending) {
        // As while the tone is written: the pointer's hue, saturation and
        // value stay where they are.
        isWritingTone = toneWritten;
        e = loadSelectedColor();
        isWritingTone = false;
    }
    // A reload asked for during this tick is dropped when a write failed, so it does not carry
    // over into the next one.
    isReloadPending = false;
    return e ? QEL_PASS_OBJ(e, getFullName()) : nullptr;
}

CErrorTrace* CColorPicker::applyPendingEdits(bool& toneWritten) {
    if (isToneChanged) {
        CDynamicColor* color = timerTarget();
        if (!color) return nullptr;
        // Brings the readout up to the pointer's colour first, because the colour then takes its
        // tone from that text.
        if (CErrorTrace* e = writeToneText()) return QEL_PASS_OBJ(e, getFullName());
        if (color->isToneEditable()) {
            CReadOut* readout = colorReadout.getChecked();
            isWritingTone = true;
            CErrorTrace* e =
                readout ? color->setAttributeLiteral(CString("tone"), readout->getAttrString(CString("title")), true)
                        : nullptr;
            isWritingTone = false;
            if (e) return QEL_PASS_OBJ(e, getFullName());
            // Tells onUpdateTimer to keep the selectors in place during the reload that may
            // follow.
            toneWritten = true;
        }
    }
    if (isBrightnessChanged) {
        // Here and in the steps below the flag is lowered before the lookups, so an edit that
        // finds no colour or control is dropped, not tried again. Flags of steps not reached stay
        // up for a later tick.
        isBrightnessChanged = false;
        CDynamicColor* color = timerTarget();
        if (!color) return nullptr;
        CUIParam* param = brightnessParam.getChecked();
        // For an on/off colour the checkbox step below sets the brightness, so the slider must not
        // write it as well.
        if (param && color->isBrightnessEditable() && !color->isSwitchable()) {
            const double min = color->getBrightnessMin(), max = color->getBrightnessMax();
            // The reverse of the load: 0.75 in a range of -100 to 100 gives 50. The result is
            // rounded, so a slider edit stores a whole number.
            const double level = min + param->getAttrDouble(kSharedValue) * (max - min);
            if (CErrorTrace* e = color->setAttrInt(CString("brightness"), roundToInt32(level), true))
                return QEL_PASS_OBJ(e, getFullName());
        }
    }
    if (isContrastChanged) {
        isContrastChanged = false;
        CDynamicColor* color = timerTarget();
        if (!color) return nullptr;
        CUIParam* param = contrastParam.getChecked();
        // The slider's reversed value is turned back, so 0.7 stores a contrast of 0.3.
        if (param && color->isContrastEditable())
            if (CErrorTrace* e =
                    color->setAttrDouble(CString("contrast"), 1.0 - param->getAttrDouble(kSharedValue), true))
                return QEL_PASS_OBJ(e, getFullName());
    }
    if (isEnabledChanged) {
        isEnabledChanged = false;
        CDynamicColor* color = timerTarget();
        if (!color) return nullptr;
        CButton* checkbox = enabledCheckbox.getChecked();
        if (checkbox && color->isBrightnessEditable() && color->isSwitchable()) {
            // Switching a colour on or off means setting its brightness to the upper or lower
            // limit.
            const char* limit = checkbox->isActive ? "editable-brightness-max" : "editable-brightness-min";
            if (CErrorTrace* e =
                    color->setAttrDouble(CString("brightness"), color->getAttrDouble(CString(limit)), true))
                return QEL_PASS_OBJ(e, getFullName());
        }
    }
    if (isOpacityChanged) {
        isOpacityChanged = false;
        CDynamicColor* color = timerTarget();
        if (!color) return nullptr;
        CUIParam* param = opacityParam.getChecked();
        // Opacity uses the slider's value as it is, without limits or reversal.
        if (param && color->isOpacityEditable())
            if (CErrorTrace* e = color->setAttrDouble(CString("opacity"), param->getAttrDouble(kSharedValue), true))
                return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

void CColorPicker::registerHandlers(CClassInfo* info) {
    CView::registerHandlers(info);
    // These names must match the second argument of the listen calls in initChilds, or the
    // control's changes no longer reach the picker.
    QEL_BIND_EVENT(info, CColorPicker, "brightness-update", onBrightnessUpdate);
    QEL_BIND_EVENT(info, CColorPicker, "color-readout-changed", onColorReadoutChanged);
    QEL_BIND_EVENT(info, CColorPicker, "color-index-update", onColorIndexUpdate);
    QEL_BIND_EVENT(info, CColorPicker, "contrast-update", onContrastUpdate);
    QEL_BIND_EVENT(info, CColorPicker, "enabled-update", onEnabledUpdate);
    QEL_BIND_EVENT(info, CColorPicker, "opacity-update", onOpacityUpdate);
    QEL_BIND_EVENT(info, CColorPicker, "palette-updated-from-param", onPaletteUpdatedFromParam);
    QEL_BIND_EVENT(info, CColorPicker, "update-timer", onUpdateTimer);
}

}  // namespace qel
