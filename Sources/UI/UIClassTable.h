// The interface layer's class ids.
#pragma once

#include "Core/CClassRegistry.h"

namespace qel {

// Views, their states, commands and colour slots, the palette, the global
// settings and the windows' shared data.
const CClassIdEntry* uiClassTable();

}  // namespace qel
