// The class object of Function. Functions come from function expressions only: a body
// given as text is refused, and without one the class makes a new empty function.
#pragma once

#include "vm/core/ClassClosure.h"

namespace corvex {

class FunctionClass : public ClassClosure {
public:
    // Registers itself as the toplevel's Function class; its prototype is an empty
    // function whose delegate is Object's prototype.
    explicit FunctionClass(VTable* cvtable);
    // The class-object creator of the Function class traits.
    static ClassClosure* create(VTable* cvtable);

    // EvalError 1066 for any argument; otherwise a new empty function.
    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }

private:
    // The result of the class's static script method createEmptyFunction.
    Atom createEmptyFunction();
};

}  // namespace corvex
