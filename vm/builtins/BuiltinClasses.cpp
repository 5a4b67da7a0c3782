/*
 * Builds the class objects of Array and RegExp in memory sized for their native types, and puts
 * the hand-made Object and Class objects into the builtin global's slots.
 */
#include "vm/builtins/BuiltinClasses.h"

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/RegExpClass.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"

namespace corvex {

ClassClosure* createArrayClass(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(ArrayClass))) ArrayClass(cvtable);
}

ClassClosure* createRegExpClass(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(RegExpClass))) RegExpClass(cvtable);
}

namespace {

void storeInSlotOfItsName(ScriptObject* global, ClassClosure* cls) {
    // The slot is looked up by the name and namespace of the instance traits, not those of the
    // class object's own traits. When there are no bindings, or the name is not bound to a slot,
    // nothing is stored.
    Traits* itraits = cls->vtable()->traits->itraits();
    TraitsBindings* bindings = global->vtable()->traits->getTraitsBindings();
    Binding b = bindings ? bindings->findBinding(itraits->name(), itraits->ns()) : BKIND_NONE;
    if (bindingIsSlot(b)) global->coerceAndSetSlot(bindingId(b), cls->toAtom());
}

}  // namespace

Atom storeBootClasses(MethodEnv* env, ScriptObject* global) {
    Toplevel* toplevel = env->toplevel();
    storeInSlotOfItsName(global, toplevel->objectClass());
    storeInSlotOfItsName(global, toplevel->classClass());
    return undefinedAtom;
}

}  // namespace corvex
