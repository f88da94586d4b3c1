// Counts the calls that open, create, rename or remove files, per thread
// (link FileTouchCounter.cpp into the test executable).
#pragma once

#include <cstdint>

namespace filetouch {

// File system calls so far by the calling thread.
int64_t threadCount();

}  // namespace filetouch
