// The confirmation button ("ui:button-ok"): "show-ok-title" shows the text of
// "ok-title" in place of the title, at the button's current width, until a
// child timer ("timer-tag", "ok-title-timeout" seconds) runs "hide-ok-title",
// which restores the saved "title" and "width". Main thread only, except draw.
#pragma once

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CIntervalTimer.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CButtonOK : public CButton {
public:
    CButtonOK() = default;
    ~CButtonOK() override;

    // Releases the timer and restores the title and the width.
    [[nodiscard]] virtual CErrorTrace* onHideOkTitle();
    // Starts a confirmation unless one is running. A failure restores the
    // title and the width it changed.
    [[nodiscard]] virtual CErrorTrace* onShowOkTitle();

    // The button's bindings, then "hide-ok-title" and "show-ok-title".
    static void registerHandlers(CClassInfo* info);

    bool isOkTitleShown = false;
    CString savedTitle;
    CString savedWidth;
    CTarget<CIntervalTimer*> okTimer;

private:
    // Sets "title" and "width" back to the saved texts.
    [[nodiscard]] CErrorTrace* restoreTitleAndWidth();
    // Fixes the width, shows the text and starts the timer.
    [[nodiscard]] CErrorTrace* startConfirmation();
};

}  // namespace qel
