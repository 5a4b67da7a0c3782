#include "vm/builtins/MutexState.h"

#include <algorithm>
#include <new>
#include <vector>

#include "gc/FixedMalloc.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {
// The locks the calling thread holds, each with a reference: a lock belongs to its thread,
// and a worker whose thread ends holding some must not keep the other workers waiting.
thread_local std::vector<MutexState*> t_held;
}  // namespace

MutexState* MutexState::create() {
    return ::new (FixedMalloc::allocInPartition(sizeof(MutexState), 0, FixedMalloc::kDefault)) MutexState();
}

void MutexState::destroy() {
    this->~MutexState();
    FixedMalloc::freeInPartition(this, FixedMalloc::kDefault);
}

MutexState::MutexState() {
    m_valid = platformRecursiveMutexInit(&m_mutex);
}

MutexState::~MutexState() {
    if (m_valid) pthread_mutex_destroy(&m_mutex);
}

// The underlying mutex is held once, by the owner, for all its levels.
void MutexState::acquired() {
    if (m_recursionCount.load() == 0) {
        m_owner.store(pthread_self());
        incRef();
        t_held.push_back(this);
    }
    m_recursionCount.fetch_add(1);
}

bool MutexState::lock(WaitInterrupt* interrupt) {
    WaitRecord record;
    m_waiters.enter(&record, interrupt);
    bool interrupted = false;
    if (!isOwnedByCurrentThread()) {
        while (!(m_waiters.isHead(&record) && pthread_mutex_trylock(&m_mutex) == 0)) {
            if (m_waiters.wait(&record, interrupt)) {
                interrupted = true;
                break;
            }
        }
    }
    if (!interrupted) acquired();
    m_waiters.leave(&record, interrupt);
    return !interrupted;
}

bool MutexState::tryLock() {
    m_waiters.lock();
    bool taken = m_waiters.isEmpty() && (isOwnedByCurrentThread() || pthread_mutex_trylock(&m_mutex) == 0);
    if (taken) acquired();
    m_waiters.unlock();
    return taken;
}

bool MutexState::unlock() {
    if (!isOwnedByCurrentThread()) return false;
    if (m_recursionCount.fetch_sub(1) == 1) releaseLock();
    return true;
}

void MutexState::releaseLock() {
    m_owner.store(pthread_t());
    pthread_mutex_unlock(&m_mutex);
    m_waiters.lock();
    m_waiters.notifyAll();
    m_waiters.unlock();
    auto held = std::find(t_held.begin(), t_held.end(), this);
    if (held != t_held.end()) {
        t_held.erase(held);
        // Last: it may free this state.
        decRef();
    }
}

void MutexState::releaseHeldByCurrentThread() {
    while (!t_held.empty()) {
        MutexState* state = t_held.back();
        state->m_recursionCount.store(0);
        state->releaseLock();
    }
}

int64_t MutexState::releaseForWait() {
    int64_t levels = m_recursionCount.exchange(0);
    releaseLock();
    return levels;
}

bool MutexState::reacquireAfterWait(WaitInterrupt* interrupt, int64_t levels) {
    if (!lock(interrupt)) return false;
    m_recursionCount.store(levels);
    return true;
}

}  // namespace corvex
