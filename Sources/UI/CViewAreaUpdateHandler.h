// The interface through which the layout engine reaches a view: the new total
// and clip rectangles of its area, and the idle step after a run. Every view is
// its own handler. Also the rectangle helpers of the area update.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CString.h"
#include "UI/CViewArea.h"

namespace qel {

class CView;

class CViewAreaUpdateHandler : public CCheckedObject {
public:
    CViewAreaUpdateHandler() = default;
    CViewAreaUpdateHandler(const CViewAreaUpdateHandler&) = delete;
    CViewAreaUpdateHandler& operator=(const CViewAreaUpdateHandler&) = delete;
    ~CViewAreaUpdateHandler() override = default;

    // Called when the area's rectangles changed. The default writes a trace
    // line when `debug` is set and a log file is configured.
    [[nodiscard]] virtual CErrorTrace* handleViewAreaUpdate(const CViewRect& total, const CViewRect& clip);
    // Called for areas on the idle list after the updates of a run.
    [[nodiscard]] virtual CErrorTrace* handleIdleUpdate() { return nullptr; }
    // The handler as a view, or null: a cast without a type search.
    virtual CView* handlerView() { return nullptr; }

    bool debug = false;  // the view's "debug" attribute
    CString name;        // the view's full name
};

// Width or height below this counts as empty.
constexpr double kViewRectEmpty = 0.00001;

// Width or height below kViewRectEmpty (or not a number).
bool viewRectIsEmpty(const CViewRect& r);
// All four values equal within 2^-52 relative.
bool viewRectsEqual(const CViewRect& a, const CViewRect& b);
// Clamps the edges of `r` into `clip`. An empty `r` stays as it is; an empty
// `clip` makes a non-empty `r` zero.
void viewRectIntersect(CViewRect& r, const CViewRect& clip);
// "(x y; width x height)", each rounded to hundredths with two decimals.
CString formatViewRect(const CViewRect& r);

}  // namespace qel
