// The execution manager: decides how each method runs. Every method starts with entries
// that lead here on its first call; the manager then verifies the body and installs the
// interpreter, or the native entry of a native method. It also makes the generic calls
// of the core (call, apply) and fills the interface method tables of vtables.
//
// Methods are compiled by the compiler attached with setCompiler. Without one, or when
// it declines a method, the compilation yields no code and the method falls back to the
// interpreter for good.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/core/AvmCore.h"
#include "vm/exec/JitNoise.h"

namespace corvex {

class AbcEnv;
class ArrayObject;
class CodeWriter;
class JitCompiler;
class MethodEnv;
class MethodInfo;
class MethodSignature;
class OsrDescriptor;
class Toplevel;
class Traits;
class VTable;
struct NativeMethodInfo;

// The native-convention entry of a method: unboxed words, receiver first.
typedef uintptr_t (*NativeEntry)(MethodEnv* env, int32_t argc, uintptr_t* ap);
typedef double (*NativeEntryFPR)(MethodEnv* env, int32_t argc, uintptr_t* ap);
// The entry compiled callers take: the receiver and up to four arguments, each a native
// word in the next of w0-w4 or, when its declared type is Number, a double in the next of
// d0-d3. All are in registers but w4, which the platform's convention passes on the
// stack. Unused ones are undefined.
typedef uintptr_t (*DirectEntry)(MethodEnv* env, int32_t argc, uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                                 uintptr_t w4, double d0, double d1, double d2, double d3);
typedef double (*DirectEntryFPR)(MethodEnv* env, int32_t argc, uintptr_t w0, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                                 uintptr_t w4, double d0, double d1, double d2, double d3);

class ExecMgr {
public:
    // The run modes of the configuration.
    enum RunMode : uint32_t { kMixed = 0, kCompileAll = 1, kInterpretAll = 2 };
    // The behaviour-fix bit that allows on-stack replacement in a block's code.
    static constexpr uint32_t kOsrCompatibility = 0x200;
    // Frames above this many slots are never compiled first.
    static constexpr int32_t kMaxCompiledFrame = 2048;
    // Backward branches an initializer takes in the interpreter before its loop moves into
    // compiled code (see armInitializerLoops).
    static constexpr int32_t kInitializerLoopTurns = 5000;
    static constexpr uint32_t kVerboseInterp = 0x10000000;

    explicit ExecMgr(AvmCore* core);
    virtual ~ExecMgr();
    ExecMgr(const ExecMgr&) = delete;
    ExecMgr& operator=(const ExecMgr&) = delete;

    // ---- configuration
    // The developer setting "AS3JIT": 2 compiles everything, 0 interprets everything,
    // anything else is the mixed policy.
    static void applyJitSetting(AvmCore::Config& config, int32_t value);
    // "AS3OSR": 0 turns promotion off, a positive value becomes the threshold, a
    // negative value keeps the defaults.
    static void applyOsrSetting(AvmCore::Config& config, int32_t value);
    // On-stack replacement forced early: methods start in the interpreter and the first
    // call counts one, so the first backward branch of a loop that runs in one moves it
    // into compiled code, and a second call compiles it.
    static void applyEarlyOsr(AvmCore::Config& config);

    // ---- notifications from the core
    // Every new method: native entries, the countdown, and the first-call entries when
    // the signature is resolved already.
    virtual void init(MethodInfo* m, const NativeMethodInfo* native);
    virtual void notifyMethodResolved(MethodInfo* m, MethodSignature* ms);
    // Interface method tables of the vtable start at their resolver.
    virtual void notifyVTableResolved(VTable* vtable);
    virtual void notifyAbcPrepared(Toplevel* toplevel, AbcEnv* abcEnv);

    // ---- the core's generic calls; argv holds the arguments without the receiver
    virtual Atom call(MethodEnv* env, Atom thisArg, int32_t argc, Atom* argv);
    virtual Atom apply(MethodEnv* env, Atom thisArg, ArrayObject* args);

