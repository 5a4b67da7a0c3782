/*
 * Makes the ByteArray class object and runs a class's construct to get a new empty array.
 * ByteArrayObject's constructor reads the default encoding kept here, so changing it leaves
 * existing arrays alone.
 */
#include "vm/builtins/ByteArrayClass.h"

#include <new>

#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

ByteArrayClass::ByteArrayClass(VTable* cvtable) : ClassClosure(cvtable, ByteArrayObject::createInstanceProc) {
    createDefaultPrototype();
}

ClassClosure* ByteArrayClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ByteArrayClass))) ByteArrayClass(cvtable);
}

ByteArrayObject* ByteArrayClass::constructEmpty(ClassClosure* cls) {
    Atom argv[1] = {cls->toAtom()};
    // The one slot of argv is the receiver and is not counted, hence 0. The cast below needs a cls
    // whose instances are ByteArrayObjects.
    Atom made = cls->construct(0, argv);
    return static_cast<ByteArrayObject*>(atomPtr(made));
}

uint32_t ByteArrayClass::get_defaultObjectEncoding(MethodEnv*, ByteArrayClass* self) {
    return self->defaultObjectEncoding;
}

void ByteArrayClass::set_defaultObjectEncoding(MethodEnv*, ByteArrayClass* self, uint32_t value) {
    self->defaultObjectEncoding = value;
}


}  // namespace corvex
