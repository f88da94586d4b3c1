// "audio:audio-env": the per-instance audio environment as far as the
// parameter collector needs it: the spin lock that guards the pending change
// list and the processing flag. Minimal until the plug-in wrapper owns it.
#pragma once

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

private:
    CSpinLock m_lock;
    bool m_processing = false;
};

}  // namespace qel
