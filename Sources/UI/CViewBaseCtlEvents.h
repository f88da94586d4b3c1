// The third layer of the view class chain: the interaction flags read by the
// window's event routing and hit tests, and the control events a view
// receives. The default pointer handlers run the view's commands; entering
// and leaving set and clear the "hover" state. Main thread only.
#pragma once

#include "UI/CViewBaseState.h"

namespace qel {

class CViewBaseCtlEvents : public CViewBaseState {
public:
    CViewBaseCtlEvents() = default;

    // The state layer's init, then the five flags.
    [[nodiscard]] CErrorTrace* init() override;

    // Runs "focus-lost" on the window named by the root view's "window".
    [[nodiscard]] CErrorTrace* releaseFocus();

    [[nodiscard]] virtual CErrorTrace* attrIsClickThrough(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onBlur();
    [[nodiscard]] virtual CErrorTrace* onFocus(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onKeyPress(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onKeyRelease(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseCancel();
    [[nodiscard]] virtual CErrorTrace* onMouseCancelR();
    [[nodiscard]] virtual CErrorTrace* onMouseEnter();
    [[nodiscard]] virtual CErrorTrace* onMouseEnterTop();
    [[nodiscard]] virtual CErrorTrace* onMouseExit();
    [[nodiscard]] virtual CErrorTrace* onMouseExitTop();
    [[nodiscard]] virtual CErrorTrace* onMouseTopExit();
    [[nodiscard]] virtual CErrorTrace* onMouseMove(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMousePress(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMousePressR(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseRelease(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseReleaseR(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseWheel(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseXButtonPress(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onMouseXButtonRelease(CAttrMap* attrs);

    // The state layer's bindings, then "is-click-through" and the 19 events.
    static void registerHandlers(CClassInfo* info);

    bool isClickThrough = false;
    bool isFocusable = false;
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;
    bool isInterceptingHoverOther = false;
};

}  // namespace qel
