/*
 * Fills one parameter slot from its attributes, base class first, and stops at the first error
 * with a message that carries the object's full name.
 */
#include "Audio/CAudioParamAllocDef.h"

namespace qel {

CErrorTrace* CAudioParamAllocDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());

    paramName = getAttrString("param-name");
    if (paramName.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");

    index = getAttrInt("index");
    // Index 0 passes, -1 fails. The name is already stored by then, so the message can quote it.
    if (index < 0)
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CAudioParamAllocDef_init_InvalidIndex Invalid parameter's '%1' index '%2' specified.", paramName,
            CString::fromInt(index));

    useAllGroups = getAttrBool("use-all-groups");
    useAllElements = getAttrBool("use-all-elements");
    isSmoothUpdate = getAttrBool("is-smooth-update");
    return nullptr;
}

}  // namespace qel
