// Host-visible parameters: each "audio:ext-param" is tied to one element of
// one group of a collector parameter and converts between the host's
// normalised value (0..1) and that element's plain value. The
// "audio:ext-param-list" numbers them: position i is host index i.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamCollector.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;
class CAudioParamInfo;

// Receives the changes of externalised parameters that the host did not
// make; called outside every parameter lock.
class CAudioExtParamHostBridge : public CCheckedObject, public CAudioParamHostTarget {
public:
    using CCheckedObject::operator new;
    using CCheckedObject::operator delete;
};

class CAudioExtParam : public CObject, public CUpdateListener, public CAudioParamCollector::CHostWriter {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Longest "ext-name" in characters.
    static constexpr int32_t kMaxNameLength = 7;

    CAudioExtParam() = default;
    ~CAudioExtParam() override;

    // Finds the collector ("param-collector", required), checks "ext-name",
    // reads "group" and "element-index", takes the record of "param-name",
    // listens to it and takes its current value.
    [[nodiscard]] CErrorTrace* init() override;
    void detachAll() override;

    // The host sets the value: clamped to 0..1, converted and written to the
    // element (elements missing before it get their defaults).
    void setNormalized(double x);
    // Audio thread: the host sets the value inside a block. The element's
    // audio copy takes it at the next sub-block start; the record itself
    // (and what follows from it: linked lists, listeners, settings stores)
    // on the main loop's next drain, through setNormalized. Neither
    // allocates nor locks. With `mainSideOnly` (a block that could not take
    // the graph, whose holder may be handing audio-side writes over) the
    // audio copy takes the value from the main side after its drain.
    void setNormalizedOnAudio(double x, bool mainSideOnly = false);
    // Audio thread: the host sent the value the parameter holds: nothing
    // changes, but it counts as the host's latest write (a program the host
    // chose before it leaves it).
    void repeatOnAudio(double x);
    // Main thread: setNormalized with the latest audio-side value, if any.
    void applyHostWrite() override;
    // Main thread, around a program the host chose before its latest write:
    // while held, changes of the element neither reach the host nor this
    // parameter's value; the release writes the host's latest value back to
    // the element (through `collect`, to follow the program's changes to the
    // audio side), also when the audio copy took it already.
    void holdHostValue() { m_held = true; }
    void releaseHostValue(CAudioParamChangeList* collect);
    // The latest value the host sent (either side).
    double latestHostValue() const { return latestWrite(); }
    // The element's default, normalised; 0.5 without a definition.
    double getDefaultNormalized();
    // The converter's label; empty without a definition.
    CString getUnits();
    // Text of a normalised value in the host form; empty without a definition.
    CString formatNormalized(double x);
    CString formatCurrent();
    // Normalised value of a text; unparsable text gives the default (and
    // false in *ok). 0.5 without a definition.
    double parseNormalized(const CString& text, bool* ok = nullptr);

    // Collector notification: takes the element's new value and reports it
    // to the host unless the host made the change.
    void update(const CUpdateRecord* record) override;

    // Set by the plug-in wrapper once the instance is built.
    void setHostIndex(int32_t index) { m_hostIndex = index; }
    void setHostBridge(CAudioExtParamHostBridge* bridge) { m_hostBridge = bridge; }

    int32_t getGroup() const { return m_group; }
    int32_t getElementIndex() const { return m_elementIndex; }
    const CString& getExtName() const { return m_extName; }
    CAudioParamCollector* getParamCollector() const { return m_paramCollector; }
    CAudioParam* getParam() const { return m_param; }
    int32_t getHostIndex() const { return m_hostIndex; }
    CAudioExtParamHostBridge* getHostBridge() const { return m_hostBridge; }
    // The latest value, from the host or the record.
    double getNormalized() const { return m_normalized.load(std::memory_order_relaxed); }

private:
    // setNormalized; `audioHolds`: the audio copy took the value already;
    // `collect`: the change joins that list instead of going to the audio side.
    void writeNormalized(double x, bool audioHolds, CAudioParamChangeList* collect = nullptr);
    // Under the parameter's lock: the element's plain value into
    // m_normalized, queued for the host when a bridge is set.
    void refresh();
    // The element's current plain value, or its default (see defaultPlain).
    double currentPlain() const;
    // Default of the element (the first default when the defaults end
    // before it); 0 without defaults.
    double defaultPlain() const;

    int32_t m_group = 0;
    int32_t m_elementIndex = 0;
    CString m_extName;
    CAudioParamCollector* m_paramCollector = nullptr;
    CAudioParam* m_param = nullptr;
    int32_t m_hostIndex = 0;
    CAudioExtParamHostBridge* m_hostBridge = nullptr;
    std::atomic<double> m_normalized{0.0};
    // The definition as the audio side reads it (set under the record's lock).
    std::atomic<const CAudioParamInfo*> m_audioInfo{nullptr};
    // Between holdHostValue and releaseHostValue.
    bool m_held = false;
    // Registered with the collector (main side).
};

// Indexes its CAudioExtParam children in the order they were added; the tree
// owns them.
class CAudioExtParamList : public CObject {
public:
    [[nodiscard]] CErrorTrace* onChildAdded(CObject* child) override;
    void removeChild(CObject* child) override;

    int32_t getCount() const { return m_items.count(); }
    // Null outside 0 .. getCount() - 1.
    CAudioExtParam* getItem(int32_t index) const {
        return index >= 0 && index < m_items.count() ? m_items[index] : nullptr;
    }

private:
    CArray<CAudioExtParam*> m_items;
};

}  // namespace qel
