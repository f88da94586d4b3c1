/*
 * Registers one colour name in the owner view's colour record and turns a record's names into
 * palette colours. Initialisation requires an owner view that already has its colour record;
 * setting the name there marks the record dirty if it changed something. The next call of
 * resolveColors then sizes the tables and looks the names up again; it does nothing while the
 * record is clean and its palette is still the root record's.
 */
#include "UI/CViewColorSlot.h"

#include "Core/CApplication.h"
#include "Core/CLog.h"
#include "UI/CDynamicPalette.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

// Highest "slot-index" a slot may name.
constexpr int32_t kMaxSlotIndex = 255;

// The palette name of `name` in colour state `state`: "/Name" is absolute,
// any other name follows the record's colour name; "_State" when not empty.
CString fullColorName(const CViewColors* r, const CString& name, const CString& state) {
    CString full;
    // With colour name "Button" and state "Hot", "Text" gives "ButtonText_Hot" and "/Text" gives
    // "Text_Hot".
    if (name.length() > 0 && name.at(0) == '/') {
        full = name.substring(1);
    } else {
        full = r->colorName;
        full.append(name);
    }
    if (!state.isEmpty()) {
        full.appendChar('_');
        full.append(state);
    }
    return full;
}

// `n` entries; new ones null, the old ones kept.
void sizeTable(CPtrArray& table, int32_t n) {
    if (table.capacity() < n) table.setCapacity(arrayGrowCapacity(table.capacity(), n - 1));
    for (int32_t i = table.count(); i < n; ++i) table.data()[i] = nullptr;
    table.setCount(n);
}

}  // namespace

CErrorTrace* CViewColorSlot::init() {
    CErrorTrace* e = CObject::init();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    CView* view = dynamic_cast<CView*>(getOwner());
    if (!view)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    CViewColors* colors = view->colors;
    if (!colors)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewColorSlot_init_NoColors The view has no color record.");

    int32_t index = 0;
    const CAttrValue* v = findAttr("slot-index");
    // A missing or empty attribute leaves index 0; text that is no integer, -1 and 256 are errors.
    if (v && !v->isEmpty() && (!v->toInt(index) || index < 0 || index > kMaxSlotIndex))
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CViewColorSlot_init_InvalidSlotIndex Invalid slot index %1.",
                             getAttrString("slot-index"));

    CString name;
    if (getAttrBool("is-color-abs-path")) name = "/";
    name.append(getAttrString("color"));

    m_view = view;
    colors->setSlotName(index, name);
    return nullptr;
}

void CViewColorSlot::resolveColors(CViewColors* r) {
    if (!r) return;
    // Returns with dirty untouched, so a dirty record is tried again once it has a root record.
    if (!r->rootColors) {
        logLine("RootColors IS NULL");
        return;
    }
    if (r->dirty) r->resolveTime = appSecondsSinceLoad();
    if (!r->dirty && r->palette == r->rootColors->palette) return;
    // Cleared before the palette test: a null palette is not logged again at every read, and a
    // palette set later on the root differs from the stored null and so triggers the resolution.
    r->dirty = false;
    ++r->resolveCount;
    r->palette = r->rootColors->palette;
    CDynamicPalette* palette = r->palette;
    if (!palette) {
        logLine("PALETTE IS NULL");
        return;
    }

    const int32_t states = r->stateNames.count();
    const int32_t bases = r->baseNames.count();
    sizeTable(r->baseColors, bases * states);
    for (int32_t s = 0; s < states; ++s) {
        for (int32_t i = 0; i < bases; ++i) {
            const CString& name = r->baseNames[i];
            CColorRamp* c;
            // "RAW" takes the record's own colour at the same index, the same one in every state.
            if (name.equals("RAW"))
                c = i < r->rawColors.count() ? static_cast<CColorRamp*>(r->rawColors[i]) : nullptr;
            else
                c = palette->findColor(fullColorName(r, name, r->stateNames[s]), r->gradientPhase);
            r->baseColors[s * bases + i] = c;
        }
    }

    const int32_t slots = r->slotNames.count();
    sizeTable(r->slotColors, slots * states);
    for (int32_t s = 0; s < states; ++s)
        for (int32_t j = 0; j < slots; ++j)
            r->slotColors[s * slots + j] =
                palette->findColor(fullColorName(r, r->slotNames[j], r->stateNames[s]), r->gradientPhase);

    // Looked up by plain name at phase 0, with neither colour name nor state added.
    r->disabledColor = palette->findColor(r->disabledName, 0.0);
    r->disabledTextColor = palette->findColor(r->disabledTextName, 0.0);
}

}  // namespace qel
