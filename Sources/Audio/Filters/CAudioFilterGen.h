// Filter-coefficient generators: objects of the shared description that turn
// named point values and a sample rate into second-order sections.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qel {

class CDCDAWContext;

// The sections a generator appends to: the caller clears `count` before each
// call. `sections` holds CAudioFilterSection pointers, released by their user.
struct CAudioFilterSectionList {
    int32_t count = 0;
    CPtrArray sections;
};

// Named point values: a name maps to a position in `values`; a position that
// is negative or not below `count` counts as absent.
struct CAudioFilterPoints {
    const CStringMap<int32_t>* names = nullptr;
    int32_t count = 0;
    const double* values = nullptr;
};

class CAudioFilterGen : public CObject {
public:
    // Appends zero or more sections to `list`; `context` is the caller's
    // kernel context or null. Never fails.
    virtual void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                            double sampleRate) = 0;
};

// "audio:fltgen-bypass": a generator that yields no section.
class CAudioFilterBypassGen : public CAudioFilterGen {
public:
    void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                    double sampleRate) override;
};

}  // namespace qel
