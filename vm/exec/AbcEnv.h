// A pool bound to the code context it runs in: the per-method table of method
// environments, the per-method invocation counters of the debugger, and the finddef
// cache of the block's multinames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class CodeContext;
class DomainEnv;
class MethodEnv;
class PoolObject;
class ScriptObject;

// One slot per multiname of a pool: the script object finddef found for it.
class FinddefTable : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static FinddefTable* create(GC* gc, uint32_t count);
    bool gcTrace(GC* gc, size_t cursor) override;

    uint32_t count() const { return m_count; }
    ScriptObject* get(uint32_t i) const { return i < m_count ? slots()[i] : nullptr; }
    void set(uint32_t i, ScriptObject* obj);
    // For compiled code, which reads the entries itself.
    static size_t entryOffset(uint32_t i) { return sizeof(FinddefTable) + size_t(i) * sizeof(ScriptObject*); }

private:
    explicit FinddefTable(uint32_t count) : m_count(count) {}
    ScriptObject** slots() const { return reinterpret_cast<ScriptObject**>(const_cast<FinddefTable*>(this) + 1); }
    uint32_t m_count;
};

class AbcEnv : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // The method and finddef tables can have at most this many entries.
    static constexpr uint32_t kMaxEntries = 0x20000000;

    // The environment of pool in codeContext (which may be null for code that runs
    // outside any movie). The invocation counters exist only when a debugger is
    // attached to the core.
    static AbcEnv* create(GC* gc, PoolObject* pool, CodeContext* codeContext);
    ~AbcEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    PoolObject* pool() const { return m_pool; }
    DomainEnv* domainEnv() const { return m_domainEnv; }
    // For compiled code, which reads the field itself.
    static size_t domainEnvOffset();
    static size_t finddefTableOffset();
    CodeContext* codeContext() const { return m_codeContext; }
    AvmCore* core() const { return m_core; }
    FinddefTable* finddefTable() const { return m_finddefTable; }

    uint32_t methodCount() const { return m_methodCount; }
    MethodEnv* getMethod(uint32_t id) const { return id < m_methodCount ? methods()[id] : nullptr; }
    void setMethod(uint32_t id, MethodEnv* env);

    // The debugger's per-method counters; null without a debugger.
    uint64_t* invocationCounts() const { return m_invocationCounts; }

private:
    AbcEnv(PoolObject* pool, CodeContext* codeContext, uint32_t methodCount);
    MethodEnv** methods() const { return reinterpret_cast<MethodEnv**>(const_cast<AbcEnv*>(this) + 1); }

    PoolObject* const m_pool;
    DomainEnv* m_domainEnv = nullptr;
    CodeContext* const m_codeContext;
    uint64_t* m_invocationCounts = nullptr;
    AvmCore* m_core;
    FinddefTable* m_finddefTable = nullptr;
    const uint32_t m_methodCount;
};

}  // namespace corvex
