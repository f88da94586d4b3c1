// The drawing layer of the control surface: rebuilds the drawn point and
// segment lists. Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceEvents.h"

namespace qel {

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    // The handle layout is not built yet: the drawn lists stay as they are.
    [[nodiscard]] CErrorTrace* rebuildDrawData() override;
    // Refreshes the spectrum difference read-out (errors are logged).
    bool prepareDraw() override;
};

}  // namespace qel
