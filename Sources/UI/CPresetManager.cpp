/*
 * Runs a preset browser over a preset list view and an optional bank list view, mixing names
 * supplied by the audio registry with banks kept in the application store. The bank list's
 * presence picks the mode: with it, the rows below kFixedBankRows belong to the registry and later
 * ones are stored banks; without it, read-only presets precede those of one stored bank. Edits
 * change sharedBanks, save the whole list and select the affected row, while onPresetUpdate
 * rebuilds rows and buttons from that state. Registry-held data is asked for under a numbered
 * request, and onRegistryPreset or onRegistryBank finishes the job.
 */
#include "UI/CPresetManager.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// The key is a constant, so each manager that has both lists reads and writes the same remembered
// selection. The static inside the function is built on first use, which keeps it independent of
// the order of static constructors.
const CString& selectionKey() {
    static const CString key("preset-manager-selection");
    return key;
}

const CString& presetManagerDefaultPresetKey() {
    static const CString key("default-preset");
    return key;
}

// Names of the bank buttons, then of the preset buttons, in Button order.
const char* const kBankButtonNames[] = {"add", "delete", "load", "save"};
const char* const kPresetButtonNames[] = {"add", "delete", "replace", "load", "save", "activate", "set-default"};

// The plain record of a preset or a bank.
template <class T>
CErrorTrace* recordOf(const T& record, CByteBuffer& out) {
    // The record is built in a local buffer and moved to out after a successful save, so a failure
    // leaves the caller's buffer as it was.
    CWriteSeqBuffer raw;
    if (CErrorTrace* e = record.save(raw)) return QEL_PASS(e);
    raw.moveTo(out);
    return nullptr;
}

}  // namespace

// Listening stops first, so no store notice is delivered to a manager whose members are being torn
// down. detachAll does the same earlier in the normal course.
CPresetManager::~CPresetManager() {
    m_listListener.listen(nullptr, nullptr);
    interfaceClient.reset();
}

