/*
 * Runs the commands a view holds for an event name. The view's state record maps each name to a
 * list of commands; a run walks that list, copies what a command asks for into a spec, tests its
 * state conditions and then carries out its actions on targets looked up from the view. Actions
 * call into other objects and may change the list or destroy the view, so the run shares a life
 * guard with its helpers, which they test after such calls. The first error ends the run and goes
 * back to the caller.
 */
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
    // Forwarded entries are written last, so one with the name of a parameter replaces it. With
    // forward "x y" and an event holding just x, x is copied and y stays as the parameters set it,
    // or absent.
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

// What a command asks for, read before its actions run: an action may remove
// the command.
struct CCommandSpec {
    explicit CCommandSpec(CViewCommand* c)
        : condSet(c->getAttrString("condition-state-set")),
          condUnset(c->getAttrString("condition-state-unset")),
          runEvent(c->getAttrString("run-event")),
          targets(c->getAttrString("run-event-target")),
          paramsPath(c->getAttrString("run-event-params")),
          forward(c->getAttrString("run-event-forward-params")),
          bridged(c->getAttrBool("is-run-event-bridged")),
          setStates(c->getAttrString("set-state")),
          unsetStates(c->getAttrString("unset-state")),
          toggleState(c->getAttrString("toggle-state")),
          stateTarget(c->getAttrString("state-target")),
          setAttr(c->getAttrString("set-attr")),
          setAttrTarget(c->getAttrString("set-attr-target")),
          setAttrValue(c->getAttrString("set-attr-value")),
          toggleAttr(c->getAttrString("toggle-attr")),
          toggleAttrTarget(c->getAttrString("toggle-attr-target")),
          sharedPath(c->getAttrString("reset-shared-attr")) {
        // The path is looked up from the command, whereas targets are looked up from the view.
        // Without a path params stays null, and buildEventAttrs then adds no parameters.
        if (!paramsPath.isEmpty()) params = c->findObject(paramsPath);
    }
    CString condSet, condUnset, runEvent, targets, paramsPath, forward;
    bool bridged;
    CString setStates, unsetStates, toggleState, stateTarget, setAttr, setAttrTarget, setAttrValue, toggleAttr,
        toggleAttrTarget, sharedPath;
    CObject* params = nullptr;
};

using CLifeGuard = CViewBaseState::CLifeGuard;

// Sends the command's event to its targets in list order. A missing target is logged and skipped,
// while an error from a target that runs the event directly stops the rest. A null result also
// covers the destruction of the view, which the caller must read from the guard.
CErrorTrace* runEventAction(CViewBaseState* view, const CCommandSpec& c, const CString& event, CAttrMap* eventAttrs,
                            const CLifeGuard& guard) {
    CStringArray targets;
    c.targets.split(' ', targets, false, true);
    for (int32_t i = 0; i < targets.count(); ++i) {
        CObject* target = view->findObject(targets[i]);
        // A fresh map per target, so entries one target changes do not reach the next.
        CAttrMap attrs;
        CErrorTrace* e = buildEventAttrs(view, c.params, c.forward, eventAttrs, attrs);
        if (e) return e;
        if (!target) {
            logTargetNotFound(targets[i], event, view->getFullName());
        } else if (c.bridged) {
            target->postListenerEvent(view->getFullName(), c.runEvent, &attrs);
        } else {
            // Copied before the event runs: the error still needs the name when the view is
            // already gone.
            const CString viewName = view->getFullName();
            e = target->runEvent(c.runEvent, &attrs);
            if (e) return QEL_PASS_OBJ(e, viewName);
            if (guard.gone) return nullptr;
        }
    }
    return nullptr;
}

