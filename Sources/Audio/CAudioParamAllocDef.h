// "audio:param-alloc": one parameter slot of a process definition. Names a
// parameter relative to the process, the slot index through which the
// process's module sees it, and how the slot follows the parameter.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamAllocDef : public CObject {
public:
    // CObject::init, then "param-name" (not empty), "index" (0 or more) and
    // the flags "use-all-groups", "use-all-elements" and "is-smooth-update"
    // (absent: false). Nothing is read after a failed check.
    [[nodiscard]] CErrorTrace* init() override;

    // Read directly by the process definition and the process once init
    // has succeeded.
    CString paramName;
    int32_t index = 0;
    // Follow every group / element of the parameter instead of the
    // process's own.
    bool useAllGroups = false;
    bool useAllElements = false;
    // The module smooths updates of the slot.
    bool isSmoothUpdate = false;
};

}  // namespace qel
