// "ui:viz-exchange": the interface-side end of the analysis data. A timer of
// its own ("timer-tag", at "fps") asks the interface client ("interface-client")
// for the queued records on every tick, with the smoothed rate at which it
// really ticks (on the main loop's clock). Each "viz-data" reply carries the
// audio side's analysis time; records are handed to the listeners of their
// data name no earlier than that time reaches them, and a listener whose data
// stops is reset once after "inactive-timeout" seconds. Also keeps the export
// slot names. Main thread only.
#pragma once

#include <cmath>
#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qel {

// Receives the records of one data name (see CVizExchange::addListener).
class CVizListener : public CCheckedObject {
public:
    // The data stopped, or the client was cleared.
    virtual void resetViz() = 0;
    // `record` stays the exchange's: copy what is kept.
    virtual void receiveVizData(const CString& name, CAudioVizData* record) = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // Records held for a later audio time; beyond this the ones furthest
    // ahead are dropped.
    static constexpr int32_t kMaxHeldRecords = 1024;
    // Bounds of the requested rate, ticks per second.
    static constexpr double kMaxRate = 144.0;

    CVizExchange();
    ~CVizExchange() override;

    // Rate from "fps", binds the client, becomes its processor and asks for
    // the export slot names.
    [[nodiscard]] CErrorTrace* init() override;
    // Leaves the client and unlistens every entry (the entries stay).
    void detachAll() override;

    // "fps": the tick rate (at least 1) and the inactivity tick count; makes
    // the timer the first time.
    [[nodiscard]] virtual CErrorTrace* attrFps(CAttrValue* value);
    // "on-timer": inactivity, rate smoothing, then "request-viz-data".
    [[nodiscard]] virtual CErrorTrace* onTimer();
    virtual void startViz();
    virtual void stopViz();
    // Drops the held records and resets every listener.
    virtual void clearClient();
    // A "viz-data" payload: the audio time, then per data name a u32 count,
    // the name and the records, up to a count of 0.
    [[nodiscard]] virtual CErrorTrace* readVizData(CInputStream& in);
    // An "export-slot-names" payload: u32 count, then int32 index and name
    // pairs; sends "export-slot-names-changed".
    [[nodiscard]] virtual CErrorTrace* readExportSlotNames(CInputStream& in);

    // --- CAudioInterfaceVizProcessor
    void onStartViz() override { startViz(); }
    void onStopViz() override { stopViz(); }
    void onClearClient() override { clearClient(); }
    [[nodiscard]] CErrorTrace* onVizData(CInputStream& in) override { return readVizData(in); }
    [[nodiscard]] CErrorTrace* onExportSlotNames(CInputStream& in) override { return readExportSlotNames(in); }

    // --- listeners (not owned)
    // exportSlot -1: this instance's data, 0 and above: an export slot;
    // group and channel -1: any. A listener already under `name` changes
    // nothing.
    void addListener(CVizListener* listener, const CString& name, int32_t exportSlot, int32_t group, int32_t channel);
    void removeListener(CVizListener* listener, const CString& name);
    // What the listener measures changes now (its records are measured
    // another way once the audio side takes the change, at the next block):
    // it is reset, and the records measured before are dropped. The audio
    // time of now comes with a reply asked for at once; the listener gets no
    // record until a later reply shows a later block, and then none timed
    // before that time (records are timed at the middle of their measure).
    void restartListener(CVizListener* listener);

    const CIntMap<CString>& getExportSlotNames() const { return m_exportSlotNames; }
    bool isVizActive() const { return m_vizActive; }
    int32_t getInactivityTicks() const { return m_inactivityTicks; }
    int32_t getHeldRecordCount() const { return m_heldCount; }

    // "fps" and "on-timer".
    static void registerHandlers(CClassInfo* info);

private:
    struct CListenerEntry {
        int32_t id = -1;
        int32_t exportSlot = -1;
        int32_t group = -1;
        int32_t channel = -1;
        int32_t ticksWithoutData = 0;
        bool resetDone = true;
        // After restartListener: the requests sent before it, and the
        // audio time of the reply to the next one; records pass again once
        // a reply of a later time came (cutPassed), from that first time on.
        bool cutting = false;
        bool cutPassed = false;
        int64_t cutRequests = 0;
        double cutTime = NAN;
    };
    using CListenerTable = CIntMap<CListenerEntry, CVizListener*>;

    struct CHeldRecord : public CCheckedObject {
        CHeldRecord(const CString& n, CAudioVizData* r) : name(n), record(r) {}
        ~CHeldRecord() override { delete record; }
        CString name;
        CAudioVizData* record;
    };
    using CHeldList = COwnedPtrArray<CHeldRecord>;

    class CReplySink;

    // Hands `record` to the matching entries of `name`.
    void dispatchVizData(const CString& name, CAudioVizData* record);
    // "request-viz-data" at the present rate.
    void requestVizData();
    // A reply of audio time `time` begins: the cuts of restarted listeners
    // move on.
    void beginReply(double time);
    // Delivers and frees the held records whose time is `time` or earlier.
    void deliverHeld(double time);
    // Takes `record`: delivered now at `time` or later, else held.
    void takeRecord(const CString& name, CAudioVizData* record, double time);

    CTarget<CAudioInterfaceClient*> m_client;
    CObject* m_timer = nullptr;
    bool m_vizActive = true;
    double m_fps = 1.0;
    double m_period1 = 1.0;  // smoothed periods, seconds
    double m_period2 = 1.0;
    double m_rate = 1.0;          // smoothed rate, ticks per second
    double m_previousTick = 0.0;  // main-loop seconds
    int32_t m_inactivityTicks = 0;
    CIntMap<CString> m_exportSlotNames;
    CStringMap<CListenerTable> m_listeners;
    CIntMap<CHeldList, double> m_held;
    int32_t m_heldCount = 0;
    // "request-viz-data" messages sent, and replies read: the replies come
    // in the order of their requests.
    int64_t m_requests = 0;
    int64_t m_replies = 0;
    int32_t m_requestRate = 1;
};

}  // namespace qel
