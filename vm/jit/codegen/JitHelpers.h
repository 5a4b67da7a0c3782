// The routines compiled script code calls into the virtual machine, and the call
// descriptors through which the code writer reaches them. Every routine is noexcept:
// a C++ exception never unwinds through compiled frames (it stops the process at the
// routine's boundary). Script errors leave by the core's long jump to the innermost
// exception frame, which compiled frames hold nothing against.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class AvmCore;
class ExceptionFrame;
class MethodEnv;
class MethodFrame;
class MethodInfo;
class ScriptObject;
class Multiname;
class Traits;

namespace jit {

// Boxing and unboxing.
Atom doubleToAtom(AvmCore* core, double d) noexcept;
// The same conversion under the name compiled code calls while SSE2 is on.
Atom doubleToAtom_sse2(AvmCore* core, double d) noexcept;
int32_t integerOfDouble(double d) noexcept;
// Conversions of any value; they may run script code (valueOf) and throw.
double numberOfAtom(Atom a) noexcept;
int32_t integerOfAtom(Atom a) noexcept;
int32_t booleanOfAtom(Atom a) noexcept;
// The coercion of arguments and results to t (null: the any type).
Atom coerceAtom(MethodEnv* env, Atom a, Traits* t) noexcept;
// An atom the verifier proved to be a number, as a double or an int.
double unboxNumber(Atom a) noexcept;
int32_t unboxInteger(Atom a) noexcept;

// The remainder of the modulo instruction.
double modulo(double x, double y) noexcept;

// Operators on atoms, with the interpreter's rules.
Atom addAtoms(AvmCore* core, Atom a, Atom b) noexcept;
// kind: one of the compare kinds below; answers 0 or 1.
enum CompareKind : int32_t { kLess, kLessEquals, kGreater, kGreaterEquals, kEquals, kStrictEquals };
int32_t compareAtoms(AvmCore* core, int32_t kind, Atom a, Atom b) noexcept;
// Whether two String atoms (either may be a null one) are the same text, or both null.
int32_t stringEquals(Atom a, Atom b) noexcept;

// Serves a pending interrupt at a loop header (throws on a timeout).
void interrupt(MethodEnv* env) noexcept;
// The one test of the interrupt word and the sample check (at a loop header, and at the
// entry of a method its caller passed the time limit on to) found either set: the sample
// asked for, then the interrupt.
void sampleOrInterrupt(MethodEnv* env) noexcept;
// A method's entry found the stack below the core's limit: an overflow, or an interrupt
// that lowered the limit to be served here (both may throw). The method's record is the
// chain's head; it is out of the chain while either is served.
void stackLimitReached(MethodEnv* env) noexcept;
// The entry of a method that links its record only on the paths that call something, run
// before such a call unless the record is linked already: the sample check, the record set
// up and linked with what its caller passed on (a pending interrupt served with the caller
// innermost), then the stack check, as an entry that links its record at once makes them.
void linkRecordLate(MethodEnv* env, MethodFrame* record) noexcept;
// The same for a method whose rest or arguments array is made by its first read that needs
// it: its cell, written by no entry, becomes null (not made) where the record is linked.
void linkRecordLateWithCell(MethodEnv* env, MethodFrame* record, Atom* cell) noexcept;
// The sample asked for at a method's entry or exit.
void takeSample(AvmCore* core) noexcept;
// A loop's turn in code compiled while the core's sampler sampled: the ticks since the last
// sample become stack samples, as at the interpreter's backward branches.
void sampleCheck(AvmCore* core) noexcept;

// Named and indexed access, calls; names are the pool's own multinames.
// withBase: the first with scope entry among scopes, or null.
Atom findProperty(MethodEnv* env, Atom* scopes, int32_t depth, const Multiname* name, int32_t strict,
                  Atom* withBase) noexcept;
Atom getProperty(MethodEnv* env, Atom obj, const Multiname* name) noexcept;
void setProperty(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept;
void initProperty(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept;
// name has a run-time name only; index is that name.
Atom getIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index) noexcept;
void setIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index, Atom value) noexcept;
// argv[0] is the receiver; lex calls pass null as the receiver to a function value.
Atom callProperty(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv, int32_t lex) noexcept;
// The function f that a slot of the receiver argv[0] holds, called with that receiver
// (also for callproplex, as the interpreter calls it); TypeError 1006 when f is no object.
Atom callSlotFunction(MethodEnv* env, Atom f, int32_t argc, Atom* argv) noexcept;
// The same for a name completed at run time, whose binding is looked up afresh (callProperty
// keeps the bindings of the pool's own names by their address).
Atom callRuntimeNamed(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv, int32_t lex) noexcept;
Atom constructProperty(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv) noexcept;
// A call the verifier bound to the method at dispatch id dispId of the receiver's type:
// the receiver's own vtable answers (an override where it has one).
Atom callMethod(MethodEnv* env, int32_t dispId, int32_t argc, Atom* argv) noexcept;
// A call of the interface method iface: through the receiver's interface method table,
// else (no table, or no method answers) by name, as callProperty makes it.
Atom callInterface(MethodEnv* env, MethodInfo* iface, const Multiname* name, int32_t argc, Atom* argv,
                   int32_t lex) noexcept;
// Element access by an int or uint index, as the interpreter makes it for a run-time name
// alone (name): an object takes a non-negative index directly, anything else by name.
Atom getElementInt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index) noexcept;
Atom getElementUint(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index) noexcept;
void setElementInt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index, Atom value) noexcept;
void setElementUint(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index, Atom value) noexcept;
// Slot numbers from 1, as the bytecode gives them.
Atom getSlot(MethodEnv* env, Atom obj, int32_t slot) noexcept;
void setSlot(MethodEnv* env, Atom obj, int32_t slot, Atom value) noexcept;
// Stores value into the untyped slot at where, in object, with the collector's barrier.
void writeAtomSlot(ScriptObject* object, Atom* where, Atom value) noexcept;

