/*
 * Holds a few coefficient rows, found by key and rate, which get reads without taking a lock. put
 * uses the mutex to keep writers apart, skips a row that is already present and otherwise
 * overwrites the entries in turn. A sequence number per entry tells get whether its copy is whole.
 */
#include "Audio/Processes/CPreparedCoefs.h"

namespace qel {

void CPreparedCoefs::put(double key, double rate, const double* values, int32_t n) {
    std::lock_guard<std::mutex> guard(m_mutex);
    double present[kValues];
    if (get(key, rate, present, n)) return;
    n = n < kValues ? n : kValues;
    Entry& e = m_entries[m_next];
    m_next = (m_next + 1) % kEntries;
    const uint32_t s = e.sequence.load(std::memory_order_relaxed);
    // Odd while the entry is being written; with the fence, a reader that picked up a new value
    // also finds the sequence changed.
    e.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e.key.store(key, std::memory_order_relaxed);
    e.rate.store(rate, std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) e.values[i].store(values[i], std::memory_order_relaxed);
    e.sequence.store(s + 2, std::memory_order_release);
}

bool CPreparedCoefs::get(double key, double rate, double* values, int32_t n) const {
    n = n < kValues ? n : kValues;
    for (const Entry& e : m_entries) {
        const uint32_t s = e.sequence.load(std::memory_order_acquire);
        // 0 means not yet written. An entry in the middle of a write is passed over, not waited
        // for.
        if (s == 0 || (s & 1) != 0) continue;
        if (e.key.load(std::memory_order_relaxed) != key || e.rate.load(std::memory_order_relaxed) != rate) continue;
        for (int32_t i = 0; i < n; ++i) values[i] = e.values[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // On a mismatch the copy may mix two rows, so `values` can be altered even when the result
        // is false.
        if (e.sequence.load(std::memory_order_relaxed) == s) return true;
    }
    return false;
}

}  // namespace qel
