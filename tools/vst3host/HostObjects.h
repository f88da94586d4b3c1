// The host's own VST3 objects: the host application, a Linux run loop pumped
// by hand, a component handler (also a unit handler) recording every call,
// parameter changes with their queues, an empty event list, an attribute list
// and a memory stream whose faults can be switched on. The in-process tests of
// the plug-in use them too.
#pragma once

#include <poll.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstComponent.h"
#include "Audio/VST/VstProcess.h"
#include "Audio/VST/VstStream.h"
#include "Audio/VST/VstView.h"

namespace qel {
namespace host {

// A run loop as a Linux host offers it, pumped by its owner's thread. As hosts
// do, it keeps one registration per handler: registering a handler again
// replaces its descriptor or interval. A refusing loop answers
// kNotImplemented to everything, as a validator's does.
class CHostRunLoop : public vst::CVstUnknown<vst::Linux::IRunLoop> {
public:
    explicit CHostRunLoop(bool refuses = false) : m_refuses(refuses) {}

    vst::tresult registerEventHandler(vst::Linux::IEventHandler* handler, vst::Linux::FileDescriptor fd) override {
        if (m_refuses) return vst::kNotImplemented;
        if (!handler || fd < 0) return vst::kInvalidArgument;
        std::lock_guard<std::mutex> lock(m_mutex);
        put(m_handlers, handler, fd);
        return vst::kResultTrue;
    }
    vst::tresult unregisterEventHandler(vst::Linux::IEventHandler* handler) override {
        if (m_refuses) return vst::kNotImplemented;
        return drop(m_handlers, handler);
    }
    vst::tresult registerTimer(vst::Linux::ITimerHandler* handler, vst::Linux::TimerInterval ms) override {
        if (m_refuses) return vst::kNotImplemented;
        if (!handler || ms == 0) return vst::kInvalidArgument;
        std::lock_guard<std::mutex> lock(m_mutex);
        put(m_timers, handler, ms);
        ++m_timerRegistrations;
        return vst::kResultTrue;
    }
    vst::tresult unregisterTimer(vst::Linux::ITimerHandler* handler) override {
        if (m_refuses) return vst::kNotImplemented;
        return drop(m_timers, handler);
    }

    // One turn of the loop on the calling thread: every handler whose
    // descriptor is readable, then every timer.
    void pump() {
        std::vector<std::pair<vst::Linux::IEventHandler*, int>> handlers;
        std::vector<std::pair<vst::Linux::ITimerHandler*, vst::Linux::TimerInterval>> timers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handlers = m_handlers;
            timers = m_timers;
        }
        for (auto& h : handlers) {
            pollfd p{h.second, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && registered(m_handlers, h.first))
                h.first->onFDIsSet(h.second);
        }
        for (auto& t : timers)
            if (registered(m_timers, t.first)) t.first->onTimer();
    }

    int timerCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_timers.size());
    }
    int handlerCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_handlers.size());
    }
    int timerRegistrations() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timerRegistrations;
    }

protected:
    ~CHostRunLoop() override {
        for (auto& h : m_handlers) h.first->release();
        for (auto& t : m_timers) t.first->release();
    }

private:
    // Registers `handler` with `value`, replacing its earlier registration.
    template <class H, class V>
    static void put(std::vector<std::pair<H*, V>>& list, H* handler, V value) {
        for (auto& e : list) {
            if (e.first != handler) continue;
            e.second = value;
            return;
        }
        handler->addRef();
        list.push_back({handler, value});
    }
    template <class H, class V>
    vst::tresult drop(std::vector<std::pair<H*, V>>& list, H* handler) {
        H* found = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < list.size(); ++i) {
                if (list[i].first != handler) continue;
                found = handler;
                list.erase(list.begin() + std::ptrdiff_t(i));
                break;
            }
        }
        if (!found) return vst::kInvalidArgument;
        found->release();
        return vst::kResultTrue;
    }
    template <class H, class V>
    bool registered(const std::vector<std::pair<H*, V>>& list, H* handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& e : list)
            if (e.first == handler) return true;
        return false;
    }

    const bool m_refuses;
    std::mutex m_mutex;
    std::vector<std::pair<vst::Linux::IEventHandler*, int>> m_handlers;
    std::vector<std::pair<vst::Linux::ITimerHandler*, vst::Linux::TimerInterval>> m_timers;
    int m_timerRegistrations = 0;
};

