/*
 * Makes a pool's code manager on first request and links the managers of the process into one
 * doubly linked list. The constructor pushes at the head, the destructor unlinks, and the counting
 * functions walk the list, each under the same mutex. That mutex is not recursive, so code running
 * while it is held must not make, delete or count managers.
 */
#include "vm/jit/JitCodeManager.h"

#include "base/VMPlatform.h"
#include "gc/FixedMalloc.h"
#include "vm/core/AvmCore.h"

namespace corvex {

JitCodeManager* JitCodeManager::s_first = nullptr;

std::mutex& JitCodeManager::registryLock() {
    // Built on the first call, so the lock is ready whichever caller comes first.
    static std::mutex lock;
    return lock;
}

JitCodeManager* JitCodeManager::forPool(PoolObject* pool) {
    // A pool belongs to one core, whose thread compiles: the first-use test needs no lock.
    if (pool->codeManager) return static_cast<JitCodeManager*>(pool->codeManager);
    auto* manager = new JitCodeManager(pool);
    pool->codeManager = manager;
    return manager;
}

JitCodeManager::JitCodeManager(PoolObject* pool)
    : m_memory(getVMPageSize()), m_log(&pool->core->console), m_core(pool->core), m_verboseFlags(pool->verboseFlags) {
    std::lock_guard<std::mutex> hold(registryLock());
    m_next = s_first;
    if (s_first) s_first->m_previous = this;
    s_first = this;
}

void* JitCodeManager::operator new(size_t size) { return FixedMalloc::allocDefault(size); }

void JitCodeManager::operator delete(void* p) { FixedMalloc::freeInPartition(p, FixedMalloc::kDefault); }

JitCodeManager::~JitCodeManager() {
    {
        std::lock_guard<std::mutex> hold(registryLock());
        // Without a predecessor this manager is the head, so s_first itself moves on.
        if (m_previous) m_previous->m_next = m_next;
        else s_first = m_next;
        if (m_next) m_next->m_previous = m_previous;
    }
    // Freed only after unlinking, so that bytesHeld cannot reach a manager whose chunks are going
    // back.
    m_memory.freeAll();
}

size_t JitCodeManager::liveCount() {
    std::lock_guard<std::mutex> hold(registryLock());
    size_t n = 0;
    for (JitCodeManager* m = s_first; m; m = m->m_next) n++;
    return n;
}

size_t JitCodeManager::bytesHeld() {
    std::lock_guard<std::mutex> hold(registryLock());
    size_t n = 0;
    for (JitCodeManager* m = s_first; m; m = m->m_next) n += m->m_memory.total();
    return n;
}

size_t JitCodeManager::cachesHeld() {
    std::lock_guard<std::mutex> hold(registryLock());
    size_t n = 0;
    for (JitCodeManager* m = s_first; m; m = m->m_next) n += m->m_caches.count();
    return n;
}

}  // namespace corvex
