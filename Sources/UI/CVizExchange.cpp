/*
 * Asks for analysis records on a timer and hands them to listeners in step with the audio time.
 * Each tick, onTimer ages the listeners, smooths the measured rate and sends a request. The reply
 * arrives in readVizData, whose sink first moves the restart cuts on and delivers due held
 * records, then gives each new record to takeRecord to dispatch or hold. The counters m_requests
 * and m_replies pair replies with requests, which is how a restarted listener recognises replies
 * to older requests.
 */
#include "UI/CVizExchange.h"

#include <cmath>

#include "Core/CAttrMap.h"
#include "platform/MainLoop.h"

namespace qel {

// Hands the records of one reply to the exchange, after the held records
// that the reply's time reaches.
class CVizExchange::CReplySink : public CAudioVizDataSink {
public:
    CReplySink(CVizExchange& exchange, double& time) : m_exchange(exchange), m_time(time) {}
    void takeVizData(const CString& name, CAudioVizData* record) override {
        flushHeld();
        if (record) m_exchange.takeRecord(name, record, m_time);
    }
    void flushHeld() {
        if (m_flushed) return;
        m_flushed = true;
        // The cuts move on before anything is delivered, so held records released by this reply
        // are already judged by the new cut state.
        m_exchange.beginReply(m_time);
        m_exchange.deliverHeld(m_time);
    }

private:
    CVizExchange& m_exchange;
    // A reference, because readVizData builds the sink while the time is still NAN and the reader
    // fills it in afterwards.
    double& m_time;
    bool m_flushed = false;
};

CVizExchange::CVizExchange() { m_previousTick = platform::mainLoop().now(); }

CVizExchange::~CVizExchange() {
    m_held.clear();
    m_listeners.clear();
    m_exportSlotNames.clear();
}

CErrorTrace* CVizExchange::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    CAttrValue* fps = findAttr("fps");
    // fmax also turns a NaN into 1, so the division below is by at least 1.
    m_fps = fps ? std::fmax(fps->getDouble(), 1.0) : 1.0;
    m_rate = m_fps;
    m_period1 = m_period2 = 1.0 / m_fps;
    m_client.init(this, CString(), CString(), nullptr, "interface-client");
    m_vizActive = true;
    if (CAudioInterfaceClient* client = m_client.getChecked()) {
        client->setVizProcessor(this);
        client->requestExportSlotNames();
    }
    return nullptr;
}

void CVizExchange::detachAll() {
    if (CAudioInterfaceClient* client = m_client.resolve()) {
        // A processor that has since taken this one's place stays set.
        if (client->getVizProcessor() == this) client->setVizProcessor(nullptr);
        for (auto& table : m_listeners)
            for (auto& entry : table.value) client->removeVizListener(entry.value.id);
    }
    CObject::detachAll();
}

CErrorTrace* CVizExchange::attrFps(CAttrValue* value) {
    m_fps = std::fmax(value->getDouble(), 1.0);
    double timeout = getAttrDouble("inactive-timeout");
    // Negated so that a NaN timeout also falls back to 0.5.
    if (!(timeout >= 0.01)) timeout = 0.5;
    // Rounded up, so the count is at least 1: 0.5 s at 60 fps gives 30 ticks, 0.01 s at 1 fps
    // gives 1.
    m_inactivityTicks = static_cast<int32_t>(std::ceil(timeout * m_fps));
    if (m_timer) return QEL_PASS_OBJ(m_timer->setAttrDouble("fps", m_fps, true), getFullName());
    CAttrMap attrs;
    attrs.setDouble("fps", m_fps);
    attrs.setInt("order-asc", -1000);
    CObject* timer = nullptr;
    if (CErrorTrace* e = createChild(&timer, getAttrString("timer-tag"), "timer", false, &attrs))
        return QEL_PASS_OBJ(e, getFullName());
    m_timer = timer;
    // Restarts the measurement, or the first tick would count the time since construction as its
    // period.
    m_previousTick = platform::mainLoop().now();
    listenObject(timer->getFullName(), "tick", "on-timer");
    return nullptr;
}