// The host's editor frame; it answers its run loop when one is set, as
// Linux hosts do while an editor is open. Resize requests are counted and
// the last one kept.
class CHostPlugFrame : public vst::CVstUnknown<vst::IPlugFrame> {
public:
    explicit CHostPlugFrame(CHostRunLoop* loop = nullptr) : m_runLoop(loop) {
        if (m_runLoop) m_runLoop->addRef();
    }
    vst::tresult resizeView(vst::IPlugView* view, vst::ViewRect* newSize) override {
        if (!view || !newSize) return vst::kInvalidArgument;
        ++resizeRequests;
        lastRequest = *newSize;
        return view->onSize(newSize);
    }
    vst::tresult queryInterface(const vst::TUID id, void** obj) override {
        if (m_runLoop && id && vst::iidEqual(id, vst::Linux::IRunLoop::iid.bytes))
            return m_runLoop->queryInterface(id, obj);
        return CVstUnknown::queryInterface(id, obj);
    }

    int resizeRequests = 0;
    vst::ViewRect lastRequest{};

protected:
    ~CHostPlugFrame() override {
        if (m_runLoop) m_runLoop->release();
    }

private:
    CHostRunLoop* m_runLoop;
};

// The host context; it also answers the run loop when one is set, as newer
// Linux hosts do.
class CHostApplication : public vst::CVstUnknown<vst::IHostApplication> {
public:
    ~CHostApplication() override {
        if (m_runLoop) m_runLoop->release();
    }
    void setRunLoop(CHostRunLoop* loop) {
        if (loop) loop->addRef();
        if (m_runLoop) m_runLoop->release();
        m_runLoop = loop;
    }
    vst::tresult queryInterface(const vst::TUID id, void** obj) override {
        if (m_runLoop && id && vst::iidEqual(id, vst::Linux::IRunLoop::iid.bytes))
            return m_runLoop->queryInterface(id, obj);
        return CVstUnknown::queryInterface(id, obj);
    }
    vst::tresult getName(vst::String128 name) override {
        vst::copyString128(name, u"TESK host");
        return vst::kResultOk;
    }
    vst::tresult createInstance(vst::TUID, vst::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return vst::kNotImplemented;
    }

private:
    CHostRunLoop* m_runLoop = nullptr;
};

// One recorded call: "begin", "perform", "end", "restart", "unit" or "programs".
struct CHostCall {
    std::string what;
    vst::int32 id;
    double value;
    std::thread::id thread = std::this_thread::get_id();
};

class CHostComponentHandler : public vst::CVstUnknown<vst::IComponentHandler, vst::IUnitHandler> {
public:
    vst::tresult beginEdit(vst::ParamID id) override { return record("begin", vst::int32(id), 0.0); }
    vst::tresult performEdit(vst::ParamID id, vst::ParamValue v) override {
        return record("perform", vst::int32(id), v);
    }
    vst::tresult endEdit(vst::ParamID id) override { return record("end", vst::int32(id), 0.0); }
    vst::tresult restartComponent(vst::int32 flags) override { return record("restart", flags, 0.0); }
    vst::tresult notifyUnitSelection(vst::UnitID id) override { return record("unit", id, 0.0); }
    vst::tresult notifyProgramListChange(vst::ProgramListID list, vst::int32 index) override {
        return record("programs", list, index);
    }

    std::vector<CHostCall> takeCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<CHostCall> out;
        out.swap(m_calls);
        return out;
    }

private:
    vst::tresult record(const char* what, vst::int32 id, double value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({what, id, value});
        return vst::kResultOk;
    }
    std::mutex m_mutex;
    std::vector<CHostCall> m_calls;
};

