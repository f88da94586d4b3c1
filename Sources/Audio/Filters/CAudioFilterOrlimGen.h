// "audio:fltgen-orlim": one matched second-order section per call, peaking or
// band pass, by the design chosen with "type".
#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qel {

class CAudioFilterOrlimGen : public CAudioFilterGen {
public:
    [[nodiscard]] CErrorTrace* init() override;
    void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                    double sampleRate) override;

    int32_t getType() const { return m_type; }

private:
    int32_t m_type = 0;
};

}  // namespace qel
