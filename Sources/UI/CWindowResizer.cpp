/*
 * Changes the root view's size on request and keeps the window and the size parameter in step with
 * it. Requests arrive in pixels or in units, which are pixels divided by the root view's total
 * scale, and are snapped to whole units where possible. They are applied at once or left for the
 * update timer, which takes only the latest one. Both ways end in applySize(), which lets no
 * nested resize in, and then in resizeRootView(), which applies the limits, updates the view
 * areas, notifies the window and can write the size back to the parameter.
 */
#include "UI/CWindowResizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/CRounding.h"
#include "UI/CIntervalTimer.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

namespace qel {

namespace {

// A bound of the root view in window pixels; `def` when it is not set.
double boundOf(const CView* root, const char* name, double scale, double def) {
    // Bounds are set in units: a minimum of 400 at scale 1.5 becomes 600 pixels.
    return root->hasAttr(name) ? root->getAttrDouble(name) * scale : def;
}

}  // namespace

CErrorTrace* CWindowResizer::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_pendingWidth = 0.0;
    m_pendingHeight = 0.0;
    m_paramIndex = registerUIParamAt(CString(".ui-param-winsize"), true);
    m_rootView.init(this, CString(), CString(), nullptr, CString("root-view"));
    m_updateTimer.init(this, CString(), CString(), nullptr, CString("update-timer"));
    m_updateTimer.listen(CString("tick"), CString("update-timer"));
    return nullptr;
}

