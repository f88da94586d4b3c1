// A soft round light over the views beneath ("ui:spotlight-base"): every
// pixel of the view is blended towards the palette colour named by "color"
// with a weight that falls off like a Gaussian with the distance from the
// centre ("center-x"/"center-y" plus "offset-x"/"offset-y"; "radius"). Sizes
// ending in "%" are fractions of a base size, others interface units. The
// geometry follows layout updates; the weight table is rebuilt only when the
// colour's opacity changes ("brightness" is read once, in init). Without a
// palette colour or with radius 0 nothing is drawn. Main thread, except draw
// (pooled workers, one sector each, reading what prepareDraw left).
// prepareDraw keeps the weight of every pixel of the view's clip rectangle
// while the centre, radius and table stay the same, so that a frame only
// blends.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Other/CLinearBitmap.h"
#include "UI/CView.h"

namespace qel {

struct CColorRamp;

class CSpotlightBase : public CView {
public:
    static constexpr int32_t kTableSize = 101;

    CSpotlightBase() = default;
    ~CSpotlightBase() override;

    [[nodiscard]] CErrorTrace* init() override;
    // Flags the geometry for the next prepareDraw.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    // Geometry when flagged, and the weight table when the weight scale
    // changed; false without a colour.
    bool prepareDraw() override;
    void draw(CRenderSector* sector) override;

    // Centre (relative to the view's area) and radius in window pixels.
    void updateGeometry();

    // Weights for the squared scaled distance 0.07 i, scaled to 1 << 15.
    double falloff[kTableSize] = {};
    double centerX = 0.0;
    double centerY = 0.0;
    double radius = 0.0;
    double falloffScale = -1.0;  // the weight scale the table was built for
    double brightness = 0.0;
    bool isGeometryDirty = true;
    bool useWindowSizeCenter = false;
    CColorRamp* color = nullptr;  // from the view's palette; null: no palette

    // The weights of the pixels of weightRect (window pixels, row by row),
    // made for the centre (window pixels), distance scale and table scale
    // beside them; empty when there is nothing to keep.
    CArray<uint16_t> weightMap;
    CArray<bool> fullWeightRows;  // per row of weightRect: some weight is the full 1 << 15
    CBitmapRect weightRect;
    double weightCenterX = 0.0;
    double weightCenterY = 0.0;
    double weightDistanceScale = 0.0;
    double weightFalloffScale = -1.0;

private:
    // The attribute as pixels: a fraction of `base` when it ends in "%",
    // else interface units times the effective scale.
    double sizeOf(const char* attr, double base) const;
    // The kept weights were made for this centre (window pixels), distance
    // scale and the current table.
    bool hasWeightsFor(double cx, double cy, double k) const;
    // The integer weight at the scaled squared distance v.
    int32_t weightAt(double v) const;
    // The distance scale for the radius; false when nothing is drawn.
    bool distanceScale(double* k) const;
    // Rebuilds weightMap when its key or the clip rectangle changed.
    void updateWeightMap();
};

}  // namespace qel
