// The preset manager window ("ui:preset-manager"): a bank list ("Session
// Bank", "Factory ROM", then the shared banks) beside the presets of the
// selected bank, and up to eleven buttons enabled by the selection. The
// shared banks are one 'alst' settings item under "store-name" that every
// manager rewrites whole after each change and reloads on
// "shared-banks-update", which its settings listener posts through the event
// bridge. Without a bank list the manager works on shared bank 0, listed
// after the presets of "store-name-read-only" (rows that are only read,
// never changed or written back). Bank and
// preset files ("cbf", "cpf") go through the file dialog. Main thread only;
// the settings listener may be told on any thread and only posts an event.
#pragma once

#include <cstdint>
#include <iterator>

#include "Audio/CAudioPresetList.h"
#include "Core/CAppData.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CItemTexts.h"
#include "UI/CSharedBanksListener.h"
#include "UI/Controls/CWinDrag.h"

namespace qel {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CPresetManager;
class CTextView;

// A request waiting for its "registry-data" reply: what to do with the
// preset or bank that comes back.
struct CPresetRequest {
    int32_t id = 0;
    bool savePresetFile = false;
    bool saveBankFile = false;
    bool storePreset = false;
    bool insert = false;   // store: at the selected row
    bool replace = false;  // store: over the selected row
    bool setDefault = false;
    CString filePath;
    int32_t bankIndex = 0;  // store: the shared bank
};

using CPresetManagerListListener = CSharedBanksListener<CPresetManager>;

class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Bank rows before the shared banks.
    static constexpr int32_t kFixedBankRows = static_cast<int32_t>(std::size(kFixedBankNames));

    enum Button : int32_t {
        kBankAdd,
        kBankDelete,
        kBankLoad,
        kBankSave,
        kPresetAdd,
        kPresetDelete,
        kPresetReplace,
        kPresetLoad,
        kPresetSave,
        kPresetActivate,
        kPresetSetDefault,
        kButtonCount
    };

    CPresetManager() = default;
    ~CPresetManager() override;

    // The drag window's set-up, the flags, the client, the group selector
    // and the manager's own file dialog results.
    [[nodiscard]] CErrorTrace* init() override;
    // Lists, buttons, registry, settings listener, the shared banks, the
    // list refresh and the stored selection.
    [[nodiscard]] CErrorTrace* initChilds() override;
    // Stores the selection, detaches the listeners, then the base.
    void detachAll() override;

    // --- registry listener
    void onRegistryListen() override {}
    // Keeps the registry id, the program or factory names and the current
    // program, then refreshes the lists.
    void onRegistryUpdate(bool isFactory, const CString& registryId, const CStringArray& names,
                          int32_t currentIndex) override;

    // The replies to "request-preset" and "request-bank".
    [[nodiscard]] CErrorTrace* onPresetData(int32_t requestId, CAudioPreset& preset) override {
        return onRegistryPreset(requestId, preset);
    }
    [[nodiscard]] CErrorTrace* onBankData(int32_t requestId, CAudioPresetBank& bank) override {
        return onRegistryBank(requestId, bank);
    }
    // Runs the request of the id with the arriving preset: stores it in its
    // shared bank (dropped when that bank is gone), writes it to its file or
    // stores it as the default preset. A failed file write keeps the request.
    [[nodiscard]] virtual CErrorTrace* onRegistryPreset(int32_t requestId, CAudioPreset& preset);
    // Writes the arriving bank to the request's file; a failure keeps it.
    [[nodiscard]] virtual CErrorTrace* onRegistryBank(int32_t requestId, CAudioPresetBank& bank);

