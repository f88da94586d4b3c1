// What the audio benchmarks share: error checks that print and go on, the
// shared root made from a compiled description, and medians of paired times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Audio/AudioClassTable.h"
#include "Core/CClassRegistry.h"
#include "Core/CErrorTrace.h"
#include "Core/CObject.h"

namespace benchutil {

// True on success; a failure is printed with `what`.
inline bool check(qel::CErrorTrace* e, const char* what) {
    if (!e) return true;
    std::fprintf(stderr, "%s failed\n", what);
    qel::errorTracePrintFree(e);
    return false;
}

// Registers the core and audio classes and makes the compiled description
// `blob` (a 4-byte size, then the data) the shared root; once per program.
inline qel::CObject* sharedRoot(const unsigned char* blob) {
    static qel::CObject* root = [blob] {
        check(qel::registerClassTable(qel::coreClassTable()), "core classes");
        check(qel::registerClassTable(qel::audioClassTable()), "audio classes");
        auto* r = new qel::CObject();
        r->initRoot(nullptr);
        qel::CObject::setSharedRoot(r);
        const uint32_t size = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
        check(r->loadXMLDataFromMemory(blob + 4, size, true, true), "description");
        return r;
    }();
    return root;
}

// The seconds that f() takes.
template <class F>
double timed(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the values; -1 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Seconds of our code and of its peer, timed alternately on the same data,
// one pair per round. Medians keep the other loads of a shared machine out.
class CPairedTimes {
public:
    void add(double ours, double peer) {
        m_ours.push_back(ours);
        m_peer.push_back(peer);
        if (peer > 0.0) m_ratio.push_back(ours / peer);
    }
    // "us_per_block" and "peer_us": the median round over `blocks` blocks;
    // "ratio": the median of the rounds' ratios (ours / peer).
    void report(benchmark::State& state, int32_t blocks) const {
        state.counters["us_per_block"] = median(m_ours) * 1e6 / blocks;
        state.counters["peer_us"] = median(m_peer) * 1e6 / blocks;
        state.counters["ratio"] = m_ratio.empty() ? 0.0 : median(m_ratio);
    }

private:
    std::vector<double> m_ours, m_peer, m_ratio;
};

}  // namespace benchutil
