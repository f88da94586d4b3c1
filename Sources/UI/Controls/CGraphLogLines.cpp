/*
 * Turns frequency and gain marks into one-pixel rectangles in two flagged stages. Events from the
 * axes and rulers set needsLineUpdate, and the next prepareDraw has computeLines refill the two
 * position lists in window pixels; placeLines then maps these to clip rectangles relative to the
 * view's area. A layout change flags only the second stage. draw reads just visibleLines and
 * lineColor, so prepareDraw must have settled both before it runs.
 */
#include "UI/Controls/CGraphLogLines.h"

#include <cmath>

#include "Core/CRounding.h"
#include "UI/CMinMax.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

const char kGraphLogLinesSource[] = "Sources/UI/Controls/CGraphLogLines.cpp";
constexpr double kGraphLogLinesEps = 2.22e-16;

// To 1/128 pixel, then to a whole pixel, as the ruler's hairlines.

// The axis position 0..1 of a value, with the axis power.
double axisPosition(const CMinMax& axis, double v) {
    const double lo = axis.getMin(), hi = axis.getMax();
    double g = 0.0;
    if (axis.isLog()) {
        // Equal ratios take equal distances: on an axis from 10 to 1000, 100 gives log(10) /
        // log(100) = 0.5. A limit of 0 or below has no usable logarithm, so g stays 0.
        if (lo > 0.0 && hi > 0.0) g = std::log(v / lo) / std::log(hi / lo);
    } else if (hi != lo) {
        g = (v - lo) / (hi - lo);
    }
    const double p = axis.getScalePower();
    // A negative position raised to a fractional power would give NaN, so values below the axis
    // become 0 here. With power 2, position 0.5 moves to 0.25.
    if (std::fabs(p - 1.0) > kGraphLogLinesEps * std::fabs(p) + kGraphLogLinesEps) g = g >= 0.0 ? std::pow(g, p) : 0.0;
    return g;
}

}  // namespace

CErrorTrace* CGraphLogLines::init() {
    if (CErrorTrace* e = CView::init()) return errorTracePass(e, kGraphLogLinesSource, __LINE__, getFullName());
    gainStep = getAttrDouble("gain-step");
    isHideBorderlines = getAttrBool("is-hide-borderlines");
    needsPlacement = needsLineUpdate = true;
    if (!colors) colors = new CViewColors(getFullName());
    if (!sharesColors) colors->setBaseName(0, getAttrString("line-color"));
    return nullptr;
}

CErrorTrace* CGraphLogLines::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return errorTracePass(e, kGraphLogLinesSource, __LINE__, getFullName());
    const CString linesUpdate("lines-update");
    freqAxis.init(this, CString(), CString(), nullptr, CString("min-max-freq"));
    freqAxis.listen(CString("min-max-update"), linesUpdate);
    gainAxis.init(this, CString(), CString(), nullptr, CString("min-max-gain"));
    gainAxis.listen(CString("min-max-update"), linesUpdate);
    freqRuler.init(this, CString(), CString(), nullptr, CString("ruler-freq"));
    freqRuler.listen(CString("hairlines-update"), linesUpdate);
    gainRuler.init(this, CString(), CString(), nullptr, CString("ruler-gain"));
    gainRuler.listen(CString("hairlines-update"), linesUpdate);
    return nullptr;
}

CErrorTrace* CGraphLogLines::onLinesUpdate() {
    needsLineUpdate = true;
    requestRedraw();
    return nullptr;
}

CErrorTrace* CGraphLogLines::onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) {
    if (CErrorTrace* e = CView::onViewAreaUpdate(total, clip))
        return errorTracePass(e, kGraphLogLinesSource, __LINE__, getFullName());
    needsPlacement = true;
    return nullptr;
}

void CGraphLogLines::computeLines() {
    verticalPositions.clear();
    horizontalPositions.clear();
    const CViewRect t = area ? area->totalRect : CViewRect{};

    if (CRuler* ruler = freqRuler.resolve()) {
        ruler->getHairlinePositions(verticalPositions);
    } else if (CMinMax* axis = freqAxis.resolve()) {
        verticalPositions.push_back(t.x);
        verticalPositions.push_back(t.x + t.width - 1);
        for (double c = 1; c <= 10000; c *= 10)
            for (int32_t d = 1; d <= 9; ++d) {
                const double g = axisPosition(*axis, c * d);
                // Both edges were added above, so a mark that falls on one of them is not added a
                // second time.
                if (g != 0.0 && std::fabs(g - 1.0) > kGraphLogLinesEps)
                    verticalPositions.push_back(t.x + g * (t.width - 1));
            }
    }

    if (CRuler* ruler = gainRuler.resolve()) {
        ruler->getHairlinePositions(horizontalPositions);
    } else if (CMinMax* axis = gainAxis.resolve()) {
        // A step of 0 or less, or a range that rounds to no step, gives no line.
        if (gainStep > 0.0) {
            const double n = roundHalfAway((axis->getMax() - axis->getMin()) / gainStep);
            // The upper bound limits the loop and keeps the conversion to int32_t in range. With
            // gains from -12 to 12 and a step of 3, n is 8: nine lines, the first and last on the
            // edges, 25 pixels apart when the area is 201 high.
            if (n >= 1.0 && n <= 100000.0)
                for (int32_t j = 0; j <= int32_t(n); ++j) horizontalPositions.push_back(t.y + j * (t.height - 1) / n);
        }
    }
    needsPlacement = true;
}

void CGraphLogLines::placeLines() {
    visibleLines.clear();
    // Rectangles are added only when the positions outnumber those created so far; surplus ones
    // stay in lineItems undrawn, as draw goes by visibleLines.
    const size_t wanted = verticalPositions.size() + horizontalPositions.size();
    while (lineItems.size() < wanted) lineItems.push_back(addClipRect());
    const CViewRect t = area ? area->totalRect : CViewRect{};
    size_t next = 0;
    auto place = [&](double p, double origin, double extent, bool vertical) {
        const int32_t item = lineItems[next++];
        const double at = CViewClipRect::toPixel(p) - origin;
        // A hidden border line still uses up its rectangle but is not entered in visibleLines. In
        // an area 400 wide, offsets 0, 1, 398 and 399 are dropped, while 2 and 397 stay.
        if (isHideBorderlines && (std::fabs(at) < 1.1 || std::fabs(at - (extent - 1)) < 1.1)) return;
        clipRect(item, vertical ? CViewRect{at, 0, 1, t.height} : CViewRect{0, at, t.width, 1});
        visibleLines.push_back(item);
    };
    for (double p : verticalPositions) place(p, t.x, t.width, true);
    for (double p : horizontalPositions) place(p, t.y, t.height, false);
}

bool CGraphLogLines::prepareDraw() {
    // This stage must come first: computeLines sets needsPlacement, so new positions are placed
    // within the same frame.
    if (needsLineUpdate) {
        needsLineUpdate = false;
        computeLines();
    }
    if (needsPlacement) {
        needsPlacement = false;
        placeLines();
    }
    lineColor = getSlotColor(colors, 0);
    return !visibleLines.empty();
}

void CGraphLogLines::draw(CRenderSector* sector) {
    if (!lineColor) return;
    for (int32_t item : visibleLines) fillClipRect(sector, item, lineColor, 255);
}

}  // namespace qel
