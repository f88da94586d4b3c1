// A parameter as the VST3 host sees it (its ParameterInfo and normalised
// value), and the container that owns the parameters of one instance.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Audio/VST/VstComponent.h"

namespace qel {
namespace vst {

class CVstParameter {
public:
    CVstParameter(const ParameterInfo& info, ParamValue initial);
    virtual ~CVstParameter() = default;
    CVstParameter(const CVstParameter&) = delete;
    CVstParameter& operator=(const CVstParameter&) = delete;

    const ParameterInfo& getInfo() const { return m_info; }
    ParamID getId() const { return m_info.id; }
    // Any thread; no lock.
    ParamValue getNormalized() const { return m_valueNormalized.load(std::memory_order_relaxed); }
    // Clamps v to 0..1 (NaN changes nothing); when the result differs from the
    // stored value, stores it and calls changed. True when it changed.
    virtual bool setNormalized(ParamValue v);

    // Text of a normalised value, into a String128.
    virtual void toString(ParamValue valueNormalized, String128 text) const = 0;
    // The normalised value of a host text; false when the text means none.
    virtual bool fromString(const TChar* text, ParamValue& valueNormalized) const = 0;
    // v within 0..1; NaN is the default.
    ParamValue inRange(ParamValue v) const;
    virtual ParamValue toPlain(ParamValue valueNormalized) const { return valueNormalized; }
    virtual ParamValue toNormalized(ParamValue plainValue) const { return plainValue; }

protected:
    // After setNormalized stored a different value.
    virtual void changed() {}

    ParameterInfo m_info;
    std::atomic<ParamValue> m_valueNormalized;
};

// Owns its parameters in insertion order. Built and cleared on the controller
// thread; lookups allocate nothing and may run on the audio thread meanwhile
// only while the container does not change.
class CVstParameterContainer {
public:
    CVstParameterContainer() = default;
    CVstParameterContainer(const CVstParameterContainer&) = delete;
    CVstParameterContainer& operator=(const CVstParameterContainer&) = delete;

    // Takes the parameter; one with an id already present is deleted and refused.
    bool addParameter(CVstParameter* parameter);
    int32 getParameterCount() const { return static_cast<int32>(m_parameters.size()); }
    // Null outside 0..count-1.
    CVstParameter* getParameterByIndex(int32 index) const;
    // Null for an unknown id.
    CVstParameter* getParameter(ParamID id) const;
    void removeAll();

private:
    struct CIndexEntry {
        ParamID id;
        int32 index;
    };

    std::vector<std::unique_ptr<CVstParameter>> m_parameters;
    // Sorted by id.
    std::vector<CIndexEntry> m_byId;
};

}  // namespace vst
}  // namespace qel
