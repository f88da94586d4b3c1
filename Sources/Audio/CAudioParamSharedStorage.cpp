/*
 * Reads and checks the three settings that tie a parameter to a shared store, stopping at the
 * first bad one, so the store is chosen only after both names are known to be non-empty.
 */
#include "Audio/CAudioParamSharedStorage.h"

#include "Core/CAppData.h"

namespace qel {

CErrorTrace* CAudioParamSharedStorage::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    m_paramName = getAttrString("param");
    if (m_paramName.isEmpty())
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CAudioParamSharedStorage_init_InvalidParamName Invalid parameter name specified.");
    m_dataName = getAttrString("data-name");
    if (m_dataName.isEmpty())
        return QEL_ERROR_OBJ(
            getFullName(), "@qelstr_CAudioParamSharedStorage_init_InvalidDataName Invalid shared data name specified.");
    // The text is needed just to pick the store and for the error message, so it is not kept. An
    // unknown type leaves m_store unchanged.
    const CString type = getAttrString("storage-type");
    if (type.equals("local"))
        m_store = appDataLocal();
    else if (type.equals("group"))
        m_store = appDataGroup();
    else if (type.equals("global"))
        m_store = appDataGlobal();
    else
        return QEL_ERROR_OBJ(
            getFullName(),
            "@qelstr_CAudioParamSharedStorage_init_InvalidStorageType Invalid storage type \"%1\" specified.", type);
    return nullptr;
}

}  // namespace qel
