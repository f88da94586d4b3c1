/*
 * Merges two sources of presets into one list model: name arrays pushed by the audio side through
 * onRegistryUpdate, and preset banks read from a settings store by loadPresetList. Both paths end
 * in updateList, after which fillItemTexts builds the texts again from the stored arrays. init
 * must run before initChilds, because the flags it reads pick the store and the layout. Item
 * positions are the shared contract: fillItemTexts, flatPreset, findPresetOfCurrentValues and
 * onActivatePreset must agree on where the separator and the banks lie, so a change of layout
 * touches all four.
 */
#include "UI/CDynListPresets.h"

#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CClassRegistry.h"
#include "UI/CItemTexts.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace qel {

namespace {

// Adds one text per name in order, so an item's position is also the program index that
// onActivatePreset sends back.
void appendShortNames(const CStringArray& names, CStringArray& texts) {
    for (int32_t i = 0; i < names.count(); ++i) texts.add(presetShortName(names[i]));
}

// For strings and raw data the doubles are ids into each storage's own data, so equal contents may
// have different ids; the contents are compared instead. Numbers must be exactly equal, without
// tolerance.
bool sameValue(const CAudioParamStorage& a, const CAudioParamStorage& b, double x, double y) {
    switch (a.getDataType()) {
        case CAudioParamStorage::kString:
            return a.getData().getString(roundToId(x)) == b.getData().getString(roundToId(y));
        case CAudioParamStorage::kRaw:
            return a.getData().getRaw(roundToId(x)).sameBytes(b.getData().getRaw(roundToId(y)));
        default:
            return x == y;
    }
}

// The entry read as applying it reads it (the bridge's header, clamped to
// its ranges) holds the bridge's values, group by group.
bool entryHoldsBridgeValues(const CByteBuffer& entry, const CParamBridge& bridge) {
    const CAudioParamInfo* info = bridge.getParamInfo();
    const CAudioParamStorage& current = bridge.getStorage();
    // The values can be compared one by one only when the bridge's storage has the layout the
    // entry is about to be read into.
    if (!info || !current.sameHeader(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement))
        return false;
    CAudioParamStorage stored;
    stored.reset(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
    // An entry that cannot be read counts as a mismatch, not as a failure of the search, so the
    // error is released here.
    if (CErrorTrace* e = CAudioPreset::readEntry(entry, stored, info)) {
        errorTraceFree(e);
        return false;
    }
    // Takes the larger count so that a group held by just one side is examined too.
    const int32_t groups = std::max(stored.getGroupCount(), current.getGroupCount());
    for (int32_t g = 0; g < groups; ++g) {
        // Counts doubles, not elements: 3 elements of size 2 give 6 values to compare.
        const int32_t n = stored.getElementCount(g) * info->elementSize;
        // Must come before the value loop, since n is derived from the stored side but also bounds
        // the reads from b.
        if (stored.getElementCount(g) != current.getElementCount(g)) return false;
        const double* a = stored.getGroupValues(g);
        const double* b = current.getGroupValues(g);
        for (int32_t i = 0; i < n; ++i)
            if (!sameValue(stored, current, a[i], b[i])) return false;
    }
    return true;
}

}  // namespace

CDynListPresets::CDynListPresets() = default;

// Repeats the listener part of detachAll, so the listeners are also stopped when the object is
// destroyed without it.
CDynListPresets::~CDynListPresets() {
    m_sharedListener.listen(nullptr, nullptr);
    m_userListener.listen(nullptr, nullptr);
}

// Binds the targets and reads the flags but loads nothing; listening and loading wait for
// initChilds.
CErrorTrace* CDynListPresets::init() {
    if (CErrorTrace* e = CDynListObject::init()) return QEL_PASS_OBJ(e, getFullName());
    interfaceClient.init(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.setReportMissing(true);
    groupSelector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    currentNameBridge.init(this, CString(), CString(), nullptr, CString("current-name-bridge"));
    CStringArray names;
    getAttrString("current-value-bridges").split(' ', names, false, true);
    // The array owns its targets, so clearing it first keeps a repeated init from binding the same
    // bridges twice.
    currentValueBridges.clear();
    for (int32_t i = 0; i < names.count(); ++i) {
        const CString name = names[i].trim();
        if (name.isEmpty()) continue;
        auto* ref = new CTarget<CParamBridge*>();
        ref->init(this, name, CString(), nullptr, CString());
        currentValueBridges.add(ref);
    }
    checkRouting = getAttrBool("is-check-routing-compatibility");
    globalData = getAttrBool("is-global-data");
    midSide = getAttrBool("is-mid-side");
    sidechain = getAttrBool("is-sidechain");
    showBanks = getAttrBool("is-show-banks");
    return nullptr;
}

// Sets up listening before the first load, so both store names are known when onSharedBanksUpdate
// runs at the end.
CErrorTrace* CDynListPresets::initChilds() {
    if (CErrorTrace* e = CDynListObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.getChecked())
            client->addRegistryListener(registry, this, registryListenerId);
    }
    m_sharedStoreName = getAttrString("store-name");
    if (!m_sharedStoreName.isEmpty()) {
        m_sharedListener.setOwner(this);
        m_sharedListener.listen(store(), &m_sharedStoreName);
    }
    // With banks the user store name stays empty, and loadPresetList returns at once for an empty
    // name; user presets therefore appear in the flat layout alone.
    if (!showBanks) {
        m_userStoreName = getAttrString("store-name-user");
        if (!m_userStoreName.isEmpty()) {
            m_userListener.setOwner(this);
            m_userListener.listen(store(), &m_userStoreName);
        }
    }
    // The first load takes the same path as later updates. Load errors are printed there, so a
    // damaged preset list does not make the initialisation fail.
    return QEL_PASS_OBJ(onSharedBanksUpdate(), getFullName());
}

// Undoes init and initChilds while the targets still exist: the registry listener is released
// through interfaceClient, and the base is detached last.
void CDynListPresets::detachAll() {
    m_sharedListener.listen(nullptr, nullptr);
    m_userListener.listen(nullptr, nullptr);
    currentValueBridges.clear();
    releaseRegistryListener(interfaceClient, registryListenerId);
    CDynListObject::detachAll();
}

// Depends on globalData, so it must not be called before init has read the flag.
CAppData* CDynListPresets::store() const { return appDataStore(globalData); }

// Program and factory names arrive in separate calls. A factory update leaves currentProgram
// alone, because its index does not refer to the program list.
void CDynListPresets::onRegistryUpdate(bool isFactory, const CString& registryId, const CStringArray& names,
                                       int32_t currentIndex) {
    registryName = registryId;
    if (isFactory) {
        factoryNames = names;
    } else {
        programNames = names;
        currentProgram = currentIndex;
    }
    errorTracePrintFree(updateList());
}

// The name bridge has priority: once "current-name-bridge" is set, a bridge that does not resolve
// gives -1 and the value comparison is not tried.
int32_t CDynListPresets::getSelectedItem(int32_t listId) {
    if (showBanks) return listId == 1 ? currentProgram : -1;
    if (listId != 0) return -1;
    if (getAttrString("current-name-bridge").isEmpty()) return findPresetOfCurrentValues();
    CParamBridge* bridge = currentNameBridge.resolve();
    if (!bridge) return -1;
    CParamGroupSelector* selector = getAttrString("group-selector").isEmpty() ? nullptr : groupSelector.resolve();
    // A negative selector index is read as group 0, as the bridge needs a real group to format.
    const int32_t group = selector ? std::max(selector->getSelectedIndex(), 0) : 0;
    CString name;
    bridge->formatValueText(group, 0, 0, name, 0);
    CStringArray texts;
    // Searches freshly built texts, so the result counts the separator just as the shown list
    // does. Filling also writes the item infos of unusable presets again.
    fillItemTexts(listId, texts);
    return findNamedItem(texts, name);
}

// The parent -1 stands for the root, which opens list 0. Item 0 then opens list 1, and item 2, the
// first shared bank, opens list 3, which fillItemTexts maps back to bank 3 - 3 = 0.
int32_t CDynListPresets::getSubListId(int32_t parentListId, int32_t parentPosition) {
    if (parentListId == -1) return 0;
    if (parentListId == 0 && showBanks) return parentPosition + 1;
    return -1;
}

void CDynListPresets::appendBankItems(int32_t listId, const CAudioPresetBank& bank, int32_t position,
                                      CStringArray& texts) {
    for (const CAudioPreset* preset : bank.presets) {
        const bool usable = isPresetUsable(*preset, checkRouting, midSide, sidechain);
        // The position must be the index the next added text will get, which is why callers pass
        // texts.count() as the start. Usable presets get no info written here.
        if (!usable) writeItemInfo(listId, position)->isDisabled = true;
        texts.add(presetItemText(*preset, usable));
        ++position;
    }
}

void CDynListPresets::fillItemTexts(int32_t listId, CStringArray& texts) {
    if (!showBanks) {
        // Without a shared bank the flat list stays empty even if user presets exist; flatPreset
        // relies on that bank as well.
        if (listId != 0 || sharedBanks.count() == 0) return;
        appendBankItems(listId, *sharedBanks[0], texts.count(), texts);
        if (!m_userStoreName.isEmpty() && userBanks.count() > 0 && userBanks[0]->presets.count() > 0) {
            texts.add(separatorItem());
            // The count is taken after the separator was added: with 3 shared presets the
            // separator is item 3 and the user presets start at 4.
            appendBankItems(listId, *userBanks[0], texts.count(), texts);
        }
        return;
    }
    if (listId == 0) {
        for (const char* name : kFixedBankNames) texts.add(CString(name));
        for (const CAudioPresetBank* bank : sharedBanks) texts.add(bank->name);
    } else if (listId == 1 || listId == 2) {
        // Lists 1 and 2 stay empty while no registry listener is registered, as their items could
        // not be activated either.
        if (registryListenerId != -1) appendShortNames(listId == 1 ? programNames : factoryNames, texts);
    } else if (listId >= 3) {
        if (listId - 3 < sharedBanks.count()) {
            appendBankItems(listId, *sharedBanks[listId - 3], texts.count(), texts);
            return;
        }
        // A list id past the last bank, such as one kept from before a reload with fewer banks,
        // shows a single disabled item instead of reading outside the array.
        texts.clear();
        texts.add(CString("Invalid list identifier ").concat(CString::fromInt(listId)));
        writeItemInfo(listId, 0)->isDisabled = true;
    }
}

// Needs at least one shared bank and an index of 0 or more; both callers check this first. With 3
// shared presets, index 2 is the last of them, 3 is the separator and gives null, and 4 is user
// preset 0.
const CAudioPreset* CDynListPresets::flatPreset(int32_t index) const {
    const CAudioPresetBank* shared = sharedBanks[0];
    const int32_t n = shared->presets.count();
    if (index < n) return shared->presets[index];
    // The separator takes position n.
    const int32_t user = index - (n + 1);
    if (user < 0 || userBanks.count() == 0 || user >= userBanks[0]->presets.count()) return nullptr;
    return userBanks[0]->presets[user];
}

int32_t CDynListPresets::findPresetOfCurrentValues() {
    if (currentValueBridges.count() == 0 || sharedBanks.count() == 0) return -1;
    const int32_t shared = sharedBanks[0]->presets.count();
    const bool hasUser = !m_userStoreName.isEmpty() && userBanks.count() > 0 && userBanks[0]->presets.count() > 0;
    // Positions as fillItemTexts lays them out, the separator after the
    // shared presets.
    const int32_t end = hasUser ? shared + 1 + userBanks[0]->presets.count() : shared;
    // With 3 shared and 2 user presets the end is 6. Position 3 gives null from flatPreset and is
    // passed over, so the returned index fits the shown list.
    for (int32_t i = 0; i < end; ++i) {
        const CAudioPreset* preset = flatPreset(i);
        if (preset && isPresetUsable(*preset, checkRouting, midSide, sidechain) && holdsCurrentValues(*preset))
            return i;
    }
    return -1;
}

// A preset may cover just some of the bridges: those outside the root or without an entry are
// skipped, while one differing value rules the preset out.
bool CDynListPresets::holdsCurrentValues(const CAudioPreset& preset) {
    const CString root = getAttrString("current-value-root").concat(".");
    bool compared = false;
    for (CTarget<CParamBridge*>* ref : currentValueBridges) {
        CParamBridge* bridge = ref->resolve();
        // A bridge that does not resolve has no current value to compare, so no preset can be
        // reported as current.
        if (!bridge) return false;
        const CString param = bridge->getAttrString("param");
        // The parameter must be longer than the root, which keeps the key from being empty. With
        // the root "synth." the parameter "synth.cutoff" looks up the entry "cutoff".
        if (param.length() <= root.length() || param.substring(0, root.length()) != root) continue;
        const CByteBuffer* entry = preset.findEntry(param.substring(root.length()));
        if (!entry) continue;
        if (!entryHoldsBridgeValues(*entry, *bridge)) return false;
        compared = true;
    }
    // False when nothing was compared; otherwise a preset unrelated to the bridges would be marked
    // as current.
    return compared;
}

// The return value tells a deliberate -1 from a missing selector, in which case the caller must
// send nothing.
bool CDynListPresets::activationGroup(int32_t& group) {
    group = -1;
    if (getAttrString("group-selector").isEmpty()) return true;
    CParamGroupSelector* selector = groupSelector.getChecked();
    if (selector) group = selector->getSelectedIndex();
    return selector != nullptr;
}

CErrorTrace* CDynListPresets::onActivatePreset(CAttrMap* attrs) {
    if (registryListenerId == -1) return nullptr;
    // A missing "index" means item 0.
    const int32_t index = attrs ? attrs->getInt(CString("index"), 0) : 0;
    if (index < 0) return nullptr;
    // Shifts the list id down by one: list 1 gives 0 (programs), 2 gives 1 (factory) and 3 gives
    // 2, which is shared bank 0 below. Without an id the -1 matches no bank. The flat layout
    // ignores the id.
    const int32_t a =
        showBanks && attrs && attrs->find(CString("list-id")) ? attrs->getInt(CString("list-id")) - 1 : -1;
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    if (!client) return nullptr;
    if (a == 1) {
        client->activateFactoryPreset(registryListenerId, index);
        return nullptr;
    }
    if (a == 0) {
        client->setCurrentProgram(registryListenerId, index);
        return nullptr;
    }
    if (sharedBanks.count() == 0) return nullptr;
    const CAudioPreset* preset = nullptr;
    if (showBanks) {
        const int32_t bank = a - 2;
        if (bank >= 0 && bank < sharedBanks.count() && index < sharedBanks[bank]->presets.count())
            preset = sharedBanks[bank]->presets[index];
    } else {
        preset = flatPreset(index);
    }
    int32_t group = -1;
    // The preset is tested first, so the separator or a position past the end does not even look
    // up the selector.
    if (preset && activationGroup(group)) client->activatePreset(registryListenerId, *preset, group);
    return nullptr;
}

// The two loads are independent: an error in the shared list is printed and the user list is still
// read.
CErrorTrace* CDynListPresets::onSharedBanksUpdate() {
    errorTracePrintFree(loadPresetList(m_sharedStoreName, false, false));
    errorTracePrintFree(loadPresetList(m_userStoreName, true, false));
    return nullptr;
}

CErrorTrace* CDynListPresets::loadPresetList(const CString& storeName, bool user, bool reload) {
    if (storeName.isEmpty()) return nullptr;
    bool loaded = false;
    if (CErrorTrace* e = presetListLoadItem(store(), storeName, reload, user ? userBanks : sharedBanks, loaded))
        return QEL_PASS_OBJ(e, getFullName());
    // Without newly read banks no update is sent, so consumers do not rebuild an unchanged list.
    if (!loaded) return nullptr;
    return QEL_PASS_OBJ(updateList(), getFullName());
}

void CDynListPresets::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT_ATTRS(info, CDynListPresets, "activate-preset", onActivatePreset);
    QEL_BIND_EVENT(info, CDynListPresets, "shared-banks-update", onSharedBanksUpdate);
}

}  // namespace qel
