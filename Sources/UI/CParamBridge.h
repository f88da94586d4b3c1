// "ui:param-bridge": the interface-side proxy of one audio parameter. It
// listens to the parameter named by "param" through the interface client
// ("interface-client"), keeps copies of the parameter's information and
// values, answers every read from those copies, converts between normalised,
// plain, display and text values with the parameter's converters, and sends
// changes, resets and undo steps to the audio side. Every change is applied
// locally at once and announced with "param-change" ("group",
// "element-offset", "element-count", "is-replacing"). Main thread only.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"

namespace qel {

class CAudioInterfaceClient;
class CAudioParamData;
class CAudioParamConverter;
class CAudioParamInfo;

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
    CParamBridge();
    ~CParamBridge() override;

    // Binds the interface client named by "interface-client".
    [[nodiscard]] CErrorTrace* init() override;
    // Stops listening and drops a held undo step on the audio side.
    void detachAll() override;

    // --- handlers
    // "param": listens to the new path (the old information is dropped).
    [[nodiscard]] virtual CErrorTrace* attrParam(CAttrValue* value);
    // "reset": "group", "element", "undo-id" (-1 when absent or not a number),
    // "do-create-undo", "use-first-element".
    [[nodiscard]] virtual CErrorTrace* onReset(CAttrMap* attrs);
    // "update-param-info": an int32 presence flag, then the information.
    [[nodiscard]] CErrorTrace* onParamInfo(CParamMessageReader& reader) override;
    // A change of the values, from the audio side or applied locally; taken
    // only when its shape matches the information.
    void onParamChange(const CAudioParamUpdate& update) override;

    // --- conversions of value index `index` (0 / empty without information)
    double toPlainValue(int32_t index, double normalized) const;
    double toNormalizedValue(int32_t index, double plain) const;
    double toDisplayValue(int32_t index, double normalized) const;
    // Clamped into the range of the value index.
    double fromDisplayValue(int32_t index, double display) const;
    void formatValue(CString& out, int32_t index, int32_t formatMode, double plain) const;
    void formatNormalizedValue(CString& out, int32_t index, int32_t formatMode, double normalized) const;
    // Clamped into the range; the minimum (and ok false) when it does not parse.
    double parseValueText(const CString& text, int32_t index, bool* ok = nullptr) const;
    // x clamped to 0..1; NaN gives 0.
    static double clampNormalized(double x);

    // --- reads from the copy; a negative group reads the defaults
    // Copies min(value count, capacity) plain values of the element to `out`
    // and sets the rest of the first `capacity` entries to 0; the number
    // copied (0 without information).
    int32_t getValues(int32_t group, int32_t element, double* out, int32_t capacity) const;
    // The same, each value through plainToNormalized (not clamped).
    int32_t getNormalizedValues(int32_t group, int32_t element, double* out, int32_t capacity) const;
    // Plain default of the element; 0 without information or defaults.
    double getDefaultValue(int32_t element, int32_t index) const;
    // Normalised default; 0.5 without information.
    double getDefaultNormalizedValue(int32_t element, int32_t index) const;
    // 0 for a negative group, one at or past the group count, or without
    // information.
    int32_t getElementCount(int32_t group) const;
    // Empty when `index` is not below the value count.
    void formatValueText(int32_t group, int32_t element, int32_t index, CString& out, int32_t formatMode) const;
    // The bytes of the raw item the value names; empty when there is none.
    const CByteBuffer& getDataItem(int32_t group, int32_t element, int32_t index) const;

    // --- writes (nothing without information or for a negative group)
    // `count` plain values for the first value indexes; the element's other
    // values stay as they are.
    void setValues(int32_t group, int32_t element, const double* values, int32_t count);
    // Normalised values, each clamped to 0..1 first.
    void setNormalizedValues(int32_t group, int32_t element, const double* values, int32_t count);
    // `count` elements from `first`, each a record of `recordSize` normalised
    // values (values past the record keep the element's current ones), sent
    // as one change.
    void setNormalizedElements(int32_t group, int32_t first, int32_t count, const double* records, int32_t recordSize,
                               bool isReplacing);
    // Value `index` from text (a number, or a new string item).
    void setValueText(int32_t group, int32_t element, int32_t index, const CString& text);
    // Value `index` becomes a new raw item taking the bytes (raw parameters);
    // a refused write leaves the bytes with the caller.
    void setDataItem(int32_t group, int32_t element, int32_t index, CByteBuffer& bytes);
    // The source group's elements sent as the target group's list; not
    // applied here.
    void sendChange(int32_t sourceGroup, int32_t targetGroup, int32_t undoId);
    // group -1: every group; undoId -1: none (a step is made when createUndo).
    void reset(int32_t group, int32_t element, int32_t undoId, bool createUndo, bool useFirstElement);

    // --- undo steps
    // Opens the bridge's own step for the coming changes unless
    // useSharedUndo; `groups` (may be null) name the groups in its text.
    void beginChange(int32_t group, bool mergeable, int32_t mergeId, const CArray<int32_t>* groups, bool useSharedUndo);
    // Submits the held step (its text unchanged) and forgets it.
    void submitUndo();
    // Takes another owner's step; -1 forgets the held one without a message.
    void setUndoId(int32_t undoId);

    // --- state
    const CAudioParamInfo* getParamInfo() const { return m_paramInfo; }
    bool hasParamInfo() const { return m_paramInfo != nullptr; }
    const CAudioParamStorage& getStorage() const { return m_storage; }
    // Values per element; 0 without information.
    int32_t getValueCount() const;
    bool isSingleGroup() const;
    // A change or reset was sent since the undo id was last set or a step
    // was last begun.
    bool isChanged() const { return m_changed; }
    int32_t getUndoId() const { return m_undoId; }
    int32_t getListenerId() const { return m_listenerId; }
    // The bound client, or null.
    CAudioInterfaceClient* getInterfaceClient();

    // "param", "reset", then the common handlers.
    static void registerHandlers(CClassInfo* info);

private:
    // The converter of value index `index`, or null (no info, no such index).
    const CAudioParamConverter* converter(int32_t index) const;
    // The values of (group, element): stored ones, else the defaults of the
    // element (of element 0 past them); null when there are none.
    const double* findElementValues(int32_t group, int32_t element) const;
    // The default row of the element (of element 0 past the rows); null
    // without defaults.
    const double* defaultRow(int32_t element) const;
    int32_t effectiveGroup(int32_t group) const;
    // A change of `count` elements from `first` fits the group's limits, and
    // the elements missing before `first` can be filled from the defaults.
    bool canSend(int32_t group, int32_t first, int32_t count) const;
    // Sends one change of `count` elements from `first` (value-count values
    // each), clamped, and applies it here. String and raw values name items
    // of `source` (null: the storage's).
    void sendValues(int32_t group, int32_t first, int32_t count, const double* values, bool isReplacing,
                    const CAudioParamData* source);
    // The element's current values with the first `count` replaced.
    void sendElement(int32_t group, int32_t element, const double* values, int32_t count,
                     const CAudioParamData* source);
    // Visual name + suffix (+ " (" group names ")"); no names for a single
    // group parameter, nor for a negative group without a list.
    CString undoText(const char* suffix, int32_t group, const CArray<int32_t>* groups);
    void dropParamInfo();

    int32_t m_listenerId = -1;
    bool m_changed = false;
    CAudioParamInfo* m_paramInfo = nullptr;
    CAudioParamStorage m_storage;
    int32_t m_undoId = -1;
    CTarget<CAudioInterfaceClient*> m_client;
};

}  // namespace qel
