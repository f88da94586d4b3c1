// Counts, per thread, what a real-time thread must not do while it is armed:
// system allocations, waits on mutexes and file calls. Link
// RealtimeCounter.cpp and FileTouchCounter.cpp into the test executable (it
// defines the global operator new, the malloc family and the pthread lock
// entry points; under AddressSanitizer and ThreadSanitizer operator new and
// the framework's system blocks are counted, under ThreadSanitizer no mutex
// wait). With TESK_RT_TRACE=1 in
// the environment every counted call prints its call stack to stderr.
#pragma once

#include <cstdint>

namespace rtcount {

struct Counts {
    int64_t allocations = 0;
    int64_t mutexWaits = 0;
    int64_t fileCalls = 0;

    Counts operator-(const Counts& o) const {
        return {allocations - o.allocations, mutexWaits - o.mutexWaits, fileCalls - o.fileCalls};
    }
    Counts& operator+=(const Counts& o) {
        allocations += o.allocations;
        mutexWaits += o.mutexWaits;
        fileCalls += o.fileCalls;
        return *this;
    }
    bool isZero() const { return allocations == 0 && mutexWaits == 0 && fileCalls == 0; }
};

// The calling thread's counts so far, made while it was armed.
Counts threadCounts();

// Arms the calling thread for the scope; scopes nest.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

    // The calls counted on this thread since the scope began.
    Counts counts() const { return threadCounts() - m_start; }

private:
    Counts m_start;
    bool m_wasArmed;
};

}  // namespace rtcount
