// The grid behind a graph or a spectrum ("ui:graph-log-lines"): one-pixel
// vertical lines at frequency marks and horizontal lines at gain marks, in
// colour slot 0 ("line-color"). The marks are a linked ruler's visible
// hairlines ("ruler-freq", "ruler-gain"), or else come from an axis range
// ("min-max-freq": 1 to 9 times the decades 1 to 10000; "min-max-gain":
// "gain-step" steps between the edges). Positions are computed when an axis
// or ruler changes and placed on layout changes. Main thread only, except
// draw.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CMinMax;
class CRuler;
struct CColorRamp;

class CGraphLogLines : public CView {
public:
    CGraphLogLines() = default;
    ~CGraphLogLines() override = default;

    // Reads "gain-step" and "is-hide-borderlines"; names colour slot 0.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds the two axes and the two rulers.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Lines are placed again at the next frame.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    // Computes and places as flagged; false without a visible line.
    bool prepareDraw() override;

    // "min-max-update" of an axis or "hairlines-update" of a ruler.
    [[nodiscard]] virtual CErrorTrace* onLinesUpdate();

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT(info, CGraphLogLines, "lines-update", onLinesUpdate);
    }

    // --- read by tests
    std::vector<double> verticalPositions;    // window pixels along x
    std::vector<double> horizontalPositions;  // along y
    std::vector<int32_t> visibleLines;        // clip rectangle indices, in drawing order

private:
    void computeLines();
    void placeLines();

    std::vector<int32_t> lineItems;  // clip rectangles created so far; never shrunk
    const CColorRamp* lineColor = nullptr;
    double gainStep = 0.0;
    bool isHideBorderlines = false;
    CTarget<CMinMax*> freqAxis;
    CTarget<CMinMax*> gainAxis;
    CTarget<CRuler*> freqRuler;
    CTarget<CRuler*> gainRuler;
    bool needsPlacement = false;
    bool needsLineUpdate = false;
};

}  // namespace qel
