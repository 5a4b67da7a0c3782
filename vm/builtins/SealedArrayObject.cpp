#include <new>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

SealedArrayObject::SealedArrayObject(VTable* vtable, ScriptObject* prototype) : ArrayObject(vtable, prototype, 0u, false) {
    // Its own methods grow the storage; the property operations cannot.
    denseStart = 0;
}

SealedArrayObject* SealedArrayObject::create(VTable* vtable, ScriptObject* prototype) {
    return ::new (allocateInstance(vtable, sizeof(SealedArrayObject))) SealedArrayObject(vtable, prototype);
}

// Names that are not elements are looked up on the delegates only.
Atom SealedArrayObject::getAtomProperty(Atom name) const { return ScriptObject::getAtomProperty(name); }

void SealedArrayObject::setAtomProperty(Atom name, Atom) {
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, core()->intern(name), traits());
}

bool SealedArrayObject::deleteAtomProperty(Atom) { return false; }
bool SealedArrayObject::hasAtomProperty(Atom) const { return false; }
bool SealedArrayObject::getAtomPropertyIsEnumerable(Atom) const { return false; }

void SealedArrayObject::setAtomPropertyIsEnumerable(Atom name, bool) {
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, core()->intern(name), traits());
}

Atom SealedArrayObject::getUintProperty(uint32_t i) const {
    // A name never interned cannot be anybody's property.
    String* name;
    if (!core()->findInternedUint32(i, &name)) return undefinedAtom;
    return getAtomProperty(name->toAtom());
}

void SealedArrayObject::setUintProperty(uint32_t i, Atom) { throwCannotCreate(i); }
bool SealedArrayObject::delUintProperty(uint32_t) { return false; }
bool SealedArrayObject::hasUintProperty(uint32_t) const { return false; }
void SealedArrayObject::setLength(uint32_t) {}

// Splicing that removes elements would have to read them through the property
// operations, which see none.
ArrayObject* SealedArrayObject::trySplice(uint32_t insertPoint, uint32_t insertCount, uint32_t deleteCount,
                                         ArrayObject* from, uint32_t fromOffset) {
    if (deleteCount != 0) toplevel()->throwReferenceErrorName(ErrorId::kPropertyNotFound, core()->internUint32(insertPoint), traits());
    return ArrayObject::trySplice(insertPoint, insertCount, deleteCount, from, fromOffset);
}

}  // namespace corvex
