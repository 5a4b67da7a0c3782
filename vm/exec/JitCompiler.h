// What the execution manager asks of a method compiler. The compiler lives above the
// interpreter's library, so the manager knows it only through this interface; without
// one attached every method runs in the interpreter.
#pragma once

namespace corvex {

class AbcEnv;
class ExecMgr;
class MethodInfo;
class MethodSignature;
class Toplevel;

class JitCompiler {
public:
    virtual ~JitCompiler() {}
    // Verifies the method (unless it runs in the interpreter already) and translates it.
    // Answers the native-convention entry to install, or null when the compiler declined
    // the method; a verification error goes on to the caller.
    virtual void* compileMethod(ExecMgr* mgr, MethodInfo* m, MethodSignature* ms, Toplevel* toplevel,
                                AbcEnv* abcEnv) = 0;
};

}  // namespace corvex
