/*
 * Starts, signals and joins threads, and lends persistent workers to pools that each serve one
 * parallel operation. A pool takes workers from a process-wide idle list or starts new ones, gives
 * each a job, wakes them, waits until none is busy and puts them back. A worker's own mutex guards
 * its signal and pending flag, while the pool's spin lock guards the busy flags and job errors
 * through which a finished job reports. The pool must outlive its running jobs, so shutdown waits
 * first.
 */
#include "Core/CThread.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "Core/CMap.h"
#include "platform/Thread.h"

namespace qel {

namespace {

struct CThreadNames {
    CSpinLock lock;
    CIntMap<CString, uintptr_t> names;
};

CThreadNames& threadNames() {
    static CThreadNames names;
    return names;
}

struct CIdleList {
    std::mutex mutex;
    CPersistentThread* head = nullptr;
    // The name map must outlive the idle workers stopped at exit.
    CIdleList() { threadNames(); }
    ~CIdleList() { CWorkerThreadPool::emptyIdleList(); }
};

CIdleList gIdle;

const int gProcessors = platform::processorCount();

// How long a wait spins for busy workers before it sleeps.
constexpr std::chrono::microseconds kWaitSpin{1000};

}  // namespace

// ---------------------------------------------------------------------------
// CThread

CThread::CThread(const CString& name) : m_name(name) {}

CThread::~CThread() { stopThread(); }

void* CThread::entry(void* self) {
    CErrorTrace* err = static_cast<CThread*>(self)->run();
    errorTracePrintFree(err);
    return nullptr;
}

CErrorTrace* CThread::runThread(bool highPriority) {
    if (m_running) return QEL_ERROR("@qelstr_CThread_runThread_AlreadyRunning Thread is already running.");
    // Set before the thread exists and taken back on failure, so that stopThread joins only a
    // thread that was started.
    m_running = true;
    m_quit = false;
    platform::ThreadHandle handle = 0;
    switch (platform::threadStart(&handle, &CThread::entry, this, highPriority)) {
        case platform::ThreadStartResult::attributesFailed:
            m_running = false;
            return QEL_ERROR("@qelstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.");
        case platform::ThreadStartResult::createFailed:
            m_running = false;
            return QEL_ERROR("@qelstr_CThread_runThread_createThreadError Error creating thread.");
        case platform::ThreadStartResult::ok:
            break;
    }
    m_thread = handle;
    if (!m_name.isEmpty()) {
        CThreadNames& n = threadNames();
        CSpinLockGuard g(n.lock);
        n.names.findOrInsert(handle)->value = m_name;
    }
    return nullptr;
}

void CThread::stopThread() {
    if (!m_running) return;
    {
        // Both flags change under the mutex the waiter tests them under, so the wake-up cannot
        // fall between its test and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_signal = true;
    }
    m_condition.notify_all();
    platform::threadJoin(m_thread);
    if (!m_name.isEmpty()) {
        CThreadNames& n = threadNames();
        CSpinLockGuard g(n.lock);
        n.names.remove(m_thread);
    }
    m_running = false;
}

bool CThread::waitSignal() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The signal is a flag, not a count: one sent before the wait is kept, and several sent before
    // it wake the thread once.
    m_condition.wait(lock, [this] { return m_signal; });
    m_signal = false;
    return !m_quit;
}

void CThread::signal() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signal = true;
    }
    m_condition.notify_all();
}

CString CThread::currentThreadName() {
    CThreadNames& n = threadNames();
    CSpinLockGuard g(n.lock);
    CString* name = n.names.get(platform::threadSelf());
    return name ? *name : CString();
}

// ---------------------------------------------------------------------------
// Workers

CWorkerThread::~CWorkerThread() {
    if (error) errorTraceFree(error);
}

CPersistentThread::CPersistentThread() : CPersistentThreadBase("worker-thread") {}

CPersistentThread::~CPersistentThread() {
    // Deleting next runs this destructor for the following worker in turn, so deleting the head of
    // a list ends the whole chain. The thread is joined before the job is deleted, because run may
    // still be using the job.
    delete next;
    stopThread();
    delete job;
}

CErrorTrace* CPersistentThread::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return m_signal; });
            m_signal = false;
            if (m_quit) return nullptr;
            // A job withdrawn before this thread woke up does not run.
            if (!m_jobPending) continue;
            m_jobPending = false;
        }
        CErrorTrace* err = job->run();
        CWorkerThreadPool* p = pool;
        // Held to the end of the pass: the error is in place before the worker counts as not busy,
        // and the pool, which must take this lock to see that, cannot be destroyed before the
        // notify is done.
        CSpinLockGuard g(p->m_lock);
        job->error = err;
        busy = false;
        if (p->m_waiting) {
            p->m_waiting = false;
            std::lock_guard<std::mutex> pl(p->m_mutex);
            p->m_signal = true;
            p->m_condition.notify_all();
        }
    }
}

void CPersistentThread::startJob() {
    markStarted();
    wakeIfPending();
}

