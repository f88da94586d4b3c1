// The user's global interface preferences ("ui:global-settings" at
// "ui.global-settings"), bound live to stored global settings and turned into
// ready-to-use fields. Main thread only.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CGlobalSettings : public CObject {
public:
    CGlobalSettings() = default;

    [[nodiscard]] virtual CErrorTrace* attrDragPrecision(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrFramesPerSecond(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsCurveDragAddsPoints(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrIsMouseWheelOnLists(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrMouseWheelPrecision(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrRadialKnobMode(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrShiftKeyPrecision(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrShowKnobLabels(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrShowPresetSelector(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrShowVirtualKeyboard(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrTabletMode(CAttrValue* v);

    static void registerHandlers(CClassInfo* info);

    // The factors of the precision settings (0 coarse to 1 fine).
    static double dragFactorOf(double precision);
    static double wheelFactorOf(double precision);
    static double shiftFactorOf(double precision);
    // The factors and tablet mode of `settings`, or without one those of the
    // stored defaults (tablet mode off).
    static double dragFactorFor(const CGlobalSettings* settings);
    static double wheelFactorFor(const CGlobalSettings* settings);
    static double shiftFactorFor(const CGlobalSettings* settings);
    static bool tabletModeFor(const CGlobalSettings* settings);

    // The stored defaults of the precision settings.
    static constexpr double kDefaultDragPrecision = 0.8;
    static constexpr double kDefaultWheelPrecision = 0.5;
    static constexpr double kDefaultShiftPrecision = 0.5;

    double dragFactor = 0.0;
    bool isCurveDragAddsPoints = true;
    bool isMouseWheelOnLists = false;
    bool radialKnobMode = false;
    bool showKnobLabels = true;
    bool showVirtualKeyboard = true;
    bool tabletMode = false;
    double mouseWheelFactor = 0.0;
    double shiftKeyFactor = 0.0;
};

}  // namespace qel
