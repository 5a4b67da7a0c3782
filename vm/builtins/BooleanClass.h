// The class object of Boolean, whose instances are the two boolean values: called or
// constructed it gives the truth value of its argument (false without one).
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class BooleanClass : public ClassClosure {
public:
    explicit BooleanClass(VTable* cvtable);
    static ClassClosure* create(VTable* cvtable);
    Atom call(int32_t argc, Atom* argv) override;
    Atom construct(int32_t argc, Atom* argv) override { return call(argc, argv); }
};

}  // namespace corvex
