// The data that the windows of one interface tree share ("ui:window-shared-data",
// at "ui.window-shared-data"). Views require it in their init.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CWindowSharedData : public CObject {
public:
    CWindowSharedData() = default;
};

}  // namespace qel
