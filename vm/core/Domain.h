// The static half of an application domain: the tables in which bytecode blocks define
// their types and scripts, chained to the parent domain whose definitions win. The
// rules that fill and search the tables live in the domain manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class ClassClosure;
class MultinameHashtable;
class WeakValueAtomTable;

class Domain : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    static constexpr int32_t kTableCapacity = 8;
    static constexpr int32_t kParameterizedTypesCapacity = 2;

    // A domain whose chain is this one followed by parent's chain (just this one for a
    // root domain).
    static Domain* create(AvmCore* core, Domain* parent);
    ~Domain() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The class made from the type argument (a Vector.<T> class for T), while it lives;
    // null when none was made or it was collected. A null argument gives null.
    ClassClosure* getParameterizedType(ClassClosure* typeArgument);
    // Remembers cls weakly under typeArgument, replacing an older entry; nothing when
    // either is null.
    void addParameterizedType(ClassClosure* typeArgument, ClassClosure* cls);

    // Domains from this one (index 0) to the root (index depth() - 1).
    int32_t depth() const { return m_depth; }
    Domain* domainAt(int32_t i) const { return m_chain[i]; }
    Domain* parent() const { return m_depth > 1 ? m_chain[1] : nullptr; }

    // Types and script initializers defined here, and those found through this domain
    // by earlier lookups; keyed by (name, namespace), values collected pointers.
    MultinameHashtable* namedTraits() const { return m_namedTraits; }
    MultinameHashtable* traitsCache() const { return m_traitsCache; }
    MultinameHashtable* namedScripts() const { return m_namedScripts; }
    MultinameHashtable* scriptsCache() const { return m_scriptsCache; }

private:
    explicit Domain(int32_t depth) : m_depth(depth) {}

    MultinameHashtable* m_namedTraits = nullptr;
    MultinameHashtable* m_traitsCache = nullptr;
    MultinameHashtable* m_namedScripts = nullptr;
    MultinameHashtable* m_scriptsCache = nullptr;
    // Type-argument class atom to the parameterized class, held weakly.
    WeakValueAtomTable* m_parameterizedTypes = nullptr;
    int32_t m_depth;
    Domain* m_chain[];  // m_depth entries, allocated with the object
};

}  // namespace corvex