    // ---- the first-call policy
    virtual void prepareMethod(MethodInfo* m, Toplevel* toplevel, AbcEnv* abcEnv);
    bool shouldJitFirst(AbcEnv* abcEnv, MethodInfo* m, MethodSignature* ms) const;
    void armInitializerLoops(MethodInfo* m);
    bool isOsrEligible(AbcEnv* abcEnv, MethodInfo* m, MethodSignature* ms) const;
    // Whether the run mode lets methods be compiled later.
    bool mayCompileLater() const { return config().runMode != kInterpretAll; }
    // Runs the verifier with the writer chain; a method that fails is marked and the
    // error goes on to the caller.
    void verifyMethod(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv, CodeWriter* writer);
    void verifyInterp(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv);
    void verifyJit(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel, AbcEnv* abcEnv);
    void setInterp(MethodInfo* m, MethodSignature* ms, bool osr);
    // Installs compiled code: impl is the native-convention entry the compiler gave.
    void setJit(MethodInfo* m, void* impl);
    // The compiler declined m: it runs in the interpreter from now on.
    void jitFailed(MethodInfo* m, MethodSignature* ms, Toplevel* toplevel);
    [[noreturn]] void jitFailureIsFatal(MethodInfo* m, Toplevel* toplevel);
    // The compiler that verifyJit uses; null leaves every method to the interpreter.
    void setCompiler(JitCompiler* compiler) { m_compiler = compiler; }
    JitCompiler* compiler() const { return m_compiler; }
    void setNative(MethodInfo* m, void* entry);
    // Whether a specialised invoker could be made for the method.
    static bool canCompileInvoker(MethodInfo* m);
    // The receiver and the arguments a direct entry carries, and the doubles among them.
    static constexpr int32_t kDirectWords = 5;
    static constexpr int32_t kDirectDoubles = 4;
    // Which of the entries 0..last (receiver first) a direct entry carries as doubles:
    // bit i for entry i, a Number by its declared type (entries past the declared
    // parameters are atoms). last is below kDirectWords.
    static uint32_t directDoubles(const MethodSignature* ms, int32_t last);
    // The entries 0..last from the direct entry's words and doubles into an area in the
    // native convention, and back.
    static void directToArea(uint32_t doubles, int32_t last, const uintptr_t* w, const double* d, uintptr_t* ap);
    static void areaToDirect(uint32_t doubles, int32_t last, const uintptr_t* ap, uintptr_t* w, double* d);
    // Installs impl and the direct entry with it: direct (code taking its words in
    // registers), or without one an entry that lays the words out for impl. number: the
    // method returns a Number. Every change of a method's entry goes through here, so that
    // the two never disagree.
    static void setEntries(MethodInfo* m, void* impl, bool number, void* direct = nullptr);
    // The direct entry a new environment of m keeps for compiled callers: the method's own
    // once it can no longer change (compiled or native code), else an entry that calls the
    // method's current one and keeps it in the environment once that is final.
    static void* environmentDirectEntry(const MethodInfo* m);
    // For a call of m with argc atoms: the compiled code that takes them in registers as
    // they are (every parameter and the result untyped, the receiver untyped or Object,
    // no rest array or arguments object, exactly paramCount arguments below kDirectWords
    // entries), or null for a call that must take the method's entries.
    static void* atomWordsCode(MethodInfo* m, int32_t argc);
    // Calls such code for env with words[0] the receiver (an object) and words[1..argc]
    // the arguments.
    static Atom callAtomWords(void* code, MethodEnv* env, int32_t argc, const Atom* words);

    // ---- invokers of unboxed code (atom convention)
    // The first call through the invoker of native or compiled code.
    static Atom invokeFirstTime(MethodEnv* env, int32_t argc, Atom* argv);
    // The second: tries a specialised invoker, else keeps the generic one.
    static Atom compileInvoker(MethodEnv* env, int32_t argc, Atom* argv);
    // Checks the count, unboxes the arguments by declared type, calls impl, boxes.
    static Atom invokeGeneric(MethodEnv* env, int32_t argc, Atom* argv);

    // ---- conversions between atoms and the native representation
    // Checked: TypeError 1034 when a is not a value of t.
    static uintptr_t coerceUnbox(MethodEnv* env, Atom a, Traits* t);
    // Unchecked, for a receiver that is known to fit.
    static uintptr_t unboxAtom(Atom a, const Traits* t);
    // A native result of the method's return type as an atom.
    static Atom boxResult(AvmCore* core, const MethodSignature* ms, uintptr_t word, double number);

    // ---- counting interpreter entries
    // Counts one call towards promotion; at zero the method is compiled (without a
    // compiler: marked as failed to compile and left with the non-counting entries). True
    // when the method has compiled entries by then (this call's compile, or an earlier
    // one), which then run the call.
    bool countHotCall(MethodEnv* env);
    // A backward branch to target brought the countdown to zero: the method goes on in
    // compiled code from target when the compiler takes it (true: it finished there, its
    // result in *result), else in the interpreter.
    bool hotLoopOsr(MethodEnv* env, Atom* interpFrame, MethodSignature* ms, const uint8_t* target, Atom* result);
    // The replacement whose compiled code is being entered: set by the compiler just before
    // the call, read by the code's entry (through the word's address) and cleared by the
    // frame adjustment that takes it over. Null at every other time.
    OsrDescriptor* currentOsr() const { return m_currentOsr; }
    OsrDescriptor* const* currentOsrAddress() const { return &m_currentOsr; }
    void setCurrentOsr(OsrDescriptor* osr) { m_currentOsr = osr; }

    // ---- interface method tables
    // The method environment that answers the interface method iface for a receiver of
    // vtable, found through the vtable's table slot (resolved on first use); null when
    // the vtable has no tables (interpret-everything mode) or no class method answers.
    MethodEnv* findInterfaceMethod(VTable* vtable, MethodInfo* iface);

    AvmCore* core() const { return m_core; }
    const AvmCore::Config& config() const { return m_core->config; }
    // What every compilation of this core draws its random choices and keys from.
    JitNoise& noise() { return m_noise; }
    bool verboseFor(MethodInfo* m) const;
    // The id the decision lines print: the method's id plus its pool's base.
    static int32_t traceId(const MethodInfo* m);

private:
    bool resolveImtSlot(VTable* vtable, uint32_t slot);
    void resolveImtSlotFromBase(VTable* vtable, uint32_t slot);

    AvmCore* const m_core;
    JitCompiler* m_compiler = nullptr;
    JitNoise m_noise;
    OsrDescriptor* m_currentOsr = nullptr;
};

}  // namespace corvex
