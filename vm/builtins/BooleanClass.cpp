/*
 * Registers the Boolean class object with the builtin classes, when they exist, and turns call
 * arguments into boolean atoms.
 */
#include "vm/builtins/BooleanClass.h"

#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/ClassManifest.h"

namespace corvex {

BooleanClass::BooleanClass(VTable* cvtable) : ClassClosure(cvtable) {
    if (ClassManifest* classes = toplevel()->builtinClasses()) classes->setClass(Toplevel::kBooleanClass, this);
    createDefaultPrototype();
}

ClassClosure* BooleanClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(BooleanClass))) BooleanClass(cvtable);
}

// argc leaves out the slot at argv[0], so the first argument is argv[1].
Atom BooleanClass::call(int32_t argc, Atom* argv) { return argc > 0 ? AvmCore::booleanAtom(argv[1]) : falseAtom; }

}  // namespace corvex
