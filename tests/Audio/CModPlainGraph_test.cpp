// A router, a mid/side encoder and the output sink in a row, run as the
// wrapper runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "PlainProcessTestUtil.h"

namespace {

using namespace plaintest;

using PlainGraphTest = PlainProcessFixture;

// After the first blocks the chain allocates nothing, mixed and coded
// channels included, for 2 and 16 channels.
TEST_F(PlainGraphTest, SteadyStateAllocatesNothing) {
    for (int32_t count : {2, 16}) {
        SCOPED_TRACE(std::to_string(count) + " channels");
        const std::string suffix = std::to_string(count);
        TestNode* source = channels(count);
        auto* router = create<CModRouter>("inRouter", ("in" + suffix).c_str());
        auto* coder = create<CModMSCoder>("msCoder", ("ms" + suffix).c_str());
        auto* sink = create<CModOutput>("output", ("out" + suffix).c_str());
        source->addInput(router, 0, 0);
        router->addInput(coder, 0, 0);
        coder->addInput(sink, 0, 0);
        // Inputs 0 and 1 mixed into channel 0, the others one to one; pairs
        // over the routed channels.
        std::vector<double> routing, pairs;
        for (int32_t c = 0; c < count; ++c) {
            routing.push_back(c == 0 ? 1.0 : double(c));
            pairs.push_back(double(c / 2 + 1));
        }
        setParam("in" + suffix + ".routing", routing);
        setParam("ms" + suffix + ".pairs", pairs);

        int64_t before = 0;
        for (int32_t b = 0; b < 20; ++b) {
            if (b == 4) before = alloccount::count();
            source->emit(kBlock);
            router->process();
            coder->process();
            sink->gatherInputs();
            sink->releaseBlockBuffers();
        }
        EXPECT_EQ(alloccount::count() - before, 0);
        // The chain did run: every routed channel reached the sink.
        EXPECT_EQ(sink->findPort(0)->slotCount, count == 2 ? 1 : count - 1);
        EXPECT_EQ(coder->getPairCount(), count == 2 ? 0 : (count - 1) / 2);
    }
}

}  // namespace
