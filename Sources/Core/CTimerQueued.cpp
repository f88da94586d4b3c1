/*
 * Turns a rate or an interval attribute into one main-loop timer and sends "tick" from the object
 * each time it fires. Both attributes meet in changeInterval, which rebuilds the timer through
 * initTimer only when the seconds differ. m_loop and m_timer have a meaning only while m_installed
 * is set, and removal clears the three together.
 */
#include "Core/CTimerQueued.h"
#include "Core/CRounding.h"

#include <algorithm>
#include <cmath>

#include "platform/MainLoop.h"

namespace qel {

namespace {

// A value that does not convert, or converts to no number, counts as 0.
double readNumber(CAttrValue* value) {
    double v = value ? value->getDouble(0.0) : 0.0;
    return std::isnan(v) ? 0.0 : v;
}

}  // namespace

CTimerQueued::~CTimerQueued() { removeTimer(); }

void CTimerQueued::detachAll() {
    removeTimer();
    CObject::detachAll();
}

void CTimerQueued::removeTimer() {
    if (!m_installed) return;
    // Waits for a tick running on another thread; later passes skip it.
    m_loop->removeTimer(m_timer);
    m_installed = false;
    m_loop = nullptr;
    m_timer = 0;
}

CErrorTrace* CTimerQueued::attrFps(CAttrValue* value) {
    const double fps = readNumber(value);
    // 25 fps give 0.04 s, and 5000 fps are capped to 1000 and give 0.001 s. A rate of 0 or a
    // negative one takes the 1000 s branch and is never divided by.
    CErrorTrace* e = changeInterval(fps < 0.001 ? 1000.0 : 1.0 / std::min(fps, 1000.0));
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CTimerQueued::attrInterval(CAttrValue* value) {
    CErrorTrace* e = changeInterval(std::max(readNumber(value), 0.001));
    if (e) return QEL_PASS_OBJ(e, getFullName());
    return nullptr;
}

CErrorTrace* CTimerQueued::attrIsHighPrecision(CAttrValue*) { return nullptr; }

CErrorTrace* CTimerQueued::changeInterval(double interval) {
    if (nearlyEqual(interval, m_interval)) return nullptr;
    m_interval = interval;
    return initTimer();
}

CErrorTrace* CTimerQueued::initTimer() {
    removeTimer();
    if (!(m_interval > 0)) return nullptr;
    platform::CMainLoop& loop = platform::mainLoop();
    uint64_t id = 0;
    const int status = loop.addTimer(m_interval, m_interval, &CTimerQueued::onFire, this, &id);
    if (status != 0)
        return QEL_ERROR_OBJ(getFullName(), "@qelstr_CTimerQueued_initTimer_createTimer Timer creation error %1.",
                             CString::fromInt(status));
    // The members are filled only after success, so removeTimer never hands the loop an id it did
    // not give out.
    m_loop = &loop;
    m_timer = id;
    m_installed = true;
    return nullptr;
}

// Called by a loop pass, in the main-thread role.
void CTimerQueued::onFire(void* self) {
    CTimerQueued* timer = static_cast<CTimerQueued*>(self);
    CErrorTrace* e = timer->sendEvent("tick", false);
    errorTracePrintFree(e);
}

}  // namespace qel