// Points are kept in storage reserved up front, so the plug-in reads them
// without the host allocating during process.
class CHostParamQueue : public vst::CVstUnknown<vst::IParamValueQueue> {
public:
    struct Point {
        vst::int32 offset;
        double value;
    };
    explicit CHostParamQueue(vst::ParamID id) : m_id(id) { points.reserve(64); }
    std::vector<Point> points;
    // Indices whose getPoint fails.
    std::vector<vst::int32> failing;

    vst::ParamID getParameterId() override { return m_id; }
    vst::int32 getPointCount() override { return vst::int32(points.size()); }
    vst::tresult getPoint(vst::int32 index, vst::int32& offset, vst::ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) return vst::kInvalidArgument;
        for (vst::int32 f : failing)
            if (f == index) return vst::kResultFalse;
        offset = points[size_t(index)].offset;
        value = points[size_t(index)].value;
        return vst::kResultOk;
    }
    vst::tresult addPoint(vst::int32 offset, vst::ParamValue value, vst::int32& index) override {
        index = getPointCount();
        points.push_back({offset, value});
        return vst::kResultOk;
    }

private:
    vst::ParamID m_id;
};

// Owns its queues; references to them stay valid while queues are added
// (capacity reserved).
class CHostParamChanges : public vst::CVstUnknown<vst::IParameterChanges> {
public:
    CHostParamChanges() { m_queues.reserve(64); }
    ~CHostParamChanges() override {
        for (CHostParamQueue* q : m_queues) q->release();
    }

    // The queue of `id`, added when missing.
    CHostParamQueue& queue(vst::ParamID id) {
        for (CHostParamQueue* q : m_queues)
            if (q->getParameterId() == id) return *q;
        m_queues.push_back(new CHostParamQueue(id));
        return *m_queues.back();
    }
    // Another queue of `id` after those there (a host that splits a
    // parameter's points over queues).
    CHostParamQueue& addQueue(vst::ParamID id) {
        m_queues.push_back(new CHostParamQueue(id));
        return *m_queues.back();
    }
    // Drops every queue (a block without changes).
    void clear() {
        for (CHostParamQueue* q : m_queues) q->release();
        m_queues.clear();
    }

    vst::int32 getParameterCount() override { return vst::int32(m_queues.size()); }
    vst::IParamValueQueue* getParameterData(vst::int32 index) override {
        return index >= 0 && index < getParameterCount() ? m_queues[size_t(index)] : nullptr;
    }
    vst::IParamValueQueue* addParameterData(const vst::ParamID& id, vst::int32& index) override {
        CHostParamQueue& q = queue(id);
        for (size_t i = 0; i < m_queues.size(); ++i)
            if (m_queues[i] == &q) index = vst::int32(i);
        return &q;
    }

private:
    std::vector<CHostParamQueue*> m_queues;
};

// The editor's edits a host hands back to the processor: the "perform" calls
// taken on the interface thread, queued at sample 0 of the next block on the
// audio thread.
class CHostEchoes {
public:
    void take(const std::vector<CHostCall>& calls) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const CHostCall& c : calls)
            if (c.what == "perform") m_values.emplace_back(vst::ParamID(c.id), c.value);
    }
    void queueInto(CHostParamChanges& changes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, value] : m_values) {
            vst::int32 index = 0;
            changes.queue(id).addPoint(0, value, index);
        }
        m_values.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<vst::ParamID, double>> m_values;
};

class CHostEventList : public vst::CVstUnknown<vst::IEventList> {
public:
    vst::int32 getEventCount() override { return 0; }
    vst::tresult getEvent(vst::int32, vst::Event&) override { return vst::kInvalidArgument; }
    vst::tresult addEvent(vst::Event&) override { return vst::kResultFalse; }
};

// Strings are copied as a host does: at most sizeInBytes bytes, not
// terminated when the text is longer.
class CHostAttributeList : public vst::CVstUnknown<vst::IAttributeList> {
public:
    std::map<std::string, std::u16string> strings;

