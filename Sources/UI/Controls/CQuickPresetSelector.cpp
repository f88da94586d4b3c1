/*
 * Shows the name of the current preset and offers the presets of a shared and a user list as one
 * dynamic list. A pick from the popup and a step both end in the attributes "selected-list" and
 * "selected-index", which onPopupResult turns into an activation by the interface client. The
 * caption is not set by the pick; it follows when the title parameter reports its new text. Saving
 * takes two stages: a request is stored under an id, and the file is written when onRegistryPreset
 * brings the preset for that id.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CLog.h"
#include "UI/CFileDialog.h"
#include "UI/CItemTexts.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CQuickPresetSelector::CQuickPresetSelector() = default;

CQuickPresetSelector::~CQuickPresetSelector() {
    // Repeats what detachAll does, for an object destroyed without it. The listeners may be told
    // on any thread, so they must be off before the members go.
    m_sharedListener.listen(nullptr, nullptr);
    m_userListener.listen(nullptr, nullptr);
}

CErrorTrace* CQuickPresetSelector::init() {
    tolerateAbsent = true;
    if (CErrorTrace* e = CButton::init()) return QEL_PASS_OBJ(e, getFullName());
    interfaceClient.init(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.setReportMissing(true);
    titleIndex = registerUIParamAt(CString(".ui-param-title"), true);
    globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    // The file dialog reports to this view with the event names showFileDialog sets. They are
    // routed here to the "perform-" handlers, so the names in both places must agree.
    listenObject(self, CString("on-load-preset"), CString("perform-load-preset"));
    listenObject(self, CString("on-save-preset"), CString("perform-save-preset"));
    return nullptr;
}

CErrorTrace* CQuickPresetSelector::initChilds() {
    if (CErrorTrace* e = CButton::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    const CString registry = getAttrString("param-registry");
    if (!registry.isEmpty()) {
        // Without a registry name or a client the listener id stays -1, and onPopupResult then
        // ignores picks.
        if (CAudioInterfaceClient* client = interfaceClient.getChecked())
            client->addRegistryListener(registry, this, registryListenerId);
    }
    // The listeners get the addresses of these members, so the names are stored first. An empty
    // name gets no listener and loads nothing.
    m_sharedStoreName = getAttrString("store-name");
    m_userStoreName = getAttrString("store-name-user");
    if (!m_sharedStoreName.isEmpty()) {
        m_sharedListener.setOwner(this);
        m_sharedListener.listen(store(), &m_sharedStoreName);
    }
    if (!m_userStoreName.isEmpty()) {
        m_userListener.setOwner(this);
        m_userListener.listen(store(), &m_userStoreName);
    }
    // Errors are printed and freed here, so a damaged list does not keep the selector from being
    // created or the other list from being read.
    errorTracePrintFree(loadPresetList(m_sharedStoreName, false, true));
    errorTracePrintFree(loadPresetList(m_userStoreName, true, true));
    return nullptr;
}

void CQuickPresetSelector::detachAll() {
    m_sharedListener.listen(nullptr, nullptr);
    m_userListener.listen(nullptr, nullptr);
    releaseRegistryListener(interfaceClient, registryListenerId);
    CButton::detachAll();
}

CAppData* CQuickPresetSelector::store() const { return appDataStore(globalData); }

CUIParam* CQuickPresetSelector::titleParam() {
    // Null is a normal result: the caption and the selection fall back, while picking and stepping
    // report an error.
    if (!isUIParamActive()) return nullptr;
    const CDeclaration* declaration = getDeclaration(titleIndex);
    return declaration ? declaration->param : nullptr;
}

// --- the lists

CErrorTrace* CQuickPresetSelector::loadPresetList(const CString& storeName, bool user, bool reload) {
    if (storeName.isEmpty()) return nullptr;
    bool loaded = false;
    if (CErrorTrace* e = presetListLoadItem(store(), storeName, reload, user ? userBanks : sharedBanks, loaded))
        return QEL_PASS_OBJ(e, getFullName());
    if (!loaded) return nullptr;
    return QEL_PASS_OBJ(rebuildNames(user), getFullName());
}

CErrorTrace* CQuickPresetSelector::rebuildNames(bool user) {
    const CPresetBankList& banks = user ? userBanks : sharedBanks;
    if (banks.count() == 0) return nullptr;
    CStringArray& names = user ? userNames : sharedNames;
    names.clear();
    // Name i belongs to preset i of the first bank. onPopupResult indexes the bank directly and
    // relies on this order, so no preset may be left out here.
    for (const CAudioPreset* preset : banks[0]->presets) names.add(presetShortName(preset->name));
    return QEL_PASS_OBJ(sendEvent("dynamic-list-updated", false), getFullName());
}

CErrorTrace* CQuickPresetSelector::onSharedBanksUpdate() {
    errorTracePrintFree(loadPresetList(getAttrString("store-name"), false, false));
    errorTracePrintFree(loadPresetList(getAttrString("store-name-user"), true, false));
    return nullptr;
}

void CQuickPresetSelector::fillItemTexts(int32_t listId, CStringArray& texts) {
    if (listId != 0) return;
    for (int32_t i = 0; i < sharedNames.count(); ++i) texts.add(sharedNames[i]);
    if (userNames.count() == 0) return;
    // With 3 shared and 2 user names the positions are 0 to 2 shared, 3 the separator, 4 and 5
    // user. Without user names there is no separator.
    texts.add(separatorItem());
    for (int32_t i = 0; i < userNames.count(); ++i) texts.add(userNames[i]);
}

int32_t CQuickPresetSelector::getSelectedItem(int32_t listId) {
    CUIParam* title = listId == 0 ? titleParam() : nullptr;
    if (!title) return -1;
    CString name;
    title->getValueText(0, name);
    CStringArray texts;
    // Searches the same texts the list shows, so the position found already counts the separator.
    fillItemTexts(listId, texts);
    return findNamedItem(texts, name);
}

void CQuickPresetSelector::setSelection(CAttrMap* params, int32_t shared, int32_t user) {
    // A negative user index selects the shared list.
    params->setString(CString("selected-list"), CString(user < 0 ? "preset-list" : "preset-list-user"));
    params->setString(CString("selected-index"), CString::fromInt(user < 0 ? shared : user));
}

CErrorTrace* CQuickPresetSelector::getItemParams(int32_t listId, int32_t position, CAttrMap* params) {
    if (!params) return nullptr;
    params->clear();
    if (listId != 0 || position < 0) return nullptr;
    const int32_t shared = sharedNames.count();
    // With 3 shared names, position 4 gives user index 4 - 3 - 1 = 0. The separator at position 3
    // gives -1 and so becomes shared index 3, one past the last shared preset, which the range
    // check in onPopupResult drops.
    setSelection(params, position, position < shared ? -1 : position - shared - 1);
    return nullptr;
}

// --- picking and stepping

CErrorTrace* CQuickPresetSelector::onPopupResult(CAttrMap* attrs) {
    if (CErrorTrace* e = CButton::onPopupResult(attrs)) return QEL_PASS_OBJ(e, getFullName());
    CUIParam* title = titleParam();
    if (!title)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CQuickPresetSelector_onPopupResult_NoTitle No 'title' parameter.");
    const bool user = attrs && attrs->getString(CString("selected-list")).equals("preset-list-user");
    const CPresetBankList& banks = user ? userBanks : sharedBanks;
    if (registryListenerId == -1 || banks.count() == 0) return nullptr;
    const int32_t index = attrs ? attrs->getString(CString("selected-index")).toInt(-1) : -1;
    // Checked against the bank and not the names: after a damaged load the banks may be new while
    // the names are still the old ones. Null attributes give -1 and end here too.
    if (index < 0 || index >= banks[0]->presets.count()) return nullptr;
    CParamBridge* bridge = title->getBridge();
    // Group -1 is passed when the title's bridge is active and has a single group; otherwise the
    // title parameter's own group is used.
    const int32_t group = bridge && title->updateActivity() && bridge->isSingleGroup() ? -1 : title->getGroup();
    if (CAudioInterfaceClient* client = interfaceClient.getChecked())
        client->activatePreset(registryListenerId, *banks[0]->presets[index], group);
    return nullptr;
}

CErrorTrace* CQuickPresetSelector::stepSelectedItem(int32_t step, bool combine) {
    // This combined list has no separator, so its indexes differ from the positions of the dynamic
    // list after the shared names.
    CStringArray names = sharedNames;
    for (int32_t i = 0; i < userNames.count(); ++i) names.add(userNames[i]);
    CUIParam* title = titleParam();
    if (!title)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CQuickPresetSelector_stepSelectedItem_NoTitle No 'title' parameter.");
    CString text;
    title->getValueText(0, text);
    const int32_t count = names.count();
    // The last position is kept while its name still matches the title, because names may repeat.
    // With A, B, A, C, a step from position 2 reaches C; a fresh search for A would find position
    // 0 and step back to B each time. A title that is in neither list counts as position 0.
    if (stepPosition < 0 || stepPosition >= count || !(names[stepPosition] == text)) {
        stepPosition = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (names[i] == text) {
                stepPosition = i;
                break;
            }
        }
    }
    stepPosition += step;
    // Wraps to the other end whatever the size of the step: with 5 names, position 4 plus 3 gives
    // 0, not 2. With no names the resulting index fits no preset and nothing is activated.
    if (stepPosition < 0) stepPosition = count - 1;
    if (stepPosition >= count) stepPosition = 0;
    CAttrMap result;
    result.setInt(CString("index"), stepPosition);
    result.findOrAdd(CString("combine-changes"))->setBool(combine);
    const int32_t shared = sharedNames.count();
    // No extra 1 is subtracted here, unlike in getItemParams: with 3 shared names, index 3 is user
    // preset 0.
    setSelection(&result, stepPosition, stepPosition < shared ? -1 : stepPosition - shared);
    return QEL_PASS_OBJ(runEvent("popup-result", &result), getFullName());
}

// --- the caption

CErrorTrace* CQuickPresetSelector::updateTitle() {
    const CString forced = getAttrString("forced-title");
    CString caption = forced;
    if (CUIParam* title = titleParam()) {
        title->getValueText(0, caption);
        // The filter is consulted only when a forced title exists. Without a title parameter the
        // caption keeps the forced text it started with.
        if (!forced.isEmpty() && caption.matchWildcard(getAttrString("forced-title-filter"))) caption = forced;
    }
    return QEL_PASS_OBJ(setAttributeLiteral(CString("title"), caption, true), getFullName());
}

CErrorTrace* CQuickPresetSelector::onRegisteredUIParamUpdate(const CUpdate& update) {
    if (CErrorTrace* e = CButton::onRegisteredUIParamUpdate(update)) return QEL_PASS_OBJ(e, getFullName());
    if (update.index != titleIndex) return nullptr;
    return QEL_PASS_OBJ(updateTitle(), getFullName());
}

// --- files

CErrorTrace* CQuickPresetSelector::showFileDialog(bool isSave) {
    CFileDialogRequest request;
    request.mode = isSave ? 1 : 0;
    request.folder = CString(".");
    request.fileTypes.findOrInsert(getAttrString("preset-file-ext"))->value = getAttrString("preset-file-descr");
    if (isSave) {
        // A save proposes the current preset name as the file name.
        if (CUIParam* title = titleParam()) title->getValueText(0, request.fileName);
    }
    request.resultEvent = CString(isSave ? "on-save-preset" : "on-load-preset");
    request.folderKey = getAttrString("preset-file-defpath");
    return QEL_PASS_OBJ(CFileDialog::instance().show(this, request), getFullName());
}

CErrorTrace* CQuickPresetSelector::onLoadPreset() { return QEL_PASS_OBJ(showFileDialog(false), getFullName()); }

CErrorTrace* CQuickPresetSelector::onSavePreset() { return QEL_PASS_OBJ(showFileDialog(true), getFullName()); }

CErrorTrace* CQuickPresetSelector::onPerformLoadPreset(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    // Null attributes also end here, which is why attrs can be used without a test below. The path
    // and the file name are joined as they are, with no separator added.
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset preset;
    if (CErrorTrace* e = preset.loadFile(attrs->getString(CString("path")).concat(fileName))) {
        // The user chose the file: the message in the error window, the trace in the log.
        errorTracePrint(e);
        CString message;
        errorTraceTake(e, message, false);
        showErrorMessage(message, CString("Preset file load"), true);
        // The failure has been shown and logged, so it is not passed on to the caller.
        return nullptr;
    }
    CAudioInterfaceClient* client = interfaceClient.getChecked();
    if (client && !client->activatePreset(registryListenerId, preset, -1)) {
        const CString line = CString("Error loading preset // ").concat(getFullName());
        logLine(line.toUtf8().c8());
    }
    return nullptr;
}

CErrorTrace* CQuickPresetSelector::onPerformSavePreset(CAttrMap* attrs) {
    const CString fileName = attrs ? attrs->getString(CString("filename")) : CString();
    if (fileName.isEmpty()) return nullptr;
    const int32_t id = nextRequestId++;
    // The request is stored before the client is asked, so an answer that comes back at once
    // already finds its entry.
    CPendingRequest& request = pendingRequests.findOrInsert(id)->value;
    request.filePath = attrs->getString(CString("path")).concat(fileName);
    request.writeToFile = true;
    if (CAudioInterfaceClient* client = interfaceClient.getChecked())
        client->requestPreset(registryListenerId, id, false, -1, -1);
    return nullptr;
}

CErrorTrace* CQuickPresetSelector::onRegistryPreset(int32_t requestId, const CAudioPreset& preset) {
    const CPendingRequest* request = pendingRequests.get(requestId);
    // An id that is not pending is ignored, including one whose file has already been written.
    if (!request) return nullptr;
    if (request->writeToFile) {
        if (CErrorTrace* e = preset.saveFile(request->filePath)) return QEL_PASS_OBJ(e, getFullName());
    }
    pendingRequests.remove(requestId);
    return nullptr;
}

void CQuickPresetSelector::registerHandlers(CClassInfo* info) {
    CButton::registerHandlers(info);
    QEL_BIND_ATTR_CALL(info, CQuickPresetSelector, "forced-title", updateTitle);
    QEL_BIND_ATTR_CALL(info, CQuickPresetSelector, "forced-title-filter", updateTitle);
    QEL_BIND_EVENT(info, CQuickPresetSelector, "load-preset", onLoadPreset);
    QEL_BIND_EVENT_ATTRS(info, CQuickPresetSelector, "perform-load-preset", onPerformLoadPreset);
    QEL_BIND_EVENT_ATTRS(info, CQuickPresetSelector, "perform-save-preset", onPerformSavePreset);
    QEL_BIND_EVENT(info, CQuickPresetSelector, "save-preset", onSavePreset);
    QEL_BIND_EVENT(info, CQuickPresetSelector, "shared-banks-update", onSharedBanksUpdate);
}

}  // namespace qel
