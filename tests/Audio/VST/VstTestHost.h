// Small host objects for in-process tests of the plug-in instance: a host
// application, a component handler that also handles units and records every
// call, parameter changes with their queues, and an attribute list.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Audio/VST/CVstUnknown.h"
#include "Audio/VST/VstComponent.h"
#include "Audio/VST/VstProcess.h"

namespace qel {
namespace vsttest {

class CTestHostApplication : public vst::CVstUnknown<vst::IHostApplication> {
public:
    vst::tresult getName(vst::String128 name) override {
        vst::copyString128(name, u"test host");
        return vst::kResultOk;
    }
    // Creates nothing, but clears the result pointer first, so a caller that looks at it despite
    // the error finds null. A null obj is tolerated.
    vst::tresult createInstance(vst::TUID, vst::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return vst::kNotImplemented;
    }
};

// One recorded host call: "begin", "perform", "end", "restart" or "programs".
struct CHostCall {
    // Also "unit", recorded by notifyUnitSelection.
    std::string what;
    // Depends on the call: a parameter id for the edits, the flags for "restart", the unit id for
    // "unit" and the list id for "programs".
    vst::int32 id;
    // The parameter value for "perform", the program index for "programs", otherwise 0.0.
    double value;
};

// Keeps the calls in the order they arrive, so a test can check that begin, perform and end come
// in sequence. The list has no lock, so calls must not arrive from two threads at once.
class CTestComponentHandler : public vst::CVstUnknown<vst::IComponentHandler, vst::IUnitHandler> {
public:
    std::vector<CHostCall> calls;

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

private:
    // Answers success every time, so the caller never sees a host that refuses an edit or a
    // restart.
    vst::tresult record(const char* what, vst::int32 id, double value) {
        calls.push_back({what, id, value});
        return vst::kResultOk;
    }
};

// Hands points out in the order they were added. Nothing sorts them by offset or merges equal
// offsets, so a test that needs ascending offsets must add them that way.
class CTestParamQueue : public vst::CVstUnknown<vst::IParamValueQueue> {
public:
    struct Point {
        vst::int32 offset;
        double value;
    };
    vst::ParamID id = 0;
    std::vector<Point> points;
    // Indices whose getPoint fails.
    std::vector<vst::int32> failing;

    vst::ParamID getParameterId() override { return id; }
    vst::int32 getPointCount() override { return vst::int32(points.size()); }
    // A failed call leaves offset and value as they were. The range is checked first, so an index
    // listed in failing has an effect only once a point exists there.
    vst::tresult getPoint(vst::int32 index, vst::int32& offset, vst::ParamValue& value) override {
        if (index < 0 || index >= getPointCount()) return vst::kInvalidArgument;
        for (vst::int32 f : failing)
            if (f == index) return vst::kResultFalse;
        offset = points[size_t(index)].offset;
        value = points[size_t(index)].value;
        return vst::kResultOk;
    }
    vst::tresult addPoint(vst::int32 offset, vst::ParamValue value, vst::int32& index) override {
        // Taken before the push, so it is the position of the new point: with two points held, the
        // third gets 2.
        index = getPointCount();
        points.push_back({offset, value});
        return vst::kResultOk;
    }
};

// Owns its queues; references to them stay valid while queues are added
// (capacity reserved).
class CTestParamChanges : public vst::CVstUnknown<vst::IParameterChanges> {
public:
    // The vector holds pointers to separately allocated queues, so growing past 64 would move the
    // pointers and not the queues themselves.
    CTestParamChanges() { m_queues.reserve(64); }
    ~CTestParamChanges() override {
        // Gives back the count each queue got when queue() created it.
        for (CTestParamQueue* q : m_queues) q->release();
    }

    // Finds the queue of this id or creates an empty one, so there is at most one queue per id as
    // long as no test changes the id of a queue afterwards.
    CTestParamQueue& queue(vst::ParamID id) {
        for (CTestParamQueue* q : m_queues)
            if (q->id == id) return *q;
        auto* q = new CTestParamQueue();
        q->id = id;
        m_queues.push_back(q);
        return *q;
    }
    // Empties the points but keeps the queues, their ids and their failing lists.
    // getParameterCount therefore stays the same, and the next block sees queues with zero points.
    void clear() {
        for (CTestParamQueue* q : m_queues) q->points.clear();
    }

    vst::int32 getParameterCount() override { return vst::int32(m_queues.size()); }
    // The pointer is lent without an added count, so the caller must not release it. An index out
    // of range gives null.
    vst::IParamValueQueue* getParameterData(vst::int32 index) override {
        return index >= 0 && index < getParameterCount() ? m_queues[size_t(index)] : nullptr;
    }
    // An id that is already present yields its existing queue and that queue's index. queue()
    // returns a member of m_queues, so the search below finds it and index is set every time.
    vst::IParamValueQueue* addParameterData(const vst::ParamID& id, vst::int32& index) override {
        CTestParamQueue& q = queue(id);
        for (size_t i = 0; i < m_queues.size(); ++i)
            if (m_queues[i] == &q) index = vst::int32(i);
        return &q;
    }

private:
    std::vector<CTestParamQueue*> m_queues;
};

// Strings are copied as a host does: at most sizeInBytes bytes, not
// terminated when the text is longer.
class CTestAttributeList : public vst::CVstUnknown<vst::IAttributeList> {
public:
    std::map<std::string, std::u16string> strings;

    vst::tresult setInt(vst::AttrID, vst::int64) override { return vst::kResultFalse; }
    vst::tresult getInt(vst::AttrID, vst::int64&) override { return vst::kResultFalse; }
    vst::tresult setFloat(vst::AttrID, double) override { return vst::kResultFalse; }
    vst::tresult getFloat(vst::AttrID, double&) override { return vst::kResultFalse; }
    // Replaces an earlier text under the same id. The text is copied up to its terminator, so s
    // must not be null.
    vst::tresult setString(vst::AttrID id, const vst::TChar* s) override {
        strings[id] = s;
        return vst::kResultOk;
    }
    vst::tresult getString(vst::AttrID id, vst::TChar* out, vst::uint32 sizeInBytes) override {
        auto it = strings.find(id);
        if (it == strings.end()) return vst::kResultFalse;
        // Counts the terminator: "abc" needs 8 bytes. With room for 6, the three characters arrive
        // without a terminator and the call still answers kResultOk.
        const size_t bytes = (it->second.size() + 1) * sizeof(vst::TChar);
        std::memcpy(out, it->second.c_str(), bytes < sizeInBytes ? bytes : sizeInBytes);
        return vst::kResultOk;
    }
    vst::tresult setBinary(vst::AttrID, const void*, vst::uint32) override { return vst::kResultFalse; }
    vst::tresult getBinary(vst::AttrID, const void*&, vst::uint32&) override { return vst::kResultFalse; }
};

}  // namespace vsttest
}  // namespace qel
