// "audio:param": the declaration of one audio parameter in the shared
// description. Its init turns the attributes into the parameter's info
// record, which stays unchanged afterwards.
#pragma once

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qel {

class CAudioParamDef : public CObject {
public:
    // CObject::init, then the info from the attributes: element size, data
    // type, flags, names, converters, ranges, state names, switch values and
    // default values. Stops at the first failure (nothing is undone).
    [[nodiscard]] CErrorTrace* init() override;

    const CAudioParamInfo& getInfo() const { return m_info; }
    // The parameter takes part in presets or is global.
    bool isRegistered() const { return m_info.isGlobal; }

private:
    CAudioParamInfo m_info;
};

}  // namespace qel
