#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MainLoop.h"

using namespace qel::platform;

namespace {

struct Fired {
    explicit Fired(CMainLoop* l) : loop(l) {}
    CMainLoop* loop;
    std::vector<double> times;
    uint64_t removeId = 0;  // removed from inside the callback
    int removeAfter = -1;
};

void onTimer(void* user) {
    auto* f = static_cast<Fired*>(user);
    f->times.push_back(f->loop->now());
    if (f->removeAfter >= 0 && static_cast<int>(f->times.size()) == f->removeAfter) f->loop->removeTimer(f->removeId);
}

}  // namespace

TEST(MainLoop, TimersFireAtFirstDelayThenEveryPeriod) {
    CMainLoop loop(CMainLoop::Clock::manual);
    Fired f{&loop};
    uint64_t id = 0;
    ASSERT_EQ(loop.addTimer(0.5, 0.25, onTimer, &f, &id), 0);
    loop.advance(0.49);
    EXPECT_TRUE(f.times.empty());
    loop.advance(0.51);  // up to t = 1.0
    ASSERT_EQ(f.times.size(), 3u);
    EXPECT_DOUBLE_EQ(f.times[0], 0.5);
    EXPECT_DOUBLE_EQ(f.times[1], 0.75);
    EXPECT_DOUBLE_EQ(f.times[2], 1.0);
    loop.removeTimer(id);
    loop.advance(5);
    EXPECT_EQ(f.times.size(), 3u);
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST(MainLoop, BadParametersGiveAStatus) {
    CMainLoop loop(CMainLoop::Clock::manual);
    Fired f{&loop};
    uint64_t id = 0;
    EXPECT_NE(loop.addTimer(0, 0, onTimer, &f, &id), 0);
    EXPECT_NE(loop.addTimer(-1, 1, onTimer, &f, &id), 0);
    EXPECT_NE(loop.addTimer(1, 1, nullptr, &f, &id), 0);
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST(MainLoop, ATimerRemovedInsideACallbackStopsAtOnce) {
    CMainLoop loop(CMainLoop::Clock::manual);
    Fired a{&loop}, b{&loop};
    uint64_t ida = 0, idb = 0;
    ASSERT_EQ(loop.addTimer(1, 1, onTimer, &a, &ida), 0);
    ASSERT_EQ(loop.addTimer(1, 1, onTimer, &b, &idb), 0);
    a.removeId = idb;  // a removes b in the pass where both are due
    a.removeAfter = 1;
    loop.advance(3);
    EXPECT_EQ(a.times.size(), 3u);
    EXPECT_TRUE(b.times.empty());
}

TEST(MainLoop, MissedPeriodsAreSkipped) {
    CMainLoop loop(CMainLoop::Clock::manual);
    Fired f{&loop};
    ASSERT_EQ(loop.addTimer(0.1, 0.1, onTimer, &f, nullptr), 0);
    loop.jump(1.05);  // a stalled loop misses ten periods
    EXPECT_EQ(loop.runOnePass(), 1);
    EXPECT_EQ(f.times.size(), 1u);
    EXPECT_NEAR(loop.nextDue(), 0.05, 1e-9);  // back on the period grid
    EXPECT_EQ(loop.runOnePass(), 0);
}

TEST(MainLoop, PostedWorkRunsInOrderOnTheLoopThread) {
    CMainLoop loop;
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    struct Item {
        std::vector<int>* order;
        int value;
        CMainLoop* loop;
        std::atomic<bool>* wrong;
    };
    std::vector<Item> items;
    for (int i = 0; i < 100; ++i) items.push_back(Item{&order, i, &loop, &wrongThread});
    loop.startThread();
    std::thread poster([&] {
        for (Item& it : items)
            loop.post(
                [](void* u) {
                    auto* it = static_cast<Item*>(u);
                    if (!it->loop->isLoopThread()) *it->wrong = true;
                    it->order->push_back(it->value);
                },
                &it);
    });
    poster.join();
    std::atomic<bool> done{false};
    loop.post([](void* d) { *static_cast<std::atomic<bool>*>(d) = true; }, &done);
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.stopThread();
    ASSERT_TRUE(done);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(wrongThread);
}

TEST(MainLoop, OwnThreadFiresRealTimers) {
    CMainLoop loop;
    std::atomic<int> ticks{0};
    loop.startThread();
    struct Ctx {
        std::atomic<int>* ticks;
    } ctx{&ticks};
    std::atomic<bool> added{false};
    struct Add {
        CMainLoop* loop;
        Ctx* ctx;
        std::atomic<bool>* added;
    } add{&loop, &ctx, &added};
    loop.post(
        [](void* u) {
            auto* a = static_cast<Add*>(u);
            a->loop->addTimer(
                0.01, 0.01, [](void* c) { ++*static_cast<Ctx*>(c)->ticks; }, a->ctx, nullptr);
            *a->added = true;
        },
        &add);
    for (int i = 0; i < 3000 && ticks < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.stopThread();
    EXPECT_GE(ticks.load(), 5);
}

namespace {

// A callback that takes a while; counts its starts and ends.
struct Slow {
    int sleepMs = 0;
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    CMainLoop* loop = nullptr;
    uint64_t selfId = 0;  // removed from inside its own callback when set
};

void onSlow(void* user) {
    auto* s = static_cast<Slow*>(user);
    ++s->entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(s->sleepMs));
    if (s->selfId) s->loop->removeTimer(s->selfId);
    ++s->finished;
}

template <class Pred>
bool waitFor(Pred done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

}  // namespace

TEST(MainLoop, RemoveTimerWaitsForARunningCallbackOfIt) {
    CMainLoop loop;
    loop.startThread();
    Slow slow;
    slow.sleepMs = 50;
    uint64_t id = 0;
    ASSERT_EQ(loop.addTimer(0, 0.001, onSlow, &slow, &id), 0);
    ASSERT_TRUE(waitFor([&] { return slow.entered > 0; }));
    loop.removeTimer(id);  // from this thread while the callback sleeps
    const int entered = slow.entered;
    EXPECT_EQ(slow.finished.load(), entered);  // none running at return
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slow.entered.load(), entered);  // and none started since

    // Removal from inside the timer's own callback still works.
    Slow self;
    self.loop = &loop;
    ASSERT_EQ(loop.addTimer(0, 0.001, onSlow, &self, &self.selfId), 0);
    ASSERT_TRUE(waitFor([&] { return self.finished > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(self.entered.load(), 1);
    EXPECT_EQ(loop.timerCount(), 0);
    loop.stopThread();
}

TEST(MainLoop, PassesRunCallbacksInTheMainThreadRole) {
    struct Probe {
        int calls = 0;
        int outside = 0;
    } probe;
    auto check = [](void* u) {
        auto* p = static_cast<Probe*>(u);
        ++p->calls;
        if (!holdsMainThreadLock()) ++p->outside;
    };
    // The manual twin: the thread that advances it takes the role.
    CMainLoop manual(CMainLoop::Clock::manual);
    ASSERT_EQ(manual.addTimer(0.1, 0.1, check, &probe, nullptr), 0);
    manual.post(check, &probe);
    EXPECT_FALSE(holdsMainThreadLock());
    EXPECT_FALSE(manual.isLoopThread());
    manual.advance(0.35);
    EXPECT_FALSE(holdsMainThreadLock());
    EXPECT_EQ(probe.calls, 4);
    EXPECT_EQ(probe.outside, 0);
    {
        CMainThreadGuard role;
        EXPECT_TRUE(manual.isLoopThread());
    }

    // The loop's own thread: it stops even while another thread holds the
    // role and it waits for it.
    CMainLoop threaded;
    threaded.startThread();
    std::atomic<bool> ran{false};
    threaded.post([](void* r) { *static_cast<std::atomic<bool>*>(r) = holdsMainThreadLock(); }, &ran);
    ASSERT_TRUE(waitFor([&] { return ran.load(); }));
    CMainThreadGuard role;
    threaded.post([](void*) {}, nullptr);
    threaded.stopThread();
    EXPECT_FALSE(threaded.hasThread());
}

TEST(MainLoop, WatchedDescriptorsRunTheirCallbackWhenReadable) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct Ctx {
        int fd;
        std::atomic<int> runs{0};
        std::atomic<bool> inRole{true};
    } ctx;
    ctx.fd = fds[0];
    auto drain = [](void* u) {
        auto* c = static_cast<Ctx*>(u);
        if (!holdsMainThreadLock()) c->inRole = false;
        char buf[16];
        while (read(c->fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
        }
        ++c->runs;
    };
    CMainLoop loop;
    const uint64_t id = loop.addWatch(fds[0], drain, &ctx);
    EXPECT_EQ(loop.watchedFds(), std::vector<int>{fds[0]});

    // By hand: a pass runs the callback only while there is something to read.
    loop.runOnePass();
    EXPECT_EQ(ctx.runs, 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    loop.runOnePass();
    EXPECT_EQ(ctx.runs, 1);

    // The loop's own thread wakes for it without a timer.
    loop.startThread();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    EXPECT_TRUE(waitFor([&] { return ctx.runs >= 2; }));
    loop.removeWatch(id);
    const int runs = ctx.runs;
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.stopThread();
    EXPECT_EQ(ctx.runs, runs);
    EXPECT_TRUE(loop.watchedFds().empty());
    EXPECT_TRUE(ctx.inRole);
    close(fds[0]);
    close(fds[1]);
}

TEST(MainLoop, WorkPostedFromACallbackRunsInTheNextPass) {
    // A pass runs what was queued when it began: work posted meanwhile waits,
    // and a nested pass run from a callback keeps the outer batch intact.
    CMainLoop loop(CMainLoop::Clock::manual);
    struct Ctx {
        CMainLoop* loop;
        std::vector<int> order;
    } ctx{&loop, {}};
    loop.post(
        [](void* u) {
            auto* c = static_cast<Ctx*>(u);
            c->order.push_back(1);
            c->loop->post([](void* v) { static_cast<Ctx*>(v)->order.push_back(3); }, c);
        },
        &ctx);
    loop.post(
        [](void* u) {
            auto* c = static_cast<Ctx*>(u);
            c->order.push_back(2);
            c->loop->runOnePass();  // runs the 3 posted by the first
        },
        &ctx);
    EXPECT_EQ(loop.runOnePass(), 2);
    EXPECT_EQ(ctx.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(loop.runOnePass(), 0);
}

TEST(MainLoop, WatchChangesReachTheObserverAndACallbackMayRemoveItsOwnWatch) {
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    CMainLoop loop(CMainLoop::Clock::manual);
    struct Ctx {
        CMainLoop* loop;
        uint64_t first = 0;
        int firstRuns = 0;
        int secondRuns = 0;
        int changes = 0;
        bool roleHeld = true;
    } ctx{&loop};
    loop.setWatchObserver(
        [](void* u) {
            auto* c = static_cast<Ctx*>(u);
            ++c->changes;
            if (!holdsMainThreadLock()) c->roleHeld = false;
        },
        &ctx);
    ctx.first = loop.addWatch(
        a[0],
        [](void* u) {
            auto* c = static_cast<Ctx*>(u);
            ++c->firstRuns;
            c->loop->removeWatch(c->first);
        },
        &ctx);
    loop.addWatch(
        b[0], [](void* u) { ++static_cast<Ctx*>(u)->secondRuns; }, &ctx);
    EXPECT_EQ(ctx.changes, 2);
    const uint64_t generation = loop.watchGeneration();
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "y", 1), 1);
    loop.runOnePass();
    EXPECT_EQ(ctx.firstRuns, 1);
    EXPECT_EQ(ctx.secondRuns, 1);  // not skipped by the removal before it
    EXPECT_EQ(ctx.changes, 3);
    EXPECT_EQ(loop.watchGeneration(), generation + 1);
    std::vector<CMainLoop::CWatchInfo> watches;
    loop.getWatches(watches);
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].fd, b[0]);
    loop.runOnePass();
    EXPECT_EQ(ctx.firstRuns, 1);
    EXPECT_TRUE(ctx.roleHeld);
    loop.setWatchObserver(nullptr, nullptr);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

// call() runs on the thread that owns the loop and returns once it ran: on
// the loop's own thread while it drives, at once elsewhere, and on the caller
// when the own thread stops before taking the call.
TEST(MainLoop, CallRunsOnTheOwningThreadAndWaits) {
    auto where = [](CMainLoop& loop) {
        return loop.call([] { return std::make_pair(std::this_thread::get_id(), holdsMainThreadLock()); });
    };
    const std::thread::id self = std::this_thread::get_id();
    struct {
        const char* name;
        bool ownThread;
        bool holdRole;
        bool onOwnThread;  // else on the caller
    } cases[] = {
        {"manual loop", false, false, false},
        {"own thread", true, false, true},
        {"own thread, caller holds the role", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMainLoop loop(c.ownThread ? CMainLoop::Clock::monotonic : CMainLoop::Clock::manual);
        if (c.ownThread) loop.startThread();
        std::unique_ptr<CMainThreadGuard> role;
        if (c.holdRole) role = std::make_unique<CMainThreadGuard>();
        const auto ran = where(loop);
        EXPECT_EQ(ran.first != self, c.onOwnThread);
        EXPECT_TRUE(ran.second);
        // From the loop's own thread, a nested call runs at once.
        if (c.onOwnThread) {
            std::pair<std::thread::id, std::thread::id> nested;
            loop.call([&] { nested = {std::this_thread::get_id(), where(loop).first}; });
            EXPECT_EQ(nested.first, nested.second);
        }
        role.reset();
        loop.stopThread();
    }

    // The own thread waits for the role that this thread holds and stops
    // before it takes the other thread's call: the caller runs it itself.
    CMainLoop loop;
    loop.startThread();
    std::thread::id ranOn, callerId;
    std::thread caller;
    {
        CMainThreadGuard role;
        caller = std::thread([&] {
            callerId = std::this_thread::get_id();
            ranOn = where(loop).first;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.stopThread();
    }
    caller.join();
    EXPECT_EQ(ranOn, callerId);
}
