// "audio:audio-env": the per-instance audio environment as far as the
// parameter collector and the graph need it: the spin lock that guards the
// pending change list, the processing flag and the graph latency. Minimal
// until the plug-in wrapper owns it.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CSpinLock.h"

namespace qel {

class CAudioEnv : public CObject {
public:
    CSpinLock& getLock() { return m_lock; }
    // Set and cleared under the lock when the graph starts and stops.
    void setProcessing(bool processing) {
        CSpinLockGuard guard(m_lock);
        m_processing = processing;
    }
    // Read under the lock.
    bool isProcessingLocked() const { return m_processing; }
    // Latency of the graph in samples; written by the output sink on the
    // audio thread, read there by the wrapper around each block.
    int32_t getLatency() const { return m_latency; }
    void setLatency(int32_t samples) { m_latency = samples; }

private:
    CSpinLock m_lock;
    bool m_processing = false;
    int32_t m_latency = 0;
};

}  // namespace qel
