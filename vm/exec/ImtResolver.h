// The entries of interface method tables: a slot of a vtable's table holds the method
// environment that answers every interface method of the slot, a conflict table that
// finds the one for a given interface method, or the resolver that fills the slot on
// its first use.
#pragma once

#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class MethodEnv;
class VTable;

// An interface method's identity: the address of its description.
typedef uintptr_t InterfaceMethodId;

class ImtThunk : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    enum Kind : uint32_t { kResolver, kConflictTable };
    const Kind kind;

    // The thunk in a slot, or null when the slot holds a method environment.
    static ImtThunk* asThunk(void* slotEntry);

protected:
    explicit ImtThunk(Kind k) : kind(k) {}
};

// Stands in all seven slots of one vtable until each is resolved.
class ImtResolver : public ImtThunk {
public:
    static ImtResolver* create(GC* gc, VTable* vtable);
    bool gcTrace(GC* gc, size_t cursor) override;
    VTable* const vtable;

private:
    explicit ImtResolver(VTable* vt) : ImtThunk(kResolver), vtable(vt) {}
};

// Several interface methods share one slot: sorted by identity, each with the dispatch
// id it has in the implementing class. The receiver's own vtable supplies the method, so
// subclasses share the table.
class ImtConflictTable : public ImtThunk {
public:
    struct Entry {
        InterfaceMethodId iid;
        uintptr_t dispId;
    };
    static ImtConflictTable* create(GC* gc, uint32_t count);
    bool gcTrace(GC*, size_t) override { return false; }
    // Sorts the entries by identity, ascending.
    void sort();
    // The dispatch id of iid; the verifier has made sure the receiver implements it.
    uintptr_t find(InterfaceMethodId iid) const;
    uint32_t count() const { return m_count; }
    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }

private:
    explicit ImtConflictTable(uint32_t count) : ImtThunk(kConflictTable), m_count(count) {}
    uint32_t m_count;
};

}  // namespace corvex
