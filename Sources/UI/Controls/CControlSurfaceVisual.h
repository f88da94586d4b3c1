// The drawing layer of the control surface: lays out the plot area, the
// point handles, segments, slider bars, point-number labels and slider
// hairlines, and keeps the rulers on the plot area. Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    // The view's update, then the plot area, the handles and the hairlines.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Rebuilds handles, segments and slider bars from the layers (the first
    // layer's handles last), then places or hides the point-number labels.
    // Stops with "Unable to locate color swatch" at a layer without one.
    [[nodiscard]] CErrorTrace* rebuildDrawData() override;

    // Margins (slider mode: half the slider handle frames) and usable size;
    // the rulers follow a change.
    void updatePlotArea();
    // Slider mode: one hairline view per slider bar, at the bar.
    [[nodiscard]] CErrorTrace* updateSliderHairlines();
    // Vertical rulers span the plot's height, horizontal ones its width.
    void applyPlotAreaToRulers();

    void clearHandles();
    void clearSegments();
    CDrawPoint* addHandle();
    CDrawSegment& addSegment();
    static CTarget<CView*>* addViewTarget(COwnedPtrArray<CTarget<CView*>>& views);
    // Remove the first reference naming the same target as `target`.
    static void removeRulerTarget(COwnedPtrArray<CTarget<CRuler*>>& list, const CTarget<CRuler*>& target);
    static void removeViewTarget(COwnedPtrArray<CTarget<CView*>>& list, const CTarget<CView*>& target);

private:
    // Places or hides one label view per handle.
    [[nodiscard]] CErrorTrace* updatePointNumbers();
    // The size of an image frame (image-set range applied) at the window's scale.
    void frameSize(int32_t frame, double* width, double* height);
};

}  // namespace qel
