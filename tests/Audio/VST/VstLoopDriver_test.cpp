// The main loop driven by a host's run loop, by an editor frame's and by its
// own thread, and the hand-overs between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Audio/VST/CVstLoopDriver.h"
#include "HostObjects.h"
#include "platform/MainLoop.h"

namespace qel {
namespace {

using vst::CVstLoopDriver;

struct CTicks {
    std::atomic<int> count{0};
    std::atomic<std::thread::id> lastThread{};
    static void tick(void* self) {
        auto* t = static_cast<CTicks*>(self);
        t->lastThread = std::this_thread::get_id();
        ++t->count;
    }
};

// A process main loop of the test's own, installed for the test.
class LoopDriverTest : public ::testing::Test {
protected:
    void install(platform::CMainLoop::Clock clock, bool ownThread) {
        loop.reset(new platform::CMainLoop(clock));
        previous = platform::setMainLoop(loop.get());
        if (ownThread) loop->startThread();
    }
    void TearDown() override {
        EXPECT_EQ(CVstLoopDriver::get().offerCount(), 0);
        if (loop) loop->stopThread();
        platform::setMainLoop(previous);
    }
    template <class Pred>
    static bool waitFor(Pred pred) {
        for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pred();
    }

    std::unique_ptr<platform::CMainLoop> loop;
    platform::CMainLoop* previous = nullptr;
    int context = 0, frame = 0;  // offer owners
};

TEST_F(LoopDriverTest, HostLoopTakesOverFromOwnThreadAndHandsBack) {
    install(platform::CMainLoop::Clock::monotonic, true);
    CTicks ticks;
    uint64_t id = 0;
    ASSERT_EQ(loop->addTimer(0.0, 0.005, &CTicks::tick, &ticks, &id), 0);
    ASSERT_TRUE(waitFor([&] { return ticks.count > 0; }));
    EXPECT_NE(ticks.lastThread.load(), std::this_thread::get_id());

    auto* hostLoop = new host::CHostRunLoop();
    ASSERT_TRUE(CVstLoopDriver::get().offer(&context, hostLoop));
    EXPECT_FALSE(loop->hasThread());
    EXPECT_TRUE(CVstLoopDriver::get().hostDrives());
    EXPECT_EQ(hostLoop->timerCount(), 1);
    EXPECT_EQ(hostLoop->handlerCount(), 1);  // the loop's wake-up descriptor
    EXPECT_TRUE(CVstLoopDriver::get().onDriverThread());

    // Only the host's turns run passes now, on the host's thread. A wake-up
    // left by the own thread's stop may still be pending: the first turn
    // answers it.
    hostLoop->pump();
    const int before = ticks.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks.count, before);
    hostLoop->pump();
    EXPECT_EQ(ticks.count, before + 1);
    EXPECT_EQ(ticks.lastThread.load(), std::this_thread::get_id());

    // Posted work wakes the host's loop through the descriptor, which the
    // pass reads empty: the host is not told again.
    CTicks posted;
    loop->post(&CTicks::tick, &posted);
    hostLoop->pump();
    EXPECT_EQ(posted.count, 1);
    pollfd wake{loop->wakeFd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 0);