CErrorTrace* CVizExchange::onTimer() {
    if (m_vizActive) {
        for (auto& table : m_listeners) {
            for (auto& node : table.value) {
                CListenerEntry& entry = node.value;
                // With a limit of 30, ticks 1 to 30 without data count up and the next one resets
                // the listener. resetDone starts out true, so a listener that never had data is
                // not reset here.
                if (entry.ticksWithoutData != m_inactivityTicks) {
                    ++entry.ticksWithoutData;
                } else if (!entry.resetDone) {
                    entry.resetDone = true;
                    node.key->resetViz();
                }
            }
        }
    }

    const double now = platform::mainLoop().now();
    const double elapsed = now - m_previousTick;
    m_previousTick = now;
    // The gain falls as the rate rises: about 0.35 at 1 tick per second, 0.18 at 60 and 0.06 at
    // 144. Slow timers thus adapt in few ticks, while fast ones average over more.
    const double th = std::tanh(m_rate / 60.0);
    const double k = 0.35 - 0.3 * th * th;
    m_period1 += k * (elapsed - m_period1);
    m_period2 += k * (m_period1 - m_period2);
    // The small term keeps the division finite when the smoothed period is 0.
    const double q = std::fmin(std::fmax(1.0 / (m_period2 + 1e-15), 1.0), kMaxRate);
    const double d = q - m_rate;
    // Small differences are damped further: a difference of 1 moves the rate by about 0.14 of k
    // times it, a difference of 30 by nearly all of k times it.
    m_rate += k * d * (0.02 + 0.98 * std::tanh(std::fabs(d) * 0.125));
    int32_t n = static_cast<int32_t>(std::round(m_rate));
    if (n < 2) n = 1;

    m_requestRate = n;
    requestVizData();
    return nullptr;
}

void CVizExchange::requestVizData() {
    // Counts only requests the client reports as sent; others would bring no reply and put the two
    // counters out of step.
    if (CAudioInterfaceClient* client = m_client.getChecked())
        if (client->requestVizData(m_requestRate)) ++m_requests;
}

void CVizExchange::startViz() { m_vizActive = true; }

void CVizExchange::stopViz() { m_vizActive = false; }

void CVizExchange::clearClient() {
    m_held.clear();
    m_heldCount = 0;
    for (auto& table : m_listeners) {
        for (auto& node : table.value) {
            node.key->resetViz();
            // Keeps onTimer from resetting the listener again before new data arrives.
            node.value.resetDone = true;
        }
    }
}

void CVizExchange::dispatchVizData(const CString& name, CAudioVizData* record) {
    CListenerTable* table = m_listeners.get(name);
    if (!table) return;
    for (CListenerTable::Node* node = table->first(); node;) {
        // A listener may leave its table while it receives.
        CListenerTable::Node* next = CListenerTable::next(node);
        CListenerEntry& entry = node->value;
        // The time test stays in force after the cut has passed, because held records from before
        // the restart may still come up for delivery.
        if (entry.cutting && !(entry.cutPassed && record->time >= entry.cutTime)) {
            node = next;
            continue;
        }
        // The group is ignored for export slots, and a record of channel -1 suits every channel.
        // An entry with slot -1, group 2 and channel 0 takes a record of group 2 and channel -1,
        // but none of group 3.
        if (record->exportSlot == entry.exportSlot &&
            (entry.group == -1 || entry.group == record->group || record->exportSlot >= 0) &&
            (entry.channel == -1 || entry.channel == record->channel || record->channel == -1)) {
            // Updated before the call, since the entry may be gone once the listener returns.
            entry.ticksWithoutData = 0;
            entry.resetDone = false;
            node->key->receiveVizData(name, record);
        }
        node = next;
    }
}

void CVizExchange::beginReply(double time) {
    for (auto& table : m_listeners) {
        for (auto& node : table.value) {
            CListenerEntry& entry = node.value;
            // If 5 requests were sent and 3 replies read at the restart, replies 4 and 5 are
            // passed over. Reply 6 sets cutTime, say 10.00, and the first reply after it with a
            // later time, say 10.02, sets cutPassed.
            if (!entry.cutting || entry.cutPassed || m_replies <= entry.cutRequests) continue;
            // The reply asked for at the restart, then one of a later time:
            // a block began in between, which took the change.
            if (std::isnan(entry.cutTime))
                entry.cutTime = time;
            else if (time > entry.cutTime)
                entry.cutPassed = true;
        }
    }
}

