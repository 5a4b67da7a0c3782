#include "vm/exec/FirstCallInterpreter.h"

#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"

namespace corvex {

namespace {

// Verifies the body, installs the interpreter and calls it. The verifier releases what
// it holds before an error leaves, so nothing here needs unwinding.
Atom verifyOnFirstCall(MethodEnv* env, int32_t argc, Atom* argv) {
    MethodInfo* m = env->method();
    Toplevel* toplevel = env->toplevel();
    if (!(m->flags & MethodInfo::RESOLVED)) m->resolveSignature(toplevel);
    {
        EmptyWriter sink;
        Verifier verifier(m, m->getMethodSignature(), toplevel, env->abcEnv());
        verifier.verify(&sink);
    }
    if (!installInterpreter(m)) {
        // Initializers of types with slots: the program's blocks are written so that
        // their slots' zero state is their default. Bodies that need a rest array or
        // an arguments object cannot run yet.
        if (m->flags & (MethodInfo::NEED_REST | MethodInfo::NEED_ARGUMENTS)) toplevel->throwVerifyError(1011);
        MethodSignature* sig = m->getMethodSignature();
        m->invoker = reinterpret_cast<void*>(&invokeInterpCoerce);
        const bool number = sig->returnType && sig->returnType->builtinType == BUILTIN_number;
        m->impl = number ? reinterpret_cast<void*>(&interpFPR) : reinterpret_cast<void*>(&interpGPR);
        m->flags |= MethodInfo::INTERP_IMPL;
    }
    return env->coerceEnter(argc, argv);
}

}  // namespace

void installFirstCallInterpreter(PoolObject* pool) {
    for (uint32_t i = 0; i < pool->methods.length(); i++) {
        MethodInfo* m = pool->methods.get(i);
        if (!m || m->isNative() || !m->bodyPosition || m->invoker) continue;
        m->invoker = reinterpret_cast<void*>(&verifyOnFirstCall);
    }
}

}  // namespace corvex
