/*
 * Builds a domain as one collected block that holds its own lookup tables and a flat copy of its
 * chain of ancestors, so reaching the root takes an index instead of a walk over parents. The
 * chain is filled at creation from the parent's finished chain. Tracing keeps the tables and the
 * ancestors alive, while parameterized classes are remembered only weakly and may be gone by the
 * next lookup.
 */
#include "vm/core/Domain.h"

#include <new>

#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/exec/Multiname.h"

namespace corvex {

Domain* Domain::create(AvmCore* core, Domain* parent) {
    GC* gc = core->getGC();
    const int32_t depth = parent ? parent->m_depth + 1 : 1;
    const size_t bytes = sizeof(Domain) + size_t(depth) * sizeof(Domain*);
    Domain* d = ::new (gc->alloc(bytes, kAllocFlags)) Domain(depth);
    GC::writeBarrier(gc, d, &d->m_chain[0], d);
    // parent->m_chain[0] is the parent itself, so a parent with the chain {P, R} gives this domain
    // {d, P, R}.
    for (int32_t i = 1; i < depth; i++) GC::writeBarrier(gc, d, &d->m_chain[i], parent->m_chain[i - 1]);
    GC::writeBarrier(gc, d, &d->m_namedTraits, MultinameHashtable::create(gc, kTableCapacity, true));
    GC::writeBarrier(gc, d, &d->m_traitsCache, MultinameHashtable::create(gc, kTableCapacity, true));
    GC::writeBarrier(gc, d, &d->m_namedScripts, MultinameHashtable::create(gc, kTableCapacity, true));
    GC::writeBarrier(gc, d, &d->m_scriptsCache, MultinameHashtable::create(gc, kTableCapacity, true));
    GC::writeBarrier(gc, d, &d->m_parameterizedTypes, WeakValueAtomTable::create(gc, kParameterizedTypesCapacity));
    return d;
}

Domain::~Domain() {
    m_namedTraits = m_traitsCache = m_namedScripts = m_scriptsCache = nullptr;
    m_parameterizedTypes = nullptr;
    for (int32_t i = 0; i < m_depth; i++) m_chain[i] = nullptr;
}

bool Domain::gcTrace(GC* gc, size_t) {
    gc->markItem(m_namedTraits);
    gc->markItem(m_traitsCache);
    gc->markItem(m_namedScripts);
    gc->markItem(m_scriptsCache);
    gc->markItem(m_parameterizedTypes);
    // Entry 0 is this domain, which is already being traced, so marking starts with the parent.
    for (int32_t i = 1; i < m_depth; i++) gc->markItem(m_chain[i]);
    return false;
}

ClassClosure* Domain::getParameterizedType(ClassClosure* typeArgument) {
    if (!typeArgument) return nullptr;
    // The table hands back the class behind its weak reference, or undefined once the
    // class was collected.
    const Atom a = m_parameterizedTypes->get(typeArgument->toAtom());
    // A null reference has the object kind too, so both tests must pass before the pointer is
    // used. The cast below relies on addParameterizedType storing nothing but classes.
    if (atomKind(a) != kObjectType || isNull(a)) return nullptr;
    return static_cast<ClassClosure*>(static_cast<ScriptObject*>(atomPtr(a)));
}

void Domain::addParameterizedType(ClassClosure* typeArgument, ClassClosure* cls) {
    if (!typeArgument || !cls) return;
    m_parameterizedTypes->add(typeArgument->toAtom(), cls->toAtom());
}

}  // namespace corvex
