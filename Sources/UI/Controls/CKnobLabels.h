// The ring of value labels round a knob ("ui:knob-labels"): a picture (the
// background frame, centred on the knob) with one caption per value of its
// value list "scale", placed on an arc from the lower left over the top to
// the lower right of the knob's centre. The knob creates it while hovered.
// Also the colour ramp with which a knob tints its pointer. Main thread only,
// except draw.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CPicture.h"

namespace qel {

class CValueList;
struct CColorRamp;

class CKnobLabels : public CPicture {
public:
    CKnobLabels() = default;
    // The captions go with the object tree.
    ~CKnobLabels() override = default;

    // The picture's set-up, then the knob's centre, the radius and the style.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds and listens to "scale", then builds the captions.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Re-places the captions.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // The background frame, unless small circles are used.
    void draw(CRenderSector* sector) override;
    // "scale-values-change": rebuild the captions and place them.
    [[nodiscard]] virtual CErrorTrace* onScaleValuesChange();

    // Brings the captions in line with the list (when it changed) and places
    // them round the knob's centre.
    [[nodiscard]] CErrorTrace* updateLabels();

    static void registerHandlers(CClassInfo* info);

    bool needsRebuild = false;
    double centerX = 0.0;  // fractions of the knob's size
    double centerY = 0.0;
    CPtrArray labels;  // CCaption*, one per value; null where none is shown
    double labelRadius = 0.0;
    CTarget<CValueList*> scale;
    bool useSmallCircles = false;
};

// Fills `ramp` from black to the base colour (channels 0..1), with more
// saturation in the dark and middle shades and more value in the bright ones.
void makeKnobColorRamp(CColorRamp& ramp, double c0, double c1, double c2);

}  // namespace qel