    CVstLoopDriver::get().withdraw(&context);
    EXPECT_EQ(hostLoop->timerCount(), 0);
    EXPECT_EQ(hostLoop->handlerCount(), 0);
    EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
    EXPECT_TRUE(loop->hasThread());
    const int handedBack = ticks.count;
    EXPECT_TRUE(waitFor([&] { return ticks.count > handedBack; }));
    loop->removeTimer(id);
    hostLoop->release();
}

// Descriptors the main loop watches (a display connection) are registered
// with the driving host loop, one handler each, and follow the watches.
TEST_F(LoopDriverTest, WatchedDescriptorsFollowTheMainLoop) {
    install(platform::CMainLoop::Clock::monotonic, false);
    // The wake-up descriptors of two other loops stand for connections.
    platform::CMainLoop first, second;
    CTicks firstReadable, secondReadable;
    const uint64_t firstWatch = loop->addWatch(first.wakeFd(), &CTicks::tick, &firstReadable);

    auto* hostLoop = new host::CHostRunLoop();
    ASSERT_TRUE(CVstLoopDriver::get().offer(&context, hostLoop));
    EXPECT_EQ(hostLoop->handlerCount(), 2);  // the loop's wake-up and the watch

    // A readable descriptor runs a pass on the host's turn, which runs the watch.
    first.post(&CTicks::tick, &secondReadable);  // only makes it readable
    hostLoop->pump();
    EXPECT_GE(firstReadable.count, 1);
    EXPECT_EQ(firstReadable.lastThread.load(), std::this_thread::get_id());
    first.clearWake();

    // Watches follow at once, before addWatch and removeWatch return: the
    // owner of a removed one may close its descriptor right after.
    const uint64_t secondWatch = loop->addWatch(second.wakeFd(), &CTicks::tick, &secondReadable);
    EXPECT_EQ(hostLoop->handlerCount(), 3);
    std::thread([&] { loop->removeWatch(firstWatch); }).join();  // from any thread
    EXPECT_EQ(hostLoop->handlerCount(), 2);
    second.post(&CTicks::tick, &firstReadable);
    hostLoop->pump();
    EXPECT_GE(secondReadable.count, 1);
    second.clearWake();

    // Watches are told apart by id, not by descriptor: a new watch on the
    // number of a removed one gets a handler of its own.
    CTicks reused;
    loop->removeWatch(secondWatch);
    const uint64_t thirdWatch = loop->addWatch(second.wakeFd(), &CTicks::tick, &reused);
    EXPECT_EQ(hostLoop->handlerCount(), 2);
    const int secondBefore = secondReadable.count;
    second.post(&CTicks::tick, &firstReadable);
    hostLoop->pump();
    EXPECT_GE(reused.count, 1);
    EXPECT_EQ(secondReadable.count, secondBefore);

    CVstLoopDriver::get().withdraw(&context);
    EXPECT_EQ(hostLoop->handlerCount(), 0);
    // After the hand-back, changes no longer reach the host's loop.
    loop->removeWatch(thirdWatch);
    const uint64_t lastWatch = loop->addWatch(second.wakeFd(), &CTicks::tick, &reused);
    EXPECT_EQ(hostLoop->handlerCount(), 0);
    loop->removeWatch(lastWatch);
    hostLoop->release();
}

// While the host's loop tells the readable watches, the passes of its timer
// poll none: a descriptor left readable runs its watch once a turn, not once
// for the host's report and again in the timer's pass. Once the host lets go,
// every pass polls the watches again.
TEST_F(LoopDriverTest, HostToldWatchesRunOnceATurn) {
    install(platform::CMainLoop::Clock::monotonic, false);
    platform::CMainLoop other;  // its wake-up descriptor stands for a connection
    CTicks readable, unused;
    const uint64_t watch = loop->addWatch(other.wakeFd(), &CTicks::tick, &readable);
    other.post(&CTicks::tick, &unused);  // readable until read

    auto* hostLoop = new host::CHostRunLoop();
    ASSERT_TRUE(CVstLoopDriver::get().offer(&context, hostLoop));
    hostLoop->pump();  // answers a wake-up the offer may have left
    for (int turn = 1; turn <= 3; ++turn) {
        const int before = readable.count;
        hostLoop->pump();
        EXPECT_EQ(readable.count, before + 1) << "turn " << turn;
    }
    // The loop's own passes, the timer's too, poll nothing meanwhile.
    const int before = readable.count;
    loop->runOnePass();
    EXPECT_EQ(readable.count, before);

    CVstLoopDriver::get().withdraw(&context);
    loop->runOnePass();
    EXPECT_EQ(readable.count, before + 1);
    loop->removeWatch(watch);
    other.clearWake();
    hostLoop->release();
}

// However the offers hand over among themselves, the loop's own thread runs
// it again once the last one goes.
TEST_F(LoopDriverTest, OwnThreadComesBackAfterHandOvers) {
    install(platform::CMainLoop::Clock::monotonic, true);
    CTicks ticks;
    uint64_t id = 0;
    ASSERT_EQ(loop->addTimer(0.0, 0.005, &CTicks::tick, &ticks, &id), 0);
    auto* first = new host::CHostRunLoop();
    auto* second = new host::CHostRunLoop();
    struct Case {
        bool firstGoesFirst;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.firstGoesFirst);
        ASSERT_TRUE(CVstLoopDriver::get().offer(&context, first));
        ASSERT_TRUE(CVstLoopDriver::get().offer(&frame, second));
        EXPECT_FALSE(loop->hasThread());
        CVstLoopDriver::get().withdraw(c.firstGoesFirst ? &context : &frame);
        EXPECT_TRUE(CVstLoopDriver::get().hostDrives());
        EXPECT_FALSE(loop->hasThread());
        CVstLoopDriver::get().withdraw(c.firstGoesFirst ? &frame : &context);
        EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
        EXPECT_TRUE(loop->hasThread());
        const int handedBack = ticks.count;
        EXPECT_TRUE(waitFor([&] { return ticks.count > handedBack; }));
    }
    loop->removeTimer(id);
    first->release();
    second->release();
}

