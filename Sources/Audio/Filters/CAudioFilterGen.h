// Filter-coefficient generators: objects of the shared description that turn
// named point values and a sample rate into second-order sections.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qel {

struct CDCDAWBiquadKernels;
class CDCDAWContext;

// One second-order section: numerator b0, b1, b2 and denominator a1, a2
// (a0 is 1). When `combined` is set, users take it (numerator then
// denominator, `combinedLength` doubles) instead of the two arrays.
struct CAudioFilterSection {
    CDCDAWBiquadKernels* kernels = nullptr;  // null without a kernel context
    CArray<double> numerator;
    CArray<double> denominator;
    double* combined = nullptr;  // pooled reference-counted block
    int32_t combinedLength = 0;
};

// The sections a generator appends to: the caller clears `count` before each
// call. `sections` holds CAudioFilterSection pointers, released by their user
// with releaseFilterSections.
struct CAudioFilterSectionList {
    int32_t count = 0;
    CPtrArray sections;
};

// Destroys the sections at positions count - 1 down to `from` (null entries
// are skipped) and clears those entries; the caller then sets its count to `from`.
void releaseFilterSections(CPtrArray& sections, int32_t count, int32_t from);

// Named point values: a name maps to a position in `values`; a position that
// is negative or not below `count` counts as absent. A filter drawn from a
// list of points also gets the list: "element-count" elements of
// "element-size" values each in `pointData`.
struct CAudioFilterPoints {
    const CStringMap<int32_t>* names = nullptr;
    int32_t count = 0;
    const double* values = nullptr;
    const double* pointData = nullptr;

    // The value of `name`; false when it is absent.
    bool find(const CString& name, double& value) const;
};

class CAudioFilterGen : public CObject {
public:
    // Appends zero or more sections to `list`; `context` is the caller's
    // kernel context or null. Never fails.
    virtual void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                            double sampleRate) = 0;

protected:
    // Appends a section b0/a0, b1/a0, b2/a0 over a1/a0, a2/a0 at `list.count`.
    static CAudioFilterSection* appendSection(CAudioFilterSectionList& list, double b0, double b1, double b2, double a0,
                                              double a1, double a2);
    // Appends an empty section at `list.count` for the caller to fill.
    static CAudioFilterSection* appendEmptySection(CAudioFilterSectionList& list);
};

// "audio:fltgen-bypass": a generator that yields no section.
class CAudioFilterBypassGen : public CAudioFilterGen {
public:
    void calcCoeffs(CAudioFilterSectionList& list, const CAudioFilterPoints& points, CDCDAWContext* context,
                    double sampleRate) override;
};

}  // namespace qel
