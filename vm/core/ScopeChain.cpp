/*
 * Builds, copies and releases the list of scope values a method runs with. The values lie in the
 * same allocation, right behind the object, and their number is fixed by the type chain when
 * create runs. Both create and cloneWithNewVTable fill the entries through setScope, so that every
 * copied value passes the write barrier, and the destructor gives the counted references back.
 */
#include "vm/core/ScopeChain.h"

#include <cstddef>
#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/VTable.h"
#include "vm/exec/Namespace.h"

namespace corvex {

ScopeChain::ScopeChain(VTable* vtable, AbcEnv* abcEnv, const ScopeTypeChain* scopeTraits, Namespace* dxns)
    : m_vtable(vtable), m_abcEnv(abcEnv), m_scopeTraits(scopeTraits), m_size(scopeTraits ? scopeTraits->size : 0) {
    GC::writeBarrierRC(&m_defaultXmlNamespace, dxns);
}

ScopeChain* ScopeChain::create(GC* gc, VTable* vtable, AbcEnv* abcEnv, const ScopeTypeChain* scopeTraits,
                               const ScopeChain* outer, Namespace* dxns) {
    int32_t size = scopeTraits ? scopeTraits->size : 0;
    // Room for one entry at least, so that the entry area always exists.
    size_t room = size_t(size > 0 ? size : 1) * sizeof(Atom);
    void* mem = gc->allocExtra(sizeof(ScopeChain), room, kAllocFlags);
    ScopeChain* chain = ::new (mem) ScopeChain(vtable, abcEnv, scopeTraits, dxns);
    // An empty chain's one entry, which no value takes, reads as null (see outerScopeOrNull).
    if (size == 0) chain->scopes()[0] = nullObjectAtom;
    int32_t outerSize = outer ? outer->getSize() : 0;
    // A chain never holds more values than its own type chain describes.
    if (outerSize > size) outerSize = size;
    // With 3 entries here and 5 in the outer chain, entries 0 to 2 are copied; with 1 in the outer
    // chain, entries 1 and 2 keep the zero of the fresh memory.
    for (int32_t i = 0; i < outerSize; i++) chain->setScope(gc, i, outer->getScope(i));
    return chain;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ScopeChain::abcEnvOffset() { return offsetof(ScopeChain, m_abcEnv); }
size_t ScopeChain::vtableOffset() { return offsetof(ScopeChain, m_vtable); }
#pragma GCC diagnostic pop

ScopeChain::~ScopeChain() {
    // For an empty chain m_size is 0, so its null placeholder is not touched here.
    AvmCore::decrementAtomRegion(scopes(), m_size);
    releaseCounted(m_defaultXmlNamespace);
    m_defaultXmlNamespace = nullptr;
}

bool ScopeChain::gcTrace(GC* gc, size_t) {
    gc->markItem(m_vtable);
    gc->markItem(m_abcEnv);
    gc->markItem(m_scopeTraits);
    gc->markItem(m_defaultXmlNamespace);
    int32_t size = getSize();
    for (int32_t i = 0; i < size; i++) gc->markAtom(scopes()[i]);
    return false;
}

void ScopeChain::setScope(GC* gc, int32_t i, Atom value) {
    AvmCore::atomWriteBarrier(gc, this, &scopes()[i], value);
}

// The vtable and environment are const members, so a change of either needs a new chain with the
// values copied over; this chain is left as it was.
ScopeChain* ScopeChain::cloneWithNewVTable(GC* gc, VTable* vtable, AbcEnv* abcEnv,
                                           const ScopeTypeChain* scopeTraits) {
    if (vtable == m_vtable && abcEnv == m_abcEnv) return this;
    if (!scopeTraits) {
        // The old type chain still serves if it names the new vtable's traits; otherwise a copy
        // with the same entries takes its place.
        scopeTraits = m_scopeTraits && m_scopeTraits->traits != vtable->traits
                          ? const_cast<ScopeTypeChain*>(m_scopeTraits)->cloneWithNewTraits(gc, vtable->traits)
                          : m_scopeTraits;
    }
    ScopeChain* chain = create(gc, vtable, abcEnv, scopeTraits, nullptr, m_defaultXmlNamespace);
    int32_t n = getSize() < chain->getSize() ? getSize() : chain->getSize();
    for (int32_t i = 0; i < n; i++) chain->setScope(gc, i, getScope(i));
    return chain;
}

}  // namespace corvex
