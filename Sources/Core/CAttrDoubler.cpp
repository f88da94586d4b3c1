/*
 * Looks up the target paths once in init and keeps the object pointers; each run of setValue then
 * writes the current value through them.
 */
#include "Core/CAttrDoubler.h"

namespace qel {

CErrorTrace* CAttrDoubler::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CStringArray parts;
    getAttrString("target").split(' ', parts, true, true);
    if (parts.count() == 0)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CAttrDoubler_init_NoTargets No target objects specified.");
    for (int32_t i = 0; i < parts.count(); ++i) {
        CObject* target = findObject(parts[i]);
        if (!target)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.", parts[i]);
        targets.add(target);
    }
    // Read once, so a later change of "attr" does not reach setValue.
    attrName = getAttrString("attr");
    return nullptr;
}

CErrorTrace* CAttrDoubler::setValue() {
    // Before init has found a target, an assignment is accepted and copies nothing.
    if (targets.count() == 0) return nullptr;
    const CString value = getAttrString("value");
    for (int32_t i = 0; i < targets.count(); ++i) {
        // The value was expanded when it was assigned here: copy it as it is.
        CErrorTrace* e = targets[i]->setAttributeLiteral(attrName, value, true);
        // The first failure ends the loop: targets earlier in the list keep the new value, later
        // ones keep their old one.
        if (e) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

void CAttrDoubler::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR_CALL(info, CAttrDoubler, "value", setValue);
}

}  // namespace qel
