// The host's view of the plug-in's parameters: one value parameter per
// externalised parameter, and the program parameter over the master
// registry's program slots.
#pragma once

#include "Audio/VST/CVstParameter.h"

namespace qel {

class CAudioExtParam;
class CAudioParamRegistry;
class CAudioWrapper;

namespace vst {

// Mirrors one externalised parameter (not owned).
class CAudioWrapperVST3Parameter : public CVstParameter {
public:
    explicit CAudioWrapperVST3Parameter(CAudioExtParam* extParam);

    void toString(ParamValue valueNormalized, String128 text) const override;
    // False, and the value untouched, for a text the parameter cannot read.
    bool fromString(const TChar* text, ParamValue& valueNormalized) const override;
    // Audio thread: setNormalized whose change reaches the externalised
    // parameter through its audio-side path (no lock, no allocation); with
    // `mainSideOnly`, through the main side alone.
    bool setNormalizedOnAudio(ParamValue v, bool mainSideOnly = false);
    // The value the externalised parameter reported, stored without passing it back.
    void storeNormalized(ParamValue v) { m_valueNormalized.store(v, std::memory_order_relaxed); }
    // storeNormalized of a change the externalised parameter reports; false,
    // and the host's value kept, when the host sent one after that change.
    // `change`: the change's number, for isOvertaken.
    bool storeReported(ParamValue v, uint64_t& change);
    // The host sent a value after the reported change `change`.
    bool isOvertaken(uint64_t change) const;
    CAudioExtParam* getExtParam() const { return m_extParam; }

protected:
    // Sets the externalised parameter to the stored value.
    void changed() override;

private:
    CAudioExtParam* m_extParam;
};

// The program slots as a list; choosing a value selects that program with the
// wrapper as the source.
class CAudioWrapperVST3ProgramParameter : public CVstParameter {
public:
    CAudioWrapperVST3ProgramParameter(ParamID id, CAudioParamRegistry* registry, CAudioWrapper* wrapper);

    int32 getProgramCount() const { return m_programCount; }
    void toString(ParamValue valueNormalized, String128 text) const override;
    // Always false: programs are not chosen by text.
    bool fromString(const TChar* text, ParamValue& valueNormalized) const override;
    // With a single slot every value is program 0 and 0.
    ParamValue toPlain(ParamValue valueNormalized) const override;
    ParamValue toNormalized(ParamValue plainValue) const override;
    void storeNormalized(ParamValue v) { m_valueNormalized.store(v, std::memory_order_relaxed); }
    // The program a normalised value selects; -1 when out of reach.
    int32 programIndex(ParamValue valueNormalized) const;

protected:
    void changed() override;

private:
    int32 m_programCount;
    CAudioParamRegistry* m_registry;
    CAudioWrapper* m_wrapper;
};

}  // namespace vst
}  // namespace qel
