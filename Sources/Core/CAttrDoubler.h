// "core:attr-doubler": copies whatever is assigned to its "value" to the
// attribute "attr" of every object listed in "target" (blank-separated paths).
#pragma once

#include "Core/CObject.h"

namespace qel {

class CAttrDoubler : public CObject {
public:
    CAttrDoubler() = default;

    // Resolves the targets; fails on an empty list or a missing target.
    [[nodiscard]] CErrorTrace* init() override;
    // Assigns the current "value" to every target, in list order, running
    // the targets' handlers at once.
    [[nodiscard]] virtual CErrorTrace* setValue();

    static void registerHandlers(CClassInfo* info);

    int32_t getTargetCount() const { return targets.count(); }
    CObject* getTarget(int32_t i) const { return targets[i]; }

private:
    CPtrList<CObject> targets;  // not owned
    CString attrName;
};

}  // namespace qel
