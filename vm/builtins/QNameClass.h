// The class object of QName: called or constructed, it makes E4X names from a namespace
// and a local name, or from one value; a QName alone comes back unchanged.
#pragma once

#include <cstdint>

#include "vm/core/ClassClosure.h"

namespace corvex {

class QNameClass : public ClassClosure {
public:
    explicit QNameClass(VTable* cvtable);
    // The class-object creator of the QName class traits.
    static ClassClosure* create(VTable* cvtable);

    Atom construct(int32_t argc, Atom* argv) override;
    Atom call(int32_t argc, Atom* argv) override;
};

}  // namespace corvex
