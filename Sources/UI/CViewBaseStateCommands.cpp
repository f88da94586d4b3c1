#include "Core/CLog.h"
#include "Core/CObjectDesc.h"
#include "Core/CSharedAttribute.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewCommand.h"

namespace qel {

namespace {

// The class id an object was created with (the template's class for a
// template tag such as "ui:param").
CString classIdOf(const CObject* object) {
    const CObject* origin = object->getTemplateOrigin();
    if (origin && origin->getTemplateRecord()) return origin->getTemplateRecord()->classId();
    return object->getClassTag();
}

void logTargetNotFound(const CString& target, const CString& event, const CString& viewName) {
    CString line = "Target not found: '";
    line.append(target);
    line.appendC("' (command ");
    line.append(event);
    line.appendC(")");
    if (!viewName.isEmpty()) {
        line.appendC(" // ");
        line.append(viewName);
    }
    logLine(line.toUtf8().c8());
}

// The event attributes of one run: the parameter object's entries and
// "popup-tag", then the forwarded entries of the triggering event.
CErrorTrace* buildEventAttrs(CViewBaseState* view, CObject* params, const CString& forward, CAttrMap* eventAttrs,
                             CAttrMap& out) {
    if (params) {
        for (int32_t i = 0; i < params->getChildCount(); ++i) {
            CObject* child = params->getChild(i);
            const CString classId = classIdOf(child);
            if (!classId.equals("ui:param-data"))
                return QEL_ERROR_OBJ(
                    view->getFullName(),
                    "@qelstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', expected <param>.", classId);
            out.setText(child->getAttrString("attr"), child->getAttrString("value"));
        }
        const CString popupTag = params->getAttrString("popup-tag");
        if (!popupTag.isEmpty()) out.setText("popup-tag", popupTag);
    }
    if (eventAttrs && !forward.isEmpty()) {
        CStringArray names;
        forward.split(' ', names, false, true);
        for (int32_t i = 0; i < names.count(); ++i) {
            const CAttrValue* v = eventAttrs->find(names[i]);
            if (v) out.findOrAdd(names[i])->assignValue(*v);
        }
    }
    return nullptr;
}

CErrorTrace* runEventAction(CViewBaseState* view, CViewCommand* command, const CString& eventName, const CString& event,
                            CAttrMap* eventAttrs) {
    CStringArray targets;
    command->getAttrString("run-event-target").split(' ', targets, false, true);
    const CString paramsPath = command->getAttrString("run-event-params");
    const CString forward = command->getAttrString("run-event-forward-params");
    const bool bridged = command->getAttrBool("is-run-event-bridged");
    for (int32_t i = 0; i < targets.count(); ++i) {
        CObject* target = view->findObject(targets[i]);
        CObject* params = command->findObject(paramsPath);
        CAttrMap attrs;
        CErrorTrace* e = buildEventAttrs(view, params, forward, eventAttrs, attrs);
        if (e) return e;
        if (!target) {
            logTargetNotFound(targets[i], event, view->getFullName());
        } else if (bridged) {
            target->postListenerEvent(view->getFullName(), eventName, &attrs);
        } else {
            e = target->runEvent(eventName, &attrs);
            if (e) return QEL_PASS_OBJ(e, view->getFullName());
        }
    }
    return nullptr;
}

// The view found by the command's "state-target", or null.
CViewBaseState* stateTarget(CViewBaseState* view, CViewCommand* command) {
    return dynamic_cast<CViewBaseState*>(view->findObject(command->getAttrString("state-target")));
}

// The object found by the path attribute, else the view itself.
CObject* attrTarget(CViewBaseState* view, CViewCommand* command, const char* pathAttr) {
    CObject* o = view->findObject(command->getAttrString(pathAttr));
    return o ? o : view;
}

// One command: conditions, then its actions in a fixed order. Errors carry
// their location lines already.
CErrorTrace* runOneCommand(CViewBaseState* view, CViewCommand* command, const CString& event, CAttrMap* eventAttrs) {
    const CString condSet = command->getAttrString("condition-state-set");
    if (!condSet.isEmpty() && (!view->isStateActive(condSet) || view->isStateChangeRunning())) return nullptr;
    const CString condUnset = command->getAttrString("condition-state-unset");
    if (!condUnset.isEmpty() && (view->isStateActive(condUnset) || view->isStateChangeRunning())) return nullptr;

    CErrorTrace* e = nullptr;
    const CString runEvent = command->getAttrString("run-event");
    if (!runEvent.isEmpty()) {
        e = runEventAction(view, command, runEvent, event, eventAttrs);
        if (e) return e;
    }

    const CString setStates = command->getAttrString("set-state");
    if (!setStates.isEmpty()) {
        if (CViewBaseState* target = stateTarget(view, command)) {
            e = target->setState(setStates, false);
            if (e) return QEL_PASS_OBJ(e, view->getFullName());
        }
    }
    const CString unsetStates = command->getAttrString("unset-state");
    if (!unsetStates.isEmpty()) {
        if (CViewBaseState* target = stateTarget(view, command)) {
            e = target->unsetState(unsetStates, false);
            if (e) return QEL_PASS_OBJ(e, view->getFullName());
        }
    }
    const CString toggleState = command->getAttrString("toggle-state");
    if (!toggleState.isEmpty()) {
        if (CViewBaseState* target = stateTarget(view, command)) {
            e = target->toggleState(toggleState, false);
            if (e) return QEL_PASS_OBJ(e, view->getFullName());
        }
    }

    const CString setAttr = command->getAttrString("set-attr");
    if (!setAttr.isEmpty()) {
        CObject* target = attrTarget(view, command, "set-attr-target");
        e = target->setAttribute(setAttr, command->getAttrString("set-attr-value"), true);
        if (e) return QEL_PASS_OBJ(e, view->getFullName());
    }
    const CString toggleAttr = command->getAttrString("toggle-attr");
    if (!toggleAttr.isEmpty()) {
        CObject* target = attrTarget(view, command, "toggle-attr-target");
        e = target->setAttrInt(toggleAttr, target->getAttrBool(toggleAttr) ? 0 : 1, true);
        if (e) return QEL_PASS_OBJ(e, view->getFullName());
    }

    const CString sharedPath = command->getAttrString("reset-shared-attr");
    if (!sharedPath.isEmpty()) {
        if (auto* shared = dynamic_cast<CSharedAttribute*>(view->findObject(sharedPath)))
            shared->setValue(shared->getDefaultValue());
    }
    return nullptr;
}

}  // namespace

void CViewBaseState::addCommand(const CString& event, CViewCommand* command) {
    if (!command) return;
    CViewStateRecord* record = ensureStateRecord();
    if (!record) return;
    CPtrArray& list = record->commands.findOrInsert(event)->value;
    if (list.indexOf(command) < 0) list.add(command);
}

void CViewBaseState::removeCommand(const CString& event, CViewCommand* command) {
    if (!m_stateRecord) return;
    CStringMap<CPtrArray>::Node* node = m_stateRecord->commands.find(event);
    if (!node) return;
    const int32_t index = node->value.indexOf(command);
    if (index < 0) return;
    node->value.removeAt(index);
    if (node->value.count() == 0) m_stateRecord->commands.remove(node);
}

CErrorTrace* CViewBaseState::runCommand(const CString& event, CAttrMap* attrs) {
    if (!m_stateRecord) return nullptr;
    const CPtrArray* first = m_stateRecord->commands.get(event);
    if (!first || first->count() == 0) return nullptr;
    // Actions may remove commands (and the list with its last one): the list
    // is looked up again before each command.
    const CString name = event;
    for (int32_t i = 0;; ++i) {
        if (!m_stateRecord) return nullptr;
        const CPtrArray* list = m_stateRecord->commands.get(name);
        if (!list || i >= list->count()) return nullptr;
        CErrorTrace* e = runOneCommand(this, static_cast<CViewCommand*>((*list)[i]), name, attrs);
        if (e) return e;
    }
}

}  // namespace qel
