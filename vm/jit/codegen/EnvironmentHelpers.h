// The routines behind compiled code's instructions that reach the method's environment
// rather than a value: the default XML namespace of the running method's frame, the
// script that defines a name, and the length and elements of a rest array that is only
// made when it must be. Each does what the interpreter does for the same instruction.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class MethodFrame;
class Multiname;
class ScriptObject;
class Traits;
class String;

namespace jit {

// frame: the running method's record in the core's chain (the namespace lives as long as
// the frame; callees find it by walking the chain).
void setDefaultXmlNamespace(AvmCore* core, MethodFrame* frame, String* uri) noexcept;
// uri is converted to a string first, as the interpreter converts it.
void setDefaultXmlNamespaceLate(AvmCore* core, MethodFrame* frame, Atom uri) noexcept;
// The global object of the script that defines the pool's multiname at index, through the
// pool environment's table of earlier answers (ReferenceError 1065 when no script does).
Atom findDefinition(MethodEnv* env, int32_t index) noexcept;
// The length of a rest or arguments array that only its length and elements are read of:
// count while the array is not made (rest is null).
uint32_t restArrayLength(Atom rest, uint32_t count) noexcept;
// Element index of such an array, read through the array in *rest, or from the arguments
// (argc of them at ap, as the caller left them) while the array is not made and the index
// is one of theirs; any other index makes the array into *rest first.
Atom restArgument(MethodEnv* env, const Multiname* name, Atom index, Atom* rest, int32_t argc,
                  const uintptr_t* ap) noexcept;
// A reference written into obj's slot at offset (of kind and type) as the interpreter writes
// it, with the collector's barrier and the reference counts; the value is of the slot's type.
void storeReferenceSlot(ScriptObject* obj, int32_t offset, int32_t kind, Traits* type, Atom value) noexcept;

struct EnvironmentHelperTable {
    CallDescriptor setDxns, setDxnsLate, findDef, restLength, restArgument, storeReferenceSlot;
};
const EnvironmentHelperTable& environmentHelpers();

}  // namespace jit
}  // namespace corvex
