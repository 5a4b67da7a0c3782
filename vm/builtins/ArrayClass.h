// The class object of Array: it makes the arrays the virtual machine and the player
// need (results, literals, rest arguments) and provides the instance creators that
// class objects choose between for Array and its subclasses.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class ArrayObject;

class ArrayClass : public ClassClosure {
public:
    // Its prototype is an empty array (not simple) that delegates to Object's prototype.
    explicit ArrayClass(VTable* cvtable);

    // A new simple, empty Array with room for capacity elements.
    ArrayObject* newArray(uint32_t capacity);
    // A new simple Array holding the argc values of argv.
    ArrayObject* newArrayFromAtoms(const Atom* argv, int32_t argc);

    // Array used as a function makes an array, as new does.
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }

    // ---- instance creators
    // Exactly Array: simple.
    static ScriptObject* createSimpleInstance(ClassClosure* cls);
    // Other subclasses: not simple; storage that may not grow when the subclass is not
    // dynamic.
    static ScriptObject* createSubclassInstance(ClassClosure* cls);
    // Non-dynamic subclasses in content of older versions: element storage reached only
    // through the array's own methods.
    static ScriptObject* createSealedInstance(ClassClosure* cls);
};

}  // namespace corvex
