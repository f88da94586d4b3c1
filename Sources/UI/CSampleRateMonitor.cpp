/*
 * Turns two independent inputs, the client's rate and the pair of quality parameters, into one
 * "update" event. The client's event and the parameter callbacks shown here carry no value onward:
 * they all end in onSampleRateChange, which reads both inputs afresh and compares the result with
 * the stored pair. Client and parameters may therefore turn up in any order.
 */
#include "UI/CSampleRateMonitor.h"

#include <cstdlib>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CRounding.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

CErrorTrace* CSampleRateMonitor::init() {
    if (CErrorTrace* e = CObject::init()) return QEL_PASS_OBJ(e, getFullName());
    // The closing call compares against these values, so a client that already has a rate causes
    // "update" during init.
    m_sampleRate = -1.0;
    m_effectiveSampleRate = -1.0;
    m_client.init(this, CString(), "sample-rate-change", nullptr, "interface-client");
    m_client.setReportMissing(true);
    m_client.listen("update-sample-rate", "sample-rate-change");
    return QEL_PASS_OBJ(onSampleRateChange(), getFullName());
}

int32_t CSampleRateMonitor::qualityExponent() {
    if (!m_qualityParam || !m_hostQualityParam) return 0;
    // Both calls are made before the test, so an inactive first parameter does not keep the second
    // from updating.
    const bool qualityActive = m_qualityParam->updateActivity();
    const bool hostActive = m_hostQualityParam->updateActivity();
    if (!qualityActive || !hostActive) return 0;
    const int32_t q = roundToInt32(m_qualityParam->getValues(0)[0]);
    const int32_t h = roundToInt32(m_hostQualityParam->getValues(0)[0]);
    // q = 3 with h = 0 gives 2, and q = 3 with h = -1 gives 1. The 64-bit type keeps q - 1 and |h|
    // from overflowing at the lowest int32_t.
    int64_t l = (q != 0 && h >= 0) ? int64_t(q) - 1 : std::llabs(int64_t(h));
    if (l < 0) l = 0;
    return l > kMaxExponent ? kMaxExponent : static_cast<int32_t>(l);
}

CErrorTrace* CSampleRateMonitor::onSampleRateChange() {
    // Without a client no rate is known.
    CAudioInterfaceClient* client = m_client.resolve();
    const double r = client ? client->getSampleRate() : -1.0;
    const int32_t l = qualityExponent();
    // 48000 Hz with l = 2 gives 192000 Hz; an unknown rate stays negative.
    const double e = l > 0 ? r * double(uint32_t(1) << l) : r;
    if (nearlyEqual(m_sampleRate, r) && nearlyEqual(m_effectiveSampleRate, e)) return nullptr;
    // Stored before the event, so that a receiver calling the getters sees the new rates.
    m_sampleRate = r;
    m_effectiveSampleRate = e;
    errorTracePrintFree(QEL_PASS_OBJ(sendEvent("update", false), getFullName()));
    return nullptr;
}

void CSampleRateMonitor::onRegisterUIParam(CUIParam* param) {
    const CString name = param->getName();
    if (name.equals("quality-param"))
        m_qualityParam = param;
    else if (name.equals("host-quality-param"))
        m_hostQualityParam = param;
    errorTracePrintFree(onSampleRateChange());
}

void CSampleRateMonitor::onUIParamActivate(CUIParam*) { errorTracePrintFree(onSampleRateChange()); }

void CSampleRateMonitor::onUIParamDeactivate(CUIParam*) { errorTracePrintFree(onSampleRateChange()); }

CErrorTrace* CSampleRateMonitor::onUIParamUpdate(CUIParam*, int32_t, int32_t) {
    return QEL_PASS_OBJ(onSampleRateChange(), getFullName());
}

void CSampleRateMonitor::registerHandlers(CClassInfo* info) {
    CObject::registerHandlers(info);
    QEL_BIND_EVENT(info, CSampleRateMonitor, "sample-rate-change", onSampleRateChange);
}

}  // namespace qel
