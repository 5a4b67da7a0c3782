/*
 * Allocates and traces two collected objects that carry an array of pointers directly behind their
 * fixed fields. AbcEnv::create sizes both from the pool, makes the environment first and then its
 * finddef table, and adds invocation counters only when the core has a debugger. Later pointer
 * stores go through the write barrier, and the tracers mark the array entries themselves.
 */
#include "vm/exec/AbcEnv.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CodeContext.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

FinddefTable* FinddefTable::create(GC* gc, uint32_t count) {
    // The limit also keeps the byte size in range: with 4-byte pointers the largest array takes
    // 0x7FFFFFFC bytes.
    if (count >= AbcEnv::kMaxEntries) GCHeap::abortObjectTooLarge();
    void* mem = gc->allocExtra(sizeof(FinddefTable), size_t(count ? count : 1) * sizeof(void*), kAllocFlags);
    return ::new (mem) FinddefTable(count);
}

bool FinddefTable::gcTrace(GC* gc, size_t) {
    for (uint32_t i = 0; i < m_count; i++) gc->markItem(slots()[i]);
    return false;
}

void FinddefTable::set(uint32_t i, ScriptObject* obj) {
    // An index out of range is dropped silently, matching get, which answers null for it.
    if (i < m_count) GC::writeBarrier(GC::getGC(this), this, &slots()[i], obj);
}

AbcEnv::AbcEnv(PoolObject* pool, CodeContext* codeContext, uint32_t methodCount)
    : m_pool(pool), m_codeContext(codeContext), m_core(pool->core), m_methodCount(methodCount) {
    if (codeContext) m_domainEnv = codeContext->domainEnv();
}

AbcEnv* AbcEnv::create(GC* gc, PoolObject* pool, CodeContext* codeContext) {
    uint32_t methodCount = pool->methods.length();
    // A negative count is taken as 0, since the cast alone would make it huge.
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t AbcEnv::domainEnvOffset() { return offsetof(AbcEnv, m_domainEnv); }
size_t AbcEnv::finddefTableOffset() { return offsetof(AbcEnv, m_finddefTable); }
#pragma GCC diagnostic pop

AbcEnv::~AbcEnv() {
    m_domainEnv = nullptr;
    m_invocationCounts = nullptr;
    m_finddefTable = nullptr;
}

// Method environments marked per call of the tracer.
constexpr uint32_t kMethodTraceStep = 250;

// In steps of kMethodTraceStep method environments, the fixed fields with the first: a block
// can have many thousands of methods. The count is the one the table was made for, never
// more than it holds.
bool AbcEnv::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_pool);
        gc->markItem(m_domainEnv);
        gc->markItem(m_invocationCounts);
        gc->markItem(m_finddefTable);
    }
    // Computed in 64 bits so that a large cursor cannot wrap. With 600 methods, cursor 0 marks 0
    // to 249, cursor 1 marks 250 to 499, and cursor 2 marks 500 to 599 and returns false to end
    // the trace.
    const uint64_t first = uint64_t(cursor) * kMethodTraceStep;
    if (first >= m_methodCount) return false;
    const uint32_t end = uint32_t(std::min<uint64_t>(m_methodCount, first + kMethodTraceStep));
    for (uint32_t i = uint32_t(first); i < end; i++) gc->markItem(methods()[i]);
    return end < m_methodCount;
}

void AbcEnv::setMethod(uint32_t id, MethodEnv* env) {
    if (id < m_methodCount) GC::writeBarrier(GC::getGC(this), this, &methods()[id], env);
}

}  // namespace corvex