// Scopes, objects and calls, as the interpreter makes them. scopes points at the
// method's scope entries (atoms).
Atom globalScope(MethodEnv* env, Atom* scopes) noexcept;
Atom newFunction(MethodEnv* env, MethodInfo* function, Atom* scopes) noexcept;
Atom newActivation(MethodEnv* env) noexcept;
// handler: the index of the exception handler whose catch scope is made.
Atom newCatch(MethodEnv* env, int32_t handler) noexcept;
Atom newClass(MethodEnv* env, Traits* classTraits, Atom base, Atom* scopes) noexcept;
Atom outerScope(MethodEnv* env, int32_t index) noexcept;
// A value pushed as a scope entry must be an object.
void checkScope(MethodEnv* env, Atom value) noexcept;
Atom newArray(MethodEnv* env, Atom* values, int32_t count) noexcept;
// values holds count name and value pairs.
Atom newObject(MethodEnv* env, Atom* values, int32_t count) noexcept;
[[noreturn]] void throwValue(AvmCore* core, Atom value) noexcept;
// The try region of a method with exception handlers, whose exception frame lies in the
// method's own frame: the code links it by stores at the entry and sends throws to its
// catch through the frame's CompiledCatch; beginTry links the first frame of a stack, and
// links the frame again at each catch.
void beginTry(ExceptionFrame* ef, AvmCore* core) noexcept;
// Unlinks it on a return that finds the side stack moved.
void endTry(ExceptionFrame* ef) noexcept;
// The catch of that method, reached from ExceptionFrame::throwException: the core's state
// comes back from the frame, the method's handler that catches the exception in flight at
// offset pc is found (none: the exception goes on outwards), the frame guards the method
// again, and the exception, in the form the handler's type holds in a cell, goes through
// value (its kind tag through kind, when the frame keeps tags). Gives the handler's index.
int32_t beginCatch(AvmCore* core, ExceptionFrame* ef, MethodInfo* method, intptr_t pc, uint64_t* value,
                   uint8_t* kind) noexcept;
Atom convertToString(AvmCore* core, Atom value) noexcept;
Atom coerceToString(AvmCore* core, Atom value) noexcept;
// The same for a typed number, which is never boxed on the way.
Atom intToString(AvmCore* core, int32_t value) noexcept;
Atom uintToString(AvmCore* core, uint32_t value) noexcept;
Atom doubleToString(AvmCore* core, double value) noexcept;
// argv[0] the receiver; offset is the instruction's, for the error of a missing base
// initializer.
void constructSuper(MethodEnv* env, int32_t argc, Atom* argv, int32_t offset) noexcept;
// values[0] the function or class, then (for call) the receiver and the arguments.
Atom callValue(MethodEnv* env, int32_t argc, Atom* values) noexcept;
// callValue of a call site whose cache (a jit::BindingCache of kind CallValue) keeps the
// callee when compiled code can call it directly the next time.
Atom callValueKept(void* cache, MethodEnv* env, int32_t argc, Atom* values) noexcept;
Atom constructValue(MethodEnv* env, int32_t argc, Atom* values) noexcept;

// Type tests: 0 or 1, or the value or null (as), as the interpreter answers them.
int32_t isType(Atom value, Traits* t) noexcept;
int32_t isTypeLate(MethodEnv* env, Atom value, Atom type) noexcept;
Atom asType(Atom value, Traits* t) noexcept;
Atom asTypeLate(MethodEnv* env, Atom value, Atom type) noexcept;
Atom instanceOf(MethodEnv* env, Atom value, Atom type) noexcept;
Atom hasProperty(MethodEnv* env, Atom name, Atom obj) noexcept;
Atom typeOf(AvmCore* core, Atom value) noexcept;

