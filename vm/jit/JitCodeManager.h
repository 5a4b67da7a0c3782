// The compiler's share of one ABC pool: the code memory that every compiled method and
// invoker of the pool lives in, the log its verbose output goes to, and the arena that
// holds the binding caches its code reaches. Made on the pool's first compile and deleted
// with the pool, so that unloading a block gives its code and caches back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vm/exec/PoolObject.h"
#include "vm/jit/Arena.h"
#include "vm/jit/JitCodeMemory.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/codegen/BindingCache.h"

namespace corvex {

class AvmCore;

class JitCodeManager : public PoolCodeManager {
public:
    // The pool's manager, made on first use.
    static JitCodeManager* forPool(PoolObject* pool);
    ~JitCodeManager() override;
    // Managers are records of the fixed allocator's general partition, as the pool's others.
    static void* operator new(size_t size);
    static void operator delete(void* p);
    // Every binding cache of the pool's code forgets what it was specialised to.
    void presweep() override { m_caches.flush(); }
    void prereap() override { m_caches.forgetFunctions(); }

    JitCodeMemory& codeMemory() { return m_memory; }
    const JitCodeMemory& codeMemory() const { return m_memory; }
    // The core's console; the pool's verbose mask as it was when the pool was read.
    JitLog& log() { return m_log; }
    uint32_t verboseFlags() const { return m_verboseFlags; }
    AvmCore* core() const { return m_core; }
    // The caches of the pool's code, which live as long as the code.
    jit::BindingCaches& bindingCaches() { return m_caches; }
    const Arena& arena() const { return m_arena; }
    // For other records the code reaches that live as long as it.
    Arena& arena() { return m_arena; }

    // Calls f(manager) for every manager of the core's pools that are alive (of every
    // core's with null).
    template <typename F>
    static void forEach(const AvmCore* core, F f) {
        std::lock_guard<std::mutex> hold(registryLock());
        for (JitCodeManager* m = s_first; m; m = m->m_next)
            if (!core || m->m_core == core) f(*m);
    }
    // Managers alive in the process, the chunk bytes their code memories hold, and the
    // binding caches they hold.
    static size_t liveCount();
    static size_t bytesHeld();
    static size_t cachesHeld();

private:
    explicit JitCodeManager(PoolObject* pool);
    static std::mutex& registryLock();

    JitCodeMemory m_memory;
    ConsoleJitLog m_log;
    Arena m_arena;
    jit::BindingCaches m_caches{&m_arena};
    AvmCore* m_core;
    uint32_t m_verboseFlags;
    // Every manager of the process, so that tests and checks can walk a core's code.
    static JitCodeManager* s_first;
    JitCodeManager* m_next = nullptr;
    JitCodeManager* m_previous = nullptr;
};

}  // namespace corvex
