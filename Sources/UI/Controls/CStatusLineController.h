// The status line's frame ("ui:status-line-controller"): each time the
// pointer enters it, it moves from the bottom edge of its parent to the top
// edge or back, out of the pointer's way. Main thread only.
#pragma once

#include "UI/Controls/CFrame.h"

namespace qel {

class CStatusLineController : public CFrame {
public:
    CStatusLineController() = default;
    ~CStatusLineController() override;

    // The view's "mouse-enter" commands, then "placement" "top" when it was
    // "bottom", otherwise "bottom".
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
};

}  // namespace qel
