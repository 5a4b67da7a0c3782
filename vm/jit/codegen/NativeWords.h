// The words of the native calling convention for values the frame holds as atoms: a
// String, Namespace or object parameter arrives as its bare pointer, an untyped or Object
// one as the atom itself, and results come back the same way.
#pragma once

#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class Traits;

namespace jit {

// Whether values of t (not int, uint, Boolean or Number) travel as bare pointers.
bool travelsAsPointer(const Traits* t);
// The native word of atom a of declared type t, for a value already of that type.
LirIns* nativeWordOfAtom(LirWriter* w, LirIns* a, const Traits* t);
// The pointer of atom a, a String, Namespace or object atom (or its null): a tag this code
// put on a bare pointer is left off, any other is masked away.
LirIns* untaggedPointer(LirWriter* w, LirIns* a);
// A field at offset of the object of atom a, of a type whose values are object atoms or
// null: the base to read it from and *disp. A tag this code put on a bare pointer is left
// off; an object atom's tag is taken off by the displacement, so that no mask stands
// between the atom and the access.
LirIns* objectFieldBase(LirIns* a, int32_t offset, int32_t* disp);
// Whether the String, Namespace or object atom a is null (a word below 8, which masking
// its tag makes 0), tested on the bare pointer where the atom is a tagged one.
LirIns* isNullAtom(LirWriter* w, LirIns* a);
// The atom of a native word of declared type t.
LirIns* atomOfNativeWord(LirWriter* w, LirIns* word, const Traits* t);

}  // namespace jit
}  // namespace corvex
