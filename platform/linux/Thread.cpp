#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace qel {
namespace platform {

namespace {

int createWith(pthread_t* t, void* (*entry)(void*), void* arg, bool highPriority) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (highPriority) {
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
    return n < 1 ? 1 : static_cast<int>(n);
}

// The standard recursive mutex is statically initialised and never destroyed
// here, so its identity would otherwise outlive the memory it sits in.
void mutexRetire(std::recursive_mutex& mutex) { pthread_mutex_destroy(mutex.native_handle()); }

}  // namespace platform
}  // namespace qel
