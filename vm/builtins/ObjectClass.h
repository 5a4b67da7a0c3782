// The class object of Object. Called or constructed it answers its argument unchanged,
// or a new plain object when there is none (or it is null or undefined). Its natives
// serve the prototype methods that every value has, with the receiver passed first.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ObjectClass : public ClassClosure {
public:
    // Registers itself as the toplevel's Object class; its prototype is a new plain
    // object without a delegate.
    explicit ObjectClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    // Once Class exists: Class's prototype becomes the delegate of this class object.
    void initPrototype();

    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
    Atom construct(int32_t argc, Atom* argv) override;

    // ---- natives; a null name reads as "null"
    // A fixed property of the value's type, or an own dynamic property of an object.
    bool _hasOwnProperty(Atom obj, String* name);
    bool _propertyIsEnumerable(Atom obj, String* name);
    // ReferenceError 1056 for values that are not objects.
    void _setPropertyIsEnumerable(Atom obj, String* name, bool enumerable);
    // Whether thisObject is on value's prototype chain.
    bool _isPrototypeOf(Atom thisObject, Atom value);
    // "[object " and the type's name; objects may give their own tag.
    String* _toString(Atom obj);

private:
    String* propertyName(String* name);
};

}  // namespace corvex
