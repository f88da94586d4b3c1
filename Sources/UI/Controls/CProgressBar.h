// The progress window ("ui:progress-bar"): a modal draggable window with a
// bar for the current task, optionally one for the overall progress, "Cancel"
// and optionally "Pause". Long work on the main thread opens it with open,
// reports with setProgress (which also dispatches pending events, and waits
// while paused), stops when isCancelled is set and closes it unless the
// shared closed record says that the window is gone. Main thread only, except
// draw.
#pragma once

#include <memory>

#include "Core/CTarget.h"
#include "UI/Controls/CWinDrag.h"

namespace qel {

// What a progress window shares with the code that opened it: set when the
// window is torn down. The record outlives the window.
struct CProgressClosed {
    bool isClosed = false;
};

class CProgressBar : public CWinDrag {
public:
    CProgressBar() = default;
    ~CProgressBar() override;

    // Creates the window "progress-bar" from the template "ui:progress-bar"
    // as a child of `opener`, at the position of the opener's window.
    [[nodiscard]] static CErrorTrace* open(CView* opener, CProgressBar** out, const CString& title,
                                           bool showPauseButton, bool showOverallProgress);
    // Runs "close-window" on the window.
    [[nodiscard]] CErrorTrace* close();
    // "current-caption", the caption above the current bar.
    [[nodiscard]] CErrorTrace* setCurrentCaption(const CString& text);
    // The current bar's fill, then up to 10 pending events (waiting for
    // events while paused). A pump that finds no open window cancels. Once the
    // window is torn down while events run, the window is not touched again.
    [[nodiscard]] CErrorTrace* setProgress(double fraction);
    // The overall bar's fill; no events are dispatched.
    [[nodiscard]] CErrorTrace* setOverallProgress(double fraction);

    // The drag window's set-up; a new closed record, not cancelled, not paused.
    [[nodiscard]] CErrorTrace* init() override;
    // The children, then the two bar fills.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Marks the closed record, then leaves the tree.
    void detachAll() override;

    // "cancel": cancelled, not paused.
    [[nodiscard]] virtual CErrorTrace* onCancel();
    // "pause": toggles the pause.
    [[nodiscard]] virtual CErrorTrace* onPause();

    // A plain view's bindings, then "cancel" and "pause".
    static void registerHandlers(CClassInfo* info);
    // The handlers' wrappers: an error gets this header's location line,
    // without an object name.
    [[nodiscard]] static CErrorTrace* callOnCancel(CObject* o) {
        return QEL_PASS(static_cast<CProgressBar*>(o)->onCancel());
    }
    [[nodiscard]] static CErrorTrace* callOnPause(CObject* o) {
        return QEL_PASS(static_cast<CProgressBar*>(o)->onPause());
    }

    CTarget<CView*> currentBarFill;  // "path-current-bar-fill"
    std::shared_ptr<CProgressClosed> closedFlag;
    bool isCancelled = false;
    bool isPaused = false;
    CTarget<CView*> overallBarFill;  // "path-overall-bar-fill"

private:
    // Sets the fill's "width" to the fraction as a percentage, four decimals.
    [[nodiscard]] CErrorTrace* setFill(CTarget<CView*>& fill, double fraction);
};

}  // namespace qel
