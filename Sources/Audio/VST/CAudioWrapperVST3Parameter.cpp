/*
 * Two kinds of host parameter sit on CVstParameter, each keeping its normalised value in the
 * atomic m_valueNormalized. The value kind trades values with one externalised parameter: the
 * host's go out through changed() or setNormalizedOnAudio(), and those the plug-in reports come
 * back through storeReported(), which does not pass them out again. When the two directions cross,
 * change numbers decide and the later host value stays. The program kind spreads the registry's
 * slots evenly over 0 to 1 and selects one by rounding.
 */
#include "Audio/VST/CAudioWrapperVST3Parameter.h"

#include <cmath>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioWrapper.h"

namespace qel {
namespace vst {

namespace {

// The info is zeroed first, so fields not set here reach the host as zeros. Only the exact name
// "Bypass" makes a switch: a step count of 1 means two states, 0 a continuous range.
ParameterInfo valueInfo(CAudioExtParam* p) {
    ParameterInfo info;
    std::memset(&info, 0, sizeof(info));
    info.id = static_cast<ParamID>(p->getHostIndex());
    toString128(p->getExtName(), info.title);
    toString128(p->getUnits(), info.units);
    const bool bypass = p->getExtName() == CString("Bypass");
    info.stepCount = bypass ? 1 : 0;
    info.defaultNormalizedValue = p->getDefaultNormalized();
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kCanAutomate | (bypass ? ParameterInfo::kIsBypass : 0);
    return info;
}

ParameterInfo programInfo(ParamID id, int32 count) {
    ParameterInfo info;
    std::memset(&info, 0, sizeof(info));
    info.id = id;
    toString128(CString("Program"), info.title);
    // Steps are one fewer than states: 5 programs give 4, while one program or none gives 0.
    info.stepCount = count > 1 ? count - 1 : 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    info.flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
    return info;
}

}  // namespace

// ---- value parameter

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(CAudioExtParam* extParam)
    : CVstParameter(valueInfo(extParam), extParam->getNormalized()), m_extParam(extParam) {}

void CAudioWrapperVST3Parameter::changed() { m_extParam->setNormalized(getNormalized()); }

bool CAudioWrapperVST3Parameter::setNormalizedOnAudio(ParamValue v, bool mainSideOnly) {
    // NaN has to go first: both comparisons of the clamp below are false for it, so it would be
    // stored.
    if (std::isnan(v)) return false;
    v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    if (v == getNormalized()) {
        // A repeated value is still told to the externalised parameter, but the caller sees no
        // change.
        m_extParam->repeatOnAudio(v);
        return false;
    }
    // The write is numbered before the value shows: see storeReported.
    m_extParam->setNormalizedOnAudio(v, mainSideOnly);
    m_valueNormalized.store(v);
    return true;
}

bool CAudioWrapperVST3Parameter::storeReported(ParamValue v, uint64_t& change) {
    change = m_extParam->mainChange();
    // Stored, then checked: a host value numbered after the check shows after
    // this store.
    m_valueNormalized.store(v);
    // If a host value of 0.8 is numbered before this check, the 0.3 just stored is replaced by
    // 0.8; if numbered later, its own store follows ours. `change` is filled in either way.
    if (!isOvertaken(change)) return true;
    m_valueNormalized.store(m_extParam->latestHostValue());
    return false;
}

bool CAudioWrapperVST3Parameter::isOvertaken(uint64_t change) const { return m_extParam->hostSentAfter(change); }

void CAudioWrapperVST3Parameter::toString(ParamValue valueNormalized, String128 text) const {
    toString128(m_extParam->formatNormalized(valueNormalized), text);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* text, ParamValue& valueNormalized) const {
    bool ok = false;
    const double v = m_extParam->parseNormalized(fromString16(text, 128), &ok);
    if (ok) valueNormalized = v;
    return ok;
}

// ---- program parameter

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(ParamID id, CAudioParamRegistry* registry,
                                                                     CAudioWrapper* wrapper)
    : CVstParameter(programInfo(id, registry->getProgramCount()), 0.0),
      m_programCount(registry->getProgramCount()),
      m_registry(registry),
      m_wrapper(wrapper) {
    // The base starts at 0.0 because toNormalized() needs m_programCount, which is set after the
    // base. Storing directly avoids changed(), so the registry is not asked to select the program
    // it already has.
    m_valueNormalized.store(toNormalized(registry->getCurrentProgram()), std::memory_order_relaxed);
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue valueNormalized) const {
    return m_programCount > 1 ? valueNormalized * (m_programCount - 1) : 0.0;
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue plainValue) const {
    // With 5 slots program 3 becomes 3 / 4 = 0.75, and toPlain(0.75) gives 3 back.
    return m_programCount > 1 ? plainValue / (m_programCount - 1) : 0.0;
}

int32 CAudioWrapperVST3ProgramParameter::programIndex(ParamValue valueNormalized) const {
    const double p = toPlain(valueNormalized);
    // Written as a negated range test so that NaN fails it too; the cast to int32 would be
    // undefined for values out of range.
    if (!(p > -1e9 && p < 1e9)) return -1;
    // Rounds to the nearest slot, halves away from zero: with 5 slots 0.6 is 2.4 and gives 2,
    // 0.625 is 2.5 and gives 3.
    return static_cast<int32>(p >= 0.0 ? std::floor(p + 0.5) : -std::floor(0.5 - p));
}

void CAudioWrapperVST3ProgramParameter::changed() {
    // The registry only compares a source's address with the wrapper's.
    m_registry->setCurrentProgram(programIndex(getNormalized()), reinterpret_cast<CObject*>(m_wrapper));
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue valueNormalized, String128 text) const {
    const CString name = m_registry->getProgramName(programIndex(valueNormalized));
    if (name.findChar(':') < 0) {
        toString128(name, text);
        return;
    }
    // Of a name with a colon the host is shown only the second part of the split.
    CString head, tail;
    name.splitAt(head, tail);
    toString128(tail, text);
}

bool CAudioWrapperVST3ProgramParameter::fromString(const TChar*, ParamValue&) const { return false; }

}  // namespace vst
}  // namespace qel
