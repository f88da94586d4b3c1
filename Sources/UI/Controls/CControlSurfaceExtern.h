// What outside callers (the response graph, the value controller of linked
// knobs, the static spectrum editor) may ask of a control surface. Abstract.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CView.h"

namespace qel {

class CUIParam;

class CControlSurfaceExtern : public CView {
public:
    // Whether the element of a layer's position parameter is selected (every
    // element while nothing is selected).
    virtual bool isElementSelected(CUIParam* param, int32_t element) = 0;
    virtual bool isColorizedBandsEnabled() = 0;
    // A band's x position (0..1) in the current layer; 0 for no such band.
    virtual double getBandPosition(int32_t band) = 0;
    // The bands to highlight: when they differ from `selected`, `selected`
    // moves into `previous`, takes the new list, and true is returned.
    virtual bool updateBandSelection(int32_t current, CArray<int32_t>& selected, CArray<int32_t>& previous) = 0;
    // The graph rebuilt its curves.
    [[nodiscard]] virtual CErrorTrace* onCurvesUpdated() = 0;
};

}  // namespace qel
