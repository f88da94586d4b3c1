// A slow timer that rides on the frames of its window ("ui:interval-timer"):
// it listens to the window object's "render" and sends "tick" at the first
// frame at least "interval" seconds after the previous tick (or after its
// creation). Missed periods are not made up; without a view with a window
// above it the timer never ticks. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace qel {

class CIntervalTimer : public CObject {
public:
    CIntervalTimer();

    // Finds the nearest view above and listens to its window's "render".
    [[nodiscard]] CErrorTrace* initChilds() override;

    // Seconds between ticks (not a number: 0, a tick on every frame).
    [[nodiscard]] virtual CErrorTrace* attrInterval(CAttrValue* value);
    // The window's "render": ticks once the interval has elapsed.
    [[nodiscard]] virtual CErrorTrace* onUpdateTimer(CAttrMap* attrs);

    // Nanoseconds on the main loop's clock.
    virtual uint64_t getClock();

    double getInterval() const { return m_interval; }

    // Creates the child "update-timer" of `owner`, of the class its
    // "interval-timer-tag" names, ticking every `interval` seconds, and
    // listens to its "tick" with the owner's event "update-timer". *out holds
    // the timer once it exists, also when a later step fails.
    [[nodiscard]] static CErrorTrace* createUpdateTimer(CObject* owner, double interval, CObject** out);

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CIntervalTimer, "interval", attrInterval);
        QEL_BIND_EVENT_ATTRS(info, CIntervalTimer, "update-timer", onUpdateTimer);
    }

protected:
    // The clock reading of the last tick; the creation time before the first.
    // Subclasses with their own clock set it in their constructor.
    uint64_t m_lastTick = 0;

private:
    double m_interval = 0.0;
};

}  // namespace qel
