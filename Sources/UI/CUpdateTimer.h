// Frame-rate timers of an interface tree. A CUpdateTimer ("ui:update-timer")
// turns its "fps" or "interval" into a whole number of milliseconds and joins
// the group of that period in the windows' shared data; the group
// ("ui:update-timer-group") owns one system timer ("system-timer", class from
// "timer-tag") and ticks its members in ascending "order-asc", equal orders in
// the order they joined. Owners listen to the timer's "tick". Main thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qel {

class CUpdateTimer : public CObject {
public:
    CUpdateTimer() = default;

    // Reads "order-asc" before the deferred "fps"/"interval" handlers run.
    [[nodiscard]] CErrorTrace* init() override;
    // Leaves the group first: a destroyed timer is never ticked.
    void detachAll() override;

    // Frames per second, clamped to 0.001 .. 1000 (not a number: 0).
    [[nodiscard]] virtual CErrorTrace* attrFps(CAttrValue* value);
    // Seconds (not a number: 0).
    [[nodiscard]] virtual CErrorTrace* attrInterval(CAttrValue* value);

    // Moves the timer to the group of `ms` (below 2: 1 ms). The same period
    // again changes nothing. Without the shared data (logged) the timer stays
    // out of every group.
    [[nodiscard]] CErrorTrace* setInterval(int32_t ms);
    // Sends "tick" to the listeners.
    [[nodiscard]] CErrorTrace* tick();

    // Whole milliseconds of an "fps" or "interval" value.
    static int32_t fpsToMs(double fps);
    static int32_t secondsToMs(double seconds);

    // The current period, -1 before the first "fps" or "interval".
    int32_t getIntervalMs() const { return m_intervalMs; }
    int32_t getOrder() const { return m_order; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CUpdateTimer, "fps", attrFps);
        QEL_BIND_ATTR(info, CUpdateTimer, "interval", attrInterval);
    }

private:
    int32_t m_intervalMs = -1;
    int32_t m_order = 0;
};

class CUpdateTimerGroup : public CObject {
public:
    // Members held without allocating, in the list and in a tick's snapshot.
    static constexpr int32_t kInlineMembers = 8;

    CUpdateTimerGroup();
    ~CUpdateTimerGroup() override;

    // Creates "system-timer" (class "timer-tag", "core:timer" when empty)
    // with "interval" = "interval" ms in seconds, and listens to its "tick".
    [[nodiscard]] CErrorTrace* init() override;
    // Tells a running tick that the group is gone.
    void detachAll() override;

    // One tick of every member, lowest "order-asc" first. Members removed
    // meanwhile are skipped, members added meanwhile wait for the next tick;
    // the first error ends the tick. Allocates nothing for up to 8 members.
    [[nodiscard]] virtual CErrorTrace* onSystemTimerTick(CAttrMap* attrs);

    // Called by the windows' shared data only.
    void addTimer(CUpdateTimer* timer);
    void removeTimer(CUpdateTimer* timer);

    int32_t getMemberCount() const { return m_members.count(); }
    // Members in descending order (the tick runs from the end).
    CUpdateTimer* getMember(int32_t i) const { return m_members[i]; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_EVENT_ATTRS(info, CUpdateTimerGroup, "system-timer-tick", onSystemTimerTick);
    }

private:
    // The state of a running tick; it lives on the tick's stack.
    struct CTickRun {
        CPtrList<CUpdateTimer> pending;  // ticked from the end
        CTickRun* outer = nullptr;       // a tick running around this one
        bool groupGone = false;
    };

    CTarget<CObject*> m_systemTimer;
    CPtrList<CUpdateTimer> m_members;
    CTickRun* m_runningTick = nullptr;
};

}  // namespace qel
