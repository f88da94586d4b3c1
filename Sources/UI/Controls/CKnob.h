// The rotary value control ("ui:knob"): shows the normalised value of one
// element of its "ui-param" as a stack of image layers of its image set (three
// drawing styles, recognised from the ranges the set holds), with a hover glow
// and an optional pointer colour ramp; shows value labels round itself while
// hovered and min/max captions beside it; turns relative and radial drags,
// double-click resets, wheel steps, linked knobs, all-group changes and
// level-meter input into parameter changes through its "ui-param-controller",
// one undo step per gesture. Main thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Other/CColor.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CColorSwatch;
class CDynamicPalette;
class CGlobalSettings;
class CImageSet;
class CKnobLabels;
class CMultiChangeDisplay;
class CUIParam;
class CUIParamController;
class CValueList;

// Display values of the knob's element per group, and the distinct groups
// they cover (empty when only the current group is held).
struct CKnobGroupValues {
    CArray<int32_t> distinctGroups;
    CArray<int32_t> groups;
    CArray<double> values;

    void clear() {
        distinctGroups.clear();
        groups.clear();
        values.clear();
    }
};

class CKnob : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;

    // An inclusive range of image numbers; last < first is empty.
    struct CRange {
        int32_t first = 0;
        int32_t last = -1;
    };
    enum RangeIndex : int32_t {
        kBase,
        kIndicator,
        kLED,
        kColor,
        kColorHover,
        kHairlines,
        kKnobPointer,
        kKnobLight,
        kKnobTeeth,
        kKnobStatic,
        kKnobStaticColor,
        kRangeCount
    };
    CKnob() = default;
    ~CKnob() override;

    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* initChilds() override;

    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    // Geometry, drawing style and image ranges.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Blits the prepared layers.
    void draw(CRenderSector* sector) override;
    // Prepares the layers of the current value, glow and state; always true.
    bool prepareDraw() override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* v);
    // "delta": every shown group falls by it in display units.
    [[nodiscard]] virtual CErrorTrace* onAdjustValue(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onKnobLabelValuesChange();
    [[nodiscard]] virtual CErrorTrace* onReadoutEnter();
    [[nodiscard]] virtual CErrorTrace* onReadoutExit();
    [[nodiscard]] virtual CErrorTrace* onWindowRender();

    [[nodiscard]] CErrorTrace* updateDisabledState();
    void collectGroupValues(CKnobGroupValues& out, bool selectedOnly);
    void applyGroupValues(const CKnobGroupValues& in);
    void updateHoverGlow();
    [[nodiscard]] CErrorTrace* updateKnobLabels();
    void updateRenderListening();

    // --- gestures
    void resolveLinkedKnobs();
    void beginGesture(bool forceRelative, bool doubleClick, bool allGroups, CKnob* master, bool fromLevelMeter,
                      double x, double y, bool vertical);
    void engageLinkedKnobs(bool engage, bool doubleClick, bool allGroups, double x, double y);
    void endGesture();
    double getGestureDelta();
    void applyDelta(double delta);
    [[nodiscard]] CErrorTrace* showMultiChange(bool show);
    [[nodiscard]] CErrorTrace* updateMultiChangeItems();
    // The value of the angle of (x, y) round the centre, with the dead zone.
    double angleValue(double x, double y) const;
    static double angleToValue(double a, double zoneStart, double zoneEnd);

    // --- drawing
    CRange findImageRange(const CString& name);
    // The image of a range at factor f, or -1 for an empty range.
    static int32_t frameIndex(const CRange& range, double f);
    // The teeth frame of a value: floor modulo over the teeth range.
    int32_t teethFrame(double v) const;

    static void registerHandlers(CClassInfo* info);

    double centerXFraction = 0.0;
    double centerYFraction = 0.0;
    int32_t gestureMode = 0;  // 0 none, 1 relative, 2 absolute
    CTarget<CColorSwatch*> colorSwatch;
    int32_t colorIndex = 0;
    double value = -1.0;
    int32_t drawX = 0;  // window pixels
    int32_t drawY = 0;
    double centerX = 0.0;  // view pixels
    double centerY = 0.0;
    double innerRadius = 0.0;
    double outerRadius = 0.0;
    CRange ranges[kRangeCount];
    CKnobGroupValues startValues;
    double startX = 0.0;
    double startY = 0.0;
    CPtrArray drawItems;  // CLayerBlit*
    int32_t drawingStyle = 0;
    int32_t element = 0;
    CTarget<CGlobalSettings*> globalSettings;
    double glowLevel = 0.0;
    double glowStart = -1.0;
    bool glowTarget = false;
    double innerRadiusFraction = 0.0;
    bool hovered = false;
    bool glowAnimating = false;
    bool labelsEnabled = false;
    bool labelsShown = false;
    bool linkInversion = false;
    bool readoutHovered = false;
    bool linkedInverted = false;
    bool usePointerColor = false;
    bool linkedEngaged = false;
    bool listeningToRender = false;
    CTarget<CView*> minCaption;
    CTarget<CView*> maxCaption;
    CTarget<CValueList*> labelValues;
    CKnobLabels* labelsView = nullptr;
    CColorRamp pointerColor;
    int32_t pointerColorStamp = -1;
    // The swatch colour the pointer colour follows, looked up again only for
    // another palette or swatch, or after the colour record resolved again
    // (a palette update dirties it).
    const CColorRamp* pointerSource = nullptr;
    const CDynamicPalette* pointerSourcePalette = nullptr;
    const CColorSwatch* pointerSourceSwatch = nullptr;
    int32_t pointerSourceResolveCount = -1;
    COwnedPtrArray<CTarget<CKnob*>> linkedKnobs;
    CTarget<CMultiChangeDisplay*> multiChangeDisplay;
    double outerRadiusFraction = 0.0;
    CUIParam* uiParam = nullptr;
    CUIParamController* controller = nullptr;
    double zoneStart = 0.0;
    double zoneEnd = 0.0;

private:
    // The first frame of the current state's image range (0 when the set
    // has no such range), looked up again only when the range name or the
    // image set changes.
    int32_t currentRangeOffset();
    const CImageSet* rangeOffsetSet = nullptr;
    CString rangeOffsetName;
    int32_t rangeOffset = 0;

    // The press of either button.
    [[nodiscard]] CErrorTrace* pressGesture(CAttrMap* attrs, bool right);
    void releaseDrawItems();
    // Appends layer 0 (or `layer`) of image `index` tinted by its colour
    // slot; false when the image does not exist.
    bool addLayer(int32_t index, int32_t layer = 0, double opacity = 1.0);
    const CColorRamp* layerColor(int32_t slot);
    void updatePointerColor();
    void nameColorSlots();
};

}  // namespace qel
