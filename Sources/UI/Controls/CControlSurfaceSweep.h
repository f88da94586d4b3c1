// The sweep point of a control surface: a temporary band under the pointer,
// added in every channel group that takes part (those of the value list
// named by "temp-point-audio-groups" and the current layer's group) with the
// filter type "temp-point-filter-mode" (-1: no sweeping). While it runs the
// unit captions ("label-units-x", "label-units-y") show "Hz" and "dB"; its
// end removes the bands, restores the captions' titles and keeps the
// temporary band's bandwidth for the next sweep. A plain member of the
// surface; main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CErrorTrace.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CControlSurfaceStructs.h"

namespace qel {

class CControlSurfaceBase;
class CValueList;

class CControlSurfaceSweep {
public:
    // Binds the sweep to its surface and reads the surface's attributes.
    void init(CControlSurfaceBase* owner);
    // The 0-based groups of the value list's items (the number after their
    // last ";", minus 1) and the current layer's count parameter's group.
    void collectGroups();
    // Adds the temporary points at a position in view pixels (nothing with
    // filter type -1).
    [[nodiscard]] CErrorTrace* begin(double x, double y);
    // Removes them and restores the captions.
    [[nodiscard]] CErrorTrace* end();

    bool isRunning() const { return points.count() > 0; }
    // Whether the ref is one of the temporary points (they carry no label).
    bool isTemporary(const CPointRef& ref) const {
        for (const auto& p : points)
            if (p.value == ref) return true;
        return false;
    }

    double bandwidth = 0.5;  // plain bandwidth of a temporary point
    int32_t filterType = -1;
    int32_t layer = -1;         // the layer named by "temp-point-layer-name", -1 none
    CIntMap<CPointRef> points;  // group -> the temporary point added there
    CPointRef tempPoint;        // the one of the current layer's group
    CArray<int32_t> groups;
    CTarget<CValueList*> audioGroups;
    int32_t savedLayer = -1;
    CString savedTitleX;
    CString savedTitleY;
    CControlSurfaceBase* surface = nullptr;

private:
    // Sets the unit captions' titles.
    [[nodiscard]] CErrorTrace* setTitles(const CString& x, const CString& y, bool save);
};

}  // namespace qel
