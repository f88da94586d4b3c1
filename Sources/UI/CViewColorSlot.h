// A colour slot of its owner view ("ui:view-color-slot"): puts one colour
// name into the view's slot list at "slot-index". Also the resolution of a
// colour record's names into palette colours.
#pragma once

#include "Core/CObject.h"

namespace qel {

class CView;
struct CViewColors;

class CViewColorSlot : public CObject {
public:
    [[nodiscard]] CErrorTrace* init() override;

    // Brings the record's resolved tables and disabled colours up to date
    // when it is dirty or its root record's palette changed; problems are
    // logged.
    static void resolveColors(CViewColors* colors);

    CView* getView() const { return m_view; }

private:
    CView* m_view = nullptr;
};

}  // namespace qel
