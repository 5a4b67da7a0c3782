/*
 * Creates the class object of Class, which registers itself with its toplevel and gets a default
 * prototype while being built, and answers an attempt to construct it with a type error.
 */
#include "vm/core/ClassClass.h"

#include <new>

#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

ClassClass::ClassClass(VTable* cvtable) : ClassClosure(cvtable) {
    toplevel()->setClassClass(this);
    createDefaultPrototype();
}

ClassClosure* ClassClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ClassClass))) ClassClass(cvtable);
}

Atom ClassClass::construct(int32_t, Atom*) {
    toplevel()->throwTypeError1(ErrorId::kNotAConstructor, core()->constantString(AvmCore::kClassDollarString));
}

}  // namespace corvex
