/*
 * Passes parameter events on to the object that owns the parameters, in one of two modes. With no
 * declarations, each event goes straight to a plain hook. Once a name is declared, parameters are
 * matched to declarations by full name, and their separate states are merged into one activity
 * flag that gates updates. Names therefore have to be declared before the parameters register, or
 * those parameters reach only the plain hook.
 */
#include "UI/CUIParamUpdateHandler.h"

#include <cstdarg>
#include <cstdio>

#include "Core/CLog.h"
#include "Core/CObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

CString narrowName(const CString& s) { return s.toNarrow(); }

}  // namespace

void CUIParamUpdateHandler::onRegisterUIParam(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamActivate(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamDeactivate(CUIParam*) {}

CErrorTrace* CUIParamUpdateHandler::onUIParamUpdate(CUIParam*, int32_t, int32_t) { return nullptr; }

CErrorTrace* CUIParamUpdateHandler::onRegisteredUIParamUpdate(const CUpdate&) { return nullptr; }

CErrorTrace* CUIParamUpdateHandler::onUIParamActivityChange(bool) { return nullptr; }

// A cross-cast: the handler is a mixin beside CObject, so the result is null when the concrete
// class is not a CObject too.
CObject* CUIParamUpdateHandler::ownerObject() { return dynamic_cast<CObject*>(this); }

void CUIParamUpdateHandler::debugLog(const char* format, ...) {
    if (!uiParamDebugLog) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    CString line(text);
    if (CObject* owner = ownerObject()) {
        const CString name = owner->getFullName();
        if (!name.isEmpty()) {
            line.appendC(" // ");
            line.append(name);
        }
    }
    logLine(line.toNarrow().c8());
}

// Indexes follow the order of declaration, 0 for the first name, 1 for the second, and later
// identify the parameter in updates.
int32_t CUIParamUpdateHandler::registerUIParamAt(const CString& name, bool required) {
    m_indexed = true;
    const int32_t index = m_declarationCount;
    CDeclaration* d = &m_declarations.findOrInsert(index)->value;
    d->index = index;
    d->required = required;
    d->name = name;
    d->param = nullptr;
    debugLog("registerUIParam %i %s", index, narrowName(name).c8());
    ++m_declarationCount;
    return index;
}

CErrorTrace* CUIParamUpdateHandler::registerUIParam(CUIParam* param) {
    if (!m_indexed) {
        onRegisterUIParam(param);
        return nullptr;
    }
    CObject* owner = ownerObject();
    if (!owner) return QEL_ERROR("@qelstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    const CString fullName = param->getFullName();
    for (auto& node : m_declarations) {
        CDeclaration& d = node.value;
        // The declared name is resolved from the owner before comparing, as the parameter is known
        // here by its full name.
        if (owner->resolveName(d.name) != fullName) continue;
        d.param = param;
        debugLog("performRegisterUIParam %i %s %p", d.index, narrowName(d.name).c8(), static_cast<void*>(param));
        return QEL_PASS(checkUIParamActivity());
    }
    debugLog("performRegisterUIParam NOT HANDLED %s", narrowName(fullName).c8());
    return nullptr;
}

// Clears each declaration holding the pointer, so no later check calls a destroyed parameter.
// Activity is checked again only if a required one was lost, and an error is printed because there
// is no caller to return it to.
void CUIParamUpdateHandler::forgetUIParam(CUIParam* param) {
    bool required = false;
    for (auto& node : m_declarations) {
        if (node.value.param != param) continue;
        node.value.param = nullptr;
        required = required || node.value.required;
    }
    if (required) errorTracePrintFree(checkUIParamActivity());
}

CErrorTrace* CUIParamUpdateHandler::notifyUIParamActivated(CUIParam* param) {
    if (m_indexed) return QEL_PASS(checkUIParamActivity());
    onUIParamActivate(param);
    return nullptr;
}

CErrorTrace* CUIParamUpdateHandler::notifyUIParamDeactivated(CUIParam* param) {
    if (m_indexed) return QEL_PASS(checkUIParamActivity());
    onUIParamDeactivate(param);
    return nullptr;
}

// Asking a parameter for its activity can make it notify this owner, which leads back here. The
// flag turns such a nested call into a no-op, and the outer pass finishes with one result.
CErrorTrace* CUIParamUpdateHandler::checkUIParamActivity() {
    if (m_checking) return nullptr;
    m_checking = true;
    CErrorTrace* e = checkActivityOnce();
    m_checking = false;
    return QEL_PASS(e);
}

CErrorTrace* CUIParamUpdateHandler::checkActivityOnce() {
    bool active = true;
    for (auto& node : m_declarations) {
        CDeclaration& d = node.value;
        if (!d.required) continue;
        if (!d.param) {
            // A tolerated absence leaves the result active; a parameter that is present but
            // inactive still clears it.
            if (tolerateAbsent) continue;
            active = false;
        } else if (!d.param->updateActivity()) {
            active = false;
        }
        if (!active) {
            debugLog("param %s is absent or inactive", narrowName(d.name).c8());
            break;
        }
    }

    if (disableOnAbsent || disableOnInactive) {
        CViewBasePlacement* view = CViewBasePlacement::asView(ownerObject());
        // Starting from the view's own attribute keeps a view disabled by "is-disabled" that way
        // even when all its parameters are active.
        bool disable = view ? view->getAttrBool("is-disabled") : false;
        // Disabling is judged apart from activity: with only disableOnInactive set, a missing
        // required parameter makes the owner inactive but does not disable the view.
        for (auto& node : m_declarations) {
            CDeclaration& d = node.value;
            if (!d.required) continue;
            if (!d.param) {
                if (tolerateAbsent || !disableOnAbsent) continue;
                disable = true;
                break;
            }
            if (disableOnInactive && !d.param->updateActivity()) {
                CParamBridge* bridge = d.param->getBridge();
                // Without a bridge the line names the parameter itself.
                const CString name = bridge ? bridge->getFullName() : d.param->getFullName();
                debugLog("param %s is inactive", narrowName(name).c8());
                disable = true;
                break;
            }
        }
        debugLog("checkUIParamActivity active=%i disable=%i", active ? 1 : 0, disable ? 1 : 0);
        if (view) {
            // Returning here leaves m_active as it was, so the next check still sees the change
            // and reports it.
            if (CErrorTrace* e = view->setDisabled(disable)) return QEL_PASS(e);
        }
    }

    if (active == m_active) return nullptr;
    // Stored before the hook runs, so an update arriving during the hook is tested against the new
    // state.
    m_active = active;
    return QEL_PASS(onUIParamActivityChange(active));
}

CErrorTrace* CUIParamUpdateHandler::handleUIParam(CUIParam* param, int32_t first, int32_t count) {
    if (!m_indexed) return QEL_PASS(onUIParamUpdate(param, first, count));
    // Activity is refreshed first, so the update is judged by the current state; while inactive it
    // is dropped, not queued.
    if (CErrorTrace* e = checkUIParamActivity()) return QEL_PASS(e);
    debugLog("handleUIParam active=%i", m_active ? 1 : 0);
    if (!m_active) return nullptr;
    for (auto& node : m_declarations) {
        if (node.value.param != param) continue;
        CUpdate update;
        update.first = first;
        update.count = count;
        update.param = param;
        update.index = node.value.index;
        return QEL_PASS(onRegisteredUIParamUpdate(update));
    }
    return nullptr;
}

}  // namespace qel
