// The class object of a player API type whose instances are native objects of type O, made
// with the instance's vtable and prototype; the class has a default prototype.
#pragma once

#include <new>

#include "vm/core/ClassClosure.h"
#include "vm/core/VTable.h"

namespace kestrel_api {

template <class O> class NativeClassOf : public corvex::ClassClosure {
public:
    explicit NativeClassOf(corvex::VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(NativeClassOf))) NativeClassOf(cvtable);
    }
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls)
    {
        return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(O))) O(cls->ivtable(), cls->prototypePtr());
    }
};

} // namespace kestrel_api
