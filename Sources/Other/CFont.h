// A bitmap font: an image set whose image numbers are the characters' code
// points, with the line metrics around it; stored as a 'font' data set.
#pragma once

#include "Other/CImageSet.h"

namespace qel {

class CFont : public CImageSet {
public:
    // Logical pixels (scale 1).
    double ascent = 0.0;   // line box above the baseline
    double descent = 0.0;  // line box below the baseline
    double metricC = 0.0;
    double centreHeight = 0.0;  // height above the baseline that inline pictures centre on

    uint32_t getDataSetId() const override { return makeTag("font"); }
    // u32 version 1, the image set, then ascent, descent, metricC and
    // centreHeight as doubles. Another version leaves the font empty and
    // succeeds.
    [[nodiscard]] CErrorTrace* load(CInputStream& in) override;
    [[nodiscard]] CErrorTrace* save(COutputStream& out) const override;
};

}  // namespace qel
