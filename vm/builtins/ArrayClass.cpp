#include "vm/builtins/ArrayClass.h"

#include "vm/builtins/ArrayObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"

namespace corvex {

ArrayClass::ArrayClass(VTable* cvtable) : ClassClosure(cvtable, createSimpleInstance) {
    ClassClosure* object = toplevel() ? toplevel()->objectClass() : nullptr;
    setPrototype(ArrayObject::create(cvtable->ivtable, object ? object->prototypePtr() : nullptr, 0, false));
}

ArrayObject* ArrayClass::newArray(uint32_t capacity) {
    return ArrayObject::create(vtable()->ivtable, prototypePtr(), capacity, true);
}

ArrayObject* ArrayClass::newArrayFromAtoms(const Atom* argv, int32_t argc) {
    return ArrayObject::createFromAtoms(vtable()->ivtable, prototypePtr(), argv, argc > 0 ? uint32_t(argc) : 0, true);
}

ScriptObject* ArrayClass::createSimpleInstance(ClassClosure* cls) {
    return ArrayObject::create(cls->vtable()->ivtable, cls->prototypePtr(), 0, true);
}

ScriptObject* ArrayClass::createSubclassInstance(ClassClosure* cls) {
    return ArrayObject::create(cls->vtable()->ivtable, cls->prototypePtr(), 0, false);
}

ScriptObject* ArrayClass::createSealedInstance(ClassClosure* cls) {
    return SealedArrayObject::create(cls->vtable()->ivtable, cls->prototypePtr());
}

}  // namespace corvex
