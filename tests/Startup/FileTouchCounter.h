// Counts the calls that open, create, rename or remove files, per thread
// (link FileTouchCounter.cpp into the test executable).
#pragma once

#include <cstdint>

namespace filetouch {

// File system calls so far by the calling thread.
int64_t threadCount();

// Called with the name of every counted call, on the calling thread, before
// the call runs; null calls nothing. Set it before other threads start.
using TouchHook = void (*)(const char* call);
void setTouchHook(TouchHook hook);

}  // namespace filetouch
