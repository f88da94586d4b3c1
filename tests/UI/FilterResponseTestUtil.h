// A filter response whose curves a test sets, and value ramps for them.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/CArray.h"
#include "UI/CFilterResponse.h"
#include "UI/CLevelMeterListener.h"

namespace responsetest {

using namespace qel;

// "test:response": a filter response of "filter-count" items whose curves
// are the arrays the test sets.
class CTestResponse : public CFilterResponse {
public:
    CErrorTrace* init() override {
        if (CErrorTrace* e = CFilterResponse::init()) return e;
        updateFilterCount();
        return nullptr;
    }
    const CArray<double>* getFilterResponse(int32_t i) override { return pick(bands, i); }
    const CArray<double>* getWeightedResponse(int32_t i) override { return pick(weighted, i); }
    const CArray<double>* getSummaryResponse() override { return summary.count() ? &summary : nullptr; }

    std::vector<CArray<double>> bands = std::vector<CArray<double>>(8);
    std::vector<CArray<double>> weighted = std::vector<CArray<double>>(8);
    CArray<double> summary;

private:
    static const CArray<double>* pick(std::vector<CArray<double>>& v, int32_t i) {
        return i >= 0 && i < int32_t(v.size()) && v[i].count() ? &v[i] : nullptr;
    }
};

// n values from a to b.
inline CArray<double> ramp(int32_t n, double a, double b) {
    CArray<double> out;
    for (int32_t i = 0; i < n; ++i) out.add(a + (b - a) * i / (n - 1));
    return out;
}

}  // namespace responsetest