TEST_F(LoopDriverTest, RefusingLoopIsNotKept) {
    install(platform::CMainLoop::Clock::monotonic, true);
    auto* dummy = new host::CHostRunLoop(true);
    EXPECT_FALSE(CVstLoopDriver::get().offer(&context, dummy));
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), 0);
    EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
    EXPECT_TRUE(loop->hasThread());

    // Behind a driving offer, a refusing one is turned away as well.
    auto* good = new host::CHostRunLoop();
    ASSERT_TRUE(CVstLoopDriver::get().offer(&context, good));
    EXPECT_FALSE(CVstLoopDriver::get().offer(&frame, dummy));
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), 1);
    CVstLoopDriver::get().withdraw(&context);
    EXPECT_TRUE(loop->hasThread());
    dummy->release();
    good->release();
}

// The oldest offer drives; the frame's loop takes over when the context's
// goes, and the own thread when the last one goes. Timers keep their grid:
// no tick is lost or doubled across the hand-overs.
TEST_F(LoopDriverTest, OffersHandOverWithoutLosingOrDoublingTicks) {
    install(platform::CMainLoop::Clock::manual, false);
    CTicks ticks;
    uint64_t id = 0;
    ASSERT_EQ(loop->addTimer(0.03125, 0.03125, &CTicks::tick, &ticks, &id), 0);

    auto* contextLoop = new host::CHostRunLoop();
    auto* frameLoop = new host::CHostRunLoop();
    ASSERT_TRUE(CVstLoopDriver::get().offer(&context, contextLoop));
    ASSERT_TRUE(CVstLoopDriver::get().offer(&frame, frameLoop));
    EXPECT_EQ(contextLoop->timerCount(), 1);
    EXPECT_EQ(frameLoop->timerCount(), 0);  // waits behind the context's

    // A quarter second in host turns of 1/128 s: eight ticks, whichever loop turns.
    for (int i = 0; i < 32; ++i) {
        loop->jump(0.0078125);
        contextLoop->pump();
        frameLoop->pump();
    }
    EXPECT_EQ(ticks.count, 8);

    CVstLoopDriver::get().withdraw(&context);
    EXPECT_EQ(contextLoop->timerCount(), 0);
    EXPECT_EQ(frameLoop->timerCount(), 1);
    for (int i = 0; i < 32; ++i) {
        loop->jump(0.0078125);
        contextLoop->pump();
        frameLoop->pump();
    }
    EXPECT_EQ(ticks.count, 16);

    // A new offer by the same owner replaces the old one.
    ASSERT_TRUE(CVstLoopDriver::get().offer(&frame, frameLoop));
    EXPECT_EQ(CVstLoopDriver::get().offerCount(), 1);
    EXPECT_EQ(frameLoop->timerCount(), 1);

    CVstLoopDriver::get().withdraw(&frame);
    EXPECT_EQ(frameLoop->timerCount(), 0);
    EXPECT_FALSE(loop->hasThread());  // a loop without a thread stays without
    loop->advance(0.25);
    EXPECT_EQ(ticks.count, 24);
    CVstLoopDriver::get().withdraw(&frame);  // unknown owners are ignored
    loop->removeTimer(id);
    contextLoop->release();
    frameLoop->release();
}

// Several instances and editors offer the one loop a host has: each later
// offer, its test included, and each withdrawal in any order leave the
// driving timer registered, so the loop's timers keep their pace.
TEST_F(LoopDriverTest, OffersOfTheDrivingLoopLeaveItsTimerAlone) {
    install(platform::CMainLoop::Clock::manual, false);
    CTicks ticks;
    uint64_t id = 0;
    ASSERT_EQ(loop->addTimer(0.03125, 0.03125, &CTicks::tick, &ticks, &id), 0);
    auto* hostLoop = new host::CHostRunLoop();
    int owners[3] = {};
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
    int expected = 0;
    // A quarter second in host turns of 1/128 s: eight ticks.
    auto quarterSecond = [&] {
        for (int i = 0; i < 32; ++i) {
            loop->jump(0.0078125);
            hostLoop->pump();
        }
        expected += 8;
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        for (int& owner : owners) {
            ASSERT_TRUE(CVstLoopDriver::get().offer(&owner, hostLoop));
            EXPECT_EQ(hostLoop->timerCount(), 1);
            quarterSecond();
            EXPECT_EQ(ticks.count, expected);
        }
        for (int i = 0; i < 3; ++i) {
            CVstLoopDriver::get().withdraw(&owners[order[i]]);
            EXPECT_EQ(hostLoop->timerCount(), i < 2 ? 1 : 0);
            if (i == 2) break;
            quarterSecond();
            EXPECT_EQ(ticks.count, expected);
        }
        EXPECT_FALSE(CVstLoopDriver::get().hostDrives());
        EXPECT_EQ(hostLoop->handlerCount(), 0);
    }
    loop->removeTimer(id);
    hostLoop->release();
}

}  // namespace
}  // namespace qel
