// "ui:dynlist-audio-export-slots": the export slot numbers of the UI
// parameter "ui-param-export-slot" with the names and colour chips other
// instances published. An export list ("is-import" false) offers every
// number, slots named by others disabled (the current group's own slot stays
// enabled), and shows the bare number as a
// caption; an import list offers "---" and the named slots only. Main
// thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDynListAudio.h"

namespace qel {

class CColorSwatch;
class CVizExchange;

class CDynListAudioExportSlots : public CDynListAudio {
public:
    // The required parameter, "color-swatch", "is-import" and the exchange,
    // whose "export-slot-names-changed" runs "update-slot-names".
    [[nodiscard]] CErrorTrace* init() override;

    [[nodiscard]] virtual CErrorTrace* onUpdateSlotNames();
    void fillItemTexts(int32_t listId, CStringArray& texts) override;

    bool isImport() const { return m_isImport; }

    static void registerHandlers(CClassInfo* info);

private:
    CTarget<CColorSwatch*> m_colorSwatch;
    bool m_isImport = false;
    CTarget<CVizExchange*> m_vizExchange;
};

}  // namespace qel
