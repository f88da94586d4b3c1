/*
 * Turns preference attributes into fields that interface code can read directly. Precision values
 * pass through an exponential curve and are stored as multipliers, while on/off values are stored
 * as booleans. registerHandlers ties the attribute names to the attr methods, which overwrite the
 * fields when they run; the factor fields hold 0 until then. Callers that may have no settings
 * object go through the For functions, which accept null.
 */
#include "UI/CGlobalSettings.h"

#include <cmath>

#include "Core/CClassRegistry.h"

namespace qel {

// The precision settings run from 0 (coarse) to 1 (fine); a value that does
// not convert counts as 0.
double CGlobalSettings::dragFactorOf(double p) { return std::exp(std::log(0.05) + p * std::log(0.02)); }
double CGlobalSettings::wheelFactorOf(double p) { return std::exp(std::log(0.2) + p * std::log(0.025)); }
// The curve rises from 1.5 to 1.5 * 20 / 3 = 10 and is then inverted, so the factor falls from
// about 0.67 at p = 0 to 0.1 at p = 1.
double CGlobalSettings::shiftFactorOf(double p) { return 1.0 / std::exp(std::log(1.5) + p * std::log(20.0 / 3.0)); }

// Without settings the default 0.8 runs through the same curve: 0.05 * 0.02^0.8, about 0.0022.
double CGlobalSettings::dragFactorFor(const CGlobalSettings* s) {
    return s ? s->dragFactor : dragFactorOf(kDefaultDragPrecision);
}

double CGlobalSettings::wheelFactorFor(const CGlobalSettings* s) {
    return s ? s->mouseWheelFactor : wheelFactorOf(kDefaultWheelPrecision);
}

double CGlobalSettings::shiftFactorFor(const CGlobalSettings* s) {
    return s ? s->shiftKeyFactor : shiftFactorOf(kDefaultShiftPrecision);
}

bool CGlobalSettings::tabletModeFor(const CGlobalSettings* s) { return s && s->tabletMode; }

CErrorTrace* CGlobalSettings::attrDragPrecision(CAttrValue* v) {
    dragFactor = dragFactorOf(v->getDouble(0.0));
    return nullptr;
}

// Kept as a plain attribute: the timers bind the stored setting themselves.
CErrorTrace* CGlobalSettings::attrFramesPerSecond(CAttrValue*) { return nullptr; }

// The field starts out true, but once this runs, a value that does not convert to a boolean turns
// it off.
CErrorTrace* CGlobalSettings::attrIsCurveDragAddsPoints(CAttrValue* v) {
    isCurveDragAddsPoints = v->getBool(false);
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrIsMouseWheelOnLists(CAttrValue* v) {
    isMouseWheelOnLists = v->getBool(false);
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrMouseWheelPrecision(CAttrValue* v) {
    mouseWheelFactor = wheelFactorOf(v->getDouble(0.0));
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrRadialKnobMode(CAttrValue* v) {
    radialKnobMode = v->getBool(false);
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrShiftKeyPrecision(CAttrValue* v) {
    shiftKeyFactor = shiftFactorOf(v->getDouble(0.0));
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrShowKnobLabels(CAttrValue* v) {
    showKnobLabels = v->getBool(false);
    return nullptr;
}

// Kept as a plain attribute: no reader takes it from here.
CErrorTrace* CGlobalSettings::attrShowPresetSelector(CAttrValue*) { return nullptr; }

CErrorTrace* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue* v) {
    showVirtualKeyboard = v->getBool(false);
    return nullptr;
}

CErrorTrace* CGlobalSettings::attrTabletMode(CAttrValue* v) {
    tabletMode = v->getBool(false);
    return nullptr;
}

void CGlobalSettings::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    // The names must match the attribute names exactly, and a new attr method needs its own line
    // here to be called for its attribute.
    QEL_BIND_ATTR(info, CGlobalSettings, "drag-precision", attrDragPrecision);
    QEL_BIND_ATTR(info, CGlobalSettings, "frames-per-second", attrFramesPerSecond);
    QEL_BIND_ATTR(info, CGlobalSettings, "is-curve-drag-adds-points", attrIsCurveDragAddsPoints);
    QEL_BIND_ATTR(info, CGlobalSettings, "is-mouse-wheel-on-lists", attrIsMouseWheelOnLists);
    QEL_BIND_ATTR(info, CGlobalSettings, "mouse-wheel-precision", attrMouseWheelPrecision);
    QEL_BIND_ATTR(info, CGlobalSettings, "radial-knob-mode", attrRadialKnobMode);
    QEL_BIND_ATTR(info, CGlobalSettings, "shift-key-precision", attrShiftKeyPrecision);
    QEL_BIND_ATTR(info, CGlobalSettings, "show-knob-labels", attrShowKnobLabels);
    QEL_BIND_ATTR(info, CGlobalSettings, "show-preset-selector", attrShowPresetSelector);
    QEL_BIND_ATTR(info, CGlobalSettings, "show-virtual-keyboard", attrShowVirtualKeyboard);
    QEL_BIND_ATTR(info, CGlobalSettings, "tablet-mode", attrTabletMode);
}

}  // namespace qel