    // --- handlers
    [[nodiscard]] virtual CErrorTrace* onBankAdd(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onBankCanRename();
    [[nodiscard]] virtual CErrorTrace* onBankDelete();
    [[nodiscard]] virtual CErrorTrace* onBankRename();
    [[nodiscard]] virtual CErrorTrace* onBankSort();
    [[nodiscard]] virtual CErrorTrace* onBankLoad();
    [[nodiscard]] virtual CErrorTrace* onBankSave();
    [[nodiscard]] virtual CErrorTrace* onPresetLoad();
    [[nodiscard]] virtual CErrorTrace* onPresetSave();
    [[nodiscard]] virtual CErrorTrace* onPerformBankLoad(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPerformBankSave(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPerformPresetLoad(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPerformPresetSave(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPresetActivate();
    [[nodiscard]] virtual CErrorTrace* onPresetAdd(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPresetCanRename();
    [[nodiscard]] virtual CErrorTrace* onPresetDelete();
    [[nodiscard]] virtual CErrorTrace* onPresetRename(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onPresetReplace();
    [[nodiscard]] virtual CErrorTrace* onPresetSetDefault();
    // The list refresh: bank names, the selected bank's preset texts, the
    // pending selection, the buttons and the pending renames.
    [[nodiscard]] virtual CErrorTrace* onPresetUpdate();
    // Reloads the shared banks from the store's cached item.
    [[nodiscard]] virtual CErrorTrace* onSharedBanksUpdate();
    // "current-preset-name": the short name of the preset in use (set by the
    // description). A new name selects its row.
    [[nodiscard]] virtual CErrorTrace* attrCurrentPresetName();

    // Reads the shared banks item (`reload` reads its file again) and
    // refreshes the lists. A missing or empty item changes nothing; a damaged
    // one keeps the banks read before the damage and fails.
    [[nodiscard]] CErrorTrace* loadSharedBanks(bool reload);
    // The first list of "store-name-read-only" (none with a bank list).
    [[nodiscard]] CErrorTrace* loadReadOnlyPresets();
    // Writes the whole list as the shared banks item; the store's
    // notification brings it back as "shared-banks-update". A list that
    // cannot be encoded is logged and not stored.
    void saveSharedBanks();
    // "preset-manager-selection": the bank row and the preset row.
    void storeSelection();
    [[nodiscard]] CErrorTrace* restoreSelection();
    // The preset record as "default-preset".
    void storeDefaultPreset(const CByteBuffer& record);
    // The compressed block in the file; a failure runs "error-bank-save" /
    // "error-preset-save" and, with `written`, reports false there.
    [[nodiscard]] CErrorTrace* writeBankFile(const CString& path, const CAudioPresetBank& bank,
                                             bool* written = nullptr);
    [[nodiscard]] CErrorTrace* writePresetFile(const CString& path, const CAudioPreset& preset,
                                               bool* written = nullptr);
    // Enables the buttons by the selection; sets "is-sort-button-hidden".
    [[nodiscard]] CErrorTrace* updateButtons();
    // Without a bank list: selects the first row of the preset in use, when
    // one is listed.
    [[nodiscard]] CErrorTrace* selectCurrentPreset();

    // The selected bank row (-1 none; 0 without a bank list).
    int32_t bankRow() const;
    // The bank row less the fixed rows (0 without a bank list).
    int32_t bankIndex() const { return bankRow() - kFixedBankRows * (bankList ? 1 : 0); }
    // The selected preset row, -1 none.
    int32_t presetRow() const;
    // Whether the preset list shows rows (not its "no-items-title").
    bool presetListHasRows() const;
    // The rows of the read-only presets, before the shared bank's (0 with a
    // bank list).
    int32_t readOnlyRows() const;
    // The index in the shared bank of a preset row; negative on a read-only
    // row or for -1.
    int32_t sharedPresetIndex(int32_t row) const { return row < 0 ? -1 : row - readOnlyRows(); }
    // The preset of a row of a shared bank or of the read-only rows; null
    // for a row of the Session Bank or the Factory ROM or out of range.
    const CAudioPreset* listedPreset(int32_t row) const;
    // The shown text of a shared bank's preset: its short name, marked when
    // its routing is not usable here.
    CString presetText(const CAudioPreset& preset) const;
    // Whether a loaded preset belongs here; renames one of the compatible id.
    bool acceptPresetName(CAudioPreset& preset) const;

    // "bank-add", ... (the 22 events).
    static void registerHandlers(CClassInfo* info);

    CTextView* bankList = nullptr;
    CTextView* presetList = nullptr;
    CView* buttons[kButtonCount] = {};
    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CStringArray factoryNames;
    CStringArray programNames;
    CString registryId;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    CParamGroupSelector* groupSelector = nullptr;
    bool checkRouting = false;
    bool globalData = false;
    bool midSide = false;
    bool sidechain = false;
    bool bankRenamePending = false;
    bool presetRenamePending = false;
    int32_t pendingPresetRow = -1;
    CString currentPresetName;  // "current-preset-name" as last taken
    CPresetBankList sharedBanks;
    CAutoPtr<CAudioPresetBank> readOnlyPresets;  // the first list of "store-name-read-only"
    int32_t requestCounter = -1;                 // the last request id used
    CIntMap<CPresetRequest> requests;            // waiting for "registry-data"

private:
    // The store of the shared banks and the default preset.
    CAppData* bankStore() const;
    // The shared bank at `index`, or null.
    CAudioPresetBank* sharedBank(int32_t index) const;
    // Selects a row as a user click would leave it, for the click-and-wait
    // rename, and queues an idle update of the list.
    static void selectRow(CTextView* list, int32_t row);
    // The text of the list's selected row; empty without one.
    static CString selectedRowText(CTextView* list);
    [[nodiscard]] CErrorTrace* showFileDialog(bool isBank, bool isSave);
    // A failed write runs `errorCommand` and reports false in `written`.
    [[nodiscard]] CErrorTrace* reportFileWrite(CErrorTrace* e, const char* errorCommand, bool* written);
    // The client while the manager listens to its registry, else null.
    CAudioInterfaceClient* registeredClient();
    // The group selector's group, -1 without one.
    int32_t selectedGroup();
    // A new entry of the request table under the next id.
    CPresetRequest& newRequest();
    // "preset-add" and "preset-replace": asks for the current state.
    [[nodiscard]] CErrorTrace* requestCurrentState(bool insert, bool replace);
    // Puts an arriving preset into the request's shared bank.
    void storeArrivingPreset(const CPresetRequest& request, const CAudioPreset& preset);
    [[nodiscard]] CErrorTrace* runErrorCommand(const char* command);
    // A failed settings write: to the log and the error window.
    void reportSettingsWrite(CErrorTrace* e);

    CPresetManagerListListener m_listListener;
    CString m_storeName;  // the listener's key
};

}  // namespace qel
