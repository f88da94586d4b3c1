/*
 * Keeps two clip rectangles at half the effective rate and half the sample rate on a frequency
 * axis. Monitor, axis and layout changes only set needsUpdate; the next prepareDraw reads the
 * rates and has placeLine move each rectangle, and draw fills them with the colour fetched for
 * that frame.
 */
#include "UI/Controls/CGraphSampleRate.h"

#include <cmath>

#include "Core/CRounding.h"
#include "UI/CMinMax.h"
#include "UI/CSampleRateMonitor.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

CErrorTrace* CGraphSampleRate::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    needsUpdate = true;
    monitor.init(this, CString(), CString(), nullptr, CString("sample-rate-monitor"));
    monitor.setReportMissing(true);
    monitor.listen(CString("update"), CString("sample-rate-update"));
    if (!colors) colors = new CViewColors(getFullName());
    if (!sharesColors) colors->setBaseName(0, getAttrString("sample-rate-color"));
    // The rectangles are created here and placeLine only moves them, so draw can rely on the same
    // two indices.
    for (int32_t& item : lineItems) item = addClipRect();
    return nullptr;
}

CErrorTrace* CGraphSampleRate::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    freqAxis.init(this, CString(), CString(), nullptr, CString("min-max-freq"));
    freqAxis.setReportMissing(true);
    freqAxis.listen(CString("min-max-update"), CString("min-max-freq-update"));
    return nullptr;
}

CErrorTrace* CGraphSampleRate::onMinMaxFreqUpdate() {
    needsUpdate = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CGraphSampleRate::onSampleRateUpdate() { return QEL_PASS_OBJ(onMinMaxFreqUpdate(), getFullName()); }

CErrorTrace* CGraphSampleRate::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip)) return QEL_PASS_OBJ(e, getFullName());
    needsUpdate = true;
    return nullptr;
}

void CGraphSampleRate::placeLine(int32_t item, double f) {
    CMinMax* axis = freqAxis.resolve();
    if (!axis || !area || f <= 0.0) return;
    const double lo = axis->getMin(), hi = axis->getMax();
    if (nearlyEqual(lo, hi)) return;
    // An empty rectangle takes the line off the view; returning without it would leave the line at
    // its old place. With an axis up to 30000, a rate of 48000 shows at 24000, while 96000 gives
    // 48000 and is hidden.
    if (f < lo || f > hi) {
        clipRect(item, CViewRect{0, 0, 0, 0});
        return;
    }
    const double t = axis->valueToPosition(f);
    const CViewRect& total = area->totalRect;
    // Position 1 falls on the last pixel column: 399 in an area 400 wide.
    const double x = CViewClipRect::toPixel((total.width - 1) * t);
    clipRect(item, CViewRect{x, 0, 1, total.height});
}

bool CGraphSampleRate::prepareDraw() {
    if (needsUpdate) {
        needsUpdate = false;
        // Without a monitor there is no rate to show.
        if (CSampleRateMonitor* m = monitor.resolve()) {
            const double effective = m->getEffectiveSampleRate(), rate = m->getSampleRate();
            // Zero and negative rates both fail placeLine's test of f, so the rectangle stays as
            // it was.
            placeLine(lineItems[0], effective < 0.0 ? -1.0 : effective / 2.0);
            placeLine(lineItems[1], rate < 0.0 ? -1.0 : rate / 2.0);
        }
    }
    lineColor = getSlotColor(colors, 0);
    return true;
}

void CGraphSampleRate::draw(CRenderSector* sector) {
    if (!lineColor) return;
    for (int32_t item : lineItems)
        if (item >= 0) fillClipRect(sector, item, lineColor, 255);
}

}  // namespace qel
