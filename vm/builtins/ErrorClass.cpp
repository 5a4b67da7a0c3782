/*
 * Builds the class objects for errors. Both kinds create instances through
 * ErrorObject::createInstanceProc but differ in how they get their prototype.
 */
#include <new>

#include "vm/builtins/ErrorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"

namespace corvex {

ErrorClass::ErrorClass(VTable* cvtable) : ClassClosure(cvtable, ErrorObject::createInstanceProc) {
    // Must come first: createInstanceProc takes the current prototype as delegate, so the error
    // object that replaces it on the next line inherits from the object class's prototype.
    if (ClassClosure* objectClass = toplevel()->objectClass()) setPrototype(objectClass->prototypePtr());
    setPrototype(createInstanceProc()(this));
}

ClassClosure* ErrorClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(ErrorClass))) ErrorClass(cvtable);
}

String* ErrorClass::getErrorMessage(int32_t index) { return core()->getErrorMessage(index); }

StandardErrorClassBase::StandardErrorClassBase(VTable* cvtable)
    : ClassClosure(cvtable, ErrorObject::createInstanceProc) {
    createDefaultPrototype();
}

ClassClosure* StandardErrorClassBase::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(StandardErrorClassBase))) StandardErrorClassBase(cvtable);
}

}  // namespace corvex
