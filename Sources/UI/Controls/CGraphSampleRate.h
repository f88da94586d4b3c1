// "ui:graph-sample-rate": two one-pixel vertical lines over a frequency axis
// ("min-max-freq") at the highest frequency the processing can represent:
// half the effective rate and half the host's sample rate of the monitor
// "sample-rate-monitor". A rate not yet known, or a line outside the axis,
// draws nothing. Colour slot 0 is "sample-rate-color". Lines are placed
// when the rates, the axis or the layout change. Main thread only, except
// draw.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CMinMax;
class CSampleRateMonitor;
struct CColorRamp;

class CGraphSampleRate : public CView {
public:
    CGraphSampleRate() = default;
    ~CGraphSampleRate() override = default;

    // Binds the monitor, names colour slot 0 and makes the two lines.
    [[nodiscard]] CErrorTrace* init() override;
    // Binds the frequency axis.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Lines are placed again at the next frame.
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    void draw(CRenderSector* sector) override;
    bool prepareDraw() override;

    // "min-max-update" of the axis and "update" of the monitor.
    [[nodiscard]] virtual CErrorTrace* onMinMaxFreqUpdate();
    [[nodiscard]] virtual CErrorTrace* onSampleRateUpdate();

    static void registerHandlers(CClassInfo* info) {
        CView::registerHandlers(info);
        QEL_BIND_EVENT(info, CGraphSampleRate, "min-max-freq-update", onMinMaxFreqUpdate);
        QEL_BIND_EVENT(info, CGraphSampleRate, "sample-rate-update", onSampleRateUpdate);
    }

    // Clip rectangles of the lines: the effective rate, then the sample rate.
    int32_t lineItems[2] = {-1, -1};

private:
    // Moves one line to frequency f; keeps it where f or the axis says nothing.
    void placeLine(int32_t item, double f);

    const CColorRamp* lineColor = nullptr;
    CTarget<CMinMax*> freqAxis;
    bool needsUpdate = false;
    CTarget<CSampleRateMonitor*> monitor;
};

}  // namespace qel
