/*
 * Starts and joins pthreads and implements a wake signal on a futex. threadStart tries the
 * requested priority first and falls back to a normal thread where the system refuses it.
 * CWakeSignal keeps its whole state in one atomic word shared by post and wait, so the kernel is
 * entered only to sleep or to wake a sleeper.
 */
#include "platform/Thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qel {
namespace platform {

namespace {

// Returns -1 when the attributes cannot be set up, which cannot be confused with the positive
// error numbers of pthread_create.
int createWith(pthread_t* t, void* (*entry)(void*), void* arg, bool highPriority) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (highPriority) {
        // Without explicit scheduling the new thread would inherit its creator's policy and the
        // settings below would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setschedparam(&attr, &param);
        pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    }
    int rc = pthread_create(t, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

ThreadStartResult threadStart(ThreadHandle* out, void* (*entry)(void*), void* arg, bool highPriority) {
    pthread_t t;
    int rc = createWith(&t, entry, arg, highPriority);
    if (rc == -1) return ThreadStartResult::attributesFailed;
    // Real-time scheduling needs a privilege; without it the thread still starts, at normal
    // priority.
    if (rc == EPERM && highPriority) rc = createWith(&t, entry, arg, false);
    if (rc == -1) return ThreadStartResult::attributesFailed;
    if (rc != 0) return ThreadStartResult::createFailed;
    *out = static_cast<ThreadHandle>(t);
    return ThreadStartResult::ok;
}

void threadJoin(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

ThreadHandle threadSelf() { return static_cast<ThreadHandle>(pthread_self()); }

int processorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the number is unknown; callers get at least 1.
    return n < 1 ? 1 : static_cast<int>(n);
}

// The standard recursive mutex is statically initialised and never destroyed
// here, so its identity would otherwise outlive the memory it sits in.
void mutexRetire(std::recursive_mutex& mutex) { pthread_mutex_destroy(mutex.native_handle()); }

namespace {

long futexCall(std::atomic<uint32_t>* word, int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
    // The null timeout makes a wait unlimited. For a wake, value is the number of threads to wake.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void CWakeSignal::post() {
    // The word is 0 for idle, 1 for posted and 2 for a sleeping waiter. Several posts before a
    // wait merge into one.
    if (m_state.exchange(1, std::memory_order_acq_rel) == 2) futexCall(&m_state, FUTEX_WAKE_PRIVATE, 1);
}

void CWakeSignal::wait() {
    for (;;) {
        uint32_t state = m_state.load(std::memory_order_acquire);
        if (state == 1) {
            if (m_state.compare_exchange_weak(state, 0, std::memory_order_acq_rel)) return;
            continue;
        }
        // Announces the sleeper before sleeping. If a post turns the 0 into 1 first, the exchange
        // fails and the loop takes the signal.
        if (state == 0 && !m_state.compare_exchange_weak(state, 2, std::memory_order_acq_rel)) continue;
        // Returns at once when a post changed the word meanwhile.
        futexCall(&m_state, FUTEX_WAIT_PRIVATE, 2);
    }
}

}  // namespace platform
}  // namespace qel
