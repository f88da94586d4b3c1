/*
 * Turns the attributes of a parameter declaration into its info record, checking them on the way.
 * Plain fields are filled first, because the parsing steps at the end work on the record itself
 * and the default values are read against all of it.
 */
#include "Audio/CAudioParamDef.h"

namespace qel {

CErrorTrace* CAudioParamDef::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CAudioParamInfo& info = m_info;

    info.elementSize = getAttrInt("element-size");
    if (info.elementSize < 1)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                             getAttrString("element-size"));
    const CString dataType = getAttrString("data-type");
    // Any other text, a missing attribute included, falls through to the number type.
    info.dataType = dataType.equals("string") ? CAudioParamStorage::kString
                    : dataType.equals("raw")  ? CAudioParamStorage::kRaw
                                              : CAudioParamStorage::kNumber;
    // String and raw elements hold a single item id, so they can't have more than one component.
    if (info.dataType != CAudioParamStorage::kNumber && info.elementSize > 1)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float data "
                             "specified.",
                             CString::fromInt(info.elementSize));

    info.isSingleGroup = getAttrBool("is-single-group");
    info.isSingleElement = getAttrBool("is-single-element");
    info.isPersistent = getAttrBool("is-persistent");
    // Persistent wins over storable, so the two flags are never both set; either one also makes
    // the parameter global.
    info.isStorable = info.isPersistent ? false : getAttrBool("is-storable");
    info.isGlobal = info.isPersistent || info.isStorable || getAttrBool("is-global");

    info.visualName = getAttrString("visual-name");
    info.name = getFullName();
    info.registryName = getAttrString("param-registry");

    info.converterNames.clear();
    info.converterNames.add(getAttrString("converter"));
    // One name per component, the first without a number: an element size of 3 reads converter,
    // converter2 and converter3.
    for (int32_t n = 2; n <= info.elementSize; ++n)
        info.converterNames.add(getAttrString(CString("converter").concat(CString::fromInt(n))));

    if ((e = info.parseConverterNames())) return QEL_PASS_OBJ(e, getFullName());
    if ((e = info.parseMinMaxValues(getAttrString("min-values"), getAttrString("max-values"))))
        return QEL_PASS_OBJ(e, getFullName());
    if ((e = info.parseStateNames(this, getAttrString("state-names")))) return QEL_PASS_OBJ(e, getFullName());
    info.parseSwitchValues(getAttrString("switch-values"), getAttrString("switch-names"));
    if ((e = info.defaultValues.parseDefValues(getAttrString("def-values"), info)))
        return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel
