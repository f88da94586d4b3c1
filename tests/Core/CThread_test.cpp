/*
 * Exercises named threads that sleep until signalled, and pools that run jobs on reusable worker
 * threads. A pool test acquires a thread per job, starts them, and waits, after which the shared
 * counter shows how many jobs ran. Workers return to an idle list when their pool ends; that list
 * is shared by the pools, so tests that check its size empty it first. Errors from jobs come back
 * from the wait or go to the log console, which some tests replace with a capturing one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Core/CLog.h"
#include "Core/CThread.h"

using namespace qel;

namespace {

// Counts wake-ups until waitSignal returns false, which is how a stop request ends the loop. The
// counter is atomic because the test reads it while the thread is running.
struct LoopThread : CThread {
    std::atomic<int> wakes{0};
    LoopThread() : CThread("looper") {}
    CErrorTrace* run() override {
        while (waitSignal()) ++wakes;
        return nullptr;
    }
};

// Adds to the counter before returning, so the count shows that a job was run, not that its result
// has been collected. A null fail means success. The counter must outlive the job.
struct CountingJob : CWorkerThread {
    std::atomic<int>* counter;
    const char* fail;
    CountingJob(std::atomic<int>* c, const char* f = nullptr) : counter(c), fail(f) {}
    CErrorTrace* run() override {
        ++*counter;
        return fail ? QEL_ERROR(fail) : nullptr;
    }
};

// Keeps log lines as UTF-8 strings. The mutex is there because lines may be added from more than
// one thread.
struct CThreadCaptureConsole : CConsole {
    std::mutex m;
    std::vector<std::string> lines;
    void clear() override {}
    void addLine(const CString& t) override {
        std::lock_guard<std::mutex> g(m);
        lines.emplace_back(t.toUtf8().c8());
    }
};

}  // namespace

TEST(Thread, RunSignalStop) {
    LoopThread t;
    t.stopThread();  // never ran: nothing
    ASSERT_EQ(t.runThread(false), nullptr);
    EXPECT_TRUE(t.isRunning());

    CString text;
    // A second start must be refused with an error and leave the running thread alone.
    EXPECT_TRUE(errorTraceTake(t.runThread(false), text, false));
    EXPECT_TRUE(text.equals("Thread is already running.\n"));
    EXPECT_TRUE(t.isRunning());

    t.signal();
    // Polls for up to about a second (1000 sleeps of 1 ms), so a lost signal fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 1000 && t.wakes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(t.wakes.load(), 1);
    t.stopThread();
    EXPECT_FALSE(t.isRunning());
}

TEST(Thread, HighPriorityFallsBackWhenNotPermitted) {
    LoopThread t;
    // Success is expected whether or not the system grants the raised priority.
    EXPECT_EQ(t.runThread(true), nullptr);
    t.stopThread();
}

TEST(Thread, NamesOfRunningThreads) {
    struct NameProbe : CThread {
        CString seen;
        NameProbe() : CThread("probe") {}
        CErrorTrace* run() override {
            waitSignal();  // the name is entered right after start
            seen = currentThreadName();
            return nullptr;
        }
    } t;
    ASSERT_EQ(t.runThread(false), nullptr);
    t.signal();
    t.stopThread();
    // Reading this field without a lock relies on stopThread having waited for run to finish.
    EXPECT_TRUE(t.seen.equals("probe"));
    // The test's own thread was not started through CThread, so it has no name.
    EXPECT_TRUE(CThread::currentThreadName().isEmpty());
}

TEST(WorkerPool, ExtraJobCount) {
    // The values fit a third of the processors, rounded down and capped at 8: 8 gives 2, 24 gives
    // 8, and 32 would give 10 but stays at 8.
    struct Case {
        int processors, jobs;
    } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {8, 2}, {24, 8}, {32, 8}, {64, 8}};
    for (const Case& c : cases) EXPECT_EQ(CWorkerThreadPool::extraJobCount(c.processors), c.jobs) << c.processors;
}

TEST(WorkerPool, WorkersAreReusedBetweenPools) {
    CWorkerThreadPool::emptyIdleList();
    std::atomic<int> counter{0};
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        EXPECT_EQ(pool.workerCount(), 3);
        pool.startAll();
        EXPECT_EQ(pool.wait(), nullptr);
        EXPECT_EQ(counter.load(), 3);
    }
    // Leaving the scope destroyed the pool, which put its three workers on the idle list.
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 3);
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);  // no new thread was needed
        pool.startAll();
        EXPECT_EQ(pool.wait(), nullptr);
    }
    EXPECT_EQ(counter.load(), 6);
    CWorkerThreadPool::emptyIdleList();
    EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);
}

TEST(WorkerPool, FirstErrorReturnedOthersPrintedOnce) {
    CThreadCaptureConsole console;
    logSetConsole(&console);
    std::atomic<int> counter{0};
    CErrorTrace* err;
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.acquireThread(new CountingJob(&counter, "Job A failed.")), nullptr);
        ASSERT_EQ(pool.acquireThread(new CountingJob(&counter, "Job B failed.")), nullptr);
        ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        pool.startAll();
        // Wait until all have run so that both errors are there to find.
        while (counter < 3) std::this_thread::yield();
        err = pool.wait();
    }
    // Done after the pool is gone, so that an error printed as late as its destruction is still
    // captured, and before the console itself goes out of scope.
    logSetConsole(nullptr);
    ASSERT_NE(err, nullptr);
    ASSERT_EQ(err->lines.count(), 3);  // message, job location, pool location
    EXPECT_NE(err->lines[2].find(CString("Sources/Core/CThread")), -1);
    // Either failing job may be reported first, so the test finds out which one was returned and
    // expects the other in the log.
    const bool gotA = err->lines[0].equals("Job A failed.");
    EXPECT_TRUE(gotA || err->lines[0].equals("Job B failed."));
    errorTraceFree(err);
    int otherPrinted = 0;
    for (auto& l : console.lines)
        if (l == (gotA ? "Job B failed." : "Job A failed.")) ++otherPrinted;
    EXPECT_EQ(otherPrinted, 1);
    CWorkerThreadPool::emptyIdleList();
}

TEST(WorkerPool, WaitPrintingErrorsWaitsForAllAndPrintsEachErrorOnce) {
    CThreadCaptureConsole console;
    logSetConsole(&console);
    std::atomic<int> counter{0};
    {
        CWorkerThreadPool pool;
        // The cast is needed because a bare nullptr has a type of its own, and the list could then
        // not be deduced as one of const char*.
        for (const char* fail : {"Job A failed.", "Job B failed.", static_cast<const char*>(nullptr)})
            ASSERT_EQ(pool.acquireThread(new CountingJob(&counter, fail)), nullptr);
        pool.startAll();
        pool.waitPrintingErrors();
        EXPECT_EQ(counter.load(), 3);
        // Printing must also clear the errors, or this second wait would return one again.
        EXPECT_EQ(pool.wait(), nullptr);  // no error left behind
    }
    logSetConsole(nullptr);
    for (const std::string message : {"Job A failed.", "Job B failed."}) {
        int printed = 0;
        for (const std::string& line : console.lines) printed += line == message;
        EXPECT_EQ(printed, 1) << message;
    }
    CWorkerThreadPool::emptyIdleList();
}

TEST(WorkerPool, ManyRoundsWithTheCallerWorkingToo) {
    // Stress the wake-up handshake; run under the thread sanitizer build too.
    std::atomic<int> counter{0};
    for (int round = 0; round < 300; ++round) {
        CWorkerThreadPool pool;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        pool.startAll();
        // Runs alongside the workers, which is why a round adds 5: four jobs and this one.
        ++counter;  // the caller's own share
        ASSERT_EQ(pool.wait(), nullptr);
    }
    EXPECT_EQ(counter.load(), 300 * 5);
    CWorkerThreadPool::emptyIdleList();
}

TEST(WorkerPool, WithdrawnJobsNeverRunAndAreNotWaitedFor) {
    CWorkerThreadPool::emptyIdleList();
    std::atomic<int> counter{0};
    {
        CWorkerThreadPool pool;
        std::vector<CountingJob*> jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.push_back(new CountingJob(&counter));
            ASSERT_EQ(pool.acquireThread(jobs.back()), nullptr);
        }
        // Started, but no thread woken: nothing has taken its job up.
        for (CountingJob* job : jobs) job->worker->markStarted();
        // The first call takes back all three jobs; the second finds none left, so a job is not
        // counted twice.
        EXPECT_EQ(pool.withdrawUnstarted(), 3);
        EXPECT_EQ(pool.withdrawUnstarted(), 0);
        EXPECT_EQ(pool.wait(), nullptr);
        // A wake-up after the withdrawal runs nothing either.
        jobs[0]->worker->wakeIfPending();
    }
    // Gives a wrongly woken worker time to run its job and change the counter before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.load(), 0);

    // The workers went back idle and serve the next pool.
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        EXPECT_EQ(CWorkerThreadPool::idleCount(), 0);
        pool.startAll();
        EXPECT_EQ(pool.wait(), nullptr);
    }
    EXPECT_EQ(counter.load(), 3);
    CWorkerThreadPool::emptyIdleList();
}

TEST(WorkerPool, WithdrawingWhileWorkersWakeRunsEachJobAtMostOnce) {
    // Run under the thread sanitizer build too.
    std::atomic<int> counter{0};
    int withdrawn = 0;
    for (int round = 0; round < 300; ++round) {
        CWorkerThreadPool pool;
        for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.acquireThread(new CountingJob(&counter)), nullptr);
        pool.startAll();
        // Races with the workers on purpose: the split between withdrawn and run jobs varies, but
        // their sum may not. If one of the first four is withdrawn, three must have run, and 3 + 1
        // = 4.
        withdrawn += pool.withdrawUnstarted();
        ASSERT_EQ(pool.wait(), nullptr);
        // Every job that was not withdrawn has run by now.
        ASSERT_EQ(counter.load() + withdrawn, 4 * (round + 1));
    }
    CWorkerThreadPool::emptyIdleList();
}
