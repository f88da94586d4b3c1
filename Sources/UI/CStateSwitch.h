// "ui:state-switch": switches attributes and sub-views on conditions over UI
// parameter values. Each "ui:state-data" object in its subtree describes one
// state: "if" (a condition, below; empty: the default state), "state-attrs"
// (names of its own attributes whose values are set), "state-target"
// (blank-separated paths, relative to the switch, that receive them) and
// "state-tag" (a run-time template that replaces the switch's "target"
// objects). Whenever a UI parameter of the switch changes, every state whose
// condition holds is applied in registration order, or the default state
// when none holds.
//
// Conditions: groups separated by "|" (or "||"), each a list of conditions
// separated by "&" (or "&&"), each "bridge[element] == v1 v2 ..." ("=",
// "==" and "===" alike) or "bridge != ...", or just the values, which test
// the default bridge ("bridge", or "*simple-value*" with "is-simple-value").
// A value is an integer, decimal or hexadecimal ("0x", "#", "$"); a
// parameter value is rounded halves away from zero. Bridges are named by
// full name; the switch makes a UI parameter child for each ("element" and
// "group-selector" passed on). Everything is read once by initChilds, whose
// errors report a bad description. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrMap.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The default bridge name of a switch that reads its simple value.
    static constexpr const char* kSimpleValue = "*simple-value*";

    struct CCondition : public CCheckedObject {
        CString bridgeName;
        int32_t element = 0;
        bool negated = false;
        CArray<int32_t> values;
    };
    // All of its conditions must hold.
    struct CConditionGroup : public CCheckedObject {
        COwnedPtrArray<CCondition> conditions;
    };
    struct CStateRecord : public CCheckedObject {
        // Any group must hold; no group never holds.
        COwnedPtrArray<CConditionGroup> condition;
        // "state-target" text -> attributes to set.
        CStringMap<CAttrMap> targets;
        CString tag;
    };

    CStateSwitch() = default;
    ~CStateSwitch() override = default;

    // Binds the targets, registers the states and applies them once.
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- UI parameters: kept by their bridge's full name (or the simple value)
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam*) override {}
    void onUIParamDeactivate(CUIParam*) override {}
    // Evaluates and applies the states once the switch is built.
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- the steps of building and evaluation
    // Registers every "ui:state-data" object of the subtree, pre-order.
    [[nodiscard]] CErrorTrace* registerState(CObject* object);
    // Parses "if" text into the record's condition.
    [[nodiscard]] CErrorTrace* buildExpression(const CString& text, CStateRecord* record);
    [[nodiscard]] CErrorTrace* updateStates(bool force);
    bool checkCondition(const CStateRecord& record);

    const CString& getDefaultBridgeName() const { return m_defaultBridgeName; }
    const CString& getCurrentStateTag() const { return m_currentTag; }
    int32_t getStateCount() const { return m_states.count(); }
    const CStateRecord* getStateRecord(int32_t i) const { return m_states[i]; }
    const CStateRecord& getDefaultState() const { return m_defaultState; }
    // The UI parameter kept under a bridge name, or null.
    CUIParam* findUIParam(const CString& bridgeName) const;

private:
    [[nodiscard]] CErrorTrace* registerStateData(CObject* data);
    [[nodiscard]] CErrorTrace* applyState(const CStateRecord& record);
    [[nodiscard]] CErrorTrace* applyStateTag(const CString& tag);
    [[nodiscard]] CErrorTrace* addDynamicUIParam(const CString& bridgeName);

    COwnedPtrArray<CTarget<CObject*>> m_targets;
    CString m_defaultBridgeName;
    CStateRecord m_defaultState;
    CString m_currentTag;
    COwnedPtrArray<CStateRecord> m_states;
    CStringMap<CUIParam*> m_uiParams;
    bool m_built = false;
};

}  // namespace qel
