// The quick preset selector ("ui:quick-preset-selector"): a button whose
// caption is the current preset name of one parameter registry (the child
// ".ui-param-title"), or "forced-title" when that name matches
// "forced-title-filter". It is its own dynamic list: the short names of the
// first bank of the shared list ("store-name"), then a separator and those
// of the user list ("store-name-user"). Picking or stepping sends the preset
// to the audio side; "load-preset" and "save-preset" move single presets
// through files. Main thread only; the settings listeners may be told on
// any thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioPresetList.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/CSharedBanksListener.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CAudioInterfaceClient;
class CQuickPresetSelector;

using CQuickPresetSelectorListListener = CSharedBanksListener<CQuickPresetSelector>;

class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // A preset asked for to be written to a file.
    struct CPendingRequest {
        CString filePath;
        bool writeToFile = false;
    };

    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    // The button, the client, the title parameter (absent parameters are
    // tolerated), "is-global-data", and the file dialogs' result events.
    [[nodiscard]] CErrorTrace* init() override;
    // Listens to the registry and the settings items; reads both lists.
    [[nodiscard]] CErrorTrace* initChilds() override;
    void detachAll() override;

    // Activates the picked preset of the list "selected-list" names; fails
    // without a title parameter.
    [[nodiscard]] CErrorTrace* onPopupResult(CAttrMap* attrs) override;
    // The title parameter's updates set the caption.
    [[nodiscard]] CErrorTrace* onRegisteredUIParamUpdate(const CUpdate& update) override;
    // Steps from the current preset through the shared and user names,
    // wrapping, and picks it; fails without a title parameter.
    [[nodiscard]] CErrorTrace* stepSelectedItem(int32_t step, bool combine) override;

    // --- dynamic list (list 0 only)
    // "selected-list" ("preset-list" or "preset-list-user") and
    // "selected-index" of a position; the separator's position is skipped.
    [[nodiscard]] CErrorTrace* getItemParams(int32_t listId, int32_t position, CAttrMap* params) override;
    void fillItemTexts(int32_t listId, CStringArray& texts) override;
    // The first preset named as the title parameter's value; -1 none.
    int32_t getSelectedItem(int32_t listId) override;

    // --- registry listener
    void onRegistryListen() override {}
    [[nodiscard]] CErrorTrace* onPresetData(int32_t requestId, CAudioPreset& preset) override {
        return onRegistryPreset(requestId, preset);
    }
    // Writes the preset of a pending save request as a preset file; a
    // failure keeps the request.
    [[nodiscard]] virtual CErrorTrace* onRegistryPreset(int32_t requestId, const CAudioPreset& preset);

    // --- handlers
    // The caption: the title parameter's text, or "forced-title" when the
    // text matches "forced-title-filter" (or without a title parameter).
    // Set literally: the name comes from files and other instances.
    [[nodiscard]] virtual CErrorTrace* updateTitle();
    [[nodiscard]] virtual CErrorTrace* onLoadPreset();
    [[nodiscard]] virtual CErrorTrace* onSavePreset();
    // Loads the file and activates it (group -1); a refusal is logged.
    [[nodiscard]] virtual CErrorTrace* onPerformLoadPreset(CAttrMap* attrs);
    // Asks for the current state to write it to the file.
    [[nodiscard]] virtual CErrorTrace* onPerformSavePreset(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onSharedBanksUpdate();

    // Reads the item into the shared (or user) banks and rebuilds the names.
    // A missing or empty item changes nothing; a damaged one keeps the banks
    // read before the damage and the names as they were.
    [[nodiscard]] CErrorTrace* loadPresetList(const CString& storeName, bool user, bool reload);
    // The short names of the first bank, then "dynamic-list-updated"; nothing
    // without a bank.
    [[nodiscard]] CErrorTrace* rebuildNames(bool user);
    // The title parameter while the parameter handler is active, else null.
    CUIParam* titleParam();

    static void registerHandlers(CClassInfo* info);

    CIntMap<CPendingRequest> pendingRequests;
    int32_t registryListenerId = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool globalData = false;
    int32_t nextRequestId = 1;
    CStringArray sharedNames;
    CStringArray userNames;
    CPresetBankList sharedBanks;
    CPresetBankList userBanks;
    int32_t titleIndex = -1;
    int32_t stepPosition = -1;

private:
    CAppData* store() const;
    // The dialog request of "load-preset" and "save-preset".
    [[nodiscard]] CErrorTrace* showFileDialog(bool isSave);
    // "selected-list" and "selected-index" of a user position `user` (-1:
    // a shared one at `shared`).
    static void setSelection(CAttrMap* params, int32_t shared, int32_t user);

    CQuickPresetSelectorListListener m_sharedListener;
    CQuickPresetSelectorListListener m_userListener;
    CString m_sharedStoreName;
    CString m_userStoreName;
};

}  // namespace qel
