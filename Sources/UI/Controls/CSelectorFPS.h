// The frame-rate selector ("ui:selector-fps"): buttons titled with frame
// rates; the button whose number equals "value" is active, and a click
// writes the clicked title to the shared attribute named by
// "shared-attribute" (which "value" follows). Main thread only.
#pragma once

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CSelector.h"

namespace qel {

class CSelectorFPS : public CSelector {
public:
    CSelectorFPS() = default;
    ~CSelectorFPS() override = default;

    // The selector's set-up, the shared attribute, then syncFromValue.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // A change made by the user writes the button's title.
    [[nodiscard]] CErrorTrace* setActiveButton(int32_t index, bool byUser) override;
    [[nodiscard]] virtual CErrorTrace* attrValue(CAttrValue* v);

    // "active-button" to the first button whose title is "value" (-1: none).
    [[nodiscard]] CErrorTrace* syncFromValue();

    static void registerHandlers(CClassInfo* info);

private:
    CTarget<CSharedAttribute*> m_sharedAttribute;
};

}  // namespace qel