    vst::tresult setInt(vst::AttrID, vst::int64) override { return vst::kResultFalse; }
    vst::tresult getInt(vst::AttrID, vst::int64&) override { return vst::kResultFalse; }
    vst::tresult setFloat(vst::AttrID, double) override { return vst::kResultFalse; }
    vst::tresult getFloat(vst::AttrID, double&) override { return vst::kResultFalse; }
    vst::tresult setString(vst::AttrID id, const vst::TChar* s) override {
        strings[id] = s;
        return vst::kResultOk;
    }
    vst::tresult getString(vst::AttrID id, vst::TChar* out, vst::uint32 sizeInBytes) override {
        auto it = strings.find(id);
        if (it == strings.end()) return vst::kResultFalse;
        const size_t bytes = (it->second.size() + 1) * sizeof(vst::TChar);
        std::memcpy(out, it->second.c_str(), bytes < sizeInBytes ? bytes : sizeInBytes);
        return vst::kResultOk;
    }
    vst::tresult setBinary(vst::AttrID, const void*, vst::uint32) override { return vst::kResultFalse; }
    vst::tresult getBinary(vst::AttrID, const void*&, vst::uint32&) override { return vst::kResultFalse; }
};

// A stream in memory; one position shared by reads and writes, with the ways
// real host streams misbehave switchable.
class CHostMemoryStream : public vst::CVstUnknown<vst::IBStream> {
public:
    // What read and write answer instead of doing their work.
    enum class Fault {
        None,
        HostError,     // result kResultFalse, nothing moved, count 0
        Short,         // at most shortLimit bytes per call, result kResultOk
        ClaimsMore,    // read only: moves the bytes but reports numBytes + 5
        ErrorWithData  // read only: moves the bytes but answers kResultFalse
    };
    std::vector<uint8_t> data;
    int64_t pos = 0;
    Fault readFault = Fault::None;
    Fault writeFault = Fault::None;
    int32_t shortLimit = 0;
    // Sizes asked by every read call, in order.
    std::vector<int32_t> readCalls;

    vst::tresult read(void* buffer, vst::int32 numBytes, vst::int32* numBytesRead) override {
        readCalls.push_back(numBytes);
        if (numBytesRead) *numBytesRead = 0;
        if (readFault == Fault::HostError || numBytes < 0 || (!buffer && numBytes > 0)) return vst::kResultFalse;
        int64_t n = static_cast<int64_t>(data.size()) - pos;
        if (n > numBytes) n = numBytes;
        if (n < 0) n = 0;
        if (readFault == Fault::Short && n > shortLimit) n = shortLimit;
        if (n > 0) std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        if (numBytesRead) *numBytesRead = static_cast<vst::int32>(readFault == Fault::ClaimsMore ? numBytes + 5 : n);
        return readFault == Fault::ErrorWithData ? vst::kResultFalse : vst::kResultOk;
    }
    vst::tresult write(void* buffer, vst::int32 numBytes, vst::int32* numBytesWritten) override {
        if (numBytesWritten) *numBytesWritten = 0;
        if (writeFault == Fault::HostError || numBytes < 0 || (!buffer && numBytes > 0)) return vst::kResultFalse;
        int32_t n = numBytes;
        if (writeFault == Fault::Short && n > shortLimit) n = shortLimit;
        if (static_cast<int64_t>(data.size()) < pos + n) data.resize(static_cast<size_t>(pos + n));
        if (n > 0) std::memcpy(data.data() + pos, buffer, static_cast<size_t>(n));
        pos += n;
        if (numBytesWritten) *numBytesWritten = n;
        return vst::kResultOk;
    }
    vst::tresult seek(vst::int64 to, vst::int32 mode, vst::int64* result) override {
        const int64_t base = mode == vst::kIBSeekSet ? 0 : mode == vst::kIBSeekCur ? pos : int64_t(data.size());
        if (mode < vst::kIBSeekSet || mode > vst::kIBSeekEnd || base + to < 0) return vst::kInvalidArgument;
        pos = base + to;
        if (result) *result = pos;
        return vst::kResultOk;
    }
    vst::tresult tell(vst::int64* at) override {
        if (!at) return vst::kInvalidArgument;
        *at = pos;
        return vst::kResultOk;
    }
};

}  // namespace host
}  // namespace qel
