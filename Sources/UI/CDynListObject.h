// A dynamic list as an object of the tree: the base of every list kind.
// Consumers name it and bind it with bindDynListTarget; the list sends
// "dynamic-list-updated" whenever its contents change. Main thread only.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"

namespace qel {

class CDynListObject : public CObject, public CDynList {
public:
    CDynListObject();
    ~CDynListObject() override;

    // Drops every item info and sends "dynamic-list-updated".
    [[nodiscard]] CErrorTrace* updateList();
};

// Binds `target` from the owner's attribute `attrName`. A value list named
// there is wrapped in the owner's child "dynlist-value-list", made from the
// template named by "dynlist-value-list-tag". With `handlerEvent` the owner
// runs that event when the list resolves and when it sends
// "dynamic-list-updated". A required list that does not resolve fails.
[[nodiscard]] CErrorTrace* bindDynListTarget(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                             const CString& handlerEvent, bool required);

}  // namespace qel
