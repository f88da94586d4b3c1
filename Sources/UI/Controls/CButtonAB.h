// The A/B button ("ui:button-ab"): each click swaps the plug-in between its
// two complete parameter states by running "on-ab" on "ui.plugin-control" and
// writing the state to ".ui-param-ab-state" (0 A, 1 B); an update of that
// parameter only shows the state. The active letter (".labels.a" or
// ".labels.b") is drawn in "Selection", the other in "ButtonAB"; state B sets
// the view state "b-state" on the button and on its copy button
// ("copy-button-path"). Main thread only, except draw.
#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CPluginControl;

class CButtonAB : public CButton {
public:
    CButtonAB() = default;
    ~CButtonAB() override;

    // The button's set-up, the state parameter, the copy button (waited for
    // when it comes later) and the plug-in control.
    [[nodiscard]] CErrorTrace* init() override;
    // The children, the letters, then the look of the current state.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Swaps the state, then the button's release.
    [[nodiscard]] CErrorTrace* onMouseRelease(CAttrMap* attrs) override;
    // The activity parameter, then the state parameter: 0 is A, else B.
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;
    // The letters' sunken border while pushed.
    [[nodiscard]] CErrorTrace* onPushedChange(bool pushed) override;
    // "copy-button-ready": the look again, for the copy button.
    [[nodiscard]] virtual CErrorTrace* onCopyButtonReady();

    // Stores the state (when `notify`, writes the parameter and runs "on-ab"
    // on a change), then shows it.
    [[nodiscard]] CErrorTrace* setABState(bool isA, bool notify);

    // The button's bindings, then "copy-button-ready".
    static void registerHandlers(CClassInfo* info);

    CTarget<CButton*> copyButton;  // "copy-button-path"
    bool isStateA = true;
    CView* labels = nullptr;
    CView* labelA = nullptr;
    CView* labelB = nullptr;
    CPluginControl* pluginControl = nullptr;
    int32_t abStateParamIndex = -1;
};

}  // namespace qel
