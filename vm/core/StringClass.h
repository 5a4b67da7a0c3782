// The class object of String. Called or constructed, it gives a primitive string: the
// text of its argument, or the empty string without one.
#pragma once

#include "vm/core/ClassClosure.h"

namespace corvex {

class StringClass : public ClassClosure {
public:
    explicit StringClass(VTable* cvtable);
    // The class-object creator of the String class traits.
    static ClassClosure* create(VTable* cvtable);
    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override { return construct(argc, argv); }
};

}  // namespace corvex
