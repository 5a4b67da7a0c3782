/*
 * A recursive lock for workers that serves waiting threads in queue order and counts its levels
 * itself. The pthread mutex is locked once per owner, m_holdCount holds the levels, and t_held
 * lists what a thread must give back when it ends. Taking a level goes through acquired; giving up
 * the last one, or all of them for a condition wait, goes through releaseLock, which wakes the
 * queue.
 */
#include "vm/builtins/SharedMutexState.h"

#include <algorithm>
#include <new>
#include <vector>

#include "gc/FixedMalloc.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {
// The locks the calling thread holds, each with a reference: a lock belongs to its thread,
// and a worker whose thread ends holding some must not keep the other workers waiting.
thread_local std::vector<SharedMutexState*> t_held;
}  // namespace

SharedMutexState* SharedMutexState::create() {
    return ::new (FixedMalloc::allocInPartition(sizeof(SharedMutexState), 0, FixedMalloc::kDefault)) SharedMutexState();
}

void SharedMutexState::destroy() {
    this->~SharedMutexState();
    FixedMalloc::freeInPartition(this, FixedMalloc::kDefault);
}

SharedMutexState::SharedMutexState() {
    m_initialized = platformRecursiveMutexInit(&m_mutex);
}

SharedMutexState::~SharedMutexState() {
    if (m_initialized) pthread_mutex_destroy(&m_mutex);
}

// The underlying mutex is held once, by the owner, for all its levels.
void SharedMutexState::acquired() {
    if (m_holdCount.load() == 0) {
        m_owner.store(pthread_self());
        incRef();
        t_held.push_back(this);
    }
    m_holdCount.fetch_add(1);
}

bool SharedMutexState::lock(WaitInterrupt* interrupt) {
    WaitRecord record;
    m_lockWaiters.enter(&record, interrupt);
    bool interrupted = false;
    if (!isOwnedByCurrentThread()) {
        // Being at the head gives the order, the trylock the mutex itself, which its last owner
        // may still hold.
        while (!(m_lockWaiters.isHead(&record) && pthread_mutex_trylock(&m_mutex) == 0)) {
            if (m_lockWaiters.wait(&record, interrupt)) {
                interrupted = true;
                break;
            }
        }
    }
    if (!interrupted) acquired();
    m_lockWaiters.leave(&record, interrupt);
    return !interrupted;
}

bool SharedMutexState::tryLock() {
    m_lockWaiters.lock();
    bool taken = m_lockWaiters.isEmpty() && (isOwnedByCurrentThread() || pthread_mutex_trylock(&m_mutex) == 0);
    if (taken) acquired();
    m_lockWaiters.unlock();
    return taken;
}

bool SharedMutexState::unlock() {
    if (!isOwnedByCurrentThread()) return false;
    // After two locks the first unlock finds 2 and keeps the mutex; the second finds 1 and
    // releases it.
    if (m_holdCount.fetch_sub(1) == 1) releaseLock();
    return true;
}

void SharedMutexState::releaseLock() {
    // Cleared while the mutex is still held; afterwards it could wipe out the id of the next
    // owner.
    m_owner.store(pthread_t());
    pthread_mutex_unlock(&m_mutex);
    m_lockWaiters.lock();
    m_lockWaiters.notifyAll();
    m_lockWaiters.unlock();
    auto held = std::find(t_held.begin(), t_held.end(), this);
    if (held != t_held.end()) {
        t_held.erase(held);
        // Last: it may free this state.
        decRef();
    }
}

void SharedMutexState::releaseHeldByCurrentThread() {
    while (!t_held.empty()) {
        // releaseLock takes the state off t_held, which is what ends this loop.
        SharedMutexState* state = t_held.back();
        state->m_holdCount.store(0);
        state->releaseLock();
    }
}

int64_t SharedMutexState::releaseForWait() {
    int64_t levels = m_holdCount.exchange(0);
    releaseLock();
    return levels;
}

bool SharedMutexState::reacquireAfterWait(WaitInterrupt* interrupt, int64_t levels) {
    if (!lock(interrupt)) return false;
    // lock has counted one level; a thread that gave up 3 gets its 3 back here.
    m_holdCount.store(levels);
    return true;
}

}  // namespace corvex
