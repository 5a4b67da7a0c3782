#pragma once
// The debugger's locks: recursive mutexes that a thread of the script machine waits for
// without holding up a collection or a safepoint (it counts as blocked while it waits).
// Threads that do not run scripts take them plainly.
#include <pthread.h>

#include <mutex>

#include "vm/builtins/SafepointManager.h"

class GCSafeMutex {
public:
    GCSafeMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~GCSafeMutex() { pthread_mutex_destroy(&mutex_); }
    GCSafeMutex(const GCSafeMutex&) = delete;
    GCSafeMutex& operator=(const GCSafeMutex&) = delete;

    void lock() { corvex::gcSafeLock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    // Waits on the condition, as safe as the lock; true when the time ran out.
    bool WaitFor(pthread_cond_t* condition, int32_t milliseconds) {
        return corvex::gcSafeTimedWait(condition, &mutex_, milliseconds);
    }

private:
    pthread_mutex_t mutex_;
};

using GCSafeLock = std::lock_guard<GCSafeMutex>;
