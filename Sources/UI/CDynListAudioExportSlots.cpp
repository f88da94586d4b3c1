/*
 * Lists the slot numbers in the range of one UI parameter, labelled with names read from the
 * exchange. init() declares the parameter and listens for name changes, which clear the cached
 * infos and announce the list as updated; the next fill reads range and names afresh. An import
 * list leaves out unnamed slots, while an export list keeps them as bare numbers and disables
 * those named by others.
 */
#include "UI/CDynListAudioExportSlots.h"

#include "Core/CRounding.h"
#include "UI/CColorSwatch.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"

namespace qel {

CErrorTrace* CDynListAudioExportSlots::init() {
    if (CErrorTrace* e = CDynListAudio::init()) return QEL_PASS_OBJ(e, getFullName());
    m_colorSwatch.init(this, CString(), CString(), nullptr, CString("color-swatch"));
    m_colorSwatch.setReportMissing(true);
    m_isImport = getAttrBool("is-import");
    m_vizExchange.init(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    m_vizExchange.setReportMissing(true);
    m_vizExchange.listen(CString("export-slot-names-changed"), CString("update-slot-names"));
    // The entry added below starts inactive, so the list stays empty until the parameter is
    // activated.
    allActive = false;
    CDynListRequiredParam* entry = addRequiredParam(0);
    entry->name = "ui-param-export-slot";
    entry->mustBeActive = true;
    entry->mustBeAttached = true;
    return nullptr;
}

CErrorTrace* CDynListAudioExportSlots::onUpdateSlotNames() { return QEL_PASS_OBJ(updateList(), getFullName()); }

void CDynListAudioExportSlots::fillItemTexts(int32_t listId, CStringArray& texts) {
    const CDynListRequiredParam* entry = requiredParams.get(0);
    if (!allActive || !entry || !entry->active || !entry->param) return;
    const int32_t first = roundToInt32(entry->param->getMinValue(0));
    const int32_t last = roundToInt32(entry->param->getMaxValue(0));
    CVizExchange* exchange = m_vizExchange.getChecked();
    // The slot the current group publishes to carries this instance's name.
    const int32_t own = m_isImport ? -1 : roundToInt32(entry->param->getValues(0, -1)[0]);
    // Counts appended items apart from slots, because an import list skips some. With the range 0
    // to 3 and a name on slot 2 alone, positions 0 and 1 map to 0 and 2.
    int32_t k = -1;
    // The wider counter can step past the largest int32_t; a 32-bit one would overflow if last
    // were that value.
    for (int64_t slot = first; slot <= last; ++slot) {
        const auto i = static_cast<int32_t>(slot);
        if (i == 0) {
            writeItemInfo(listId, ++k)->mappedValue = 0;
            texts.addC("---");
            continue;
        }
        // Slot numbers start at 1 here and the exchange's names at 0, as 0 is the "---" item.
        const CString* name = exchange ? exchange->getExportSlotNames().get(i - 1) : nullptr;
        const bool named = name && !name->isEmpty();
        if (!named && m_isImport) continue;
        CDynListItemInfo* info = writeItemInfo(listId, ++k);
        info->mappedValue = i;
        if (!named || (isDisplay && !m_isImport)) {
            texts.add(CString::fromInt(i));
            continue;
        }
        // The slot carries another instance's name.
        if (!m_isImport && i != own) info->isDisabled = true;
        CString shown;
        int32_t color = -1;
        parseOptions(exchange, i - 1, shown, &color, nullptr);
        // Must precede the colour chip, whose own bracket has to remain a tag.
        CString text = plainItemText(shown);
        if (color >= 0) {
            CColorSwatch* swatch = m_colorSwatch.getChecked();
            const CString* colorName = swatch ? swatch->findColorName(color) : nullptr;
            text.appendC(" [IMG=is.button#Color:");
            if (colorName) text.append(*colorName);
            text.appendChar(']');
        }
        texts.add(text);
    }
}

void CDynListAudioExportSlots::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    // The event name has to match the one init() passes to listen().
    QEL_BIND_EVENT(info, CDynListAudioExportSlots, "update-slot-names", onUpdateSlotNames);
}

}  // namespace qel
