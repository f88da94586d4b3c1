// "ui:ui-param": the handle through which a view or another interface object
// reads and writes one value of the plug-in. It is a child of its owner, a
// CUIParamUpdateHandler, which it tells when it turns active or inactive and
// which elements changed. One binding, chosen at init:
//   - "bridge": one element ("element") of the parameter behind a
//     CParamBridge, in the current group (fixed, or followed from the object
//     named by "group-selector");
//   - "shared-attribute": a CSharedAttribute; the value comes back through
//     "shared-attribute-value";
//   - "is-simple-attr": the text of "shared-attribute-value", scaled over
//     "simple-min-value".."simple-max-value".
// With "is-text-number" a bridged text parameter reads as the number its
// text holds (0 when it holds none), scaled over the simple range, and
// numbers are written back as text with one decimal.
// Without any of them the parameter is never active and reads zeros.
//
// Every value operation takes an element offset added to the own element and
// a group, negative meaning the current group. An inactive parameter reads
// zeros, empty texts and count 0 and ignores writes. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qel {

class CParamBridge;
class CSharedAttribute;
class CUIParamUpdateHandler;
class CUndoCollector;

// The values of one element, one per value index; entries at or past the
// parameter's value count are 0. Values past the fourth are neither read nor
// written through a UI parameter: writes keep them as they are.
struct CUIParamValues {
    static constexpr int32_t kCount = 4;
    double v[kCount] = {0.0, 0.0, 0.0, 0.0};

    double& operator[](int32_t i) { return v[i]; }
    double operator[](int32_t i) const { return v[i]; }
};

// What a UI parameter needs of the object its "group-selector" names: the
// current group. That object also sends "group-change" with "index".
class CParamGroupSource {
public:
    virtual int32_t getSelectedIndex() = 0;

protected:
    ~CParamGroupSource() = default;
};

class CUIParam : public CObject {
public:
    // The whole parameter block in "param-change".
    static constexpr int32_t kAllGroups = 9999;

    CUIParam();
    // Tells the owner and the undo collectors holding it to forget the
    // parameter.
    ~CUIParam() override;

    // Chooses the binding, registers with the owner, first activity notice.
    [[nodiscard]] CErrorTrace* init() override;
    // Listens to the bridge, gives the owner a full update, "ui-param-ready".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // --- handlers
    // A new bridge after construction: moves listening and activity to it.
    [[nodiscard]] virtual CErrorTrace* attrBridge(CAttrValue* value);
    [[nodiscard]] virtual CErrorTrace* attrElement(CAttrValue* value);
    // "true" and "false" are kept as "1" and "0".
    [[nodiscard]] virtual CErrorTrace* attrSharedAttributeValue(CAttrValue* value);
    // "group-change" of the selector: "index" (-1 when absent).
    [[nodiscard]] virtual CErrorTrace* onGroupChange(CAttrMap* attrs);
    // "param-change" of the bridge: "group", "element-offset",
    // "element-count", "is-replacing".
    [[nodiscard]] virtual CErrorTrace* onParamChange(CAttrMap* attrs);

    // Active = a shared attribute, a simple value, or a bridge with
    // information and element >= 0. A change is told to the owner (its
    // errors are logged).
    bool updateActivity();

    // --- values
    CUIParamValues getValues(int32_t offset, int32_t group = -1);
    CUIParamValues getNormalizedValues(int32_t offset, int32_t group = -1);
    void setValues(int32_t offset, int32_t group, const CUIParamValues& values);
    void setNormalizedValues(int32_t offset, int32_t group, const CUIParamValues& values);
    // `count` records from element + offset, sent as one change.
    void setNormalizedElements(int32_t offset, int32_t count, const CUIParamValues* records, bool isReplacing,
                               int32_t group = -1);
    // Conversions of the bridge (0 for the local bindings); no activity test.
    double toDisplayValue(int32_t index, double normalized);
    double fromDisplayValue(int32_t index, double display);
    // A negative format mode counts as 0.
    void getValueText(int32_t offset, CString& out, int32_t formatMode = 0, int32_t group = -1, int32_t index = 0);
    void setValueText(int32_t offset, const CString& text, int32_t index = 0);
    // The raw item of the value, or null; only for elements of the current group.
    const CByteBuffer* getDataItem(int32_t offset, int32_t index);
    void setDataItem(int32_t offset, int32_t index, CByteBuffer& bytes);
    double getDefaultValue(int32_t offset, int32_t index);
    double getDefaultNormalizedValue(int32_t offset, int32_t index);
    void getDefaultValueText(int32_t offset, int32_t index, int32_t formatMode, CString& out);
    int32_t getElementCount(int32_t group = -1);
    int32_t getValueCount();
    double getMinValue(int32_t index);
    double getMaxValue(int32_t index);

