// The auto-scrolling text view ("ui:textview-auto-scroll"): a one-line text
// view whose text may be wider than the view. While the pointer is over it
// the text glides so that the part under the pointer shows; the arrows
// ".auto-scroll-arrow-left" and ".auto-scroll-arrow-right" (state "show")
// mark hidden text on their side; once the pointer leaves, the text glides
// back to its start and the timer is released. Main thread only.
#pragma once

#include "UI/CTextView.h"

namespace qel {

class CTextViewAutoScroll : public CTextView {
public:
    // The text view's, then the two arrow children.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Starts the timer unless it runs.
    [[nodiscard]] CErrorTrace* onMouseEnter() override;
    [[nodiscard]] CErrorTrace* onMouseExit() override;
    [[nodiscard]] CErrorTrace* onMouseMove(CAttrMap* attrs) override;
    [[nodiscard]] CErrorTrace* onViewAreaUpdate(const CViewRect& total, const CViewRect& clip) override;
    [[nodiscard]] CErrorTrace* updateTextSize() override;
    // One step; the timer goes once the text is back at its start.
    [[nodiscard]] virtual CErrorTrace* onAutoScrollTimer();

    // Moves the position a tenth of the way to the target and shifts the text.
    [[nodiscard]] CErrorTrace* step();
    [[nodiscard]] CErrorTrace* updateExtent();
    // The text rectangle between the shown arrows.
    void updateTextRect();

    // The text view's bindings and "auto-scroll-timer".
    static void registerHandlers(CClassInfo* info);

    CView* arrowLeft = nullptr;
    CView* arrowRight = nullptr;
    bool isArrowLeftShown = false;
    bool isArrowRightShown = false;
    bool isStopping = false;
    double extent = 0.0;
    double position = 0.0;
    double target = 0.0;
    CObject* timer = nullptr;

private:
    // Sets or unsets "show" on an arrow whose flag differs from `shown`;
    // `changed` is set when it did.
    [[nodiscard]] CErrorTrace* showArrow(CView* arrow, bool* flag, bool shown, bool immediate, bool* changed);
};

}  // namespace qel
