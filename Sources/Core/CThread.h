// Threads of our own, and the pool of persistent worker threads that parallel
// operations (rendering, view preparation, filter responses) share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CErrorTrace.h"
#include "Core/CSpinLock.h"
#include "Core/CString.h"

namespace qel {

class CThread : public CCheckedObject {
public:
    explicit CThread(const CString& name = CString::empty());
    ~CThread() override;  // stops and joins

    // The thread's body; a returned error is printed through the log.
    [[nodiscard]] virtual CErrorTrace* run() = 0;

    // Starts the thread. High priority asks for round-robin real-time
    // scheduling (the normal policy where that is not permitted).
    [[nodiscard]] CErrorTrace* runThread(bool highPriority);
    // Sets quit, wakes the thread and joins it; nothing when not running.
    void stopThread();
    // Waits for the signal and clears it; false once quit is set.
    bool waitSignal();
    // Sets the signal and wakes the thread.
    void signal();

    bool isRunning() const { return m_running; }
    const CString& name() const { return m_name; }
    // Name of a running thread of ours, empty for other threads.
    static CString currentThreadName();

protected:
    uintptr_t m_thread = 0;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signal = false;
    bool m_running = false;
    bool m_quit = false;
    CString m_name;

private:
    static void* entry(void* self);
};

class CPersistentThread;

// One job of a parallel operation; owned by its worker once acquired.
class CWorkerThread : public CCheckedObject {
public:
    ~CWorkerThread() override;
    [[nodiscard]] virtual CErrorTrace* run() = 0;

    CErrorTrace* error = nullptr;  // result of the last run
    CPersistentThread* worker = nullptr;
};

class CWorkerThreadPool;

class CPersistentThreadBase : public CThread {
public:
    using CThread::CThread;
    virtual void startJob() = 0;
};

// A pool worker: runs one job per wake-up, then reports to its pool.
class CPersistentThread : public CPersistentThreadBase {
public:
    CPersistentThread();
    ~CPersistentThread() override;  // destroys the rest of the idle chain first

    [[nodiscard]] CErrorTrace* run() override;
    // markStarted, then wakeIfPending.
    void startJob() override;
    // Busy, with the job pending until the thread takes it up.
    void markStarted();
    // Signals the thread while its job is pending.
    void wakeIfPending();
    // Takes a pending job back: it will not run (true), or it was taken up
    // already (false). The busy flag is the pool's to clear.
    bool withdraw();

    CPersistentThread* next = nullptr;  // idle list link
    CWorkerThreadPool* pool = nullptr;
    CWorkerThread* job = nullptr;  // owned
    bool busy = false;             // guarded by the pool's spin lock

private:
    bool m_jobPending = false;  // guarded by m_mutex
};

// One parallel operation, on the caller's stack:
//   pool; n = extraJobCount(...) lowered by the caller's estimate;
//   for each extra job: acquireThread(new job); startAll();
//   work on the calling thread; [withdrawUnstarted();] wait(); destroy the pool.
class CWorkerThreadPool {
public:
    CWorkerThreadPool() = default;
    ~CWorkerThreadPool();  // shutdown()
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

    // Takes an idle worker (or starts one) for the job; the job does not run
    // until startJob. On success the worker owns the job; on failure the job
    // is still the caller's.
    [[nodiscard]] CErrorTrace* acquireThread(CWorkerThread* job);
    void startAll();
    // Takes back the started jobs that no worker has taken up yet: they do
    // not run and wait() does not wait for them. For callers whose jobs share
    // one work list, once the list is empty. Returns how many.
    int32_t withdrawUnstarted();
    // Waits for every worker; the first job error found is returned at once,
    // even while other workers are still busy. A worker that ends within a
    // short spin is seen without a wake-up.
    [[nodiscard]] CErrorTrace* wait();
    // Waits for every worker; each job error is printed and freed.
    void waitPrintingErrors();
    // Waits, deletes the jobs and returns the workers to the idle list.
    void shutdown();

    int32_t workerCount() const { return m_workers.count(); }

    // min(ceil(0.37 x processors), 9) - 1, never below 0.
    static int extraJobCount(int processors);
    // The same for this machine's processor count (read once at load).
    static int extraJobCount();
    // Stops and joins every idle worker.
    static void emptyIdleList();
    static int idleCount();

private:
    friend class CPersistentThread;

    // Blocks until a job error is found (taken from its job and returned as
    // it is) or no worker is busy (null).
    [[nodiscard]] CErrorTrace* takeJobError();

    CSpinLock m_lock;
    CPtrList<CPersistentThread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signal = false;
    bool m_waiting = false;
};

}  // namespace qel
