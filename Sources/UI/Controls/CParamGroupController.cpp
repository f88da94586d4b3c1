/*
 * Applies copy and reset commands to a whole group across a list of parameter bridges. initChilds
 * builds the list from the children, and it is then kept as references that are resolved anew at
 * each command. Both commands follow one path: currentGroup supplies the group and the client, an
 * undo entry is created, its id goes to each bridge that resolves, and the entry is submitted
 * last.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace qel {

CParamGroupController::~CParamGroupController() { m_bridges.clear(); }

CErrorTrace* CParamGroupController::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    m_client.init(this, CString(), CString(), nullptr, CString("interface-client"));
    m_client.setReportMissing(true);
    m_selector.init(this, CString(), CString(), nullptr, CString("group-selector"));
    m_selector.setReportMissing(true);
    for (int32_t i = 0; i < getChildCount(); ++i) {
        CObject* child = getChild(i);
        const CString bridge = child->getAttrString("bridge");
        // "bridge" wins when a child has both attributes, as "object" is then not read.
        if (!bridge.isEmpty()) {
            addBridge(child, bridge);
            continue;
        }
        const CString path = child->getAttrString("object");
        if (path.isEmpty()) continue;
        // Only a controller built before this one has its list.
        auto* other = dynamic_cast<CParamGroupController*>(child->findObject(path));
        // Its own list is refused as a source, since the loop below would append to the list it is
        // reading.
        if (!other || other == this) continue;
        const int32_t n = other->m_bridges.count();
        for (int32_t k = 0; k < n; ++k) {
            const CBridgeRef* ref = other->m_bridges[k];
            // Makes a new reference with the original owner and name, so each controller owns its
            // references and can clear them independently.
            addBridge(ref->getOwner(), ref->getTargetName());
        }
    }
    return nullptr;
}

// m_bridges takes ownership of the new reference. Duplicates are not filtered: a bridge named
// twice receives each command twice.
void CParamGroupController::addBridge(CObject* owner, const CString& name) {
    auto* ref = new CBridgeRef();
    ref->init(owner, name, CString(), nullptr, CString());
    m_bridges.add(ref);
}

void CParamGroupController::detachAll() {
    m_bridges.clear();
    CObject::detachAll();
}

// Both lookups run before the test, so *client is written even when -1 is returned. Callers may
// use the client only after checking that the result is not negative.
int32_t CParamGroupController::currentGroup(CAudioInterfaceClient** client) {
    CParamGroupSelector* selector = m_selector.getChecked();
    *client = m_client.getChecked();
    if (!selector || !*client) return -1;
    return selector->getSelectedIndex();
}

CErrorTrace* CParamGroupController::onCopyGroupFrom(CAttrMap* attrs) {
    CString text = attrs ? attrs->getString("text") : CString();
    // "Copy;3" leaves "3", so the source is group index 2. Text without a ";" is converted whole.
    const int32_t at = text.findLast(CString(";"));
    if (at >= 0) text = text.substring(at + 1);
    const int32_t n = text.toInt(0);
    if (n <= 0) return nullptr;
    CAudioInterfaceClient* client = nullptr;
    const int32_t current = currentGroup(&client);
    // Copying a group onto itself is dropped before any undo entry exists.
    if (current < 0 || n - 1 == current) return nullptr;

    CString undo("Group ");
    undo.append(client->getGroupName(n - 1));
    undo.appendC(" to ");
    undo.append(client->getGroupName(current));
    undo.appendC(" copy");
    const CString title = getAttrString("title");
    if (!title.isEmpty()) {
        undo.appendC(" (");
        undo.append(title);
        undo.appendC(")");
    }
    const int32_t id = client->createUndoData(undo, false, -1);
    // Bridges that do not resolve are skipped. The changes are sent even when id is -1; only the
    // submit depends on it.
    for (CBridgeRef* ref : m_bridges)
        if (CParamBridge* bridge = ref->resolve()) bridge->sendChange(n - 1, current, id);
    if (id != -1) client->submitUndoData(id, CString());
    return nullptr;
}

// Nothing to refresh here, because the commands read the selected group when they run.
CErrorTrace* CParamGroupController::onGroupChange() { return nullptr; }

CErrorTrace* CParamGroupController::onResetGroup() {
    CAudioInterfaceClient* client = nullptr;
    const int32_t current = currentGroup(&client);
    if (current < 0) return nullptr;

    const CString title = getAttrString("title");
    CString undo;
    // With the title "Filter" and a group named "B" the text is "Filter (B) reset"; without a
    // title it is "Group B reset".
    if (!title.isEmpty()) {
        undo = title;
        undo.appendC(" (");
        undo.append(client->getGroupName(current));
        undo.appendC(") reset");
    } else {
        undo = CString("Group ");
        undo.append(client->getGroupName(current));
        undo.appendC(" reset");
    }
    const int32_t id = client->createUndoData(undo, false, -1);
    for (CBridgeRef* ref : m_bridges)
        if (CParamBridge* bridge = ref->resolve()) bridge->reset(current, -1, id, false, false);
    if (id != -1) client->submitUndoData(id, CString());
    return nullptr;
}

void CParamGroupController::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT_ATTRS(info, CParamGroupController, "copy-group-from", onCopyGroupFrom);
    QEL_BIND_EVENT(info, CParamGroupController, "group-change", onGroupChange);
    QEL_BIND_EVENT(info, CParamGroupController, "reset-group", onResetGroup);
}

}  // namespace qel
