#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Audio/CFFTObject.h"

using namespace qel;

namespace {

// Freeing idle set-ups leaves the free list what reserves asked it to hold,
// and drops the requests the builder has not met: it builds none of them after.
TEST(FFTObject, FreeingIdleSetUpsKeepsWhatReservesAsked) {
    constexpr int32_t kOrder = 5;
    constexpr int32_t kAsked = 6;
    ASSERT_TRUE(CFFTObject::reserve(kOrder, 2));
    std::vector<CFFTObject*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(CFFTObject::acquire(kOrder));
        ASSERT_NE(held.back(), nullptr);
    }
    for (CFFTObject* o : held) CFFTObject::release(o);
    EXPECT_GE(CFFTObject::freeCount(kOrder), 5);
    ASSERT_EQ(CFFTObject::freeCount(kAsked), 0);
    const int64_t passes = CFFTObject::builderPasses();
    {
        CFFTObject::CBuilderHold hold;
        CFFTObject::requestAhead(kAsked);
        EXPECT_GE(CFFTObject::freeIdle(), 3);
    }
    for (int i = 0; i < 400 && CFFTObject::builderPasses() == passes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(CFFTObject::builderPasses(), passes);
    EXPECT_EQ(CFFTObject::freeCount(kAsked), 0);
    EXPECT_EQ(CFFTObject::freeCount(kOrder), 2);
    // What stays is ready to take without building.
    CFFTObject* again = CFFTObject::tryAcquire(kOrder);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size, 32);
    CFFTObject::release(again);
}

}  // namespace
