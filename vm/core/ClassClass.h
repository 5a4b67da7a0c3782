// The class object of Class: registered as its toplevel's Class class. Class cannot be
// constructed; called, it converts like any class.
#pragma once

#include "vm/core/ClassClosure.h"

namespace corvex {

class ClassClass : public ClassClosure {
public:
    explicit ClassClass(VTable* cvtable);
    // The class-object creator of the Class class traits.
    static ClassClosure* create(VTable* cvtable);
    // TypeError 1115: Class is not a constructor.
    Atom construct(int32_t argc, Atom* argv) override;
};

}  // namespace corvex
