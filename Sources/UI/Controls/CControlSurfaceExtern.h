// What outside callers (the response graph, the value controller of linked
// knobs, the static spectrum editor) may ask of a control surface. Abstract.
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace qel {

class CUIParam;

class CControlSurfaceExtern : public CView {
public:
    // Whether the element of a layer's position parameter is selected (every
    // element while nothing is selected).
    virtual bool isElementSelected(CUIParam* param, int32_t element) = 0;
    virtual bool isColorizedBandsEnabled() = 0;
    virtual double getBandPosition(int32_t band) = 0;
    virtual bool updateBandSelection(int32_t current, int32_t selected, int32_t previous) = 0;
    [[nodiscard]] virtual CErrorTrace* onCurvesUpdated() = 0;
};

}  // namespace qel
