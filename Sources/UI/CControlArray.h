// The control array ("ui:control-array"): one child view per object, made
// from the run-time template "object-tag" and named "object0", "object1",
// ... The object count follows the title list ("object-title-list"), the UI
// parameter "ui-param-count" or "object-count"; object i shows element i of
// "ui-param-values" (or, in attribute mode, "object-value") as a position in
// the value list ("object-value-list"). A pop-up choice on an object writes
// its element (one undo step); "toggle-default-value" swaps an element
// between its default and the value it had. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CDynListObject.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CUndoCollector.h"
#include "UI/CView.h"

namespace qel {

class CAudioInterfaceClient;
class CValueList;

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CControlArray() = default;
    ~CControlArray() override = default;

    // Reads the switches and texts; fails without "object-tag".
    [[nodiscard]] CErrorTrace* init() override;
    // The first objects, then "control-array-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;
    // The view's operation, then the titles blank or come back.
    [[nodiscard]] CErrorTrace* setDisabled(bool disabled) override;
    [[nodiscard]] CErrorTrace* attrIsDisabled(CAttrValue* v) override;
    [[nodiscard]] CErrorTrace* onDisabledChange() override;
    // The choice made on one object ("source", "index", "combine-changes").
    [[nodiscard]] CErrorTrace* onPopupResult(CAttrMap* attrs) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // --- the array's own handlers
    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* attrSelectedObject(CAttrValue* v);
    [[nodiscard]] virtual CErrorTrace* onObjectTitleListUpdate();
    [[nodiscard]] virtual CErrorTrace* onObjectValueListUpdate();
    [[nodiscard]] virtual CErrorTrace* onSetObjectValueByString(CAttrMap* attrs);
    [[nodiscard]] virtual CErrorTrace* onToggleDefaultValue(CAttrMap* attrs);

    // Creates or releases the tail of the objects (a negative count is 0).
    [[nodiscard]] CErrorTrace* setObjectCount(int32_t count);
    // "object-value" and "object-value-title" of every object.
    [[nodiscard]] CErrorTrace* updateObjectValues();
    // The value-list position object i shows, -1 none.
    int32_t getObjectValueIndex(int32_t i);

    int32_t getObjectCount() const { return m_objects.count(); }
    CView* getObject(int32_t i) const { return m_objects[i]; }
    int32_t getSelectedObject() const { return m_selectedObject; }

    static void registerHandlers(CClassInfo* info);

private:
    [[nodiscard]] CErrorTrace* bindObjectValueList();
    [[nodiscard]] CErrorTrace* applyDisabledState(bool disabled);
    // The value list's texts of list 0, filled afresh; false without a list.
    bool fillValueTexts(CStringArray& texts, bool isDisplay);
    // The view whose "error" state shows a bad value: "object-state-path"
    // of the object when it names a view, else the object.
    CView* stateView(CView* object) const;
    // Element i of the values parameter (current group).
    double elementValue(int32_t i);
    void writeElement(int32_t i, double value);

    int32_t m_element = 0;
    CTarget<CAudioInterfaceClient*> m_client;
    bool m_isAttrMode = false;
    bool m_isCallPopupResult = false;
    bool m_isDisableValuesUpdate = false;
    bool m_isIgnoreInactiveValues = false;
    bool m_isUniqueValuesOnly = false;
    CPtrList<CView> m_objects;
    CString m_objectTag;
    CTarget<CValueList*> m_titleList;
    CTarget<CDynListObject*> m_valueList;
    CUndoCollector m_undo;
    // Per "element": the remembered value of each object, filled in order.
    CIntMap<CArray<double>> m_defaultToggle;
    int32_t m_selectedObject = -1;
    CUIParam* m_countParam = nullptr;
    CUIParam* m_selectedParam = nullptr;
    CUIParam* m_valuesParam = nullptr;
    CString m_placeholder;
    CString m_separator;
    bool m_isLoaded = false;  // initChilds has run
};

}  // namespace qel
