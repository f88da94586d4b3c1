// Freeform drawing of a control surface layer: switching on resamples the
// control-point curve into evenly spaced points, switching off thins the
// dense row back to the points that bend it. One undo step either way.
#include <cmath>

#include "Audio/Filters/CCurveRasterizer.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

namespace {

constexpr double kFreeformDensity = 0.5;

// Distance of m from the straight line through a and b; -1 when a and b
// are at the same place.
double lineDistance(const CUIParamValues& a, const CUIParamValues& m, const CUIParamValues& b) {
    const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (length == 0.0) return -1.0;
    return std::fabs((a[1] - m[1]) * (b[0] - a[0]) - (a[0] - m[0]) * (b[1] - a[1])) / length;
}

}  // namespace

CErrorTrace* CControlSurfaceBase::toggleFreeformDrawing(int32_t layer, bool on) {
    CLayerData* l = getLayer(layer);
    CUIParam* xy = l ? l->params[kRoleXY] : nullptr;
    if (!xy || (l->freeformOn != 0) == on) return nullptr;
    l->freeformOn = on ? 1 : 0;
    requestRedraw();
    if (currentSelection) currentSelection->clear(true);
    CUIParam* mode = l->params[kRoleFreeformDrawing];
    undoCollector.addUIParam(xy);
    if (mode) {
        undoCollector.addUIParam(mode);
        CUIParamValues v;
        v[0] = on ? 1.0 : 0.0;
        mode->setValues(0, -1, v);
    }
    int32_t count = 0, maximum = 0;
    if (CErrorTrace* e = getPointCount(layer, -1, &count, &maximum)) return QEL_PASS_OBJ(e, getFullName());
    CArray<CUIParamValues> points;
    for (int32_t i = 0; i < count; ++i) points.add(xy->getNormalizedValues(i));
    if (on) {
        const int32_t n = l->freeformPointCount < 2 ? 2 : l->freeformPointCount;
        CArray<double> xs, ys, out;
        for (const CUIParamValues& p : points) {
            xs.add(p[0]);
            ys.add(p[1]);
        }
        out.resize(n);
        CCurveRasterizer rasterizer;
        if (CErrorTrace* e = rasterizer.init(n, kFreeformDensity)) return QEL_PASS_OBJ(e, getFullName());
        rasterizer.render(xs.data(), ys.data(), xs.count(), out.data(), n, 0.0);
        points.clear();
        for (int32_t i = 0; i < n; ++i) {
            CUIParamValues p;
            p[0] = static_cast<double>(i) / (n - 1);
            p[1] = out[i];
            points.add(p);
        }
    } else {
        for (int32_t i = 0; i + 2 < points.count();) {
            const double d = lineDistance(points[i], points[i + 1], points[i + 2]);
            if (d >= 0.0 && d < l->freeformDistance)
                points.removeAt(i + 1);
            else
                ++i;
        }
    }
    xy->setNormalizedElements(0, points.count(), points.data(), true, -1);
    undoCollector.commit(CString("Freeform drawing mode toggle"));
    return nullptr;
}

}  // namespace qel
