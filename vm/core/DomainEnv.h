// The run-time half of an application domain: its toplevel, the script environments of
// its scripts, and the domain memory that the fast memory instructions read and write.
// The memory's base and size are plain fields for the interpreter and compiled code;
// a guard record outside the collected heap mirrors them, and every disagreement ends
// the process on the spot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/AtomHashtable.h"

namespace corvex {

class AtomTableHolder;
class ByteArrayObject;
class AvmCore;
class Domain;
class Toplevel;

// The three guard words, taken from fixed positions of the process random pool.
extern uint64_t gDomainGuardA;
extern uint64_t gDomainGuardB;
extern uint32_t gDomainGuardC;
[[noreturn]] void DomainEnvGuardCheckFailed();

// The guard record: the scratch block and the current base and size, each scrambled.
struct DomainMemoryGuard {
    uint64_t scratch;      // scratch block address ^ B
    uint64_t base;         // globalMemoryBase ^ B
    uint32_t size;         // globalMemorySize ^ C
    uint32_t unused;
    uint64_t baseAndSize;  // globalMemoryBase ^ B ^ globalMemorySize
};
static_assert(sizeof(DomainMemoryGuard) == 32, "the guard record is 32 bytes");

class DomainEnv : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static constexpr uint32_t kScratchSize = 1024;
    static constexpr uint32_t kMaxMemorySize = 0x7FFFFFFF;
    static constexpr int32_t kScriptEnvCapacity = 2;

    // An environment of domain whose chain is this one followed by base's chain; the
    // core keeps a weak reference to it.
    static DomainEnv* create(AvmCore* core, Domain* domain, DomainEnv* base);
    ~DomainEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    Domain* domain() const { return m_domain; }
    // Its own toplevel, else that of the nearest base that has one; null when none has.
    Toplevel* toplevel() const;
    void setToplevel(Toplevel* t);

    // Environments from this one (index 0) to the root.
    int32_t depth() const { return m_depth; }
    DomainEnv* envAt(int32_t i) const { return m_chain[i]; }
    DomainEnv* base() const { return m_depth > 1 ? m_chain[1] : nullptr; }

    // Script initializer to script environment, both as pointer atoms tagged 7.
    AtomHashtable& scriptEnvMap() const;

    // ---- domain memory
    // Makes mem's bytes the domain memory (null: back to the scratch block). False, and
    // nothing changes, for an array shorter than 1024 bytes.
    bool set_globalMemory(ByteArrayObject* mem);
    ByteArrayObject* globalMemory() const { return m_globalMemory; }
    // Where the domain memory now is and how long (base and size as given, clamped to
    // 2^31 - 1 bytes; below 1024 bytes the scratch block serves instead). A corrupted
    // guard record ends the process. The telemetry session of the toplevel's core, when
    // active, hears the size in kilobytes.
    void notifyGlobalMemoryChanged(uint8_t* base, uint32_t size);
    // Before each domain memory instruction: base and size must agree with the guard
    // record.
    void checkGlobalMemory() const {
        const DomainMemoryGuard* g = guard();
        // Compiled code tests the word of both.
        if ((reinterpret_cast<uint64_t>(globalMemoryBase) ^ gDomainGuardB) != g->base ||
            (globalMemorySize ^ gDomainGuardC) != g->size || (g->base ^ globalMemorySize) != g->baseAndSize)
            DomainEnvGuardCheckFailed();
    }
    uint8_t* scratchBlock() const { return m_scratch; }
    // For compiled code, which makes the same check inline.
    static size_t guardWordOffset();
    static size_t memoryBaseOffset();
    static size_t memorySizeOffset();
    // Test access: where the guard record lies.
    DomainMemoryGuard* guardRecord() const { return guard(); }

private:
    // The guard field starts as the bare guard word: no record yet.
    explicit DomainEnv(int32_t depth) : m_guard(gDomainGuardA), m_depth(depth) {}
    DomainMemoryGuard* guard() const { return reinterpret_cast<DomainMemoryGuard*>(m_guard ^ gDomainGuardA); }

    AtomTableHolder* m_scriptEnvs = nullptr;
    Domain* m_domain = nullptr;
    Toplevel* m_toplevel = nullptr;
    uint8_t* m_scratch = nullptr;
    ByteArrayObject* m_globalMemory = nullptr;  // counted

public:
    // Read directly by the interpreter and compiled code; written only through
    // notifyGlobalMemoryChanged.
    uint8_t* globalMemoryBase = nullptr;
    uint32_t globalMemorySize = 0;

private:
    // The guard record's address ^ A, so that a stray write to this field shows too.
    uint64_t m_guard;
    int32_t m_depth;
    DomainEnv* m_chain[];  // m_depth entries, allocated with the object
};

}  // namespace corvex
