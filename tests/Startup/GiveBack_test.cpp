// The last instance's memory goes back to the system while the FFT builder
// thread works: set-ups asked for just before the close, and a builder task
// that takes and gives pooled blocks. The give-back waits for the builder's
// pass; were they to overlap, a take that had read a free block's address
// would read its link after the block's chunk was freed.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Audio/CFFTObject.h"
#include "Core/CMemPool.h"
#include "Startup/SharedInstance.h"
#include "support/Sanitizers.h"

namespace {

using namespace qel;

constexpr size_t kBlock = kMemPoolMaxBlock;

std::atomic<bool> gStop{false};
std::atomic<bool> gChurning{false};

// Takes and gives one block at a time until told to stop (or for a second at
// most): every chunk of the class is free but for the block in hand.
bool churn() {
    gChurning = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!gStop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) memFree(memAlloc(kBlock));
    gChurning = false;
    return false;
}

TEST(LastInstanceClose, GivesBackWhileTheBuilderWorks) {
    // One processor for the test and the builder thread it starts: the close
    // runs where the builder was stopped, anywhere in its pass.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    CFFTObject::startBuilder();
    CFFTObject::setBuilderTask(&churn);
    const int cycles = qeltest::repetitions(400, 150);
    int raced = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        gStop = false;
        auto* instance = new sharedtest::CBareWrapper();
        for (int32_t order : {4, 9, 12}) CFFTObject::requestAhead(order);
        std::this_thread::sleep_for(std::chrono::microseconds(50 + 37 * (cycle % 11)));
        // A busy machine may not have run the builder yet: the close waits
        // until it works (for ten seconds at most: a builder that never runs).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!gChurning && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        raced += gChurning ? 1 : 0;
        gStop = true;
        delete instance;
    }
    CFFTObject::setBuilderTask(nullptr);
    // The builder was at work at every close; what it made went back.
    EXPECT_EQ(raced, cycles);
    for (int32_t order : {4, 9, 12}) EXPECT_EQ(CFFTObject::freeCount(order), 0) << order;
}

}  // namespace