// Iteration over an object's properties.
int32_t hasNext(MethodEnv* env, Atom obj, int32_t index) noexcept;
Atom nextName(MethodEnv* env, Atom obj, int32_t index) noexcept;
Atom nextValue(MethodEnv* env, Atom obj, int32_t index) noexcept;
// obj and index point at the frame's cells of the two locals, which it updates.
int32_t hasNext2(MethodEnv* env, Atom* obj, int32_t* index) noexcept;

// XML: the filter check and the escapes of element text and attribute values.
void checkFilter(MethodEnv* env, Atom value) noexcept;
Atom escapeElement(AvmCore* core, Atom value) noexcept;
Atom escapeAttribute(AvmCore* core, Atom value) noexcept;
Atom getDescendants(MethodEnv* env, Atom obj, const Multiname* name) noexcept;
Atom deleteProperty(MethodEnv* env, Atom obj, const Multiname* name) noexcept;
// name has a run-time name only; index is that name.
Atom deleteIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index) noexcept;

// m with the run-time parts it has (ns, name; 0 for one it has not) filled in, in out (an
// area of the caller's frame), as the interpreter completes names.
const Multiname* runtimeName(MethodEnv* env, const Multiname* m, Atom ns, Atom name, Multiname* out) noexcept;

// The base class's members, on a receiver coerced to the base type.
Atom getSuper(MethodEnv* env, Atom obj, const Multiname* name) noexcept;
void setSuper(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept;
Atom callSuper(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv) noexcept;
// The method of the pool's method table at index, called with argv[0] as receiver; offset
// is the instruction's, for the error of a method without an environment.
Atom callStatic(MethodEnv* env, int32_t index, int32_t argc, Atom* argv, int32_t offset) noexcept;
// The VerifyError of an instruction that cannot run (opcode at offset of env's method).
[[noreturn]] void notRunnable(MethodEnv* env, int32_t opcode, int32_t offset) noexcept;

// Domain memory: where an access that compiled code found outside the memory (or with no
// domain, or a guard record that disagrees) ends, as the interpreter's would: the process
// ends for a tampered guard, else RangeError 1506. The 32-bit float forms.
[[noreturn]] void domainAccessFailed(MethodEnv* env) noexcept;
double loadFloat32(const uint8_t* at) noexcept;
void storeFloat32(uint8_t* at, double value) noexcept;
// values[0] the factory (Vector), then the argc type arguments.
Atom applyType(MethodEnv* env, int32_t argc, Atom* values) noexcept;
// The rest array of a method whose arguments past the declared ones arrive as atoms.
Atom newRest(MethodEnv* env, uintptr_t* ap, int32_t argc) noexcept;
// The arguments array: the arguments are boxed in their area first, as the interpreter's
// entries do (the caller gives the area to the call).
Atom newArguments(MethodEnv* env, uintptr_t* ap, int32_t argc) noexcept;

// The descriptor table: one per routine above, named as listings show them.
struct HelperTable {
    CallDescriptor doubleToAtom, doubleToAtomSse2, integerOfDouble, numberOfAtom, integerOfAtom, booleanOfAtom,
        coerceAtom, unboxNumber, unboxInteger, modulo, addAtoms, compareAtoms, interrupt, sampleOrInterrupt,
        stackLimitReached, linkRecordLate, linkRecordLateWithCell, takeSample, sampleCheck, findProperty, getProperty,
        setProperty, initProperty, getIndexed, setIndexed, callProperty, callRuntimeNamed, callSlotFunction,
        constructProperty, getSlot, setSlot, writeAtomSlot, globalScope, newFunction, newActivation, newCatch, newClass,
        outerScope, checkScope, newArray, newObject, throwValue, beginTry, endTry, beginCatch, convertToString,
        coerceToString, intToString, uintToString, doubleToString, constructSuper, callValue, callValueKept,
        constructValue, isType, isTypeLate, asType, asTypeLate, instanceOf, hasProperty, typeOf, hasNext, nextName,
        nextValue, hasNext2, checkFilter, escapeElement, escapeAttribute, getDescendants, deleteProperty, getSuper,
        setSuper, callSuper, callStatic, newRest, applyType, getElementInt, getElementUint, setElementInt,
        setElementUint, callMethod, callInterface, newArguments, domainAccessFailed, loadFloat32, storeFloat32,
        deleteIndexed, runtimeName, notRunnable;
    CallDescriptor stringEquals;
};
const HelperTable& helpers();
// The helper that boxes a double in code written under a JIT configuration word: the SSE2 one
// while its bit is set.
const CallDescriptor& doubleBoxer(uint32_t configWord);

}  // namespace jit
}  // namespace corvex
