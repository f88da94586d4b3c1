// The sweep point of a control surface: the temporary point that follows the
// pointer, the filter type and bandwidth a point added from it takes, and
// the elements it occupies per parameter group. A plain member of the
// surface; main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "UI/Controls/CControlSurfaceStructs.h"

namespace qel {

struct CControlSurfaceSweep {
    // Whether the ref is one of the temporary points (they carry no label).
    bool isTemporary(const CPointRef& ref) const {
        for (const CPointRef& r : temporaryPoints)
            if (r == ref) return true;
        return false;
    }

    int32_t layer = -1;              // the sweep's layer, -1 none
    int32_t filterType = -1;         // of a point added from the sweep, -1 none
    double bandwidth = 0.0;          // plain bandwidth of such a point
    CPointRef tempPoint;             // the temporary point
    CIntMap<int32_t> groupElements;  // parameter group -> element the temporary point occupies
    CArray<CPointRef> temporaryPoints;
};

}  // namespace qel