    // --- edit gestures: the writes between the outermost begin and end
    // become one undo step, opened by the first write
    void beginEdit(bool mergeable = false, int32_t mergeId = -1, const CArray<int32_t>* groups = nullptr,
                   bool useSharedUndo = false);
    // keepStep: the step belongs to someone else (an undo collector).
    void endEdit(bool keepStep = false);

    // Bridge: the audio side resets the element(s). Local: the default is written.
    void resetToDefault(int32_t offset, bool createUndo, bool useFirstElement, int32_t group = -1, int32_t undoId = -1);
    // The elements of one group copied as one undo step.
    void copyToGroup(int32_t targetGroup);
    void copyFromGroup(int32_t sourceGroup);

    // --- update batches: the owner hears once per run of elements
    void beginUpdateBatch();
    [[nodiscard]] CErrorTrace* flushPendingUpdates();

    // --- undo collectors holding the parameter (CUndoCollector only)
    void addCollector(CUndoCollector* collector);
    void removeCollector(CUndoCollector* collector);

    // --- state
    // The bridge named by "bridge", looked up at each call: null once it is
    // destroyed, and for the local bindings.
    CParamBridge* getBridge() { return m_bridge.resolve(); }
    CSharedAttribute* getSharedAttribute() const { return m_sharedAttribute; }
    CUIParamUpdateHandler* getUpdateOwner() const { return m_owner; }
    int32_t getElement() const { return m_element; }
    int32_t getGroup() const { return m_group; }
    bool isActive() const { return m_active; }
    bool isSimple() const { return m_isSimple; }
    bool isTextNumber() const { return m_isTextNumber; }
    bool isBatching() const { return m_batching; }
    int32_t getEditDepth() const { return m_editDepth; }
    const CString& getTextValue() const { return m_textValue; }

    // "bridge", "element", "shared-attribute-value", "group-change",
    // "param-change" and the common handlers.
    static void registerHandlers(CClassInfo* info);

    // The creation attributes of a control's parameter child from the
    // control's "bridge", "group-selector" and "shared-attribute"; with a
    // "shared-attribute-name", "shared-attribute-value" reads that attribute
    // of the shared attribute object.
    static void controlParamAttrs(const CObject* control, CAttrMap* attrs);

private:
    // The group of an access: negative means the current one.
    int32_t groupOf(int32_t group) const { return group < 0 ? m_group : group; }
    bool hasLocalValue() const { return m_sharedAttribute || m_isSimple; }
    // The local text as a number (0 when it is none).
    double localPlain() const;
    // Plain value to a 0..1 position of the simple range, and back.
    double toSimplePosition(double plain) const;
    double simplePlain(double position) const;
    // The number in the text of (element, group); 0 when there is none.
    double readTextNumber(CParamBridge* bridge, int32_t element, int32_t group) const;
    double readDefaultTextNumber(CParamBridge* bridge, int32_t element) const;
    // `plain`, clamped to the simple range, written as the text.
    void writeTextNumber(CParamBridge* bridge, int32_t element, int32_t group, double plain);
    // A position (simple value) or a plain value, written as text.
    [[nodiscard]] CErrorTrace* setLocalValue(double value);
    [[nodiscard]] CErrorTrace* setLocalText(const CString& text);
    // Opens the undo step of a begun gesture before its first write.
    void flushPendingEdit();
    // Tells the owner of a change, or keeps it for the open batch.
    [[nodiscard]] CErrorTrace* notifyChange(int32_t first, int32_t count);
    [[nodiscard]] CErrorTrace* notifyActivity(bool active);
    void resetEditState();
    // The source group's elements become the target group's, as one undo
    // step named after the target.
    void copyGroup(int32_t source, int32_t target);

    CTarget<CParamBridge*> m_bridge;
    int32_t m_element = 0;
    int32_t m_group = 0;
    CObject* m_groupSelector = nullptr;
    CIntMap<bool> m_pendingUpdates;  // -1: every element
    bool m_active = false;
    bool m_undoStepOpened = false;
    bool m_batching = false;
    bool m_isSimple = false;
    bool m_isTextNumber = false;
    bool m_updateOnAnyGroup = false;
    bool m_beginPending = false;
    bool m_mergeable = false;
    bool m_useSharedUndo = false;
    int32_t m_mergeId = -1;
    CArray<int32_t> m_editGroups;
    CUIParamUpdateHandler* m_owner = nullptr;
    CSharedAttribute* m_sharedAttribute = nullptr;
    CString m_textValue;
    double m_simpleMin = 0.0;
    double m_simpleMax = 1.0;
    int32_t m_editDepth = 0;
    CArray<CUndoCollector*> m_collectors;
};

}  // namespace qel
