// What the master registry needs of the plug-in wrapper: after a preset or
// program has been applied (or the parameters reset to their defaults), the
// routing set-up is derived again from the routing parameters, inside the
// same undo step and change list.
#pragma once

#include "Audio/CAudioParam.h"
#include "Core/CCheckedObject.h"

namespace qel {

class CAudioRoutingInfoProvider : public CCheckedObject {
public:
    // Records into the context's undo record and change list.
    virtual void getRoutingInfo(const CAudioParamChangeContext& context) = 0;
};

}  // namespace qel
