// Page faults of the calling thread: a block that a real-time thread takes
// must have been written through where it was made.
#pragma once

#include <sys/resource.h>

namespace qeltest {

// Minor page faults of the calling thread so far.
inline long threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

}  // namespace qeltest
