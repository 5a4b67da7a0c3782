// The routines behind compiled code's add instruction where one operand's type is known:
// an int or a Number with an atom (the other operand boxed), and the joining of two
// strings, a side of which may be the null String. Each gives what the interpreter's add
// gives for the same values.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class AvmCore;

namespace jit {

Atom addIntAtom(AvmCore* core, int32_t a, Atom b) noexcept;
Atom addAtomInt(AvmCore* core, Atom a, int32_t b) noexcept;
Atom addDoubleAtom(AvmCore* core, double a, Atom b) noexcept;
Atom addAtomDouble(AvmCore* core, Atom a, double b) noexcept;
// a and b are String atoms or null ones (which join as "null").
Atom concatStrings(AvmCore* core, Atom a, Atom b) noexcept;

struct AddHelperTable {
    CallDescriptor addIntAtom, addAtomInt, addDoubleAtom, addAtomDouble, concatStrings;
};
const AddHelperTable& addHelpers();

}  // namespace jit
}  // namespace corvex
