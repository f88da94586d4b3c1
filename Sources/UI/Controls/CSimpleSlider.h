// The simple slider ("ui:simple-slider"): a handle on a track of three image
// pieces, for element 0 of its UI parameter. A drag on the handle changes the
// parameter through ".ui-param-controller", the wheel steps it, a double click
// on the handle resets it; the handle glows while hovered, shows its pushed
// frame while dragged and casts a shadow unless hidden. Frames of the current
// range: 0 handle, 1 pushed handle, 2-4 track start, middle, end, 5 shadow.
// Main thread only, except draw.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CMultiChangeDisplay;
class CUIParamController;

class CSimpleSlider : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    struct CPoint {
        int32_t x = 0;
        int32_t y = 0;
    };

    CSimpleSlider() = default;
    ~CSimpleSlider() override;

    [[nodiscard]] CErrorTrace* init() override;
    // The children, the controller (required) and the multi-change display.
    [[nodiscard]] CErrorTrace* initChilds() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseWheel(CAttrMap* attrs) override;
    // The handle's size, the travel, the track's origin and pieces.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    // The handle's place from the value, and the frames in their colours.
    bool prepareDraw() override;
    // The handle frame's unscaled size as the compact size.
    [[nodiscard]] CErrorTrace* handleIdleUpdate() override;

    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    // The normalised value of element 0 in the current group.
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    [[nodiscard]] virtual CErrorTrace* attrUiStyleShadowHidden(CAttrValue* v);

    // Whether the view-relative point is on the handle (0.4 of its size from
    // its centre each way, bounds included).
    bool isInHotZone(double x, double y) const;

    // The view's bindings, then "ui-style-shadow-hidden".
    static void registerHandlers(CClassInfo* info);

    double grabX = 0.0;  // pointer offset from the handle centre at the press
    double grabY = 0.0;
    CPoint handlePos;  // handle centre, window pixels
    CPoint barPos;     // track origin
    double handleWidth = 0.0;
    double handleHeight = 0.0;
    double travel = 0.0;
    CPoint pitPos[3];
    int32_t pitSlots[3] = {0, 0, 0};
    CViewImageSlot pitFrames[3];
    CViewImageSlot shadowFrame;
    CViewImageSlot handleFrame;
    CViewImageSlot pressedHandleFrame;
    CTarget<CGlobalSettings*> globalSettings;  // "ui.global-settings"
    bool isHovered = false;
    bool isShadowHidden = false;
    bool isVertical = false;
    CTarget<CMultiChangeDisplay*> multiChangeDisplay;  // "multichange-display"
    double value = 0.0;
    CUIParamController* controller = nullptr;

private:
    // The looks of the parts, each a palette colour name.
    enum { kLookPit, kLookShadow, kLookHandle, kLookCount };
    // The look and colour state the next frames are loaded in.
    void useColor(int32_t look, const char* state);
    bool isDragging() const;
    // The handle's centre along the track, from the value.
    void placeHandle();
};

}  // namespace qel
