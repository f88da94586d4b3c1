// The colour record of a view: the names through which it finds its palette
// colours and the tables they resolve to, one entry per name and colour state
// (entry = name index + state index x number of names). Resolved lazily by
// CViewColorSlot::resolveColors when a colour is read.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace qel {

class CDynamicPalette;
struct CColorRamp;

struct CViewColors : CCheckedObject {
    // A new record: colorName empty, one empty base and slot name, the empty
    // colour state selected, "Disabled" and "DisabledText", dirty.
    explicit CViewColors(const CString& viewName);

    // Index of the colour state, appended (and dirty) when new.
    int32_t stateIndex(const CString& state);
    // Selects the colour name and the colour state of the reads that follow
    // and resolves. Each name's tables are kept and come back when it is
    // selected again, as long as nothing else dirtied or resolved the record
    // in between (a palette update, new names or states), so a view that
    // draws its parts in several names resolves only after a change.
    void selectLook(const CString& name, const CString& state);

    // Base name or slot name `index` := name, the list grown to reach it;
    // dirty when anything changed.
    void setBaseName(int32_t index, const CString& name) { setName(baseNames, index, name); }
    void setSlotName(int32_t index, const CString& name) { setName(slotNames, index, name); }

    // Base colour `index` and slot colour `index` of the current state,
    // resolved first. Outside the resolved table (also while resolution
    // cannot run): the palette's default colour, or null without a palette.
    CColorRamp* baseColor(int32_t index);
    CColorRamp* slotColor(int32_t index);
    // The default colour of the record's palette (else its root record's), or null.
    CColorRamp* fallbackColor() const;

    // The colour state reads use: the one this thread's drawing selected for
    // this record, else currentState.
    int32_t readState() const;
    // Selects a state for this thread's colour reads of `colors` (a view's
    // sectors draw on several threads at once, in different looks); null ends
    // it. Returns the previous selection for the caller to put back.
    struct DrawState {
        const CViewColors* colors = nullptr;
        int32_t state = 0;
    };
    static DrawState selectDrawState(const CViewColors* colors, int32_t state);
    static void restoreDrawState(const DrawState& previous);

private:
    struct CKeptTables {
        CString name;
        CPtrArray baseColors;
        CPtrArray slotColors;
        bool isValid = false;
    };
    void setName(CStringArray& names, int32_t index, const CString& name);
    // The kept tables of the name, added empty when new.
    CKeptTables* keptTables(const CString& name);

    COwnedPtrArray<CKeptTables> m_kept;
    int32_t m_keptResolveCount = -1;  // the resolutions the kept tables have seen

public:
    CString colorName;
    CPtrArray baseColors;  // CColorRamp*, baseNames x stateNames
    CStringArray baseNames;
    CStringArray slotNames;
    CStringArray stateNames;
    int32_t currentState = 0;
    CColorRamp* disabledColor = nullptr;
    CString disabledName;
    CColorRamp* disabledTextColor = nullptr;
    CString disabledTextName;
    CDynamicPalette* palette = nullptr;
    double gradientPhase = 0.0;
    double resolveTime = 0.0;
    // Raised by every resolution, so holders of what it resolved see it.
    int32_t resolveCount = 0;
    bool dirty = true;
    CPtrArray rawColors;  // CColorRamp*, one per base name
    CViewColors* rootColors = nullptr;
    CPtrArray slotColors;  // CColorRamp*, slotNames x stateNames
    CString viewName;
    int32_t shareCount = 1;  // views using the record; the last one frees it
};

}  // namespace qel
