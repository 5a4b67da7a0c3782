// Scope chains: the run-time lexical environments of methods (ScopeChain, a list of
// scope values) and their static description (ScopeTypeChain, one traits per entry),
// which the verifier computes and records on the traits and methods a scope creates.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class AbcEnv;
class FrameState;
class Namespace;
class Traits;
class VTable;

class ScopeTypeChain : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // Bit 0 of an entry marks a with-scope.
    static constexpr uintptr_t kWithFlag = 1;

    // The outer chain's entries, then the frame state's scope entries (with their
    // with-flags), then append; extra, when given, follows and counts in fullsize only.
    static ScopeTypeChain* create(GC* gc, Traits* traits, const ScopeTypeChain* outer, const FrameState* state,
                                  Traits* append, Traits* extra);
    // The same from the scope entries already taken out of a frame state: count words,
    // each a traits pointer with the with-flag in bit 0.
    static ScopeTypeChain* create(GC* gc, Traits* traits, const ScopeTypeChain* outer, const uintptr_t* scopeEntries,
                                  int32_t scopeCount, Traits* append, Traits* extra);
    // list is null-terminated; size is its length - 1, fullsize its length.
    static ScopeTypeChain* createFromTraitsArray(GC* gc, Traits* traits, Traits* const* list);
    ScopeTypeChain* cloneWithNewTraits(GC* gc, Traits* t);
    static bool equals(const ScopeTypeChain* a, const ScopeTypeChain* b);
    bool gcTrace(GC* gc, size_t cursor) override;

    Traits* entryTraits(int32_t i) const { return reinterpret_cast<Traits*>(entries()[i] & ~kWithFlag); }
    bool isWith(int32_t i) const { return entries()[i] & kWithFlag; }
    uintptr_t* entries() const { return reinterpret_cast<uintptr_t*>(const_cast<ScopeTypeChain*>(this) + 1); }

    const int32_t size;
    const int32_t fullsize;
    Traits* const traits;

private:
    ScopeTypeChain(int32_t size, int32_t fullsize, Traits* traits) : size(size), fullsize(fullsize), traits(traits) {}
    static ScopeTypeChain* allocate(GC* gc, int32_t size, int32_t fullsize, Traits* traits);
};

class ScopeChain : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // The first entries copy the outer chain's values; the rest are 0 until set.
    static ScopeChain* create(GC* gc, VTable* vtable, AbcEnv* abcEnv, const ScopeTypeChain* scopeTraits,
                              const ScopeChain* outer, Namespace* dxns);
    ~ScopeChain() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    void setScope(GC* gc, int32_t i, Atom value);
    Atom getScope(int32_t i) const { return scopes()[i]; }
    int32_t getSize() const { return m_size; }
    // Entry 0, or null for an empty chain, without a test of the size.
    Atom outerScopeOrNull() const { return scopes()[0]; }
    ScopeChain* cloneWithNewVTable(GC* gc, VTable* vtable, AbcEnv* abcEnv, const ScopeTypeChain* scopeTraits = nullptr);

    VTable* vtable() const { return m_vtable; }
    AbcEnv* abcEnv() const { return m_abcEnv; }
    // For compiled code, which reads the field itself.
    static size_t abcEnvOffset();
    static size_t vtableOffset();
    // Where the entries begin: right behind the chain.
    static size_t scopesOffset() { return sizeof(ScopeChain); }
    const ScopeTypeChain* scopeTraits() const { return m_scopeTraits; }
    Namespace* getDefaultNamespace() const { return m_defaultXmlNamespace; }

private:
    ScopeChain(VTable* vtable, AbcEnv* abcEnv, const ScopeTypeChain* scopeTraits, Namespace* dxns);
    Atom* scopes() const { return reinterpret_cast<Atom*>(const_cast<ScopeChain*>(this) + 1); }

    VTable* const m_vtable;
    AbcEnv* const m_abcEnv;
    const ScopeTypeChain* const m_scopeTraits;
    Namespace* m_defaultXmlNamespace = nullptr;  // counted
    // The type chain's size, kept here: the destructor may run after the type chain's.
    const int32_t m_size;
};

}  // namespace corvex
