// A recursive mutex with one condition variable. Locks and waits block GC-safely: a
// thread that runs script code never holds up a safepoint task while it blocks here.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace corvex {

class Monitor {
public:
    Monitor();
    virtual ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock();
    // Blocks without declaring the thread safe (used where a wait for a running task is
    // intended).
    void lockPlain() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    void wait();
    // True exactly when the wait ended because milliseconds elapsed.
    bool wait(int32_t milliseconds);
    void notify() { pthread_cond_signal(&m_cond); }
    void notifyAll() { pthread_cond_broadcast(&m_cond); }

    pthread_mutex_t* mutex() { return &m_mutex; }
    pthread_cond_t* condition() { return &m_cond; }

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
};

// Holds a monitor's lock for a scope.
class MonitorLocker {
public:
    explicit MonitorLocker(Monitor& m) : m_monitor(m) { m.lock(); }
    ~MonitorLocker() { m_monitor.unlock(); }
    MonitorLocker(const MonitorLocker&) = delete;
    MonitorLocker& operator=(const MonitorLocker&) = delete;

private:
    Monitor& m_monitor;
};

}  // namespace corvex
