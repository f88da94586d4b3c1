// The drawing layer of the control surface: lays out the plot area, the
// point handles, segments, slider bars, point-number labels and slider
// hairlines, keeps the rulers on the plot area, and turns the surface's
// state into a display list once per frame (prepareDraw, main thread) that
// draw replays into every dirty sector, possibly on several renderer
// workers at once.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Other/CPathDraw.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

// One entry of the display list. Kept by the list across frames and refilled.
struct CSurfaceDrawItem {
    enum Kind : int32_t { kFrame = 0, kFill = 1, kStroke = 2 };

    int32_t kind = kFrame;
    int32_t pos[2] = {0, 0};  // window pixels (frames)
    int32_t areaIndex = 1;    // clip rectangle; 1 is the whole sector
    uint8_t tileX = 0;
    uint8_t tileY = 0;
    const CColorRamp* fillColor = nullptr;
    int32_t fillOpacity = 0;  // ramp entry of a fill
    CArray<CPathPoint> points;
    CPathDraw stroke;
    CViewImageSlot imageSlot;
    // What the frame was prepared from.
    int32_t frame = -1;
    double opacity = 1.0;
};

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

    ~CControlSurfaceVisual() override;

    // --- the display list
    bool prepareDraw() override;
    void draw(CRenderSector* sector) override;
    CSurfaceDrawItem& addDrawItem();
    void addStrokeItem(const CPathPoint* points, int32_t count, const CBrush* brush, const CColorRamp* color,
                       int32_t opacity, bool variant, double factor);
    // Whether a handle gets a highlight ring: the current point, a selected
    // one, or one inside the rubber band.
    bool isHandleHighlighted(const CDrawPoint& handle) const;
    void resizeBandStates(int32_t count);

    // Colour slots of the surface's colour record.
    enum ColorSlot : int32_t {
        kSlotSelectBG,
        kSlotSelectLine,
        kSlotSegment,
        kSlotSegmentUnderlay,
        kSlotCrosshair,
        kSlotCurrentLines,
        kSlotColorModifier,
        kSlotCount
    };
    // Frame bases and steps of the "csurface" image set.
    static constexpr int32_t kFrameVSlider = 100;
    static constexpr int32_t kFrameHSlider = 200;
    static constexpr int32_t kFrameBandHiding = 300;
    static constexpr int32_t kFrameEndPoint = 400;

    COwnedPtrArray<CSurfaceDrawItem> drawItems;  // the first drawItemCount are this frame's
    int32_t drawItemCount = 0;
    COwnedPtrArray<CColorToneCache> bandStates;
    CColorToneCache snapToneCache;
    CArray<int32_t> anchorLineAreas;

private:
    // Places or hides one label view per handle.
    [[nodiscard]] CErrorTrace* updatePointNumbers();
    // The size of an image frame (image-set range applied) at the window's scale.
    void frameSize(int32_t frame, double* width, double* height);
    // Prepares a frame item at a window position, tinted by `tone` or the
    // colour record's current look.
    void addFrameItem(int32_t frame, int32_t x, int32_t y, int32_t area, bool tileX, bool tileY, double opacity,
                      const CColorRamp* tone);
    void addFillItem(int32_t area, int32_t slot);
    // Selects the palette colour that tints the frames that follow.
    void useColor(const CString& name);
    void addSliderBars();
    void addCrosshairAndSegments();
    void addHandles(bool hideUnhighlighted);
    void addGhostPoint();
    void addRingsAndRubberBand(bool hideUnhighlighted);
};

}  // namespace qel
