/*
 * Sets up the run-time state of a domain and keeps the base and size of its memory in step with a
 * scrambled copy outside the collected heap. An environment starts on a zeroed scratch block of
 * its own; set_globalMemory then registers it with a byte array, and notifyGlobalMemoryChanged
 * writes each new base and size to the plain fields and the guard record together. A record that
 * does not match ends the process. The toplevel is set separately after creation and is searched
 * for along the chain.
 */
#include "vm/core/DomainEnv.h"

#include <cstdio>
#include <cstddef>
#include <new>

#include "gc/FixedMalloc.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayObject.h"
#include "gc/Telemetry.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Domain.h"
#include "vm/core/ListImpl.h"
#include "vm/core/Toplevel.h"

#include <unistd.h>

namespace corvex {

__attribute__((noinline)) void DomainEnvGuardCheckFailed() {
    static const char kWhy[] = "Corrupt domain memory record\n";
    (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
    *reinterpret_cast<volatile uint32_t*>(uintptr_t(0)) = 0xDEADBEEF;
    // Reached only if the store to address 0 did not stop the process; the function must not
    // return to a caller that found a mismatch.
    __builtin_trap();
}

DomainEnv* DomainEnv::create(AvmCore* core, Domain* domain, DomainEnv* base) {
    // The guard words come from the random pool, so it has to be filled before they scramble
    // anything below.
    ensureRandomPool();
    GC* gc = core->getGC();
    const int32_t depth = base ? base->m_depth + 1 : 1;
    const size_t bytes = sizeof(DomainEnv) + size_t(depth) * sizeof(DomainEnv*);
    DomainEnv* env = ::new (gc->alloc(bytes, kAllocFlags)) DomainEnv(depth);
    GC::writeBarrier(gc, env, &env->m_scriptEnvs, AtomTableHolder::create(gc, kScriptEnvCapacity));
    GC::writeBarrier(gc, env, &env->m_domain, domain);
    env->m_scratch = static_cast<uint8_t*>(FixedMalloc::allocDefaultFlags(kScratchSize, FixedMalloc::kZero));
    env->globalMemoryBase = env->m_scratch;
    env->globalMemorySize = kScratchSize;
    GC::writeBarrier(gc, env, &env->m_chain[0], env);
    for (int32_t i = 1; i < depth; i++) GC::writeBarrier(gc, env, &env->m_chain[i], base->m_chain[i - 1]);

    // May not fail: exhaustion stops the process in the allocator.
    auto* g = static_cast<DomainMemoryGuard*>(
        FixedMalloc::allocInPartition(sizeof(DomainMemoryGuard), FixedMalloc::kZero, FixedMalloc::kDomainGuards));
    // Until this store m_guard is the bare word A, for which guard() gives null.
    env->m_guard = reinterpret_cast<uint64_t>(g) ^ gDomainGuardA;
    const uint64_t scratch = reinterpret_cast<uint64_t>(env->m_scratch);
    g->scratch = scratch ^ gDomainGuardB;
    g->base = scratch ^ gDomainGuardB;
    g->size = kScratchSize ^ gDomainGuardC;
    // The same value as g->base ^ size, which is the form checkGlobalMemory compares with.
    g->baseAndSize = scratch ^ gDomainGuardB ^ kScratchSize;

    // Registered last, when the memory fields and the guard record already agree.
    core->addDomainEnv(env);
    return env;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t DomainEnv::guardWordOffset() { return offsetof(DomainEnv, m_guard); }
size_t DomainEnv::memoryBaseOffset() { return offsetof(DomainEnv, globalMemoryBase); }
size_t DomainEnv::memorySizeOffset() { return offsetof(DomainEnv, globalMemorySize); }
#pragma GCC diagnostic pop

DomainEnv::~DomainEnv() {
    if (m_scratch) FixedMalloc::freeInPartition(m_scratch, FixedMalloc::kDefault);
    m_scratch = nullptr;
    // The bare word A means that no record was allocated. Putting it back afterwards makes guard()
    // null again.
    if (m_guard != gDomainGuardA) FixedMalloc::freeInPartition(guard(), FixedMalloc::kDomainGuards);
    m_guard = gDomainGuardA;
    globalMemoryBase = nullptr;
    // The array's list of users holds this environment weakly: nothing to undo there.
    GC::clearRCField(&m_globalMemory);
    m_toplevel = nullptr;
    m_domain = nullptr;
    m_scriptEnvs = nullptr;
    for (int32_t i = 0; i < m_depth; i++) m_chain[i] = nullptr;
}

bool DomainEnv::gcTrace(GC* gc, size_t) {
    gc->markItem(m_scriptEnvs);
    gc->markItem(m_domain);
    gc->markItem(m_toplevel);
    gc->markItem(m_globalMemory);
    for (int32_t i = 1; i < m_depth; i++) gc->markItem(m_chain[i]);
    return false;
}

bool DomainEnv::set_globalMemory(ByteArrayObject* mem) {
    ByteArrayObject* old = m_globalMemory;
    if (mem) {
        ByteArray& bytes = mem->byteArray();
        bytes.markDomainMemory();
        // The array tells this environment its base and length as it accepts it.
        if (!bytes.addMemoryUser(this)) {
            // Too short: the mark goes again unless others use the array.
            if (mem != old) bytes.removeMemoryUser(this);
            return false;
        }
        // The old array is left only once the new one has accepted this environment, so a refusal
        // keeps the current memory in use. Setting the same array again must not drop the
        // registration just made.
        if (old && old != mem) old->byteArray().removeMemoryUser(this);
        GC::writeBarrierRC(&m_globalMemory, mem);
        return true;
    }
    if (old) old->byteArray().removeMemoryUser(this);
    GC::clearRCField(&m_globalMemory);
    notifyGlobalMemoryChanged(m_scratch, 1024);
    return true;
}

Toplevel* DomainEnv::toplevel() const {
    for (int32_t i = 0; i < m_depth; i++)
        if (Toplevel* t = m_chain[i]->m_toplevel) return t;
    return nullptr;
}

void DomainEnv::setToplevel(Toplevel* t) { GC::writeBarrier(GC::getGC(this), this, &m_toplevel, t); }

AtomHashtable& DomainEnv::scriptEnvMap() const { return m_scriptEnvs->table; }

void DomainEnv::notifyGlobalMemoryChanged(uint8_t* base, uint32_t size) {
    DomainMemoryGuard* g = guard();
    // m_scratch may become the new base below, so it is checked against the record before anything
    // is written.
    if (g->scratch != (reinterpret_cast<uint64_t>(m_scratch) ^ gDomainGuardB)) DomainEnvGuardCheckFailed();
    // A size of 1023 selects the scratch block with 1024 bytes; a size of 0x80000000 keeps its
    // base and is cut to 0x7FFFFFFF.
    if (size < kScratchSize) {
        base = m_scratch;
        size = kScratchSize;
    }
    if (size > kMaxMemorySize) size = kMaxMemorySize;
    globalMemoryBase = base;
    g->base = reinterpret_cast<uint64_t>(base) ^ gDomainGuardB;
    globalMemorySize = size;
    g->size = size ^ gDomainGuardC;
    // Uses g->base as just stored, which already contains B, so this line must follow that store.
    g->baseAndSize = g->base ^ size;

    Toplevel* t = toplevel();
    Telemetry* session = t ? t->core()->telemetry : nullptr;
    if (session && session->enabled) {
        char kilobytes[16];
        // The shift rounds down, so 1536 bytes are reported as 1. The largest size gives 2097151,
        // which fits the buffer.
        std::snprintf(kilobytes, sizeof kilobytes, "%u", unsigned(size >> 10));
        session->WriteValue(".mem.bytearray.vessik", kilobytes);
    }
}

}  // namespace corvex
