// Spin lock for short critical sections that may be entered on the audio thread.
#pragma once

#include <atomic>

#include "platform/CpuControl.h"

namespace qel {

// Counts a wait of the calling thread (see CAudioWork).
void noteSpinWait();

class CSpinLock {
public:
    void lock() {
        if (!m_flag.exchange(true, std::memory_order_acquire)) return;
        noteSpinWait();
        while (m_flag.exchange(true, std::memory_order_acquire)) {
            while (m_flag.load(std::memory_order_relaxed)) platform::cpuRelax();
        }
    }
    bool tryLock() { return !m_flag.exchange(true, std::memory_order_acquire); }
    void unlock() { m_flag.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_flag{false};
};

class CSpinLockGuard {
public:
    explicit CSpinLockGuard(CSpinLock& l) : m_lock(l) { m_lock.lock(); }
    ~CSpinLockGuard() { m_lock.unlock(); }
    CSpinLockGuard(const CSpinLockGuard&) = delete;
    CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;

private:
    CSpinLock& m_lock;
};

// Takes the lock only when it is free at once (the audio thread's way: it
// never waits for the other side, whose work then waits for a later try).
class CSpinTryGuard {
public:
    explicit CSpinTryGuard(CSpinLock& l) : m_lock(l), m_owns(l.tryLock()) {}
    ~CSpinTryGuard() {
        if (m_owns) m_lock.unlock();
    }
    CSpinTryGuard(const CSpinTryGuard&) = delete;
    CSpinTryGuard& operator=(const CSpinTryGuard&) = delete;
    bool owns() const { return m_owns; }

private:
    CSpinLock& m_lock;
    bool m_owns;
};

}  // namespace qel
