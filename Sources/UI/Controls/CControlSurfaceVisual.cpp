#include "UI/Controls/CControlSurfaceVisual.h"

namespace qel {

CErrorTrace* CControlSurfaceVisual::rebuildDrawData() { return nullptr; }

bool CControlSurfaceVisual::prepareDraw() {
    if (CErrorTrace* e = updateDbDeltaReadout()) errorTracePrintFree(e);
    return CControlSurfaceEvents::prepareDraw();
}

}  // namespace qel
