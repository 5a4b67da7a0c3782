/*
 * Hands out closures of methods, reusing a live one where it can. A lookup in the environment's
 * closure table, keyed by receiver, comes first; only a miss makes a closure and records it there.
 * The table holds closures through weak atoms, so it does not keep them alive.
 */
#include "vm/core/MethodClosureClass.h"

#include <new>

#include "vm/core/AtomTableObject.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"

namespace corvex {

// The prototype of closures is a Function, so that closures answer call and apply. A
// toplevel booted without Function gives them a plain prototype.
MethodClosureClass::MethodClosureClass(VTable* cvtable) : ClassClosure(cvtable) {
    Toplevel* t = toplevel();
    // MethodEnv::createArguments finds the class through this manifest entry when it needs a
    // callee.
    if (ClassManifest* classes = t->builtinClasses()) classes->setClass(Toplevel::kMethodClosureClass, this);
    if (ClassClosure* functionClass = t->functionClass())
        setPrototype(functionClass->constructObject());
    else
        createDefaultPrototype();
}

ClassClosure* MethodClosureClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(MethodClosureClass))) MethodClosureClass(cvtable);
}

Atom MethodClosureClass::construct(int32_t, Atom*) { return nullObjectAtom; }

MethodClosure* MethodClosureClass::create(MethodEnv* env, Atom savedThis) {
    WeakKeyAtomTable* table = env->getMethodClosureTable();
    const Atom held = AtomTableObject::resolveWeakAtom(table->get(savedThis));
    // Anything but an object atom counts as a miss and leads to a new closure below.
    if (isObjectAtom(held)) {
        if (MethodClosure* mc = static_cast<ScriptObject*>(atomPtr(held))->asMethodClosure()) return mc;
    }
    MethodClosure* mc = MethodClosure::create(ivtable(), prototypePtr(), env, savedThis);
    table->add(savedThis, AtomTableObject::weakAtom(mc->toAtom()), toplevel());
    return mc;
}

}  // namespace corvex