CErrorTrace* CPresetManager::init() {
    if (CErrorTrace* e = CWinDrag::init()) return QEL_PASS_OBJ(e, getFullName());
    checkRouting = getAttrBool("is-check-routing-compatibility");
    midSide = getAttrBool("is-mid-side");
    sidechain = getAttrBool("is-sidechain");
    interfaceClient.init(this, CString(), CString(), nullptr, CString("interface-client"));
    if (CErrorTrace* e = findObjectByAttr(&groupSelector, CString("group-selector"), false))
        return QEL_PASS_OBJ(e, getFullName());
    globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    // The manager listens to itself: a file dialog reports through an "on-..." event, which is
    // turned here into the matching "perform-..." event. For example, on-bank-load leads to
    // perform-bank-load and so to onPerformBankLoad. The names must agree with showFileDialog and
    // registerHandlers.
    listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
    listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
    listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
    listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CErrorTrace* CPresetManager::initChilds() {
    if (CErrorTrace* e = CWinDrag::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    const CString self = getFullName();
    // A path that is missing or leads to another view type gives null through the cast. For the
    // bank list that is a valid setup and selects the mode without banks; for the preset list it
    // is an error, since later steps use that view directly.
    bankList = dynamic_cast<CTextView*>(findObject(CString(".").concat(getAttrString("bank-list-path"))));
    presetList = dynamic_cast<CTextView*>(findObject(CString(".").concat(getAttrString("preset-list-path"))));
    if (!presetList) return QEL_ERROR_OBJ(self, "@qelstr_CPresetManager_initChilds_NoList No preset list view found.");

    const CString presetName = presetList->getFullName();
    listenObject(presetName, CString("selected-paragraph-changed"), CString("preset-update"));
    // Both lists lead to the same preset-update event, because choosing a bank changes the preset
    // rows and choosing a preset changes which buttons apply.
    if (bankList) {
        const CString bankName = bankList->getFullName();
        listenObject(bankName, CString("selected-paragraph-changed"), CString("preset-update"));
        listenObject(bankName, CString("paragraph-text-changed"), CString("bank-rename"));
    }
    listenObject(presetName, CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetName, CString("paragraph-text-changed"), CString("preset-rename"));

    const CString bankButtons = CString(".").concat(getAttrString("bank-buttons-path")).concat(".");
    const CString presetButtons = CString(".").concat(getAttrString("preset-buttons-path")).concat(".");
    // The Button order puts the bank buttons before kPresetAdd, so one index serves both name
    // tables. With a bank-buttons-path of "tools", index 0 looks up ".tools.add". A button that is
    // not found stays null and is skipped by updateButtons.
    for (int32_t i = 0; i < kButtonCount; ++i) {
        const CString path = i < kPresetAdd ? bankButtons.concat(kBankButtonNames[i])
                                            : presetButtons.concat(kPresetButtonNames[i - kPresetAdd]);
        buttons[i] = dynamic_cast<CView*>(findObject(path));
    }

    const CString registry = getAttrString("param-registry");
    // Without a param-registry attribute no listener is registered. While registryListenerId is
    // -1, registeredClient returns null and the registry actions do nothing.
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->addRegistryListener(registry, this, registryListenerId);
    }
    m_storeName = getAttrString("store-name");
    if (!m_storeName.isEmpty()) {
        m_listListener.setOwner(this);
        m_listListener.listen(bankStore(), &m_storeName);
    }
    // Errors in stored data are printed rather than returned, so a damaged list does not keep the
    // view from starting. The read-only presets come first because loadSharedBanks may refresh the
    // list, and that refresh already shows them.
    errorTracePrintFree(QEL_PASS_OBJ(loadReadOnlyPresets(), self));
    errorTracePrintFree(QEL_PASS_OBJ(loadSharedBanks(true), self));
    // loadSharedBanks returns without a refresh when there is no store name or nothing was loaded,
    // so the rows and button states are set up here in any case. The selection steps below need
    // the banks and rows to be in place.
    if (CErrorTrace* e = onPresetUpdate()) return QEL_PASS_OBJ(e, self);
    if (bankList) return QEL_PASS_OBJ(restoreSelection(), self);
    return QEL_PASS_OBJ(selectCurrentPreset(), self);
}

// The selection is read from the live list views, so it is stored before the base class detaches.
// The store and registry listeners are also dropped first, while this object can still answer
// them.
void CPresetManager::detachAll() {
    if (bankList && presetList) storeSelection();
    m_listListener.listen(nullptr, nullptr);
    releaseRegistryListener(interfaceClient, registryListenerId);
    CWinDrag::detachAll();
}

// The registry reports factory and program names in separate calls, and each call replaces just
// its own array. currentIndex is used for the program names alone, so a factory update leaves
// currentProgram unchanged.
void CPresetManager::onRegistryUpdate(bool isFactory, const CString& id, const CStringArray& names,
                                      int32_t currentIndex) {
    registryId = id;
    if (isFactory) {
        factoryNames = names;
    } else {
        programNames = names;
        currentProgram = currentIndex;
    }
    errorTracePrintFree(QEL_PASS_OBJ(onPresetUpdate(), getFullName()));
}

// --- rows and texts

CAppData* CPresetManager::bankStore() const { return appDataStore(globalData); }

// Returns null for an index outside sharedBanks. Callers rely on this: a fixed bank row gives a
// negative bankIndex, so it falls out here without a test of its own.
CAudioPresetBank* CPresetManager::sharedBank(int32_t index) const {
    return index >= 0 && index < sharedBanks.count() ? sharedBanks[index] : nullptr;
}

// Row 0 is also the answer when there is no bank list. A caller that means the first fixed bank
// must therefore test bankList as well, as in "bankList && bankRow() == 0".
int32_t CPresetManager::bankRow() const { return bankList ? bankList->wrapper->selectedParagraph : 0; }

int32_t CPresetManager::presetRow() const { return presetList ? presetList->wrapper->selectedParagraph : -1; }

// A list flagged isNoItems counts as empty whatever its paragraph count, so a selected row number
// is not taken for a preset.
bool CPresetManager::presetListHasRows() const {
    return presetList && !presetList->isNoItems && presetList->wrapper->getParagraphCount() > 0;
}

// Zero whenever a bank list exists, which lets the same row arithmetic work in both modes: a
// stored preset's row is readOnlyRows() plus its index in the bank.
int32_t CPresetManager::readOnlyRows() const {
    return !bankList && readOnlyPresets ? readOnlyPresets->presets.count() : 0;
}

// Gives the preset object behind a row, or null if this manager holds none. Rows of the fixed
// banks end up null, because their presets live in the registry and are known here by name alone.
// The read-only test comes before the bank lookup, so the index used below it is not negative.
const CAudioPreset* CPresetManager::listedPreset(int32_t row) const {
    if (row < 0) return nullptr;
    if (row < readOnlyRows()) return readOnlyPresets->presets[row];
    const CAudioPresetBank* bank = sharedBank(bankIndex());
    const int32_t index = sharedPresetIndex(row);
    return bank && index < bank->presets.count() ? bank->presets[index] : nullptr;
}

CString CPresetManager::presetText(const CAudioPreset& preset) const {
    return presetItemText(preset, isPresetUsable(preset, checkRouting, midSide, sidechain));
}

// Tests whether the id in front of the preset name belongs to the current registry, and may
// rewrite the name while doing so. With preset-id-compat "old" and registryId "new", "old:Lead"
// becomes "new:Lead" and is accepted, while "other:Lead" is refused unchanged. Callers pass
// freshly loaded presets, so a refusal does not touch stored ones.
bool CPresetManager::acceptPresetName(CAudioPreset& preset) const {
    CString id, tail;
    preset.name.splitAt(id, tail);
    const CString compat = getAttrString("preset-id-compat");
    if (!compat.isEmpty() && id == compat) {
        preset.name = registryId.concat(":").concat(tail);
        return true;
    }
    return id == registryId;
}

// Besides selecting the row, this asks the list to keep it revealed until 1.0 later on the list's
// own clock. The idle update is queued only when the list is attached to an area with an engine.
void CPresetManager::selectRow(CTextView* list, int32_t row) {
    list->wrapper->setSelectedParagraph(row);
    list->revealParagraph = row;
    list->revealUntil = list->getTime() + 1.0;
    if (list->area && list->area->engine) CViewArea::queueIdleUpdate(list->area->engine, list->area);
}

CString CPresetManager::selectedRowText(CTextView* list) {
    if (!list || list->isNoItems) return CString();
    const int32_t row = list->wrapper->selectedParagraph;
    if (row < 0 || row >= list->wrapper->getParagraphCount()) return CString();
    return list->wrapper->getParagraph(row).rawText;
}

// --- refresh

CErrorTrace* CPresetManager::onPresetUpdate() {
    const CString self = getFullName();
    CValueList* presetValues = presetList ? presetList->valueList.resolve() : nullptr;
    // Without a preset value list there is nothing to fill, so the refresh ends before the buttons
    // or the pending flags are touched.
    if (!presetValues) return nullptr;
    // The current-item mark is cleared before the rows change, because its old index could point
    // at an unrelated row. It is set again below only for the program list.
    presetList->wrapper->setCurrentItem(-1);

    CStringArray texts;
    bool showCurrent = false;
    const bool registered = registryListenerId != -1;
    CValueList* bankValues = bankList ? bankList->valueList.resolve() : nullptr;
    if (bankList && bankValues) {
        CStringArray banks;
        for (const char* name : kFixedBankNames) banks.add(CString(name));
        for (const CAudioPresetBank* bank : sharedBanks) banks.add(bank->name);
        if (CErrorTrace* e = bankValues->setItems(banks)) return QEL_PASS_OBJ(e, self);
        // The bank selection is validated against the new names before bankRow is read, since that
        // row decides which presets are listed. After a deletion the old row number might
        // otherwise lie past the end.
        if (CErrorTrace* e = bankList->validateSelection(false)) return QEL_PASS_OBJ(e, self);
        const int32_t r = bankRow();
        if (r >= kFixedBankRows) {
            if (const CAudioPresetBank* bank = sharedBank(r - kFixedBankRows))
                for (const CAudioPreset* p : bank->presets) texts.add(presetText(*p));
        } else if (registered && r == 1) {
            // Row 1 shows the factory names and the remaining fixed row the current programs.
            // Neither is filled until the registry listener has an id.
            for (int32_t i = 0; i < factoryNames.count(); ++i) texts.add(presetShortName(factoryNames[i]));
        } else if (registered) {
            for (int32_t i = 0; i < programNames.count(); ++i) texts.add(presetShortName(programNames[i]));
            showCurrent = true;
        }
    } else if (!bankList) {
        for (int32_t i = 0; i < readOnlyRows(); ++i) texts.add(presetText(*readOnlyPresets->presets[i]));
        if (const CAudioPresetBank* bank = sharedBank(0))
            for (const CAudioPreset* p : bank->presets) texts.add(presetText(*p));
    }
    if (CErrorTrace* e = presetValues->setItems(texts)) return QEL_PASS_OBJ(e, self);
    if (CErrorTrace* e = presetList->validateSelection(false)) return QEL_PASS_OBJ(e, self);
    if (showCurrent) presetList->wrapper->setCurrentItem(currentProgram);

    // A row wanted by restoreSelection waits here until the list has rows. After restoring "0 5",
    // row 5 stays pending while programNames is empty and is selected once onRegistryUpdate has
    // filled it. If the filled list has five rows or fewer, the wish is dropped, so it cannot move
    // the selection later.
    if (pendingPresetRow >= 0 && presetListHasRows()) {
        if (pendingPresetRow < presetList->wrapper->getParagraphCount()) selectRow(presetList, pendingPresetRow);
        pendingPresetRow = -1;
    }
    if (CErrorTrace* e = updateButtons()) return QEL_PASS_OBJ(e, self);
    // Editing starts after the refill, when the row of the new bank exists. The flag is cleared
    // first, so a failed edit or another refresh does not start it a second time.
    if (bankRenamePending) {
        bankRenamePending = false;
        if (bankList) {
            if (CErrorTrace* e = bankList->beginParagraphEdit(-1, true)) return QEL_PASS_OBJ(e, self);
        }
    }
    if (presetRenamePending) {
        presetRenamePending = false;
        if (CErrorTrace* e = presetList->beginParagraphEdit(-1, true)) return QEL_PASS_OBJ(e, self);
    }
    return nullptr;
}

CErrorTrace* CPresetManager::updateButtons() {
    const CString self = getFullName();
    const int32_t r = bankRow();
    // Without a bank list the stored bank is the one on show, so its editing buttons are not
    // barred by the bank row.
    const bool shared = !bankList || r >= kFixedBankRows;
    const bool factory = bankList && r == 1;
    const int32_t p = presetRow();
    const bool rows = presetListHasRows();
    const bool selected = p != -1 && rows;
    const bool readOnly = selected && sharedPresetIndex(p) < 0;
    // Entries not assigned below stay false, which leaves those buttons enabled.
    bool disabled[kButtonCount] = {};
    disabled[kBankDelete] = !shared;
    disabled[kPresetAdd] = !shared;
    disabled[kPresetDelete] = disabled[kPresetReplace] = !(shared && selected) || readOnly;
    // A file loaded into bank row 0 replaces the current program, so loading is offered there only
    // while that program's row is selected: with currentProgram 3, row 3 allows it and row 2 does
    // not. Factory rows never allow it. A stored bank does even when empty, since the file is
    // inserted as a new preset.
    disabled[kPresetLoad] = (!shared && (factory || !selected)) || (bankList && r == 0 && p != currentProgram);
    disabled[kPresetSave] = disabled[kPresetActivate] = disabled[kPresetSetDefault] = !selected;
    for (int32_t i = 0; i < kButtonCount; ++i) {
        if (!buttons[i]) continue;
        if (CErrorTrace* e = buttons[i]->setDisabled(disabled[i])) return QEL_PASS_OBJ(e, self);
    }
    // Sorting needs at least two presets that can move, so read-only rows are not counted. Three
    // rows of which two are read-only leave 1, and the button is hidden. An empty list is tested
    // first, which also covers a missing preset list.
    const bool hidden =
        !rows || (bankList && r < kFixedBankRows) || presetList->wrapper->getParagraphCount() - readOnlyRows() < 2;
    return QEL_PASS_OBJ(setAttrInt(CString("is-sort-button-hidden"), hidden ? 1 : 0, true), self);
}

// The name is remembered even when the list has no rows yet; initChilds calls selectCurrentPreset
// again after loading if there is no bank list. An unchanged name returns early and leaves the
// user's selection alone.
CErrorTrace* CPresetManager::attrCurrentPresetName() {
    const CString name = getAttrString("current-preset-name");
    if (name == currentPresetName) return nullptr;
    currentPresetName = name;
    return QEL_PASS_OBJ(selectCurrentPreset(), getFullName());
}

// Selects the first row whose short name equals currentPresetName, so among equal names a
// read-only preset wins over a stored one. If none matches, the selection stays as it is. The
// method does nothing when there is a bank list.
CErrorTrace* CPresetManager::selectCurrentPreset() {
    if (bankList || currentPresetName.isEmpty() || !presetListHasRows()) return nullptr;
    for (int32_t row = 0; row < presetList->wrapper->getParagraphCount(); ++row) {
        const CAudioPreset* preset = listedPreset(row);
        if (!preset || !(presetShortName(preset->name) == currentPresetName)) continue;
        if (row != presetRow()) {
            selectRow(presetList, row);
            // In view also when it is the first row of a scrolled list.
            if (CErrorTrace* e = presetList->scrollToParagraph(0)) return QEL_PASS_OBJ(e, getFullName());
        }
        return QEL_PASS_OBJ(updateButtons(), getFullName());
    }
    return nullptr;
}

// --- the stored list, selection and default preset

CErrorTrace* CPresetManager::loadSharedBanks(bool reload) {
    if (m_storeName.isEmpty()) return nullptr;
    bool loaded = false;
    CErrorTrace* e = presetListLoadItem(bankStore(), m_storeName, reload, sharedBanks, loaded);
    if (!loaded) return nullptr;
    if (e) {
        // The banks read before the damage stay and are shown.
        errorTracePrintFree(QEL_PASS_OBJ(onPresetUpdate(), getFullName()));
        return QEL_PASS_OBJ(e, getFullName());
    }
    return QEL_PASS_OBJ(onPresetUpdate(), getFullName());
}

// The read-only presets come from the same store as the banks but under their own item name. They
// are skipped with a bank list, where readOnlyRows reports none.
CErrorTrace* CPresetManager::loadReadOnlyPresets() {
    const CString name = getAttrString("store-name-read-only");
    if (bankList || name.isEmpty()) return nullptr;
    CByteBuffer data;
    presetListReadItem(bankStore(), name, data);
    return QEL_PASS_OBJ(presetListLoadFirst(data, readOnlyPresets), getFullName());
}

// An error is printed and not returned, so a list that cannot be read does not make the event
// itself fail.
CErrorTrace* CPresetManager::onSharedBanksUpdate() {
    errorTracePrintFree(loadSharedBanks(false));
    return nullptr;
}

// Writes the complete bank list, not just the changed bank, so each edit method calls this after
// changing sharedBanks. If the record cannot be built nothing is written, and the previously
// stored list remains. With no store name the banks live in memory alone.
void CPresetManager::saveSharedBanks() {
    if (m_storeName.isEmpty()) return;
    CByteBuffer data;
    if (CErrorTrace* e = recordOf(sharedBanks, data)) {
        errorTracePrintFree(QEL_PASS_OBJ(e, getFullName()));
        return;
    }
    reportSettingsWrite(bankStore()->writeForUser(m_storeName, data, this, kPresetListTag));
}

// Stores two row numbers separated by a space, such as "2 5" for bank row 2 and preset row 5. A
// preset row of -1 is written too and is turned down by restoreSelection.
void CPresetManager::storeSelection() {
    CString text = CString::fromInt(bankRow());
    text.append(CString(" "));
    text.append(CString::fromInt(presetRow()));
    appDataWriteString(appDataLocal(), selectionKey(), text, this);
}

CErrorTrace* CPresetManager::restoreSelection() {
    if (!bankList) return nullptr;
    const CString text = appDataReadString(appDataLocal(), selectionKey(), CString());
    CStringArray parts;
    text.split(' ', parts, true, true);
    if (parts.count() != 2) return nullptr;
    const int32_t bank = parts[0].toInt(-1);
    const int32_t preset = parts[1].toInt(-1);
    // The upper bound depends on the banks already loaded: with one stored bank, the highest row
    // accepted is kFixedBankRows. Text that is not a number becomes -1 and is refused, leaving the
    // selection unchanged.
    if (bank < 0 || bank >= kFixedBankRows + sharedBanks.count() || preset < 0) return nullptr;
    selectRow(bankList, bank);
    // The preset row cannot be selected yet, because the list still shows the presets of the
    // former bank. onPresetUpdate fills it for the new bank and then applies the row.
    pendingPresetRow = preset;
    return QEL_PASS_OBJ(onPresetUpdate(), getFullName());
}

void CPresetManager::storeDefaultPreset(const CByteBuffer& record) {
    reportSettingsWrite(bankStore()->writeForUser(presetManagerDefaultPresetKey(), record, this, kPresetTag));
}

void CPresetManager::reportSettingsWrite(CErrorTrace* e) {
    CString text;
    if (!errorTraceTake(e, text, false)) return;
    logLine(text.trim().toUtf8().c8());
    showErrorMessage(text, CString(), true);
}

// The returned trace belongs to the error command, not to the write. When a write fails but its
// command runs well, the result is null and only written tells the caller about the failure. The
// write error itself is printed and freed here.
CErrorTrace* CPresetManager::reportFileWrite(CErrorTrace* e, const char* errorCommand, bool* written) {
    if (written) *written = !e;
    if (!e) return nullptr;
    errorTracePrintFree(e);
    return QEL_PASS_OBJ(runErrorCommand(errorCommand), getFullName());
}

CErrorTrace* CPresetManager::writeBankFile(const CString& path, const CAudioPresetBank& bank, bool* written) {
    return QEL_PASS_OBJ(reportFileWrite(bank.saveFile(path), "error-bank-save", written), getFullName());
}

CErrorTrace* CPresetManager::writePresetFile(const CString& path, const CAudioPreset& preset, bool* written) {
    return QEL_PASS_OBJ(reportFileWrite(preset.saveFile(path), "error-preset-save", written), getFullName());
}

CErrorTrace* CPresetManager::runErrorCommand(const char* command) {
    return QEL_PASS_OBJ(runCommand(CString(command), nullptr), getFullName());
}

// --- banks

CErrorTrace* CPresetManager::onBankAdd(CAttrMap* attrs) {
    if (!bankList) return nullptr;
    int32_t row = 0;
    CAudioPresetBank* bank = poolNew<CAudioPresetBank>();
    bank->name = getAttrString("defbankname");
    // With is-insert the new bank takes the place of the selected one and pushes it down. If the
    // second of three banks is selected, at is 1 and the old second bank moves to index 2. A fixed
    // row counts as the first stored row, so the bank goes to index 0. Without is-insert it is
    // appended.
    const CAttrValue* insert = attrs ? attrs->find(CString("is-insert")) : nullptr;
    if (insert && insert->getBool(false)) {
        row = bankRow() > kFixedBankRows ? bankRow() : kFixedBankRows;
        const int32_t at = row - kFixedBankRows < sharedBanks.count() ? row - kFixedBankRows : sharedBanks.count();
        sharedBanks.insertAt(at, bank);
        row = at + kFixedBankRows;
    } else {
        row = sharedBanks.count() + kFixedBankRows;
        sharedBanks.add(bank);
    }
    saveSharedBanks();
    selectRow(bankList, row);
    // The next onPresetUpdate opens the name for editing, once the bank list holds the new row.
    bankRenamePending = true;
    return nullptr;
}

CErrorTrace* CPresetManager::onBankCanRename() {
    if (!bankList || bankRow() < kFixedBankRows) return nullptr;
    return QEL_PASS_OBJ(bankList->beginParagraphEdit(-1, false), getFullName());
}

CErrorTrace* CPresetManager::onBankDelete() {
    if (!bankList || !sharedBank(bankIndex())) return nullptr;
    sharedBanks.removeAt(bankIndex());
    saveSharedBanks();
    return nullptr;
}

// The list row already holds the edited text; this copies it into the bank and saves. Fixed rows
// have no stored bank and are ignored.
CErrorTrace* CPresetManager::onBankRename() {
    CAudioPresetBank* bank = bankList ? sharedBank(bankIndex()) : nullptr;
    if (!bank) return nullptr;
    bank->name = bankList->wrapper->getParagraph(bankRow()).rawText;
    saveSharedBanks();
    return nullptr;
}

// Works in both modes, since it needs a stored bank but no bank list. Presets change their index,
// while the selected row number is not adjusted here.
CErrorTrace* CPresetManager::onBankSort() {
    CAudioPresetBank* bank = sharedBank(bankIndex());
    if (!bank) return nullptr;
    bank->sortPresets(*bank);
    saveSharedBanks();
    return nullptr;
}

// --- file dialogs

CErrorTrace* CPresetManager::showFileDialog(bool isBank, bool isSave) {
    CFileDialogRequest request;
    request.mode = isSave ? 1 : 0;
    request.folder = CString(".");
    const char* extension = isBank ? "cbf" : "cpf";
    request.fileTypes.findOrInsert(CString(extension))->value =
        CString(isBank ? "Compressed bank files" : "Compressed preset files");
    if (isSave)
        request.fileName = getAttrString("filename-prefix").concat(selectedRowText(isBank ? bankList : presetList));
    request.resultEvent =
        CString(isBank ? (isSave ? "on-bank-save" : "on-bank-load") : (isSave ? "on-preset-save" : "on-preset-load"));
    request.folderKey = CString(isBank ? "defpath-bank" : "defpath-preset");
    return QEL_PASS_OBJ(CFileDialog::instance().show(this, request), getFullName());
}

CErrorTrace* CPresetManager::onBankLoad() { return QEL_PASS_OBJ(showFileDialog(true, false), getFullName()); }
CErrorTrace* CPresetManager::onBankSave() { return QEL_PASS_OBJ(showFileDialog(true, true), getFullName()); }
CErrorTrace* CPresetManager::onPresetLoad() { return QEL_PASS_OBJ(showFileDialog(false, false), getFullName()); }
CErrorTrace* CPresetManager::onPresetSave() { return QEL_PASS_OBJ(showFileDialog(false, true), getFullName()); }

// --- file operations

CErrorTrace* CPresetManager::onPerformBankLoad(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    if (fileName.isEmpty()) return nullptr;
    CAutoPtr<CAudioPresetBank> loaded(poolNew<CAudioPresetBank>());
    // The path is joined to the file name without a separator, so it has to end with one already.
    if (CErrorTrace* e = loaded->loadFile(attrs->getString(CString("path")).concat(fileName))) {
        errorTracePrintFree(e);
        return QEL_PASS_OBJ(runErrorCommand("error-bank-load"), getFullName());
    }
    // The bank is taken whole or not at all: one preset with a foreign id rejects the file. Names
    // may have been converted by then, but in the loaded copy, which the auto pointer deletes on
    // return.
    for (CAudioPreset* p : loaded->presets)
        if (!acceptPresetName(*p)) return QEL_PASS_OBJ(runErrorCommand("error-bank-load"), getFullName());
    // The bank goes in behind the selected one. With two banks and bankIndex 0 it lands at index
    // 1; from a fixed row h becomes -1 and it lands at index 0. With no banks h is also -1.
    // release() hands the ownership to sharedBanks.
    int32_t h = bankIndex();
    if (h < -1) h = -1;
    if (h > sharedBanks.count() - 1) h = sharedBanks.count() - 1;
    sharedBanks.insertAt(h + 1, loaded.release());
    saveSharedBanks();
    if (bankList) selectRow(bankList, h + 1 + kFixedBankRows);
    return nullptr;
}

CErrorTrace* CPresetManager::onPerformBankSave(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    if (fileName.isEmpty()) return nullptr;
    const CString path = attrs->getString(CString("path")).concat(fileName);
    const int32_t i = bankIndex();
    // Indexes -2 and -1 stand for the two fixed rows, whose contents the registry holds. The
    // target path is kept in the request, and onRegistryBank writes the file when the bank
    // arrives; -1 asks for the factory bank.
    if (bankList && (i == -2 || i == -1)) {
        CAudioInterfaceClient* client = registeredClient();
        if (!client) return nullptr;
        CPresetRequest& request = newRequest();
        request.saveBankFile = true;
        request.filePath = path;
        client->requestBank(registryListenerId, request.id, i == -1);
        return nullptr;
    }
    const CAudioPresetBank* bank = sharedBank(i);
    if (!bank) return nullptr;
    return QEL_PASS_OBJ(writeBankFile(path, *bank), getFullName());
}

CErrorTrace* CPresetManager::onPerformPresetLoad(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    if (fileName.isEmpty()) return nullptr;
    // The preset is a raw pointer, so each way out must either delete it or pass it on: to the
    // auto pointer in the branch for row 0, or to the bank's preset list at the end.
    CAudioPreset* loaded = new CAudioPreset();
    CErrorTrace* e = loaded->loadFile(attrs->getString(CString("path")).concat(fileName));
    if (e || !acceptPresetName(*loaded)) {
        errorTracePrintFree(e);
        delete loaded;
        return QEL_PASS_OBJ(runErrorCommand("error-preset-load"), getFullName());
    }
    if (bankList && bankRow() == 0) {
        // The Session Bank: the file goes into the current program.
        CAutoPtr<CAudioPreset> owned(loaded);
        CAudioInterfaceClient* client = registeredClient();
        // A missing client ends the operation quietly. A false result from activatePreset is
        // reported as an unsuitable preset, and the stored banks are not involved.
        if (!client || client->activatePreset(registryListenerId, *loaded, -1)) return nullptr;
        return QEL_PASS_OBJ(runErrorCommand("error-preset-type"), getFullName());
    }
    // Without a bank list the user has no way to add a bank, so the first one is created on
    // demand.
    if (!bankList && sharedBanks.count() == 0) sharedBanks.add(poolNew<CAudioPresetBank>());
    CAudioPresetBank* bank = sharedBank(bankIndex());
    // The preset goes in behind the selected one. With two read-only rows and row 3 selected, p is
    // 1, the preset gets index 2 and row 4 is selected. A read-only selection or an empty list
    // gives p = -1, so it becomes the first stored preset.
    int32_t p = presetListHasRows() ? sharedPresetIndex(presetRow()) : -1;
    if (p < -1) p = -1;
    if (!bank || p >= bank->presets.count()) {
        delete loaded;
        return nullptr;
    }
    bank->presets.insertAt(p + 1, loaded);
    saveSharedBanks();
    selectRow(presetList, readOnlyRows() + p + 1);
    return nullptr;
}

CErrorTrace* CPresetManager::onPerformPresetSave(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    const int32_t p = presetRow();
    if (fileName.isEmpty() || p < 0) return nullptr;
    const CString path = attrs->getString(CString("path")).concat(fileName);
    // Presets in the fixed rows are known here by name alone, so their data is requested and
    // onRegistryPreset writes the file. Presets of this manager are written at once below.
    if (bankList && (bankRow() == 0 || bankRow() == 1)) {
        CAudioInterfaceClient* client = registeredClient();
        if (!client) return nullptr;
        CPresetRequest& request = newRequest();
        request.savePresetFile = true;
        request.filePath = path;
        client->requestPreset(registryListenerId, request.id, bankRow() == 1, p, -1);
        return nullptr;
    }
    const CAudioPreset* preset = listedPreset(p);
    if (!preset) return nullptr;
    return QEL_PASS_OBJ(writePresetFile(path, *preset), getFullName());
}

// --- presets

CErrorTrace* CPresetManager::onPresetCanRename() {
    if (!presetList || (bankList && bankRow() == 1)) return nullptr;
    if (!bankList && sharedPresetIndex(presetRow()) < 0) return nullptr;
    return QEL_PASS_OBJ(presetList->beginParagraphEdit(-1, false), getFullName());
}

// sharedPresetIndex is negative for a read-only row and for no selection, so the range test
// refuses both before anything is removed.
CErrorTrace* CPresetManager::onPresetDelete() {
    if (bankList && bankRow() < kFixedBankRows) return nullptr;
    CAudioPresetBank* bank = sharedBank(bankIndex());
    const int32_t p = sharedPresetIndex(presetRow());
    if (!bank || p < 0 || p >= bank->presets.count()) return nullptr;
    bank->presets.removeAt(p);
    saveSharedBanks();
    if (!bankList) return nullptr;
    return QEL_PASS_OBJ(bankList->validateSelection(true), getFullName());
}

CErrorTrace* CPresetManager::onPresetRename(CAttrMap* attrs) {
    bool ok = false;
    // ok starts as false and stays so without attributes, so a missing or unreadable index ends
    // the method. The edited row is taken from the event and not from the selection, which may be
    // a different row.
    const int32_t n = attrs ? attrs->getString(CString("paragraph-index")).toInt(-1, &ok) : -1;
    if (!ok || n < 0 || !presetList) return nullptr;
    if (bankList && bankRow() == 0) {
        CAudioInterfaceClient* client = registeredClient();
        if (client && n < presetList->wrapper->getParagraphCount())
            client->renamePreset(registryListenerId, n, presetList->wrapper->getParagraph(n).rawText);
        return nullptr;
    }
    CAudioPresetBank* bank = sharedBank(bankIndex());
    const int32_t index = sharedPresetIndex(n);
    if (!bank || index < 0 || index >= bank->presets.count()) return nullptr;
    CAudioPreset* preset = bank->presets[index];
    CString text = presetList->wrapper->getParagraph(n).rawText;
    // The mark of an unusable routing is the list's, not the name's.
    const CString mark(kUnusableItemPrefix);
    // The prefix is removed only if the list itself shows it for this preset and the user left it
    // in place. On a usable preset, the same characters are part of the typed name and are kept.
    if (presetText(*preset).find(mark) == 0 && text.find(mark) == 0) text = text.substring(mark.length());
    CString id, tail;
    preset->name.splitAt(id, tail);
    // The list shows the short name, so the id has to be put back: "synth:Old" edited to "New" is
    // stored as "synth:New". Losing the id would make acceptPresetName refuse the preset when it
    // is loaded from a file.
    preset->name = id.concat(":").concat(text);
    saveSharedBanks();
    return nullptr;
}

CErrorTrace* CPresetManager::onPresetSetDefault() {
    const int32_t p = presetRow();
    if (p < 0) return nullptr;
    // For the fixed rows the preset data must come from the registry first, and onRegistryPreset
    // stores the default then. A preset held here is stored directly.
    if (bankList && bankRow() < kFixedBankRows) {
        CAudioInterfaceClient* client = registeredClient();
        if (!client || bankRow() < 0) return nullptr;
        CPresetRequest& request = newRequest();
        request.setDefault = true;
        client->requestPreset(registryListenerId, request.id, bankRow() == 1, p, -1);
        return nullptr;
    }
    const CAudioPreset* preset = listedPreset(p);
    if (!preset) return nullptr;
    CByteBuffer record;
    if (CErrorTrace* e = recordOf(*preset, record)) return QEL_PASS_OBJ(e, getFullName());
    storeDefaultPreset(record);
    return nullptr;
}

// --- the registry link

CAudioInterfaceClient* CPresetManager::registeredClient() {
    return registryListenerId == -1 ? nullptr : interfaceClient.resolve();
}

int32_t CPresetManager::selectedGroup() { return groupSelector ? groupSelector->getSelectedIndex() : -1; }

// Each request gets a fresh id and a cleared record, which the caller fills before calling the
// client, because the answer is matched by id alone. The reference points into requests, so it
// should not be kept while entries are added or removed.
CPresetRequest& CPresetManager::newRequest() {
    const int32_t id = ++requestCounter;
    CPresetRequest& request = requests.findOrInsert(id)->value;
    request = CPresetRequest();
    request.id = id;
    return request;
}

// The bank row decides what activation means: a factory preset and a program are passed by row
// number, whereas a stored or read-only preset is sent as data together with the selected group.
// In the last case a missing selection ends in a null preset and nothing is sent.
CErrorTrace* CPresetManager::onPresetActivate() {
    CAudioInterfaceClient* client = registeredClient();
    if (!client) return nullptr;
    if (bankList && bankRow() == 1) {
        client->activateFactoryPreset(registryListenerId, presetRow());
        return nullptr;
    }
    if (bankList && bankRow() == 0) {
        client->setCurrentProgram(registryListenerId, presetRow());
        return nullptr;
    }
    const CAudioPreset* preset = listedPreset(presetRow());
    if (!preset) return nullptr;
    client->activatePreset(registryListenerId, *preset, selectedGroup());
    return nullptr;
}

CErrorTrace* CPresetManager::onPresetAdd(CAttrMap* attrs) {
    const CAttrValue* insert = attrs ? attrs->find(CString("is-insert")) : nullptr;
    return QEL_PASS_OBJ(requestCurrentState(insert && insert->getBool(false), false), getFullName());
}

CErrorTrace* CPresetManager::onPresetReplace() { return QEL_PASS_OBJ(requestCurrentState(false, true), getFullName()); }

// Asks the registry for the current sound state, shown by preset index -1, so that
// storeArrivingPreset can add, insert or replace it. The target bank's index is fixed now, but the
// row is chosen on arrival. An empty registryId stops the request, since the stored name is built
// from that id.
CErrorTrace* CPresetManager::requestCurrentState(bool insert, bool replace) {
    CAudioInterfaceClient* client = registeredClient();
    if (!client || (bankList && bankRow() < kFixedBankRows) || registryId.isEmpty()) return nullptr;
    // A read-only row is never replaced.
    if (replace && presetListHasRows() && presetRow() >= 0 && sharedPresetIndex(presetRow()) < 0) return nullptr;
    // A bank made here exists in memory alone until storeArrivingPreset saves the list.
    if (sharedBanks.count() == 0) sharedBanks.add(poolNew<CAudioPresetBank>());
    const int32_t index = bankIndex();
    if (index >= sharedBanks.count()) return nullptr;
    CPresetRequest& request = newRequest();
    request.storePreset = true;
    request.bankIndex = index;
    request.insert = insert;
    request.replace = replace;
    client->requestPreset(registryListenerId, request.id, false, -1, selectedGroup());
    return nullptr;
}

void CPresetManager::storeArrivingPreset(const CPresetRequest& request, const CAudioPreset& preset) {
    // The banks may have changed since the request: its bank must still be
    // there, and the row selected now is kept inside that bank.
    CAudioPresetBank* bank = sharedBank(request.bankIndex);
    if (!bank) return;
    const int32_t count = bank->presets.count();
    const int32_t selected = presetListHasRows() ? sharedPresetIndex(presetRow()) : -1;
    // Appending is the default and also the fallback when the row to be replaced is gone. With
    // three presets, an insert at selected index 1 gives position 1, one at index 5 is limited to
    // 3, and a negative index gives 0.
    int32_t position = count;
    bool replace = false;
    if (request.insert) {
        position = selected < 0 ? 0 : (selected > count ? count : selected);
        bank->presets.insertAt(position, new CAudioPreset());
    } else if (request.replace && selected >= 0 && selected < count) {
        position = selected;
        replace = true;
    } else {
        bank->presets.add(new CAudioPreset());
    }
    CAudioPreset* target = bank->presets[position];
    // The name is settled before copyFrom, which overwrites the target. A replaced preset keeps
    // its own name; a new one takes the arriving name, or defpresetname if that is empty.
    CString name = replace ? presetShortName(target->name) : presetShortName(preset.name);
    if (!replace && name.isEmpty()) name = getAttrString("defpresetname");
    target->copyFrom(preset);
    target->name = registryId.concat(":").concat(name);
    saveSharedBanks();
    selectRow(presetList, readOnlyRows() + position);
    // A new preset is opened for naming by the next onPresetUpdate, while a replaced one already
    // has its name.
    if (!replace) presetRenamePending = true;
}

// Completes a request according to the flag its sender set. An unknown id is ignored, so a second
// answer after the entry was removed has no effect.
CErrorTrace* CPresetManager::onRegistryPreset(int32_t requestId, CAudioPreset& preset) {
    const CPresetRequest* request = requests.get(requestId);
    if (!request) return nullptr;
    if (request->storePreset) {
        storeArrivingPreset(*request, preset);
    } else if (request->savePresetFile) {
        bool written = false;
        CErrorTrace* e = writePresetFile(request->filePath, preset, &written);
        if (!written) return QEL_PASS_OBJ(e, getFullName());
        errorTracePrintFree(e);
    } else if (request->setDefault) {
        CByteBuffer record;
        if (CErrorTrace* e = recordOf(preset, record)) return QEL_PASS_OBJ(e, getFullName());
        storeDefaultPreset(record);
    }
    // request refers to the entry held in requests, so it is removed after its last use.
    requests.remove(requestId);
    return nullptr;
}

// The bank counterpart of onRegistryPreset: the requested bank goes straight to the chosen file
// and is not added to sharedBanks.
CErrorTrace* CPresetManager::onRegistryBank(int32_t requestId, CAudioPresetBank& bank) {
    const CPresetRequest* request = requests.get(requestId);
    if (!request) return nullptr;
    if (request->saveBankFile) {
        bool written = false;
        CErrorTrace* e = writeBankFile(request->filePath, bank, &written);
        if (!written) return QEL_PASS_OBJ(e, getFullName());
        errorTracePrintFree(e);
    }
    requests.remove(requestId);
    return nullptr;
}

// Ties event names to methods; the names must match those passed to listenObject in init and
// initChilds. The load and save events come in pairs: preset-load opens the dialog, and
// perform-preset-load handles the chosen file. Handlers bound with the ATTRS form receive the
// event's attributes, such as filename or paragraph-index.
void CPresetManager::registerHandlers(CClassInfo* info) {
    CFrame::registerHandlers(info);
    QEL_BIND_ATTR_CALL(info, CPresetManager, "current-preset-name", attrCurrentPresetName);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "bank-add", onBankAdd);
    QEL_BIND_EVENT(info, CPresetManager, "bank-can-rename", onBankCanRename);
    QEL_BIND_EVENT(info, CPresetManager, "bank-delete", onBankDelete);
    QEL_BIND_EVENT(info, CPresetManager, "bank-load", onBankLoad);
    QEL_BIND_EVENT(info, CPresetManager, "bank-rename", onBankRename);
    QEL_BIND_EVENT(info, CPresetManager, "bank-save", onBankSave);
    QEL_BIND_EVENT(info, CPresetManager, "bank-sort", onBankSort);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "perform-bank-load", onPerformBankLoad);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "perform-bank-save", onPerformBankSave);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "perform-preset-load", onPerformPresetLoad);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "perform-preset-save", onPerformPresetSave);
    QEL_BIND_EVENT(info, CPresetManager, "preset-activate", onPresetActivate);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "preset-add", onPresetAdd);
    QEL_BIND_EVENT(info, CPresetManager, "preset-can-rename", onPresetCanRename);
    QEL_BIND_EVENT(info, CPresetManager, "preset-delete", onPresetDelete);
    QEL_BIND_EVENT(info, CPresetManager, "preset-load", onPresetLoad);
    QEL_BIND_EVENT_ATTRS(info, CPresetManager, "preset-rename", onPresetRename);
    QEL_BIND_EVENT(info, CPresetManager, "preset-replace", onPresetReplace);
    QEL_BIND_EVENT(info, CPresetManager, "preset-save", onPresetSave);
    QEL_BIND_EVENT(info, CPresetManager, "preset-set-default", onPresetSetDefault);
    QEL_BIND_EVENT(info, CPresetManager, "preset-update", onPresetUpdate);
    QEL_BIND_EVENT(info, CPresetManager, "shared-banks-update", onSharedBanksUpdate);
}

}  // namespace qel
