// Work that runs once, on the first use after it was armed: the first caller
// of run() does it while later callers wait, and every caller returns after it
// is done, seeing what it wrote.
#pragma once

#include <atomic>
#include <mutex>

namespace qel {

class COnceGuard {
public:
    COnceGuard() = default;
    COnceGuard(const COnceGuard&) = delete;
    COnceGuard& operator=(const COnceGuard&) = delete;

    // The next run() does its work. The owner's thread, while no run() is
    // under way.
    void arm() { m_armed.store(true, std::memory_order_release); }
    // Forgets an armed work without doing it; same thread rule as arm().
    void disarm() { m_armed.store(false, std::memory_order_release); }
    bool armed() const { return m_armed.load(std::memory_order_acquire); }

    // Calls work() when armed and disarms; any thread.
    template <class F>
    void run(F&& work) {
        if (!m_armed.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_armed.load(std::memory_order_relaxed)) return;
        work();
        m_armed.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;
};

}  // namespace qel
