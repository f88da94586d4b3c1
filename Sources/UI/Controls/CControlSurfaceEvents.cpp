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

void CControlSurfaceEvents::registerHandlers(CClassInfo* info) {
    CControlSurfaceBase::registerHandlers(info);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "is-glued-mode", attrIsGluedMode);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-next", onSelNext);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "sel-prev", onSelPrev);
    QEL_BIND_ATTR(info, CControlSurfaceEvents, "update-fps", attrUpdateFps);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "auto-scroll-timer", onAutoScrollTimer);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "copy-group", onCopyGroup);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "freq-notify-timer", onFreqNotifyTimer);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "min-max-update", onMinMaxUpdate);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "update-timer", onUpdateTimer);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "csv-load", onCsvLoad);
    QEL_BIND_EVENT(info, CControlSurfaceEvents, "csv-save", onCsvSave);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "perform-csv-load", onPerformCsvLoad);
    QEL_BIND_EVENT_ATTRS(info, CControlSurfaceEvents, "perform-csv-save", onPerformCsvSave);
}

}  // namespace qel
