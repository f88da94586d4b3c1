// Link definitions of a container definition ("audio:process-link"): one
// connection from a child's (or the container's) output port to a child's
// (or the container's) input port, optionally tied to one link state and
// suspended while bypass states hold. Link-state definitions name the
// parameter whose rounded value is a container's current state.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamStorage;

class CAudioProcessLinkDef : public CObject {
public:
    // CObject::init, then "src" and "dst" ("name" or "name/port"; "*" is the
    // container), "state-id" (-1 when absent or not a number; below -1
    // fails) and "bypass-state-id" (blank-separated; entries that are not
    // numbers of 0 or more are skipped). The first failure ends it.
    [[nodiscard]] CErrorTrace* init() override;

    int32_t stateId = -1;
    CArray<int32_t> bypassStateIds;
    CString srcName;
    int32_t srcPort = 0;
    CString dstName;
    int32_t dstPort = 0;
};

// Not registered under a class id: the description cannot hold one.
class CAudioProcessLinkStateDef : public CObject {
public:
    // CObject::init, then "param" must not be empty.
    [[nodiscard]] CErrorTrace* init() override;

    // Parameter path, resolved against the container's full name.
    CString param;
};

// A container's record of one link state.
struct CAudioProcessLinkState {
    static constexpr int32_t kUnset = -99999;

    int32_t groupIndex = 0;
    int32_t value = kUnset;
    CAudioProcessLinkStateDef* definition = nullptr;
    const CAudioParamStorage* storage = nullptr;
    uint32_t changeMask = 0;
};

// Reads element 0 of the state's parameter for its group (group 0 of a
// single-group parameter; the first default, or 0, when the group or its
// element is missing; kUnset when the storage is not valid), rounds it half
// away from zero and stores it. True when the value changed.
bool updateLinkState(CAudioProcessLinkState& state);

}  // namespace qel
