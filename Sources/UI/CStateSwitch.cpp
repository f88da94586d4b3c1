/*
 * Applies sets of attributes, and optionally a different object type, to target objects depending
 * on parameter values. While the children are set up, the object tree is walked and each
 * "ui:state-data" object is turned into a record with its condition, tag and attribute values;
 * data without a condition goes into one default record. Each parameter update then tests the
 * conditions again and applies the records that hold, or the default record if none does.
 * Attribute values are copied while building, so later changes to the state data have no effect.
 */
#include "UI/CStateSwitch.h"

#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

// These names are kept out of "state-attrs", so that the attributes steering a state are not
// handed on to its targets.
bool isReservedName(const CString& name) {
    for (const char* r : {"full-name", "if", "state-attrs", "state-tag", "state-target"})
        if (name.equals(r)) return true;
    return false;
}

// The text without its first character, trimmed.
CString restAfterFirst(const CString& s) { return s.substring(1).trim(); }

}  // namespace

CErrorTrace* CStateSwitch::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());

    CStringArray paths;
    getAttrString("target").split(' ', paths, false, true);
    for (int32_t i = 0; i < paths.count(); ++i) {
        auto* target = new CTarget<CObject*>();
        target->init(this, paths[i], CString(), nullptr, CString());
        target->setReportMissing(true);
        m_targets.add(target);
    }

    // Has to be known before registerState, since conditions written without a left side take this
    // name. The fallback matches the key under which onRegisterUIParam files a parameter that has
    // no bridge.
    m_defaultBridgeName = getAttrString("bridge");
    if (m_defaultBridgeName.isEmpty() && getAttrBool("is-simple-value")) m_defaultBridgeName = kSimpleValue;

    if (CErrorTrace* e = registerState(this)) return QEL_PASS_OBJ(e, getFullName());
    // Parameters may report values while the records are still being built; updateStates(false)
    // ignores them until this is set. The forced call below then makes the first evaluation on the
    // complete set.
    m_built = true;
    return QEL_PASS_OBJ(updateStates(true), getFullName());
}

void CStateSwitch::onRegisterUIParam(CUIParam* param) {
    CParamBridge* bridge = param->getBridge();
    const CString name = bridge ? bridge->getFullName() : CString(kSimpleValue);
    // There is one entry per bridge; a parameter registered later for the same bridge replaces the
    // earlier one.
    m_uiParams.findOrInsert(name)->value = param;
}

CErrorTrace* CStateSwitch::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    // Which parameter changed does not matter, because a condition may combine several; they are
    // all tested again.
    return QEL_PASS_OBJ(updateStates(false), getFullName());
}

CUIParam* CStateSwitch::findUIParam(const CString& bridgeName) const {
    auto* node = m_uiParams.find(bridgeName);
    return node ? node->value : nullptr;
}

// ---------------------------------------------------------------------------
// Building

CErrorTrace* CStateSwitch::registerState(CObject* object) {
    if (object->getClassTag().equals("ui:state-data")) {
        if (CErrorTrace* e = registerStateData(object)) return QEL_PASS_OBJ(e, getFullName());
    }
    // Children appended meanwhile (dynamic UI parameters) are visited too.
    for (int32_t i = 0; i < object->getChildCount(); ++i) {
        // The walk goes depth first, so m_states keeps the order of the tree. That order matters
        // when several states hold at once.
        if (CErrorTrace* e = registerState(object->getChild(i))) return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CStateSwitch::registerStateData(CObject* data) {
    const CString condition = data->getAttrString("if");
    const CString tag = data->getAttrString("state-tag");
    const CString target = data->getAttrString("state-target");
    CStringArray names;
    data->getAttrString("state-attrs").split(' ', names, false, true);
    if (names.count() == 0 && tag.isEmpty())
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag are "
                             "empty in %1",
                             data->getFullName());
    CStringArray values;
    for (int32_t i = 0; i < names.count(); ++i) {
        if (isReservedName(names[i]))
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CStateSwitch_registerState_ReservedStateName Reserved attribute name "
                                 "specified in state-attrs in %1",
                                 data->getFullName());
        // Names are checked and values collected before a record is touched, so a reserved name
        // leaves neither a new record nor a half-filled default one.
        values.add(data->getAttrString(names[i]));
    }

    // Data objects without "if" share this record: a later one adds its targets and replaces the
    // tag or values it has in common with earlier ones.
    CStateRecord* record = &m_defaultState;
    if (!condition.isEmpty()) {
        record = new CStateRecord();
        // Listed before its expression is parsed, so that the record stays reachable through
        // m_states when parsing fails.
        m_states.add(record);
        if (CErrorTrace* e = buildExpression(condition, record)) return QEL_PASS_OBJ(e, getFullName());
    }
    // An empty tag must not wipe one that an earlier data object gave the default record.
    if (!tag.isEmpty()) record->tag = tag;
    CAttrMap& attrs = record->targets.findOrInsert(target)->value;
    for (int32_t i = 0; i < names.count(); ++i) attrs.setText(names[i], values[i]);
    return nullptr;
}

