// Class "core:timer": an object-tree timer that sends the event "tick" from
// itself at the rate of its "fps" or "interval" attribute. The timer runs on
// the process's main loop; attributes are set and ticks arrive in the
// main-thread role only (the thread holding the main-thread lock).
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace qel {
namespace platform {
class CMainLoop;
}

class CTimerQueued : public CObject {
public:
    CTimerQueued() = default;
    // Removes a timer still installed (the tree removes it in detachAll).
    ~CTimerQueued() override;

    // Removes the installed timer, then detaches like every object. Once the
    // timer is removed no tick of it runs or will run.
    void detachAll() override;

    // Frames per second: 1 / min(fps, 1000) s; below 0.001 (or not a number)
    // 1000 s.
    [[nodiscard]] virtual CErrorTrace* attrFps(CAttrValue* value);
    // Seconds, at least 0.001.
    [[nodiscard]] virtual CErrorTrace* attrInterval(CAttrValue* value);
    // Accepted; changes nothing.
    [[nodiscard]] virtual CErrorTrace* attrIsHighPrecision(CAttrValue* value);

    // Replaces the installed timer by one of the current interval (none for
    // an interval of 0 or less). A loop that refuses the timer gives "Timer
    // creation error" with its status; the object then has no timer.
    [[nodiscard]] CErrorTrace* initTimer();

    double getInterval() const { return m_interval; }
    bool isInstalled() const { return m_installed; }

    static void registerHandlers(CClassInfo* info) {
        CObject::registerHandlers(info);
        QEL_BIND_ATTR(info, CTimerQueued, "fps", attrFps);
        QEL_BIND_ATTR(info, CTimerQueued, "interval", attrInterval);
        QEL_BIND_ATTR(info, CTimerQueued, "is-high-precision", attrIsHighPrecision);
    }

private:
    // The change rule: equal intervals (to the last bit) change nothing.
    [[nodiscard]] CErrorTrace* changeInterval(double interval);
    void removeTimer();
    static void onFire(void* self);

    double m_interval = 0;
    bool m_installed = false;
    platform::CMainLoop* m_loop = nullptr;  // the loop the timer is installed on
    uint64_t m_timer = 0;
};

}  // namespace qel
