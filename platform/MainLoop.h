// The main-loop service: timers (first delay, period, user data, removal),
// work posted from any thread, and a "run one pass" call. It is driven by the
// host's run loop when the editor has one, else by a thread of our own; the
// headless twin runs on a manual clock that tests advance by hand. Callbacks
// run in the main-thread role.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/Thread.h"

namespace qel {
namespace platform {

// The main-thread role: whichever thread holds this one process-wide
// recursive lock. Loop passes hold it while they run callbacks; every entry
// from outside into a main-thread object tree takes it as well.
void mainThreadLock();
void mainThreadUnlock();
// True when the current thread holds the main-thread lock.
bool holdsMainThreadLock();

class CMainThreadGuard {
public:
    CMainThreadGuard() { mainThreadLock(); }
    ~CMainThreadGuard() { mainThreadUnlock(); }
    CMainThreadGuard(const CMainThreadGuard&) = delete;
    CMainThreadGuard& operator=(const CMainThreadGuard&) = delete;
};

// A thread handle that names the main-thread role rather than one thread.
constexpr ThreadHandle kMainThreadRole = ~static_cast<ThreadHandle>(0);

using LoopCallback = void (*)(void* userData);

class CMainLoop {
public:
    enum class Clock { monotonic, manual };

    explicit CMainLoop(Clock clock = Clock::monotonic);
    ~CMainLoop();
    CMainLoop(const CMainLoop&) = delete;
    CMainLoop& operator=(const CMainLoop&) = delete;

    // Any thread: installs a repeating timer. Returns 0 and the timer's id,
    // or a non-zero status (a period or delay that is not a positive number).
    int addTimer(double firstDelay, double period, LoopCallback callback, void* userData, uint64_t* id);
    // Any thread but the audio thread: removes a timer. Takes the main-thread
    // lock, so on return no callback of the timer runs (other than the
    // caller's own, when called from it) nor will run, even later in the pass
    // that is running. Unknown ids are ignored.
    void removeTimer(uint64_t id);
    int timerCount() const;

    // Any thread: queues work for the loop thread, in order, and wakes it.
    // Allocates nothing once the queue has held as many entries before.
    void post(LoopCallback callback, void* userData);

    // Any thread: runs `callback` in a pass whenever `fd` is readable (a
    // display connection, say). The loop's own thread waits on it too; a host
    // run loop is asked to (see watchedFds). Returns the watch's id.
    uint64_t addWatch(int fd, LoopCallback callback, void* userData);
    // Any thread: like removeTimer, no callback of the watch runs after it.
    void removeWatch(uint64_t id);
    // The descriptors watched now.
    std::vector<int> watchedFds() const;
    struct CWatchInfo {
        uint64_t id;
        int fd;
    };
    // Fills `out` with the watches now; allocates nothing once it has room.
    void getWatches(std::vector<CWatchInfo>& out) const;
    // Counts the changes of the watch list.
    uint64_t watchGeneration() const;
    // Called after every change of the watch list, on the changing thread and
    // holding the main-thread lock, before addWatch or removeWatch returns:
    // a host loop can drop a descriptor before its owner closes it. One
    // observer at a time; null removes it.
    void setWatchObserver(LoopCallback callback, void* userData);

    // Any thread but the audio thread: runs `callback` on the thread that
    // owns the loop, holding the main-thread lock, and returns once it ran.
    // While the loop's own thread drives it, a call from elsewhere is posted
    // to that thread and waited for; on that thread, from a thread that
    // holds the main-thread lock already (it would wait for itself), or while
    // another driver (a host run loop, a test) owns the loop, it runs at once.
    void call(LoopCallback callback, void* userData);
    // The same for a callable; returns what it returns.
    template <class F>
    auto call(F&& f) -> decltype(f());

    // Runs the posted work, the watches whose descriptors are readable
    // (polled unless setWatchesServed), then every due timer once, holding
    // the main-thread lock. Returns how many callbacks ran.
    int runOnePass();
    // The same with every watch polled: a driver's answer to a watched
    // descriptor it found readable.
    int runWatchPass();
    // While true, runOnePass polls no watched descriptor: a driver that waits
    // on them itself runs runWatchPass when one is readable.
    void setWatchesServed(bool served);
    // True when the current thread may run this loop's work: it holds the
    // main-thread lock.
    bool isLoopThread() const { return holdsMainThreadLock(); }

    double now() const;
    // Manual clock: moves time forward and runs passes as timers fall due.
    void advance(double seconds);
    // Manual clock: moves time forward without running anything, as a loop
    // that was blocked.
    void jump(double seconds);
    // Seconds until the next timer falls due (0 when due), -1 without timers.
    double nextDue() const;

    // Readable when work was posted (an eventfd); -1 for the manual clock.
    int wakeFd() const { return m_wakeFd; }
    // Reads the descriptor empty. Passes do so only after a wake-up.
    void clearWake();

    // Drives the loop from a thread of our own (no host run loop). Only one
    // driver at a time: stop it before a host run loop takes over. Stopping
    // may be asked while holding the main-thread lock.
    void startThread();
    void stopThread();
    bool hasThread() const { return m_threadRunning.load(); }
    // True on the loop's own thread.
    bool onOwnThread() const { return std::this_thread::get_id() == m_threadId.load(); }

private:
    struct Timer {
        uint64_t id;
        double due;
        double period;
        LoopCallback callback;
        void* userData;
    };
    struct Posted {
        LoopCallback callback;
        void* userData;
    };
    struct Watch {
        uint64_t id;
        int fd;
        LoopCallback callback;
        void* userData;
    };

    struct PassScratch;
    int runPass(bool pollWatches);  // the main-thread lock is held
    void wake();
    void threadMain();

    const Clock m_clock;
    double m_manualNow = 0;
    mutable std::mutex m_mutex;
    std::vector<Timer> m_timers;
    std::vector<Posted> m_posted;
    std::vector<Posted> m_running;  // the outermost pass's batch; keeps its capacity
    std::vector<uint64_t> m_due;    // the same for due timers
    int m_passDepth = 0;            // passes running (a callback may run one)
    std::vector<Watch> m_watches;
    std::vector<uint64_t> m_watchIds;  // the outermost pass's snapshot of watch ids
    uint64_t m_watchGeneration = 0;
    LoopCallback m_watchObserver = nullptr;
    void* m_watchObserverData = nullptr;
    void notifyWatchObserver();
    uint64_t m_nextId = 1;
    int m_wakeFd = -1;
    std::atomic<bool> m_wakeSignalled{false};  // written since the last read
    std::atomic<bool> m_watchesServed{false};
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_threadRunning{false};
    std::condition_variable m_cv;      // manual-clock twin of the eventfd
    std::condition_variable m_callCv;  // a call() ran, or the own thread stopped
};

template <class F>
auto CMainLoop::call(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        call([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
    } else {
        struct Job {
            std::remove_reference_t<F>* f;
            R result;
        } job{&f, R()};
        call(
            [](void* p) {
                Job* j = static_cast<Job*>(p);
                j->result = (*j->f)();
            },
            &job);
        return job.result;
    }
}

// The process's main loop. Until one is installed, a monotonic loop driven by
// its own thread is created on first use.
CMainLoop& mainLoop();
// The loop installed or made so far, or null; makes none.
CMainLoop* installedMainLoop();
// Installs a loop (tests: a manual one); returns the previous one. The caller
// keeps ownership of what it installs.
CMainLoop* setMainLoop(CMainLoop* loop);

}  // namespace platform
}  // namespace qel
