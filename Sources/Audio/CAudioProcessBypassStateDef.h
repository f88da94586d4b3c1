// Bypass states of a container definition ("audio:process-bypass-state"): a
// condition on one parameter value, or on two, that holds while the values
// match (exclusive-or "is-inverted"). A value matches either a range text
// ("[lower;upper]" or "(lower;upper;step)", "*" unbounded) or lies within
// 0.1 of a fixed value.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamStorage;

// Bounds in units of the step.
struct CAudioStateRange {
    bool valid = false;
    int32_t lower = 0;
    bool lowerUnbounded = false;
    bool lowerInclusive = false;
    int32_t upper = 0;
    bool upperUnbounded = false;
    bool upperInclusive = false;
    double step = 0.01;

    // round(v / step), half away from zero, lies within the bounds.
    bool contains(double v) const;
};

class CAudioProcessBypassStateDef : public CObject {
public:
    // CObject::init, then "id", "param" (required), "range" (else "value"),
    // "and-range" (else "and-value"), "and-param", "is-inverted".
    [[nodiscard]] CErrorTrace* init() override;

    // Parses a range text into `range` (reset first). False when the text is
    // shorter than 5 characters, lacks its brackets, has not 2 or 3 non-empty
    // parts, a part does not parse, the step is not above 0, a bound divided
    // by the step does not fit in int32, or lower exceeds upper.
    static bool parseRange(CAudioStateRange& range, const CString& text);
    // Both values lie in their ranges.
    bool matchRanges(double first, double second) const;

    int32_t id = 0;
    CString param;
    double value = 0;
    CAudioStateRange range;
    CString andParam;
    double andValue = 0;
    CAudioStateRange andRange;
    bool isInverted = false;
};

// A container's record of one bypass state: the value storages of "param"
// and "and-param" (null when there is none) and their change masks.
struct CAudioProcessBypassState {
    int32_t groupIndex = 0;
    CAudioProcessBypassStateDef* definition = nullptr;
    const CAudioParamStorage* storage = nullptr;
    uint32_t changeMask = 0;
    const CAudioParamStorage* andStorage = nullptr;
    uint32_t andChangeMask = 0;
};

// True when the state holds for a container of that stack index. A storage
// that is missing or not valid reads as 0.
bool evaluateBypassState(const CAudioProcessBypassState& state, int32_t stackIndex);

}  // namespace qel
