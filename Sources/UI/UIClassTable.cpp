#include "UI/UIClassTable.h"

#include "Core/CObject.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"

namespace qel {

const CClassIdEntry* uiClassTable() {
    static const CClassIdEntry table[] = {
        {"ui:param-data", &createObjectOf<CObject>, &CObject::registerHandlers},
        {"ui:view-command", &createObjectOf<CViewCommand>, &CObject::registerHandlers},
        {"ui:view-state", &createObjectOf<CViewState>, &CObject::registerHandlers},
        {"ui:window-shared-data", &createObjectOf<CWindowSharedData>, &CObject::registerHandlers},
        {nullptr, nullptr, nullptr},
    };
    return table;
}

}  // namespace qel
