/*
 * Sends "tick" once at least the set interval has passed, driven by the render events of the
 * enclosing window, so ticks fall on frames. initChilds finds that window through the owners and
 * subscribes to it; onUpdateTimer then compares the clock with the last tick. createUpdateTimer
 * builds such a timer under an owner and makes the owner listen to its ticks.
 */
#include "UI/CIntervalTimer.h"

#include <cmath>

#include "Core/CLog.h"
#include "UI/CView.h"
#include "platform/MainLoop.h"

namespace qel {

CIntervalTimer::CIntervalTimer() : m_lastTick(CIntervalTimer::getClock()) {}

// The main loop's clock: a headless run on a manual clock ticks the same way
// every time.
uint64_t CIntervalTimer::getClock() {
    const double now = platform::mainLoop().now();
    return now > 0.0 ? static_cast<uint64_t>(std::llround(now * 1e9)) : 0;
}

CErrorTrace* CIntervalTimer::initChilds() {
    if (CErrorTrace* e = CObject::initChilds()) return QEL_PASS_OBJ(e, getFullName());
    CView* view = nullptr;
    for (CObject* o = getOwner(); o && !view; o = o->getOwner()) view = dynamic_cast<CView*>(o);
    if (!view) return nullptr;
    if (CObject* window = view->getWindow()) {
        listenObject(window->getFullName(), "render", "update-timer");
        return nullptr;
    }
    logWithName(CString("No parent CView for the interval timer!"));
    return nullptr;
}

CErrorTrace* CIntervalTimer::createUpdateTimer(CObject* owner, double interval, CObject** out) {
    CAttrMap attrs;
    attrs.setDouble("interval", interval);
    CObject* timer = nullptr;
    const CString tag = owner->getAttrString("interval-timer-tag");
    CErrorTrace* e = owner->createChild(&timer, tag, CString("update-timer"), owner->hasTemplate(tag), &attrs);
    // Handed out before the error check, so the caller gets the timer even when creation reports
    // an error; *out stays untouched if none was made.
    if (timer) *out = timer;
    if (e) return QEL_PASS_OBJ(e, owner->getFullName());
    owner->listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

CErrorTrace* CIntervalTimer::attrInterval(CAttrValue* value) {
    const double v = value ? value->getDouble(0.0) : 0.0;
    // With 0 or a negative interval the elapsed time is never too short, so each render event
    // ticks.
    m_interval = std::isnan(v) ? 0.0 : v;
    return nullptr;
}

CErrorTrace* CIntervalTimer::onUpdateTimer(CAttrMap*) {
    const uint64_t now = getClock();
    // A correctly rounded division: 300 ms of frames compare equal to 0.3 s.
    const double elapsed = static_cast<double>(now - m_lastTick) / 1e9;
    if (elapsed < m_interval) return nullptr;
    // Counts from the actual tick, not from when it was due, so delays are not made up: at 0.1 s
    // with frames 16 ms apart, ticks come at 112, 224 and 336 ms.
    m_lastTick = now;
    static const CString event("tick");
    CString name;  // the send's copy: a listener may destroy the timer
    CErrorTrace* e = sendEvent(event, nullptr, false, &name);
    if (e) return QEL_PASS_OBJ(e, name);
    return nullptr;
}

}  // namespace qel
