/*
 * Ties a list's contents to UI parameters and cleans up names that come from outside. A subclass
 * declares its parameters with addRequiredParam(); onRegisterUIParam() attaches them by name, and
 * initChilds() fails if a mandatory one is still missing. Activation events end in
 * setParamActive(), which refreshes the list when the overall state flips, whereas a parameter
 * update refreshes it each time. The subclass's fill is left to check allActive.
 */
#include "UI/CDynListAudio.h"

#include "UI/CItemTexts.h"
#include "UI/CParamBridge.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/CVizExchange.h"

namespace qel {

namespace {

// The option after `prefix` ("opt1=") in `part`, when it starts with it.
bool readOption(const CString& part, const char* prefix, int32_t* option) {
    const CString p(prefix);
    if (!option || part.length() < p.length() || part.substring(0, p.length()) != p) return false;
    *option = part.substring(p.length()).toInt(-1);
    return true;
}

}  // namespace

CDynListAudio::CDynListAudio() = default;

CDynListAudio::~CDynListAudio() = default;

CErrorTrace* CDynListAudio::initChilds() {
    // Has to come before the check, since entries get their parameter as the children register.
    if (CErrorTrace* e = CDynListObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    for (auto& node : requiredParams) {
        const CDynListRequiredParam& entry = node.value;
        if (entry.mustBeAttached && !entry.param)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CDynListAudio_initChilds_NotAttached Required UI parameter '%1' is not "
                                 "attached.",
                                 entry.name);
    }
    return nullptr;
}

// An entry that exists already is returned unchanged, including its attached parameter and
// activity.
CDynListRequiredParam* CDynListAudio::addRequiredParam(int32_t index) {
    bool inserted = false;
    auto* node = requiredParams.findOrInsert(index, &inserted);
    if (inserted) {
        node->value = CDynListRequiredParam();
        node->value.index = index;
    }
    return &node->value;
}

void CDynListAudio::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    for (auto& node : requiredParams) {
        if (node.value.name == name) {
            // The search ends at the first match, so a second entry with the same name would stay
            // unattached.
            node.value.param = param;
            return;
        }
    }
}

void CDynListAudio::onUIParamActivate(CUIParam* param) { errorTracePrintFree(setParamActive(param, true)); }

void CDynListAudio::onUIParamDeactivate(CUIParam* param) { errorTracePrintFree(setParamActive(param, false)); }

CErrorTrace* CDynListAudio::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    return QEL_PASS_OBJ(updateList(), getFullName());
}

bool CDynListAudio::mustBeActiveAreActive() const {
    for (const auto& node : requiredParams)
        if (node.value.mustBeActive && !node.value.active) return false;
    return true;
}

CErrorTrace* CDynListAudio::setParamActive(CUIParam* param, bool active) {
    // Taken before the entries change. With two entries that must be active, activating the first
    // gives false before and after, so no update is sent; activating the second flips the state
    // and sends one.
    const bool before = mustBeActiveAreActive();
    for (auto& node : requiredParams)
        if (node.value.param == param) node.value.active = active;
    allActive = mustBeActiveAreActive();
    if (allActive == before) return nullptr;
    return QEL_PASS_OBJ(updateList(), getFullName());
}

void CDynListAudio::parseOptions(CVizExchange* exchange, int32_t slot, CString& text, int32_t* option1,
                                 int32_t* option2) {
    const CString* name = exchange ? exchange->getExportSlotNames().get(slot) : nullptr;
    text = name ? *name : CString();
    if (option1) *option1 = -1;
    if (option2) *option2 = -1;
    CStringArray parts;
    // "Kick`opt1=3`opt2=1" gives the text "Kick" and the options 3 and 1. "Kick`" has a single
    // non-empty part and so keeps its separator.
    text.split(static_cast<uint8_t>(kOptionSeparator), parts, false, true);
    if (parts.count() < 2) return;
    text = parts[0];
    for (int32_t i = 1; i < parts.count(); ++i)
        if (!readOption(parts[i], "opt1=", option1)) readOption(parts[i], "opt2=", option2);
}

CString CDynListAudio::plainItemText(const CString& text) {
    CString out = text;
    const CString& prefix = notAvailablePrefix();
    // Decided before the loop alters the text. A leading mark must go, or isPlainItemText() would
    // take an outside name for an unavailable item; "[N/A] Bus" becomes "(N/A] Bus". Replacing one
    // character by another keeps the indexes valid.
    const bool marked = out.length() >= prefix.length() && out.substring(0, prefix.length()) == prefix;
    for (int32_t i = 0; i < out.length(); ++i)
        if ((i == 0 && marked) || CTextWrapper::opensTag(out, i)) out.setAt(i, '(');
    return out;
}

}  // namespace qel
