// The pan control ("ui:scroller-pan"): a button that drives the horizontal
// bar "scroller-h" and the vertical bar "scroller-v" at once. It forwards its
// mouse events to both bars with "is-pan" set: a drag scrolls both axes, a
// right drag zooms both, a double click switches both bars' snapshots. Its
// own drags only hide the pointer and put it back at the press position.
// Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CScrollerBar.h"

namespace qel {

class CScrollerPan : public CButton {
public:
    CScrollerPan() = default;
    ~CScrollerPan() override = default;

    // The button's set-up, then the two bar references.
    [[nodiscard]] CErrorTrace* init() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePress(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMousePressR(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onMouseReleaseR(CAttrMap* attrs) override;

    // The button's attributes and events; the control adds none.
    static void registerHandlers(CClassInfo* info) { CButton::registerHandlers(info); }

    CDragInfo leftDrag;
    CDragInfo rightDrag;
    CTarget<CGlobalSettings*> panSettings;  // unbound
    double workValue = 0.0;
    CTarget<CScrollerBar*> horizontalBar;  // "scroller-h"
    CTarget<CScrollerBar*> verticalBar;    // "scroller-v"

private:
    // Passes the event, "is-pan" set, to the horizontal bar, then to the
    // vertical one; a bar that does not resolve is skipped.
    [[nodiscard]] CErrorTrace* forward(CAttrMap* attrs, CErrorTrace* (CScrollerBar::*handler)(CAttrMap*));
    // Puts the pointer back at the press, forwards the release, ends the drag.
    [[nodiscard]] CErrorTrace* release(CAttrMap* attrs, CDragInfo& drag,
                                       CErrorTrace* (CScrollerBar::*handler)(CAttrMap*));
};

}  // namespace qel
