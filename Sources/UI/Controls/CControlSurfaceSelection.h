// The selection of one selection set of a control surface: the selected
// points, the points picked by clicking, the ends of a picked segment and
// two saved copies. It moves the current point between the surface, its
// attribute "curpos-band-sel" and the layers' "ui-param-sel" parameters:
// setCurrent writes the parameter, its echo makes the point pending
// (setPending) and the next frame makes it current (applyPending). A plain
// record owned by the surface; main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "UI/Controls/CControlSurfaceStructs.h"

namespace qel {

class CControlSurfaceBase;
class CObject;
class CUIParam;

class CControlSurfaceSelection {
public:
    // Stores the surface (null when the object is no control surface).
    void bindSurface(CObject* object);

    const CPointRef& getCurrent() const;
    void setPending(const CPointRef& ref);
    // Once per frame: a pending point becomes current; errors are logged.
    void applyPending();
    [[nodiscard]] CErrorTrace* applyCurrent(const CPointRef& ref, bool clearPending);
    // Writes the layers' selection parameters for a new current point.
    void setCurrent(const CPointRef& ref);
    void add(const CPointRef& ref, bool picked);
    void remove(const CPointRef& ref);
    void clear(bool resync);
    void selectOnly(const CPointRef& ref);
    // Picks the point or segment under a view position.
    void selectAt(bool toggle, bool editableOnly, bool allowSegment, double x, double y);
    // +1 next, -1 previous drawn point in x order, wrapping at both ends.
    void selectStep(int32_t direction);
    bool isSelectedAt(double x, double y) const;
    bool isElementSelected(const CUIParam* param, int32_t element) const;
    void store();
    void restore();
    void restoreAreaSelection();
    // Drops references that are no longer valid.
    void validate();

    bool isSelected(const CPointRef& ref) const { return indexOf(selected, ref) >= 0; }
    bool isPicked(const CPointRef& ref) const { return indexOf(picked, ref) >= 0; }

    static int32_t indexOf(const CArray<CPointRef>& list, const CPointRef& ref);
    static void removeFrom(CArray<CPointRef>& list, const CPointRef& ref);

    CArray<CPointRef> selected;
    CArray<CPointRef> segmentEnds;
    CArray<CPointRef> picked;
    CArray<CPointRef> saved;
    CArray<CPointRef> stored;
    int32_t segmentIndex = -1;
    CControlSurfaceBase* surface = nullptr;

private:
    // A valid ref of a layer that is active, shown and not drawn freeform.
    bool isSelectable(const CPointRef& ref) const;
    bool isValid(const CPointRef& ref) const;
    // The changed flag and a redraw of the surface.
    void touchSurface();
};

}  // namespace qel
