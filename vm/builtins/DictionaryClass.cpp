#include "vm/builtins/DictionaryClass.h"

#include <new>
#include <vector>

#include "vm/builtins/DictionaryObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

namespace corvex {

DictionaryClass::DictionaryClass(VTable* cvtable) : ClassClosure(cvtable, createInstanceProc) {
    // Before any instance exists: instances and subclasses then find their table
    // through the table slot.
    if (VTable* ivt = ivtable()) ivt->traits->flags |= Traits::kHashTableOutOfLine;
    createDefaultPrototype();
}

ClassClosure* DictionaryClass::create(VTable* cvtable) {
    return ::new (allocClassObject(cvtable, sizeof(DictionaryClass))) DictionaryClass(cvtable);
}

ScriptObject* DictionaryClass::createInstanceProc(ClassClosure* cls) {
    return DictionaryObject::create(cls->ivtable(), cls->prototypePtr());
}

void DictionaryClass::nativeSetupPrototype(MethodEnv*, DictionaryClass* self, ScriptObject* toJSON) {
    ScriptObject* proto = self->prototypePtr();
    if (!proto) return;
    AvmCore* c = self->core();
    proto->setAtomProperty(c->internConstantStringLatin1("toJSON")->toAtom(), toJSON ? toJSON->toAtom() : nullObjectAtom);
    // Names first, flags after: the walk stays over an unchanged table.
    std::vector<Atom> names;
    for (int32_t i = proto->nextNameIndex(0); i; i = proto->nextNameIndex(i)) names.push_back(proto->nextName(i));
    for (Atom name : names) proto->setAtomPropertyIsEnumerable(name, false);
}

}  // namespace corvex
