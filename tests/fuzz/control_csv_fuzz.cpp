// Fuzz target of the control surface's control-point CSV files. The first
// byte picks the layer: layout 1 (frequency, value text through the xy
// parameter) or layout 2 (frequency, gain, bandwidth, dyn, filter type), each
// with or without a count parameter; the rest is the file the surface loads
// into it. A load never fails and keeps the count within its range; layout 1
// points lie in 20..20000 Hz, in ascending order; without a count the rows
// replace the elements.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzUtil.h"
#include "UI/ControlSurfaceCsvFixture.h"

namespace {

using namespace surfacetest;

// The instance and editor with a surface, built for each input.
class CCsvHarness : public CCsvSurfaceFixture {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }

    void load(uint8_t pick, const std::string& text) {
        const bool layout1 = pick % 2 == 0;
        const bool counted = pick / 2 % 2 == 0;
        Params params = layout1 ? Params{{"count", "count"}, {"xy", "xy"}}
                                : Params{{"count", "count"}, {"x", "x"},     {"y", "y"},
                                         {"bw", "bw"},       {"dyn", "dyn"}, {"filter-mode", "mode"}};
        if (!counted) params.erase(params.begin());
        fuzz::check(csvLayer(layout1 ? "1" : "2", params) != nullptr);
        auto* list = static_cast<CParamBridge*>(ui->findChild(layout1 ? "xy-bridge" : "x-bridge"));
        fuzz::check(list != nullptr);
        const int32_t elementsBefore = list->getElementCount(0);
        fuzz::check(perform("perform-csv-load", write("points.csv", text)) == nullptr);

        const double count = audio("count", 0);
        fuzz::check(count >= 0.0 && count <= 4.0);
        if (counted && layout1) {
            double last = 0.0;
            for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
                const double f = audio("xy", i);
                fuzz::check(f >= 20.0 && f <= 20000.0 && f >= last);
                last = f;
            }
        }
        if (!counted) {
            // The rows replace the elements (a file of no rows keeps them): one
            // per line at most, and the edge rows.
            size_t lines = 1;
            for (char c : text) lines += c == '\n';
            const int32_t elements = list->getElementCount(0);
            fuzz::check(elements == elementsBefore || (elements >= 1 && size_t(elements) <= lines + 2));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000) return 0;
    CCsvHarness harness;
    harness.start();
    harness.load(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    harness.stop();
    return 0;
}
