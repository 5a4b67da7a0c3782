// What the execution manager asks of a method compiler. The compiler lives above the
// interpreter's library, so the manager knows it only through this interface; without
// one attached every method runs in the interpreter.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class AbcEnv;
class MethodEnv;
class ExecMgr;
class MethodInfo;
class MethodSignature;
class OsrDescriptor;
class Toplevel;

class JitCompiler {
public:
    virtual ~JitCompiler() {}
    // Verifies the method (unless it runs in the interpreter already) and translates it.
    // Answers the native-convention entry to install, or null when the compiler declined
    // the method; a verification error goes on to the caller.
    virtual void* compileMethod(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel,
                                AbcEnv* abcEnv) = 0;
    // On-stack replacement: compiles the running method with an entry at osr->pc() and
    // calls it with the replacement pending (ExecMgr::currentOsr), so that its entry goes on
    // from there with the interpreter's frame (osr->interpFrame(): locals, scope
    // entries, operand stack). True when the method finished in compiled code, its result
    // in *result; false when the compiler declined (it told the manager) and the
    // interpreter goes on.
    virtual bool runFromLoop(ExecMgr*, MethodEnv*, MethodSignature*, Toplevel*, AbcEnv*, OsrDescriptor*, Atom*) {
        return false;
    }
    // The invoker of a method whose native-convention entry is installed: machine code that
    // converts atom arguments as ExecMgr::invokeGeneric does; null keeps the generic one.
    virtual void* compileInvoker(ExecMgr*, MethodInfo*) { return nullptr; }
    // The collector is about to sweep: whatever the compiler remembers of objects without
    // keeping them alive is forgotten.
    virtual void presweep() {}
};

}  // namespace corvex
