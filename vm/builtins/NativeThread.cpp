/*
 * Runs a ThreadBody on a pthread and lets other threads wait for its end. The state, the joiner
 * count and the delete flag are shared under m_monitor: start records the running state, entry
 * runs the body and then announces the finish, and join and the destructor sleep until that
 * notification.
 */
#include "vm/builtins/NativeThread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {

std::atomic<int32_t> gThreadCount{0};

ThreadSlot gCurrentThread;

}  // namespace

NativeThread::NativeThread(ThreadBody* body) : m_body(body) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "Thread-%d", int(gThreadCount.fetch_add(1) + 1));
    m_name = static_cast<char*>(FixedMalloc::allocInPartition(size_t(n) + 1, 0, FixedMalloc::kDefault));
    std::memcpy(m_name, buffer, size_t(n) + 1);
}

NativeThread::~NativeThread() {
    m_monitor.lock();
    // A thread that never started has nobody to notify the monitor, so it must not wait.
    if (m_state != kNotStarted) {
        while (m_state == kRunning || m_joiners > 0) m_monitor.wait();
    }
    m_monitor.unlock();
    FixedMalloc::freeInPartition(m_name, FixedMalloc::kDefault);
}

bool NativeThread::start() {
    pthread_attr_t attributes;
    if (!platformThreadAttrInit(&attributes)) return false;
    bool started = platformThreadAttrSetStackSize(&attributes, kStackSize) && start(&attributes);
    pthread_attr_destroy(&attributes);
    return started;
}

bool NativeThread::start(const pthread_attr_t* attributes) {
    m_monitor.lock();
    // The monitor is held across creation, so entry stops at its first lock until kRunning is
    // stored. A failed creation leaves kNotStarted, and start may be tried again.
    bool started = m_state == kNotStarted && platformThreadCreate(&m_thread, attributes, entry, this);
    if (started) m_state = kRunning;
    m_monitor.unlock();
    return started;
}

void* NativeThread::entry(void* self) {
    auto* t = static_cast<NativeThread*>(self);
    gCurrentThread.set(t);
    // The body begins only once start has recorded the running state.
    t->m_monitor.lockPlain();
    t->m_monitor.unlock();
    t->m_body->run();
    t->m_monitor.lockPlain();
    // Detached here, so no pthread_join is needed; join waits on the monitor instead.
    platformThreadDetach(t->m_thread);
    t->m_state = kFinished;
    t->m_monitor.notifyAll();
    // Copied under the lock: after the unlock a waiting destructor may already have freed this
    // object.
    bool deleteSelf = t->m_deleteWhenFinished;
    t->m_monitor.unlock();
    if (deleteSelf) delete t;
    return nullptr;
}

void NativeThread::deleteWhenFinished() {
    m_monitor.lockPlain();
    m_deleteWhenFinished = true;
    m_monitor.unlock();
}

void NativeThread::join() {
    m_monitor.lock();
    if (m_state != kFinished) {
        m_joiners++;
        while (m_state != kFinished) m_monitor.wait();
        m_joiners--;
        // The destructor may be waiting for the last joiner.
        if (m_joiners == 0) m_monitor.notifyAll();
    }
    m_monitor.unlock();
}

int32_t NativeThread::state() {
    m_monitor.lockPlain();
    int32_t s = m_state;
    m_monitor.unlock();
    return s;
}

NativeThread* NativeThread::current() { return static_cast<NativeThread*>(gCurrentThread.get()); }

}  // namespace corvex
