// The knob's set-up, its binding to the UI parameter and its groups, the
// all-group changes, the hover glow, the knob labels and the min/max captions.
#include "UI/Controls/CKnob.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"

namespace qel {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kGlowSeconds = 0.15;

// The tolerance grows with the two magnitudes, so it absorbs rounding noise at any scale; two
// zeros compare as equal because the test is strict.
bool differs(double a, double b) { return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * kEps; }

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double nearest(double x) { return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x); }

}  // namespace

// drawItems holds plain pointers to prepared layers, so they have to be handed back before the
// knob goes.
CKnob::~CKnob() { releaseDrawItems(); }

CErrorTrace* CKnob::init() {
    if (CErrorTrace* e = CView::init()) return QEL_PASS_OBJ(e, getFullName());
    colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    colorSwatch.setReportMissing(true);
    globalSettings.init(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.setReportMissing(true);
    readoutHovered = false;
    linkedInverted = false;
    linkedEngaged = false;

    linkInversion = getAttrBool("is-link-inversed");
    labelsEnabled = getAttrBool("is-knob-labels");
    // These are fractions of the view's size; onViewAreaUpdate turns them into pixels.
    centerXFraction = getAttrDouble("center-x");
    centerYFraction = getAttrDouble("center-y");
    zoneStart = getAttrDouble("zone-start");
    zoneEnd = getAttrDouble("zone-end");
    innerRadiusFraction = getAttrDouble("inner-radius");
    outerRadiusFraction = getAttrDouble("outer-radius");
    colorIndex = getAttrInt("color-index");
    element = getAttrInt("element");

    minCaption.init(this, CString(), CString(), nullptr, CString("knob-path-label-min"));
    maxCaption.init(this, CString(), CString(), nullptr, CString("knob-path-label-max"));
    labelValues.init(this, CString(), CString(), nullptr, CString("knob-path-label-values"));
    labelValues.listen(CString("values-changed"), CString("knob-label-values-change"));
    // Listening reports later changes only, so the captions are filled once by hand from what the
    // list already holds.
    if (CErrorTrace* e = onKnobLabelValuesChange()) return QEL_PASS_OBJ(e, getFullName());

    usePointerColor = getAttrBool("is-use-knob-pointer-color");
    // The pointer colour's source is kept: a palette update must drop it.
    if (usePointerColor) listenToPaletteUpdates();
    // This has to follow the reading of usePointerColor, which decides how slot 2 is named.
    nameColorSlots();
    return nullptr;
}

void CKnob::nameColorSlots() {
    if (!colors) colors = new CViewColors(getFullName());
    // Shared colours keep the slot names they already have.
    if (sharesColors) return;
    colors->setSlotName(0, CString());
    colors->setSlotName(1, CString("Indicator"));
    if (usePointerColor) {
        // With the pointer colour in use, slot 2 gets no name here. Resetting the stamp makes
        // updatePointerColor build the ramp again at the next prepareDraw.
        pointerColorStamp = -1;
    } else {
        CString name("/");
        if (CColorSwatch* swatch = colorSwatch.getChecked())
            if (const CString* color = swatch->findColorName(colorIndex)) name.append(*color);
        colors->setSlotName(2, name);
    }
    colors->setSlotName(3, CString("/RulerLabelText"));
    colors->setSlotName(4, CString("/KnobHoverGlow"));
}

CErrorTrace* CKnob::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&controller, CString(".ui-param-controller")))
        return QEL_PASS_OBJ(e, getFullName());
    multiChangeDisplay.init(this, CString(), CString(), nullptr, CString("multichange-display"));
    if (CErrorTrace* e = updateDisabledState()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// --- UI parameter

CErrorTrace* CKnob::updateDisabledState() {
    // A negative element means the knob is bound to nothing and is disabled. With a valid element
    // but no parameter registered yet, it stays enabled.
    bool disabled = element < 0;
    if (!disabled && uiParam) {
        uiParam->updateActivity();
        disabled = !uiParam->isActive();
    }
    if (CErrorTrace* e = setDisabled(disabled)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CKnob::onRegisterUIParam(CUIParam* param) {
    // Other parameters may register too; just the one named "ui-param" drives this knob. The
    // pointer is borrowed and the destructor does not delete it.
    if (param && param->getName().equals("ui-param")) uiParam = param;
}

void CKnob::onUIParamActivate(CUIParam* param) {
    if (param && param == uiParam) errorTracePrintFree(updateDisabledState());
}

void CKnob::onUIParamDeactivate(CUIParam* param) {
    if (param && param == uiParam) errorTracePrintFree(updateDisabledState());
}

CErrorTrace* CKnob::onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) {
    if (element < 0 || !param || param != uiParam) return nullptr;
    // A count of 0 or less stands for every element, which is how attrElement forces a refresh.
    // Otherwise the range is half open: first 4 and count 2 cover elements 4 and 5.
    if (count > 0 && (element < first || element >= first + count)) return nullptr;
    const double v = param->getNormalizedValues(element, -1)[0];
    // value starts at -1, so the first normalised value in 0 to 1 counts as a change and requests
    // a redraw.
    if (differs(v, value)) {
        value = v;
        requestRedraw();
    }
    return nullptr;
}

CErrorTrace* CKnob::attrElement(CAttrValue* v) {
    const int32_t n = v->getInt(0);
    if (n == element) return nullptr;
    // The new element is stored before the two calls below because both of them read it.
    element = n;
    if (CErrorTrace* e = updateDisabledState()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = onUIParamUpdate(uiParam, 0, 0)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

// --- group values

void CKnob::collectGroupValues(CKnobGroupValues& out, bool selectedOnly) {
    // Clearing first means that each early return leaves an empty result instead of the groups of
    // an earlier call.
    out.clear();
    if (!uiParam || element < 0 || !uiParam->getBridge() || !uiParam->updateActivity()) return;
    if (!selectedOnly) {
        CParamBridge* allChannels = nullptr;
        errorTracePrintFree(findObjectByAttr(&allChannels, CString("show-all-channels-bridge"), false));
        double on = 0.0;
        // The switch counts as on from 0.5 upwards, and only when the bridge really delivered a
        // value.
        if (allChannels && allChannels->getValues(0, 0, &on, 1) > 0 && on >= 0.5) {
            CParamGroupSelector* selector = nullptr;
            errorTracePrintFree(uiParam->findObjectByAttr(&selector, CString("group-selector"), false));
            CArray<int32_t> groups;
            if (selector) selector->collectGroups(groups);
            for (int32_t g : groups) {
                const double display = uiParam->toDisplayValue(0, uiParam->getNormalizedValues(element, g)[0]);
                bool known = false;
                // groups and values stay parallel and keep repeats, while distinctGroups takes
                // each group once: groups 1, 3, 1 give three values but the distinct groups 1 and
                // 3.
                for (int32_t d : out.distinctGroups) known = known || d == g;
                if (!known) out.distinctGroups.add(g);
                out.groups.add(g);
                out.values.add(display);
            }
            // With the switch on there is no fall-back to the current group: without a selector
            // the result stays empty.
            return;
        }
    }
    // For the current group alone distinctGroups stays empty, and applyGroupValues then passes
    // beginEdit a null list.
    out.groups.add(uiParam->getGroup());
    out.values.add(uiParam->toDisplayValue(0, uiParam->getNormalizedValues(element, -1)[0]));
}

void CKnob::applyGroupValues(const CKnobGroupValues& in) {
    if (!uiParam || element < 0 || !uiParam->isActive()) return;
    // One beginEdit and one endEdit enclose the writes to all groups, so they form a single edit.
    // Nothing between them may return early, or the edit would stay open.
    uiParam->beginEdit(false, -1, in.distinctGroups.count() > 0 ? &in.distinctGroups : nullptr);
    for (int32_t i = 0; i < in.values.count(); ++i) {
        // The whole value set is read and written back with only its first entry replaced, so the
        // other entries keep their values.
        CUIParamValues v = uiParam->getNormalizedValues(element, in.groups[i]);
        // The clamp comes after the conversion, so a display value beyond either end lands on that
        // end.
        v[0] = std::clamp(uiParam->fromDisplayValue(0, in.values[i]), 0.0, 1.0);
        uiParam->setNormalizedValues(element, in.groups[i], v);
    }
    uiParam->endEdit();
}

CErrorTrace* CKnob::onAdjustValue(CAttrMap* attrs) {
    if (isDisabledInChain() || !uiParam || !uiParam->isActive()) return nullptr;
    const CAttrValue* a = attrs ? attrs->find(CString("delta")) : nullptr;
    double delta = 0.0;
    // A missing, unreadable, infinite, NaN or zero delta ends here, before an edit is opened.
    if (!a || !a->toDouble(delta) || !std::isfinite(delta) || std::fabs(delta) <= kEps * std::fabs(delta) ||
        delta == 0.0)
        return nullptr;
    CKnobGroupValues values;
    collectGroupValues(values, false);
    // The delta is subtracted in display units: a delta of 2 takes groups at 10 and 6 to 8 and 4.
    // Their distance is kept unless the clamp in applyGroupValues stops one of them.
    for (double& v : values.values) v -= delta;
    applyGroupValues(values);
    return nullptr;
}

// --- hover glow

void CKnob::updateHoverGlow() {
    const double now = getTime();
    // The glow belongs to the knob itself, so it fades out while the pointer is over the readout.
    const bool target = hovered && !readoutHovered;
    const double t = target ? 1.0 : 0.0;
    if (target != glowTarget || glowStart < 0.0) {
        glowTarget = target;
        // The start is dated back so that a fade reversed midway goes on from its present level.
        // Leaving at level 0.4 sets the start 0.09 s back; b is then 0.6, the level stays 1 - 0.6
        // = 0.4, and 0.06 s of fading remain.
        glowStart = now - kGlowSeconds * (1.0 - std::fabs(t - glowLevel));
    }
    const double b = std::clamp((now - glowStart) / kGlowSeconds, 0.0, 1.0);
    glowLevel = t * b + (1.0 - t) * (1.0 - b);
    requestRedraw();
    // Once b reaches 1 the fade is over, and the call below stops listening to the window's render
    // events.
    glowAnimating = std::fabs(b - 1.0) > (std::fabs(b) + 1.0) * kEps;
    updateRenderListening();
}

void CKnob::updateRenderListening() {
    if (glowAnimating == listeningToRender) return;
    CObject* window = getWindow();
    // The flag is left unchanged without a window, so a later call tries again.
    if (!window) return;
    if (glowAnimating)
        listenObject(window->getFullName(), CString("render"), CString("window-render"));
    else
        unlistenObject(window->getFullName(), CString("render"));
    listeningToRender = glowAnimating;
}

CErrorTrace* CKnob::onWindowRender() {
    // Each render event moves the fade one step on; an event that arrives after its end does
    // nothing.
    if (glowAnimating) updateHoverGlow();
    return nullptr;
}

// --- knob labels

CErrorTrace* CKnob::updateKnobLabels() {
    if ((hovered || readoutHovered) && !isDisabledInChain()) {
        CGlobalSettings* settings = globalSettings.getChecked();
        // labelsShown makes repeated enter events harmless: labels that are already up are not
        // placed or started again.
        if (!labelsEnabled || labelsShown || !settings || !settings->showKnobLabels) return nullptr;
        if (!labelsView) {
            CAttrMap attrs;
            attrs.setText(CString("bridge"), getAttrString("bridge"));
            attrs.setText(CString("group-selector"), getAttrString("group-selector"));
            attrs.setInt(CString("knob-label-count"), getAttrInt("knob-label-count"));
            if (CErrorTrace* e =
                    createChild(&labelsView, getAttrString("knob-labels-tag"), CString("knob-labels"), true, &attrs))
                return QEL_PASS_OBJ(e, getFullName());
            // The new view needs its area worked out now, because its width and height are read
            // just below to centre it.
            if (CErrorTrace* e = processViewAreaUpdates()) return QEL_PASS_OBJ(e, getFullName());
        }
        if (area && labelsView->area) {
            const double x = area->value(kAreaX), y = area->value(kAreaY);
            const double w = area->value(kAreaWidth), h = area->value(kAreaHeight);
            const double lw = labelsView->area->value(kAreaWidth), lh = labelsView->area->value(kAreaHeight);
            // This centres the labels on the knob, as an offset from the knob's own x. With x 100,
            // width 40 and label width 60 the left edge is 90 and the offset -10. Rounding to
            // 1/128 pixel first removes noise: 90.499999 becomes 90.5 and then 91, the same as an
            // exact half.
            labelsView->area->setMetric9(nearest(nearest(128.0 * (x + w / 2 - lw / 2)) / 128.0) - x);
            labelsView->area->setMetric11(nearest(nearest(128.0 * (y + h / 2 - lh / 2)) / 128.0) - y);
        }
        if (CErrorTrace* e = labelsView->setState(CString("show"), false)) return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = labelsView->onScaleValuesChange()) return QEL_PASS_OBJ(e, getFullName());
        // This is set last, so after an error above the next hover tries again and reuses
        // labelsView if it was created.
        labelsShown = true;
        return nullptr;
    }
    if (labelsView) {
        // Reached when the pointer has left both knob and readout, or the knob is disabled. The
        // pointer is nulled with the release, so the next hover creates a new view.
        labelsView->releaseChildBridged();
        labelsView = nullptr;
    }
    labelsShown = false;
    return nullptr;
}

CErrorTrace* CKnob::onReadoutEnter() {
    // The flag changes first because both calls below read it. The glow fades out here, but the
    // labels stay, since either kind of hover keeps them.
    readoutHovered = true;
    updateHoverGlow();
    if (CErrorTrace* e = updateKnobLabels()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::onReadoutExit() {
    readoutHovered = false;
    updateHoverGlow();
    if (CErrorTrace* e = updateKnobLabels()) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CKnob::onKnobLabelValuesChange() {
    CValueList* list = labelValues.resolve();
    CView* minView = minCaption.resolve();
    CView* maxView = maxCaption.resolve();
    // Exactly two texts are expected, the minimum first and the maximum second; with another count
    // the captions keep their titles.
    if (!list || !minView || !maxView || list->getTexts().count() != 2) return nullptr;
    if (CErrorTrace* e = minView->setAttribute(CString("title"), list->getTexts()[0], true))
        return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = maxView->setAttribute(CString("title"), list->getTexts()[1], true))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

void CKnob::registerHandlers(CClassInfo* info) {
    // The event names bound below must match the strings given to listen in init and to
    // listenObject in updateRenderListening.
    CView::registerHandlers(info);
    QEL_BIND_ATTR(info, CKnob, "element", attrElement);
    QEL_BIND_EVENT_ATTRS(info, CKnob, "adjust-value", onAdjustValue);
    QEL_BIND_EVENT(info, CKnob, "knob-label-values-change", onKnobLabelValuesChange);
    QEL_BIND_EVENT(info, CKnob, "readout-enter", onReadoutEnter);
    QEL_BIND_EVENT(info, CKnob, "readout-exit", onReadoutExit);
    QEL_BIND_EVENT(info, CKnob, "window-render", onWindowRender);
}

}  // namespace qel
