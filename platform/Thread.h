// System threads for CThread: creation with optional real-time priority, join,
// identity, the processor count, the end of a mutex and a wake-up signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel {
namespace platform {

using ThreadHandle = uintptr_t;

enum class ThreadStartResult { ok, attributesFailed, createFailed };

// Starts entry(arg) on a new joinable thread. With highPriority it asks for
// round-robin real-time scheduling at the policy's highest priority, and falls
// back to the normal policy when the process may not use it.
ThreadStartResult threadStart(ThreadHandle* out, void* (*entry)(void*), void* arg, bool highPriority);
void threadJoin(ThreadHandle thread);
ThreadHandle threadSelf();
// Online processors, at least 1.
int processorCount();
// Ends the system identity of an unlocked mutex about to be freed, so that a
// new mutex at the same address is a new one to analysis tools.
void mutexRetire(std::recursive_mutex& mutex);

// Wakes one waiting thread. post() may be called from any thread, the audio
// thread included: it never blocks, locks or allocates (an atomic exchange,
// and a futex wake only while the waiter sleeps). A post made while nobody
// waits is kept for the next wait; several posts before a wait wake it once.
class CWakeSignal {
public:
    void post();
    // One thread at a time: returns once a post came after the previous
    // return (at once when one is kept), and consumes it.
    void wait();

private:
    // 0: nothing posted; 1: posted; 2: the waiter sleeps.
    std::atomic<uint32_t> m_state{0};
};

}  // namespace platform
}  // namespace qel
