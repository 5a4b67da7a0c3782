// The bytecode interpreter: runs one activation of a verified method body straight
// from its ABC bytes, and the atom- and native-convention entries that lead into it.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class MethodEnv;
class MethodInfo;
class MethodSignature;
class PoolObject;
class ScriptObject;
class Toplevel;
class Traits;

typedef Atom (*AtomInvoker)(MethodEnv* env, int32_t argc, Atom* argv);

// Runs the method of env. argv[0] is the receiver, argv[1..argc] the arguments; the
// caller has checked the argument count and coerced declared parameters. The result is
// coerced to the declared return type.
Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv);
// The same for a caller that holds the method's signature already.
Atom interpretMethod(MethodEnv* env, MethodSignature* sig, int32_t argc, Atom* argv);

// Calls of one function value made many times with one argument count and one
// receiver (a sort's compare function). Where the value is a plain function whose
// method the interpreter runs, what its call entries work out on every call is worked
// out after the first call (which gives the method its entry) and each later call
// enters the activation directly, coercing the declared parameters as the method's
// entry does, or enters compiled code that takes the atoms as they are; any other
// value, or an interpreted method whose entry changed since, is called through its
// call operation. The record holds what the method's signature gives only
// while the caller's frame holds it, which keeps the signature alive.
class PreparedCall {
public:
    PreparedCall(ScriptObject* function, int32_t argc, Atom thisArg)
        : m_function(function), m_thisArg(thisArg), m_argc(argc) {}
    // argv[1..argc] the arguments; argv[0] is set to the receiver.
    Atom call(Atom* argv);

private:
    void prepare();

    ScriptObject* m_function;
    Atom m_thisArg;
    int32_t m_argc;
    bool m_prepared = false;
    // Set by prepare for a call that can enter the activation directly.
    MethodEnv* m_env = nullptr;
    const void* m_invoker = nullptr;
    MethodSignature* m_sig = nullptr;
    Toplevel* m_toplevel = nullptr;
    Atom m_receiver = 0;
    bool m_coerces = false;
    // Set by prepare for a plain function whose compiled code takes the call's atoms in
    // registers (ExecMgr::atomWordsCode): that code, with m_env and m_receiver.
    void* m_code = nullptr;
};

// The verbose trace's state line for the instruction at pc, to the core's console:
// locals, live scopes, the operand stack (its top 21 entries when deeper), then the
// instruction. codeEnd bounds the instruction's operands.
void printInterpreterOperands(PoolObject* pool, const uint8_t* codeStart, const uint8_t* codeEnd, const uint8_t* pc,
                              Atom* locals, Atom* sp, int32_t scopeDepth, Atom* scopeBase, int32_t maxScopeDepth);

// Where a handler reads its inline operands: pc when the dispatched opcode op is the
// handler's own opcode, else address 0, so that a mispredicted jump into a handler
// reads nothing the script steers. Branch-free: on x86-64 a conditional move, which
// the processor does not predict (it waits for the comparison), in three steps where
// the mask takes five; elsewhere the mask, all ones only for op == own.
// The null address it moves in is read from memory, so no register is cleared for it at
// every operand read.
inline constexpr const uint8_t* kNoOperandAddress = nullptr;
inline const uint8_t* operandAddress(const uint8_t* pc, uint32_t op, uint32_t own) {
#if defined(__x86_64__)
    asm("cmpl %2, %1\n\tcmovne %3, %0" : "+r"(pc) : "r"(op), "ri"(own), "m"(kNoOperandAddress) : "cc");
    return pc;
#else
    // The same mask as NOT((op - own OR own - op) >> 63), in fewer steps: op XOR own
    // is 0 only for op == own, and 0 - 1 is the only difference below 0.
    uintptr_t mask = uintptr_t((int64_t(op ^ own) - 1) >> 63);
    // Keeps the compiler from turning the mask back into a branch.
    asm("" : "+r"(mask));
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(pc) & mask);
#endif
}

// The registers below 63 of a verified body whose every read is used up by an
// instruction that makes a new value of it (arithmetic, bitwise, relational) before
// anything else sees the value read: such a register may keep its Numbers in cells of
// its own, written over in place. One bit per register (bit i for register i).
uint64_t frameNumberRegisters(const uint8_t* code, uint32_t length);

// ---- entries in the atom convention (env, argc, argv)
// Resolve the signature, check the argument count, interpret.
Atom invokeInterp(MethodEnv* env, int32_t argc, Atom* argv);
// The same, with the declared parameters coerced in place first.
Atom invokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv);

// The same for the initializer of its declaring type: the receiver's slots get their
// declared defaults first.
Atom initInvokeInterp(MethodEnv* env, int32_t argc, Atom* argv);
Atom initInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv);
// Counting forms: each call counts towards promotion, then the coercing entry runs.
Atom hotInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv);
Atom hotInitInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv);

// ---- entries in the native convention: unboxed words in ap, boxed in place
uintptr_t interpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
double interpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
uintptr_t initInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
double initInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
uintptr_t hotInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
double hotInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
uintptr_t hotInitInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap);
double hotInitInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap);

// The entry tables of the execution policy, by [counting][initializer][typed] for the
// atom convention and [counting][initializer][returns Number] for the native one.
AtomInvoker interpreterInvoker(bool osr, bool init, bool typed);
void* interpreterEntry(bool osr, bool init, bool number);

// Gives every slot that the receiver's declaring type declares its default value.
void initDeclaredSlots(MethodEnv* env, Atom receiver);
// Whether some slot that t declares must start with a value other than all-zero words
// (undefined for the any type, NaN for Number, a declared default).
bool needsSlotInitializer(Traits* t, Toplevel* toplevel);
// The whole body of an initializer the machine made: the slots' defaults, nothing more.
Atom machineInitializerInvoke(MethodEnv* env, int32_t argc, Atom* argv);

// ArgumentError 1063 unless required <= argc and either argc <= parameter count or the
// signature takes extra arguments.
void checkArgumentCount(MethodEnv* env, int32_t argc);

// Methods normally get their entries from the execution manager on their first call;
// this installs them by hand for a method verified by hand.
// Makes a verified method callable through the interpreter: its invoker becomes the
// coercing entry when a declared parameter has a type, the plain one otherwise, and its
// native entry the one matching its return type. The method must be verified and its
// signature resolved. Not yet runnable here, and refused (false): initializers of
// traits with slots (their slots' defaults are not stored yet).
bool installInterpreter(MethodInfo* method);

}  // namespace corvex
