// The drawing layer of the control surface: rebuilds the drawn point and
// segment lists. Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    // The handle layout is not built yet: the drawn lists stay as they are.
    [[nodiscard]] CErrorTrace* rebuildDrawData() override;
};

}  // namespace qel
