// The families of element helpers that compiled indexed reads and writes call: one row per
// receiver type (and, for writes, what is known of the value), one member per index kind.
// Every member takes the method environment, the object as an atom, the instruction's
// run-time-name multiname and the index, and does what the interpreter does for the
// same instruction (a negative or fractional index by name, a null object its error);
// what the members add is the form of the element: raw for the typed vectors' native
// members, an atom otherwise.
#pragma once

#include "vm/jit/lir/LirIns.h"

namespace corvex {

class AvmCore;
class Traits;

namespace jit {

enum class ElementReceiver { Array, ObjectVector, IntVector, UintVector, DoubleVector, Other };
enum class IndexKind { Uint = 0, Int = 1, Double = 2 };
// What a write gives the helper: an atom the vector checks, an atom known to be of the
// vector's element type (KnownPointer where that type holds a string, a namespace or an
// object), or the typed vector's raw element.
enum class ElementValue { Checked, Known, KnownPointer, Native };

// The receiver row of a static type.
ElementReceiver elementReceiverOf(AvmCore* core, const Traits* t);
// Read helpers: (env, object, name, index) -> the element, raw when native (the typed
// vectors only), else an atom.
const CallDescriptor& elementGetHelper(ElementReceiver r, bool native, IndexKind k);
// For a typed vector (r) read into its element type by an int index: (env, object, name,
// index, address, offset) -> nothing, the raw element left at address + offset.
const CallDescriptor& elementGetIntoHelper(ElementReceiver r);
// Write helpers: (env, object, name, index, value) with the value as v says.
const CallDescriptor& elementSetHelper(ElementReceiver r, ElementValue v, IndexKind k);
// A read at the index a + b (subtract: a - b) of two ints: (env, object, name, a, b) -> the
// element as an atom; a write (or, init, an initialization): (env, object, name, value, a,
// b). The index is the exact sum as an integer atom, as the interpreter's sum of two ints
// is, also where it is past 32 signed bits.
const CallDescriptor& indexSumGetHelper(bool subtract);
const CallDescriptor& indexSumSetHelper(bool init, bool subtract);
// "in" with an int (or uint) name: (env, object, name) -> 1 or 0.
const CallDescriptor& hasIndexHelper(bool isUnsigned);
// Whether a Number index is no element index in whatever atom the interpreter holds it
// (NaN, negative, fractional, past 32 bits): (index) -> 1 or 0.
const CallDescriptor& namesNoElementHelper();

}  // namespace jit
}  // namespace corvex
