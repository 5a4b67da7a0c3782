// What compiled code's calls pass on about the time limit (MethodFrame): the helpers that
// make a call for it mark its record, which is innermost while a helper runs.
#pragma once

#include "vm/builtins/FunctionObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"

namespace corvex::jit {

template <class Call>
inline Atom callPassingOn(AvmCore* core, const MethodEnv* callee, Call call) {
    MethodFrame* record = core->currentMethodFrame;
    if (!record || !callee) return call();
    record->passOnTo(callee);
    const Atom result = call();
    record->passOnToNone();
    return result;
}

// The environment a call of f enters, when f is a plain function; else null.
inline const MethodEnv* functionCallee(AvmCore* core, Atom f) {
    if (!isObjectAtom(f)) return nullptr;
    FunctionObject* fn =
        FunctionObject::plain(core->builtinTraits(BUILTIN_function), static_cast<ScriptObject*>(atomPtr(f)));
    return fn ? fn->callEnv() : nullptr;
}

}  // namespace corvex::jit
