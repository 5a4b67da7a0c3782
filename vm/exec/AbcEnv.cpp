#include "vm/exec/AbcEnv.h"

#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CodeContext.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

FinddefTable* FinddefTable::create(GC* gc, uint32_t count) {
    if (count >= AbcEnv::kMaxEntries) GCHeap::abortObjectTooLarge();
    void* mem = gc->allocExtra(sizeof(FinddefTable), size_t(count ? count : 1) * sizeof(void*), kAllocFlags);
    return ::new (mem) FinddefTable(count);
}

bool FinddefTable::gcTrace(GC* gc, size_t) {
    for (uint32_t i = 0; i < m_count; i++) gc->markItem(slots()[i]);
    return false;
}

void FinddefTable::set(uint32_t i, ScriptObject* obj) {
    if (i < m_count) GC::writeBarrier(GC::getGC(this), this, &slots()[i], obj);
}

AbcEnv::AbcEnv(PoolObject* pool, CodeContext* codeContext, uint32_t methodCount)
    : m_pool(pool), m_codeContext(codeContext), m_core(pool->core), m_methodCount(methodCount) {
    if (codeContext) m_domainEnv = codeContext->domainEnv();
}

AbcEnv* AbcEnv::create(GC* gc, PoolObject* pool, CodeContext* codeContext) {
    uint32_t methodCount = pool->methods.length();
    uint32_t multinameCount = pool->multinameCount > 0 ? uint32_t(pool->multinameCount) : 0;
    if (methodCount >= kMaxEntries) GCHeap::abortObjectTooLarge();
    void* mem = gc->allocExtra(sizeof(AbcEnv), size_t(methodCount ? methodCount : 1) * sizeof(MethodEnv*), kAllocFlags);
    AbcEnv* env = ::new (mem) AbcEnv(pool, codeContext, methodCount);
    FinddefTable* table = FinddefTable::create(gc, multinameCount);
    GC::writeBarrier(gc, env, &env->m_finddefTable, table);
    if (pool->core->debugger) {
        void* counts = gc->alloc(size_t(methodCount ? methodCount : 1) * sizeof(uint64_t), GCAllocFlags::Zero);
        GC::writeBarrier(gc, env, &env->m_invocationCounts, counts);
    }
    return env;
}

AbcEnv::~AbcEnv() {
    m_domainEnv = nullptr;
    m_invocationCounts = nullptr;
    m_finddefTable = nullptr;
}

bool AbcEnv::gcTrace(GC* gc, size_t) {
    gc->markItem(m_pool);
    gc->markItem(m_domainEnv);
    gc->markItem(m_invocationCounts);
    gc->markItem(m_finddefTable);
    for (uint32_t i = 0; i < m_methodCount; i++) gc->markItem(methods()[i]);
    return false;
}

void AbcEnv::setMethod(uint32_t id, MethodEnv* env) {
    if (id < m_methodCount) GC::writeBarrier(GC::getGC(this), this, &methods()[id], env);
}

}  // namespace corvex
