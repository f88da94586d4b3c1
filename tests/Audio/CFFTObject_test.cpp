#include <gtest/gtest.h>

#include <vector>

#include "Audio/CFFTObject.h"

using namespace qel;

namespace {

// Freeing idle set-ups leaves the free list what reserves asked it to hold.
TEST(FFTObject, FreeingIdleSetUpsKeepsWhatReservesAsked) {
    constexpr int32_t kOrder = 5;
    ASSERT_TRUE(CFFTObject::reserve(kOrder, 2));
    std::vector<CFFTObject*> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(CFFTObject::acquire(kOrder));
        ASSERT_NE(held.back(), nullptr);
    }
    for (CFFTObject* o : held) CFFTObject::release(o);
    EXPECT_GE(CFFTObject::freeCount(kOrder), 5);
    EXPECT_GE(CFFTObject::freeIdle(), 3);
    EXPECT_EQ(CFFTObject::freeCount(kOrder), 2);
    // What stays is ready to take without building.
    CFFTObject* again = CFFTObject::tryAcquire(kOrder);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size, 32);
    CFFTObject::release(again);
}

}  // namespace
