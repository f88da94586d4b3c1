/*
 * Turns a frame rate or a period into whole milliseconds and puts the timer in the group of that
 * period, whose one system timer drives all members. Timers change groups through the windows'
 * shared data, looked up at each change and again on detaching. A group tick works from a snapshot
 * on its own stack, linked into m_runningTick, so that removals and the end of the group reach
 * ticks still running. After a member's tick, groupGone has to be checked before the group is
 * touched again.
 */
#include "UI/CUpdateTimer.h"

#include <cmath>
#include <cstdint>

#include "Core/CRounding.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// A value that does not convert, or converts to no number, counts as 0.
double readNumber(const CAttrValue* value) {
    const double v = value ? value->getDouble(0.0) : 0.0;
    return std::isnan(v) ? 0.0 : v;
}

const CString& sharedDataPath() {
    static const CString path("ui.window-shared-data");
    return path;
}

}  // namespace

// --- CUpdateTimer

int32_t CUpdateTimer::fpsToMs(double fps) {
    if (std::isnan(fps)) fps = 0.0;
    // The lower bound keeps the division finite: 0 fps counts as 0.001 and gives 1000000 ms. 60
    // fps gives 16.67, rounded to 17 ms.
    fps = std::fmin(std::fmax(fps, 0.001), 1000.0);
    return static_cast<int32_t>(roundHalfAway(1000.0 / fps));
}

int32_t CUpdateTimer::secondsToMs(double seconds) {
    if (std::isnan(seconds)) seconds = 0.0;
    // Clamped while still a double, because casting an out-of-range double to int32_t is
    // undefined.
    const double ms = std::fmin(std::fmax(seconds * 1000.0, double(INT32_MIN)), double(INT32_MAX));
    return static_cast<int32_t>(roundHalfAway(ms));
}

CErrorTrace* CUpdateTimer::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    m_order = getAttrInt("order-asc");
    return nullptr;
}

void CUpdateTimer::detachAll() {
    if (m_intervalMs >= 0) {
        // Silent: when the shared data is already gone, so are its groups.
        CTarget<CWindowSharedData*> shared;
        shared.init(this, sharedDataPath(), CString(), nullptr, CString());
        if (CWindowSharedData* data = shared.resolve()) data->removeUpdateTimer(this);
        m_intervalMs = -1;
    }
    CObject::detachAll();
}

CErrorTrace* CUpdateTimer::attrFps(CAttrValue* value) {
    CErrorTrace* e = setInterval(fpsToMs(readNumber(value)));
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CUpdateTimer::attrInterval(CAttrValue* value) {
    CErrorTrace* e = setInterval(secondsToMs(readNumber(value)));
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CUpdateTimer::setInterval(int32_t ms) {
    // Zero and negative periods become 1 ms too, which keeps -1 free to mean "in no group".
    if (ms < 2) ms = 1;
    if (ms == m_intervalMs) return nullptr;
    CTarget<CWindowSharedData*> shared;
    shared.init(this, sharedDataPath(), CString(), nullptr, CString());
    shared.setReportMissing(true);
    CWindowSharedData* data = shared.resolve();
    if (!data) return nullptr;  // reported; the timer stays out of every group
    // Leaving comes before m_intervalMs changes and joining after it, so the timer shows the old
    // period to the one call and the new period to the other. A failed join goes back to -1, so
    // that the same period can be tried again.
    data->removeUpdateTimer(this);
    m_intervalMs = ms;
    CErrorTrace* e = data->addUpdateTimer(this);
    if (e) {
        m_intervalMs = -1;
        return QEL_PASS_OBJ(e, getFullName());
    }
    return nullptr;
}

CErrorTrace* CUpdateTimer::tick() {
    static const CString event("tick");
    CString name;  // the send's copy: a listener may destroy the timer
    CErrorTrace* e = sendEvent(event, nullptr, false, &name);
    if (e) return QEL_PASS_OBJ(e, name);
    return nullptr;
}

// --- CUpdateTimerGroup

CUpdateTimerGroup::CUpdateTimerGroup() { m_members.setCapacity(kInlineMembers); }

CUpdateTimerGroup::~CUpdateTimerGroup() {
    for (CTickRun* run = m_runningTick; run; run = run->outer) run->groupGone = true;
}

CErrorTrace* CUpdateTimerGroup::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    const int32_t ms = getAttrInt("interval");
    CString tag = getAttrString("timer-tag");
    if (tag.isEmpty()) tag = "core:timer";
    CAttrMap attrs;
    attrs.setDouble("interval", ms * 0.001);
    CObject* timer = nullptr;
    if (CErrorTrace* e = createChild(&timer, tag, "system-timer", false, &attrs)) return QEL_PASS_OBJ(e, getFullName());
    m_systemTimer.init(this, ".system-timer", CString(), nullptr, CString());
    m_systemTimer.setReportMissing(true);
    m_systemTimer.listen("tick", "system-timer-tick");
    return nullptr;
}

void CUpdateTimerGroup::detachAll() {
    // Ticks can nest, so every run around the current one is told as well; each then returns
    // without using the group.
    for (CTickRun* run = m_runningTick; run; run = run->outer) run->groupGone = true;
    m_runningTick = nullptr;
    m_systemTimer.reset();
    CObject::detachAll();
}

void CUpdateTimerGroup::addTimer(CUpdateTimer* timer) {
    if (m_members.count() == m_members.capacity())
        m_members.setCapacity(arrayGrowCapacity(m_members.capacity(), m_members.count()));
    // Descending order, a newcomer in front of its equals. Since ticks take from the end, adding a
    // 3 to 5, 3 runs the older 3, then the new one, then 5.
    int32_t i = 0;
    while (i < m_members.count() && m_members[i]->getOrder() > timer->getOrder()) ++i;
    m_members.insertAt(i, timer);
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer) {
    const int32_t i = m_members.indexOf(timer);
    if (i >= 0) m_members.removeAt(i);
    // The snapshots hold plain pointers, so a timer destroyed by another member's tick has to
    // leave them too.
    for (CTickRun* run = m_runningTick; run; run = run->outer) {
        const int32_t j = run->pending.indexOf(timer);
        if (j >= 0) run->pending.removeAt(j);
    }
}

CErrorTrace* CUpdateTimerGroup::onSystemTimerTick(CAttrMap*) {
    const int32_t n = m_members.count();
    if (n == 0) return nullptr;
    CTickRun run;
    run.pending.setCapacity(n > kInlineMembers ? n : kInlineMembers);
    for (int32_t i = 0; i < n; ++i) run.pending.add(m_members[i]);
    run.outer = m_runningTick;
    m_runningTick = &run;

    CErrorTrace* e = nullptr;
    while (!run.groupGone && run.pending.count() > 0) {
        const int32_t last = run.pending.count() - 1;
        CUpdateTimer* timer = run.pending[last];
        // Taken off before the call, because the tick may destroy this timer or shorten the list.
        run.pending.setCount(last);
        e = timer->tick();
        if (e) break;
    }
    // A member's tick may have destroyed the group: then `this` is gone.
    if (run.groupGone) return QEL_PASS(e);
    // Needed after an error as well: run is about to leave the stack and must not stay linked.
    m_runningTick = run.outer;
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

}  // namespace qel
