// The graphics class ids: font objects and image-set objects.
#pragma once

#include "Core/CClassRegistry.h"

namespace qel {

// Registered by the application at start-up with registerClassTable.
const CClassIdEntry* gfxClassTable();

}  // namespace qel
