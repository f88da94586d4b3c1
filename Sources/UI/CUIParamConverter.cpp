/*
 * Pushes the first changed element of a UI parameter into an attribute of another object, as text,
 * integer or real number. The three mode flags are fixed at init, while the target, attribute
 * name, increment and text format are looked up at each update.
 */
#include "UI/CUIParamConverter.h"

#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CErrorTrace* CUIParamConverter::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_isIgnoreNegative = getAttrBool("is-ignore-negative");
    m_isInteger = getAttrBool("is-integer");
    m_isText = getAttrBool("is-text");
    return nullptr;
}

CErrorTrace* CUIParamConverter::onUIParamUpdate(CUIParam* param, int32_t first, int32_t) {
    CObject* target = nullptr;
    if (CErrorTrace* e = findObjectByAttr(&target, "target", true)) return QEL_PASS_OBJ(e, getFullName());
    const CString attr = getAttrString("attr");
    if (m_isText) {
        CString text;
        param->getValueText(first, text);
        CString shown = getAttrString("text-format");
        // Searching goes on after each inserted text: a "%s" in the value stays.
        if (shown.isEmpty())
            shown = text;
        else
            shown.replaceAll(CString("%s"), text);
        // Outside text (a preset's name) is shown as it stands.
        return QEL_PASS_OBJ(target->setAttributeLiteral(attr, shown, true), getFullName());
    }
    const double v = param->getValues(first)[0];
    CErrorTrace* e = nullptr;
    if (m_isInteger) {
        // The increment comes after rounding: value 2.5 with "incr" 1 gives 3 + 1 = 4.
        const int32_t n = roundToInt32(v) + getAttrInt("incr");
        // The test sees the sum: value 0 with "incr" -1 gives -1, so the target keeps its previous
        // attribute.
        if (m_isIgnoreNegative && n < 0) return nullptr;
        e = target->setAttrInt(attr, n, true);
    } else {
        e = target->setAttrDouble(attr, v + getAttrDouble("incr"), true);
    }
    return QEL_PASS_OBJ(e, getFullName());
}

}  // namespace qel
