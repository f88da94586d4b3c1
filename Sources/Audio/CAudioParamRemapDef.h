// "audio:param-remap": pairs of parameter names, relative to the owning
// process, under which the process's modules and children find a parameter:
// a lookup of the old name leads to the new one. Read from "orig" and "new"
// and from the text of "content" children ("old=new" items separated by ";",
// or by blanks when the text holds no ";").
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamRemapDef : public CObject {
public:
    // CObject::initChilds, then the pairs. An item that does not give
    // exactly two names, or no pair at all, fails; pairs read before a bad
    // item stay.
    [[nodiscard]] CErrorTrace* initChilds() override;

    int32_t getCount() const { return m_oldNames.count(); }
    const CString& getOldName(int32_t i) const { return m_oldNames[i]; }
    const CString& getNewName(int32_t i) const { return m_newNames[i]; }

private:
    [[nodiscard]] CErrorTrace* parseText(const CString& text);

    CStringArray m_oldNames;
    CStringArray m_newNames;
};

}  // namespace qel
