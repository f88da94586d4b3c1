// System threads for CThread: creation with optional real-time priority, join,
// identity, the processor count and the end of a mutex.
#pragma once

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

}  // namespace platform
}  // namespace qel
