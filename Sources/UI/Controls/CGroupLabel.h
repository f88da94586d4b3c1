// The group label ("ui:group-label"): puts the names in the value list named
// by "audio-routing-labels" (the input channels routed to the selected
// group) into its "title", joined by ", ", or "No active channels" when the
// list is empty; a child text view shows the title. The names are set
// literally. Main thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qel {

class CValueList;

class CGroupLabel : public CView {
public:
    CGroupLabel() = default;
    ~CGroupLabel() override;

    // Binds the list, follows its "values-changed" and fills the title.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // "audio-routing-change": the title from the list.
    [[nodiscard]] virtual CErrorTrace* onAudioRoutingChange();

    static void registerHandlers(CClassInfo* info);

    CTarget<CValueList*> routingLabels;
};

}  // namespace qel
