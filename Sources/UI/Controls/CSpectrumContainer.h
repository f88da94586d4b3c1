// "ui:spectrum-container": an overlay without drawing of its own that owns
// every spectrum view of the analyser display and keeps them in step with
// the UI parameters: the main slot (live spectrum and its secondary curve),
// the extra slot (a second channel group), one import slot per element of
// the import-slots parameter (spectra other instances export) and one static
// slot per element of the static-spectrum parameters. It fills the label
// lists of imported and static spectra and gives the static spectrum editor
// snapshots and reference curves, written through the parameters so that
// they travel with presets and undo. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qel {

class CAudioVizDataSpectrum;
class CColorSwatch;
class CSpectrum;
class CUIParam;
class CVizExchange;

// One shown spectrum and the state its views are made with.
struct CSpectrumSlot {
    int32_t colorIndex = 0;
    double gainShift = 0.0;  // dB
    CString groupSelector;   // empty: the template's own
    bool isActive = false;
    bool isFilled = false;
    bool isImported = false;
    bool isStatic = false;
    bool isVisible = true;
    CSpectrum* primaryView = nullptr;    // a child of the container
    CSpectrum* secondaryView = nullptr;  // a child of the container
    int32_t appliedExportSlot = 0;       // of the views made
    int32_t exportSlot = -1;             // -1 none
    CString secondaryVizName;            // empty: no secondary view
};

class CSpectrumContainer : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;

    // Kinds of reference spectra: 0 .. kReferenceKinds - 1.
    static constexpr int32_t kReferenceKinds = 8;

    CSpectrumContainer();
    ~CSpectrumContainer() override;

    // Reads the attributes, sizes the slots and binds the references.
    [[nodiscard]] CErrorTrace* init() override;
    // The view's own step, then the views of the extra, main and import
    // slots.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- UI params by name
    void onRegisterUIParam(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;
    [[nodiscard]] virtual CErrorTrace* updateParamState(CUIParam* param, int32_t first, int32_t count);

    // --- event handlers
    // Hands "freeze" to the views of the main, extra and import slots.
    [[nodiscard]] virtual CErrorTrace* onFreeze(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onSpecimportListReady();
    [[nodiscard]] virtual CErrorTrace* onSpecstaticListReady();
    [[nodiscard]] virtual CErrorTrace* onUpdateSlotNames();

    // --- static slots
    // The primary view of the static slot, or null.
    CSpectrum* getStaticSpectrum(int32_t index) const;
    // The main slot's primary (or secondary) view holds data.
    bool hasMainSpectrumData(bool isSecondary) const;
    // The main slot's spectrum into element `slot` of the static data, which
    // is then enabled.
    [[nodiscard]] CErrorTrace* takeSnapshot(int32_t slot, bool isSecondary);
    // A computed reference spectrum into element `slot` of the static data,
    // which is then enabled; other kinds change nothing.
    [[nodiscard]] CErrorTrace* setReferenceSpectrum(int32_t slot, int32_t kind);
    // Sets "enable" of the static slot to on.
    void enableStaticSlot(int32_t slot);
    // The reference record of a kind (44100 Hz, block 4096, levels in dB);
    // false for other kinds or without memory for the bins.
    static bool buildReferenceSpectrum(int32_t kind, CAudioVizDataSpectrum& record);
    // The level (dB) of a reference kind (0 .. 7) at `frequency` Hz.
    static double referenceLevel(int32_t kind, double frequency);

    // --- state
    const CSpectrumSlot& getMainSlot() const { return m_mainSlot; }
    const CSpectrumSlot& getExtraSlot() const { return m_extraSlot; }
    int32_t getImportSlotCount() const { return m_importSlots.count(); }
    const CSpectrumSlot& getImportSlot(int32_t i) const { return *m_importSlots[i]; }
    int32_t getStaticSlotCount() const { return m_staticSlots.count(); }
    const CSpectrumSlot& getStaticSlot(int32_t i) const { return *m_staticSlots[i]; }

    // "freeze", "specimport-list-ready", "specstatic-list-ready",
    // "update-slot-names" and the view's handlers.
    static void registerHandlers(CClassInfo* info);

private:
    using CSlotArray = COwnedPtrArray<CSpectrumSlot>;

    static void resizeSlots(CSlotArray& slots, int32_t n);
    [[nodiscard]] CErrorTrace* updateSlotViews();
    [[nodiscard]] CErrorTrace* updateSlotView(CSpectrumSlot& slot);
    [[nodiscard]] CErrorTrace* createSpectrumView(CSpectrum** view, const CSpectrumSlot& slot,
                                                  const CString& secondaryVizName, bool isStatic);
    [[nodiscard]] CErrorTrace* updateImportColors(CUIParam* param);
    [[nodiscard]] CErrorTrace* updateImportSlots(CUIParam* param);
    [[nodiscard]] CErrorTrace* updateImportList();
    [[nodiscard]] CErrorTrace* updateStaticSlots();
    // Binds a list named by `attrName`; one not there yet is heard from when
    // it announces "view-ready".
    void bindList(CTarget<CObject*>& list, const char* attrName, const char* readyEvent);
    CTarget<CColorSwatch*> m_colorSwatch;
    CSlotArray m_importSlots;
    int32_t m_importSlotCount = 0;
    CSpectrumSlot m_mainSlot;
    CTarget<CObject*> m_importList;
    CTarget<CObject*> m_staticList;
    CSlotArray m_staticSlots;
    CUIParam* m_importSlotsParam = nullptr;
    CUIParam* m_importColorParam = nullptr;
    CUIParam* m_underlayGroupParam = nullptr;
    CUIParam* m_staticColorParam = nullptr;
    CUIParam* m_staticDataParam = nullptr;
    CUIParam* m_staticEnableParam = nullptr;
    CUIParam* m_staticNameParam = nullptr;
    CUIParam* m_staticShiftParam = nullptr;
    CSpectrumSlot m_extraSlot;
    bool m_useUnderlay = false;
    CTarget<CVizExchange*> m_vizExchange;
};

}  // namespace qel
