/*
 * Switches a button between states A and B and shows the choice on two letters, on the button
 * itself and on an optional copy button. Everything goes through setABState: a mouse release
 * passes notify true, which also writes the parameter and runs "on-ab", while parameter updates,
 * initChilds and a late copy button pass false and only refresh the look. init has to find the
 * plugin control before a release can notify it.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/CClassRegistry.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace qel {

CButtonAB::~CButtonAB() { copyButton.reset(); }

CErrorTrace* CButtonAB::init() {
    if (CErrorTrace* e = CButton::init()) return QEL_PASS_OBJ(e, getFullName());
    tolerateAbsent = true;
    abStateParamIndex = registerUIParamAt(CString(".ui-param-ab-state"), true);
    copyButton.init(this, CString(), CString(), nullptr, CString("copy-button-path"));
    // The copy button usually comes after this one: wait for it.
    if (!copyButton.resolve()) {
        const CString path = getAttrString("copy-button-path");
        // The "view-ready" of that object comes back as "copy-button-ready", whose handler applies
        // the state again. An empty path means there is no copy to wait for.
        if (!path.isEmpty()) listenObject(resolveName(path), "view-ready", "copy-button-ready");
    }
    CErrorTrace* e = findObjectChecked(&pluginControl, CString("ui.plugin-control"));
    return QEL_PASS_OBJ(e, getFullName());
}

CErrorTrace* CButtonAB::initChilds() {
    if (CErrorTrace* e = CView::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&labels, CString(".labels"))) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&labelA, CString(".labels.a"))) return QEL_PASS_OBJ(e, getFullName());
    if (CErrorTrace* e = findObjectChecked(&labelB, CString(".labels.b"))) return QEL_PASS_OBJ(e, getFullName());
    // The letters can be coloured only now that both labels are found, so the present state is
    // applied to them here.
    return QEL_PASS_OBJ(setABState(isStateA, false), getFullName());
}

// A call with the present state still refreshes the look; initChilds and onCopyButtonReady rely on
// this.
CErrorTrace* CButtonAB::setABState(bool isA, bool notify) {
    if (isA != isStateA) {
        // Stored before the parameter write, so an update coming back from setValues finds the
        // same state and writes nothing.
        isStateA = isA;
        if (notify) {
            const CDeclaration* d =
                isUIParamIndexed() && isUIParamActive() ? getDeclaration(abStateParamIndex) : nullptr;
            if (d && d->param) {
                CUIParamValues values;
                values[0] = isA ? 0.0 : 1.0;
                d->param->setValues(0, -1, values);
            }
            if (CErrorTrace* e = pluginControl->runEvent(CString("on-ab"))) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    const CString state("b-state");
    CButton* copy = copyButton.resolve();
    if (CErrorTrace* e = isStateA ? unsetState(state, false) : setState(state, false))
        return QEL_PASS_OBJ(e, getFullName());
    if (copy) {
        if (CErrorTrace* e = isStateA ? copy->unsetState(state, false) : copy->setState(state, false))
            return QEL_PASS_OBJ(e, getFullName());
    }
    if (!labelA || !labelB) return nullptr;
    // A caption draws its text in "text-color", a name relative to its
    // "color" unless it starts with "/": the letters take the palette's
    // colour by its absolute name.
    const CString selected("Selection"), other("ButtonAB");
    // In state B, letter A gets "ButtonAB" with "/ButtonAB", and letter B gets "Selection" with
    // "/Selection". The references bind to the two strings above, which outlive the loop.
    const struct {
        CView* label;
        const CString& color;
    } letters[] = {{labelA, isStateA ? selected : other}, {labelB, isStateA ? other : selected}};
    for (const auto& l : letters) {
        if (CErrorTrace* e = l.label->setAttribute(CString("color"), l.color, true))
            return QEL_PASS_OBJ(e, getFullName());
        if (CErrorTrace* e = l.label->setAttribute(CString("text-color"), CString("/").concat(l.color), true))
            return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CButtonAB::onMouseRelease(CAttrMap* attrs) {
    // The flip comes before the base's release handling, so whatever that runs meets the new
    // state; an error here skips it.
    if (CErrorTrace* e = setABState(!isStateA, true)) return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(CButton::onMouseRelease(attrs), getFullName());
}

CErrorTrace* CButtonAB::onRegisteredUIParamUpdate(const CUpdate& update) {
    if (CErrorTrace* e = CButton::onRegisteredUIParamUpdate(update)) return QEL_PASS_OBJ(e, getFullName());
    if (update.index != abStateParamIndex || !update.param) return nullptr;
    // A is 0 and B is 1, as setABState writes them: 0.3 rounds to A and 0.8 to B.
    const bool isA = roundToInt32(update.param->getValues(0)[0]) == 0;
    return QEL_PASS_OBJ(setABState(isA, false), getFullName());
}

CErrorTrace* CButtonAB::onPushedChange(bool pushed) {
    if (!labels) return nullptr;
    // Both letters are given the same border, and letting go replaces the pressed value with an
    // empty one.
    const CString border = pushed ? CString("LT1 BR-1") : CString();
    if (CErrorTrace* e = labelA->setAttribute(CString("outer-border"), border, true))
        return QEL_PASS_OBJ(e, getFullName());
    return QEL_PASS_OBJ(labelB->setAttribute(CString("outer-border"), border, true), getFullName());
}

CErrorTrace* CButtonAB::onCopyButtonReady() { return QEL_PASS_OBJ(setABState(isStateA, false), getFullName()); }

void CButtonAB::registerHandlers(CClassInfo* info) {
    CButton::registerHandlers(info);
    // Must keep the name that init passes to listenObject, or a copy button that comes later would
    // not get the state until the next setABState call.
    QEL_BIND_EVENT(info, CButtonAB, "copy-button-ready", onCopyButtonReady);
}

}  // namespace qel
