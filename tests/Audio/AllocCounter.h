// Counts the allocations of a test binary: the framework's pool entry points
// (wrapped at link time, see tests/Audio/CMakeLists.txt) and the global
// operator new.
#pragma once

#include <cstdint>

namespace alloccount {

// Allocations so far (any thread).
int64_t count();
// Allocations so far by the calling thread: what a worker allocates while
// helper threads (such as the FFT set-up builder) go on.
int64_t threadCount();

// Called before each counted allocation of the calling thread while set
// (not for the allocations the hook makes itself); null calls nothing. A
// test stops a thread there to act while that thread is inside its work.
using ThreadHook = void (*)();
void setThreadHook(ThreadHook hook);

}  // namespace alloccount