void CVizExchange::restartListener(CVizListener* listener) {
    bool found = false;
    for (auto& table : m_listeners) {
        CListenerTable::Node* node = table.value.find(listener);
        if (!node) continue;
        found = true;
        CListenerEntry& entry = node->value;
        entry.cutting = true;
        entry.cutPassed = false;
        // Taken before the request below, which therefore has the number cutRequests + 1.
        entry.cutRequests = m_requests;
        entry.cutTime = NAN;
    }
    if (!found) return;
    listener->resetViz();
    // The base answers at once: its reply holds the audio time of now.
    requestVizData();
}

void CVizExchange::deliverHeld(double time) {
    while (CIntMap<CHeldList, double>::Node* node = m_held.first()) {
        if (node->key > time) break;
        // Detached first: a listener may clear the exchange while it receives.
        CHeldList list;
        static_cast<CPtrArray&>(list).swap(node->value);
        // Lowered before dispatching: if a listener calls clearClient, its count of 0 must not be
        // reduced again afterwards.
        m_heldCount -= list.count();
        m_held.remove(node);
        for (CHeldRecord* held : list) dispatchVizData(held->name, held->record);
    }
}

void CVizExchange::takeRecord(const CString& name, CAudioVizData* record, double time) {
    // A time that is no number cannot key the queue.
    if (!std::isfinite(record->time)) {
        delete record;
        return;
    }
    if (record->time <= time) {
        dispatchVizData(name, record);
        delete record;
        return;
    }
    // Records of equal time share one list and keep their order of arrival.
    m_held.findOrInsert(record->time)->value.add(new CHeldRecord(name, record));
    if (++m_heldCount <= kMaxHeldRecords) return;
    // The victim is the last record of the latest time, which can be the one just added.
    CIntMap<CHeldList, double>::Node* last = m_held.last();
    last->value.removeAt(last->value.count() - 1);
    --m_heldCount;
    if (last->value.count() == 0) m_held.remove(last);
}

CErrorTrace* CVizExchange::readVizData(CInputStream& in) {
    // Counted before parsing, so a reply that fails to read still matches its request.
    ++m_replies;
    double time = NAN;
    CReplySink sink(*this, time);
    CErrorTrace* e = readVizDataBody(in, time, sink);
    // Covers a reply without records, where takeVizData never ran; a time still NAN was not read,
    // and nothing can be compared with it.
    if (!std::isnan(time)) sink.flushHeld();
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CVizExchange::readExportSlotNames(CInputStream& in) {
    uint32_t count = 0;
    if (CErrorTrace* e = in.readUInt32(count)) return QEL_PASS_OBJ(e, getFullName());
    // Cleared only once the count is read, so a failure before that keeps the old names.
    m_exportSlotNames.clear();
    for (uint32_t i = 0; i < count; ++i) {
        int32_t index = 0;
        CString name;
        CErrorTrace* e = in.readInt32(index);
        if (!e) e = in.readString(name);
        if (e) return QEL_PASS_OBJ(e, getFullName());
        // If an index occurs twice, the later name wins.
        m_exportSlotNames.findOrInsert(index)->value = name;
    }
    return QEL_PASS_OBJ(sendEvent("export-slot-names-changed", false), getFullName());
}

void CVizExchange::addListener(CVizListener* listener, const CString& name, int32_t exportSlot, int32_t group,
                               int32_t channel) {
    bool inserted = false;
    CListenerTable::Node* node = m_listeners.findOrInsert(name)->value.findOrInsert(listener, &inserted);
    if (!inserted) return;
    CAudioInterfaceClient* client = m_client.getChecked();
    node->value.id = client ? client->addVizListener(exportSlot, name) : -1;
    node->value.exportSlot = exportSlot;
    node->value.group = group;
    node->value.channel = channel;
}

void CVizExchange::removeListener(CVizListener* listener, const CString& name) {
    CStringMap<CListenerTable>::Node* table = m_listeners.find(name);
    CListenerTable::Node* node = table ? table->value.find(listener) : nullptr;
    if (!node) return;
    if (CAudioInterfaceClient* client = m_client.getChecked()) client->removeVizListener(node->value.id);
    table->value.remove(node);
    if (table->value.isEmpty()) m_listeners.remove(table);
}

void CVizExchange::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_ATTR(info, CVizExchange, "fps", attrFps);
    // The name attrFps gives to listenObject for the timer's "tick"; the two must match for
    // onTimer to run.
    QEL_BIND_EVENT(info, CVizExchange, "on-timer", onTimer);
}

}  // namespace qel
