#include "UI/Controls/CControlSurfaceEvents.h"

#include "Core/CClassRegistry.h"

namespace qel {

CErrorTrace* CControlSurfaceEvents::attrIsGluedMode(CAttrValue* value) {
    const bool on = value->getBool();
    if (on == gluedMode) return nullptr;
    gluedMode = on;
    if (!on) gluedValid = false;
    redrawWindow();
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onSelNext() {
    if (!simpleXYMode && currentSelection) currentSelection->selectStep(1);
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onSelPrev() {
    if (!simpleXYMode && currentSelection) currentSelection->selectStep(-1);
    return nullptr;
}

CErrorTrace* CControlSurfaceEvents::onUpdateExportedReadouts() {
    exportPending = false;
    return updateCursorReadouts();
}

void CControlSurfaceEvents::registerHandlers(CClassInfo* info) {
    CControlSurfaceBase::registerHandlers(info);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-glued-mode", attrIsGluedMode);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-next", onSelNext);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-prev", onSelPrev);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "update-exported-readouts", onUpdateExportedReadouts);
}

}  // namespace qel
