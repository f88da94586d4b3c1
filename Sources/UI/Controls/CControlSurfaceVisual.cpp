#include "UI/Controls/CControlSurfaceVisual.h"

namespace qel {

CErrorTrace* CControlSurfaceVisual::rebuildDrawData() { return nullptr; }

}  // namespace qel
