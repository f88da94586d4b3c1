// The presets of one parameter registry and of the stored preset lists as a
// dynamic list ("ui:dynlist-presets"), behind the preset buttons. With banks
// ("is-show-banks") list 0 is "Session Bank", "Factory ROM" and the shared
// banks, and item n opens list n + 1: the programs, the factory presets,
// then shared bank n - 2. Flat, list 0 holds the first shared bank's presets,
// then a separator and the first user bank's presets. "activate-preset"
// ("list-id", "index") sends the chosen item to the audio side, a stored
// preset for the current group of "group-selector" (the whole program
// without one; nothing while the named selector is missing). The lists
// reload on "shared-banks-update", which their settings listeners post.
// The flat layout marks its current preset by a name ("current-name-bridge")
// or by the values of "current-value-bridges" (see getSelectedItem).
// Main thread only; the settings listeners may be told on any thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioPresetList.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynListObject.h"
#include "UI/CSharedBanksListener.h"

namespace qel {

class CAudioInterfaceClient;
class CDynListPresets;
class CParamBridge;
class CParamGroupSelector;

using CDynListPresetsListListener = CSharedBanksListener<CDynListPresets>;

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CDynListPresets();
    ~CDynListPresets() override;

    // Binds the client and the group selector, reads the five flags.
    [[nodiscard]] CErrorTrace* init() override;
    // Listens to the registry and the settings items, loads the lists.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Stops all listening, then the base.
    void detachAll() override;

    // --- registry listener
    void onRegistryListen() override {}
    // Keeps the names (and the current program), then "dynamic-list-updated".
    void onRegistryUpdate(bool isFactory, const CString& registryId, const CStringArray& names,
                          int32_t currentIndex) override;

    // --- dynamic list
    // The current program in list 1 of the banks layout; in the flat layout
    // the first preset named as the current group's value of the bridge
    // "current-name-bridge", else the first usable preset whose values all
    // are those of the bridges of "current-value-bridges" (blank-separated
    // names; a bridge's entry key is its "param" after "current-value-root"
    // and "."), none without either; else -1.
    int32_t getSelectedItem(int32_t listId) override;
    int32_t getSubListId(int32_t parentListId, int32_t parentPosition) override;
    void fillItemTexts(int32_t listId, CStringArray& texts) override;

    // --- handlers
    // Sends the message of the chosen item; nothing for a position outside
    // the lists, a negative "index" or the separator.
    [[nodiscard]] virtual CErrorTrace* onActivatePreset(CAttrMap* attrs);
    // Reloads both lists from the store's cache; errors are printed.
    [[nodiscard]] virtual CErrorTrace* onSharedBanksUpdate();

    // Reads the item into the shared (or user) banks and updates the list. A
    // missing or empty item changes nothing; a damaged one keeps the banks
    // read before the damage and fails without an update.
    [[nodiscard]] CErrorTrace* loadPresetList(const CString& storeName, bool user, bool reload);

    static void registerHandlers(CClassInfo* info);

    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CStringArray factoryNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CTarget<CParamGroupSelector*> groupSelector;
    CTarget<CParamBridge*> currentNameBridge;
    COwnedPtrArray<CTarget<CParamBridge*>> currentValueBridges;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    bool showBanks = false;
    CString registryName;
    CStringArray programNames;
    CPresetBankList sharedBanks;
    CPresetBankList userBanks;

private:
    CAppData* store() const;
    // The short names of a bank's presets from `position` on; unusable
    // routings are marked and disabled.
    void appendBankItems(int32_t listId, const CAudioPresetBank& bank, int32_t position, CStringArray& texts);
    // The group a stored preset applies to: the selector's current one, -1
    // (the whole program) without "group-selector"; false when the named
    // selector is missing.
    bool activationGroup(int32_t& group);
    // The preset an item of the flat layout stands for, or null.
    const CAudioPreset* flatPreset(int32_t index) const;
    // The first usable preset of the flat layout holding the current values
    // of "current-value-bridges", or -1.
    int32_t findPresetOfCurrentValues();
    // The preset holds an entry for at least one bridge, each the bridge's
    // values as applying it would leave them.
    bool holdsCurrentValues(const CAudioPreset& preset);

    CDynListPresetsListListener m_sharedListener;
    CDynListPresetsListListener m_userListener;
    CString m_sharedStoreName;
    CString m_userStoreName;
};

}  // namespace qel
