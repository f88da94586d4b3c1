// The audio class ids: parameter definitions and value converters.
#pragma once

#include "Core/CClassRegistry.h"

namespace qel {

// Registered by the application at start-up with registerClassTable.
const CClassIdEntry* audioClassTable();

}  // namespace qel