// '|' separates groups, of which one has to hold; '&' separates the conditions of a group, which
// must hold together; blanks separate the values, of which one has to match. "mode=1
// 2&type!=3|bypass=0" holds when mode is 1 or 2 and type is not 3, or when bypass is 0. There are
// no parentheses, and '&' binds tighter than '|'.
CErrorTrace* CStateSwitch::buildExpression(const CString& text, CStateRecord* record) {
    CStringArray groups;
    text.split('|', groups, false, true);
    if (groups.count() == 0)
        return QEL_ERROR_OBJ(getFullName(),
                             "@qelstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be "
                             "empty: '%1'",
                             text);
    for (int32_t g = 0; g < groups.count(); ++g) {
        auto* group = new CConditionGroup();
        record->condition.add(group);
        CStringArray conditions;
        groups[g].split('&', conditions, false, true);
        if (conditions.count() == 0)
            return QEL_ERROR_OBJ(getFullName(),
                                 "@qelstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                                 groups[g]);
        for (int32_t c = 0; c < conditions.count(); ++c) {
            auto* condition = new CCondition();
            group->conditions.add(condition);
            CStringArray sides;
            conditions[c].split('=', sides, false, true);
            CString left;
            CString right;
            // "mode=1 2" gives two sides. A bare "1 2" gives one, which is the value list for the
            // default bridge; a second '=' gives three and is refused.
            if (sides.count() == 2) {
                left = sides[0].trim();
                right = sides[1].trim();
            } else if (sides.count() == 1) {
                if (m_defaultBridgeName.isEmpty())
                    return QEL_ERROR_OBJ(getFullName(),
                                         "@qelstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not "
                                         "set.");
                left = m_defaultBridgeName;
                right = sides[0].trim();
            } else {
                return QEL_ERROR_OBJ(getFullName(),
                                     "@qelstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
            }
            // "!=" leaves the "!" on the left.
            if (left.length() > 0 && left.at(left.length() - 1) == '!') {
                condition->negated = true;
                left = left.substring(0, left.length() - 1).trim();
            }
            const int32_t open = left.findChar('[');
            const int32_t close = open < 0 ? -1 : left.findChar(']', open + 1);
            // "gain[2]" becomes element 2 of "gain". Without a closing bracket the text stays part
            // of the name.
            if (close > open) {
                condition->element = left.substring(open + 1, close - open - 1).toInt();
                left = left.substring(0, open).trim();
            }
            if (right.length() > 0 && right.at(0) == '!') {
                // Sets the flag instead of flipping it, so "mode!=!3" means the same as "mode!=3".
                condition->negated = true;
                right = restAfterFirst(right);
            }
            // checkCondition looks the parameter up by exactly this text, while onRegisterUIParam
            // files it under the bridge's full name, so the two spellings have to agree.
            condition->bridgeName = left;

            CStringArray pieces;
            right.split(' ', pieces, false, true);
            if (pieces.count() == 0)
                return QEL_ERROR_OBJ(getFullName(),
                                     "@qelstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: "
                                     "'%1'",
                                     conditions[c]);
            for (int32_t v = 0; v < pieces.count(); ++v) {
                // Negation covers the whole list: "!1 2" means neither 1 nor 2, and a form such as
                // "1 !2" is refused.
                if (pieces[v].at(0) == '!')
                    return QEL_ERROR_OBJ(getFullName(),
                                         "@qelstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only "
                                         "allowed before the list of values: '%1'",
                                         right);
                // The flag is needed because 0 is a valid value and cannot signal a failed
                // conversion.
                bool ok = false;
                const int32_t value = pieces[v].toInt(0, &ok);
                if (!ok)
                    return QEL_ERROR_OBJ(getFullName(),
                                         "@qelstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value "
                                         "'%1'",
                                         pieces[v]);
                condition->values.add(value);
            }
            if (CErrorTrace* e = addDynamicUIParam(left)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    return nullptr;
}

CErrorTrace* CStateSwitch::addDynamicUIParam(const CString& bridgeName) {
    // Conditions on the same bridge share one parameter, whether it was declared as a child or
    // created for an earlier condition. Nothing is added to m_uiParams here; its entries come from
    // onRegisterUIParam.
    if (m_uiParams.find(bridgeName)) return nullptr;
    CParamBridge* bridge = nullptr;
    if (CErrorTrace* e = findObjectChecked(&bridge, bridgeName)) return QEL_PASS_OBJ(e, getFullName());
    CAttrMap attrs;
    attrs.setText("bridge", bridge->getFullName());
    attrs.setText("element", "{*/^ element}");
    attrs.setText("group-selector", getAttrString("group-selector"));
    CUIParam* param = nullptr;
    return QEL_PASS_OBJ(createChild(&param, "ui:ui-param", "ui-param-dynamic", true, &attrs), getFullName());
}

// ---------------------------------------------------------------------------
// Evaluation

bool CStateSwitch::checkCondition(const CStateRecord& record) {
    for (CConditionGroup* group : record.condition) {
        bool holds = true;
        for (CCondition* condition : group->conditions) {
            CUIParam* param = findUIParam(condition->bridgeName);
            // A condition without a parameter is logged and leaves `holds` as it is, so the other
            // conditions decide for the group.
            if (!param) {
                CString line("No UIParam for ");
                line.append(condition->bridgeName);
                logWithName(line);
                continue;
            }
            // Parameter values are rounded before they are compared, so 1.9999 matches a listed 2.
            const int32_t value = roundToInt32(param->getValues(condition->element, -1)[0]);
            bool found = false;
            for (int32_t i = 0; i < condition->values.count(); ++i) found = found || condition->values[i] == value;
            // Equal flags mean failure: a listed value under negation, or an unlisted one without
            // it. One failure settles the group, and the next group is tried.
            if (found == condition->negated) {
                holds = false;
                break;
            }
        }
        if (holds) return true;
    }
    return false;
}

CErrorTrace* CStateSwitch::updateStates(bool force) {
    if (!force && !m_built) return nullptr;
    // Conditions are all tested before any state is applied, so that changes made by one state
    // cannot sway the test of another in the same pass.
    CPtrList<CStateRecord> holding;
    for (CStateRecord* record : m_states)
        if (checkCondition(*record)) holding.add(record);
    // The default is an alternative, not a base under the other states: attributes set by a state
    // that no longer holds keep their values unless a record applied now sets them again.
    if (holding.count() == 0) return QEL_PASS_OBJ(applyState(m_defaultState), getFullName());
    // Applied in the order of the tree, so where two states set the same attribute, the later one
    // wins.
    for (CStateRecord* record : holding)
        if (CErrorTrace* e = applyState(*record)) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CStateSwitch::applyState(const CStateRecord& record) {
    // The tag goes first because it replaces the target objects; attributes set before that would
    // be lost with the old ones.
    if (!record.tag.isEmpty()) {
        if (CErrorTrace* e = applyStateTag(record.tag)) return QEL_PASS_OBJ(e, getFullName());
    }
    for (const auto& entry : record.targets) {
        CStringArray paths;
        entry.key.split(' ', paths, false, true);
        for (int32_t i = 0; i < paths.count(); ++i) {
            CObject* target = nullptr;
            // Paths are resolved anew on each application, so that an object just recreated by the
            // tag is found. A missing one ends the call, and what was applied before it stays.
            if (CErrorTrace* e = findObjectChecked(&target, paths[i])) return QEL_PASS_OBJ(e, getFullName());
            if (CErrorTrace* e = target->applyAttrMap(entry.value, true)) return QEL_PASS_OBJ(e, getFullName());
        }
    }
    return nullptr;
}

CErrorTrace* CStateSwitch::applyStateTag(const CString& tag) {
    // Without this test each parameter update would destroy and rebuild the targets even if the
    // state had not changed.
    if (tag == m_currentTag) return nullptr;
    // A target that cannot be found is skipped and the tag is not recorded,
    // so that the next evaluation tries again.
    bool complete = true;
    for (CTarget<CObject*>* target : m_targets) {
        CObject* old = target->getChecked();
        if (!old) {
            complete = false;
            continue;
        }
        // Owner and name are read before destroy(), after which the old object can no longer be
        // asked. The new object takes the same name under the same owner, so that paths leading to
        // it still work.
        CObject* owner = old->getOwner();
        const CString name = old->getName();
        old->destroy();
        CObject* created = nullptr;
        if (CErrorTrace* e = owner->createChild(&created, tag, name, true)) return QEL_PASS_OBJ(e, getFullName());
        // Bound again, as the object it referred to is gone; the next change of tag must find the
        // new one.
        target->init(this, created->getFullName(), CString(), nullptr, CString());
        target->setReportMissing(true);
    }
    // A failed createChild returns above without reaching this, so that tag is tried again as
    // well.
    if (complete) m_currentTag = tag;
    return nullptr;
}

}  // namespace qel
