// The records of the control surface: point addresses, control points, the
// per-layer record, the drawn handles and segments, pending position
// changes, automatic band types, read-out areas and band states. Plain
// values owned by their containers; main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CControlSurfaceExtern.h"

namespace qel {

class CColorSwatch;
class CMinMax;
class CUIParam;

// A point address; (-1, -1) is none.
struct CPointRef {
    int32_t layer = -1;
    int32_t point = -1;

    bool isNone() const { return layer == -1 || point == -1; }
    bool operator==(const CPointRef& o) const { return layer == o.layer && point == o.point; }
    bool operator!=(const CPointRef& o) const { return !(*this == o); }
};

// One control point; copied as a whole from the layer's template point.
struct CPointData {
    double bw = 0.0;
    int32_t labelBase = 49;  // the label of point i is the character labelBase + i
    int32_t color = 0;
    int32_t prevFilterMode = 0;  // the saved filter type of a band switched off
    int32_t filterMode = -1;     // 0 = band off, -1 = not set
    double dyn = 0.0;
    double weight = 1.0;  // handle weight on the curve in glued mode
    double curveY = 0.0;  // summary curve height at the point (glued mode)
    int32_t kind = 0;     // 0 "point", 3 "anchor"
    uint8_t isDrawn = 1;
    uint8_t isFixedX = 0;
    uint8_t isFixedY = 0;
    uint8_t movePending = 0;  // the pointer is to be moved onto the point
    double x = 0.0;           // normalised, clamped to 0..1, y upwards
    double y = 0.0;
    double rawX = 0.0;  // before clamping
    double rawY = 0.0;
};

// The thirteen parameter roles of a layer, in the order of CLayerData::params.
enum CLayerRole : int32_t {
    kRoleCount,
    kRoleXY,
    kRoleX,
    kRoleY,
    kRoleBw,
    kRoleDyn,
    kRoleFilterMode,
    kRolePrevFilterMode,
    kRoleSel,
    kRoleHover,
    kRoleReset,
    kRoleFreeformDrawing,
    kRoleHidePoints,
    kRoleCountOfRoles
};

// The parameter names of the roles ("ui-param-count" ...).
const char* layerRoleName(int32_t role);

// The surface's record of one layer.
struct CLayerData {
    CLayerData() = default;
    CLayerData(const CLayerData&) = delete;
    CLayerData& operator=(const CLayerData&) = delete;
    ~CLayerData();

    // The role of a bound parameter, or -1.
    int32_t roleOf(const CUIParam* param) const;

    CTarget<CColorSwatch*> swatch;
    CPointData templatePoint;
    CString filterModeList;
    double freeformDistance = 0.05;
    int32_t freeformPointCount = 60;
    uint8_t inactive = 0;
    uint8_t dragSegments = 0;
    uint8_t editable = 0;
    uint8_t freeformOn = 0;
    uint8_t pointsHidden = 0;
    uint8_t sorted = 0;
    uint8_t vertical = 0;
    uint8_t visible = 1;
    CString linkedLayer;
    double minDistance = -1.0;
    CTarget<CMinMax*> rangeX;
    CTarget<CMinMax*> rangeY;
    CTarget<CMinMax*> rangeYAlt;
    CString name;
    int32_t pointCount = 0;
    CArray<int32_t> order;  // point indices in drawing order
    CUIParam* params[kRoleCountOfRoles] = {};
    COwnedPtrArray<CPointData> points;
};

// One drawn point handle (pixels of the view).
struct CDrawPoint {
    double x = 0.0;
    double y = 0.0;
    CString color;
    // Drawing values: window pixel position (to 1/128, then whole pixels),
    // base frame of the image set and the point's state.
    int32_t pixelPos[2] = {0, 0};
    uint8_t isAnchor = 0;
    int32_t frameIndex = 0;
    uint8_t isEndPoint = 0;  // first or last of its layer (simple-xy mode)
    uint8_t isOff = 0;       // filter mode 0
    uint8_t isInRange = 0;   // raw values within (-0.00001, 1.00001)
    int32_t layer = -1;
    int32_t point = -1;
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// One remembered slider state.
struct CSliderState {
    double x = 0.0;
    double y = 0.0;
    int32_t layer = -1;
    int32_t point = -1;
    uint8_t hovered = 0;
    uint8_t selected = 0;
};

// One drawn segment; its ends in window pixels.
struct CDrawSegment {
    CPointRef start;
    CPointRef end;
    int32_t colorSlot = 2;  // 2 editable layer, 3 otherwise
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
};

// One slider bar (slider mode): frames from `baseFrame` (100 vertical, 200
// horizontal) drawn from `startPos` to `endPos` (window pixels), the pit
// clipped to view clip rectangle `pitArea` (kept for the slot); the point,
// its handle's window pixel position and the bar rectangle (view pixels).
struct CSliderBar {
    int32_t baseFrame = 0;
    int32_t endPos[2] = {0, 0};
    int32_t pitArea = -1;
    int32_t startPos[2] = {0, 0};
    CPointRef ref;
    int32_t handlePos[2] = {0, 0};
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// One pending position change (normalised).
struct CPosDelta {
    double dx = 0.0;
    double dy = 0.0;
    uint8_t moveX = 0;
    uint8_t moveY = 0;
    int32_t layer = -1;
    int32_t point = -1;
};

// One rule of "add-band-auto-types": plain x values, inclusive.
struct CAutoBandType {
    int32_t type = 0;
    int32_t low = 0;
    int32_t high = 0;
};

// One read-out area (pixels) and the point it shows.
struct CReadoutArea {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    CPointRef ref;
};

// Per-band drawing state of the colourised bands.
struct CBandState {
    double factor = 1.0;
    int32_t index = -1;
    double values[3] = {-1.0, -1.0, -1.0};
};

// The record types; no operations.
class CControlSurfaceStructs : public CControlSurfaceExtern {
public:
    static constexpr int32_t kMaxReadoutAreas = 30;
    static constexpr int32_t kMaxSliderBars = 64;
};

}  // namespace qel
