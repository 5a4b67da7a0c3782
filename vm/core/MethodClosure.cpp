/*
 * Runs a method read off an object on the receiver it was read from, in a strong and a weak form.
 * Each form installs its own static function in m_callEntry, which puts the bound receiver in
 * argv[0] and enters the environment. The strong form answers from m_savedThis and m_callEnv; the
 * weak form leaves those empty and asks two weak references. Printing, equality and hashing
 * therefore go through the virtual accessors and work for both.
 */
#include "vm/core/MethodClosure.h"

#include <new>

#include "gc/GCRoot.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/MethodInfo.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

// ---- the strong closure

MethodClosure::MethodClosure(VTable* vtable, MethodEnv* env) : FunctionObject(vtable, env) {}

MethodClosure* MethodClosure::create(VTable* vtable, ScriptObject* prototype, MethodEnv* env, Atom savedThis) {
    MethodClosure* mc = ::new (allocClassObject(vtable, sizeof(MethodClosure))) MethodClosure(vtable, env);
    mc->m_callEntry = strongCallEntry;
    AvmCore::atomWriteBarrierInit(mc->gc(), mc, &mc->m_savedThis, savedThis);
    mc->setDelegate(prototype);
    mc->setPrototype(prototype);
    return mc;
}

// Runs twice for a weak closure, from its own destructor and then from the base one, so each step
// must stand being repeated. The receiver is counted and has to go through atomFieldClear, not a
// plain store.
void MethodClosure::clearFields() {
    m_weakEnv = nullptr;
    m_weakReceiver = nullptr;
    AvmCore::atomFieldClear(&m_savedThis);
    m_callEnv = nullptr;
}

MethodClosure::~MethodClosure() { clearFields(); }

bool MethodClosure::gcTrace(GC* gc, size_t cursor) {
    bool more = FunctionObject::gcTrace(gc, cursor);
    // The closure's own fields are marked once, on the first step; later steps only continue the
    // base's tracing. Marking a weak reference keeps that small object alive, not what it refers
    // to.
    if (cursor == 0) {
        gc->markAtom(m_savedThis);
        gc->markItem(m_weakEnv);
        gc->markItem(m_weakReceiver);
    }
    return more;
}

Atom MethodClosure::strongCallEntry(FunctionObject* fn, int32_t argc, Atom* argv) {
    MethodClosure* mc = static_cast<MethodClosure*>(fn);
    // Whatever receiver the caller placed in argv[0] is overwritten.
    argv[0] = mc->m_savedThis;
    return mc->m_callEnv->coerceEnter(argc, argv);
}

Atom MethodClosure::getCoercedReceiver(Atom) { return receiverAtom(); }

Atom MethodClosure::construct(int32_t, Atom*) {
    // A weak closure may have lost its environment; the error then carries an empty name.
    MethodEnv* env = boundEnv();
    toplevel()->throwTypeError1(ErrorId::kMethodAsConstructor, env ? env->printedMethodName() : core()->emptyString());
}

void MethodClosure::print(TextWriter& writer) const {
    writer.write("MC{").writeAtom(receiverAtom()).write(" ");
    if (MethodEnv* env = boundEnv()) writer.writeMethod(env->method());
    writer.write("}@").writeHex(toAtom());
}

MethodClosure* MethodClosure::makeWeak() {
    if (!isObjectAtom(m_savedThis)) return this;
    return WeakMethodClosure::create(this);
}

bool MethodClosure::equals(const MethodClosure* a, const MethodClosure* b) {
    if (!a || !b) return false;
    return a->boundEnv() == b->boundEnv() && a->receiverKey() == b->receiverKey();
}

// Unlike equals, this needs a non-null closure. With the environment at 0x1000 and receiver atom
// 0x2001 the key is 0x100000 | 0x400 = 0x100400.
uintptr_t MethodClosure::hash(const MethodClosure* c) {
    return (reinterpret_cast<uintptr_t>(c->boundEnv()) << 8) | (c->receiverKey() >> 3);
}

// ---- the weak closure

WeakMethodClosure::WeakMethodClosure(VTable* vtable) : MethodClosure(vtable, nullptr) {}

WeakMethodClosure* WeakMethodClosure::create(MethodClosure* strong) {
    // The twin shares the strong closure's vtable, so both are of the same class to scripts.
    VTable* vtable = strong->vtable();
    WeakMethodClosure* wc = ::new (allocClassObject(vtable, sizeof(WeakMethodClosure))) WeakMethodClosure(vtable);
    GC* gc = wc->gc();
    GC::writeBarrier(gc, wc, &wc->m_weakEnv, gc->getWeakReference(strong->boundEnv()));
    GC::writeBarrier(gc, wc, &wc->m_weakReceiver, gc->getWeakReference(atomPtr(strong->boundReceiver())));
    wc->m_callEntry = weakCallEntry;
    return wc;
}

WeakMethodClosure::~WeakMethodClosure() { clearFields(); }

Atom WeakMethodClosure::boundReceiver() const {
    void* receiver = m_weakReceiver ? m_weakReceiver->get() : nullptr;
    return receiver ? static_cast<ScriptObject*>(receiver)->toAtom() : nullObjectAtom;
}

MethodEnv* WeakMethodClosure::boundEnv() const {
    return m_weakEnv ? static_cast<MethodEnv*>(m_weakEnv->get()) : nullptr;
}

// Only the receiver counts here; a lost environment is handled by the call entry.
bool WeakMethodClosure::isAlive() const { return m_weakReceiver && m_weakReceiver->get(); }

// Environments outlive their receivers in practice; should one be gone all the same,
// the call does nothing rather than run a method without an environment.
Atom WeakMethodClosure::weakCallEntry(FunctionObject* fn, int32_t argc, Atom* argv) {
    WeakMethodClosure* wc = static_cast<WeakMethodClosure*>(fn);
    // When the receiver is gone this is the null atom, and the environment is still entered with
    // it.
    argv[0] = wc->boundReceiver();
    MethodEnv* env = wc->boundEnv();
    return env ? env->coerceEnter(argc, argv) : undefinedAtom;
}

}  // namespace corvex
