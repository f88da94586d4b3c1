// The interface layer's class ids.
#pragma once

#include "Core/CClassRegistry.h"

namespace qel {

// "ui:param-data", "ui:view-command", "ui:view-state", "ui:window-shared-data".
const CClassIdEntry* uiClassTable();

}  // namespace qel