CErrorTrace* CWindowResizer::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CView* root = resolveRootView()) {
        const double scale = root->area->totalScale();
        CObject* top = getRoot();
        const int32_t hostWidth = top ? top->getAttrInt("AUWindowWidth") : 0;
        const int32_t hostHeight = top ? top->getAttrInt("AUWindowHeight") : 0;
        // The host's size is already in pixels, so it is not multiplied by the scale. Values below
        // 2, including the 0 used without a root object, count as no size given.
        if (hostWidth >= 2 && hostHeight >= 2) {
            if (CErrorTrace* e = setSize(true, true, hostWidth, hostHeight)) return QEL_PASS_OBJ(e, getFullName());
        }
        CUIParam* param = getSizeParam();
        // This comes after the host's size, which is stored back when it changes the view, so the
        // parameter read here then already holds it.
        if (param && isUIParamIndexed() && isUIParamActive()) {
            const double width = param->getValues(0)[0] * scale;
            const double height = param->getValues(1)[0] * scale;
            if (CErrorTrace* e = setSize(true, false, width, height)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    // Drops any request queued meanwhile, so the first timer tick does not replay it over the size
    // just set.
    m_pending = false;
    m_pendingStoreBack = false;
    return nullptr;
}

CUIParam* CWindowResizer::getSizeParam() const {
    const CDeclaration* d = getDeclaration(m_paramIndex);
    return d ? d->param : nullptr;
}

// Callers rely on a result that is not null having an area, and use it without a further check.
CView* CWindowResizer::resolveRootView() {
    CView* root = m_rootView.resolve();
    return root && root->area ? root : nullptr;
}

CErrorTrace* CWindowResizer::onUpdateTimer() {
    if (!m_pending) return nullptr;
    // Cleared before applying, so a request queued while the resize runs survives until the next
    // tick.
    m_pending = false;
    CErrorTrace* e = applySize(m_pendingStoreBack, m_pendingWidth, m_pendingHeight);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowResizer::applyWindowSizeParam(const CUpdate& update) {
    CView* root = resolveRootView();
    if (!root || !update.param) return nullptr;
    const double scale = root->area->totalScale();
    const double width = update.param->getValues(0)[0] * scale;
    const double height = update.param->getValues(1)[0] * scale;
    // Left to the timer, so a run of parameter changes costs one resize per tick. Nothing is
    // stored back, as the value came from the parameter.
    CErrorTrace* e = setSize(false, false, width, height);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowResizer::applyHostSize(double width, double height, double hostWidth, double hostHeight) {
    CView* root = resolveRootView();
    if (!root) return nullptr;
    const double scale = root->area->totalScale();
    if (!(scale > 0.0)) return nullptr;
    // The held units when the host's pixels do not hold them (a size the
    // parameter's range changed).
    auto pick = [scale](double units, double host) {
        // At scale 2.5 and 400 units, a host width of 1001 gives 400.4, rounds to 400 and is kept.
        // A host width of 1010 gives 404, so 400 * 2.5 = 1000 is used instead.
        return std::isfinite(host) && roundHalfAway(host / scale) == roundHalfAway(units) ? host : units * scale;
    };
    // An older request still waiting for the timer would otherwise overwrite the host's size.
    m_pending = false;
    m_pendingStoreBack = false;
    m_pendingWidth = roundHalfAway(pick(width, hostWidth));
    m_pendingHeight = roundHalfAway(pick(height, hostHeight));
    CErrorTrace* e = applySize(false, m_pendingWidth, m_pendingHeight);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowResizer::setSize(bool applyNow, bool storeBack, double width, double height) {
    CView* root = resolveRootView();
    if (!root) return nullptr;
    // A size that is not a positive number (a damaged state) changes nothing.
    if (!(width > 0.0 && height > 0.0 && std::isfinite(width) && std::isfinite(height))) return nullptr;
    const double scale = root->area->totalScale();
    if (!(scale > 0.0)) return nullptr;
    // Pixels off a whole unit (a host's size) stay while the units agree.
    auto snap = [scale](double pixels, double current) {
        const double units = roundHalfAway(pixels / scale);
        // At scale 1.5 a request for 701 pixels is 467 units. A current width of 700 also rounds
        // to 467 and stays; from any width with other units the result is 467 * 1.5 = 700.5,
        // rounded to 701.
        return roundHalfAway(current / scale) == units ? current : roundHalfAway(units * scale);
    };
    m_pendingWidth = snap(width, root->area->value(kAreaWidth));
    m_pendingHeight = snap(height, root->area->value(kAreaHeight));
    // A later request replaces a waiting one, together with its store-back choice.
    if (!applyNow) {
        m_pending = true;
        m_pendingStoreBack = storeBack;
        return nullptr;
    }
    m_pending = false;
    m_pendingStoreBack = false;
    CErrorTrace* e = applySize(storeBack, m_pendingWidth, m_pendingHeight);
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowResizer::applySize(bool storeBack, double width, double height) {
    // The resize runs view updates and a window event, which may lead back here; such a nested
    // call is dropped without an error.
    if (m_busy) return nullptr;
    CView* root = resolveRootView();
    if (!root) return nullptr;
    m_busy = true;
    CErrorTrace* e = resizeRootView(root, storeBack, width, height);
    m_busy = false;
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CWindowResizer::resizeRootView(CView* root, bool storeBack, double width, double height) {
    const double scale = root->area->totalScale();
    const double unlimited = std::numeric_limits<double>::infinity();
    const double minWidth = boundOf(root, "min-window-width", scale, 0.0);
    const double minHeight = boundOf(root, "min-window-height", scale, 0.0);
    const double maxWidth = boundOf(root, "max-window-width", scale, unlimited);
    const double maxHeight = boundOf(root, "max-window-height", scale, unlimited);
    // A minimum above the maximum wins.
    const double w = std::max(minWidth, std::min(maxWidth, width));
    const double h = std::max(minHeight, std::min(maxHeight, height));
    // Compared in whole pixels after the limits are applied. An unchanged size ends here, so it
    // sends no event and stores nothing back.
    if (roundHalfAway(w) == roundHalfAway(root->area->value(kAreaWidth)) &&
        roundHalfAway(h) == roundHalfAway(root->area->value(kAreaHeight)))
        return nullptr;
    root->area->setWidthPixels(w);
    root->area->setHeightPixels(h);
    // The areas must be up to date before the event below, because the window's placement reads
    // the root size.
    if (CErrorTrace* e = root->processViewAreaUpdates()) return QEL_PASS(e);
    CAttrMap attrs;
    attrs.setInt("is-winsize", 1);
    if (CErrorTrace* e = runWindowEvent(CString("update-window-bounds"), &attrs)) return QEL_PASS(e);
    CUIParam* param = storeBack ? getSizeParam() : nullptr;
    if (!param) return nullptr;
    // The size after the limits is stored, not the one asked for, so the parameter shows what the
    // view really has.
    const double size[2] = {w / scale, h / scale};
    for (int32_t i = 0; i < 2; ++i) {
        // The existing values are fetched first, so that only the first entry changes and the
        // others are written back as they were.
        CUIParamValues values = param->getValues(i);
        values[0] = size[i];
        param->setValues(i, -1, values);
    }
    return nullptr;
}

// A root view that is not in a window yet is no error: the event is skipped and the resize carries
// on.
CErrorTrace* CWindowResizer::runWindowEvent(const CString& name, CAttrMap* attrs) {
    CView* root = m_rootView.resolve();
    CObject* window = root ? root->getWindow() : nullptr;
    if (!window) return nullptr;
    CErrorTrace* e = window->runEvent(name, attrs);
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel
