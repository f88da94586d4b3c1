// The control surface's command events: "sel-next" and "sel-prev" step the
// selection through the drawn points (nothing in simple-xy parameter mode).
// Main thread only.
#pragma once

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    // "is-glued-mode": switching it off makes the glued values stale.
    [[nodiscard]] virtual CErrorTrace* attrIsGluedMode(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* onSelNext();
    [[nodiscard]] virtual CErrorTrace* onSelPrev();
    // "update-exported-readouts": clears the pending flag and recomputes the
    // cursor read-outs.
    [[nodiscard]] virtual CErrorTrace* onUpdateExportedReadouts();

    static void registerHandlers(CClassInfo* info);
};

}  // namespace qel