void CPersistentThread::markStarted() {
    {
        // Busy is set before pending, so a pending job already counts as busy when the pool scans
        // its workers.
        CSpinLockGuard g(pool->m_lock);
        busy = true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobPending = true;
}

void CPersistentThread::wakeIfPending() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_jobPending) return;
        m_signal = true;
    }
    m_condition.notify_all();
}

bool CPersistentThread::withdraw() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread clears the same flag under the same mutex when it takes the job up, so only one
    // side gets the job.
    if (!m_jobPending) return false;
    m_jobPending = false;
    m_signal = false;
    return true;
}

// ---------------------------------------------------------------------------
// Pool

CWorkerThreadPool::~CWorkerThreadPool() { shutdown(); }

// One is taken off for the calling thread, which works too: 8 processors give ceil(2.96) = 3 and
// so 2 extra jobs, 2 give ceil(0.74) = 1 and so none, and 32 give 12, capped to 9, and so 8.
int CWorkerThreadPool::extraJobCount(int processors) {
    int jobs = static_cast<int>(std::ceil(0.37 * processors));
    if (jobs > 9) jobs = 9;
    return jobs > 1 ? jobs - 1 : 0;
}

int CWorkerThreadPool::extraJobCount() { return extraJobCount(gProcessors); }

CErrorTrace* CWorkerThreadPool::acquireThread(CWorkerThread* job) {
    CPersistentThread* worker;
    {
        std::lock_guard<std::mutex> lock(gIdle.mutex);
        worker = gIdle.head;
        if (worker) {
            gIdle.head = worker->next;
            // Cut from the chain, since the worker's destructor deletes whatever next points to.
            worker->next = nullptr;
        }
    }
    if (!worker) {
        worker = new CPersistentThread;
        if (CErrorTrace* err = worker->runThread(false)) {
            delete worker;
            return QEL_PASS(err);
        }
    }
    job->worker = worker;
    worker->pool = this;
    if (worker->job != job) delete worker->job;
    worker->job = job;
    m_workers.add(worker);
    return nullptr;
}

void CWorkerThreadPool::startAll() {
    for (CPersistentThread* w : m_workers) w->startJob();
}

int32_t CWorkerThreadPool::withdrawUnstarted() {
    int32_t n = 0;
    for (CPersistentThread* w : m_workers) {
        if (!w->withdraw()) continue;
        // A withdrawn job never reaches the end of run, where busy is otherwise cleared.
        CSpinLockGuard g(m_lock);
        w->busy = false;
        ++n;
    }
    return n;
}

CErrorTrace* CWorkerThreadPool::wait() {
    CErrorTrace* err = takeJobError();
    return QEL_PASS(err);
}

void CWorkerThreadPool::waitPrintingErrors() {
    while (CErrorTrace* err = takeJobError()) errorTracePrintFree(err);
}

// Scans the workers under the spin lock until one that is not busy holds an error or none is busy.
// Taking the error out of its job lets a further call find the next one, which is how
// waitPrintingErrors drains them.
CErrorTrace* CWorkerThreadPool::takeJobError() {
    using Clock = std::chrono::steady_clock;
    // Workers about to end are met by a short spin: waking this thread can
    // cost more than their last piece of work.
    const Clock::time_point spinEnd = Clock::now() + kWaitSpin;
    bool spinning = true;
    for (;;) {
        if (spinning) spinning = Clock::now() < spinEnd;
        m_lock.lock();
        int busy = 0;
        for (CPersistentThread* w : m_workers) {
            if (w->busy) {
                ++busy;
                continue;
            }
            CWorkerThread* job = w->job;
            if (!job || !job->error) continue;
            CErrorTrace* err = job->error;
            job->error = nullptr;
            m_lock.unlock();
            return err;
        }
        if (busy == 0) {
            m_waiting = false;
            m_lock.unlock();
            return nullptr;
        }
        if (spinning) {
            m_lock.unlock();
            std::this_thread::yield();
            continue;
        }
        // Set in the same hold of the lock as the scan, so a worker that ends after it sees the
        // flag and signals. m_signal keeps a signal that arrives before the wait below begins.
        m_waiting = true;
        m_lock.unlock();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signal; });
        m_signal = false;
    }
}

void CWorkerThreadPool::shutdown() {
    waitPrintingErrors();
    for (CPersistentThread* w : m_workers) {
        delete w->job;
        w->job = nullptr;
        w->pool = nullptr;
        // Job and pool are cleared before this point, since another thread may take the worker as
        // soon as it is on the list.
        std::lock_guard<std::mutex> lock(gIdle.mutex);
        w->next = gIdle.head;
        gIdle.head = w;
    }
    m_workers.clear();
}

void CWorkerThreadPool::emptyIdleList() {
    std::lock_guard<std::mutex> lock(gIdle.mutex);
    CPersistentThread* head = gIdle.head;
    gIdle.head = nullptr;
    delete head;
}

int CWorkerThreadPool::idleCount() {
    std::lock_guard<std::mutex> lock(gIdle.mutex);
    int n = 0;
    for (CPersistentThread* w = gIdle.head; w; w = w->next) ++n;
    return n;
}

}  // namespace qel
