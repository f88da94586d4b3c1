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

}  // namespace alloccount
