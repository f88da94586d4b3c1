// "ui:sample-rate-monitor": keeps the audio side's sample rate for the views
// that draw against frequency, and an effective rate: the sample rate times
// 2^l, l taken from the UI parameter children "quality-param" and
// "host-quality-param" when both are there and active (l = q - 1 when the
// quality q is not 0 and the host quality h is 0 or more, else |h|; at most
// 30). Reads the rate from the interface client named by "interface-client"
// (read at init) whenever the client reports "update-sample-rate", and sends
// "update" when either rate changed. A negative rate means that none is
// known, as while no client is found. Main thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CAudioInterfaceClient;
class CUIParam;

class CSampleRateMonitor : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    // The largest oversampling exponent.
    static constexpr int32_t kMaxExponent = 30;

    CSampleRateMonitor() = default;
    ~CSampleRateMonitor() override = default;

    // Binds the client, listens to its rate and reads it.
    [[nodiscard]] CErrorTrace* init() override;

    // --- handlers
    // "sample-rate-change": recomputes the rates.
    [[nodiscard]] virtual CErrorTrace* onSampleRateChange();

    // --- UI parameters; errors of the recompute are logged except in updates
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivate(CUIParam* param) override;
    void onUIParamDeactivate(CUIParam* param) override;
    [[nodiscard]] CErrorTrace* onUIParamUpdate(CUIParam* param, int32_t first, int32_t count) override;

    // In Hz; negative while no rate is known.
    double getSampleRate() const { return m_sampleRate; }
    double getEffectiveSampleRate() const { return m_effectiveSampleRate; }

    // "release-child-bridged" and "sample-rate-change".
    static void registerHandlers(CClassInfo* info);

protected:
    double m_sampleRate = -1.0;
    double m_effectiveSampleRate = -1.0;

private:
    // The oversampling exponent of the quality parameters, 0 when either is
    // missing or inactive.
    int32_t qualityExponent();

    CTarget<CAudioInterfaceClient*> m_client;
    CUIParam* m_qualityParam = nullptr;
    CUIParam* m_hostQualityParam = nullptr;
};

}  // namespace qel
