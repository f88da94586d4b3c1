/*
 * Announces changed list contents and connects other objects to a list. updateList() drops the
 * cached infos and sends "dynamic-list-updated"; bindDynListTarget() makes an owner's handler
 * listen for that event, wrapping a plain value list in a child list first when the attribute
 * names one.
 */
#include "UI/CDynListObject.h"

#include "UI/CValueList.h"

namespace qel {

namespace {

const char* const kDynListObjectSource = "Sources/UI/CDynListObject";
const char* const kValueListSource = "Sources/UI/CDynListValueList";

}  // namespace

CDynListObject::CDynListObject() = default;

CDynListObject::~CDynListObject() = default;

CErrorTrace* CDynListObject::updateList() {
    // Cleared before the event, so a listener that queries the list gets a new fill.
    clearAllItemInfos();
    const CString name = getFullName();  // a listener may destroy the list
    return errorTracePass(sendEvent("dynamic-list-updated", false), kDynListObjectSource, __LINE__, name);
}

CErrorTrace* bindDynListTarget(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                               const CString& handlerEvent, bool required) {
    const CString name = owner->getAttrString(attrName);
    // Stays null for an empty name, an unknown object or one of another type; the attribute is
    // then bound as a dynamic list.
    CValueList* valueList = name.isEmpty() ? nullptr : dynamic_cast<CValueList*>(owner->findObject(name));
    if (valueList) {
        CAttrMap attrs;
        attrs.setString(CString("value-list"), valueList->getFullName());
        CDynListObject* wrapper = nullptr;
        CErrorTrace* e = owner->createChild(&wrapper, owner->getAttrString("dynlist-value-list-tag"),
                                            CString("dynlist-value-list"), true, &attrs);
        if (e) return errorTracePass(e, kValueListSource, __LINE__, owner->getFullName());
        target.init(owner, wrapper->getFullName(), handlerEvent, nullptr, CString());
    } else {
        target.init(owner, CString(), handlerEvent, nullptr, attrName);
    }
    target.setReportMissing(required);

    // An optional target that does not resolve is no error, and its listener is still set up.
    if (target.resolve() || !required) {
        if (!handlerEvent.isEmpty()) target.listen(CString("dynamic-list-updated"), handlerEvent);
        return nullptr;
    }
    return errorTraceAdd(nullptr, kValueListSource, __LINE__, owner->getFullName(),
                         "@qelstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
                         "'%2' (in '%3').",
                         attrName, name, owner->getFullName());
}

}  // namespace qel
