// Filter coefficients made off the audio thread and looked up on it: a few
// entries, each a short row of values under a key and a sample rate. Entries
// are written under a sequence count, so that a reader never takes a
// half-written one; when all are taken, the oldest is written over.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel {

class CPreparedCoefs {
public:
    static constexpr int32_t kEntries = 32;
    static constexpr int32_t kValues = 10;

    // Main thread: stores the first n (at most kValues) of `values` under
    // (key, rate); an entry already there stays as it is.
    void put(double key, double rate, const double* values, int32_t n);
    // Any thread, neither locks nor allocates: copies the n values stored
    // under (key, rate) to `values`; false when there are none.
    bool get(double key, double rate, double* values, int32_t n) const;

private:
    struct Entry {
        std::atomic<uint32_t> sequence{0};
        std::atomic<double> key{0.0};
        std::atomic<double> rate{0.0};
        std::atomic<double> values[kValues] = {};
    };

    Entry m_entries[kEntries];
    // Writers only.
    std::mutex m_mutex;
    int32_t m_next = 0;
};

}  // namespace qel
