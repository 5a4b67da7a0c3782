/*
 * Wraps a recursive pthread mutex and a condition variable, routing its blocking calls through the
 * GC-safe helpers.
 */
#include "vm/builtins/Monitor.h"

#include "vm/builtins/SafepointManager.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

Monitor::Monitor() {
    platformRecursiveMutexInit(&m_mutex);
    pthread_cond_init(&m_cond, nullptr);
}

Monitor::~Monitor() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void Monitor::lock() { gcSafeLock(&m_mutex); }

// The calling thread must hold the mutex when it waits.
void Monitor::wait() { gcSafeWait(&m_cond, &m_mutex); }

bool Monitor::wait(int32_t milliseconds) { return gcSafeTimedWait(&m_cond, &m_mutex, milliseconds); }

}  // namespace corvex
