/*
 * Stores the colour names of a view and hands out the colours they resolve to. A read first brings
 * the tables up to date through CViewColorSlot::resolveColors, then picks an entry by index and
 * colour state, where a state selected for the current thread goes before the record's own.
 * Changing a name or adding a state just marks the record dirty. Selecting another colour name
 * swaps whole tables with kept ones.
 */
#include "UI/CViewColors.h"

#include <cinttypes>
#include <cstdio>

#include "Core/CLog.h"
#include "UI/CDynamicPalette.h"
#include "UI/CViewColorSlot.h"

namespace qel {

namespace {

// Entry `index` of the current state in a table of `names` names per state.
CColorRamp* readTable(const CPtrArray& table, int32_t names, int32_t index, int32_t state, bool* inside) {
    *inside = false;
    // An index past the names would land in the next state's row: with 3 names, index 4 in state 0
    // is name 1 of state 1.
    if (index < 0 || index >= names || state < 0) return nullptr;
    const int64_t at = static_cast<int64_t>(names) * state + index;
    if (at >= table.count()) return nullptr;
    *inside = true;
    return static_cast<CColorRamp*>(table[static_cast<int32_t>(at)]);
}

thread_local CViewColors::DrawState tDrawState;

}  // namespace

int32_t CViewColors::readState() const { return tDrawState.colors == this ? tDrawState.state : currentState; }

CViewColors::DrawState CViewColors::selectDrawState(const CViewColors* colors, int32_t state) {
    const DrawState previous = tDrawState;
    tDrawState = DrawState{colors, state};
    return previous;
}

void CViewColors::restoreDrawState(const DrawState& previous) { tDrawState = previous; }

void CViewColors::setName(CStringArray& names, int32_t index, const CString& name) {
    if (index >= names.count()) {
        names.resize(index + 1);
        dirty = true;
    }
    if (names[index] != name) {
        names[index] = name;
        dirty = true;
    }
}

CViewColors::CViewColors(const CString& name) : viewName(name) {
    baseNames.addNew();
    slotNames.addNew();
    stateNames.addNew();
    disabledName = "Disabled";
    disabledTextName = "DisabledText";
}

int32_t CViewColors::stateIndex(const CString& state) {
    int32_t i = stateNames.indexOf(state);
    if (i < 0) {
        stateNames.add(state);
        i = stateNames.count() - 1;
        dirty = true;
    }
    return i;
}

CViewColors::CKeptTables* CViewColors::keptTables(const CString& name) {
    for (CKeptTables* k : m_kept)
        if (k->name == name) return k;
    CKeptTables* k = poolNew<CKeptTables>();
    k->name = name;
    m_kept.add(k);
    return k;
}

void CViewColors::selectLook(const CString& name, const CString& state) {
    // Comes first, since a new state sets dirty, which the test below must see.
    currentState = stateIndex(state);
    // Dirtied or resolved by others since the last selection: every kept
    // table is stale.
    if (dirty || resolveCount != m_keptResolveCount)
        for (CKeptTables* k : m_kept) k->isValid = false;
    if (colorName != name) {
        // Going from A to B and back with nothing else changed: A's tables are stored as valid, B
        // has none yet and is resolved; on return A's are swapped in and dirty stays false.
        CKeptTables* held = keptTables(colorName);
        held->baseColors.swap(baseColors);
        held->slotColors.swap(slotColors);
        held->isValid = !dirty;
        CKeptTables* next = keptTables(name);
        next->baseColors.swap(baseColors);
        next->slotColors.swap(slotColors);
        if (!next->isValid) dirty = true;
        next->isValid = false;  // it holds what the record held
        colorName = name;
    }
    CViewColorSlot::resolveColors(this);
    // Counts this call's own resolution as seen, or the next selection would take it for another's
    // and drop the kept tables.
    m_keptResolveCount = resolveCount;
}

CColorRamp* CViewColors::baseColor(int32_t index) {
    CViewColorSlot::resolveColors(this);
    bool inside = false;
    CColorRamp* c = readTable(baseColors, baseNames.count(), index, readState(), &inside);
    // A null entry inside the table is returned as null; the default colour stands in just for
    // reads outside it.
    return inside ? c : fallbackColor();
}

CColorRamp* CViewColors::slotColor(int32_t index) {
    CViewColorSlot::resolveColors(this);
    bool inside = false;
    const int32_t state = readState();
    CColorRamp* c = readTable(slotColors, slotNames.count(), index, state, &inside);
    if (inside) return c;
    char line[96];
    std::snprintf(line, sizeof line, "WRONG SLOT INDEX %" PRId32 " (state %" PRId32 ") // %p", index, state,
                  static_cast<void*>(this));
    logLine(line);
    return fallbackColor();
}

CColorRamp* CViewColors::fallbackColor() const {
    CDynamicPalette* p = palette;
    // Before its first resolution the record has no palette of its own, so the root's is asked.
    if (!p && rootColors) p = rootColors->palette;
    return p ? p->getDefaultColor() : nullptr;
}

}  // namespace qel