// One command: conditions, then its actions in a fixed order. Errors carry
// their location lines already. Stops quietly when an action destroyed the view.
CErrorTrace* runOneCommand(CViewBaseState* view, CViewCommand* command, const CString& event, CAttrMap* eventAttrs,
                           const CLifeGuard& guard) {
    const CCommandSpec c(command);
    // Both conditions must hold when both are given, and either one also fails while a state
    // change runs. A command without conditions is not held back by a state change. A failed
    // condition returns null, so the run goes on to the next command.
    if (!c.condSet.isEmpty() && (!view->isStateActive(c.condSet) || view->isStateChangeRunning())) return nullptr;
    if (!c.condUnset.isEmpty() && (view->isStateActive(c.condUnset) || view->isStateChangeRunning())) return nullptr;

    const CString viewName = view->getFullName();
    CErrorTrace* e = nullptr;
    if (!c.runEvent.isEmpty()) {
        e = runEventAction(view, c, event, eventAttrs, guard);
        if (e || guard.gone) return e;
    }

    // Searched anew for each action, because an earlier one may have changed the object tree. A
    // path that finds nothing, or an object that is not a CViewBaseState, skips the action without
    // a log line.
    const auto stateTarget = [&]() { return dynamic_cast<CViewBaseState*>(view->findObject(c.stateTarget)); };
    if (!c.setStates.isEmpty()) {
        if (CViewBaseState* target = stateTarget()) {
            e = target->setState(c.setStates, false);
            // The error is tested before the guard, so a failure is still reported when the same
            // call destroyed the view; viewName is a copy for that reason.
            if (e) return QEL_PASS_OBJ(e, viewName);
            if (guard.gone) return nullptr;
        }
    }
    if (!c.unsetStates.isEmpty()) {
        if (CViewBaseState* target = stateTarget()) {
            e = target->unsetState(c.unsetStates, false);
            if (e) return QEL_PASS_OBJ(e, viewName);
            if (guard.gone) return nullptr;
        }
    }
    if (!c.toggleState.isEmpty()) {
        if (CViewBaseState* target = stateTarget()) {
            e = target->toggleState(c.toggleState, false);
            if (e) return QEL_PASS_OBJ(e, viewName);
            if (guard.gone) return nullptr;
        }
    }

    // Attribute targets fall back to the view itself.
    const auto attrTarget = [&](const CString& path) {
        CObject* o = view->findObject(path);
        return o ? o : view;
    };
    if (!c.setAttr.isEmpty()) {
        e = attrTarget(c.setAttrTarget)->setAttribute(c.setAttr, c.setAttrValue, true);
        if (e) return QEL_PASS_OBJ(e, viewName);
        if (guard.gone) return nullptr;
    }
    if (!c.toggleAttr.isEmpty()) {
        CObject* target = attrTarget(c.toggleAttrTarget);
        // Writes the opposite of the value just read: true becomes 0, false becomes 1.
        e = target->setAttrInt(c.toggleAttr, target->getAttrBool(c.toggleAttr) ? 0 : 1, true);
        if (e) return QEL_PASS_OBJ(e, viewName);
        if (guard.gone) return nullptr;
    }

    if (!c.sharedPath.isEmpty()) {
        if (auto* shared = dynamic_cast<CSharedAttribute*>(view->findObject(c.sharedPath)))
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
    // Adding the same command twice for an event keeps one entry, so it runs once per event. List
    // order is the order of running.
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
    // Actions may remove commands (and the list with its last one), or the
    // view itself: the list is looked up again before each command, and the
    // run ends when the view is gone.
    const CString name = event;
    // The guard lives on this stack frame and is pushed at the head of the view's guard list. An
    // action may start another run on the same view, which pushes its own guard and takes it off
    // before this run continues.
    CLifeGuard guard;
    guard.next = m_lifeGuards;
    m_lifeGuards = &guard;
    CErrorTrace* e = nullptr;
    for (int32_t i = 0;; ++i) {
        const CPtrArray* list = m_stateRecord ? m_stateRecord->commands.get(name) : nullptr;
        if (!list || i >= list->count()) break;
        e = runOneCommand(this, static_cast<CViewCommand*>((*list)[i]), name, attrs, guard);
        // With the view gone the loop must end here, because the next pass would read
        // m_stateRecord.
        if (e || guard.gone) break;
    }
    // m_lifeGuards is a member, so it is left alone when the view is gone.
    if (!guard.gone) m_lifeGuards = guard.next;
    return e;
}

}  // namespace qel
