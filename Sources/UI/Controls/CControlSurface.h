// "ui:control-surface": the interactive curve editor of the interface.
#pragma once

#include "UI/Controls/CControlSurfaceVisual.h"

namespace qel {

class CControlSurface final : public CControlSurfaceVisual {};

}  // namespace qel
